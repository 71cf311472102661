#pragma once
// A scripted browser and a recording controller for the job runner's tests, and a data
// folder with a stats.db and the jobrunner definitions fixture.
//
// FakeBrowser: pages by URL (Navigate makes one current; unknown URLs show the default
// page); each page has its text, its HTML, its tables (GetTable hands them out one
// after another, then -1) and the options a SelectOption lists. Every call is logged as
// "Name(argument)". `onCall` runs first for every logged call and may answer instead
// of the page (return a result) or do something on the side (return nothing).
//
// FakeController: every report as the pipe text the main program reads; for the job's
// own item ReportFinished also writes result and endTime into the [job] row, in a
// transaction of its own, as the pipe link does.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <optional>
#include <string>
#include <vector>

#include "db/AccParams.h"
#include "db/Accounts.h"
#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Jobs.h"
#include "db/RowSql.h"
#include "db/StatsData.h"
#include "jobrunner/ControllerProxy.h"
#include "jobrunner/JobRunner.h"
#include "jobrunner/ZemboBrowserBase.h"
#include "platform/JobMessages.h"
#include "tests/db/OpenSupport.h"

namespace jrtest {

struct FakePage {
  BrowserResult navigate;  // what Navigate answers
  std::string text;        // GetText kind 2 (and 1, 3 unless html is set)
  std::string html;        // GetText kind 0, 1 and 3 when set
  std::string frames;      // GetText kind 4
  std::vector<TableMatrix> tables;
  std::vector<TextTriple> options;
};

// A table of plain cells (the HTML is the text).
inline TableMatrix MakeTable(const std::vector<std::vector<std::string>>& rows) {
  TableMatrix t;
  for (const auto& row : rows) {
    auto& out = t.rows.emplace_back();
    for (const auto& cell : row) out.push_back({cell, cell});
  }
  return t;
}

class FakeBrowser : public ZemboBrowserBase {
 public:
  std::map<std::string, FakePage> pages;
  FakePage defaultPage;
  std::map<std::string, std::string> cookies;
  std::map<std::string, std::string> scriptValues;  // GetText kind 10: script -> value
  std::function<std::optional<BrowserResult>(const std::string& op, const std::string& arg)> onCall;

  std::vector<std::string> calls;
  std::string shownText;
  std::string mhtPath;
  bool closed = false;
  bool aborted = false;
  std::string user, password;

