// The job state machine with real children: the launcher starts the stand-in child
// (tests/app/AppTestChild.cpp) as the download window or as the helper, the child plays
// a script over the pipes, and a wx console loop drives the pipe and pidfd sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/HeldJobRows.h"
#include "app/JobManager.h"
#include "app/JobOutcome.h"
#include "app/LogFile.h"
#include "app/ProgramEvents.h"
#include "db/AccParams.h"
#include "db/Accounts.h"
#include "db/DayNumber.h"
#include "db/HelperJobBlocks.h"
#include "db/Jobs.h"
#include "db/Payouts.h"
#include "db/ResString.h"
#include "db/StatInfo.h"
#include "db/StatsData.h"
#include "db/TextUtil.h"
#include "platform/JobFiles.h"
#include "tests/app/AppTestSupport.h"
#include "tests/db/OpenSupport.h"
#include "tests/support/TempDir.h"

namespace {

using apptest::Box;

constexpr int kDay = 20000;

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// An entry of a ResultMessage with a row whose total amount is `total`.
std::string RowEntry(std::int64_t accitemId, std::int64_t total) {
  std::string text = std::to_string(accitemId) + " 1 " + std::to_string(kDay);
  for (int c = 0; c < 13; ++c) text += " " + std::to_string(c == kTotalAmt ? total : 1);
  return text;
}

std::string ResultBlock(int code, const std::vector<std::pair<std::int64_t, std::int64_t>>& rows = {}) {
  HelperJobResult result;
  result.code = code;
  for (const auto& [id, total] : rows) {
    CStatRow row(kDay);
    row.accitem_id = id;
    row.totalAmt = total;
    result.rows.push_back(row);
  }
  return "sendhex " + Hex(EncodeHelperJobResult(result));
}

// The program's clock, set by the test while it lives.
struct FakeClock {
  FakeClock() { SetNowFunction(&Now); }
  ~FakeClock() { SetNowFunction(nullptr); }
  static std::chrono::system_clock::time_point Now() {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms.load()));
  }
  static inline std::atomic<std::int64_t> ms{1'700'000'000'000};
};

class RecordingSink : public ProgramEventsSink {
 public:
  void OnAccountDownloaded(std::int64_t accountId, int state) override {
    downloaded.push_back({accountId, state});
  }
  void OnAccountsChanged(const void*) override {}
  std::vector<std::pair<std::int64_t, int>> downloaded;
};

// A disk with room for some writes only: with `refusedJob` set, every write of that
// job's row fails as on a full disk; `full` refuses every write.
class PartlyFullDiskSeam : public apptest::FullDiskSeam {
 public:
  int Step(sqlite3_stmt* stmt) override {
    if (refusedJob != 0 && sqlite3_stmt_readonly(stmt) == 0) {
      char* sql = sqlite3_expanded_sql(stmt);
      const bool refuse = sql && std::string_view(sql).ends_with("WHERE [job_id]=" + std::to_string(refusedJob));
      sqlite3_free(sql);
      if (refuse) return SQLITE_FULL;
    }
    return FullDiskSeam::Step(stmt);
  }
  std::int64_t refusedJob = 0;
};

class JobFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    ::setenv("ZEMBO_TEST_SCRIPTS", scripts_.path().c_str(), 1);
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
    LoadSettings(settings_, db_);
    ProgramEvents().Register(&sink_);
  }
  void TearDown() override {
    manager_.reset();
    ProgramEvents().Unregister(&sink_);
  }

  std::int64_t Account(std::int64_t systemId, const std::string& name) {
    const std::int64_t id = AddAccount(db_, false, 0, name, systemId);
    EXPECT_NE(id, 0);
    return id;
  }
  std::int64_t Site(std::int64_t accountId, std::int64_t systemId, const std::string& value) {
    CAccountItem item;
    item.account_id = accountId;
    item.system_id = systemId;
    item.aname = value;
    item.active = 1;
    item.subVal = value;
    EXPECT_TRUE(InsertAccountRow(db_, item));
    return item.accitem_id;
  }
  // The item of a member program of an account.
  std::int64_t Member(std::int64_t accountId, std::int64_t systemId) {
    std::vector<CAccountItem> rows;
    LoadAccountRows(db_, rows, "account_id=" + std::to_string(accountId) +
                                   " AND system_id=" + std::to_string(systemId) + " AND subVal=''");
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? 0 : rows.front().accitem_id;
  }

  // The held rows of the jobs that have none (a disk that refuses writes), as their
  // file tells.
  HeldJobRows HeldInFile() const { return ReadHeldJobRowsFile(held_.file, db_.secretKey()).held.rows; }

  JobManager& Manager(const std::string& windowExe = ZEMBO_TEST_CHILD,
                      const std::string& helperExe = ZEMBO_TEST_CHILD) {
    std::vector<CItemDesc> list;
    LoadProgramItems(db_, list, false);
    view_.lines = apptest::BuildLines(list);
    JobEnvironment env;
    env.dataDir = data_.folder();
    env.downloadWindowExe = windowExe;
    env.helperExe = helperExe;
    env.killDelay = killDelay_;
    env.exitGrace = std::chrono::milliseconds(300);
    env.schedulerPeriod = schedulerPeriod_;
    env.heldRows = held_;
    manager_ = std::make_unique<JobManager>(view_, loop_.reactor, db_, settings_, env);
    return *manager_;
  }

  void Script(std::int64_t accountId, const std::vector<std::string>& lines) {
    std::ofstream out(scripts_ / (std::to_string(accountId) + ".txt"));
    for (const auto& l : lines) out << l << "\n";
  }
  // Script with every "<id>" standing for the account id.
  void ScriptOf(std::int64_t accountId, const std::vector<std::string>& lines) {
    std::vector<std::string> script;
    for (std::string line : lines) {
      if (const auto at = line.find("<id>"); at != std::string::npos) line.replace(at, 4, std::to_string(accountId));
      script.push_back(line);
    }
    Script(accountId, script);
  }
  // A new log.txt for the main program's lines, and its text.
  void StartLog() {
    ASSERT_TRUE(CreateLogFile(LogPath()));
    SetLogFilePath(LogPath());
  }
  std::string LogPath() const { return (runtime_.path() / "log.txt").string(); }
  std::string LogText() const {
    std::string bytes;
    EXPECT_EQ(ReadFileToString(bytes, LogPath()), 0);
    return bytes.size() < 2 ? std::string() : Utf16LeToUtf8(bytes.substr(2));
  }
  void Touch(const std::string& name) { std::ofstream(scripts_ / name) << ""; }
  bool Exists(const std::string& name) const { return std::filesystem::exists(scripts_ / name); }
  // The messages the child read from pipe 1, as bytes ("EOF" for the end).
  std::vector<std::string> Received(std::int64_t accountId) const {
    std::vector<std::string> out;
    std::ifstream in(scripts_ / (std::to_string(accountId) + ".in"));
    std::string line;
    while (std::getline(in, line)) out.push_back(line == "EOF" ? line : Unhex(line));
    return out;
  }
  std::string Page(std::int64_t accountId) const {
    std::string text;
    ReadFileToString(text, platform::GetJobLogPath(platform::kJobSnapshot, accountId, data_.folder()).string());
    return text;
  }
  CJobItem JobRow(std::int64_t accountId) {
    std::vector<CJobItem> rows;
    LoadJobRows(db_, rows);
    for (const CJobItem& r : rows)
      if (r.account_id == accountId) return r;
    return {};
  }
  // No job, and no finished job's process still ending.
  bool Idle() const { return manager_->jobs().empty() && manager_->endingJobs() == 0; }
  void RunUntilIdle() {
    loop_.RunUntil([&] { return Idle(); });
  }

  PartlyFullDiskSeam disk_;  // the seam some tests give db_; it outlives the manager
  HeldJobRowsPlaces held_;  // none unless a test sets them
  std::chrono::milliseconds killDelay_{300};
  std::chrono::milliseconds schedulerPeriod_{5000};
  testsupport::TempDir runtime_;
  testsupport::TempDir scripts_;
  testsupport::DataFolder data_;
  testsupport::FakeUi ui_;
  CStatsData db_{DbErrorPolicy::Report, &ui_};
  CStatInfoList settings_;
  apptest::WxLoop loop_;
  apptest::ScriptedBoxes boxes_;
  apptest::FakeView view_;
  RecordingSink sink_;
  std::unique_ptr<JobManager> manager_;
};

