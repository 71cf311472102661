#include "download/SecretPlaces.h"

#include <algorithm>
#include <array>
#include <optional>

#include "db/TextUtil.h"
#include "download/TextFields.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// What an address drops from its text.
bool IsLineBreakOrTab(char c) { return c == '\r' || c == '\n' || c == '\t'; }
bool IsLower(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsAsciiAlnum(char c) { return IsLower(c) || IsUpper(c); }

bool StartsCaseless(std::string_view text, std::size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (AsciiLower(text[at + i]) != word[i]) return false;
  return true;
}

// ---- names ----

constexpr std::string_view kSecretWords[] = {
    "accesskey", "accesstoken", "apikey", "auth",     "authorization", "authtoken", "jsessionid", "otp",
    "pass",      "passwd",      "password", "phpsessid", "pin",         "privatekey", "pwd",       "secret",
    "secretkey", "sess",        "sessid",   "session",  "sessionid",     "sid",       "sig",
    "signature", "token"};

// Calls each(word) for the words of a name: its runs of letters and digits, cut again
// where a lower-case letter or digit meets an upper-case one ("apiKey") and before the
// last capital of a run of capitals that a lower-case letter follows ("APIKey"); stops
// at the first call that returns true, and returns whether one did.
template <typename Each>
bool AnyWord(std::string_view name, const Each& each) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    const bool alnum = i < name.size() && IsAsciiAlnum(name[i]);
    const bool cut = alnum && i > start && IsUpper(name[i]) &&
                     (IsLower(name[i - 1]) || (IsUpper(name[i - 1]) && i + 1 < name.size() && name[i + 1] >= 'a' &&
                                                name[i + 1] <= 'z'));
    if ((!alnum || cut) && i > start && each(name.substr(start, i - start))) return true;
    if (!alnum) start = i + 1;
    else if (cut) start = i;
  }
  return false;
}

