// Daily backups: the dated copy (encrypted with the installation key, mode 0600,
// written under a temporary name), a copy that cannot finish, pruning, and the
// restore-side key check.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/Backup.h"
#include "db/DayNumber.h"
#include "db/KeyProvider.h"
#include "db/OwnFiles.h"
#include "platform/DataPaths.h"
#include "tests/db/OpenSupport.h"

using testsupport::DataFolder;
using testsupport::FakeUi;
namespace fs = std::filesystem;

namespace {

std::chrono::system_clock::time_point g_now;
std::chrono::system_clock::time_point TestNow() { return g_now; }

// Noon UTC of a date.
std::chrono::system_clock::time_point Noon(int y, unsigned m, unsigned d) {
  return std::chrono::sys_days(std::chrono::year(y) / m / d) + std::chrono::hours(12);
}

std::set<std::string> FileNames(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

void Touch(const std::string& path, const std::string& bytes = "x") {
  std::ofstream(path, std::ios::binary) << bytes;
}

class Backup : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    g_now = Noon(2026, 12, 12);
    SetNowFunction(TestNow);
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
    ASSERT_TRUE(db_.Execute("INSERT INTO account(accitem_id,account_id,system_id) VALUES (5,5,111)"));
  }
  void TearDown() override { SetNowFunction(nullptr); }

  std::string BackupPath() const { return data_.folder() + "stats.261212.bak"; }

  DataFolder data_;
  FakeUi ui_;
  CStatsData db_{DbErrorPolicy::Report, &ui_};
};

// The refusal of a backup onto `path`, an own file `which`: a file there is one the
// program uses; a new name in a folder it keeps files in is refused for that folder.
std::string Refusal(const std::string& path, const std::string& which) {
  const std::string fileOf = "a file of ";
  if (which.starts_with(fileOf) && !std::filesystem::exists(std::filesystem::symlink_status(path)))
    return path + " is in " + which.substr(fileOf.size()) +
           ", where Zembo Stats keeps its own files, so it writes nothing there. Choose another folder; nothing was "
           "changed.";
  return path + " is " + which + ", which Zembo Stats is using. Choose another file; nothing was changed.";
}

TEST_F(Backup, NameIsTheLocalDate) {
  EXPECT_EQ(TodayBackupName(), "stats.261212.bak");
  g_now = Noon(2027, 1, 5);
  EXPECT_EQ(TodayBackupName(), "stats.270105.bak");
}

TEST_F(Backup, EncryptedCopyIsPrivateAndOpensOnlyWithTheKey) {
  BackupDatabase(db_, data_.folder(), kBackupAndPrune);
  const std::string path = BackupPath();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_GT(st.st_size, 0);
  EXPECT_FALSE(fs::exists(path + ".part"));

  const std::string key = data_.keys().DatabaseKey();
  EXPECT_EQ(CheckCopyKey(path, key), CopyKey::kCurrentKey);
  EXPECT_EQ(CheckCopyKey(path, testsupport::TestDatabaseKey('z')), CopyKey::kOtherKey);

  // With the key the rows are there; without it SQLite sees no database (code 26).
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_key_v2(raw, "main", key.data(), static_cast<int>(key.size()));
  sqlite3_stmt* q = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT accitem_id FROM account", -1, &q, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(q, 0), 5);
  sqlite3_finalize(q);
  sqlite3_close(raw);

  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr),
            SQLITE_NOTADB);
  sqlite3_close(raw);
}

TEST_F(Backup, PlainDatabaseGivesACopyEncryptedWithTheInstallationKey) {
  DataFolder plain;
  plain.Make(kCurrentDbVersion, false);
  CStatsData db(DbErrorPolicy::Report, &ui_);
  ASSERT_EQ(db.Open(plain.folder(), plain.keys()), "");
  ASSERT_FALSE(db.encrypted());
  BackupDatabase(db, plain.folder(), kBackupAndPrune);
  EXPECT_EQ(CheckCopyKey(plain.folder() + "stats.261212.bak", plain.keys().DatabaseKey()),
            CopyKey::kCurrentKey);
}

