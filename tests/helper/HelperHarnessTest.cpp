// A harness that plays the main program: it makes a data folder with stats.db (a Table
// shop account with its member program and two sub-accounts) and the fixture's
// definitions, starts the helper as `stats` would (`/wh`, pipes on fds 3 and 4, DISPLAY
// unset) against the test site, sends HelperJobRequest blocks and checks the bytes and
// messages that come back, the rows in stats.db and the page snapshot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/JobCommandLine.h"
#include "app/JobOutcome.h"
#include "db/AccParams.h"
#include "db/Accounts.h"
#include "db/Constants.h"
#include "db/DayNumber.h"
#include "db/HelperJobBlocks.h"
#include "db/KeyProvider.h"
#include "db/Payouts.h"
#include "db/ProgramItems.h"
#include "db/Schema.h"
#include "db/StatsData.h"
#include "db/TextUtil.h"
#include "browser/Chromium.h"
#include "browser/ChromiumArgs.h"
#include "download/Failures.h"
#include "platform/DataPaths.h"
#include "platform/JobFiles.h"
#include "platform/JobMessages.h"
#include "platform/JobTimes.h"
#include "platform/PipeMessage.h"
#include "platform/Process.h"
#include "tests/e2e/BrokenAnswers.h"
#include "tests/e2e/CapturedReports.h"
#include "tests/e2e/WordAlternation.h"
#include "tests/site/Programs.h"
#include "tests/site/RawSite.h"
#include "tests/site/TestSite.h"
#include "tests/support/AddressSecrets.h"
#include "tests/support/DamagedProgram.h"
#include "tests/support/FilesHolding.h"
#include "tests/support/MaskPage.h"
#include "tests/support/MemoryWatch.h"
#include "tests/support/OlderDefinitions.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// The helper's today: the UTC date twelve hours back.
int HelperToday() {
  const auto now = std::chrono::system_clock::now();
  const std::int64_t s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return static_cast<int>((s - 43200) / 86400);
}

