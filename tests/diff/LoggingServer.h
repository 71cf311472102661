#pragma once
// The logging web server of the differential request test (logging_server.py, run with
// /usr/bin/python3): plain HTTP/1.1, HTTPS/1.1 and HTTP/2 on 127.0.0.1 with a test
// authority of its own, and a forward proxy that asks for Digest. Every request it gets
// is logged as it came; Mark() puts a named mark into the log, so that the requests of
// one browser run are the ones between two marks.
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/Process.h"
#include "tests/support/TempDir.h"

namespace difftest {

using Header = std::pair<std::string, std::string>;

struct LoggedRequest {
  std::string listener;  // "http", "https", "h2" or "proxy"
  int conn = 0;          // the connection's number, in the order they were accepted
  int place = 0;         // 1 for a connection's first request
  std::string protocol;  // "HTTP/1.1", "HTTP/2"
  std::string method;
  std::string target;               // as sent: a path, an absolute address, host:port
  std::vector<Header> pseudo;       // HTTP/2 only, in order
  std::vector<Header> headers;      // in order, names as sent
  std::string body;
};

// The proxy's credentials and the account's login for the protected paths.
inline constexpr const char* kProxyUser = "puser";
inline constexpr const char* kProxyPassword = "proxy-pass-3";
inline constexpr const char* kSiteUser = "diffuser";
inline constexpr const char* kSitePassword = "diff-pass-7";

class LoggingServer {
 public:
  // `names`: the names of the TLS leaf (the first its subject); `pairs`: hosts that are
  // each other's other origin. Throws std::runtime_error when it does not start.
  LoggingServer(const std::vector<std::string>& names, const std::vector<Header>& pairs);
  ~LoggingServer();  // ends the server
  LoggingServer(const LoggingServer&) = delete;
  LoggingServer& operator=(const LoggingServer&) = delete;

  int httpPort() const { return ports_[0]; }
  int httpsPort() const { return ports_[1]; }
  int h2Port() const { return ports_[2]; }
  int proxyPort() const { return ports_[3]; }
  const std::filesystem::path& ca() const { return ca_; }

  // Writes the mark into the log; returns once the server says it is there.
  void Mark(const std::string& name);
  // The requests logged between the marks `from` and `to` (a run's).
  std::vector<LoggedRequest> Between(const std::string& from, const std::string& to) const;
  // Waits (at most `bound`) until a request with this target came after the mark.
  bool WaitFor(const std::string& mark, const std::string& target, std::chrono::seconds bound) const;

 private:
  std::string ReadLine(std::chrono::seconds bound);

  testsupport::TempDir dir_;
  platform::ChildProcess child_;
  platform::UniqueFd toServer_, fromServer_;
  std::string pending_;
  std::filesystem::path ca_;
  int ports_[4] = {};
};

}  // namespace difftest
