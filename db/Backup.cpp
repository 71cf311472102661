#include "db/Backup.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "db/AccParams.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/QDatabase.h"
#include "db/ResString.h"
#include "db/Secrets.h"
#include "db/StatsData.h"
#include "platform/DataPaths.h"

std::string ErrnoWords(int err) {
  switch (err) {
    case 0: return {};
    case ENOSPC: return "no space left on the device";
    case EDQUOT: return "the disk quota is used up";
    case EROFS: return "the file system is read-only";
    case EACCES:
    case EPERM: return "permission denied";
    case ENOENT:
    case ENOTDIR: return "the folder does not exist";
    case EIO: return "an input/output error";
    default: break;
  }
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFailed = "Backup failed";
constexpr int kTextDamagedNoBackup = 61291;
constexpr std::size_t kKeepNewest = 5;
constexpr std::size_t kKeepMonths = 5;

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void RemoveTemp(const std::string& temp) {
  ::unlink(temp.c_str());
  ::unlink((temp + "-journal").c_str());
}


// Why an SQLite call on `db` failed with rc, in words: the file system's error when
// SQLite kept one for the main file or the connection (a full disk is SQLITE_FULL
// without it; a quota is an I/O error with EDQUOT), else SQLite's.
std::string SqliteWords(sqlite3* db, int rc) {
  switch (rc & 0xff) {
    case SQLITE_FULL: return "no space left on the device";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "the database stayed busy";
    default: break;
  }
  int err = 0;
  if (db && sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &err) != SQLITE_OK) err = 0;
  if (err == 0 && db) err = sqlite3_system_errno(db);
  return err != 0 ? ErrnoWords(err) : sqlite3_errstr(rc);
}

// A lock held by another connection may pass; nothing else does by waiting.
bool MayPass(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

bool Cancelled(const BackupRetry& retry) { return retry.cancel && retry.cancel->load(); }

void WaitBeforeRetry(const BackupRetry& retry) {
  if (retry.wait) {
    retry.wait();
    return;
  }
  for (int slice = 0; slice < 20 && !Cancelled(retry); ++slice)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Copies db's main database into the empty file `temp` (its fd open in `fd`): "" when
// the backup finished, the target closed cleanly and the data reached the disk, else
// why not, in words.
std::string CopyInto(CStatsData& db, const std::string& temp, int fd, const BackupRetry& retry) {
  sqlite3* target = nullptr;
  if (sqlite3_open_v2(temp.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(target);
    throw BackupError("Cannot create " + temp);
  }
  if (db.encrypted()) {
    const std::string& key = db.databaseKey();
    // An encrypted source goes into a target keyed the same way.
    if (key.empty() ||
        sqlite3_key_v2(target, "main", key.data(), static_cast<int>(key.size())) != SQLITE_OK) {
      sqlite3_close(target);
      throw BackupError("Cannot create " + temp);
    }
  }
  int last = SQLITE_BUSY;  // until the first step
  std::string why;
  if (sqlite3_backup* backup = sqlite3_backup_init(target, "main", db.handle(), "main")) {
    for (int attempt = 0; attempt < retry.attempts && !Cancelled(retry); ++attempt) {
      last = sqlite3_backup_step(backup, -1);
      if (last == SQLITE_DONE || !MayPass(last)) break;
      if (attempt + 1 < retry.attempts) WaitBeforeRetry(retry);
    }
    // The finish records the step's error (and the file system's) on the target.
    const int finish = sqlite3_backup_finish(backup);
    if (last != SQLITE_DONE) why = MayPass(last) && Cancelled(retry) ? "cancelled" : SqliteWords(target, last);
    else if (finish != SQLITE_OK) why = SqliteWords(target, finish);
  } else {
    why = SqliteWords(target, sqlite3_errcode(target));
  }
  // A plain database is copied plain (a keyed target cannot take it) and the copy is
  // then encrypted with the installation key, before it gets its final name.
  if (why.empty() && !db.encrypted() && !db.databaseKey().empty()) {
    const std::string& key = db.databaseKey();
    if (const int rc = sqlite3_rekey_v2(target, "main", key.data(), static_cast<int>(key.size())); rc != SQLITE_OK)
      why = SqliteWords(target, rc);
  }
  if (const int rc = sqlite3_close(target); why.empty() && rc != SQLITE_OK) why = sqlite3_errstr(rc);
  if (why.empty() && ::fsync(fd) != 0) why = ErrnoWords(errno);
  return why;
}

// "Backup failed: <why> (<folder of path>)".
BackupError CopyFailed(const std::string& why, const std::string& path) {
  return BackupError(std::string(kFailed) + ": " + why + " (" + FolderOf(path) + ")");
}

// The copy at `temp`, then renamed onto `path`; with replace false an existing file
// at `path` stays and the result is false. Throws BackupError; leaves no temporary
// file behind.
bool CopyToPath(CStatsData& db, const std::string& path, const std::string& temp,
                const BackupRetry& retry, bool replace = true) {
  if (!db.IsOpen()) throw CopyFailed("the database is not open", path);
  RemoveTemp(temp);  // left by a crash
  const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Only what is not a file (a folder) outlives RemoveTemp.
    const int err = errno;
    throw BackupError("Cannot create " + path + ": " + (err == EEXIST ? temp + " is in the way" : ErrnoWords(err)));
  }
  std::string why;
  try {
    why = CopyInto(db, temp, fd, retry);
  } catch (...) {
    ::close(fd);
    RemoveTemp(temp);
    throw BackupError("Cannot create " + path);
  }
  if (::close(fd) != 0 && why.empty()) why = ErrnoWords(errno);
  if (!why.empty()) {
    RemoveTemp(temp);
    throw CopyFailed(why, path);
  }
  const int moved = replace ? ::rename(temp.c_str(), path.c_str())
                            : static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, temp.c_str(), AT_FDCWD,
                                                         path.c_str(), RENAME_NOREPLACE));
  if (moved != 0) {
    const int err = errno;
    RemoveTemp(temp);
    if (!replace && err == EEXIST) return false;
    throw BackupError("Cannot create " + path + ": " + ErrnoWords(err));
  }
  SyncFolder(FolderOf(path));
  return true;
}