TEST_F(Backup, OneCopyADayAndNoneInModeOne) {
  BackupDatabase(db_, data_.folder(), kBackupNone);
  EXPECT_FALSE(fs::exists(BackupPath()));

  BackupDatabase(db_, data_.folder(), 2);
  const auto first = fs::last_write_time(BackupPath());
  const auto size = fs::file_size(BackupPath());
  ASSERT_TRUE(db_.Execute("INSERT INTO account(accitem_id,account_id,system_id) VALUES (6,6,111)"));
  BackupDatabase(db_, data_.folder(), 2);
  EXPECT_EQ(fs::last_write_time(BackupPath()), first);
  EXPECT_EQ(fs::file_size(BackupPath()), size);

  // An empty file of today does not count as a copy.
  fs::remove(BackupPath());
  Touch(BackupPath(), "");
  BackupDatabase(db_, data_.folder(), 2);
  EXPECT_GT(fs::file_size(BackupPath()), 0u);
  EXPECT_EQ(CheckCopyKey(BackupPath(), data_.keys().DatabaseKey()), CopyKey::kCurrentKey);
}

TEST_F(Backup, CopyThatCannotFinishLeavesNoFileAndTheNextCallCopies) {
  // Another connection holds the file exclusively, so every backup step is busy.
  sqlite3* locker = data_.RawOpen();
  ASSERT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  Touch(BackupPath() + ".part", "left by a crash");
  int waits = 0;
  BackupRetry retry{3, [&] { ++waits; }};
  try {
    BackupDatabase(db_, data_.folder(), kBackupAndPrune, retry);
    ADD_FAILURE() << "no error";
  } catch (const BackupError& e) {
    const std::string folder = data_.folder().substr(0, data_.folder().size() - 1);
    EXPECT_EQ(std::string(e.what()), "Backup failed: the database stayed busy (" + folder + ")");
  }
  EXPECT_EQ(waits, 2);
  for (const std::string& name : FileNames(data_.folder()))
    EXPECT_EQ(name.rfind("stats.26", 0), std::string::npos) << name;

  ASSERT_EQ(sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(locker);
  BackupDatabase(db_, data_.folder(), kBackupAndPrune, retry);
  EXPECT_EQ(CheckCopyKey(BackupPath(), data_.keys().DatabaseKey()), CopyKey::kCurrentKey);
}

TEST_F(Backup, TemporaryFileThatCannotBeMadeIsCannotCreate) {
  // A folder in the way of the temporary name: it is neither removed nor written into.
  fs::create_directory(BackupPath() + ".part");
  Touch(BackupPath() + ".part/keep");
  try {
    BackupDatabase(db_, data_.folder(), kBackupAndPrune);
    ADD_FAILURE() << "no error";
  } catch (const BackupError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create " + BackupPath() + ": " + BackupPath() + ".part is in the way");
  }
  EXPECT_FALSE(fs::exists(BackupPath()));
  EXPECT_TRUE(fs::exists(BackupPath() + ".part/keep"));
}

TEST_F(Backup, ManualCopyReplacesTheChosenFileOnlyWhenComplete) {
  testsupport::TempDir copies;
  const std::string path = (copies.path() / "zbbackup.db").string();
  Touch(path, "old");
  BackupDatabaseTo(db_, path);
  EXPECT_EQ(CheckCopyKey(path, data_.keys().DatabaseKey()), CopyKey::kCurrentKey);

  Touch(path, "old");
  sqlite3* locker = data_.RawOpen();
  ASSERT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_THROW(BackupDatabaseTo(db_, path, BackupRetry{2, [] {}}), BackupError);
  sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(locker);
  std::ifstream in(path);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "old");
  EXPECT_FALSE(fs::exists(path + ".part"));
}

// The unix VFS with writes to "*.part" files failing as a full disk or a used-up quota
// does: below the cipher's VFS, so encrypted targets go through it.
struct FailingWrites {
  static inline sqlite3_vfs* real = nullptr;
  static inline int code = SQLITE_OK;  // what a write to a ".part" file returns
  static inline int error = 0;         // the errno it leaves
  static inline int writes = 0;

