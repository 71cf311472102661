#pragma once
// The processes below a given one, read from /proc: tests that kill a browser's
// renderer find it here.
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// The descendants of `root` whose command line holds `marker` ("--type=renderer").
inline std::vector<pid_t> DescendantsWith(pid_t root, const std::string& marker) {
  std::map<pid_t, pid_t> parentOf;
  std::map<pid_t, std::string> commandOf;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) continue;
    const pid_t pid = std::stoi(name);
    parentOf[pid] = std::stoi(text.substr(close + 4));  // ") S <ppid>"
    std::ifstream cmdline(entry.path() / "cmdline");
    commandOf[pid] = std::string((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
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

}  // namespace testsupport
