#include "download/SecretMask.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "db/Base64.h"
#include "db/TextUtil.h"
#include "download/HtmlReferences.h"
#include "download/TextFields.h"

namespace {

using Span = std::pair<std::size_t, std::size_t>;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `digits` hexadecimal digits at text[at], or -1.
long ReadHex(std::string_view text, std::size_t at, std::size_t digits) {
  if (at > text.size() || text.size() - at < digits) return -1;
  long value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int d = HexValue(text[at + i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsPunctuation(char c) { return c > ' ' && c < 0x7F && !IsAsciiAlnum(c); }

// A blank and a "+" are one character to the mask: a form-encoded text writes one for
// the other.
unsigned char Folded(char c) { return static_cast<unsigned char>(c == '+' ? ' ' : c); }

// ---- escapes of scripts and addresses ----

// A text with each escaped character read once: "%2b" (byte by byte), "\u0026" (a
// surrogate pair beyond U+FFFF), "\x26", and a backslash before punctuation, each with
// one to seven backslashes (a script string's escape escaped again); a run of
// backslashes before anything else is read as escaped backslashes, two for one. For each
// byte of the result, where the form of its character starts in the text (and the
// text's end after the last).
struct Unescaped {
  std::string text;
  std::vector<std::size_t> from;

  explicit Unescaped(std::string_view source) {
    text.reserve(source.size());
    from.reserve(source.size() + 1);
    for (std::size_t i = 0; i < source.size();) {
      const char c = source[i];
      if (c == '%') {
        if (const long byte = ReadHex(source, i + 1, 2); byte >= 0) {
          Emit(i, std::string(1, static_cast<char>(byte)));
          i += 3;
          continue;
        }
      } else if (c == '\\') {
        std::size_t after = i;
        while (after < source.size() && source[after] == '\\') ++after;
        std::string chars;
        const std::size_t end = ReadEscape(source, after, chars);
        const std::size_t escapes = end > 0 ? std::min<std::size_t>(after - i, 7) : 0;
        const std::size_t escaped = after - escapes;  // backslashes before: two for one
        std::size_t p = i;
        for (; p + 2 <= escaped; p += 2) Emit(p, "\\");
        if (p < escaped) Emit(p, "\\");
        if (end > 0) Emit(escaped, chars);
        i = end > 0 ? end : after;
        continue;
      }
      Emit(i, std::string(1, c));
      ++i;
    }
    from.push_back(source.size());
  }

  // The bytes of the source that the bytes [a, b) came from.
  Span Source(std::size_t a, std::size_t b) const {
    std::size_t end = b;
    while (end < text.size() && from[end] == from[b - 1]) ++end;
    return {from[a], from[end]};
  }

 private:
  void Emit(std::size_t at, std::string_view bytes) {
    for (char b : bytes) {
      text.push_back(b);
      from.push_back(at);
    }
  }

  // The escape after a run of backslashes at source[at] ("u0026", "x26", punctuation):
  // where it ends, with its character in `chars`; 0 when none is there.
  static std::size_t ReadEscape(std::string_view source, std::size_t at, std::string& chars) {
    if (at >= source.size()) return 0;
    const char c = source[at];
    if (c == 'u') {
      long unit = ReadHex(source, at + 1, 4);
      if (unit < 0 || (unit >= 0xDC00 && unit < 0xE000)) return 0;
      std::size_t end = at + 5;
      if (unit >= 0xD800 && unit < 0xDC00) {  // a pair: the low half's own backslashes
        std::size_t low = end;
        while (low < source.size() && low - end < 7 && source[low] == '\\') ++low;
        const long second = low > end && low < source.size() && source[low] == 'u' ? ReadHex(source, low + 1, 4) : -1;
        if (second < 0xDC00 || second >= 0xE000) return 0;
        unit = 0x10000 + ((unit - 0xD800) << 10) + (second - 0xDC00);
        end = low + 5;
      }
      AppendUtf8(chars, static_cast<char32_t>(unit));
      return end;
    }
    if (c == 'x') {
      const long byte = ReadHex(source, at + 1, 2);
      if (byte < 0) return 0;
      AppendUtf8(chars, static_cast<char32_t>(byte));
      return at + 3;
    }
    if (IsPunctuation(c)) {
      chars.push_back(c);
      return at + 1;
    }
    return 0;
  }
};

// ---- HTML character references ----

// How many times a text's character references are decoded in turn: "&amp;amp;eacute;"
// needs three.
constexpr std::size_t kMaxDecodings = 4;

const HtmlReference* FindReference(std::string_view name) {
  const auto table = HtmlReferences();
  const auto it = std::lower_bound(table.begin(), table.end(), name,
                                   [](const HtmlReference& r, std::string_view n) { return r.name < n; });
  return it != table.end() && it->name == name ? &*it : nullptr;
}

// The character reference at text[at] (an "&") as a browser reads it: its length and
// its characters; length 0 when none starts there. Numeric ones may lack the ";", as
// may the older names (the longest that fits).
std::size_t ReadReference(std::string_view text, std::size_t at, std::string& chars) {
  std::size_t i = at + 1;
  if (i < text.size() && text[i] == '#') {
    const bool hex = i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X');
    i += hex ? 2 : 1;
    const std::size_t digits = i;
    char32_t cp = 0;
    for (; i < text.size(); ++i) {
      const int d = HexValue(text[i]);
      if (d < 0 || (!hex && d > 9)) break;
      cp = std::min<char32_t>(cp * (hex ? 16 : 10) + static_cast<char32_t>(d), 0x110000);
    }
    if (i == digits) return 0;
    if (i < text.size() && text[i] == ';') ++i;
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    // Numbers 128-159 name the Windows-1252 characters there, as browsers read them
    // ("&#128;" is the euro sign); the five unassigned ones stay as they are.
    static constexpr char16_t kWindows1252[32] = {
        0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    if (cp >= 0x80 && cp <= 0x9F) cp = kWindows1252[cp - 0x80];
    AppendUtf8(chars, cp);
    return i - at;
  }
  constexpr std::size_t kLongestName = 32;
  std::size_t end = i;
  while (end < text.size() && end - i <= kLongestName && IsAsciiAlnum(text[end])) ++end;
  const HtmlReference* found = nullptr;
  std::size_t length = 0;
  if (end < text.size() && text[end] == ';' && (found = FindReference(text.substr(i, end - i)))) {
    length = end + 1 - at;
  } else {
    for (std::size_t n = std::min<std::size_t>(end - i, 6); n >= 2 && !found; --n) {
      const HtmlReference* r = FindReference(text.substr(i, n));
      if (r && r->legacy) {
        found = r;
        length = n + 1;
      }
    }
  }
  if (!found) return 0;
  AppendUtf8(chars, found->first);
  if (found->second != 0) AppendUtf8(chars, found->second);
  return length;
}

// The character reference or percent escape at text[at] (see ReadReference): its length
// and its characters.
using Reader = std::size_t (*)(std::string_view text, std::size_t at, std::string& chars);

std::size_t ReadPercent(std::string_view text, std::size_t at, std::string& chars) {
  const long byte = ReadHex(text, at + 1, 2);
  if (byte < 0) return 0;
  chars.push_back(static_cast<char>(byte));
  return 3;
}

// A text with its character references (or percent escapes) decoded once, and for each
// decoded one the bytes of the text it came from.
struct Decoded {
  struct Piece {
    std::size_t out, outEnd;  // its characters in the decoded text
    std::size_t in, inEnd;    // the reference in the text
  };
  std::string text;
  std::vector<Piece> pieces;

  Decoded(std::string_view source, char start, Reader read) {
    text.reserve(source.size());
    pieces.reserve(static_cast<std::size_t>(std::count(source.begin(), source.end(), start)));
    std::size_t copied = 0;
    for (std::size_t at = source.find(start); at != std::string_view::npos; at = source.find(start, at + 1)) {
      std::string chars;
      const std::size_t length = read(source, at, chars);
      if (length == 0) continue;
      text.append(source, copied, at - copied);
      pieces.push_back({text.size(), text.size() + chars.size(), at, at + length});
      text += chars;
      copied = at + length;
      at += length - 1;
    }
    text.append(source, copied);
  }

  // The bytes of the source that the decoded bytes [from, to) came from.
  Span Source(Span span) const { return {ByteSource(span.first).first, ByteSource(span.second - 1).second}; }

 private:
  Span ByteSource(std::size_t d) const {
    auto it = std::upper_bound(pieces.begin(), pieces.end(), d, [](std::size_t v, const Piece& p) { return v < p.out; });
    if (it == pieces.begin()) return {d, d + 1};
    const Piece& p = *(it - 1);
    if (d < p.outEnd) return {p.in, p.inEnd};
    const std::size_t s = d - p.outEnd + p.inEnd;
    return {s, s + 1};
  }
};

// ---- the secrets' texts ----

// Every secret at once: at each place of a text, the longest secret that ends there
// (blanks and "+" alike), in one pass over the text whatever the number of secrets.
class Matcher {
 public:
  explicit Matcher(const std::vector<std::string>& secrets) {
    nodes_.emplace_back();
    for (const std::string& s : secrets) {
      int node = 0;
      for (char c : s) node = Child(node, Folded(c));
      nodes_[static_cast<std::size_t>(node)].longest = static_cast<int>(s.size());
    }
    for (const auto& [c, child] : nodes_.front().next) root_[c] = child;
    // Breadth first: each node's fallback (its longest proper suffix in the tree) is
    // known before its children's.
    std::vector<int> queue{0};
    for (std::size_t q = 0; q < queue.size(); ++q) {
      const int node = queue[q];
      for (const auto& [c, child] : nodes_[static_cast<std::size_t>(node)].next) {
        Node& n = nodes_[static_cast<std::size_t>(child)];
        n.fallback = node == 0 ? 0 : Step(nodes_[static_cast<std::size_t>(node)].fallback, c);
        n.longest = std::max(n.longest, nodes_[static_cast<std::size_t>(n.fallback)].longest);
        queue.push_back(child);
      }
    }
  }

  // The spans of `text` that hold a secret, sorted, overlapping ones as one.
  std::vector<Span> Find(std::string_view text) const {
    std::vector<Span> spans;
    int node = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = Folded(text[i]);
      node = node == 0 ? root_[c] : Step(node, c);
      const int longest = nodes_[static_cast<std::size_t>(node)].longest;
      if (longest == 0) continue;
      Span span{i + 1 - static_cast<std::size_t>(longest), i + 1};
      for (; !spans.empty() && spans.back().second > span.first; spans.pop_back())
        span.first = std::min(span.first, spans.back().first);
      spans.push_back(span);
    }
    return spans;
  }

 private:
  struct Node {
    std::vector<std::pair<unsigned char, int>> next;  // sorted
    int fallback = 0;
    int longest = 0;  // the longest secret that ends here
  };

  int Find(int node, unsigned char c) const {
    const auto& next = nodes_[static_cast<std::size_t>(node)].next;
    const auto it = std::lower_bound(next.begin(), next.end(), c, [](const auto& e, unsigned char v) { return e.first < v; });
    return it != next.end() && it->first == c ? it->second : -1;
  }
  int Child(int node, unsigned char c) {
    if (const int found = Find(node, c); found >= 0) return found;
    const int child = static_cast<int>(nodes_.size());
    auto& next = nodes_[static_cast<std::size_t>(node)].next;
    next.insert(std::lower_bound(next.begin(), next.end(), c, [](const auto& e, unsigned char v) { return e.first < v; }),
                {c, child});
    nodes_.emplace_back();
    return child;
  }
  int Step(int node, unsigned char c) const {
    for (; node != 0; node = nodes_[static_cast<std::size_t>(node)].fallback)
      if (const int child = Find(node, c); child >= 0) return child;
    return root_[c];
  }

  std::vector<Node> nodes_;
  std::array<int, 256> root_{};  // the root's children by byte, 0 for none
};

// ---- what addresses and names hold ----

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsControlOrSpace(char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; }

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
// escape (JSON's "\u0026") or a bracket that closes a quoted address.
constexpr Stops kEndsName("=&#?;:\"'`<>\\()");
constexpr Stops kEndsAddressValue("&#\"'`<>\\()]");
constexpr Stops kEndsValue("&#\"'`<>\\()];?");
constexpr Stops kEndsUser("/?#@:\"'<>");
constexpr Stops kEndsAuthority("/?#\"'<>");
bool EndsName(char c) { return kEndsName(c); }
// A value of an address runs to the next parameter; any other to a ";" or "?" too.
bool EndsValue(char c, bool address) { return address ? kEndsAddressValue(c) : kEndsValue(c); }

// The names that say a "name=value" is secret, by containment ("keyword", "PHPSESSID").
bool SecretName(std::string_view name) {
  std::string lower;
  for (char c : UrlDecode(name)) lower.push_back(AsciiLower(c));
  for (const char* word : {"token", "key", "pass", "pwd", "secret", "auth", "sig", "sess", "sid"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// The names that say a "name: value" is secret (a header, a JSON or script member): by
// their end, "-" and "_" left out ("X-Api-Key", "access_token", "Authorization"), so
// that the labels of a page ("Sessions:", "Signups:", "Keywords:") and the members of a
// table's JSON ("key": "clicks") stay.
bool SecretLabel(std::string_view name) {
  // Most names end in none of the words' last letters.
  const std::size_t last = name.find_last_not_of("-_");
  if (last == std::string_view::npos || std::string_view("deghnsty").find(AsciiLower(name[last])) == std::string_view::npos)
    return false;
  // How much of the name is left before `word`, which ends it; npos when it does not.
  const auto before = [name](std::string_view word) {
    std::size_t i = name.size();
    for (std::size_t k = word.size(); k-- > 0; --i) {
      while (i > 0 && (name[i - 1] == '-' || name[i - 1] == '_')) --i;
      if (i == 0 || AsciiLower(name[i - 1]) != word[k]) return std::string_view::npos;
    }
    while (i > 0 && (name[i - 1] == '-' || name[i - 1] == '_')) --i;
    return i;
  };
  for (const std::string_view end : {"token", "password", "passwd", "pwd", "secret", "apikey", "accesskey",
                                     "secretkey", "privatekey", "authorization", "auth", "sessionid", "sessid",
                                     "signature"})
    if (before(end) != std::string_view::npos) return true;
  for (const std::string_view word : {"pass", "sid", "sig", "session"})
    if (before(word) == 0) return true;
  return false;
}

bool StartsCaseless(std::string_view text, std::size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (AsciiLower(text[at + i]) != word[i]) return false;
  return true;
}

constexpr std::string_view kSchemes[] = {"bearer", "basic", "digest", "token", "negotiate", "oauth"};

// Where what follows an authorization's scheme word ("Bearer x") starts in a value; 0
// when the value does not start with one.
std::size_t AfterScheme(std::string_view value) {
  for (const std::string_view scheme : kSchemes) {
    if (!StartsCaseless(value, 0, scheme)) continue;
    std::size_t i = scheme.size();
    while (i < value.size() && IsBlank(value[i])) ++i;
    if (i > scheme.size() && i < value.size()) return i;
  }
  return 0;
}

// The end of a value that starts at text[from] and ends before `ends`, taking the word
// after an authorization's scheme word with it.
template <typename Ends>
std::size_t ValueEnd(std::string_view text, std::size_t from, Ends ends) {
  std::size_t i = from;
  while (i < text.size() && !ends(text[i])) ++i;
  for (const std::string_view scheme : kSchemes) {
    if (i - from != scheme.size() || !StartsCaseless(text, from, scheme)) continue;
    std::size_t j = i;
    while (j < text.size() && IsBlank(text[j])) ++j;
    if (j > i && j < text.size() && !ends(text[j])) {
      i = j;
      while (i < text.size() && !ends(text[i])) ++i;
    }
  }
  return i;
}

// The spans of a text that hold a secret by where they stand, masked in their place:
// - the password of "//user:password@host" (to the last "@" of the authority);
// - every value of an address's query and fragment;
// - the value of a "name=value" whose name says it is secret, wherever it stands;
// - the value of a "name: value" whose name says so (a header line, a JSON or script
//   member; a quoted text, or a word that holds a digit or follows a scheme word).
// `repeats` gets the secret ones of them, as a page would show them, from six
// characters: passwords, and the values of secret names, but not what a script's
// "name = value" or a call "name=f(...)" holds.
std::vector<Span> PlacedSecrets(std::string_view text, std::vector<std::string>* repeats) {
  std::vector<Span> spans;
  const auto repeat = [&](std::string value) {
    if (CountCodePoints(value) >= 6) repeats->push_back(std::move(value));
  };
  // A value as a page shows it: percent-decoded from an address, a quoted one with its
  // escapes read.
  enum class Written { kAsItIs, kPercent, kQuoted };
  const auto keep = [&](std::size_t from, std::size_t to, bool secret, Written written) {
    spans.emplace_back(from, to);
    if (!repeats || !secret) return;
    const std::string_view value = text.substr(from, to - from);
    const bool decode = written == Written::kPercent;
    const std::string decoded = decode                          ? UrlDecode(value)
                                : written == Written::kQuoted ? Unescaped(value).text
                                                              : std::string(value);
    if (const std::size_t rest = AfterScheme(decoded); rest > 0) repeat(decoded.substr(rest));
    // A "+" in an address that is no blank.
    if (decode && value.find('+') != std::string_view::npos) {
      std::string plus(value);
      std::replace(plus.begin(), plus.end(), '+', '\x01');
      std::string kept = UrlDecode(plus);
      std::replace(kept.begin(), kept.end(), '\x01', '+');
      repeat(std::move(kept));
    }
    repeat(decoded);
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
    if (lastAt > from) keep(from, lastAt, true, Written::kPercent);
    at = lastAt;
  }
  // Parameters: each place where a name starts.
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (EndsName(text[at]) || (at > 0 && !EndsName(text[at - 1]))) continue;
    // "\u0026" (JSON's "&") separates as "&" does.
    const bool jsonAmpersand = at > 0 && text[at - 1] == '\\' && StartsCaseless(text, at, "u0026");
    const std::size_t name = jsonAmpersand ? at + 5 : at;
    std::size_t before = jsonAmpersand ? at - 1 : at;
    bool blanks = false;
    for (; before > 0 && IsBlank(text[before - 1]); --before) blanks = true;
    const char separator = before > 0 ? text[before - 1] : '\0';
    const bool afterAddressSeparator =
        jsonAmpersand || separator == '?' || separator == '#' || separator == '&' ||
        (separator == ';' && before >= 5 && StartsCaseless(text, before - 5, "&amp;"));
    std::size_t i = name;
    while (i < text.size() && !EndsName(text[i])) ++i;
    const std::string_view nameText = text.substr(name, i - name);
    at = std::max(at, i - 1);
    if (nameText.empty()) continue;

    // "name: value", "name": "value", \"name\":\"value\".
    std::size_t j = i;
    if (j < text.size() && (text[j] == '"' || text[j] == '\'')) ++j;
    else if (StartsCaseless(text, j, "\\\"")) j += 2;
    while (j < text.size() && IsBlank(text[j])) ++j;
    if (j < text.size() && text[j] == ':' && SecretLabel(nameText)) {
      ++j;
      while (j < text.size() && IsBlank(text[j])) ++j;
      std::size_t from = j, to = j;
      const bool quoted = j < text.size() && (text[j] == '"' || text[j] == '\'' || StartsCaseless(text, j, "\\\""));
      if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
        const char quote = text[j];
        from = to = j + 1;
        while (to < text.size() && text[to] != quote && text[to] != '\r' && text[to] != '\n')
          to += text[to] == '\\' && to + 1 < text.size() && text[to + 1] != '\r' && text[to + 1] != '\n' ? 2 : 1;
      } else if (StartsCaseless(text, j, "\\\"")) {
        from = to = j + 2;
        while (to < text.size() && !StartsCaseless(text, to, "\\\"") && text[to] != '\r' && text[to] != '\n') ++to;
      } else {
        to = ValueEnd(text, from, [](char c) { return EndsValue(c, false) || c == ',' || c == '}'; });
        const std::string_view word = text.substr(from, to - from);
        const bool digit = std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digit && AfterScheme(word) == 0) to = from;
      }
      to = std::min(to, text.size());
      if (to > from) keep(from, to, true, quoted ? Written::kQuoted : Written::kAsItIs);
      at = std::max(at, to == 0 ? 0 : to - 1);
      continue;
    }

    for (; i < text.size() && IsBlank(text[i]); ++i) blanks = true;
    if (i == text.size() || text[i] != '=') continue;
    for (++i; i < text.size() && IsBlank(text[i]); ++i) blanks = true;
    // In an address ("?", "#" or "&" before the name, no blanks) every value goes, up
    // to the next parameter; elsewhere (a cookie's "; name=", "name = value" in a
    // text) those with a secret name, up to a ";" or "?" too.
    const bool address = afterAddressSeparator && !blanks;
    const bool secret = SecretName(nameText);
    if (!address && !secret) continue;
    const std::size_t from = i;
    i = ValueEnd(text, from, [address](char c) { return EndsValue(c, address); });
    const bool call = i < text.size() && text[i] == '(';
    if (i > from) keep(from, i, secret && (address || (!blanks && !call)), Written::kPercent);
    at = std::max(at, i - 1);
  }
  return spans;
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

// PlacedSecrets of a text and of the text with its percent escapes read, once and
// again: an address that a text holds percent-encoded ("%3Ftoken%3D...").
std::vector<Span> NamedSecrets(std::string_view text, std::vector<std::string>* repeats) {
  std::vector<Span> spans = PlacedSecrets(text, repeats);
  std::vector<Decoded> levels;
  levels.reserve(2);
  for (std::string_view level = text; levels.size() < 2 && HoldsEncodedSeparator(level);) {
    Decoded next(level, '%', ReadPercent);
    if (next.pieces.empty()) break;
    levels.push_back(std::move(next));
    level = levels.back().text;
    for (Span span : PlacedSecrets(level, repeats)) {
      for (auto it = levels.rbegin(); it != levels.rend(); ++it) span = it->Source(span);
      spans.push_back(span);
    }
  }
  return spans;
}

// The text with each span (sorted, overlapping ones as one) replaced by the mask.
std::string MaskSpans(std::string text, std::vector<Span> spans, const std::string& mask) {
  if (spans.empty()) return text;
  std::sort(spans.begin(), spans.end());
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i < spans.size();) {
    auto [from, to] = spans[i];
    for (++i; i < spans.size() && spans[i].first < to; ++i) to = std::max(to, spans[i].second);
    out.append(text, copied, from - copied);
    out += mask;
    copied = to;
  }
  out.append(text, copied);
  return out;
}

// ---- data: addresses ----

// How many data: addresses inside data: addresses are read.
constexpr int kMaxDataDepth = 2;

struct DataPayload {
  std::size_t from, to;  // the Base64 text in the text
  std::string bytes;     // decoded
};

bool IsBase64(char c) { return IsAsciiAlnum(c) || c == '+' || c == '/' || c == '='; }

// The Base64 payloads of the "data:<type>;base64," addresses in a text that decode.
// Line breaks in them (CR, LF and tabs, which an address drops, or percent-encoded as a
// frame reports them) are skipped.
std::vector<DataPayload> DataPayloads(std::string_view text) {
  std::vector<DataPayload> out;
  constexpr std::size_t kLongestType = 256;
  // The next comma and the next character that no type holds, each looked for once
  // from where the last look ended: the text is read once, however many "data:" it holds.
  std::size_t comma = 0, notType = 0;
  for (std::size_t at = 0; at + 5 < text.size(); ++at) {
    if (!StartsCaseless(text, at, "data:")) continue;
    if (comma < at + 5) comma = std::min(text.find(',', at + 5), text.size());
    if (notType < at + 5)
      notType = static_cast<std::size_t>(
          std::find_if(text.begin() + static_cast<std::ptrdiff_t>(at + 5), text.end(),
                       [](char c) { return IsControlOrSpace(c) || c == '"' || c == '\''; }) -
          text.begin());
    if (comma == text.size() || notType < comma || comma - at > kLongestType || comma < at + 12 ||
        !StartsCaseless(text, comma - 7, ";base64"))
      continue;
    // Raw line breaks only inside a quoted attribute, up to its quote.
    const char before = at > 0 ? text[at - 1] : '\0';
    const char quote = before == '"' || before == '\'' ? before : '\0';
    std::string b64;
    std::size_t end = comma + 1;
    std::size_t beforeBreak = std::string::npos, b64BeforeBreak = 0;
    std::size_t i = end;
    while (i < text.size()) {
      if (IsBase64(text[i])) {
        b64.push_back(text[i]);
        end = ++i;
      } else if (StartsCaseless(text, i, "%0d") || StartsCaseless(text, i, "%0a") || StartsCaseless(text, i, "%09")) {
        i += 3;
      } else if (quote != '\0' && (text[i] == '\r' || text[i] == '\n' || text[i] == '\t')) {
        if (beforeBreak == std::string::npos) {
          beforeBreak = end;
          b64BeforeBreak = b64.size();
        }
        ++i;
      } else {
        break;
      }
    }
    if (beforeBreak != std::string::npos && (i == text.size() || text[i] != quote)) {
      end = beforeBreak;
      b64.resize(b64BeforeBreak);
    }
    while (b64.size() % 4 != 0) b64.push_back('=');
    if (std::optional<std::string> bytes = Base64DecodeToString(b64)) out.push_back({comma + 1, end, std::move(*bytes)});
    at = end - 1;
  }
  return out;
}

// Every secret value that a text's addresses and names hold, also in its data: addresses.
void CollectRepeats(std::string_view text, std::vector<std::string>& found, int depth) {
  NamedSecrets(text, &found);
  if (depth == kMaxDataDepth) return;
  for (const DataPayload& data : DataPayloads(text)) CollectRepeats(data.bytes, found, depth + 1);
}

std::string Masked(std::string text, const std::vector<std::string>& secrets, const Matcher& matcher,
                   const std::string& mask, int depth) {
  // What data: addresses hold, decoded, masked and encoded again.
  if (depth < kMaxDataDepth) {
    std::vector<Span> spans;
    std::vector<std::string> replacements;
    for (DataPayload& data : DataPayloads(text)) {
      std::string masked = Masked(data.bytes, secrets, matcher, mask, depth + 1);
      if (masked == data.bytes) continue;
      spans.emplace_back(data.from, data.to);
      replacements.push_back(Base64EncodeToString(masked.data(), masked.size()));
    }
    for (std::size_t i = spans.size(); i-- > 0;)
      text.replace(spans[i].first, spans[i].second - spans[i].first, replacements[i]);
  }
  std::vector<Span> named = NamedSecrets(text, nullptr);
  text = MaskSpans(std::move(text), std::move(named), mask);
  if (secrets.empty()) return text;

  // The secrets are looked for in the text as it stands and with its escapes read, and
  // the same in the text with its character references decoded, once and again (escaped
  // text escaped again); a match in a decoded text masks the bytes it came from.
  std::vector<Span> spans;
  std::vector<Decoded> levels;
  levels.reserve(kMaxDecodings);
  for (std::string_view level = text;;) {
    std::vector<Span> found = matcher.Find(level);
    if (level.find('%') != std::string_view::npos || level.find('\\') != std::string_view::npos) {
      const Unescaped unescaped(level);
      for (const Span& span : matcher.Find(unescaped.text)) found.push_back(unescaped.Source(span.first, span.second));
    }
    for (Span span : found) {
      for (auto it = levels.rbegin(); it != levels.rend(); ++it) span = it->Source(span);
      spans.push_back(span);
    }
    if (levels.size() == kMaxDecodings || level.find('&') == std::string_view::npos) break;
    Decoded next(level, '&', ReadReference);
    if (next.pieces.empty()) break;
    levels.push_back(std::move(next));
    level = levels.back().text;
  }
  return MaskSpans(std::move(text), std::move(spans), mask);
}

}  // namespace

SecretMask::SecretMask(const std::vector<std::string>& secrets, std::string mask) : mask_(std::move(mask)) {
  for (const auto& s : secrets) Add(s);
}

void SecretMask::Add(std::string_view secret) {
  if (secret.empty() || std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) return;
  secrets_.emplace_back(secret);
}

std::string SecretMask::Apply(std::string text) const {
  std::vector<std::string> all = secrets_;
  CollectRepeats(text, all, 0);
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> unique;
  for (const std::string& s : all)
    if (!s.empty() && seen.insert(s).second) unique.push_back(s);
  const Matcher matcher(unique);
  return Masked(std::move(text), unique, matcher, mask_, 0);
}
