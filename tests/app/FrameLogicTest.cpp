// The main window's decisions without a window: command states, the day boundary with
// a fake clock, automatic payments against a fixture database (a failed store tells
// nothing), the About texts and the stopwatch, the tray's click rule, the start-up
// load's steps (bottom page, adult programs, a backup that fails), the status bar's
// download display, the close that waits for jobs and the bitmap size rule.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/AboutInfo.h"
#include "app/AccountList.h"
#include "app/CommandIds.h"
#include "app/DayBoundary.h"
#include "app/FrameCommands.h"
#include "app/FrameRules.h"
#include "app/LogFile.h"
#include "app/ProgramEvents.h"
#include "app/ScheduledAmounts.h"
#include "app/TrayClicks.h"
#include "db/AccParams.h"
#include "db/Backup.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/ResString.h"
#include "db/StatInfo.h"
#include "db/StatRow.h"
#include "db/TextUtil.h"
#include "reports/ChartTab.h"
#include "reports/PayoutTabs.h"
#include "reports/ReportTab.h"
#include "tests/app/AppTestSupport.h"
#include "tests/db/OpenSupport.h"

namespace {

using testsupport::DataFolder;
using testsupport::FakeUi;

// ---- command states ----

TEST(frame_commands, StatesFollowTheFacts) {
  // The facts hold only a pointer to this model, and the copies made from idle share it, so it is
  // declared before them and outlives them. Columns 1 and 9 differ in their third value, which the
  // cases at kColumnFirst + 1 and + 9 read back as shown and hidden; column 30 is left out on
  // purpose.
  TreeGridModel columns;
  const ColumnDef table[] = {{0, 180, true, 218}, {1, 120, true, 212}, {9, 120, false, 380},
                             {20, 70, true, 0},   {21, 70, true, 0}};
  columns.SetColumns(table);
  // Flag 21 is set and 20 is not, so the two compare cases below differ only in this flag.
  columns.SetCompareFlag(21, true);

  FrameFacts idle;
  idle.columns = &columns;
  FrameFacts armed = idle;
  armed.schedulerArmed = true;
  FrameFacts running = idle;
  running.runningJobs = 2;
  FrameFacts copying = idle;
  copying.backupRunning = true;
  // Several unrelated facts change together here to keep the table short. That works because each
  // case that uses it asks for one command, whose expected state hangs on one of these facts.
  FrameFacts other = idle;
  other.mobileSyncOn = true;
  other.activeGroupId = 7;
  other.statusBarShown = false;
  other.groupTabsShown = false;
  other.list.properties = true;
  other.list.downloadNow = true;

  // An empty checked means that the rule gives no check mark at all, which differs from false: the
  // comparison of the optionals fails if a plain command suddenly reports an unchecked state.
  struct Case {
    const char* name;
    int id;
    const FrameFacts* facts;
    bool enabled;
    std::optional<bool> checked;
  };
  const Case cases[] = {
      {"start while off", cmd::kStartDownload, &idle, true, {}},
      {"start while armed", cmd::kStartDownload, &armed, false, {}},
      {"group start while armed", cmd::kStartGroupDownload, &armed, false, {}},
      {"stop while off", cmd::kStop, &idle, false, {}},
      {"stop while armed", cmd::kStop, &armed, true, {}},
      {"stop while a job runs", cmd::kStop, &running, true, {}},
      {"backup without jobs", cmd::kBackupStats, &idle, true, {}},
      {"backup while jobs run", cmd::kBackupStats, &running, false, {}},
      {"restore while jobs run", cmd::kRestoreStats, &running, false, {}},
      {"backup while a backup runs", cmd::kBackupStats, &copying, false, {}},
      {"restore while a backup runs", cmd::kRestoreStats, &copying, false, {}},
      {"print preview", cmd::kPrintPreview, &idle, true, {}},
      {"print", cmd::kPrint, &idle, true, {}},
      {"print setup", cmd::kPrintSetup, &idle, true, {}},
      {"sync with 135 off", cmd::kSyncNow, &idle, false, {}},
      {"sync with 135 on", cmd::kSyncNow, &other, true, {}},
      {"refresh all", cmd::kRefreshAll, &running, true, {}},
      {"import accounts", cmd::kImportAccounts, &running, true, {}},
      {"remove from group: All", cmd::kRemoveFromGroup, &idle, false, {}},
      {"remove from group: a group", cmd::kRemoveFromGroup, &other, true, {}},
      {"rename group: All", cmd::kRenameGroup, &idle, false, {}},
      {"delete group: a group", cmd::kDeleteGroup, &other, true, {}},
      {"status bar shown", cmd::kStatusBar, &idle, true, true},
      {"status bar hidden", cmd::kStatusBar, &other, true, false},
      {"group tab hidden", cmd::kGroupTab, &other, true, false},
      {"fifth bar", cmd::kFifthBar, &idle, true, false},
      {"properties by the list", cmd::kProperties, &idle, false, {}},
      {"properties allowed", cmd::kProperties, &other, true, {}},
      {"download now allowed", cmd::kDownloadNow, &other, true, {}},
      {"copy stats", cmd::kCopyStats, &idle, true, {}},
      {"column shown", cmd::kColumnFirst + 1, &idle, true, true},
      {"column hidden", cmd::kColumnFirst + 9, &idle, true, false},
      {"column not in the table", cmd::kColumnFirst + 30, &idle, false, false},
      {"compare flag on", cmd::kCompareFirst + 21, &idle, true, true},
      {"compare flag off", cmd::kCompareFirst + 20, &idle, true, false},
      {"compare of a text column", cmd::kCompareFirst + 1, &idle, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ASSERT has to come before the two EXPECT lines, since reading through an empty optional
    // is undefined. Within a loop it also ends the whole test, so later cases do not run after a
    // command without a rule.
    const std::optional<CommandUi> ui = FrameCommandUi(c.id, *c.facts);
    ASSERT_TRUE(ui.has_value());
    EXPECT_EQ(ui->enabled, c.enabled);
    EXPECT_EQ(ui->checked, c.checked);
  }
  EXPECT_FALSE(FrameCommandUi(cmd::kAppAbout, idle).has_value()) << "no rule: the item stays as built";
  EXPECT_TRUE(ProgramMenuEnabled(0));
  EXPECT_FALSE(ProgramMenuEnabled(3));
}

// Backup Stats and Restore Stats greyed out say why, where the File menu opens (the
// status bar): the downloads that run now, or the copy being made.
TEST(frame_commands, GreyedBackupAndRestoreSayWhy) {
  FrameFacts idle;
  FrameFacts running = idle;
  running.runningJobs = 3;
  FrameFacts copying = idle;
  copying.backupRunning = true;
  // A download that has reported its end but whose process has not ended yet still has
  // the database open.
  FrameFacts ending = idle;
  // runningJobs stays 0 here, yet the text expected below says "1 running now": a job that is
  // ending counts in the number shown and keeps both commands greyed out.
  ending.endingJobs = 1;
  EXPECT_EQ(BackupRestoreWaitText(idle), "");
  EXPECT_EQ(BackupRestoreWaitText(ending),
            "Backup Stats and Restore Stats wait until no download runs (1 running now): Stop ends them, or wait "
            "until they end.");
  EXPECT_FALSE(FrameCommandUi(cmd::kRestoreStats, ending)->enabled);
  EXPECT_EQ(BackupRestoreWaitText(running),
            "Backup Stats and Restore Stats wait until no download runs (3 running now): Stop ends them, or wait "
            "until they end.");
  EXPECT_EQ(BackupRestoreWaitText(copying),
            "Backup Stats and Restore Stats wait until the copy of the database being made is complete.");
  // Ties the two functions together: the text is empty exactly when Backup Stats is enabled. A new
  // reason for greying out the command therefore needs its own sentence in BackupRestoreWaitText,
  // or this loop fails for the facts that bring it about.
  for (const FrameFacts* facts : {&idle, &running, &copying, &ending})
    EXPECT_EQ(BackupRestoreWaitText(*facts).empty(), FrameCommandUi(cmd::kBackupStats, *facts)->enabled)
        << "said exactly when greyed out";
}

// Menu item ids: every command of a menu gets an id wx accepts (below 0x7fff, outside
// wx's own 4999-5999) that maps back to the command, and no two commands share one.
TEST(frame_commands, MenuIdsStayBelowTheMenuLimitAndMapBack) {
  // Ranges are tested at their ends, such as kCmdEditNoteBase and + 999, because that is where a
  // shifted range would first run into its neighbour or over the limit. The list itself must not
  // name a command twice, or the check for shared ids would fail without a real clash.
  const int commands[] = {
      cmd::kProperties, cmd::kStartDownload, cmd::kStartGroupDownload, cmd::kAppExit, cmd::kAppAbout,
      cmd::kStatusBar, cmd::kPrintSetup, cmd::kGroupFirst, cmd::kGroupLast, cmd::kColumnFirst, cmd::kCompareLast,
      cmd::kPeriodBar, cmd::kMenuBar, cmd::kOpenInIe, cmd::kTrayExit,
      // the bottom pages' menus
      kCmdAddPayment, kCmdPaymentsReceived, kCmdPaymentsNotReceived, kCmdDeletePayments, kCmdResetStatsSince,
      kCmdDeleteSelectedStats, kCmdCopySelectedStats, kCmdImportCsvStats, kReportColumnCommandBase + 40,
      kCmdAddEventNotes, kCmdEditNotePlaceholder, kCmdDeleteNotePlaceholder, kCmdEditNoteBase,
      kCmdEditNoteBase + 999, kCmdDeleteNoteBase, kCmdDeleteNoteBase + 999};
  std::set<int> ids;
  for (int command : commands) {
    SCOPED_TRACE(command);
    const int id = MenuIdOf(command);
    EXPECT_GT(id, 0);
    EXPECT_LT(id, 0x7fff);
    EXPECT_FALSE(id >= 4999 && id <= 5999);
    // The way back matters because the menu event carries only the id: without an exact inverse, a
    // click would run another command.
    EXPECT_EQ(CommandOfMenuId(id), command);
    // insert reports false in second when the id is already in the set, which is how a clash
    // between two commands shows up.
    EXPECT_TRUE(ids.insert(id).second) << "shared by two commands";
  }
}

// ---- the day boundary ----

class FakeClock : public Clock {
 public:
  // Wall time is in seconds and monotonic time in milliseconds, as in the interface. The two are
  // set separately, so that a test can move one without the other, as a sleeping computer or a
  // changed system time does.
  std::int64_t WallSeconds() const override { return wall; }
  std::int64_t MonotonicMs() const override { return monotonic; }
  std::int64_t wall = 0;
  std::int64_t monotonic = 0;
};

// The boundary is midnight at the given offset in hours, so -8 puts it at 08:00 UTC. At 07:00 UTC
// the shifted time of day is 25200 - 28800 = -3600, which wraps to 82800 and leaves 86400 - 82800
// = 3600. The result runs from 1 to 86400 and is never 0: on the boundary itself a full day
// remains. Times near or before 0 need a remainder that is not negative.
TEST(day_boundary, SecondsUntilTheBoundary) {
  struct Case {
    std::int64_t now;
    int offset;
    int expected;
  } cases[] = {
      {1797231600, -8, 3600},   // 07:00:00 UTC
      {1797235200, -8, 86400},  // 08:00:00, the boundary itself
      {1797235199, -8, 1},
      {1797235201, -8, 86399},
      {1797231600, 12, 18000},
      {0, -8, 28800},           // the signed remainder would give 115200
      {-1, 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SecondsUntilDayBoundary(c.now, c.offset), c.expected) << c.now << " " << c.offset;
}

// Walks one watch through a day: mark the work as done, sleep across the boundary, find the work
// due, mark it again. The steps build on each other, since the watch remembers both the last run
// and the last clock readings.
TEST(day_boundary, AJumpOverTheBoundaryMakesTheWorkDueAndTheTimerComesFromTheWallClock) {
  FakeClock clock;
  clock.wall = 1797231600;  // 07:00 UTC, an hour before the boundary at offset -8
  clock.monotonic = 5000000;
  DayBoundaryWatch watch(clock);
  // Without this mark there would be no run on record for the current day, and the Due check below
  // could not show that the same day is not worked twice.
  watch.MarkRun(-8);
  EXPECT_FALSE(watch.JumpSeen()) << "the first call takes the reference";
  EXPECT_FALSE(watch.Due(-8));
  EXPECT_EQ(watch.TimerMs(-8), 3600000);

  // Asleep for three hours: the wall clock moves, the monotonic clock stands still.
  clock.wall += 3 * 3600;
  // The wall clock gained 10800 seconds while the monotonic clock gained none, and that difference
  // is the jump. This call also takes a new reference: if the old one stayed, the last check of
  // this test would still see the three hours.
  EXPECT_TRUE(watch.JumpSeen());
  EXPECT_TRUE(watch.Due(-8));
  watch.MarkRun(-8);
  EXPECT_FALSE(watch.Due(-8)) << "the work runs once per day";
  // It is now 10:00 UTC, 7200 seconds past the boundary at 08:00, so 79200 seconds remain, given
  // in milliseconds. A timer that merely counted on from the first 3600000 would fire at the wrong
  // hour after a sleep.
  EXPECT_EQ(watch.TimerMs(-8), (86400 - 7200) * 1000);

  // Both clocks move together: no jump.
  clock.wall += 60;
  // 60 seconds of wall time and 60000 milliseconds of monotonic time are the same span; the watch
  // has to bring them to one unit before it compares them.
  clock.monotonic += 60000;
  EXPECT_FALSE(watch.JumpSeen());
}

// ---- automatic payments ----

class RecordingSink : public ProgramEventsSink {
 public:
  // Registration lasts exactly as long as the object, so no pointer to a destroyed sink stays
  // behind for the next test.
  RecordingSink() { ProgramEvents().Register(this); }
  ~RecordingSink() override { ProgramEvents().Unregister(this); }
  void OnAccountDownloaded(std::int64_t accountId, int state) override { events.push_back({accountId, state}); }
  void OnAccountsChanged(const void*) override {}
  std::vector<std::pair<std::int64_t, int>> events;
};

// Stands in for the window: it records which accounts were reloaded and which notices were given,
// in the order of the calls, and offers the lines that the payment code looks up.
class RecordingHost : public ScheduledAmountsHost {
 public:
  void AccountRowsAdded(std::int64_t accountId) override { reloaded.push_back(accountId); }
  // The pointer leads into the list and stays valid while that line exists, since a std::list does
  // not move its elements when others are added. A null result is a normal answer: the account has
  // no line in the window.
  CProgramItem* FindAccountLine(std::int64_t accountId) override {
    for (CProgramItem& l : lines)
      if (l.info.account.account_id == accountId) return &l;
    return nullptr;
  }
  void NotifyJobResult(CProgramItem& line, const CStatRow& total) override {
    // Only the total is kept, because it shows whether the rows of one application were summed
    // into a single notice.
    notified.push_back({line.info.account.account_id, total.totalAmt});
  }
  std::list<CProgramItem> lines;
  std::vector<std::int64_t> reloaded;
  std::vector<std::pair<std::int64_t, std::int64_t>> notified;
};

// One login, account 10, has a main row 10 and a member row 11. The payment settings and the
// stored statistics belong to row 11, while lines, notices and events use the account id 10.
// Account 20 has no such settings and must stay untouched.
class scheduled_amounts : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
    // The columns accitem_id and account_id come first: row 11 carries account_id 10, which makes
    // it part of the first login, while rows 10 and 20 each carry their own id.
    ASSERT_TRUE(db_.Execute(
        "INSERT INTO account(accitem_id,account_id,system_id,aname,active,subVal,deleted) VALUES "
        "(10,10,321,'Manual',1,'',0),(11,10,322,'Entries',1,'',0),(20,20,301,'Daily',1,'',0)"));
    // The start lies five days before today and both ends count, so these values give six daily
    // rows of 25000. The last argument, 11, is the row the settings belong to.
    for (auto [name, value] : {std::pair{"##caenable", 1}, {"##castart", kToday - 5}, {"##caperiod", 0},
                               {"##capnum", 1}, {"##caamt", 25000}})
      ASSERT_TRUE(SetAccParam(db_, name, FormatInt64(value), true, 11));
    // Only the ids are filled in, since FindAccountLine compares nothing but account_id.
    CItemDesc desc;
    desc.account.accitem_id = 10;
    desc.account.account_id = 10;
    host_.lines.emplace_back(desc);
  }
  int StoredRows() { return db_.QueryInt("SELECT COUNT(*) FROM stats WHERE accitem_id=11"); }

  // A fixed day instead of the system date keeps the number of due rows at six whenever the test
  // runs.
  static inline const int kToday = DateToDayNumber(2026, 4, 20);
  DataFolder data_;
  FakeUi ui_;
  // Has to come after ui_, whose address it takes: members are built in the order of declaration
  // and destroyed in reverse, so the pointer stays good for the whole life of the connection.
  CStatsData db_{DbErrorPolicy::Report, &ui_};
  RecordingHost host_;
  RecordingSink sink_;
};

// Also fixes what is counted: the call returns 1 for one login with new payments, not 6 for the
// rows, and the window gets one notice with the sum of 150000, one reload and one event.
TEST_F(scheduled_amounts, DuePaymentsAreStoredAndToldOnceThenNothing) {
  EXPECT_EQ(LoadScheduledAmountAccounts(db_), (std::vector<std::int64_t>{10}));
  EXPECT_EQ(ApplyAllScheduledAmounts(db_, kToday, host_), 1);
  EXPECT_EQ(StoredRows(), 6) << "start day to today";
  ASSERT_EQ(host_.notified.size(), 1u);
  EXPECT_EQ(host_.notified[0], (std::pair<std::int64_t, std::int64_t>{10, 6 * 25000}));
  EXPECT_EQ(host_.reloaded, (std::vector<std::int64_t>{10}));
  EXPECT_EQ(sink_.events, (std::vector<std::pair<std::int64_t, int>>{{10, 101}}));

  // The day is unchanged and the six rows exist, so running the work again, as after a restart on
  // the same day, neither doubles the payments nor repeats the news.
  EXPECT_EQ(ApplyAllScheduledAmounts(db_, kToday, host_), 0) << "a second application adds nothing";
  EXPECT_EQ(StoredRows(), 6);
  EXPECT_EQ(host_.notified.size(), 1u);
  EXPECT_EQ(sink_.events.size(), 1u);
}

// Holds the order of the steps: the rows must be stored before anyone is told. If the host or the
// sink were called first, the user would read of payments that the database does not have.
TEST_F(scheduled_amounts, AFailedStoreTellsNothing) {
  // RAISE(ABORT) makes the insert into stats fail while the rest of the database keeps working. A
  // temporary trigger belongs to this connection and goes away with it.
  ASSERT_TRUE(db_.Execute("CREATE TEMP TRIGGER no_stats BEFORE INSERT ON stats "
                          "BEGIN SELECT RAISE(ABORT,'full'); END"));
  EXPECT_EQ(ApplyAllScheduledAmounts(db_, kToday, host_), 0);
  EXPECT_EQ(StoredRows(), 0);
  EXPECT_TRUE(host_.notified.empty());
  EXPECT_TRUE(host_.reloaded.empty());
  EXPECT_TRUE(sink_.events.empty()) << "no event 101 for rows that were not stored";
}

// Storing must not depend on the window. The six rows are written although FindAccountLine returns
// null; the false result says that nothing was announced, not that nothing was stored.
TEST_F(scheduled_amounts, ALoginWithoutALineGetsItsRowsButNoNotification) {
  host_.lines.clear();
  EXPECT_FALSE(ApplyScheduledAmounts(db_, kToday, 10, host_));
  EXPECT_EQ(StoredRows(), 6);
  EXPECT_TRUE(host_.notified.empty());
  EXPECT_TRUE(sink_.events.empty());
}

// ---- About ----

TEST(about, StopwatchTextAndCounts) {
  // Minutes have at least two digits and may pass 99, while seconds are not padded: 125.5 is 2
  // minutes and 5.50 seconds. Rounding to hundredths comes before the split, so 119.996 becomes
  // 120.00 and then 02:0.00; splitting first would leave 59.996 seconds, printed as 60.00.
  EXPECT_EQ(FormatStopwatchSeconds(125.5), "02:5.50");
  EXPECT_EQ(FormatStopwatchSeconds(119.996), "02:0.00") << "never 01:60.00";
  EXPECT_EQ(FormatStopwatchSeconds(0), "00:0.00");
  EXPECT_EQ(FormatStopwatchSeconds(59.994), "00:59.99");
  EXPECT_EQ(FormatStopwatchSeconds(6000.25), "100:0.25");

  using clock = std::chrono::steady_clock;
  clock::time_point now{};
  // The lambda captures now by reference, so each += below moves the watch's time without any
  // waiting.
  CStopwatch watch([&] { return now; });
  EXPECT_EQ(watch.Format(), "00:0.00") << "not started";
  watch.Start();
  now += std::chrono::milliseconds(125500);
  EXPECT_EQ(watch.Format(), "02:5.50");
  now += std::chrono::milliseconds(500);
  EXPECT_EQ(watch.Format(), "02:6.00");
  EXPECT_EQ(AboutProductLine(), "Zembo Stats 1.1.5.6");

  DataFolder data;
  data.Make();
  FakeUi ui;
  CStatsData db(DbErrorPolicy::Report, &ui);
  ASSERT_EQ(db.Open(data.folder(), data.keys()), "");
  // 12 main accounts with 28 member rows (40 account rows) and 5000 statistics rows.
  std::string values;
  for (int i = 1; i <= 40; ++i) {
    // Rows 1 to 12 use their own id as account_id; rows 13 to 40 all point to account 1. The three
    // expected figures thus differ clearly, and a count taken from the wrong set of rows shows at
    // once.
    const bool main = i <= 12;
    if (!values.empty()) values += ",";
    values += "(" + std::to_string(i) + "," + std::to_string(main ? i : 1) + "," +
              (main ? "301" : "302") + ",'a',1,'',0)";
  }
  ASSERT_TRUE(db.Execute("INSERT INTO account(accitem_id,account_id,system_id,aname,active,subVal,deleted) VALUES " + values));
  // The recursive query yields 1 to 5000, one row for each day number, all on member row 13. A
  // count that looked only at main accounts would miss them.
  ASSERT_TRUE(db.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5000) "
                         "INSERT INTO stats(accitem_id,sDate) SELECT 13,i FROM n"));
  EXPECT_EQ(AboutDiagnosticsLine(db, FormatStopwatchSeconds(125.5)), "Programs: 12 / 40 / 5000; 02:5.50");
  EXPECT_EQ(StatsRowsText(db), "StatsRows: 5000");
}