// Whether the words a and b, read together in any case, spell `word`.
bool Spell(std::string_view a, std::string_view b, std::string_view word) {
  if (a.size() + b.size() != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (AsciiLower(i < a.size() ? a[i] : b[i - a.size()]) != word[i]) return false;
  return true;
}

// The letters that start or end a secret word ("key" too), by byte in either case: most
// words of a page's names are none at once, and cost no more than this look.
struct WordEdges {
  std::array<bool, 256> first{}, last{};
  constexpr WordEdges() {
    const auto mark = [this](std::string_view word) {
      for (const char c : {word.front(), static_cast<char>(word.front() - 'a' + 'A')})
        first[static_cast<unsigned char>(c)] = true;
      for (const char c : {word.back(), static_cast<char>(word.back() - 'a' + 'A')})
        last[static_cast<unsigned char>(c)] = true;
    };
    for (const std::string_view word : kSecretWords) mark(word);
    mark("key");
  }
};
constexpr WordEdges kEdges;

// Whether the words a and b, read together (b may be empty), spell a secret word.
bool SpellsSecretWord(std::string_view a, std::string_view b, bool keyAlone) {
  const char first = a.empty() ? b.front() : a.front();
  const char last = b.empty() ? a.back() : b.back();
  if (!kEdges.first[static_cast<unsigned char>(first)] || !kEdges.last[static_cast<unsigned char>(last)]) return false;
  for (const std::string_view secret : kSecretWords)
    if (Spell(a, b, secret)) return true;
  return keyAlone && Spell(a, b, "key");
}

bool NameHolds(std::string_view name, bool keyAlone) {
  constexpr std::size_t kShortestWord = 3;
  if (name.size() < kShortestWord) return false;
  std::string decoded;
  if (std::any_of(name.begin(), name.end(), [](char c) { return c == '%' || c == '+'; })) {
    decoded = UrlDecode(name);
    name = decoded;
  }
  // "code" as the whole name is a sign-in's code (a one-time code, an authorization
  // code); as a word ("country_code") or a label ("code": 404) it names something else.
  if (keyAlone && EqualsNoCase(name, "code")) return true;
  std::string_view previous;
  return AnyWord(name, [&](std::string_view word) {
    if (SpellsSecretWord(word, {}, keyAlone) || (!previous.empty() && SpellsSecretWord(previous, word, false)))
      return true;
    previous = word;
    return false;
  });
}

// ---- where values end ----

// A set of bytes, tested in one step: the controls, the space and `chars`.
class Stops {
 public:
  constexpr explicit Stops(std::string_view chars) {
    for (int c = 0; c <= ' '; ++c) has_[static_cast<std::size_t>(c)] = true;
    has_[0x7F] = true;
    for (char c : chars) has_[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool operator()(char c) const { return has_[static_cast<unsigned char>(c)]; }

 private:
  std::array<bool, 256> has_{};
};

// Where a parameter's name or value ends: at a separator, a quote, markup, a backslash
// escape (JSON's "\u0026") or a bracket that closes a quoted address. A value of an
// address runs to the next parameter; any other to a ";" or "?" too, and a label's to a
// "," or "}" as well.
constexpr Stops kEndsName("=&#?;:\"'`<>\\()");
constexpr Stops kEndsAddressValue("&#\"'`<>\\()]");
constexpr Stops kEndsValue("&#\"'`<>\\()];?");
constexpr Stops kEndsLabelValue("&#\"'`<>\\()];?,}");
constexpr Stops kEndsUser("/?#@:\"'<>");
constexpr Stops kEndsAuthority("/?#\"'<>");

constexpr std::string_view kSchemes[] = {"bearer", "basic", "digest", "token", "negotiate", "oauth"};

bool IsSchemeWord(std::string_view word) {
  for (const std::string_view scheme : kSchemes)
    if (word.size() == scheme.size() && StartsCaseless(word, 0, scheme)) return true;
  return false;
}

// After blanks, and one line break with the blanks after it.
std::size_t SkipBlanksAndOneBreak(std::string_view text, std::size_t i) {
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i < text.size() && text[i] == '\r') ++i;
  if (i < text.size() && text[i] == '\n') ++i;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return i;
}

// Where the credentials after an authorization's scheme word at the start of a value
// begin; 0 when the value does not start with one followed by more.
std::size_t AfterScheme(std::string_view value) {
  std::size_t word = 0;
  while (word < value.size() && IsAsciiAlnum(value[word])) ++word;
  if (!IsSchemeWord(value.substr(0, word))) return 0;
  const std::size_t rest = SkipBlanksAndOneBreak(value, word);
  return rest > word && rest < value.size() ? rest : 0;
}

// The end of a value that starts at text[from] and ends before `ends`. An
// authorization's scheme word takes the word after it, also from the next line, unless
// that is a header line's name ("Content-Type:").
template <typename Ends>
std::size_t ValueEnd(std::string_view text, std::size_t from, const Ends& ends) {
  std::size_t i = from;
  while (i < text.size() && !ends(text[i])) ++i;
  if (!IsSchemeWord(text.substr(from, i - from))) return i;
  const std::size_t j = SkipBlanksAndOneBreak(text, i);
  if (j == i || j == text.size() || ends(text[j])) return i;
  std::size_t k = j;
  while (k < text.size() && !ends(text[k])) ++k;
  if (text[k - 1] == ':' || (k < text.size() && text[k] == ':')) return i;
  return k;
}

// The quoted values of a text's attributes ('="..."', "='...'") that hold a line break
// or a tab, between their quotes; found once, when first asked, in one pass.
class BrokenAttributes {
 public:
  explicit BrokenAttributes(std::string_view text) : text_(text) {}

  // Where the quote that ends the attribute value holding text[at] stands; npos when
  // text[at] is in no such value.
  std::size_t QuoteAfter(std::size_t at) {
    if (!found_) Find();
    const auto it = std::upper_bound(spans_.begin(), spans_.end(), at,
                                     [](std::size_t v, const TextSpan& s) { return v < s.first; });
    return it != spans_.begin() && at < (it - 1)->second ? (it - 1)->second : std::string_view::npos;
  }

 private:
  void Find() {
    found_ = true;
    std::size_t nextBreak = 0;
    bool unclosed[2] = {false, false};  // no more closing '"' or "'" in the rest
    for (std::size_t eq = text_.find('='); eq != std::string_view::npos; eq = text_.find('=', eq + 1)) {
      std::size_t open = eq + 1;
      while (open < text_.size() && IsBlank(text_[open])) ++open;
      if (open == text_.size() || (text_[open] != '"' && text_[open] != '\'')) continue;
      const bool single = text_[open] == '\'';
      if (unclosed[single]) continue;
      const std::size_t close = text_.find(text_[open], open + 1);
      if (close == std::string_view::npos) {
        unclosed[single] = true;
        continue;
      }
      if (nextBreak <= open) nextBreak = std::min(text_.find_first_of("\r\n\t", open + 1), text_.size());
      if (nextBreak < close) spans_.emplace_back(open + 1, close);
      eq = close;
    }
  }

  std::string_view text_;
  bool found_ = false;
  std::vector<TextSpan> spans_;
};

// A value that `ValueEnd` ended at a line break or tab inside a quoted attribute goes on
// over them, up to the next end of a value (the quote at the latest).
template <typename Ends>
std::size_t OverLineBreaks(std::string_view text, std::size_t end, const Ends& ends, BrokenAttributes& attributes) {
  if (end == text.size() || !IsLineBreakOrTab(text[end])) return end;
  const std::size_t quote = attributes.QuoteAfter(end);
  if (quote == std::string_view::npos) return end;
  for (std::size_t i = end; i < quote; ++i) {
    if (IsLineBreakOrTab(text[i])) continue;
    if (ends(text[i])) break;
    end = i + 1;
  }
  return end;
}

// Where an address's value that ended at `end` ends without the punctuation of the
// sentence it stands in ("...?page=2." or "?ch=12, next"): a run of ".", ",", ";", ":"
// or "!" that a blank, a line end, a quote, a bracket, markup or the text's end follows.
std::size_t BeforePunctuation(std::string_view text, std::size_t from, std::size_t end) {
  if (end < text.size() && (text[end] == '&' || text[end] == '#' || text[end] == '\\')) return end;
  while (end > from && std::string_view(".,;:!").find(text[end - 1]) != std::string_view::npos) --end;
  return end;
}

}  // namespace

bool ReadsAsNumberOrDate(std::string_view value) {
  const std::string text = value.find('%') == std::string_view::npos ? std::string(value) : UrlDecode(value);
  int groups = 1, digits = 0, run = 0;
  char separator = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      ++digits;
      ++run;
      continue;
    }
    if ((c != '-' && c != '.' && c != '/') || run == 0 || run > 4 || (separator && c != separator)) return false;
    separator = c;
    run = 0;
    ++groups;
  }
  if (run == 0) return false;
  return groups == 1 ? digits <= 5 : groups <= 3 && run <= 4 && digits <= 8;
}

