// AES, Base64, MD5 and EncryptText against published vectors, and EncryptText output
// decrypted by a decoder built here directly on OpenSSL (AES-CTR), not on our classes.
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/Base64.h"
#include "db/EncryptText.h"
#include "db/Md5.h"
#include "db/Rijndael.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Reads two digits per byte. The bound i + 1 < size keeps substr within a pair, so an odd last
// digit is dropped and an empty string gives no bytes. std::stoi throws if a pair does not begin
// with a hex digit.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// High nibble first, in lower case, because the expected strings in this file are lower case and
// are compared as text.
std::string ToHex(const unsigned char* p, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// Key 00 01 ... 1f, the FIPS-197 appendix C.3 example.
Bytes FipsKey() {
  Bytes key(32);
  for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i);
  return key;
}

const char kFipsPlain[] = "00112233445566778899aabbccddeeff";
const char kFipsCipher[] = "8ea2b7ca516745bfeafc49904b496089";

// ---- CRijndael ----

TEST(Rijndael, Fips197AppendixC3) {
  const Bytes key = FipsKey();
  const Bytes plain = FromHex(kFipsPlain);
  CRijndael aes;
  // Init returns 0 on success. ASSERT stops the test here, since no later result means anything
  // without a key schedule.
  ASSERT_EQ(aes.Init(key.data(), CRijndael::kModeEcb, CRijndael::kEncrypt), 0);

  Bytes out(16);
  // Lengths and results of BlockEncrypt and BlockDecrypt are in bits: 128 is one 16-byte block, so
  // the buffers hold 16 bytes.
  EXPECT_EQ(aes.BlockEncrypt(plain.data(), 128, out.data()), 128);
  EXPECT_EQ(ToHex(out), kFipsCipher);

  // The single-block call must give the same bytes as the buffer call; the CBC test below relies
  // on it as the plain cipher.
  Bytes single(16);
  EXPECT_EQ(aes.EncryptBlock(plain.data(), single.data()), 128);
  EXPECT_EQ(ToHex(single), kFipsCipher);

  // The direction is fixed by Init, so decrypting takes a second object with the same key.
  CRijndael inverse;
  ASSERT_EQ(inverse.Init(key.data(), CRijndael::kModeEcb, CRijndael::kDecrypt), 0);
  Bytes back(16);
  EXPECT_EQ(inverse.BlockDecrypt(out.data(), 128, back.data()), 128);
  EXPECT_EQ(ToHex(back), kFipsPlain);
}

TEST(Rijndael, ResultCodes) {
  const Bytes key = FipsKey();
  const Bytes plain = FromHex(kFipsPlain);
  // The 0xAA filler makes a stray write visible. The buffer is not refilled, so the comparison
  // further down covers every call made before it.
  Bytes out(48, 0xAA);

  CRijndael aes;
  EXPECT_EQ(aes.BlockEncrypt(plain.data(), 128, out.data()), CRijndael::kNotInitialised);
  EXPECT_EQ(aes.EncryptBlock(plain.data(), out.data()), CRijndael::kNotInitialised);
  // A null key is refused with -4, and the next encryption then reports -5 instead of running
  // without a key.
  EXPECT_EQ(aes.Init(nullptr, CRijndael::kModeEcb, CRijndael::kEncrypt), -4);
  EXPECT_EQ(aes.BlockEncrypt(plain.data(), 128, out.data()), -5);

  ASSERT_EQ(aes.Init(key.data(), CRijndael::kModeEcb, CRijndael::kDecrypt), 0);
  // Encrypting with an object set up for decryption gives -6. The opposite mismatch, tested below,
  // gives the same code.
  EXPECT_EQ(aes.BlockEncrypt(plain.data(), 128, out.data()), -6);

  ASSERT_EQ(aes.Init(key.data(), CRijndael::kModeEcb, CRijndael::kEncrypt), 0);
  // Null input, zero bits and less than one block (127 bits) count as nothing to do: the result is
  // 0, not a negative code, and the output keeps its filler.
  EXPECT_EQ(aes.BlockEncrypt(nullptr, 128, out.data()), 0);
  EXPECT_EQ(aes.BlockEncrypt(plain.data(), 0, out.data()), 0);
  EXPECT_EQ(aes.BlockEncrypt(plain.data(), 127, out.data()), 0);
  EXPECT_EQ(out, Bytes(48, 0xAA));
  EXPECT_EQ(aes.BlockDecrypt(plain.data(), 128, out.data()), -6);

  // A failed Init leaves the object unusable, not running on the old key.
  EXPECT_EQ(aes.Init(nullptr, CRijndael::kModeEcb, CRijndael::kEncrypt), -4);
  EXPECT_EQ(aes.BlockEncrypt(plain.data(), 128, out.data()), -5);
}

