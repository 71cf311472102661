#pragma once
// HTTPS for the test site. Debian 12's CivetWeb fails on TLS with OpenSSL 3, so TLS is
// terminated in front of the plain port by stunnel4, one listening port per leaf
// certificate. The certificates are made at test time with the openssl command line
// in a private folder; nothing is fixed or shared between runs.
#include <filesystem>
#include <string>

#include "tests/support/TempDir.h"

namespace testsite {

enum class Leaf {
  CaSigned,    // signed by the test CA, SAN IP:127.0.0.1 and DNS:localhost, valid now
  SelfSigned,  // same names, signed by itself
  Expired,     // signed by the test CA, same names, valid only in January 2020
  WrongHost,   // signed by the test CA, valid now, only for DNS:wrong-host.invalid
};
inline constexpr Leaf kAllLeaves[] = {Leaf::CaSigned, Leaf::SelfSigned, Leaf::Expired,
                                      Leaf::WrongHost};
const char* LeafName(Leaf leaf);  // "ca-signed", "self-signed", "expired", "wrong-host"

struct CertPair {
  std::filesystem::path cert, key;  // PEM files
};

struct TestCerts {
  CertPair ca;  // the test certificate authority
  CertPair caSigned, selfSigned, expired, wrongHost;
  const CertPair& leaf(Leaf which) const;
};

// Makes a fresh test CA and the four leaves (EC P-256 keys) in dir with `openssl`.
// Throws std::runtime_error when a command fails.
TestCerts MakeTestCerts(const std::filesystem::path& dir);

// Makes the NSS database Chromium reads under home ($HOME/.pki/nssdb) and adds the CA
// as trusted for TLS servers ("C,,"), with `certutil`. Throws std::runtime_error.
void MakeNssDb(const std::filesystem::path& home, const std::filesystem::path& caCert);

// stunnel4 with one service per leaf, each forwarding to 127.0.0.1:<plainPort>. The
// listening sockets are made here (port 0, so the system picks) and handed over by
// socket activation, so there is no window in which another process could take a port.
// stunnel gets SIGTERM when the thread that made the front ends (PR_SET_PDEATHSIG), so
// a crashed test leaves none behind: make it on a thread that outlives it.
class TlsFront {
 public:
  // Makes the certificates in a private folder and starts stunnel; throws on failure.
  explicit TlsFront(int plainPort);
  ~TlsFront();  // ends stunnel
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  int port(Leaf leaf) const;
  const TestCerts& certs() const { return certs_; }
  // The folder with the certificates and stunnel's configuration and log.
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  testsupport::TempDir dir_;
  TestCerts certs_;
  int ports_[4] = {};
  int pid_ = -1;
};

}  // namespace testsite
