#pragma once
// Test peers for the network clients: a CivetWeb HTTP server on 127.0.0.1 (port chosen
// by the system), a test certificate authority and server certificates made with the
// openssl command, and a socat TLS front that serves HTTPS in front of the server.
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

struct mg_context;
struct mg_connection;

namespace httptest {

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Routes:
//   /hello          200 "hello" (text/plain), header "X-Reply: yes"
//   /echo           200, the request body as the answer
//   /missing        404 "not here"
//   /redirect       302 to /hello
//   /redirect-file  302 to file:///etc/hostname
//   /redirect-loop  302 to itself
//   /slow           waits until ReleaseSlow() (or the server stops), then 200 "late"
//   /cut            200 announcing 100 bytes, sends 10 and closes the connection
//   /big            200 with BigBody()
// Every request is recorded before it is answered.
class HttpTestServer {
 public:
  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int port() const { return port_; }
  std::string Url(std::string_view path) const;

  std::vector<RecordedRequest> Requests() const;
  int CountFor(std::string_view path) const;
  // Waits (up to 30 s) until `count` requests for path arrived; false when they did not.
  bool WaitForRequests(std::string_view path, int count = 1) const;
  void ReleaseSlow();

  static std::string BigBody();

 private:
  static int Handle(mg_connection* conn, void* self);
  int Serve(mg_connection* conn);

  mg_context* ctx_ = nullptr;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedRequest> requests_;
  bool released_ = false;
};

// A running program started with posix_spawnp; stdout and stderr go to `logFile`.
// The destructor ends it (SIGTERM) and reaps it.
class ChildProgram {
 public:
  ChildProgram(const std::vector<std::string>& argv, const std::filesystem::path& logFile);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Runs a program to its end (stdout and stderr to logFile); throws when it fails.
void RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& logFile);

// Made in `folder` with the openssl command:
//   ca.pem                 the test certificate authority
//   server.pem/.key        signed by it, for 127.0.0.1 and localhost
//   otherhost.pem/.key     signed by it, for other.example only
//   selfsigned.pem/.key    self-signed, for 127.0.0.1
struct TestCertificates {
  explicit TestCertificates(const std::filesystem::path& folder);
  std::filesystem::path folder;
  std::filesystem::path ca() const { return folder / "ca.pem"; }
};

// socat on 127.0.0.1 (port chosen by the system) ending TLS with <certName>.pem/.key
// of the certificates and passing the plain traffic to 127.0.0.1:<targetPort>.
class TlsFront {
 public:
  TlsFront(const TestCertificates& certs, const std::string& certName, int targetPort);
  int port() const { return port_; }
  std::string Url(std::string_view path) const;

 private:
  std::filesystem::path log_;
  ChildProgram socat_;
  int port_ = 0;
};

// nghttpd on 127.0.0.1 (port chosen by the system) serving `folder` over TLS with
// <certName>.pem/.key: it speaks HTTP/2 only (negotiated by ALPN), so a fetch that
// succeeds was made over HTTP/2. Its log (-v) records every frame it received.
class Http2Server {
 public:
  Http2Server(const TestCertificates& certs, const std::string& certName, const std::filesystem::path& folder);
  int port() const { return port_; }
  std::string Url(std::string_view path) const;
  std::string Log() const;

 private:
  std::filesystem::path log_;
  ChildProgram nghttpd_;
  int port_ = 0;
};

}  // namespace httptest
