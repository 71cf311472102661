#pragma once
// EncryptText: AES-256 in counter mode under a key text, as Base64.
//
// Layout of the decoded result: the 8-byte nonce, then the text XOR the keystream (one
// byte per text byte). Key: the key text up to its first zero byte, cut at 32 bytes and
// filled up with zero bytes to k; the working key is B twice, where B is the first
// block of AES-256-ECB_k(k). Keystream block n is AES-256 under the working key of the
// nonce followed by n as a 64-bit big-endian number. An empty key protects nothing.
#include <array>
#include <string>
#include <string_view>

using EncryptTextNonce = std::array<unsigned char, 8>;

// A fresh nonce: the low 32 bits of the time in seconds since 1970 (little-endian),
// then 4 random bytes, so two calls never share a keystream by accident.
EncryptTextNonce MakeEncryptTextNonce();

// plain encrypted under key with a fresh nonce.
std::string EncryptText(std::string_view plain, std::string_view key);
// The same with a given nonce (tests and reproducible output).
std::string EncryptText(std::string_view plain, std::string_view key,
                        const EncryptTextNonce& nonce);
