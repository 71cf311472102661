#include "tests/site/RawSite.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "tests/site/Loopback.h"

namespace testsite {

struct RawSite::Conn {
  int client = -1;  // under the site's mutex once the thread runs; -1 after a reset
  std::atomic<bool> done{false};
  std::thread thread;
};

namespace {

bool SendAll(int fd, const std::string& s) {
  for (std::size_t at = 0; at < s.size();) {
    const ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// 3 KB of a page's start: enough for the browser to show a document.
std::string PageStart(const std::string& title) {
  std::string html = "<!DOCTYPE html><html><head><title>" + title + "</title></head><body><h1>" + title +
                     "</h1><p id=\"start\">The start of a long page.</p>\n";
  while (html.size() < 3072) html += "<p>More of the page is on its way.</p>\n";
  return html;
}

constexpr const char* kCsv =
    "Date,Clicks,Sales,Amount\r\n2024-01-01,10,1,5.00\r\n2024-01-02,20,2,10.00\r\n2024-01-03,30,3,15.00\r\n";

}  // namespace

RawSite::RawSite() = default;

RawSite::~RawSite() { stop(); }

std::string RawSite::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

std::vector<std::string> RawSite::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawSite::start() {
  if (listenFd_ >= 0) return;
  listenFd_ = ListenOnLoopback("raw site", port_);
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  stopping_ = false;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void RawSite::stop() {
  if (listenFd_ < 0) return;
  stopping_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
  acceptThread_.join();
  std::list<std::unique_ptr<Conn>> conns;
  {
    std::lock_guard lock(mutex_);
    for (auto& c : conns_)
      if (c->client >= 0) shutdown(c->client, SHUT_RDWR);
    conns.swap(conns_);
  }
  for (auto& c : conns) {
    c->thread.join();
    if (c->client >= 0) close(c->client);
  }
  close(listenFd_);
  close(wakeFd_);
  listenFd_ = wakeFd_ = -1;
}

bool RawSite::Held(int ms) const {
  pollfd wake{wakeFd_, POLLIN, 0};
  poll(&wake, 1, ms);
  return stopping_;
}

void RawSite::AcceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents || stopping_) return;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // Connections that ended are reaped.
    for (auto it = conns_.begin(); it != conns_.end();) {
      if (!(*it)->done) {
        ++it;
        continue;
      }
      (*it)->thread.join();
      if ((*it)->client >= 0) close((*it)->client);
      it = conns_.erase(it);
    }
    auto conn = std::make_unique<Conn>();
    conn->client = fd;
    Conn* raw = conn.get();
    conns_.push_back(std::move(conn));
    raw->thread = std::thread([this, raw] {
      Serve(*raw);
      raw->done = true;
    });
  }
}

void RawSite::Serve(Conn& conn) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const ssize_t n = recv(conn.client, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  const std::string line = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(line);
  }
  const std::size_t from = line.find(' ') + 1;
  std::string path = line.substr(from, line.find(' ', from) - from);
  path = path.substr(0, path.find('?'));

  if (path == "/stall" || path == "/reset") {
    if (!SendAll(conn.client, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 200000\r\n"
                              "Cache-Control: no-store\r\n\r\n" + PageStart(path == "/stall" ? "Stalled" : "Reset")))
      return;
    if (path == "/stall") {
      Held(-1);
      return;
    }
    Held(500);  // the browser has read the start
    std::lock_guard lock(mutex_);
    const linger reset{1, 0};
    setsockopt(conn.client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(conn.client);
    conn.client = -1;
    return;
  }
  if (path == "/trickle.csv") {
    if (!SendAll(conn.client, "HTTP/1.1 200 OK\r\nContent-Type: text/csv; charset=utf-8\r\nConnection: close\r\n"
                              "Cache-Control: no-store\r\n\r\nDate,Clicks\r\n"))
      return;
    for (int day = 1; !Held(1000); ++day) {
      char row[64];
      std::snprintf(row, sizeof row, "2024-01-%02d,%d\r\n", day % 28 + 1, day);
      if (!SendAll(conn.client, row)) return;
    }
    return;
  }
  if (path == "/gzip-chunked.csv") {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", std::string(kCsv).size());
    SendAll(conn.client, std::string("HTTP/1.1 200 OK\r\nContent-Type: text/csv; charset=utf-8\r\n"
                                     "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n"
                                     "Cache-Control: no-store\r\n\r\n") +
                             size + "\r\n" + kCsv + "\r\n0\r\n\r\n");
    shutdown(conn.client, SHUT_WR);
    Held(2000);  // the browser reads to the end before the close
    return;
  }
  Held(-1);  // silent
}

}  // namespace testsite
