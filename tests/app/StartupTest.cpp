// Start-up of the main program on fixture data folders, with scripted boxes: the
// maintenance switches, "/nodownload", a plain database, a new installation, the
// installation check and the log file after a start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/HeldJobRows.h"
#include "app/LogFile.h"
#include "app/Startup.h"
#include "browser/ChromiumProfile.h"
#include "db/Accounts.h"
#include "db/Backup.h"
#include "db/DayNumber.h"
#include "db/Currency.h"
#include "db/StatInfo.h"
#include "db/Secrets.h"
#include "db/TextUtil.h"
#include "platform/JobFiles.h"
#include "tests/app/AppTestSupport.h"
#include "tests/db/OpenSupport.h"
#include "tests/support/DamagedProgram.h"
#include "tests/support/NamedPipes.h"
#include "tests/support/TempDir.h"

namespace {

TEST(StartSwitches, CountOnlyAsWholeArguments) {
  const struct {
    std::vector<const char*> argv;
    bool reset, reindex, del, noDownload;
  } cases[] = {
      {{"stats"}, false, false, false, false},
      {{"stats", "/del"}, false, false, true, false},
      {{"stats", "/home/me/delta", "/del/", "x/del"}, false, false, false, false},
      {{"stats", "/resetcurr", "/reindex"}, true, true, false, false},
      {{"stats", "/nodownload"}, false, false, false, true},
      {{"stats", "/nodownloads", "/RESETCURR"}, false, false, false, false},
  };
  for (const auto& c : cases) {
    const StartSwitches s = ParseStartSwitches(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(s.resetCurrencies, c.reset);
    EXPECT_EQ(s.reindex, c.reindex);
    EXPECT_EQ(s.deleteSubAccounts, c.del);
    EXPECT_EQ(s.noDownload, c.noDownload);
  }
}

// The name of today's copy of a plain database.
std::string PlainCopyName() { return "stats.plain-" + TodayBackupName().substr(6, 6) + ".bak"; }

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(resources_ / "files.lst") << "";
  }

  // A start on the fixture folder with the test keys.
  std::unique_ptr<StatsApp> App(StartSwitches switches = {}) {
    AppFolders folders{data_.folder(), resources_.path(), config_.path()};
    auto app = std::make_unique<StatsApp>(folders, switches);
    app->SetKeys(std::make_unique<FixedKeyProvider>(testsupport::TestKeys()));
    return app;
  }
  std::string File(const std::string& name) const {
    std::string text;
    ReadFileToString(text, data_.folder() + name);
    return text;
  }
  std::string Setting(int id) {
    const auto rows = data_.RawQuery("SELECT sivalue FROM statinfo WHERE statinfo_id=" + std::to_string(id));
    return rows.empty() ? "(none)" : rows.front();
  }

  testsupport::DataFolder data_;
  testsupport::TempDir resources_;
  testsupport::TempDir config_;
  apptest::ScriptedBoxes boxes_;
};

