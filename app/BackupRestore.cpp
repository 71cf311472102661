#include "app/BackupRestore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "app/MessageBox.h"
#include "db/KeyProvider.h"
#include "db/OwnFiles.h"
#include "db/ResString.h"
#include "db/StatsData.h"
#include "platform/DataPaths.h"

namespace {

constexpr std::string_view kReplacedPrefix = "stats.replaced-";
constexpr std::size_t kKeptReplaced = 5;

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// "<cause> (<folder of path>)".
std::string CauseIn(const std::string& cause, const std::string& path) { return cause + " (" + FolderOf(path) + ")"; }

// Copies `from` to `to` as a new 0600 file (a stale one is removed first; a link at
// `to` is never followed), synced. "" when done; else why, with the folder of the file
// that failed (CauseIn), and `to` is removed.
std::string CopyNewFile(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return CauseIn(errno == ENOENT ? "the file does not exist" : ErrnoWords(errno), from);
  ::unlink(to.c_str());
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  std::string why = out < 0 ? CauseIn(ErrnoWords(errno), to) : std::string();
  char buffer[1 << 16];
  while (why.empty()) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) why = CauseIn(ErrnoWords(errno), from);
    if (n <= 0) break;
    if (!WriteAll(out, buffer, static_cast<std::size_t>(n))) why = CauseIn(ErrnoWords(errno), to);
  }
  if (why.empty() && ::fsync(out) != 0) why = CauseIn(ErrnoWords(errno), to);
  ::close(in);
  if (out >= 0 && ::close(out) != 0 && why.empty()) why = CauseIn(ErrnoWords(errno), to);
  if (!why.empty() && out >= 0) ::unlink(to.c_str());
  return why;
}

// The bare name a restore keeps the replaced database under: a damaged one's as the
// context says; else the context's when no file has it (the name the question gave),
// or a new "stats.replaced-YYMMDD-HHMMSS.db".
std::string KeptNameOf(const DatabaseReplaceContext& context) {
  if (context.keepDamaged) return context.keepReplacedAs;
  const std::string& planned = context.keepReplacedAs;
  struct stat st {};
  if (!planned.empty() && ::lstat((context.folder + planned).c_str(), &st) != 0 &&
      ::lstat((context.folder + planned + "-journal").c_str(), &st) != 0)
    return planned;
  return UnusedDatedName(context.folder, kReplacedPrefix, ".db", true);
}

// The databases a restore replaced that go once `kept` is one of them: only the
// kKeptReplaced most recently changed stay, `kept` always among them.
std::vector<std::string> ReplacedToGo(const std::string& folder, const std::string& kept) {
  std::vector<std::string> goes;
  std::size_t staying = 1;
  for (const KeptCopy& copy : KeptCopies(folder)) {
    if (copy.kind != KeptKind::kReplaced || copy.name == kept) continue;
    if (staying < kKeptReplaced) {
      ++staying;
    } else {
      goes.push_back(copy.name);
    }
  }
  return goes;
}

void ShowCopyFailed(const std::string& why) {
  ShowMessage(LoadResString(kTextRestoreCopyFailed) + ": " + why, kCaptionError, MB_ICONERROR);
}

}  // namespace

bool BackupStats(CStatsData& db, const std::string& path, const BackupRetry& retry) {
  std::string error;
  try {
    BackupDatabaseTo(db, path, retry);
  } catch (const BackupError& e) {
    error = e.what();
  }
  return ShowBackupStatsResult(error);
}

bool ShowBackupStatsResult(const std::string& error) {
  if (!error.empty()) {
    ShowMessage(LoadResString(kTextBackupFailed) + "\r\n" + error, kCaptionError, MB_ICONERROR);
    return false;
  }
  ShowMessageRes(kTextBackupDone, 0, MB_ICONINFORMATION);
  return true;
}

bool ConfirmRestore(DatabaseReplaceContext& context) {
  context.keepReplacedAs = KeptNameOf(context);
  std::string question = FormatResString(kTextRestoreQuestion, {context.folder + context.keepReplacedAs});
  if (!context.keepDamaged) {
    std::string goes;
    for (const std::string& name : ReplacedToGo(context.folder, context.keepReplacedAs))
      goes += (goes.empty() ? "" : ", ") + context.folder + name;
    if (!goes.empty()) question += "\r\n" + FormatResString(kTextReplacedGo, {goes});
  }
  return ShowMessage(question, 0, MB_YESNO | MB_ICONWARNING) == IDYES;
}