TEST_F(JobFlowTest, DownloadWindowJobReportsProgressRowsAndItsEnd) {
  const std::int64_t w = Account(501, "Window One");
  const std::int64_t m = Member(w, 502);
  Script(w, {"read", "read",
             "send 0 50 100 0 1 " + std::to_string(w), "touch progress", "waitfile go",
             "send 0 75 100 1 1 " + std::to_string(w),
             // A row for an unknown item goes with its entry; the member's row stays its own.
             "send 1 1 2 " + RowEntry(999999, 70000) + " " + RowEntry(m, 25000),
             "send 1 0 1 " + std::to_string(w) + " 0", "exit 0"});
  JobManager& jobs = Manager();
  ASSERT_EQ(jobs.StartJob(*view_.FindLine(w), false, false, false), 0);
  EXPECT_EQ(view_.StateOf(w), 25);
  ASSERT_TRUE(loop_.RunUntil([&] { return Exists("progress") && view_.StateOf(w) == 62; }));
  Touch("go");
  RunUntilIdle();

  const std::vector<std::string> in = Received(w);
  ASSERT_GE(in.size(), 2u);
  EXPECT_EQ(in[0], std::to_string(::getpid())) << "ParentIdMessage";
  EXPECT_EQ(in[1], std::to_string(JobRow(w).job_id)) << "JobIdMessage";
  EXPECT_EQ(view_.StatesOf(w), (std::vector<int>{0, 25, 62, 81, 101}));
  EXPECT_EQ(view_.StateOf(m), 101);
  EXPECT_EQ(view_.reloads, (std::vector<std::int64_t>{w}));
  ASSERT_EQ(view_.notified.size(), 1u);
  EXPECT_EQ(view_.notified[0].second.totalAmt, 25000) << "only the member's row counts";
  EXPECT_EQ(sink_.downloaded, (std::vector<std::pair<std::int64_t, int>>{{w, 101}}));
  EXPECT_EQ(Page(w), "") << "a child that reported never gets the death page";
  EXPECT_TRUE(boxes_.boxes.empty());
  // This child never wrote its row (as one whose disk is full cannot): completed here.
  EXPECT_EQ(JobRow(w).result, 0);
  EXPECT_NE(JobRow(w).endTime, 0);
}

// A download window that fails or is stopped while at work on a sub-row: no row of the
// account is left shown at work once the job has ended; the sub-row takes the job's end.
TEST_F(JobFlowTest, NoRowStaysAtWorkAfterAFailedOrStoppedJob) {
  const struct {
    const char* what;
    int code;
    int end;
  } cases[] = {{"failed", -51, kStateFailed}, {"stopped", -4, kStateStopped}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int64_t w = Account(501, std::string("Window ") + c.what);
    const std::int64_t m = Member(w, 502);
    Script(w, {"read", "read", "send 0 1 4 0 1 " + std::to_string(m),
               "send 1 " + std::to_string(c.code) + " 1 " + std::to_string(w) + " 0", "exit 0"});
    JobManager& jobs = Manager();
    ASSERT_EQ(jobs.StartJob(*view_.FindLine(w), false, false, false), 0);
    RunUntilIdle();
    EXPECT_EQ(view_.StateOf(w), c.end);
    EXPECT_EQ(view_.StateOf(m), c.end) << "the sub-row the job was at work on";
  }
}

TEST_F(JobFlowTest, AChildThatReportsAndExitsAtOnceIsNeverEndedWithoutReport) {
  settings_.Set(102, "6");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 12; ++i) {
    // Alternating programs, so two jobs run at once (one login each).
    const std::int64_t id = Account(i % 2 ? 501 : 521, "Quick " + std::to_string(i));
    ids.push_back(id);
    Script(id, {"read", "read", "send 1 0 1 " + std::to_string(id) + " 0", "exit 0"});
  }
  JobManager& jobs = Manager();
  jobs.StartDownloading(false);
  EXPECT_EQ(jobs.jobs().size(), 2u) << "one job per login";
  loop_.RunUntil([&] {
    for (std::int64_t id : ids)
      if (view_.StateOf(id) != 100 || !Idle()) return false;
    return true;
  });
  for (std::int64_t id : ids) {
    for (int state : view_.StatesOf(id)) EXPECT_NE(state, kStateNoReport) << id;
    EXPECT_EQ(Page(id), "") << id;
  }
}

TEST_F(JobFlowTest, HelperJobWalksAccountMembersSitesAndPayouts) {
  // The clock moves only where the test says: the line's start and end are the job's.
  const FakeClock clock;
  const std::int64_t started = FakeClock::ms;
  const std::int64_t h = Account(511, "Helper One");
  const std::int64_t members = Member(h, 512);
  const std::int64_t sites = Member(h, 513);
  const std::int64_t s1 = Site(h, 513, "site-a");
  const std::int64_t s2 = Site(h, 513, "site-b");
  Script(h, {"read", "send 3 1 -3", "touch reloaded", "send 8", ResultBlock(100),
             "read", "send 8", ResultBlock(100, {{members, 50000}}),
             "read", "send 8", ResultBlock(100),
             "read", "send 8", ResultBlock(100, {{s1, 0}}),
             "read", "touch last-site", "waitfile later", "send 8", ResultBlock(100, {{s2, 7000}}),
             "read", "touch payouts", "waitfile paid", "send 8", ResultBlock(100),
             "drain", "exit 0"});
  JobManager& jobs = Manager();
  ASSERT_EQ(jobs.StartJob(*view_.FindLine(h), false, false, false), 0);
  ASSERT_TRUE(loop_.RunUntil([&] { return Exists("last-site"); }));
  FakeClock::ms += 60'000;  // the statistics take a minute
  Touch("later");
  ASSERT_TRUE(loop_.RunUntil([&] { return Exists("payouts"); }));
  FakeClock::ms += 5'000;  // the payouts five seconds
  CPayoutItem payout;
  payout.accitem_id = h;
  payout.pdate = kDay;
  payout.pamount = 120000;
  payout.type = 1;
  ASSERT_TRUE(payout.Insert(db_, false));
  Touch("paid");
  RunUntilIdle();

  // The requests: the login, the member program, the sites' line, each site, payouts.
  const std::vector<std::string> in = Received(h);
  ASSERT_EQ(in.size(), 7u);
  const std::vector<std::int64_t> expected = {h, members, sites, s1, s2, h};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    HelperJobRequest request;
    ASSERT_TRUE(DecodeHelperJobRequest(in[i], request)) << i;
    ASSERT_EQ(request.items.size(), 1u) << i;
    EXPECT_EQ(request.items[0].account.accitem_id, expected[i]) << i;
    EXPECT_EQ(request.payouts, i == 5) << i;
  }
  EXPECT_EQ(in[6], "EOF") << "the helper is told to close";

  EXPECT_EQ(view_.reloads, (std::vector<std::int64_t>{h}));
  const std::vector<int> mainStates = view_.StatesOf(h);
  ASSERT_GE(mainStates.size(), 3u);
  EXPECT_EQ(mainStates[1], 25);
  EXPECT_EQ(mainStates[2], 50) << "\"3 1 -3\": reload, then 25 + 75 x 1 / 3";
  EXPECT_EQ(view_.StateOf(h), 101);
  EXPECT_EQ(view_.StateOf(members), 101);
  EXPECT_EQ(view_.StateOf(s1), 100);
  EXPECT_EQ(view_.StateOf(s2), 101);
  EXPECT_EQ(view_.StateOf(sites), 101) << "a site with new data marks its program line";
  ASSERT_EQ(view_.notified.size(), 1u);
  EXPECT_EQ(view_.notified[0].second.totalAmt, 57000);
  EXPECT_EQ(view_.payments, (std::vector<std::pair<std::int64_t, std::int64_t>>{{h, 120000}}));
  const CJobItem row = JobRow(h);
  EXPECT_EQ(row.result, 0);
  EXPECT_NE(row.endTime, 0);
  // The line's last download (the status bar's duration) runs from the job's start to
  // the end of its payouts: the payouts phase neither restarts nor ends it.
  EXPECT_EQ(view_.FindLine(h)->jobStart, started);
  EXPECT_EQ(view_.FindLine(h)->jobEnd, started + 65'000);
}

