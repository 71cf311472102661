// Closing the main window while two jobs run (run with xvfb-run -a): the stand-in child
// (tests/app/AppTestChild.cpp) plays two download-window jobs that wait for a file; the
// close is refused while they run, the window stays after the first job ends and
// closes after the second. The window's settings are stored by that close. SIGTERM
// closes it the same way, once no box is open over it, and opens none itself.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include <wx/button.h>
#include <wx/progdlg.h>

#include "app/ui/ModalDialogs.h"
#include "app/ui/StatusBar.h"
#include "app/ui/WxMessageBoxes.h"
#include "db/Accounts.h"
#include "db/StatInfo.h"
#include "platform/JobFiles.h"
#include "tests/app/MainFrameSupport.h"

namespace {

using frametest::FrameTest;
using frametest::Pump;
using frametest::PumpUntil;
using frametest::SelectLines;

class main_frame_jobs : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    if (IsSkipped()) return;
    ::setenv("ZEMBO_TEST_SCRIPTS", scripts_.path().c_str(), 1);
  }
  void Script(std::int64_t accountId, const std::vector<std::string>& lines) {
    std::ofstream out(scripts_ / (std::to_string(accountId) + ".txt"));
    for (const auto& l : lines) out << l << "\n";
  }
  void Touch(const std::string& name) { std::ofstream(scripts_ / name) << ""; }
  bool Exists(const std::string& name) const { return std::filesystem::exists(scripts_ / name); }

  testsupport::TempDir scripts_;
  apptest::FullDiskSeam disk_;  // outlives the connection's last statement
};

TEST_F(main_frame_jobs, ClosingWhileTwoJobsRunClosesAfterTheLast) {
  StartApp();
  // Two programs of the download window, so both run at once.
  const std::int64_t first = AddAccount(app_->db(), false, 0, "First", 501);
  const std::int64_t second = AddAccount(app_->db(), false, 0, "Second", 521);
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  for (std::int64_t id : {first, second}) {
    const std::string n = std::to_string(id);
    Script(id, {"read", "read", "touch started" + n, "waitfile go" + n, "send 1 0 1 " + n + " 0", "exit 0"});
  }
  MainFrameOptions options;
  options.jobs.downloadWindowExe = ZEMBO_TEST_CHILD;
  options.jobs.helperExe = ZEMBO_TEST_CHILD;
  options.jobs.killDelay = std::chrono::milliseconds(120000);  // the stop must not kill them here
  CMainFrame& frame = Open(options);
  ASSERT_EQ(frame.jobs().StartJob(*frame.FindLine(first), false, false, false), 0);
  ASSERT_EQ(frame.jobs().StartJob(*frame.FindLine(second), false, false, false), 0);
  ASSERT_TRUE(PumpUntil([&] {
    return Exists("started" + std::to_string(first)) && Exists("started" + std::to_string(second));
  }));
  EXPECT_FALSE(Update(cmd::kBackupStats).enabled) << "jobs run";
  EXPECT_TRUE(Update(cmd::kStop).enabled);

  EXPECT_FALSE(frame.Close()) << "refused while jobs run";
  Pump(5);
  EXPECT_FALSE(destroyed_);
  EXPECT_TRUE(frame.closeFlow().waiting());
  EXPECT_TRUE(frame.closeFlow().prepared());
  EXPECT_FALSE(frame.dayTimer().IsRunning()) << "the timers were killed";
  EXPECT_FALSE(frame.hourlyTimer().IsRunning());

  Touch("go" + std::to_string(first));
  ASSERT_TRUE(PumpUntil([&] { return frame.jobs().jobs().size() == 1; }));
  Pump(10);
  EXPECT_FALSE(destroyed_) << "one job still runs";

  Touch("go" + std::to_string(second));
  ASSERT_TRUE(PumpUntil([this] { return destroyed_; })) << "closed after the last job";
  CStatInfoItem item;
  EXPECT_TRUE(item.LoadWhere(app_->db(), "statinfo_id=124")) << "the layout was stored by that close";
}

