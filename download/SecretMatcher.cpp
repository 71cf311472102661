#include "download/SecretMatcher.h"

#include <algorithm>

namespace {

// A blank and a "+" are one character to the matcher.
unsigned char Folded(char c) { return static_cast<unsigned char>(c == '+' ? ' ' : c); }

// The code point whose UTF-8 starts at text[at] and its length; U+FFFD and 1 for a byte
// that starts none.
std::pair<char32_t, std::size_t> DecodeAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b = byte(at);
  if (b < 0x80) return {b, 1};
  const std::size_t length = b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 0;
  if (length == 0 || text.size() - at < length) return {0xFFFD, 1};
  char32_t cp = b & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  return {cp, length};
}

// The code point that ends at text[at - 1] (U+FFFD when the bytes there end none).
char32_t CodePointBefore(std::string_view text, std::size_t at) {
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const auto [cp, length] = DecodeAt(text, start);
  return start + length == at ? cp : 0xFFFD;
}

// Whether text[from, to) stands whole: no word goes on across either of its ends.
bool StandsWhole(std::string_view text, std::size_t from, std::size_t to) {
  if (from > 0 && IsWordCharacter(DecodeAt(text, from).first) && IsWordCharacter(CodePointBefore(text, from)))
    return false;
  return to == text.size() || !IsWordCharacter(CodePointBefore(text, to)) ||
         !IsWordCharacter(DecodeAt(text, to).first);
}

// Whether text[from, to) stands as a whole value: after "=" or ":", blanks and a quote
// ('"', "'", or a script's \") between; not followed by more of a number or date
// (".5", "-11-01", ":30"), and after ":" followed by the end of a value (a quote, a
// separator, a bracket, markup, a line end), not by more words ("Text involved: "100
// rows").
bool StandsAsValue(std::string_view text, std::size_t from, std::size_t to) {
  if (to + 1 < text.size() && std::string_view(".,-/:").find(text[to]) != std::string_view::npos &&
      text[to + 1] >= '0' && text[to + 1] <= '9')
    return false;
  std::size_t i = from;
  if (i > 0 && (text[i - 1] == '"' || text[i - 1] == '\'')) --i;
  if (i > 0 && text[i - 1] == '\\') --i;
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
  if (i == 0) return false;
  if (text[i - 1] == '=') return true;
  return text[i - 1] == ':' &&
         (to == text.size() || std::string_view("\"'`,;&}])<\r\n\\").find(text[to]) != std::string_view::npos);
}

}  // namespace

bool IsWordCharacter(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  constexpr std::pair<char32_t, char32_t> kNotWords[] = {
      {0x80, 0xBF},       // Latin-1's controls, spaces, punctuation and symbols
      {0xD7, 0xD7},       // multiplication sign
      {0xF7, 0xF7},       // division sign
      {0x2000, 0x2BFF},   // spaces, general punctuation, symbols, arrows, shapes
      {0x3000, 0x303F},   // CJK punctuation
      {0xFE30, 0xFE4F},   // CJK compatibility forms
      {0xFF00, 0xFF0F},   // full-width punctuation
      {0xFF1A, 0xFF20},
      {0xFF3B, 0xFF40},
      {0xFF5B, 0xFF65},
      {0xFFFD, 0xFFFD},   // bytes that are no character
      {0x1F000, 0x1FAFF}  // emoji and pictographs
  };
  for (const auto& [first, last] : kNotWords)
    if (c >= first && c <= last) return false;
  return true;
}

SecretMatcher::SecretMatcher(const std::vector<std::string>& secrets, const std::vector<std::string>& values) {
  nodes_.emplace_back();
  for (const auto* list : {&values, &secrets}) {
    for (const std::string& s : *list) {
      if (s.empty()) continue;
      int node = 0;
      for (char c : s) node = AddChild(node, Folded(c));
      Node& end = nodes_[static_cast<std::size_t>(node)];
      end.length = static_cast<int>(s.size());
      end.value = list == &values;
    }
  }
  for (const auto& [c, child] : nodes_.front().next) root_[c] = child;
  // Breadth first: each node's fallback is known before its children's.
  std::vector<int> queue{0};
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const int node = queue[q];
    for (const auto& [c, child] : nodes_[static_cast<std::size_t>(node)].next) {
      const int fallback = node == 0 ? 0 : Step(nodes_[static_cast<std::size_t>(node)].fallback, c);
      Node& n = nodes_[static_cast<std::size_t>(child)];
      n.fallback = fallback;
      const Node& f = nodes_[static_cast<std::size_t>(fallback)];
      n.output = f.length > 0 ? fallback : f.output;
      queue.push_back(child);
    }
  }
}

std::vector<TextSpan> SecretMatcher::Find(std::string_view text) const {
  std::vector<TextSpan> spans;
  int node = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = Folded(text[i]);
    node = node == 0 ? root_[c] : Step(node, c);
    // The secrets that end here, longest first: the first that stands whole.
    const Node& here = nodes_[static_cast<std::size_t>(node)];
    for (int n = here.length > 0 ? node : here.output; n != 0; n = nodes_[static_cast<std::size_t>(n)].output) {
      const Node& found = nodes_[static_cast<std::size_t>(n)];
      TextSpan span{i + 1 - static_cast<std::size_t>(found.length), i + 1};
      if (!StandsWhole(text, span.first, span.second) ||
          (found.value && !StandsAsValue(text, span.first, span.second)))
        continue;
      for (; !spans.empty() && spans.back().second > span.first; spans.pop_back())
        span.first = std::min(span.first, spans.back().first);
      spans.push_back(span);
      break;
    }
  }
  return spans;
}

int SecretMatcher::Child(int node, unsigned char c) const {
  const auto& next = nodes_[static_cast<std::size_t>(node)].next;
  const auto it = std::lower_bound(next.begin(), next.end(), c, [](const auto& e, unsigned char v) { return e.first < v; });
  return it != next.end() && it->first == c ? it->second : -1;
}

int SecretMatcher::AddChild(int node, unsigned char c) {
  if (const int found = Child(node, c); found >= 0) return found;
  const int child = static_cast<int>(nodes_.size());
  auto& next = nodes_[static_cast<std::size_t>(node)].next;
  next.insert(std::lower_bound(next.begin(), next.end(), c, [](const auto& e, unsigned char v) { return e.first < v; }),
              {c, child});
  nodes_.emplace_back();
  return child;
}

int SecretMatcher::Step(int node, unsigned char c) const {
  for (; node != 0; node = nodes_[static_cast<std::size_t>(node)].fallback)
    if (const int child = Child(node, c); child >= 0) return child;
  return root_[c];
}
