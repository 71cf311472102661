/*
 * Cuts step arguments apart from the front and converts texts between encodings. The cutters
 * shorten the text they are given, so successive calls must follow the order of the fields; the
 * other functions leave their input unchanged.
 */
#include "download/TextFields.h"

#include "db/Base64.h"
#include "db/Numbers.h"
#include "db/TextUtil.h"

std::string CutField(std::string& text, char separator) { return CutToken(text, separator); }

int ReadIntField(std::string_view field, IntRule rule) {
  // Tested before the rule applies, so an omitted field is 0 even under IntRule::Strict.
  if (field.empty()) return 0;
  return rule == IntRule::Strict ? Stoi(field) : ParseIntPrefix(field);
}

int CutIntField(std::string& text, IntRule rule) { return ReadIntField(CutField(text, kCh4), rule); }

int CutIntGroup(std::string& text, IntRule rule) { return ReadIntField(CutField(text, kCh3), rule); }

std::string SanitizeUtf8(std::string_view bytes) {
  // ToValidUtf8 changes exactly the texts that are not strictly valid.
  if (ToValidUtf8(bytes) == bytes) return std::string(bytes);
  // One invalid byte costs the text all its non-ASCII characters, each becoming as many "?" as it
  // has bytes.
  std::string out(bytes);
  for (char& c : out)
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  return out;
}

std::string UrlDecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      bytes.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  // Checked only after all bytes are decoded, since one character may span several escapes, as in
  // "%C3%A9".
  return ToValidUtf8(bytes);
}

std::string Base64Dump(std::string_view bytes) {
  const std::string plain = Base64EncodeToString(bytes.data(), bytes.size());
  constexpr std::size_t kLine = 72;
  // Characters that came from complete 3-byte groups; the padded tail never ends a line.
  const std::size_t full = bytes.size() / 3 * 4;
  std::string out;
  out.reserve(plain.size() + plain.size() / kLine * 2);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    out.push_back(plain[i]);
    // With 53 bytes the output has 72 characters but full is 17 * 4 = 68, so no line end follows.
    if ((i + 1) % kLine == 0 && i + 1 <= full) out += "\r\n";
  }
  return out;
}

std::string_view TrimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  // The result points into the caller's text and is valid only as long as that is.
  return text.substr(first, last - first + 1);
}