TEST_F(StartupTest, AStartLeavesTheLogAtItsSignature) {
  data_.Make();
  auto app = App();
  ASSERT_TRUE(app->InitInstance());
  EXPECT_EQ(File("log.txt"), std::string("\xFF\xFE", 2));
  EXPECT_TRUE(boxes_.boxes.empty());
  struct stat st {};
  ASSERT_EQ(::stat((data_.folder() + "log.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StartupTest, ReindexAnswersOkAndEnds) {
  data_.Make();
  auto app = App({.reindex = true});
  EXPECT_FALSE(app->InitInstance());
  EXPECT_EQ(app->exitCode(), 0);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, "OK");
  EXPECT_EQ(File("log.txt"), std::string("\xFF\xFE", 2)) << "maintenance runs start the log too";
}

TEST_F(StartupTest, ResetCurrReplacesOnlyTheRatesRowAndWinsOverReindex) {
  data_.Make();
  data_.RawExec("REPLACE INTO statinfo(statinfo_id, sivalue) VALUES(153, '1 19000 1 2 1.5 1.6 ')");
  data_.RawExec("REPLACE INTO statinfo(statinfo_id, sivalue) VALUES(101, '77')");
  auto app = App({.resetCurrencies = true, .reindex = true});
  EXPECT_FALSE(app->InitInstance());
  ASSERT_EQ(boxes_.boxes.size(), 1u) << "only the reset runs";
  EXPECT_EQ(boxes_.boxes[0].text, "OK");
  EXPECT_EQ(Setting(153), CExchangeRates{}.Serialize());
  EXPECT_EQ(Setting(101), "77");
}

TEST_F(StartupTest, DelListsAccountsAndDeletesTheSubAccountsConfirmed) {
  data_.Make();
  {
    CStatsData db;
    ASSERT_EQ(db.Open(data_.folder(), data_.keys()), "");
    const std::int64_t acme = AddAccount(db, false, 0, "Acme", 511);
    AddAccount(db, false, 0, "Foo", 501);
    for (const char* site : {"a", "b", "c"}) {
      CAccountItem item;
      item.account_id = acme;
      item.system_id = 513;
      item.aname = site;
      item.subVal = site;
      item.active = 1;
      ASSERT_TRUE(InsertAccountRow(db, item));
    }
  }
  boxes_.answers = {IDYES};
  auto app = App({.deleteSubAccounts = true});
  EXPECT_FALSE(app->InitInstance());
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, "Delete 3 subprograms for Acme");
  EXPECT_EQ(boxes_.boxes[0].caption, "");
  EXPECT_EQ(boxes_.boxes[0].style, unsigned{MB_YESNOCANCEL | MB_ICONWARNING});
  EXPECT_EQ(File("zembo.log"), "Acme : 3 *\r\nFoo : 0\r\n");
  EXPECT_EQ(data_.RawQuery("SELECT COUNT(*) FROM account WHERE LENGTH(subval)>0"),
            std::vector<std::string>{"0"});
}

TEST_F(StartupTest, CancelStopsTheQuestionsButNotTheListing) {
  data_.Make();
  {
    CStatsData db;
    ASSERT_EQ(db.Open(data_.folder(), data_.keys()), "");
    const std::int64_t first = AddAccount(db, false, 0, "Two", 511);
    const std::int64_t second = AddAccount(db, false, 0, "One", 511);
    for (auto [id, value] : {std::pair{first, "x"}, {first, "y"}, {second, "z"}}) {
      CAccountItem item;
      item.account_id = id;
      item.system_id = 513;
      item.subVal = value;
      item.active = 1;
      ASSERT_TRUE(InsertAccountRow(db, item));
    }
  }
  boxes_.answers = {IDCANCEL};
  auto app = App({.deleteSubAccounts = true});
  EXPECT_FALSE(app->InitInstance());
  EXPECT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(File("zembo.log"), "Two : 2\r\nOne : 1\r\n");
  EXPECT_EQ(data_.RawQuery("SELECT COUNT(*) FROM account WHERE LENGTH(subval)>0"),
            std::vector<std::string>{"3"});
}

// The switch is kept beside the settings: the list holds the user's own 103, so
// whatever stores the list in this run stores that.
TEST_F(StartupTest, NoDownloadLastsOneRunOnly) {
  data_.Make();
  data_.RawExec("REPLACE INTO statinfo(statinfo_id, sivalue) VALUES(103, '1')");
  auto app = App({.noDownload = true});
  ASSERT_TRUE(app->InitInstance());
  EXPECT_TRUE(app->switches().noDownload);
  EXPECT_EQ(GetSettingInt(app->settings(), 103, 0), 1);
  app->ExitInstance();
  EXPECT_EQ(Setting(103), "1");
}

TEST_F(StartupTest, APlainDatabaseIsBackedUpEncryptedAndOpened) {
  data_.Make(kCurrentDbVersion, false);
  auto app = App();
  ASSERT_TRUE(app->InitInstance());
  EXPECT_TRUE(app->db().encrypted());
  const std::string backup = data_.folder() + PlainCopyName();
  EXPECT_EQ(CheckCopyKey(backup, data_.keys().DatabaseKey()), CopyKey::kCurrentKey);
  EXPECT_EQ(CheckCopyKey(data_.db_path(), {}), CopyKey::kOtherKey) << "no longer opens without the key";
  EXPECT_EQ(CheckCopyKey(data_.db_path(), data_.keys().DatabaseKey()), CopyKey::kCurrentKey);
}

TEST_F(StartupTest, ABackupFailureLeavesThePlainFileAndOneLogLine) {
  data_.Make(kCurrentDbVersion, false);
  // Something that is not a file sits at the copy's temporary name.
  std::filesystem::create_directory(data_.folder() + PlainCopyName() + ".part");
  auto app = App();
  ASSERT_TRUE(app->InitInstance());
  EXPECT_FALSE(app->db().encrypted());
  app->ExitInstance();
  EXPECT_EQ(CheckCopyKey(data_.db_path(), {}), CopyKey::kPlain);
  const std::string log = Utf16LeToUtf8(File("log.txt").substr(2));
  ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("| #dbeb "), std::string::npos) << log;
}

