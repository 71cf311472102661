// "Restore Stats" in the main window under a display (xvfb-run -a): a daily copy
// (stats.YYMMDD.bak) chosen in the open dialog (the frame's chooser seam stands for the
// GTK dialog, which a test cannot drive), the question saying what it holds, replaces
// the database, a box says so, and the whole window shows the restored file at once:
// its accounts, none of the replaced file's. The restored list is saved as
// artifacts/restored_list.png. The restore offered for a damaged database runs before
// the window (StartBeforeWindow), lists the daily copies and the replaced databases
// first and keeps the damaged file; its question says what each kept copy holds. The
// start after it ends on SIGTERM, as the first does, and never in silence.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <wx/grid.h>

#include <algorithm>
#include <chrono>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/AccountListWindow.h"
#include "app/ui/MainApp.h"
#include "db/Accounts.h"
#include "db/Backup.h"
#include "db/DayNumber.h"
#include "db/Schema.h"
#include "db/TextUtil.h"
#include "platform/DataPaths.h"
#include "platform/Process.h"
#include "tests/app/MainFrameSupport.h"

namespace {

using frametest::FrameTest;
using frametest::PumpUntil;

class restore_window : public FrameTest {
 protected:
  // A daily copy in the data folder whose only accounts are `names`.
  std::string DailyCopy(const std::vector<std::string>& names) {
    const std::string path = data_.folder() + "stats.261201.bak";
    data_.MakeCopy(path, [&](CStatsData& db) {
      for (const std::string& name : names) EXPECT_NE(AddAccount(db, false, 0, name, 301), 0);
    });
    return path;
  }

  // The databases restores replaced in the data folder.
  std::vector<std::string> Replaced() {
    std::vector<std::string> names;
    for (const KeptCopy& copy : KeptCopies(data_.folder()))
      if (copy.kind == KeptKind::kReplaced) names.push_back(data_.folder() + copy.name);
    return names;
  }

  std::vector<std::string> LineNames(CMainFrame& frame) {
    std::vector<std::string> names;
    for (CProgramItem* line : frame.AccountLines()) names.push_back(line->info.account.aname);
    std::sort(names.begin(), names.end());
    return names;
  }

  // stats.db cut to half its size: damaged past opening.
  static void CutToHalf(const testsupport::DataFolder& data) {
    std::filesystem::resize_file(data.db_path(), std::filesystem::file_size(data.db_path()) / 2);
  }

  // The open dialog closed without a choice.
  static std::string NoChoice(const std::string&, const std::string&, const std::string&, const std::string&) {
    return {};
  }

