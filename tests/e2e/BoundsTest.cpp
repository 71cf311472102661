// Whole download-window jobs whose pages, page replies or captured answers would blow up
// the job process or its browser (tests/fixtures/defs/bounds, the page a parameter of
// the account): a table cell that spans 5,000 rows and 10 columns with 100 KB of text or
// 3,000 bytes of CJK text (the grid would pass the table limits), the same cell with
// 1,000 bytes (inside them: read), a page that prints 64 MiB to its console in one call,
// and CSV exports sent gzip-encoded that inflate to 80 MiB and to 4 GiB of commas (the
// body passes the capture limit), to one line of 2 MiB of commas (2.1 million columns) and to 20 MiB
// of "<" (a page past the capture limit), and a page of 17 MiB of a control character
// read whole (a reply of 107 MB, past what the job reads from its browser). Each job
// fails at its line with the reason or stores its row, the job process and its browser
// stay small (sampled from /proc while the job runs) and nothing is left running. A
// page of 3 MiB whose total comes at its end is read with a lazy prefix before the
// total; a 2,000-word alternation over a page of 4 MiB is stopped by its time bound.
// And a job whose main program dies ends at once, with its browser.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>

#include "platform/JobFiles.h"
#include "tests/e2e/Expect.h"
#include "tests/e2e/Player.h"
#include "tests/e2e/WordAlternation.h"
#include "tests/support/MemoryWatch.h"
#include "tests/site/RawSite.h"
#include "tests/support/ProcessTree.h"

namespace {

using namespace std::chrono_literals;

// What a job may take in this (sanitizer) build; past kKillMb the watch kills the job,
// so a regression fails instead of taking the machine's memory.
constexpr std::int64_t kJobMb = 700;
constexpr std::int64_t kBrowserMb = 1000;
constexpr std::int64_t kKillMb = 3000;

e2e::PlayerOptions Bounds() {
  e2e::PlayerOptions options;
  options.edf = ZEMBO_BOUNDS_EDF;
  return options;
}

TEST(e2e_bounds, OversizedTablesAndCapturesFailTheJobAndStaySmall) {
  struct Case {
    const char* name;
    std::int64_t program;  // 1 reads the page's table, 3 captures the page as CSV, 11 reads its markup
    const char* page;
    std::vector<std::string> snapshot;  // what the snapshot of a failed job holds; empty: the job stores its row
    std::int64_t rawHits;               // the stored row's
    std::int64_t browserMb;             // the peak its browser may reach
    bool raw = false;                   // the page is the raw site's (tests/site/RawSite.h)
  };
  const Case cases[] = {
      {"a merged cell over 5,000 rows",
       1,
       "/pages/merged?rows=5000&cols=10&bytes=100000",
       {"Failed: line 601 (OpReadStatistics), code -1 \"mtb\"", "the table's text is larger than 64 MiB"},
       0,
       kBrowserMb},
      {"a merged cell of CJK text over 5,000 rows",
       1,
       "/pages/merged?rows=5000&cols=10&bytes=3000&cjk=1",
       {"Failed: line 601 (OpReadStatistics), code -1 \"mtb\"", "the table's text is larger than 64 MiB"},
       0,
       kBrowserMb},
      {"a merged cell over 5,000 rows inside the limits", 1, "/pages/merged?rows=5000&cols=10&bytes=1000", {}, 4999,
       kBrowserMb},
      // The page's own string, and the browser's message of it, are the browser's.
      {"a page that prints 64 MiB to its console", 1, "/pages/merged?rows=2&cols=10&bytes=10&log=64", {}, 1, 1400},
      {"a gzip CSV that inflates to 80 MiB",
       3,
       "/csv?mib=80&gzip=1",
       {"Failed: line 601 (OpNavigate), code -1 \"capture refused: the answer is larger than 64 MiB (http",
        "/csv?mib=80&amp;gzip=1", "the captured answer was not shown"},
       0,
       kBrowserMb},
      {"a gzip CSV that inflates to 4 GiB",
       3,
       "/inflating.csv?gib=4",
       {"Failed: line 601 (OpNavigate), code -1 \"capture refused: the answer is larger than 64 MiB (http",
        "/inflating.csv?gib=4", "the captured answer was not shown"},
       0,
       kBrowserMb,
       true},
      {"a gzip CSV of one line of 2.1 million columns",
       3,
       "/csv?mib=2&gzip=1",
       {"Failed: line 601 (OpNavigate), code -1 \"capture refused: a line has more than 16384 fields (http",
        "/csv?mib=2&amp;gzip=1", "the captured answer was not shown"},
       0,
       kBrowserMb},
      {"a gzip CSV that inflates to 20 MiB of \"<\"",
       3,
       "/csv?mib=20&fill=%3C&gzip=1",
       {"Failed: line 601 (OpNavigate), code -1 \"capture refused: its page would be larger than 64 MiB (http",
        "/csv?mib=20&amp;fill=***&amp;gzip=1", "the captured answer was not shown"},
       0,
       kBrowserMb},
      {"a page whose markup passes what a job reads in one reply",
       11,
       "/pages/big?mib=17&code=1",
       {"Failed: line 601 (OpExtractByRegex), code -1 \"the browser sent a reply larger than 100 MiB\"",
        "more than a job reads from its browser in one reply"},
       0,
       1400},
  };
  e2e::Player p(Bounds());
  testsite::RawSite raw;
  raw.start();
  const int today = static_cast<int>(testsite::TodayUtc());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t account = p.AddAccount(c.program, c.name, "user", "password-4711", today - 2);
    p.SetParam(account, "page", c.page);
    if (c.raw) p.SetParam(account, "site", raw.url(""));
    const std::int64_t job = p.WriteJob(account);
    const auto started = std::chrono::steady_clock::now();
    p.Start(account, job);
    testsupport::MemoryWatch watch(p.pid(), kKillMb);
    const e2e::ChildRun run = p.Finish(150s);
    watch.Stop();
    std::cout << c.name << ": " << watch.Report() << ", "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
              << " ms" << std::endl;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.cleanEnd);
    const std::string snapshot = e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobSnapshot, account));
    EXPECT_EQ(p.Job(job).result, c.snapshot.empty() ? 0 : 1) << snapshot.substr(0, 3000);
    for (const std::string& text : c.snapshot) EXPECT_NE(snapshot.find(text), std::string::npos) << text << "\n" << snapshot.substr(0, 2000);
    if (c.snapshot.empty()) {
      // The last row's own cell, stored for the first day of each range read.
      const auto stored = p.StoredStats(p.ItemsByProgram(account).at(c.program + 1));
      EXPECT_TRUE(stored.count(today - 2));
      for (const auto& [day, row] : stored) EXPECT_EQ(row.rawHits, c.rawHits) << day;
    }
    EXPECT_FALSE(watch.killed());
    EXPECT_LT(watch.jobPeakMb(), kJobMb) << watch.Report();
    EXPECT_LT(watch.browserPeakMb(), c.browserMb) << watch.Report();
    EXPECT_TRUE(p.NoProcessLeft());
  }
}

