#pragma once
// "Backup Stats" and "Restore Stats" of the main menu, without windows. Both run only
// while no job runs (the frame's command state).
//
// The backup copies the open database with SQLite's online backup (the program keeps
// its connection), encrypted with the installation key, through "<path>.part" that is
// renamed onto the chosen path only when complete. The restore copies the chosen file
// into the data folder as "ddata.tmp"; a copy made with another key is opened with the
// key file the user names and re-encrypted under the installation key, the passwords
// and keys sealed inside it too (a plain database is encrypted with it as well), so the
// installation keeps one key; a copy whose sealed values do not open is refused. It is
// checked (PRAGMA integrity_check: a damaged copy is refused), and a database of the
// program's own making is built of the rows of its tables (db/CopyRebuild.h: whatever
// else it holds, a view, a trigger, a virtual table, another table or column, is left
// out, and the question says which), and that takes the place of stats.db through
// ReplaceDatabaseFile; the heavy steps run off the window's thread with a progress box. The replaced database is kept as
// "stats.replaced-YYMMDD-HHMMSS.db" (a damaged one as the context says), a name no file
// has; five replaced databases stay, the new one always among them: the one to go is
// the oldest whose contents another file holds (db/CopyFigures.h; read off the window's
// thread, with a progress box), and the question before says which goes and what it
// holds. The question, the result and every list
// of kept copies say what each copy holds, read from the copy with the key. Neither
// command takes one of the program's own files (db/OwnFiles.h) as the file it writes
// or restores, nor does the backup write over a file the program keeps or into a
// folder it keeps files in. Every outcome says so in a box (the MessageBox service).
#include <functional>
#include <string>
#include <string_view>

#include "app/DatabaseReplace.h"
#include "app/Startup.h"
#include "db/Backup.h"

class CStatsData;

inline constexpr int kTextRestoreQuestion = 154;
inline constexpr int kTextBackupDone = 155;
inline constexpr int kTextBackupFailed = 156;
inline constexpr int kTextRestoreCopyFailed = 157;
inline constexpr int kTextRestoreOtherKey = 61260;
inline constexpr int kTextAskKeyFile = 61293;
inline constexpr int kTextWrongKeyFile = 61294;
inline constexpr int kTextRestoreDone = 61295;
inline constexpr int kTextNothingChanged = 61296;
inline constexpr int kTextSecretsDoNotOpen = 61299;
inline constexpr int kTextDamagedKept = 61300;
inline constexpr int kTextReplacedKept = 61304;
inline constexpr int kTextReplacedGo = 61309;
inline constexpr int kTextDamagedCopy = 61310;
inline constexpr int kTextOldestGoes = 61357;
inline constexpr int kTextOnlyThere = 61358;
inline constexpr int kTextItemsStay = 61359;
inline constexpr int kTextNotAFile = 61440;
inline constexpr int kTextNotAFileRefused = 61446;
inline constexpr int kTextOwnFileRefused = 61447;
inline constexpr int kTextChoosingCopyToGo = 61448;
inline constexpr int kTextLeavesOut = 61470;
inline constexpr int kTextMakingCopy = 61471;

// The copy at `path` and its box (ShowBackupStatsResult). True on success. An existing
// file at the path is replaced only by a complete copy.
bool BackupStats(CStatsData& db, const std::string& path, const BackupRetry& retry = {});
// The path a save dialog's choice stands for under the filter pattern chosen in it: a
// pattern "*.ext" adds ".ext" to a name that does not end so, nor in ".db" or ".bak"
// (compared without regard to case: "stats.replaced-261216-200232" is no name with an
// extension here, "stats.261218.bak" is); any other
// pattern ("*.*", "*") adds defaultExt to a name with no extension at all. The name of
// a file that exists is taken as it is: the dialog asked whether to replace that file.
std::string WithFilterExtension(const std::string& path, std::string_view pattern, std::string_view defaultExt);
// The box of a copy that ended with `error` ("" = made): text 155, else text 156 and
// on its next line why (caption "Error"). True for a copy made.
bool ShowBackupStatsResult(const std::string& error);

enum class RestoreResult {
  kRestored,       // the copy is stats.db now and open: text 61295 names it and what
                   // it holds, and 61304 where the replaced database is kept and what
                   // it holds (61300 for a damaged one)
  kDeclined,       // the user answered No to the question, or cancelled the reading of
                   // the replaced databases before it (text 61296); nothing changed
  kOwnFile,        // the chosen file is one of the program's own: text 61303; nothing
                   // changed
  kNotAFile,       // the chosen path is a named pipe, a device, a folder...: text 61440,
                   // before anything opens it; nothing changed
  kCopyFailed,     // text 157 shown with the cause and the folder; nothing changed
  kDamaged,        // the integrity check finds damage: text 61310 names it; nothing
                   // changed
  kOtherKey,       // another key and no key file chosen: text 61260; nothing changed
  kWrongKeyFile,   // the chosen key file does not open it (61294) or is no key file;
                   // nothing changed
  kSecretsDoNotOpen,  // sealed values inside do not open with its key: 61299 names how
                      // many and which; nothing changed
  kReplaceFailed,  // ReplaceDatabaseFile reported it (old database back)
};

// What the restore's open dialog says of the file at path, selected in it: that a
// restore refuses what is no file (text 61446) or one of the program's own files
// (61447); for a copy the start listed, its line; else its name and what it holds
// (db/CopyFigures.h, read with key within bounds). "" for no path or a folder.
std::string RestoreChoiceWords(const std::string& path, const DatabaseReplaceContext& context, const std::string& key,
                               const KeptCopiesSeen& seen = {});

// Restores `chosen` as stats.db of context.folder; `key` is the installation's database
// key ("" for a plain database). A copy that does not open with the key asks
// askKeyFile for the path of the key file it was made with ("" when the user cancels).
// With ask, once the copy is ready and before anything is replaced, text 154 asks: it
// names the chosen copy and what it holds, what of it is left out (61470), where the
// replaced database is kept, and the replaced databases that go (61309, or 61357 with
// what only it holds). The
// replaced database is kept under context.keepReplacedAs when no file has that name,
// else under a new one. Neither kRestoreTempName nor kRestoreBuiltName is left behind.
RestoreResult RestoreStats(const DatabaseReplaceContext& context, const std::string& key,
                           const std::string& chosen,
                           const std::function<std::string()>& askKeyFile = nullptr, bool ask = false);