class Harness {
 public:
  explicit Harness(const testsite::TestSite& site, const char* edf = ZEMBO_FIXTURE_EDF) : site_(site) {
    for (const char* d : {"data", "config", "run", "home"}) std::filesystem::create_directories(dir_ / d);
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    const std::string key = ObtainInstallationKey(dir_ / "config" / "zembostats", data());
    keys_ = std::make_unique<FixedKeyProvider>(key, std::string(zbconst::kDefaultDefinitionsKey));
    const std::string folder = platform::FolderText(data());
    EXPECT_EQ(CreateStatsDatabase(folder, *keys_), "");
    std::filesystem::copy_file(edf, data() / "zembo.edf");
    EXPECT_EQ(db_.Open(folder, *keys_), "");
    const int start = HelperToday() - 3;
    Add(42, 42, 1, "Table demo", start);
    Add(43, 42, 2, "Table shop - statistics", start);
    Add(44, 42, 3, "Table shop - sites", start);
    Add(45, 42, 3, "Main site", start, "101", "Main site");
    Add(46, 42, 3, "Blog", start, "102", "Blog");
    EXPECT_TRUE(SetAccParam(db_, "login", "tabledemo", true, 42));
    EXPECT_TRUE(SetAccParam(db_, "pass", "table-pass-1", true, 42));
    EXPECT_TRUE(SetAccParam(db_, "site", site_.baseUrl(), true, 42));
    environment_ = {{"ZEMBO_HOME", data().string()},
                    {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                    {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                    {"HOME", (dir_ / "home").string()},
                    {"ZEMBO_TEST_CHROMIUM_SWITCHES",
                     "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost , EXCLUDE 127.0.0.1"}};
  }
  ~Harness() {
    toChild_.Reset();
    if (child_.valid() && !child_.WaitExitFor(20000)) child_.Signal(SIGKILL), child_.WaitExit();
  }

  std::filesystem::path data() const { return dir_ / "data"; }
  std::filesystem::path dir() const { return dir_.path(); }
  // The helper's job files: in the runtime folder it was given.
  std::filesystem::path JobFile(int kind, std::int64_t account = 42) const {
    return dir_ / "run" / "zembostats" / "jobs" / platform::JobLogFileName(kind, account);
  }
  CStatsData& db() { return db_; }
  // The job's log file as it stands (the failure lines go to the first item's account's).
  std::string JobLog(std::int64_t account = 42) const {
    std::string text;
    ReadFileToString(text, JobFile(platform::kJobLog, account).string());
    return text;
  }

  void Add(std::int64_t id, std::int64_t account, std::int64_t system, const std::string& name, int start,
           const std::string& subVal = {}, const std::string& subName = {}) {
    CAccountItem item;
    item.accitem_id = id;
    item.account_id = account;
    item.system_id = system;
    item.aname = name;
    item.active = 1;
    item.uactivedate = start;
    item.subVal = subVal;
    item.subName = subName;
    EXPECT_TRUE(InsertAccountRow(db_, item));
  }

  // An account of `system` (main item `main`) and its sub-program's item (main + 1,
  // system + 1), with the login and password of `login` and the site's address.
  void AddLogin(std::int64_t main, std::int64_t system, const std::string& name, const testsite::Account& login,
                int start) {
    Add(main, main, system, name, start);
    Add(main + 1, main, system + 1, name + " - statistics", start);
    EXPECT_TRUE(SetAccParam(db_, "login", login.login, true, main));
    EXPECT_TRUE(SetAccParam(db_, "pass", login.password, true, main));
    EXPECT_TRUE(SetAccParam(db_, "site", site_.baseUrl(), true, main));
  }

  // Account 60 of a fixture program and its item 61 of the statistics program
  // (system + 1), from two days back, on the test site.
  void AddProgramAccount(std::int64_t system, const std::string& name) {
    Add(60, 60, system, name, HelperToday() - 2);
    Add(61, 60, system + 1, name + " - statistics", HelperToday() - 2);
    EXPECT_TRUE(SetAccParam(db_, "site", site_.baseUrl(), true, 60));
  }

  // Starts the helper (or, with viaParent, a stand-in main program that starts it);
  // `mode` holds the bits of HelperArgs (the log-run flag).
  void Start(bool viaParent = false, int mode = 0) {
    platform::Pipe toChild, fromChild;
    ASSERT_EQ(platform::MakePipe(toChild), 0);
    ASSERT_EQ(platform::MakePipe(fromChild), 0);
    HelperArgs args;
    args.parentPid = static_cast<std::uint32_t>(::getpid());
    args.systemId = 1;
    args.accountId = 42;
    args.mode = mode;
    platform::SpawnOptions spawn;
    spawn.argv = viaParent ? std::vector<std::string>{ZEMBO_HELPER_CHILD, "--parent", "42"}
                           : HelperCommandLine(ZEMBO_HELPER_CHILD, args);
    spawn.fds = {{toChild.read.get(), platform::kChildReadFd}, {fromChild.write.get(), platform::kChildWriteFd}};
    spawn.nullStdin = true;
    platform::UniqueFd errors;
    if (!stderrFile_.empty()) {
      errors.Reset(::open(stderrFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
      ASSERT_TRUE(errors.valid()) << stderrFile_;
      spawn.fds.emplace_back(errors.get(), 2);
    }
    spawn.environment = environment_;
    ::unsetenv("DISPLAY");
    ASSERT_EQ(platform::Spawn(spawn, child_), 0);
    toChild.read.Reset();
    fromChild.write.Reset();
    toChild_ = std::move(toChild.write);
    fromChild_ = std::move(fromChild.read);
  }

  void Send(const std::vector<std::int64_t>& ids, bool payouts = false) {
    HelperJobRequest request;
    for (std::int64_t id : ids) {
      CItemDesc item;
      EXPECT_TRUE(item.account.LoadById(db_, id));
      EXPECT_TRUE(item.program.LoadById(db_, item.account.system_id));
      request.items.push_back(item);
    }
    request.payouts = payouts;
    std::string log;
    ASSERT_TRUE(platform::WritePipeMessage(toChild_.get(), EncodeHelperJobRequest(request), log)) << log;
  }

  // The next message on pipe 2; nullopt at end of file or after the time-out. The
  // default only guards against a hang: a capture of 80 MiB sent nothing for five
  // minutes on a loaded machine's sanitizer build.
  std::optional<std::string> Next(std::chrono::milliseconds timeout = 500s) {
    pollfd p{fromChild_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    std::string body, log;
    if (platform::ReadPipeMessage(fromChild_.get(), body, log) != platform::PipeRead::kMessage) return std::nullopt;
    return body;
  }

  // Reads "3 ..." messages until "8", then the result block.
  struct Outcome {
    std::vector<platform::HelperProgress> progress;
    std::optional<HelperJobResult> result;
    std::string block;
  };
  Outcome Collect() {
    Outcome out;
    for (;;) {
      const auto message = Next();
      if (!message) return out;
      std::string error;
      const auto notice = platform::ParseHelperNotice(*message, error);
      EXPECT_TRUE(notice) << error << " " << *message;
      if (!notice) return out;
      if (const auto* p = std::get_if<platform::HelperProgress>(&*notice)) {
        out.progress.push_back(*p);
        continue;
      }
      const auto block = Next();
      EXPECT_TRUE(block);
      if (!block) return out;
      out.block = *block;
      HelperJobResult result;
      EXPECT_TRUE(DecodeHelperJobResult(*block, result));
      out.result = result;
      return out;
    }
  }

  // The main item's job (a login, which must succeed), then the item's; its outcome
  // (without a result when the login failed).
  Outcome LoginThen(std::int64_t main, std::int64_t item) {
    Send({main});
    const Outcome login = Collect();
    if (!login.result || login.result->code != kHelperJobDone) {
      ADD_FAILURE() << "the login failed";
      return {};
    }
    Send({item});
    return Collect();
  }

  // Account 60 of a fixture program (AddProgramAccount) with the account parameter
  // `param` set to `value`: the helper started, the login, then the statistics job of
  // item 61; its outcome.
  Outcome ProgramStatistics(std::int64_t system, const std::string& param, const std::string& value) {
    AddProgramAccount(system, "Program " + std::to_string(system));
    EXPECT_TRUE(SetAccParam(db_, param, value, true, 60));
    Start();
    return LoginThen(60, 61);
  }

  // A job that fails, which ends the helper (its exit code 0).
  void FailingJob(const std::vector<std::int64_t>& ids) {
    Send(ids);
    const Outcome failed = Collect();
    EXPECT_TRUE(failed.result && failed.result->code == kHelperJobFailed);
    EXPECT_EQ(WaitExit(), 0);
  }

  // A variable of the helper's environment.
  void SetEnvironment(const std::string& name, const std::string& value) { environment_[name] = value; }
  // The helpers started from now on write their standard error to this file, not to the
  // test's.
  void StandardErrorTo(std::filesystem::path file) { stderrFile_ = std::move(file); }

  // The helpers this harness starts use the data, configuration and job folders of
  // `other` (its own stats.db holds the same accounts, which the requests are read from).
  void UseFoldersOf(const Harness& other) { environment_ = other.environment_; }

  void ClosePipe() { toChild_.Reset(); }
  // The main program's ends of both pipes close, as they do when it dies.
  void CloseMainEnds() {
    toChild_.Reset();
    fromChild_.Reset();
  }
  // The helper ended: pipe 2 reached its end and the process exits with 0.
  std::optional<int> WaitExit() {
    EXPECT_FALSE(Next(60s));
    return child_.WaitExitFor(30000);
  }
  platform::ChildProcess& child() { return child_; }
  int ReadFd() const { return fromChild_.get(); }

 private:
  const testsite::TestSite& site_;
  std::filesystem::path stderrFile_;
  testsupport::TempDir dir_;
  std::unique_ptr<FixedKeyProvider> keys_;
  CStatsData db_;
  std::map<std::string, std::string> environment_;
  platform::ChildProcess child_;
  platform::UniqueFd toChild_;
  platform::UniqueFd fromChild_;
};

// The script of the fixture's encoded-password program as its job's snapshot shows it.
constexpr const char* kEncodedPasswordMasked =
    "var named = \"***\"; var twice = \"***\"; var numeric = \"***\"; var mixed = \"***\";";

class HelperHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override { site_.start(); }
  testsite::TestSite site_;
};

TEST_F(HelperHarnessTest, LoginStatisticsSubAccountsAndPayouts) {
  Harness h(site_);
  h.Start();
  const testsite::Program& program = *testsite::FindProgram("table");
  const testsite::Account& account = program.accounts[0];

  // 1. The account: the login entry.
  h.Send({42});
  Harness::Outcome login = h.Collect();
  ASSERT_TRUE(login.result);
  EXPECT_EQ(login.result->code, kHelperJobDone);
  EXPECT_TRUE(login.progress.empty());
  EXPECT_EQ(login.block, std::string("\x64\x00\x00\x00\x00\x00", 6));
  const auto posts = site_.hitsUnder("/table/login");
  ASSERT_FALSE(posts.empty());
  EXPECT_NE(posts.back().body.find("username=tabledemo"), std::string::npos);

  // 2. The member program: its days, chunk by chunk, from its start day.
  h.Send({43});
  Harness::Outcome days = h.Collect();
  ASSERT_TRUE(days.result);
  EXPECT_EQ(days.result->code, kHelperJobDone);
  ASSERT_FALSE(days.progress.empty());
  EXPECT_EQ(days.progress.back().total, HelperToday() - (HelperToday() - 3) + 2);
  std::vector<CStatRow> rows;
  ASSERT_TRUE(LoadStatRowsWhere(rows, h.db(), "accitem_id=43 ORDER BY sdate"));
  std::int64_t sales = 0;
  int checked = 0;
  for (const CStatRow& r : rows) {
    sales += r.salesNum;
    if (r.sDate > HelperToday()) continue;
    const testsite::StatsRow want = testsite::StatsForAll(program, account, r.sDate);
    EXPECT_EQ(r.salesNum, want.sales) << r.sDate;
    EXPECT_EQ(r.rawHits, want.rawClicks) << r.sDate;
    EXPECT_EQ(r.totalAmt, want.commissionCents * 100) << r.sDate;
    ++checked;
  }
  EXPECT_EQ(checked, 4);
  ASSERT_EQ(days.result->rows.size(), 1u);
  EXPECT_EQ(days.result->rows[0].salesNum, sales);

  // 3. The sub-account program with its two sub-accounts.
  h.Send({44, 45, 46});
  Harness::Outcome subs = h.Collect();
  ASSERT_TRUE(subs.result);
  EXPECT_EQ(subs.result->code, kHelperJobDone);
  ASSERT_EQ(subs.result->rows.size(), 3u);
  EXPECT_EQ(subs.result->rows[0].salesNum, 0);  // the program's own item reads nothing
  rows.clear();
  ASSERT_TRUE(LoadStatRowsWhere(rows, h.db(), "accitem_id=45 AND sdate=" + std::to_string(HelperToday())));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].salesNum, testsite::StatsFor(program, account, program.subs[0], HelperToday()).sales);
  EXPECT_FALSE(site_.hitsUnder("/table/report").empty());

  // 4. The payouts phase.
  h.Send({42}, true);
  Harness::Outcome payouts = h.Collect();
  ASSERT_TRUE(payouts.result);
  EXPECT_EQ(payouts.result->code, kHelperJobDone);
  std::vector<CPayoutItem> paid;
  ASSERT_TRUE(LoadPayoutRows(paid, h.db(), "accitem_id=42 ORDER BY pdate"));
  const auto want = testsite::PayoutsFor(program, account, testsite::TodayUtc());
  ASSERT_EQ(paid.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(paid[i].pdate, want[i].day);
    EXPECT_EQ(paid[i].pamount, want[i].amountCents * 100);
    EXPECT_EQ(paid[i].type, 1);
    EXPECT_EQ(paid[i].received, 0);
  }

  // End of file on pipe 1 while idle: the helper closes.
  h.ClosePipe();
  EXPECT_EQ(h.WaitExit(), 0);

  // Its job log tells where the time went: the browser's start, the page loads, the
  // database and the end.
  const std::string log = h.JobLog();
  const auto times = platform::ParseTimesTotal(log);
  ASSERT_TRUE(times) << log;
  for (auto c : {platform::TimeCategory::kBrowserStart, platform::TimeCategory::kNavigation,
                 platform::TimeCategory::kDatabase, platform::TimeCategory::kShutdown})
    EXPECT_GE((*times)[static_cast<std::size_t>(c)].count, 1) << platform::TimeCategoryName(c);
}

// A site whose every page opens an alert, a confirm and a prompt as it loads and an
// alert every 300 ms: none of them opens a dialog (each page's script finds them
// answered before it runs), and the login and the days are read as on the plain site.
TEST(HelperDialogs, PagesThatOpenDialogsAreReadToTheEnd) {
  testsite::TestSite site({.dialogs = true});
  site.start();
  Harness h(site);
  h.Start();
  const testsite::Program& program = *testsite::FindProgram("table");
  h.Send({42});
  const Harness::Outcome login = h.Collect();
  ASSERT_TRUE(login.result);
  ASSERT_EQ(login.result->code, kHelperJobDone) << h.JobLog();
  h.Send({43});
  const Harness::Outcome days = h.Collect();
  ASSERT_TRUE(days.result);
  ASSERT_EQ(days.result->code, kHelperJobDone) << h.JobLog();
  std::vector<CStatRow> rows;
  ASSERT_TRUE(LoadStatRowsWhere(rows, h.db(), "accitem_id=43 ORDER BY sdate"));
  int checked = 0;
  for (const CStatRow& r : rows) {
    if (r.sDate > HelperToday()) continue;
    EXPECT_EQ(r.totalAmt, testsite::StatsForAll(program, program.accounts[0], r.sDate).commissionCents * 100)
        << r.sDate;
    ++checked;
  }
  EXPECT_EQ(checked, 4);
  EXPECT_EQ(site.dialogsOpened(), "") << "dialogs opened on these pages";
  h.ClosePipe();
  EXPECT_EQ(h.WaitExit(), 0);
}

// A guide program in the helper: the login and the statistics job (line 51 of program
// system + 1) for the first account of the site from today - back, on a site whose drawn
// tables end as `end` and `totalFirst` say and whose sessions end after `expireAfter`
// reports (0: never, else one ended at least); every day to today is stored, as the site
// has it. One helper each: a helper keeps the site's session from one job to the next.
struct GuideRun {
  std::int64_t system;
  const char* site;
  int back;
  testsite::TestSite::ButtonEnd end = testsite::TestSite::ButtonEnd::Disabled;
  bool totalFirst = false;
  int expireAfter = 0;
};

void ExpectGuideRunReadsEveryDay(testsite::TestSite& site, const GuideRun& example) {
  SCOPED_TRACE(std::to_string(example.system) + " end " + std::to_string(static_cast<int>(example.end)) +
               (example.totalFirst ? ", total first" : ""));
  site.drawTables(example.end, example.totalFirst);
  site.expireSessions(example.expireAfter);
  struct Reset {
    testsite::TestSite& site;
    ~Reset() {
      site.drawTables(testsite::TestSite::ButtonEnd::Disabled, false);
      site.expireSessions(0);
    }
  } reset{site};
  site.clearHits();
  const testsite::Program& program = *testsite::FindProgram(example.site);
  const testsite::Account& account = program.accounts[0];
  Harness h(site, ZEMBO_GUIDE_EDF);
  const int start = HelperToday() - example.back;
  h.AddLogin(50, example.system, "Guide example", account, start);
  h.Start();

  Harness::Outcome days = h.LoginThen(50, 51);
  ASSERT_TRUE(days.result);
  EXPECT_EQ(days.result->code, kHelperJobDone) << h.JobLog();
  if (example.expireAfter > 0) {
    int expired = 0;
    for (const auto& hit : site.hitsUnder("/table/report")) expired += hit.note("session") == "expired";
    EXPECT_GE(expired, 1);
  }
  std::vector<CStatRow> rows;
  ASSERT_TRUE(LoadStatRowsWhere(rows, h.db(), "accitem_id=51 ORDER BY sdate"));
  std::set<int> stored;
  for (const CStatRow& r : rows) {
    if (r.sDate > HelperToday()) continue;
    const testsite::StatsRow want = testsite::StatsForAll(program, account, r.sDate);
    EXPECT_EQ(r.impressions, want.impressions) << r.sDate;
    EXPECT_EQ(r.rawHits, want.rawClicks) << r.sDate;
    EXPECT_EQ(r.unHits, want.uniqueClicks) << r.sDate;
    EXPECT_EQ(r.salesNum, want.sales) << r.sDate;
    EXPECT_EQ(r.totalAmt, want.commissionCents * 100) << r.sDate;
    stored.insert(r.sDate);
  }
  std::set<int> every;
  for (int day = start; day <= HelperToday(); ++day) every.insert(day);
  EXPECT_EQ(stored, every);
  h.ClosePipe();
  EXPECT_EQ(h.WaitExit(), 0);
}

// The download-program guide's worked examples for the helper engine
// (docs/writing-programs.md, tests/fixtures/defs/guide): each logs in and reads every
// day of the Table shop, from its report (program 911) and from the report that the
// page's own script fills after its load (971 and 983, /table/live, a row every 250 ms),
// which the programs wait for (every day of the range on the page, the "Loading" text
// that goes); every day of the Form shop's daily table, seven days a page, read page by
// page over ranges of 14 days (987); after a sign-in behind a consent layer (993); from
// the report whose "Next" button redraws the table in place (997); and from the report
// whose "Load more" button adds days below the ones shown (1107).
TEST_F(HelperHarnessTest, GuideExamplesReadEveryDay) {
  for (const GuideRun& example : {GuideRun{911, "table", 3}, GuideRun{971, "table", 3}, GuideRun{983, "table", 3},
                                  GuideRun{987, "formshop", 20}, GuideRun{993, "table", 3}, GuideRun{997, "table", 20},
                                  GuideRun{1107, "table", 20}})
    ExpectGuideRunReadsEveryDay(site_, example);
}

// The guide's recipes for tables that the page's own script draws, in the helper, on a
// site that ends them in other ways: every day of 23 is stored once, as the site has
// it, when the "Total" row comes with the first ten days (the report drawn late, 971,
// /table/live), and when the button for more days ends taken away or hidden and still
// enabled, a click on it then drawing the last days again (the table redrawn in place,
// 997, /table/pager; the "Load more" button, 1107, /table/more, the total first too).
TEST_F(HelperHarnessTest, GuideDrawnTablesAreReadToTheirLastDayHoweverTheSiteEndsThem) {
  using End = testsite::TestSite::ButtonEnd;
  for (const GuideRun& example :
       {GuideRun{971, "table", 22, End::Disabled, true}, GuideRun{997, "table", 22, End::Hidden},
        GuideRun{997, "table", 22, End::Gone}, GuideRun{1107, "table", 22, End::Hidden},
        GuideRun{1107, "table", 22, End::Gone, true}})
    ExpectGuideRunReadsEveryDay(site_, example);
}

// The guide's session that expires in the helper (1103/1104): the Table shop ends each
// session after two reports; the program signs in again where a report came back as
// the sign-in page and stores every day as the site has it.
TEST_F(HelperHarnessTest, GuideExpiringSessionSignsInAgain) {
  ExpectGuideRunReadsEveryDay(site_, {1103, "table", 20, testsite::TestSite::ButtonEnd::Disabled, false, 2});
}

// The guide's monthly totals in the helper: the form for both engines (program 941,
// range length -1, the table of months once) stores days that add up to each month of
// the site; the download window's recipe (951, range length 1, OpSetPeriod) fails with
// -7, its days lying outside the day the helper asked for.
TEST_F(HelperHarnessTest, GuideMonthlyTotals) {
  const testsite::Program& program = *testsite::FindProgram("table");
  const testsite::Account& account = program.accounts[0];
  const DayNumber back(HelperToday() - 40);
  const int start = DateToDayNumber(back.Year(), back.Month(), 1);
  // One helper each: a helper keeps the site's session from one job to the next.
  for (const std::int64_t system : {941, 951}) {
    SCOPED_TRACE(system);
    Harness h(site_, ZEMBO_GUIDE_EDF);
    h.AddLogin(60, system, "Monthly", account, start);
    h.Start();
    Harness::Outcome days = h.LoginThen(60, 61);
    ASSERT_TRUE(days.result);
    if (system == 951) {
      EXPECT_EQ(days.result->code, kHelperJobFailed);
      std::string log;
      ReadFileToString(log, h.JobFile(platform::kJobLog, 60).string());
      EXPECT_NE(log.find("code -7"), std::string::npos) << log;
    } else {
      EXPECT_EQ(days.result->code, kHelperJobDone);
      std::vector<CStatRow> rows;
      ASSERT_TRUE(LoadStatRowsWhere(rows, h.db(), "accitem_id=61"));
      std::map<int, CStatRow> months;  // by the month's first day
      for (const CStatRow& r : rows) {
        const DayNumber d(r.sDate);
        months[DateToDayNumber(d.Year(), d.Month(), 1)].Add(r, kAllCounters, false, -2, -2);
      }
      std::map<int, testsite::StatsRow> site;
      // The request ends on the helper's today, which is yesterday before noon UTC.
      for (int day = start; day <= HelperToday(); ++day) {
        const DayNumber d(day);
        site[DateToDayNumber(d.Year(), d.Month(), 1)] += testsite::StatsForAll(program, account, day);
      }
      for (const auto& [month, want] : site) {
        EXPECT_EQ(months[month].impressions, want.impressions) << month;
        EXPECT_EQ(months[month].rawHits, want.rawClicks) << month;
        EXPECT_EQ(months[month].salesNum, want.sales) << month;
        EXPECT_EQ(months[month].totalAmt, want.commissionCents * 100) << month;
      }
    }
    h.ClosePipe();
    EXPECT_EQ(h.WaitExit(), 0);
  }
}

// A site that hands out a CSV attachment: captured, shown as a table and read in one
// pass from the range start to today.
TEST_F(HelperHarnessTest, CapturedCsvExportInOnePass) {
  Harness h(site_);
  const int start = HelperToday() - 2;
  h.Add(47, 47, 5, "CSV demo", start);
  h.Add(48, 47, 6, "CSV shop - statistics", start);
  ASSERT_TRUE(SetAccParam(h.db(), "login", "csvdemo", true, 47));
  ASSERT_TRUE(SetAccParam(h.db(), "pass", "csv-pass-1", true, 47));
  ASSERT_TRUE(SetAccParam(h.db(), "site", site_.baseUrl(), true, 47));
  h.Start();
  Harness::Outcome days = h.LoginThen(47, 48);
  ASSERT_TRUE(days.result);
  EXPECT_EQ(days.result->code, kHelperJobDone);
  ASSERT_FALSE(days.progress.empty());
  EXPECT_EQ(days.progress.back().total, 1);  // one pass
  const testsite::Program& program = *testsite::FindProgram("csvshop");
  std::vector<CStatRow> rows;
  ASSERT_TRUE(LoadStatRowsWhere(rows, h.db(), "accitem_id=48 ORDER BY sdate"));
  int checked = 0;
  for (const CStatRow& r : rows) {
    if (r.sDate > HelperToday()) continue;
    const auto want = testsite::StatsFor(program, program.accounts[0], program.subs[0], r.sDate);
    EXPECT_EQ(r.salesNum, want.sales) << r.sDate;
    EXPECT_EQ(r.totalAmt, want.commissionCents * 100) << r.sDate;
    ++checked;
  }
  EXPECT_EQ(checked, 3);
  h.ClosePipe();
  EXPECT_EQ(h.WaitExit(), 0);
}

// The pages, page replies and captured answers of e2e_bounds
// (tests/fixtures/defs/bounds, the page a parameter of the account) in the helper: a
// table cell that spans 5,000 rows and 10 columns with 100 KB of text or 3,000 bytes of
// CJK text (past the table limits), or with 1,000 bytes (read), a page that prints 64
// MiB to its console, and gzip CSV exports that inflate to 80 MiB and 4 GiB, to 2.1 million
// columns and to 20 MiB of "<", and a page of 17 MiB of a control character read whole
// (a reply of 107 MB, past what the job reads from its browser); a page of 3 MiB whose
// total comes at its end, matched and read with a lazy prefix; and a 2,000-word
// alternation over a page of 4 MiB, stopped by its time bound. Each job fails at
// its line with the reason or stores its row, the helper and its browser stay small (sampled
// from /proc while the job runs; past 3 GB the helper is killed) and nothing is left
// running.
struct BoundsCase {
  const char* name;
  std::int64_t system;  // 5 reads the page's table, 7 captures the page as CSV, 13 reads its markup, 17 its
                        // total after a lazy prefix, 21 its markup with the pattern below
  const char* page;
  const char* failure;    // the start of the failure's line; null: the job stores its row
  std::int64_t rawHits;   // the stored row's
  std::int64_t browserMb = 1000;  // the peak its browser may reach
  bool raw = false;               // the page is the raw site's (tests/site/RawSite.h)
  std::string (*pattern)() = nullptr;  // the account's "pattern" parameter
};
const BoundsCase kBoundsCases[] = {
    {"a merged cell over 5,000 rows", 5, "/pages/merged?rows=5000&cols=10&bytes=100000",
     "Failed: line 601 (OpReadStatistics), code -1 \"mtb\"", 0},
    {"a merged cell of CJK text over 5,000 rows", 5, "/pages/merged?rows=5000&cols=10&bytes=3000&cjk=1",
     "Failed: line 601 (OpReadStatistics), code -1 \"mtb\"", 0},
    {"a merged cell over 5,000 rows inside the limits", 5, "/pages/merged?rows=5000&cols=10&bytes=1000", nullptr,
     4999},
    // The page's own string, and the browser's message of it, are the browser's.
    {"a page that prints 64 MiB to its console", 5, "/pages/merged?rows=2&cols=10&bytes=10&log=64", nullptr, 1, 1400},
    {"a gzip CSV that inflates to 80 MiB", 7, "/csv?mib=80&gzip=1",
     "Failed: line 601 (OpNavigate), code -1 \"capture refused: the answer is larger than 64 MiB (http", 0},
    {"a gzip CSV that inflates to 4 GiB", 7, "/inflating.csv?gib=4",
     "Failed: line 601 (OpNavigate), code -1 \"capture refused: the answer is larger than 64 MiB (http", 0, 1000, true},
    {"a gzip CSV of one line of 2.1 million columns", 7, "/csv?mib=2&gzip=1",
     "Failed: line 601 (OpNavigate), code -1 \"capture refused: a line has more than 16384 fields (http", 0},
    {"a gzip CSV that inflates to 20 MiB of \"<\"", 7, "/csv?mib=20&fill=%3C&gzip=1",
     "Failed: line 601 (OpNavigate), code -1 \"capture refused: its page would be larger than 64 MiB (http", 0},
    {"a page whose markup passes what a job reads in one reply", 13, "/pages/big?mib=17&code=1",
     "Failed: line 601 (OpExtractByRegex), code -1 \"the browser sent a reply larger than 100 MiB\"", 0, 1400},
    {"a 3 MiB page whose total comes at its end", 17, "/pages/total?mib=3", nullptr, 1234},
    {"a 2,000-word alternation over a page of 4 MiB", 21, "/pages/big?mib=4",
     "Failed: line 601 (OpExtractByRegex), code -1 \"pattern stopped after ", 0, 1000, false,
     e2e::WordAlternationPattern},
};

// The case's name in the test's description.
void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }

class HelperBoundsTest : public ::testing::TestWithParam<BoundsCase> {
 protected:
  void SetUp() override { site_.start(); }
  testsite::TestSite site_;
};

// One case per test: each case's job takes minutes on a loaded machine.
TEST_P(HelperBoundsTest, OversizedTablesAndCapturesFailTheJobAndStaySmall) {
  const BoundsCase& c = GetParam();
  SCOPED_TRACE(c.name);
  Harness h(site_, ZEMBO_BOUNDS_EDF);
  h.AddProgramAccount(c.system, c.name);
  ASSERT_TRUE(SetAccParam(h.db(), "page", c.page, true, 60));
  testsite::RawSite raw;
  if (c.raw) {
    raw.start();
    ASSERT_TRUE(SetAccParam(h.db(), "site", raw.url(""), true, 60));
  }
  if (c.pattern) ASSERT_TRUE(SetAccParam(h.db(), "pattern", c.pattern(), true, 60));
  const auto started = std::chrono::steady_clock::now();
  h.Start();
  testsupport::MemoryWatch watch(h.child().pid(), 3000);
  const Harness::Outcome days = h.LoginThen(60, 61);
  if (!c.failure && days.result) h.ClosePipe();
  const std::optional<int> exit = days.result ? h.WaitExit() : std::nullopt;
  watch.Stop();
  std::cout << c.name << ": " << watch.Report() << ", "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
            << " ms" << std::endl;
  ASSERT_TRUE(days.result) << "the job ended without a result";
  std::string snapshot;
  ReadFileToString(snapshot, h.JobFile(platform::kJobSnapshot, 60).string());
  EXPECT_EQ(days.result->code, c.failure ? kHelperJobFailed : kHelperJobDone) << snapshot.substr(0, 3000);
  EXPECT_EQ(exit, 0);
  if (c.failure) {
    EXPECT_NE(snapshot.find(c.failure), std::string::npos) << snapshot.substr(0, 3000);
  } else {
    std::vector<CStatRow> rows;
    // The last row's own cell, stored for the first day of each range read.
    EXPECT_TRUE(LoadStatRowsWhere(rows, h.db(), "accitem_id=61 AND rawhits<>0"));
    EXPECT_FALSE(rows.empty());
    for (const CStatRow& r : rows) EXPECT_EQ(r.rawHits, c.rawHits) << r.sDate;
  }
  EXPECT_FALSE(watch.killed());
  EXPECT_LT(watch.jobPeakMb(), 700) << watch.Report();
  EXPECT_LT(watch.browserPeakMb(), c.browserMb) << watch.Report();
  EXPECT_TRUE(testsupport::NoProcessMentions(h.dir().string(), std::chrono::seconds(10)));
}

INSTANTIATE_TEST_SUITE_P(Pages, HelperBoundsTest, ::testing::ValuesIn(kBoundsCases),
                         [](const ::testing::TestParamInfo<BoundsCase>& info) { return std::to_string(info.index); });

// The CSV reports of e2e_capture in the helper (tests/e2e/CapturedReports.h, the
// fixture tests/fixtures/defs/captures): a whole report is read exactly, a broken one
// is refused in words that say why, asked of the site once, and nothing of it is stored.
class HelperCaptureTest : public ::testing::TestWithParam<e2e::CapturedReport> {
 protected:
  void SetUp() override { site_.start(); }
  testsite::TestSite site_;
};

TEST_P(HelperCaptureTest, AReportIsReadOnlyWhenItCameWhole) {
  const e2e::CapturedReport& c = GetParam();
  testsite::RawSite raw;
  raw.start();
  Harness h(site_, ZEMBO_CAPTURES_EDF);
  const int start = HelperToday() - testsite::kReportDays - 5;
  h.Add(60, 60, c.noDataStep ? 7 : 3, c.name, start);
  h.Add(61, 60, c.noDataStep ? 8 : 4, std::string(c.name) + " - statistics", start);
  const std::string page = std::string("/coded.csv?") + c.query;
  ASSERT_TRUE(SetAccParam(h.db(), "site", raw.url(""), true, 60));
  ASSERT_TRUE(SetAccParam(h.db(), "page", page, true, 60));
  h.Start();
  const Harness::Outcome days = h.LoginThen(60, 61);
  ASSERT_TRUE(days.result);
  h.ClosePipe();
  EXPECT_EQ(h.WaitExit(), 0);

  std::vector<CStatRow> rows;
  ASSERT_TRUE(LoadStatRowsWhere(rows, h.db(), "accitem_id=61"));
  int withClicks = 0;
  std::int64_t rawHits = 0;
  for (const CStatRow& r : rows) {
    withClicks += r.rawHits != 0;
    rawHits += r.rawHits;
  }
  e2e::ExpectReportRead(c, raw.url(page), days.result->code == kHelperJobDone, JobLogReason(h.JobLog(60)),
                        static_cast<int>(rows.size()), withClicks, rawHits, e2e::RequestsFor(raw, "/coded.csv"));
}

INSTANTIATE_TEST_SUITE_P(Reports, HelperCaptureTest, ::testing::ValuesIn(e2e::kCapturedReports),
                         [](const ::testing::TestParamInfo<e2e::CapturedReport>& info) {
                           return std::to_string(info.index);
                         });

TEST_F(HelperHarnessTest, ClosingPipeOneMidJobStopsIt) {
  Harness h(site_);
  ASSERT_TRUE(SetAccParam(h.db(), "delay", "&delay=20000", true, 42));
  h.Start();
  h.Send({42});
  ASSERT_TRUE(h.Collect().result);
  h.Send({43});
  // The first report takes 20 s; the stop comes before.
  ASSERT_TRUE(site_.waitForHit([](const testsite::Hit& hit) { return hit.path == "/table/report"; }, 60s));
  h.ClosePipe();
  Harness::Outcome stopped = h.Collect();
  ASSERT_TRUE(stopped.result);
  EXPECT_EQ(stopped.result->code, kHelperJobStopped);
  EXPECT_EQ(h.WaitExit(), 0);
  // The stopped job leaves nothing half written for its chunk.
  std::vector<CStatRow> rows;
  ASSERT_TRUE(LoadStatRowsWhere(rows, h.db(), "accitem_id=43"));
  EXPECT_TRUE(rows.empty());
}

TEST_F(HelperHarnessTest, AFailedJobWritesTheSnapshotAndEnds) {
  Harness h(site_);
  ASSERT_TRUE(SetAccParam(h.db(), "pass", "wrong", true, 42));
  h.Start();
  h.Send({42});
  Harness::Outcome failed = h.Collect();
  ASSERT_TRUE(failed.result);
  EXPECT_EQ(failed.result->code, kHelperJobFailed);
  EXPECT_EQ(h.WaitExit(), 0);  // a failed job ends the helper
  std::string snapshot;
  ReadFileToString(snapshot, h.JobFile(platform::kJobSnapshot).string());
  EXPECT_NE(snapshot.find("multipart/related"), std::string::npos);
  EXPECT_NE(snapshot.find("Invalid username or password"), std::string::npos);
  EXPECT_NE(snapshot.find(" EC(-1)"), std::string::npos);
  EXPECT_EQ(snapshot.find("wrong"), std::string::npos);  // the password is masked
  // The job's log after the helper ended (its timing lines follow): the account list
  // shows the failure line, the snapshot ends with it.
  const std::string log = h.JobLog();
  const std::string reason = JobLogReason(log);
  EXPECT_EQ(reason.rfind("Failed: line ", 0), 0u) << log;
  EXPECT_GT(log.find("times total: "), log.find(reason)) << log;
  EXPECT_NE(snapshot.find(reason), std::string::npos);
  EXPECT_EQ(JobOutcomeText({kStateFailed, kHelperJobFailed, reason}), "Download failed (code -1): " + reason);
  EXPECT_EQ(log.find("wrong"), std::string::npos);
}

// The definitions with the page destroyed where the job's download program lies (the
// rest reads): the job fails in words that name the file and the damage, with the remedy,
// never as a step that found nothing; no step runs.
TEST_F(HelperHarnessTest, AProgramThatDoesNotReadFailsTheJobSayingSo) {
  testsupport::TempDir dir;
  const std::filesystem::path edf = dir / "zembo.edf";
  ASSERT_NE(testsupport::CopyWithProgramPageDamaged(ZEMBO_FIXTURE_EDF, edf, 1), 0u);
  const std::string edfPath = edf.string();
  Harness h(site_, edfPath.c_str());
  h.Start();
  h.Send({42});
  Harness::Outcome failed = h.Collect();
  ASSERT_TRUE(failed.result);
  EXPECT_EQ(failed.result->code, kHelperJobFailed);
  EXPECT_EQ(h.WaitExit(), 0);
  const std::string log = h.JobLog();
  EXPECT_EQ(JobLogReason(log), testsupport::UnreadableProgramFailure(platform::FolderText(h.data()), 1)) << log;
  EXPECT_TRUE(site_.hits().empty()) << "no step ran";
}

// A page that printed the password it was given (the Table shop's refused sign-in)
// leaves it in no file of the data, job or home folders: the job's page cache is gone
// with the helper, and the account's profile holds none. The profile still keeps the
// cookies a site set for a day, for the helper that comes next.
TEST_F(HelperHarnessTest, NoPageOfAJobStaysOnDiskButItsCookiesDo) {
  const std::string password = "echoed-8086-pass";
  Harness h(site_, ZEMBO_FAILURES_EDF);
  h.AddProgramAccount(9, "Echoed password");
  ASSERT_TRUE(SetAccParam(h.db(), "login", "tabledemo", true, 60));
  ASSERT_TRUE(SetAccParam(h.db(), "pass", password, true, 60));
  const auto failureOfAJob = [&]() -> std::string {
    h.Start();
    h.Send({60});
    const Harness::Outcome failed = h.Collect();
    EXPECT_TRUE(failed.result && failed.result->code == kHelperJobFailed);
    EXPECT_EQ(h.WaitExit(), 0);
    return JobLogReason(h.JobLog(60));
  };

  EXPECT_EQ(failureOfAJob().rfind("Failed: line 17 (OpMatchPageText)", 0), 0u) << h.JobLog(60);
  ASSERT_FALSE(site_.hitsUnder("/table/login").empty());
  EXPECT_NE(site_.hitsUnder("/table/login").back().body.find(password), std::string::npos) << "the site saw it";
  EXPECT_TRUE(std::filesystem::exists(h.data() / "profiles" / "42" / "Default" / "Cookies"));
  EXPECT_EQ(testsupport::FilesHolding(h.dir(), password), std::vector<std::string>{});
  for (const auto& entry : std::filesystem::directory_iterator(h.dir() / "run" / "zembostats" / "jobs"))
    EXPECT_NE(entry.path().filename().string().rfind("cache-", 0), 0u) << entry.path();

  // The next helper sends the cookie that the page set for a day.
  ASSERT_TRUE(SetAccParam(h.db(), "expect", "zb_persist=p1", true, 60));
  EXPECT_EQ(failureOfAJob().rfind("Failed: line 17 (OpMatchPageText)", 0), 0u) << h.JobLog(60);
  EXPECT_EQ(testsupport::FilesHolding(h.dir(), password), std::vector<std::string>{});
}

// A service worker that the site registers (the Table shop's home page, while the site
// offers one) answers every report with made-up figures: no job's report is answered by
// it, neither the next job of the same browser, once the worker is active, nor the job
// of the next helper, which runs after the site stopped serving the worker's script; and
// the account's profile keeps none after a job.
TEST_F(HelperHarnessTest, ASitesServiceWorkerNeverAnswersAJob) {
  const testsite::Program& program = *testsite::FindProgram("table");
  const testsite::Account& account = program.accounts[0];
  Harness h(site_);
  for (const bool offered : {true, false}) {
    SCOPED_TRACE(offered ? "the worker offered" : "the worker's script gone");
    site_.offerServiceWorker(offered);
    site_.clearHits();
    h.Start();
    Harness::Outcome days = h.LoginThen(42, 43);
    if (offered && days.result) {
      h.Send({43});
      days = h.Collect();
    }
    ASSERT_TRUE(days.result);
    EXPECT_EQ(days.result->code, kHelperJobDone);
    h.ClosePipe();
    EXPECT_EQ(h.WaitExit(), 0);
    if (offered) {
      EXPECT_FALSE(site_.hitsUnder("/table/sw.js").empty()) << "the site's worker was not registered";
    }
    EXPECT_FALSE(site_.hitsUnder("/table/report").empty()) << "no report reached the site";
    std::vector<CStatRow> rows;
    ASSERT_TRUE(LoadStatRowsWhere(rows, h.db(), "accitem_id=43 AND sdate<=" + std::to_string(HelperToday())));
    EXPECT_FALSE(rows.empty());
    for (const CStatRow& r : rows) {
      const testsite::StatsRow want = testsite::StatsForAll(program, account, r.sDate);
      EXPECT_EQ(r.rawHits, want.rawClicks) << r.sDate;
      EXPECT_EQ(r.totalAmt, want.commissionCents * 100) << r.sDate;
    }
    EXPECT_FALSE(std::filesystem::exists(h.data() / "profiles" / "42" / "Default" / "Service Worker"));
  }
}

// A job at an address that holds a secret in one of its forms (the site's echo of the
// address, then a load the site refuses): no file of the test's folders (the data
// folder, the account's browser profile, the job folder) holds the secret, in clear, as
// the address writes it, in UTF-16 or inside Base64; the job fails with its failure
// line. One form per test: each job takes a minute on a loaded machine.
class HelperAddressSecretsTest : public ::testing::TestWithParam<testsupport::AddressSecret> {
 protected:
  void SetUp() override { site_.start(); }
  testsite::TestSite site_;
};

TEST_P(HelperAddressSecretsTest, NoFileHoldsWhatAnAddressHeldInSecret) {
  const testsupport::AddressSecret& form = GetParam();
  Harness h(site_, ZEMBO_FAILURES_EDF);
  h.AddProgramAccount(27, "Address secrets");
  const std::string refused = "127.0.0.1:" + std::to_string(testsite::ClosedPort());
  ASSERT_TRUE(SetAccParam(h.db(), "site", testsupport::AddressOf(form, site_.baseUrl().substr(7), "/echo"), true, 60));
  ASSERT_TRUE(SetAccParam(h.db(), "refused", testsupport::AddressOf(form, refused, "/p"), true, 60));
  h.Start();
  h.FailingJob({60});
  EXPECT_EQ(JobLogReason(h.JobLog(60)).rfind("Failed: line 1", 0), 0u) << h.JobLog(60);
  EXPECT_TRUE(std::filesystem::exists(h.data() / "profiles" / "42" / "Default" / "Preferences"));
  EXPECT_EQ(testsupport::FilesHoldingSecret(h.dir(), form), std::vector<std::string>{});
  if (std::string_view(form.address).starts_with("http:"))
    EXPECT_FALSE(site_.hitsUnder("/echo").empty()) << "the site's echo was loaded";
}

INSTANTIATE_TEST_SUITE_P(Forms, HelperAddressSecretsTest, ::testing::ValuesIn(testsupport::AddressSecretForms()),
                         [](const auto& info) { return testsupport::TestNameOf(info.param); });

// A page whose address holds a site's sub id, a count and a session repeats them in its
// text, beside a "token:" line, header lines, a JSON text and an encoded address with
// secrets of their own: the failure line and the page snapshot keep the page's words
// and numbers, and no file of the test's folders (the data folder, the account's
// profile, the job folder) holds any of the secrets.
TEST_F(HelperHarnessTest, APagesSecretsGoAndItsWordsStay) {
  Harness h(site_, ZEMBO_FAILURES_EDF);
  h.AddProgramAccount(43, "Secret repeats");
  ASSERT_TRUE(SetAccParam(h.db(), "site", site_.url("/pages/blank") + testsupport::kRepeatsQuery, true, 60));
  h.Start();
  h.FailingJob({60});
  const std::string reason = JobLogReason(h.JobLog(60));
  EXPECT_EQ(reason.rfind("Failed: line 12 (OpMatchPageText)", 0), 0u) << reason;
  EXPECT_NE(reason.find(testsupport::kRepeatsPageWords), std::string::npos) << reason;
  std::string snapshot;
  ReadFileToString(snapshot, h.JobFile(platform::kJobSnapshot, 60).string());
  EXPECT_NE(snapshot.find(testsupport::kRepeatsPageWords), std::string::npos) << snapshot;
  for (const std::string& secret : testsupport::RepeatedSecrets())
    EXPECT_EQ(testsupport::FilesHoldingSecret(h.dir(), secret), std::vector<std::string>{});
}

// An export whose address holds numbers (the failures fixture's "export-numbers"): the
// address's session, token and one-time code go, in the page's text too, and a number of
// more than five digits under a name that says nothing; the line's own number, the page's
// count and day, the status, and the export's channel, dates and last value stay. So in
// what the helper writes on its standard error, which `stats` shows on its terminal: a
// refused capture's address keeps its channel and last value. No file holds a secret.
TEST_F(HelperHarnessTest, AFailedExportsLineAndStandardErrorKeepTheirNumbers) {
  const std::string kNumbers = "&ch=12&fd=2026-11-01&td=2026-11-30&q3=5";
  struct Case {
    const char* name;
    std::string export_;  // the address
    std::string failure;  // the start of the failure line
    std::string noted;    // a line of the helper's standard error; empty for none
  };
  const std::string csv = site_.url("/csv?gzip=***&ch=12&sub=***&key=***&q3=5");
  const Case cases[] = {
      {"an export answered 404", site_.url("/status?code=404&sid=212&token=2026&otp=482913&s=123456789" + kNumbers),
       "Failed: line 212 (OpMatchPageText), code -1: the page did not match the pattern of OpMatchPageText or "
       "OpMatchPageHtml: the site answered 404 Not Found for " +
           site_.url("/status?code=***&sid=***&token=***&otp=***&s=***" + kNumbers) +
           ". Text involved: \"212 rows, day 2026-11-01, channel 12; one-time code ***\"",
       {}},
      {"a CSV export that does not decode", site_.url("/csv?gzip=bad&ch=12&sub=AbC123&key=K3yZ9&q3=5"),
       "Failed: line 11 (OpNavigate), code -1 \"capture refused: its body, labelled gzip, could not be decoded "
       "(144 bytes came) (" + csv + ")\": the captured answer was not shown",
       "[helper] capture refused: its body, labelled gzip, could not be decoded (144 bytes came) (" + csv + ")\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(site_, ZEMBO_FAILURES_EDF);
    const std::filesystem::path errors = h.dir() / "stderr.txt";
    h.StandardErrorTo(errors);
    h.AddProgramAccount(67, c.name);
    ASSERT_TRUE(SetAccParam(h.db(), "export", c.export_, true, 60));
    h.Start();
    h.FailingJob({60});
    const std::string reason = JobLogReason(h.JobLog(60));
    EXPECT_EQ(reason.rfind(c.failure, 0), 0u) << reason;
    std::string noted;
    ReadFileToString(noted, errors.string());
    if (!c.noted.empty()) {
      EXPECT_NE(noted.find(c.noted), std::string::npos) << noted;
    }
    for (const char* secret : {"482913", "123456789", "AbC123", "K3yZ9"})
      EXPECT_EQ(testsupport::FilesHoldingSecret(h.dir(), secret), std::vector<std::string>{}) << secret;
  }
}

// The account's address holds a token, a session, a key and a fragment's token, and the
// page says the session and the token, beside words that other addresses of the page
// hold, labelled secrets and a data: address; the account's password is "x". With and
// without the log-run flag: the failure line (and the tooltip made of it) and every file
// of the test's folders hold none of the secrets; the page's words and the line's own
// stay readable.
TEST_F(HelperHarnessTest, TheMaskKeepsTheSecretsAndThePagesWords) {
  for (const int mode : {0, static_cast<int>(HelperArgs::kLogRun)}) {
    SCOPED_TRACE(mode == 0 ? "without the log-run flag" : "with the log-run flag");
    Harness h(site_, ZEMBO_FAILURES_EDF);
    h.AddProgramAccount(63, "Mask words");
    ASSERT_TRUE(SetAccParam(h.db(), "site", site_.url("/pages/mask") + testsupport::kMaskPageQuery, true, 60));
    ASSERT_TRUE(SetAccParam(h.db(), "pass", "x", true, 60));
    h.Start(false, mode);
    h.FailingJob({60});
    const std::string reason = JobLogReason(h.JobLog(60));
    const std::string tooltip = JobOutcomeText({kStateFailed, -1, reason});
    EXPECT_EQ(tooltip.rfind("Download failed (code -1): Failed: line 11 (OpMatchPageText), code -1: the page", 0), 0u)
        << tooltip;
    std::string snapshot;
    ReadFileToString(snapshot, h.JobFile(platform::kJobSnapshot, 60).string());
    testsupport::ExpectMaskedPage(tooltip, snapshot, h.dir());
  }
}

// The account's browser profile left locked: by a number no browser holds (the lock of
// "ln -s <host>-1"), and by a browser that ended and was not reaped (a zombie, as the
// browser of a job that timed out was): the helper takes the profile over and signs in.
// Held by a browser that runs on it, the job fails and its failure line names that
// browser.
TEST_F(HelperHarnessTest, AStaleProfileLockIsTakenOverAndALiveOneIsNamed) {
  const std::string profile = "42";  // the helper's account
  const testsupport::HeldChild zombie({browser::kChromiumPath, "--version"}, true);
  const std::pair<const char*, std::string> stale[] = {
      {"the lock of ln -s <host>-1", testsupport::ProfileLockText(1)},
      {"a browser that ended, not reaped", testsupport::ProfileLockText(zombie.pid())},
  };
  for (const auto& [what, lock] : stale) {
    SCOPED_TRACE(what);
    Harness h(site_);
    std::filesystem::create_directories(h.data() / "profiles" / profile);
    std::filesystem::create_symlink(lock, h.data() / "profiles" / profile / "SingletonLock");
    h.Start();
    h.Send({42});
    const Harness::Outcome login = h.Collect();
    ASSERT_TRUE(login.result);
    EXPECT_EQ(login.result->code, kHelperJobDone) << h.JobLog();
  }

  Harness h(site_);
  browser::BrowserJobSettings settings;
  settings.euid = geteuid();
  browser::LaunchOptions launch;
  launch.switches = browser::BuildChromiumSwitches(settings, (h.data() / "profiles" / profile).string()).args;
  std::filesystem::create_directories(h.data() / "profiles" / profile);
  browser::Chromium holder(launch);
  h.Start();
  h.FailingJob({42});
  const std::string reason = JobLogReason(h.JobLog());
  EXPECT_EQ(reason.rfind("Failed: code -1 \"#eini browser not started: the account's browser profile " +
                             (h.data() / "profiles" / profile).string() + " is in use by process " +
                             std::to_string(holder.pid()) + " (" + browser::kChromiumPath + ", started by process " +
                             std::to_string(getpid()),
                         0),
            0u)
      << reason;
  EXPECT_NE(reason.find("), the browser of another job or window of this account\": "), std::string::npos) << reason;
}

// A lock of another computer (a data folder shared between computers) fails every job of
// the account: its failure line names the profile, that computer and the file to remove
// once that computer no longer uses the folder.
TEST_F(HelperHarnessTest, AProfileLockOfAnotherComputerSaysWhichFileToRemove) {
  Harness h(site_);
  const std::filesystem::path profile = h.data() / "profiles" / "42";
  std::filesystem::create_directories(profile);
  std::filesystem::create_symlink("otherhost-4242", profile / "SingletonLock");
  h.Start();
  h.FailingJob({42});
  EXPECT_EQ(JobLogReason(h.JobLog()),
            "Failed: code -1 \"#eini browser not started: the account's browser profile " + profile.string() +
                " is in use by process 4242 on the computer \"otherhost\" (when that computer no longer uses this "
                "folder, remove its file SingletonLock)\": the job's browser did not start (the text says why) or its "
                "first page did not load.");
}

// Two helper jobs of one account at once (two helpers on one data folder): the account's
// profile takes one browser, and the other job fails in words that name the profile and
// the browser of the job that has it, whichever came first.
TEST_F(HelperHarnessTest, TwoJobsOfOneAccountAtOnceNameTheProfileInUse) {
  Harness first(site_), second(site_);
  second.UseFoldersOf(first);
  first.Start();
  second.Start();
  first.Send({42});
  second.Send({42});
  const Harness::Outcome one = first.Collect();
  const Harness::Outcome two = second.Collect();
  ASSERT_TRUE(one.result && two.result);
  EXPECT_NE(one.result->code == kHelperJobDone, two.result->code == kHelperJobDone) << "exactly one job ran";
  const pid_t winnerPid = one.result->code == kHelperJobDone ? first.child().pid() : second.child().pid();
  const std::string reason = JobLogReason(first.JobLog());
  EXPECT_EQ(reason.rfind("Failed: code -1 \"#eini browser not started: the account's browser profile " +
                             (first.data() / "profiles" / "42").string() + " is in use by process ",
                         0),
            0u)
      << reason;
  EXPECT_NE(reason.find(", started by process " + std::to_string(winnerPid)), std::string::npos) << reason;
}

// The page's script holds the password ("pé@+ss€") as named and numeric references and
// escaped again: the job's page snapshot shows each as "***".
TEST_F(HelperHarnessTest, TheSnapshotMasksThePasswordInEveryEscaping) {
  Harness h(site_, ZEMBO_FAILURES_EDF);
  h.AddProgramAccount(15, "Encoded password");
  ASSERT_TRUE(SetAccParam(h.db(), "pass", "p\xC3\xA9@+ss\xE2\x82\xAC", true, 60));
  h.Start();
  h.Send({60});
  const Harness::Outcome failed = h.Collect();
  ASSERT_TRUE(failed.result);
  EXPECT_EQ(failed.result->code, kHelperJobFailed);
  EXPECT_EQ(h.WaitExit(), 0);
  std::string snapshot;
  ReadFileToString(snapshot, h.JobFile(platform::kJobSnapshot, 60).string());
  EXPECT_NE(snapshot.find(kEncodedPasswordMasked), std::string::npos) << snapshot;
  for (const char* form : {"&eacute;", "&commat;", "&plus;", "&amp;amp;", "&#233;", "&#38;", "&#128;", "&#x80;", "&euro;"})
    EXPECT_EQ(snapshot.find(form), std::string::npos) << form;
}

// Failures the helper met, each in its own words up to the line the account list shows:
// a form not found on an HTTP error page, a refused sign-in (its reason in a frame, or
// on the page), a range save that refused a row dated outside the range (with its
// date), a site that does not answer, resets the connection mid-page or sends the
// browser round in a redirect loop (the browser's error, at the navigation that met it),
// a page whose script keeps its renderer busy (-11 at four times the page call's
// time-out), an empty site address or one
// without a host, and a capture that does not decode or never ends (HelperCaptureTest
// has broken captures of every kind). A sign-in form whose action is "#" has the page's address with an empty
// fragment, as the browser resolves it: the form step lists it. An address's password
// and query values never show.
TEST_F(HelperHarnessTest, FailuresSayWhatTheStepOrTheSaveMet) {
  testsite::RawSite raw;
  raw.start();
  struct Case {
    const char* name;
    std::int64_t system;
    std::optional<std::string> site;  // the account's site address, when not the test site's
    bool statistics;  // the failure is in the statistics job after the login
    std::string failure;  // the start of the failure line
    const char* loadSeconds = nullptr;  // a shorter load time-out, for a case that meets it
  };
  const std::string refused = "http://127.0.0.1:" + std::to_string(testsite::ClosedPort());
  const std::string kDidNotMatch = "the page did not match the pattern of OpMatchPageText or OpMatchPageHtml.";
  const std::string withSecrets = "http://zuser:UrlSecret99@" + refused.substr(7) + "/?token=UrlSecret99&x=";
  const std::string kRefusedCapture = "\": the captured answer was not shown";
  const Case cases[] = {
      {"a form on an error page", 3, {}, false,
       "Failed: line 11 (OpSelectForm), code -1 \"page status 404; forms seen: none\": the page is an HTTP "
       "error page (its status in the text), not the page with the form OpSelectForm looks for"},
      {"a refused sign-in in a frame", 7, {}, false,
       "Failed: line 17 (OpMatchPageText), code -1: " + kDidNotMatch + " Text involved: \"Frame shop [frame " +
           site_.otherOriginUrl() + "/frameshop/auth] Invalid username or password."},
      {"a refused sign-in", 19, {}, false,
       "Failed: line 15 (OpMatchPageText), code -1: " + kDidNotMatch +
           " Text involved: \"Table shop Invalid username or password."},
      {"a row outside the range", 5, {}, true,
       "Failed: code -7 \"*SS(sd:" + std::to_string(DateToDayNumber(2099, 12, 31)) +
           " = 2099-12-31)\": a collected row is dated outside the range that was downloaded."},
      {"a site that does not answer", 19, refused, false,
       "Failed: line 10 (OpNavigate), code -1 \"net::ERR_CONNECTION_REFUSED " + refused +
           "/table/login\": the site did not answer: connection refused."},
      {"a redirect loop", 19, site_.url("/redirect?loop=1&x="), false,
       "Failed: line 10 (OpNavigate), code -1 \"net::ERR_TOO_MANY_REDIRECTS " + site_.url("/redirect?loop=1") +
           "\": the site sends the browser round a loop of redirects (too many redirects)."},
      {"an empty site address", 19, "", false,
       "Failed: line 10 (OpNavigate), code -1 \"no web address: \"/table/login\"\": the address to load is not a "
       "web address"},
      {"a sign-in form whose action is #", 19, site_.url("/pages/form-actions?only=hash&x="), false,
       "Failed: line 11 (OpSelectForm), code -1 \"forms seen: id \"hash\" action \"" +
           site_.url("/pages/form-actions?only=***&x=***#") + "\"\": no form of the document has an address"},
      {"a capture that does not decode", 23, {}, false,
       "Failed: line 11 (OpNavigate), code -1 \"capture refused: its body, labelled gzip, could not be decoded "
       "(144 bytes came) (" + site_.url("/csv?gzip=***") + ")" + kRefusedCapture},
      // Its request ends a little after the load time-out: the step that waits for it
      // ends first, in its own words.
      {"a capture that never ends", 23, raw.url("/trickle.csv?x="), false,
       "Failed: line 11 (OpNavigate), code -8 \"no answer: " + raw.url("/trickle.csv?x=***") +
           "\": the address did not answer within the load time-out",
       e2e::kBrokenAnswerLoadSeconds},
      {"a connection reset mid-page", 19, raw.url("/reset?x="), false,
       "Failed: line 10 (OpNavigate), code -1 \"net::ERR_CONNECTION_RESET " + raw.url("/reset?x=***") +
           "\": the site did not answer: the connection was reset."},
      {"a page whose script keeps its renderer busy", 19, site_.url("/busy?x="), false,
       "Failed: line 10 (OpNavigate), code -11 \"the page did not answer within 120 seconds\": the page's renderer, "
       "busy with the page's own work, did not answer the step's command in time."},
      {"a site address of http://", 19, "http://", false,
       "Failed: line 10 (OpNavigate), code -1 \"no host in the address: \"http:///table/login\"\": the address to "
       "load names no host"},
      {"a site address with a password and a token", 19, withSecrets, false,
       "Failed: line 10 (OpNavigate), code -1 \"net::ERR_CONNECTION_REFUSED http://zuser:***@" + refused.substr(7) +
           "/?token=***&x=***\": the site did not answer: connection refused."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(site_, ZEMBO_FAILURES_EDF);
    if (c.loadSeconds) h.SetEnvironment(browser::kTestLoadSecondsVariable, c.loadSeconds);
    h.AddProgramAccount(c.system, c.name);
    if (c.site) {
      ASSERT_TRUE(SetAccParam(h.db(), "site", *c.site, true, 60));
    }
    ASSERT_TRUE(SetAccParam(h.db(), "login", "framedemo", true, 60));
    ASSERT_TRUE(SetAccParam(h.db(), "pass", "not-the-frame-pass", true, 60));
    h.Start();
    const Harness::Outcome outcome = c.statistics ? h.LoginThen(60, 61) : (h.Send({60}), h.Collect());
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.result->code, kHelperJobFailed);
    EXPECT_EQ(h.WaitExit(), 0);
    const std::string reason = JobLogReason(h.JobLog(60));
    EXPECT_EQ(reason.rfind(c.failure, 0), 0u) << reason;
    EXPECT_EQ(DescribedFailureCode(reason), DescribedFailureCode(c.failure));
    // No job file (logs, the snapshot, the job's times) holds the address's secrets.
    EXPECT_EQ(testsupport::FilesHolding(h.dir() / "run", "UrlSecret99"), std::vector<std::string>{});
  }
}

// A fault of the browser or the page in a statistics range (fixture program "faults":
// the failure branch of its navigation and of its table read means "no data in this
// range"): a load the site refuses, and a table read that the page, its main thread kept
// waiting, does not answer within the page call's 30 s. Each fails the job with its own
// code and words in its log, never through the failure branch; nothing is stored.
TEST_F(HelperHarnessTest, AFaultOfTheBrowserOrThePageFailsTheJobWithItsCause) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(testsite::ClosedPort()) + "/report";
  struct Case {
    const char* name;
    std::string page;
    std::string failure;  // the job log's failure line, from its start
  };
  const Case cases[] = {
      {"a load the site refuses", refused,
       "Failed: line 600 (OpNavigate), code -1 \"net::ERR_CONNECTION_REFUSED " + refused +
           "\": the site did not answer: connection refused."},
      {"a table read the page does not answer", site_.url("/pages/rows?n=3"),
       "Failed: line 603 (OpReadStatistics), code -11 \"the page did not answer within "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(site_, ZEMBO_FAILURES_EDF);
    const Harness::Outcome outcome = h.ProgramStatistics(31, "page", c.page);
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.result->code, kHelperJobFailed);
    EXPECT_EQ(h.WaitExit(), 0);
    const std::string reason = JobLogReason(h.JobLog(60));
    EXPECT_EQ(reason.rfind(c.failure, 0), 0u) << reason;
    EXPECT_EQ(h.db().QueryInt("SELECT COUNT(*) FROM stats WHERE accitem_id=61"), 0);
  }
}

// The broken answers of tests/e2e/BrokenAnswers.h, each in a job of its own: each fails
// the job with its cause in its log, never through the program's failure branch ("no
// data"), and stores nothing; a page without the table is "no data", whose job stores
// only empty days and is done; a whole report the page's script draws is stored.
TEST_F(HelperHarnessTest, ABrokenAnswerFailsTheJobWithItsCause) {
  testsite::RawSite raw;
  raw.start();
  for (const e2e::BrokenAnswer& c : e2e::BrokenAnswers(site_, raw)) {
    SCOPED_TRACE(c.name);
    Harness h(site_, ZEMBO_FAILURES_EDF);
    h.SetEnvironment(browser::kTestLoadSecondsVariable, e2e::kBrokenAnswerLoadSeconds);
    h.AddProgramAccount(49, c.name);
    for (const auto& [name, value] : c.params) EXPECT_TRUE(SetAccParam(h.db(), name, value, true, 60));
    h.Start();
    const long before = c.once.empty() ? 0 : e2e::RequestsFor(raw, c.once);
    const Harness::Outcome outcome = h.LoginThen(60, 61);
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(h.db().QueryInt("SELECT COUNT(*) FROM stats WHERE accitem_id=61 AND rawHits<>0"), c.daysWithClicks);
    if (c.code == 0) {
      EXPECT_EQ(outcome.result->code, kHelperJobDone) << h.JobLog(60);
      continue;
    }
    EXPECT_EQ(outcome.result->code, kHelperJobFailed);
    EXPECT_EQ(h.WaitExit(), 0);
    const std::string log = h.JobLog(60);
    EXPECT_EQ(JobLogReason(log), c.failure) << log;
    EXPECT_EQ(h.db().QueryInt("SELECT COUNT(*) FROM stats WHERE accitem_id=61"), 0);
    // Counted once the job has ended: a second fetch would come after the refusal.
    if (!c.once.empty()) EXPECT_EQ(e2e::RequestsFor(raw, c.once) - before, 1) << "a refused answer is fetched once";
  }
}

// A table cell of "Raw clicks" ({{!rawHits:i}}) that holds no number (fixture program
// "unread-cell", /pages/days, whose read's failure branch means "no data"): "n/a" and an
// empty cell fail the job with -1 in words that name the cell, its day and its column,
// never through the failure branch, and nothing is stored, no row of zeros either; a
// number with a thousands separator reads, and the "Total" row is left out.
TEST_F(HelperHarnessTest, ACellThatDoesNotReadFailsTheJobNamingItsDayAndColumn) {
  const int start = HelperToday() - 2;
  for (const char* cell : {"n/a", ""}) {
    SCOPED_TRACE(cell);
    Harness h(site_, ZEMBO_FAILURES_EDF);
    const Harness::Outcome outcome = h.ProgramStatistics(35, "cell", cell);
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.result->code, kHelperJobFailed);
    EXPECT_EQ(h.WaitExit(), 0);
    const std::string reason = JobLogReason(h.JobLog(60));
    EXPECT_EQ(reason.rfind("Failed: line 601 (OpReadStatistics), code -1 \"*P c=1,2 {{{{!rawHits:i}}}}", 0), 0u)
        << reason;
    EXPECT_TRUE(reason.ends_with(": a cell did not read by its column's value pattern (\"*P c=column,row\"): the "
                                 "cell of " + testsite::IsoDay(start + 1) +
                                 " under \"Raw clicks\" (column entry 1, {{!rawHits:i}})" +
                                 (*cell ? ". Text involved: \"" + std::string(cell) + "\"" : std::string("."))))
        << reason;
    EXPECT_EQ(h.db().QueryInt("SELECT COUNT(*) FROM stats WHERE accitem_id=61"), 0);
  }
  Harness h(site_, ZEMBO_FAILURES_EDF);
  const Harness::Outcome outcome = h.ProgramStatistics(35, "cell", "1,234");
  ASSERT_TRUE(outcome.result);
  EXPECT_EQ(outcome.result->code, kHelperJobDone) << h.JobLog(60);
  EXPECT_EQ(h.db().QueryInt("SELECT rawHits FROM stats WHERE accitem_id=61 AND sdate=" + std::to_string(start + 1)),
            1234);
  EXPECT_EQ(h.db().QueryInt("SELECT rawHits FROM stats WHERE accitem_id=61 AND sdate=" + std::to_string(start)), 10);
}