  std::string folder_;
  std::string wildcard_;
};

TEST_F(restore_window, ADailyCopyRestoredShowsItsAccountsAtOnceAndSaysSo) {
  StartApp();
  ASSERT_NE(AddAccount(app_->db(), false, 0, "Replaced account", 301), 0);
  const std::string copy = DailyCopy({"Restored network", "Restored shop"});
  MainFrameOptions options;
  options.chooseFile = [&](const std::string&, const std::string& folder, const std::string&,
                           const std::string& wildcard) {
    folder_ = folder;
    wildcard_ = wildcard;
    return copy;
  };
  CMainFrame& frame = Open(std::move(options));
  ASSERT_EQ(LineNames(frame), std::vector<std::string>{"Replaced account"});

  boxes_.answers = {IDYES};  // "Are you sure you wish to restore the database?"
  Command(cmd::kRestoreStats);
  EXPECT_EQ(wildcard_, "Zembo Stats Data (*.db)|*.db|Daily backups and replaced databases (stats.*.bak, "
                       "stats.replaced-*.db)|stats.*.bak;stats.replaced-*.db");
  EXPECT_EQ(folder_, data_.folder()) << "the dialog opens where the daily copies are";
  ASSERT_FALSE(boxes_.boxes.empty());
  ASSERT_EQ(Replaced().size(), 1u);
  const std::string kept = Replaced()[0];
  EXPECT_EQ(boxes_.boxes.back().text, "The database was restored from " + copy +
                                          ", which holds 2 accounts and no figures.\r\nThe database it replaced is kept as " +
                                          kept + ", which holds 1 account and no figures (five replaced databases are kept).");
  EXPECT_EQ(boxes_.boxes.front().text, "Are you sure you wish to restore the database from " + copy +
                                           "?\r\nIt holds 2 accounts and no figures.\r\n"
                                           "Your current database will be replaced; it is kept as " + kept + ".");

  // At once: no refresh, no later reload.
  EXPECT_EQ(LineNames(frame), (std::vector<std::string>{"Restored network", "Restored shop"}));
  wxGrid* grid = frame.listWindow()->view()->grid();
  EXPECT_EQ(grid->GetNumberRows(), static_cast<int>(frame.accountList().grid().FlatRows().size()));
  frame.RepaintNow();
  frametest::Pump(20);
  testsupport::SaveScreenshot(&frame, "restored_list.png", 8);
}

// A restore forgets how the replaced database's accounts last failed: an account of the
// restored one, which may have the same id, shows no failure it never had.
TEST_F(restore_window, ARestoreForgetsHowTheReplacedAccountsFailed) {
  StartApp();
  const std::int64_t id = AddAccount(app_->db(), false, 0, "Failed account", 301);
  ASSERT_NE(id, 0);
  const std::string copy = DailyCopy({"Restored network"});
  MainFrameOptions options;
  options.chooseFile = [&](const std::string&, const std::string&, const std::string&, const std::string&) {
    return copy;
  };
  CMainFrame& frame = Open(std::move(options));
  // The job's row cannot be written: the download does not start and says why.
  ASSERT_TRUE(app_->db().Execute(
      "CREATE TEMP TRIGGER refuse_job BEFORE INSERT ON job BEGIN SELECT RAISE(ABORT,'refused'); END"));
  frame.jobs().StartJob(*frame.FindLine(id), true, false, false);
  ASSERT_FALSE(frame.LastFailureText(id).empty());
  ASSERT_TRUE(app_->db().Execute("DROP TRIGGER refuse_job"));

  boxes_.answers = {IDYES};
  Command(cmd::kRestoreStats);
  ASSERT_EQ(LineNames(frame), std::vector<std::string>{"Restored network"});
  EXPECT_EQ(frame.LastFailureText(id), "");
  EXPECT_EQ(frame.accountList().RowTooltip(CZbTreeGrid::RowOf(*frame.AccountLines().front())), "");
  EXPECT_EQ(frame.GetStatusBar()->GetStatusText(0).Find("could not start"), wxNOT_FOUND)
      << frame.GetStatusBar()->GetStatusText(0);
}

// The open dialog lists the live stats.db beside the copies: chosen, it is refused with
// a box that names it, before any question, and nothing changes. The copy chosen next replaces it, and the
// replaced database, with the account added since the copy, stays beside it.
TEST_F(restore_window, TheLiveDatabaseIsNoChoiceAndTheReplacedOneIsKept) {
  StartApp();
  ASSERT_NE(AddAccount(app_->db(), false, 0, "Added since the copy", 301), 0);
  const std::string copy = DailyCopy({"Restored shop"});
  std::string chosen = data_.db_path();
  MainFrameOptions options;
  options.chooseFile = [&](const std::string&, const std::string&, const std::string&, const std::string&) {
    return chosen;
  };
  CMainFrame& frame = Open(std::move(options));
  boxes_.answers = {IDYES};
  Command(cmd::kRestoreStats);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes.back().text, data_.db_path() + " is the statistics database " + data_.db_path() +
                                          ", which Zembo Stats is using. Choose another file; nothing was changed.");
  EXPECT_EQ(LineNames(frame), std::vector<std::string>{"Added since the copy"});
  EXPECT_EQ(Replaced(), std::vector<std::string>{});

  chosen = copy;
  boxes_.answers = {IDYES};
  Command(cmd::kRestoreStats);
  EXPECT_EQ(LineNames(frame), std::vector<std::string>{"Restored shop"});
  ASSERT_EQ(Replaced().size(), 1u);
  const std::string kept = Replaced()[0];
  testsupport::DataFolder keptFolder;
  std::filesystem::copy_file(kept, keptFolder.db_path());
  keptFolder.CopyEdf();
  CStatsData db;
  ASSERT_EQ(db.Open(keptFolder.folder(), keptFolder.keys()), "");
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM account WHERE aname='Added since the copy'"), 1);
}

