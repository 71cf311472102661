#include "db/OwnFiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <vector>

#include "db/DayNumber.h"
#include "db/ResString.h"
#include "platform/DataPaths.h"

namespace {

constexpr int kTextOwnFile = 61303;
constexpr int kTextKeptFolder = 61472;
constexpr std::string_view kFileOf = "a file of ";
constexpr int kTextDailyCopy = 61305;
constexpr int kTextReplacedDatabase = 61306;
constexpr int kTextDamagedDatabase = 61307;
constexpr int kTextPlainCopy = 61308;
constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path
// How far the search for another name of a file goes in the kept folders.
constexpr int kMaxDepthSearched = 12;
constexpr long kMaxEntriesSearched = 200000;

// Where a path leads once every link is followed: the file when it exists, and the
// folder it is (or would be) in with its name there.
struct Place {
  std::string path;  // the path reached, no longer a link
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  bool inFolder = false;  // folderDev, folderIno and name are known
  dev_t folderDev = 0;
  ino_t folderIno = 0;
  std::string name;
};

Place Locate(std::string path) {
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0) break;
    target.resize(static_cast<std::size_t>(n));
    path = target[0] == '/' ? target : FolderOf(path) + "/" + target;
  }
  Place place;
  place.path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    place.exists = true;
    place.dev = st.st_dev;
    place.ino = st.st_ino;
  }
  const std::size_t slash = path.rfind('/');
  place.name = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat folder {};
  if (!place.name.empty() && place.name != "." && place.name != ".." && ::stat(FolderOf(path).c_str(), &folder) == 0) {
    place.inFolder = true;
    place.folderDev = folder.st_dev;
    place.folderIno = folder.st_ino;
  }
  return place;
}

bool Same(const Place& a, const Place& b) {
  if (a.exists && b.exists && a.dev == b.dev && a.ino == b.ino) return true;
  return a.inFolder && b.inFolder && a.folderDev == b.folderDev && a.folderIno == b.folderIno && a.name == b.name;
}

struct Own {
  std::string words;
  Place place;
};

// A database file and its journals, under the name in the data folder and, when that
// is a link, beside the file it leads to (where SQLite keeps them).
void AddDatabase(std::vector<Own>& files, const std::string& path, const std::string& words) {
  const Place file = Locate(path);
  files.push_back({words + " " + path, file});
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const std::string journal = "a journal of " + words + " " + path + suffix;
    files.push_back({journal, Locate(path + suffix)});
    if (file.path != path) files.push_back({journal, Locate(file.path + suffix)});
  }
}

// What the program keeps under the bare name `name` of its data folder, in words with
// `path`; "" for anything else.
std::string KeptWords(const std::string& name, const std::string& path) {
  if (name == "log.txt") return "the log " + path;
  constexpr std::string_view kJournal = "-journal";
  const bool journal = name.size() > kJournal.size() && name.compare(name.size() - kJournal.size(), kJournal.size(), kJournal) == 0;
  const KeptKind kind = KeptKindOf(journal ? name.substr(0, name.size() - kJournal.size()) : name);
  if (kind == KeptKind::kNone) return {};
  return (journal ? "a journal of the " : "the ") + KeptKindWords(kind) + " " + path;
}

// The kept file of folder that `chosen` is: one there now (any name that leads to it),
// or a kept name of the folder not there yet.
std::string KeptFileAt(const Place& chosen, const std::string& folder) {
  struct stat dir {};
  if (chosen.inFolder && ::stat(folder.c_str(), &dir) == 0 && dir.st_dev == chosen.folderDev &&
      dir.st_ino == chosen.folderIno) {
    if (std::string words = KeptWords(chosen.name, folder + chosen.name); !words.empty()) return words;
  }
  if (!chosen.exists) return {};
  DIR* list = ::opendir(folder.c_str());
  if (!list) return {};
  std::string words;
  while (const dirent* entry = ::readdir(list)) {
    const std::string name = entry->d_name;
    struct stat st {};
    if (KeptWords(name, "").empty() || ::stat((folder + name).c_str(), &st) != 0) continue;
    if (st.st_dev == chosen.dev && st.st_ino == chosen.ino) {
      words = KeptWords(name, folder + name);
      break;
    }
  }
  ::closedir(list);
  return words;
}

// A folder the program keeps files in, known by its device and inode (links followed).
struct KeptFolder {
  std::string words;  // "the data folder /d"
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};

