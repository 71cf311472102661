#include "tests/e2e/PageServer.h"

#include <civetweb.h>

#include <stdexcept>

namespace e2e {

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

void Answer(mg_connection* conn, int status, const std::string& body) {
  const std::string head = "HTTP/1.1 " + std::to_string(status) +
                           (status == 200 ? " OK" : status == 204 ? " No Content" : " Not Found") +
                           "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  mg_write(conn, head.data(), head.size());
  if (!body.empty()) mg_write(conn, body.data(), body.size());
}

}  // namespace

std::map<std::string, std::string> DecodeQuery(const std::string& query) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos <= query.size()) {
    const auto amp = query.find('&', pos);
    const std::string pair = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      out[Unescape(pair.substr(0, eq))] = eq == std::string::npos ? std::string() : Unescape(pair.substr(eq + 1));
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return out;
}

PageServer::PageServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
  mg_init_library(0);
  const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "8", nullptr};
  mg_callbacks callbacks{};
  callbacks.begin_request = OnRequest;
  ctx_ = mg_start(&callbacks, this, options);
  if (!ctx_) throw std::runtime_error("page server: cannot listen");
  mg_server_port ports[2] = {};
  if (mg_get_server_ports(ctx_, 2, ports) < 1) throw std::runtime_error("page server: no port");
  port_ = ports[0].port;
  for (auto& [path, html] : pages_) {
    for (std::size_t at; (at = html.find("{port}")) != std::string::npos;) html.replace(at, 6, std::to_string(port_));
  }
}

PageServer::~PageServer() {
  if (ctx_) mg_stop(ctx_);
}

int PageServer::OnRequest(mg_connection* conn) {
  const mg_request_info* ri = mg_get_request_info(conn);
  auto* self = static_cast<PageServer*>(ri->user_data);
  const std::string path = ri->local_uri ? ri->local_uri : "/";
  if (path == "/report") {
    {
      std::lock_guard lock(self->mutex_);
      self->reports_.push_back(DecodeQuery(ri->query_string ? ri->query_string : ""));
    }
    self->changed_.notify_all();
    Answer(conn, 204, {});
    return 1;
  }
  const auto it = self->pages_.find(path);
  if (it == self->pages_.end()) {
    Answer(conn, 404, "<h1>Not found</h1>");
  } else {
    Answer(conn, 200, it->second);
  }
  return 1;
}

std::vector<std::map<std::string, std::string>> PageServer::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

std::vector<std::map<std::string, std::string>> PageServer::WaitForReports(
    const std::function<bool(const std::map<std::string, std::string>&)>& match, std::size_t count,
    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  std::vector<std::map<std::string, std::string>> found;
  changed_.wait_for(lock, timeout, [&] {
    found.clear();
    for (const auto& r : reports_)
      if (match(r)) found.push_back(r);
    return found.size() >= count;
  });
  return found;
}

}  // namespace e2e