// The account ends done whether or not a payouts phase follows its last sub-account,
// its job row says so, and the scheduler does not start it again.
TEST_F(JobFlowTest, AnAccountWithSubAccountsEndsDoneWithAndWithoutPayouts) {
  struct Case {
    bool payouts;
    std::int64_t lastTotal;  // the last sub-account's amount
    int accountState;
  };
  for (const Case c : {Case{true, 7000, kStateDoneWithData}, Case{false, 7000, kStateDoneWithData},
                       Case{false, 0, kStateDone}}) {
    SCOPED_TRACE(testing::Message() << "payouts " << c.payouts << ", last total " << c.lastTotal);
    const std::int64_t h = Account(511, "Helper " + std::to_string(c.payouts) + std::to_string(c.lastTotal));
    ASSERT_TRUE(SetAccParam(db_, "##paydown", c.payouts ? "1" : "0", true, h));
    std::filesystem::remove(scripts_ / (std::to_string(h) + ".in"));  // ids are used again
    const std::int64_t members = Member(h, 512);
    const std::int64_t sites = Member(h, 513);
    const std::int64_t s1 = Site(h, 513, "site-a");
    const std::int64_t s2 = Site(h, 513, "site-b");
    std::vector<std::string> script = {"read", "send 8", ResultBlock(100),
                                       "read", "send 8", ResultBlock(100, {{members, 0}}),
                                       "read", "send 8", ResultBlock(100),
                                       "read", "send 8", ResultBlock(100, {{s1, 0}}),
                                       "read", "send 8", ResultBlock(100, {{s2, c.lastTotal}})};
    if (c.payouts) script.insert(script.end(), {"read", "send 8", ResultBlock(100)});
    script.insert(script.end(), {"drain", "exit 0"});
    Script(h, script);
    JobManager& jobs = Manager();
    jobs.StartDownloading(false);
    RunUntilIdle();

    EXPECT_EQ(Received(h).size(), c.payouts ? 7u : 6u) << "one run: requests and the close";
    EXPECT_EQ(view_.StateOf(h), c.accountState);
    EXPECT_EQ(view_.StateOf(sites), c.accountState);
    EXPECT_EQ(view_.StateOf(s2), c.accountState);
    const CJobItem row = JobRow(h);
    EXPECT_EQ(row.result, 0);
    EXPECT_NE(row.endTime, 0);
    ASSERT_FALSE(sink_.downloaded.empty());
    EXPECT_EQ(sink_.downloaded.back(), (std::pair<std::int64_t, int>{h, c.accountState}));
    jobs.OnSchedulerTimer();
    EXPECT_TRUE(Idle()) << "a downloaded account is not due again";
    manager_.reset();
    ASSERT_TRUE(DeleteAccountsWhere(db_, "account_id=" + std::to_string(h)));
  }
}

TEST_F(JobFlowTest, ProgressStatesStayBetweenStartAndDone) {
  const std::int64_t h = Account(541, "Progress Helper");
  const std::int64_t w = Account(501, "Progress Window");
  Script(h, {"read", "send 3 12 40", "send 3 0 0", "send 3 150 100", "send 3 -5 10",
             "send 3 70000 100", "send 8", ResultBlock(-1), "drain"});
  const std::string id = std::to_string(w);
  Script(w, {"read", "read", "send 0 50 100 0 1 " + id, "send 0 75 100 0 1 " + id,
             "send 0 200 100 0 1 " + id, "send 0 0 0 0 1 " + id, "send 1 -1 1 " + id + " 0"});
  JobManager& jobs = Manager();
  ASSERT_EQ(jobs.StartJob(*view_.FindLine(h), false, false, false), 0);
  ASSERT_EQ(jobs.StartJob(*view_.FindLine(w), false, false, false), 0);
  RunUntilIdle();
  // 70000 is 4464 in 16 bits: 25 + 75 x 4464 / 100, kept below done.
  EXPECT_EQ(view_.StatesOf(h), (std::vector<int>{0, 25, 47, 25, 99, 25, 99, -1}));
  EXPECT_EQ(view_.StatesOf(w), (std::vector<int>{0, 25, 62, 81, 99, 25, -1}));
}

TEST_F(JobFlowTest, HelperResultThenImmediateExitStands) {
  const std::int64_t h = Account(541, "Plain Helper");
  Script(h, {"read", "send 8", ResultBlock(-1), "exit 0"});
  JobManager& jobs = Manager();
  ASSERT_EQ(jobs.StartJob(*view_.FindLine(h), true, false, false), 0);
  RunUntilIdle();
  EXPECT_EQ(view_.StateOf(h), kStateFailed);
  EXPECT_EQ(Page(h), "");
  EXPECT_EQ(JobRow(h).result, 1);
}

TEST_F(JobFlowTest, DeathWithoutReportWritesThePageAndFailsTheJobRow) {
  const std::int64_t w = Account(501, "Crashing Window");
  const std::int64_t m = Member(w, 502);
  Script(w, {"read", "read", "send 0 50 100 0 1 " + std::to_string(m), "exit 3"});
  JobManager& jobs = Manager();
  ASSERT_EQ(jobs.StartJob(*view_.FindLine(w), false, false, false), 0);
  RunUntilIdle();
  EXPECT_EQ(view_.StateOf(m), kStateNoReport);
  EXPECT_EQ(view_.StateOf(w), kStateNoReport) << "parents take the code too";
  EXPECT_EQ(Page(w), "MIME-Version: 1.0\r\nContent-Type: text/html;\r\n\r\n#PEC 0x3 (1)\r\nno DMP\r\n***");
  const CJobItem row = JobRow(w);
  EXPECT_EQ(row.result, 1);
  EXPECT_NE(row.endTime, 0);
}

