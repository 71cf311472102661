// Whole download jobs against the test site, one per program shape of the default
// definitions: the launcher's side is played by e2e::Player, zembostats, Chromium and
// the page commands are the real ones. Each job is checked by what reached the main
// program (pipe 2, byte for byte), what stats.db holds afterwards (against the site's
// figures for exactly the days it was asked for), the page snapshot, and that no
// process is left.
#include <gtest/gtest.h>

#include "app/JobOutcome.h"
#include "browser/Chromium.h"
#include "browser/ChromiumArgs.h"
#include "db/DayNumber.h"
#include "db/Payouts.h"
#include "db/ProgramItems.h"
#include "db/QDatabase.h"
#include "platform/DataPaths.h"
#include "platform/JobFiles.h"
#include "platform/JobTimes.h"
#include "tests/e2e/BrokenAnswers.h"
#include "tests/e2e/Expect.h"
#include "tests/e2e/Player.h"
#include "tests/site/RawSite.h"
#include "tests/support/AddressSecrets.h"
#include "tests/support/DamagedProgram.h"
#include "tests/support/FilesHolding.h"
#include "tests/support/MaskPage.h"
#include "tests/support/OlderDefinitions.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/TempDir.h"

namespace {

using e2e::End;
using e2e::Progress;
using e2e::SiteProgram;
using testsite::Account;
using testsite::StatsFor;
using testsite::StatsForAll;

const Account& Demo(const char* program) { return SiteProgram(program).accounts.front(); }

class e2e_job : public ::testing::Test {
 protected:
  const int today_ = static_cast<int>(testsite::TodayUtc());
  const int start_ = today_ - 10;  // a few ranges, not years
  e2e::Player p_;

  std::int64_t AddDemo(std::int64_t program, const char* site, const std::string& name) {
    const Account& a = Demo(site);
    return p_.AddAccount(program, name, a.login, a.password, start_);
  }

  // One job of the account, to its end.
  e2e::ChildRun Run(std::int64_t account, std::int64_t& jobId) {
    jobId = p_.WriteJob(account);
    p_.Start(account, jobId);
    return p_.Finish();
  }

  // A child that ended by itself, wrote whole messages and nothing else, and took its
  // browser with it.
  void ExpectOrderlyEnd(const e2e::ChildRun& run) {
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.cleanEnd);
    EXPECT_EQ(run.bytes, e2e::Framed(run.messages));
    EXPECT_TRUE(p_.NoProcessLeft()) << "a browser process outlived its job";
  }

  void ExpectJobRow(std::int64_t jobId, int result) {
    const CJobItem job = p_.Job(jobId);
    EXPECT_EQ(job.result, result) << "snapshot:\n"
                                  << e2e::ReadFile(p_.jobs() / platform::JobLogFileName(platform::kJobSnapshot,
                                                                                         job.account_id));
    EXPECT_GE(job.endTime, job.startTime);
  }

  // The page snapshot in the private job folder: 0600, holding `needles`, never the
  // account's password.
  std::string ExpectSnapshot(std::int64_t account, const std::string& password,
                             const std::vector<std::string>& needles) {
    const auto path = p_.jobs() / platform::JobLogFileName(platform::kJobSnapshot, account);
    EXPECT_EQ(e2e::FileMode(p_.jobs()), 0700);
    EXPECT_EQ(e2e::FileMode(path), 0600) << path;
    const std::string mht = e2e::ReadFile(path);
    for (const auto& n : needles) EXPECT_NE(mht.find(n), std::string::npos) << "snapshot lacks " << n;
    EXPECT_EQ(mht.find(password), std::string::npos) << "the password is in the snapshot";
    return mht;
  }

  // From message i: the group's "0 0 100 0 n ids", then the progress of each range
  // but the last (done growing, the same total), then the statistics report with code
  // 0 for those ids. Returns the index after the report.
  std::size_t ExpectRanges(const std::vector<std::string>& m, std::size_t i,
                           const std::vector<std::int64_t>& ids, std::size_t ranges,
                           platform::ResultMessage* report = nullptr) {
    if (i >= m.size()) {
      ADD_FAILURE() << "no range messages";
      return i;
    }
    EXPECT_EQ(m[i], Progress(0, 100, false, ids));
    ++i;
    int lastDone = 0, total = 0;
    for (std::size_t r = 0; r + 1 < ranges; ++r, ++i) {
      if (i >= m.size()) break;
      const auto report = e2e::Parse(m[i]);
      const auto* progress = std::get_if<platform::ProgressMessage>(&report);
      if (!progress) {
        ADD_FAILURE() << "range " << r << ": \"" << m[i] << "\" is not a progress message";
        return i;
      }
      EXPECT_GT(progress->done, lastDone);
      if (total) {
        EXPECT_EQ(progress->total, total);
      }
      EXPECT_EQ(progress->accitemIds, ids);
      lastDone = progress->done;
      total = progress->total;
    }
    if (i >= m.size()) {
      ADD_FAILURE() << "no statistics report";
      return i;
    }
    const auto parsed = e2e::Parse(m[i]);
    const auto* result = std::get_if<platform::ResultMessage>(&parsed);
    if (!result) {
      ADD_FAILURE() << "\"" << m[i] << "\" is not the statistics report";
      return i + 1;
    }
    EXPECT_EQ(result->code, 0);
    if (report) *report = *result;
    return i + 1;
  }

  // A first job asks for every day from the activation day to today (by the site's
  // clock, which may have passed midnight since the test began).
  void ExpectFirstJobDays(const std::set<int>& asked) const {
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(*asked.begin(), start_);
    EXPECT_EQ(static_cast<std::size_t>(*asked.rbegin() - *asked.begin() + 1), asked.size()) << "a day is missing";
    EXPECT_GE(*asked.rbegin(), today_);
    EXPECT_LE(*asked.rbegin(), today_ + 1);
  }
};

// The sum of the rows of the asked days.
CStatRow Sum(const std::set<int>& days, const std::function<testsite::StatsRow(int)>& figures) {
  CStatRow sum;
  for (int d : days) {
    const CStatRow row = e2e::ToStatRow(figures(d), d);
    for (int c = 0; c < 13; ++c) sum.Counter(c) += row.Counter(c);
  }
  return sum;
}

// ---- Table shop: hidden-token login, a report table per range, payouts ----

TEST_F(e2e_job, TableShopDownloadsRangesAndPayoutsThenRerunsWithoutDuplicates) {
  const auto& shop = SiteProgram("table");
  const std::int64_t a = AddDemo(111, "table", "Table shop");
  const std::int64_t s = p_.ItemsByProgram(a).at(112);
  const auto figures = [&](int d) { return StatsForAll(shop, Demo("table"), d); };

  std::int64_t job = 0;
  const e2e::ChildRun run = Run(a, job);
  ExpectOrderlyEnd(run);
  ExpectJobRow(job, 0);

  // The site: the first line's user agent on every page; ranges of three days from
  // the activation day to tomorrow.
  for (const auto& hit : p_.site().hitsUnder("/table/"))
    EXPECT_EQ(hit.userAgent, "ZemboStats-TableShop/1.0") << hit.requestLine();
  std::vector<testsite::Hit> reports;
  for (const auto& hit : p_.site().hitsUnder("/table/report"))
    if (hit.query.find("from=") != std::string::npos) reports.push_back(hit);
  const std::set<int> asked = e2e::DaysAsked(reports);
  ExpectFirstJobDays(asked);

  // Pipe 2: login done, the ranges of the one statistics item, payouts, the end.
  const auto& m = run.messages;
  ASSERT_GE(m.size(), 5u);
  EXPECT_EQ(m.front(), Progress(50, 100, false, {a}));
  platform::ResultMessage stats;
  std::size_t i = ExpectRanges(m, 1, {s}, reports.size(), &stats);
  ASSERT_EQ(stats.entries.size(), 1u);
  EXPECT_EQ(stats.entries[0].accitemId, s);
  ASSERT_TRUE(stats.entries[0].row.has_value());
  const CStatRow sum = Sum(asked, figures);
  for (int c = 0; c < 13; ++c) EXPECT_EQ(stats.entries[0].row->counters[c], sum.Counter(c)) << "counter " << c;
  ASSERT_EQ(m.size(), i + 2);
  EXPECT_EQ(m[i], Progress(75, 100, false, {a}));
  EXPECT_EQ(m[i + 1], End(0, a));

  // stats.db: one row per asked day with the site's figures (the one-day range of
  // tomorrow leaves a zero row).
  const auto stored = p_.StoredStats(s);
  EXPECT_EQ(e2e::CompareStats(stored, asked, figures), "");
  EXPECT_TRUE(p_.StoredStats(a).empty()) << "the main item holds no statistics";

  // Payouts: every payout the site lists, downloaded (type 1), not yet received.
  std::vector<CPayoutItem> payouts;
  {
    QStatement st(&p_.db(), "SELECT payout_id, accitem_id, pdate, pamount, pfee, pstart, pend, pnotes, type, "
                            "received, pcurr FROM [payout] WHERE accitem_id=? ORDER BY pdate");
    st.BindInt64(0, a);
    while (st.Step() == 1) payouts.emplace_back().Read(st);
  }
  const auto listed = testsite::PayoutsFor(shop, Demo("table"), today_);
  ASSERT_EQ(payouts.size(), listed.size());
  for (std::size_t k = 0; k < listed.size(); ++k) {
    EXPECT_EQ(payouts[k].pdate, listed[k].day);
    EXPECT_EQ(payouts[k].pamount, listed[k].amountCents * 100);
    EXPECT_EQ(payouts[k].type, 1);
    EXPECT_EQ(payouts[k].received, 0);
  }

  // The snapshot keeps the last two trace lines of the payouts run.
  ExpectSnapshot(a, Demo("table").password, {"| 1002 |", "| 1003 |"});

  // The job log tells where the job's time went: the browser's start, every page load
  // (the reports and the payouts page at least), the database, the report and the end;
  // no secret is in it.
  const std::string log = e2e::ReadFile(p_.jobs() / platform::JobLogFileName(platform::kJobLog, a));
  const auto times = platform::ParseTimesTotal(log);
  ASSERT_TRUE(times) << log;
  const auto spans = [&](platform::TimeCategory c) { return (*times)[static_cast<std::size_t>(c)].count; };
  EXPECT_GE(spans(platform::TimeCategory::kBrowserStart), 1);
  EXPECT_GT(spans(platform::TimeCategory::kNavigation), static_cast<int>(reports.size()));
  for (auto c : {platform::TimeCategory::kPageCommand, platform::TimeCategory::kDatabase,
                 platform::TimeCategory::kReport, platform::TimeCategory::kShutdown})
    EXPECT_GE(spans(c), 1) << platform::TimeCategoryName(c);
  EXPECT_EQ(log.find(Demo("table").password), std::string::npos);

  // The same job again on the same day: today and tomorrow again, nothing new; the
  // differences reported are all zero, and nothing is stored twice.
  p_.site().clearHits();
  const e2e::ChildRun again = Run(a, job);
  ExpectOrderlyEnd(again);
  ExpectJobRow(job, 0);
  ASSERT_GE(again.messages.size(), 4u);
  EXPECT_EQ(again.messages.front(), Progress(50, 100, false, {a}));
  EXPECT_EQ(again.messages.back(), End(0, a));
  bool sawStats = false;
  for (const auto& text : again.messages) {
    const auto parsed = e2e::Parse(text);
    if (const auto* r = std::get_if<platform::ResultMessage>(&parsed); r && r->entries.size() == 1 &&
                                                                       r->entries[0].accitemId == s) {
      sawStats = true;
      ASSERT_TRUE(r->entries[0].row.has_value());
      for (int c = 0; c < 13; ++c) EXPECT_EQ(r->entries[0].row->counters[c], 0) << "counter " << c;
    }
  }
  EXPECT_TRUE(sawStats);
  const auto storedAgain = p_.StoredStats(s);
  ASSERT_EQ(storedAgain.size(), stored.size());
  for (const auto& [day, row] : stored) EXPECT_TRUE(e2e::SameCounters(storedAgain.at(day), row)) << day;
  QStatement count(&p_.db(), "SELECT COUNT(*) FROM [payout] WHERE accitem_id=?");
  count.BindInt64(0, a);
  ASSERT_EQ(count.Step(), 1);
  std::int64_t payoutRows = 0;
  count.GetInt64(0, payoutRows);
  EXPECT_EQ(payoutRows, static_cast<std::int64_t>(listed.size()));
}

