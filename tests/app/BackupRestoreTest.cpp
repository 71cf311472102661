// "Backup Stats" and "Restore Stats" on a temporary data folder: a backup restored
// brings its rows back and says so; a copy made with another installation's key is
// restored with that installation's key file and takes this one's key, with every
// secret sealed inside, while a wrong key file, no key file, secrets that do not open
// or a missing file change nothing; a backup that cannot be written reports text 156.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "app/BackupRestore.h"
#include "app/CopyWords.h"
#include "app/Startup.h"
#include "db/AccParams.h"
#include "db/Accounts.h"
#include "db/Backup.h"
#include "db/DayNumber.h"
#include "db/KeyProvider.h"
#include "db/ResString.h"
#include "db/Schema.h"
#include "db/Secrets.h"
#include "db/StatsData.h"
#include "db/TextUtil.h"
#include "platform/DataPaths.h"
#include "reports/Formatting.h"
#include "tests/app/AppTestSupport.h"
#include "tests/db/OpenSupport.h"
#include "tests/support/NamedPipes.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

std::chrono::system_clock::time_point g_now;
std::chrono::system_clock::time_point TestNow() { return g_now; }

// The name a restore at the test clock's 12/12/2026 12:MM:SS keeps the replaced
// database under.
std::string ReplacedName(const std::string& time = "120000") { return "stats.replaced-261212-" + time + ".db"; }

constexpr const char* kOneAccount = "holds 1 account and no figures";

// The line of the restore's box that names the kept database and what it holds.
std::string KeptLine(const std::string& folder, const std::string& name = ReplacedName(),
                     const std::string& holds = kOneAccount) {
  return "\r\nThe database it replaced is kept as " + folder + name + ", which " + holds +
         " (five replaced databases are kept).";
}

// The restore's question: the chosen copy and what it holds, where the database in
// place is kept.
std::string Question(const std::string& chosen, const std::string& holds, const std::string& keptAs) {
  return "Are you sure you wish to restore the database from " + chosen + "?\r\nIt " + holds +
         ".\r\nYour current database will be replaced; it is kept as " + keptAs + ".";
}

// The first line of the restore's box: where from, and what the copy holds.
std::string RestoredLine(const std::string& chosen, const std::string& holds = kOneAccount) {
  return "The database was restored from " + chosen + ", which " + holds + ".";
}

// A file's last change, in seconds since 1970.
std::int64_t ChangedAt(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

class BackupRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    g_now = std::chrono::sys_days(std::chrono::year(2026) / 12 / 12) + std::chrono::hours(12);
    SetNowFunction(TestNow);
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
    ASSERT_TRUE(db_.WriteSetting(101, "backed up"));
    ASSERT_NE(AddAccount(db_, false, 0, "Kept", 301), 0);
    context_.folder = data_.folder();
    context_.closeDatabase = [&] { db_.Close(); };
    context_.openDatabase = [&] { return db_.Open(data_.folder(), data_.keys()).empty(); };
    context_.closeWindow = [&] { ++closes_; };
    context_.connections = &connections_;
    context_.endOtherInstances = [] { ADD_FAILURE() << "stats.db did not move aside"; };
    copies_ = platform::FolderText(other_.path());
  }
  void TearDown() override { SetNowFunction(nullptr); }
  int Accounts(const std::string& name) {
    return db_.QueryInt("SELECT COUNT(*) FROM account WHERE aname='" + name + "'");
  }
  std::string LastBox() const { return boxes_.boxes.empty() ? "" : boxes_.boxes.back().text; }

  testsupport::DataFolder data_;
  testsupport::FakeUi ui_;
  CStatsData db_{DbErrorPolicy::Report, &ui_};
  DatabaseReplaceContext context_;
  ConnectionRegistry connections_;
  apptest::ScriptedBoxes boxes_;
  testsupport::TempDir other_;
  std::string copies_;
  int closes_ = 0;
};

TEST_F(BackupRestoreTest, RestoredBackupBringsItsRowsBack) {
  const std::string copy = copies_ + "zbbackup.db";
  ASSERT_TRUE(BackupStats(db_, copy));
  EXPECT_EQ(LastBox(), LoadResString(kTextBackupDone));
  EXPECT_FALSE(fs::exists(copy + ".part"));

  ASSERT_TRUE(db_.WriteSetting(101, "changed"));
  ASSERT_TRUE(db_.Execute("DELETE FROM account"));
  ASSERT_NE(AddAccount(db_, false, 0, "Later", 301), 0);

  EXPECT_EQ(RestoreStats(context_, db_.databaseKey(), copy), RestoreResult::kRestored);
  EXPECT_EQ(LastBox(), RestoredLine(copy) + KeptLine(data_.folder()));
  ASSERT_TRUE(db_.IsOpen());
  EXPECT_EQ(db_.ReadSetting(101), "backed up");
  EXPECT_EQ(Accounts("Kept"), 1);
  EXPECT_EQ(Accounts("Later"), 0);
  EXPECT_FALSE(fs::exists(data_.folder() + "ddata.tmp"));
  EXPECT_TRUE(fs::exists(copy));  // the user's copy stays
  EXPECT_EQ(closes_, 0);
}

TEST_F(BackupRestoreTest, CopyOfAnotherKeyIsRefused) {
  testsupport::TempDir foreign;
  const std::string folder = platform::FolderText(foreign.path());
  ASSERT_EQ(CreateStatsDatabase(folder, testsupport::TestKeys('z')), "");
  ASSERT_TRUE(db_.WriteSetting(101, "live"));

  EXPECT_EQ(RestoreStats(context_, db_.databaseKey(), folder + "stats.db"), RestoreResult::kOtherKey);
  EXPECT_EQ(LastBox(), LoadResString(kTextRestoreOtherKey));
  ASSERT_TRUE(db_.IsOpen());
  EXPECT_EQ(db_.ReadSetting(101), "live");
  EXPECT_EQ(Accounts("Kept"), 1);
  EXPECT_FALSE(fs::exists(data_.folder() + "ddata.tmp"));
  EXPECT_EQ(closes_, 0);
}

// Another installation (a reinstall): its own key file, made as a first start makes it.
struct OtherInstallation {
  explicit OtherInstallation(const std::string& account) {
    key = ObtainInstallationKey(dir / "config", dir / "data");
    fs::create_directory(dir / "data");
    EXPECT_EQ(CreateStatsDatabase(folder(), keys()), "");
    fs::copy_file(ZEMBO_FIXTURE_EDF, folder() + "zembo.edf");
    CStatsData db;
    EXPECT_EQ(db.Open(folder(), keys()), "");
    EXPECT_NE(AddAccount(db, false, 0, account, 301), 0);
    EXPECT_TRUE(db.WriteSetting(101, "from " + account));
  }
  std::string folder() const { return platform::FolderText(dir / "data"); }
  std::string keyFile() const { return (dir / "config" / kKeyFileName).string(); }
  FixedKeyProvider keys() const { return FixedKeyProvider(key, testsupport::TestKeys().DefinitionsKey(), keyFile()); }

  testsupport::TempDir dir;
  std::string key;
};

// Every kind of sealed value (db/Secrets.h), with a login and the proxy's password in
// its address, which are not sealed but must come along just the same.
const std::map<std::string, std::string> kShopParams = {
    {"login", "shopper"}, {"pass", "p@ss \xc3\xa9 1"}, {"apikey", "KEY-123"}, {"auth_code", "code-9"}, {"refresh_token", "tok-7"}};
const std::map<int, std::string> kSecretSettings = {{123, "smtp secret"},   {136, "mobile key 42"},
                                                    {142, "ftp secret"},    {172, "service secret"},
                                                    {158, "-1 http://proxyuser:proxy-secret@127.0.0.1:3128"}};

// The account "Key shop" with every parameter above, and the settings, in db.
std::int64_t AddKeyShop(CStatsData& db) {
  const std::int64_t shop = AddAccount(db, false, 0, "Key shop", 301);
  EXPECT_NE(shop, 0);
  for (const auto& [name, value] : kShopParams) EXPECT_TRUE(SetAccParam(db, name, value, true, shop));
  for (const auto& [id, value] : kSecretSettings) EXPECT_TRUE(db.WriteSetting(id, value));
  return shop;
}

// A value of db sealed under another installation's key, as a copy holds it when it
// went through an earlier restore that did not re-seal it.
void SealUnderAnotherKey(CStatsData& db, std::int64_t shop) {
  const SecretKey third(testsupport::TestDatabaseKey('3'));
  QStatement param(&db, "UPDATE accparam SET apvalue=? WHERE accitem_id=? AND apname='apikey'");
  param.BindId(param.BindBlob(0, ScrambleAccParam(SealSecret("KEY-123", AccParamSecretContext("apikey"), third))), shop);
  EXPECT_EQ(param.Step(), 0);
  QStatement setting(&db, "UPDATE statinfo SET sivalue=? WHERE statinfo_id=142");
  setting.BindBlob(0, SealSecret("ftp secret", SettingSecretContext(142), third));
  EXPECT_EQ(setting.Step(), 0);
}