// SIGTERM (a logout, a kill) closes the window as File > Exit does: the running job is
// stopped and its row settled before the window closes, and the process lives on to do
// it. A box open when the signal comes is not pulled away: the close waits for it.
TEST_F(main_frame_jobs, SigtermClosesAsExitDoesAndSettlesTheJobRow) {
  StartApp();
  const std::int64_t id = AddAccount(app_->db(), false, 0, "First", 501);
  ASSERT_NE(id, 0);
  Script(id, {"read", "read", "touch started", "waitfile never", "exit 0"});
  MainFrameOptions options;
  options.jobs.downloadWindowExe = ZEMBO_TEST_CHILD;
  options.jobs.helperExe = ZEMBO_TEST_CHILD;
  options.jobs.killDelay = std::chrono::milliseconds(200);  // the stopped job is killed soon
  CMainFrame& frame = Open(options);
  ASSERT_EQ(frame.jobs().StartJob(*frame.FindLine(id), false, false, false), 0);
  ASSERT_TRUE(PumpUntil([&] { return Exists("started"); }));
  const std::string row = "SELECT result || ' ' || (endTime > 0) || ' ' || (cancelTime > 0) FROM job WHERE account_id=" +
                          std::to_string(id);
  EXPECT_EQ(data_.RawQuery(row), std::vector<std::string>{"2 0 0"}) << "running";

  int ticks = 0;
  frametest::ModalScript script({[&](wxDialog& box) {
    if (ticks++ == 0) ::kill(::getpid(), SIGTERM);
    if (ticks < 10) return false;  // half a second with the box open
    EXPECT_FALSE(frame.closeFlow().prepared()) << "no close under the box";
    box.EndModal(wxID_OK);
    return true;
  }});
  wxDialog box(nullptr, wxID_ANY, "A box");  // not the frame's child: the close deletes those
  box.ShowModal();
  EXPECT_TRUE(script.done());

  ASSERT_TRUE(PumpUntil([this] { return destroyed_; })) << "closed once the job had ended";
  EXPECT_EQ(data_.RawQuery(row), std::vector<std::string>{"1 1 1"}) << "stopped, ended and failed";
}

// SIGTERM on a full disk: the close stores the window's settings, which the disk
// refuses, and no box waits for an answer: the window closes at once, the error logged.
TEST_F(main_frame_jobs, SigtermOnAFullDiskClosesWithoutABox) {
  StartApp();
  Open();
  boxes_.boxes.clear();  // the start's own questions
  app_->db().SetSeam(&disk_);
  disk_.full = true;
  ::kill(::getpid(), SIGTERM);
  ASSERT_TRUE(PumpUntil([this] { return destroyed_; }));
  EXPECT_TRUE(boxes_.boxes.empty()) << boxes_.boxes.front().text;
}

// The status bar tells how the focused line's download ended as it ends (done, or
// failed without a report), not only once the line is selected again.
TEST_F(main_frame_jobs, TheStatusBarShowsTheEndOfTheFocusedLinesJobAsItHappens) {
  StartApp();
  const std::int64_t id = AddAccount(app_->db(), false, 0, "First", 501);
  ASSERT_NE(id, 0);
  MainFrameOptions options;
  options.jobs.downloadWindowExe = ZEMBO_TEST_CHILD;
  options.jobs.helperExe = ZEMBO_TEST_CHILD;
  CMainFrame& frame = Open(options);
  ASSERT_NE(CZbTreeGrid::RowOf(*frame.FindLine(id)), nullptr);
  SelectLines(frame, {id});
  auto status = [&] { return frame.GetStatusBar()->GetStatusText(MainStatusBar::kText).utf8_string(); };
  const std::string n = std::to_string(id);
  const struct {
    const char* what;
    std::vector<std::string> script;
    const char* end;
  } cases[] = {
      {"done", {"read", "read", "touch started", "waitfile go", "send 1 0 1 " + n + " 0", "exit 0"}, "last update "},
      {"failed", {"read", "read", "touch started", "waitfile go", "exit 3"}, "last try "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(scripts_ / "started");
    std::filesystem::remove(scripts_ / "go");
    Script(id, c.script);
    ASSERT_EQ(frame.jobs().StartJob(*frame.FindLine(id), false, false, false), 0);
    ASSERT_TRUE(PumpUntil([&] { return Exists("started"); }));
    Pump(3);
    EXPECT_NE(status().find("download started at"), std::string::npos) << status();
    Touch("go");
    ASSERT_TRUE(PumpUntil([&] { return frame.jobs().jobs().empty(); }));
    Pump(3);
    EXPECT_EQ(status().find("download started at"), std::string::npos) << status();
    EXPECT_NE(status().find(c.end), std::string::npos) << status();
  }
}

// Cancelling the open dialogs ends the program's message box (with its safe answer) and
// answers the dialogs shown afterwards at once.
TEST_F(main_frame_jobs, CancelledDialogsEndTheProgramsBoxWithItsSafeAnswer) {
  ModalDialogs dialogs;
  int ticks = 0;
  wxTimer cancel;
  cancel.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (++ticks == 4) dialogs.CancelAll();
    for (wxWindow* w : wxTopLevelWindows)  // a guard only: a dialog left open long after
      if (auto* d = dynamic_cast<wxDialog*>(w); d && ticks == 300 && d->IsModal()) d->EndModal(wxID_OK);
  });
  cancel.Start(50);
  // A long line is broken to a box's width, as the desktop's own boxes do.
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "program " + std::to_string(i) + ": database disk image is malformed; ";
  int width = 0;
  wxTimer look;
  look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsModal() && width == 0) width = d->GetSize().x;
  });
  look.Start(20);
  EXPECT_EQ(WxMessageBoxes().ShowMessageBox("Zembo Stats", text, MB_YESNO | MB_ICONQUESTION), IDNO);
  look.Stop();
  EXPECT_GT(width, 0);
  EXPECT_LE(width, 1000) << "the long line was broken";
  EXPECT_TRUE(dialogs.cancelling());
  wxDialog own(nullptr, wxID_ANY, "Restore Stats");
  EXPECT_EQ(own.ShowModal(), wxID_CANCEL) << "answered at once";
  cancel.Stop();
  EXPECT_EQ(dialogs.open(), 0);
}