  // Calls other than the bookkeeping ones (ResetSelection, SetResponseCapture).
  std::vector<std::string> PageCalls() const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind("ResetSelection", 0) != 0 && c.rfind("SetResponseCapture", 0) != 0) out.push_back(c);
    return out;
  }

  BrowserResult GetTable(TableMatrix& table, std::string argument) override {
    if (auto r = Log("GetTable", argument)) return *r;
    FakePage& p = page();
    if (tableIndex_ >= p.tables.size()) return {-1, "no table"};
    table = p.tables[tableIndex_++];
    return {};
  }
  BrowserResult GetText(std::string& text, std::string argument) override {
    if (auto r = Log("GetText", argument)) return *r;
    if (argument.rfind("10\x04", 0) == 0) {
      text = scriptValues[argument.substr(3)];
      return {};
    }
    FakePage& p = page();
    if (argument == "4") text = p.frames;
    else text = argument == "2" || p.html.empty() ? p.text : p.html;
    return {};
  }
  BrowserResult SelectFrame(std::string a) override { return Plain("SelectFrame", a); }
  BrowserResult Wait(std::string a) override { return Plain("Wait", a); }
  BrowserResult SelectElement(std::string a) override { return Plain("SelectElement", a); }
  BrowserResult MoveTextCursor(std::string a) override { return Plain("MoveTextCursor", a); }
  BrowserResult FindText(std::string a) override { return Plain("FindText", a); }
  BrowserResult CollectLinks(std::string a, std::vector<TextTriple>& links) override {
    if (auto r = Log("CollectLinks", a)) return *r;
    links.insert(links.end(), page().options.begin(), page().options.end());
    return {};
  }
  BrowserResult ReadSelectOptions(std::string a) override { return Plain("ReadSelectOptions", a, {-10, {}}); }
  BrowserResult ClickElement(std::string a) override { return Plain("ClickElement", a); }
  BrowserResult ClearSiteCookies(std::string a) override { return Plain("ClearSiteCookies", a); }
  BrowserResult AddHiddenInput(std::string a) override { return Plain("AddHiddenInput", a); }
  BrowserResult NextTableRowStore(std::string a) override { return Plain("NextTableRowStore", a, {-10, {}}); }
  BrowserResult NextTableRow(std::string a) override { return Plain("NextTableRow", a, {-10, {}}); }
  BrowserResult FindTable(std::string a) override { return Plain("FindTable", a, {-10, {}}); }
  BrowserResult SelectOption(std::string a, std::vector<TextTriple>& options) override {
    if (auto r = Log("SelectOption", a)) return *r;
    options.insert(options.end(), page().options.begin(), page().options.end());
    return {};
  }
  BrowserResult SubmitForm(std::string a) override { return Plain("SubmitForm", a); }
  BrowserResult Navigate(std::string a) override {
    if (auto r = Log("Navigate", a)) return *r;
    current_ = a;
    tableIndex_ = 0;
    return page().navigate;
  }
  BrowserResult SetUserAgent(std::string a) override { return Plain("SetUserAgent", a, {-10, {}}); }
  BrowserResult SetSilent(std::string a) override { return Plain("SetSilent", a); }
  BrowserResult SetResponseCapture(std::string a) override { return Plain("SetResponseCapture", a); }
  BrowserResult UpdateUrlFilter(std::string a) override { return Plain("UpdateUrlFilter", a); }
  BrowserResult FillForm(std::string a) override { return Plain("FillForm", a); }
  BrowserResult SelectForm(std::string a) override { return Plain("SelectForm", a); }
  BrowserResult ClickLink(std::string a) override { return Plain("ClickLink", a); }
  BrowserResult DownloadToPage(std::string a) override { return Plain("DownloadToPage", a, {-10, {}}); }
  BrowserResult GoBack(std::string a) override { return Plain("GoBack", a); }
  BrowserResult RunScript(std::string a) override { return Plain("RunScript", a); }
  BrowserResult WaitLoaded(int) override { return Plain("WaitLoaded", ""); }
  BrowserResult GetCookies(std::map<std::string, std::string>& out) override {
    if (auto r = Log("GetCookies", "")) return *r;
    out = cookies;
    return {};
  }
  BrowserResult ResetSelection() override { return Plain("ResetSelection", ""); }
  std::string GetPendingRequestUrls() override { return "https://site.test/slow"; }
  std::string EmptyText() override { return {}; }
  void Abort() override {
    aborted = true;
    calls.push_back("Abort()");
  }
  void ShowTextInPage(std::string text) override {
    calls.push_back("ShowTextInPage");
    shownText = std::move(text);
  }
  void SavePageAsMht(std::string path) override {
    calls.push_back("SavePageAsMht");
    mhtPath = std::move(path);
  }
  void SetAuthCredentials(std::string u, std::string p) override {
    if (auto r = Log("SetAuthCredentials", u)) throw std::runtime_error(r->text);
    user = std::move(u);
    password = std::move(p);
  }
  void CloseBrowser() override {
    calls.push_back("CloseBrowser()");
    closed = true;
  }
  std::string EndReason() override { return endReason; }
  std::string endReason;  // why the job's browser was ended
  std::string PageAddress() override { return pageAddress; }
  std::string pageAddress;  // the top document's address
  void LearnSecret(std::string secret) override { snapshotSecrets.push_back(std::move(secret)); }
  std::vector<std::string> snapshotSecrets;  // what the job asked the snapshot to mask
  std::string TopLoadError() override { return topLoadError; }
  std::string topLoadError;  // "<error> <address>" while the page is a load's error page
  std::string FrameLoadError() override { return frameLoadError; }
  std::string frameLoadError;  // the same of the frame OpSelectFrame chose

 private:
  FakePage& page() {
    auto it = pages.find(current_);
    return it == pages.end() ? defaultPage : it->second;
  }
  std::optional<BrowserResult> Log(const std::string& op, const std::string& arg) {
    calls.push_back(op + "(" + arg + ")");
    if (onCall) return onCall(op, arg);
    return std::nullopt;
  }
  BrowserResult Plain(const std::string& op, const std::string& arg, BrowserResult def = {}) {
    if (auto r = Log(op, arg)) return *r;
    return def;
  }

  std::string current_;
  std::size_t tableIndex_ = 0;
};

