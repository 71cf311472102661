#include "download/SecretMask.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "db/Base64.h"
#include "db/MyPCRE.h"
#include "db/TextUtil.h"
#include "download/HtmlReferences.h"
#include "download/TextFields.h"

namespace {

// A pattern for `value` as hexadecimal digits in either case: at least `digits` of
// them (leading zeros added), or as many as it needs after any run of zeros when 0.
std::string HexDigits(char32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (; value != 0 || static_cast<int>(hex.size()) < std::max(digits, 1); value >>= 4)
    hex.insert(hex.begin(), kHex[value & 15]);
  std::string out = digits == 0 ? "0*" : "";
  for (char c : hex) {
    if (c >= 'a') out += std::string("[") + c + static_cast<char>(c - 'a' + 'A') + "]";
    else out += c;
  }
  return out;
}

std::string Literal(char32_t cp) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\x{%X}", static_cast<unsigned>(cp));
  return buffer;
}

// Every form of one character but an HTML reference (see the header), as a group of
// alternatives.
std::string CharacterForms(char32_t cp) {
  const std::string escape = "\\\\{1,7}";  // bounded: no run of backslashes costs more
  std::string forms = "(?:";
  std::string utf8;
  AppendUtf8(utf8, cp);
  for (unsigned char byte : utf8) forms += "%" + HexDigits(byte, 2);
  if (cp <= 0xFFFF) {
    forms += "|" + escape + "u" + HexDigits(cp, 4);
  } else {
    const char32_t v = cp - 0x10000;
    forms += "|" + escape + "u" + HexDigits(0xD800 + (v >> 10), 4) + escape + "u" +
             HexDigits(0xDC00 + (v & 0x3FF), 4);
  }
  if (cp <= 0xFF) forms += "|" + escape + "x" + HexDigits(cp, 2);
  const bool punctuation = cp > ' ' && cp < 0x7F && !(cp >= '0' && cp <= '9') &&
                           !(cp >= 'A' && cp <= 'Z') && !(cp >= 'a' && cp <= 'z');
  if (punctuation) forms += "|" + escape + Literal(cp);
  if (cp == ' ') forms += "|\\+";
  return forms + "|" + Literal(cp) + ")";
}

std::string SecretPattern(std::string_view secret) {
  std::string pattern;
  const std::u16string units = Utf8ToUtf16(secret);
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size()) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    pattern += CharacterForms(cp);
  }
  return pattern;
}

std::string Replaced(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

// The compiled pattern of the last mask applied on this thread: callers make a mask for
// each text, mostly with the same secrets.
CMyPCRE& Compiled(const std::string& pattern) {
  thread_local std::string cachedPattern;
  thread_local std::unique_ptr<CMyPCRE> cached;
  if (!cached || cachedPattern != pattern) {
    cached = std::make_unique<CMyPCRE>();
    cached->Compile(pattern);
    cachedPattern = pattern;
  }
  return *cached;
}

// How many times a text's character references are decoded in turn: "&amp;amp;eacute;"
// needs three.
constexpr std::size_t kMaxDecodings = 4;

bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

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
      const char c = text[i];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) break;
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

// A text with its character references decoded once, and for each decoded reference
// the bytes of the text it came from.
struct Decoded {
  struct Piece {
    std::size_t out, outEnd;  // its characters in the decoded text
    std::size_t in, inEnd;    // the reference in the text
  };
  std::string text;
  std::vector<Piece> pieces;