// The copies of results the window showed (Error Result) go with the window.
TEST_F(main_frame_jobs, TheResultsShownGoWithTheWindow) {
  StartApp();
  Open();
  ASSERT_EQ(platform::WriteJobFile(platform::GetJobLogPath(platform::kJobSnapshot, 42, DataDir()), "the page"), 0);
  const std::filesystem::path copy = platform::CopyJobLogForViewing(42, DataDir());
  ASSERT_FALSE(copy.empty());
  DestroyFrame();
  EXPECT_FALSE(std::filesystem::exists(copy.parent_path()));
  EXPECT_TRUE(std::filesystem::exists(platform::GetJobLogPath(platform::kJobSnapshot, 42, DataDir())));
}

// The File menu open while a download runs says in the status bar why Backup Stats and
// Restore Stats are greyed out, whatever else asks the bar for the focused row's text
// meanwhile; once the download has ended and its process is gone, the menu offers them
// again without being opened anew, and the bar says the row's text.
TEST_F(main_frame_jobs, TheFileMenuSaysWhyBackupIsGreyedAndOffersItAgainWhenTheDownloadsEnd) {
  StartApp();
  const std::int64_t id = AddAccount(app_->db(), false, 0, "First", 501);
  ASSERT_NE(id, 0);
  const std::string n = std::to_string(id);
  // The job's final report comes before its process ends (a browser still closing).
  Script(id, {"read", "read", "touch started", "waitfile go", "send 1 0 1 " + n + " 0", "touch reported",
              "waitfile end", "exit 0"});
  MainFrameOptions options;
  options.jobs.downloadWindowExe = ZEMBO_TEST_CHILD;
  options.jobs.helperExe = ZEMBO_TEST_CHILD;
  CMainFrame& frame = Open(options);
  SelectLines(frame, {id});
  wxMenuBar* bar = frame.GetMenuBar();
  wxMenu* file = bar->GetMenu(0);
  ASSERT_NE(file->FindItem(MenuIdOf(cmd::kBackupStats)), nullptr);
  auto status = [&] { return frame.GetStatusBar()->GetStatusText(MainStatusBar::kText).utf8_string(); };
  const std::string why = "Backup Stats and Restore Stats wait until no download runs (1 running now): Stop ends "
                          "them, or wait until they end.";
  ASSERT_EQ(frame.jobs().StartJob(*frame.FindLine(id), false, false, false), 0);
  ASSERT_TRUE(PumpUntil([&] { return Exists("started"); }));
  Pump(3);
  wxMenuEvent open(wxEVT_MENU_OPEN, 0, file);
  frame.ProcessWindowEvent(open);
  EXPECT_EQ(status(), why);
  frame.UpdateStatusPane();  // the focused row's text asked for meanwhile
  EXPECT_EQ(status(), why) << "the menu is still open";
  EXPECT_FALSE(bar->IsEnabled(MenuIdOf(cmd::kBackupStats)));

  Touch("go");
  ASSERT_TRUE(PumpUntil([&] { return frame.jobs().jobs().empty() && Exists("reported"); }));
  Pump(3);
  EXPECT_FALSE(bar->IsEnabled(MenuIdOf(cmd::kBackupStats))) << "its process still ends";
  Touch("end");
  ASSERT_TRUE(PumpUntil([&] { return frame.jobs().endingProcesses() == 0; }));
  Pump(3);
  EXPECT_TRUE(bar->IsEnabled(MenuIdOf(cmd::kBackupStats))) << "offered again in the open menu";
  EXPECT_TRUE(bar->IsEnabled(MenuIdOf(cmd::kRestoreStats)));
  EXPECT_EQ(status().find("Backup Stats"), std::string::npos) << status();
  wxMenuEvent close(wxEVT_MENU_CLOSE, 0, file);
  frame.ProcessWindowEvent(close);
  EXPECT_EQ(status().find("Backup Stats"), std::string::npos) << status();
}