  struct File {
    sqlite3_file base;
    sqlite3_file* real;
    bool part;
  };
  static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
  static int Write(sqlite3_file* f, const void* data, int n, sqlite3_int64 at) {
    if (reinterpret_cast<File*>(f)->part && code != SQLITE_OK) {
      ++writes;
      return code;
    }
    return Real(f)->pMethods->xWrite(Real(f), data, n, at);
  }
  static int Close(sqlite3_file* f) {
    const int rc = Real(f)->pMethods->xClose(Real(f));
    sqlite3_free(Real(f));
    return rc;
  }
  static sqlite3_io_methods& Methods(const sqlite3_io_methods* from) {
    static sqlite3_io_methods m;
    m = *from;
    m.iVersion = 1;  // no shared memory or mapping: the rollback journal needs neither
    m.xClose = Close;
    m.xWrite = Write;
    m.xRead = [](sqlite3_file* f, void* d, int n, sqlite3_int64 o) { return Real(f)->pMethods->xRead(Real(f), d, n, o); };
    m.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) { return Real(f)->pMethods->xTruncate(Real(f), s); };
    m.xSync = [](sqlite3_file* f, int fl) { return Real(f)->pMethods->xSync(Real(f), fl); };
    m.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) { return Real(f)->pMethods->xFileSize(Real(f), s); };
    m.xLock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); };
    m.xUnlock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); };
    m.xCheckReservedLock = [](sqlite3_file* f, int* r) { return Real(f)->pMethods->xCheckReservedLock(Real(f), r); };
    m.xFileControl = [](sqlite3_file* f, int op, void* a) {
      // What the unix VFS keeps of a failed write.
      if (op == SQLITE_FCNTL_LAST_ERRNO && reinterpret_cast<File*>(f)->part && writes > 0) {
        *static_cast<int*>(a) = error;
        return SQLITE_OK;
      }
      return Real(f)->pMethods->xFileControl(Real(f), op, a);
    };
    m.xSectorSize = [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
    m.xDeviceCharacteristics = [](sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); };
    return m;
  }
  static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
    auto* file = reinterpret_cast<File*>(f);
    file->base.pMethods = nullptr;
    file->real = static_cast<sqlite3_file*>(sqlite3_malloc(real->szOsFile));
    std::memset(file->real, 0, static_cast<std::size_t>(real->szOsFile));
    const int rc = real->xOpen(real, name, file->real, flags, out);
    if (rc != SQLITE_OK || !file->real->pMethods) {
      sqlite3_free(file->real);
      return rc;
    }
    const std::string path = name ? name : "";
    file->part = path.size() > 5 && path.compare(path.size() - 5, 5, ".part") == 0;
    file->base.pMethods = &Methods(file->real->pMethods);
    return rc;
  }
};

// While it lives, new connections write through FailingWrites (with the cipher on top).
class FailingWritesVfs {
 public:
  FailingWritesVfs(int code, int error) {
    previous_ = sqlite3_vfs_find(nullptr);
    FailingWrites::real = sqlite3_vfs_find("unix");
    FailingWrites::code = code;
    FailingWrites::error = error;
    FailingWrites::writes = 0;
    vfs_ = *FailingWrites::real;
    vfs_.zName = "zbfailing";
    vfs_.szOsFile = sizeof(FailingWrites::File);
    vfs_.pNext = nullptr;
    vfs_.xOpen = FailingWrites::Open;
    sqlite3_vfs_register(&vfs_, 0);
    sqlite3mc_vfs_create("zbfailing", 1);
  }
  ~FailingWritesVfs() {
    sqlite3_vfs_register(previous_, 1);
    sqlite3mc_vfs_destroy("multipleciphers-zbfailing");
    sqlite3_vfs_unregister(&vfs_);
  }

 private:
  sqlite3_vfs* previous_;
  sqlite3_vfs vfs_{};
};

// A full disk, a used-up quota or an I/O error will not pass by waiting: the copy
// fails at its first write without a retry, names the cause and the folder, and leaves
// no file; the chosen file of a manual copy stays as it was.
TEST_F(Backup, AFullDiskFailsAtOnceNamingTheCauseAndTheFolder) {
  const std::string folder = data_.folder().substr(0, data_.folder().size() - 1);
  testsupport::TempDir copies;
  const std::string chosen = (copies.path() / "zbbackup.db").string();
  const struct {
    int code;
    int error;
    std::string words;
  } cases[] = {
      {SQLITE_FULL, 0, "no space left on the device"},
      {SQLITE_IOERR_WRITE, EDQUOT, "the disk quota is used up"},
      {SQLITE_IOERR_WRITE, ENOSPC, "no space left on the device"},
      {SQLITE_IOERR_WRITE, EIO, "an input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    FailingWritesVfs failing(c.code, c.error);
    int waits = 0;
    const BackupRetry retry{100, [&] { ++waits; }};
    for (int manual = 0; manual < 2; ++manual) {
      Touch(chosen, "old");
      try {
        manual ? BackupDatabaseTo(db_, chosen, retry) : BackupDatabase(db_, data_.folder(), kBackupAndPrune, retry);
        ADD_FAILURE() << "copied";
      } catch (const BackupError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Backup failed: " + c.words + " (" + (manual ? copies.path().string() : folder) + ")");
      }
    }
    EXPECT_GT(FailingWrites::writes, 0) << "the failing writes were met";
    EXPECT_EQ(waits, 0) << "no retry";
    EXPECT_EQ(FileNames(data_.folder()), (std::set<std::string>{"stats.db", "zembo.edf"}));
    EXPECT_EQ(FileNames(copies.path().string()), (std::set<std::string>{"zbbackup.db"}));
    std::ifstream in(chosen);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "old");
  }
  BackupDatabase(db_, data_.folder(), kBackupAndPrune);  // the disk has room again
  EXPECT_EQ(CheckCopyKey(BackupPath(), data_.keys().DatabaseKey()), CopyKey::kCurrentKey);
}