// Each failed end is told once in log.txt and kept for the list until the account's next
// start: a download window's failure code, a helper's failure, a child that died.
TEST_F(JobFlowTest, AFailedJobSaysWhyInOneLogLineUntilItsNextStart) {
  StartLog();
  struct Case {
    std::int64_t program;
    const char* name;
    std::vector<std::string> script;  // "<id>" stands for the account id
    const char* words;
  };
  const Case cases[] = {
      {501, "Wrong Password", {"read", "read", "send 1 -51 1 <id> 0", "exit 0"}, "Download failed (code -51)"},
      {541, "Failing Helper", {"read", "send 8", ResultBlock(-1), "exit 0"}, "Download failed (code -1)"},
      {521, "Dying Window", {"read", "read", "exit 3"}, "The download ended without a report: #PEC 0x3 (1)"},
  };
  JobManager* jobs = nullptr;
  std::vector<std::int64_t> ids;
  for (const Case& c : cases) ids.push_back(Account(c.program, c.name));
  jobs = &Manager();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ScriptOf(ids[i], cases[i].script);
    ASSERT_EQ(jobs->StartJob(*view_.FindLine(ids[i]), true, false, false), 0);
    RunUntilIdle();
    const JobOutcome* outcome = jobs->LastFailure(ids[i]);
    ASSERT_NE(outcome, nullptr) << cases[i].name;
    EXPECT_EQ(JobOutcomeText(*outcome), cases[i].words);
  }
  const std::string log = LogText();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string line = std::string(cases[i].name) + " [" + std::to_string(ids[i]) + "]: " + cases[i].words + "\r\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "one line per failed job";
  }

  // The next start forgets the failure; a good end tells nothing.
  Script(ids[0], {"read", "read", "send 1 0 1 " + std::to_string(ids[0]) + " 0", "exit 0"});
  ASSERT_EQ(jobs->StartJob(*view_.FindLine(ids[0]), true, false, false), 0);
  EXPECT_EQ(jobs->LastFailure(ids[0]), nullptr);
  RunUntilIdle();
  EXPECT_EQ(jobs->LastFailure(ids[0]), nullptr);
  EXPECT_NE(jobs->LastFailure(ids[1]), nullptr);
  SetLogFilePath("");
}

// A job's process that ends without removing its temporary browser profile and cache
// folder (one that died, one killed after its report because it did not end): the main
// program removes both once it has reaped the process, and says so in log.txt.
TEST_F(JobFlowTest, TheTemporaryProfileOfAJobGoesWithItsProcessWhateverItsEnd) {
  StartLog();
  const struct {
    std::int64_t program;
    const char* name;
    std::vector<std::string> script;
  } cases[] = {
      {501, "Dying Window", {"read", "read", "tempfolders", "exit 3"}},
      {521, "Never ending Window", {"ignoreterm", "read", "read", "tempfolders", "send 1 -8 1 <id> 0", "hang"}},
  };
  std::vector<std::int64_t> ids;
  for (const auto& c : cases) ids.push_back(Account(c.program, c.name));
  JobManager& jobs = Manager();
  const std::filesystem::path folder = platform::JobFolder(data_.folder());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    ScriptOf(ids[i], cases[i].script);
    ASSERT_EQ(jobs.StartJob(*view_.FindLine(ids[i]), true, false, false), 0);
    ASSERT_EQ(jobs.jobs().size(), 1u);
    const pid_t pid = jobs.jobs().front()->pid();
    RunUntilIdle();
    const std::string log = LogText();
    for (const char* kind : {"profile", "cache"}) {
      const std::filesystem::path left = folder / (std::string(kind) + "-" + std::to_string(pid) + "-left");
      EXPECT_FALSE(std::filesystem::exists(left)) << left;
      EXPECT_NE(log.find("removed " + left.string() + ": the temporary browser " + kind + " of job process " +
                         std::to_string(pid) + ", which ended without removing it\r\n"),
                std::string::npos)
          << log;
    }
  }
  SetLogFilePath("");
}

TEST_F(JobFlowTest, StoppedHelperEndsStoppedAndIsNotStartedAgainBeforeItsInterval) {
  settings_.Set(109, "1");
  const std::int64_t h = Account(541, "Stopped Helper");
  Script(h, {"ignoreterm", "read", "send 3 1 4", "touch started", "drain", "send 8",
             ResultBlock(-2), "exit 0"});
  JobManager& jobs = Manager();
  jobs.StartDownloading(false);
  ASSERT_EQ(jobs.jobs().size(), 1u);
  ASSERT_TRUE(loop_.RunUntil([&] { return Exists("started"); }));
  ASSERT_TRUE(jobs.CancelAccount(h));
  EXPECT_NE(JobRow(h).cancelTime, 0);
  // A helper's row is the main program's: settled at the stop, so nothing leaves it running.
  EXPECT_EQ(JobRow(h).result, 1);
  EXPECT_NE(JobRow(h).endTime, 0);
  RunUntilIdle();
  EXPECT_EQ(view_.StateOf(h), kStateStopped);
  EXPECT_EQ(Received(h).back(), "EOF") << "a stop closes pipe 1";
  EXPECT_TRUE(jobs.schedulerArmed());
  EXPECT_TRUE(Idle()) << "neither retried nor rescheduled";
  jobs.OnSchedulerTimer();
  EXPECT_TRUE(Idle());
  EXPECT_EQ(JobRow(h).result, 1);

  // "Start Downloading" makes a stopped account due again. This run hangs and is
  // killed after the kill delay: it was stopped all the same (its snapshot says how it
  // ended).
  Script(h, {"ignoreterm", "read", "touch hanging", "hang"});
  jobs.StartDownloading(false);
  ASSERT_EQ(jobs.jobs().size(), 1u);
  ASSERT_TRUE(loop_.RunUntil([&] { return Exists("hanging"); }));
  jobs.StopAllJobs();
  EXPECT_FALSE(jobs.schedulerArmed());
  RunUntilIdle();
  EXPECT_EQ(view_.StateOf(h), kStateStopped);
  ASSERT_NE(jobs.LastFailure(h), nullptr);
  EXPECT_EQ(JobOutcomeText(*jobs.LastFailure(h)), "Download stopped");
  EXPECT_EQ(Page(h), "MIME-Version: 1.0\r\nContent-Type: text/html;\r\n\r\n"
                     "#PEC 0xffffffff (1)\r\nno DMP\r\n***");
  EXPECT_EQ(JobRow(h).result, 1);
}

// A download window stopped while it cannot report (its browser still starting, on a
// busy machine) is killed after the kill delay: a stopped job, its row ended.
TEST_F(JobFlowTest, AStoppedDownloadWindowThatIsKilledEndsStopped) {
  const std::int64_t w = Account(501, "Slow Window");
  Script(w, {"ignoreterm", "read", "read", "touch starting", "hang"});
  JobManager& jobs = Manager();
  jobs.StartDownloading(false);
  ASSERT_TRUE(loop_.RunUntil([&] { return Exists("starting"); }));
  jobs.StopAllJobs();
  RunUntilIdle();
  EXPECT_EQ(view_.StateOf(w), kStateStopped);
  ASSERT_NE(jobs.LastFailure(w), nullptr);
  EXPECT_EQ(JobOutcomeText(*jobs.LastFailure(w)), "Download stopped");
  const CJobItem row = JobRow(w);
  EXPECT_EQ(row.result, 1);
  EXPECT_NE(row.endTime, 0);
  EXPECT_NE(row.cancelTime, 0);
}

