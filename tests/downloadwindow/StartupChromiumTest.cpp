// The download window's start-up with the real headless Chromium: a job that loads a
// page and closes the browser ends with 0 and leaves no browser process and no
// temporary profile; a controller killed while its browser runs leaves no browser
// process either.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/downloadwindow/BrowserSupport.h"
#include "tests/downloadwindow/StartupSupport.h"
#include "tests/site/TestSite.h"

namespace {

using dlwintest::FakeParent;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

bool NoProfileLeft(const std::filesystem::path& jobs) {
  if (!std::filesystem::exists(jobs)) return true;
  for (const auto& e : std::filesystem::directory_iterator(jobs)) {
    if (e.path().filename().string().rfind("profile-", 0) == 0) return false;
  }
  return true;
}

// Reaps the orphans adopted here (a subreaper) until no process uses `dir`, 30 s at most.
bool NoProcessLeftUsing(const std::filesystem::path& dir) {
  return dlwintest::Eventually([&] {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return !dlwintest::AnyProcessUses(dir.string());
  }, 30s);
}

TEST(DlwinStartupChromium, AJobThatClosesTheBrowserEndsCleanly) {
  testsite::TestSite site;
  site.start();
  FakeParent parent;
  parent.Set("ZEMBO_PROBE_URL", site.url("/echo?job=1"));
  parent.Start();
  const auto ready = parent.Next();
  ASSERT_TRUE(ready);
  EXPECT_THAT(*ready, StartsWith("ready "));
  EXPECT_EQ(parent.Next(), "title ");  // /echo is JSON: no title
  EXPECT_EQ(parent.Rest(), "");
  EXPECT_EQ(parent.Wait(), 0);
  EXPECT_EQ(site.hitsUnder("/echo").size(), 1u);
  EXPECT_TRUE(dlwintest::Eventually([&] { return !dlwintest::AnyProcessUses(parent.dir().string()); }, 30s))
      << "a browser process still runs";
  EXPECT_TRUE(NoProfileLeft(parent.jobs()));
  EXPECT_FALSE(dlwintest::ReadText(parent.jobs() / "zblog_5.log").empty()) << "zblog: the browser's log";
  site.stop();
}

TEST(DlwinStartupChromium, AKilledControllerLeavesNoChromiumProcess) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // orphans are reaped here
  {
    FakeParent parent;
    parent.Set("ZEMBO_PROBE_MODE", "hang");
    parent.Start();
    const auto ready = parent.Next();
    ASSERT_TRUE(ready);
    ASSERT_THAT(*ready, StartsWith("ready "));
    ASSERT_TRUE(dlwintest::AnyProcessUses(parent.dir().string()));
    parent.child().Signal(SIGKILL);
    parent.Wait();
    EXPECT_TRUE(NoProcessLeftUsing(parent.dir())) << "a browser process outlived its controller";
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The main program stops a job with SIGTERM (its time-out, a stop it could not write):
// the job ends its browser and removes its temporary profile itself.
TEST(DlwinStartupChromium, AJobStoppedBySigtermRemovesItsProfile) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // orphans are reaped here
  {
    FakeParent parent;
    parent.Set("ZEMBO_PROBE_MODE", "hang");
    parent.Start();
    const auto ready = parent.Next();
    ASSERT_TRUE(ready);
    ASSERT_THAT(*ready, StartsWith("ready "));
    ASSERT_FALSE(NoProfileLeft(parent.jobs()));
    parent.child().Signal(SIGTERM);
    EXPECT_EQ(parent.Wait(), 128 + SIGKILL);
    EXPECT_TRUE(NoProcessLeftUsing(parent.dir())) << "a browser process outlived its job";
    EXPECT_TRUE(NoProfileLeft(parent.jobs())) << "the job's profile stayed";
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