TEST(Rijndael, PartialBlocksAreNotProcessed) {
  const Bytes key = FipsKey();
  Bytes in(48);
  // The product passes 255 from i = 37 on (259 becomes 3), so the cast keeps the low byte. The
  // blocks differ from each other, which shows up a block that is skipped or repeated.
  for (int i = 0; i < 48; ++i) in[i] = static_cast<unsigned char>(i * 7);
  Bytes out(48, 0xAA);
  CRijndael aes;
  ASSERT_EQ(aes.Init(key.data(), CRijndael::kModeEcb, CRijndael::kEncrypt), 0);
  // 300 bits are two whole blocks and 44 bits over. Only 2 * 128 = 256 are processed, and the
  // return value tells the caller how far it got.
  EXPECT_EQ(aes.BlockEncrypt(in.data(), 300, out.data()), 256);
  // ECB: each block alone; the third (partial) block is left as it was.
  for (int b = 0; b < 2; ++b) {
    Bytes one(16);
    aes.EncryptBlock(&in[16 * b], one.data());
    EXPECT_EQ(Bytes(out.begin() + 16 * b, out.begin() + 16 * b + 16), one);
  }
  EXPECT_EQ(Bytes(out.begin() + 32, out.end()), Bytes(16, 0xAA));
}

TEST(Rijndael, CbcChainsFromZeroIvOnEveryCall) {
  const Bytes key = FipsKey();
  Bytes in(32);
  for (int i = 0; i < 32; ++i) in[i] = static_cast<unsigned char>(255 - i);
  CRijndael cbc;
  ASSERT_EQ(cbc.Init(key.data(), CRijndael::kModeCbc, CRijndael::kEncrypt), 0);
  Bytes out(32), again(32);
  ASSERT_EQ(cbc.BlockEncrypt(in.data(), 256, out.data()), 256);
  // The same object is used twice on purpose: if the last cipher block were carried into the next
  // call, the second output would differ from the first.
  ASSERT_EQ(cbc.BlockEncrypt(in.data(), 256, again.data()), 256);
  EXPECT_EQ(out, again);

  // c0 = E(p0), c1 = E(p1 ^ c0).
  Bytes c0(16), x(16), c1(16);
  // EncryptBlock does not chain even on an object in CBC mode, so the expected blocks can be built
  // by hand. That c0 is the bare encryption of p0 shows that the starting vector is zero.
  cbc.EncryptBlock(in.data(), c0.data());
  for (int i = 0; i < 16; ++i) x[i] = in[16 + i] ^ c0[i];
  cbc.EncryptBlock(x.data(), c1.data());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), c0);
  EXPECT_EQ(Bytes(out.begin() + 16, out.end()), c1);
}

TEST(Rijndael, ChainedModesRoundTrip) {
  const Bytes key = FipsKey();
  Bytes in(64);
  for (int i = 0; i < 64; ++i) in[i] = static_cast<unsigned char>(i * 13 + 1);
  // Only the round trip is checked for these modes. The test would also pass if both directions
  // shared the same deviation from a standard, so it is no proof of compatibility with other
  // implementations.
  for (int mode : {CRijndael::kModeCbc, CRijndael::kModeCfb1}) {
    SCOPED_TRACE(mode);
    CRijndael enc, dec;
    ASSERT_EQ(enc.Init(key.data(), mode, CRijndael::kEncrypt), 0);
    ASSERT_EQ(dec.Init(key.data(), mode, CRijndael::kDecrypt), 0);
    Bytes cipher(64), back(64);
    ASSERT_EQ(enc.BlockEncrypt(in.data(), 512, cipher.data()), 512);
    // Without this check a cipher that merely copied its input would pass the round trip.
    EXPECT_NE(cipher, in);
    ASSERT_EQ(dec.BlockDecrypt(cipher.data(), 512, back.data()), 512);
    EXPECT_EQ(back, in);
  }
}

// ---- CBase64 ----

struct Base64Case {
  const char* plain;
  const char* encoded;
};