// Refuses to copy a damaged database over the copies that are still sound.
void CheckSource(CStatsData& db) {
  if (!db.IsOpen()) throw BackupError(std::string(kFailed) + ": the database is not open");
  if (const std::string problem = QuickCheck(db); !problem.empty()) {
    db.ui().Log("stats.db: quick_check: " + problem);
    throw BackupError(FormatResString(kTextDamagedNoBackup, {DamageWords(problem)}));
  }
}

// 0 when the file at path opens (read-only) with the key (none when empty) and its
// schema reads; else the SQLite code (SQLITE_CANTOPEN for what is no regular file,
// which is never opened).
int ProbeFile(const std::string& path, std::string_view key) {
  if (!platform::NotAFileKind(path).empty()) return SQLITE_CANTOPEN;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (rc == SQLITE_OK && !key.empty())
    rc = sqlite3_key_v2(db, "main", key.data(), static_cast<int>(key.size()));
  if (rc == SQLITE_OK)
    rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc & 0xff;
}

}  // namespace

void BackupDatabase(CStatsData& db, const std::string& folder, int mode,
                    const BackupRetry& retry) {
  if (mode == kBackupNone) return;
  const std::string path = folder + TodayBackupName();
  struct stat st {};
  // Today's copy exists (something else at the name makes the rename fail below).
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size != 0) return;
  CheckSource(db);
  CopyToPath(db, path, path + ".part", retry);
  if (mode == kBackupAndPrune) PruneBackups(folder);
}

void BackupDatabaseTo(CStatsData& db, const std::string& path, const BackupRetry& retry) {
  if (const std::string refusal = RefuseOwnFile(path, db.ownFiles()); !refusal.empty()) throw BackupError(refusal);
  CheckSource(db);
  CopyToPath(db, path, path + ".part", retry);
}

std::string BackupPlainDatabase(CStatsData& db, const std::string& folder, const BackupRetry& retry) {
  // Another process may take the free name first: the copy never replaces a file.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string path = folder + NewKeptName(folder, KeptKind::kPlain);
    if (CopyToPath(db, path, path + ".part", retry, false)) return path;
  }
  throw BackupError("Cannot create " + folder + NewKeptName(folder, KeptKind::kPlain));
}