// A page of 3 MiB whose total comes at its end: the template's expression is
// "(.*?)Total: ([\d.]+)", its lazy prefix spans the page, and the job stores the total.
TEST(e2e_bounds, ALazyPrefixReadsTheTotalAtTheEndOfALongPage) {
  e2e::Player p(Bounds());
  const int today = static_cast<int>(testsite::TodayUtc());
  const std::int64_t account = p.AddAccount(15, "Page total", "user", "password-4711", today - 2);
  p.SetParam(account, "page", "/pages/total?mib=3");
  const std::int64_t job = p.WriteJob(account);
  p.Start(account, job);
  const e2e::ChildRun run = p.Finish(300s);
  EXPECT_EQ(run.exitCode, 0);
  const std::string snapshot = e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobSnapshot, account));
  EXPECT_EQ(p.Job(job).result, 0) << snapshot.substr(0, 3000);
  const auto stored = p.StoredStats(p.ItemsByProgram(account).at(16));
  EXPECT_TRUE(stored.count(today - 2));
  for (const auto& [day, row] : stored) EXPECT_EQ(row.rawHits, 1234) << day;
  EXPECT_TRUE(p.NoProcessLeft());
}

// A 2,000-word alternation whose words are tried at every place of a page of 4 MiB
// (without its time bound, minutes of work): the job fails at its line within seconds
// and says why.
TEST(e2e_bounds, AWordAlternationOverALongPageIsStopped) {
  e2e::Player p(Bounds());
  const int today = static_cast<int>(testsite::TodayUtc());
  const std::int64_t account = p.AddAccount(19, "Page pattern", "user", "password-4711", today - 2);
  p.SetParam(account, "page", "/pages/big?mib=4");
  p.SetParam(account, "pattern", e2e::WordAlternationPattern());
  const std::int64_t job = p.WriteJob(account);
  const auto started = std::chrono::steady_clock::now();
  p.Start(account, job);
  const e2e::ChildRun run = p.Finish(300s);
  std::cout << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
            << " ms" << std::endl;
  EXPECT_EQ(run.exitCode, 0);
  const std::string snapshot = e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobSnapshot, account));
  EXPECT_EQ(p.Job(job).result, 1);
  EXPECT_THAT(snapshot, ::testing::ContainsRegex("Failed: line 601 \\(OpExtractByRegex\\), code -1 \"pattern stopped "
                                                 "after [0-9]+\\.[0-9] s on a text of [0-9]+ bytes\": the step's "
                                                 "pattern tried too many ways"))
      << snapshot.substr(0, 3000);
  EXPECT_TRUE(p.NoProcessLeft());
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