// Restore Stats chosen as downloads start (the menu offered it a moment before): the
// running downloads are named (by their account, not by the sub-row at work) and the
// restore waits for an answer. No leaves them and the database as they are; Yes stops
// them. From then on the scheduler starts nothing, also when told to start while the
// file dialog is open; a download that began meanwhile is asked about again after the
// dialog. The wait before the file is replaced names each stopped download until it has
// ended, and the restore goes on only once none is left: no download of the old
// database ends inside the restored one. The scheduler goes on afterwards.
TEST_F(main_frame_jobs, ARestoreChosenAsDownloadsStartAsksToStopThemAndNamesWhatItWaitsFor) {
  StartApp();
  const std::int64_t id = AddAccount(app_->db(), false, 0, "First", 501);
  const std::int64_t second = AddAccount(app_->db(), false, 0, "Second", 521);
  ASSERT_NE(id, 0);
  ASSERT_NE(second, 0);
  const std::int64_t sub = id + 1000;
  ASSERT_TRUE(app_->db().Execute("INSERT INTO account(accitem_id,account_id,system_id,aname,active,subVal,deleted) "
                                 "VALUES (" + std::to_string(sub) + "," + std::to_string(id) +
                                 ",502,'First - statistics',1,'',0)"));
  const std::string copy = data_.folder() + "stats.261201.bak";
  data_.MakeCopy(copy, [](CStatsData& db) { EXPECT_NE(AddAccount(db, false, 0, "Restored", 501), 0); });
  // The jobs end only when killed (after the stop's delay); the first keeps the database
  // open and is at work on its sub-row, the second holds no file of it.
  Script(id, {"read", "read", "opendb", "ignoreterm", "send 0 1 4 0 1 " + std::to_string(sub), "touch started",
              "hang"});
  Script(second, {"read", "read", "ignoreterm", "touch started2", "hang"});
  MainFrameOptions options;
  options.jobs.downloadWindowExe = ZEMBO_TEST_CHILD;
  options.jobs.helperExe = ZEMBO_TEST_CHILD;
  options.jobs.killDelay = std::chrono::milliseconds(3000);
  CMainFrame* framePtr = nullptr;
  int chosen = 0;
  std::size_t startedInDialog = 0;
  options.chooseFile = [&](const std::string&, const std::string&, const std::string&, const std::string&) {
    ++chosen;
    // While the dialog is open: the start-up's automatic download starts nothing, and a
    // download that starts anyway is asked about after the dialog.
    const std::size_t before = framePtr->jobs().jobs().size();
    framePtr->jobs().StartDownloading(false);
    startedInDialog = framePtr->jobs().jobs().size() - before;
    EXPECT_EQ(framePtr->jobs().StartJob(*framePtr->FindLine(second), false, false, false), 0);
    EXPECT_TRUE(PumpUntil([&] { return Exists("started2"); }));
    return copy;
  };
  CMainFrame& frame = Open(options);
  framePtr = &frame;
  ASSERT_NE(frame.FindLine(sub), nullptr) << "the account's sub-row";
  frame.jobs().StartSchedulerTimer();
  EXPECT_TRUE(Update(cmd::kRestoreStats).enabled) << "no download runs yet";
  ASSERT_EQ(frame.jobs().StartJob(*frame.FindLine(id), false, false, false), 0);
  ASSERT_TRUE(PumpUntil([&] { return Exists("started"); }));
  Pump(3);
  EXPECT_FALSE(Update(cmd::kRestoreStats).enabled) << "greyed from the moment the download starts";
  const auto question = [](const std::string& names) {
    return "Downloads are running: " + names + ".\r\nThe database cannot be replaced while they use it. "
           "Stop them and go on with the restore?\r\nNo leaves the downloads and the current database as they are.";
  };

  // The menu item chosen as it was still offered: No.
  boxes_.boxes.clear();
  boxes_.answers = {IDNO};
  Command(cmd::kRestoreStats);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, question("First"));
  EXPECT_EQ(chosen, 0) << "no file asked for";
  EXPECT_EQ(frame.jobs().jobs().size(), 1u) << "the download goes on";
  EXPECT_TRUE(frame.jobs().schedulerArmed()) << "the scheduler goes on";

  // Yes, twice: the downloads are stopped; the wait names them until they have ended.
  const pid_t pid = frame.jobs().jobs().front()->pid();
  std::vector<std::string> waits;
  std::set<pid_t> pids;
  wxTimer watch;
  watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (const auto& job : frame.jobs().jobs()) pids.insert(job->pid());
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* box = dynamic_cast<wxGenericProgressDialog*>(w); box && box->IsShown())
        if (waits.empty() || waits.back() != box->GetMessage().utf8_string()) waits.push_back(box->GetMessage().utf8_string());
  });
  watch.Start(50);
  boxes_.boxes.clear();
  boxes_.answers = {IDYES, IDYES, IDYES};
  Command(cmd::kRestoreStats);
  watch.Stop();
  EXPECT_TRUE(frame.jobs().jobs().empty()) << "the restore went on only once the stopped downloads had ended";
  EXPECT_EQ(startedInDialog, 0u) << "the scheduler started nothing while the restore ran";
  ASSERT_GE(boxes_.boxes.size(), 4u);
  EXPECT_EQ(boxes_.boxes[0].text, question("First"));
  EXPECT_EQ(boxes_.boxes[1].text, question("Second")) << "asked again after the dialog";
  EXPECT_EQ(boxes_.boxes[2].text.rfind("Are you sure you wish to restore the database from " + copy, 0), 0u);
  EXPECT_EQ(boxes_.boxes.back().text.rfind("The database was restored from " + copy, 0), 0u) << boxes_.boxes.back().text;
  EXPECT_EQ(chosen, 1);
  ASSERT_FALSE(waits.empty()) << "the wait showed its box";
  const pid_t pid2 = *std::prev(pids.end()) == pid ? *pids.begin() : *std::prev(pids.end());
  EXPECT_EQ(waits.front(), "Waiting for these to let go of the database:\nthe download of First (process " +
                               std::to_string(pid) + "), stopped: it ends within 3 seconds\nthe download of Second "
                               "(process " + std::to_string(pid2) + "), stopped: it ends within 3 seconds\nThe file is "
                               "replaced once they have; Cancel ends the wait and leaves the current database as it "
                               "is.\nEnd Downloads ends the downloads at once.");
  EXPECT_EQ(pids.size(), 2u) << "no download started while the restore ran";
  EXPECT_TRUE(frame.jobs().schedulerArmed()) << "the scheduler goes on afterwards";
  EXPECT_EQ(app_->db().QueryInt("SELECT COUNT(*) FROM account WHERE aname='Restored'"), 1);
  EXPECT_EQ(app_->db().QueryInt("SELECT COUNT(*) FROM job"), 0) << "no row of the old database's downloads";
  frame.jobs().StopSchedulerTimer();
}

