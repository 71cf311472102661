// The helper's job runner on a temporary stats.db with the fixture's programs and a
// scripted page: entry choice, the date-range download and its saves, sub-accounts,
// sub-item levels, payouts, result codes and the bytes that go back to the main program.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "db/AccParams.h"
#include "db/Base64.h"
#include "db/Accounts.h"
#include "db/Constants.h"
#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/HelperJobBlocks.h"
#include "db/KeyProvider.h"
#include "db/Payouts.h"
#include "db/Schema.h"
#include "db/StatsData.h"
#include "db/TextUtil.h"
#include "helper/EngineWindow.h"
#include "platform/DataPaths.h"
#include "platform/JobFiles.h"
#include "tests/helper/FakePage.h"
#include "tests/support/FullDiskSeam.h"
#include "tests/support/TempDir.h"

namespace {

using namespace helper;
using helpertest::FakePage;
using helpertest::TestStop;

int Day(int y, int m, int d) { return DateToDayNumber(y, m, d); }

// 2024-03-10 18:00 UTC: the helper's today is 10 March.
std::chrono::system_clock::time_point FixedNow() {
  using namespace std::chrono;
  return sys_days{year{2024} / 3 / 10} + hours{18};
}

class FakeChannel : public HelperChannel {
 public:
  std::deque<std::string> requests;
  std::vector<std::pair<int, int>> progress;
  std::vector<std::string> blocks;
  bool failWrites = false;
  bool ReadRequest(std::string& body, std::string&) override {
    if (requests.empty()) return false;
    body = requests.front();
    requests.pop_front();
    return true;
  }
  void SendProgress(int done, int total) override { progress.emplace_back(done, total); }
  bool SendResult(const std::string& block, std::string& log) override {
    if (failWrites) {
      log += "!SPM#1(32)(0)\r\n";
      return false;
    }
    blocks.push_back(block);
    return true;
  }
  HelperJobResult Last() const {
    HelperJobResult result;
    EXPECT_FALSE(blocks.empty());
    if (!blocks.empty()) {
      EXPECT_TRUE(DecodeHelperJobResult(blocks.back(), result));
    }
    return result;
  }
};

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetNowFunction(&FixedNow);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    std::filesystem::create_directories(dir_ / "run");
    folder_ = platform::FolderText(dir_.path());
    ASSERT_EQ(CreateStatsDatabase(folder_, keys_), "");
    std::filesystem::copy_file(ZEMBO_FIXTURE_EDF, dir_ / "zembo.edf");
    ASSERT_EQ(db_.Open(folder_, keys_), "");
    ASSERT_TRUE(LoadCurrencies(db_));
    Add(40, 40, 10, "Runner");
    Add(41, 40, 11, "Runner - days");
    Add(42, 40, 12, "Runner - list");
    Add(43, 40, 13, "Runner - levels");
    Add(44, 40, 14, "Runner - sub-accounts");
    ASSERT_TRUE(SetAccParam(db_, "login", "me", true, 40));
    ASSERT_TRUE(SetAccParam(db_, "pass", "secret-pass", true, 40));
  }
  void TearDown() override {
    SetNowFunction(nullptr);
    ::unsetenv("XDG_RUNTIME_DIR");
  }

  void Add(std::int64_t id, std::int64_t account, std::int64_t system, std::string name,
           std::string subVal = {}, std::string subName = {}, int deleted = 0) {
    CAccountItem item;
    item.accitem_id = id;
    item.account_id = account;
    item.system_id = system;
    item.aname = std::move(name);
    item.active = 1;
    item.uactivedate = Day(2024, 3, 1);
    item.subVal = std::move(subVal);
    item.subName = std::move(subName);
    item.deleted = deleted;
    ASSERT_TRUE(InsertAccountRow(db_, item));
  }
  void Stat(std::int64_t id, int day, std::int64_t sales) {
    CStatRow row(day);
    row.accitem_id = id;
    row.salesNum = sales;
    ASSERT_TRUE(row.Insert(db_));
  }
  std::vector<CStatRow> Stats(std::int64_t id) {
    std::vector<CStatRow> rows;
    EXPECT_TRUE(LoadStatRowsWhere(rows, db_, "accitem_id=" + std::to_string(id) + " ORDER BY sdate"));
    return rows;
  }
  std::string Request(std::vector<std::int64_t> ids, bool payouts = false) {
    HelperJobRequest request;
    for (std::int64_t id : ids) {
      CItemDesc item;
      EXPECT_TRUE(item.account.LoadById(db_, id));
      EXPECT_TRUE(item.program.LoadById(db_, item.account.system_id));
      request.items.push_back(item);
    }
    request.payouts = payouts;
    return EncodeHelperJobRequest(request);
  }
  CEngineWndBase::After RunRequest(std::vector<std::int64_t> ids, bool payouts = false) {
    channel_.requests.push_back(Request(std::move(ids), payouts));
    return window().OnRunJobList();
  }
  EngineWindow& window() {
    if (!window_) {
      EngineWindowOptions options;
      options.helper = options_;
      options.dataDir = dir_.path();
      window_ = std::make_unique<EngineWindow>(db_, channel_, &page_, network_, &stop_, options);
    }
    return *window_;
  }
  std::string Snapshot() { return JobFile(platform::kJobSnapshot); }
  std::string JobLog() { return JobFile(platform::kJobLog); }
  std::string JobFile(int kind) {
    std::string text;
    ReadFileToString(text, platform::GetJobLogPath(kind, 40, dir_.path()).string());
    return text;
  }

  testsupport::TempDir dir_;
  std::string folder_;
  FixedKeyProvider keys_{"helper-test-key", std::string(zbconst::kDefaultDefinitionsKey)};
  CStatsData db_;
  FakePage page_;
  NetworkSettings network_;
  TestStop stop_;
  FakeChannel channel_;
  HelperOptions options_;
  std::unique_ptr<EngineWindow> window_;
};

