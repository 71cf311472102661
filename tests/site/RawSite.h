#pragma once
// Answers the HTTP server of the test site cannot give: a server that stalls, trickles,
// resets the connection or never answers, and a body labelled compressed but sent plain
// in chunks. A raw listener on 127.0.0.1 (a port the system picks); each connection
// reads one request and answers by its path:
//
//   /stall             a page announced as 200,000 bytes: 3 KB of it, then nothing
//   /reset             the same 3 KB, then the connection is reset (RST)
//   /trickle.csv       text/csv without a length: one line a second, never ending
//   /gzip-chunked.csv  text/csv labelled "Content-Encoding: gzip", sent plain and chunked
//   any other path     no answer at all (a port that accepts and stays silent)
//
// stop() (and the destructor) ends every connection still held.
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsite {

class RawSite {
 public:
  RawSite();
  ~RawSite();
  RawSite(const RawSite&) = delete;
  RawSite& operator=(const RawSite&) = delete;

  void start();  // throws std::runtime_error
  void stop();
  int port() const { return port_; }
  std::string url(const std::string& path) const;  // "http://127.0.0.1:<port>" + path
  // The request lines that arrived, in order.
  std::vector<std::string> requests() const;

 private:
  struct Conn;
  void AcceptLoop();
  void Serve(Conn& conn);
  // Waits up to ms for the stop; true when stopping.
  bool Held(int ms) const;

  int listenFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::list<std::unique_ptr<Conn>> conns_;
  std::vector<std::string> requests_;
};

}  // namespace testsite