// The wait for a stopped download that does not end offers its own way to end it: End
// Downloads ends it at once, and the restore goes on.
TEST_F(main_frame_jobs, TheWaitForAStoppedDownloadEndsItWithItsOwnButton) {
  StartApp();
  const std::int64_t id = AddAccount(app_->db(), false, 0, "First", 501);
  ASSERT_NE(id, 0);
  const std::string copy = data_.folder() + "stats.261201.bak";
  data_.MakeCopy(copy, [](CStatsData& db) { EXPECT_NE(AddAccount(db, false, 0, "Restored", 501), 0); });
  Script(id, {"read", "read", "opendb", "ignoreterm", "touch started", "hang"});
  MainFrameOptions options;
  options.jobs.downloadWindowExe = ZEMBO_TEST_CHILD;
  options.jobs.helperExe = ZEMBO_TEST_CHILD;
  options.jobs.killDelay = std::chrono::milliseconds(600000);  // longer than the wait
  options.chooseFile = [&](const std::string&, const std::string&, const std::string&, const std::string&) {
    return copy;
  };
  CMainFrame& frame = Open(options);
  ASSERT_EQ(frame.jobs().StartJob(*frame.FindLine(id), false, false, false), 0);
  ASSERT_TRUE(PumpUntil([&] { return Exists("started"); }));
  std::string label, message;
  wxTimer watch;
  watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (wxWindow* w : wxTopLevelWindows) {
      auto* box = dynamic_cast<wxGenericProgressDialog*>(w);
      if (!box || !box->IsShown() || !label.empty()) continue;
      for (wxWindow* child : box->GetChildren()) {
        auto* button = dynamic_cast<wxButton*>(child);
        if (!button || button->GetId() == wxID_CANCEL || !button->IsShown()) continue;
        label = button->GetLabel().utf8_string();
        message = box->GetMessage().utf8_string();
        testsupport::SaveScreenshot(box, "restore_wait_end_downloads.png");
        wxCommandEvent press(wxEVT_BUTTON, button->GetId());
        press.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(press);
      }
    }
  });
  watch.Start(50);
  boxes_.boxes.clear();
  boxes_.answers = {IDYES, IDYES};
  Command(cmd::kRestoreStats);
  watch.Stop();
  EXPECT_EQ(label, "&End Downloads");
  EXPECT_NE(message.find("End Downloads ends the downloads at once."), std::string::npos) << message;
  EXPECT_TRUE(frame.jobs().jobs().empty());
  ASSERT_FALSE(boxes_.boxes.empty());
  EXPECT_EQ(boxes_.boxes.back().text.rfind("The database was restored from " + copy, 0), 0u) << boxes_.boxes.back().text;
  EXPECT_EQ(app_->db().QueryInt("SELECT COUNT(*) FROM account WHERE aname='Restored'"), 1);
}