TEST_F(RunnerTest, LoginEntryAndTheResultBytes) {
  page_.doc().bodyText = "hello, me";  // "{{-greeting}}, {{=login}}"
  EXPECT_EQ(RunRequest({40}), CEngineWndBase::After::WaitForRequest);
  ASSERT_EQ(channel_.blocks.size(), 1u);
  EXPECT_EQ(channel_.blocks[0], std::string("\x64\x00\x00\x00\x00\x00", 6));  // 100, no rows
  EXPECT_TRUE(window().logText().empty());  // emptied after a job that goes on
  EXPECT_EQ(Snapshot(), "");                // none without the log-run flag

  // The same login failing: -1, the snapshot with the log, and the helper closes.
  page_.doc().bodyText = "sign in";
  EXPECT_EQ(RunRequest({40}), CEngineWndBase::After::Close);
  EXPECT_EQ(channel_.Last().code, kHelperJobFailed);
  const std::string snapshot = Snapshot();
  EXPECT_NE(snapshot.find("10:"), std::string::npos) << snapshot;
  EXPECT_NE(snapshot.find(" EC(-1) E(&gt;0/10 &lt;&lt;-1\r\n) DM(-1)"), std::string::npos) << snapshot;
}

TEST_F(RunnerTest, AFailedJobSaysInWordsWhatFailedWithTheTextInClear) {
  page_.doc().bodyText = "Wrong password secret-pass";
  EXPECT_EQ(RunRequest({40}), CEngineWndBase::After::Close);
  const std::string snapshot = Snapshot();
  // The page text as it stands (secrets masked), not scrambled; the failing line's trace.
  EXPECT_NE(snapshot.find("Failed: line 10 (OpMatchPageText), code -1: the page did not match the pattern of "
                          "OpMatchPageText or OpMatchPageHtml. Text involved: \"Wrong password ***\""),
            std::string::npos)
      << snapshot;
  EXPECT_NE(snapshot.find("10 | 10 | "), std::string::npos) << snapshot;
  EXPECT_EQ(snapshot.find("secret-pass"), std::string::npos);
  // The job's log file, which the account list reads, gets the same lines.
  const std::string log = JobLog();
  EXPECT_NE(log.find("10 | 10 | "), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("Text involved: \"Wrong password ***\"\r\n")) << log;
  EXPECT_EQ(log.find("secret-pass"), std::string::npos);
}

