#pragma once
// A real SMTP server for the mail tests: tests/platform/smtp_peer.py (aiosmtpd) on
// 127.0.0.1 at a port the system picks, plain, with STARTTLS required, or TLS from the
// first byte, optionally with AUTH. What arrived is read back as JSON records (the
// message as Python's email package decodes it).
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/platform/HttpTestSupport.h"

namespace smtptest {

struct PeerOptions {
  std::string mode = "plain";    // "plain", "starttls", "smtps"
  std::string certName{};        // of httptest::TestCertificates, for starttls and smtps
  std::string user{}, password{};  // empty user: no AUTH offered
  std::vector<std::string> refuse{};  // recipients answered 550
};

class SmtpPeer {
 public:
  // certs may be null for a plain peer. Waits (hang guard 30 s) until it listens.
  SmtpPeer(const std::filesystem::path& folder, const PeerOptions& options,
           const httptest::TestCertificates* certs = nullptr);
  int port() const { return port_; }
  // The messages received so far, in order.
  std::vector<nlohmann::json> Messages() const;
  // Waits (hang guard 30 s) until `count` messages arrived.
  bool WaitForMessages(std::size_t count) const;
  // AUTH attempts (one mechanism name each).
  std::vector<std::string> AuthAttempts() const;

 private:
  std::filesystem::path out_;
  std::unique_ptr<httptest::ChildProgram> child_;
  int port_ = 0;
};

}  // namespace smtptest
