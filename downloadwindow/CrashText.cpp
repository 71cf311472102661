#include "downloadwindow/CrashText.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace dlwin {

namespace {

char gPath[4096];  // the crash text path, fixed before any handler can run
char gAltStack[64 * 1024];

int OpenCrashText() {
  if (gPath[0] == '\0') return -1;
  return open(gPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void OnFatalSignal(int sig) {
  const int fd = OpenCrashText();
  if (fd >= 0) {
    char line[32] = "Signal ";
    std::size_t len = 7;
    char digits[12];
    int n = 0;
    for (int v = sig; v > 0 || n == 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    while (n > 0) line[len++] = digits[--n];
    line[len++] = '\n';
    WriteAll(fd, line, len);
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);
    close(fd);
  }
  _exit(0);
}

}  // namespace

void InstallCrashHandlers(const std::filesystem::path& textPath) {
  const std::string path = textPath.string();
  if (path.size() < sizeof gPath) {
    std::memcpy(gPath, path.c_str(), path.size() + 1);
  } else {
    gPath[0] = '\0';
  }
  // backtrace loads its unwinder on first use; do that now, not in a handler.
  void* warm[1];
  backtrace(warm, 1);

  stack_t alt{};
  alt.ss_sp = gAltStack;
  alt.ss_size = sizeof gAltStack;
  sigaltstack(&alt, nullptr);
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(sig, &sa, nullptr);
}

void WriteCrashWhat(std::string_view message) {
  const int fd = OpenCrashText();
  if (fd < 0) return;
  std::string text = "What: ";
  text.append(message.substr(0, 4096));
  text.push_back('\n');
  WriteAll(fd, text.data(), text.size());
  close(fd);
}

}  // namespace dlwin
