#pragma once
// Sealed secrets: account passwords and tokens, the SMTP and FTP passwords and the
// mobile key are stored encrypted under the installation key, on top of the file
// encryption, and held as plain text only in memory.
//
// Format: kSealedFormat (0x01) || 12-byte random nonce || AES-256-GCM ciphertext ||
// 16-byte tag. The key is HKDF-SHA256 of the installation key with a fixed label
// (zbconst::kSecretKeyLabel); the associated data is the context, which names the
// parameter or setting (not the account: rows are copied between items). An empty
// value stays empty.
#include <array>
#include <string>
#include <string_view>

class SecretKey {
 public:
  SecretKey() = default;  // no key: sealing throws, opening fails
  explicit SecretKey(std::string_view installationKey);
  bool valid() const { return valid_; }
  const unsigned char* data() const { return key_.data(); }

 private:
  std::array<unsigned char, 32> key_{};
  bool valid_ = false;
};

// The stored form of plain; std::logic_error without a valid key.
std::string SealSecret(std::string_view plain, std::string_view context, const SecretKey& key);
// The plain text of a stored form; false (plain emptied) when it does not open: another
// key or context, damaged bytes, or not a sealed value at all.
bool OpenSecret(std::string_view stored, std::string_view context, const SecretKey& key,
                std::string& plain);

// The one list of what is sealed: the account parameters "pass", "apikey",
// "auth_code", "refresh_token", and the settings 123 (SMTP password), 136 (mobile
// key), 142 (FTP password) and 172 (the maker's service password).
bool IsSealedAccParam(std::string_view name);
bool IsSealedSetting(int id);
// What a sealed value is, in words ("password", "API key", "authorization code",
// "refresh token"; "SMTP password", "mobile key", "FTP password", "service password");
// "" for what is not sealed.
std::string SealedAccParamName(std::string_view name);
std::string SealedSettingName(int id);
// Associated data of a parameter ("accparam:" + name) and of a setting ("statinfo:" + id).
std::string AccParamSecretContext(std::string_view name);
std::string SettingSecretContext(int id);
