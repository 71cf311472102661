/*
 * Runs MD5 through one OpenSSL context owned by the object, and keeps the finished digest so that
 * Final can be called again.
 */
#include "db/Md5.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

CMd5::CMd5() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) throw std::bad_alloc();
  if (EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) {
    // The destructor does not run when the constructor throws.
    EVP_MD_CTX_free(ctx_);
    throw std::runtime_error("MD5 is not available");
  }
}

CMd5::~CMd5() { EVP_MD_CTX_free(ctx_); }

void CMd5::Update(const void* data, std::size_t len) {
  if (final_ || len == 0) return;
  EVP_DigestUpdate(ctx_, data, len);
}

const CMd5::Digest& CMd5::Final() {
  if (!final_) {
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, digest_.data(), &n);
    final_ = true;
  }
  return digest_;
}
