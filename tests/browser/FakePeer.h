#pragma once
// The browser's end of a DevTools pipe, played by the test: it reads the client's
// NUL-framed messages and writes replies and events, byte for byte as the test says.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace browsertest {

class FakePeer {
 public:
  // Makes both pipes; clientRead()/clientWrite() go to the CdpClient, which owns them.
  FakePeer() {
    int toClient[2], toPeer[2];
    if (pipe2(toClient, O_CLOEXEC) != 0 || pipe2(toPeer, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe2");
    }
    clientRead_ = toClient[0];
    write_ = toClient[1];
    read_ = toPeer[0];
    clientWrite_ = toPeer[1];
  }
  // Takes over the browser's ends of pipes made elsewhere (a stand-in browser's
  // DevTools pipe): it reads from `read` and writes to `write`, and closes both.
  FakePeer(int read, int write) : read_(read), write_(write) {}
  ~FakePeer() {
    CloseWrite();
    if (read_ >= 0) close(read_);
  }
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  int clientRead() const { return clientRead_; }
  int clientWrite() const { return clientWrite_; }

  // Raw bytes to the client.
  void SendRaw(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(write_, bytes.data(), bytes.size());
      if (n <= 0) throw std::runtime_error("peer write");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void Send(const nlohmann::json& message) { SendRaw(message.dump() + std::string(1, '\0')); }
  void Reply(int id, const nlohmann::json& result) { Send({{"id", id}, {"result", result}}); }
  void Event(const std::string& method, const nlohmann::json& params,
             const std::string& session = {}) {
    nlohmann::json m = {{"method", method}, {"params", params}};
    if (!session.empty()) m["sessionId"] = session;
    Send(m);
  }
  // End of file for the client's reader: the browser is gone.
  void CloseWrite() {
    if (write_ >= 0) close(write_);
    write_ = -1;
  }

  // True when the client's pipe to this end holds all it can: a longer write waits.
  bool PipeFull() const {
    int unread = 0;
    const int size = fcntl(read_, F_GETPIPE_SZ);
    return size > 0 && ioctl(read_, FIONREAD, &unread) == 0 && unread >= size;
  }

  // The next message from the client, or nullopt when none comes within `wait`. The
  // default only guards against a hang: a loaded machine may take long to send it.
  std::optional<nlohmann::json> Next(std::chrono::milliseconds wait = std::chrono::minutes(2)) {
    for (;;) {
      const auto nul = buffer_.find('\0');
      if (nul != std::string::npos) {
        const std::string text = buffer_.substr(0, nul);
        buffer_.erase(0, nul + 1);
        return nlohmann::json::parse(text);
      }
      pollfd p{read_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t n = read(read_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The next message, which must be `method`.
  nlohmann::json Expect(const std::string& method) {
    auto m = Next();
    if (!m) throw std::runtime_error("no message, expected " + method);
    if (m->value("method", "") != method) {
      throw std::runtime_error("expected " + method + ", got " + m->dump());
    }
    return *m;
  }

 private:
  int clientRead_ = -1, clientWrite_ = -1;
  int read_ = -1, write_ = -1;
  std::string buffer_;
};

}  // namespace browsertest
