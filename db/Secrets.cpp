/*
 * Encrypts single values with AES-256-GCM through OpenSSL and decides which parameters and
 * settings are treated this way. A SecretKey is derived once from the installation key and passed
 * to both sealing and opening. The context given when a value is sealed must be given again to
 * open it, because the tag covers it. Sealing throws when it cannot finish, while opening returns
 * false, so an unreadable stored value need not stop the caller.
 */
#include "db/Secrets.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>
#include <stdexcept>

#include "db/Constants.h"
#include "db/Numbers.h"
#include "platform/Random.h"

namespace {

// These two lengths are part of the stored format: changing either would make existing values be
// cut in the wrong places.
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

// Frees the context on each way out, including the throw in SealSecret.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

// Does not report OpenSSL failures by itself: after any of them valid_ stays false, and callers
// find out through valid().
SecretKey::SecretKey(std::string_view installationKey) {
  if (installationKey.empty()) return;
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) return;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can be released already.
  EVP_KDF_free(kdf);
  if (!ctx) return;
  // Copies, because the OSSL_PARAM constructors take writable pointers; they must live until the
  // derive call.
  std::string ikm(installationKey);
  std::string info(zbconst::kSecretKeyLabel);
  char digest[] = "SHA256";
  // No salt is passed, so the same installation key gives the same derived key each time, which
  // values already stored depend on. The label must stay unchanged for the same reason.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm.data(), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end()};
  valid_ = EVP_KDF_derive(ctx, key_.data(), key_.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
}

std::string SealSecret(std::string_view plain, std::string_view context, const SecretKey& key) {
  // Comes before the test for empty text, so a missing key throws even when there is nothing to
  // seal.
  if (!key.valid()) throw std::logic_error("no key to seal a secret with");
  if (plain.empty()) return {};
  // GCM must not use a nonce twice under one key, so each call draws a new one. Sealing the same
  // text twice therefore gives different bytes.
  const std::string nonce = platform::RandomBytes(kNonceBytes);
  std::string out;
  out.reserve(1 + kNonceBytes + plain.size() + kTagBytes);
  out.push_back(static_cast<char>(zbconst::kSealedFormat));
  out += nonce;
  // body is 13, after the format byte and nonce. A 6-byte text then fills bytes 13 to 18 and the
  // tag 19 to 34, 35 bytes in all.
  const std::size_t body = out.size();
  out.resize(body + plain.size() + kTagBytes);
  auto* dst = reinterpret_cast<unsigned char*>(out.data());

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The cipher is chosen first without a key, because the nonce length must be set before the
  // nonce is given. The context goes in with no output buffer, which marks it as associated data,
  // and the tag can be fetched only after the final call.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), Bytes(nonce)) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(context),
                              static_cast<int>(context.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), dst + body, &len, Bytes(plain),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), dst + body + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                                dst + body + plain.size()) == 1;
  if (!ok) throw std::runtime_error("sealing a secret failed");
  return out;
}

bool OpenSecret(std::string_view stored, std::string_view context, const SecretKey& key,
                std::string& plain) {
  plain.clear();
  if (stored.empty()) return true;
  // The shortest accepted value is 29 bytes. Testing the length first keeps stored[0] in range and
  // the subtraction below from wrapping around.
  if (!key.valid() || stored.size() < 1 + kNonceBytes + kTagBytes ||
      static_cast<unsigned char>(stored[0]) != zbconst::kSealedFormat) {
    return false;
  }
  const std::string_view nonce = stored.substr(1, kNonceBytes);
  const std::string_view cipher =
      stored.substr(1 + kNonceBytes, stored.size() - 1 - kNonceBytes - kTagBytes);
  std::string tag(stored.substr(stored.size() - kTagBytes));
  std::string out(cipher.size(), '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), Bytes(nonce)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, Bytes(context),
                              static_cast<int>(context.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), dst, &len, Bytes(cipher),
                              static_cast<int>(cipher.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), dst + len, &len) == 1;
  // The tag is checked in the final call, so decrypted text reaches plain only after that has
  // succeeded.
  if (!ok) return false;
  plain = std::move(out);
  return true;
}

namespace {

// The one list of what is sealed, with each value's name in words.
struct SealedParam {
  std::string_view name;
  std::string_view words;
};
// Names are compared exactly, including case. The words must not be empty, since an empty result
// means "not sealed".
constexpr SealedParam kSealedParams[] = {
    {"pass", "password"}, {"apikey", "API key"}, {"auth_code", "authorization code"}, {"refresh_token", "refresh token"}};
struct SealedSetting {
  int id;
  std::string_view words;
};
// Adding an id here changes how its existing row is read: a value stored in plain form would no
// longer open.
constexpr SealedSetting kSealedSettings[] = {
    {123, "SMTP password"}, {136, "mobile key"}, {142, "FTP password"}, {172, "service password"}};

std::string_view ParamWords(std::string_view name) {
  for (const SealedParam& p : kSealedParams)
    if (p.name == name) return p.words;
  return {};
}

std::string_view SettingWords(int id) {
  for (const SealedSetting& s : kSealedSettings)
    if (s.id == id) return s.words;
  return {};
}

}  // namespace

bool IsSealedAccParam(std::string_view name) { return !ParamWords(name).empty(); }
bool IsSealedSetting(int id) { return !SettingWords(id).empty(); }
std::string SealedAccParamName(std::string_view name) { return std::string(ParamWords(name)); }
std::string SealedSettingName(int id) { return std::string(SettingWords(id)); }

// Stored values are bound to this text, so changing the prefix would make them fail to open.
std::string AccParamSecretContext(std::string_view name) {
  return "accparam:" + std::string(name);
}

std::string SettingSecretContext(int id) { return "statinfo:" + FormatInt64(id); }