TEST_F(StartupTest, InstallationCheckListsMissingFiles) {
  data_.Make();
  std::ofstream(resources_ / "present.html") << "x";
  const struct {
    const char* list;  // nullptr: no list file
    std::string missing;
  } cases[] = {
      {"", ""},
      {"present.html\r\n\r\n", ""},
      {"present.html\r\nnotifysu.html\r\nstrings/9999.txt\n", "notifysu.html\r\nstrings/9999.txt\r\n"},
      {nullptr, (resources_ / "files.lst").string()},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(resources_ / "files.lst");
    if (c.list) std::ofstream(resources_ / "files.lst") << c.list;
    boxes_.boxes.clear();
    auto app = App();
    EXPECT_EQ(app->CheckInstallation(), c.missing);
    if (c.missing.empty()) {
      EXPECT_TRUE(boxes_.boxes.empty());
    } else {
      ASSERT_EQ(boxes_.boxes.size(), 1u);
      EXPECT_EQ(boxes_.boxes[0].caption, "Error");
      EXPECT_EQ(boxes_.boxes[0].text.rfind("Some file(s) are missing", 0), 0u);
      EXPECT_NE(boxes_.boxes[0].text.find(c.missing), std::string::npos);
    }
  }
}

TEST_F(StartupTest, ANewInstallationGetsKeyDatabaseAndDefinitions) {
  testsupport::TempDir home;
  const std::filesystem::path data = home / "data";
  std::filesystem::copy_file(ZEMBO_FIXTURE_EDF, resources_ / "zembo.edf");
  ::chmod((resources_ / "zembo.edf").c_str(), 0644);  // as installed
  AppFolders folders{data, resources_.path(), config_.path()};
  {
    StatsApp app(folders, {});
    ASSERT_TRUE(app.InitInstance());
    EXPECT_TRUE(app.db().encrypted());
  }
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(config_ / "stats.key"));
  ASSERT_EQ(::stat((data / "zembo.edf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the user's own copy of the shared definitions";
  // The second start reads the same key.
  StatsApp again(folders, {});
  EXPECT_TRUE(again.InitInstance());
  EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(StartupTest, ADatabaseThatCannotOpenEndsWithItsText) {
  data_.Create();  // no definitions file
  auto app = App();
  EXPECT_FALSE(app->InitInstance());
  EXPECT_EQ(app->exitCode(), 1);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].caption, "Error");
  EXPECT_NE(boxes_.boxes[0].text.find("zembo.edf"), std::string::npos);
}

// Damaged definitions end the start with their cause and how to get the default ones
// back, and this run's log says so: it is begun before anything can end the start, so
// the last run's lines are gone.
TEST_F(StartupTest, DamagedDefinitionsEndTheStartWithTheirCauseAndRemedyInThisRunsLog) {
  const struct {
    const char* what;
    std::function<void(const testsupport::DataFolder&)> damage;
    std::string cause;
  } cases[] = {
      {"page 1 destroyed",
       [](const testsupport::DataFolder& d) {
         std::fstream f(d.edf_path(), std::ios::in | std::ios::out | std::ios::binary);
         for (int i = 0; i < 4096; ++i) f.put(static_cast<char>((i * 197 + 11) & 0xff));
       },
       "file is not a database"},
      {"emptied", [](const testsupport::DataFolder& d) { std::ofstream{d.edf_path()}; }, "the file is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::DataFolder data;
    data.Make();
    c.damage(data);
    SaveBufferToFile(data.folder() + "log.txt", std::string("\xFF\xFE", 2) + Utf8ToUtf16Le("the last run's line\r\n"));
    boxes_.boxes.clear();
    StatsApp app(AppFolders{data.folder(), resources_.path(), config_.path()}, {});
    app.SetKeys(std::make_unique<FixedKeyProvider>(testsupport::TestKeys()));
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.exitCode(), 1);
    const std::string text = "The definitions file " + data.edf_path() + " is damaged (" + c.cause +
                             "). Restoring a backup of the statistics does not mend it: close Zembo Stats, move "
                             "zembo.edf out of " + std::filesystem::path(data.edf_path()).parent_path().string() +
                             " and start Zembo Stats again, which puts the default definitions back.";
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text, text);
    std::string log;
    ReadFileToString(log, data.folder() + "log.txt");
    ASSERT_EQ(log.substr(0, 2), std::string("\xFF\xFE", 2));
    log = Utf16LeToUtf8(log.substr(2));
    EXPECT_EQ(log.find("the last run's line"), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("| " + text + "\r\n")) << log;
  }
}