// ---- CSV shop: banners listed by a <select>, one CSV export each ----

TEST_F(e2e_job, CsvShopListsBannersAndDownloadsEachExport) {
  const auto& shop = SiteProgram("csvshop");
  const std::int64_t a = AddDemo(201, "csvshop", "CSV shop");
  const std::int64_t m = p_.ItemsByProgram(a).at(202);

  std::int64_t job = 0;
  const e2e::ChildRun run = Run(a, job);
  ExpectOrderlyEnd(run);
  ExpectJobRow(job, 0);

  // New sub-account rows, as the select offers them.
  std::map<std::string, std::int64_t> banners;
  {
    QStatement st(&p_.db(), "SELECT accitem_id, subVal, subName, aname, active, system_id FROM [account] "
                            "WHERE account_id=? AND subVal<>'' ORDER BY subVal");
    st.BindInt64(0, a);
    while (st.Step() == 1) {
      std::int64_t id = 0, program = 0;
      std::string subVal, subName, aname;
      int active = 0;
      st.GetInt64(0, id);
      st.GetText(1, subVal);
      st.GetText(2, subName);
      st.GetText(3, aname);
      st.GetInt(4, active);
      st.GetInt64(5, program);
      const auto* sub = shop.findSub(subVal);
      ASSERT_NE(sub, nullptr) << subVal;
      EXPECT_EQ(subName, sub->name);
      EXPECT_EQ(aname, sub->name);
      EXPECT_EQ(active, 1);
      EXPECT_EQ(program, 202);
      banners[subVal] = id;
    }
  }
  ASSERT_EQ(banners.size(), shop.subs.size());

  // Pipe 2: login; the banner list; each banner's ranges; the sub-program's own end
  // (1: its data changed); the job's end.
  const auto& msg = run.messages;
  ASSERT_GE(msg.size(), 5u);
  EXPECT_EQ(msg[0], Progress(50, 100, false, {a}));
  EXPECT_EQ(msg[1], Progress(0, 100, false, {m}));
  EXPECT_EQ(msg[2], Progress(50, 100, true, {m}));
  std::size_t i = 3;
  for (const auto& sub : shop.subs) {
    const std::int64_t id = banners.at(sub.id);
    const auto hits = p_.site().hitsUnder("/csvshop/export.csv");
    std::size_t ranges = 0;
    for (const auto& h : hits) ranges += h.note("sub") == sub.id;
    i = ExpectRanges(msg, i, {id}, ranges);
    const std::set<int> asked = e2e::DaysAsked(hits, sub.id);
    ExpectFirstJobDays(asked);
    EXPECT_EQ(e2e::CompareStats(p_.StoredStats(id), asked,
                                [&](int d) { return StatsFor(shop, Demo("csvshop"), sub, d); }),
              "")
        << sub.id;
  }
  ASSERT_EQ(msg.size(), i + 2);
  EXPECT_EQ(msg[i], End(1, m));
  EXPECT_EQ(msg[i + 1], End(0, a));
  EXPECT_TRUE(p_.StoredStats(m).empty());
}

// ---- API shop: HTTP Basic; campaigns made from the rows as they come ----

TEST_F(e2e_job, ApiShopAnswersTheChallengeAndMakesCampaignsFromTheRows) {
  const auto& shop = SiteProgram("apishop");
  const std::int64_t a = AddDemo(301, "apishop", "API shop");
  const std::int64_t m = p_.ItemsByProgram(a).at(302);

  std::int64_t job = 0;
  const e2e::ChildRun run = Run(a, job);
  ExpectOrderlyEnd(run);
  ExpectJobRow(job, 0);

  // The site's challenge was answered with the account's login.
  bool authorized = false;
  for (const auto& hit : p_.site().hitsUnder("/apishop/stats.json")) authorized |= hit.authorization;
  EXPECT_TRUE(authorized);

  std::map<std::string, std::int64_t> campaigns;
  {
    QStatement st(&p_.db(), "SELECT accitem_id, subVal, subName, aname, system_id FROM [account] "
                            "WHERE account_id=? AND subVal<>''");
    st.BindInt64(0, a);
    while (st.Step() == 1) {
      std::int64_t id = 0, program = 0;
      std::string subVal, subName, aname;
      st.GetInt64(0, id);
      st.GetText(1, subVal);
      st.GetText(2, subName);
      st.GetText(3, aname);
      st.GetInt64(4, program);
      EXPECT_EQ(subName, subVal);
      EXPECT_EQ(aname, subVal);
      EXPECT_EQ(program, 302);
      campaigns[subVal] = id;
    }
  }
  ASSERT_EQ(campaigns.size(), shop.subs.size());

  const auto hits = p_.site().hitsUnder("/apishop/stats.json");
  const std::set<int> asked = e2e::DaysAsked(hits);
  ExpectFirstJobDays(asked);
  for (const auto& sub : shop.subs) {
    EXPECT_EQ(e2e::CompareStats(p_.StoredStats(campaigns.at(sub.id)), asked,
                                [&](int d) { return StatsFor(shop, Demo("apishop"), sub, d); }),
              "")
        << sub.id;
  }
  EXPECT_TRUE(p_.StoredStats(m).empty()) << "the campaigns' program keeps no rows of its own";

  // Pipe 2: the range that found the campaigns reports the program with its changed
  // flag set.
  const auto& msg = run.messages;
  ASSERT_GE(msg.size(), 4u);
  EXPECT_EQ(msg.front(), Progress(50, 100, false, {a}));
  EXPECT_EQ(msg[1], Progress(0, 100, false, {m}));
  const auto second = e2e::Parse(msg[2]);
  const auto* found = std::get_if<platform::ProgressMessage>(&second);
  ASSERT_NE(found, nullptr) << msg[2];
  EXPECT_TRUE(found->reload) << msg[2];
  EXPECT_EQ(found->accitemIds, std::vector<std::int64_t>{m});
  EXPECT_EQ(msg.back(), End(0, a));
}

// ---- Key shop, Form shop, Frame shop: one statistics item each ----

struct SingleItemCase {
  const char* name;
  std::int64_t program;
  const char* site;
  const char* reportPath;
  bool apiKey;
};

void PrintTo(const SingleItemCase& c, std::ostream* os) { *os << c.name; }

class e2e_job_single : public e2e_job, public ::testing::WithParamInterface<SingleItemCase> {};

