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
// Incoming messages have the same bound as outgoing ones: a message longer than
// kMaxMessageBytes with its NUL is never held whole. It is dropped as it streams in,
// and onOversized gets its first bytes (a reply's id, an event's method) and its
// length. An event named in skippedEvents is dropped as it streams in whatever its
// size: Chromium writes an event as {"method":"<name>",...}, so the name is known
// from its first bytes.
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
#include <vector>

#include <nlohmann/json.hpp>

namespace browser {

// The longest message either side reads, its NUL included.
inline constexpr std::size_t kMaxMessageBytes = std::size_t(100) << 20;
// How many first bytes of a dropped message onOversized gets.
inline constexpr std::size_t kOversizedHeadBytes = 256;

class CdpTransport {
 public:
  struct Callbacks {
    std::function<void(nlohmann::json&&)> onMessage;
    std::function<void(std::string_view text, std::string_view error)> onBadMessage;
    std::function<void()> onClosed;
    std::function<void(std::string_view head, std::size_t bytes)> onOversized;
    std::vector<std::string> skippedEvents;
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

// The method of an event message from its first bytes ({"method":"<name>"), or empty
// when the text does not start so or the name is not complete in it.
std::string_view EventMethodOf(std::string_view head);

// A message's JSON as nlohmann::json::parse reads it (discarded when it is not JSON), a
// lone surrogate escape read as U+FFFD; a long "data" string without escapes (IO.read's
// Base64) is taken over as it is rather than parsed a byte at a time.
nlohmann::json ParseCdpMessage(std::string_view text);

// JSON text with every "\\uD800".."\\uDFFF" escape that is not half of a valid pair
// replaced by "\\uFFFD"; other escapes (an escaped backslash too) are kept.
std::string ReplaceLoneSurrogateEscapes(std::string_view text);

}  // namespace browser
