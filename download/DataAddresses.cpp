#include "download/DataAddresses.h"

#include <algorithm>
#include <optional>

#include "db/Base64.h"
#include "db/TextUtil.h"

namespace {

bool StartsCaseless(std::string_view text, std::size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (AsciiLower(text[at + i]) != word[i]) return false;
  return true;
}

bool IsBase64(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '/' ||
         c == '=';
}

// A character that no type holds: a control character (a line break) or a quote.
constexpr auto kEndsType = [](char c) {
  return static_cast<unsigned char>(c) < ' ' || c == 0x7F || c == '"' || c == '\'';
};

constexpr std::size_t kLongestType = 256;

}  // namespace

std::vector<DataPayload> FindDataPayloads(std::string_view text) {
  std::vector<DataPayload> out;
  // The next comma and the next character that no type holds, each looked for once
  // from where the last look ended: the text is read once, however many "data:" it holds.
  std::size_t comma = 0, notType = 0;
  // Each ":" is looked at, and "data" before it: most texts hold few.
  for (std::size_t colon = text.find(':', 4); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
    const std::size_t at = colon - 4;
    if (colon + 1 == text.size()) break;
    if (!StartsCaseless(text, at, "data")) continue;
    if (comma < at + 5) comma = std::min(text.find(',', at + 5), text.size());
    if (notType < at + 5)
      notType = static_cast<std::size_t>(
          std::find_if(text.begin() + static_cast<std::ptrdiff_t>(at + 5), text.end(), kEndsType) - text.begin());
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
    if (std::optional<std::string> bytes = Base64DecodeToString(b64)) out.push_back({{comma + 1, end}, std::move(*bytes)});
    colon = std::max(colon, end + 3);  // the next "data:" starts at its end at the earliest
  }
  return out;
}
