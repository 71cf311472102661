#pragma once
// The constants of the program's own stored formats, chosen once by this project and
// kept here only (docs/constants.md explains each). Changing one makes existing files
// unreadable: account parameters, download programs and sealed secrets are stored
// with them, and the definitions key must match how zembo.edf was built.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zbconst {

// Account-parameter scramble: the byte at position i of a stored value is XORed with
// (kAccParamXorA * i + kAccParamXorB) & 0xFF. The same routine scrambles and unscrambles.
inline constexpr unsigned kAccParamXorA = 0x5D;
inline constexpr unsigned kAccParamXorB = 0xA3;

// Download programs in [engine].code: two leading marker bytes (the format mark of
// this project), then the UTF-8 text XORed with MD5(<low 32 bits of engine_id as a
// signed decimal> + " " + kEngineCodeConstant)[i mod 16].
inline constexpr std::array<unsigned char, 2> kEngineCodeMarker = {0x5A, 0x31};  // "Z1"
inline constexpr std::string_view kEngineCodeConstant = "Zq";

// The 11-byte constant that scrambles the detail of a database error box (byte i of
// the detail is XORed with byte i mod 11) before it is shown as hex digits.
inline constexpr std::array<unsigned char, 11> kErrorScramble = {
    0x6B, 0x1F, 0xD2, 0x47, 0x98, 0x3C, 0xE5, 0x0A, 0x71, 0xB4, 0x2E};

// The definitions key used when the configuration profile does not set one; the
// definitions builder uses it by default. The codec uses the first 32 bytes of a key.
inline constexpr std::string_view kDefaultDefinitionsKey = "zembostats-definitions-key-v1-01";

// Sealed secrets: HKDF-SHA256 of the installation key with this label (info, no salt)
// gives the AES-256-GCM key; a sealed value starts with kSealedFormat.
inline constexpr std::string_view kSecretKeyLabel = "zembostats sealed secrets v1";
inline constexpr unsigned char kSealedFormat = 0x01;

// Program and definitions updates: the Ed25519 public key, as 64 hex digits, whose
// signature every downloaded file must carry before it replaces anything (the signed
// message is described in docs/constants.md). Empty: no key is configured, and every
// update is refused.
inline constexpr std::string_view kUpdatePublicKey = "";

}  // namespace zbconst