namespace {

// The names of the daily copies in folder, newest first: regular files only (links are
// not followed), so a named pipe or a device of such a name is never opened.
std::vector<std::string> DailyCopyNames(const std::string& folder, std::error_code& ec) {
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    struct stat st {};
    if (KeptKindOf(name) == KeptKind::kDaily && ::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end(), std::greater<>());
  return names;
}


std::uint32_t BigEndian(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// A b-tree page as SQLite writes it: its kind, where its free space and cells begin,
// and (an interior page) a child page inside the file. A page decrypted with another key
// is noise, which passes these checks about once in millions.
bool SoundTreePage(const unsigned char* page, std::uint32_t size, std::uint32_t pages) {
  const unsigned kind = page[0];
  if (kind != 2 && kind != 5 && kind != 10 && kind != 13) return false;
  const std::uint32_t header = kind == 2 || kind == 5 ? 12 : 8;
  const std::uint32_t freeblock = BigEndian(page + 1, 2);
  const std::uint32_t cells = BigEndian(page + 3, 2);
  std::uint32_t content = BigEndian(page + 5, 2);
  if (content == 0) content = 65536;
  if (freeblock != 0 && (freeblock < content || freeblock > size - 4)) return false;
  if (header + 2 * cells > content || content > size || page[7] > 60) return false;
  if (header == 12) {
    const std::uint32_t child = BigEndian(page + 8, 4);
    if (child < 2 || child > pages) return false;
  }
  for (std::uint32_t i = 0; i < cells && i < 16; ++i) {
    const std::uint32_t cell = BigEndian(page + header + 2 * i, 2);
    if (cell < content || cell >= size) return false;
  }
  return true;
}

}  // namespace

bool KeyReadsOtherPages(const std::string& path, std::string_view key) {
  struct stat st {};
  if (key.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The page size stands in the header (bytes 16 and 17, which the cipher leaves
  // plain) unless the damage took it; then each size SQLite allows is tried.
  std::vector<std::uint32_t> sizes;
  unsigned char header[18] = {};
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    if (std::fread(header, 1, sizeof header, f) == sizeof header) {
      const std::uint32_t size = header[16] == 0 && header[17] == 1 ? 65536 : BigEndian(header + 16, 2);
      if (size >= 512 && (size & (size - 1)) == 0) sizes.push_back(size);
    }
    std::fclose(f);
  }
  for (std::uint32_t size = 512; size <= 65536; size *= 2) sizes.push_back(size);
  for (const std::uint32_t size : sizes) {
    const std::uint32_t pages = static_cast<std::uint32_t>(st.st_size / size);
    if (pages < 2) continue;
    sqlite3* db = nullptr;
    bool sound = false;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_key_v2(db, "main", key.data(), static_cast<int>(key.size())) == SQLITE_OK) {
      // The failed read of the header leaves the page size free to set; the main file's
      // reads then decrypt whole pages of that size.
      sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
      sqlite3_exec(db, ("PRAGMA page_size=" + std::to_string(size)).c_str(), nullptr, nullptr, nullptr);
      sqlite3_file* file = nullptr;
      std::vector<unsigned char> page(size);
      if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file && file->pMethods) {
        for (std::uint32_t n = 2; n <= pages && n <= 32 && !sound; ++n)
          sound = file->pMethods->xRead(file, page.data(), static_cast<int>(size),
                                        static_cast<sqlite3_int64>(n - 1) * size) == SQLITE_OK &&
                  SoundTreePage(page.data(), size, pages);
      }
    }
    sqlite3_close(db);
    if (sound) return true;
  }
  return false;
}

void PruneBackups(const std::string& folder) {
  std::error_code ec;
  const std::vector<std::string> names = DailyCopyNames(folder, ec);
  if (ec) throw fs::filesystem_error("Cannot list the backups", folder, ec);

  std::vector<bool> keep(names.size(), false);
  for (std::size_t i = 0; i < names.size() && i < kKeepNewest; ++i) keep[i] = true;
  std::set<std::string> months;
  for (std::size_t i = 0; i < names.size() && months.size() < kKeepMonths; ++i) {
    const std::string month = names[i].substr(6, 4);  // "stats." then yymm
    if (months.insert(month).second) keep[i] = true;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!keep[i]) fs::remove(fs::path(folder) / names[i]);
  }
}

std::string CopyDamage(const std::string& path, std::string_view key, const std::function<bool()>& stop,
                       bool* stopped) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (rc == SQLITE_OK && !key.empty()) rc = sqlite3_key_v2(db, "main", key.data(), static_cast<int>(key.size()));
  struct Stop {
    const std::function<bool()>& asked;
    bool stopped = false;
  } state{stop};
  if (stop)
    sqlite3_progress_handler(db, 1000, [](void* s) {
      auto* state = static_cast<Stop*>(s);
      state->stopped = state->stopped || state->asked();
      return state->stopped ? 1 : 0;
    }, &state);
  std::string problems = rc == SQLITE_OK ? DatabaseProblems(db, false) : sqlite3_errstr(rc);
  sqlite3_close(db);
  if (stopped) *stopped = state.stopped;
  return state.stopped ? std::string() : problems;
}

CopyKey CheckCopyKey(const std::string& path, std::string_view key) {
  // A schema that reads as damaged (SQLITE_CORRUPT) was decrypted: the key fits.
  int rc = SQLITE_NOTADB;
  if (!key.empty()) {
    rc = ProbeFile(path, key);
    if (rc == SQLITE_OK || rc == SQLITE_CORRUPT) return CopyKey::kCurrentKey;
    if (rc != SQLITE_NOTADB) return CopyKey::kUnreadable;
  }
  rc = ProbeFile(path, {});
  if (rc == SQLITE_OK || rc == SQLITE_CORRUPT) return CopyKey::kPlain;
  if (rc == SQLITE_NOTADB && KeyReadsOtherPages(path, key)) return CopyKey::kCurrentKey;
  return rc == SQLITE_NOTADB ? CopyKey::kOtherKey : CopyKey::kUnreadable;
}

