// The visible download window under a private Xvfb: Chromium's own headed window,
// titled with the account's name (zbopen), logged in with the job's login, ended by
// the user's Ctrl+W without a report; new tabs refused; no display at all; and a
// hidden job shown at work (zbsw), which leaves its window open after the job.
#include <thread>

#include <gtest/gtest.h>

#include "platform/JobFiles.h"
#include "tests/e2e/Expect.h"
#include "tests/e2e/Player.h"
#include "tests/e2e/Xvfb.h"

namespace {

using namespace std::chrono_literals;

const int kToday = static_cast<int>(testsite::TodayUtc());

e2e::PlayerOptions OnDisplay(const std::string& display) {
  e2e::PlayerOptions o;
  o.environment = {{"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}};
  return o;
}

DownloadWindowArgs Open() {
  DownloadWindowArgs args;
  args.open = true;
  return args;
}

bool SawPost(e2e::Player& p, const std::string& path) {
  return p.site()
      .waitForHit([&](const testsite::Hit& h) { return h.method == "POST" && h.path == path; }, 90s)
      .has_value();
}

// A visible job ends with nothing on pipe 2 and its [job] row as the launcher wrote it.
void ExpectSilentEnd(e2e::Player& p, const e2e::ChildRun& run, const CJobItem& before) {
  EXPECT_TRUE(run.bytes.empty()) << run.bytes.size() << " bytes on pipe 2";
  EXPECT_EQ(run.exitCode, 0);
  const CJobItem after = p.Job(before.job_id);
  EXPECT_EQ(after.result, before.result);
  EXPECT_EQ(after.endTime, before.endTime);
  EXPECT_TRUE(p.NoProcessLeft()) << "a browser process outlived the window";
}

TEST(e2e_visible, OpenWindowIsTitledWithTheAccountAndCtrlWEndsTheJob) {
  e2e::Xvfb x;
  e2e::Player p(OnDisplay(x.display()));
  const std::string name = "Konto 42 \xC3\x9C" "ber \xE2\x82\xAC";  // "Konto 42 Über €"
  const std::int64_t a = p.AddAccount(111, name, "tabledemo", "table-pass-1", kToday - 10);
  const std::int64_t job = p.WriteJob(a);
  const CJobItem before = p.Job(job);
  p.Start(a, job, Open());

  const auto windows = e2e::FindWindows(x.display(), name, 60s);
  ASSERT_FALSE(windows.empty()) << "no window titled " << name;
  EXPECT_TRUE(SawPost(p, "/table/login")) << "the visible job did not log in";
  // Line 50 ends on today's statistics: the user sees them.
  EXPECT_TRUE(p.site().waitForHit([](const auto& h) { return h.path == "/table/report"; }, 60s));

  ASSERT_TRUE(e2e::SendKeys(x.display(), windows.front(), "ctrl+w"));
  ExpectSilentEnd(p, p.Finish(60s), before);
}

TEST(e2e_visible, ClosingTheWindowDuringASlowLoginEndsTheJob) {
  e2e::Xvfb x;
  e2e::Player p(OnDisplay(x.display()));
  const std::int64_t a = p.AddAccount(111, "Slow window", "tabledemo", "table-pass-1", kToday - 10);
  p.SetParam(a, "delay", "120000");
  const std::int64_t job = p.WriteJob(a);
  const CJobItem before = p.Job(job);
  p.Start(a, job, Open());

  const auto windows = e2e::FindWindows(x.display(), "Slow window", 60s);
  ASSERT_FALSE(windows.empty());
  // The login run's last page answers two minutes late: close while it loads.
  ASSERT_TRUE(p.site().waitForHit([](const auto& h) { return h.path == "/table/report"; }, 90s));
  ASSERT_TRUE(e2e::SendKeys(x.display(), windows.front(), "ctrl+w"));
  ExpectSilentEnd(p, p.Finish(60s), before);
}

TEST(e2e_visible, ProgramWithoutLine50LogsInWithLine10) {
  e2e::Xvfb x;
  e2e::Player p(OnDisplay(x.display()));
  const auto& shop = *testsite::FindProgram("csvshop");
  const std::int64_t a = p.AddAccount(201, "CSV window", shop.accounts[0].login, shop.accounts[0].password,
                                      kToday - 10);
  const std::int64_t job = p.WriteJob(a);
  const CJobItem before = p.Job(job);
  p.Start(a, job, Open());

  const auto windows = e2e::FindWindows(x.display(), "CSV window", 60s);
  ASSERT_FALSE(windows.empty());
  EXPECT_TRUE(SawPost(p, "/csvshop/login"));
  EXPECT_TRUE(p.site().waitForHit([](const auto& h) { return h.path == "/csvshop/export"; }, 60s));
  ASSERT_TRUE(e2e::SendKeys(x.display(), windows.front(), "ctrl+w"));
  ExpectSilentEnd(p, p.Finish(60s), before);
}

TEST(e2e_visible, NewTabIsClosedAndTheWindowKeepsItsOnePage) {
  e2e::Xvfb x;
  e2e::Player p(OnDisplay(x.display()));
  const std::int64_t a = p.AddAccount(111, "One page", "tabledemo", "table-pass-1", kToday - 10);
  const std::int64_t job = p.WriteJob(a);
  const CJobItem before = p.Job(job);
  p.Start(a, job, Open());

  const auto windows = e2e::FindWindows(x.display(), "One page", 60s);
  ASSERT_FALSE(windows.empty());
  ASSERT_TRUE(SawPost(p, "/table/login"));
  ASSERT_TRUE(e2e::SendKeys(x.display(), windows.front(), "ctrl+t"));
  std::this_thread::sleep_for(3s);  // the new tab opens and is closed again
  ASSERT_TRUE(p.running()) << "Ctrl+T ended the job";
  ASSERT_FALSE(e2e::FindWindows(x.display(), "One page", 5s).empty());
  // One Ctrl+W closes the window's only page, so the job ends; a surviving new tab
  // would take that Ctrl+W and keep the process alive.
  ASSERT_TRUE(e2e::SendKeys(x.display(), windows.front(), "ctrl+w"));
  ExpectSilentEnd(p, p.Finish(60s), before);
}

TEST(e2e_visible, WithoutADisplayTheJobEndsAtOnceWithTheReasonInItsLog) {
  e2e::Player p(OnDisplay(""));
  const std::int64_t a = p.AddAccount(111, "Nowhere", "tabledemo", "table-pass-1", kToday - 10);
  const std::int64_t job = p.WriteJob(a);
  const CJobItem before = p.Job(job);
  p.Start(a, job, Open());
  ExpectSilentEnd(p, p.Finish(60s), before);
  const std::string log = e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobLog, a));
  EXPECT_NE(log.find("no display"), std::string::npos) << log;
  EXPECT_TRUE(p.site().hits().empty()) << "no browser should have started";
}

TEST(e2e_visible, ShowWorkKeepsTheWindowOpenWithTheFullTraceAndTheClickMarks) {
  e2e::Xvfb x;
  e2e::Player p(OnDisplay(x.display()));
  const auto& shop = *testsite::FindProgram("table");
  const std::int64_t a = p.AddAccount(111, "Show work", shop.accounts[0].login, shop.accounts[0].password,
                                      kToday - 10);
  const std::int64_t job = p.WriteJob(a);
  p.Start(a, job, {}, {"--zbsw=1"});

  // The whole job runs and reports as a hidden one would.
  const std::string endSuffix = " 1 " + std::to_string(a) + " 0";
  std::optional<std::string> last;
  while (auto m = p.NextMessage(150s)) {
    last = m;
    if (m->rfind("1 ", 0) == 0 && m->size() > endSuffix.size() &&
        m->compare(m->size() - endSuffix.size(), endSuffix.size(), endSuffix) == 0)
      break;
  }
  ASSERT_EQ(last, e2e::End(0, a));

  // The snapshot (written just after the end message) holds the whole trace and the
  // mark of the real click.
  const auto mhtPath = p.jobs() / platform::JobLogFileName(platform::kJobSnapshot, a);
  std::string mht;
  for (int i = 0; i < 100 && mht.find("| 1003 |") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
    mht = e2e::ReadFile(mhtPath);
  }
  for (const char* line : {"| 10 |", "| 601 |", "| 1001 |", "| 1003 |"})
    EXPECT_NE(mht.find(line), std::string::npos) << "the snapshot's trace lacks " << line;
  EXPECT_NE(mht.find("rgba(0,200,0,0.6)"), std::string::npos) << "no click mark in the snapshot";
  const std::string log = e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobLog, a));
  EXPECT_NE(log.find("| 601 |"), std::string::npos) << "the trace lines go to the job log";

  // The window stays open after the job; closing it ends the process.
  ASSERT_TRUE(p.running());
  const auto windows = e2e::FindWindows(x.display(), "Table shop", 30s);
  ASSERT_FALSE(windows.empty());
  ASSERT_TRUE(e2e::SendKeys(x.display(), windows.front(), "ctrl+w"));
  const e2e::ChildRun run = p.Finish(60s);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.messages.back(), e2e::End(0, a));
  EXPECT_TRUE(p.NoProcessLeft());
}

