// "Restore Stats" in the main window under a display (xvfb-run -a): a daily copy
// (stats.YYMMDD.bak) chosen in the open dialog (the frame's chooser seam stands for the
// GTK dialog, which a test cannot drive), the question saying what it holds, replaces
// the database, a box says so, and the whole window shows the restored file at once:
// its accounts, none of the replaced file's. The restored list is saved as
// artifacts/restored_list.png. The restore offered for a damaged database runs before
// the window (StartBeforeWindow), lists the daily copies and the replaced databases
// first and keeps the damaged file; its question says what each kept copy holds and
// leads to the one that holds the most, which the dialog selects. The real open dialog
// says what the selected file holds. The start after it ends on SIGTERM, as the first
// does, and never in silence.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <wx/grid.h>
#include <wx/timer.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/AccountListWindow.h"
#include "app/ui/BackupRestoreDlg.h"
#include "app/ui/MainApp.h"
#include "app/ui/WxMessageBoxes.h"
#include "db/Accounts.h"
#include "db/Backup.h"
#include "db/DayNumber.h"
#include "db/Schema.h"
#include "db/TextUtil.h"
#include "platform/DataPaths.h"
#include "platform/Process.h"
#include "tests/app/MainFrameSupport.h"
#include "tests/support/NamedPipes.h"

namespace {

using frametest::FrameTest;

std::string FileBytesOf(const std::string& path) {
  std::string bytes;
  ReadFileToString(bytes, path);
  return bytes;
}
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

