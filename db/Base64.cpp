/*
 * Converts between bytes and Base64 text, three bytes to four characters. The CBase64 pair works
 * in buffers the caller supplies and returns 0 on failure; the two string functions size a buffer
 * for it, then cut the result to the length used.
 */
#include "db/Base64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of an alphabet character, -1 for anything else.
int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int CBase64::Encode(const unsigned char* data, std::size_t len, char* out, std::size_t outSize) {
  std::size_t pos = 0;
  // Each pass leaves at least one byte free behind its four characters, so outSize - pos cannot
  // wrap below zero.
  for (std::size_t i = 0; i < len; i += 3) {
    // Room for this group and the terminating zero.
    if (outSize - pos < 5) {
      if (outSize > 0) out[0] = '\0';
      return 0;
    }
    const std::size_t rest = len - i;
    const unsigned b0 = data[i];
    // Bytes past the end count as zero: the single byte 0x41 gives indexes 16 and 16, then
    // padding, "QQ==".
    const unsigned b1 = rest > 1 ? data[i + 1] : 0;
    const unsigned b2 = rest > 2 ? data[i + 2] : 0;
    out[pos++] = kAlphabet[b0 >> 2];
    out[pos++] = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    out[pos++] = rest > 1 ? kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=';
    out[pos++] = rest > 2 ? kAlphabet[b2 & 0x3F] : '=';
  }
  if (pos >= outSize) return 0;  // only for len == 0 and no room at all
  out[pos] = '\0';
  return 1;
}

int CBase64::Decode(const char* text, unsigned char* out, std::size_t* size) {
  const std::size_t room = *size;
  std::size_t written = 0;
  bool padded = false;
  for (std::size_t i = 0; text[i] != '\0'; i += 4) {
    if (padded) return 0;
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Tested at each character, so a group cut short is never read beyond the terminating zero.
      if (c == '\0') return 0;
      if (c == '=' && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return 0;  // "=" only at the end of a group
      v[k] = Value(c);
      if (v[k] < 0) return 0;
    }
    const std::size_t n = 3 - static_cast<std::size_t>(pad);
    if (room - written < n) return 0;
    const unsigned bits = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                          (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
    // Leftover low bits of a padded group are dropped: "QR==" gives 0x41, just as "QQ==" does.
    out[written++] = static_cast<unsigned char>(bits >> 16);
    if (n > 1) out[written++] = static_cast<unsigned char>(bits >> 8);
    if (n > 2) out[written++] = static_cast<unsigned char>(bits);
    padded = pad > 0;
  }
  *size = written;
  return 1;
}

std::string Base64EncodeToString(const void* data, std::size_t len) {
  // For 4 bytes this is 2 groups, 9 characters with the terminating zero, which the resize below
  // removes.
  std::string out((len + 2) / 3 * 4 + 1, '\0');
  CBase64::Encode(static_cast<const unsigned char*>(data), len, out.data(), out.size());
  out.resize(out.size() - 1);
  return out;
}

std::optional<std::string> Base64DecodeToString(const std::string& text) {
  // A group yields at most 3 bytes, so Decode cannot run out of room here.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t size = out.size();
  if (!CBase64::Decode(text.c_str(), reinterpret_cast<unsigned char*>(out.data()), &size)) return std::nullopt;
  out.resize(size);
  return out;
}