// A page gone because the job's memory ceiling ended the browser: the failure line says
// so, in the snapshot and the log file.
TEST_F(RunnerTest, ABrowserEndedByTheMemoryCeilingSaysSoInTheFailureLine) {
  page_.crashed = true;
  page_.endReason = "the browser used 1700 MB, more than the job's limit of 1536 MB: it was ended";
  EXPECT_EQ(RunRequest({40}), CEngineWndBase::After::Close);
  EXPECT_EQ(channel_.Last().code, kHelperJobFailed);
  const std::string line = "code -49 \"#eini\": the page's renderer process or the whole browser ended: " +
                           page_.endReason + ".";
  EXPECT_NE(Snapshot().find(line), std::string::npos) << Snapshot();
  EXPECT_TRUE(JobLog().ends_with("\r\nFailed: " + line + "\r\n")) << JobLog();
}

TEST_F(RunnerTest, EmptyRequestOrNoRequestClosesWithoutAResult) {
  channel_.requests.push_back(EncodeHelperJobRequest({}));
  EXPECT_EQ(window().OnRunJobList(), CEngineWndBase::After::Close);
  EXPECT_EQ(window().OnRunJobList(), CEngineWndBase::After::Close);  // end of file
  EXPECT_TRUE(channel_.blocks.empty());
}

TEST_F(RunnerTest, StopGivesMinusTwoAndCloses) {
  stop_.stop = true;
  page_.doc().bodyText = "hello, me";
  EXPECT_EQ(RunRequest({40}), CEngineWndBase::After::Close);
  EXPECT_EQ(channel_.Last().code, kHelperJobStopped);
}

TEST_F(RunnerTest, UnwritableResultWritesTheSnapshotAndCloses) {
  channel_.failWrites = true;
  page_.doc().bodyText = "hello, me";
  EXPECT_EQ(RunRequest({40}), CEngineWndBase::After::Close);
  EXPECT_NE(Snapshot().find("!SPM#1"), std::string::npos);
}

// The page's address holds a session that the page's text says: the failure line, the
// log and the snapshot mask it there too, and keep the page's words.
TEST_F(RunnerTest, ThePagesAddressSecretsAreMaskedWhereThePageSaysThem) {
  page_.doc().url = "http://site.test/home?sid=SessSecret2&keyword=summer";
  page_.doc().bodyText = "Wrong password; session SessSecret2; summer";
  EXPECT_EQ(RunRequest({40}), CEngineWndBase::After::Close);
  EXPECT_TRUE(JobLog().ends_with("Text involved: \"Wrong password; session ***; summer\"\r\n")) << JobLog();
  EXPECT_EQ(Snapshot().find("SessSecret2"), std::string::npos) << Snapshot();
}

TEST_F(RunnerTest, SecretsAreMaskedInTheSnapshot) {
  page_.doc().bodyInner = "<input value=\"secret-pass\">";
  page_.doc().bodyText = "no";
  RunRequest({40});
  const std::string snapshot = Snapshot();
  EXPECT_EQ(snapshot.find("secret-pass"), std::string::npos);
  EXPECT_NE(snapshot.find("<input value=\"***\">"), std::string::npos) << snapshot;
}

// The Part's example: stored rows from the first day held 9 sales, the download holds
// 13: the result row holds 4. Chunks of one day from the last stored day on, then the
// pass for tomorrow.
TEST_F(RunnerTest, RangeEntrySavesChunksAndReportsTheDifference) {
  Stat(41, Day(2024, 3, 6), 2);
  Stat(41, Day(2024, 3, 7), 9);
  page_.doc().bodyInner = "<i>2024-03-08:5</i><i>2024-03-09:7</i><i>2024-03-10:1</i>";
  EXPECT_EQ(RunRequest({41}), CEngineWndBase::After::WaitForRequest);
  const HelperJobResult result = channel_.Last();
  EXPECT_EQ(result.code, kHelperJobDone);
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.rows[0].salesNum, 13 - 9);
  EXPECT_EQ(result.rows[0].accitem_id, 41);
  // today - D0 + 2 = 5; one progress report per chunk up to today, then the last one.
  EXPECT_EQ(channel_.progress, (std::vector<std::pair<int, int>>{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {4, 5}}));
  const std::vector<CStatRow> rows = Stats(41);
  std::vector<std::pair<int, std::int64_t>> days;
  for (const CStatRow& r : rows) days.emplace_back(r.sDate, r.salesNum);
  // 7 March was written as a zero day, then deleted as the zero day before the next
  // chunk; tomorrow's (empty) pass leaves its zero row.
  EXPECT_EQ(days, (std::vector<std::pair<int, std::int64_t>>{{Day(2024, 3, 6), 2},
                                                             {Day(2024, 3, 8), 5},
                                                             {Day(2024, 3, 9), 7},
                                                             {Day(2024, 3, 10), 1},
                                                             {Day(2024, 3, 11), 0}}));
  for (const CStatRow& r : rows)
    if (r.sDate >= Day(2024, 3, 7)) { EXPECT_GT(r.mtime, 0); }
}