TEST_F(JobFlowTest, DownloadWindowStopCodeMeansStopped) {
  const std::int64_t w = Account(501, "Stopped Window");
  Script(w, {"read", "read", "touch started", "waitfile stop",
             "send 1 -4 1 " + std::to_string(w) + " 0", "exit 0"});
  JobManager& jobs = Manager();
  jobs.StartDownloading(false);
  ASSERT_TRUE(loop_.RunUntil([&] { return Exists("started"); }));
  jobs.CancelAccount(w);
  Touch("stop");
  RunUntilIdle();
  EXPECT_EQ(view_.StateOf(w), kStateStopped);
  EXPECT_NE(view_.FindLine(w)->jobEnd, 0) << "a stop stamps the end: the interval applies";
  EXPECT_TRUE(Idle());
}

TEST_F(JobFlowTest, FailedJobIsRetriedOnceAndManualJobsNever) {
  settings_.Set(109, "1");
  const std::int64_t w = Account(501, "Failing Window");
  Script(w, {"read", "read", "send 1 -1 1 " + std::to_string(w) + " 0", "exit 0"});
  JobManager& jobs = Manager();
  jobs.StartDownloading(false);
  RunUntilIdle();
  EXPECT_EQ(Received(w).size(), 4u) << "the first run and one retry";
  EXPECT_EQ(view_.StateOf(w), kStateFailed);
  EXPECT_EQ(view_.FindLine(w)->retryCount, 0);

  std::filesystem::remove(scripts_ / (std::to_string(w) + ".in"));
  jobs.StopSchedulerTimer();
  view_.FindLine(w)->downloadState = 0;
  jobs.OpenOrDownloadNow(view_.FindLine(w), false);
  RunUntilIdle();
  EXPECT_EQ(Received(w).size(), 2u) << "a manual job is not retried";
}

// "Open in Browser" starts a visible download window that is not watched; while the
// account downloads it is refused like "Download Now", and the download goes on with
// its own job row.
TEST_F(JobFlowTest, OpenInBrowserStartsAVisibleWindowButNeverDuringADownload) {
  const std::int64_t w = Account(501, "Downloading");
  const std::int64_t o = Account(521, "Opened");
  Script(w, {"read", "read", "touch w-started", "waitfile w-go", "send 1 0 1 " + std::to_string(w) + " 0",
             "exit 0"});
  Script(o, {"read", "read", "touch o-read", "waitfile o-closed", "exit 0"});
  JobManager& jobs = Manager();
  jobs.StopSchedulerTimer();

  jobs.OpenOrDownloadNow(view_.FindLine(o), true);
  ASSERT_TRUE(loop_.RunUntil([&] { return Exists("o-read"); }));
  std::vector<std::string> args;
  std::ifstream argsFile(scripts_ / (std::to_string(o) + ".args"));
  for (std::string line; std::getline(argsFile, line);) args.push_back(line);
  EXPECT_NE(std::find(args.begin(), args.end(), "--zbopen=1"), args.end()) << testing::PrintToString(args);
  EXPECT_EQ(Received(o), (std::vector<std::string>{std::to_string(::getpid()), std::to_string(JobRow(o).job_id)}));
  EXPECT_EQ(JobRow(o).result, 2);
  EXPECT_TRUE(jobs.jobs().empty()) << "a visible window is not a running download";
  EXPECT_EQ(view_.StateOf(o), 0);
  // Its window closed: its row ends, and no failure is made of it.
  Touch("o-closed");
  ASSERT_TRUE(loop_.RunUntil([&] { return JobRow(o).result != 2; }));
  EXPECT_EQ(JobRow(o).result, 0);
  EXPECT_NE(JobRow(o).endTime, 0);
  EXPECT_EQ(view_.StateOf(o), 0);

  ASSERT_EQ(jobs.StartJob(*view_.FindLine(w), true, false, false), 0);
  ASSERT_TRUE(loop_.RunUntil([&] { return Exists("w-started"); }));
  const CJobItem running = JobRow(w);
  for (const bool open : {true, false}) {
    jobs.OpenOrDownloadNow(view_.FindLine(w), open);
    ASSERT_FALSE(boxes_.boxes.empty());
    EXPECT_EQ(boxes_.boxes.back().text, LoadResString(61206));
    EXPECT_EQ(JobRow(w).job_id, running.job_id);
    EXPECT_EQ(JobRow(w).result, 2);
  }
  EXPECT_EQ(boxes_.boxes.size(), 2u);
  EXPECT_EQ(jobs.jobs().size(), 1u);
  Touch("w-go");
  RunUntilIdle();
  EXPECT_EQ(view_.StateOf(w), 100);
  EXPECT_EQ(JobRow(w).job_id, running.job_id);
}

TEST_F(JobFlowTest, AStartThatFailsShowsOneBoxAndDoesNotLoop) {
  const std::int64_t w = Account(501, "Missing Window");
  const std::int64_t y = Account(521, "Next Window");
  Script(y, {"read", "read", "send 1 0 1 " + std::to_string(y) + " 0", "exit 0"});
  JobManager& jobs = Manager("/nonexistent/zembostats");
  jobs.StartDownloading(false);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text.rfind("Error CP2\r\nFPh=", 0), 0u) << boxes_.boxes[0].text;
  EXPECT_EQ(view_.StateOf(w), kStateFailed);
  EXPECT_FALSE(std::filesystem::exists(scripts_ / (std::to_string(y) + ".args")))
      << "the pass ends after a failed start";
  EXPECT_EQ(JobRow(w).result, 1);
  jobs.OnSchedulerTimer();
  EXPECT_EQ(boxes_.boxes.size(), 2u) << "the next pass tries the other account, not this one";
  EXPECT_EQ(view_.StateOf(w), kStateFailed);
}