// Definitions from before zbedf refused them: a program that downloads payouts
// ("@@paydown" 1) whose download program ("unread-cell") has no line 1000. The job reads
// its days; its payouts fail naming the line they lack.
TEST_F(HelperHarnessTest, PayoutsWithoutTheirLineFailTheJobNamingIt) {
  testsupport::TempDir dir;
  const std::string edf = (dir / "zembo.edf").string();
  ASSERT_TRUE(testsupport::CopyWithProgramParameter(ZEMBO_FAILURES_EDF, edf, 35, "@@paydown", "1"));
  Harness h(site_, edf.c_str());
  h.AddProgramAccount(35, "Payouts");
  EXPECT_TRUE(SetAccParam(h.db(), "cell", "11", true, 60));
  h.Start();
  const Harness::Outcome days = h.LoginThen(60, 61);
  ASSERT_TRUE(days.result);
  EXPECT_EQ(days.result->code, kHelperJobDone) << h.JobLog(60);
  h.Send({60}, true);
  const Harness::Outcome payouts = h.Collect();
  ASSERT_TRUE(payouts.result);
  EXPECT_EQ(payouts.result->code, kHelperJobFailed);
  EXPECT_EQ(h.WaitExit(), 0);
  EXPECT_EQ(JobLogReason(h.JobLog(60)), "Failed: line 1000, code -2: the program has no such entry line.");
}

