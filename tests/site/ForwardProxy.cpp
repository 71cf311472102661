#include "tests/site/ForwardProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <stdexcept>

#include "db/Md5.h"
#include "tests/site/Http.h"
#include "tests/site/Loopback.h"

namespace testsite {

struct ForwardProxy::Conn {
  int client = -1;
  std::atomic<int> target{-1};
  std::atomic<bool> done{false};
  std::thread thread;
};

namespace {

constexpr const char* kDigestRealm = "Zembo digest proxy";
constexpr const char* kDigestNonce = "5f3a9c0e7b21d4a8";

std::string Md5Hex(const std::string& text) {
  CMd5 md5;
  md5.Update(text.data(), text.size());
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : md5.Final()) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The value of `name` in a Digest header's list (quoted or not).
std::string DigestField(const std::string& header, const std::string& name) {
  for (std::size_t at = header.find(' '); at != std::string::npos && at < header.size();) {
    at = header.find_first_not_of(" ,", at);
    if (at == std::string::npos) break;
    const std::size_t eq = header.find('=', at);
    if (eq == std::string::npos) break;
    const std::string key = header.substr(at, eq - at);
    std::string value;
    std::size_t end;
    if (eq + 1 < header.size() && header[eq + 1] == '"') {
      end = header.find('"', eq + 2);
      value = header.substr(eq + 2, end - eq - 2);
      if (end != std::string::npos) ++end;
    } else {
      end = header.find(',', eq + 1);
      value = header.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
    }
    if (key == name) return value;
    at = end;
  }
  return {};
}

// A Digest answer (RFC 7616, MD5, qop "auth") made with `userPassword` for this
// request line's method.
bool DigestAccepted(const std::string& header, const std::string& requestLine, const std::string& userPassword) {
  if (header.rfind("Digest ", 0) != 0) return false;
  const std::string user = userPassword.substr(0, userPassword.find(':'));
  const std::string password = userPassword.substr(userPassword.find(':') + 1);
  if (DigestField(header, "username") != user || DigestField(header, "nonce") != kDigestNonce) return false;
  const std::string method = requestLine.substr(0, requestLine.find(' '));
  const std::string ha1 = Md5Hex(user + ":" + kDigestRealm + ":" + password);
  const std::string ha2 = Md5Hex(method + ":" + DigestField(header, "uri"));
  const std::string expected = Md5Hex(ha1 + ":" + kDigestNonce + ":" + DigestField(header, "nc") + ":" +
                                      DigestField(header, "cnonce") + ":auth:" + ha2);
  return DigestField(header, "response") == expected;
}

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SendAll(int fd, const std::string& s) { return SendAll(fd, s.data(), s.size()); }

void SendStatus(int fd, int status, const std::string& extra) {
  const std::string body = std::to_string(status) + " " + ReasonPhrase(status) + "\n";
  SendAll(fd, "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n" + extra +
                  "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
}

int ConnectLoopback(bool ipv6, int port) {
  int fd;
  if (ipv6) {
    fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  } else {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

// "host:port" (port required) or "host" with a default port; "[::1]:80" for IPv6.
bool SplitAuthority(const std::string& authority, int defaultPort, std::string& host, int& port) {
  std::string rest;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(1, close - 1);
    rest = authority.substr(close + 1);
  } else {
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    rest = colon == std::string::npos ? "" : authority.substr(colon);
  }
  port = defaultPort;
  if (!rest.empty()) {
    if (rest[0] != ':') return false;
    auto [end, ec] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), port);
    if (ec != std::errc() || end != rest.data() + rest.size()) return false;
  }
  return port > 0 && port < 65536 && !host.empty();
}

// Copies bytes both ways until the target closes (or both sides have).
void Relay(int client, int target) {
  bool clientOpen = true;
  char buf[16384];
  for (;;) {
    pollfd fds[2] = {{target, POLLIN, 0}, {client, static_cast<short>(clientOpen ? POLLIN : 0), 0}};
    if (poll(fds, 2, -1) < 0) return;
    if (fds[0].revents) {
      ssize_t n = recv(target, buf, sizeof buf, 0);
      if (n <= 0 || !SendAll(client, buf, static_cast<size_t>(n))) return;
    }
    if (clientOpen && fds[1].revents) {
      ssize_t n = recv(client, buf, sizeof buf, 0);
      if (n <= 0) {
        clientOpen = false;
        shutdown(target, SHUT_WR);
      } else if (!SendAll(target, buf, static_cast<size_t>(n))) {
        return;
      }
    }
  }
}

}  // namespace

ForwardProxy::ForwardProxy(std::string user, std::string password, bool digest)
    : expected_(std::move(user) + ":" + std::move(password)), digest_(digest) {}

ForwardProxy::~ForwardProxy() { stop(); }

std::string ForwardProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ForwardProxy::start() {
  if (listenFd_ >= 0) return;
  listenFd_ = ListenOnLoopback("proxy", port_);
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  stopping_ = false;
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

void ForwardProxy::stop() {
  if (listenFd_ < 0) return;
  stopping_ = true;
  uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof one) < 0) {
  }
  acceptThread_.join();
  {
    std::lock_guard lock(mutex_);
    for (auto& c : conns_) {
      shutdown(c->client, SHUT_RDWR);
      int t = c->target.load();
      if (t >= 0) shutdown(t, SHUT_RDWR);
    }
  }
  // Joined outside the lock: a connection thread logs its hit under it.
  std::list<std::unique_ptr<Conn>> conns;
  {
    std::lock_guard lock(mutex_);
    conns.swap(conns_);
  }
  for (auto& c : conns) {
    c->thread.join();
    close(c->client);
    if (c->target >= 0) close(c->target);
  }
  close(listenFd_);
  close(wakeFd_);
  listenFd_ = wakeFd_ = -1;
}