namespace {

// "3 stored passwords or keys", or one.
std::string CountSecrets(std::size_t n) {
  return n == 1 ? "1 stored password or key" : std::to_string(n) + " stored passwords or keys";
}

// The copy at temp, made with oldKey ("" when plain), takes this installation's key
// with every sealed value inside; the box of a refusal.
RestoreResult TakeOver(const std::string& temp, const std::string& oldKey, const std::string& key) {
  std::vector<std::string> unopened;
  const std::string reason = RekeyCopy(temp, oldKey, key, unopened);
  if (!unopened.empty()) {
    // Restored, the values would read as empty: every login would fail, and the next
    // save would overwrite them.
    constexpr std::size_t kNamed = 10;
    std::string names;
    for (std::size_t i = 0; i < unopened.size() && i < kNamed; ++i) names += (i ? ", " : "") + unopened[i];
    if (unopened.size() > kNamed) names += " and " + std::to_string(unopened.size() - kNamed) + " more";
    ShowMessage(FormatResString(kTextSecretsDoNotOpen, {CountSecrets(unopened.size()), names}), kCaptionError,
                MB_ICONERROR);
    return RestoreResult::kSecretsDoNotOpen;
  }
  if (!reason.empty()) {
    ShowCopyFailed(CauseIn(reason, temp));
    return RestoreResult::kCopyFailed;
  }
  return RestoreResult::kRestored;
}

// The key of the key file the user chooses for the copy at temp, made with another key
// (kRestored), or the box of a refusal.
RestoreResult KeyOfChosenKeyFile(const std::string& temp, const std::function<std::string()>& askKeyFile,
                                 std::string& oldKey) {
  const std::string keyFile = askKeyFile ? askKeyFile() : std::string();
  if (keyFile.empty()) {
    ShowMessageRes(kTextRestoreOtherKey, kCaptionError, MB_ICONERROR);
    return RestoreResult::kOtherKey;
  }
  try {
    oldKey = ReadKeyFile(keyFile);
  } catch (const KeyFileError& e) {
    ShowMessage(e.what() + std::string("\r\n") + LoadResString(kTextNothingChanged), kCaptionError, MB_ICONERROR);
    return RestoreResult::kWrongKeyFile;
  }
  if (CheckCopyKey(temp, oldKey) != CopyKey::kCurrentKey) {
    ShowMessage(FormatResString(kTextWrongKeyFile, {keyFile}), kCaptionError, MB_ICONERROR);
    return RestoreResult::kWrongKeyFile;
  }
  return RestoreResult::kRestored;
}

// The copy at temp (of `chosen`) made ready to take the place of stats.db: opened with
// its own key, sound by the integrity check, then under the installation's key with
// every sealed value inside (one installation, one key). kRestored, or the box of a
// refusal.
RestoreResult PrepareCopy(const std::string& temp, const std::string& chosen, const std::string& key,
                          const std::function<std::string()>& askKeyFile) {
  std::string copyKey = key;
  switch (CheckCopyKey(temp, key)) {
    case CopyKey::kCurrentKey: break;
    case CopyKey::kPlain: copyKey.clear(); break;
    case CopyKey::kOtherKey:
      if (const RestoreResult r = KeyOfChosenKeyFile(temp, askKeyFile, copyKey); r != RestoreResult::kRestored) return r;
      break;
    case CopyKey::kUnreadable:
      ShowMessageRes(kTextRestoreCopyFailed, kCaptionError, MB_ICONERROR);
      return RestoreResult::kCopyFailed;
  }
  // A damaged copy in place of stats.db would fail the first write and end the program.
  if (const std::string problem = CopyDamage(temp, copyKey); !problem.empty()) {
    ShowMessage(FormatResString(kTextDamagedCopy, {chosen, problem}), kCaptionError, MB_ICONERROR);
    return RestoreResult::kDamaged;
  }
  return copyKey == key ? RestoreResult::kRestored : TakeOver(temp, copyKey, key);
}

}  // namespace

RestoreResult RestoreStats(const DatabaseReplaceContext& context, const std::string& key,
                           const std::string& chosen, const std::function<std::string()>& askKeyFile) {
  // Copied onto itself, the database would be lost; the other own files are no backup.
  if (const std::string refusal = RefuseOwnFile(chosen, {context.folder, context.keyFile}, OwnFileUse::kRestore); !refusal.empty()) {
    ShowMessage(refusal, kCaptionError, MB_ICONERROR);
    return RestoreResult::kOwnFile;
  }
  const std::string temp = context.folder + kRestoreTempName;
  if (const std::string why = CopyNewFile(chosen, temp); !why.empty()) {
    ShowCopyFailed(why);
    return RestoreResult::kCopyFailed;
  }
  // The file now in the data folder is the one checked (not the chosen path, which
  // could change meanwhile): a copy made with another key would open as "not a
  // database" after the swap and its sealed values would not open, a damaged one would
  // fail at its first write. It is made ready, or refused, before anything is replaced.
  if (const RestoreResult ready = PrepareCopy(temp, chosen, key, askKeyFile); ready != RestoreResult::kRestored) {
    ::unlink(temp.c_str());
    return ready;
  }
  // The replaced database stays beside the restored one, under a name no file has now.
  DatabaseReplaceContext replace = context;
  replace.keepReplacedAs = KeptNameOf(context);
  if (ReplaceDatabaseFile(replace, temp, "stats.db")) {
    std::string done = FormatResString(kTextRestoreDone, {chosen});
    if (const std::string& kept = replace.keepReplacedAs; platform::FileExists(context.folder + kept)) {
      if (!context.keepDamaged) {
        for (const std::string& name : ReplacedToGo(context.folder, kept)) {
          ::unlink((context.folder + name).c_str());
          ::unlink((context.folder + name + "-journal").c_str());
        }
      }
      done += "\r\n" + FormatResString(replace.keepDamaged ? kTextDamagedKept : kTextReplacedKept, {context.folder + kept});
    }
    ShowMessage(done, 0, MB_ICONINFORMATION);
    return RestoreResult::kRestored;
  }
  ::unlink(temp.c_str());
  return RestoreResult::kReplaceFailed;
}
