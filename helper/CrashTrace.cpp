#include "helper/CrashTrace.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <charconv>

namespace helper {

namespace {

// A ring of the last kCrashTraceBytes bytes.
char g_ring[kCrashTraceBytes];
std::size_t g_written = 0;  // bytes ever appended

char g_path[4096];

void Append(const char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) g_ring[(g_written + i) % kCrashTraceBytes] = text[i];
  g_written += n;
}

void AppendNumber(const char* prefix, std::int64_t value) {
  char buffer[32];
  const std::size_t p = strlen(prefix);
  memcpy(buffer, prefix, p);
  const auto r = std::to_chars(buffer + p, buffer + sizeof buffer, value);
  Append(buffer, static_cast<std::size_t>(r.ptr - buffer));
}

void WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w <= 0) return;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

void OnCrash(int sig) {
  if (g_path[0] != '\0') {
    const int fd = open(g_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      char head[64] = "Helper crash (signal ";
      std::size_t n = strlen(head);
      const auto r = std::to_chars(head + n, head + sizeof head - 4, sig);
      n = static_cast<std::size_t>(r.ptr - head);
      memcpy(head + n, ")\r\n", 3);
      WriteAll(fd, head, n + 3);
      const std::size_t have = g_written < kCrashTraceBytes ? g_written : kCrashTraceBytes;
      const std::size_t start = (g_written - have) % kCrashTraceBytes;
      const std::size_t first = have < kCrashTraceBytes - start ? have : kCrashTraceBytes - start;
      WriteAll(fd, g_ring + start, first);
      WriteAll(fd, g_ring, have - first);
      close(fd);
    }
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void CrashTraceProgram(std::int64_t programId) { AppendNumber("\r\nP", programId); }

void CrashTraceLine(int line) { AppendNumber(",", line); }

std::string CrashTraceText() {
  const std::size_t have = g_written < kCrashTraceBytes ? g_written : kCrashTraceBytes;
  std::string out;
  out.reserve(have);
  for (std::size_t i = g_written - have; i < g_written; ++i) out.push_back(g_ring[i % kCrashTraceBytes]);
  return out;
}

void ClearCrashTrace() { g_written = 0; }

void InstallCrashHandler(const std::string& path) {
  const std::size_t n = path.size() < sizeof g_path - 1 ? path.size() : 0;
  memcpy(g_path, path.data(), n);
  g_path[n] = '\0';
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction sa{};
    sa.sa_handler = OnCrash;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace helper