TEST_P(e2e_job_single, DownloadsEveryDayOfTheSite) {
  const SingleItemCase& c = GetParam();
  const auto& shop = SiteProgram(c.site);
  const std::int64_t a = AddDemo(c.program, c.site, c.name);
  if (c.apiKey) p_.SetParam(a, "apikey", Demo(c.site).apiKey);
  const std::int64_t s = p_.ItemsByProgram(a).at(c.program + 1);

  std::int64_t job = 0;
  const e2e::ChildRun run = Run(a, job);
  ExpectOrderlyEnd(run);
  ExpectJobRow(job, 0);

  std::vector<testsite::Hit> reports;
  for (const auto& hit : p_.site().hitsUnder(c.reportPath))
    if (!hit.note("days").empty()) reports.push_back(hit);
  const std::set<int> asked = e2e::DaysAsked(reports);
  ExpectFirstJobDays(asked);
  EXPECT_EQ(e2e::CompareStats(p_.StoredStats(s), asked,
                              [&](int d) { return StatsForAll(shop, Demo(c.site), d); }),
            "");

  const auto& m = run.messages;
  ASSERT_GE(m.size(), 3u);
  EXPECT_EQ(m.front(), Progress(50, 100, false, {a}));
  const std::size_t i = ExpectRanges(m, 1, {s}, reports.size());
  EXPECT_EQ(m.size(), i + 1);
  EXPECT_EQ(m.back(), End(0, a));
  ExpectSnapshot(a, Demo(c.site).password, {});
}

INSTANTIATE_TEST_SUITE_P(Shapes, e2e_job_single,
                         ::testing::Values(SingleItemCase{"Key shop", 401, "keyapi", "/keyapi/v1/stats", true},
                                           SingleItemCase{"Form shop", 501, "formshop", "/formshop/stats", false},
                                           SingleItemCase{"Frame shop", 601, "frameshop", "/frameshop/stats", false}),
                         [](const auto& info) {
                           std::string n = info.param.site;
                           return n;
                         });

// A site whose every page opens an alert, a confirm and a prompt as it loads and an
// alert every 300 ms: none of them opens a dialog (each page's script finds them
// answered before it runs), and the job reads every day as on the plain site.
TEST(e2e_job_dialogs, PagesThatOpenDialogsAreReadToTheEnd) {
  e2e::Player p({.site = {.dialogs = true}});
  const int today = static_cast<int>(testsite::TodayUtc());
  const auto& shop = SiteProgram("table");
  const std::int64_t a = p.AddAccount(111, "Table shop", Demo("table").login, Demo("table").password, today - 10);
  const std::int64_t s = p.ItemsByProgram(a).at(112);
  const std::int64_t job = p.WriteJob(a);
  p.Start(a, job);
  const e2e::ChildRun run = p.Finish();
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_FALSE(run.messages.empty());
  EXPECT_EQ(run.messages.back(), End(0, a))
      << e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobLog, a));
  EXPECT_EQ(p.Job(job).result, 0);
  std::vector<testsite::Hit> reports;
  for (const auto& hit : p.site().hitsUnder("/table/report"))
    if (hit.query.find("from=") != std::string::npos) reports.push_back(hit);
  const std::set<int> asked = e2e::DaysAsked(reports);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(e2e::CompareStats(p.StoredStats(s), asked,
                              [&](int d) { return StatsForAll(shop, Demo("table"), d); }),
            "");
  EXPECT_EQ(p.site().dialogsOpened(), "") << "dialogs opened on these pages";
  EXPECT_TRUE(p.NoProcessLeft());
}

// ---- the download-program guide ----

// A guide program in the download window: its job for the demo account of the site
// (the statistics on line program + 1) from today - back, on a site whose drawn tables
// end as `end` and `totalFirst` say and whose sessions end after `expireAfter` reports
// (0: never); every day that `reports` (the address that names the days asked for) asked
// for is stored once, as the site has it. Where sessions end, two ended at least, and
// the program signed in again after each.
struct GuideRun {
  std::int64_t program;
  const char* site;
  const char* reports;
  int back;
  testsite::TestSite::ButtonEnd end = testsite::TestSite::ButtonEnd::Disabled;
  bool totalFirst = false;
  int expireAfter = 0;
};

void ExpectGuideRunStoresEveryDay(const GuideRun& example) {
  SCOPED_TRACE(std::to_string(example.program) + " " + example.reports + " end " +
               std::to_string(static_cast<int>(example.end)) + (example.totalFirst ? ", total first" : ""));
  e2e::PlayerOptions options;
  options.edf = ZEMBO_GUIDE_EDF;
  e2e::Player p(options);
  p.site().drawTables(example.end, example.totalFirst);
  p.site().expireSessions(example.expireAfter);
  const int today = static_cast<int>(testsite::TodayUtc());
  const Account& a = Demo(example.site);
  const std::int64_t account = p.AddAccount(example.program, "Guide example", a.login, a.password, today - example.back);
  const std::int64_t item = p.ItemsByProgram(account).at(example.program + 1);
  const std::int64_t job = p.WriteJob(account);
  p.Start(account, job);
  const e2e::ChildRun run = p.Finish();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(p.Job(job).result, 0) << e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobSnapshot, account));

  std::vector<testsite::Hit> reports;
  int expired = 0;
  for (const auto& hit : p.site().hitsUnder(example.reports)) {
    expired += hit.note("session") == "expired";
    if (!hit.note("days").empty()) reports.push_back(hit);
  }
  if (example.expireAfter > 0) {
    int signIns = 0;
    for (const auto& hit : p.site().hitsUnder("/table/login")) signIns += hit.method == "POST";
    std::cout << "reports " << reports.size() << ", expired " << expired << ", sign-ins " << signIns << std::endl;
    EXPECT_GE(expired, 2);
    EXPECT_EQ(signIns, expired + 1);
  }
  const std::set<int> asked = e2e::DaysAsked(reports);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(*asked.begin(), today - example.back);
  EXPECT_EQ(e2e::CompareStats(p.StoredStats(item), asked,
                              [&](int d) { return StatsForAll(SiteProgram(example.site), a, d); }),
            "");
}

// The guide's worked examples for the download window (docs/writing-programs.md,
// tests/fixtures/defs/guide): every day of the Table shop, from its report (programs
// 901/902) and from the report that the page's own script fills after its load
// (961/962 and 981/982, /table/live, a row every 250 ms), which the programs wait for
// (every day of the range on the page, the "Loading" text that goes); every day of the
// Form shop's daily table, seven days a page, read page by page over ranges of 14 days
// (985/986); after a sign-in behind a consent layer (991/992); from the report whose
// "Next" button redraws the table in place (995/996); and from the report whose "Load
// more" button adds days below the ones shown (1105/1106).
TEST(e2e_guide, WindowExamplesDownloadEveryDay) {
  for (const GuideRun& example :
       {GuideRun{901, "table", "/table/report", 6}, GuideRun{961, "table", "/table/live.json", 6},
        GuideRun{981, "table", "/table/live.json", 6}, GuideRun{985, "formshop", "/formshop/stats", 20},
        GuideRun{991, "table", "/table/report", 6}, GuideRun{995, "table", "/table/pager", 20},
        GuideRun{1105, "table", "/table/more", 20}})
    ExpectGuideRunStoresEveryDay(example);
}

// The guide's recipes for tables that the page's own script draws, on a site that ends
// them in other ways: every day of 23 is stored once, as the site has it, when the
// "Total" row comes with the first ten days (the report drawn late, 961/962,
// /table/live), and when the button for more days ends taken away or hidden and still
// enabled, a click on it then drawing the last days again (the table redrawn in place,
// 995/996, /table/pager; the "Load more" button, 1105/1106, /table/more, the total
// first too).
TEST(e2e_guide, DrawnTablesAreReadToTheirLastDayHoweverTheSiteEndsThem) {
  using End = testsite::TestSite::ButtonEnd;
  for (const GuideRun& example : {GuideRun{961, "table", "/table/live.json", 22, End::Disabled, true},
                                  GuideRun{995, "table", "/table/pager", 22, End::Hidden},
                                  GuideRun{995, "table", "/table/pager", 22, End::Gone},
                                  GuideRun{1105, "table", "/table/more", 22, End::Hidden},
                                  GuideRun{1105, "table", "/table/more", 22, End::Gone, true}})
    ExpectGuideRunStoresEveryDay(example);
}

// The guide's session that expires (1101/1102): the Table shop ends each session after
// two reports, so later reports come back as the sign-in page; the program signs in
// again there, asks for the range once more and stores every day as the site has it.
TEST(e2e_guide, AnExpiringSessionSignsInAgainAndStoresEveryDay) {
  ExpectGuideRunStoresEveryDay({1101, "table", "/table/report", 12, testsite::TestSite::ButtonEnd::Disabled, false, 2});
}