// ---- tray clicks ----

TEST(tray_clicks, SingleClickOpensDoubleClickHidesOnEveryKindOfDesktop) {
  using A = TrayClickRule::Action;
  {
    SCOPED_TRACE("down, up and double-click events");
    // 400 is the longest gap in milliseconds between two presses that still make a double click;
    // the times given to OnLeftDown are on the same scale.
    TrayClickRule rule(400);
    // The rule learns from the events it gets. Until an up has been seen, a down opens the window
    // at once; afterwards the up does the opening and a lone down gives kNone, as at 5000 below.
    // Opening twice at the first click does no harm.
    EXPECT_EQ(rule.OnLeftDown(0), A::kOpen) << "before any up: it may be the only event";
    EXPECT_EQ(rule.OnLeftUp(), A::kOpen);
    EXPECT_EQ(rule.OnDoubleClick(), A::kHide);
    EXPECT_EQ(rule.OnLeftUp(), A::kNone) << "the up after a double click";
    EXPECT_EQ(rule.OnLeftDown(5000), A::kNone);
    EXPECT_EQ(rule.OnLeftUp(), A::kOpen);
  }
  {
    SCOPED_TRACE("down and up only");
    TrayClickRule rule(400);
    EXPECT_EQ(rule.OnLeftDown(0), A::kOpen);
    EXPECT_EQ(rule.OnLeftUp(), A::kOpen);
    // 150 milliseconds after the first press is within 400, so this press counts as the second
    // half of a double click even though no double-click event arrives. The up that follows must
    // do nothing, or it would open the window just hidden.
    EXPECT_EQ(rule.OnLeftDown(150), A::kHide) << "two quick clicks";
    EXPECT_EQ(rule.OnLeftUp(), A::kNone);
    EXPECT_EQ(rule.OnLeftDown(3000), A::kNone);
    EXPECT_EQ(rule.OnLeftUp(), A::kOpen);
  }
  {
    SCOPED_TRACE("one activation per click");
    TrayClickRule rule(400);
    EXPECT_EQ(rule.OnLeftDown(0), A::kOpen);
    EXPECT_EQ(rule.OnLeftDown(200), A::kHide);
    // This press comes only 100 milliseconds after the last one, but that one already completed a
    // pair. Without forgetting the pair, the rule would hide the window again at each further
    // quick click.
    EXPECT_EQ(rule.OnLeftDown(300), A::kOpen) << "a third click starts again";
    EXPECT_EQ(rule.OnLeftDown(2000), A::kOpen);
  }
}