namespace {

// The places of one text (FindSecretPlaces without its percent-decoded copies).
std::vector<SecretPlace> PlacesOf(std::string_view text) {
  std::vector<SecretPlace> places;
  const auto keep = [&](std::size_t from, std::size_t to, bool secret, ValueForm form) {
    SecretPlace place{{from, to}, secret, form, {}};
    if (secret) place.written = text.substr(from, to - from);
    places.push_back(std::move(place));
  };
  // Passwords.
  for (std::size_t at = text.find("//"); at != std::string_view::npos; at = text.find("//", at + 1)) {
    std::size_t i = at + 2;
    while (i < text.size() && !kEndsUser(text[i])) ++i;
    if (i == text.size() || text[i] != ':') continue;
    const std::size_t from = i + 1;
    std::size_t lastAt = std::string_view::npos;
    for (i = from; i < text.size() && !kEndsAuthority(text[i]); ++i)
      if (text[i] == '@') lastAt = i;
    if (lastAt == std::string_view::npos) continue;
    if (lastAt > from) keep(from, lastAt, true, ValueForm::kPercentEncoded);
    at = lastAt;
  }
  // Parameters and labels: each place where a name starts.
  BrokenAttributes attributes(text);
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (kEndsName(text[at]) || (at > 0 && !kEndsName(text[at - 1]))) continue;
    // "\u0026" (JSON's "&") separates as "&" does.
    const bool jsonAmpersand = at > 0 && text[at - 1] == '\\' && StartsCaseless(text, at, "u0026");
    const std::size_t name = jsonAmpersand ? at + 5 : at;
    std::size_t before = jsonAmpersand ? at - 1 : at;
    bool blanksBefore = false;
    for (; before > 0 && IsBlank(text[before - 1]); --before) blanksBefore = true;
    const char separator = before > 0 ? text[before - 1] : '\0';
    const bool afterAddressSeparator =
        jsonAmpersand || separator == '?' || separator == '#' || separator == '&' ||
        (separator == ';' && before >= 5 && StartsCaseless(text, before - 5, "&amp;"));
    std::size_t i = name;
    while (i < text.size() && !kEndsName(text[i])) ++i;
    const std::string_view nameText = text.substr(name, i - name);
    at = std::max(at, i - 1);
    if (nameText.empty()) continue;

    // "name: value", "name": "value", \"name\":\"value\".
    std::size_t j = i;
    if (j < text.size() && (text[j] == '"' || text[j] == '\'')) ++j;
    else if (StartsCaseless(text, j, "\\\"")) j += 2;
    while (j < text.size() && IsBlank(text[j])) ++j;
    if (j < text.size() && text[j] == ':' && IsSecretLabel(nameText)) {
      ++j;
      while (j < text.size() && IsBlank(text[j])) ++j;
      std::size_t from = j, to = j;
      ValueForm form = ValueForm::kAsItIs;
      bool secret = true;
      if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
        const char quote = text[j];
        form = ValueForm::kQuoted;
        from = to = j + 1;
        while (to < text.size() && text[to] != quote && text[to] != '\r' && text[to] != '\n')
          to += text[to] == '\\' && to + 1 < text.size() && text[to + 1] != '\r' && text[to + 1] != '\n' ? 2 : 1;
      } else if (StartsCaseless(text, j, "\\\"")) {
        form = ValueForm::kQuoted;
        from = to = j + 2;
        while (to < text.size() && !StartsCaseless(text, to, "\\\"") && text[to] != '\r' && text[to] != '\n') ++to;
      } else {
        to = ValueEnd(text, from, kEndsLabelValue);
        // The next label ("Password: Username:"), or an object or a list, whose members
        // have names of their own.
        if (text[to - 1] == ':' || (to > from && (text[from] == '{' || text[from] == '['))) to = from;
        secret = to == text.size() || text[to] != '(';  // a call's name: "token: getToken()"
      }
      to = std::min(to, text.size());
      if (to > from) keep(from, to, secret, form);
      at = std::max(at, to == 0 ? 0 : to - 1);
      continue;
    }