// The guide's monthly totals (programs 921 and 931, Table shop by month): the
// download window's recipe (range length 1, OpSetPeriod, the total row) and the form
// for both engines (range length -1, the table of months once). Each month's stored
// days add up to the site's month; every day from the first to today was asked for.
TEST(e2e_guide, MonthlyTotalsAddUpToTheSitesMonths) {
  const int today = static_cast<int>(testsite::TodayUtc());
  const DayNumber back(today - 40);
  const int start = DateToDayNumber(back.Year(), back.Month(), 1);
  const Account& a = Demo("table");
  for (const std::int64_t program : {921, 931}) {
    SCOPED_TRACE(program);
    e2e::PlayerOptions options;
    options.edf = ZEMBO_GUIDE_EDF;
    e2e::Player p(options);
    const std::int64_t account = p.AddAccount(program, "Monthly", a.login, a.password, start);
    const std::int64_t item = p.ItemsByProgram(account).at(program + 1);
    const std::int64_t job = p.WriteJob(account);
    p.Start(account, job);
    const e2e::ChildRun run = p.Finish();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(p.Job(job).result, 0) << e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobSnapshot, account));

    const std::set<int> asked = e2e::DaysAsked(p.site().hitsUnder("/table/report"));
    std::map<int, CStatRow> months;  // by the month's first day
    for (const auto& [day, row] : p.StoredStats(item)) {
      const DayNumber d(day);
      months[DateToDayNumber(d.Year(), d.Month(), 1)].Add(row, kAllCounters, false, -2, -2);
    }
    std::map<int, testsite::StatsRow> site;
    for (int day = start; day <= today; ++day) {
      EXPECT_TRUE(asked.count(day)) << day;
      const DayNumber d(day);
      site[DateToDayNumber(d.Year(), d.Month(), 1)] += StatsForAll(SiteProgram("table"), a, day);
    }
    for (const auto& [month, figures] : site)
      EXPECT_TRUE(e2e::SameCounters(months[month], e2e::ToStatRow(figures, month))) << month;
  }
}

// ---- failures ----

TEST_F(e2e_job, WrongPasswordEndsWithTheLoginsCodeAndItsPage) {
  const std::string password = "not-the-password-4711";
  const std::int64_t a = p_.AddAccount(111, "Table shop", Demo("table").login, password, start_);

  std::int64_t job = 0;
  const e2e::ChildRun run = Run(a, job);
  ExpectOrderlyEnd(run);
  ExpectJobRow(job, 1);
  ASSERT_EQ(run.messages.size(), 1u) << "a failed login reports only its end";
  EXPECT_EQ(run.messages[0], End(-51, a));
  // The login page with the site's complaint, and the failing line of the trace.
  ExpectSnapshot(a, password, {"Invalid username or password", "| 15 |"});
  EXPECT_TRUE(p_.site().hitsUnder("/table/report").empty());
  // The job's log after the process ended (its timing lines follow the failure line):
  // the account list shows the failure line.
  const std::string log = e2e::ReadFile(p_.jobs() / platform::JobLogFileName(platform::kJobLog, a));
  const std::string reason = JobLogReason(log);
  EXPECT_EQ(reason.rfind("Failed: line 15 (OpMatchPageText), code -51: the page did not match", 0), 0u) << log;
  EXPECT_GT(log.find("times total: "), log.find(reason)) << log;
  EXPECT_EQ(JobOutcomeText({kStateFailed, -51, reason}), "Download failed (code -51): " + reason);
  EXPECT_EQ(log.find(password), std::string::npos);
}

// A wrong password on the Frame shop, whose sign-in form is in a frame of the second
// origin: the top page says little, so the failure's text involved goes on with the
// frame's text, which says why.
TEST_F(e2e_job, ARefusedSignInInAFrameShowsTheFramesText) {
  const std::string password = "not-the-frame-pass-77";
  const std::int64_t a = p_.AddAccount(601, "Frame shop", Demo("frameshop").login, password, start_);
  std::int64_t job = 0;
  const e2e::ChildRun run = Run(a, job);
  ExpectOrderlyEnd(run);
  ExpectJobRow(job, 1);
  const std::string log = e2e::ReadFile(p_.jobs() / platform::JobLogFileName(platform::kJobLog, a));
  const std::string reason = JobLogReason(log);
  EXPECT_EQ(reason.rfind("Failed: line 21 (OpMatchPageText), code -51: ", 0), 0u) << reason;
  EXPECT_NE(reason.find("Text involved: \"Frame shop [frame " + p_.site().otherOriginUrl() +
                        "/frameshop/auth] Invalid username or password."),
            std::string::npos)
      << reason;
  EXPECT_EQ(log.find(password), std::string::npos);
}

// A sign-in address that answers 404: the form is not found, and the failure says the
// page was an HTTP error page.
TEST(e2e_job_failures, AFormOnAnErrorPageSaysSo) {
  e2e::PlayerOptions options;
  options.edf = ZEMBO_FAILURES_EDF;
  e2e::Player p(options);
  const std::int64_t a = p.AddAccount(1, "Error page", "someone", "some-pass", static_cast<int>(testsite::TodayUtc()) - 2);
  p.Start(a, p.WriteJob(a));
  const e2e::ChildRun run = p.Finish();
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_FALSE(run.messages.empty());
  EXPECT_EQ(run.messages.back(), End(-1, a));
  const std::string reason = JobLogReason(e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobLog, a)));
  EXPECT_EQ(reason,
            "Failed: line 11 (OpSelectForm), code -1 \"page status 404; forms seen: none\": the page is an HTTP "
            "error page (its status in the text), not the page with the form OpSelectForm looks for; the text "
            "lists the forms it saw there: the site answered 404 Not Found for " +
                p.site().url("/status?code=***") + ".");
}

// The download window's failure lines for what the sign-in met at the account's site
// address: a site that does not answer, resets the connection mid-page or sends the
// browser round in a redirect loop (the browser's error, at the navigation that met it),
// an empty address or one without a host (named at the navigation), a sign-in
// form whose action is "#" (the page's address with an empty fragment, as the browser
// resolves it: the form step lists it), a capture that does not decode (refused at its
// navigation; e2e_capture has broken captures of every kind) and one that never ends
// (no answer within the load time-out, shortened here). An
// address's password and query values never show.
TEST(e2e_job_failures, EachFailureSaysItsCause) {
  e2e::PlayerOptions options;
  options.edf = ZEMBO_FAILURES_EDF;
  // A shorter load time-out, so that the capture that never ends meets it soon.
  options.environment[browser::kTestLoadSecondsVariable] = e2e::kBrokenAnswerLoadSeconds;
  e2e::Player p(options);
  testsite::RawSite raw;
  raw.start();
  const std::string refused = "http://127.0.0.1:" + std::to_string(testsite::ClosedPort());
  const std::string withSecrets = "http://zuser:UrlSecret99@" + refused.substr(7) + "/?token=UrlSecret99&x=";
  const std::string kRefusedCapture = "\": the captured answer was not shown";
  struct Case {
    const char* name;
    std::int64_t system;
    std::optional<std::string> site;  // the account's site address, when not the test site's
    int code;
    std::string failure;  // the start of the failure line
  };
  const Case cases[] = {
      {"a site that does not answer", 17, refused, -1,
       "Failed: line 10 (OpNavigate), code -1 \"net::ERR_CONNECTION_REFUSED " + refused +
           "/table/login\": the site did not answer: connection refused."},
      {"a redirect loop", 17, p.site().url("/redirect?loop=1&x="), -1,
       "Failed: line 10 (OpNavigate), code -1 \"net::ERR_TOO_MANY_REDIRECTS " + p.site().url("/redirect?loop=1") +
           "\": the site sends the browser round a loop of redirects (too many redirects)."},
      {"an empty site address", 17, "", -1,
       "Failed: line 10 (OpNavigate), code -1 \"no web address: \"/table/login\"\": the address to load is not a "
       "web address"},
      {"a sign-in form whose action is #", 17, p.site().url("/pages/form-actions?only=hash&x="), -1,
       "Failed: line 11 (OpSelectForm), code -1 \"forms seen: id \"hash\" action \"" +
           p.site().url("/pages/form-actions?only=***&x=***#") + "\"\": no form of the document has an address"},
      {"a capture that does not decode", 21, {}, -1,
       "Failed: line 11 (OpNavigate), code -1 \"capture refused: its body, labelled gzip, could not be decoded "
       "(144 bytes came) (" + p.site().url("/csv?gzip=***") + ")" + kRefusedCapture},
      // Its request ends a little after the load time-out: the step that waits for it
      // ends first, in its own words.
      {"a capture that never ends", 21, raw.url("/trickle.csv?x="), -8,
       "Failed: line 11 (OpNavigate), code -8 \"no answer: " + raw.url("/trickle.csv?x=***") +
           "\": the address did not answer within the load time-out"},
      {"a connection reset mid-page", 17, raw.url("/reset?x="), -1,
       "Failed: line 10 (OpNavigate), code -1 \"net::ERR_CONNECTION_RESET " + raw.url("/reset?x=***") +
           "\": the site did not answer: the connection was reset."},
      {"a site address of http://", 17, "http://", -1,
       "Failed: line 10 (OpNavigate), code -1 \"no host in the address: \"http:///table/login\"\": the address to "
       "load names no host"},
      {"a site address with a password and a token", 17, withSecrets, -1,
       "Failed: line 10 (OpNavigate), code -1 \"net::ERR_CONNECTION_REFUSED http://zuser:***@" + refused.substr(7) +
           "/?token=***&x=***\": the site did not answer: connection refused."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t a = p.AddAccount(c.system, c.name, "tabledemo", "not-the-password-4713",
                                        static_cast<int>(testsite::TodayUtc()) - 2);
    if (c.site) p.SetParam(a, "site", *c.site);
    p.Start(a, p.WriteJob(a));
    const e2e::ChildRun run = p.Finish();
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_EQ(run.messages.back(), End(c.code, a));
    const std::string reason = JobLogReason(e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobLog, a)));
    EXPECT_EQ(reason.rfind(c.failure, 0), 0u) << reason;
    // No job file (the log, the snapshot) holds the address's secrets.
    EXPECT_EQ(testsupport::FilesHolding(p.jobs(), "UrlSecret99"), std::vector<std::string>{});
  }
}

