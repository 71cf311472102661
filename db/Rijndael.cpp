#include "db/Rijndael.h"

#include <openssl/evp.h>

#include <new>

namespace {

const EVP_CIPHER* CipherFor(int mode) {
  switch (mode) {
    case CRijndael::kModeEcb: return EVP_aes_256_ecb();
    case CRijndael::kModeCbc: return EVP_aes_256_cbc();
    case CRijndael::kModeCfb1: return EVP_aes_256_cfb1();
    default: return nullptr;
  }
}

EVP_CIPHER_CTX* NewContext() {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) throw std::bad_alloc();
  return ctx;
}

}  // namespace

CRijndael::CRijndael() : ctx_(NewContext()), ecb_(NewContext()) {}

CRijndael::~CRijndael() {
  EVP_CIPHER_CTX_free(ctx_);
  EVP_CIPHER_CTX_free(ecb_);
}

int CRijndael::Init(const unsigned char* key, int mode, int direction) {
  ready_ = false;
  const EVP_CIPHER* cipher = CipherFor(mode);
  if (!key || !cipher || (direction != kEncrypt && direction != kDecrypt)) return kNoKey;
  static const unsigned char kZeroIv[16] = {};
  EVP_CIPHER_CTX_reset(ctx_);
  EVP_CIPHER_CTX_reset(ecb_);
  if (EVP_CipherInit_ex(ctx_, cipher, nullptr, key, kZeroIv, direction == kEncrypt ? 1 : 0) != 1 ||
      EVP_CipherInit_ex(ecb_, EVP_aes_256_ecb(), nullptr, key, nullptr, 1) != 1) {
    return kNoKey;
  }
  // Whole blocks only: no padding is added or expected.
  EVP_CIPHER_CTX_set_padding(ctx_, 0);
  EVP_CIPHER_CTX_set_padding(ecb_, 0);
  mode_ = mode;
  direction_ = direction;
  ready_ = true;
  return 0;
}

int CRijndael::Run(evp_cipher_ctx_st* ctx, bool restart, const unsigned char* input, int bits,
                   unsigned char* output) {
  if (!input || bits <= 0) return 0;
  const int blocks = bits / 128;
  if (blocks == 0) return 0;
  // Chained modes start every call from the zero IV.
  static const unsigned char kZeroIv[16] = {};
  if (restart && EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, kZeroIv, -1) != 1) {
    return kNotInitialised;
  }
  int outLen = 0;
  if (EVP_CipherUpdate(ctx, output, &outLen, input, blocks * 16) != 1) return kNotInitialised;
  return blocks * 128;
}

int CRijndael::BlockEncrypt(const unsigned char* input, int bits, unsigned char* output) {
  if (!ready_) return kNotInitialised;
  if (direction_ != kEncrypt) return kWrongDirection;
  return Run(ctx_, mode_ != kModeEcb, input, bits, output);
}

int CRijndael::BlockDecrypt(const unsigned char* input, int bits, unsigned char* output) {
  if (!ready_) return kNotInitialised;
  if (direction_ != kDecrypt) return kWrongDirection;
  return Run(ctx_, mode_ != kModeEcb, input, bits, output);
}

int CRijndael::EncryptBlock(const unsigned char* in, unsigned char* out) {
  if (!ready_) return kNotInitialised;
  return Run(ecb_, false, in, 128, out);
}
