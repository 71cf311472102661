#include "browser/ChromiumProfile.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "browser/ChromiumArgs.h"
#include "db/Numbers.h"
#include "db/TextUtil.h"
#include "platform/DataPaths.h"
#include "platform/JobFiles.h"

namespace browser {
namespace {

constexpr std::string_view kTempPrefix = "profile-";
constexpr std::string_view kCachePrefix = "cache-";

bool ProcessAlive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// The pid of a temporary folder's name "profile-<pid>-XXXXXX" or "cache-<pid>-XXXXXX";
// 0 when it is neither.
pid_t TempFolderPid(const std::string& name) {
  std::string_view rest = name;
  if (rest.starts_with(kTempPrefix)) rest.remove_prefix(kTempPrefix.size());
  else if (rest.starts_with(kCachePrefix)) rest.remove_prefix(kCachePrefix.size());
  else return 0;
  std::size_t used = 0;
  const std::int64_t pid = ParseInt64Prefix(rest, &used);
  if (used == 0 || used >= rest.size() || rest[used] != '-' || rest[0] == '-' || rest[0] == '+')
    return 0;
  return static_cast<pid_t>(pid);
}

}  // namespace

bool ProfileInUse(const std::filesystem::path& profileDir) {
  // Chromium's lock is a symbolic link to "<host>-<pid>".
  char target[PATH_MAX];
  const ssize_t n = readlink((profileDir / "SingletonLock").c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  const std::string text(target, static_cast<std::size_t>(n));
  const auto dash = text.rfind('-');
  if (dash == std::string::npos || text.substr(0, dash) != HostName()) return false;
  std::size_t used = 0;
  const std::int64_t pid = ParseInt64Prefix(std::string_view(text).substr(dash + 1), &used);
  return used > 0 && ProcessAlive(static_cast<pid_t>(pid));
}

void SweepStaleProfiles(const std::filesystem::path& jobDir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(jobDir, ec)) {
    const pid_t pid = TempFolderPid(entry.path().filename().string());
    if (pid == 0 || pid == getpid() || ProcessAlive(pid)) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

namespace {

// A new private folder "<prefix><pid>-XXXXXX" in the job folder, stale ones swept first.
std::filesystem::path MakeTempFolder(const std::filesystem::path& jobDir, std::string_view prefix) {
  std::error_code ec;
  if (!platform::EnsurePrivateDir(jobDir, ec)) throw std::system_error(ec, "job folder " + jobDir.string());
  SweepStaleProfiles(jobDir);
  std::string pattern = (jobDir / (std::string(prefix) + std::to_string(getpid()) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) {
    throw std::system_error(errno, std::generic_category(), "temporary folder in " + jobDir.string());
  }
  return pattern;
}

}  // namespace

void TurnOffPasswordSaving(const std::filesystem::path& profileDir,
                           const std::function<void(std::string_view)>& log) {
  // What the browser reads of them; a value already as wanted is left as it is.
  static const char* const kOff[][2] = {
      {"credentials_enable_service", nullptr},  // offer to save passwords
      {"credentials_enable_autosignin", nullptr},
      {"profile", "password_manager_leak_detection"},
      {"autofill", "profile_enabled"},  // addresses and what forms were filled with
      {"autofill", "credit_card_enabled"},
  };
  const auto dir = profileDir / "Default";
  const auto file = dir / "Preferences";
  std::error_code ec;
  if (!platform::EnsurePrivateDir(dir, ec)) {
    if (log) log("password saving not turned off: " + dir.string() + ": " + ec.message());
    return;
  }
  std::string text;
  nlohmann::json prefs = nlohmann::json::object();
  if (ReadFileToString(text, file.string()) == 0) {
    // A file the browser cannot read it replaces with its defaults: nothing is lost here.
    prefs = nlohmann::json::parse(text, nullptr, false);
    if (!prefs.is_object()) prefs = nlohmann::json::object();
  }
  bool changed = false;
  for (const auto& [first, second] : kOff) {
    nlohmann::json* value = &prefs[first];
    if (second) {
      if (!value->is_object()) *value = nlohmann::json::object();
      value = &(*value)[second];
    }
    if (*value != false) {
      *value = false;
      changed = true;
    }
  }
  if (!changed) return;
  // Written aside and renamed over, so that the browser never reads half a file.
  const auto written = dir / "Preferences.zembo-new";
  int err = platform::WriteJobFile(written, prefs.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (err == 0 && ::rename(written.c_str(), file.c_str()) != 0) err = errno;
  if (err != 0) {
    std::filesystem::remove(written, ec);
    if (log) log("password saving not turned off: " + file.string() + ": " + std::strerror(err));
  }
}

ChromiumProfile::ChromiumProfile(const std::filesystem::path& dataDir,
                                 const std::filesystem::path& jobDir, std::int64_t accountItemId,
                                 std::string_view cache,
                                 const std::function<void(std::string_view)>& log) {
  if (UsesAccountProfile(cache)) {
    const auto dir = dataDir / "profiles" / std::to_string(accountItemId);
    std::error_code ec;
    if (!platform::EnsurePrivateDir(dataDir / "profiles", ec) ||
        !platform::EnsurePrivateDir(dir, ec)) {
      throw std::system_error(ec, "profile folder " + dir.string());
    }
    if (!ProfileInUse(dir)) {
      // The caches the profile held before they moved out of it, and the passwords the
      // browser's own store saved before its saving was turned off.
      for (const char* stale : {"Default/Cache", "Default/Code Cache", "Default/Login Data",
                                "Default/Login Data-journal", "Default/Login Data For Account",
                                "Default/Login Data For Account-journal"}) {
        std::error_code ignored;
        std::filesystem::remove_all(dir / stale, ignored);
      }
      cacheDir_ = MakeTempFolder(jobDir, kCachePrefix);
      path_ = dir;
      persistCookies_ = PersistsSessionCookies(cache);
      TurnOffPasswordSaving(path_, log);
      return;
    }
    if (log) log("the account's browser profile is in use; this job uses a temporary one");
  }
  path_ = MakeTempFolder(jobDir, kTempPrefix);
  cacheDir_ = path_;
  temporary_ = true;
  TurnOffPasswordSaving(path_, log);
}

ChromiumProfile::~ChromiumProfile() {
  std::error_code ignored;
  std::filesystem::remove_all(cacheDir_, ignored);
}

std::string ChromiumProfile::cacheSwitch() const { return "--disk-cache-dir=" + cacheDir_.string(); }

std::filesystem::path ChromiumProfile::sessionCookiesFile() const {
  return persistCookies_ ? path_ / "zembo-session-cookies.json" : std::filesystem::path();
}

}  // namespace browser