  explicit Decoded(std::string_view source) {
    std::size_t copied = 0;
    for (std::size_t at = source.find('&'); at != std::string_view::npos; at = source.find('&', at + 1)) {
      std::string chars;
      const std::size_t length = ReadReference(source, at, chars);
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
  std::pair<std::size_t, std::size_t> Source(std::size_t from, std::size_t to) const {
    return {ByteSource(from).first, ByteSource(to - 1).second};
  }

 private:
  std::pair<std::size_t, std::size_t> ByteSource(std::size_t d) const {
    auto it = std::upper_bound(pieces.begin(), pieces.end(), d, [](std::size_t v, const Piece& p) { return v < p.out; });
    if (it == pieces.begin()) return {d, d + 1};
    const Piece& p = *(it - 1);
    if (d < p.outEnd) return {p.in, p.inEnd};
    const std::size_t s = d - p.outEnd + p.inEnd;
    return {s, s + 1};
  }
};

// ---- what addresses hold ----

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsControlOrSpace(char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; }

// Where a parameter's name or value ends: at a separator, a quote, markup, a backslash
// escape (JSON's "\u0026") or a parenthesis that closes a quoted address.
bool EndsName(char c) {
  return IsControlOrSpace(c) || std::string_view("=&#?;\"'`<>\\()").find(c) != std::string_view::npos;
}
// A value of an address runs to the next parameter; any other to a ";" or "?" too.
bool EndsValue(char c, bool address) {
  return IsControlOrSpace(c) || std::string_view("&#\"'`<>\\()").find(c) != std::string_view::npos ||
         (!address && (c == ';' || c == '?'));
}

// The names that say a parameter is secret, by containment ("keyword", "PHPSESSID").
bool SecretName(std::string_view name) {
  std::string lower;
  for (char c : UrlDecode(name)) lower.push_back(AsciiLower(c));
  for (const char* word : {"token", "key", "pass", "pwd", "secret", "auth", "sig", "sess", "sid"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

bool StartsCaseless(std::string_view text, std::size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (AsciiLower(text[at + i]) != word[i]) return false;
  return true;
}

// A value that is masked where else it stands too: one whose name says it is secret or
// a password, from six characters (a "true" or "none" stays elsewhere); any other one
// when it looks like a key (eight characters or more, letters and digits), so that a
// page number or a date masked in an address stays readable in the page.
bool MaskedEverywhere(std::string_view value, bool secret) {
  const std::size_t length = CountCodePoints(value);
  if (secret) return length >= 6;
  bool letter = false, digit = false;
  for (char c : value) {
    letter = letter || (AsciiLower(c) >= 'a' && AsciiLower(c) <= 'z');
    digit = digit || (c >= '0' && c <= '9');
  }
  return length >= 8 && letter && digit;
}

// The spans of a text that an address holds in secret: the password of
// "//user:password@host" (to the last "@" of the authority) and parameter values (see
// the header). `found` gets those of them, decoded, that are masked wherever else they
// stand: passwords and the values of addresses (not a "name = value" of a script).
std::vector<std::pair<std::size_t, std::size_t>> AddressSecrets(std::string_view text, std::vector<std::string>* found) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  const auto keep = [&](std::size_t from, std::size_t to, bool secret, bool inAddress) {
    spans.emplace_back(from, to);
    if (!found || !inAddress) return;
    const std::string_view value = text.substr(from, to - from);
    if (!MaskedEverywhere(value, secret)) return;
    found->push_back(UrlDecode(value));
    // A "+" in an address that is no blank.
    if (value.find('+') != std::string_view::npos) found->push_back(UrlDecode(Replaced(std::string(value), "+", "%2B")));
  };
  // Passwords.
  for (std::size_t at = text.find("//"); at != std::string_view::npos; at = text.find("//", at + 1)) {
    std::size_t i = at + 2;
    while (i < text.size() && !IsControlOrSpace(text[i]) && std::string_view("/?#@:\"'<>").find(text[i]) == std::string_view::npos) ++i;
    if (i == text.size() || text[i] != ':') continue;
    const std::size_t from = i + 1;
    std::size_t lastAt = std::string_view::npos;
    for (i = from; i < text.size() && !IsControlOrSpace(text[i]) &&
                   std::string_view("/?#\"'<>").find(text[i]) == std::string_view::npos;
         ++i)
      if (text[i] == '@') lastAt = i;
    if (lastAt == std::string_view::npos) continue;
    if (lastAt > from) keep(from, lastAt, true, true);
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
    for (; i < text.size() && IsBlank(text[i]); ++i) blanks = true;
    if (i == text.size() || text[i] != '=' || nameText.empty()) continue;
    for (++i; i < text.size() && IsBlank(text[i]); ++i) blanks = true;
    // In an address ("?", "#" or "&" before the name, no blanks) every value goes, up
    // to the next parameter; elsewhere (a cookie's "; name=", "name = value" in a
    // text) those with a secret name, up to a ";" or "?" too.
    const bool address = afterAddressSeparator && !blanks;
    const bool secret = SecretName(nameText);
    if (!address && !secret) continue;
    const std::size_t from = i;
    while (i < text.size() && !EndsValue(text[i], address)) ++i;
    // "Bearer <token>": the scheme word of an authorization and what follows it.
    for (const std::string_view scheme : {"bearer", "basic", "digest", "token", "negotiate", "oauth"}) {
      if (i - from != scheme.size() || !StartsCaseless(text, from, scheme)) continue;
      std::size_t j = i;
      while (j < text.size() && IsBlank(text[j])) ++j;
      if (j > i && j < text.size() && !EndsValue(text[j], address)) {
        i = j;
        while (i < text.size() && !EndsValue(text[i], address)) ++i;
      }
    }
    if (i > from) keep(from, i, secret, address);
    at = std::max(at, i - 1);
  }
  return spans;
}

// The text with each span (sorted, overlapping ones as one) replaced by the mask.
std::string MaskSpans(const std::string& text, std::vector<std::pair<std::size_t, std::size_t>> spans,
                      const std::string& mask) {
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

// The Base64 payloads of the "data:<type>;base64," addresses in a text that decode.
// Line breaks in them, percent-encoded as a frame reports them, are skipped.
std::vector<DataPayload> DataPayloads(std::string_view text) {
  std::vector<DataPayload> out;
  constexpr std::size_t kLongestType = 256;
  for (std::size_t at = 0; at + 5 < text.size(); ++at) {
    if (!StartsCaseless(text, at, "data:")) continue;
    const std::size_t comma = text.find(',', at + 5);
    if (comma == std::string_view::npos || comma < at + 12 || comma - at > kLongestType ||
        !StartsCaseless(text, comma - 7, ";base64"))
      continue;
    bool typeOk = true;
    for (std::size_t i = at + 5; i < comma; ++i) typeOk = typeOk && !IsControlOrSpace(text[i]) && text[i] != '"' && text[i] != '\'';
    if (!typeOk) continue;
    std::string b64;
    std::size_t i = comma + 1;
    for (; i < text.size();) {
      const char c = text[i];
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=') {
        b64.push_back(c);
        ++i;
      } else if (StartsCaseless(text, i, "%0d") || StartsCaseless(text, i, "%0a")) {
        i += 3;
      } else {
        break;
      }
    }
    while (b64.size() % 4 != 0) b64.push_back('=');
    if (std::optional<std::string> bytes = Base64DecodeToString(b64)) out.push_back({comma + 1, i, std::move(*bytes)});
    at = i - 1;
  }
  return out;
}

// Every value that a text's addresses hold, also in its data: addresses, that is masked
// wherever else it stands.
void CollectAddressValues(std::string_view text, std::vector<std::string>& found, int depth) {
  AddressSecrets(text, &found);
  if (depth == kMaxDataDepth) return;
  for (const DataPayload& data : DataPayloads(text)) CollectAddressValues(data.bytes, found, depth + 1);
}

}  // namespace

SecretMask::SecretMask(const std::vector<std::string>& secrets, std::string mask) : mask_(std::move(mask)) {
  for (const auto& s : secrets) Add(s);
}

void SecretMask::Add(std::string_view secret) {
  if (secret.empty()) return;
  for (const Secret& s : secrets_)
    if (s.text == secret) return;
  Secret added{std::string(secret), ToValidUtf8(secret) == secret ? SecretPattern(secret) : std::string()};
  auto at = std::find_if(secrets_.begin(), secrets_.end(),
                         [&](const Secret& s) { return s.text.size() < secret.size(); });
  secrets_.insert(at, std::move(added));
}

std::string SecretMask::Apply(std::string text) const {
  std::vector<std::string> found;
  CollectAddressValues(text, found, 0);
  if (found.empty()) return Masked(std::move(text), 0);
  SecretMask all(*this);
  for (const std::string& value : found) all.Add(value);
  return all.Masked(std::move(text), 0);
}

std::string SecretMask::Masked(std::string text, int depth) const {
  // What data: addresses hold, decoded, masked and encoded again.
  if (depth < kMaxDataDepth) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::vector<std::string> replacements;
    for (DataPayload& data : DataPayloads(text)) {
      std::string masked = Masked(data.bytes, depth + 1);
      if (masked == data.bytes) continue;
      spans.emplace_back(data.from, data.to);
      replacements.push_back(Base64EncodeToString(masked.data(), masked.size()));
    }
    for (std::size_t i = spans.size(); i-- > 0;)
      text.replace(spans[i].first, spans[i].second - spans[i].first, replacements[i]);
  }
  text = MaskSpans(text, AddressSecrets(text, nullptr), mask_);
  std::string pattern;
  for (const Secret& s : secrets_) {
    if (s.pattern.empty()) {  // not UTF-8: as it stands and percent-encoded
      text = Replaced(Replaced(std::move(text), s.text, mask_), PercentEncode(s.text), mask_);
      continue;
    }
    if (!pattern.empty()) pattern += "|";
    pattern += s.pattern;
  }
  if (pattern.empty()) return text;
  CMyPCRE& re = Compiled(pattern);

  // The secrets are looked for in the text and in the text with its character
  // references decoded, once and again (escaped text escaped again); a match in a
  // decoded text masks the bytes of the text it came from.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::vector<Decoded> levels;
  for (const std::string* level = &text;;) {
    for (std::size_t at = 0; at < level->size();) {
      // One search over the text: its UTF-8 is checked once, not at every match.
      const int r = at == 0 ? re.Match(*level, 0) : re.MatchNext(at);
      if (r == CMyPCRE::kNoMatch) break;
      if (r <= 0) {  // a match limit: go on from the next byte
        ++at;
        continue;
      }
      std::pair<std::size_t, std::size_t> span{re.start(), re.end()};
      for (auto it = levels.rbegin(); it != levels.rend(); ++it) span = it->Source(span.first, span.second);
      spans.push_back(span);
      at = re.end();
    }
    if (levels.size() == kMaxDecodings || level->find('&') == std::string::npos) break;
    Decoded next(*level);
    if (next.pieces.empty()) break;
    levels.push_back(std::move(next));
    level = &levels.back().text;
  }
  return MaskSpans(text, std::move(spans), mask_);
}
