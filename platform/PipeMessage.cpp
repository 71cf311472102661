/*
 * Moves length-prefixed messages through file descriptors in two styles that share one header
 * encoding. The blocking pair loops until a whole message has passed or a call fails. On the
 * non-blocking side, PumpPipe reads chunks into a PipeFramer, which keeps a partial header or body
 * between calls and queues finished messages for Next, while PipeSendQueue holds framed bytes
 * until Flush has written them. Messages completed before an end or failure stay queued, so drain
 * Next after PumpPipe whatever status it returns.
 */
#include "platform/PipeMessage.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace platform {

namespace {

// Shifting instead of copying memory fixes the byte order on every host: 300 (0x12C) becomes 2C 01
// 00 00.
void PutLe32(char* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Takes unsigned bytes so that values from 0x80 up are not sign-extended into the higher bytes. FF
// FF FF FF yields -1, which LengthInRange refuses.
std::int32_t GetLe32(const unsigned char* in) {
  const std::uint32_t v = std::uint32_t(in[0]) | (std::uint32_t(in[1]) << 8) |
                          (std::uint32_t(in[2]) << 16) | (std::uint32_t(in[3]) << 24);
  return static_cast<std::int32_t>(v);
}

bool LengthInRange(std::int32_t length) { return length >= 0 && length <= kMaxPipeMessage; }

// "<tag>(a)(b)\r\n", "<tag>(a)(b/c)\r\n" and "<tag>(a)(b/c,d)\r\n".
void AppendNum(std::string& out, long long v) {
  // The longest long long, sign included, has 20 characters, so to_chars cannot run out of room
  // and ec needs no check.
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}
void LogLine(std::string& log, const char* tag, int err, long long a) {
  log += tag;
  log += '(';
  AppendNum(log, err);
  log += ")(";
  AppendNum(log, a);
  log += ")\r\n";
}
void LogLine(std::string& log, const char* tag, int err, long long a, long long b) {
  log += tag;
  log += '(';
  AppendNum(log, err);
  log += ")(";
  AppendNum(log, a);
  log += '/';
  AppendNum(log, b);
  log += ")\r\n";
}
void LogLine(std::string& log, const char* tag, int err, long long a, long long b, long long c) {
  log += tag;
  log += '(';
  AppendNum(log, err);
  log += ")(";
  AppendNum(log, a);
  log += '/';
  AppendNum(log, b);
  log += ',';
  AppendNum(log, c);
  log += ")\r\n";
}

void LogBadLength(std::string& log) { LogLine(log, "!RPM#1", EMSGSIZE, 4); }

// Writes all of data; returns the bytes written and sets err (0 when all went out).
std::size_t WriteAll(int fd, const char* data, std::size_t size, int& err) {
  std::size_t done = 0;
  err = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Reads up to size bytes, stopping early only at end of file or an error (err set;
// 0 for end of file).
std::size_t ReadAll(int fd, char* data, std::size_t size, int& err) {
  std::size_t done = 0;
  err = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    // err stays 0 here, which is how callers tell end of file from a read error when the count is
    // short.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

std::string FramePipeMessage(std::string_view body) {
  std::string out(4 + body.size(), '\0');
  PutLe32(out.data(), static_cast<std::uint32_t>(body.size()));
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

bool WritePipeMessage(int fd, std::string_view body, std::string& log) {
  // Checked before the first byte goes out, so a refused body leaves the stream at a message
  // boundary.
  if (body.size() > static_cast<std::size_t>(kMaxPipeMessage)) {
    LogLine(log, "!SPM#1", EMSGSIZE, 0);  // the reader would refuse it
    return false;
  }
  char header[4];
  PutLe32(header, static_cast<std::uint32_t>(body.size()));
  int err = 0;
  std::size_t n = WriteAll(fd, header, 4, err);
  if (n < 4) {
    LogLine(log, "!SPM#1", err, static_cast<long long>(n));
    return false;
  }
  n = WriteAll(fd, body.data(), body.size(), err);
  if (n < body.size()) {
    LogLine(log, "!SPM#2", err, static_cast<long long>(n), static_cast<long long>(body.size()));
    return false;
  }
  return true;
}

PipeRead ReadPipeMessage(int fd, std::string& body, std::string& log) {
  body.clear();
  unsigned char header[4];
  int err = 0;
  const std::size_t got = ReadAll(fd, reinterpret_cast<char*>(header), 4, err);
  // A read error before the first byte also has got == 0, but its err is set, so it falls through
  // to the failure below.
  if (got == 0 && err == 0) return PipeRead::kEnd;
  if (got < 4) {
    LogLine(log, "!RPM#1", err, static_cast<long long>(got));
    return PipeRead::kFailed;
  }
  const std::int32_t length = GetLe32(header);
  if (!LengthInRange(length)) {
    LogBadLength(log);
    return PipeRead::kFailed;
  }
  // Sized only after the range check, so a corrupt header cannot cause a huge allocation. For
  // length 0 the next ReadAll makes no read and the empty message counts as read.
  body.resize(static_cast<std::size_t>(length));
  const std::size_t total = ReadAll(fd, body.data(), body.size(), err);
  if (total < body.size()) {
    LogLine(log, "!RPM#2", err, 0, length, static_cast<long long>(total));
    body.clear();
    return PipeRead::kFailed;
  }
  return PipeRead::kMessage;
}

// ---- PipeFramer -------------------------------------------------------------

bool PipeFramer::Feed(std::string_view bytes, std::string& log) {
  if (broken_) return false;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (!inBody_) {
      // A header may arrive split: with 3 bytes kept from the last call, this takes 1 more and
      // leaves the rest for the body.
      const std::size_t take = std::min<std::size_t>(4 - headerHave_, bytes.size() - i);
      std::copy_n(bytes.data() + i, take, header_ + headerHave_);
      headerHave_ += take;
      i += take;
      if (headerHave_ < 4) break;
      length_ = GetLe32(header_);
      if (!LengthInRange(length_)) {
        broken_ = true;
        LogBadLength(log);
        return false;
      }
      // Zero here together with inBody_ false is what Finish recognises as a message boundary.
      headerHave_ = 0;
      body_.clear();
      // An empty message must be queued now: the body branch runs only while input remains, so a
      // header ending the chunk would otherwise look like a truncated body to Finish.
      if (length_ == 0) {
        ready_.emplace_back();
        continue;
      }
      inBody_ = true;
      continue;
    }
    const std::size_t want = static_cast<std::size_t>(length_) - body_.size();
    const std::size_t take = std::min(want, bytes.size() - i);
    body_.append(bytes.data() + i, take);
    i += take;
    if (body_.size() == static_cast<std::size_t>(length_)) {
      ready_.push_back(std::move(body_));
      // A moved-from string has unspecified contents, so the member gets a known empty value.
      body_ = std::string();
      inBody_ = false;
    }
  }
  return true;
}

bool PipeFramer::Next(std::string& message) {
  if (ready_.empty()) return false;
  message = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

bool PipeFramer::Finish(int err, std::string& log) {
  // The failure that broke the stream has already been logged, so no second line is added.
  if (broken_) return false;
  if (!inBody_ && headerHave_ == 0 && err == 0) return true;
  if (!inBody_) {
    LogLine(log, "!RPM#1", err, static_cast<long long>(headerHave_));
  } else {
    LogLine(log, "!RPM#2", err, 0, length_, static_cast<long long>(body_.size()));
  }
  broken_ = true;
  body_ = std::string();
  return false;
}

PipeStatus PumpPipe(int fd, PipeFramer& framer, std::string& log) {
  if (framer.broken()) return PipeStatus::kFailed;
  // At most 1 MiB per call, so a child that writes without pause cannot hold the
  // event loop; the readable fd brings us back.
  char buf[64 * 1024];
  // Interrupted reads use up a round too, so the loop is bounded even under a stream of signals.
  for (int round = 0; round < 16; ++round) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (!framer.Feed(std::string_view(buf, static_cast<std::size_t>(n)), log))
        return PipeStatus::kFailed;
      continue;
    }
    if (n == 0) return framer.Finish(0, log) ? PipeStatus::kEnded : PipeStatus::kFailed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return PipeStatus::kOpen;
    framer.Finish(errno, log);
    return PipeStatus::kFailed;
  }
  // Data may still be waiting after the last round, so the caller's watch has to report a
  // descriptor that stays readable, not just new arrivals.
  return PipeStatus::kOpen;
}

// ---- PipeSendQueue ----------------------------------------------------------

void PipeSendQueue::Push(std::string_view body) {
  // Drops the sent prefix only once it is at least half the buffer, so an erase never moves more
  // bytes than were sent. With 100 of 150 sent, 50 move; with 60 of 150 sent, nothing is erased.
  if (sent_ > 0 && sent_ * 2 >= pending_.size()) {
    pending_.erase(0, sent_);
    sent_ = 0;
  }
  pending_ += FramePipeMessage(body);
}

// A write may stop anywhere, even inside a header; sent_ marks the spot, and the next Flush must
// continue there on the same pipe to keep the framing intact.
int PipeSendQueue::Flush(int fd) {
  while (sent_ < pending_.size()) {
    const ssize_t n = ::write(fd, pending_.data() + sent_, pending_.size() - sent_);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return errno;
    }
    sent_ += static_cast<std::size_t>(n);
  }
  pending_.clear();
  sent_ = 0;
  return 0;
}

}  // namespace platform
