/*
 * Finds the running program's folder and the resource folder relative to it.
 */
#include "platform/Paths.h"

#include <cstdlib>

namespace platform {

std::filesystem::path ExecutableDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

std::filesystem::path ResourceDir() {
  // An empty variable counts as unset.
  if (const char* dir = std::getenv("ZEMBO_SHARE_DIR"); dir && *dir) return dir;
  // An executable in /opt/x/bin gives /opt/x/share/zembostats.
  return (ExecutableDir() / ".." / "share" / "zembostats").lexically_normal();
}

}  // namespace platform
