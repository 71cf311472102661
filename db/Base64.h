#pragma once
// Base64 with the standard alphabet and "=" padding (RFC 4648), no line breaks.
#include <cstddef>
#include <optional>
#include <string>

class CBase64 {
 public:
  // Writes the Base64 text of data[0..len) and a terminating zero into out.
  // 1 on success; 0 when out (outSize bytes) cannot hold 4 * ceil(len / 3) + 1
  // characters, and then out holds an empty text (when outSize > 0).
  static int Encode(const unsigned char* data, std::size_t len, char* out, std::size_t outSize);

  // Decodes the zero-terminated text in groups of 4 characters (3 bytes; 2 when the
  // group ends with "=", 1 when it ends with "=="). *size: in, the room in out; out,
  // the number of bytes written. 1 on success; 0 when out is too small or the text is
  // not Base64 (a character outside the alphabet, a group cut short, data after
  // padding).
  static int Decode(const char* text, unsigned char* out, std::size_t* size);
};

// The Base64 text of data[0..len).
std::string Base64EncodeToString(const void* data, std::size_t len);
// The bytes of a Base64 text; nothing when it is not Base64.
std::optional<std::string> Base64DecodeToString(const std::string& text);
