#pragma once
// "Backup Stats" and "Restore Stats" of the main menu, without windows. Both run only
// while no job runs (the frame's command state).
//
// The backup copies the open database with SQLite's online backup (the program keeps
// its connection), encrypted with the installation key, through "<path>.part" that is
// renamed onto the chosen path only when complete. The restore copies the chosen file
// into the data folder as "ddata.tmp", refuses a copy that does not open with the
// installation key (a plain database is encrypted with it first), and puts it in place
// of stats.db through ReplaceDatabaseFile. Boxes go through the MessageBox service.
#include <string>

#include "app/DatabaseReplace.h"
#include "db/Backup.h"

class CStatsData;

inline constexpr int kTextRestoreQuestion = 154;
inline constexpr int kTextBackupDone = 155;
inline constexpr int kTextBackupFailed = 156;
inline constexpr int kTextRestoreCopyFailed = 157;
inline constexpr int kTextRestoreOtherKey = 61260;

// The copy at `path`; text 155 on success, else text 156 (caption "Error"). True on
// success. An existing file at the path is replaced only by a complete copy.
bool BackupStats(CStatsData& db, const std::string& path, const BackupRetry& retry = {});

// Text 154 as a Yes/No question; true for Yes.
bool ConfirmRestore();

enum class RestoreResult {
  kRestored,       // the copy is stats.db now and open
  kCopyFailed,     // text 157 shown; nothing changed
  kOtherKey,       // not a database of this installation's key: text 61260; nothing changed
  kReplaceFailed,  // ReplaceDatabaseFile reported it (old database back, window closing)
};

// Restores `chosen` as stats.db of context.folder; `key` is the installation's database
// key ("" for a plain database). No "ddata.tmp" is left behind.
RestoreResult RestoreStats(const DatabaseReplaceContext& context, const std::string& key,
                           const std::string& chosen);