// SIGTERM while a restore waits for the user or for what holds the database: the
// dialog or the wait ends as Cancel would end it, nothing is replaced, and the window
// closes.
TEST_F(main_frame_jobs, SigtermDuringARestoreEndsItsDialogOrWaitAndCloses) {
  // A part of the program that lets go of the database only long after the signal (a
  // wait that went on would then replace the file).
  struct Busy : ConnectionHolder {
    bool ReleaseDatabase() override { return release; }
    void ReopenDatabase() override {}
    bool release = false;
  };
  const std::string copy = data_.folder() + "stats.261201.bak";
  data_.MakeCopy(copy, [](CStatsData& db) { EXPECT_NE(AddAccount(db, false, 0, "Restored", 501), 0); });
  for (const bool inWait : {false, true}) {
    SCOPED_TRACE(inWait ? "the wait" : "a dialog");
    StartApp();
    MainFrameOptions options;
    int dialogAnswer = 0;
    options.chooseFile = [&](const std::string&, const std::string&, const std::string&, const std::string&) {
      if (inWait) return copy;
      // A dialog of the restore, modal as the file dialog is; one left open long after
      // the signal is taken with OK.
      return frametest::DialogEndedBySigterm(copy, dialogAnswer);
    };
    Open(options);
    Busy busy;
    if (inWait) DatabaseConnections().Register(&busy);
    bool signalled = false;
    int ticks = 0;
    wxTimer watch;
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      if (signalled && ++ticks == 300) busy.release = true;
      for (wxWindow* w : wxTopLevelWindows)
        if (auto* box = dynamic_cast<wxGenericProgressDialog*>(w); box && box->IsShown() && !signalled) {
          signalled = true;
          ::kill(::getpid(), SIGTERM);
        }
    });
    watch.Start(50);
    boxes_.boxes.clear();
    boxes_.answers = {IDYES};
    Command(cmd::kRestoreStats);
    watch.Stop();
    DatabaseConnections().Unregister(&busy);
    if (inWait) EXPECT_TRUE(signalled) << "the wait showed its box";
    else EXPECT_EQ(dialogAnswer, wxID_CANCEL);
    ASSERT_TRUE(PumpUntil([this] { return destroyed_; })) << "closed after the restore ended";
    EXPECT_EQ(data_.RawQuery("SELECT COUNT(*) FROM account WHERE aname='Restored'"), std::vector<std::string>{"0"})
        << "nothing replaced";
    DestroyFrame();
    app_.reset();
  }
}

}  // namespace