TEST_F(RunnerTest, ARangeStartsADayEarlierAfterAZeroDay) {
  Stat(41, Day(2024, 3, 8), 3);
  Stat(41, Day(2024, 3, 9), 0);
  page_.doc().bodyInner = "";
  options_.logRun = true;
  RunRequest({41});
  EXPECT_EQ(channel_.Last().code, kHelperJobDone);
  // The header record lists the item; the first chunk is 8 March.
  const std::string snapshot = Snapshot();
  EXPECT_NE(snapshot.find("|T 00. 41(Runner - days||)(" + std::to_string(Day(2024, 3, 1)) + ")"), std::string::npos)
      << snapshot;
  EXPECT_NE(snapshot.find("|T " + std::to_string(Day(2024, 3, 8)) + "-" + std::to_string(Day(2024, 3, 8))),
            std::string::npos);
  EXPECT_NE(snapshot.find("OK (jcnt=1,s=1,d=0)"), std::string::npos);
}

TEST_F(RunnerTest, FirstDayValueDropsEarlierRows) {
  options_.firstDay = Day(2024, 3, 9);
  page_.doc().bodyInner = "<i>2024-03-09:7</i><i>2024-03-10:1</i>";
  RunRequest({41});
  EXPECT_EQ(channel_.Last().code, kHelperJobDone);
  const std::vector<CStatRow> rows = Stats(41);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().sDate, Day(2024, 3, 9));
}

TEST_F(RunnerTest, StatisticsEntrySavesSubAccounts) {
  Add(50, 40, 12, "Old", "99", "", 0);
  Add(51, 40, 12, "Back", "101", "", 1);
  Stat(50, Day(2024, 3, 4), 1);
  page_.doc().looseSelects = {SelectInfo{"site", {{"101", "Site A"}, {"102", "Site B"}}}};
  EXPECT_EQ(RunRequest({42}), CEngineWndBase::After::WaitForRequest);
  EXPECT_EQ(channel_.Last().code, kHelperJobDone);
  EXPECT_EQ(channel_.progress, (std::vector<std::pair<int, int>>{{0, 0}}));
  std::vector<CAccountItem> subs;
  ASSERT_TRUE(LoadAccountRows(db_, subs, "system_id=12 AND LENGTH(subval)>0 ORDER BY subval"));
  ASSERT_EQ(subs.size(), 3u);
  EXPECT_EQ(subs[0].subVal, "101");
  EXPECT_EQ(subs[0].deleted, 0);  // reported again
  EXPECT_EQ(subs[1].subVal, "102");
  EXPECT_EQ(subs[1].aname, "Site B");  // no name template: names read as empty
  EXPECT_EQ(subs[1].active, 1);
  EXPECT_EQ(subs[1].uactivedate, Day(2024, 3, 4));  // the newest day of the program's rows
  EXPECT_EQ(subs[2].subVal, "99");
  EXPECT_EQ(subs[2].deleted, 1);  // no longer reported
}

TEST_F(RunnerTest, LevelsRepeatAfterMinusNine) {
  options_.logRun = true;
  RunRequest({43});
  EXPECT_EQ(channel_.Last().code, kHelperJobDone);
  const std::string snapshot = Snapshot();
  // The first chunk: 500 (-9), 600, 510, 600, then 700 is missing.
  const std::size_t at500 = snapshot.find("13 | 500 |");
  const std::size_t at510 = snapshot.find("13 | 510 |");
  ASSERT_NE(at500, std::string::npos) << snapshot;
  ASSERT_NE(at510, std::string::npos);
  EXPECT_LT(at500, at510);
  EXPECT_NE(snapshot.find("i:xx |"), std::string::npos);
  EXPECT_NE(snapshot.find("13 | 700 |"), std::string::npos);
}

