#include "download/SecretMask.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "db/MyPCRE.h"
#include "db/TextUtil.h"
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

// The HTML name of a character a page escapes, or "".
std::string_view EntityName(char32_t cp) {
  switch (cp) {
    case '&': return "amp";
    case '<': return "lt";
    case '>': return "gt";
    case '"': return "quot";
    case '\'': return "apos";
    case 0xA0: return "nbsp";
    default: return {};
  }
}

// Every form of one character (see the header), as a group of alternatives. The
// character as it stands comes last: a secret that ends in "&" takes a whole "&amp;".
std::string CharacterForms(char32_t cp) {
  const std::string escape = "\\\\{1,7}";  // bounded: no run of backslashes costs more
  std::string forms = "(?:";
  if (const std::string_view name = EntityName(cp); !name.empty()) forms += "&(?i:" + std::string(name) + ");|";
  forms += "&#0*" + std::to_string(cp) + ";|&#[xX]" + HexDigits(cp, 0) + ";|";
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
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size();) {
    const int r = re.Match(text, at);
    if (r == CMyPCRE::kNoMatch) break;
    if (r <= 0) {  // a match limit: go on from the next byte
      ++at;
      continue;
    }
    if (out.empty()) out.reserve(text.size());
    out.append(text, copied, re.start() - copied);
    out += mask_;
    copied = at = re.end();
  }
  if (copied == 0) return text;  // nothing masked
  out.append(text, copied);
  return out;
}
