/*
 * Runs an HTTP forward proxy on the loopback interface that demands Basic, Digest or NTLM
 * credentials and connects only to loopback targets. start() launches an accept thread, which
 * gives each client a thread of its own; that thread reads the request, checks and logs it, then
 * relays bytes until the target closes. mutex_ guards the list of connections and the log of hits.
 * Sockets are shut down to wake blocked threads but closed only after the thread using them is
 * joined, so a descriptor number cannot be reused under a running thread.
 */
#include "tests/site/ForwardProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "db/Base64.h"
#include "db/Md5.h"
#include "tests/site/Http.h"
#include "tests/site/Loopback.h"

namespace testsite {

// One client connection, owned by conns_ through a unique_ptr, so its address stays fixed while
// its thread uses it. target and done are atomic because the connection's thread writes them while
// the accept thread or stop() reads them. A target of -1 means not connected yet.
struct ForwardProxy::Conn {
  int client = -1;
  std::atomic<int> target{-1};
  std::atomic<bool> done{false};
  std::thread thread;
};

namespace {

// The 407 reply and DigestAccepted() must use the same realm and nonce, or no answer would match.
constexpr const char* kDigestRealm = "Zembo digest proxy";
constexpr const char* kDigestNonce = "5f3a9c0e7b21d4a8";

// The digits must be lower case, since Digest hashes the text of the inner hashes: a byte 0xAF has
// to become "af".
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
  // Starts at the space after the scheme name and walks the list. In `Digest username="me",
  // nc=00000001` a search for nc skips the quoted user name and returns 00000001.
  for (std::size_t at = header.find(' '); at != std::string::npos && at < header.size();) {
    at = header.find_first_not_of(" ,", at);
    if (at == std::string::npos) break;
    const std::size_t eq = header.find('=', at);
    if (eq == std::string::npos) break;
    const std::string key = header.substr(at, eq - at);
    std::string value;
    std::size_t end;
    if (eq + 1 < header.size() && header[eq + 1] == '"') {
      // A quoted value runs to its closing quote, so a comma inside it, as in uri="/a,b", does not
      // cut it short. Without a closing quote it takes the rest of the header and the loop ends.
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
  // Splits at the first colon, so the password may contain colons: "me:a:b" gives "me" and "a:b".
  const std::string user = userPassword.substr(0, userPassword.find(':'));
  const std::string password = userPassword.substr(userPassword.find(':') + 1);
  if (DigestField(header, "username") != user || DigestField(header, "nonce") != kDigestNonce) return false;
  // The method is hashed into the answer, so one computed for GET does not pass for CONNECT.
  const std::string method = requestLine.substr(0, requestLine.find(' '));
  const std::string ha1 = Md5Hex(user + ":" + kDigestRealm + ":" + password);
  const std::string ha2 = Md5Hex(method + ":" + DigestField(header, "uri"));
  // "auth" is fixed here because it is the only qop the challenge offers.
  const std::string expected = Md5Hex(ha1 + ":" + kDigestNonce + ":" + DigestField(header, "nc") + ":" +
                                      DigestField(header, "cnonce") + ":auth:" + ha2);
  return DigestField(header, "response") == expected;
}

// send() may take only part of the data, so it repeats until all is sent. MSG_NOSIGNAL turns a
// closed peer into a false result instead of a SIGPIPE that would end the process.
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

// extra is placed between the header lines as it is, so it must be empty or whole lines each
// ending in \r\n. The reply announces that the connection closes, so callers must end it
// afterwards.
void SendStatus(int fd, int status, const std::string& extra) {
  const std::string body = std::to_string(status) + " " + ReasonPhrase(status) + "\n";
  SendAll(fd, "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n" + extra +
                  "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
}

// Returns a connected socket that the caller must close, or -1 after closing a failed one.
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
  // rest is what follows the host, colon included: "[::1]:80" gives "::1" and ":80". An IPv6
  // address without brackets fails, because "::1" splits at its first colon and leaves an empty
  // host.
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
    // The number must fill the whole rest, so ":80x", a bare ":" and a value too large for an int
    // are all refused.
    if (ec != std::errc() || end != rest.data() + rest.size()) return false;
  }
  return port > 0 && port < 65536 && !host.empty();
}

// NTLM's messages: the challenge (type 2) sent, and the user an answer (type 3) names.
constexpr unsigned char kNtlmServerChallenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};

std::string NtlmChallengeMessage() {
  // The explicit length keeps the zero byte that is part of the 8-byte signature.
  std::string m("NTLMSSP\0", 8);
  // NTLM numbers are little-endian. The flags below combine to 0x8201 and are written as 01 82 00
  // 00.
  const auto u16 = [&](unsigned v) { m += char(v & 0xff), m += char(v >> 8 & 0xff); };
  const auto u32 = [&](unsigned v) { u16(v & 0xffff), u16(v >> 16); };
  u32(2);                             // message type
  // Both empty fields point at offset 48, the end of the message: signature 8, type 4, target name
  // 8, flags 4, challenge 8, reserved 8 and target information 8 bytes. Adding a field means
  // changing that number.
  u16(0), u16(0), u32(48);            // target name: none
  u32(0x00000201 | 0x00008000);       // Unicode, NTLM, always sign
  m.append(reinterpret_cast<const char*>(kNtlmServerChallenge), 8);
  m.append(8, '\0');                  // reserved
  u16(0), u16(0), u32(48);            // target information: none
  return "NTLM " + Base64EncodeToString(m.data(), m.size());
}

// The NTLM message of a "Proxy-Authorization: NTLM <base64>" header; nothing when none.
std::optional<std::string> NtlmMessage(const std::string& header) {
  if (header.size() < 5 || !EqualsNoCase(header.substr(0, 5), "NTLM ")) return std::nullopt;
  std::optional<std::string> m = Base64DecodeToString(header.substr(5));
  // Twelve bytes are the signature and the type, so NtlmType() can read byte 8 of any message
  // returned here.
  if (!m || m->size() < 12 || m->compare(0, 8, std::string("NTLMSSP\0", 8)) != 0) return std::nullopt;
  return m;
}

// The type is a little-endian number and the values compared here fit its lowest byte. Pass only
// messages that NtlmMessage() has accepted.
int NtlmType(const std::string& m) { return static_cast<unsigned char>(m[8]); }

// The user name (UTF-16LE, ASCII here) and NT response length of an answer (type 3).
std::pair<std::string, std::size_t> NtlmAnswer(const std::string& m) {
  // Reads the data behind an 8-byte descriptor: length in two bytes, two bytes skipped, then a
  // four-byte offset. 06 00 06 00 40 00 00 00 means 6 bytes at offset 64.
  const auto field = [&](std::size_t at) -> std::string {
    if (m.size() < at + 8) return {};
    const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(m[i])); };
    const std::size_t len = byte(at) | byte(at + 1) << 8;
    const std::size_t offset = byte(at + 4) | byte(at + 5) << 8 | byte(at + 6) << 16 | byte(at + 7) << 24;
    // The offset is checked first so that the subtraction cannot wrap; a field reaching past the
    // message counts as empty.
    return offset <= m.size() && len <= m.size() - offset ? m.substr(offset, len) : std::string();
  };
  std::string user;
  const std::string wide = field(36);
  // Keeps the low byte of each UTF-16 unit, so "m\0e\0" becomes "me"; an odd last byte is dropped.
  for (std::size_t i = 0; i + 1 < wide.size(); i += 2) user += wide[i];
  return {user, field(20).size()};
}

