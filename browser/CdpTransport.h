#pragma once
// The DevTools pipe: UTF-8 JSON messages, each ended by one NUL byte, both ways,
// over two fds (the browser reads our write end, we read its write end).
//
// A reader thread splits the incoming bytes and hands every message, parsed, to
// onMessage; a message that is not JSON goes to onBadMessage and is skipped. End of
// file or a read error calls onClosed once, and then no message follows. Send writes
// one whole message under a mutex and is safe from any thread; it returns false once
// the peer is gone. SIGPIPE is ignored process-wide, so a dead peer gives EPIPE.
//
// The browser drops the pipe for good on a message it cannot hold (kMaxMessageBytes
// with its NUL) and then reads nothing more, which would leave a writer blocked for
// ever: such a message is not sent (false; the pipe stays usable). A write waits for
// the pipe in parts, and one made from a TaskWorker's task gives up when that worker
// is stopped (false; a message cut short breaks the write side for good).
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

namespace browser {

// The longest message the browser reads, its NUL included.
inline constexpr std::size_t kMaxMessageBytes = std::size_t(100) << 20;

class CdpTransport {
 public:
  struct Callbacks {
    std::function<void(nlohmann::json&&)> onMessage;
    std::function<void(std::string_view text, std::string_view error)> onBadMessage;
    std::function<void()> onClosed;
  };

  // Takes ownership of both fds; the reader starts with Start().
  CdpTransport(int readFd, int writeFd, Callbacks callbacks);
  // Stops the reader (without calling onClosed) and closes both fds.
  ~CdpTransport();
  // Stops the reader without calling onClosed; Send still works. Idempotent.
  void StopReader();
  CdpTransport(const CdpTransport&) = delete;
  CdpTransport& operator=(const CdpTransport&) = delete;

  void Start();
  // Writes text and its NUL; false when the write end is broken, the message too long,
  // or the calling worker stopped.
  bool Send(std::string_view text);

 private:
  void ReadLoop();

  int readFd_;
  int writeFd_;
  int wakeFd_;  // eventfd that ends the reader's poll
  Callbacks callbacks_;
  std::mutex writeMutex_;
  bool writeBroken_ = false;
  std::mutex readerMutex_;
  std::thread reader_;
};

// JSON text with every "\\uD800".."\\uDFFF" escape that is not half of a valid pair
// replaced by "\\uFFFD"; other escapes (an escaped backslash too) are kept.
std::string ReplaceLoneSurrogateEscapes(std::string_view text);

}  // namespace browser
