/*
 * Turns a text into Base64 of an 8-byte nonce followed by the text XORed with an AES keystream.
 * The two-argument EncryptText only supplies a fresh nonce and hands over to the three-argument
 * one, which derives the working key, then makes and applies the keystream chunk by chunk. The
 * nonce travels in front of the result because a reader needs it, with the key, to rebuild the
 * same keystream; XORing again then gives the text back.
 */
#include "db/EncryptText.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "db/Base64.h"
#include "db/Rijndael.h"
#include "platform/Random.h"

EncryptTextNonce MakeEncryptTextNonce() {
  EncryptTextNonce nonce{};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  // The cast keeps the low 32 bits, and the shifts below write the lowest byte first whatever the
  // machine's byte order: 0x01020304 becomes 04 03 02 01.
  const auto time = static_cast<std::uint32_t>(seconds);
  for (int i = 0; i < 4; ++i) nonce[i] = static_cast<unsigned char>(time >> (8 * i));
  platform::GetRandomBytes(nonce.data() + 4, 4);
  return nonce;
}

std::string EncryptText(std::string_view plain, std::string_view key) {
  return EncryptText(plain, key, MakeEncryptTextNonce());
}

std::string EncryptText(std::string_view plain, std::string_view key,
                        const EncryptTextNonce& nonce) {
  // k: the key text up to a zero byte, at most 32 bytes, zero-filled.
  unsigned char k[32] = {};
  // Without a zero byte find gives npos, so min picks 32 and substr clips that to the key's
  // length. A 40-byte key is cut to 32 bytes.
  key = key.substr(0, std::min(key.find('\0'), std::size_t{32}));
  std::copy(key.begin(), key.end(), k);

  // Working key: the first block of k encrypted under k, twice.
  unsigned char encrypted[32];
  CRijndael first;
  first.Init(k, CRijndael::kModeEcb, CRijndael::kEncrypt);
  // The length is in bits: 256 covers both 16-byte halves of k. Only the first encrypted block is
  // used below.
  first.BlockEncrypt(k, 256, encrypted);
  unsigned char working[32];
  std::copy(encrypted, encrypted + 16, working);
  std::copy(encrypted, encrypted + 16, working + 16);

  CRijndael cipher;
  cipher.Init(working, CRijndael::kModeEcb, CRijndael::kEncrypt);

  std::string out(nonce.begin(), nonce.end());
  out.resize(8 + plain.size());

  // Keystream in chunks of counter blocks (nonce, then the block number big-endian).
  constexpr std::size_t kChunkBlocks = 256;
  std::vector<unsigned char> blocks(kChunkBlocks * 16);
  // Runs on across chunks; starting again at 0 for a chunk would repeat the keystream.
  std::uint64_t counter = 0;
  for (std::size_t done = 0; done < plain.size();) {
    // Rounds up to whole blocks, at most 256 (4096 bytes) a turn: 20 bytes left need (20 + 15) /
    // 16 = 2 blocks.
    const std::size_t n = std::min(kChunkBlocks, (plain.size() - done + 15) / 16);
    for (std::size_t b = 0; b < n; ++b, ++counter) {
      unsigned char* block = &blocks[b * 16];
      std::copy(nonce.begin(), nonce.end(), block);
      for (int i = 0; i < 8; ++i) block[8 + i] = static_cast<unsigned char>(counter >> (56 - 8 * i));
    }
    // Encrypts in place, so the counter blocks become keystream and have to be rebuilt for the
    // next chunk.
    cipher.BlockEncrypt(blocks.data(), static_cast<int>(n * 128), blocks.data());
    // The last block may be used in part: 20 bytes left take 20 of the 32 keystream bytes.
    const std::size_t take = std::min(n * 16, plain.size() - done);
    for (std::size_t j = 0; j < take; ++j) {
      out[8 + done + j] = static_cast<char>(static_cast<unsigned char>(plain[done + j]) ^ blocks[j]);
    }
    done += take;
  }
  return Base64EncodeToString(out.data(), out.size());
}