// A job of a new account of the failures fixture's program `system` (its statistics
// from two days back) with the account parameters, which ends with `code`; the account.
std::int64_t RunRangeJob(e2e::Player& p, std::int64_t system, const char* name,
                         const std::map<std::string, std::string>& params, int code) {
  const std::int64_t a = p.AddAccount(system, name, "someone", "some-pass", static_cast<int>(testsite::TodayUtc()) - 2);
  for (const auto& [param, value] : params) p.SetParam(a, param, value);
  p.Start(a, p.WriteJob(a));
  const e2e::ChildRun run = p.Finish(std::chrono::seconds(300));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(run.messages.empty());
  if (!run.messages.empty()) EXPECT_EQ(run.messages.back(), End(code, a));
  return a;
}

// A fault of the browser or the page in a statistics range (fixture program "faults":
// the failure branch of its navigation and of its table read means "no data in this
// range"): a load the site refuses, and a table read that the page, its main thread kept
// waiting, does not answer within the page command's 30 s. Each fails the job with its
// own code and words in its log, never through the failure branch; nothing is stored.
// The same job runs once more beside a loaded machine in the report of this change.
// A definitions file with the page destroyed where the job's download program lies (the
// rest reads): the job fails in words that name the file, the damage and the remedy,
// not as a step that found nothing, and not as a job that ended without a report.
TEST(e2e_job_failures, AProgramThatDoesNotReadFailsTheJobSayingSo) {
  testsupport::TempDir dir;
  const std::filesystem::path edf = dir / "zembo.edf";
  ASSERT_NE(testsupport::CopyWithProgramPageDamaged(ZEMBO_DEFAULT_EDF, edf, 1), 0u);
  e2e::PlayerOptions options;
  options.edf = edf;
  e2e::Player p(options);
  const std::int64_t a = p.AddAccount(111, "Table shop", "tabledemo", "table-pass-1", static_cast<int>(testsite::TodayUtc()) - 2);
  const std::int64_t job = p.WriteJob(a);
  p.Start(a, job);
  const e2e::ChildRun run = p.Finish();
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_FALSE(run.messages.empty());
  EXPECT_EQ(run.messages.back(), End(-1, a));
  const std::string log = e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobLog, a));
  EXPECT_EQ(JobLogReason(log), testsupport::UnreadableProgramFailure(platform::FolderText(p.data()), 1)) << log;
  EXPECT_TRUE(p.site().hits().empty()) << "no step ran";
  EXPECT_TRUE(p.NoProcessLeft());
}

TEST(e2e_job_failures, AFaultOfTheBrowserOrThePageFailsTheJobWithItsCause) {
  e2e::PlayerOptions options;
  options.edf = ZEMBO_FAILURES_EDF;
  e2e::Player p(options);
  const std::string refused = "http://127.0.0.1:" + std::to_string(testsite::ClosedPort()) + "/report";
  struct Case {
    const char* name;
    std::string page;
    int code;
    std::string failure;  // the job log's failure line, from its start
  };
  const Case cases[] = {
      {"a load the site refuses", refused, -1,
       "Failed: line 600 (OpNavigate), code -1 \"net::ERR_CONNECTION_REFUSED " + refused +
           "\": the site did not answer: connection refused."},
      {"a table read the page does not answer", p.site().url("/pages/rows?n=3"), -11,
       "Failed: line 603 (OpReadStatistics), code -11 \"the page did not answer within 30 seconds\": the page's "
       "renderer, busy with the page's own work, did not answer the step's command in time."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t a = RunRangeJob(p, 29, c.name, {{"page", c.page}}, c.code);
    const std::string log = e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobLog, a));
    EXPECT_EQ(JobLogReason(log), c.failure) << log;
    EXPECT_TRUE(p.StoredStats(p.ItemsByProgram(a).at(30)).empty());
  }
}

// A table cell of "Raw clicks" ({{!rawHits:i}}) that holds no number (fixture program
// "unread-cell", /pages/days, whose read's failure branch means "no data"): "n/a" and an
// empty cell fail the job with -53 in words that name the cell, its day and its column,
// never through the failure branch, and nothing is stored, no row of zeros either; a
// number with a thousands separator reads, and the "Total" row is left out.
TEST(e2e_job_failures, ACellThatDoesNotReadFailsTheJobNamingItsDayAndColumn) {
  e2e::PlayerOptions options;
  options.edf = ZEMBO_FAILURES_EDF;
  e2e::Player p(options);
  const int start = static_cast<int>(testsite::TodayUtc()) - 2;
  for (const char* cell : {"n/a", ""}) {
    SCOPED_TRACE(cell);
    const std::int64_t a = p.AddAccount(33, std::string("Cell ") + cell, "someone", "some-pass", start);
    p.SetParam(a, "cell", cell);
    p.Start(a, p.WriteJob(a));
    const e2e::ChildRun run = p.Finish();
    ASSERT_FALSE(run.messages.empty());
    EXPECT_EQ(run.messages.back(), End(-53, a));
    const std::string log = e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobLog, a));
    EXPECT_EQ(JobLogReason(log),
              "Failed: line 601 (OpReadStatistics), code -53 \"{} *P c=1,2\": a cell did not read by its column's "
              "value pattern (\"*P c=column,row\"): the cell of " + testsite::IsoDay(start + 1) +
                  " under \"Raw clicks\" (column entry 1, {{!rawHits:i}})" +
                  (*cell ? ". Text involved: \"" + std::string(cell) + "\"" : std::string(".")))
        << log;
    EXPECT_TRUE(p.StoredStats(p.ItemsByProgram(a).at(34)).empty());
  }
  const std::int64_t a = p.AddAccount(33, "Cell with a number", "someone", "some-pass", start);
  p.SetParam(a, "cell", "1,234");
  p.Start(a, p.WriteJob(a));
  const e2e::ChildRun run = p.Finish();
  ASSERT_FALSE(run.messages.empty());
  EXPECT_EQ(run.messages.back(), End(0, a));
  const auto stored = p.StoredStats(p.ItemsByProgram(a).at(34));
  ASSERT_TRUE(stored.count(start + 1));
  EXPECT_EQ(stored.at(start).rawHits, 10);
  EXPECT_EQ(stored.at(start + 1).rawHits, 1234);
}

// Cells that write their numbers as sites do (fixture program "cell-formats", /pages/days,
// its columns read by the value patterns the account names, "Raw clicks" by
// {{!rawHits:i}} and "Amount" by {{!totalAmt:c:, }} unless a case names others): groups
// apart by a no-break, narrow no-break or thin space, a count past 32 bits, a minus (or a
// minus sign or en dash) after or before the number, a dash between blanks before a text,
// an amount without separators named and Indian grouping where the column names it are
// stored as the page shows them; an exponent, a count beyond 64 bits, letters joined to
// an amount and separators between other than groups of three digits (a first group of
// 0 among them) fail the job with -53 in words that name the text, the day and the
// column, and nothing of the table is stored.
TEST(e2e_job_failures, ACellReadsTheNumberItShowsOrFailsTheJob) {
  e2e::PlayerOptions options;
  options.edf = ZEMBO_FAILURES_EDF;
  e2e::Player p(options);
  const int start = static_cast<int>(testsite::TodayUtc()) - 2;
  const std::string counts = "{{!rawHits:i}}";
  struct Case {
    const char* cell;
    const char* money;
    std::int64_t rawHits = 0, totalAmt = 0;  // stored for the second day
    std::string failure;                     // the failure line's start; empty: the job is done
    std::string amountPattern = "{{!totalAmt:c:, }}";
    std::string countPattern = "{{!rawHits:i}}";
    const char* sep = ",";  // the decimal separator of the other days' amounts
  };
  const std::string day = testsite::IsoDay(start + 1);
  const auto failure = [&](const std::string& code, const std::string& header, const std::string& entry,
                           const std::string& text) {
    return "Failed: line 601 (OpReadStatistics), code -53 \"" + code +
           "\": a cell did not read by its column's value pattern (\"*P c=column,row\"): the cell of " + day +
           " under \"" + header + "\" (column entry " + entry + "). Text involved: \"" + text + "\"";
  };
  const Case cases[] = {
      {"12\xC2\xA0" "345", "1\xE2\x80\xAF" "234,50", 12345, 12345000, ""},
      {"3000000000", "2\xE2\x80\x89" "345,50", 3000000000, 23455000, ""},
      {"1e3", "", 0, 0, failure("{} *P c=1,2", "Raw clicks", "1, {{!rawHits:i}}", "1e3")},
      {"99999999999999999999", "", 0, 0,
       failure("{} *P c=1,2", "Raw clicks", "1, {{!rawHits:i}}", "99999999999999999999")},
      {"11", "12abc", 0, 0, failure("{c-1} *P c=2,2", "Amount", "2, {{!totalAmt:c:, }}", "12abc")},
      // A minus after the number (a reversal); separators that do not stand between
      // groups of three digits.
      {"12-", "1 234,50- EUR", -12, -12345000, ""},
      {"5.00 \xE2\x82\xAC", "", 0, 0, failure("{} *P c=1,2", "Raw clicks", "1, {{!rawHits:i}}", "5.00 \xE2\x82\xAC")},
      {"11", "1.249,20", 0, 0, failure("{c-1} *P c=2,2", "Amount", "2, {{!totalAmt:c:, }}", "1.249,20")},
      // The minus sign U+2212 after and before the number; a dash before a text; an
      // amount without separators named; Indian grouping where the column names it; a
      // first group of 0, which is no group.
      {"12\xE2\x88\x92", "1.249,20\xE2\x88\x92 EUR", -12, -12492000, "", "{{!totalAmt:c:,.}}"},
      {"3 - Germany", "258.00", 3, 2580000, "", "{{!totalAmt:c}}", counts, "."},
      {"1,45,250", "\xE2\x82\xB9" "12,34,567.50", 145250, 12345675000, "", "\xE2\x82\xB9?{{!totalAmt:c:.,2}}",
       "{{!rawHits:i:2}}", "."},
      {"\xE2\x88\x92" "12", "0,125", -12, 1250, "", "{{!totalAmt:c:.,a}}", counts, "."},
      {"0,500", "", 0, 0, failure("{} *P c=1,2", "Raw clicks", "1, {{!rawHits:i}}", "0,500")},
      {"11", "0,500", 0, 0, failure("{c-1} *P c=2,2", "Amount", "2, {{!totalAmt:c:.,}}", "0,500"),
       "{{!totalAmt:c:.,}}", counts, "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cell) + " | " + c.money);
    const std::int64_t a = p.AddAccount(51, std::string("Cell ") + c.cell, "someone", "some-pass", start);
    p.SetParam(a, "cell", c.cell);
    p.SetParam(a, "money", c.money);
    p.SetParam(a, "counts", c.countPattern);
    p.SetParam(a, "amounts", c.amountPattern);
    p.SetParam(a, "sep", c.sep);
    p.Start(a, p.WriteJob(a));
    const e2e::ChildRun run = p.Finish();
    ASSERT_FALSE(run.messages.empty());
    const std::string log = e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobLog, a));
    const auto stored = p.StoredStats(p.ItemsByProgram(a).at(52));
    if (!c.failure.empty()) {
      EXPECT_EQ(run.messages.back(), End(-53, a));
      EXPECT_EQ(JobLogReason(log), c.failure) << log;
      EXPECT_TRUE(stored.empty());
      continue;
    }
    EXPECT_EQ(run.messages.back(), End(0, a)) << log;
    EXPECT_TRUE(stored.count(start) && stored.count(start + 1)) << log;
    if (!stored.count(start) || !stored.count(start + 1)) continue;
    EXPECT_EQ(stored.at(start).rawHits, 10);
    EXPECT_EQ(stored.at(start).totalAmt, 105000);
    EXPECT_EQ(stored.at(start + 1).rawHits, c.rawHits);
    EXPECT_EQ(stored.at(start + 1).totalAmt, c.totalAmt);
  }
}

