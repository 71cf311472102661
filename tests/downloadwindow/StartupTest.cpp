// The download window's start-up and shutdown, run as a process by a fake main program
// (StartupSupport.h): exit codes, what reaches the pipe, the crash text, and the
// browser that never becomes ready. The probe's browser here is a stand-in program;
// StartupChromiumTest.cpp runs the real one.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "downloadwindow/DownloadWindow.h"
#include "tests/downloadwindow/BrowserSupport.h"
#include "tests/downloadwindow/StartupSupport.h"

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

TEST(DlwinStartup, ABrowserThatNeverAnswersEndsTheProcess) {
  FakeParent parent;
  parent.Set("ZEMBO_PROBE_CHROMIUM", ZEMBO_FAKE_CHROMIUM);
  parent.Set("ZEMBO_PROBE_STARTUP_MS", "1500");
  parent.Set("ZEMBO_FAKE_BROWSER_MODE", "hang");
  parent.Set("ZEMBO_FAKE_BROWSER_REPORT", (parent.dir() / "browser-report").string());
  parent.Start();
  EXPECT_EQ(parent.Rest(), "") << "no report";
  EXPECT_EQ(parent.Wait(), 0);
  const std::string report = dlwintest::ReadText(parent.dir() / "browser-report");
  ASSERT_THAT(report, HasSubstr("pid "));
  const pid_t browserPid = std::stoi(report.substr(4));
  EXPECT_NE(kill(browserPid, 0), 0) << "the browser that never answered was ended";
  EXPECT_THAT(dlwintest::ReadText(parent.jobs() / "zblog_5.log"), HasSubstr("browser start timed out"));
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

TEST(DlwinStartup, AMissingBrowserProgramEndsTheProcess) {
  FakeParent parent;
  parent.Set("ZEMBO_PROBE_CHROMIUM", (parent.dir() / "no-browser").string());
  parent.Start();
  EXPECT_EQ(parent.Rest(), "");
  EXPECT_EQ(parent.Wait(), 0);
}

}  // namespace