// A database found damaged at start-up (the quick check) offers a restore. Yes runs it
// before the window, before anything reads the damaged file: the dialog lists the daily
// copies first, the question says what the chosen one holds, no "DB Error" box comes,
// the damaged file is kept aside byte for byte,
// and the window opens on the restored copy. The restore declined, the window opens on
// the damaged file without a second question.
TEST_F(restore_window, TheRestoreOfferedForADamagedDatabaseRunsBeforeAnythingReadsIt) {
  data_.DamagePages();
  std::string damaged;
  ReadFileToString(damaged, data_.db_path());
  const std::string copy = DailyCopy({"Restored shop"});
  // "The database ... is damaged ... Restore a backup now?", then the restore's question.
  boxes_.answers = {IDYES, IDYES};
  bool terminated = false;
  ASSERT_TRUE(StartBeforeWindow(MakeApp(), [&](const std::string&, const std::string&, const std::string&,
                                               const std::string& wildcard) {
    wildcard_ = wildcard;
    return copy;
  }, terminated));
  EXPECT_FALSE(terminated);
  EXPECT_EQ(wildcard_, "Daily backups and replaced databases (stats.*.bak, stats.replaced-*.db)|stats.*.bak;"
                       "stats.replaced-*.db|Zembo Stats Data (*.db)|*.db");
  const std::string kept = data_.folder() + "stats.damaged-" + TodayBackupName().substr(6, 6) + ".db";
  ASSERT_EQ(boxes_.boxes.size(), 3u) << boxes_.boxes.back().text;
  EXPECT_EQ(boxes_.boxes[1].text, "Are you sure you wish to restore the database from " + copy +
                                      "?\r\nIt holds 1 account and no figures.\r\n"
                                      "Your current database will be replaced; it is kept as " + kept + ".");
  EXPECT_EQ(boxes_.boxes.back().text, "The database was restored from " + copy +
                                          ", which holds 1 account and no figures.\r\nThe damaged database is kept as " +
                                          kept + ".");
  std::string keptBytes;
  ReadFileToString(keptBytes, kept);
  EXPECT_TRUE(keptBytes == damaged) << "nothing wrote to the damaged file";
  CMainFrame& frame = Open();
  EXPECT_EQ(LineNames(frame), std::vector<std::string>{"Restored shop"});
  for (const apptest::Box& box : boxes_.boxes) EXPECT_EQ(box.text.find("DB Error"), std::string::npos) << box.text;
  EXPECT_EQ(boxes_.boxes.size(), 3u);
}

// Restores of a new user's database left kept copies that look alike by name: the
// newest replaced database and the daily copy hold the demo accounts and no figures,
// an older replaced one the user's figures. Damaged, the start's question says what
// each holds; the user takes the first it says holds figures, the restore's question
// says so again, and the window opens on those figures.
TEST_F(restore_window, TheDamagedStartSaysWhatEachCopyHoldsAndTheFiguresComeBack) {
  const std::string folder = data_.folder();
  auto demo = [](CStatsData& db) {
    EXPECT_NE(AddAccount(db, false, 0, "Table shop (demo)", 301), 0);
    EXPECT_NE(AddAccount(db, false, 0, "Table shop, helper engine (demo)", 301), 0);
  };
  const int today = GetTodayDay(0);
  const std::string empty = "stats.replaced-261216-201847.db", daily = "stats.261216.bak",
                    mine = "stats.replaced-261216-195120.db";
  data_.MakeCopy(folder + empty, demo);
  data_.MakeCopy(folder + daily, demo);
  data_.MakeCopy(folder + mine, [&](CStatsData& db) {
    demo(db);
    const std::int64_t shop = AddAccount(db, false, 0, "My shop", 301);
    for (int day : {today - 3, today - 2, today - 1})
      EXPECT_TRUE(db.Execute("INSERT INTO stats(accitem_id,sDate,totalAmt) VALUES (" + std::to_string(shop) + "," +
                             std::to_string(day) + ",12500)"));
    EXPECT_TRUE(db.Execute("INSERT INTO payout(accitem_id,pdate,pamount) VALUES (" + std::to_string(shop) + "," +
                           std::to_string(today - 1) + ",30000)"));
  });
  const auto now = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(folder + daily, now - std::chrono::hours(1));
  std::filesystem::last_write_time(folder + mine, now - std::chrono::hours(2));
  data_.DamagePages();
  const std::string none = "holds 2 accounts and no figures";
  const std::string figures = "holds 3 accounts: 3 statistics rows up to " + FormatShortDate(today - 1) + " and 1 payout";

  boxes_.answers = {IDYES, IDYES};
  std::string offered;
  bool terminated = false;
  ASSERT_TRUE(StartBeforeWindow(MakeApp(), [&](const std::string&, const std::string&, const std::string&,
                                               const std::string&) {
    // The user reads the question and takes the first copy it says holds figures.
    offered = boxes_.boxes.at(0).text;
    std::size_t line = 0;
    while ((line = offered.find("\r\n", line)) != std::string::npos) {
      line += 2;
      const std::string text = offered.substr(line, offered.find("\r\n", line) - line);
      if (text.find("statistics rows") != std::string::npos) return folder + text.substr(0, text.find(':'));
    }
    return std::string();
  }, terminated));
  // Each listed copy's line, the most recently changed first: its kind, last change and
  // what it holds.
  std::size_t at = 0;
  for (const auto& [name, kind, holds] : {std::tuple{empty, "database a restore replaced", none},
                                          std::tuple{daily, "daily copy", none}, std::tuple{mine, "database a restore replaced", figures}}) {
    const std::size_t line = offered.find("\r\n" + name + ": " + kind + ", last changed ", at);
    ASSERT_NE(line, std::string::npos) << name << " in " << offered;
    at = offered.find("\r\n", line + 2);
    EXPECT_EQ(offered.substr(at - holds.size() - 2, holds.size() + 2), ", " + holds) << offered.substr(line, at - line);
  }
  ASSERT_EQ(boxes_.boxes.size(), 3u);
  EXPECT_NE(boxes_.boxes[1].text.find("from " + folder + mine + "?\r\nIt " + figures + ".\r\n"), std::string::npos)
      << boxes_.boxes[1].text;
  CMainFrame& frame = Open();
  EXPECT_EQ(LineNames(frame), (std::vector<std::string>{"My shop", "Table shop (demo)", "Table shop, helper engine (demo)"}));
  EXPECT_EQ(app_->db().QueryInt("SELECT COUNT(*) FROM stats"), 3);
  EXPECT_EQ(app_->db().QueryInt("SELECT COUNT(*) FROM payout"), 1);
}