// A job shown at work has the browser log every console line of its pages: a refused
// login page that prints the password it was given leaves only the mask in the log.
TEST(e2e_visible, APasswordAPagePrintsToItsConsoleIsMaskedInTheJobLog) {
  e2e::Xvfb x;
  e2e::Player p(OnDisplay(x.display()));
  const std::string password = "echoed-pass-4711";
  const std::int64_t a = p.AddAccount(111, "Echo", "tabledemo", password, kToday - 10);
  const std::int64_t job = p.WriteJob(a);
  p.Start(a, job, {}, {"--zbsw=1"});

  std::optional<std::string> last;
  while (auto m = p.NextMessage(150s)) {
    last = m;
    if (*m == e2e::End(-51, a)) break;
  }
  ASSERT_EQ(last, e2e::End(-51, a)) << "the refused login did not end the job";
  const auto windows = e2e::FindWindows(x.display(), "Table shop", 30s);
  ASSERT_FALSE(windows.empty());
  ASSERT_TRUE(e2e::SendKeys(x.display(), windows.front(), "ctrl+w"));
  EXPECT_EQ(p.Finish(60s).exitCode, 0);
  EXPECT_TRUE(p.NoProcessLeft());

  const std::string log = e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobLog, a));
  EXPECT_NE(log.find("sign-in refused, password ***"), std::string::npos) << "console.log is not in the log:\n" << log;
  EXPECT_NE(log.find("sign-in refused: ***"), std::string::npos) << "console.error is not in the log:\n" << log;
  EXPECT_EQ(log.find(password), std::string::npos) << log;
}

}  // namespace