// Definitions from before zbedf refused them: a program that downloads payouts
// ("@@paydown" 1) whose download program ("unread-cell") has no line 1000. The job reads
// its days, then fails naming the line it lacks.
TEST(e2e_job_failures, PayoutsWithoutTheirLineFailTheJobNamingIt) {
  testsupport::TempDir dir;
  e2e::PlayerOptions options;
  options.edf = dir / "zembo.edf";
  ASSERT_TRUE(testsupport::CopyWithProgramParameter(ZEMBO_FAILURES_EDF, options.edf, 33, "@@paydown", "1"));
  e2e::Player p(options);
  const std::int64_t a = RunRangeJob(p, 33, "Payouts", {{"cell", "11"}}, -2);
  const std::string log = e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobLog, a));
  EXPECT_EQ(JobLogReason(log), "Failed: line 1000, code -2: the program has no such entry line.") << log;
  EXPECT_TRUE(p.StoredStats(p.ItemsByProgram(a).at(34)).count(static_cast<int>(testsite::TodayUtc()) - 2));
}

// A value pattern that a placeholder fills in and that does not compile (fixture program
// "bad-pattern": an m marker's amount pattern from the account) fails the job naming the
// pattern and PCRE2's message, the same words as the helper's; nothing is stored.
TEST(e2e_job_failures, APatternThatDoesNotCompileFailsTheJobNamingIt) {
  e2e::PlayerOptions options;
  options.edf = ZEMBO_FAILURES_EDF;
  e2e::Player p(options);
  const int start = static_cast<int>(testsite::TodayUtc()) - 2;
  const std::int64_t a = p.AddAccount(37, "Bad pattern", "someone", "some-pass", start);
  p.SetParam(a, "cells", "{{!rawHits:m:(USD ([\\d.]+):.,}}");
  p.Start(a, p.WriteJob(a));
  const e2e::ChildRun run = p.Finish();
  ASSERT_FALSE(run.messages.empty());
  const std::string log = e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobLog, a));
  const std::string reason = JobLogReason(log);
  EXPECT_EQ(reason.rfind("Failed: line 601 (OpReadStatistics), code -1 \"Error in regular expression \"(USD "
                         "([\\d.]+)\": missing closing parenthesis at offset 13\"", 0),
            0u)
      << log;
  EXPECT_TRUE(p.StoredStats(p.ItemsByProgram(a).at(38)).empty());
}

// The broken answers of tests/e2e/BrokenAnswers.h, each in a job of its own: each fails
// the job with its cause in its log, never through the program's failure branch ("no
// data"), and stores nothing, no row of zeros either; a page without the table is "no
// data", whose job stores its empty days and is done; a whole report the page's script
// draws is stored.
TEST(e2e_job_failures, ABrokenAnswerFailsTheJobWithItsCause) {
  e2e::PlayerOptions options;
  options.edf = ZEMBO_FAILURES_EDF;
  options.environment[browser::kTestLoadSecondsVariable] = e2e::kBrokenAnswerLoadSeconds;
  e2e::Player p(options);
  testsite::RawSite raw;
  raw.start();
  for (const e2e::BrokenAnswer& c : e2e::BrokenAnswers(p.site(), raw)) {
    SCOPED_TRACE(c.name);
    const long before = c.once.empty() ? 0 : e2e::RequestsFor(raw, c.once);
    const std::int64_t a = RunRangeJob(p, 47, c.name, c.params, c.code);
    const std::string log = e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobLog, a));
    if (!c.once.empty()) {
      EXPECT_EQ(e2e::RequestsFor(raw, c.once) - before, 1) << "fetched once: " << log;
    }
    const auto stored = p.StoredStats(p.ItemsByProgram(a).at(48));
    if (c.code != 0) {
      EXPECT_EQ(JobLogReason(log), c.failure) << log;
      EXPECT_TRUE(stored.empty());
    }
    int days = 0;
    for (const auto& [day, row] : stored) days += row.rawHits != 0;
    EXPECT_EQ(days, c.daysWithClicks) << log;
    if (c.daysWithClicks == 0) {
      for (const auto& [day, row] : stored) EXPECT_TRUE(row.IsEmpty()) << day;
    }
  }
}

// A job at an address that holds a secret in one of its forms (the site's echo of the
// address, then a load the site refuses, whose error page the snapshot keeps as a data:
// address), with the account's browser profile ("@@cache" 1): no file of the test's
// folders (the data folder, the profile, the job folder) holds the secret, in clear, as
// the address writes it, in UTF-16 or inside Base64; the job fails with its failure
// line. One form per test: each job takes a minute on a loaded machine.
class e2e_job_address_secrets : public ::testing::TestWithParam<testsupport::AddressSecret> {};

TEST_P(e2e_job_address_secrets, NoFileHoldsWhatAnAddressHeldInSecret) {
  const testsupport::AddressSecret& form = GetParam();
  e2e::PlayerOptions options;
  options.edf = ZEMBO_FAILURES_EDF;
  e2e::Player p(options);
  const std::string refused = "127.0.0.1:" + std::to_string(testsite::ClosedPort());
  const std::int64_t a = p.AddAccount(25, "Address secrets", "tabledemo", "not-the-password-4713",
                                      static_cast<int>(testsite::TodayUtc()) - 2);
  p.SetParam(a, "site", testsupport::AddressOf(form, p.site().baseUrl().substr(7), "/echo"));
  p.SetParam(a, "refused", testsupport::AddressOf(form, refused, "/p"));
  p.Start(a, p.WriteJob(a));
  const e2e::ChildRun run = p.Finish();
  EXPECT_EQ(run.exitCode, 0);
  const std::string log = e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobLog, a));
  EXPECT_EQ(JobLogReason(log).rfind("Failed: line 1", 0), 0u) << log;
  EXPECT_TRUE(std::filesystem::exists(p.data() / "profiles" / std::to_string(a) / "Default" / "Preferences"));
  EXPECT_EQ(testsupport::FilesHoldingSecret(p.dir(), form), std::vector<std::string>{});
  if (std::string_view(form.address).starts_with("http:"))
    EXPECT_FALSE(p.site().hitsUnder("/echo").empty()) << "the site's echo was loaded";
}

INSTANTIATE_TEST_SUITE_P(Forms, e2e_job_address_secrets, ::testing::ValuesIn(testsupport::AddressSecretForms()),
                         [](const auto& info) { return testsupport::TestNameOf(info.param); });

// A page whose address holds a site's sub id, a count and a session repeats them in its
// text, beside a "token:" line, header lines, a JSON text and an encoded address with
// secrets of their own: the failure line and the page snapshot keep the page's words
// and numbers, and no file of the test's folders (the data folder, the account's
// profile, the job folder) holds any of the secrets.
TEST(e2e_job_failures, APagesSecretsGoAndItsWordsStay) {
  e2e::PlayerOptions options;
  options.edf = ZEMBO_FAILURES_EDF;
  e2e::Player p(options);
  const std::int64_t a = p.AddAccount(41, "Secret repeats", "tabledemo", "not-the-password-4713",
                                      static_cast<int>(testsite::TodayUtc()) - 2);
  p.SetParam(a, "site", p.site().url("/pages/blank") + testsupport::kRepeatsQuery);
  p.Start(a, p.WriteJob(a));
  EXPECT_EQ(p.Finish().exitCode, 0);
  const std::string reason = JobLogReason(e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobLog, a)));
  EXPECT_EQ(reason.rfind("Failed: line 12 (OpMatchPageText)", 0), 0u) << reason;
  EXPECT_NE(reason.find(testsupport::kRepeatsPageWords), std::string::npos) << reason;
  const std::string snapshot = e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobSnapshot, a));
  EXPECT_NE(snapshot.find(testsupport::kRepeatsPageWords), std::string::npos) << snapshot;
  EXPECT_NE(snapshot.find(std::string("/pages/blank") + testsupport::kRepeatsMaskedAddress), std::string::npos)
      << snapshot;
  for (const std::string& secret : testsupport::RepeatedSecrets())
    EXPECT_EQ(testsupport::FilesHoldingSecret(p.dir(), secret), std::vector<std::string>{});
}