namespace {

// A sealed value of a copy: its row, how it is stored, and what it is in words.
struct SealedValue {
  bool param = false;     // [accparam] (scrambled after sealing), else [statinfo]
  std::int64_t row = 0;   // rowid of [accparam], statinfo_id of [statinfo]
  std::string context;    // the associated data it was sealed with
  std::string stored;     // as sealed (unscrambled)
  std::string words;
};

// Every sealed value of the copy. Parameters are sealed from version 2 on (the first
// upgrade step seals the plain values of an older file); both layouts of [accparam]
// (account_id or accitem_id first) are read by position.
std::vector<SealedValue> ReadSealedValues(QDatabase& db) {
  std::vector<SealedValue> values;
  QStatement settings(&db, "SELECT statinfo_id, sivalue FROM statinfo");
  while (settings.Step() == 1) {
    SealedValue v;
    int id = 0;
    settings.GetBlob(settings.GetInt(0, id), v.stored);
    if (!IsSealedSetting(id) || v.stored.empty()) continue;
    v.row = id;
    v.context = SettingSecretContext(id);
    v.words = "the " + SealedSettingName(id);
    values.push_back(std::move(v));
  }
  if (ParseInt64Prefix(db.QueryText("SELECT sivalue FROM statinfo WHERE statinfo_id=1")) < 2) return values;
  QStatement params(&db, "SELECT rowid, * FROM accparam");
  QStatement account(&db, "SELECT aname FROM account WHERE accitem_id=?");
  while (params.Step() == 1) {
    SealedValue v;
    std::int64_t item = 0;
    std::string name;
    int c = params.GetInt64(0, v.row);
    c = params.GetInt64(c, item);
    params.GetBlob(params.GetText(c, name), v.stored);
    if (!IsSealedAccParam(name) || v.stored.empty()) continue;
    account.BindInt64(0, item);
    const std::string aname = QDatabase::ReadFirstColumnText(account, "#" + FormatInt64(item));
    v.param = true;
    v.stored = ScrambleAccParam(v.stored);
    v.context = AccParamSecretContext(name);
    v.words = "the " + SealedAccParamName(name) + " of account \"" + aname + "\"";
    values.push_back(std::move(v));
  }
  return values;
}

// Seals every value again under `to`, from its opened text (plains[i] of values[i]),
// in one transaction.
void ResealValues(QDatabase& db, const std::vector<SealedValue>& values, const std::vector<std::string>& plains,
                  const SecretKey& to) {
  db.Execute("BEGIN IMMEDIATE");
  QStatement param(&db, "UPDATE accparam SET apvalue=? WHERE rowid=?");
  QStatement setting(&db, "UPDATE statinfo SET sivalue=? WHERE statinfo_id=?");
  for (std::size_t i = 0; i < values.size(); ++i) {
    const SealedValue& v = values[i];
    const std::string sealed = SealSecret(plains[i], v.context, to);
    QStatement& st = v.param ? param : setting;
    st.BindInt64(st.BindBlob(0, v.param ? ScrambleAccParam(sealed) : sealed), v.row);
    st.Step();
  }
  db.Execute("COMMIT");
}

}  // namespace

std::string RekeyCopy(const std::string& path, std::string_view oldKey, std::string_view newKey,
                      std::vector<std::string>& unopened) {
  unopened.clear();
  QDatabase db(DbErrorPolicy::Throw);
  std::string reason;
  try {
    if (!db.Open(path, SQLITE_OPEN_READWRITE) || (!oldKey.empty() && !db.Key(oldKey)))
      return "cannot open " + path;
    const SecretKey from(oldKey.empty() ? newKey : oldKey);
    const SecretKey to(newKey);
    const std::vector<SealedValue> values = ReadSealedValues(db);
    std::vector<std::string> plains(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
      if (!OpenSecret(values[i].stored, values[i].context, from, plains[i])) unopened.push_back(values[i].words);
    if (!unopened.empty()) return {};
    if (oldKey != newKey && !oldKey.empty()) ResealValues(db, values, plains, to);
    const int rc = sqlite3_rekey_v2(db.handle(), "main", newKey.data(), static_cast<int>(newKey.size()));
    if (rc != SQLITE_OK) reason = sqlite3_errstr(rc);
  } catch (const std::exception& e) {
    reason = e.what();
  }
  db.Close();
  return reason;
}