// Two real installations, each with the key file a first start makes: a backup of the
// old one restored into the new one with the old key file keeps every secret, and they
// open with the new installation's key alone.
TEST_F(BackupRestoreTest, AnotherInstallationsBackupKeepsEverySecret) {
  OtherInstallation mine("Mine");
  OtherInstallation old("Old install");
  const std::string copy = copies_ + "old-backup.db";
  std::int64_t shop = 0;
  {
    CStatsData db;
    ASSERT_EQ(db.Open(old.folder(), old.keys()), "");
    shop = AddKeyShop(db);
    ASSERT_TRUE(BackupStats(db, copy));  // File > Backup Stats of the old installation
  }
  testsupport::FakeUi ui;
  CStatsData live(DbErrorPolicy::Report, &ui);
  ASSERT_EQ(live.Open(mine.folder(), mine.keys()), "");
  DatabaseReplaceContext context = context_;
  context.folder = mine.folder();
  context.closeDatabase = [&] { live.Close(); };
  context.openDatabase = [&] { return live.Open(mine.folder(), mine.keys()).empty(); };

  ASSERT_EQ(RestoreStats(context, mine.key, copy, [&] { return old.keyFile(); }), RestoreResult::kRestored) << LastBox();
  EXPECT_EQ(LastBox(), RestoredLine(copy, "holds 2 accounts and no figures") + KeptLine(mine.folder()));
  fs::remove(old.keyFile());
  live.Close();

  CStatsData restored(DbErrorPolicy::Report, &ui);
  ASSERT_EQ(restored.Open(mine.folder(), mine.keys()), "");
  for (const auto& [name, value] : kShopParams) EXPECT_EQ(restored.GetAccParam(name, shop), value) << name;
  for (const auto& [id, value] : kSecretSettings) EXPECT_EQ(restored.ReadSetting(id), value) << id;
  EXPECT_EQ(ui.logs, std::vector<std::string>{}) << "every sealed value opened";
  EXPECT_EQ(closes_, 0);
}

// A sealed value that the copy's key does not open would be lost: the copy is refused
// with the number and the names of those values, and nothing changes. A plain copy's
// values are this installation's own, so the same holds for them under its key.
TEST_F(BackupRestoreTest, ACopyWhoseSecretsDoNotAllOpenIsRefusedNamingThem) {
  OtherInstallation old("Old install");
  std::int64_t oldShop = 0;
  {
    CStatsData db;
    ASSERT_EQ(db.Open(old.folder(), old.keys()), "");
    oldShop = AddKeyShop(db);
    SealUnderAnotherKey(db, oldShop);
  }
  testsupport::DataFolder plain;
  plain.Make(kCurrentDbVersion, false);  // this installation's key (the test key), file unencrypted
  {
    CStatsData db;
    ASSERT_EQ(db.Open(plain.folder(), plain.keys()), "");
    ASSERT_FALSE(db.encrypted());
    std::int64_t shop = AddKeyShop(db);
    QStatement param(&db, "UPDATE accparam SET apvalue=? WHERE accitem_id=? AND apname='pass'");
    param.BindId(param.BindBlob(0, ScrambleAccParam(SealSecret("p", AccParamSecretContext("pass"),
                                                               SecretKey(old.key)))), shop);
    ASSERT_EQ(param.Step(), 0);
  }
  const std::string tail =
      " in the selected backup cannot be opened with the key file it was made with: ";
  const std::string refusal =
      ".\r\nRestoring the backup would lose them, so it was not restored. The current database was not changed.";
  const struct {
    const char* what;
    std::string copy;
    std::string box;
  } cases[] = {
      {"another installation's copy", old.folder() + "stats.db",
       "2 stored passwords or keys" + tail + "the FTP password, the API key of account \"Key shop\"" + refusal},
      {"a plain copy", plain.db_path(), "1 stored password or key" + tail + "the password of account \"Key shop\"" + refusal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RestoreStats(context_, db_.databaseKey(), c.copy, [&] { return old.keyFile(); }),
              RestoreResult::kSecretsDoNotOpen) << c.what;
    EXPECT_EQ(LastBox(), c.box) << c.what;
    ASSERT_TRUE(db_.IsOpen());
    EXPECT_EQ(db_.ReadSetting(101), "backed up") << c.what;
    EXPECT_EQ(Accounts("Kept"), 1) << c.what;
    EXPECT_FALSE(fs::exists(data_.folder() + "ddata.tmp")) << c.what;
  }
  // The chosen copy is as it was.
  CStatsData db;
  ASSERT_EQ(db.Open(old.folder(), old.keys()), "");
  EXPECT_EQ(db.GetAccParam("pass", oldShop), kShopParams.at("pass"));
  EXPECT_EQ(closes_, 0);
}

TEST_F(BackupRestoreTest, CopyOfAnotherKeyIsRestoredWithItsKeyFileAndTakesThisKey) {
  OtherInstallation old("Old install");
  ASSERT_NE(old.key, db_.databaseKey());
  int asked = 0;
  auto askKeyFile = [&] {
    ++asked;
    return old.keyFile();
  };
  EXPECT_EQ(RestoreStats(context_, db_.databaseKey(), old.folder() + "stats.db", askKeyFile), RestoreResult::kRestored);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(LastBox(), RestoredLine(old.folder() + "stats.db") + KeptLine(data_.folder()));
  ASSERT_TRUE(db_.IsOpen());
  EXPECT_EQ(Accounts("Old install"), 1);
  EXPECT_EQ(Accounts("Kept"), 0);
  EXPECT_EQ(db_.ReadSetting(101), "from Old install");
  EXPECT_FALSE(fs::exists(data_.folder() + "ddata.tmp"));
  // One installation, one key: the old key file is not needed any more.
  fs::remove(old.keyFile());
  db_.Close();
  EXPECT_EQ(CheckCopyKey(data_.db_path(), data_.keys().DatabaseKey()), CopyKey::kCurrentKey);
  ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
  EXPECT_EQ(Accounts("Old install"), 1);
  EXPECT_EQ(CheckCopyKey(old.folder() + "stats.db", old.key), CopyKey::kCurrentKey) << "the chosen copy stays";
}

TEST_F(BackupRestoreTest, AWrongOrNoKeyFileChangesNothing) {
  OtherInstallation old("Old install");
  OtherInstallation another("Another");
  const std::string notAKey = copies_ + "notes.txt";
  std::ofstream(notAKey) << "not a key";
  const struct {
    const char* name;
    std::string keyFile;
    RestoreResult result;
    std::string box;
  } cases[] = {
      {"another installation's key file", another.keyFile(), RestoreResult::kWrongKeyFile,
       "The key file " + another.keyFile() + " does not open the selected backup.\r\nThe current database was not changed."},
      {"not a key file", notAKey, RestoreResult::kWrongKeyFile,
       "The key file " + notAKey + " is damaged: it must hold 64 hexadecimal digits\r\nThe current database was not changed."},
      {"no key file chosen", "", RestoreResult::kOtherKey, LoadResString(kTextRestoreOtherKey)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RestoreStats(context_, db_.databaseKey(), old.folder() + "stats.db", [&] { return c.keyFile; }), c.result)
        << c.name;
    EXPECT_EQ(LastBox(), c.box) << c.name;
    ASSERT_TRUE(db_.IsOpen());
    EXPECT_EQ(db_.ReadSetting(101), "backed up") << c.name;
    EXPECT_EQ(Accounts("Kept"), 1);
    EXPECT_FALSE(fs::exists(data_.folder() + "ddata.tmp"));
  }
  EXPECT_EQ(closes_, 0);
}