class FakeController : public ControllerProxy {
 public:
  FakeController(CStatsData& db, std::int64_t jobId, std::int64_t accountItemId)
      : db_(db), jobId_(jobId), accountItemId_(accountItemId) {}

  std::vector<std::string> messages;

  void ReportProgress(std::int64_t id, int done, int total, bool changed) override {
    messages.push_back(platform::FormatProgressMessage({done, total, changed, {id}}));
  }
  void ReportProgressList(const std::vector<std::int64_t>& ids, int done, int total) override {
    messages.push_back(platform::FormatProgressMessage({done, total, false, ids}));
  }
  void ReportFinished(std::int64_t id, int code) override {
    if (id == accountItemId_ && jobId_ != 0) {
      CJobItem job;
      job.job_id = jobId_;
      job.result = code != 0 ? 1 : 0;
      job.endTime = NowMilliseconds();
      const bool written = rowsql::RunInTransaction(db_, true, [&] {
        return job.UpdateColumns(db_, CJobItem::kResult | CJobItem::kEndTime);
      });
      EXPECT_TRUE(written) << "the [job] row of the end report";
    }
    platform::ResultMessage m{code, {{id, std::nullopt}}};
    messages.push_back(platform::FormatResultMessage(m));
  }
  void ReportStats(const std::vector<StatsReportItem>& items, int code) override {
    platform::ResultMessage m{code, {}};
    for (const auto& item : items) {
      platform::ReportedRow row{item.row.sDate, {}};
      for (int c = 0; c < kStatCounterCount; ++c) row.counters[static_cast<std::size_t>(c)] = item.row.Counter(c);
      m.entries.push_back({item.accitemId, row});
    }
    messages.push_back(platform::FormatResultMessage(m));
  }
  bool IsCancelled(QDatabase&) override { return false; }

 private:
  CStatsData& db_;
  std::int64_t jobId_;
  std::int64_t accountItemId_;
};

// The program's clock, fixed by the tests.
inline std::chrono::system_clock::time_point& FixedNow() {
  static std::chrono::system_clock::time_point now;
  return now;
}
inline std::chrono::system_clock::time_point FixedNowFunction() { return FixedNow(); }
// Sets the clock to noon UTC of the day.
inline void SetToday(int day) {
  FixedNow() = std::chrono::system_clock::time_point(std::chrono::seconds(
      static_cast<std::int64_t>(day) * 86400 + 12 * 3600));
  SetNowFunction(&FixedNowFunction);
}

// "2024-03-20" etc.
inline std::string DayText(int day) { return DayNumber(day).Format("%Y-%m-%d"); }

// A data folder with stats.db and the fixture definitions, open with the download
// window's Throw policy, with the fixture's currencies loaded.
class JobDb {
  testsupport::DataFolder folder_;  // first made, last removed

 public:
  JobDb() {
    folder_.Make();
    EXPECT_EQ(db.Open(folder_.folder(), folder_.keys()), "");
    LoadCurrencies(db);
  }
  ~JobDb() { SetNowFunction(nullptr); }

  testsupport::DataFolder& folder() { return folder_; }