// ---- start-up load ----

TEST(frame_startup, BottomPageFromSetting157) {
  struct Case {
    const char* text;
    int page;
  } cases[] = {{"0", 0}, {"3", 3}, {"4", 0}, {"-1", 0}, {"x", 0}, {"", 0}, {" 2", 2}};
  // The second argument is the number of pages, so 0 to 3 are valid. Text that is out of range or
  // no number falls back to page 0, while a leading space is accepted.
  for (const Case& c : cases) EXPECT_EQ(BottomPageFromSetting(c.text, 4), c.page) << '"' << c.text << '"';
}

// Gives each start-up test a fresh database, the settings read from it and message boxes that
// answer from a script, so no test waits for a user.
class frame_startup_db : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
    LoadSettings(settings_, db_);
  }
  // Reads the row from the database and not from settings_, which lets a test tell a stored value
  // from one changed only in memory.
  std::string Stored(int id) {
    CStatInfoItem item;
    return item.LoadWhere(db_, "statinfo_id=" + std::to_string(id)) ? item.sivalue : "(none)";
  }
  DataFolder data_;
  FakeUi ui_;
  CStatsData db_{DbErrorPolicy::Report, &ui_};
  CStatInfoList settings_;
  apptest::ScriptedBoxes boxes_;
};