TEST_F(restore_window, ARestoreDeclinedAtStartOpensTheDamagedFileWithoutASecondQuestion) {
  data_.DamageTail();
  boxes_.answers = {IDYES};
  bool terminated = false;
  int dialogs = 0;
  ASSERT_TRUE(StartBeforeWindow(MakeApp(), [&](const std::string&, const std::string&, const std::string&,
                                               const std::string&) {
    ++dialogs;
    return std::string();  // cancelled
  }, terminated));
  EXPECT_EQ(dialogs, 1);
  Open();
  ASSERT_FALSE(boxes_.boxes.empty());
  int questions = 0;
  for (const apptest::Box& box : boxes_.boxes) questions += box.text.find("Restore a backup now?") != std::string::npos;
  EXPECT_EQ(questions, 1);
}

// A database too damaged to open, the restore accepted but its dialog closed: the
// start ends with a box that says so, the file stays as it was, and the log says the
// same.
TEST_F(restore_window, ARestoreNotMadeForADatabaseThatDoesNotOpenEndsTheStartAndSaysSo) {
  CutToHalf(data_);
  std::string before;
  ReadFileToString(before, data_.db_path());
  boxes_.answers = {IDYES};
  bool terminated = false;
  EXPECT_FALSE(StartBeforeWindow(MakeApp(), NoChoice, terminated));
  EXPECT_FALSE(terminated);
  const std::string ending = "The database " + data_.db_path() +
                             " is damaged (database disk image is malformed) and is not opened, so Zembo Stats "
                             "closes. The file stays as it is; the next start offers the restore again.";
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  EXPECT_TRUE(boxes_.boxes[0].text.ends_with("(No closes Zembo Stats, and the file stays as it is.)"))
      << boxes_.boxes[0].text;
  EXPECT_EQ(boxes_.boxes[1].text, ending);
  std::string after, log;
  ReadFileToString(after, data_.db_path());
  EXPECT_TRUE(after == before);
  ReadFileToString(log, data_.folder() + "log.txt");
  EXPECT_NE(Utf16LeToUtf8(log.substr(std::min<std::size_t>(2, log.size()))).find("| " + ending + "\r\n"),
            std::string::npos);
}