// The whole program is expanded at load; a sub-account's value and name came from
// pages, so the variables of the line they land in never start inside them, while the
// line's own variable still expands.
TEST_F(RunnerTest, ASubAccountsValueAndNameStayAsTheyStandInItsLines) {
  struct Case {
    std::string subVal;
    std::string subName;
    std::string shown;  // empty: both as they stand
  };
  const Case cases[] = {
      {"{{$dfrom}}", "{{$cookie:none}}", ""},  // a date, and a cookie the page lacks (fails the line)
      {"{{$i}}{{$x}}", "{{=login}}", ""},       // a loop text, an unknown name, an account parameter
      {"{{$subname}}", "{{$subval}}", ""},      // each other's placeholders
      // The program's own field and line separators would cut the line apart.
      {"a\x05" "501\x06" "b", "c\x06" "600\x05" "d", "a501b|c600d"},
  };
  options_.logRun = true;
  std::int64_t id = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subVal + " " + c.subName);
    Add(id, 40, 18, "Page text", c.subVal, c.subName);
    RunRequest({id++});
    EXPECT_EQ(channel_.Last().code, kHelperJobDone);
    const std::string snapshot = Snapshot();
    EXPECT_NE(snapshot.find("18 | 501 |"), std::string::npos) << snapshot;
    const std::string shown = c.shown.empty() ? c.subVal + "|" + c.subName : c.shown;
    EXPECT_NE(snapshot.find("| i:[" + shown + "|1.1.5.6] |"), std::string::npos) << snapshot;
  }
}

TEST_F(RunnerTest, NewSubAccountsWithOneDisplayNameAreBothStored) {
  page_.doc().bodyInner = "<s>abc|2024-03-09|3</s><s>abc|2024-03-10|4</s><s>def|2024-03-10|1</s>";
  RunRequest({44});
  EXPECT_EQ(channel_.Last().code, kHelperJobDone);
  std::vector<CAccountItem> subs;
  ASSERT_TRUE(LoadAccountRows(db_, subs, "system_id=14 AND LENGTH(subval)>0 ORDER BY subval"));
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0].aname, "Shop");
  EXPECT_EQ(subs[1].aname, "Shop");
  EXPECT_EQ(subs[0].uactivedate, Day(2024, 3, 9));
  std::int64_t sales = 0;
  for (const CStatRow& r : Stats(subs[0].accitem_id)) sales += r.salesNum;
  EXPECT_EQ(sales, 7);
  EXPECT_EQ(channel_.Last().rows.size(), 3u);  // the item and the two new sub-accounts
}

TEST_F(RunnerTest, ANewSubAccountAlreadyStoredFailsTheChunk) {
  Add(60, 40, 14, "Stored", "abc", "abc");
  page_.doc().bodyInner = "<s>abc|2024-03-09|3</s>";
  RunRequest({44});
  EXPECT_EQ(channel_.Last().code, kHelperJobFailed);
  EXPECT_TRUE(Stats(60).empty());
}

TEST_F(RunnerTest, PayoutsKeepOnlyNewRowsWithTheirPeriods) {
  CPayoutItem stored;
  stored.accitem_id = 40;
  stored.pdate = Day(2024, 2, 20);
  stored.pamount = 1;
  stored.type = 1;
  ASSERT_TRUE(stored.Insert(db_, false));
  page_.doc().bodyInner =
      "<p>2024-02-10:10.00</p><r>2024-02-29:30.00:2024-02-29</r><q>2024-02-20:20.00:2024-02-01:2024-02-15</q>";
  EXPECT_EQ(RunRequest({40}, true), CEngineWndBase::After::WaitForRequest);
  EXPECT_EQ(channel_.Last().code, kHelperJobDone);
  std::vector<CPayoutItem> rows;
  ASSERT_TRUE(LoadPayoutRows(rows, db_, "accitem_id=40 AND pdate>" + std::to_string(Day(2024, 2, 20))));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].pdate, Day(2024, 2, 29));
  EXPECT_EQ(rows[0].pamount, 300000);
  EXPECT_EQ(rows[0].pstart, Day(2024, 2, 16));  // after the previous row's period end
  EXPECT_EQ(rows[0].pend, Day(2024, 2, 29));
  EXPECT_EQ(rows[0].type, 1);
  EXPECT_EQ(rows[0].received, 0);
}