TEST_F(frame_startup_db, AdultProgramsAreDecidedOnceAndOnlyThatSettingIsStored) {
  // An in-memory change of this run (the /nodownload switch) must not be stored.
  SetSettingText(settings_, 103, "0");
  boxes_.answers = {IDYES};
  EXPECT_TRUE(DecideAdultPrograms(db_, settings_));
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, LoadResString(164));
  EXPECT_EQ(boxes_.boxes[0].style, unsigned(MB_YESNO | MB_ICONQUESTION));
  EXPECT_EQ(Stored(130), "1");
  EXPECT_NE(Stored(103), "0");
  // The answer script holds nothing for a second box: the decision has to come from the setting
  // made by the first call.
  EXPECT_FALSE(DecideAdultPrograms(db_, settings_)) << "decided already";

  // Only the copy in memory goes back to undecided while the database still holds "1". That the
  // question comes again shows that the decision is read from settings_. Yes is stored as 1 and No
  // as 2, so 0 can go on meaning that nobody was asked.
  SetSettingText(settings_, 130, "0");
  boxes_.answers = {IDNO};
  EXPECT_TRUE(DecideAdultPrograms(db_, settings_));
  EXPECT_EQ(Stored(130), "2");

  // A database that holds accounts of top-level programs: 1 without a question.
  SetSettingText(settings_, 130, "0");
  ASSERT_TRUE(db_.Execute("INSERT INTO account(accitem_id,account_id,system_id,aname,active,subVal,deleted) "
                          "VALUES (1,1,301,'a',1,'',0)"));
  // The boxes of the earlier calls are removed first, or the check for no question would see them.
  boxes_.boxes.clear();
  EXPECT_TRUE(DecideAdultPrograms(db_, settings_));
  EXPECT_TRUE(boxes_.boxes.empty());
  EXPECT_EQ(Stored(130), "1");
}

