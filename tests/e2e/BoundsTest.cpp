// Whole download-window jobs whose pages or captured answers would blow up the job
// process (tests/fixtures/defs/bounds): a table cell that spans 5,000 rows and 10
// columns with 100 KB of text (a 5 GB grid), and a CSV export of about 20 KB sent
// gzip-encoded that inflates to 20 MiB of commas (a 680 MB page). Each job fails at its
// line with the reason, the job process and its browser stay small (sampled from /proc
// while the job runs) and nothing is left running. And a job whose main program dies
// ends at once, with its browser.
#include <gtest/gtest.h>

#include <iostream>

#include "platform/JobFiles.h"
#include "tests/e2e/Expect.h"
#include "tests/e2e/Player.h"
#include "tests/support/MemoryWatch.h"
#include "tests/support/ProcessTree.h"

namespace {

using namespace std::chrono_literals;

// What a job may take in this (sanitizer) build; past kKillMb the watch kills the job,
// so a regression fails instead of taking the machine's memory.
constexpr std::int64_t kJobMb = 800;
constexpr std::int64_t kBrowserMb = 1200;
constexpr std::int64_t kKillMb = 3000;

e2e::PlayerOptions Bounds() {
  e2e::PlayerOptions options;
  options.edf = ZEMBO_BOUNDS_EDF;
  return options;
}

TEST(e2e_bounds, OversizedTablesAndCapturesFailTheJobAndStaySmall) {
  struct Case {
    const char* name;
    std::int64_t program;
    std::vector<std::string> snapshot;  // what the snapshot holds
  };
  const Case cases[] = {
      {"a merged cell over 5,000 rows",
       1,
       {"Failed: line 601 (OpReadStatistics), code -1 \"mtb\"", "the table's text is larger than 64 MiB"}},
      {"a gzip CSV that inflates to 20 MiB of commas",
       3,
       {"Failed: line 601 (OpNavigate), code -1 \"capture refused: its page would be larger than 64 MiB (http",
        "/csv?commas=20&amp;gzip=1", "the captured answer is too large"}},
  };
  e2e::Player p(Bounds());
  const int today = static_cast<int>(testsite::TodayUtc());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t account = p.AddAccount(c.program, c.name, "user", "password-4711", today - 2);
    const std::int64_t job = p.WriteJob(account);
    p.Start(account, job);
    testsupport::MemoryWatch watch(p.pid(), kKillMb);
    const e2e::ChildRun run = p.Finish(120s);
    watch.Stop();
    std::cout << c.name << ": " << watch.Report() << std::endl;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.cleanEnd);
    EXPECT_EQ(p.Job(job).result, 1);
    const std::string snapshot = e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobSnapshot, account));
    for (const std::string& text : c.snapshot) EXPECT_NE(snapshot.find(text), std::string::npos) << text;
    EXPECT_FALSE(watch.killed());
    EXPECT_LT(watch.jobPeakMb(), kJobMb) << watch.Report();
    EXPECT_LT(watch.browserPeakMb(), kBrowserMb) << watch.Report();
    EXPECT_TRUE(p.NoProcessLeft());
  }
}

// The main program dies while the job waits for a slow report: the job process ends at
// once, and its browser with it (before, it waited for the report and then ran on).
TEST(e2e_bounds, AJobEndsWithItsMainProgramAndTakesItsBrowser) {
  e2e::PlayerOptions options = Bounds();
  options.standInParent = ZEMBO_STAND_IN_PARENT;
  e2e::Player p(options);
  const int today = static_cast<int>(testsite::TodayUtc());
  const std::int64_t account = p.AddAccount(9, "Slow report", "user", "password-4711", today - 2);
  p.Start(account, p.WriteJob(account));
  ASSERT_TRUE(p.site().waitForHit([](const testsite::Hit& hit) { return hit.path == "/slow"; }, 120s));
  const std::vector<pid_t> jobs = testsupport::DescendantsWith(p.pid(), ZEMBOSTATS_EXE);
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_FALSE(testsupport::DescendantsWith(jobs[0], "--remote-debugging-pipe").empty()) << "the job's browser";
  const auto killed = std::chrono::steady_clock::now();
  p.Kill();  // the stand-in main program and nothing else
  EXPECT_TRUE(testsupport::NoProcessMentions(ZEMBOSTATS_EXE, 10s)) << "the job outlived its main program";
  EXPECT_TRUE(p.NoProcessLeft(10s)) << "its browser outlived it";
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 20s);
}

}  // namespace