  // What each filter of an open dialog's wildcard lists of the names a data folder may
  // hold: "<filter>: <name>, <name>...". Its patterns match as the dialog's do (fnmatch).
  static std::vector<std::string> Listed(const std::string& wildcard) {
    static const char* const kNames[] = {"stats.db", "stats.db-journal", "zembo.edf", "log.txt",
                                         "stats.replaced-261216-195120.db", "stats.damaged-261216.db",
                                         "stats.261201.bak", "stats.plain-261216.bak", "zbbackup.db"};
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= wildcard.size();) {
      const std::size_t bar = std::min(wildcard.find('|', at), wildcard.size());
      parts.push_back(wildcard.substr(at, bar - at));
      at = bar + 1;
    }
    std::vector<std::string> lists;
    for (std::size_t f = 0; f + 1 < parts.size(); f += 2) {
      std::string list;
      for (const char* name : kNames) {
        bool matches = false;
        for (std::size_t at = 0; at <= parts[f + 1].size() && !matches;) {
          const std::size_t semi = std::min(parts[f + 1].find(';', at), parts[f + 1].size());
          matches = ::fnmatch(parts[f + 1].substr(at, semi - at).c_str(), name, 0) == 0;
          at = semi + 1;
        }
        if (matches) list += (list.empty() ? "" : ", ") + std::string(name);
      }
      lists.push_back(parts[f] + ": " + list);
    }
    return lists;
  }

  // The start on a damaged database, the restore it offers accepted: the user takes the
  // copy its dialog selects. `offered` is the start's question, `selected` the bare name.
  bool StartTakingTheSelectedCopy(std::string& offered, std::string& selected) {
    boxes_.answers = {IDYES, IDYES};
    bool terminated = false;
    const bool started = StartBeforeWindow(MakeApp(), [&](const std::string&, const std::string& folder,
                                                          const std::string& name, const std::string&) {
      offered = boxes_.boxes.at(0).text;
      selected = name;
      return folder + name;
    }, terminated);
    return started && !terminated;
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
  EXPECT_EQ(Listed(wildcard_), (std::vector<std::string>{"Daily backups and replaced databases (stats.*.bak, "
                                                         "stats.replaced-*.db): stats.replaced-261216-195120.db, "
                                                         "stats.261201.bak, stats.plain-261216.bak",
                                                         "Zembo Stats Data (*.db): stats.replaced-261216-195120.db, "
                                                         "stats.damaged-261216.db, zbbackup.db"}))
      << "the daily copies first: a new user has no other";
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
  ASSERT_EQ(Listed(wildcard_).size(), 2u);
  EXPECT_EQ(Listed(wildcard_)[0].rfind("Daily backups", 0), 0u) << "the copies first";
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
// an older replaced one the user's figures. Damaged, the start's question lists first
// the copy that holds everything the others hold, and says so, then the others, the
// most recently changed first, each with what it holds; its dialog selects that copy,
// the user takes it, the restore's question says what it holds again, and the window
// opens on those figures.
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

  std::string offered, selected;
  ASSERT_TRUE(StartTakingTheSelectedCopy(offered, selected));
  EXPECT_EQ(selected, mine);
  // Each listed copy's line: its kind, last change and what it holds, the one that holds
  // everything first.
  std::size_t at = 0;
  const std::string all = figures + "; it holds everything the other copies hold, and the restore's dialog selects it";
  for (const auto& [name, kind, holds] : {std::tuple{mine, "database a restore replaced", all},
                                          std::tuple{empty, "database a restore replaced", none},
                                          std::tuple{daily, "daily copy", none}}) {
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

// Three restores and a damaged file left copies that differ: the newest replaced
// database holds fewer statistics rows than an older one, the daily copy holds an
// account with a payment that no other holds, and the damaged database an earlier
// restore set aside holds the most rows but is damaged. The start's question lists
// first the copy that holds the most a restore takes, says that no copy holds
// everything and what the daily copy holds beyond it, and says of the damaged one that
// a restore refuses it; the dialog selects the first, and the window opens on its rows.
TEST_F(restore_window, TheStartLeadsToTheCopyThatHoldsTheMostAndSaysWhatAnotherHoldsBeyondIt) {
  const std::string folder = data_.folder();
  auto shop = [](int days) {
    return [days](CStatsData& db) {
      const std::int64_t item = AddAccount(db, false, 0, "Shop", 301);
      EXPECT_TRUE(db.Execute("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                             std::to_string(days - 1) + ") INSERT INTO stats(accitem_id,sDate,totalAmt) SELECT " +
                             std::to_string(item) + ", 20000 + i, 100 + i FROM n"));
    };
  };
  const std::string newest = "stats.replaced-261217-090000.db", most = "stats.replaced-261216-090000.db",
                    daily = "stats.261216.bak", damaged = "stats.damaged-261217.db";
  data_.MakeCopy(folder + newest, shop(187));
  data_.MakeCopy(folder + most, shop(241));
  data_.MakeCopy(folder + daily, [&](CStatsData& db) {
    shop(129)(db);
    const std::int64_t own = AddAccount(db, false, 0, "Own", 301);
    EXPECT_TRUE(db.Execute("INSERT INTO payout(accitem_id,pdate,pamount) VALUES (" + std::to_string(own) +
                           ",20300,5000)"));
  });
  data_.MakeCopy(folder + damaged, shop(400));
  {
    // Pages of its table overwritten, as a disk that lost them leaves it.
    std::fstream f(folder + damaged, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::filesystem::file_size(folder + damaged) - 8 * 4096);
    for (int i = 0; i < 4096 * 4; ++i) f.put(static_cast<char>((i * 131 + 7) & 0xff));
  }
  const auto now = std::filesystem::file_time_type::clock::now();
  int hours = 0;
  for (const std::string& name : {newest, damaged, most, daily})
    std::filesystem::last_write_time(folder + name, now - std::chrono::hours(++hours));
  data_.DamagePages();

  std::string offered, selected;
  ASSERT_TRUE(StartTakingTheSelectedCopy(offered, selected));
  EXPECT_EQ(selected, most);
  const std::string rows = " statistics rows up to ";
  const struct {
    std::string name;
    std::string holds;
  } lines[] = {
      {most, "holds 1 account: 241" + rows + FormatShortDate(20240) +
                 " and no payouts; of the copies that could be read, none holds everything the others hold, and this "
                 "one holds the most (the restore's dialog selects it)"},
      {newest, "holds 1 account: 187" + rows + FormatShortDate(20186) + " and no payouts"},
      {damaged, ", so a restore refuses it"},
      {daily, "holds 2 accounts: 129" + rows + FormatShortDate(20128) + " and 1 payout"},
  };
  std::size_t at = offered.find("then the most recently changed:");
  ASSERT_NE(at, std::string::npos) << offered;
  for (const auto& line : lines) {
    const std::size_t start = offered.find("\r\n" + line.name + ": ", at);
    ASSERT_EQ(start, offered.find("\r\n", at)) << line.name << " next in " << offered;
    at = offered.find("\r\n", start + 2);
    const std::string text = offered.substr(start + 2, at - start - 2);
    EXPECT_TRUE(text.ends_with(line.holds)) << text;
  }
  EXPECT_NE(offered.find("\r\n" + damaged + ": damaged database a restore set aside, last changed "), std::string::npos);
  EXPECT_NE(offered.find(", is damaged ("), std::string::npos) << offered;
  EXPECT_NE(offered.find("\r\n" + daily + " holds 1 account, 1 sub-program and 1 payout of " + FormatShortDate(20300) + " that " +
                         most + " does not.\r\n"),
            std::string::npos)
      << offered;
  CMainFrame& frame = Open();
  EXPECT_EQ(LineNames(frame), std::vector<std::string>{"Shop"});
  EXPECT_EQ(app_->db().QueryInt("SELECT COUNT(*) FROM stats"), 241);
}

// The open dialog of the restore (GTK's, under the display) says below its list what
// the selected file holds, read off the window's thread: the copy it selects when it
// opens, then a named pipe selected in it, which is never opened.
TEST_F(restore_window, TheOpenDialogSaysWhatTheSelectedFileHolds) {
  StartApp();
  const std::string copy = DailyCopy({"Restored shop"});
  const std::string pipe = data_.folder() + "pipe.db";
  testsupport::MakeNamedPipe(pipe);
  RestoreFileDialog dialog(nullptr, data_.folder(), "stats.261201.bak", RestoreWildcard(),
                           app_->ReplaceContext(nullptr), app_->db().databaseKey(), {});
  std::vector<std::string> shown;
  wxTimer timer;
  const auto start = std::chrono::steady_clock::now();
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (!dialog.previewText().empty() && (shown.empty() || shown.back() != dialog.previewText())) {
      shown.push_back(dialog.previewText());
      if (shown.size() == 1) {
        dialog.SetFilterIndex(1);  // "*.db" lists the pipe
        dialog.SetPath(wxString::FromUTF8(pipe));
      }
    }
    if (shown.size() == 2 || std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) {
      timer.Stop();
      dialog.EndModal(wxID_CANCEL);
    }
  });
  timer.Start(100);
  dialog.ShowModal();
  if (shown.size() < 2) {
    // A read that waits on the pipe would keep the dialog from closing: give it a writer.
    for (int i = 0; i < 20; ++i) {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_EQ(shown.size(), 2u) << (shown.empty() ? std::string("nothing shown") : shown.back());
  EXPECT_EQ(shown[0], "stats.261201.bak holds 1 account and no figures");
  EXPECT_EQ(shown[1], "pipe.db is a named pipe (FIFO), not a file, so a restore refuses it.");
}

// Long work (the reading of large copies) runs off the window's thread: its progress box
// comes while the work runs, and its Cancel, pressed with the keyboard as a user
// presses it, stops the work.
TEST_F(restore_window, LongWorkShowsItsProgressAndItsCancelStopsIt) {
  WxMessageBoxes boxes;
  std::atomic<bool> boxShown{false};
  const auto start = std::chrono::steady_clock::now();
  const bool done = boxes.RunWork("Reading the kept copies to see what each holds...", [&](const WorkProgress& progress) {
    std::thread user([&] {
      const std::string find = "xdotool search --onlyvisible --name '^Zembo Stats$' >/dev/null 2>&1";
      for (int i = 0; i < 600 && !boxShown; ++i) {
        if (std::system(find.c_str()) == 0) boxShown = true;
        else std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (boxShown)
        std::system("xdotool search --onlyvisible --name '^Zembo Stats$' windowfocus --sync key Escape >/dev/null 2>&1");
    });
    double share = 0;
    while (progress(share) && std::chrono::steady_clock::now() - start < std::chrono::seconds(90)) {
      share = std::min(0.99, share + 0.001);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    user.join();
  });
  EXPECT_TRUE(boxShown) << "the progress box came while the work ran";
  EXPECT_FALSE(done) << "its Cancel stopped the work";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(90));
}

// The restore's own progress box (the reading of the replaced databases, of which one
// goes): Escape, as a user presses it, ends it as Cancel does, the restore says that the
// current database was not changed, and nothing was.
TEST_F(restore_window, EscapeOnTheRestoresProgressBoxSaysTheDatabaseWasNotChanged) {
  // The boxes are recorded; the long work shows its real progress box.
  struct RealWorkBoxes : apptest::ScriptedBoxes {
    bool RunWork(const std::string& text, const std::function<void(const WorkProgress&)>& work) override {
      works.push_back(text);
      return WxMessageBoxes().RunWork(text, work);
    }
  } boxes;
  StartApp();
  ASSERT_NE(AddAccount(app_->db(), false, 0, "Current account", 301), 0);
  const std::string copy = DailyCopy({"Restored shop"});
  // Five databases restores replaced, large enough that reading them takes a while.
  for (int i = 1; i <= 5; ++i)
    data_.MakeCopy(data_.folder() + "stats.replaced-26120" + std::to_string(i) + "-090000.db", [&](CStatsData& db) {
      const std::int64_t id = AddAccount(db, false, 0, "Replaced " + std::to_string(i), 301);
      ASSERT_NE(id, 0);
      ASSERT_TRUE(db.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<150000) "
                             "INSERT INTO stats(accitem_id,sDate,rawHits,totalAmt) SELECT " + std::to_string(id) +
                             ", i, i, i*" + std::to_string(i) + " FROM n"));
    });
  MainFrameOptions options;
  options.chooseFile = [&](const std::string&, const std::string&, const std::string&, const std::string&) {
    return copy;
  };
  CMainFrame& frame = Open(std::move(options));
  const std::string before = FileBytesOf(data_.db_path());
  std::atomic<bool> escaped{false};
  std::thread user([&] {
    // The progress box is the window of that title that is not the main window.
    const std::string find = "xdotool search --onlyvisible --name '^Zembo Stats$' 2>/dev/null | wc -l";
    for (int i = 0; i < 600 && !escaped; ++i) {
      FILE* out = ::popen(find.c_str(), "r");
      int count = 0;
      if (out) {
        if (std::fscanf(out, "%d", &count) != 1) count = 0;
        ::pclose(out);
      }
      if (count >= 2) {
        std::system("for w in $(xdotool search --onlyvisible --name '^Zembo Stats$'); do "
                     "[ \"$(xwininfo -id $w | sed -n 's/.*Width: //p')\" -lt 800 ] && "
                     "xdotool windowfocus --sync $w key Escape; done >/dev/null 2>&1");
        escaped = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  });
  Command(cmd::kRestoreStats);
  user.join();
  ASSERT_TRUE(escaped) << "no progress box came";
  // The restore's boxes in their order, up to the one Escape ended: the copy made and
  // rebuilt, then the replaced databases read.
  const std::string making = "Checking " + copy + " and making a database of Zembo Stats of what it holds...";
  const std::vector<std::string> restoreWorks = {
      making, making, "Reading the replaced databases to keep the one that holds what no other file holds..."};
  ASSERT_FALSE(boxes.works.empty());
  ASSERT_LE(boxes.works.size(), restoreWorks.size());
  EXPECT_TRUE(std::equal(boxes.works.begin(), boxes.works.end(), restoreWorks.begin())) << boxes.works.back();
  ASSERT_FALSE(boxes.boxes.empty());
  EXPECT_EQ(boxes.boxes.back().text, "The current database was not changed.");
  EXPECT_TRUE(FileBytesOf(data_.db_path()) == before) << "nothing changed";
  EXPECT_EQ(LineNames(frame), std::vector<std::string>{"Current account"});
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

// A damaged copy chosen in the restore that the start offers is refused with a box that
// says so, and the choice comes again: the copy chosen next is restored and the window
// opens on it. Nothing closes the program on the way.
TEST_F(restore_window, ADamagedCopyChosenAtStartLeadsBackToTheChoice) {
  const std::string folder = data_.folder();
  const std::string damaged = folder + "stats.261130.bak";
  data_.MakeCopy(damaged, [](CStatsData& db) {
    const std::int64_t item = AddAccount(db, false, 0, "Shop", 301);
    EXPECT_TRUE(db.Execute("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 399) "
                           "INSERT INTO stats(accitem_id,sDate,totalAmt) SELECT " + std::to_string(item) +
                           ", 20000 + i, 100 + i FROM n"));
  });
  {
    // Pages of its table overwritten, as a disk that lost them leaves it.
    std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::filesystem::file_size(damaged) - 8 * 4096);
    for (int i = 0; i < 4096 * 4; ++i) f.put(static_cast<char>((i * 131 + 7) & 0xff));
  }
  const std::string copy = DailyCopy({"Restored shop"});
  CutToHalf(data_);
  // The offer, the refusal, the restore's question and its result.
  boxes_.answers = {IDYES, IDOK, IDYES, IDOK};
  std::vector<std::string> choices = {damaged, copy};
  int asked = 0;
  bool terminated = false;
  ASSERT_TRUE(StartBeforeWindow(MakeApp(), [&](const std::string&, const std::string&, const std::string&,
                                               const std::string&) {
    return asked < static_cast<int>(choices.size()) ? choices[static_cast<std::size_t>(asked++)] : std::string();
  }, terminated));
  EXPECT_FALSE(terminated);
  EXPECT_EQ(asked, 2) << "the choice came again";
  ASSERT_GE(boxes_.boxes.size(), 4u);
  EXPECT_EQ(boxes_.boxes[1].text.rfind(damaged + " is damaged (", 0), 0u) << boxes_.boxes[1].text;
  EXPECT_NE(boxes_.boxes[1].text.find("so it was not restored"), std::string::npos) << boxes_.boxes[1].text;
  for (const apptest::Box& box : boxes_.boxes)
    EXPECT_EQ(box.text.find("Zembo Stats closes"), std::string::npos) << box.text;
  CMainFrame& frame = Open();
  EXPECT_EQ(LineNames(frame), std::vector<std::string>{"Restored shop"});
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

// A SIGTERM while the restore offered at start waits in its dialog: the dialog answers
// Cancel, nothing is restored and the start ends. A dialog left open long after the
// signal is taken with OK, and the restore would then go on.
TEST_F(restore_window, ASigtermWhileTheStartsRestoreDialogIsOpenEndsTheStart) {
  const std::string copy = DailyCopy({"Restored shop"});
  CutToHalf(data_);
  std::string before;
  ReadFileToString(before, data_.db_path());
  boxes_.answers = {IDYES, IDYES};
  int answer = 0;
  bool terminated = false;
  const bool started = StartBeforeWindow(MakeApp(), [&](const std::string&, const std::string&, const std::string&,
                                                        const std::string&) {
    return frametest::DialogEndedBySigterm(copy, answer);
  }, terminated);
  EXPECT_EQ(answer, wxID_CANCEL);
  EXPECT_TRUE(terminated);
  EXPECT_FALSE(started);
  std::string after;
  ReadFileToString(after, data_.db_path());
  EXPECT_TRUE(after == before) << "nothing restored";
}

}  // namespace
