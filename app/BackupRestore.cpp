#include "app/BackupRestore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "app/MessageBox.h"
#include "db/KeyProvider.h"
#include "db/ResString.h"
#include "db/StatsData.h"
#include "platform/DataPaths.h"

namespace {

constexpr const char* kTempName = "ddata.tmp";

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies `from` to `to` as a new 0600 file (a stale one is removed first; a link at
// `to` is never followed), synced. False, `to` removed, on any failure.
bool CopyNewFile(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  ::unlink(to.c_str());
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = out >= 0;
  char buffer[1 << 16];
  while (ok) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = WriteAll(out, buffer, static_cast<std::size_t>(n));
  }
  ok = ok && ::fsync(out) == 0;
  ::close(in);
  if (out >= 0 && ::close(out) != 0) ok = false;
  if (!ok && out >= 0) ::unlink(to.c_str());
  return ok;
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

bool ConfirmRestore() {
  return ShowMessageRes(kTextRestoreQuestion, 0, MB_YESNO | MB_ICONWARNING) == IDYES;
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
    ShowMessageRes(kTextRestoreCopyFailed, kCaptionError, MB_ICONERROR);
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

}  // namespace

RestoreResult RestoreStats(const DatabaseReplaceContext& context, const std::string& key,
                           const std::string& chosen, const std::function<std::string()>& askKeyFile) {
  const std::string temp = context.folder + kTempName;
  if (!CopyNewFile(chosen, temp)) {
    ShowMessageRes(kTextRestoreCopyFailed, kCaptionError, MB_ICONERROR);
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
  if (ReplaceDatabaseFile(context, temp, "stats.db")) {
    std::string done = FormatResString(kTextRestoreDone, {chosen});
    if (!context.keepReplacedAs.empty() && platform::FileExists(context.folder + context.keepReplacedAs))
      done += "\r\n" + FormatResString(kTextDamagedKept, {context.folder + context.keepReplacedAs});
    ShowMessage(done, 0, MB_ICONINFORMATION);
    return RestoreResult::kRestored;
  }
  ::unlink(temp.c_str());
  return RestoreResult::kReplaceFailed;
}