// Lengths 0 to 6 meet each remainder modulo 3 twice or more: remainder 1 ends in two padding
// signs, remainder 2 in one, remainder 0 in none.
const Base64Case kRfc4648[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648Vectors) {
  for (const auto& c : kRfc4648) {
    SCOPED_TRACE(c.plain);
    const std::size_t n = std::strlen(c.plain);
    EXPECT_EQ(Base64EncodeToString(c.plain, n), c.encoded);

    std::vector<unsigned char> out(n);  // exactly large enough
    // size goes in as the capacity of the buffer and comes back as the number of decoded bytes.
    // For the empty text the capacity is 0, and decoding must still succeed.
    std::size_t size = out.size();
    ASSERT_EQ(CBase64::Decode(c.encoded, out.data(), &size), 1);
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(size)), c.plain);
  }
}

// Base64EncodeToString must size its buffer for every length (1, 2 and 4 bytes used to
// come out empty); EVP_EncodeBlock is the reference.
TEST(Base64, EncodeToStringMatchesReferenceForAllShortLengths) {
  std::string data;
  for (int n = 0; n <= 50; ++n) {
    SCOPED_TRACE(n);
    // Each started group of three bytes takes four characters, and EVP_EncodeBlock adds a zero
    // byte: 4 bytes need 4 * 2 + 1 = 9. Its return value leaves that zero byte out.
    std::vector<unsigned char> ref(4 * ((data.size() + 2) / 3) + 1);
    const int len = EVP_EncodeBlock(ref.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                    static_cast<int>(data.size()));
    EXPECT_EQ(Base64EncodeToString(data.data(), data.size()),
              std::string(ref.begin(), ref.begin() + len));
    // The byte is added after the comparison, so round n tests exactly n bytes, beginning with
    // none. The values wrap around and include bytes above 127, which catches sign extension of
    // char.
    data += static_cast<char>(n * 37 + 200);
  }
}

TEST(Base64, EncodeNeedsRoomForTextAndTerminator) {
  for (std::size_t n : {0, 1, 2, 3, 4, 7}) {
    SCOPED_TRACE(n);
    const std::string data(n, 'x');
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    // For n = 4 this is 9, for n = 0 it is 1: even an empty text needs room for its terminator.
    const std::size_t need = 4 * ((n + 2) / 3) + 1;

    std::vector<char> exact(need, '#');
    ASSERT_EQ(CBase64::Encode(p, n, exact.data(), exact.size()), 1);
    // The buffer was filled with '#', so this length is right only if the terminator stands in the
    // very last place.
    EXPECT_EQ(std::strlen(exact.data()), need - 1);

    // Heap buffers of the exact size let the sanitizer catch a write past the end.
    std::vector<char> small(need - 1, '#');
    EXPECT_EQ(CBase64::Encode(p, n, small.data(), small.size()), 0);
    // On failure the buffer is left as an empty string, so a caller that ignores the result does
    // not read half a text. With n = 0 the buffer has no element to look at.
    if (!small.empty()) {
      EXPECT_EQ(small[0], '\0');
    }
  }
}

TEST(Base64, DecodeBufferOneByteTooSmall) {
  for (const auto& c : kRfc4648) {
    const std::size_t n = std::strlen(c.plain);
    // For the empty text n - 1 would wrap around to a huge size, and no smaller buffer exists.
    if (n == 0) continue;
    SCOPED_TRACE(c.encoded);
    std::vector<unsigned char> out(n - 1);
    std::size_t size = out.size();
    EXPECT_EQ(CBase64::Decode(c.encoded, out.data(), &size), 0);
  }
}

TEST(Base64, DecodeRejectsMalformedText) {
  // In turn: length not a multiple of four (twice), a lone character that cannot fill a byte, a
  // character after padding, a group after padding, a character outside the alphabet, and a space.
  // The 16-byte buffer is large enough for them all, so the refusal comes from the text and not
  // from the size.
  for (const char* text : {"Zg=", "Zm9", "Z===", "Zg=a", "Zg==Zm9v", "Zm9v!A==", "Zm 9v"}) {
    SCOPED_TRACE(text);
    unsigned char out[16];
    std::size_t size = sizeof out;
    EXPECT_EQ(CBase64::Decode(text, out, &size), 0);
  }
}

