// The scheduler against a fake account list, fake parameters and a fixed clock: which
// account is due, in which order, which logins share, the explicit queue, the resume
// hold-off, and scores that stay positive after 2038.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/Scheduler.h"
#include "db/StatInfo.h"
#include "tests/app/AppTestSupport.h"

namespace {

// Parameters and group membership come from maps the tests fill directly. A missing key reads as
// an empty string, which is how a test says "not set".
class FakeData : public SchedulerData {
 public:
  std::string SysParam(std::int64_t systemId, std::string_view name) override {
    auto it = sys.find({systemId, std::string(name)});
    return it == sys.end() ? std::string() : it->second;
  }
  std::string AccParam(std::string_view name, std::int64_t accitemId) override {
    // Counted before the lookup, so reads of missing parameters count too; the interval test uses
    // this to prove that a value is kept after the first read.
    ++accReads;
    auto it = acc.find({accitemId, std::string(name)});
    return it == acc.end() ? std::string() : it->second;
  }
  bool IsGroupMember(std::int64_t groupId, std::int64_t accitemId) override {
    return members.count({groupId, accitemId}) > 0;
  }
  std::map<std::pair<std::int64_t, std::string>, std::string> sys;
  // Keyed by id first, then name, although AccParam takes the name first.
  std::map<std::pair<std::int64_t, std::string>, std::string> acc;
  std::set<std::pair<std::int64_t, std::int64_t>> members;
  int accReads = 0;
};

// The two sets are independent: adding an account does not add its login key. A test can therefore
// block an account for one reason at a time, and a pick never marks anything as running by itself.
class FakeJobs : public RunningJobsInfo {
 public:
  bool IsAccountRunning(std::int64_t accountId) const override { return accounts.count(accountId) > 0; }
  bool IsLoginRunning(const std::string& key) const override { return keys.count(key) > 0; }
  std::set<std::int64_t> accounts;
  std::set<std::string> keys;
};

// Builds a row that passes the scheduler's checks: active, not deleted, and with a nonzero engine.
// Tests then spoil single fields. A nonzero psystem makes the row a member line below the main
// program with that system id.
CItemDesc Entry(std::int64_t accitem, std::int64_t account, std::int64_t system,
                std::int64_t psystem = 0) {
  CItemDesc e;
  e.account.accitem_id = accitem;
  e.account.account_id = account;
  e.account.system_id = system;
  e.account.aname = "acct" + std::to_string(accitem);
  e.account.active = 1;
  e.program.system_id = system;
  e.program.psystem_id = psystem;
  e.program.engine_id = 7;
  e.program.deleted = 0;
  return e;
}

// A main account of program `system` with one member line.
std::vector<CItemDesc> Account(std::int64_t id, std::int64_t system) {
  // The member takes id + 1 and system + 1 but keeps the main line's account id. Ids and systems
  // passed in must leave that gap free, which is why the tests count in steps of 10.
  return {Entry(id, id, system), Entry(id + 1, id, system + 1, system)};
}

class SchedulerTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t kNow = 1'800'000'000'000;  // ms, 2027

  void Add(std::int64_t id, std::int64_t system) {
    for (const CItemDesc& e : Account(id, system)) entries_.push_back(e);
  }
  // Lines are rebuilt from entries_ as a whole, so call this after the last Add and fetch Line
  // references only afterwards; states set on earlier lines are lost.
  void Build() { view_.lines = apptest::BuildLines(entries_); }
  // The id must belong to a built line, because the lookup result is dereferenced unchecked.
  CProgramItem& Line(std::int64_t id) { return *view_.FindLine(id); }
  std::vector<CProgramItem*> Lines() { return view_.AccountLines(); }
  std::int64_t Score(std::int64_t id, std::int64_t now = kNow, bool checkLogin = true) {
    return scheduler_.GetDueScore(now, Line(id), checkLogin, jobs_);
  }
  // A pick from the explicit queue also removes the entry, so two calls in a row can give
  // different accounts.
  CProgramItem* Pick(std::int64_t now = kNow) {
    auto lines = Lines();
    return scheduler_.PickNextJob(lines, jobs_, now);
  }

  FakeData data_;
  FakeJobs jobs_;
  CStatInfoList settings_;
  // Must stay below data_ and settings_, since members are initialised in declaration order and
  // the scheduler is built from both.
  Scheduler scheduler_{data_, settings_};
  std::vector<CItemDesc> entries_;
  apptest::FakeView view_;
};