// The folders of `own` that exist, the innermost first: the job files' folders (in the
// runtime folder, else in the data folder) and the browser profiles' folder, the runtime
// folder, the data folder and the configuration folder (the key file's).
std::vector<KeptFolder> KeptFolders(const OwnFiles& own) {
  const std::string runtime = platform::RuntimeDir().string();
  const std::string data = own.folder.empty() ? std::string() : FolderOf(own.folder + ".");
  std::vector<KeptFolder> places;
  if (!runtime.empty()) places.push_back({"the job files' folder", runtime + "/jobs"});
  if (!data.empty()) {
    places.push_back({"the job files' folder", data + "/jobs"});
    places.push_back({"the browser profiles' folder", data + "/profiles"});
  }
  if (!runtime.empty()) places.push_back({"the runtime folder", runtime});
  if (!data.empty()) places.push_back({"the data folder", data});
  if (!own.keyFile.empty()) places.push_back({"the configuration folder", FolderOf(own.keyFile)});
  std::vector<KeptFolder> folders;
  for (KeptFolder& place : places) {
    struct stat st {};
    if (::stat(place.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    place.words += " " + place.path;
    place.dev = st.st_dev;
    place.ino = st.st_ino;
    folders.push_back(std::move(place));
  }
  return folders;
}

const KeptFolder* FolderWithId(const std::vector<KeptFolder>& folders, const struct stat& st) {
  for (const KeptFolder& folder : folders)
    if (folder.dev == st.st_dev && folder.ino == st.st_ino) return &folder;
  return nullptr;
}

// Whether the tree under `dir` (links not followed, on the device of `file` only) holds
// a name of `file`; at most `budget` entries are looked at.
bool TreeHolds(const std::string& dir, const struct stat& file, int depth, long& budget) {
  DIR* list = ::opendir(dir.c_str());
  if (!list) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(list)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || --budget < 0) continue;
    struct stat st {};
    if (::lstat((dir + "/" + name).c_str(), &st) != 0 || st.st_dev != file.st_dev) continue;
    if (st.st_ino == file.st_ino) found = true;
    else if (S_ISDIR(st.st_mode) && depth > 0) found = TreeHolds(dir + "/" + name, file, depth - 1, budget);
    if (found) break;
  }
  ::closedir(list);
  return found;
}

// The kept folder `chosen` is in: its folder or one above it is one of them (by device
// and inode, so a link or a second mount of a folder is known), or, for a file with
// more than one name, one of them holds another name of it.
std::string KeptFolderAt(const Place& chosen, const OwnFiles& own) {
  if (!chosen.inFolder) return {};
  const std::vector<KeptFolder> folders = KeptFolders(own);
  if (char* real = ::realpath(FolderOf(chosen.path).c_str(), nullptr)) {
    std::string dir = real;
    ::free(real);
    for (;;) {
      struct stat st {};
      if (::stat(dir.c_str(), &st) == 0)
        if (const KeptFolder* folder = FolderWithId(folders, st)) return std::string(kFileOf) + folder->words;
      if (dir == "/") break;
      dir = FolderOf(dir);
    }
  }
  struct stat file {};
  if (!chosen.exists || ::stat(chosen.path.c_str(), &file) != 0 || file.st_nlink < 2 || S_ISDIR(file.st_mode)) return {};
  long budget = kMaxEntriesSearched;
  for (const KeptFolder& folder : folders)
    if (folder.dev == file.st_dev && TreeHolds(folder.path, file, kMaxDepthSearched, budget))
      return std::string(kFileOf) + folder.words;
  return {};
}

// Takes `count` digits (one or more when 0) from the front of s.
bool TakeDigits(std::string_view& s, std::size_t count) {
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9' && (count == 0 || n < count)) ++n;
  if (n == 0 || (count != 0 && n != count)) return false;
  s.remove_prefix(n);
  return true;
}

}  // namespace

std::string OwnFileAt(const std::string& path, const OwnFiles& own, OwnFileUse use) {
  std::vector<Own> files;
  if (!own.folder.empty()) {
    AddDatabase(files, own.folder + "stats.db", "the statistics database");
    AddDatabase(files, own.folder + "zembo.edf", "the definitions file");
  }
  if (!own.keyFile.empty()) files.push_back({"the key file " + own.keyFile, Locate(own.keyFile)});
  const Place chosen = Locate(path);
  for (const Own& file : files)
    if (Same(chosen, file.place)) return file.words;
  if (use != OwnFileUse::kWrite) return {};
  if (!own.folder.empty())
    if (std::string words = KeptFileAt(chosen, own.folder); !words.empty()) return words;
  return KeptFolderAt(chosen, own);
}