// A value pattern that a placeholder fills in and that does not compile (fixture program
// "bad-pattern": an m marker's amount pattern from the account) fails the job naming the
// pattern and PCRE2's message, the same words as the download window's; nothing is stored.
TEST_F(HelperHarnessTest, APatternThatDoesNotCompileFailsTheJobNamingIt) {
  Harness h(site_, ZEMBO_FAILURES_EDF);
  h.AddProgramAccount(39, "Bad pattern");
  EXPECT_TRUE(SetAccParam(h.db(), "cells", "{{!rawHits:m:(USD ([\\d.]+):.,}}", true, 60));
  h.Start();
  const Harness::Outcome outcome = h.LoginThen(60, 61);
  ASSERT_TRUE(outcome.result);
  EXPECT_EQ(outcome.result->code, kHelperJobFailed);
  EXPECT_EQ(h.WaitExit(), 0);
  const std::string reason = JobLogReason(h.JobLog(60));
  EXPECT_EQ(reason.rfind("Failed: line 601 (OpReadStatistics), code -1 \"Error in regular expression \"(USD "
                         "([\\d.]+)\": missing closing parenthesis at offset 13\"", 0),
            0u)
      << reason;
  EXPECT_EQ(h.db().QueryInt("SELECT COUNT(*) FROM stats WHERE accitem_id=61"), 0);
}

