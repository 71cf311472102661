/*
 * Works out the program's folders from environment variables and answers small questions about
 * what stands at a path. The folder functions only compute a path and never touch the disk;
 * EnsurePrivateDir alone creates a folder or changes a mode. Nothing is cached, so a changed
 * variable shows in the next call.
 */
#include "platform/DataPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

// A variable that is set but empty counts as unset, so callers need only test for an empty path.
std::filesystem::path EnvPath(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}

std::filesystem::path HomeDir() {
  // The fallback keeps the result absolute: without HOME, DataDir gives /.local/share/zembostats,
  // not a path that depends on the working directory.
  std::filesystem::path home = EnvPath("HOME");
  return home.empty() ? std::filesystem::path("/") : home;
}

}  // namespace

std::filesystem::path DataDir() {
  if (auto home = EnvPath("ZEMBO_HOME"); !home.empty()) return home;
  if (auto data = EnvPath("XDG_DATA_HOME"); !data.empty()) return data / "zembostats";
  return HomeDir() / ".local" / "share" / "zembostats";
}

std::filesystem::path ConfigDir() {
  if (auto config = EnvPath("XDG_CONFIG_HOME"); !config.empty()) return config / "zembostats";
  return HomeDir() / ".config" / "zembostats";
}

std::filesystem::path RuntimeDir() {
  const std::filesystem::path runtime = EnvPath("XDG_RUNTIME_DIR");
  // Appending to an empty path would give the relative path "zembostats", so the empty one is
  // passed on.
  return runtime.empty() ? runtime : runtime / "zembostats";
}

std::string FolderText(const std::filesystem::path& dir) {
  std::string text = dir.string();
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

bool EnsurePrivateDir(const std::filesystem::path& dir, std::error_code& ec) {
  ec.clear();
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      ec = std::make_error_code(std::errc::not_a_directory);
      return false;
    }
    // 077 covers the group and other bits: 0700 passes here, while 0750 leaves 050 and goes on to
    // the owner check.
    if ((st.st_mode & 077) == 0) return true;
    // Another user's folder is not ours to change, and not private to us either.
    if (st.st_uid != ::getuid()) {
      ec = std::make_error_code(std::errc::permission_denied);
      return false;
    }
    // The mask only takes bits away: 0755 becomes 0700, but 0500 would not gain write permission.
    if (::chmod(dir.c_str(), st.st_mode & 0700) != 0) {
      ec = std::error_code(errno, std::generic_category());
      return false;
    }
    return true;
  }
  // The root is its own parent, which the second test catches. Missing parents get the default
  // mode; only the last folder is made 0700.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return false;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    ec = std::error_code(errno, std::generic_category());
    return false;
  }
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string NotAFileKind(unsigned mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "something else";
}

std::string NotAFileKind(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? NotAFileKind(st.st_mode) : std::string();
}

}  // namespace platform
