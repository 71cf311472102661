#pragma once
// MD5 (RFC 1321) on OpenSSL EVP.
#include <array>
#include <cstddef>

struct evp_md_ctx_st;

class CMd5 {
 public:
  using Digest = std::array<unsigned char, 16>;

  CMd5();
  ~CMd5();
  CMd5(const CMd5&) = delete;
  CMd5& operator=(const CMd5&) = delete;

  // Adds bytes to the message; ignored once Final has been called.
  void Update(const void* data, std::size_t len);
  // The digest of everything added; the first call finishes the message, later calls
  // return the same digest.
  const Digest& Final();

 private:
  evp_md_ctx_st* ctx_ = nullptr;
  Digest digest_{};
  bool final_ = false;
};