// Cells that write their numbers as sites do (fixture program "cell-formats", /pages/days,
// its columns read by the value patterns the account names, "Raw clicks" by
// {{!rawHits:i}} and "Amount" by {{!totalAmt:c:, }} unless a case names others): groups
// apart by a no-break, narrow no-break or thin space, a count past 32 bits, a minus (or a
// minus sign or en dash) after or before the number, a dash between blanks before a text,
// an amount without separators named and Indian grouping where the column names it are
// stored as the page shows them; an exponent, a count beyond 64 bits, letters joined to
// an amount and separators between other than groups of three digits (a first group of
// 0 among them) fail the job with -1 in words that name the text, the day and the
// column, and nothing of the table is stored.
TEST_F(HelperHarnessTest, ACellReadsTheNumberItShowsOrFailsTheJob) {
  const int start = HelperToday() - 2;
  const std::string counts = "{{!rawHits:i}}";
  struct Case {
    const char* cell;
    const char* money;
    std::int64_t rawHits = 0, totalAmt = 0;  // stored for the second day
    std::string code;                        // the failing cell's code text; empty: the job is done
    std::string column;                      // its column's words
    std::string amountPattern = "{{!totalAmt:c:, }}";
    std::string countPattern = "{{!rawHits:i}}";
    const char* sep = ",";  // the decimal separator of the other days' amounts
  };
  const Case cases[] = {
      {"12\xC2\xA0" "345", "1\xE2\x80\xAF" "234,50", 12345, 12345000, "", ""},
      {"3000000000", "2\xE2\x80\x89" "345,50", 3000000000, 23455000, "", ""},
      {"1e3", "", 0, 0, "*P c=1,2 {{{{!rawHits:i}}}}", "\"Raw clicks\" (column entry 1, {{!rawHits:i}})"},
      {"99999999999999999999", "", 0, 0, "*P c=1,2 {{{{!rawHits:i}}}}",
       "\"Raw clicks\" (column entry 1, {{!rawHits:i}})"},
      {"11", "12abc", 0, 0, "*P c=2,2 {{{{!totalAmt:c:, }}}}", "\"Amount\" (column entry 2, {{!totalAmt:c:, }})"},
      // A minus after the number (a reversal); separators that do not stand between
      // groups of three digits.
      {"12-", "1 234,50- EUR", -12, -12345000, "", ""},
      {"5.00 \xE2\x82\xAC", "", 0, 0, "*P c=1,2 {{{{!rawHits:i}}}}", "\"Raw clicks\" (column entry 1, {{!rawHits:i}})"},
      {"11", "1.249,20", 0, 0, "*P c=2,2 {{{{!totalAmt:c:, }}}}", "\"Amount\" (column entry 2, {{!totalAmt:c:, }})"},
      // The minus sign U+2212 after and before the number; a dash before a text; an
      // amount without separators named; Indian grouping where the column names it; a
      // first group of 0, which is no group.
      {"12\xE2\x88\x92", "1.249,20\xE2\x88\x92 EUR", -12, -12492000, "", "", "{{!totalAmt:c:,.}}"},
      {"3 - Germany", "258.00", 3, 2580000, "", "", "{{!totalAmt:c}}", counts, "."},
      {"1,45,250", "\xE2\x82\xB9" "12,34,567.50", 145250, 12345675000, "", "",
       "\xE2\x82\xB9?{{!totalAmt:c:.,2}}", "{{!rawHits:i:2}}", "."},
      {"\xE2\x88\x92" "12", "0,125", -12, 1250, "", "", "{{!totalAmt:c:.,a}}", counts, "."},
      {"0,500", "", 0, 0, "*P c=1,2 {{{{!rawHits:i}}}}", "\"Raw clicks\" (column entry 1, {{!rawHits:i}})"},
      {"11", "0,500", 0, 0, "*P c=2,2 {{{{!totalAmt:c:.,}}}}", "\"Amount\" (column entry 2, {{!totalAmt:c:.,}})",
       "{{!totalAmt:c:.,}}", counts, "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cell) + " | " + c.money);
    Harness h(site_, ZEMBO_FAILURES_EDF);
    h.AddProgramAccount(53, "Cells");
    EXPECT_TRUE(SetAccParam(h.db(), "cell", c.cell, true, 60));
    EXPECT_TRUE(SetAccParam(h.db(), "money", c.money, true, 60));
    EXPECT_TRUE(SetAccParam(h.db(), "counts", c.countPattern, true, 60));
    EXPECT_TRUE(SetAccParam(h.db(), "amounts", c.amountPattern, true, 60));
    EXPECT_TRUE(SetAccParam(h.db(), "sep", c.sep, true, 60));
    h.Start();
    const Harness::Outcome outcome = h.LoginThen(60, 61);
    ASSERT_TRUE(outcome.result);
    if (!c.code.empty()) {
      EXPECT_EQ(outcome.result->code, kHelperJobFailed);
      EXPECT_EQ(h.WaitExit(), 0);
      const std::string reason = JobLogReason(h.JobLog(60));
      EXPECT_EQ(reason.rfind("Failed: line 601 (OpReadStatistics), code -1 \"" + c.code, 0), 0u) << reason;
      const std::string text = c.money[0] ? c.money : c.cell;
      EXPECT_TRUE(reason.ends_with(": a cell did not read by its column's value pattern (\"*P c=column,row\"): the cell of " +
                                   testsite::IsoDay(start + 1) + " under " + c.column + ". Text involved: \"" + text +
                                   "\""))
          << reason;
      EXPECT_EQ(h.db().QueryInt("SELECT COUNT(*) FROM stats WHERE accitem_id=61"), 0);
      continue;
    }
    EXPECT_EQ(outcome.result->code, kHelperJobDone) << h.JobLog(60);
    const auto stored = [&](const char* field, int day) {
      return h.db().QueryText(std::string("SELECT ") + field + " FROM stats WHERE accitem_id=61 AND sdate=" +
                              std::to_string(day));
    };
    EXPECT_EQ(stored("rawHits", start + 1), std::to_string(c.rawHits));
    EXPECT_EQ(stored("totalAmt", start + 1), std::to_string(c.totalAmt));
    EXPECT_EQ(stored("rawHits", start), "10");
    EXPECT_EQ(stored("totalAmt", start), "105000");
  }
}

// The job's memory ceiling (setting 164, in MB) below what any browser uses: the watch
// ends the browser, the job fails and its failure line says why.
TEST_F(HelperHarnessTest, ABrowserOverTheMemoryCeilingEndsTheJobWithTheReason) {
  Harness h(site_);
  ASSERT_TRUE(h.db().WriteSetting(164, "100"));
  h.Start();
  // The job goes once the browser has been up and its memory watch has ended it.
  bool up = false;
  for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(100ms)) {
    const bool running = !testsupport::DescendantsWith(h.child().pid(), "--remote-debugging-pipe").empty();
    if (up && !running) break;
    up = up || running;
  }
  h.Send({42});
  Harness::Outcome failed = h.Collect();
  ASSERT_TRUE(failed.result);
  EXPECT_EQ(failed.result->code, kHelperJobFailed);
  EXPECT_EQ(h.WaitExit(), 0);
  const std::string log = h.JobLog();
  const std::string reason = JobLogReason(log);
  EXPECT_EQ(reason.rfind("Failed: ", 0), 0u) << log;
  EXPECT_NE(reason.find("more than the job's limit of 100 MB: it was ended."), std::string::npos) << log;
}