// Definitions damaged at a page the start's open does not read (where a download program
// lies) are named by the start's whole read: one box with the program, SQLite's words
// and the remedy, the same line in the log, and the window opens on the statistics. The
// remedy mends it: moved out, the start puts the default definitions back, no box.
TEST_F(StartupTest, DefinitionsDamagedWhereAProgramLiesAreNamedWithTheirRemedy) {
  data_.Make();
  const std::filesystem::path edf = data_.edf_path();
  std::filesystem::copy_file(edf, resources_ / "zembo.edf");  // the shipped definitions
  ASSERT_NE(testsupport::CopyWithProgramPageDamaged(resources_ / "zembo.edf", edf, 7), 0u);
  {
    auto app = App();
    EXPECT_TRUE(app->InitInstance());
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    const std::string text = "The definitions file " + data_.edf_path() +
                             " is damaged (program 7: database disk image is malformed). Restoring a backup of the "
                             "statistics does not mend it: close Zembo Stats, move zembo.edf out of " +
                             edf.parent_path().string() +
                             " and start Zembo Stats again, which puts the default definitions back.";
    EXPECT_EQ(boxes_.boxes[0].text, text);
    EXPECT_EQ(boxes_.boxes[0].caption, "Error");
    EXPECT_TRUE(Utf16LeToUtf8(File("log.txt").substr(2)).ends_with("| " + text + "\r\n"));
  }
  std::filesystem::rename(edf, config_ / "zembo.edf");
  boxes_.boxes.clear();
  auto again = App();
  EXPECT_TRUE(again->InitInstance());
  EXPECT_TRUE(boxes_.boxes.empty()) << boxes_.boxes[0].text;
  std::string shipped;
  ReadFileToString(shipped, (resources_ / "zembo.edf").string());
  EXPECT_EQ(File("zembo.edf"), shipped) << "the default definitions are back";
}

// A damaged database is named once. Yes closes it at once: nothing reads it before the
// restore (the caller's), and a start again after a restore declined goes on with it
// without asking again. No goes on with it, as the question says, and every error its reads meet is one box
// that says so in words, its code in lines a screen can show.
TEST_F(StartupTest, ADamagedDatabaseAsksOnceAndNothingReadsItAfterYes) {
  const struct {
    const char* what;
    void (testsupport::DataFolder::*damage)() const;
  } damages[] = {{"pages 3 to 5", &testsupport::DataFolder::DamagePages},
                 {"the last page", &testsupport::DataFolder::DamageTail}};
  for (const auto& d : damages) {
    for (int answer : {IDNO, IDYES}) {
      SCOPED_TRACE(std::string(d.what) + (answer == IDYES ? ", Yes" : ", No"));
      testsupport::DataFolder data;
      data.Make();
      (data.*d.damage)();
      boxes_.boxes.clear();
      boxes_.answers = {answer};
      AppFolders folders{data.folder(), resources_.path(), config_.path()};
      StatsApp app(folders, {});
      app.SetKeys(std::make_unique<FixedKeyProvider>(testsupport::TestKeys()));
      const bool started = app.InitInstance();
      ASSERT_FALSE(boxes_.boxes.empty());
      const std::string& box = boxes_.boxes[0].text;
      EXPECT_EQ(box.rfind("The database " + data.db_path() + " is damaged (", 0), 0u) << box;
      EXPECT_TRUE(box.ends_with("Restore a backup now? (No starts Zembo Stats on the damaged database as it is.)"))
          << box;
      // In words; what SQLite's check found is in the log.
      EXPECT_EQ(box.find("Tree "), std::string::npos) << box;
      EXPECT_EQ(box.find("()"), std::string::npos) << box;
      if (d.damage == &testsupport::DataFolder::DamageTail) {
        EXPECT_NE(box.find("the details are in log.txt"), std::string::npos) << box;
        std::string log;
        ReadFileToString(log, data.folder() + "log.txt");
        EXPECT_NE(Utf16LeToUtf8(log.substr(std::min<std::size_t>(2, log.size()))).find("stats.db: quick_check: "),
                  std::string::npos);
      }
      EXPECT_EQ(app.restoreAtStart(), answer == IDYES);
      if (answer == IDYES) {
        EXPECT_FALSE(started);
        EXPECT_EQ(boxes_.boxes.size(), 1u) << boxes_.boxes.back().text;
        EXPECT_FALSE(app.db().IsOpen()) << "closed for the restore";
        // The restore declined: the start goes on with the file, as after No.
        app.InitInstance();
        EXPECT_FALSE(app.restoreAtStart());
      } else if (d.damage == &testsupport::DataFolder::DamageTail) {
        EXPECT_TRUE(started) << "a file whose tables read still starts";
      }
      int questions = 0, dbErrors = 0;
      for (const apptest::Box& b : boxes_.boxes) {
        questions += b.text.find("Restore a backup now?") != std::string::npos;
        if (b.text.find("DB Error:") == std::string::npos) continue;
        ++dbErrors;
        EXPECT_EQ(b.text.rfind("The database " + data.db_path() + " is damaged (", 0), 0u) << b.text;
        for (std::size_t at = 0, end; at < b.text.size(); at = end + 2) {
          end = std::min(b.text.find("\r\n", at), b.text.size());
          const std::string line = b.text.substr(at, end - at);
          EXPECT_TRUE(line.size() <= 64 || line.find(' ') != std::string::npos) << "a line no box can wrap: " << line;
        }
      }
      EXPECT_EQ(questions, 1);
      EXPECT_LE(dbErrors, 1) << "one damage, one box";
    }
  }
}