// Copies bytes both ways until the target closes (or both sides have).
void Relay(int client, int target) {
  bool clientOpen = true;
  char buf[16384];
  for (;;) {
    // Once the client has finished sending, its socket is no longer polled for input, because end
    // of stream would make it readable at every turn. The wait has no timeout; stop() ends it by
    // shutting the sockets down.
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
        // Passes on the client's end of stream but keeps the other direction open, so the target
        // can still send its reply.
        shutdown(target, SHUT_WR);
      } else if (!SendAll(target, buf, static_cast<size_t>(n))) {
        return;
      }
    }
  }
}

}  // namespace

// Kept as "user:password", the form a decoded Basic header is compared with; the Digest and NTLM
// checks split it again.
ForwardProxy::ForwardProxy(std::string user, std::string password, Challenge challenge)
    : expected_(std::move(user) + ":" + std::move(password)), challenge_(challenge) {}

ForwardProxy::~ForwardProxy() { stop(); }

std::string ForwardProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Does nothing when already running. stopping_ is cleared before the thread starts, or after an
// earlier stop() the new loop would end at once. Hits from an earlier run are kept.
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
  // Makes the eventfd readable, which wakes the accept thread from its endless poll.
  if (write(wakeFd_, &one, sizeof one) < 0) {
  }
  // Joined first, so that no connection can be added after the loop below has gone through the
  // list.
  acceptThread_.join();
  {
    std::lock_guard lock(mutex_);
    for (auto& c : conns_) {
      // Shutting down makes a blocked recv or poll return while the descriptor stays reserved for
      // its thread.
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
  // Marks the proxy as stopped, so a second stop() returns at once and start() may run again.
  listenFd_ = wakeFd_ = -1;
}

std::vector<ForwardProxy::Hit> ForwardProxy::hits() const {
  std::lock_guard lock(mutex_);
  return hits_;
}

// The caller must hold mutex_. Joining under the lock cannot deadlock for a finished connection,
// since its thread sets done as its last step and takes no lock after that.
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
    // Finished connections are cleaned up when the next client arrives; the last ones wait for
    // stop().
    reapLocked(false);
    auto conn = std::make_unique<Conn>();
    conn->client = fd;
    Conn* raw = conn.get();
    conns_.push_back(std::move(conn));
    // The lock is still held while the thread is stored, so stop() cannot find a Conn whose thread
    // is not set yet. The new thread waits for the lock before logging its hit.
    raw->thread = std::thread([this, raw] {
      serve(*raw);
      // One request per connection: the client sees the end now. The fds stay open
      // until the connection is reaped, so stop() never shuts down a reused number.
      shutdown(raw->client, SHUT_RDWR);
      if (raw->target >= 0) shutdown(raw->target, SHUT_RDWR);
      // Must stay last: from here on the accept thread may join this thread and destroy the Conn.
      raw->done = true;
    });
  }
}