// A stats.db too damaged to open (cut to half its size, empty, its first page
// destroyed, or beside a journal that a writer left when it crashed), or damaged (it
// opens, but the quick check finds damage) beside the journal of a writer killed in the
// middle of its transaction, offers the same restore, before any window and without a
// read-write open that would play the journal into the file: the question says that No
// ends the start, and No does so, touches neither file and logs why; Yes restores the daily copy chosen, keeps the damaged file
// aside under a name of its own with its journal beside it, byte for byte, and the start
// goes on with the copy.
TEST(DamagedAtStart, ADatabaseTooDamagedToOpenStillOffersTheRestore) {
  apptest::ScriptedBoxes boxes;
  testsupport::TempDir resources, config;
  std::ofstream(resources.path() / "files.lst") << "";
  auto cutToHalf = [](const std::string& path) { std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2); };
  // A journal whose header never reached the disk: SQLite neither plays it back nor
  // deletes it.
  auto zeroedJournal = [](const std::string& path) {
    std::ofstream(path + "-journal") << std::string(512, '\0') + "pages of a write that never finished";
  };
  const struct {
    const char* what;
    std::function<void(testsupport::DataFolder&)> damage;
    std::string problem;
  } cases[] = {
      {"cut to half", [&](auto& data) { cutToHalf(data.db_path()); }, "database disk image is malformed"},
      {"empty", [](auto& data) { std::filesystem::resize_file(data.db_path(), 0); }, "the file is empty"},
      {"first page destroyed",
       [](auto& data) {
         std::fstream f(data.db_path(), std::ios::in | std::ios::out | std::ios::binary);
         f << std::string(4096, '\x5a');
       },
       std::string(kFirstPageDamaged)},
      {"cut to half, with a zeroed journal",
       [&](auto& data) {
         cutToHalf(data.db_path());
         zeroedJournal(data.db_path());
       },
       "database disk image is malformed"},
      {"cut to half, with a killed writer's journal",
       [&](auto& data) {
         // Half of what it was before the write: the rollback does not make it whole.
         const auto size = std::filesystem::file_size(data.db_path());
         data.LeaveKilledWritersJournal();
         std::filesystem::resize_file(data.db_path(), size / 2);
       },
       ""},
      {"a damaged tail, with a killed writer's journal",
       [](auto& data) {
         data.DamageTail();
         data.LeaveKilledWritersJournal();
       },
       ""},  // the quick check's words
  };
  for (const auto& c : cases) {
    testsupport::DataFolder data;
    data.Make();
    const std::string daily = data.folder() + "stats.261201.bak";
    data.MakeCopy(daily, [](CStatsData& db) { EXPECT_NE(AddAccount(db, false, 0, "From the daily copy", 301), 0); });
    c.damage(data);
    const std::string journalPath = data.db_path() + "-journal";
    const bool withJournal = std::filesystem::exists(journalPath);
    std::string damagedBytes, journalBytes;
    ReadFileToString(damagedBytes, data.db_path());
    ReadFileToString(journalBytes, journalPath);
    AppFolders folders{data.folder(), resources.path(), config.path()};

    for (int answer : {IDNO, IDYES}) {
      boxes.boxes.clear();
      boxes.answers = {answer};
      std::filesystem::remove(data.folder() + "log.txt");
      StatsApp app(folders, {});
      app.SetKeys(std::make_unique<FixedKeyProvider>(testsupport::TestKeys()));
      EXPECT_FALSE(app.InitInstance()) << c.what;
      EXPECT_EQ(app.exitCode(), 1);
      // No: the program says that it closes, and why, before it does.
      ASSERT_EQ(boxes.boxes.size(), answer == IDNO ? 2u : 1u) << c.what;
      const std::string& box = boxes.boxes[0].text;
      const std::string head = "The database " + data.db_path() + " is damaged (" + c.problem;
      if (answer == IDNO)
        EXPECT_TRUE(boxes.boxes[1].text.starts_with(head) &&
                    boxes.boxes[1].text.ends_with(") and is not opened, so Zembo Stats closes. The file stays as it "
                                                  "is; the next start offers the restore again."))
            << c.what << ": " << boxes.boxes[1].text;
      // The offer lists the copies to choose from, with their kind.
      const std::string tail = ").\r\nThe copies in " + data.folder() +
                               " are kept, and no new copy is made while the database is damaged. The one that holds "
                               "the most first, then the most recently changed:\r\nstats.261201.bak: daily copy, "
                               "last changed " +
                               FormatLocalDateTime(ChangedAt(daily)) + ", " + kOneAccount +
                               "\r\n\r\nRestore a backup now? (No closes Zembo Stats, and the file stays as it is.)";
      if (!c.problem.empty()) EXPECT_EQ(box, head + tail) << c.what;
      EXPECT_TRUE(box.rfind(head, 0) == 0 && box.size() >= head.size() + tail.size() + (c.problem.empty() ? 1 : 0) &&
                  box.compare(box.size() - tail.size(), tail.size(), tail) == 0)
          << c.what << ": " << box;
      EXPECT_EQ(app.restoreAtStart(), answer == IDYES);
      std::string bytes, journal;
      ReadFileToString(bytes, data.db_path());
      EXPECT_TRUE(bytes == damagedBytes) << c.what << ": nothing touched yet";
      EXPECT_EQ(std::filesystem::exists(journalPath), withJournal) << c.what;
      ReadFileToString(journal, journalPath);
      EXPECT_TRUE(journal == journalBytes) << c.what << ": the journal as it was";
      EXPECT_FALSE(std::filesystem::exists(data.folder() + "journalcheck.tmp")) << c.what;
      std::string log;
      ReadFileToString(log, data.folder() + "log.txt");
      log = log.size() > 2 ? Utf16LeToUtf8(log.substr(2)) : "";
      const std::string ending = ") and is not opened, so Zembo Stats closes. The file stays as it is; the next start "
                                 "offers the restore again.\r\n";
      const std::size_t said = log.find("| " + head);
      EXPECT_EQ(said != std::string::npos && log.find(ending, said) != std::string::npos, answer == IDNO)
          << c.what << ": " << log;
      if (answer == IDNO) continue;

      // What the program does before its window when the answer is Yes.
      ASSERT_EQ(RestoreStats(app.ReplaceContext(nullptr), app.keys().DatabaseKey(), daily), RestoreResult::kRestored)
          << c.what << ": " << boxes.boxes.back().text;
      const std::string keptName = "stats.damaged-" + TodayBackupName().substr(6, 6) + ".db";
      bytes.clear();
      ReadFileToString(bytes, data.folder() + keptName);
      EXPECT_TRUE(bytes == damagedBytes) << c.what << ": the damaged file is kept aside as it was, " << bytes.size()
                                          << " bytes of " << damagedBytes.size();
      EXPECT_FALSE(std::filesystem::exists(journalPath)) << c.what << ": the copy meets no journal";
      journal.clear();
      ReadFileToString(journal, data.folder() + keptName + "-journal");
      EXPECT_TRUE(journal == journalBytes) << c.what << ": the journal stays with its file";
      EXPECT_EQ(std::filesystem::exists(data.folder() + keptName + "-journal"), withJournal) << c.what;
      EXPECT_EQ(boxes.boxes.back().text,
                RestoredLine(daily) + "\r\nThe damaged database is kept as " + data.folder() + keptName + ".");
      ASSERT_TRUE(app.InitInstance()) << c.what;
      EXPECT_FALSE(app.restoreAtStart());
      EXPECT_EQ(app.db().QueryInt("SELECT COUNT(*) FROM account WHERE aname='From the daily copy'"), 1);
      EXPECT_TRUE(std::filesystem::exists(daily)) << "the daily copy stays";
      // A later restore in the same run replaces the sound file as usual.
      EXPECT_EQ(app.ReplaceContext(nullptr).keepReplacedAs, "");
    }
  }
}

// A sound stats.db beside the journal of a writer killed mid-write is SQLite's to
// recover: the start opens it as the writer found it, and the journal is gone.
TEST(DamagedAtStart, ASoundDatabaseBesideAKilledWritersJournalOpensAsBeforeTheWrite) {
  apptest::ScriptedBoxes boxes;
  testsupport::TempDir resources, config;
  std::ofstream(resources.path() / "files.lst") << "";
  testsupport::DataFolder data;
  data.Make();
  data.RawExec("INSERT INTO statinfo(statinfo_id, sivalue) VALUES (101, 'before the write')");
  data.LeaveKilledWritersJournal();
  StatsApp app({data.folder(), resources.path(), config.path()}, {});
  app.SetKeys(std::make_unique<FixedKeyProvider>(testsupport::TestKeys()));
  ASSERT_TRUE(app.InitInstance());
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
  EXPECT_EQ(app.db().ReadSetting(101), "before the write");
  EXPECT_EQ(app.db().QueryInt("SELECT COUNT(*) FROM sqlite_master WHERE name='spill'"), 0);
  EXPECT_FALSE(std::filesystem::exists(data.db_path() + "-journal"));
  EXPECT_FALSE(std::filesystem::exists(data.folder() + "journalcheck.tmp"));
}

