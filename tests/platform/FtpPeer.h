#pragma once
// A real FTP server for the tests: pyftpdlib (tests/platform/ftp_peer.py, run with
// /usr/bin/python3) on 127.0.0.1 at a port the system picks, one user whose home folder
// is `root`; with certificates it requires TLS on the control and data connections.
#include <filesystem>
#include <memory>
#include <string>

#include "tests/platform/HttpTestSupport.h"

namespace ftptest {

class FtpPeer {
 public:
  // certName: "" for plain FTP, else <certName>.pem/.key of the certificates.
  FtpPeer(const std::filesystem::path& root, const std::filesystem::path& work,
          const httptest::TestCertificates* certs = nullptr, const std::string& certName = "server");

  int port() const { return port_; }
  static constexpr const char* kUser = "mobile";
  static constexpr const char* kPassword = "s3cret pass";

 private:
  std::unique_ptr<httptest::ChildProgram> server_;
  int port_ = 0;
};

}  // namespace ftptest
