#include "browser/CdpTransport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include "browser/TaskWorker.h"
#include "platform/Process.h"

namespace browser {

std::string ReplaceLoneSurrogateEscapes(std::string_view text) {
  auto hex4 = [&](std::size_t at) -> int {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int value = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
      const char c = text[k];
      const int d = c >= '0' && c <= '9' ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return -1;
      value = value * 16 + d;
    }
    return value;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    const int unit = hex4(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int low = hex4(i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 12;
      } else {
        out += "\\uFFFD";
        i += 6;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(text.substr(i, 2));  // any other escape, kept whole
      i += 2;
    }
  }
  return out;
}

CdpTransport::CdpTransport(int readFd, int writeFd, Callbacks callbacks)
    : readFd_(readFd), writeFd_(writeFd), callbacks_(std::move(callbacks)) {
  platform::IgnoreSigpipe();
  // Our end only: writes wait in poll, where a stop can end them.
  platform::SetNonBlocking(writeFd_);
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    const int err = errno;
    close(readFd_);
    close(writeFd_);
    throw std::system_error(err, std::generic_category(), "eventfd");
  }
}

CdpTransport::~CdpTransport() {
  StopReader();
  close(wakeFd_);
  close(readFd_);
  close(writeFd_);
}

void CdpTransport::Start() {
  std::lock_guard lock(readerMutex_);
  reader_ = std::thread([this] { ReadLoop(); });
}

void CdpTransport::StopReader() {
  std::lock_guard lock(readerMutex_);
  if (!reader_.joinable()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = write(wakeFd_, &one, sizeof one);
  reader_.join();
}

bool CdpTransport::Send(std::string_view text) {
  if (text.size() >= kMaxMessageBytes) return false;
  const int stopFd = TaskWorker::StopFdOfThisThread();
  std::lock_guard lock(writeMutex_);
  if (writeBroken_) return false;
  // One message and its terminator go out together, never interleaved with another.
  static const char kNul = '\0';
  const std::size_t total = text.size() + 1;
  std::size_t sent = 0;
  while (sent < total) {
    iovec parts[2];
    int count = 0;
    if (sent < text.size()) parts[count++] = {const_cast<char*>(text.data() + sent), text.size() - sent};
    parts[count++] = {const_cast<char*>(&kNul), 1};
    const ssize_t n = writev(writeFd_, parts, count);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      writeBroken_ = true;
      return false;
    }
    pollfd fds[2] = {{writeFd_, POLLOUT, 0}, {stopFd, POLLIN, 0}};
    if (poll(fds, stopFd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) {
      writeBroken_ = true;
      return false;
    }
    if (stopFd >= 0 && (fds[1].revents & POLLIN)) {
      writeBroken_ = sent > 0;  // the browser would read the rest of it as a message
      return false;
    }
  }
  return true;
}

namespace {

nlohmann::json ParseWhole(std::string_view text) {
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  // Page strings may hold lone surrogates, which the browser escapes as such and the
  // JSON parser refuses: read them as U+FFFD rather than lose the message.
  if (message.is_discarded()) message = nlohmann::json::parse(ReplaceLoneSurrogateEscapes(text), nullptr, false);
  return message;
}

// Puts `value` in place of the first string equal to `marker`; false when there is none.
bool PutBack(nlohmann::json& node, const std::string& marker, std::string_view value) {
  if (node.is_string()) {
    if (node.get_ref<const std::string&>() != marker) return false;
    node = std::string(value);
    return true;
  }
  if (node.is_structured())
    for (auto& child : node)
      if (PutBack(child, marker, value)) return true;
  return false;
}

}  // namespace

nlohmann::json ParseCdpMessage(std::string_view text) {
  // The parser reads a string a byte at a time: for a piece of a captured answer (IO.read's
  // Base64 "data", a MiB) that takes longer than the browser's whole read, and a capture of
  // 64 MiB minutes in a slow build. A long "data" value without escapes is taken out before
  // the parse and put back as it came: such a value is its own text.
  constexpr std::size_t kLong = std::size_t(64) << 10;
  constexpr std::string_view kKey = "\"data\":\"";
  const std::size_t key = text.size() >= kLong ? text.find(kKey) : std::string_view::npos;
  if (key == std::string_view::npos) return ParseWhole(text);
  const std::size_t from = key + kKey.size();
  const std::size_t to = text.find('"', from);
  if (to == std::string_view::npos || to - from < kLong || text.substr(from, to - from).find('\\') != std::string_view::npos)
    return ParseWhole(text);
  static const std::string kMarker = "\x01zembo-cut\x01";
  const std::string rest = std::string(text.substr(0, from)) + "\\u0001zembo-cut\\u0001" + std::string(text.substr(to));
  nlohmann::json message = ParseWhole(rest);
  if (message.is_discarded() || !PutBack(message, kMarker, text.substr(from, to - from))) return ParseWhole(text);
  return message;
}

std::string_view EventMethodOf(std::string_view head) {
  constexpr std::string_view kStart = "{\"method\":\"";
  if (!head.starts_with(kStart)) return {};
  const std::size_t end = head.find('"', kStart.size());
  if (end == std::string_view::npos) return {};
  return head.substr(kStart.size(), end - kStart.size());
}

void CdpTransport::ReadLoop() {
  std::string buffer;       // the message being read, and whatever follows it
  std::size_t scanned = 0;  // bytes of buffer already known to hold no NUL
  // The message being dropped as it streams in: whether it is one to report, its first
  // bytes and how many bytes it had so far.
  bool dropping = false, oversized = false;
  std::string head;
  std::size_t dropped = 0;
  const auto skipped = [&](std::string_view text) {
    const std::string_view method = EventMethodOf(text.substr(0, kOversizedHeadBytes));
    if (method.empty()) return false;
    for (const std::string& name : callbacks_.skippedEvents)
      if (method == name) return true;
    return false;
  };
  char chunk[65536];
  for (;;) {
    pollfd fds[2] = {{readFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) return;  // stopped by the destructor: no onClosed
    if (!fds[0].revents) continue;
    const ssize_t n = read(readFd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (n == 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));

    std::size_t start = 0;
    for (;;) {
      const std::size_t nul = buffer.find('\0', std::max(start, scanned));
      const std::size_t end = nul == std::string::npos ? buffer.size() : nul;
      const std::string_view text(buffer.data() + start, end - start);
      if (!dropping && (skipped(text) || text.size() >= kMaxMessageBytes)) {
        dropping = true;
        oversized = text.size() >= kMaxMessageBytes;
        head.assign(text.substr(0, kOversizedHeadBytes));
      }
      if (dropping) {
        dropped += text.size();
        if (nul == std::string::npos) {
          start = buffer.size();
          break;
        }
        if (oversized && callbacks_.onOversized) callbacks_.onOversized(head, dropped + 1);
        dropping = oversized = false;
        dropped = 0;
        start = nul + 1;
        continue;
      }
      if (nul == std::string::npos) break;
      nlohmann::json message = ParseCdpMessage(text);
      if (message.is_discarded()) {
        if (callbacks_.onBadMessage) callbacks_.onBadMessage(text, "not JSON");
      } else if (callbacks_.onMessage) {
        callbacks_.onMessage(std::move(message));
      }
      start = nul + 1;
    }
    buffer.erase(0, start);
    scanned = buffer.size();
  }
  if (callbacks_.onClosed) callbacks_.onClosed();
}

}  // namespace browser