// A start after a restore killed at any step opens a database, never a new empty one:
// the file the restore set aside is put back or removed as a second name, and a
// missing stats.db beside a kept damaged or replaced one offers the restore (text
// 61302, listing every kept copy, the one that holds the most first), No ending the start
// without making a file, with a log line that says so.
TEST(DamagedAtStart, AStartAfterAKilledRestoreOpensTheFiguresOrOffersTheRestore) {
  apptest::ScriptedBoxes boxes;
  testsupport::TempDir resources, config;
  std::ofstream(resources.path() / "files.lst") << "";
  const std::string kept = "stats.damaged-261201.db";
  const struct {
    const char* what;
    std::function<void(testsupport::DataFolder&)> kill;  // the state the kill left
    std::string opens;  // the account the start shows; "" when it offers the restore
  } cases[] = {
      {"after the link to the kept name",
       [&](auto& data) { std::filesystem::create_hard_link(data.db_path(), data.folder() + kept); }, "Old"},
      {"after the link to the name a restore keeps the replaced file under, journal moved",
       [&](auto& data) {
         std::filesystem::create_hard_link(data.db_path(), data.folder() + "stats.replaced-261201.db");
         std::ofstream(data.folder() + "stats.replaced-261201.db-journal") << std::string(512, '\0');
       },
       "Old"},
      {"after the new file was renamed over",
       [&](auto& data) {
         std::filesystem::copy_file(data.db_path(), data.folder() + kept);
         std::filesystem::remove(data.db_path());
         data.MakeCopy(data.db_path(), [](CStatsData& db) { EXPECT_NE(AddAccount(db, false, 0, "New", 301), 0); });
       },
       "New"},
      {"earlier version, between its moves",
       [&](auto& data) {
         std::filesystem::rename(data.db_path(), data.db_path() + ".bak");
         data.MakeCopy(data.folder() + "ddata.tmp", [](CStatsData&) {});
       },
       "Old"},
      {"stats.db gone beside a kept one", [&](auto& data) { std::filesystem::rename(data.db_path(), data.folder() + kept); },
       ""},
      {"stats.db gone beside databases restores replaced",
       [&](auto& data) {
         std::filesystem::rename(data.db_path(), data.folder() + "stats.replaced-261201-090000.db");
         data.MakeCopy(data.folder() + "stats.replaced-261130.db", [](CStatsData&) {});
         std::filesystem::last_write_time(data.folder() + "stats.replaced-261130.db",
                                          std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
       },
       ""},
  };
  // "name: kind, last changed <its time>, <what it holds>".
  auto line = [](const std::string& folder, const std::string& name, const std::string& kind,
                 const std::string& holds = kOneAccount) {
    struct stat st {};
    EXPECT_EQ(::stat((folder + name).c_str(), &st), 0) << name;
    return name + ": " + kind + ", last changed " + FormatLocalDateTime(st.st_mtime) + ", " + holds;
  };
  for (const auto& c : cases) {
    for (int answer : {IDNO, IDYES}) {
      testsupport::DataFolder data;
      data.Make();
      data.RawExec("INSERT INTO account(accitem_id,account_id,system_id,aname,active,subVal,deleted) "
                   "VALUES (7,7,301,'Old',1,'',0)");
      const std::string daily = data.folder() + "stats.261201.bak";
      data.MakeCopy(daily, [](CStatsData& db) { EXPECT_NE(AddAccount(db, false, 0, "From the daily copy", 301), 0); });
      c.kill(data);
      boxes.boxes.clear();
      boxes.answers = {answer};
      StatsApp app({data.folder(), resources.path(), config.path()}, {});
      app.SetKeys(std::make_unique<FixedKeyProvider>(testsupport::TestKeys()));
      if (!c.opens.empty()) {
        ASSERT_TRUE(app.InitInstance()) << c.what << ": " << (boxes.boxes.empty() ? "" : boxes.boxes[0].text);
        EXPECT_EQ(app.db().QueryInt("SELECT COUNT(*) FROM account WHERE aname='" + c.opens + "'"), 1) << c.what;
        EXPECT_TRUE(boxes.boxes.empty()) << c.what;
        struct stat st {};
        ASSERT_EQ(::stat(data.db_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u) << c.what << ": no second name of the open file";
        EXPECT_FALSE(std::filesystem::exists(data.db_path() + ".bak")) << c.what;
        EXPECT_FALSE(std::filesystem::exists(data.folder() + "ddata.tmp")) << c.what;
        app.ExitInstance();
        std::string log;
        ReadFileToString(log, data.folder() + "log.txt");
        EXPECT_EQ(Utf16LeToUtf8(log.substr(2)).find("put back") != std::string::npos ||
                      Utf16LeToUtf8(log.substr(2)).find("a second name of stats.db, removed") != std::string::npos,
                  c.opens == "Old")
            << c.what << ": " << Utf16LeToUtf8(log.substr(2));
        break;  // no question asked
      }
      EXPECT_FALSE(app.InitInstance()) << c.what;
      EXPECT_EQ(app.exitCode(), 1);
      ASSERT_EQ(boxes.boxes.size(), answer == IDNO ? 2u : 1u) << c.what << ": No says that the program ends";
      if (answer == IDNO)
        EXPECT_EQ(boxes.boxes[1].text, "The database " + data.db_path() +
                                           " is missing, so Zembo Stats closes. The next start offers the restore again.");
      const bool replaced = !std::filesystem::exists(data.folder() + kept);
      const std::string setAside = replaced ? "stats.replaced-261201-090000.db, stats.replaced-261130.db" : kept;
      // The daily copy and the file set aside hold an account each that the other does
      // not: the daily copy, as recent, comes first.
      const std::string other = replaced ? "stats.replaced-261201-090000.db" : kept;
      const std::string copies =
          line(data.folder(), "stats.261201.bak", "daily copy",
               std::string(kOneAccount) + "; no copy holds everything the others hold, and this one holds the most "
                                          "(the restore's dialog selects it)") +
          "\r\n" +
          (replaced ? line(data.folder(), other, "database a restore replaced") + "\r\n" +
                          line(data.folder(), "stats.replaced-261130.db", "database a restore replaced",
                               "holds no accounts and no figures")
                    : line(data.folder(), kept, "damaged database a restore set aside")) +
          "\r\n" + other + " holds 1 account that stats.261201.bak does not.";
      EXPECT_EQ(boxes.boxes[0].text,
                "The database " + data.db_path() + " is missing, and a restore set aside " + setAside +
                    " beside it, so no new, empty database is made.\r\nThe copies in " + data.folder() +
                    ", the one that holds the most first, then the most recently changed:\r\n" + copies +
                    "\r\n\r\nRestore one now? (No ends Zembo Stats. To start with a new, empty database instead, move " +
                    setAside + " out of the folder first.)");
      EXPECT_FALSE(std::filesystem::exists(data.db_path())) << c.what << ": no new database";
      EXPECT_EQ(app.restoreAtStart(), answer == IDYES);
      std::string log;
      ReadFileToString(log, data.folder() + "log.txt");
      EXPECT_EQ(log.size() > 2 && Utf16LeToUtf8(log.substr(2)).find("| The database " + data.db_path() +
                                                                    " is missing, so Zembo Stats closes.") !=
                                      std::string::npos,
                answer == IDNO)
          << c.what << ": the end is logged";
      if (answer == IDNO) continue;
      ASSERT_EQ(RestoreStats(app.ReplaceContext(nullptr), app.keys().DatabaseKey(), daily), RestoreResult::kRestored)
          << c.what << ": " << boxes.boxes.back().text;
      ASSERT_TRUE(app.InitInstance()) << c.what;
      EXPECT_EQ(app.db().QueryInt("SELECT COUNT(*) FROM account WHERE aname='From the daily copy'"), 1);
      for (const std::string& name : {kept, std::string("stats.replaced-261201-090000.db"), std::string("stats.replaced-261130.db")})
        EXPECT_EQ(std::filesystem::exists(data.folder() + name), setAside.find(name) != std::string::npos)
            << name << ": the kept files stay";
    }
  }
}

// A copy that cannot be made says why and where: a chosen file that is gone, a data
// folder that is missing or read-only. Nothing changes and no "ddata.tmp" stays.
TEST_F(BackupRestoreTest, MissingFileIsNotCopied) {
  const std::string copy = copies_ + "zbbackup.db";
  ASSERT_TRUE(BackupStats(db_, copy));
  const std::string readOnly = copies_ + "read-only/";
  fs::create_directory(readOnly);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  const std::string copyFailed = LoadResString(kTextRestoreCopyFailed) + ": ";
  const struct {
    const char* what;
    std::string chosen;
    std::string folder;  // the data folder of the restore
    std::string box;
  } cases[] = {
      {"a chosen file that is gone", copies_ + "missing.db", data_.folder(),
       copyFailed + "the file does not exist (" + other_.path().string() + ")"},
      {"a data folder that is gone", copy, copies_ + "gone/", copyFailed + "the folder does not exist (" + copies_ + "gone)"},
      {"a read-only data folder", copy, readOnly, copyFailed + "permission denied (" + copies_ + "read-only)"},
  };
  for (const auto& c : cases) {
    if (c.folder == readOnly && ::geteuid() == 0) continue;  // root writes anyway
    DatabaseReplaceContext context = context_;
    context.folder = c.folder;
    EXPECT_EQ(RestoreStats(context, db_.databaseKey(), c.chosen), RestoreResult::kCopyFailed) << c.what;
    EXPECT_EQ(LastBox(), c.box) << c.what;
    EXPECT_EQ(boxes_.boxes.back().caption, LoadResString(kCaptionError)) << c.what;
    EXPECT_EQ(db_.ReadSetting(101), "backed up") << c.what;
    EXPECT_FALSE(fs::exists(c.folder + "ddata.tmp")) << c.what;
  }
  fs::permissions(readOnly, fs::perms::owner_all);
}

// The restore never takes a file the program lives on: the database itself (which its
// open dialog lists beside the copies), by its name or a link, its definitions or its
// key file. A box names it and nothing changes.
TEST_F(BackupRestoreTest, AnOwnFileIsNoBackupAndNothingChanges) {
  const std::string key = copies_ + "stats.key";
  std::ofstream(key) << std::string(64, 'a') << "\n";
  context_.keyFile = key;
  fs::create_symlink(data_.db_path(), copies_ + "link.db");
  const std::string database = "the statistics database " + data_.db_path();
  const struct {
    std::string chosen;
    std::string which;
  } cases[] = {
      {data_.db_path(), database},
      {copies_ + "link.db", database},
      {data_.edf_path(), "the definitions file " + data_.edf_path()},
      {key, "the key file " + key},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RestoreStats(context_, db_.databaseKey(), c.chosen), RestoreResult::kOwnFile) << c.chosen;
    EXPECT_EQ(LastBox(), c.chosen + " is " + c.which + ", which Zembo Stats is using. Choose another file; nothing was changed.");
    EXPECT_EQ(boxes_.boxes.back().caption, LoadResString(kCaptionError));
    ASSERT_TRUE(db_.IsOpen());
    EXPECT_EQ(db_.ReadSetting(101), "backed up");
    EXPECT_EQ(Accounts("Kept"), 1);
  }
  EXPECT_EQ(boxes_.boxes.size(), std::size(cases)) << "one box each, no other";
  for (const auto& entry : fs::directory_iterator(data_.folder()))
    EXPECT_TRUE(entry.path().filename() == "stats.db" || entry.path().filename() == "zembo.edf") << entry.path();
  EXPECT_EQ(closes_, 0);
}

// A named pipe or a device chosen in the open dialog is refused before it is opened
// (a pipe would keep the window waiting for a writer), by its name or a link to it; a
// box says what it is, and nothing changes.
TEST_F(BackupRestoreTest, APipeOrADeviceIsNoBackupAndIsNeverWaitedOn) {
  const std::string pipe = copies_ + "zbbackup.db";
  testsupport::MakeNamedPipe(pipe);
  fs::create_symlink(pipe, copies_ + "link.db");
  const struct {
    std::string chosen;
    std::string kind;
  } cases[] = {
      {pipe, "a named pipe (FIFO)"},
      {copies_ + "link.db", "a named pipe (FIFO)"},
      {"/dev/zero", "a device"},
  };
  testsupport::WithoutWaitingOnPipes({pipe}, [&] {
    for (const auto& c : cases) {
      EXPECT_EQ(RestoreStats(context_, db_.databaseKey(), c.chosen), RestoreResult::kNotAFile) << c.chosen;
      EXPECT_EQ(LastBox(), c.chosen + " is " + c.kind +
                               ", not a file, so it cannot be restored. Choose a database file; nothing was changed.");
    }
  });
  EXPECT_EQ(boxes_.boxes.size(), std::size(cases)) << "one box each, no question";
  EXPECT_EQ(db_.ReadSetting(101), "backed up");
  EXPECT_FALSE(fs::exists(data_.folder() + "ddata.tmp"));
  EXPECT_EQ(closes_, 0);
}

// What the restore's open dialog says of the selected file: a copy's name and what it
// holds (as the start listed it, when it did), and that a restore refuses what is no
// file or one of the program's own files.
TEST_F(BackupRestoreTest, TheOpenDialogSaysWhatTheSelectedFileHolds) {
  const std::string copy = copies_ + "zbbackup.db";
  ASSERT_TRUE(BackupStats(db_, copy));
  const std::string pipe = copies_ + "pipe.db";
  testsupport::MakeNamedPipe(pipe);
  const std::string key = copies_ + "stats.key";
  std::ofstream(key) << std::string(64, 'a') << "\n";
  context_.keyFile = key;
  const std::string daily = data_.folder() + "stats.261201.bak";
  fs::copy_file(copy, daily);
  KeptCopiesSeen seen;
  seen.lines["stats.261201.bak"] = "stats.261201.bak: daily copy, as the start listed it";
  const struct {
    std::string path;
    std::string words;
  } cases[] = {
      {copy, std::string("zbbackup.db ") + kOneAccount},
      {daily, seen.lines["stats.261201.bak"]},
      {pipe, "pipe.db is a named pipe (FIFO), not a file, so a restore refuses it."},
      {data_.db_path(), "stats.db is the statistics database " + data_.db_path() +
                            ", which Zembo Stats is using, so a restore refuses it."},
      {key, "stats.key is the key file " + key + ", which Zembo Stats is using, so a restore refuses it."},
      {copies_, ""},
  };
  testsupport::WithoutWaitingOnPipes({pipe}, [&] {
    for (const auto& c : cases) EXPECT_EQ(RestoreChoiceWords(c.path, context_, db_.databaseKey(), seen), c.words) << c.path;
  });
}

// Restores in a row, with a download between them, each keep the database they
// replace under a name of its own ("stats.replaced-YYMMDD-HHMMSS.db", "-2" when that
// second is taken): it opens with the installation key and holds what was added since
// the backup. Five stay: each holds an account no other file holds, so the question of
// the restore that makes a sixth names the oldest (one an earlier version kept as
// "stats.replaced-YYMMDD.db", with its journal), what it holds and the account lost with
// it, and that one goes.
// A kept file restored is the database again.
TEST_F(BackupRestoreTest, RestoresInARowKeepEachReplacedDatabaseTheFiveMostRecent) {
  const std::string copy = copies_ + "zbbackup.db";
  ASSERT_TRUE(BackupStats(db_, copy));
  // Opens a kept file on its own, as a restore of it would.
  auto keptAccounts = [&](const std::string& name, const std::string& account) {
    testsupport::TempDir dir;
    const std::string folder = platform::FolderText(dir.path());
    fs::copy_file(data_.folder() + name, folder + "stats.db");
    fs::copy_file(data_.edf_path(), folder + "zembo.edf");
    EXPECT_EQ(CopyDamage(folder + "stats.db", db_.databaseKey()), "") << name;
    CStatsData db(DbErrorPolicy::Report, &ui_);
    EXPECT_EQ(db.Open(folder, data_.keys()), "") << name;
    return db.QueryInt("SELECT COUNT(*) FROM account WHERE aname='" + account + "'");
  };
  const std::string earlier = "stats.replaced-261130.db";
  data_.MakeCopy(data_.folder() + earlier, [](CStatsData& db) { EXPECT_NE(AddAccount(db, false, 0, "Earlier", 301), 0); });
  std::ofstream(data_.folder() + earlier + "-journal") << "its journal";
  fs::last_write_time(data_.folder() + earlier, fs::file_time_type::clock::now() - std::chrono::hours(24 * 12));
  const struct {
    std::string time;  // of the restore, 12:MM:SS
    std::string name;  // it keeps the replaced database under
    std::string goes;  // the kept file its question names as going
  } restores[] = {
      {"120100", ReplacedName("120100"), ""},
      {"120200", ReplacedName("120200"), ""},
      {"120300", ReplacedName("120300"), ""},
      {"120400", ReplacedName("120400"), ""},
      {"120500", ReplacedName("120500"), earlier},
      {"120500", "stats.replaced-261212-120500-2.db", ReplacedName("120100")},
  };
  // A kill once the restored file has taken the name, as it opens, leaves no more
  // replaced databases than are kept.
  std::size_t most = 0;
  context_.openDatabase = [&] {
    std::size_t replaced = 0;
    for (const auto& entry : fs::directory_iterator(data_.folder()))
      replaced += KeptKindOf(entry.path().filename().string()) == KeptKind::kReplaced;
    most = std::max(most, replaced);
    return db_.Open(data_.folder(), data_.keys()).empty();
  };
  std::vector<std::string> kept;
  std::map<std::string, std::string> holds = {{earlier, "Earlier"}};  // kept file: the account only it has
  for (std::size_t i = 0; i < std::size(restores); ++i) {
    const auto& r = restores[i];
    SCOPED_TRACE(r.name);
    const std::string added = "Downloaded before restore " + std::to_string(i + 1);
    ASSERT_NE(AddAccount(db_, false, 0, added, 301), 0);
    g_now = std::chrono::sys_days(std::chrono::year(2026) / 12 / 12) + std::chrono::hours(12) +
            std::chrono::minutes(std::stoi(r.time.substr(2, 2))) + std::chrono::seconds(std::stoi(r.time.substr(4, 2)));
    boxes_.boxes.clear();
    boxes_.answers = {IDYES};
    // The question's name holds however long the user takes.
    boxes_.onBox = [&] { g_now += std::chrono::seconds(30); };
    ASSERT_EQ(RestoreStats(context_, db_.databaseKey(), copy, nullptr, true), RestoreResult::kRestored) << LastBox();
    boxes_.onBox = nullptr;
    ASSERT_EQ(boxes_.boxes.size(), 2u);
    EXPECT_EQ(boxes_.boxes[0].text,
              Question(copy, kOneAccount, data_.folder() + r.name) +
                  (r.goes.empty() ? ""
                                  : "\r\nFive replaced databases are kept, and each of them holds something no "
                                    "other file holds, so this restore deletes the oldest, " +
                                        data_.folder() + r.goes + ", which holds " +
                                        (r.goes == earlier ? "1 account" : "2 accounts") +
                                        " and no figures.\r\nIn no other file, and lost with it: 1 "
                                        "account."));
    EXPECT_EQ(LastBox(), RestoredLine(copy) + KeptLine(data_.folder(), r.name, "holds 2 accounts and no figures"));
    EXPECT_EQ(Accounts(added), 0);
    EXPECT_EQ(Accounts("Kept"), 1);
    kept.push_back(r.name);
    holds[r.name] = added;
    if (!r.goes.empty() && r.goes != earlier) kept.erase(std::find(kept.begin(), kept.end(), r.goes));
    for (const std::string& name : kept) EXPECT_EQ(keptAccounts(name, holds[name]), 1) << name << " holds what it held";
    std::set<std::string> names = {"stats.db", "zembo.edf"};
    names.insert(kept.begin(), kept.end());
    if (i < 4) names.insert({earlier, earlier + "-journal"});
    std::set<std::string> present;
    for (const auto& entry : fs::directory_iterator(data_.folder())) present.insert(entry.path().filename().string());
    EXPECT_EQ(present, names);
  }
  EXPECT_EQ(most, 5u);

  // The way back: a kept file restored is the database again, and the one it
  // replaced is kept in its place.
  ASSERT_EQ(RestoreStats(context_, db_.databaseKey(), data_.folder() + ReplacedName("120300")), RestoreResult::kRestored)
      << LastBox();
  EXPECT_EQ(Accounts("Downloaded before restore 3"), 1);
}

// The name a save dialog returns gets the extension its filter implies, unless it names
// a file there is or has the extension of a database copy (".db", ".bak"): under "*.db"
// a kept name typed without it (its ".replaced-..." reads
// as an extension) gets ".db" and is then refused as the kept file it names, with
// nothing written.
TEST_F(BackupRestoreTest, ATypedNameGetsTheExtensionOfItsFilter) {
  const struct {
    std::string typed, pattern, path;
  } cases[] = {
      {"/h/zbbackup", "*.db", "/h/zbbackup.db"},
      {"/h/zbbackup.db", "*.db", "/h/zbbackup.db"},
      {"/h/ZBBACKUP.DB", "*.db", "/h/ZBBACKUP.DB"},
      {"/h/stats.replaced-261216-200232", "*.db", "/h/stats.replaced-261216-200232.db"},
      {"/h/backup.2026", "*.db", "/h/backup.2026.db"},
      {"/h/stats.261218.bak", "*.db", "/h/stats.261218.bak"},
      {"/h/Stats.261218.BAK", "*.db", "/h/Stats.261218.BAK"},
      {"/h/zbbackup.bak.txt", "*.db", "/h/zbbackup.bak.txt.db"},
      {"/h/.db", "*.db", "/h/.db.db"},
      {"/h/my.dir/zbbackup", "*.*", "/h/my.dir/zbbackup.db"},
      {"/h/backup.2026", "*.*", "/h/backup.2026"},
      {"zbbackup", "*", "zbbackup.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithFilterExtension(c.typed, c.pattern, ".db"), c.path) << c.typed << " " << c.pattern;
  const std::string settings = copies_ + "ZemboStats.conf";
  std::ofstream(settings) << "[Settings]";
  EXPECT_EQ(WithFilterExtension(settings, "*.db", ".db"), settings) << "a file chosen to be replaced";

  const std::string typed = data_.folder() + "stats.replaced-261216-200232";
  const std::string path = WithFilterExtension(typed, "*.db", ".db");
  EXPECT_FALSE(BackupStats(db_, path));
  EXPECT_EQ(LastBox(), LoadResString(kTextBackupFailed) + "\r\n" + path + " is the database a restore replaced " + path +
                           ", which Zembo Stats is using. Choose another file; nothing was changed.");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(typed));
}

TEST_F(BackupRestoreTest, UnwritablePlaceReportsTheFailure) {
  EXPECT_FALSE(BackupStats(db_, copies_ + "no such folder/zbbackup.db"));
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, LoadResString(kTextBackupFailed) + "\r\nCannot create " + copies_ +
                                      "no such folder/zbbackup.db: the folder does not exist");
  EXPECT_EQ(boxes_.boxes[0].caption, LoadResString(kCaptionError));
  EXPECT_TRUE(db_.IsOpen());
}

// The question comes once the chosen copy is ready, before anything changes: it names
// the copy and what it holds, and where the replaced database will be kept (a name of
// the restore's date and time that no file has, or the name a damaged one gets). No
// changes nothing and leaves no copy behind.
TEST_F(BackupRestoreTest, RestoreQuestion) {
  const std::string copy = copies_ + "zbbackup.db";
  data_.MakeCopy(copy, [](CStatsData& db) {
    EXPECT_NE(AddAccount(db, false, 0, "Shop", 301), 0);
    EXPECT_TRUE(db.Execute("INSERT INTO stats(accitem_id,sDate,totalAmt) VALUES (1,20800,500),(1,20801,700)"));
    EXPECT_TRUE(db.Execute("INSERT INTO payout(accitem_id,pdate,pamount) VALUES (1,20801,900)"));
  });
  const std::string holds = "holds 1 account: 2 statistics rows up to " + FormatShortDate(20801) + " and 1 payout";
  const std::set<std::string> files = {"stats.db", "zembo.edf"};
  auto present = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_.folder())) names.insert(entry.path().filename().string());
    return names;
  };
  boxes_.answers = {IDNO};
  EXPECT_EQ(RestoreStats(context_, db_.databaseKey(), copy, nullptr, true), RestoreResult::kDeclined);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, Question(copy, holds, data_.folder() + ReplacedName()));
  EXPECT_EQ(boxes_.boxes[0].style, static_cast<unsigned>(MB_YESNO | MB_ICONWARNING));
  EXPECT_EQ(db_.ReadSetting(101), "backed up");
  EXPECT_EQ(present(), files) << "nothing kept, no copy left";

  std::ofstream(data_.folder() + ReplacedName()) << "kept this second already";
  boxes_.answers = {IDNO};
  EXPECT_EQ(RestoreStats(context_, db_.databaseKey(), copy, nullptr, true), RestoreResult::kDeclined);
  EXPECT_EQ(LastBox(), Question(copy, holds, data_.folder() + "stats.replaced-261212-120000-2.db"));

  DatabaseReplaceContext damaged = context_;
  damaged.keepReplacedAs = "stats.damaged-261201.db";
  damaged.keepDamaged = true;
  boxes_.answers = {IDYES};
  EXPECT_EQ(RestoreStats(damaged, db_.databaseKey(), copy, nullptr, true), RestoreResult::kRestored);
  ASSERT_EQ(boxes_.boxes.size(), 4u);
  EXPECT_EQ(boxes_.boxes[2].text, Question(copy, holds, data_.folder() + "stats.damaged-261201.db"));
  EXPECT_EQ(LastBox(), RestoredLine(copy, holds) + "\r\nThe damaged database is kept as " + data_.folder() +
                           "stats.damaged-261201.db.");
  EXPECT_EQ(Accounts("Shop"), 1);
}

