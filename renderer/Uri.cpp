/*
 * Turns percent-encoded text back into bytes in one left-to-right pass, with HexDigit giving the
 * value of each digit.
 */
#include "renderer/Uri.h"

#include <stdexcept>

namespace renderer {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string UriDecode(std::string_view text, bool plusAsSpace) {
  std::string out;
  out.reserve(text.size());
  bool inQuery = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Only a literal "?" starts the query; a decoded "%3F" does not.
    if (c == '?') inQuery = true;
    if (inQuery && plusAsSpace && c == '+') {
      c = ' ';
    } else if (c == '%') {
      if (i + 2 >= text.size()) throw std::runtime_error("Bad URI syntax");
      const int hi = HexDigit(text[i + 1]);
      const int lo = HexDigit(text[i + 2]);
      if (hi < 0 || lo < 0) throw std::runtime_error("Bad URI syntax");
      // "%4A" gives 4 * 16 + 10 = 74, the letter J.
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace renderer