  // An account row with a chosen id.
  CAccountItem AddAccount(std::int64_t accitemId, std::int64_t accountId, std::int64_t systemId,
                          int uactivedate = 0, std::string subVal = {}, int active = 1) {
    CAccountItem a;
    a.accitem_id = accitemId;
    a.account_id = accountId;
    a.system_id = systemId;
    a.aname = "item " + std::to_string(accitemId);
    a.active = active;
    a.uactivedate = uactivedate;
    a.subVal = subVal;
    a.subName = subVal;
    EXPECT_TRUE(InsertAccountRow(db, a));
    return a;
  }
  std::int64_t AddJob(std::int64_t accountId) {
    CJobItem job;
    job.account_id = accountId;
    job.startTime = 1;
    job.result = 2;
    EXPECT_TRUE(job.InsertWithId(db));
    return job.job_id;
  }
  void AddStats(std::int64_t accitemId, int day, std::int64_t sales, std::int64_t amount = 0) {
    CStatRow row(day);
    row.accitem_id = accitemId;
    row.salesNum = sales;
    row.totalAmt = amount;
    EXPECT_TRUE(row.Insert(db));
  }
  // "day:sales:amount" of the item's stored rows in day order.
  std::vector<std::string> Stats(std::int64_t accitemId) {
    return folder_.RawQuery("SELECT sdate || ':' || salesNum || ':' || totalAmt FROM stats WHERE accitem_id=" +
                            std::to_string(accitemId) + " ORDER BY sdate");
  }

  CStatsData db{DbErrorPolicy::Throw};
};

// The statistics report of ReportStats: per item (id, day, salesNum, totalAmt), the
// other counters 0.
inline std::string StatsMessage(
    const std::vector<std::tuple<std::int64_t, int, std::int64_t, std::int64_t>>& items, int code = 0) {
  platform::ResultMessage m{code, {}};
  for (const auto& [id, day, sales, amount] : items) {
    platform::ReportedRow row{day, {}};
    row.counters[kSalesNum] = sales;
    row.counters[kTotalAmt] = amount;
    m.entries.push_back({id, row});
  }
  return platform::FormatResultMessage(m);
}

// A job of account item 42 on a fresh stats.db, today fixed at kToday.
struct JobScene {
  static constexpr int kToday = 19800;  // 2024-03-18
  static constexpr std::int64_t kJobItem = 42;

  JobScene() { SetToday(kToday); }

  // The login and password of the account, and a job row.
  void AddLogin() {
    SetAccParam(jdb.db, "login", "al ice", false, kJobItem);
    SetAccParam(jdb.db, "pass", "s3cret", false, kJobItem);
    jobId = jdb.AddJob(kJobItem);
  }

  JobRunner& Make(JobRunnerOptions options = {}) {
    if (options.accountItemId == 0) options.accountItemId = kJobItem;
    options.log = [this](std::string_view line) { logLines.emplace_back(line); };
    controller = std::make_unique<FakeController>(jdb.db, jobId, options.accountItemId);
    runner = std::make_unique<JobRunner>(jdb.db, *controller, options);
    return *runner;
  }
  // The whole job on its thread.
  void RunJob(JobRunnerOptions options = {}) {
    Make(std::move(options)).OnBrowserCreated(browser);
    runner->Join();
  }
  // The job's own item as the job body loads it.
  ProgramTreeItem& LoadItem() {
    root = std::make_unique<ProgramTreeItem>();
    LoadProgramTree(jdb.db, *root, kJobItem, -1);
    EXPECT_EQ(root->children.size(), 1u);
    return root->children.front();
  }
  // "result endTimeSet" of the job row.
  std::string JobRow() {
    auto rows = jdb.folder().RawQuery("SELECT result || ' ' || (endTime<>0) FROM job WHERE job_id=" +
                                      std::to_string(jobId));
    return rows.empty() ? "gone" : rows.front();
  }

  JobDb jdb;
  FakeBrowser browser;
  std::vector<std::string> logLines;
  std::int64_t jobId = 0;
  std::unique_ptr<FakeController> controller;
  std::unique_ptr<JobRunner> runner;
  std::unique_ptr<ProgramTreeItem> root;
};

class JobFixture : public ::testing::Test, public JobScene {};

}  // namespace jrtest