std::vector<ForwardProxy::Hit> ForwardProxy::hits() const {
  std::lock_guard lock(mutex_);
  return hits_;
}

void ForwardProxy::reapLocked(bool all) {
  for (auto it = conns_.begin(); it != conns_.end();) {
    if (all || (*it)->done) {
      (*it)->thread.join();
      close((*it)->client);
      if ((*it)->target >= 0) close((*it)->target);
      it = conns_.erase(it);
    } else {
      ++it;
    }
  }
}

void ForwardProxy::acceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents || stopping_) return;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    reapLocked(false);
    auto conn = std::make_unique<Conn>();
    conn->client = fd;
    Conn* raw = conn.get();
    conns_.push_back(std::move(conn));
    raw->thread = std::thread([this, raw] {
      serve(*raw);
      // One request per connection: the client sees the end now. The fds stay open
      // until the connection is reaped, so stop() never shuts down a reused number.
      shutdown(raw->client, SHUT_RDWR);
      if (raw->target >= 0) shutdown(raw->target, SHUT_RDWR);
      raw->done = true;
    });
  }
}

void ForwardProxy::serve(Conn& conn) {
  // The request head.
  std::string data;
  char buf[8192];
  size_t headEnd;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > 65536) return SendStatus(conn.client, 400, "");
    ssize_t n = recv(conn.client, buf, sizeof buf, 0);
    if (n <= 0) return;
    data.append(buf, static_cast<size_t>(n));
  }
  const std::string head = data.substr(0, headEnd + 2);
  const std::string rest = data.substr(headEnd + 4);
  const size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  Pairs headers;
  for (size_t pos = lineEnd + 2; pos < head.size();) {
    size_t end = head.find("\r\n", pos);
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t v = line.find_first_not_of(' ', colon + 1);
      headers.emplace_back(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
    }
    pos = end + 2;
  }
  const std::string* proxyAuth = nullptr;
  for (const auto& [k, v] : headers)
    if (EqualsNoCase(k, "Proxy-Authorization")) proxyAuth = &v;
  const bool sent = proxyAuth != nullptr;
  const bool accepted = sent && (digest_ ? DigestAccepted(*proxyAuth, requestLine, expected_)
                                         : DecodeBasic(*proxyAuth) == expected_);
  {
    std::lock_guard lock(mutex_);
    hits_.push_back({requestLine, sent, accepted});
  }
  if (!accepted) {
    ++challenges_;
    return SendStatus(conn.client, 407,
                      digest_ ? std::string("Proxy-Authenticate: Digest realm=\"") + kDigestRealm + "\", nonce=\"" +
                                    kDigestNonce + "\", qop=\"auth\", algorithm=MD5\r\n"
                              : std::string("Proxy-Authenticate: Basic realm=\"Zembo test proxy\"\r\n"));
  }

  const size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return SendStatus(conn.client, 400, "");
  const std::string method = requestLine.substr(0, sp1);
  const std::string target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string version = requestLine.substr(sp2 + 1);
  const bool tunnel = method == "CONNECT";
  std::string authority, path;
  if (tunnel) {
    authority = target;
  } else {
    if (target.rfind("http://", 0) != 0) return SendStatus(conn.client, 400, "");
    size_t slash = target.find('/', 7);
    authority = target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
    path = slash == std::string::npos ? "/" : target.substr(slash);
  }
  std::string host;
  int port = 0;
  if (!SplitAuthority(authority, tunnel ? 443 : 80, host, port)) return SendStatus(conn.client, 400, "");
  if (host != "127.0.0.1" && host != "localhost" && host != "::1") return SendStatus(conn.client, 403, "");
  int fd = ConnectLoopback(host == "::1", port);
  if (fd < 0) return SendStatus(conn.client, 502, "");
  conn.target = fd;
  if (stopping_) return;

  if (tunnel) {
    if (!SendAll(conn.client, "HTTP/1.1 200 Connection established\r\n\r\n")) return;
  } else {
    std::string out = method + " " + path + " " + version + "\r\n";
    for (const auto& [k, v] : headers)
      if (!EqualsNoCase(k, "Proxy-Authorization") && !EqualsNoCase(k, "Proxy-Connection") &&
          !EqualsNoCase(k, "Connection") && !EqualsNoCase(k, "Keep-Alive"))
        out += k + ": " + v + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!SendAll(fd, out)) return;
  }
  if (!rest.empty() && !SendAll(fd, rest)) return;
  Relay(conn.client, fd);
}

}  // namespace testsite