// The damaged start reads every kept copy once, each from tables of the program's own
// shape and within its bounds: a copy whose statistics are a view that never ends is
// listed in words at once, and 40 copies where the oldest holds the most lead to the
// oldest, whose line says it holds everything the others hold of the copies that could
// be read. Cancelled on its progress box, nothing is read again: the lines say the
// copies were not read, and none is led to.
TEST_F(StartupTest, TheDamagedStartReadsEveryKeptCopyWithinItsBoundsAndNeverAgainAfterCancel) {
  data_.Make();
  const std::string folder = data_.folder();
  const std::string key = data_.keys().DatabaseKey();
  auto exec = [&](const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_key_v2(db, "main", key.data(), static_cast<int>(key.size()));
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  };
  const std::string model = folder + "model.tmp";
  data_.MakeCopy(model, [](CStatsData&) {});
  exec(model, "INSERT INTO account(accitem_id,account_id,system_id,aname) VALUES (7,7,111,'Shop');"
              "INSERT INTO stats(accitem_id,sDate,totalAmt) VALUES (7,20000,100),(7,20001,100)");
  const auto now = std::filesystem::file_time_type::clock::now();
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "stats.26%02d%02d.bak", 1 + i / 28, 1 + i % 28);
    names.push_back(name);
    std::filesystem::copy_file(model, folder + name);
  }
  const std::string oldest = names.back();
  exec(folder + oldest, "INSERT INTO stats(accitem_id,sDate,totalAmt) VALUES (7,20002,100)");
  for (std::size_t i = 0; i < names.size(); ++i)
    std::filesystem::last_write_time(folder + names[i], now - std::chrono::hours(2 + static_cast<int>(i)));
  const std::string looping = "stats.replaced-261217-120000.db";
  std::filesystem::copy_file(model, folder + looping);
  exec(folder + looping,
       "DROP TABLE stats; CREATE VIEW stats AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) "
       "SELECT x AS stats_id, 7 AS accitem_id, 20000 AS sDate, x AS totalAmt FROM r");
  std::filesystem::last_write_time(folder + looping, now - std::chrono::hours(1));
  std::filesystem::remove(model);
  data_.DamagePages();

  const std::string notRead = "was not read (the reading was cancelled)";
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "read");
    boxes_.boxes.clear();
    boxes_.answers = {IDNO};
    boxes_.cancelWork = cancel;
    auto app = App();
    app->InitInstance();
    ASSERT_FALSE(boxes_.boxes.empty());
    const std::string& box = boxes_.boxes[0].text;
    const std::string head = "then the most recently changed:\r\n";
    const std::size_t list = box.find(head) + head.size();
    ASSERT_NE(list, std::string::npos + head.size()) << box;
    const std::string first = box.substr(list, box.find("\r\n", list) - list);
    const std::string loopLine = looping + ": database a restore replaced, last changed ";
    ASSERT_NE(box.find(loopLine), std::string::npos) << box;
    const std::size_t loopAt = box.find(loopLine);
    const std::string loopHolds = box.substr(loopAt, box.find("\r\n", loopAt) - loopAt);
    EXPECT_NE(box.find("and 29 more"), std::string::npos) << box;
    if (!cancel) {
      EXPECT_EQ(first.rfind(oldest + ": daily copy, ", 0), 0u) << first;
      EXPECT_TRUE(first.ends_with(
          "holds 1 account: 3 statistics rows up to " + FormatShortDate(20002) +
          " and no payouts; of the copies that could be read, it holds everything the others hold, and the restore's "
          "dialog selects it"))
          << first;
      EXPECT_TRUE(loopHolds.ends_with(", cannot be read (\"stats\" is a view, which Zembo Stats never makes)"))
          << loopHolds;
      EXPECT_EQ(app->keptCopiesSeen().lead, oldest);
    } else {
      EXPECT_EQ(box.find("selects it"), std::string::npos) << box;
      EXPECT_TRUE(first.ends_with(notRead)) << first;
      EXPECT_TRUE(loopHolds.ends_with(notRead)) << loopHolds;
      EXPECT_EQ(box.find(" holds 1 account"), std::string::npos) << "nothing read again: " << box;
      EXPECT_EQ(app->keptCopiesSeen().lead, "");
    }
  }
}

