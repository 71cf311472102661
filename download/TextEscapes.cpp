/*
 * Decodes the escapes in a text while recording which source bytes each one replaced, so that a
 * span of the decoded copy can be traced back. The scanning functions go left to right, passing
 * plain stretches to Keep and the characters of each escape to Put. Only Put records a piece;
 * positions between pieces are computed from the preceding one, so these calls must cover the
 * source in order, without gaps or overlaps. A helper that finds no escape returns 0, and the
 * source bytes then stay as they are.
 */
#include "download/TextEscapes.h"

#include <algorithm>

#include "db/TextUtil.h"
#include "download/HtmlReferences.h"

namespace {

// The value of `digits` hexadecimal digits at text[at], or -1.
long ReadHex(std::string_view text, std::size_t at, std::size_t digits) {
  // The position may equal the size when the escape's letter ends the text; the first test keeps
  // the unsigned subtraction from wrapping.
  if (at > text.size() || text.size() - at < digits) return -1;
  long value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int d = HexDigitValue(text[at + i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

bool IsPunctuation(char c) {
  const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return c > ' ' && c < 0x7F && !alnum;
}

// A quote escaped three times carries this many: 1, then 2*1+1 = 3, then 2*3+1 = 7.
constexpr std::size_t kMostBackslashes = 7;

// The escape after a run of backslashes at source[at] ("u0026", "x26", "n",
// punctuation): where it ends, with its characters in `chars`; 0 when none is there.
std::size_t ReadBackslashEscape(std::string_view source, std::size_t at, std::string& chars) {
  if (at >= source.size()) return 0;
  const char c = source[at];
  if (c == 'u') {
    long unit = ReadHex(source, at + 1, 4);
    // A low surrogate with no high one before it is no character, so it is not read.
    if (unit < 0 || (unit >= 0xDC00 && unit < 0xE000)) return 0;
    std::size_t end = at + 5;
    if (unit >= 0xD800 && unit < 0xDC00) {  // a pair: the low half's own backslashes
      std::size_t low = end;
      while (low < source.size() && low - end < kMostBackslashes && source[low] == '\\') ++low;
      // No backslash, an eighth one or another letter gives -1, and the whole pair is refused
      // rather than half decoded.
      const long second = low > end && low < source.size() && source[low] == 'u' ? ReadHex(source, low + 1, 4) : -1;
      if (second < 0xDC00 || second >= 0xE000) return 0;
      // For D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (second - 0xDC00);
      end = low + 5;
    }
    AppendUtf8(chars, static_cast<char32_t>(unit));
    return end;
  }
  if (c == 'x') {
    const long byte = ReadHex(source, at + 1, 2);
    if (byte < 0) return 0;
    // The two digits are a code point, not a raw byte: "\xE9" becomes the two UTF-8 bytes of
    // U+00E9.
    AppendUtf8(chars, static_cast<char32_t>(byte));
    return at + 3;
  }
  if (c == 'n' || c == 'r' || c == 't') {
    chars.push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : '\t');
    return at + 1;
  }
  if (IsPunctuation(c)) {
    chars.push_back(c);
    return at + 1;
  }
  return 0;
}

// Returns the length of the escape, whereas ReadBackslashEscape returns its end position. The byte
// is added raw, so a multibyte character is put together from several escapes and several pieces.
std::size_t ReadPercentEscape(std::string_view text, std::size_t at, std::string& chars) {
  const long byte = ReadHex(text, at + 1, 2);
  if (byte < 0) return 0;
  chars.push_back(static_cast<char>(byte));
  return 3;
}

// The text with each escape that starts with `start` read once by `read` (its length
// and characters; 0 where none starts).
template <typename Read>
DecodedText ReadEach(std::string_view source, char start, Read read) {
  DecodedText out;
  out.Reserve(source.size(), static_cast<std::size_t>(std::count(source.begin(), source.end(), start)));
  std::size_t kept = 0;
  for (std::size_t at = source.find(start); at != std::string_view::npos; at = source.find(start, at)) {
    std::string chars;
    const std::size_t length = read(source, at, chars);
    if (length == 0) {
      // Without this step the search would find the same character again and never end.
      ++at;
      continue;
    }
    out.Keep(source, kept, at);
    out.Put(chars, at, at + length);
    kept = at += length;
  }
  out.Keep(source, kept, source.size());
  return out;
}

}  // namespace

void DecodedText::Reserve(std::size_t bytes, std::size_t escapes) {
  text_.reserve(bytes);
  pieces_.reserve(escapes);
}

void DecodedText::Keep(std::string_view source, std::size_t from, std::size_t to) {
  text_.append(source, from, to - from);
}

void DecodedText::Put(std::string_view chars, std::size_t from, std::size_t to) {
  // The piece must be recorded before the characters are appended, because its start is the size
  // of the text so far.
  pieces_.push_back({text_.size(), text_.size() + chars.size(), from, to});
  text_ += chars;
}

// Finds the last piece that starts at or before the byte. In "a%2Bb" the piece covers decoded byte
// 1 and source bytes 1 to 3, so decoded byte 2 maps to 2 - 2 + 4 = 4, the "b".
TextSpan DecodedText::ByteSource(std::size_t at) const {
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), at, [](std::size_t v, const Piece& p) { return v < p.out; });
  if (it == pieces_.begin()) return {at, at + 1};
  const Piece& p = *(it - 1);
  if (at < p.outEnd) return {p.in, p.inEnd};
  const std::size_t s = at - p.outEnd + p.inEnd;
  return {s, s + 1};
}

