#pragma once
// The "data:" addresses of a text that hold Base64 ("data:<type>;base64,<Base64>"), for
// the secret mask (SecretMask.h), which masks what they hold as it masks the text. The
// type may hold blanks ("data:text/plain; charset=utf-8;base64,"), no quote and no line
// break. Line breaks in the Base64 text are skipped: CR, LF and tabs (which an address
// drops) inside a quoted attribute up to its quote, and anywhere percent-encoded, as a
// frame's address reports them ("%0D%0A").
#include <string>
#include <string_view>
#include <vector>

#include "download/TextEscapes.h"

struct DataPayload {
  TextSpan base64;    // the Base64 text in the text, line breaks and all
  std::string bytes;  // what it decodes to
};

// The payloads of the text's data: addresses whose Base64 decodes, in order. The text is
// read once, however many "data:" it holds.
std::vector<DataPayload> FindDataPayloads(std::string_view text);
