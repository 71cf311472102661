#include "app/DatabaseReplace.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/LogFile.h"
#include "app/MessageBox.h"
#include "db/ResString.h"
#include "platform/DataPaths.h"
#include "platform/Process.h"

namespace {

constexpr int kTextLocked = 371;
constexpr int kTextUpdateError = 61223;
constexpr int kTextStillInUse = 61297;
constexpr int kTextNotReplacedAtStart = 61301;

// renameat2 without overwriting; 0 or errno.
int MoveNoReplace(int dir, const std::string& from, const std::string& to) {
  if (::syscall(SYS_renameat2, dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

void SyncDir(int dir) { ::fsync(dir); }

bool IsBareName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

void ConnectionRegistry::Register(ConnectionHolder* holder) {
  std::lock_guard<std::mutex> lock(mutex_);
  holders_.push_back(holder);
}

void ConnectionRegistry::Unregister(ConnectionHolder* holder) {
  std::lock_guard<std::mutex> lock(mutex_);
  holders_.erase(std::remove(holders_.begin(), holders_.end(), holder), holders_.end());
  released_.erase(std::remove(released_.begin(), released_.end(), holder), released_.end());
}

bool ConnectionRegistry::ReleaseAll() {
  std::vector<ConnectionHolder*> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (ConnectionHolder* h : holders_)
      if (std::find(released_.begin(), released_.end(), h) == released_.end()) pending.push_back(h);
  }
  bool all = true;
  for (ConnectionHolder* h : pending) {
    const bool released = h->ReleaseDatabase();
    std::lock_guard<std::mutex> lock(mutex_);
    asked_.erase(std::remove(asked_.begin(), asked_.end(), h), asked_.end());
    (released ? released_ : asked_).push_back(h);
    all = all && released;
  }
  return all;
}

void ConnectionRegistry::ReopenAll() {
  std::vector<ConnectionHolder*> resume;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    resume.swap(released_);
    resume.insert(resume.end(), asked_.begin(), asked_.end());
    asked_.clear();
  }
  for (ConnectionHolder* h : resume) h->ReopenDatabase();
}

ConnectionRegistry& DatabaseConnections() {
  static ConnectionRegistry registry;
  return registry;
}

bool ReplaceDatabaseFile(const DatabaseReplaceContext& context, const std::string& newFile,
                         const std::string& name) {
  ConnectionRegistry& connections = context.connections ? *context.connections : DatabaseConnections();
  const std::string target = context.folder + name;
  const std::string bak = name + ".bak";
  const std::string journal = name + "-journal";
  // The file replaced is kept (a damaged database): a journal beside it is its own and
  // goes aside with it, so the new file never meets it.
  const bool keep = !context.keepReplacedAs.empty();
  bool released = false;
  bool closed = false;

  auto fail = [&](const std::string& reason) {
    ShowMessage(LoadResString(kTextUpdateError) + "\r\n" + reason, kCaptionError, MB_ICONERROR);
    if (closed && !context.startUp) context.openDatabase();
    if (released) connections.ReopenAll();
    if (context.closeWindow) context.closeWindow();
    return false;
  };

  // Only a file of the data folder replaces only a file of the data folder.
  std::error_code ec;
  const auto folder = std::filesystem::weakly_canonical(context.folder, ec);
  const auto source = std::filesystem::weakly_canonical(newFile, ec);
  if (!IsBareName(name) || ec || source.parent_path() != folder) return fail("#DUE1");

  const int dir = ::open(context.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(LoadResString(kTextLocked));
  struct DirCloser {
    int fd;
    ~DirCloser() { ::close(fd); }
  } dirCloser{dir};
  const std::string sourceName = source.filename().string();

  // Workers pause and other processes let go of the file, or nothing is replaced.
  released = true;
  auto ready = [&] { return connections.ReleaseAll() && platform::ProcessesHoldingFile(target).empty(); };
  const bool free = ready() || (context.waitBusy && context.waitBusy(ready));
  // A journal belongs to the file it was written for: never separate them. Checked
  // after the wait, when a job that was ending has had its chance to finish its write.
  if (!free || (!keep && platform::FileExists(target + "-journal"))) {
    connections.ReopenAll();
    ShowMessageRes(context.startUp ? kTextNotReplacedAtStart : kTextStillInUse, kCaptionError, MB_ICONWARNING);
    return false;
  }

  context.closeDatabase();
  closed = true;

  // A backup left by an earlier run goes first, with a journal kept beside it.
  for (const std::string& stale : {bak, bak + "-journal"})
    if (::unlinkat(dir, stale.c_str(), 0) != 0 && errno != ENOENT) return fail("Cannot delete " + context.folder + stale);
  if (MoveNoReplace(dir, name, bak) != 0) {
    // Another process of this program may keep the file from being moved.
    if (context.endOtherInstances) {
      context.endOtherInstances();
    } else {
      const std::vector<pid_t> ended = platform::KillOtherInstances(target);
      if (!ended.empty()) {
        std::string pids;
        for (const pid_t pid : ended) pids += " " + std::to_string(pid);
        WriteLog(name + ": ended the processes that held it:" + pids);
      }
      std::this_thread::sleep_for(std::chrono::seconds(5));
    }
    if (MoveNoReplace(dir, name, bak) != 0) return fail(LoadResString(kTextLocked));
  }
  // The old file (with its journal) back in place.
  auto putBack = [&] {
    MoveNoReplace(dir, bak, name);
    if (keep) MoveNoReplace(dir, bak + "-journal", journal);
    SyncDir(dir);
  };
  if (keep) {
    const int err = MoveNoReplace(dir, journal, bak + "-journal");
    if (err != 0 && err != ENOENT) {
      putBack();
      return fail("#DUE1");
    }
  }
  if (MoveNoReplace(dir, sourceName, name) != 0) {
    putBack();
    return fail("#DUE1");
  }
  ::fchmodat(dir, name.c_str(), 0600, 0);
  SyncDir(dir);

  if (!context.openDatabase()) {
    context.closeDatabase();
    // The new file goes with anything its open left beside it.
    ::unlinkat(dir, name.c_str(), 0);
    ::unlinkat(dir, journal.c_str(), 0);
    putBack();
    return fail("#DUE2");
  }
  if (!keep) {
    ::unlinkat(dir, bak.c_str(), 0);
  } else if (IsBareName(context.keepReplacedAs) && MoveNoReplace(dir, bak, context.keepReplacedAs) == 0) {
    // Else both stay as .bak and .bak-journal.
    MoveNoReplace(dir, bak + "-journal", context.keepReplacedAs + "-journal");
  }
  SyncDir(dir);
  connections.ReopenAll();
  released = false;
  if (context.addMissingGroupAccounts && context.addMissingGroupAccounts() != 0) {
    closed = false;  // the new file is open; it stays
    return fail("#DUE3");
  }
  return true;
}
