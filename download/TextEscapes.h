#pragma once
// The escapes in which pages, scripts and addresses write characters, read for the
// secret mask (SecretMask.h): a decoded copy of a text that knows which bytes of the
// text each of its own bytes came from, so that what is found in the copy can be
// masked in the text, escape and all. Hexadecimal digits count in either case.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using TextSpan = std::pair<std::size_t, std::size_t>;  // the bytes [first, second)

class DecodedText {
 public:
  const std::string& text() const { return text_; }
  // Whether any escape was read.
  bool decoded() const { return !pieces_.empty(); }
  // The bytes of the source that the decoded bytes of `span` (not empty) came from; an
  // escape counts whole when any byte of its characters is in the span.
  TextSpan Source(TextSpan span) const;

  // Building it, from the start of the source on: room for the bytes and escapes to
  // come, the source's bytes [from, to) as they are, and the characters of the escape
  // that the source's bytes [from, to) hold.
  void Reserve(std::size_t bytes, std::size_t escapes);
  void Keep(std::string_view source, std::size_t from, std::size_t to);
  void Put(std::string_view chars, std::size_t from, std::size_t to);

 private:
  struct Piece {
    std::size_t out, outEnd;  // its characters in the decoded text
    std::size_t in, inEnd;    // the escape in the source
  };
  TextSpan ByteSource(std::size_t at) const;

  std::string text_;
  std::vector<Piece> pieces_;
};

// The escapes of scripts and addresses read once, in one pass: a percent escape byte by
// byte ("%2b", "%C3%A9"); an escape of a script or JSON string, "\u0026" (a surrogate
// pair beyond U+FFFF), "\x26", "\n", "\r", "\t", or a backslash before punctuation
// ("\"", "\/"), each with one to seven backslashes (a string's escape escaped again,
// "\\\""); a run of backslashes before anything else is read as escaped backslashes,
// two for one.
DecodedText ReadEscapes(std::string_view text);

// The percent escapes alone read once ("%3D" is "=", "+" stays).
DecodedText ReadPercentEscapes(std::string_view text);

// HTML's character references read once, as a browser reads them (ReadHtmlReference of
// HtmlReferences.h): "&amp;amp;" gives "&amp;".
DecodedText ReadCharacterReferences(std::string_view text);
