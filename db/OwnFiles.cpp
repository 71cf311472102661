#include "db/OwnFiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "db/Backup.h"
#include "db/ResString.h"

namespace {

constexpr int kTextOwnFile = 61303;
constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path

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

// The file of the configuration folder `folder` (the key file's) that `chosen` is: any
// name there, whether a file has it or not, or a file there under another name (a
// link or a second hard link leading to it).
std::string ConfigFileAt(const Place& chosen, const std::string& folder) {
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0) return {};
  const std::string words = "a file of the configuration folder " + folder;
  if (chosen.inFolder && dir.st_dev == chosen.folderDev && dir.st_ino == chosen.folderIno) return words;
  if (!chosen.exists) return {};
  DIR* list = ::opendir(folder.c_str());
  if (!list) return {};
  bool found = false;
  while (const dirent* entry = ::readdir(list)) {
    struct stat st {};
    if (::stat((folder + "/" + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == chosen.dev &&
        st.st_ino == chosen.ino) {
      found = true;
      break;
    }
  }
  ::closedir(list);
  return found ? words : std::string();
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
  if (!own.keyFile.empty()) return ConfigFileAt(chosen, FolderOf(own.keyFile));
  return {};
}

std::string RefuseOwnFile(const std::string& path, const OwnFiles& own, OwnFileUse use) {
  const std::string which = OwnFileAt(path, own, use);
  return which.empty() ? std::string() : FormatResString(kTextOwnFile, {path, which});
}
