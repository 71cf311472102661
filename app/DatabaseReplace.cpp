#include "app/DatabaseReplace.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "app/LogFile.h"
#include "app/MessageBox.h"
#include "db/Backup.h"
#include "db/ResString.h"
#include "db/TextUtil.h"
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

// What the process `pid` that has the file open is: the context's words, else its
// number and program name.
std::string ProcessWords(const DatabaseReplaceContext& context, pid_t pid) {
  if (context.processWords)
    if (std::string words = context.processWords(pid); !words.empty()) return words;
  std::string name;
  std::ifstream(std::filesystem::path("/proc") / std::to_string(pid) / "comm") >> name;
  return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")") +
         ": it lets go of the database when it ends";
}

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

std::vector<std::string> ConnectionRegistry::Refusing() {
  std::vector<ConnectionHolder*> refusing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    refusing = asked_;
  }
  std::vector<std::string> words;
  for (const ConnectionHolder* h : refusing) words.push_back(h->HolderWords());
  return words;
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

  // Workers pause and other processes let go of the file, or nothing is replaced. What
  // still holds it is named, one line each, for the wait and for the refusal.
  released = true;
  std::string held;
  auto holding = [&] {
    held.clear();
    // A download is named once: by the jobs that hold the database and by its process.
    const auto add = [&held](const std::string& line) {
      if (("\r\n" + held + "\r\n").find("\r\n" + line + "\r\n") == std::string::npos)
        held += (held.empty() ? "" : "\r\n") + line;
    };
    if (!connections.ReleaseAll())
      for (const std::string& words : connections.Refusing()) add(words);
    for (const pid_t pid : platform::ProcessesHoldingFile(target)) add(ProcessWords(context, pid));
    return held;
  };
  bool free = holding().empty() || (context.waitBusy && context.waitBusy(holding));
  // A journal belongs to the file it was written for: never separate them. One that a
  // crashed writer left is SQLite's to roll back, which opening the database again
  // does; one still there after that is a writer's that has not finished.
  if (free && !context.keepDamaged && !context.startUp && platform::FileExists(target + "-journal")) {
    if (!context.openDatabase()) return fail("#DUE2");
    free = !platform::FileExists(target + "-journal");
    if (!free) held = "a write into the database that has not finished (" + target + "-journal)";
  }
  if (!free) {
    connections.ReopenAll();
    if (context.startUp) ShowMessageRes(kTextNotReplacedAtStart, kCaptionError, MB_ICONWARNING);
    else ShowMessage(FormatResString(kTextStillInUse, {held}), kCaptionError, MB_ICONWARNING);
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
  if (context.beforeSwap) context.beforeSwap();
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

namespace {

// The super-journal name that the journal at path ends with (SQLite's journal footer:
// name, its length, a checksum and the journal magic), its last name only; "" when it
// names none. nullopt when the journal is there but cannot be read.
std::optional<std::string> SuperJournalNamedBy(const std::string& path) {
  static constexpr unsigned char kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);  // a FIFO never blocks the start
  if (fd < 0) return errno == ENOENT ? std::optional<std::string>("") : std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode) || st.st_size < 16) return std::string();
  unsigned char tail[16];
  if (::pread(fd, tail, sizeof tail, st.st_size - 16) != static_cast<ssize_t>(sizeof tail)) return std::nullopt;
  const std::uint32_t length = (std::uint32_t{tail[0]} << 24) | (tail[1] << 16) | (tail[2] << 8) | tail[3];
  if (std::memcmp(tail + 8, kMagic, sizeof kMagic) != 0 || length == 0 || length > 65536 ||
      length > static_cast<std::uint64_t>(st.st_size) - 16)
    return std::string();
  std::string name(length, '\0');
  if (::pread(fd, name.data(), length, st.st_size - 16 - length) != static_cast<ssize_t>(length)) return std::nullopt;
  name.resize(std::strlen(name.c_str()));
  return name.substr(name.rfind('/') + 1);
}

// "stats.db-mj" and SQLite's random part: six hexadecimal digits, '9', two more.
bool IsSuperJournalOf(const std::string& name, const std::string& database) {
  const std::string head = database + "-mj";
  if (name.size() != head.size() + 9 || name.compare(0, head.size(), head) != 0 || name[head.size() + 6] != '9')
    return false;
  for (std::size_t i = head.size(); i < name.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

}  // namespace

std::vector<std::string> RemoveStaleLeftovers(const std::string& folder) {
  std::vector<std::string> done;
  auto remove = [&](const std::string& name, const std::string& why) {
    if (::unlink((folder + name).c_str()) == 0) done.push_back(folder + name + ", " + why + ", removed");
  };
  for (const std::string temp : {kRestoreTempName, kRestoreBuiltName})
    for (const std::string& name : {temp, temp + "-journal"}) remove(name, "left by a restore that was stopped");

  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());

  // Second names of a replaced database: the shortest name stays.
  std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> replaced;
  for (const std::string& name : names) {
    struct stat st {};
    if (KeptKindOf(name) == KeptKind::kReplaced && ::lstat((folder + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_nlink > 1)
      replaced[{st.st_dev, st.st_ino}].push_back(name);
  }
  for (auto& [file, links] : replaced) {
    std::sort(links.begin(), links.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (std::size_t i = 1; i < links.size(); ++i) remove(links[i], "a second name of " + links[0]);
  }

  // Super-journals no journal names.
  std::vector<std::string> journals;
  for (const std::string& name : names)
    if (name.size() > 8 && name.compare(name.size() - 8, 8, "-journal") == 0) journals.push_back(folder + name);
  for (const std::string& name : names) {
    struct stat st {};
    std::string listed;
    if (!IsSuperJournalOf(name, "stats.db") || ::lstat((folder + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ReadFileToString(listed, folder + name) != 0)
      continue;
    std::vector<std::string> children = journals;
    for (std::size_t at = 0; at < listed.size();) {
      const std::size_t end = std::min(listed.find('\0', at), listed.size());
      if (end > at) children.push_back(listed.substr(at, end - at));
      at = end + 1;
    }
    bool named = false;
    for (const std::string& journal : children) {
      const std::optional<std::string> super = SuperJournalNamedBy(journal);
      named = named || !super || *super == name;
    }
    if (!named) remove(name, "a super-journal that no journal names");
  }
  if (!done.empty()) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      SyncDir(dir);
      ::close(dir);
    }
  }
  return done;
}