// Stored rates that do not fit the currency table fail the job before any page, and
// the job log carries the stored text (base64) for the problem report.
TEST_F(RunnerTest, RatesThatDoNotFitTheCurrenciesFailTheJobAndAreLogged) {
  ASSERT_TRUE(db_.WriteSetting(153, "1 16000 99 1 0.5 "));  // 99 rows: not this table's
  LoadSavedExchangeRates(db_.ReadSetting(153));  // as the helper does at its start
  page_.doc().bodyText = "hello, me";
  EXPECT_EQ(RunRequest({40}), CEngineWndBase::After::Close);
  EXPECT_EQ(channel_.Last().code, kHelperJobFailed);
  const std::string stored = "1 16000 99 1 0.5 ";
  const std::string snapshot = Snapshot();
  EXPECT_NE(snapshot.find("cc:" + Base64EncodeToString(stored.data(), stored.size())), std::string::npos) << snapshot;
}

TEST_F(RunnerTest, MissingProgramFailsTheJob) {
  Add(70, 40, 999, "Gone");  // no such program: no engine row
  channel_.requests.push_back([&] {
    HelperJobRequest request;
    CItemDesc item;
    item.account.LoadById(db_, 70);
    item.program.system_id = 999;
    item.program.psystem_id = 10;
    item.program.engine_id = 12345;
    request.items.push_back(item);
    return EncodeHelperJobRequest(request);
  }());
  EXPECT_EQ(window().OnRunJobList(), CEngineWndBase::After::Close);
  EXPECT_EQ(channel_.Last().code, kHelperJobFailed);
}

// Days of the stored rows of an item with their sales.
std::vector<std::pair<int, std::int64_t>> Days(const std::vector<CStatRow>& rows) {
  std::vector<std::pair<int, std::int64_t>> out;
  for (const CStatRow& r : rows) out.emplace_back(r.sDate, r.salesNum);
  return out;
}