// Another process still holds the damaged file, so the restore accepted at start does
// not replace it: its box says so without saying what comes next, and the start that
// runs after it does: a file that opens is opened as it is, one that does not ends the
// start with its box and log line. The program's end is said once.
TEST_F(restore_window, ARestoreKeptFromAFileStillHeldLeavesTheEndToTheStartAfterIt) {
  const struct {
    const char* what;
    void (*damage)(const testsupport::DataFolder&);
    bool opens;
  } cases[] = {
      {"the file opens", [](const testsupport::DataFolder& data) { data.DamageTail(); }, true},
      {"it does not open", CutToHalf, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::DataFolder data;
    data.Make();
    const std::string copy = data.folder() + "stats.261201.bak";
    data.MakeCopy(copy, [](CStatsData& db) { EXPECT_NE(AddAccount(db, false, 0, "Restored shop", 301), 0); });
    c.damage(data);
    // The other process: a sleep that holds stats.db open.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 3, data.db_path().c_str(), O_RDONLY, 0);
    pid_t holder = 0;
    char sleepName[] = "sleep", seconds[] = "120";
    char* argv[] = {sleepName, seconds, nullptr};
    ASSERT_EQ(posix_spawnp(&holder, "sleep", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // A guard against a hang only: a loaded machine may take a while to start it.
    for (int i = 0; i < 6000 && platform::ProcessesHoldingFile(data.db_path()).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(platform::ProcessesHoldingFile(data.db_path()).empty()) << "the holder did not start";

    boxes_.boxes.clear();
    boxes_.answers = {IDYES, IDYES};
    StatsApp app({data.folder(), platform::ResourceDir(), config_.path()}, {});
    app.SetKeys(std::make_unique<FixedKeyProvider>(testsupport::TestKeys()));
    bool terminated = false;
    const bool started = StartBeforeWindow(app, [&](const std::string&, const std::string&, const std::string&,
                                                    const std::string&) { return copy; }, terminated);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(started, c.opens);
    EXPECT_FALSE(terminated);
    std::vector<std::string> texts;
    for (const apptest::Box& box : boxes_.boxes) texts.push_back(box.text);
    ASSERT_EQ(texts.size(), c.opens ? 3u : 4u);
    EXPECT_NE(texts[1].find("Are you sure you wish to restore the database from " + copy), std::string::npos);
    EXPECT_EQ(texts[2], "The damaged database is still open in another process, so it was not replaced.\r\n"
                        "Restore it again once that process has ended.");
    if (!c.opens) {
      EXPECT_EQ(texts[3], "The database " + data.db_path() +
                              " is damaged (database disk image is malformed) and is not opened, so Zembo Stats "
                              "closes. The file stays as it is; the next start offers the restore again.");
    }
    // Boxes that say the program ends: none when it goes on, one when it ends.
    int ends = 0;
    for (const std::string& text : texts)
      ends += text.find("Zembo Stats closes.") != std::string::npos || text.find(" ends now") != std::string::npos;
    EXPECT_EQ(ends, c.opens ? 0 : 1);
  }
}

// A SIGTERM while a box of the start after the restore's dialog is open ends the
// program at once, as it does during the first start: whether that start would go on
// to the window (a file that opens, the installation check's box) or end (its box,
// whose words are in the log already).
TEST_F(restore_window, ASigtermWhileABoxOfTheStartAfterTheRestoreIsOpenEndsTheProgram) {
  testsupport::TempDir noFilesList;  // the installation check misses "files.lst"
  const struct {
    const char* what;
    void (*damage)(const testsupport::DataFolder&);
    std::filesystem::path resources;
    bool ends;
  } cases[] = {
      {"the file opens", [](const testsupport::DataFolder& data) { data.DamageTail(); }, noFilesList.path(), false},
      {"it does not open", CutToHalf, platform::ResourceDir(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::DataFolder data;
    data.Make();
    c.damage(data);
    boxes_.boxes.clear();
    boxes_.answers = {IDYES};
    boxes_.onBox = [this] {
      if (boxes_.boxes.size() == 2) ::raise(SIGTERM);
    };
    StatsApp app({data.folder(), c.resources, config_.path()}, {});
    app.SetKeys(std::make_unique<FixedKeyProvider>(testsupport::TestKeys()));
    EXPECT_EXIT(
        {
          bool terminated = false;
          StartBeforeWindow(app, NoChoice, terminated);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    boxes_.onBox = nullptr;
    std::string log;
    ReadFileToString(log, data.folder() + "log.txt");
    EXPECT_EQ(Utf16LeToUtf8(log.substr(std::min<std::size_t>(2, log.size()))).find(" is not opened, so Zembo Stats closes.") !=
                  std::string::npos,
              c.ends);
  }
}

}  // namespace