TEST(Base64, AllByteValuesRoundTrip) {
  std::string data;
  for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
  // 256 bytes are 85 groups of three and one byte over, so the padded ending is covered as well.
  // Zero bytes are among the data, hence the explicit lengths.
  const std::string text = Base64EncodeToString(data.data(), data.size());
  std::vector<unsigned char> out(256);
  std::size_t size = out.size();
  ASSERT_EQ(CBase64::Decode(text.c_str(), out.data(), &size), 1);
  ASSERT_EQ(size, 256u);
  EXPECT_EQ(std::string(out.begin(), out.end()), data);
}

// ---- CMd5 ----

std::string Md5Hex(const std::string& text, std::size_t piece) {
  CMd5 md5;
  for (std::size_t i = 0; i < text.size(); i += piece) {
    md5.Update(text.data() + i, std::min(piece, text.size() - i));
  }
  const auto& d = md5.Final();
  return ToHex(d.data(), d.size());
}

TEST(Md5, Rfc1321TestSuite) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Md5Hex(c.text, 1000), c.digest);  // one Update
    // 7 does not divide 64: nine pieces give 63 bytes, and the tenth runs over the block boundary
    // in the 80-digit text.
    EXPECT_EQ(Md5Hex(c.text, 7), c.digest);     // pieces across the 64-byte blocks
  }
}

TEST(Md5, FinalIsIdempotent) {
  CMd5 md5;
  md5.Update("abc", 3);
  // Kept as a copy, so the later comparison has a value that a second Final cannot change.
  const CMd5::Digest first = md5.Final();
  md5.Update("more", 4);  // after Final: ignored
  EXPECT_EQ(md5.Final(), first);
  EXPECT_EQ(ToHex(first.data(), first.size()), "900150983cd24fb0d6963f7d28e17f72");
}

// ---- EncryptText ----

const EncryptTextNonce kNonce = {0x00, 0x00, 0x00, 0x65, 0x34, 0x12, 0x00, 0x00};

std::string DecodeBase64(const std::string& text) {
  // Three bytes per group of four characters, plus spare room, so the buffer is never of size
  // zero.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  EXPECT_GE(n, 0) << text;
  if (n < 0) return {};
  std::size_t len = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as zero bytes.
  if (text.size() >= 1 && text[text.size() - 1] == '=') --len;
  // Each of the last two places is looked at by itself: "Zm8=" goes from 3 bytes to 2, "Zg==" from
  // 3 to 1.
  if (text.size() >= 2 && text[text.size() - 2] == '=') --len;
  return std::string(out.begin(), out.begin() + static_cast<long>(len));
}

std::string AesEcb(const unsigned char* key, const unsigned char* block) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr);
  // With padding off, the 16 bytes in give exactly 16 bytes out, and there is no closing block to
  // fetch.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  unsigned char out[16];
  int n = 0;
  EVP_EncryptUpdate(ctx, out, &n, block, 16);
  EVP_CIPHER_CTX_free(ctx);
  return std::string(reinterpret_cast<char*>(out), 16);
}

// Decrypts EncryptText output with AES-256-CTR straight from OpenSSL: its 128-bit
// big-endian counter starting at nonce || 0 gives the same blocks as nonce || n.
std::string IndependentDecrypt(const std::string& text, std::string key) {
  const std::string raw = DecodeBase64(text);
  // Fewer than 8 bytes cannot hold the nonce. The marker makes the comparison in the calling test
  // fail with a readable value.
  if (raw.size() < 8) return "<short>";
  // The first substr cuts at the first zero byte, or keeps the whole key if there is none, as find
  // then returns npos. The second limits it to 32 bytes, so the copy below fits k, whose remaining
  // bytes stay zero.
  key = key.substr(0, key.find('\0')).substr(0, 32);
  unsigned char k[32] = {};
  std::memcpy(k, key.data(), key.size());
  // The key encrypts its own first 16 bytes, and the result is used twice to fill the 32-byte
  // working key. Bytes 16 to 31 thus count only through the AES key, not through the block.
  const std::string b = AesEcb(k, k);
  unsigned char working[32];
  std::memcpy(working, b.data(), 16);
  std::memcpy(working + 16, b.data(), 16);
  // The nonce fills the first 8 bytes; the zero second half is the block counter at its start.
  unsigned char iv[16] = {};
  std::memcpy(iv, raw.data(), 8);

  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, working, iv);
  // CTR mode keeps the length, so the plain text is the decoded size without the 8 nonce bytes and
  // may be empty.
  std::string plain(raw.size() - 8, '\0');
  int n = 0;
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n,
                    reinterpret_cast<const unsigned char*>(raw.data() + 8),
                    static_cast<int>(plain.size()));
  EVP_CIPHER_CTX_free(ctx);
  return plain;
}