// A row outside its chunk fails the job (-7) before the pass for tomorrow, and the
// failure line gives the save's own words; in that pass it ends the loop and the job
// keeps what it saved. The range runs from 1 March (the item's start) to today, 10
// March, in one chunk, then tomorrow alone.
TEST_F(RunnerTest, RowsOutsideTheChunk) {
  Add(45, 40, 16, "Runner - loose days");
  struct Case {
    std::string body;
    int code;
    std::vector<std::pair<int, std::int64_t>> stored;
    int outside;  // the day the failure line names
    const char* date;  // and its date beside it
  };
  const Case cases[] = {
      // In the chunk; outside the pass for tomorrow, which ends the loop.
      {"<i>2024-03-09:2</i>", kHelperJobDone, {{Day(2024, 3, 1), 0}, {Day(2024, 3, 9), 2}, {Day(2024, 3, 10), 0}}, 0, ""},
      // Nothing: the chunk's first and last day; tomorrow's pass then writes its day and
      // drops the zero day before it.
      {"", kHelperJobDone, {{Day(2024, 3, 1), 0}, {Day(2024, 3, 11), 0}}, 0, ""},
      // After the chunk's end (today), and before its start: nothing is written.
      {"<i>2024-03-09:2</i><i>2024-03-11:4</i>", kHelperJobFailed, {}, Day(2024, 3, 11), "2024-03-11"},
      {"<i>2024-02-29:1</i>", kHelperJobFailed, {}, Day(2024, 2, 29), "2024-02-29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ASSERT_TRUE(db_.Execute("DELETE FROM [stats] WHERE accitem_id=45"));
    window_.reset();
    page_.doc().bodyInner = c.body;
    RunRequest({45});
    EXPECT_EQ(channel_.Last().code, c.code);
    EXPECT_EQ(Days(Stats(45)), c.stored);
    if (c.outside == 0) continue;
    const std::string failure = "\r\nFailed: code -7 \"*SS(sd:" + std::to_string(c.outside) + " = " + c.date +
                                ")\": a collected row is dated outside the range that was downloaded.\r\n";
    EXPECT_TRUE(JobLog().ends_with(failure)) << JobLog();
    EXPECT_NE(JobLog().find(" | -2 | "), std::string::npos) << "the save's trace line";
  }
}

// In the pass for tomorrow a page that does not answer is a fault, not a day the site
// refuses: the job fails with it, and keeps the chunk it saved before.
TEST_F(RunnerTest, AFaultInThePassForTomorrowFailsTheJob) {
  Add(45, 40, 16, "Runner - loose days");
  page_.doc().bodyInner = "<i>2024-03-09:2</i>";
  int reads = 0;
  page_.onBodyRead = [&](FakePage& p) { p.unanswered = ++reads > 1; };
  RunRequest({45});
  EXPECT_EQ(channel_.Last().code, kHelperJobFailed);
  EXPECT_EQ(Days(Stats(45)), (std::vector<std::pair<int, std::int64_t>>{
                                 {Day(2024, 3, 1), 0}, {Day(2024, 3, 9), 2}, {Day(2024, 3, 10), 0}}));
  EXPECT_NE(JobLog().find("\r\nFailed: line 600 (OpExtractByRegex), code -11 \"the page did not answer within 30 "
                          "seconds\": "),
            std::string::npos)
      << JobLog();
}

// A failed write of a chunk rolls it back: its days keep their stored rows and the
// zero day before it stays; the next job writes again.
TEST_F(RunnerTest, AFailedSaveRollsTheChunkBack) {
  Add(45, 40, 16, "Runner - loose days");
  const std::string kept = std::to_string(Day(2024, 2, 28));
  const std::string last = std::to_string(Day(2024, 3, 10));
  const std::vector<std::pair<int, std::int64_t>> before = {
      {Day(2024, 2, 27), 3}, {Day(2024, 2, 28), 0}, {Day(2024, 3, 5), 7}};
  struct Case {
    std::string trigger;  // what fails inside the chunk's transaction
  };
  const Case cases[] = {
      {"BEFORE INSERT ON [stats] WHEN NEW.sdate=" + last},    // the rows written after the delete
      {"BEFORE DELETE ON [stats] WHEN OLD.sdate=" + kept},    // the zero day before the chunk, last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger);
    ASSERT_TRUE(db_.Execute("DELETE FROM [stats] WHERE accitem_id=45"));
    for (const auto& [day, sales] : before) Stat(45, day, sales);
    ASSERT_TRUE(db_.Execute("CREATE TEMP TRIGGER failing " + c.trigger + " BEGIN SELECT RAISE(ABORT, 'no'); END"));
    window_.reset();
    page_.doc().bodyInner = "<i>2024-03-06:9</i>";
    RunRequest({45});
    EXPECT_EQ(channel_.Last().code, kHelperJobFailed);
    EXPECT_EQ(Days(Stats(45)), before);

    ASSERT_TRUE(db_.Execute("DROP TRIGGER failing"));
    window_.reset();
    RunRequest({45});
    EXPECT_EQ(channel_.Last().code, kHelperJobDone);
    EXPECT_EQ(Days(Stats(45)), (std::vector<std::pair<int, std::int64_t>>{
                                   {Day(2024, 2, 27), 3}, {Day(2024, 3, 6), 9}, {Day(2024, 3, 10), 0}}));
  }
}

// A disk that fills up during the save (SQLite fails the writes so then): the job fails
// and its failure line says the disk is full and where.
TEST_F(RunnerTest, AFullDiskSaysSoAndWhere) {
  Add(45, 40, 16, "Runner - loose days");
  page_.doc().bodyInner = "<i>2024-03-06:9</i>";
  testsupport::FullDiskSeam seam;
  db_.SetSeam(&seam);
  RunRequest({45});
  db_.SetSeam(nullptr);
  EXPECT_EQ(channel_.Last().code, kHelperJobFailed);
  EXPECT_TRUE(JobLog().ends_with("code -6 \"disk full: no space left in " + dir_.path().string() +
                                 "\": the disk of the data folder is full (the text names the folder): the job's "
                                 "data could not be stored.\r\n"))
      << JobLog();
}

// A container program (subacc 2) downloads with all its sub-accounts in one request:
// a different count fails (-50). Alone, its line takes the end of the last chunk as its
// start day; with its sub-accounts, their range starts no earlier than the day before.
TEST_F(RunnerTest, ContainerProgramCountAndStartDay) {
  Add(80, 40, 17, "Runner - container");
  struct Case {
    std::vector<std::int64_t> items;  // the sub-accounts 81 and 82 exist from the second case on
    int code;
    int startDay;     // of the container's line afterwards
    int firstOf81;    // the first stored day of sub-account 81 (0: none)
  };
  const Case cases[] = {
      {{80}, kHelperJobDone, Day(2024, 3, 11), 0},  // the pass for tomorrow
      {{80, 81}, kHelperJobFailed, Day(2024, 3, 11), 0},
      {{80, 81, 82}, kHelperJobDone, Day(2024, 3, 11), Day(2024, 3, 10)},
  };
  page_.doc().bodyInner = "";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.items));
    if (c.items.size() > 1 && !CAccountItem().LoadById(db_, 81)) {
      Add(81, 40, 17, "Site a", "a", "a");
      Add(82, 40, 17, "Site b", "b", "b");
    }
    window_.reset();
    RunRequest(c.items);
    EXPECT_EQ(channel_.Last().code, c.code);
    CAccountItem line;
    ASSERT_TRUE(line.LoadById(db_, 80));
    EXPECT_EQ(line.uactivedate, c.startDay);
    const std::vector<CStatRow> rows = Stats(81);
    EXPECT_EQ(rows.empty() ? 0 : rows.front().sDate, c.firstOf81);
  }
}