TEST_F(frame_startup_db, ABackupThatFailsIsLoggedAndShownOnceAndTheCallerGoesOn) {
  testsupport::TempDir logs;
  const std::string logPath = (logs / "log.txt").string();
  SetLogFilePath(logPath);
  CreateLogFile(logPath);
  const std::string missing = (logs / "missing").string() + "/";
  // One object for all runs, since it is what remembers that a failure has already been shown and
  // logged.
  SafeBackup backup;
  // The hourly backup's outcome as the worker hands it over.
  auto run = [&](const std::string& folder, int mode) {
    // An empty text means success; Report gets it after each run, so good and bad outcomes take
    // the same path.
    std::string error;
    try {
      BackupDatabase(db_, folder, mode);
    } catch (const std::exception& e) {
      error = e.what();
    }
    return backup.Report(error);
  };
  EXPECT_FALSE(run(missing, 0));
  EXPECT_FALSE(run(missing, 0));  // the hourly work right after it
  ASSERT_EQ(boxes_.boxes.size(), 1u) << "shown once per run";
  EXPECT_EQ(boxes_.boxes[0].text, "Cannot create " + missing + TodayBackupName() + ": the folder does not exist");
  std::string log;
  ReadFileToString(log, logPath);
  SetLogFilePath("");
  int entries = 0;
  // The log is UTF-16 with the low byte first, so a line break is the four bytes CR, 0, LF, 0. The
  // length 4 must be given, because a string built from the literal alone would end at the first
  // zero byte. Each break found counts as one entry.
  for (std::size_t p = log.find(std::string("\r\0\n\0", 4)); p != std::string::npos;
       p = log.find(std::string("\r\0\n\0", 4), p + 4))
    ++entries;
  EXPECT_EQ(entries, 1) << "the same failure is logged once";

  EXPECT_TRUE(run(data_.folder(), 0)) << "a writable folder";
  EXPECT_TRUE(run(missing, 1)) << "mode 1 makes no copy";
}

