#include "browser/ChromiumProfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "browser/Chromium.h"
#include "browser/ChromiumArgs.h"
#include "db/Numbers.h"
#include "db/TextUtil.h"
#include "platform/DataPaths.h"
#include "platform/JobFiles.h"
#include "platform/Process.h"

namespace browser {
namespace {

constexpr std::string_view kTempPrefix = "profile-";
constexpr std::string_view kCachePrefix = "cache-";

// What /proc says of a process: its state letter ('R', 'S', 'Z' for a zombie...) and
// its parent; state 0 when there is no such process.
struct ProcState {
  char state = 0;
  pid_t parent = 0;
};
ProcState ReadProcState(pid_t pid) {
  ProcState out;
  std::string text;
  if (pid <= 0 || ReadFileToString(text, "/proc/" + std::to_string(pid) + "/stat") != 0) return out;
  // "pid (name) S ppid ...": the name may hold blanks and parentheses.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 4 > text.size()) return out;
  out.state = text[close + 2];
  out.parent = static_cast<pid_t>(ParseInt64Prefix(std::string_view(text).substr(close + 4)));
  return out;
}

// A process that runs: neither gone nor a zombie waiting for its parent.
bool ProcessRuns(pid_t pid) {
  const char state = ReadProcState(pid).state;
  return state != 0 && state != 'Z' && state != 'X';
}

std::string ProcLink(pid_t pid, const char* name) {
  char target[PATH_MAX];
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// The executable of a process of this user ("" for another user's or a gone one); a
// file replaced since it started (a browser updated under a running one) still counts.
std::string OwnProcessExecutable(pid_t pid) {
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0 || st.st_uid != ::geteuid()) return {};
  std::string exe = ProcLink(pid, "exe");
  if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
  return exe;
}

// True when the process is the browser on this profile: a running process of this
// user, the browser's executable, started with --user-data-dir naming the profile.
bool BrowserOnProfile(pid_t pid, const std::filesystem::path& profileDir) {
  if (!ProcessRuns(pid)) return false;
  std::error_code ec;
  const std::string exe = OwnProcessExecutable(pid);
  if (exe.empty() || exe != std::filesystem::weakly_canonical(kChromiumPath, ec).string()) return false;
  std::string args;
  if (ReadFileToString(args, "/proc/" + std::to_string(pid) + "/cmdline") != 0) return false;
  constexpr std::string_view kSwitch = "--user-data-dir=";
  for (std::size_t at = 0; at < args.size();) {
    std::size_t end = args.find('\0', at);
    if (end == std::string::npos) end = args.size();
    const std::string_view arg = std::string_view(args).substr(at, end - at);
    if (arg.starts_with(kSwitch) && std::filesystem::equivalent(std::string(arg.substr(kSwitch.size())), profileDir, ec))
      return true;
    at = end + 1;
  }
  return false;
}

// "process 4242 (/usr/lib/chromium/chromium, started by process 4100 "stats")".
std::string DescribeProcess(pid_t pid) {
  std::string text = "process " + std::to_string(pid) + " (" + OwnProcessExecutable(pid);
  if (const pid_t parent = ReadProcState(pid).parent; parent > 0) {
    std::string name;
    ReadFileToString(name, "/proc/" + std::to_string(parent) + "/comm");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    text += ", started by process " + std::to_string(parent);
    if (!name.empty()) text += " \"" + name + "\"";
  }
  return text + ")";
}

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

std::string ProfileHolder(const std::filesystem::path& profileDir) {
  // Chromium's lock is a symbolic link to "<host>-<pid>".
  const auto lock = profileDir / "SingletonLock";
  char target[PATH_MAX];
  const ssize_t n = readlink(lock.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  const std::string text(target, static_cast<std::size_t>(n));
  const auto dash = text.rfind('-');
  std::size_t used = 0;
  const std::int64_t pid =
      dash == std::string::npos ? 0 : ParseInt64Prefix(std::string_view(text).substr(dash + 1), &used);
  if (dash != std::string::npos && dash > 0 && text.substr(0, dash) != HostName()) {
    // This computer cannot tell whether that browser still runs: the user can.
    return "process " + std::to_string(pid) + " on the computer \"" + text.substr(0, dash) +
           "\" (when that computer no longer uses this folder, remove its file SingletonLock)";
  }
  if (used > 0 && BrowserOnProfile(static_cast<pid_t>(pid), profileDir))
    return DescribeProcess(static_cast<pid_t>(pid)) + ", the browser of another job or window of this account";
  // A stale lock (its browser gone, a zombie, or a process that is not this profile's
  // browser: the number used again): taken over, so that the browser never acts on
  // that process. Its socket and cookie links go with it.
  for (const char* name : {"SingletonLock", "SingletonSocket", "SingletonCookie"}) {
    std::error_code ignored;
    std::filesystem::remove(profileDir / name, ignored);
  }
  return {};
}

std::string ProfileInUseText(const std::filesystem::path& dataDir, std::int64_t accountItemId,
                             std::string_view holder) {
  return "the account's browser profile " + (dataDir / "profiles" / std::to_string(accountItemId)).string() +
         " is in use by " + std::string(holder);
}

namespace {

// Removes the temporary profiles and cache folders in jobDir of the processes `gone`
// names; the folders removed.
std::vector<std::filesystem::path> RemoveTempFolders(const std::filesystem::path& jobDir,
                                                     const std::function<bool(pid_t)>& gone) {
  std::vector<std::filesystem::path> removed;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(jobDir, ec)) {
    const pid_t pid = TempFolderPid(entry.path().filename().string());
    if (pid == 0 || !gone(pid)) continue;
    std::error_code failed;
    std::filesystem::remove_all(entry.path(), failed);
    if (!failed) removed.push_back(entry.path());
  }
  return removed;
}

}  // namespace

std::vector<std::filesystem::path> SweepStaleProfiles(const std::filesystem::path& jobDir) {
  return RemoveTempFolders(jobDir, [](pid_t pid) { return pid != getpid() && !ProcessRuns(pid); });
}

std::vector<std::filesystem::path> RemoveJobProfiles(const std::filesystem::path& jobDir, pid_t jobPid) {
  return RemoveTempFolders(jobDir, [jobPid](pid_t pid) { return pid == jobPid; });
}

std::string LeftFolderText(const std::filesystem::path& folder) {
  const pid_t pid = TempFolderPid(folder.filename().string());
  return "removed " + folder.string() + ": the temporary browser " +
         (folder.filename().string().starts_with(kTempPrefix) ? "profile" : "cache") + " of job process " +
         std::to_string(pid) + ", which ended without removing it";
}

namespace {

// A new private folder "<prefix><pid>-XXXXXX" in the job folder, stale ones swept first
// (each named to `log`).
std::filesystem::path MakeTempFolder(const std::filesystem::path& jobDir, std::string_view prefix,
                                     const std::function<void(std::string_view)>& log) {
  std::error_code ec;
  if (!platform::EnsurePrivateDir(jobDir, ec)) throw std::system_error(ec, "job folder " + jobDir.string());
  for (const std::filesystem::path& left : SweepStaleProfiles(jobDir))
    if (log) log(LeftFolderText(left));
  std::string pattern = (jobDir / (std::string(prefix) + std::to_string(getpid()) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) {
    throw std::system_error(errno, std::generic_category(), "temporary folder in " + jobDir.string());
  }
  return pattern;
}

}  // namespace

void TurnOffSavedPagesAndPasswords(const std::filesystem::path& profileDir,
                                  const std::function<void(std::string_view)>& log) {
  // What the browser reads of them; a value already as wanted is left as it is.
  struct Wanted {
    const char* first;
    const char* second;
    bool value;
  };
  static const Wanted kWanted[] = {
      {"credentials_enable_service", nullptr, false},  // offer to save passwords
      {"credentials_enable_autosignin", nullptr, false},
      {"profile", "password_manager_leak_detection", false},
      {"autofill", "profile_enabled", false},  // addresses and what forms were filled with
      {"autofill", "credit_card_enabled", false},
      {"history", "saving_disabled", true},  // the addresses visited, and what is built on them
  };
  const auto dir = profileDir / "Default";
  const auto file = dir / "Preferences";
  std::error_code ec;
  if (!platform::EnsurePrivateDir(dir, ec)) {
    if (log) log("password saving and history not turned off: " + dir.string() + ": " + ec.message());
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
  for (const auto& [first, second, wanted] : kWanted) {
    nlohmann::json* value = &prefs[first];
    if (second) {
      if (!value->is_object()) *value = nlohmann::json::object();
      value = &(*value)[second];
    }
    if (*value != wanted) {
      *value = wanted;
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
    if (log) log("password saving and history not turned off: " + file.string() + ": " + std::strerror(err));
  }
}

void RemovePagesAndAddresses(const std::filesystem::path& profileDir) {
  // The caches the profile held before they moved out of it, the service workers that
  // sites registered with what they keep (their scripts and Cache Storage: pages as a
  // site sent them, or made up), the passwords the browser's own store saved before its
  // saving was turned off, and every store of the addresses the browser went to: history
  // and what is built on it, the open tabs kept for a restore, the pages' icons, the
  // address bar's predictions.
  static const char* const kStores[] = {
      "Default/Cache", "Default/Code Cache", "Default/Service Worker", "Default/Login Data",
      "Default/Login Data For Account",
      "Default/History", "Default/Top Sites", "Default/Visited Links", "Default/Favicons",
      "Default/Shortcuts", "Default/Network Action Predictor", "Default/Sessions",
      "Default/Sessions_Encrypted", "Default/Current Session", "Default/Current Tabs",
      "Default/Last Session", "Default/Last Tabs", "segmentation_platform/ukm_db",
  };
  for (const char* store : kStores) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      std::error_code ignored;
      std::filesystem::remove_all(profileDir / (std::string(store) + suffix), ignored);
    }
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
    heldBy_ = ProfileHolder(dir);
    if (heldBy_.empty()) {
      RemovePagesAndAddresses(dir);
      cacheDir_ = MakeTempFolder(jobDir, kCachePrefix, log);
      platform::RemoveAtTermination(cacheDir_);  // a job stopped by SIGTERM still removes it
      path_ = dir;
      persistCookies_ = PersistsSessionCookies(cache);
      TurnOffSavedPagesAndPasswords(path_, log);
      return;
    }
  }
  path_ = MakeTempFolder(jobDir, kTempPrefix, log);
  cacheDir_ = path_;
  temporary_ = true;
  platform::RemoveAtTermination(cacheDir_);
  TurnOffSavedPagesAndPasswords(path_, log);
}

ChromiumProfile::~ChromiumProfile() {
  std::error_code ignored;
  std::filesystem::remove_all(cacheDir_, ignored);
  platform::RemoveAtTermination(cacheDir_, false);
  if (!temporary_) RemovePagesAndAddresses(path_);
}

std::string ChromiumProfile::cacheSwitch() const { return "--disk-cache-dir=" + cacheDir_.string(); }

std::filesystem::path ChromiumProfile::sessionCookiesFile() const {
  return persistCookies_ ? path_ / "zembo-session-cookies.json" : std::filesystem::path();
}

}  // namespace browser
