#include "downloadwindow/KeyInput.h"

#include <stdexcept>

namespace dlwin {

namespace {

struct MappedKey {
  char32_t c;
  int vk;
  const char* code;
};

// The program's key map (the characters that are not their own virtual key) with the
// US-layout code of each.
constexpr MappedKey kKeyMap[] = {
    {U'\t', 9, "Tab"},          {U'\r', 13, "Enter"},      {U' ', 32, "Space"},
    {U'*', 106, "NumpadMultiply"}, {U'+', 107, "NumpadAdd"}, {U'-', 109, "NumpadSubtract"},
    {U'/', 111, "NumpadDivide"}, {U';', 186, "Semicolon"},  {U':', 186, "Semicolon"},
    {U',', 188, "Comma"},       {U'.', 190, "Period"},     {U'`', 192, "Backquote"},
    {U'~', 192, "Backquote"},   {U'[', 219, "BracketLeft"}, {U'{', 219, "BracketLeft"},
    {U'\\', 220, "Backslash"},  {U'|', 220, "Backslash"},  {U']', 221, "BracketRight"},
    {U'}', 221, "BracketRight"}, {U'\'', 222, "Quote"},    {U'"', 222, "Quote"},
    {U'!', 49, "Digit1"},       {U'@', 50, "Digit2"},      {U'#', 51, "Digit3"},
    {U'$', 52, "Digit4"},       {U'%', 53, "Digit5"},      {U'^', 54, "Digit6"},
    {U'&', 55, "Digit7"},       {U'(', 57, "Digit9"},      {U')', 48, "Digit0"},
};

// US-layout codes of the other printable ASCII characters that are not letters or
// digits.
constexpr std::pair<char32_t, const char*> kOtherCodes[] = {
    {U'=', "Equal"}, {U'_', "Minus"}, {U'<', "Comma"}, {U'>', "Period"}, {U'?', "Slash"},
};

std::string Utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

// Decodes one character at `pos` and advances it; a bad sequence is U+FFFD (one byte).
char32_t NextChar(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (len == 0 || pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  pos += len;
  return c;
}

std::string CodeOf(char32_t c) {
  for (const auto& m : kKeyMap) {
    if (m.c == c) return m.code;
  }
  if (c >= U'a' && c <= U'z') return "Key" + std::string(1, static_cast<char>(c - U'a' + 'A'));
  if (c >= U'A' && c <= U'Z') return "Key" + std::string(1, static_cast<char>(c));
  if (c >= U'0' && c <= U'9') return "Digit" + std::string(1, static_cast<char>(c));
  for (const auto& [ch, code] : kOtherCodes) {
    if (ch == c) return code;
  }
  return {};
}

std::string KeyOf(char32_t c) {
  if (c == U'\t') return "Tab";
  if (c == U'\r') return "Enter";
  return Utf8(c);
}

void AddPress(std::vector<KeyEvent>& events, int vk, const char* key) {
  events.push_back({"rawKeyDown", vk, key, key, {}});
  events.push_back({"keyUp", vk, key, key, {}});
}

}  // namespace

nlohmann::json KeyEvent::Params() const {
  nlohmann::json p = {{"type", type}, {"windowsVirtualKeyCode", virtualKey}, {"key", key},
                      {"code", code}};
  if (!text.empty()) {
    p["text"] = text;
    p["unmodifiedText"] = text;
  }
  return p;
}

int VirtualKeyOf(char32_t c) {
  for (const auto& m : kKeyMap) {
    if (m.c == c) return m.vk;
  }
  if (c >= U'a' && c <= U'z') return static_cast<int>(c - U'a' + U'A');
  return static_cast<int>(c);
}

KeyPlan PlanKeyEvents(std::string_view text) {
  KeyPlan plan;
  std::string rest(text);
  std::size_t pos = 0;
  while (pos < rest.size()) {
    if (rest[pos] == '\x07') {
      const auto close = rest.find('\x07', pos + 1);
      if (close == std::string::npos) throw std::invalid_argument("TypeKeys: unclosed special key");
      const std::string word = rest.substr(pos + 1, close - pos - 1);
      pos = close + 1;
      if (word == "clear") {
        for (int i = 0; i < 100; ++i) {
          AddPress(plan.events, 37, "ArrowLeft");
          AddPress(plan.events, 46, "Delete");
        }
      } else if (word == "tab") {
        rest.insert(pos, "\t");
      } else if (word == "return") {
        rest.insert(pos, "\r");
      } else {
        plan.badWord = word;
        return plan;
      }
      continue;
    }
    const char32_t c = NextChar(rest, pos);
    const int vk = VirtualKeyOf(c);
    const std::string key = KeyOf(c), code = CodeOf(c);
    plan.events.push_back({"rawKeyDown", vk, key, code, {}});
    plan.events.push_back({"char", vk, key, code, Utf8(c)});
    plan.events.push_back({"keyUp", vk, key, code, {}});
  }
  return plan;
}

}  // namespace dlwin