TEST_F(HelperHarnessTest, AnUnusableProxyFailsTheJobWithTheProxyError) {
  Harness h(site_);
  ASSERT_TRUE(h.db().WriteSetting(158, "-1\tftp://agent:secret-7@proxy.test:21\r\n"));
  h.Start();
  h.Send({42});
  Harness::Outcome failed = h.Collect();
  ASSERT_TRUE(failed.result);
  EXPECT_EQ(failed.result->code, kHelperJobFailed);
  EXPECT_EQ(h.WaitExit(), 0);
  std::string snapshot;
  ReadFileToString(snapshot, h.JobFile(platform::kJobSnapshot).string());
  EXPECT_NE(snapshot.find("invalid proxy address: unknown scheme \"ftp\""), std::string::npos) << snapshot;
  EXPECT_EQ(snapshot.find("secret-7"), std::string::npos);
  // The failure line the list shows gives the reason too.
  const std::string log = h.JobLog();
  const std::string reason = JobLogReason(log);
  EXPECT_NE(reason.find("invalid proxy address: unknown scheme \"ftp\""), std::string::npos) << log;
  EXPECT_NE(reason.find("the job's browser did not start"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret-7"), std::string::npos);
  EXPECT_TRUE(site_.hitsUnder("/").empty()) << "no job without the user's proxy";
}

// The main program dies (SIGKILL, its pipe ends closing with it) while its helper waits
// on its browser: the browser is still starting; a page call waits for a report page
// that its server holds; the helper reads a large captured answer (120 MiB decoded, read
// for some seconds before the capture limit refuses it). The helper and its browser end
// at once (before, a page call or the snapshot of the held page ran to its 30-s
// time-out, and the capture's body call 10 s and more).
TEST_F(HelperHarnessTest, AHelperWhoseMainProgramDiesEndsAtOnceWithItsBrowser) {
  enum class When { Starting, PageHeld, Capturing };
  struct Case {
    const char* name;
    When when;
  } cases[] = {{"while its browser starts", When::Starting},
               {"while its server holds the report page", When::PageHeld},
               {"mid-capture", When::Capturing}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(site_, c.when == When::Capturing ? ZEMBO_BOUNDS_EDF : ZEMBO_FIXTURE_EDF);
    if (c.when == When::PageHeld) ASSERT_TRUE(SetAccParam(h.db(), "delay", "&delay=600000", true, 42));
    if (c.when == When::Capturing) {
      h.Add(60, 60, 7, "Capture", HelperToday() - 2);
      h.Add(61, 60, 8, "Capture - statistics", HelperToday() - 2);
      ASSERT_TRUE(SetAccParam(h.db(), "site", site_.baseUrl(), true, 60));
      ASSERT_TRUE(SetAccParam(h.db(), "page", "/csv?mib=120&gzip=1", true, 60));
    }
    h.Start(true);  // a stand-in main program starts the helper
    const auto until = std::chrono::steady_clock::now() + 60s;
    pid_t helper = 0;
    while (helper == 0) {
      const std::vector<pid_t> found = testsupport::DescendantsWith(h.child().pid(), "/wh");
      if (!found.empty()) helper = found.front();
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the helper did not start";
      std::this_thread::sleep_for(5ms);
    }
    const platform::UniqueFd helperFd = platform::PidfdOpen(helper);
    ASSERT_TRUE(helperFd.valid());
    switch (c.when) {
      case When::Starting:
        // The browser's command line names its profile in the test's folder.
        while (testsupport::NoProcessMentions(h.dir().string(), 0s)) {
          ASSERT_LT(std::chrono::steady_clock::now(), until) << "the browser did not start";
          std::this_thread::sleep_for(10ms);
        }
        break;
      case When::PageHeld:
        h.Send({42});
        ASSERT_TRUE(h.Collect().result);
        h.Send({43});
        ASSERT_TRUE(site_.waitForHit(
            [](const testsite::Hit& hit) { return hit.path == "/table/report" && hit.query.find("delay=") != std::string::npos; },
            60s));
        std::this_thread::sleep_for(1s);  // the page is waited for
        break;
      case When::Capturing:
        h.Send({60});
        ASSERT_TRUE(h.Collect().result);
        h.Send({61});
        ASSERT_TRUE(site_.waitForHit([](const testsite::Hit& hit) { return hit.path == "/csv"; }, 60s));
        std::this_thread::sleep_for(2s);  // reading the answer
        break;
    }
    const auto killed = std::chrono::steady_clock::now();
    h.child().Signal(SIGKILL);
    h.child().WaitExit();
    h.CloseMainEnds();
    pollfd p{helperFd.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 60000), 1) << "the helper lives on";
    EXPECT_TRUE(testsupport::NoProcessMentions(h.dir().string(), 30s));
    const auto lived = std::chrono::steady_clock::now() - killed;
    std::cout << c.name << ": the helper and its browser ended "
              << std::chrono::duration_cast<std::chrono::milliseconds>(lived).count() << " ms after the main program"
              << std::endl;
    EXPECT_LT(lived, 10s) << "the helper waited on after its main program died";
  }
}

TEST_F(HelperHarnessTest, TheParentsEndEndsAnIdleHelper) {
  Harness h(site_);
  h.Start(true);  // a stand-in main program starts the helper and waits
  std::this_thread::sleep_for(3s);  // the helper is up and idle (or still starting)
  h.child().Signal(SIGKILL);
  h.child().WaitExit();
  // The helper's end closes pipe 2.
  pollfd p{h.ReadFd(), POLLIN, 0};
  ASSERT_GT(::poll(&p, 1, 60000), 0);
  std::string body, log;
  EXPECT_EQ(platform::ReadPipeMessage(h.ReadFd(), body, log), platform::PipeRead::kEnd);
}

}  // namespace