// The account's address holds a token, a session, a key and a fragment's token, and the
// page says the session and the token, beside words that other addresses of the page
// hold, labelled secrets and a data: address; the account's password is "x". With and
// without the log switch: the failure line (and the tooltip made of it) and every file
// of the test's folders hold none of the secrets; the page's words and the line's own
// stay readable, and the tooltip quotes no Base64 of the page.
TEST(e2e_job_failures, TheMaskKeepsTheSecretsAndThePagesWords) {
  for (const bool log : {false, true}) {
    SCOPED_TRACE(log ? "with the log switch" : "without the log switch");
    e2e::PlayerOptions options;
    options.edf = ZEMBO_FAILURES_EDF;
    e2e::Player p(options);
    const std::int64_t a =
        p.AddAccount(61, "Mask words", "tabledemo", "x", static_cast<int>(testsite::TodayUtc()) - 2);
    p.SetParam(a, "site", p.site().url("/pages/mask") + testsupport::kMaskPageQuery);
    DownloadWindowArgs args;
    args.log = log;
    p.Start(a, p.WriteJob(a), args);
    EXPECT_EQ(p.Finish().exitCode, 0);
    const std::string reason = JobLogReason(e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobLog, a)));
    const std::string tooltip = JobOutcomeText({kStateFailed, -51, reason});
    EXPECT_EQ(tooltip.rfind("Download failed (code -51): Failed: line 11 (OpMatchPageText), code -51: the page", 0), 0u)
        << tooltip;
    const std::string snapshot = e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobSnapshot, a));
    testsupport::ExpectMaskedPage(tooltip, snapshot, p.dir());
  }
}

// An export whose address holds numbers (the failures fixture's "export-numbers"): the
// address's session, token and one-time code go, in the page's text too, and a number of
// more than five digits under a name that says nothing; the line's own number, the page's
// count and day, the status, and the export's channel, dates and last value stay. A
// broken CSV export's refusal keeps its channel and last value. No file holds a secret.
TEST(e2e_job_failures, AFailedExportsLineKeepsItsNumbers) {
  e2e::PlayerOptions options;
  options.edf = ZEMBO_FAILURES_EDF;
  e2e::Player p(options);
  const std::string kNumbers = "&ch=12&fd=2026-11-01&td=2026-11-30&q3=5";
  struct Case {
    const char* name;
    std::string export_;  // the address
    int code;
    std::string failure;  // the start of the failure line
  };
  const Case cases[] = {
      {"an export answered 404", p.site().url("/status?code=404&sid=212&token=2026&otp=482913&s=123456789" + kNumbers),
       -51,
       "Failed: line 212 (OpMatchPageText), code -51: the page did not match the pattern of OpMatchPageText or "
       "OpMatchPageHtml: the site answered 404 Not Found for " +
           p.site().url("/status?code=***&sid=***&token=***&otp=***&s=***" + kNumbers) +
           ". Text involved: \"212 rows, day 2026-11-01, channel 12; one-time code ***\""},
      {"a CSV export that does not decode", p.site().url("/csv?gzip=bad&ch=12&sub=AbC123&key=K3yZ9&q3=5"), -1,
       "Failed: line 11 (OpNavigate), code -1 \"capture refused: its body, labelled gzip, could not be decoded "
       "(144 bytes came) (" + p.site().url("/csv?gzip=***&ch=12&sub=***&key=***&q3=5") +
           ")\": the captured answer was not shown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t a = RunRangeJob(p, 65, c.name, {{"export", c.export_}}, c.code);
    const std::string reason = JobLogReason(e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobLog, a)));
    EXPECT_EQ(reason.rfind(c.failure, 0), 0u) << reason;
  }
  for (const char* secret : {"482913", "123456789", "AbC123", "K3yZ9"})
    EXPECT_EQ(testsupport::FilesHoldingSecret(p.dir(), secret), std::vector<std::string>{}) << secret;
}

// The account's browser profile ("@@cache" 1) left locked by a browser that ended and
// was not reaped (a zombie): the job takes the profile over (the cookie the page sets
// stays in it). Held by a browser that runs on it, the job goes on in a temporary
// profile and its log names the account's profile and the process that holds it.
TEST(e2e_job_failures, AStaleProfileLockIsTakenOverAndALiveOneIsNamed) {
  e2e::PlayerOptions options;
  options.edf = ZEMBO_FAILURES_EDF;
  e2e::Player p(options);
  const std::int64_t a = p.AddAccount(11, "Locked profile", "tabledemo", "not-the-password-4713",
                                      static_cast<int>(testsite::TodayUtc()) - 2);
  const std::filesystem::path profile = p.data() / "profiles" / std::to_string(a);
  const auto job = [&] {
    p.Start(a, p.WriteJob(a));
    EXPECT_EQ(p.Finish().exitCode, 0);
    return e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobLog, a));
  };

  std::string log;
  {
    const testsupport::HeldChild zombie({browser::kChromiumPath, "--version"}, true);
    std::filesystem::create_directories(profile);
    std::filesystem::create_symlink(testsupport::ProfileLockText(zombie.pid()), profile / "SingletonLock");
    log = job();
  }
  EXPECT_EQ(log.find("in use"), std::string::npos) << log;
  EXPECT_TRUE(std::filesystem::exists(profile / "Default" / "Cookies")) << "the job's browser ran on the profile";

  browser::BrowserJobSettings settings;
  settings.euid = geteuid();
  browser::LaunchOptions launch;
  launch.switches = browser::BuildChromiumSwitches(settings, profile.string()).args;
  browser::Chromium holder(launch);
  log = job();
  EXPECT_NE(log.find("the account's browser profile " + profile.string() + " is in use by process " +
                     std::to_string(holder.pid()) + " (" + browser::kChromiumPath + ", started by process " +
                     std::to_string(getpid())),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Failed: line 17 (OpMatchPageText)"), std::string::npos) << "the job went on: " << log;
}

// The page's script holds the password ("pé@+ss€") as named and numeric references and
// escaped again: the job's page snapshot shows each as "***".
TEST(e2e_job_failures, TheSnapshotMasksThePasswordInEveryEscaping) {
  e2e::PlayerOptions options;
  options.edf = ZEMBO_FAILURES_EDF;
  e2e::Player p(options);
  const std::int64_t a = p.AddAccount(13, "Encoded password", "someone", "p\xC3\xA9@+ss\xE2\x82\xAC",
                                      static_cast<int>(testsite::TodayUtc()) - 2);
  p.Start(a, p.WriteJob(a));
  EXPECT_EQ(p.Finish().exitCode, 0);
  const std::string snapshot = e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobSnapshot, a));
  EXPECT_NE(snapshot.find("var named = \"***\"; var twice = \"***\"; var numeric = \"***\"; var mixed = \"***\";"),
            std::string::npos)
      << snapshot;
  for (const char* form : {"&eacute;", "&commat;", "&plus;", "&amp;amp;", "&#233;", "&#38;", "&#128;", "&#x80;", "&euro;"})
    EXPECT_EQ(snapshot.find(form), std::string::npos) << form;
}

// A program that keeps the account's browser profile ("@@cache" 1): a page that printed
// the password it was given (the Table shop's refused sign-in) leaves it in no file of
// the test's folders, and the profile keeps the cookie a page set for a day for the
// next job.
TEST(e2e_job_failures, NoPageOfAJobStaysInTheAccountProfileButItsCookiesDo) {
  const std::string password = "echoed-4711-pass";
  e2e::PlayerOptions options;
  options.edf = ZEMBO_FAILURES_EDF;
  e2e::Player p(options);
  const std::int64_t a = p.AddAccount(11, "Echoed password", "tabledemo", password, static_cast<int>(testsite::TodayUtc()) - 2);
  const auto failureOfAJob = [&] {
    p.Start(a, p.WriteJob(a));
    const e2e::ChildRun run = p.Finish();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(p.NoProcessLeft());
    return JobLogReason(e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobLog, a)));
  };
  EXPECT_EQ(failureOfAJob().rfind("Failed: line 17 (OpMatchPageText)", 0), 0u);
  ASSERT_FALSE(p.site().hitsUnder("/table/login").empty());
  EXPECT_NE(p.site().hitsUnder("/table/login").back().body.find(password), std::string::npos) << "the site saw it";
  EXPECT_TRUE(std::filesystem::exists(p.data() / "profiles" / std::to_string(a) / "Default" / "Cookies"));
  EXPECT_EQ(testsupport::FilesHolding(p.dir(), password), std::vector<std::string>{});

  p.SetParam(a, "expect", "zb_persist=p1");
  EXPECT_EQ(failureOfAJob().rfind("Failed: line 17 (OpMatchPageText)", 0), 0u) << "the cookie came back";
  EXPECT_EQ(testsupport::FilesHolding(p.dir(), password), std::vector<std::string>{});
}

