#include "app/BackupRestore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "app/CopyWords.h"
#include "app/LogFile.h"
#include "app/MessageBox.h"
#include "db/CopyRebuild.h"
#include "db/KeyProvider.h"
#include "db/OwnFiles.h"
#include "db/ResString.h"
#include "db/StatsData.h"
#include "platform/DataPaths.h"

namespace {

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
  // Without blocking, and only a regular file: a named pipe would wait for a writer.
  const int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return CauseIn(errno == ENOENT ? "the file does not exist" : ErrnoWords(errno), from);
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return CauseIn("it is " + platform::NotAFileKind(st.st_mode) + ", not a file", from);
  }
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
  return NewKeptName(context.folder, KeptKind::kReplaced);
}

// The databases a restore replaced that go once `kept` (the bare name the database in
// place now is kept under) is one of them, so that kKeptReplaced stay. Those whose
// items are all in a file that stays go first (db/CopyFigures.h): in another replaced
// database, in the one kept now or in `restored`, the copy about to take its place.
// The daily copies do not count, since their thinning looks at dates alone. Each time
// the least recently changed of them goes; when each holds something no other file
// holds, the least recently changed of all goes, and its question says what only it
// held. Every file is read once, on a thread of its own with a progress box when that
// takes a while (RunWork); none when the user cancelled.
std::optional<std::vector<CopyToGo>> ReplacedToGo(const std::string& folder, const std::string& kept,
                                                  const std::string& restored, const std::string& key) {
  std::vector<std::string> candidates;
  for (const KeptCopy& copy : KeptCopies(folder))
    if (copy.kind == KeptKind::kReplaced && copy.name != kept) candidates.insert(candidates.begin(), folder + copy.name);
  if (candidates.size() < kKeptReplaced) return std::vector<CopyToGo>();
  std::optional<std::vector<CopyToGo>> goes;
  const bool done = RunWork(LoadResString(kTextChoosingCopyToGo), [&](const WorkProgress& progress) {
    goes = ChooseCopiesToGo(candidates, {folder + "stats.db", restored}, candidates.size() + 1 - kKeptReplaced, key,
                            progress);
  });
  return done ? goes : std::nullopt;
}

// "the view "stats", the trigger "mine" and the column ..."
std::string ListedWords(const std::vector<std::string>& parts) {
  std::string words;
  for (std::size_t i = 0; i < parts.size(); ++i)
    words += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return words;
}

void ShowCopyFailed(const std::string& why) {
  ShowMessage(LoadResString(kTextRestoreCopyFailed) + ": " + why, kCaptionError, MB_ICONERROR);
}

// Text 154 as a Yes/No question: the chosen copy and what it holds, what of it the
// restore leaves out, where the database in place is kept, and the replaced databases
// that go then with what they hold. True for Yes.
bool ConfirmRestore(const DatabaseReplaceContext& context, const std::string& chosen, const CopyContents& restored,
                    const std::vector<std::string>& leftOut, const std::vector<CopyToGo>& goes, const std::string& key) {
  std::string question = FormatResString(
      kTextRestoreQuestion, {chosen, CopyContentsWords(restored), context.folder + context.keepReplacedAs});
  if (!leftOut.empty()) question += "\r\n" + FormatResString(kTextLeavesOut, {ListedWords(leftOut)});
  for (const CopyToGo& go : goes) {
    const CopyContents holds = ReadCopyContents(go.path, key);
    const std::string words = CopyContentsWords(holds);
    if (go.only.none()) {
      question += "\r\n" + FormatResString(kTextReplacedGo, {go.path, words});
      if (holds.accounts + holds.rows + holds.payouts > 0) question += " " + LoadResString(kTextItemsStay);
    } else {
      question += "\r\n" + FormatResString(kTextOldestGoes, {go.path, words});
      if (go.only.read) question += "\r\n" + FormatResString(kTextOnlyThere, {HeldItemsWords(go.only)});
    }
  }
  return ShowMessage(question, 0, MB_YESNO | MB_ICONWARNING) == IDYES;
}

}  // namespace