TEST(NormaliseLoginHost, TakesTheSiteOfExplicitUrlsOnly) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://WWW.A.Example.com/x", "example.com"},
      {"http://10.0.0.1:8080/", "10.0.0.1"},
      {"http://localhost/", "localhost"},
      {"a@b.com", "a@b.com"},
      {"www.example.com/login", "www.example.com/login"},  // no scheme: not guessed
      {"https://example.com", "example.com"},
      {"https://[::1]:8443/admin", "[::1]"},
      {"ftp://files.partner.example.org/", "example.org"},
      {"https://", "https://"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormaliseLoginHost(c.in), c.out) << c.in;
}

TEST_F(SchedulerTest, DueScoresFollowTheLastEndAndStayPositiveAfter2038) {
  Add(100, 10);
  Build();
  CProgramItem& line = Line(100);
  settings_.Set(101, "240");

  EXPECT_EQ(Score(100), kNeverDownloaded) << "never downloaded";
  EXPECT_EQ(Score(100, 0), 1) << "a check without time";

  // The score is kNeverDownloaded - 1 - the end in seconds, so a finished account always ranks
  // below one never downloaded. The limit is inclusive: 240 minutes after the end is due, 239
  // gives -1.
  const struct {
    std::int64_t jobEnd;
    std::int64_t now;
    std::int64_t score;
  } cases[] = {
      // 240 minutes after the end: due; the older the end, the higher the score.
      {1'700'000'000'000, 1'700'000'000'000 + 240 * 60000, kNeverDownloaded - 1 - 1'700'000'000},
      {1'700'000'000'000, 1'700'000'000'000 + 239 * 60000, -1},
      // 2039: the 32-bit score would be negative; here it stays a due score.
      {2'200'000'000'000, 2'200'000'000'000 + 241 * 60000, kNeverDownloaded - 1 - 2'200'000'000},
  };
  for (const auto& c : cases) {
    line.jobEnd = c.jobEnd;
    EXPECT_EQ(Score(100, c.now), c.score) << c.jobEnd;
  }
  line.jobEnd = 1'700'000'000'000;
  const std::int64_t older = Score(100, 1'800'000'000'000);
  // Ending 100 seconds later lowers the score by 100.
  line.jobEnd = 1'700'000'100'000;
  EXPECT_GT(older, Score(100, 1'800'000'000'000)) << "the earlier end is more overdue";
  line.jobEnd = 2'200'000'000'000;
  EXPECT_GE(Score(100, 2'300'000'000'000), 1) << "a clock in 2039 still schedules";
}

TEST_F(SchedulerTest, OnlyLiveTopLevelAccountsWithSomethingToDownloadAreDue) {
  const struct {
    const char* what;
    std::function<void(std::vector<CItemDesc>&)> change;
  } cases[] = {
      {"inactive account", [](auto& e) { e[0].account.active = 0; }},
      {"deleted account", [](auto& e) { e[0].account.deleted = 1; }},
      {"deleted program", [](auto& e) { e[0].program.deleted = 1; }},
      {"manual program", [](auto& e) { e[0].program.engine_id = 0; }},
      {"no member line to download", [](auto& e) { e[1].account.active = 0; }},
  };
  for (const auto& c : cases) {
    // Assigned rather than appended, so each case starts from an undamaged account and shows the
    // effect of its one change.
    entries_ = Account(100, 10);
    c.change(entries_);
    Build();
    EXPECT_EQ(Score(100), -1) << c.what;
    // A time of 0 skips the interval check but not the eligibility checks.
    EXPECT_EQ(Score(100, 0), -1) << c.what;
  }
  entries_ = Account(100, 10);
  Build();
  EXPECT_EQ(Score(101), -1) << "a member line is never scheduled on its own";
  jobs_.accounts.insert(100);
  EXPECT_EQ(Score(100), -1) << "already running";
}

TEST_F(SchedulerTest, IntervalComesFromDintOrSetting101) {
  settings_.Set(101, "240");
  // Empty, zero and negative values fall back to the 240 minutes of setting 101; only the positive
  // "30" replaces it.
  const struct {
    const char* dint;
    int dueAfterMinutes;
  } cases[] = {{"", 240}, {"0", 240}, {"30", 30}, {"-5", 240}};
  std::int64_t id = 100;
  for (const auto& c : cases) {
    Add(id, 10);
    // Has to be set before the first Score call for the account, because the interval is not read
    // again later.
    data_.acc[{id, "##dint"}] = c.dint;
    id += 10;
  }
  Build();
  id = 100;
  for (const auto& c : cases) {
    CProgramItem& line = Line(id);
    line.jobEnd = kNow;
    // One minute before the interval ends the account is still waiting; the next check, exactly on
    // the interval, finds it due.
    EXPECT_EQ(Score(id, kNow + (c.dueAfterMinutes - 1) * 60000), -1) << c.dint;
    EXPECT_GE(Score(id, kNow + c.dueAfterMinutes * 60000), 1) << c.dint;
    id += 10;
  }
  const int reads = data_.accReads;
  Score(100, kNow + 500 * 60000);
  EXPECT_EQ(data_.accReads, reads) << "the interval is read once per account";
}

TEST_F(SchedulerTest, LoginKeysDecideWhichAccountsShareALogin) {
  // Programs 10 and 20: no "@@idparam", no "adminurl": one job per program.
  // Programs 30 and 40: admin URLs on the same site. Program 50: logins by parameter.
  data_.sys[{30, "adminurl"}] = "https://admin.shared.example.com/panel";
  data_.sys[{40, "adminurl"}] = "https://WWW.Shared.Example.com/";
  // The value names the account parameter that holds the login, so program 50's accounts are keyed
  // by their own "login" value, not by program.
  data_.sys[{50, "@@idparam"}] = "login";
  Add(100, 10);
  Add(110, 10);
  Add(120, 20);
  Add(130, 30);
  Add(140, 40);
  Add(150, 50);
  Add(160, 50);
  Add(170, 50);
  data_.acc[{150, "login"}] = "https://one.example.net/";
  data_.acc[{160, "login"}] = "https://two.example.net/";
  data_.acc[{170, "login"}] = "someone@example.org";
  Build();
  const struct {
    std::int64_t id;
    const char* key;
  } keys[] = {{100, "@10"}, {110, "@10"}, {120, "@20"}, {130, "example.com"},
              {140, "example.com"}, {150, "example.net"}, {160, "example.net"},
              {170, "someone@example.org"}};
  for (const auto& k : keys) EXPECT_EQ(scheduler_.GetLoginKey(Line(k.id)), k.key) << k.id;

  // A running job on a key keeps every account of that key waiting.
  jobs_.keys = {"@10", "example.com"};
  // Neither 110 nor 140 is running itself; the shared key alone holds them back.
  EXPECT_EQ(Score(110), -1);
  EXPECT_EQ(Score(140), -1);
  EXPECT_EQ(Score(120), kNeverDownloaded);
  EXPECT_EQ(Score(110, kNow, false), kNeverDownloaded) << "the status count ignores logins";
}

TEST_F(SchedulerTest, PicksNeverDownloadedFirstThenTheLongestWaiting) {
  settings_.Set(101, "60");
  Add(100, 10);
  Add(110, 20);
  Add(120, 30);
  Build();
  // Two never-downloaded accounts: the first in list order.
  Line(100).jobEnd = 0;
  Line(110).jobEnd = 0;
  Line(120).jobEnd = kNow - 2 * 3600000;
  // Account 120 is an hour overdue, yet a never-downloaded account still goes first.
  EXPECT_EQ(Pick()->info.account.accitem_id, 100);

  // All downloaded: the one that ended longest ago; equal ends: the first in the list.
  Line(100).jobEnd = kNow - 3 * 3600000;
  Line(110).jobEnd = kNow - 5 * 3600000;
  EXPECT_EQ(Pick()->info.account.accitem_id, 110);
  Line(120).jobEnd = kNow - 5 * 3600000;
  // 110 and 120 now have equal scores, so list order decides.
  EXPECT_EQ(Pick()->info.account.accitem_id, 110);

  // Nobody due yet.
  for (std::int64_t id : {100, 110, 120}) Line(id).jobEnd = kNow - 60000;
  EXPECT_EQ(Pick(), nullptr);
}

TEST_F(SchedulerTest, NegativeRetriesKeepFailedAccountsOutOfTheScanOnly) {
  settings_.Set(109, "-1");
  Add(100, 10);
  Add(110, 20);
  Build();
  // Both accounts would otherwise be due, so an empty pick can only come from the failed states
  // together with the negative setting.
  Line(100).downloadState = kStateNoReport;
  Line(110).downloadState = kStateFailed;
  EXPECT_EQ(Pick(), nullptr) << "-1 and -6 are skipped by the scan";

  const std::int64_t ids[] = {100};
  scheduler_.AppendLoaded(ids);
  EXPECT_EQ(Pick()->info.account.accitem_id, 100) << "the queue still starts it";
  settings_.Set(109, "1");
  // The previous pick emptied the queue, so this one comes from the scan, which takes failed
  // accounts again once the setting is positive.
  EXPECT_EQ(Pick()->info.account.accitem_id, 100);
}

TEST_F(SchedulerTest, TheQueueComesFirstOnceEnabled) {
  settings_.Set(101, "60");
  Add(100, 10);
  Add(110, 20);
  Add(120, 30);
  Build();
  for (std::int64_t id : {100, 110, 120}) Line(id).jobEnd = kNow - 60000;  // none due

  scheduler_.PushFront(120);
  EXPECT_TRUE(scheduler_.queue().empty()) << "\"Add Program\" before the loader is left out";
  EXPECT_EQ(Pick(), nullptr);

  // 999 matches no line. It must be dropped without blocking the entries behind it.
  const std::int64_t ids[] = {999, 110, 100};
  scheduler_.AppendLoaded(ids);
  scheduler_.PushFront(120);
  EXPECT_EQ(Pick()->info.account.accitem_id, 120) << "a new account goes to the front";
  jobs_.accounts.insert(110);
  EXPECT_EQ(Pick()->info.account.accitem_id, 100) << "missing and running ids are dropped";
  EXPECT_TRUE(scheduler_.queue().empty());
}

TEST_F(SchedulerTest, GroupFilterPassesOverTheQueueAndOtherGroups) {
  Add(100, 10);
  Add(110, 20);
  Build();
  const std::int64_t ids[] = {100};
  scheduler_.AppendLoaded(ids);
  data_.members.insert({5, 110});
  // Only 110 is in group 5, so the scan passes over 100 although it is first in the list and also
  // queued.
  scheduler_.SetGroupFilter(true, 5);
  EXPECT_EQ(Pick()->info.account.accitem_id, 110);
  EXPECT_EQ(scheduler_.queue().size(), 1u) << "the queue waits while the filter is on";
  scheduler_.SetGroupFilter(true, -1);
  EXPECT_EQ(Pick()->info.account.accitem_id, 100) << "group -1 takes every account";
}

// Tick takes the clock in seconds and the BOOTTIME - MONOTONIC difference in milliseconds.
TEST_F(SchedulerTest, ASleepHoldsStartsOffFor20Seconds) {
  const std::int64_t t = 1'800'000'000;
  EXPECT_TRUE(scheduler_.Tick(t, 1000));
  EXPECT_TRUE(scheduler_.Tick(t + 5, 1500)) << "small drift is no sleep";
  // Between two ticks BOOTTIME - MONOTONIC grew by 10 minutes: the machine slept.
  EXPECT_FALSE(scheduler_.Tick(t + 10, 1500 + 600000));
  // The difference no longer grows, but the hold-off begun at t + 10 still runs; it covers t + 30
  // and ends by t + 31.
  EXPECT_FALSE(scheduler_.Tick(t + 20, 1500 + 600000));
  EXPECT_FALSE(scheduler_.Tick(t + 30, 1500 + 600000));
  EXPECT_TRUE(scheduler_.Tick(t + 31, 1500 + 600000));
  EXPECT_EQ(scheduler_.holdOff(), 0);
}

TEST(FindDownloadableChild, WalksSubLinesThenUpwards) {
  // Main 100 with members 101 (sub-account program with sites 102, 103) and 104.
  std::vector<CItemDesc> e = {Entry(100, 100, 10), Entry(101, 100, 11, 10),
                              Entry(102, 100, 11, 10), Entry(103, 100, 11, 10),
                              Entry(104, 100, 12, 10)};
  // Entry 101 has no subVal and becomes the parent line; 102 and 103 carry one and are placed
  // below it.
  e[1].program.subacc = 1;
  e[2].program.subacc = 1;
  e[2].account.subVal = "site-a";
  e[3].program.subacc = 1;
  e[3].account.subVal = "site-b";
  auto lines = apptest::BuildLines(e);
  CProgramItem& main = lines.front();
  CProgramItem& sites = main.subItems.front();
  ASSERT_EQ(sites.subItems.size(), 2u);

  EXPECT_EQ(FindDownloadableChild(main, false, nullptr), &sites);
  sites.downloadState = 25;
  // With the sites' line at state 25 the search moves on to its sibling 104 and does not descend
  // to 102, which is still open.
  EXPECT_EQ(FindDownloadableChild(main, false, nullptr)->info.account.accitem_id, 104);
  EXPECT_EQ(FindDownloadableChild(sites, false, nullptr)->info.account.accitem_id, 102);
  for (auto& s : sites.subItems) s.downloadState = 100;
  // Nothing left below the sites: the next sibling of the sites' line.
  EXPECT_EQ(FindDownloadableChild(sites, false, nullptr)->info.account.accitem_id, 104);
  main.subItems.back().downloadState = 100;
  EXPECT_EQ(FindDownloadableChild(sites, false, nullptr), nullptr);
  EXPECT_EQ(FindDownloadableChild(main, true, nullptr), &sites) << "every row: any state";
}

}  // namespace
