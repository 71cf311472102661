#include "app/BackupRestore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/MessageBox.h"
#include "db/KeyProvider.h"
#include "db/OwnFiles.h"
#include "db/ResString.h"
#include "db/StatsData.h"
#include "platform/DataPaths.h"

namespace {

constexpr const char* kTempName = "ddata.tmp";
constexpr std::string_view kReplacedPrefix = "stats.replaced-";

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

// The bare name a restore keeps the replaced database under: the context's, else
// "stats.replaced-YYMMDD.db" for the local date.
std::string KeptNameOf(const DatabaseReplaceContext& context) {
  if (!context.keepReplacedAs.empty()) return context.keepReplacedAs;
  return std::string(kReplacedPrefix) + TodayBackupName().substr(6, 6) + ".db";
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

bool ConfirmRestore(const DatabaseReplaceContext& context) {
  return ShowMessage(FormatResString(kTextRestoreQuestion, {context.folder + KeptNameOf(context)}), 0,
                     MB_YESNO | MB_ICONWARNING) == IDYES;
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

// The copy at temp, made with another key, with the key of a file the user chooses.
RestoreResult TakeOverWithChosenKeyFile(const std::string& temp, const std::string& key,
                                        const std::function<std::string()>& askKeyFile) {
  const std::string keyFile = askKeyFile ? askKeyFile() : std::string();
  if (keyFile.empty()) {
    ShowMessageRes(kTextRestoreOtherKey, kCaptionError, MB_ICONERROR);
    return RestoreResult::kOtherKey;
  }
  std::string oldKey;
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
  // One installation, one key: the copy takes this installation's key before the swap.
  return TakeOver(temp, oldKey, key);
}

// Only the newest replaced database stays: now that `kept` holds the one just replaced,
// every other "stats.replaced-*.db" of folder goes (with a journal beside it), and a
// kept name with "-2", "-3"... (today's name was taken) takes today's plain name.
// Returns the name it has.
std::string KeepNewestReplaced(const std::string& folder, const std::string& kept) {
  std::vector<std::string> older;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::size_t dot = name.rfind(".db");
    const bool replaced = name.rfind(kReplacedPrefix, 0) == 0 && dot != std::string::npos &&
                          (dot + 3 == name.size() || name.compare(dot, std::string::npos, ".db-journal") == 0);
    if (replaced && name != kept && name != kept + "-journal") older.push_back(name);
  }
  for (const std::string& name : older) ::unlink((folder + name).c_str());
  const std::string plain = kept.substr(0, kReplacedPrefix.size() + 6) + ".db";
  if (plain == kept || platform::FileExists(folder + kept + "-journal")) return kept;
  // A second name first, so the file has one at every moment.
  if (::link((folder + kept).c_str(), (folder + plain).c_str()) != 0) return kept;
  ::unlink((folder + kept).c_str());
  return plain;
}

}  // namespace

RestoreResult RestoreStats(const DatabaseReplaceContext& context, const std::string& key,
                           const std::string& chosen, const std::function<std::string()>& askKeyFile) {
  // Copied onto itself, the database would be lost; the other own files are no backup.
  if (const std::string refusal = RefuseOwnFile(chosen, {context.folder, context.keyFile}); !refusal.empty()) {
    ShowMessage(refusal, kCaptionError, MB_ICONERROR);
    return RestoreResult::kOwnFile;
  }
  const std::string temp = context.folder + kTempName;
  if (const std::string why = CopyNewFile(chosen, temp); !why.empty()) {
    ShowCopyFailed(why);
    return RestoreResult::kCopyFailed;
  }
  // The file now in the data folder is the one checked (not the chosen path, which
  // could change meanwhile). A copy made with another key would open as "not a
  // database" after the swap, and its sealed values would not open: it takes this
  // installation's key, or is refused, before anything is replaced.
  RestoreResult ready = RestoreResult::kRestored;
  switch (CheckCopyKey(temp, key)) {
    case CopyKey::kCurrentKey: break;
    case CopyKey::kPlain:
      if (!key.empty()) ready = TakeOver(temp, "", key);
      break;
    case CopyKey::kOtherKey: ready = TakeOverWithChosenKeyFile(temp, key, askKeyFile); break;
    case CopyKey::kUnreadable:
      ShowMessageRes(kTextRestoreCopyFailed, kCaptionError, MB_ICONERROR);
      ready = RestoreResult::kCopyFailed;
      break;
  }
  if (ready != RestoreResult::kRestored) {
    ::unlink(temp.c_str());
    return ready;
  }
  // The replaced database stays beside the restored one, under a name no file has now.
  DatabaseReplaceContext replace = context;
  const bool replacedName = context.keepReplacedAs.empty();
  if (replacedName) replace.keepReplacedAs = UnusedDatedName(context.folder, kReplacedPrefix, ".db");
  if (ReplaceDatabaseFile(replace, temp, "stats.db")) {
    std::string done = FormatResString(kTextRestoreDone, {chosen});
    if (std::string kept = replace.keepReplacedAs; platform::FileExists(context.folder + kept)) {
      if (replacedName) kept = KeepNewestReplaced(context.folder, kept);
      done += "\r\n" + FormatResString(replace.keepDamaged ? kTextDamagedKept : kTextReplacedKept, {context.folder + kept});
    }
    ShowMessage(done, 0, MB_ICONINFORMATION);
    return RestoreResult::kRestored;
  }
  ::unlink(temp.c_str());
  return RestoreResult::kReplaceFailed;
}