std::string RestoreChoiceWords(const std::string& path, const DatabaseReplaceContext& context, const std::string& key,
                               const KeptCopiesSeen& seen) {
  const std::string name = path.substr(path.rfind('/') + 1);
  if (name.empty()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  if (const std::string kind = platform::NotAFileKind(path); !kind.empty())
    return FormatResString(kTextNotAFileRefused, {name, kind});
  if (const std::string own = OwnFileAt(path, {context.folder, context.keyFile}, OwnFileUse::kRestore); !own.empty())
    return FormatResString(kTextOwnFileRefused, {name, own});
  if (const auto line = seen.lines.find(name); line != seen.lines.end() && path == context.folder + name)
    return line->second;
  return name + " " + CopyContentsWords(ReadCopyContents(path, key));
}

bool BackupStats(CStatsData& db, const std::string& path, const BackupRetry& retry) {
  std::string error;
  try {
    BackupDatabaseTo(db, path, retry);
  } catch (const BackupError& e) {
    error = e.what();
  }
  return ShowBackupStatsResult(error);
}

std::string WithFilterExtension(const std::string& path, std::string_view pattern, std::string_view defaultExt) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return path;  // the dialog asked whether to replace it
  const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
  std::string_view ext;
  if (pattern.size() > 2 && pattern.substr(0, 2) == "*." && pattern.find_first_of("*?[", 2) == std::string_view::npos) {
    ext = pattern.substr(1);
  } else {
    ext = defaultExt;
    // A dot that does not begin the name starts an extension.
    if (name.find('.', 1) != std::string_view::npos) return path;
  }
  if (name.empty() || ext.empty()) return path;
  const auto endsWith = [name](std::string_view end) {
    return name.size() > end.size() && std::equal(end.rbegin(), end.rend(), name.rbegin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
  };
  // A name typed with the extension of a copy of the database (".bak" as the daily
  // copies have) keeps it.
  return endsWith(ext) || endsWith(".db") || endsWith(".bak") ? path : path + std::string(ext);
}

bool ShowBackupStatsResult(const std::string& error) {
  if (!error.empty()) {
    ShowMessage(LoadResString(kTextBackupFailed) + "\r\n" + error, kCaptionError, MB_ICONERROR);
    return false;
  }
  ShowMessageRes(kTextBackupDone, 0, MB_ICONINFORMATION);
  return true;
}

namespace {

// "3 stored passwords or keys", or one.
std::string CountSecrets(std::size_t n) {
  return n == 1 ? "1 stored password or key" : std::to_string(n) + " stored passwords or keys";
}

// The box of a rekey of the copy at temp (RekeyCopy's reason and the sealed values that
// did not open); kRestored when there is none.
RestoreResult RekeyRefusal(const std::string& temp, const std::string& reason, const std::vector<std::string>& unopened) {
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

// The chosen copy, copied to `copied`, made ready at `built` to take the place of
// stats.db: opened with its own key, sound by the integrity check, rebuilt as a database
// of the program's own making with the rows of its tables (db/CopyRebuild.h; what else
// it held is named in leftOut), then under the installation's key with every sealed
// value inside (one installation, one key). The work runs off the window's thread, with
// a progress box and Cancel. kRestored, or the box of a refusal (kDeclined: cancelled).
RestoreResult PrepareCopy(const std::string& copied, const std::string& built, const std::string& chosen,
                          const std::string& key, const std::function<std::string()>& askKeyFile,
                          std::vector<std::string>& leftOut) {
  std::string copyKey = key;
  switch (CheckCopyKey(copied, key)) {
    case CopyKey::kCurrentKey: break;
    case CopyKey::kPlain: copyKey.clear(); break;
    case CopyKey::kOtherKey:
      if (const RestoreResult r = KeyOfChosenKeyFile(copied, askKeyFile, copyKey); r != RestoreResult::kRestored)
        return r;
      break;
    case CopyKey::kUnreadable:
      ShowMessageRes(kTextRestoreCopyFailed, kCaptionError, MB_ICONERROR);
      return RestoreResult::kCopyFailed;
  }
  std::string problem, rekeyReason;
  std::vector<std::string> unopened;
  RebuiltCopy rebuilt;
  bool stopped = false;
  const bool done = RunWork(FormatResString(kTextMakingCopy, {chosen}), [&](const WorkProgress& progress) {
    // A damaged copy in place of stats.db would fail the first write and end the program.
    problem = CopyDamage(copied, copyKey, [&] { return !progress(0); }, &stopped);
    if (stopped || !problem.empty()) return;
    rebuilt = RebuildCopy(copied, built, copyKey, progress);
    if (rebuilt.error.empty() && !rebuilt.stopped && copyKey != key)
      rekeyReason = RekeyCopy(built, copyKey, key, unopened);
  });
  ::unlink(copied.c_str());
  if (!done || stopped || rebuilt.stopped) {
    ShowMessageRes(kTextNothingChanged, 0, MB_ICONINFORMATION);
    return RestoreResult::kDeclined;
  }
  if (rebuilt.damaged && problem.empty()) problem = rebuilt.error;
  if (!problem.empty()) {
    WriteLog(chosen + ": integrity_check: " + problem);
    ShowMessage(FormatResString(kTextDamagedCopy, {chosen, DamageWords(problem)}), kCaptionError, MB_ICONERROR);
    return RestoreResult::kDamaged;
  }
  if (!rebuilt.error.empty()) {
    ShowCopyFailed(rebuilt.error + " (" + chosen + ")");
    return RestoreResult::kCopyFailed;
  }
  leftOut = rebuilt.leftOut;
  return RekeyRefusal(built, rekeyReason, unopened);
}

}  // namespace

RestoreResult RestoreStats(const DatabaseReplaceContext& context, const std::string& key,
                           const std::string& chosen, const std::function<std::string()>& askKeyFile, bool ask) {
  // Refused before it is opened: a named pipe would keep the window waiting.
  if (const std::string kind = platform::NotAFileKind(chosen); !kind.empty()) {
    ShowMessage(FormatResString(kTextNotAFile, {chosen, kind}), kCaptionError, MB_ICONERROR);
    return RestoreResult::kNotAFile;
  }
  // Copied onto itself, the database would be lost; the other own files are no backup.
  if (const std::string refusal = RefuseOwnFile(chosen, {context.folder, context.keyFile}, OwnFileUse::kRestore); !refusal.empty()) {
    ShowMessage(refusal, kCaptionError, MB_ICONERROR);
    return RestoreResult::kOwnFile;
  }
  const std::string copied = context.folder + kRestoreTempName;
  const std::string temp = context.folder + kRestoreBuiltName;
  std::string why;
  RunWork(FormatResString(kTextMakingCopy, {chosen}), [&](const WorkProgress&) { why = CopyNewFile(chosen, copied); });
  if (!why.empty()) {
    ShowCopyFailed(why);
    return RestoreResult::kCopyFailed;
  }
  // The file now in the data folder is the one checked (not the chosen path, which
  // could change meanwhile): a copy made with another key would open as "not a
  // database" after the swap and its sealed values would not open, a damaged one would
  // fail at its first write, and what else it holds would run in the program. It is
  // rebuilt and made ready, or refused, before anything is replaced.
  std::vector<std::string> leftOut;
  if (const RestoreResult ready = PrepareCopy(copied, temp, chosen, key, askKeyFile, leftOut);
      ready != RestoreResult::kRestored) {
    ::unlink(copied.c_str());
    ::unlink(temp.c_str());
    return ready;
  }
  if (!leftOut.empty()) WriteLog("The restore of " + chosen + " leaves out " + ListedWords(leftOut));
  // The replaced database stays beside the restored one, under a name no file has now
  // (the one the question gave, unless a file took it meanwhile).
  DatabaseReplaceContext replace = context;
  replace.keepReplacedAs = KeptNameOf(context);
  const CopyContents restored = ReadCopyContents(temp, key);
  const std::optional<std::vector<CopyToGo>> choice =
      context.keepDamaged ? std::vector<CopyToGo>() : ReplacedToGo(context.folder, replace.keepReplacedAs, temp, key);
  if (!choice) {
    ::unlink(temp.c_str());
    ShowMessageRes(kTextNothingChanged, 0, MB_ICONINFORMATION);
    return RestoreResult::kDeclined;
  }
  const std::vector<CopyToGo>& goes = *choice;
  if (ask && !ConfirmRestore(replace, chosen, restored, leftOut, goes, key)) {
    ::unlink(temp.c_str());
    return RestoreResult::kDeclined;
  }
  replace.keepReplacedAs = KeptNameOf(replace);
  // The replaced databases that go, once the one replaced now has its kept name and
  // before the restored one takes its place: a kill at any moment leaves no more of them
  // than are kept.
  replace.beforeSwap = [&goes] {
    for (const CopyToGo& go : goes) {
      ::unlink(go.path.c_str());
      ::unlink((go.path + "-journal").c_str());
    }
  };
  if (ReplaceDatabaseFile(replace, temp, "stats.db")) {
    std::string done = FormatResString(kTextRestoreDone, {chosen, CopyContentsWords(restored)});
    if (const std::string& kept = replace.keepReplacedAs; platform::FileExists(context.folder + kept)) {
      done += "\r\n" + (replace.keepDamaged ? FormatResString(kTextDamagedKept, {context.folder + kept})
                                             : FormatResString(kTextReplacedKept,
                                                               {context.folder + kept,
                                                                CopyContentsWords(ReadCopyContents(context.folder + kept, key))}));
    }
    ShowMessage(done, 0, MB_ICONINFORMATION);
    return RestoreResult::kRestored;
  }
  ::unlink(temp.c_str());
  return RestoreResult::kReplaceFailed;
}
