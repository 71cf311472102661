/*
 * Answers HTTP requests through a callback the test supplies and remembers each request it could
 * read in full up to the blank line. The constructor binds, then starts an acceptor thread that
 * hands each connection to Serve, which parses, records the hit, calls the handler and writes the
 * answer. The hit list is shared between those threads and the test under a mutex. An eventfd that
 * is written once and never read ends all waiting when the server is destroyed.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 with a port the system picks, for the
// browser canaries that need a real response (bodies, challenges) or a hit log.
// One thread per connection; every answer closes its connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace browsertest {

struct MiniRequest {
  std::string method;
  std::string path;  // with the query
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;  // as long as its Content-Length says
  // Look-up is exact, so `name` must be given in lower case; a missing header reads as an empty
  // string.
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct MiniResponse {
  int status = 200;
  std::string contentType = "text/html";
  std::string body;
  std::vector<std::string> extraHeaders;  // "Name: value"
};

class MiniServer {
 public:
  using Handler = std::function<MiniResponse(const MiniRequest&)>;

  explicit MiniServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays zero from the initialiser, so the system picks one; getsockname then writes
    // it back into `addr`.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_, 64) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("mini server: cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    stop_ = eventfd(0, EFD_CLOEXEC);
    // Started last, since the thread uses the listening socket and the eventfd at once.
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~MiniServer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(stop_, &one, sizeof one);
    // The acceptor goes first: after it has ended, connections_ can no longer grow while it is
    // walked. The descriptors are closed only after all joins, because the threads poll them. A
    // handler still running must return before this can finish.
    acceptor_.join();
    for (auto& t : connections_) t.join();
    close(listen_);
    close(stop_);
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<MiniRequest> hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
  }
  // "/a" matches "/a?x=1" and also "/ab".
  bool WasHit(const std::string& pathPrefix) const {
    std::lock_guard lock(mutex_);
    return std::any_of(hits_.begin(), hits_.end(),
                       [&](const MiniRequest& r) { return r.path.rfind(pathPrefix, 0) == 0; });
  }

 private:
  // Waits without a time limit. Stop wins over data: once stop_ is readable this returns false for
  // every caller, even if `fd` has bytes.
  bool WaitReadable(int fd) const {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
    return poll(p, 2, -1) > 0 && !p[1].revents && p[0].revents;
  }

  void AcceptLoop() {
    while (WaitReadable(listen_)) {
      const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      connections_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    std::string data;
    char buf[4096];
    while (data.find("\r\n\r\n") == std::string::npos && WaitReadable(fd)) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
    }
    const auto end = data.find("\r\n\r\n");
    // The peer closed or the server is stopping before the head was complete: no answer and no
    // hit.
    if (end == std::string::npos) {
      close(fd);
      return;
    }
    MiniRequest req;
    std::size_t pos = data.find("\r\n");
    const std::string line = data.substr(0, pos);
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the path is the 6 characters from
    // 4.
    const auto sp1 = line.find(' ');
    const auto sp2 = line.find(' ', sp1 + 1);
    req.method = line.substr(0, sp1);
    req.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // `pos` sits on the line break before the next header. The last header's own break is where
    // the blank line's match begins, so the loop stops there; with no headers it never runs.
    while (pos < end) {
      const auto next = data.find("\r\n", pos + 2);
      const std::string header = data.substr(pos + 2, next - pos - 2);
      const auto colon = header.find(':');
      if (colon != std::string::npos) {
        std::string name = header.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        req.headers[name] = header.substr(header.find_first_not_of(' ', colon + 1));
      }
      pos = next;
    }
    // The reads above may already have taken in part of the body. Without a Content-Length the
    // length is 0 and nothing more is awaited.
    req.body = data.substr(end + 4);
    const std::size_t length = static_cast<std::size_t>(std::atoll(req.header("content-length").c_str()));
    while (req.body.size() < length && WaitReadable(fd)) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    {
      // Recorded before the answer goes out, so a client that has its response finds its hit
      // listed. The lock is released before the handler runs, which may therefore call hits()
      // itself.
      std::lock_guard lock(mutex_);
      hits_.push_back(req);
    }
    const MiniResponse res = handler_(req);
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " X\r\nContent-Type: " +
                      res.contentType + "\r\nContent-Length: " + std::to_string(res.body.size()) +
                      "\r\nConnection: close\r\n";
    for (const auto& h : res.extraHeaders) out += h + "\r\n";
    out += "\r\n" + res.body;
    const char* p = out.data();
    std::size_t left = out.size();
    while (left > 0) {
      // A send may take only part of the data. MSG_NOSIGNAL makes a closed peer an error here
      // instead of a SIGPIPE that would end the test process.
      const ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    close(fd);
  }

  // Called from the connection threads, possibly several at once, so state it shares needs its own
  // guard.
  Handler handler_;
  int listen_ = -1;
  int stop_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // touched by the acceptor only, joined at the end
  mutable std::mutex mutex_;
  std::vector<MiniRequest> hits_;
};

}  // namespace browsertest