// A totals program (stype 1) reads today once and reports it against its newest
// stored row.
TEST_F(RunnerTest, TotalsProgramReadsTodayOnce) {
  Add(46, 40, 15, "Runner - totals");
  struct Case {
    std::vector<std::pair<int, std::int64_t>> stored;
    std::int64_t reported;  // sales of the result row
    std::vector<std::pair<int, std::int64_t>> after;
  };
  const Case cases[] = {
      {{}, 8, {{Day(2024, 3, 10), 8}}},
      {{{Day(2024, 3, 9), 5}}, 3, {{Day(2024, 3, 9), 5}, {Day(2024, 3, 10), 8}}},
      {{{Day(2024, 3, 10), 5}}, 3, {{Day(2024, 3, 10), 8}}},
  };
  page_.doc().bodyInner = "<i>2024-03-09:1</i><i>2024-03-10:8</i>";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.stored));
    ASSERT_TRUE(db_.Execute("DELETE FROM [stats] WHERE accitem_id=46"));
    for (const auto& [day, sales] : c.stored) Stat(46, day, sales);
    window_.reset();
    channel_.progress.clear();
    RunRequest({46});
    const HelperJobResult result = channel_.Last();
    EXPECT_EQ(result.code, kHelperJobDone);
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.rows[0].salesNum, c.reported);
    EXPECT_EQ(Days(Stats(46)), c.after);
    EXPECT_EQ(channel_.progress, (std::vector<std::pair<int, int>>{{0, 2}})) << "one pass, no chunk progress";
  }
}

// "##dnsub" of the first item: new sub-accounts start inactive, from a list (line 100)
// or announced by rows; an inactive new sub-account gets no rows.
TEST_F(RunnerTest, NewSubAccountsAndDnsub) {
  struct Case {
    std::string dnsub;
    int active;
  };
  const Case cases[] = {{"", 1}, {"0", 1}, {"1", 0}};
  page_.doc().looseSelects = {SelectInfo{"site", {{"101", "Site A"}}}};
  page_.doc().bodyInner = "<s>abc|2024-03-09|3</s>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dnsub);
    ASSERT_TRUE(db_.Execute("DELETE FROM [stats] WHERE accitem_id IN (SELECT accitem_id FROM [account] "
                            "WHERE LENGTH(subval)>0)"));
    ASSERT_TRUE(db_.Execute("DELETE FROM [account] WHERE LENGTH(subval)>0"));
    ASSERT_TRUE(SetAccParam(db_, "##dnsub", c.dnsub, true, 42));
    ASSERT_TRUE(SetAccParam(db_, "##dnsub", c.dnsub, true, 44));
    for (const std::int64_t item : {42, 44}) {
      window_.reset();
      RunRequest({item});
      EXPECT_EQ(channel_.Last().code, kHelperJobDone) << item;
    }
    std::vector<CAccountItem> subs;
    ASSERT_TRUE(LoadAccountRows(db_, subs, "LENGTH(subval)>0 ORDER BY system_id"));
    ASSERT_EQ(subs.size(), 2u);
    for (const CAccountItem& sub : subs) EXPECT_EQ(sub.active, c.active) << sub.subVal;
    EXPECT_EQ(Stats(subs[1].accitem_id).empty(), c.active == 0);
  }
}

}  // namespace