    bool blanksAround = false;
    for (; i < text.size() && IsBlank(text[i]); ++i) blanksAround = true;
    if (i == text.size() || text[i] != '=') continue;
    for (++i; i < text.size() && IsBlank(text[i]); ++i) blanksAround = true;
    // In an address ("?", "#" or "&" before the name, no blanks) every value goes, up
    // to the next parameter; elsewhere (a cookie's "; name=", "name = value" in a
    // text) those with a secret name, up to a ";" or "?" too. A script's "name = value"
    // and a call "name=f(x)" are masked where they stand only.
    const bool address = afterAddressSeparator && !blanksBefore && !blanksAround;
    const bool secret = IsSecretName(nameText);
    if (!address && !secret) continue;
    const std::size_t from = i;
    i = address ? OverLineBreaks(text, ValueEnd(text, from, kEndsAddressValue), kEndsAddressValue, attributes)
                : OverLineBreaks(text, ValueEnd(text, from, kEndsValue), kEndsValue, attributes);
    if (address) i = BeforePunctuation(text, from, i);
    const bool call = i < text.size() && text[i] == '(';
    // An address's number or date under a name that is not secret stays: the line of a
    // failed export still says which page, channel and dates it asked for.
    if (i > from && (secret || !ReadsAsNumberOrDate(text.substr(from, i - from))))
      keep(from, i, secret && (address || (!blanksAround && !call)), ValueForm::kPercentEncoded);
    at = std::max(at, i - 1);
  }
  return places;
}

// Whether a text holds a percent-encoded "=", ":" or "@" (also encoded twice), without
// which no address or name percent-encoded in it holds a value.
bool HoldsEncodedSeparator(std::string_view text) {
  for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 1)) {
    const std::size_t code = StartsCaseless(text, at + 1, "25") ? at + 3 : at + 1;
    for (const std::string_view separator : {"3d", "3a", "40"})
      if (StartsCaseless(text, code, separator)) return true;
  }
  return false;
}

// An address's text without the line breaks and tabs it drops.
std::string WithoutLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (!IsLineBreakOrTab(c)) out.push_back(c);
  return out;
}

}  // namespace

bool IsSecretName(std::string_view name) { return NameHolds(name, true); }

bool IsSecretLabel(std::string_view name) { return NameHolds(name, false); }

std::vector<SecretPlace> FindSecretPlaces(std::string_view text) {
  std::vector<SecretPlace> places = PlacesOf(text);
  std::vector<DecodedText> levels;
  levels.reserve(2);
  for (std::string_view level = text; levels.size() < 2 && HoldsEncodedSeparator(level);) {
    DecodedText next = ReadPercentEscapes(level);
    if (!next.decoded()) break;
    levels.push_back(std::move(next));
    level = levels.back().text();
    for (SecretPlace& place : PlacesOf(level)) {
      for (auto it = levels.rbegin(); it != levels.rend(); ++it) place.span = it->Source(place.span);
      places.push_back(std::move(place));
    }
  }
  return places;
}

std::vector<std::string> ShownValues(const SecretPlace& place) {
  std::vector<std::string> shown;
  const bool address = place.form == ValueForm::kPercentEncoded;
  const std::string value = address ? WithoutLineBreaks(place.written) : place.written;
  const std::string decoded = address                           ? UrlDecode(value)
                              : place.form == ValueForm::kQuoted ? ReadEscapes(value).text()
                                                                 : value;
  if (const std::size_t rest = AfterScheme(decoded); rest > 0) shown.push_back(decoded.substr(rest));
  // A "+" in an address that is no blank.
  if (address && value.find('+') != std::string::npos) {
    std::string plus = value;
    std::replace(plus.begin(), plus.end(), '+', '\x01');
    std::string kept = UrlDecode(plus);
    std::replace(kept.begin(), kept.end(), '\x01', '+');
    shown.push_back(std::move(kept));
  }
  shown.push_back(decoded);
  return shown;
}
