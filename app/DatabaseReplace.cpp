#include "app/DatabaseReplace.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>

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
  const std::string journal = name + "-journal";
  // A file that is kept is linked to its kept name at once; any other old file to
  // "<name>.bak", deleted once the new one has opened.
  const bool keep = !context.keepReplacedAs.empty();
  const std::string aside = keep ? context.keepReplacedAs : name + ".bak";
  const std::string asideJournal = aside + "-journal";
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
  if (!IsBareName(name) || (keep && !IsBareName(aside)) || ec || source.parent_path() != folder)
    return fail("#DUE1");

  const int dir = ::open(context.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(LoadResString(kTextLocked));
  struct DirCloser {
    int fd;
    ~DirCloser() { ::close(fd); }
  } dirCloser{dir};
  const std::string sourceName = source.filename().string();
  // At start-up the file may be missing altogether: nothing is set aside then.
  struct stat st {};
  const bool missing = context.startUp && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;

  // Workers pause and other processes let go of the file, or nothing is replaced.
  released = true;
  auto ready = [&] { return connections.ReleaseAll() && platform::ProcessesHoldingFile(target).empty(); };
  bool free = ready() || (context.waitBusy && context.waitBusy(ready));
  // A journal belongs to the file it was written for: never separate them. One that a
  // crashed writer left is SQLite's to roll back, which opening the database again
  // does; one still there after that is a writer's that has not finished.
  if (free && !context.keepDamaged && !context.startUp && platform::FileExists(target + "-journal")) {
    if (!context.openDatabase()) return fail("#DUE2");
    free = !platform::FileExists(target + "-journal");
  }
  if (!free) {
    connections.ReopenAll();
    ShowMessageRes(context.startUp ? kTextNotReplacedAtStart : kTextStillInUse, kCaptionError, MB_ICONWARNING);
    return false;
  }

  context.closeDatabase();
  closed = true;

  // From here on stats.db is at every moment the old file or the new one: the old file
  // gets a second name first, its journal goes with it, and the new file is renamed
  // over the old name. A start after a kill finishes or undoes it
  // (FinishInterruptedReplace).
  if (!keep) {
    // A backup left by an earlier run goes first, with a journal kept beside it.
    for (const std::string& stale : {aside, asideJournal})
      if (::unlinkat(dir, stale.c_str(), 0) != 0 && errno != ENOENT)
        return fail("Cannot delete " + context.folder + stale);
  }
  if (!missing && ::linkat(dir, name.c_str(), dir, aside.c_str(), 0) != 0) {
    // Another process of this program may keep the file from being set aside.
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
    if (::linkat(dir, name.c_str(), dir, aside.c_str(), 0) != 0) return fail(LoadResString(kTextLocked));
  }
  // The old name back to the old file alone, with its journal.
  auto undo = [&] {
    MoveNoReplace(dir, asideJournal, journal);
    if (!missing) ::unlinkat(dir, aside.c_str(), 0);
    SyncDir(dir);
  };
  if (const int err = MoveNoReplace(dir, journal, asideJournal); err != 0 && err != ENOENT) {
    undo();
    return fail("#DUE1");
  }
  SyncDir(dir);
  if (::renameat(dir, sourceName.c_str(), dir, name.c_str()) != 0) {
    undo();
    return fail("#DUE1");
  }
  ::fchmodat(dir, name.c_str(), 0600, 0);
  SyncDir(dir);

  if (!context.openDatabase()) {
    context.closeDatabase();
    // The old file back over the new one, which goes with anything its open left.
    ::unlinkat(dir, journal.c_str(), 0);
    if (missing) {
      ::unlinkat(dir, name.c_str(), 0);
    } else {
      ::renameat(dir, aside.c_str(), dir, name.c_str());
    }
    MoveNoReplace(dir, asideJournal, journal);
    SyncDir(dir);
    return fail("#DUE2");
  }
  if (!keep) {
    ::unlinkat(dir, aside.c_str(), 0);
    ::unlinkat(dir, asideJournal.c_str(), 0);
    SyncDir(dir);
  }
  connections.ReopenAll();
  released = false;
  if (context.addMissingGroupAccounts && context.addMissingGroupAccounts() != 0) {
    closed = false;  // the new file is open; it stays
    return fail("#DUE3");
  }
  return true;
}

std::vector<std::string> FinishInterruptedReplace(const std::string& folder, const std::string& name) {
  std::vector<std::string> done;
  if (!IsBareName(name)) return done;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return done;
  const std::string journal = name + "-journal";
  // The old file and its journal back under their names.
  auto moveBack = [&](const std::string& from, const std::string& to) {
    if (MoveNoReplace(dir, from, to) != 0) return false;
    done.push_back(folder + from + " put back as " + to);
    return true;
  };
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Moved aside (by an earlier version, which moved the file before the new one was
    // in place) and nothing put in its place.
    if (errno == ENOENT && moveBack(name + ".bak", name)) moveBack(name + ".bak-journal", journal);
  } else if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
    // Another name of the file in place is the link a replacement made before it was
    // stopped: the file is whole under its own name; the link goes, after its journal.
    if (DIR* list = ::opendir(folder.c_str())) {
      std::vector<std::string> links;
      while (const dirent* entry = ::readdir(list)) {
        const std::string other = entry->d_name;
        struct stat o {};
        if (other != name && ::fstatat(dir, other.c_str(), &o, AT_SYMLINK_NOFOLLOW) == 0 &&
            o.st_dev == st.st_dev && o.st_ino == st.st_ino)
          links.push_back(other);
      }
      ::closedir(list);
      for (const std::string& link : links) {
        moveBack(link + "-journal", journal);
        if (::unlinkat(dir, link.c_str(), 0) == 0) done.push_back(folder + link + ", a second name of " + name + ", removed");
      }
    }
  }
  SyncDir(dir);
  ::close(dir);
  return done;
}
