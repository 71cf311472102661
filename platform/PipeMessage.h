#pragma once
// The framing of every message between the main program and its job children: a
// 4-byte little-endian signed body length, then the body. No type byte, no
// terminator. Readers accept 0 .. kMaxPipeMessage; any other length is a broken
// stream. Failures append one diagnostic line to a caller's log text, with errno in
// place of a system error code:
//   "!SPM#1(err)(n)"           header write failed after n of 4 bytes
//   "!SPM#2(err)(n/len)"       body write failed after n of len bytes
//   "!RPM#1(err)(n)"           header read failed after n of 4 bytes (err 0: end of
//                              file; a length out of range reads as EMSGSIZE after 4)
//   "!RPM#2(err)(last/len,n)"  body read failed after n of len bytes; last is the
//                              byte count of the failing call (0)
// each followed by "\r\n". End of file at a message boundary is a clean end, no line.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::int32_t kMaxPipeMessage = 16 * 1024 * 1024;

// The 4-byte header followed by the body.
std::string FramePipeMessage(std::string_view body);

// Blocking write of one message: loops over short writes and EINTR. False with a
// diagnostic line on failure (EPIPE when the reader is gone, SIGPIPE being ignored).
bool WritePipeMessage(int fd, std::string_view body, std::string& log);

enum class PipeRead {
  kMessage,  // one whole message was read
  kEnd,      // end of file before the first header byte: the writer closed its end
  kFailed,   // read error, end of file inside a message, or a length out of range
};

// Blocking read of exactly one message into body (replaced). kFailed appends a
// diagnostic line; kEnd appends nothing.
PipeRead ReadPipeMessage(int fd, std::string& body, std::string& log);

// Incremental framer for a non-blocking read end watched by an event loop: feed it
// what arrives, in any pieces, and take complete messages in arrival order. A length
// out of range breaks the stream for good (the caller stops reading and kills the
// child); nothing is allocated for it.
class PipeFramer {
 public:
  // False when the stream is (or already was) broken; the diagnostic goes to log.
  bool Feed(std::string_view bytes, std::string& log);
  // Takes the oldest complete message; false when none is waiting.
  bool Next(std::string& message);
  bool HasMessage() const { return !ready_.empty(); }
  bool broken() const { return broken_; }

  // The stream ended: err 0 for end of file, else the errno of the failed read. True
  // for a clean end (end of file at a message boundary); otherwise the diagnostic
  // line goes to log. Messages already complete stay available.
  bool Finish(int err, std::string& log);

 private:
  unsigned char header_[4] = {};
  std::size_t headerHave_ = 0;
  std::int32_t length_ = 0;
  bool inBody_ = false;
  bool broken_ = false;
  std::string body_;
  std::deque<std::string> ready_;
};

enum class PipeStatus {
  kOpen,    // drained for now (EAGAIN); read again when the fd turns readable
  kEnded,   // clean end of file
  kFailed,  // read error, end of file inside a message or a broken stream (logged)
};

// Reads everything a non-blocking fd holds now into the framer.
PipeStatus PumpPipe(int fd, PipeFramer& framer, std::string& log);

// Outgoing messages for a non-blocking write end: framed messages queue up and go out
// as the pipe takes them (a large block can exceed the pipe's buffer).
class PipeSendQueue {
 public:
  void Push(std::string_view body);
  // Writes as much as the pipe takes now. 0 when everything went out or the pipe is
  // full (EAGAIN; flush again when it turns writable), else the errno of the failure.
  int Flush(int fd);
  bool empty() const { return pending_.size() == sent_; }

 private:
  std::string pending_;
  std::size_t sent_ = 0;
};

}  // namespace platform