TEST_F(Backup, RestoreCheckAndRekeyOfACopyMadeWithAnotherKey) {
  DataFolder other;  // another installation's key
  other.Make();
  {
    sqlite3* raw = other.RawOpen();
    const std::string rekey = testsupport::TestDatabaseKey('o');
    ASSERT_EQ(sqlite3_rekey_v2(raw, "main", rekey.data(), static_cast<int>(rekey.size())),
              SQLITE_OK);
    sqlite3_close(raw);
  }
  const std::string copy = other.db_path();
  const std::string current = data_.keys().DatabaseKey();
  EXPECT_EQ(CheckCopyKey(copy, current), CopyKey::kOtherKey);
  std::vector<std::string> unopened;
  EXPECT_NE(RekeyCopy(copy, testsupport::TestDatabaseKey('w'), current, unopened), "");
  EXPECT_EQ(CheckCopyKey(copy, testsupport::TestDatabaseKey('o')), CopyKey::kCurrentKey);
  EXPECT_EQ(RekeyCopy(copy, testsupport::TestDatabaseKey('o'), current, unopened), "");
  EXPECT_TRUE(unopened.empty());
  EXPECT_EQ(CheckCopyKey(copy, current), CopyKey::kCurrentKey);
  EXPECT_EQ(CheckCopyKey(data_.folder() + "missing.db", current), CopyKey::kUnreadable);
}

// ---- pruning ----

struct PruneCase {
  const char* name;
  std::vector<std::string> present;
  std::set<std::string> deleted;
};

std::vector<std::string> Days(const std::string& prefix, int from, int to) {
  std::vector<std::string> out;
  for (int d = from; d <= to; ++d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "stats.%s%02d.bak", prefix.c_str(), d);
    out.push_back(buf);
  }
  return out;
}

TEST(PruneBackups, KeepsTheFiveNewestAndTheNewestOfFiveMonths) {
  std::vector<std::string> twenty = Days("2403", 1, 20);
  std::set<std::string> fifteen(twenty.begin(), twenty.begin() + 15);
  const std::vector<PruneCase> cases = {
      {"20 copies in one month", twenty, fifteen},
      {"first day of 8 months",
       {"stats.230801.bak", "stats.230901.bak", "stats.231001.bak", "stats.231101.bak",
        "stats.231201.bak", "stats.240101.bak", "stats.240201.bak", "stats.240301.bak"},
       {"stats.230801.bak", "stats.230901.bak", "stats.231001.bak"}},
      {"mixed folder",
       {"stats.240310.bak", "stats.240311.bak", "stats.240312.bak", "stats.240313.bak",
        "stats.240314.bak", "stats.240228.bak", "stats.240115.bak", "stats.231231.bak",
        "stats.231130.bak", "stats.231015.bak", "stats.230920.bak", "stats.2403.bak",
        "stats.240301.bak.part", "stats.240101.bak.old", "zbbackup.db", "stats.db"},
       {"stats.231015.bak", "stats.230920.bak"}},
      {"no copies", {"stats.db", "stats.230101.bakx"}, {}},
      {"databases a restore kept are no copies",
       {"stats.240301.bak", "stats.240302.bak", "stats.240303.bak", "stats.240304.bak", "stats.240305.bak",
        "stats.240306.bak", "stats.replaced-240307.db", "stats.replaced-240101.db", "stats.damaged-240102.db"},
       {"stats.240301.bak"}},
  };
  for (const PruneCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string folder = platform::FolderText(dir.path());
    for (const std::string& name : c.present) Touch(folder + name);
    PruneBackups(folder);
    std::set<std::string> want(c.present.begin(), c.present.end());
    for (const std::string& name : c.deleted) want.erase(name);
    EXPECT_EQ(FileNames(folder), want);
  }
}

}  // namespace

