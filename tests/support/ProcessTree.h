#pragma once
// The processes below a given one, read from /proc: tests that kill a browser's
// renderer find it here; whether any process is left that belongs to a test; a child
// that a test holds (running, or a zombie).
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// The whole of a /proc file, read with read(2): a process that ends meanwhile is an
// empty text, not an exception from a stream.
inline std::string ReadProcText(const std::filesystem::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// The descendants of `root` whose command line holds `marker` ("--type=renderer").
inline std::vector<pid_t> DescendantsWith(pid_t root, const std::string& marker) {
  std::map<pid_t, pid_t> parentOf;
  std::map<pid_t, std::string> commandOf;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = ReadProcText(entry.path() / "stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) continue;
    const pid_t pid = std::stoi(name);
    parentOf[pid] = std::stoi(text.substr(close + 4));  // ") S <ppid>"
    commandOf[pid] = ReadProcText(entry.path() / "cmdline");
  }
  std::vector<pid_t> found;
  for (const auto& [pid, command] : commandOf) {
    if (command.find(marker) == std::string::npos) continue;
    for (pid_t p = parentOf[pid]; p > 1; p = parentOf.count(p) ? parentOf[p] : 0) {
      if (p == root) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// True once no process's command line holds `needle` (a test's private folder, which
// its browsers' profiles live in); waits at most `wait` for stragglers.
inline bool NoProcessMentions(const std::string& needle, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string cmdline = ReadProcText(entry.path() / "cmdline");
      if (cmdline.find(needle) != std::string::npos) {
        found = true;
        break;
      }
    }
    if (!found) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// What the browser's profile lock (SingletonLock) says of a process of this computer:
// "<host name>-<pid>".
inline std::string ProfileLockText(pid_t pid) {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return std::string(host) + "-" + std::to_string(pid);
}

// A child of the test, killed and reaped with the object: it runs `argv` (with an empty
// one it ends at once); a zombie waits until it has ended and stays unreaped.
class HeldChild {
 public:
  HeldChild(std::vector<std::string> argv, bool zombie) {
    pid_ = fork();
    if (pid_ == 0) {
      // A group of its own, so that whatever it starts (a shell's command) ends with it.
      setpgid(0, 0);
      if (argv.empty()) _exit(0);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);  // either side may come first
    siginfo_t info{};
    if (zombie) waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  }
  ~HeldChild() {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  HeldChild(const HeldChild&) = delete;
  HeldChild& operator=(const HeldChild&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace testsupport
