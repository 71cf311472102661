#pragma once
// Daily copies of stats.db in the data folder, made with SQLite's online backup from
// an open connection while the program keeps working.
//
// A copy is named "stats." + the local date "%y%m%d" (CurrentTime, localtime_r) +
// ".bak" and is encrypted with the connection's database key (a plain database's copy
// too, once the installation key is known). It is written to "<name>.part" (created 0600
// with O_EXCL|O_NOFOLLOW; a stale one is removed first), synced, and renamed onto the
// final name only when the backup finished; a failed copy leaves no file, so the next
// call that day tries again. Pruning keeps the five newest copies plus the newest copy
// of each of the five latest months; it looks only at regular files named
// "stats.DDDDDD.bak".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/OwnFiles.h"

class CStatsData;

// "Cannot create <path>: <cause>" or "Backup failed: <cause> (<folder>)", the cause in
// words ("no space left on the device", "the database stayed busy").
class BackupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How long a copy keeps trying while the source is locked by another connection, the
// one failure that may pass by waiting; tests shorten it. Any other failure (a full
// disk, a quota, a read-only or failing file system) ends the copy at once.
struct BackupRetry {
  int attempts = 100;
  // Called between attempts; empty waits 1000 ms (ending early on cancel).
  std::function<void()> wait;
  // Set from another thread: the copy stops before its next attempt.
  const std::atomic<bool>* cancel = nullptr;
};

// Backup modes (setting 159): 1 none; 0 copy, then prune; any other value copy only.
inline constexpr int kBackupNone = 1;
inline constexpr int kBackupAndPrune = 0;

// An operating-system error in words ("no space left on the device"); "" for none.
std::string ErrnoWords(int err);

// Makes today's copy of db in folder (text with a trailing '/') unless a non-empty one
// exists, then prunes in mode 0. A database that fails PRAGMA quick_check is not
// copied (BackupError with text 61291 naming the problem), so it never replaces or
// prunes the sound copies. Throws BackupError; pruning may throw
// std::filesystem::filesystem_error.
void BackupDatabase(CStatsData& db, const std::string& folder, int mode,
                    const BackupRetry& retry = {});

// The same copy (check, key rule, temporary name, rename) at a path the user chose; an
// existing file there is replaced only by a complete copy. A path that is one of the
// connection's own files (db.ownFiles(): the database, its journals, the definitions,
// the key file) is refused before anything is written. Throws BackupError.
void BackupDatabaseTo(CStatsData& db, const std::string& path, const BackupRetry& retry = {});

// The copy of a database found plain, made before it is encrypted in place:
// "stats.plain-%y%m%d.bak" in folder, or "-2", "-3"... before ".bak" when that name is
// taken (never replaced, never pruned). No integrity check: a damaged plain file is
// copied as far as SQLite reads it. Returns the path; throws BackupError.
std::string BackupPlainDatabase(CStatsData& db, const std::string& folder, const BackupRetry& retry = {});

// A file that does not open with key (its first page, with the header, does not
// decrypt to one) whose other pages do: a database made with that key, damaged at its
// first page, not one of another key. Read are the first pages after the first, under
// each page size a database may have, through SQLite's decryption; one that decrypts to
// a sound b-tree page is enough. False for an empty key and for what is no regular file.
bool KeyReadsOtherPages(const std::string& path, std::string_view key);
// The damage of such a file, in words.
inline constexpr std::string_view kFirstPageDamaged =
    "its first page, with the database header, does not read; its other pages read with the installation key";

// Deletes the copies in folder that the rule does not keep.
void PruneBackups(const std::string& folder);

// How a database file chosen for a restore opens.
enum class CopyKey {
  kCurrentKey,  // opens with the given key
  kPlain,       // an unencrypted database
  kOtherKey,    // neither: made with another key (the user is asked for its key file),
                // or not a database at all
  kUnreadable,  // missing or cannot be read
};
// Opens path read-only and reads its schema, first with key (when not empty), then
// without one. A schema that reads as damaged counts as opening with that key (the key
// fits; CopyDamage says what is damaged), and so does a file damaged at its first page
// whose other pages read with the key (KeyReadsOtherPages).
CopyKey CheckCopyKey(const std::string& path, std::string_view key);

// PRAGMA integrity_check of the database at path, opened read-only with key ("" for a
// plain file): "" when it is sound, else what the check found (at most five problems,
// "; " between them) or why it could not run, in SQLite's words. When `stop` returns
// true (asked now and then) the check ends: "" with *stopped set.
std::string CopyDamage(const std::string& path, std::string_view key, const std::function<bool()>& stop = nullptr,
                       bool* stopped = nullptr);

// Re-encrypts a copy made with oldKey (empty: a plain copy) under newKey, in place,
// with the sealed values inside it (db/Secrets.h): they were sealed under the key of
// the installation that made the copy, oldKey (newKey for a plain copy, which can only
// be this installation's own from before its file was encrypted). Every one is opened
// with that key and, when the key changes, sealed again under newKey in one
// transaction, before the file takes newKey. "" on success, else the reason. When a
// sealed value does not open, nothing is changed, the reason is empty and `unopened`
// names each value in words ("the password of account "Shop"", "the SMTP password").
// After any other failure the file is to be discarded.
std::string RekeyCopy(const std::string& path, std::string_view oldKey, std::string_view newKey,
                      std::vector<std::string>& unopened);