// A service worker that the site registers (the Table shop's home page, while the site
// offers one) answers every report with made-up figures: no job's report is answered by
// it, and the account's profile ("@@cache" 1) keeps none after a job. The second job
// runs after the site stopped serving the worker's script.
TEST(e2e_job_failures, ASitesServiceWorkerNeverAnswersAJob) {
  e2e::PlayerOptions options;
  options.edf = ZEMBO_FAILURES_EDF;
  e2e::Player p(options);
  const Account& demo = Demo("table");
  const std::int64_t a = p.AddAccount(45, "Site worker", demo.login, demo.password,
                                      static_cast<int>(testsite::TodayUtc()) - 2);
  const std::int64_t item = p.ItemsByProgram(a).at(46);
  std::vector<testsite::Hit> reports;  // of both jobs
  for (const bool offered : {true, false}) {
    SCOPED_TRACE(offered ? "the worker offered" : "the worker's script gone");
    p.site().offerServiceWorker(offered);
    p.site().clearHits();
    const std::int64_t job = p.WriteJob(a);
    p.Start(a, job);
    const e2e::ChildRun run = p.Finish();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(p.Job(job).result, 0) << e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobSnapshot, a));
    EXPECT_TRUE(p.NoProcessLeft());
    if (offered) {
      EXPECT_FALSE(p.site().hitsUnder("/table/sw.js").empty()) << "the site's worker was not registered";
    }
    const std::size_t before = reports.size();
    for (const auto& hit : p.site().hitsUnder("/table/report"))
      if (!hit.note("days").empty()) reports.push_back(hit);
    ASSERT_GT(reports.size(), before) << "no report reached the site";
    EXPECT_EQ(e2e::CompareStats(p.StoredStats(item), e2e::DaysAsked(reports),
                                [&](int d) { return StatsForAll(SiteProgram("table"), demo, d); }),
              "");
    EXPECT_FALSE(std::filesystem::exists(p.data() / "profiles" / std::to_string(a) / "Default" / "Service Worker"));
  }
}

// The job's memory ceiling (setting 164, in MB) below what any browser uses: the watch
// ends the browser within a second of its start, and the job's failure line says so.
// The report pages answer late, so the job cannot read everything before the watch looks.
TEST_F(e2e_job, ABrowserOverTheMemoryCeilingEndsTheJobWithTheReason) {
  ASSERT_TRUE(p_.db().WriteSetting(164, "100"));
  const std::int64_t a = AddDemo(111, "table", "Table shop");
  p_.SetParam(a, "delay", "30000");
  std::int64_t job = 0;
  const e2e::ChildRun run = Run(a, job);
  EXPECT_EQ(run.exitCode, 0);
  ExpectJobRow(job, 1);
  EXPECT_TRUE(p_.NoProcessLeft());
  const std::string reason = JobLogReason(e2e::ReadFile(p_.jobs() / platform::JobLogFileName(platform::kJobLog, a)));
  EXPECT_EQ(reason.rfind("Failed: ", 0), 0u) << reason;
  EXPECT_NE(reason.find("more than the job's limit of 100 MB: it was ended."), std::string::npos) << reason;
}

TEST_F(e2e_job, ChangedReportPagesFailTheJobAndKeepEarlierRanges) {
  const auto& shop = SiteProgram("table");
  const std::int64_t a = AddDemo(111, "table", "Table shop");
  const std::int64_t s = p_.ItemsByProgram(a).at(112);
  p_.site().breakReports("table", 2);  // two ranges, then a maintenance page

  std::int64_t job = 0;
  const e2e::ChildRun run = Run(a, job);
  ExpectOrderlyEnd(run);
  ExpectJobRow(job, 1);

  const auto& m = run.messages;
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m.front(), Progress(50, 100, false, {a}));
  const auto last = e2e::Parse(m.back());
  const auto* end = std::get_if<platform::ResultMessage>(&last);
  ASSERT_NE(end, nullptr);
  EXPECT_NE(end->code, 0);
  EXPECT_EQ(m.back(), End(end->code, a));

  // The two ranges read before the change are stored and right.
  const std::set<int> asked = e2e::DaysAsked(p_.site().hitsUnder("/table/report"));
  EXPECT_EQ(asked.size(), 6u);
  EXPECT_EQ(e2e::CompareStats(p_.StoredStats(s), asked,
                              [&](int d) { return StatsForAll(shop, Demo("table"), d); }),
            "");
  ExpectSnapshot(a, Demo("table").password, {"maintenance"});
}

// ---- days never downloaded ----

// How the first job left days out.
enum class Gap { JobKilledAfterFirstRange, SiteFailsAfterFirstRange, NewestDaysDeleted };

struct GapCase {
  const char* name;
  Gap gap;
};

void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

class e2e_job_gap : public e2e_job, public ::testing::WithParamInterface<GapCase> {
 protected:
  const int gapStart_ = today_ - 15;  // a range and more of every program

  // The items that keep the account's statistics, with the site's figures of each.
  std::map<std::int64_t, std::function<testsite::StatsRow(int)>> StatsItems(std::int64_t program, const char* site,
                                                                          std::int64_t account) {
    const auto& shop = SiteProgram(site);
    std::map<std::int64_t, std::function<testsite::StatsRow(int)>> items;
    if (program == 111) {
      items[p_.ItemsByProgram(account).at(112)] = [&shop, site](int d) { return StatsForAll(shop, Demo(site), d); };
      return items;
    }
    QStatement st(&p_.db(), "SELECT accitem_id, subVal FROM [account] WHERE account_id=? AND subVal<>''");
    st.BindInt64(0, account);
    while (st.Step() == 1) {
      std::int64_t id = 0;
      std::string subVal;
      st.GetInt64(0, id);
      st.GetText(1, subVal);
      const testsite::SubAccount* sub = shop.findSub(subVal);
      EXPECT_NE(sub, nullptr) << subVal;
      if (sub) items[id] = [&shop, site, sub](int d) { return StatsFor(shop, Demo(site), *sub, d); };
    }
    return items;
  }

  // "" when every day from the start to today is stored with the site's figures in
  // every item; else what is missing or differs.
  std::string MissingDays(std::int64_t program, const char* site, std::int64_t account) {
    std::set<int> all;
    for (int d = gapStart_; d <= today_; ++d) all.insert(d);
    const auto items = StatsItems(program, site, account);
    std::string out = items.size() == (program == 111 ? 1u : SiteProgram(site).subs.size()) ? "" : "items missing; ";
    for (const auto& [id, figures] : items) out += e2e::CompareStats(p_.StoredStats(id), all, figures);
    return out;
  }
};

// A first job that leaves days out (killed, the site failing, days lost afterwards);
// the next job downloads them, for a program with a report per account (Table shop),
// sub-accounts listed by the site (CSV shop) and sub-accounts made from the rows (API
// shop).
TEST_P(e2e_job_gap, TheNextJobDownloadsTheDaysTheFirstLeftOut) {
  const Gap gap = GetParam().gap;
  for (const auto& [program, site] : {std::pair<std::int64_t, const char*>{111, "table"},
                                      {201, "csvshop"},
                                      {301, "apishop"}}) {
    SCOPED_TRACE(site);
    const std::int64_t a = p_.AddAccount(program, site, Demo(site).login, Demo(site).password, gapStart_);
    std::int64_t job = 0;
    switch (gap) {
      case Gap::JobKilledAfterFirstRange: {
        p_.SetParam(a, "delay", "1500");  // the next range is still on its way at the kill
        job = p_.WriteJob(a);
        p_.Start(a, job);
        bool saved = false;
        while (!saved) {
          const auto m = p_.NextMessage(std::chrono::seconds(120));
          ASSERT_TRUE(m.has_value()) << "no range was saved";
          const auto parsed = e2e::Parse(*m);
          const auto* progress = std::get_if<platform::ProgressMessage>(&parsed);
          saved = progress && progress->total != 100 && progress->done > 0;
        }
        p_.Kill();
        p_.SetParam(a, "delay", "");
        break;
      }
      case Gap::SiteFailsAfterFirstRange: {
        p_.site().breakReports(site, 1);
        const e2e::ChildRun run = Run(a, job);
        ExpectOrderlyEnd(run);
        ExpectJobRow(job, 1);
        p_.site().breakReports(site, -1);
        break;
      }
      case Gap::NewestDaysDeleted: {
        ExpectOrderlyEnd(Run(a, job));
        ExpectJobRow(job, 0);
        ASSERT_EQ(MissingDays(program, site, a), "");
        QStatement del(&p_.db(), "DELETE FROM [stats] WHERE sdate>=? AND accitem_id IN "
                                 "(SELECT accitem_id FROM [account] WHERE account_id=?)");
        del.BindInt64(del.BindInt64(0, today_ - 5), a);
        ASSERT_EQ(del.Step(), 0);
        break;
      }
    }
    ASSERT_NE(MissingDays(program, site, a), "") << "the first job left no day out";

    const e2e::ChildRun run = Run(a, job);
    ExpectOrderlyEnd(run);
    ExpectJobRow(job, 0);
    EXPECT_EQ(MissingDays(program, site, a), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Gaps, e2e_job_gap,
                         ::testing::Values(GapCase{"Killed", Gap::JobKilledAfterFirstRange},
                                           GapCase{"SiteFails", Gap::SiteFailsAfterFirstRange},
                                           GapCase{"Deleted", Gap::NewestDaysDeleted}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