// A copy that holds anything but the program's own tables is restored as a database the
// program makes itself, with the rows of its tables alone: its views, triggers, virtual
// tables, other tables and columns are never run, and the question names them before
// Yes. A trigger that deleted payouts deletes none, a view that never ends ends
// nothing, a virtual table of a module the program lacks fails nothing.
TEST_F(BackupRestoreTest, ACopyOfAnotherShapeIsRestoredWithoutWhatItAddsToTheProgramsTables) {
  auto figures = [](CStatsData& db) {
    EXPECT_NE(AddAccount(db, false, 0, "Shop", 301), 0);
    EXPECT_TRUE(db.Execute("INSERT INTO stats(accitem_id,sDate,totalAmt) VALUES (1,20800,500),(1,20801,700)"));
    EXPECT_TRUE(db.Execute("INSERT INTO payout(accitem_id,pdate,pamount) VALUES (1,20800,10),(1,20801,20),(1,20802,30)"));
  };
  // What the program itself makes: the objects of a new stats.db.
  auto objects = [](sqlite3* db) {
    std::set<std::string> names;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT type || ' ' || name FROM sqlite_master", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) names.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return names;
  };
  const std::set<std::string> own = objects(db_.handle());
  const std::string holds = "holds 1 account: 2 statistics rows up to " + FormatShortDate(20801) + " and 3 payouts";
  const std::string noRows = "holds 1 account: no statistics rows and 3 payouts";
  const struct {
    const char* what;
    std::string sql;  // run on the copy, its schema writable
    std::string leftOut;
    std::string holds;
    std::int64_t rows;
  } cases[] = {
      {"a trigger that deletes the payouts on insert",
       "CREATE TRIGGER wipe AFTER INSERT ON stats BEGIN DELETE FROM payout; END",
       "the trigger \"wipe\"", holds, 2},
      {"a view that never ends in place of the statistics",
       "DROP TABLE stats; CREATE VIEW stats AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) "
       "SELECT x AS stats_id, 1 AS accitem_id, 20800 AS sDate, x AS totalAmt FROM r",
       "the view \"stats\"", noRows, 0},
      {"a virtual table of a module the program lacks",
       "INSERT INTO sqlite_master(type,name,tbl_name,rootpage,sql) VALUES "
       "('table','notes','notes',0,'CREATE VIRTUAL TABLE notes USING fts5(x)')",
       "the virtual table \"notes\"", holds, 2},
      {"another table, a column and a view",
       "CREATE TABLE extra(x); INSERT INTO extra VALUES ('kept out'); ALTER TABLE payout ADD COLUMN secret TEXT;"
       " CREATE VIEW totals AS SELECT sum(totalAmt) FROM stats",
       "the column \"secret\" of the table \"payout\", the table \"extra\" and the view \"totals\"", holds, 2},
      {"a column the statistics compute", "ALTER TABLE stats ADD COLUMN twice INT AS (totalAmt * 2)",
       "the column \"twice\" of the table \"stats\"", holds, 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string copy = copies_ + "shape" + std::to_string(++n) + ".db";
    data_.MakeCopy(copy, figures);
    {
      sqlite3* raw = nullptr;
      ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
      const std::string key = db_.databaseKey();
      sqlite3_key_v2(raw, "main", key.data(), static_cast<int>(key.size()));
      EXPECT_EQ(sqlite3_exec(raw, ("PRAGMA writable_schema=ON;" + c.sql).c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
          << sqlite3_errmsg(raw);
      sqlite3_close(raw);
    }
    boxes_.boxes.clear();
    boxes_.answers = {IDYES};
    ASSERT_EQ(RestoreStats(context_, db_.databaseKey(), copy, nullptr, true), RestoreResult::kRestored) << LastBox();
    ASSERT_GE(boxes_.boxes.size(), 2u);
    const std::string question = boxes_.boxes[boxes_.boxes.size() - 2].text;
    EXPECT_NE(question.find("It " + c.holds + "."), std::string::npos) << question;
    EXPECT_NE(question.find("It has parts Zembo Stats never makes, which the restore leaves out: " + c.leftOut + "."),
              std::string::npos)
        << question;
    ASSERT_TRUE(db_.IsOpen());
    EXPECT_EQ(objects(db_.handle()), own) << "nothing but the program's own";
    EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM stats"), c.rows);
    // A download writes its rows: every payout stays.
    ASSERT_TRUE(db_.Execute("INSERT INTO stats(accitem_id,sDate,totalAmt) VALUES (1,20810,5)"));
    EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM payout"), 3);
    EXPECT_FALSE(fs::exists(data_.folder() + "ddata.tmp"));
    EXPECT_FALSE(fs::exists(data_.folder() + "ddata.new.tmp"));
    g_now += std::chrono::seconds(1);
  }
  EXPECT_EQ(closes_, 0);
}

// A copy of an older version is rebuilt at its own version, so that opening it goes on
// with the upgrade from there: its rows, and what the upgrade makes of them, are back.
TEST_F(BackupRestoreTest, ACopyOfAnOlderVersionIsRestoredAndUpgraded) {
  testsupport::DataFolder older;
  older.Create(4);
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(older.db_path().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const std::string key = older.keys().DatabaseKey();
    sqlite3_key_v2(raw, "main", key.data(), static_cast<int>(key.size()));
    EXPECT_EQ(sqlite3_exec(raw,
                           "INSERT INTO account(accitem_id,account_id,system_id,aname) VALUES (1,1,301,'Old shop');"
                           "INSERT INTO stats(accitem_id,sDate,totalAmt,impressions) VALUES (1,20800,500,9);"
                           "INSERT INTO payout(accitem_id,pdate,pamount) VALUES (1,20800,70)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(raw);
    sqlite3_close(raw);
  }
  ASSERT_EQ(RestoreStats(context_, db_.databaseKey(), older.db_path()), RestoreResult::kRestored) << LastBox();
  ASSERT_TRUE(db_.IsOpen());
  EXPECT_EQ(GetDbVersion(db_), kCurrentDbVersion);
  EXPECT_EQ(Accounts("Old shop"), 1);
  EXPECT_EQ(db_.QueryInt("SELECT impressions FROM stats WHERE sDate=20800"), 9);
  EXPECT_EQ(db_.QueryInt("SELECT received FROM payout WHERE pamount=70"), 1) << "a column a later version added";
}

// The user's figures are in the first database a restore replaced; the restores after
// it replace copies of the demo download that the restored copy holds too. The restore
// that makes a sixth deletes the oldest of those whose figures stay in another file,
// and says so: the user's figures stay. When every replaced database holds figures of
// its own, the oldest goes, and the question says which figures are lost with it.
TEST_F(BackupRestoreTest, TheReplacedDatabaseThatAloneHoldsFiguresIsKept) {
  const std::string copy = copies_ + "demo.db";
  data_.MakeCopy(copy, [](CStatsData& db) {
    EXPECT_NE(AddAccount(db, false, 0, "Demo", 301), 0);
    EXPECT_TRUE(db.Execute("INSERT INTO stats(accitem_id,sDate,totalAmt,mtime) VALUES (1,20800,100,1),(1,20801,200,1)"));
  });
  const std::string demo = "holds 1 account: 2 statistics rows up to " + FormatShortDate(20801) + " and no payouts";
  ASSERT_TRUE(db_.Execute("INSERT INTO stats(accitem_id,sDate,totalAmt) VALUES (1,20790,10),(1,20791,20),(1,20792,30)"));
  ASSERT_TRUE(db_.Execute("INSERT INTO payout(accitem_id,pdate,pamount) VALUES (1,20792,60)"));
  const std::string mine = "holds 1 account: 3 statistics rows up to " + FormatShortDate(20792) + " and 1 payout";
  std::vector<std::string> kept;
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    g_now = std::chrono::sys_days(std::chrono::year(2026) / 12 / 12) + std::chrono::hours(12) + std::chrono::minutes(i);
    const std::string name = ReplacedName("120" + std::to_string(i) + "00");
    boxes_.boxes.clear();
    boxes_.answers = {IDYES};
    ASSERT_EQ(RestoreStats(context_, db_.databaseKey(), copy, nullptr, true), RestoreResult::kRestored) << LastBox();
    ASSERT_EQ(boxes_.boxes.size(), 2u);
    std::string question = Question(copy, demo, data_.folder() + name);
    if (i == 6)
      question += "\r\nFive replaced databases are kept, so this restore deletes " + data_.folder() + kept[1] +
                  ", which " + demo + ". Everything it holds is also in a file that stays.";
    EXPECT_EQ(boxes_.boxes[0].text, question);
    EXPECT_EQ(LastBox(), RestoredLine(copy, demo) + KeptLine(data_.folder(), name, i == 1 ? mine : demo));
    kept.push_back(name);
  }
  kept.erase(kept.begin() + 1);
  std::set<std::string> replaced;
  for (const KeptCopy& k : KeptCopies(data_.folder())) replaced.insert(k.name);
  EXPECT_EQ(replaced, std::set<std::string>(kept.begin(), kept.end()));
  EXPECT_EQ(CopyContentsWords(ReadCopyContents(data_.folder() + kept[0], db_.databaseKey())), mine);

  // Four more, each with a figure of its own, take the places of the demo copies.
  for (const std::string& name : std::vector<std::string>(kept.begin() + 1, kept.end())) fs::remove(data_.folder() + name);
  kept.resize(1);
  for (int day = 1; day <= 4; ++day) {
    const std::string name = "stats.replaced-261211-00000" + std::to_string(day) + ".db";
    data_.MakeCopy(data_.folder() + name, [&](CStatsData& db) {
      EXPECT_TRUE(db.Execute("INSERT INTO stats(accitem_id,sDate,totalAmt) VALUES (1," + std::to_string(20810 + day) +
                             ",1)"));
    });
    fs::last_write_time(data_.folder() + name, fs::file_time_type::clock::now() - std::chrono::hours(10 - day));
    kept.push_back(name);
  }
  fs::last_write_time(data_.folder() + kept[0], fs::file_time_type::clock::now() - std::chrono::hours(20));
  g_now = std::chrono::sys_days(std::chrono::year(2026) / 12 / 12) + std::chrono::hours(13);
  boxes_.boxes.clear();
  boxes_.answers = {IDYES};
  ASSERT_EQ(RestoreStats(context_, db_.databaseKey(), copy, nullptr, true), RestoreResult::kRestored) << LastBox();
  EXPECT_EQ(boxes_.boxes[0].text,
            Question(copy, demo, data_.folder() + ReplacedName("130000")) +
                "\r\nFive replaced databases are kept, and each of them holds something no other file holds, so "
                "this restore deletes the oldest, " + data_.folder() + kept[0] + ", which " + mine +
                ".\r\nIn no other file, and lost with it: 1 account, 3 statistics rows and 1 "
                "payout from " + FormatShortDate(20790) + " to " + FormatShortDate(20792) + ".");
  EXPECT_FALSE(fs::exists(data_.folder() + kept[0]));
}

// Five replaced databases: the oldest holds no figures but an account no other file
// holds; the others hold the demo download that the restored copy holds too. The
// restore that makes a sixth reads them all at once with a progress box; cancelled
// there, nothing changes and no question comes. Then it deletes the oldest demo copy,
// says that everything in it stays elsewhere, and the account stays with its file.
TEST_F(BackupRestoreTest, TheOnlyFileOfAnAccountStaysThoughItHoldsNoFigures) {
  const std::string copy = copies_ + "demo.db";
  auto demo = [](CStatsData& db) {
    EXPECT_NE(AddAccount(db, false, 0, "Demo", 301), 0);
    EXPECT_TRUE(db.Execute("INSERT INTO stats(accitem_id,sDate,totalAmt) VALUES (1,20800,100),(1,20801,200)"));
  };
  data_.MakeCopy(copy, demo);
  const std::string lonely = data_.folder() + "stats.replaced-261201-000000.db";
  data_.MakeCopy(lonely, [](CStatsData& db) { EXPECT_NE(AddAccount(db, false, 0, "Only here", 301), 0); });
  std::vector<std::string> demos;
  for (int i = 1; i <= 4; ++i) {
    demos.push_back(data_.folder() + "stats.replaced-261201-00000" + std::to_string(i) + ".db");
    data_.MakeCopy(demos.back(), demo);
  }
  int age = 10;
  for (const std::string& path : {lonely, demos[0], demos[1], demos[2], demos[3]})
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(age--));
  std::set<std::string> before;
  for (const auto& entry : fs::directory_iterator(data_.folder())) before.insert(entry.path().filename().string());

  boxes_.cancelWork = true;
  boxes_.cancelWorkOf = "Reading the replaced databases";
  EXPECT_EQ(RestoreStats(context_, db_.databaseKey(), copy, nullptr, true), RestoreResult::kDeclined);
  EXPECT_EQ(boxes_.works.back(), "Reading the replaced databases to keep the one that holds what no other file holds...");
  ASSERT_EQ(boxes_.boxes.size(), 1u) << "no question";
  EXPECT_EQ(LastBox(), "The current database was not changed.");
  std::set<std::string> after;
  for (const auto& entry : fs::directory_iterator(data_.folder())) after.insert(entry.path().filename().string());
  EXPECT_EQ(after, before);
  EXPECT_EQ(Accounts("Kept"), 1);

  boxes_.cancelWork = false;
  boxes_.boxes.clear();
  boxes_.answers = {IDYES};
  ASSERT_EQ(RestoreStats(context_, db_.databaseKey(), copy, nullptr, true), RestoreResult::kRestored) << LastBox();
  const std::string demoHolds = "holds 1 account: 2 statistics rows up to " + FormatShortDate(20801) + " and no payouts";
  EXPECT_EQ(boxes_.boxes[0].text, Question(copy, demoHolds, data_.folder() + ReplacedName("120000")) +
                                      "\r\nFive replaced databases are kept, so this restore deletes " + demos[0] +
                                      ", which " + demoHolds + ". Everything it holds is also in a file that stays.");
  EXPECT_TRUE(fs::exists(lonely));
  EXPECT_FALSE(fs::exists(demos[0]));
}

// A damaged copy (pages overwritten, as a tester did with the damaged database a start
// kept) is refused before anything is replaced, with what the integrity check found:
// a copy of this installation, a damaged kept one, one made with another key (checked
// with the key file it was made with). Nothing changes and nothing is kept.
TEST_F(BackupRestoreTest, ADamagedCopyIsRefusedAndNothingChanges) {
  auto damage = [](const std::string& path) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(8192);
    std::string noise(12288, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
    f << noise;
  };
  auto fill = [](CStatsData& db) {
    for (int i = 0; i < 40; ++i) EXPECT_NE(AddAccount(db, false, 0, "Filler " + std::to_string(i), 301), 0);
  };
  const std::string backup = copies_ + "zbbackup.db";
  data_.MakeCopy(backup, fill);
  damage(backup);
  const std::string keptDamaged = data_.folder() + "stats.damaged-261201.db";
  data_.MakeCopy(keptDamaged, fill);
  damage(keptDamaged);
  OtherInstallation old("Old install");
  {
    CStatsData db;
    ASSERT_EQ(db.Open(old.folder(), old.keys()), "");
    fill(db);
  }
  damage(old.folder() + "stats.db");
  // Its first page destroyed: no key file is asked for, since its other pages read
  // with this installation's key.
  const std::string firstPage = copies_ + "firstpage.db";
  data_.MakeCopy(firstPage, fill);
  {
    std::fstream f(firstPage, std::ios::in | std::ios::out | std::ios::binary);
    f << std::string(4096, '\x5a');
  }
  const struct {
    const char* what;
    std::string chosen;
  } cases[] = {
      {"a backup of this installation", backup},
      {"the damaged database a start kept", keptDamaged},
      {"a copy made with another key", old.folder() + "stats.db"},
      {"a backup whose first page is destroyed", firstPage},
  };
  std::set<std::string> before;
  for (const auto& entry : fs::directory_iterator(data_.folder())) before.insert(entry.path().filename().string());
  const std::string tail = ", so it was not restored.\r\nThe current database was not changed.";
  for (const auto& c : cases) {
    int asked = 0;
    EXPECT_EQ(RestoreStats(context_, db_.databaseKey(), c.chosen, [&] {
                ++asked;
                return old.keyFile();
              }),
              RestoreResult::kDamaged)
        << c.what << ": " << LastBox();
    EXPECT_EQ(asked, c.chosen == old.folder() + "stats.db" ? 1 : 0) << c.what;
    const std::string box = LastBox();
    EXPECT_EQ(box.rfind(c.chosen + " is damaged (", 0), 0u) << c.what << ": " << box;
    EXPECT_TRUE(box.size() > tail.size() && box.compare(box.size() - tail.size(), tail.size(), tail) == 0) << box;
    EXPECT_EQ(boxes_.boxes.back().caption, LoadResString(kCaptionError));
    ASSERT_TRUE(db_.IsOpen());
    EXPECT_EQ(db_.ReadSetting(101), "backed up") << c.what;
    EXPECT_EQ(QuickCheck(db_), "") << c.what;
    std::set<std::string> after;
    for (const auto& entry : fs::directory_iterator(data_.folder())) after.insert(entry.path().filename().string());
    EXPECT_EQ(after, before) << c.what << ": no ddata.tmp, nothing kept";
  }
  EXPECT_EQ(closes_, 0);
}

}  // namespace