namespace {

// Reads and drops the body a request's Content-Length announces (`rest` holds what came
// with its head); what follows it stays in `next`. False when the client went away.
bool DropBody(int client, const Pairs& headers, const std::string& rest, std::string& next) {
  std::size_t length = 0;
  for (const auto& [k, v] : headers)
    if (EqualsNoCase(k, "Content-Length")) length = std::strtoul(v.c_str(), nullptr, 10);
  std::string got = rest;
  char buf[8192];
  // The head's read may already have brought the body and more. With a length of 5, "helloGET"
  // needs no further read and leaves "GET" in next; without a Content-Length all of rest goes
  // there.
  while (got.size() < length) {
    ssize_t n = recv(client, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  next = got.substr(length);
  return true;
}

}  // namespace

// data carries bytes already read from one request to the next. Only an NTLM challenge leads to
// another round.
void ForwardProxy::serve(Conn& conn) {
  std::string data;
  // NTLM's handshake keeps the connection: its answer comes on the one challenged.
  bool ntlmChallenged = false;
  for (;;) {
    if (!serveOne(conn, data, ntlmChallenged)) return;
  }
}

// Handles one request and returns true only when the client may send another on this connection,
// which is after an NTLM type 1 message. Each other path, the relayed request included, returns
// false and ends the connection.
bool ForwardProxy::serveOne(Conn& conn, std::string& data, bool& ntlmChallenged) {
  // The request head.
  char buf[8192];
  size_t headEnd;
  // Searches before reading, because data may already hold the next request left there by
  // DropBody().
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > 65536) return SendStatus(conn.client, 400, ""), false;
    ssize_t n = recv(conn.client, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
  // Keeps the last header's \r\n, so the search for a line end in the loop below succeeds for each
  // line.
  const std::string head = data.substr(0, headEnd + 2);
  const std::string rest = data.substr(headEnd + 4);
  data.clear();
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
  // Points into headers, which must not change from here on. If the header is repeated, the last
  // one counts.
  const std::string* proxyAuth = nullptr;
  for (const auto& [k, v] : headers)
    if (EqualsNoCase(k, "Proxy-Authorization")) proxyAuth = &v;
  const bool sent = proxyAuth != nullptr;
  const std::optional<std::string> ntlm =
      sent && challenge_ == Challenge::Ntlm ? NtlmMessage(*proxyAuth) : std::nullopt;
  bool accepted = false;
  if (sent && challenge_ == Challenge::Basic) accepted = DecodeBasic(*proxyAuth) == expected_;
  if (sent && challenge_ == Challenge::Digest) accepted = DigestAccepted(*proxyAuth, requestLine, expected_);
  // An answer counts only after a challenge on this same connection; otherwise it gets a new 407
  // below.
  if (ntlm && NtlmType(*ntlm) == 3 && ntlmChallenged) {
    const auto [user, ntResponse] = NtlmAnswer(*ntlm);
    // Compares the user name and the length of the NT response, not its content. An NTLMv1
    // response has 24 bytes and an NTLMv2 one more, so a missing response fails.
    accepted = user == expected_.substr(0, expected_.find(':')) && ntResponse >= 24;
  }
  {
    // Logged before any reply is sent, so a test that has its response also finds the request in
    // hits().
    std::lock_guard lock(mutex_);
    hits_.push_back({requestLine, sent, accepted});
  }
  if (ntlm && NtlmType(*ntlm) == 1) {
    // The challenge, on a connection that stays open for the answer (its body, if
    // any, read and dropped first).
    ntlmChallenged = true;
    ++challenges_;
    const std::string body = "407 " + std::string(ReasonPhrase(407)) + "\n";
    // Unlike SendStatus(), this reply has no "Connection: close", since the client must answer on
    // the same connection.
    return SendAll(conn.client, "HTTP/1.1 407 " + std::string(ReasonPhrase(407)) +
                                    "\r\nProxy-Authenticate: " + NtlmChallengeMessage() +
                                    "\r\nContent-Type: text/plain\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body) &&
           DropBody(conn.client, headers, rest, data);
  }
  if (!accepted) {
    ++challenges_;
    std::string challenge = "Proxy-Authenticate: Basic realm=\"Zembo test proxy\"\r\n";
    if (challenge_ == Challenge::Digest)
      challenge = std::string("Proxy-Authenticate: Digest realm=\"") + kDigestRealm + "\", nonce=\"" + kDigestNonce +
                  "\", qop=\"auth\", algorithm=MD5\r\n";
    if (challenge_ == Challenge::Ntlm) challenge = "Proxy-Authenticate: NTLM\r\n";
    return SendStatus(conn.client, 407, challenge), false;
  }

  // The first and last spaces separate method, target and version. With fewer than two spaces the
  // request gets a 400.
  const size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return SendStatus(conn.client, 400, ""), false;
  const std::string method = requestLine.substr(0, sp1);
  const std::string target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string version = requestLine.substr(sp2 + 1);
  const bool tunnel = method == "CONNECT";
  std::string authority, path;
  if (tunnel) {
    authority = target;
  } else {
    if (target.rfind("http://", 0) != 0) return SendStatus(conn.client, 400, ""), false;
    size_t slash = target.find('/', 7);
    authority = target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
    path = slash == std::string::npos ? "/" : target.substr(slash);
  }
  std::string host;
  int port = 0;
  if (!SplitAuthority(authority, tunnel ? 443 : 80, host, port)) return SendStatus(conn.client, 400, ""), false;
  // Other hosts get a 403 before any connection is tried, so requests stay on this machine.
  if (host != "127.0.0.1" && host != "localhost" && host != "::1") return SendStatus(conn.client, 403, ""), false;
  int fd = ConnectLoopback(host == "::1", port);
  if (fd < 0) return SendStatus(conn.client, 502, ""), false;
  conn.target = fd;
  // stop() sets stopping_ before it reads target, and here target is stored before stopping_ is
  // read. So either stop() shuts this socket down or this line ends the request; swapping the two
  // lines could leave Relay() waiting forever.
  if (stopping_) return false;

  if (tunnel) {
    // Sent only once the target is connected, so a failed connection could still be answered with
    // 502.
    if (!SendAll(conn.client, "HTTP/1.1 200 Connection established\r\n\r\n")) return false;
  } else {
    // The target gets the path instead of the full URL, without the headers meant for the proxy.
    // "Connection: close" asks it to close after its reply, which is what ends Relay().
    std::string out = method + " " + path + " " + version + "\r\n";
    for (const auto& [k, v] : headers)
      if (!EqualsNoCase(k, "Proxy-Authorization") && !EqualsNoCase(k, "Proxy-Connection") &&
          !EqualsNoCase(k, "Connection") && !EqualsNoCase(k, "Keep-Alive"))
        out += k + ": " + v + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!SendAll(fd, out)) return false;
  }
  // Bytes that arrived with the head, such as the start of a body or of a TLS handshake, must go
  // first, because Relay() sees only what it reads from the sockets.
  if (!rest.empty() && !SendAll(fd, rest)) return false;
  Relay(conn.client, fd);
  return false;
}

}  // namespace testsite