TEST(EncryptText, GoldenVectors) {
  const struct {
    const char* plain;
    const char* key;
    const char* expected;
  } cases[] = {
      {"Hello, world! 0123456789", "secret", "AAAVAVYAXKC9oa0Nf9VjzckJyrO1l1qPGR0RKK76YeL="},
      {"", "", "AAAAZTQSAAA="},
      {"x", "", "AAAAZTQSAACB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(EncryptText(c.plain, c.key, kNonce), c.expected);
    // The decoder of this test agrees with the published worked example.
    EXPECT_EQ(IndependentDecrypt(c.expected, c.key), c.plain);
  }
}

TEST(EncryptText, WorkingKeyOfTheWorkedExample) {
  // The remaining bytes are zero by initialisation. k serves as both key and block, as in
  // IndependentDecrypt, so this pins the first step of the key derivation alone.
  unsigned char k[32] = {'s', 'e', 'c', 'r', 'e', 't'};
  EXPECT_EQ(ToHex(reinterpret_cast<const unsigned char*>(AesEcb(k, k).data()), 16),
            "e59757f4ab58fcb073d9239c7d08fc1a");
}

TEST(EncryptText, KeyIsCutAtZeroByteAnd32BytesAndZeroFilled) {
  using namespace std::string_literals;
  // 40 characters, so the last eight lie past the limit of 32. The s suffix in the table below
  // keeps embedded zero bytes that a plain literal would lose on conversion.
  const std::string k40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  const struct {
    std::string a, b;
  } same[] = {
      {"secret", "secret\0\0"s},
      {"sec\0ret"s, "sec"},
      {k40, k40.substr(0, 32)},
      {"", std::string(32, '\0')},
  };
  const std::string plain = "the same text, over more than one block";
  for (const auto& c : same) {
    SCOPED_TRACE(c.b);
    // Both calls use the same fixed nonce; with fresh ones the outputs would differ whatever the
    // keys.
    EXPECT_EQ(EncryptText(plain, c.a, kNonce), EncryptText(plain, c.b, kNonce));
  }
  // Byte 31 is the last one that counts.
  std::string changed = k40.substr(0, 32);
  changed[31] = '!';
  EXPECT_NE(EncryptText(plain, changed, kNonce), EncryptText(plain, k40, kNonce));
}

TEST(EncryptText, FreshNonceOutputDecodesIndependently) {
  const std::string key = "mobile key \xC3\xA9";
  // The lengths lie around the 16-byte block and around 4096. At 4097 bytes block number 256 is
  // needed, so the counter must carry out of its lowest byte.
  for (std::size_t n : {0, 1, 15, 16, 17, 33, 4095, 4096, 4097, 10000}) {
    SCOPED_TRACE(n);
    std::string plain(n, '\0');
    for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<char>((i * 131 + 7) % 256);

    // The clock is read before and after the call, so the time inside the nonce must lie between
    // the two, however slow the run is.
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string text = EncryptText(plain, key);
    const auto after = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();

    const std::string raw = DecodeBase64(text);
    // An ASSERT, because the loop below reads the first bytes of raw by index.
    ASSERT_EQ(raw.size(), 8 + n);
    std::uint32_t time = 0;
    // The time stands in bytes 0 to 3, lowest byte first, so the loop starts at byte 3: 00 00 00
    // 65 reads as 0x65000000.
    for (int i = 3; i >= 0; --i) time = (time << 8) | static_cast<unsigned char>(raw[i]);
    EXPECT_GE(time, static_cast<std::uint32_t>(before));
    EXPECT_LE(time, static_cast<std::uint32_t>(after));
    EXPECT_EQ(IndependentDecrypt(text, key), plain);
  }
}

TEST(EncryptText, NonceTakesRandomBytesAfterTheTime) {
  // Bytes 0 to 3 are left out of the comparison: they hold the time in seconds and are normally
  // equal for two calls in a row.
  const EncryptTextNonce a = MakeEncryptTextNonce();
  const EncryptTextNonce b = MakeEncryptTextNonce();
  // Two calls in the same millisecond must not share a keystream.
  EXPECT_NE(std::vector<unsigned char>(a.begin() + 4, a.end()),
            std::vector<unsigned char>(b.begin() + 4, b.end()));
  EXPECT_NE(EncryptText("same text", "same key"), EncryptText("same text", "same key"));
}

}  // namespace