// The backups beside the window: on a thread of their own with their own connection,
// one at a time, holding off a database replacement while they run; a copy that waits
// for a locked database is ended at once by Stop.
TEST_F(frame_startup_db, BackupsRunOnAWorkerThatHoldsOffAReplacementAndStops) {
  struct Outcome {
    // The news arrives on the worker's thread while the test waits on its own, so the fields are
    // written under this mutex.
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::string error;
    std::thread::id thread;
  };
  auto start = [&](BackupRunner& runner, Outcome& out, const BackupRunner::Copy& copy) {
    return runner.Start(data_.folder(), data_.keys(), copy, [&out](const std::string& error) {
      std::lock_guard lock(out.mutex);
      out.done = true;
      out.error = error;
      out.thread = std::this_thread::get_id();
      out.changed.notify_all();
    });
  };
  auto wait = [](Outcome& out) {
    std::unique_lock lock(out.mutex);
    // The condition is tested before the first wait, so news that came before this call is not
    // missed. The limit of 30 seconds turns a hung worker into a failed test.
    return out.changed.wait_for(lock, std::chrono::seconds(30), [&] { return out.done; });
  };
  const std::string folder = data_.folder();
  testsupport::TempDir copiesDir;  // a backup goes where the program keeps no files
  const std::string copies = platform::FolderText(copiesDir.path());

  // What the copies and their news touch outlives the runner, which joins its worker:
  // a wait that timed out ends the test before the worker is done.
  Outcome made, second, refused, busy;
  // These flags are handshakes between the test and the worker. With inCopy and release the test
  // knows that a copy is under way during its checks and decides itself when it may go on, instead
  // of relying on timing.
  std::atomic<bool> release{false};
  std::atomic<bool> inCopy{false};
  std::atomic<int> attempts{0};
  std::atomic<bool> opened{false};
  std::atomic<bool> locked{false};
  BackupRunner runner;
  ASSERT_TRUE(start(runner, made, [&](CStatsData& db, const BackupRetry& retry) {
    inCopy = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    BackupDatabase(db, folder, kBackupAndPrune, retry);
  }));
  while (!inCopy) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(runner.running());
  EXPECT_FALSE(runner.ReleaseDatabase()) << "a replacement waits for the copy";
  // The refused copy is an empty function, so nothing would be written even if the runner wrongly
  // accepted it.
  EXPECT_FALSE(start(runner, second, [](CStatsData&, const BackupRetry&) {})) << "one at a time";
  release = true;
  ASSERT_TRUE(wait(made));
  EXPECT_EQ(made.error, "");
  // The news is given on the worker's thread, not on the caller's; whoever receives it in a window
  // must pass it on to the window's own thread.
  EXPECT_NE(made.thread, std::this_thread::get_id());
  // The copy has to open with the same key as the database, or a later restore could not read it.
  EXPECT_EQ(CheckCopyKey(folder + TodayBackupName(), data_.keys().DatabaseKey()), CopyKey::kCurrentKey);
  runner.Stop();
  EXPECT_FALSE(runner.running());

  // Released for a replacement, the runner starts nothing until it is reopened.
  EXPECT_TRUE(runner.ReleaseDatabase());
  // A copy started now would open the database file again in the middle of its replacement, so
  // Start must refuse until ReopenDatabase is called.
  EXPECT_FALSE(start(runner, refused, [](CStatsData&, const BackupRetry&) {}));
  runner.ReopenDatabase();

  // Another connection holds the file once the worker's is open: the copy waits (a
  // lock may pass) until Stop.
  sqlite3* locker = data_.RawOpen();
  ASSERT_TRUE(start(runner, busy, [&](CStatsData& db, const BackupRetry& retry) {
    // The connection handed in is open by now. Only then may the test take its lock, so that the
    // copy meets the lock and not the opening of the database.
    opened = true;
    while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Only wait is replaced; the other members of the runner's retry stay as they were, so Stop
    // can still end the copy.
    BackupRetry counted = retry;
    counted.wait = [&] {
      ++attempts;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    BackupDatabaseTo(db, copies + "zbbackup.db", counted);
  }));
  while (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // An exclusive transaction keeps other connections from reading in the usual journal mode. It
  // must be held before locked is set, or the copy could finish before the lock is there.
  ASSERT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  locked = true;
  while (attempts < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto stopping = std::chrono::steady_clock::now();
  // The lock is still held and three waits have been counted, so only Stop can end this copy. The
  // limit of ten seconds shows that it does not wait for the lock to pass.
  runner.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(10));
  EXPECT_FALSE(busy.done) << "no news after Stop";
  EXPECT_FALSE(std::filesystem::exists(copies + "zbbackup.db"));
  // The copy is written under the name with .part first; a stopped one must leave neither that
  // file nor one that looks like a finished backup.
  EXPECT_FALSE(std::filesystem::exists(copies + "zbbackup.db.part"));
  sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(locker);
}

// ---- status bar, close, bitmaps ----

TEST(frame_status, RunningJobsShowUntilTheLastEndsThenTheSyncIsDue) {
  // The presenter remembers the last status it was given, which is how it knows what changed and
  // when the last job ended. The order of the Present calls is therefore part of each check.
  JobStatusPresenter presenter;
  JobStatus running;
  running.active = 10;
  running.due = 3;
  running.running = 2;
  running.runningNames = {"Alpha", "Beta"};
  JobStatusDisplay d = presenter.Present(running, 10000, true, 0, 240);
  EXPECT_TRUE(d.showRunning);
  EXPECT_TRUE(d.changed);
  EXPECT_EQ(d.gaugeRange, 10);
  EXPECT_EQ(d.gaugePosition, 5);
  EXPECT_EQ(d.tip, "Alpha\r\nBeta");
  // The same status a second later reports no change, so the status bar is not redrawn for
  // nothing.
  EXPECT_FALSE(presenter.Present(running, 10001, true, 0, 240).changed);

  JobStatus none;
  none.active = 10;
  d = presenter.Present(none, 10002, true, 10002 - 60, 240);
  EXPECT_FALSE(d.showRunning);
  EXPECT_TRUE(d.changed);
  EXPECT_FALSE(d.startSync) << "synchronised a minute ago";
  // The sync becomes due on the step from running to none, so running jobs are shown again before
  // each further check. The last sync at 0 is now long past, and only the setting decides between
  // the two results.
  presenter.Present(running, 20000, true, 0, 240);
  EXPECT_TRUE(presenter.Present(none, 20001, true, 0, 240).startSync);
  presenter.Present(running, 20000, false, 0, 240);
  EXPECT_FALSE(presenter.Present(none, 20001, false, 0, 240).startSync) << "setting 135 off";

  EXPECT_EQ(StatusPaneWidth(false, 120), 0);
  EXPECT_GT(StatusPaneWidth(true, 120), 120);
}

TEST(frame_close, TheCloseWaitsForTheLastJobAndPreparesOnce) {
  int prepared = 0, killed = 0, jobs = 2;
  // The three functions are, in order: prepare the close, tell whether jobs still run, and end
  // them by force. The argument of OnClose says whether the close may be put off.
  CloseFlow flow({[&] { ++prepared; }, [&] { return jobs > 0; }, [&] { ++killed; }});
  EXPECT_FALSE(flow.OnClose(true));
  EXPECT_TRUE(flow.waiting());
  --jobs;
  EXPECT_FALSE(flow.OnClose(true)) << "one job still runs";
  --jobs;
  EXPECT_TRUE(flow.OnClose(true)) << "the last job has finished";
  // OnClose ran three times, but the preparation only the first time; repeating it on each try
  // would do the same shutdown work again.
  EXPECT_EQ(prepared, 1);
  EXPECT_EQ(killed, 0);

  int jobs2 = 1, killed2 = 0;
  CloseFlow forced({[] {}, [&] { return jobs2 > 0; }, [&] { ++killed2; }});
  // With false the flow may not wait: it ends the running job and allows the close at once,
  // although jobs2 is still 1.
  EXPECT_TRUE(forced.OnClose(false)) << "a close that cannot wait";
  EXPECT_EQ(killed2, 1);
}

// Bars are placed from left to right, and one that no longer fits starts a new row. 640 + 540 =
// 1180 fits exactly into 1180 but not into 1179, where the second row then takes 540 + 250 = 790.
// A bar wider than the window still gets a row, with no empty row before it.
TEST(frame_bars, DefaultRowsKeepTheOrderAndWrapWhenARowIsFull) {
  const struct {
    std::vector<int> widths;
    int available;
    std::vector<int> rows;
  } cases[] = {
      {{640, 540, 250}, 1600, {0, 0, 0}},  // a wide window: period, compare, analyze
      {{640, 540, 250}, 1179, {0, 1, 1}},  // the compare bar no longer fits: a new row
      {{640, 540, 250}, 1180, {0, 0, 1}},  // exactly full
      {{640, 540, 250}, 1180 + 250, {0, 0, 0}},
      {{640, 540, 250}, 500, {0, 1, 2}},   // each too wide alone: one row each
      {{}, 800, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultBarRows(c.widths, c.available), c.rows) << c.available;
}

// The size is 64 % of the width and 66 % of the height, cut to whole pixels: 1920 gives 1228 and
// 1200 gives 792. Then the minimum of 640 by 420 applies, and last the screen as upper limit. That
// order matters at 600 by 400, where the minimum alone would be larger than the screen.
TEST(frame_size, FirstSizeFollowsTheScreenAndTheBottomPaneTakesAThird) {
  const struct {
    int screenWidth, screenHeight;
    FrameSize size;
  } cases[] = {
      {1600, 1000, {1024, 660}},
      {1920, 1200, {1228, 792}},
      {1024, 600, {655, 420}},   // the minimum height
      {800, 480, {640, 420}},    // the minimum size
      {600, 400, {600, 400}},    // never larger than the screen
  };
  for (const auto& c : cases) EXPECT_EQ(FirstFrameSize(c.screenWidth, c.screenHeight), c.size) << c.screenWidth;
  // A third of 960 is 320; a third of 600 would be 200, so the second argument, 260, takes over as
  // the minimum.
  EXPECT_EQ(DefaultBottomPaneHeight(960, 260), 320);
  EXPECT_EQ(DefaultBottomPaneHeight(600, 260), 260);
}

// The factor moves in half steps, rounded down from dpi / 96: 143 still gives 1, 144 gives 1.5 and
// 200 gives 2, not 2.08. Halves of a pixel are dropped, so 15 at 1.5 becomes 22.
TEST(frame_bitmaps, SizeForTheScreensDpi) {
  struct Case {
    PixelSize size;
    int dpi;
    PixelSize expected;
  } cases[] = {{{16, 16}, 96, {16, 16}},  {{16, 16}, 143, {16, 16}}, {{16, 16}, 144, {24, 24}},
               {{16, 16}, 192, {32, 32}}, {{15, 15}, 144, {22, 22}}, {{140, 10}, 200, {280, 20}}};
  for (const Case& c : cases) EXPECT_EQ(ScaleForDpi(c.size, c.dpi), c.expected) << c.dpi;
}

}  // namespace