namespace {

// A database that PRAGMA quick_check finds damaged is never copied: neither the daily
// copy nor a manual one, and pruning keeps every older copy.
TEST_F(Backup, ADamagedDatabaseIsNotCopiedAndTheCopiesStay) {
  const std::vector<std::string> older = {"stats.261201.bak", "stats.261202.bak", "stats.261203.bak",
                                          "stats.261204.bak", "stats.261205.bak", "stats.261206.bak"};
  for (const std::string& name : older) Touch(data_.folder() + name, "a sound copy");
  db_.Close();
  data_.DamageTail();
  ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
  testsupport::TempDir copies;
  for (int manual = 0; manual < 2; ++manual) {
    try {
      manual ? BackupDatabaseTo(db_, (copies.path() / "chosen.db").string())
             : BackupDatabase(db_, data_.folder(), kBackupAndPrune);
      ADD_FAILURE() << "copied";
    } catch (const BackupError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("The database is damaged (", 0), 0u) << e.what();
    }
  }
  std::set<std::string> expected(older.begin(), older.end());
  expected.insert({"stats.db", "zembo.edf"});
  EXPECT_EQ(FileNames(data_.folder()), expected);
  EXPECT_TRUE(fs::is_empty(copies.path()));
}

}  // namespace

namespace {

// Each regular file and link of a folder (and, with `below`, of the folders below it,
// then by their paths) with what it holds and which inode it is.
std::map<std::string, std::string> Snapshot(const fs::path& folder, bool below = false) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (!below) it.disable_recursion_pending();
    const fs::directory_entry& e = *it;
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    std::string bytes;
    if (S_ISLNK(st.st_mode)) {
      bytes = "-> " + fs::read_symlink(e.path()).string();
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(e.path(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    files[below ? e.path().string() : e.path().filename().string()] = "inode " + std::to_string(st.st_ino) + ": " + bytes;
  }
  return files;
}

// A manual copy never lands on a file the running program lives on (the database, a
// journal of it even while there is none, the definitions, the key file), nor on one
// it keeps in its data folder (a daily copy, also one typed that is not there yet, a
// replaced, damaged or plain database and a journal beside it, the log), nor on any
// file of its configuration folder (the settings), whatever name leads there: a link,
// a link to a journal not there now, a path through a linked folder or "..", a second
// hard link. It is refused naming the file, before anything is written: no file
// changes, none is added. Other names in the data folder are files of it; names
// elsewhere are no own files, and the kept files stay choices of a restore.
TEST_F(Backup, AManualCopyOntoAnOwnFileIsRefusedAndNothingChanges) {
  testsupport::TempDir otherDir, configDir;
  const std::string other = platform::FolderText(otherDir.path());
  const std::string config = platform::FolderText(configDir.path());
  const std::string folder = data_.folder();
  const std::string key = config + "stats.key";
  Touch(key, std::string(64, 'a') + "\n");
  const std::string settings = config + "ZemboStats.conf";
  Touch(settings, "[Settings]\nlang=1033\n");
  fs::create_symlink(settings, other + "settings-link");
  fs::create_hard_link(settings, other + "settings-second-name");
  fs::create_symlink(config, other + "config-link");
  db_.Close();
  const FixedKeyProvider keys(data_.keys().DatabaseKey(), data_.keys().DefinitionsKey(), key);
  ASSERT_EQ(db_.Open(folder, keys), "");
  fs::create_directory(folder + "sub");
  fs::create_symlink(folder + "stats.db", other + "db-link");
  fs::create_symlink(folder + "stats.db-journal", other + "journal-link");
  fs::create_symlink(folder, other + "folder-link");
  fs::create_symlink(key, other + "key-link");
  fs::create_hard_link(folder + "stats.db", other + "second-name.db");
  const std::vector<std::string> keptNames = {"stats.replaced-261212-093000.db", "stats.replaced-261201.db",
                                              "stats.damaged-261201-2.db", "stats.damaged-261201-2.db-journal",
                                              "stats.261212.bak", "stats.plain-261201.bak", "log.txt"};
  for (const std::string& name : keptNames) Touch(folder + name, "kept: " + name);
  fs::create_symlink(folder + "log.txt", other + "log-link");
  fs::create_hard_link(folder + "stats.replaced-261212-093000.db", other + "kept-name.db");

  const std::string database = "the statistics database " + folder + "stats.db";
  const std::string journal = "a journal of " + database;
  const struct {
    std::string path;
    std::string which;
  } own[] = {
      {folder + "stats.db", database},
      {other + "db-link", database},
      {other + "second-name.db", database},
      {folder + "stats.db-journal", journal + "-journal"},
      {other + "journal-link", journal + "-journal"},
      {other + "folder-link/stats.db-wal", journal + "-wal"},
      {folder + "sub/../stats.db-shm", journal + "-shm"},
      {folder + "zembo.edf", "the definitions file " + folder + "zembo.edf"},
      {folder + "zembo.edf-journal", "a journal of the definitions file " + folder + "zembo.edf-journal"},
      {key, "the key file " + key},
      {other + "key-link", "the key file " + key},
      {folder + "stats.replaced-261212-093000.db", "the database a restore replaced " + folder + "stats.replaced-261212-093000.db"},
      {other + "kept-name.db", "the database a restore replaced " + folder + "stats.replaced-261212-093000.db"},
      {folder + "stats.replaced-261201.db", "the database a restore replaced " + folder + "stats.replaced-261201.db"},
      {folder + "stats.damaged-261201-2.db",
       "the damaged database a restore set aside " + folder + "stats.damaged-261201-2.db"},
      {folder + "sub/../stats.damaged-261201-2.db-journal",
       "a journal of the damaged database a restore set aside " + folder + "stats.damaged-261201-2.db-journal"},
      {folder + "stats.261212.bak", "the daily copy " + folder + "stats.261212.bak"},
      {other + "folder-link/stats.261213.bak", "the daily copy " + folder + "stats.261213.bak"},
      {folder + "stats.plain-261201.bak",
       "the copy made before the database was encrypted " + folder + "stats.plain-261201.bak"},
      {folder + "log.txt", "the log " + folder + "log.txt"},
      {other + "log-link", "the log " + folder + "log.txt"},
      {settings, "a file of the configuration folder " + configDir.path().string()},
      {config + "zbbackup.db", "a file of the configuration folder " + configDir.path().string()},
      {other + "settings-link", "a file of the configuration folder " + configDir.path().string()},
      {other + "settings-second-name", "a file of the configuration folder " + configDir.path().string()},
      {other + "config-link/zbbackup.db", "a file of the configuration folder " + configDir.path().string()},
  };
  const auto before = Snapshot(folder);
  const auto otherBefore = Snapshot(other);
  const auto configBefore = Snapshot(config);
  for (const auto& c : own) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(OwnFileAt(c.path, db_.ownFiles()), c.which);
    try {
      BackupDatabaseTo(db_, c.path);
      ADD_FAILURE() << "copied";
    } catch (const BackupError& e) {
      EXPECT_EQ(std::string(e.what()), Refusal(c.path, c.which));
    }
    EXPECT_EQ(Snapshot(folder), before);
    EXPECT_EQ(Snapshot(other), otherBefore);
    EXPECT_EQ(Snapshot(config), configBefore);
  }
  for (const std::string& path : {other + "stats.db", other + "stats.261212.bak", folder, std::string()})
    EXPECT_EQ(OwnFileAt(path, db_.ownFiles()), "") << path;
  // Any other name in the data folder is a file of it.
  for (const char* name : {"zbbackup.db", "stats.db.bak", "stats.db-journal.old", "log.txt.old",
                          "stats.261212.bak.part", "sub/zbbackup.db"})
    EXPECT_EQ(OwnFileAt(folder + name, db_.ownFiles()), "a file of the data folder " + FolderOf(folder + ".")) << name;
  for (const std::string& name : keptNames)
    EXPECT_EQ(OwnFileAt(folder + name, db_.ownFiles(), OwnFileUse::kRestore), "") << name << " may be restored";
}

// Nothing the program keeps is written over or added to: a file in the runtime folder
// (the single-instance lock and socket, the held job rows), in either job files'
// folder, in a browser profile, in the data folder or the configuration folder, new
// or there, is refused by the identity of its folder or of a folder above it, also
// through a link to a folder or to the file, and a second hard link of a kept file
// elsewhere too. Its bytes stay. A file beside those folders is written.
TEST_F(Backup, EveryFolderTheProgramKeepsFilesInIsRefused) {
  testsupport::TempDir runtimeDir, otherDir, configDir;
  const char* const previous = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = previous ? previous : "";
  ::setenv("XDG_RUNTIME_DIR", runtimeDir.path().c_str(), 1);
  const fs::path runtime = platform::RuntimeDir();
  const fs::path data = FolderOf(data_.folder() + ".");
  const fs::path other = otherDir.path();
  fs::create_directories(runtime / "jobs");
  fs::create_directories(data / "jobs");
  fs::create_directories(data / "profiles" / "5" / "Default");
  const std::string instance = "instance-0123456789abcdef";
  Touch((runtime / (instance + ".lock")).string(), "");
  Touch((runtime / (instance + ".rows")).string(), "zembostats held job rows\n");
  Touch((runtime / "jobs" / "zblog_7.log").string(), "a job's log");
  Touch((data / "jobs" / "zblog_8.log").string(), "a job's log");
  Touch((data / "profiles" / "5" / "Default" / "Cookies").string(), "cookies");
  Touch((configDir.path() / "stats.key").string(), std::string(64, 'a') + "\n");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (runtime / (instance + ".sock")).string();
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  fs::create_symlink(runtime, other / "runtime-link");
  fs::create_symlink(runtime / (instance + ".lock"), other / "lock-link");
  fs::create_symlink(data / "profiles" / "5", other / "profile-link");
  fs::create_hard_link(runtime / "jobs" / "zblog_7.log", other / "job-log-second-name");
  fs::create_hard_link(data / "profiles" / "5" / "Default" / "Cookies", other / "cookies-second-name");
  db_.Close();
  const FixedKeyProvider keys(data_.keys().DatabaseKey(), data_.keys().DefinitionsKey(),
                              (configDir.path() / "stats.key").string());
  ASSERT_EQ(db_.Open(data_.folder(), keys), "");

  const std::string inRuntime = "a file of the runtime folder " + runtime.string();
  const std::string inJobs = "a file of the job files' folder " + (runtime / "jobs").string();
  const std::string inDataJobs = "a file of the job files' folder " + (data / "jobs").string();
  const std::string inProfiles = "a file of the browser profiles' folder " + (data / "profiles").string();
  const struct {
    fs::path path;
    std::string which;
  } cases[] = {
      {runtime / (instance + ".lock"), inRuntime},
      {runtime / (instance + ".sock"), inRuntime},
      {runtime / (instance + ".rows"), inRuntime},
      {runtime / "zbbackup.db", inRuntime},
      {other / "runtime-link" / (instance + ".lock"), inRuntime},
      {other / "runtime-link" / "zbbackup.db", inRuntime},
      {other / "lock-link", inRuntime},
      {runtime / "jobs" / "zblog_7.log", inJobs},
      {runtime / "jobs" / "zbbackup.db", inJobs},
      {other / "runtime-link" / "jobs" / "zbbackup.db", inJobs},
      {other / "job-log-second-name", inJobs},
      {data / "jobs" / "zblog_8.log", inDataJobs},
      {data / "profiles" / "5" / "Default" / "Cookies", inProfiles},
      {data / "profiles" / "5" / "zbbackup.db", inProfiles},
      {other / "profile-link" / "Default" / "Cookies", inProfiles},
      {other / "cookies-second-name", inProfiles},
      {data / "held-job-rows", "a file of the data folder " + data.string()},
      {configDir.path() / "sub-zbbackup.db", "a file of the configuration folder " + configDir.path().string()},
  };
  std::map<std::string, std::string> before;
  for (const fs::path& folder : {runtimeDir.path(), data, other, configDir.path()}) before.merge(Snapshot(folder, true));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(OwnFileAt(c.path.string(), db_.ownFiles()), c.which);
    try {
      BackupDatabaseTo(db_, c.path.string());
      ADD_FAILURE() << "copied";
    } catch (const BackupError& e) {
      EXPECT_EQ(std::string(e.what()), Refusal(c.path.string(), c.which));
    }
    std::map<std::string, std::string> now;
    for (const fs::path& folder : {runtimeDir.path(), data, other, configDir.path()}) now.merge(Snapshot(folder, true));
    EXPECT_EQ(now, before);
  }
  for (const fs::path& path : {runtimeDir.path() / "zbbackup.db", other / "zbbackup.db"}) {
    EXPECT_EQ(OwnFileAt(path.string(), db_.ownFiles()), "") << path;
    BackupDatabaseTo(db_, path.string());
    EXPECT_TRUE(fs::exists(path));
  }
  ::close(sock);
  if (previous) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

// The names the program gives the copies it keeps, and names that only look like them.
TEST(KeptCopies, KnownByTheirNamesAndListedTheMostRecentlyChangedFirst) {
  const struct {
    const char* name;
    KeptKind kind;
  } cases[] = {
      {"stats.261212.bak", KeptKind::kDaily},
      {"stats.replaced-261212-093000.db", KeptKind::kReplaced},
      {"stats.replaced-261212-093000-2.db", KeptKind::kReplaced},
      {"stats.replaced-261212.db", KeptKind::kReplaced},
      {"stats.replaced-261212-3.db", KeptKind::kReplaced},
      {"stats.damaged-261212.db", KeptKind::kDamaged},
      {"stats.damaged-261212-2.db", KeptKind::kDamaged},
      {"stats.plain-261212.bak", KeptKind::kPlain},
      {"stats.2612.bak", KeptKind::kNone},
      {"stats.261212.bak.part", KeptKind::kNone},
      {"stats.261212-2.bak", KeptKind::kNone},
      {"stats.replaced-261212-0930.db", KeptKind::kNone},
      {"stats.replaced-261212-.db", KeptKind::kNone},
      {"stats.replaced-261212.db-journal", KeptKind::kNone},
      {"stats.damaged-261212-093000.db", KeptKind::kNone},
      {"stats.db", KeptKind::kNone},
      {"stats.db.bak", KeptKind::kNone},
      {"xstats.261212.bak", KeptKind::kNone},
  };
  testsupport::TempDir dir;
  const std::string folder = platform::FolderText(dir.path());
  std::set<std::string> kept;
  for (const auto& c : cases) {
    EXPECT_EQ(KeptKindOf(c.name), c.kind) << c.name;
    Touch(folder + c.name);
    if (c.kind != KeptKind::kNone) kept.insert(c.name);
  }
  fs::create_directory(folder + "stats.261201.bak");
  fs::create_symlink(folder + "stats.261212.bak", folder + "stats.261202.bak");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(folder + "stats.damaged-261212.db", now + std::chrono::seconds(2));
  fs::last_write_time(folder + "stats.261212.bak", now + std::chrono::seconds(1));
  const std::vector<KeptCopy> copies = KeptCopies(folder);
  std::set<std::string> listed;
  for (const KeptCopy& copy : copies) listed.insert(copy.name);
  EXPECT_EQ(listed, kept) << "files only, links not followed";
  ASSERT_GE(copies.size(), 2u);
  EXPECT_EQ(copies[0].name, "stats.damaged-261212.db");
  EXPECT_EQ(copies[0].kind, KeptKind::kDamaged);
  EXPECT_EQ(copies[1].name, "stats.261212.bak");
  for (std::size_t i = 1; i < copies.size(); ++i) EXPECT_GE(copies[i - 1].modified, copies[i].modified);
}

// A stats.db that is a link to another folder has its journals there, where SQLite
// writes them: they are own files under either folder's name.
TEST(OwnFiles, TheJournalsOfALinkedDatabaseAreBesideTheFileItLeadsTo) {
  testsupport::TempDir dataDir, realDir;
  const std::string data = platform::FolderText(dataDir.path());
  const std::string real = platform::FolderText(realDir.path());
  Touch(real + "stats.db");
  fs::create_symlink(real + "stats.db", data + "stats.db");
  const OwnFiles own{data, ""};
  EXPECT_EQ(OwnFileAt(real + "stats.db", own), "the statistics database " + data + "stats.db");
  EXPECT_EQ(OwnFileAt(real + "stats.db-journal", own),
            "a journal of the statistics database " + data + "stats.db-journal");
  EXPECT_EQ(OwnFileAt(data + "stats.db-wal", own), "a journal of the statistics database " + data + "stats.db-wal");
  EXPECT_EQ(OwnFileAt(real + "zembo.edf", own), "");
}

}  // namespace