// A named pipe in the place of the database's journal ends the start with the remedy:
// remove it or move it out of the folder. Said in a box and in the log; done, the next
// start opens the database.
TEST_F(StartupTest, AJournalThatIsNoFileNamesItsRemedyAndTheRemedyMendsIt) {
  data_.Make();
  const std::string journal = data_.db_path() + "-journal";
  testsupport::MakeNamedPipe(journal);
  {
    auto app = App();
    EXPECT_FALSE(app->InitInstance());
    const std::string text = "Cannot open " + data_.db_path() + ": its journal " + journal +
                             " is a named pipe (FIFO), not a file, so it holds no journal. Remove it (rm '" + journal +
                             "') or move it out of " + data_.folder() + ", then start Zembo Stats again.";
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text, text);
    EXPECT_NE(Utf16LeToUtf8(File("log.txt").substr(2)).find("| " + text + "\r\n"), std::string::npos);
  }
  ASSERT_EQ(::unlink(journal.c_str()), 0);
  boxes_.boxes.clear();
  EXPECT_TRUE(App()->InitInstance());
  EXPECT_TRUE(boxes_.boxes.empty());
}

// After every process died at once: the rows of jobs still "running" end with their
// outcome not kept (no failure) and the temporary browser profiles of dead processes go,
// each named in log.txt; a live one's stays. A row whose end the last run held (its disk
// full) for this database is left for the jobs to write as it was; one held without its
// end is settled like the others. Rows held for another database (a restore, or a new
// data folder, put another stats.db in place) are not taken: their files go, and the
// log says so.
TEST_F(StartupTest, TheNextStartSettlesWhatTheLastRunLeft) {
  for (const bool sameDatabase : {true, false}) {
    SCOPED_TRACE(sameDatabase ? "held for this database" : "held for another database");
    testsupport::DataFolder data;
    data.Make();
    data.RawExec("INSERT INTO account(accitem_id,account_id,system_id,aname,active,subVal,deleted) "
                 "VALUES (7,7,511,'Acme',1,'',0),(8,8,511,'Beta',1,'',0),(9,9,511,'Gamma',1,'',0)");
    data.RawExec("INSERT INTO job(job_id,account_id,startTime,endTime,cancelTime,pid,result,retry) "
                 "VALUES (1,7,1000,0,0,4242,2,0),(2,7,1000,2000,0,4243,0,0),(3,8,1000,0,0,4244,2,0),"
                 "(4,9,1000,0,0,4245,2,0)");
    HeldJobRowsState held;
    held.database = sameDatabase ? DatabaseIdentity(data.db_path()) : "8.1:12345";
    held.serial = 7;
    CJobItem done;
    done.job_id = 3;
    done.result = 0;
    done.endTime = 3000;
    HoldJobRow(held.rows, done, CJobItem::kResult | CJobItem::kEndTime);
    CJobItem stopped;
    stopped.job_id = 4;
    stopped.cancelTime = 2;
    HoldJobRow(held.rows, stopped, CJobItem::kCancelTime);
    const std::filesystem::path dataDir = std::filesystem::path(data.folder()).parent_path();
    const HeldJobRowsPlaces places = HeldJobRowsFiles(dataDir);
    const SecretKey key(data.keys().DatabaseKey());
    ASSERT_TRUE(WriteHeldJobRows(places, held, key));
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const std::filesystem::path jobs = platform::JobFolder(dataDir);
    const std::filesystem::path stale = jobs / ("profile-" + std::to_string(dead) + "-abcdef");
    const std::filesystem::path live = jobs / ("profile-" + std::to_string(::getppid()) + "-abcdef");
    std::filesystem::create_directories(stale / "Default");
    std::filesystem::create_directories(live);
    std::filesystem::create_directories(jobs / "viewed");  // a result the last run showed
    std::ofstream(jobs / "viewed" / "zblog_7.mht") << "the last page";
    StatsApp app(AppFolders{data.folder(), resources_.path(), config_.path()}, {});
    app.SetKeys(std::make_unique<FixedKeyProvider>(testsupport::TestKeys()));
    ASSERT_TRUE(app.InitInstance());
    const std::string notKept = std::to_string(kJobResultNotKept);
    EXPECT_EQ(data.RawQuery("SELECT result FROM job WHERE job_id=1"), std::vector<std::string>{notKept});
    EXPECT_NE(data.RawQuery("SELECT endTime FROM job WHERE job_id=1"), std::vector<std::string>{"0"});
    EXPECT_EQ(data.RawQuery("SELECT endTime FROM job WHERE job_id=2"), std::vector<std::string>{"2000"});
    EXPECT_EQ(data.RawQuery("SELECT result FROM job WHERE job_id=3"),
              std::vector<std::string>{sameDatabase ? "2" : notKept});
    EXPECT_EQ(data.RawQuery("SELECT result FROM job WHERE job_id=4"), std::vector<std::string>{notKept});
    std::vector<std::string> log;
    EXPECT_EQ(ReadHeldJobRows(places, DatabaseIdentity(data.db_path()), key, log).rows.size(), sameDatabase ? 2u : 0u)
        << "the jobs take the rows of this database";
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(std::filesystem::exists(places.file), sameDatabase);
    std::filesystem::remove(places.file);
    std::filesystem::remove(places.spare);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_FALSE(std::filesystem::exists(jobs / "viewed")) << "what the last run showed is gone";
    std::string bytes;
    ReadFileToString(bytes, data.folder() + "log.txt");
    const std::string text = Utf16LeToUtf8(bytes.substr(2));
    EXPECT_NE(text.find("| " + browser::LeftFolderText(stale) + "\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(live.string()), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("Jobs still running when the last run ended, their outcome not kept: 1 (account 7), ") +
                        (sameDatabase ? "" : "3 (account 8), ") + "4 (account 9)\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("holds the rows of job 3, 4 for another database (file 8.1:12345)") != std::string::npos,
              !sameDatabase)
        << text;
    std::filesystem::remove_all(live);
  }
}

TEST_F(StartupTest, FolderAndLinkProblemsAreSaidBeforeAnythingIsMade) {
  data_.Make();
  const std::filesystem::path dir = std::filesystem::path(data_.folder()).parent_path();
  ::chmod(dir.c_str(), 0755);
  {
    auto app = App();
    ASSERT_TRUE(app->InitInstance());
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the user's own data folder is made private";
  }
  // A stats.db link whose file is missing is said, not replaced by a new database.
  std::filesystem::remove(data_.db_path());
  std::filesystem::create_symlink("/nonexistent/zembo/stats.db", data_.db_path());
  auto app = App();
  EXPECT_FALSE(app->InitInstance());
  ASSERT_FALSE(boxes_.boxes.empty());
  EXPECT_EQ(boxes_.boxes.back().text.rfind(data_.db_path() + " is a symbolic link to /nonexistent/zembo/stats.db", 0), 0u)
      << boxes_.boxes.back().text;
  EXPECT_TRUE(std::filesystem::is_symlink(data_.db_path()));
}

}  // namespace