std::string RefuseOwnFile(const std::string& path, const OwnFiles& own, OwnFileUse use) {
  const std::string which = OwnFileAt(path, own, use);
  if (which.empty()) return {};
  // A new name in a folder the program keeps files in is no file it uses: the folder is
  // what is refused.
  struct stat st {};
  if (which.starts_with(kFileOf) && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT)
    return FormatResString(kTextKeptFolder, {path, which.substr(kFileOf.size())});
  return FormatResString(kTextOwnFile, {path, which});
}

// ---- the files the program keeps in its data folder ----

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string TodayBackupName() {
  const std::time_t now = std::chrono::system_clock::to_time_t(CurrentTime());
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "stats.%02d%02d%02d.bak", tm.tm_year % 100, tm.tm_mon + 1,
                tm.tm_mday);
  return buf;
}

std::string UnusedDatedName(const std::string& folder, std::string_view prefix, std::string_view suffix,
                            bool withTime) {
  const std::time_t now = std::chrono::system_clock::to_time_t(CurrentTime());
  std::tm tm{};
  localtime_r(&now, &tm);
  char date[32];
  std::snprintf(date, sizeof date, withTime ? "%02d%02d%02d-%02d%02d%02d" : "%02d%02d%02d", tm.tm_year % 100,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  const std::string stem = std::string(prefix) + date;
  for (int n = 1;; ++n) {
    const std::string name = stem + (n == 1 ? std::string() : "-" + std::to_string(n)) + std::string(suffix);
    struct stat st {};
    if (::lstat((folder + name).c_str(), &st) != 0 && ::lstat((folder + name + "-journal").c_str(), &st) != 0)
      return name;
  }
}

KeptKind KeptKindOf(std::string_view name) {
  struct Form {
    std::string_view prefix;
    std::string_view suffix;
    KeptKind kind;
    bool time;    // "-HHMMSS" may follow the date
    bool number;  // "-2", "-3"... (up to 4 digits) may end the name before the suffix
  };
  static constexpr Form kForms[] = {
      {"stats.", ".bak", KeptKind::kDaily, false, false},
      {"stats.replaced-", ".db", KeptKind::kReplaced, true, true},
      {"stats.damaged-", ".db", KeptKind::kDamaged, false, true},
      {"stats.plain-", ".bak", KeptKind::kPlain, false, true},
  };
  for (const Form& form : kForms) {
    if (name.size() < form.prefix.size() + form.suffix.size() || name.substr(0, form.prefix.size()) != form.prefix ||
        name.substr(name.size() - form.suffix.size()) != form.suffix)
      continue;
    std::string_view rest = name.substr(form.prefix.size(), name.size() - form.prefix.size() - form.suffix.size());
    if (!TakeDigits(rest, 6)) continue;
    if (form.time && rest.size() >= 7 && rest[0] == '-' && (rest.size() == 7 || rest[7] == '-')) {
      rest.remove_prefix(1);
      TakeDigits(rest, 6);
    }
    if (form.number && rest.size() >= 2 && rest.size() <= 5 && rest[0] == '-' && rest[1] != '0') {
      rest.remove_prefix(1);
      if (!TakeDigits(rest, 0)) continue;
    }
    if (rest.empty()) return form.kind;
  }
  return KeptKind::kNone;
}

std::string KeptKindWords(KeptKind kind) {
  switch (kind) {
    case KeptKind::kDaily: return LoadResString(kTextDailyCopy);
    case KeptKind::kReplaced: return LoadResString(kTextReplacedDatabase);
    case KeptKind::kDamaged: return LoadResString(kTextDamagedDatabase);
    case KeptKind::kPlain: return LoadResString(kTextPlainCopy);
    case KeptKind::kNone: break;
  }
  return {};
}

std::vector<KeptCopy> KeptCopies(const std::string& folder) {
  std::vector<KeptCopy> copies;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    KeptCopy copy{it->path().filename().string()};
    copy.kind = KeptKindOf(copy.name);
    struct stat st {};
    if (copy.kind == KeptKind::kNone || ::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    copy.modified = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    copies.push_back(std::move(copy));
  }
  std::sort(copies.begin(), copies.end(), [](const KeptCopy& a, const KeptCopy& b) {
    return a.modified != b.modified ? a.modified > b.modified : a.name > b.name;
  });
  return copies;
}

std::string NewKeptName(const std::string& folder, KeptKind kind) {
  switch (kind) {
    case KeptKind::kDaily: return TodayBackupName();
    case KeptKind::kReplaced: return UnusedDatedName(folder, "stats.replaced-", ".db", true);
    case KeptKind::kDamaged: return UnusedDatedName(folder, "stats.damaged-", ".db");
    case KeptKind::kPlain: return UnusedDatedName(folder, "stats.plain-", ".bak");
    case KeptKind::kNone: break;
  }
  return {};
}