// A full disk when a job ends, in both engines: no box waits (the children are reaped
// at once), the status bar and the log say it once for the episode (the log when it has
// room again, if it had none), and the job rows are written when the disk has room.
TEST_F(JobFlowTest, AFullDiskIsSaidOnceWithoutABoxAndTheRowsAreWrittenWhenItHasRoom) {
  schedulerPeriod_ = std::chrono::milliseconds(50);
  const std::string logPath = (runtime_.path() / "log.txt").string();
  apptest::FullDiskSeam& disk = disk_;
  db_.SetSeam(&disk);
  for (const bool logHasRoom : {true, false}) {
    SCOPED_TRACE(logHasRoom ? "the log has room" : "the log has no room either");
    ASSERT_TRUE(CreateLogFile(logPath));
    SetLogFilePath(logHasRoom ? logPath : (runtime_.path() / "missing" / "log.txt").string());
    const std::string suffix = logHasRoom ? " 1" : " 2";
    const std::int64_t w = Account(501, "Window on a full disk" + suffix);
    const std::int64_t h = Account(541, "Helper on a full disk" + suffix);
    Script(w, {"read", "read", "send 1 0 1 " + std::to_string(w) + " 0", "exit 0"});
    Script(h, {"read", "send 8", ResultBlock(-1), "exit 0"});
    JobManager& jobs = Manager();
    ASSERT_EQ(jobs.StartJob(*view_.FindLine(w), true, false, false), 0);
    ASSERT_EQ(jobs.StartJob(*view_.FindLine(h), true, false, false), 0);
    disk.full = true;  // before the loop reads their reports
    RunUntilIdle();
    EXPECT_EQ(ui_.calls(), 0u) << (ui_.questions.empty() ? "" : ui_.questions[0]);
    EXPECT_TRUE(boxes_.boxes.empty());
    EXPECT_EQ(view_.StateOf(w), 100);
    EXPECT_EQ(view_.StateOf(h), kStateFailed);
    EXPECT_EQ(JobRow(w).result, 2);
    EXPECT_EQ(JobRow(h).result, 2);
    const std::string notice = DiskFullText(db_.Folder());
    ASSERT_FALSE(view_.statuses.empty());
    EXPECT_EQ(view_.statuses.back().notice, notice);

    SetLogFilePath(logPath);
    disk.full = false;
    ASSERT_TRUE(loop_.RunUntil([&] { return JobRow(w).result != 2 && JobRow(h).result != 2; }));
    EXPECT_EQ(JobRow(w).result, 0);
    EXPECT_EQ(JobRow(h).result, 1);
    EXPECT_NE(JobRow(w).endTime, 0);
    EXPECT_NE(JobRow(h).endTime, 0);
    EXPECT_EQ(view_.statuses.back().notice, "");
    std::string bytes;
    ASSERT_EQ(ReadFileToString(bytes, logPath), 0);
    const std::string log = Utf16LeToUtf8(bytes.substr(2));
    EXPECT_NE(log.find("| " + notice + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(notice), log.rfind(notice)) << "once an episode: " << log;
  }
  SetLogFilePath("");
}

// With the disk full when a job is due, the job does not start (it would have no row):
// no box, and its line, its tooltip's words and the status bar say why.
TEST_F(JobFlowTest, AJobWhoseRowCannotBeWrittenDoesNotStartAndSaysWhy) {
  schedulerPeriod_ = std::chrono::milliseconds(50);
  const std::int64_t w = Account(501, "No room to start");
  Script(w, {"read", "read", "send 1 0 1 " + std::to_string(w) + " 0", "exit 0"});
  apptest::FullDiskSeam& disk = disk_;
  disk.full = true;
  db_.SetSeam(&disk);
  JobManager& jobs = Manager();
  jobs.StartDownloading(false);
  jobs.StopSchedulerTimer();
  EXPECT_FALSE(Exists(std::to_string(w) + ".args")) << "no child started";
  EXPECT_EQ(ui_.calls(), 0u);
  EXPECT_TRUE(boxes_.boxes.empty());
  EXPECT_EQ(view_.StateOf(w), kStateFailed);
  const JobOutcome* outcome = jobs.LastFailure(w);
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(JobOutcomeText(*outcome), "The download could not start: " + DiskFullText(db_.Folder()));
  EXPECT_EQ(view_.statuses.back().notice, DiskFullText(db_.Folder()));

  // Room again: the status bar says nothing more, and the next start has its row.
  disk.full = false;
  ASSERT_TRUE(loop_.RunUntil([&] { return view_.statuses.back().notice.empty(); }));
  EXPECT_EQ(JobRow(w).job_id, 0) << "the row that told is taken back";
  ASSERT_EQ(jobs.StartJob(*view_.FindLine(w), true, false, false), 0);
  RunUntilIdle();
  EXPECT_EQ(view_.StateOf(w), 100);
}

// A stop that cannot be written into a download window's row (the window reads its stop
// there) reaches the window as SIGTERM: it ends now, not after the kill delay; the row
// gets the stop and the end once the disk has room.
TEST_F(JobFlowTest, AStopThatCannotBeWrittenReachesTheWindowAtOnce) {
  killDelay_ = std::chrono::minutes(10);
  schedulerPeriod_ = std::chrono::milliseconds(50);
  const std::int64_t w = Account(501, "Stopped on a full disk");
  Script(w, {"read", "read", "touch started", "hang"});
  apptest::FullDiskSeam& disk = disk_;
  db_.SetSeam(&disk);
  JobManager& jobs = Manager();
  struct KillLeft {
    JobManager& jobs;
    ~KillLeft() { jobs.KillAllJobs(); }  // a failed run leaves no child behind
  } killLeft{jobs};
  ASSERT_EQ(jobs.StartJob(*view_.FindLine(w), false, false, false), 0);
  ASSERT_TRUE(loop_.RunUntil([&] { return Exists("started"); }));
  disk.full = true;
  ASSERT_TRUE(jobs.CancelAccount(w));
  RunUntilIdle();  // its guard is far shorter than the kill delay
  EXPECT_EQ(view_.StateOf(w), kStateStopped);
  EXPECT_EQ(ui_.calls(), 0u);
  disk.full = false;
  ASSERT_TRUE(loop_.RunUntil([&] { return JobRow(w).result == 1; }));
  EXPECT_NE(JobRow(w).cancelTime, 0);
  EXPECT_NE(JobRow(w).endTime, 0);
}

// Rows the disk refused are held with each column's newest value: a later write of a
// held row joins it, and a row still refused keeps no other back. The two stopped
// helpers' rows get their stop (at t1) and then their end (at t2); with room for one of
// them only, that one ends at t2, and room for both leaves it there.
TEST_F(JobFlowTest, HeldRowsAreWrittenWithTheirNewestValues) {
  schedulerPeriod_ = std::chrono::milliseconds(50);
  FakeClock clock;
  const std::int64_t a = Account(541, "Held first");
  const std::int64_t b = Account(541, "Held second");
  for (const std::int64_t id : {a, b})
    Script(id, {"ignoreterm", "read", "send 3 1 4", "touch started-" + std::to_string(id), "waitfile end",
                "send 8", ResultBlock(-2), "exit 0"});
  PartlyFullDiskSeam& disk = disk_;
  db_.SetSeam(&disk);
  JobManager& jobs = Manager();
  ASSERT_EQ(jobs.StartJob(*view_.FindLine(a), true, false, false), 0);
  ASSERT_EQ(jobs.StartJob(*view_.FindLine(b), true, false, false), 0);
  ASSERT_TRUE(loop_.RunUntil([&] {
    return Exists("started-" + std::to_string(a)) && Exists("started-" + std::to_string(b));
  }));
  const std::int64_t rowA = JobRow(a).job_id;
  ASSERT_LT(rowA, JobRow(b).job_id) << "the held row that stays refused comes first";

  disk.full = true;
  const std::int64_t t1 = FakeClock::ms += 60'000;
  ASSERT_TRUE(jobs.CancelAccount(a));
  ASSERT_TRUE(jobs.CancelAccount(b));
  EXPECT_EQ(JobRow(b).result, 2);

  disk.full = false;
  disk.refusedJob = rowA;
  const std::int64_t t2 = FakeClock::ms += 60'000;
  Touch("end");
  RunUntilIdle();
  EXPECT_EQ(view_.StateOf(b), kStateStopped);
  EXPECT_EQ(JobRow(a).result, 2) << "its disk has no room yet";
  EXPECT_EQ(JobRow(b).result, 1);
  EXPECT_EQ(JobRow(b).cancelTime, t1 / 1000);
  EXPECT_EQ(JobRow(b).endTime, t2) << "the end, not the stop";

  disk.refusedJob = 0;
  ASSERT_TRUE(loop_.RunUntil([&] { return JobRow(a).result != 2; }));
  for (const std::int64_t id : {a, b}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(JobRow(id).result, 1);
    EXPECT_EQ(JobRow(id).cancelTime, t1 / 1000);
    EXPECT_EQ(JobRow(id).endTime, t2);
  }
  EXPECT_EQ(view_.statuses.back().notice, "");
}

// What is still held when the jobs go (the program ends on a full disk) waits in its
// files, and the next start writes it as it was: a success stays a success. Either file
// will do: the data folder's once a logout emptied the runtime folder, the runtime
// folder's when the full disk had no room for the data folder's.
TEST_F(JobFlowTest, RowsHeldAtTheEndAreWrittenAsTheyWereAtTheNextStart) {
  schedulerPeriod_ = std::chrono::milliseconds(50);
  held_ = {std::filesystem::path(data_.folder()) / "held-job-rows", runtime_.path() / "instance.rows"};
  PartlyFullDiskSeam& disk = disk_;
  db_.SetSeam(&disk);
  const struct {
    const char* what;
    bool file, spare;  // what is left of the files at the next start
  } cases[] = {{"both files", true, true},
               {"the runtime folder emptied by a logout", true, false},
               {"no room for the data folder's file", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int64_t w = Account(501, std::string("Done on a full disk, ") + c.what);
    Script(w, {"read", "read", "send 1 0 1 " + std::to_string(w) + " 0", "exit 0"});
    Manager();
    ASSERT_EQ(manager_->StartJob(*view_.FindLine(w), true, false, false), 0);
    disk.full = true;
    RunUntilIdle();
    EXPECT_EQ(view_.StateOf(w), 100);
    const std::int64_t job = JobRow(w).job_id;
    ASSERT_EQ(HeldInFile().count(job), 1u);
    const CJobItem held = HeldInFile().at(job).row;
    EXPECT_EQ(held.result, 0);
    EXPECT_NE(held.endTime, 0);
    EXPECT_EQ(ReadHeldJobRowsFile(held_.spare, db_.secretKey()).held.rows, HeldInFile());

    manager_.reset();
    EXPECT_EQ(JobRow(w).result, 2) << "the disk is still full";
    ASSERT_EQ(HeldInFile().count(job), 1u);
    if (!c.file) std::filesystem::remove(held_.file);
    if (!c.spare) std::filesystem::remove(held_.spare);

    disk.full = false;
    Manager();
    EXPECT_EQ(JobRow(w).result, 0);
    EXPECT_EQ(JobRow(w).endTime, held.endTime);
    EXPECT_FALSE(std::filesystem::exists(held_.file)) << "nothing is held any more";
    EXPECT_FALSE(std::filesystem::exists(held_.spare));
    manager_.reset();
  }
}

// Rows held for a database are never written into another: once a restore has put
// another file in place of stats.db, they are dropped (logged) and their files go; the
// restored database's row keeps its values.
TEST_F(JobFlowTest, RowsHeldForADatabaseAreNotWrittenIntoTheOneRestoredOverIt) {
  schedulerPeriod_ = std::chrono::milliseconds(50);
  held_ = {std::filesystem::path(data_.folder()) / "held-job-rows", runtime_.path() / "instance.rows"};
  StartLog();
  const std::int64_t w = Account(501, "Done before a restore");
  Script(w, {"read", "read", "send 1 0 1 " + std::to_string(w) + " 0", "exit 0"});
  PartlyFullDiskSeam& disk = disk_;
  db_.SetSeam(&disk);
  Manager();
  ASSERT_EQ(manager_->StartJob(*view_.FindLine(w), true, false, false), 0);
  disk.full = true;
  RunUntilIdle();
  const std::int64_t job = JobRow(w).job_id;
  ASSERT_EQ(HeldInFile().count(job), 1u);

  // The restore: a copy of the file takes its place while the database is closed.
  db_.Close();
  std::filesystem::copy_file(data_.db_path(), data_.db_path() + ".restored");
  std::filesystem::rename(data_.db_path() + ".restored", data_.db_path());
  ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
  disk.full = false;
  ASSERT_TRUE(loop_.RunUntil([&] { return !std::filesystem::exists(held_.file); })) << "the rows are let go";
  EXPECT_FALSE(std::filesystem::exists(held_.spare));
  EXPECT_EQ(JobRow(w).result, 2) << "the restored database's row as it was";
  EXPECT_NE(LogText().find("Held job rows of job " + std::to_string(job) + " dropped: they were held for another database"),
            std::string::npos)
      << LogText();
  SetLogFilePath("");
}

// A job whose row the start found running, its outcome not kept, says so for its
// account, and is no failure.
TEST_F(JobFlowTest, AJobWhoseOutcomeWasNotKeptSaysSo) {
  const std::int64_t w = Account(501, "Outcome not kept");
  CJobItem row;
  row.account_id = w;
  row.startTime = 1000;
  row.endTime = 2000;
  row.result = kJobResultNotKept;
  ASSERT_TRUE(row.InsertWithId(db_));
  JobManager& jobs = Manager();
  ASSERT_NE(jobs.LastFailure(w), nullptr);
  EXPECT_FALSE(IsFailedState(jobs.LastFailure(w)->state));
  EXPECT_EQ(JobOutcomeText(*jobs.LastFailure(w)),
            "The outcome of the download was not kept: Zembo Stats ended before it could store it");
}

TEST_F(JobFlowTest, OneJobAtATimeWithSetting102) {
  settings_.Set(102, "1");
  const std::int64_t w = Account(501, "First");
  const std::int64_t y = Account(521, "Second");
  Script(w, {"read", "read", "touch w-started", "waitfile w-go",
             "send 1 0 1 " + std::to_string(w) + " 0", "exit 0"});
  Script(y, {"read", "read", "send 1 0 1 " + std::to_string(y) + " 0", "exit 0"});
  JobManager& jobs = Manager();
  jobs.StartDownloading(false);
  ASSERT_TRUE(loop_.RunUntil([&] { return Exists("w-started"); }));
  EXPECT_EQ(jobs.jobs().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(scripts_ / (std::to_string(y) + ".args")));
  Touch("w-go");
  loop_.RunUntil([&] { return view_.StateOf(y) == 100 && Idle(); });
  EXPECT_EQ(view_.StateOf(w), 100);
}

TEST_F(JobFlowTest, AFinishedJobsProcessHoldsItsSlotUntilItEnds) {
  // A download window writes its final report, then takes a while to end (its browser
  // closing). With one job at a time the next account waits for that end.
  settings_.Set(102, "1");
  const std::int64_t w = Account(501, "Slow to end");
  const std::int64_t y = Account(521, "Next");
  Script(w, {"read", "read", "send 1 0 1 " + std::to_string(w) + " 0", "waitfile w-exit", "exit 0"});
  Script(y, {"read", "read", "send 1 0 1 " + std::to_string(y) + " 0", "exit 0"});
  JobManager& jobs = Manager();
  jobs.StartDownloading(false);
  const auto yStarted = [&] { return JobRow(y).job_id != 0; };
  ASSERT_TRUE(loop_.RunUntil([&] { return view_.StateOf(w) == 100 && (jobs.jobs().empty() || yStarted()); }));
  EXPECT_FALSE(yStarted()) << "the first child still runs";
  EXPECT_EQ(jobs.endingJobs(), 1);
  jobs.OnSchedulerTimer();
  EXPECT_FALSE(yStarted()) << "a scheduler pass counts the ending child too";

  Touch("w-exit");
  ASSERT_TRUE(loop_.RunUntil([&] { return view_.StateOf(y) == 100 && Idle(); }));
  EXPECT_EQ(view_.StateOf(w), 100);
}

TEST_F(JobFlowTest, AFinishedJobsProcessThatDoesNotEndIsKilledAfterTheKillDelay) {
  settings_.Set(102, "1");
  const std::int64_t w = Account(501, "Never ends");
  const std::int64_t y = Account(521, "Next");
  Script(w, {"ignoreterm", "read", "read", "send 1 0 1 " + std::to_string(w) + " 0", "hang"});
  Script(y, {"read", "read", "send 1 0 1 " + std::to_string(y) + " 0", "exit 0"});
  JobManager& jobs = Manager();
  jobs.StartDownloading(false);
  ASSERT_TRUE(loop_.RunUntil([&] { return view_.StateOf(y) == 100 && Idle(); }));
  EXPECT_EQ(view_.StateOf(w), 100) << "the job's result stands";
  EXPECT_EQ(Page(w), "");
}

TEST_F(JobFlowTest, AChildStalledInsideAMessageDoesNotBlockTheLoop) {
  const std::int64_t w = Account(501, "Stalled");
  const std::int64_t y = Account(521, "Lively");
  Script(w, {"read", "read", "partial 134 20", "hang"});
  Script(y, {"read", "read", "sleep 50", "send 1 0 1 " + std::to_string(y) + " 0", "exit 0"});
  JobManager& jobs = Manager();
  jobs.StartDownloading(false);
  ASSERT_EQ(jobs.jobs().size(), 2u);
  ASSERT_TRUE(loop_.RunUntil([&] { return view_.StateOf(y) == 100 && jobs.jobs().size() == 1; }));
  EXPECT_FALSE(jobs.RequestClose());
  RunUntilIdle();
  EXPECT_EQ(view_.StateOf(w), kStateStopped) << "the close stopped it; it was killed after the kill delay";
  EXPECT_EQ(view_.closes, 1) << "closing waited for the last job";
}

TEST_F(JobFlowTest, UnreadableResultBlockEndsTheJobWithADump) {
  const std::int64_t h = Account(541, "Dumped Helper");
  Script(h, {"read", "send 8", "sendhex 640000000100", "drain", "exit 0"});
  boxes_.answers = {IDYES};
  JobManager& jobs = Manager();
  ASSERT_EQ(jobs.StartJob(*view_.FindLine(h), false, false, false), 0);
  RunUntilIdle();
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  const std::string dump = "Plain Helper Program: sid=541, l=6\r\n64,00,00,00,01,00,";
  EXPECT_EQ(boxes_.boxes[0].text, dump);
  EXPECT_EQ(boxes_.boxes[0].style, unsigned{MB_YESNO | MB_ICONERROR});
  EXPECT_EQ(boxes_.clipboard, (std::vector<std::string>{dump}));
  EXPECT_EQ(view_.StateOf(h), kStateNoReport);
}

TEST_F(JobFlowTest, AnExitSeenWhileABoxIsOpenEndsTheJobOnce) {
  const std::int64_t h = Account(541, "Exiting Helper");
  Script(h, {"read", "send 8", "sendhex 640000000100", "exit 0"});
  JobManager& jobs = Manager();
  // The box's own loop dispatches until the child's end has been seen.
  boxes_.onBox = [&] {
    loop_.RunNested([&] { return jobs.jobs().empty() || jobs.jobs().front()->exited; });
  };
  ASSERT_EQ(jobs.StartJob(*view_.FindLine(h), false, false, false), 0);
  RunUntilIdle();
  const std::vector<int> states = view_.StatesOf(h);
  EXPECT_EQ(std::count(states.begin(), states.end(), kStateNoReport), 1);
  EXPECT_EQ(sink_.downloaded.size(), 1u);
  EXPECT_EQ(Page(h), "") << "the result block came: no death page";
}

TEST_F(JobFlowTest, TheRealHelperAnswersAndExplainsAStartFailure) {
  // The real program as the helper child, on this data folder and its key file.
  testsupport::TempDir config;
  std::filesystem::create_directories(config / "zembostats");
  std::string hex;
  for (unsigned char c : testsupport::TestDatabaseKey()) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  std::ofstream(config / "zembostats" / "stats.key") << hex << "\n";
  // Private, as the key file and its folder must be.
  std::filesystem::permissions(config / "zembostats", std::filesystem::perms::owner_all);
  std::filesystem::permissions(config / "zembostats" / "stats.key",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ::setenv("ZEMBO_HOME", data_.folder().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  const std::int64_t h = Account(541, "Real Helper");
  JobManager& jobs = Manager(ZEMBO_TEST_CHILD, ZEMBO_STATS_EXE);
  ASSERT_EQ(jobs.StartJob(*view_.FindLine(h), false, false, false), 0);
  RunUntilIdle();
  EXPECT_EQ(view_.StateOf(h), kStateFailed) << "answered, not ended without a report";
  // The failed job leaves its own snapshot, never the page of a death without a report.
  EXPECT_EQ(Page(h).find("#PEC"), std::string::npos) << Page(h);

  // Without its key the helper cannot open the database: it says why in its crash
  // text and ends; the job ended without a report.
  std::filesystem::remove(config / "zembostats" / "stats.key");
  ASSERT_EQ(jobs.StartJob(*view_.FindLine(h), false, false, false), 0);
  RunUntilIdle();
  EXPECT_EQ(view_.StateOf(h), kStateNoReport);
  std::string crash;
  ReadFileToString(crash, platform::GetJobLogPath(platform::kJobCrashText, h, data_.folder()).string());
  EXPECT_NE(crash.find("stats.key"), std::string::npos) << crash;
  ::unsetenv("ZEMBO_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(JobFlowTest, ResultBlockCutShortShowsTheReadDiagnostic) {
  const std::int64_t h = Account(541, "Cut Helper");
  Script(h, {"read", "send 8", "partial 134 20", "exit 0"});
  JobManager& jobs = Manager();
  ASSERT_EQ(jobs.StartJob(*view_.FindLine(h), false, false, false), 0);
  RunUntilIdle();
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, "TD:\r\n!RPM#2(0)(0/134,20)\r\n");
  EXPECT_EQ(view_.StateOf(h), kStateNoReport) << "the job ends when the process does";
}

TEST_F(JobFlowTest, FewerRowsThanItemsFailsTheJob) {
  const std::int64_t s = Account(551, "Screens");
  const std::int64_t first = Member(s, 552);
  const std::int64_t second = Member(s, 553);
  Script(s, {"read", "send 8", ResultBlock(100), "read", "send 8",
             ResultBlock(100, {{first, 10}}), "drain", "exit 0"});
  JobManager& jobs = Manager();
  ASSERT_EQ(jobs.StartJob(*view_.FindLine(s), false, false, false), 0);
  RunUntilIdle();
  const std::vector<std::string> in = Received(s);
  ASSERT_GE(in.size(), 2u);
  HelperJobRequest request;
  ASSERT_TRUE(DecodeHelperJobRequest(in[1], request));
  ASSERT_EQ(request.items.size(), 2u) << "members of one screen go together";
  EXPECT_EQ(request.items[1].account.accitem_id, second);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, "Err $JDDC *Screen Program; 552,2,1");
  EXPECT_EQ(view_.StateOf(first), kStateFailed);
}

// The reason the list shows is the job log's failure line, whatever the job wrote after
// it (its timing lines at its end, a browser's notes); without one, the last line that
// is not a timing line.
TEST(JobLogReason, TheFailureLineWhateverFollowsIt) {
  const std::string failed = "Failed: line 15 (OpMatchPageHtml), code -51: the page did not match.";
  const std::string times = "times: navigation 72.4 ms http://127.0.0.1/\ntimes total: navigation=72.4/1\n";
  struct Case {
    std::string log;
    std::string reason;
  };
  const Case cases[] = {
      {"\r\n10 | 15 | 1:00:00 PM | -51 |T \r\n  " + failed + " \r\n" + times, failed},
      {"Failed: code -1: first.\r\n" + failed + "\r\nthe browser used 1700 MB\n" + times, failed},
      {"invalid proxy address: unknown scheme \"ftp\"\n" + times, "invalid proxy address: unknown scheme \"ftp\""},
      {times, ""},
      {"", ""},
      {"\n\r\n", ""},
      {"Failed: " + std::string(700, 'x') + "\n", "Failed: " + std::string(589, 'x') + "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(JobLogReason(c.log), c.reason) << c.log;
}

}  // namespace
