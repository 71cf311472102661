#pragma once
// AES with a 256-bit key (FIPS-197) on OpenSSL EVP, with the block interface the
// program's own formats are built on.
//
// Init takes exactly 32 key bytes, a mode (0 ECB, 1 CBC, 2 CFB with 1-bit feedback; the
// IV is zero and every BlockEncrypt/BlockDecrypt call starts from it) and a direction
// (0 encrypt, 1 decrypt). The block calls work on whole 128-bit blocks (bits / 128 of
// them) and return the number of bits processed, 0 for no input, or a negative code.
struct evp_cipher_ctx_st;

class CRijndael {
 public:
  static constexpr int kModeEcb = 0;
  static constexpr int kModeCbc = 1;
  static constexpr int kModeCfb1 = 2;
  static constexpr int kEncrypt = 0;
  static constexpr int kDecrypt = 1;

  static constexpr int kNoKey = -4;           // no key given (also: unknown mode or direction)
  static constexpr int kNotInitialised = -5;  // Init has not succeeded
  static constexpr int kWrongDirection = -6;  // block call against the Init direction

  CRijndael();
  ~CRijndael();
  CRijndael(const CRijndael&) = delete;
  CRijndael& operator=(const CRijndael&) = delete;

  // key: 32 bytes or null. 0 on success; on failure the object is not initialised.
  int Init(const unsigned char* key, int mode, int direction);

  // Encrypts bits / 128 blocks of input into output (which may be input itself).
  // kNotInitialised, kWrongDirection when initialised for decryption, 0 for no input.
  int BlockEncrypt(const unsigned char* input, int bits, unsigned char* output);
  // The inverse, for an object initialised for decryption.
  int BlockDecrypt(const unsigned char* input, int bits, unsigned char* output);

  // The AES cipher on one 16-byte block with the object's key, whatever the mode and
  // direction. 128, or kNotInitialised.
  int EncryptBlock(const unsigned char* in, unsigned char* out);

 private:
  int Run(evp_cipher_ctx_st* ctx, bool restart, const unsigned char* input, int bits,
          unsigned char* output);

  evp_cipher_ctx_st* ctx_ = nullptr;  // the mode and direction of Init
  evp_cipher_ctx_st* ecb_ = nullptr;  // plain AES encryption for EncryptBlock
  int mode_ = kModeEcb;
  int direction_ = kEncrypt;
  bool ready_ = false;
};