TextSpan DecodedText::Source(TextSpan span) const {
  // The end is looked up through the last byte inside the span, so an escape that starts right
  // after the span is not drawn in.
  return {ByteSource(span.first).first, ByteSource(span.second - 1).second};
}

DecodedText ReadEscapes(std::string_view source) {
  DecodedText out;
  out.Reserve(source.size(), static_cast<std::size_t>(std::count_if(source.begin(), source.end(), [](char c) {
                return c == '%' || c == '\\';
              })));
  std::size_t kept = 0;
  for (std::size_t i = 0; i < source.size();) {
    const char c = source[i];
    if (c == '%') {
      std::string chars;
      if (const std::size_t length = ReadPercentEscape(source, i, chars); length > 0) {
        out.Keep(source, kept, i);
        out.Put(chars, i, i + length);
        kept = i += length;
        continue;
      }
    } else if (c == '\\') {
      std::size_t after = i;
      while (after < source.size() && source[after] == '\\') ++after;
      std::string chars;
      const std::size_t end = ReadBackslashEscape(source, after, chars);
      const std::size_t escapes = end > 0 ? std::min(after - i, kMostBackslashes) : 0;
      // Nine backslashes before a quote leave two here, which become one; eight leave a single
      // one, which is kept as it stands.
      const std::size_t escaped = after - escapes;  // backslashes before: two for one
      out.Keep(source, kept, i);
      std::size_t p = i;
      for (; p + 2 <= escaped; p += 2) out.Put("\\", p, p + 2);
      kept = p;  // a backslash left over stays as it is
      if (end > 0) {
        out.Keep(source, kept, escaped);
        out.Put(chars, escaped, end);
        kept = end;
      }
      // Continues behind the whole run, so that its later backslashes are not taken for the start
      // of a new one.
      i = end > 0 ? end : after;
      continue;
    }
    ++i;
  }
  out.Keep(source, kept, source.size());
  return out;
}

DecodedText ReadPercentEscapes(std::string_view text) {
  return ReadEach(text, '%', [](std::string_view t, std::size_t at, std::string& chars) {
    return ReadPercentEscape(t, at, chars);
  });
}

DecodedText ReadCharacterReferences(std::string_view text) {
  return ReadEach(text, '&', [](std::string_view t, std::size_t at, std::string& chars) {
    return ReadHtmlReference(t, at, chars);
  });
}
