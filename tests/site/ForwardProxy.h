#pragma once
// A small forward proxy for proxy tests: 127.0.0.1 with a port the system picks, and
// "Proxy-Authorization: Basic" (or Digest, or NTLM) with fixed credentials required on
// every request (407 otherwise). It forwards requests in absolute form (rewritten to
// origin form, without the Proxy-Authorization header, one request per connection but
// for NTLM's handshake, which needs one connection) and tunnels CONNECT. It reaches loopback hosts only; any other target gets 403 and is never
// contacted.
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsite {

class ForwardProxy {
 public:
  enum class Challenge {
    Basic,
    Digest,  // MD5, qop "auth"
    Ntlm,    // accepts an answer to its challenge that names the user (the hash unchecked)
  };
  ForwardProxy(std::string user, std::string password, Challenge challenge = Challenge::Basic);
  ~ForwardProxy();  // stops
  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;

  void start();  // throws std::runtime_error
  void stop();   // ends every open connection
  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>"

  struct Hit {
    std::string requestLine;  // "GET http://127.0.0.1:4711/echo HTTP/1.1", "CONNECT ..."
    bool credentialsSent;     // a Proxy-Authorization header came with it
    bool accepted;            // ... and it held the right credentials
  };
  std::vector<Hit> hits() const;
  int challenges() const { return challenges_; }  // 407 answers sent

 private:
  struct Conn;
  void acceptLoop();
  void serve(Conn& conn);
  // One request of the connection; true when the connection serves another.
  bool serveOne(Conn& conn, std::string& data, bool& ntlmChallenged);
  void reapLocked(bool all);

  std::string expected_;  // "user:password"
  Challenge challenge_ = Challenge::Basic;
  int listenFd_ = -1;
  int wakeFd_ = -1;  // eventfd that ends the accept loop
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> challenges_{0};
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::list<std::unique_ptr<Conn>> conns_;
  std::vector<Hit> hits_;
};

}  // namespace testsite
