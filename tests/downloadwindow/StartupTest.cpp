// The download window's start-up and shutdown, run as a process by a fake main program
// (StartupSupport.h): exit codes, what reaches the pipe, the crash text, and the
// browser that never becomes ready. The probe's browser here is a stand-in program;
// StartupChromiumTest.cpp runs the real one.
#include <poll.h>
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "downloadwindow/DownloadWindow.h"
#include "tests/downloadwindow/BrowserSupport.h"
#include "tests/downloadwindow/StartupSupport.h"
#include "tests/support/ProcessTree.h"

namespace {

using dlwintest::FakeParent;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

TEST(DlwinStartup, WithoutSwitchesTheMainProgramStarts) {
  testsupport::TempDir dir;
  const auto stats = dir / "stats";
  {
    std::ofstream script(stats);
    script << "#!/bin/sh\necho started > \"$(dirname \"$0\")/marker\"\n";
  }
  std::filesystem::permissions(stats, std::filesystem::perms::owner_all);
  EXPECT_EQ(dlwin::SpawnMainProgram(dir.path()), 0);
  EXPECT_TRUE(dlwintest::Eventually([&] { return dlwintest::ReadText(dir / "marker") == "started\n"; }));
  EXPECT_NE(dlwin::SpawnMainProgram(dir / "none"), 0);
}

TEST(DlwinStartup, AJobThatCannotBeTakenEndsWith253AndNothingElse) {
  FakeParent parent;
  parent.Set("ZEMBO_PROBE_CHROMIUM", ZEMBO_FAKE_CHROMIUM);
  parent.Set("ZEMBO_FAKE_BROWSER_MODE", "hang");
  parent.Set("ZEMBO_FAKE_BROWSER_REPORT", (parent.dir() / "browser-report").string());
  parent.Start(/*jobId=*/999);
  EXPECT_EQ(parent.Rest(), "") << "zero bytes on pipe 2";
  EXPECT_EQ(parent.Wait(), 253);
  EXPECT_FALSE(std::filesystem::exists(parent.dir() / "browser-report")) << "no browser was started";
}

TEST(DlwinStartup, AnEscapingExceptionWritesTheCrashText) {
  FakeParent parent;
  parent.Set("ZEMBO_PROBE_MODE", "throw");
  parent.Start();
  EXPECT_EQ(parent.Rest(), "");
  EXPECT_EQ(parent.Wait(), 0);
  const auto crash = parent.jobs() / "zblog_5_err.txt";
  EXPECT_EQ(dlwintest::ReadText(crash), "What: stub pipe link: unreadable pipe\n");
  EXPECT_EQ(std::filesystem::status(crash).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A browser that does not start fails the job with the reason in its log, with or
// without the log switch, and is not left running.
TEST(DlwinStartup, ABrowserThatDoesNotStartFailsTheJobWithTheReason) {
  struct Case {
    const char* name;
    bool missing;  // no browser program at all, else one that never answers
    bool log;      // the log switch
    const char* line;
  } cases[] = {
      {"never answers", false, true, "Failed: code -1: the browser did not start: browser start timed out."},
      {"never answers, no log switch", false, false,
       "Failed: code -1: the browser did not start: browser start timed out."},
      {"no browser program", true, false, "Failed: code -1: the browser did not start: browser start failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeParent parent;
    parent.Set("ZEMBO_PROBE_CHROMIUM", c.missing ? (parent.dir() / "no-browser").string() : ZEMBO_FAKE_CHROMIUM);
    parent.Set("ZEMBO_PROBE_STARTUP_MS", "1500");
    parent.Set("ZEMBO_FAKE_BROWSER_MODE", "hang");
    parent.Set("ZEMBO_FAKE_BROWSER_REPORT", (parent.dir() / "browser-report").string());
    parent.Start(1, c.log);
    EXPECT_EQ(parent.Next(), "failed");
    EXPECT_EQ(parent.Rest(), "");
    EXPECT_EQ(parent.Wait(), 0);
    EXPECT_THAT(dlwintest::ReadText(parent.jobs() / "zblog_5.log"), HasSubstr(c.line));
    if (c.missing) continue;
    // The stand-in's command line names the job's profile in this test's folder, whether
    // or not it came as far as its report: on a busy machine the start's 1.5 s may end it
    // before it writes one.
    EXPECT_TRUE(testsupport::NoProcessMentions(parent.dir().string(), 60s))
        << "the browser that never answered was ended";
    const std::string report = dlwintest::ReadText(parent.dir() / "browser-report");
    if (report.empty()) continue;
    ASSERT_THAT(report, HasSubstr("pid "));
    const pid_t browserPid = std::stoi(report.substr(4));
    // Ended, and reaped by its job or, once that has gone, by init.
    EXPECT_TRUE(dlwintest::Eventually([&] { return kill(browserPid, 0) != 0; }, 60s))
        << "the browser that never answered was ended";
  }
}

// The job process is killed while its browser is still starting (a browser that has not
// read its pipe yet): the browser goes with it.
TEST(DlwinStartup, ABrowserStillStartingEndsWithItsKilledJob) {
  FakeParent parent;
  parent.Set("ZEMBO_PROBE_CHROMIUM", ZEMBO_FAKE_CHROMIUM);
  parent.Set("ZEMBO_PROBE_STARTUP_MS", "300000");
  parent.Set("ZEMBO_FAKE_BROWSER_MODE", "hang");
  parent.Set("ZEMBO_FAKE_BROWSER_REPORT", (parent.dir() / "browser-report").string());
  parent.Start();
  // A guard only: on a busy machine the job process takes long to reach its browser.
  ASSERT_TRUE(dlwintest::Eventually(
      [&] { return dlwintest::ReadText(parent.dir() / "browser-report").find('\n') != std::string::npos; },
      std::chrono::minutes(5)));
  const std::string report = dlwintest::ReadText(parent.dir() / "browser-report");
  ASSERT_THAT(report, HasSubstr("pid "));
  const platform::UniqueFd browser = platform::PidfdOpen(std::stoi(report.substr(4)));
  ASSERT_TRUE(browser.valid());
  ASSERT_EQ(parent.child().Signal(SIGKILL), 0);
  EXPECT_EQ(parent.Wait(), 128 + SIGKILL);
  pollfd p{browser.get(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 30000), 1) << "the browser outlived its job";
}

// The main program stops the job while its browser is still starting (a start that may
// take minutes on a busy machine): the start ends at the stop, its browser is ended, and
// the job ends stopped (-4), not failed and not without a report. The stand-in browser
// has started (its report names it) and never answers, so the stop comes in the middle
// of the start.
TEST(DlwinStartup, AStopWhileTheBrowserStartsEndsTheJobStopped) {
  FakeParent parent;
  parent.Set("ZEMBO_PROBE_CHROMIUM", ZEMBO_FAKE_CHROMIUM);
  parent.Set("ZEMBO_PROBE_STARTUP_MS", "300000");
  parent.Set("ZEMBO_FAKE_BROWSER_MODE", "hang");
  parent.Set("ZEMBO_FAKE_BROWSER_REPORT", (parent.dir() / "browser-report").string());
  parent.Start();
  // A guard only: on a busy machine the job process takes long to reach its browser.
  ASSERT_TRUE(dlwintest::Eventually(
      [&] { return dlwintest::ReadText(parent.dir() / "browser-report").find('\n') != std::string::npos; },
      std::chrono::minutes(5)));
  const std::string report = dlwintest::ReadText(parent.dir() / "browser-report");
  ASSERT_THAT(report, HasSubstr("pid "));
  ASSERT_THAT(report, HasSubstr("arg --remote-debugging-pipe")) << "the job's browser, started to be driven";
  const platform::UniqueFd browser = platform::PidfdOpen(std::stoi(report.substr(4)));
  ASSERT_TRUE(browser.valid());
  parent.Stop();
  const std::string first = parent.Next().value_or("(no report)");
  // A start that went on would hold the test until its time-out.
  if (first != "ended -4") parent.child().Signal(SIGKILL);
  ASSERT_EQ(first, "ended -4");
  EXPECT_EQ(parent.Rest(), "");
  EXPECT_EQ(parent.Wait(), 0);
  EXPECT_THAT(dlwintest::ReadText(parent.jobs() / "zblog_5.log"), HasSubstr("Failed: code -4: the job was stopped."));
  EXPECT_TRUE(platform::PidfdEnded(browser.get())) << "the starting browser was ended";
}

TEST(DlwinStartup, AnUnusableProxyFailsTheJobWithTheProxyError) {
  struct Case {
    const char* address;
    const char* error;
  } cases[] = {
      {"ftp://h:21", "invalid proxy address: unknown scheme \"ftp\""},
      {"http://alice@h:3128", "invalid proxy address: user information without a password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    FakeParent parent;
    parent.Set("ZEMBO_PROBE_CHROMIUM", ZEMBO_FAKE_CHROMIUM);
    parent.Set("ZEMBO_FAKE_BROWSER_REPORT", (parent.dir() / "browser-report").string());
    parent.Set("ZEMBO_PROBE_PROXY", c.address);
    parent.Start();
    EXPECT_EQ(parent.Next(), "failed");
    EXPECT_EQ(parent.Rest(), "");
    EXPECT_EQ(parent.Wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(parent.dir() / "browser-report")) << "no browser was started";
    EXPECT_THAT(dlwintest::ReadText(parent.jobs() / "zblog_5.log"), HasSubstr(c.error));
    EXPECT_FALSE(std::filesystem::exists(parent.jobs() / "zblog_5_err.txt")) << "nothing thrown past the job";
  }
}

}  // namespace
