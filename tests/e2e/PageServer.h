#pragma once
// A tiny HTTP server on 127.0.0.1 (CivetWeb, a port the system picks) for pages a test
// writes itself: GET of a listed path answers its HTML, in which "{port}" stands for
// the server's port; "/report?..." answers 204 and keeps its query, so a page script
// can tell the test what it saw. Everything else is 404.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct mg_context;
struct mg_connection;

namespace e2e {

class PageServer {
 public:
  explicit PageServer(std::map<std::string, std::string> pages);  // path -> HTML
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  int port() const { return port_; }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The queries of the /report requests so far, decoded into name -> value.
  std::vector<std::map<std::string, std::string>> reports() const;
  // Waits at most `timeout` until `count` reports match; the matching ones.
  std::vector<std::map<std::string, std::string>> WaitForReports(
      const std::function<bool(const std::map<std::string, std::string>&)>& match, std::size_t count,
      std::chrono::milliseconds timeout) const;

 private:
  static int OnRequest(mg_connection* conn);

  std::map<std::string, std::string> pages_;
  mg_context* ctx_ = nullptr;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::map<std::string, std::string>> reports_;
};

// "a=1&b=x%20y" -> {a: 1, b: "x y"} ("+" is a space).
std::map<std::string, std::string> DecodeQuery(const std::string& query);

}  // namespace e2e
