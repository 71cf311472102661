/*
 * Reads one character reference: "&#" goes to the numeric reader, anything else is taken as a name
 * and looked up by binary search in the sorted table. Both paths return the bytes consumed,
 * counted from the "&", and append to the caller's string only on success, so a result of 0 leaves
 * it untouched.
 */
#include <algorithm>

#include "db/TextUtil.h"
#include "download/HtmlReferences.h"

namespace {

const HtmlReference* FindReference(std::string_view name) {
  const auto table = HtmlReferences();
  const auto it = std::lower_bound(table.begin(), table.end(), name,
                                   [](const HtmlReference& r, std::string_view n) { return r.name < n; });
  return it != table.end() && it->name == name ? &*it : nullptr;
}

bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::size_t ReadNumeric(std::string_view text, std::size_t at, std::string& chars) {
  std::size_t i = at + 2;  // after "&#"
  const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
  if (hex) ++i;
  const std::size_t digits = i;
  char32_t cp = 0;
  for (; i < text.size(); ++i) {
    const int d = HexDigitValue(text[i]);
    if (d < 0 || (!hex && d > 9)) break;
    // Capping after each digit keeps the product within 32 bits however many digits follow, and a
    // capped value still ends as U+FFFD below.
    cp = std::min<char32_t>(cp * (hex ? 16 : 10) + static_cast<char32_t>(d), 0x110000);
  }
  if (i == digits) return 0;
  if (i < text.size() && text[i] == ';') ++i;
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  // 128-159 name the windows-1252 characters there.
  if (cp >= 0x80 && cp <= 0x9F) cp = Windows1252CodePoint(static_cast<unsigned char>(cp));
  AppendUtf8(chars, cp);
  return i - at;
}

}  // namespace

std::size_t ReadHtmlReference(std::string_view text, std::size_t at, std::string& chars) {
  if (at + 1 < text.size() && text[at + 1] == '#') return ReadNumeric(text, at, chars);
  constexpr std::size_t kLongestName = 32;
  const std::size_t i = at + 1;
  std::size_t end = i;
  while (end < text.size() && end - i <= kLongestName && IsAsciiAlnum(text[end])) ++end;
  const HtmlReference* found = nullptr;
  std::size_t length = 0;
  if (end < text.size() && text[end] == ';' && (found = FindReference(text.substr(i, end - i)))) {
    length = end + 1 - at;
  } else {
    constexpr std::size_t kLongestOlderName = 6;
    // Longest prefix first: "&notit;" is unknown as a whole, so notit, noti and then not are
    // tried, and the result 4 leaves "it;" to the caller.
    for (std::size_t n = std::min(end - i, kLongestOlderName); n >= 2 && !found; --n) {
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
