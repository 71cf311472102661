// The launcher with a stand-in program (FakeChromium.cpp) in place of the browser:
// what the child process gets, and how a start that fails or never answers ends.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/Chromium.h"
#include "tests/support/TempDir.h"

namespace {

using browser::Chromium;
using browser::LaunchOptions;
using namespace std::chrono_literals;

struct Report {
  pid_t pid = 0;
  std::vector<std::string> args;
  std::map<int, std::string> fds;  // fd -> link target
};

Report ReadReport(const std::filesystem::path& file) {
  Report r;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("pid ", 0) == 0) r.pid = std::stoi(line.substr(4));
    if (line.rfind("arg ", 0) == 0) r.args.push_back(line.substr(4));
    if (line.rfind("fd ", 0) == 0) {
      std::istringstream fields(line.substr(3));
      int fd;
      std::string target;
      fields >> fd >> target;
      r.fds[fd] = target;
    }
  }
  return r;
}

LaunchOptions FakeOptions(const testsupport::TempDir& dir, const char* mode) {
  LaunchOptions o;
  o.executable = ZEMBO_FAKE_CHROMIUM;
  o.switches = {"--remote-debugging-pipe", "--headless"};
  o.testSwitches = {"--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost"};
  o.environment = {{"ZEMBO_FAKE_BROWSER_MODE", mode},
                   {"ZEMBO_FAKE_BROWSER_REPORT", (dir / "report").string()}};
  o.startupTimeout = 10s;
  return o;
}

std::string StartError(LaunchOptions options) {
  try {
    Chromium c(std::move(options));
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "started";
}

ino_t Inode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Puts an inheritable pipe on fds 3 and 4 (as the job pipes of the download window
// arrive) and another inheritable descriptor higher up; restores fds 3 and 4 after.
class InheritableFds {
 public:
  InheritableFds() {
    saved3_ = fcntl(3, F_DUPFD_CLOEXEC, 100);
    saved4_ = fcntl(4, F_DUPFD_CLOEXEC, 100);
    // The new pipe may itself land on 3 and 4: lift it first, then place it.
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const int high[2] = {fcntl(p[0], F_DUPFD_CLOEXEC, 100), fcntl(p[1], F_DUPFD_CLOEXEC, 100)};
    close(p[0]);
    close(p[1]);
    dup2(high[0], 3);  // without close-on-exec, as inherited job pipes are
    dup2(high[1], 4);
    close(high[0]);
    close(high[1]);
    stray_ = dup(4);  // no close-on-exec
    jobPipe_ = "/proc/self/fd/3";
    inode_ = Inode(jobPipe_);
  }
  ~InheritableFds() {
    close(stray_);
    Restore(saved3_, 3);
    Restore(saved4_, 4);
  }
  ino_t jobPipeInode() const { return inode_; }

 private:
  static void Restore(int saved, int fd) {
    if (saved >= 0) {
      dup2(saved, fd);
      close(saved);
    } else {
      close(fd);
    }
  }
  int saved3_, saved4_, stray_;
  std::string jobPipe_;
  ino_t inode_;
};

TEST(ChromiumLauncher, ChildHoldsOnlyItsPipesStdinNullAndTheLog) {
  testsupport::TempDir dir;
  InheritableFds held;
  setenv(browser::kTestSwitchesVariable, "--test-a\n\n--test-b=x y", 1);
  LaunchOptions o = FakeOptions(dir, "exit");
  o.logFile = dir / "zblog_5.log";
  const std::string error = StartError(o);
  unsetenv(browser::kTestSwitchesVariable);
  EXPECT_THAT(error, ::testing::HasSubstr("browser start failed"));

  const Report r = ReadReport(dir / "report");
  std::vector<int> fds;
  for (const auto& [fd, target] : r.fds) fds.push_back(fd);
  EXPECT_EQ(fds, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(r.fds.at(0), "/dev/null");
  EXPECT_EQ(r.fds.at(1), o.logFile.string());
  EXPECT_EQ(r.fds.at(2), o.logFile.string());
  // 3 and 4 are the DevTools pipe, not the job pipe that sat there in the parent.
  for (int fd : {3, 4}) {
    EXPECT_THAT(r.fds.at(fd), ::testing::StartsWith("pipe:"));
    EXPECT_NE(r.fds.at(fd), "pipe:[" + std::to_string(held.jobPipeInode()) + "]");
  }
  EXPECT_NE(r.fds.at(3), r.fds.at(4));
  struct stat st {};
  ASSERT_EQ(stat(o.logFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(r.args, (std::vector<std::string>{ZEMBO_FAKE_CHROMIUM, "--remote-debugging-pipe", "--headless",
                                              "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost",
                                              "--test-a", "--test-b=x y", "about:blank"}));
}

TEST(ChromiumLauncher, LogLinkIsNotFollowed) {
  testsupport::TempDir dir;
  const auto target = dir / "elsewhere";
  std::filesystem::create_symlink(target, dir / "zblog_5.log");
  LaunchOptions o = FakeOptions(dir, "exit");
  o.logFile = dir / "zblog_5.log";
  StartError(o);
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(ReadReport(dir / "report").fds.at(1), "/dev/null");
}

// With a filter, the browser writes to a pipe and every line it writes reaches the log
// file through the filter, the last one even without its line feed; a browser that
// never ends still has its lines written once it is killed.
TEST(ChromiumLauncher, FilteredLogLinesPassTheFilter) {
  for (const char* mode : {"exit", "hang"}) {
    SCOPED_TRACE(mode);
    testsupport::TempDir dir;
    LaunchOptions o = FakeOptions(dir, mode);
    o.startupTimeout = 2s;
    o.environment["ZEMBO_FAKE_BROWSER_SAY"] = "CONSOLE \"pw=secret-1\"\nlast secret-1";
    o.logFile = dir / "zblog_5.log";
    o.logFilter = [](std::string line) {
      for (std::size_t at; (at = line.find("secret-1")) != std::string::npos;) line.replace(at, 8, "***");
      return "<" + line + ">";
    };
    StartError(o);
    const Report r = ReadReport(dir / "report");
    EXPECT_THAT(r.fds.at(1), ::testing::StartsWith("pipe:"));
    EXPECT_EQ(r.fds.at(2), r.fds.at(1));
    std::ifstream in(o.logFile);
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(log, "<CONSOLE \"pw=***\">\n<last ***>\n");
    struct stat st {};
    ASSERT_EQ(stat(o.logFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST(ChromiumLauncher, MissingProgramFailsAtOnce) {
  testsupport::TempDir dir;
  LaunchOptions o = FakeOptions(dir, "exit");
  o.executable = (dir / "no-such-browser").string();
  EXPECT_THAT(StartError(o), ::testing::HasSubstr("browser start failed"));
}

TEST(ChromiumLauncher, SilentBrowserHitsTheStartupTimeoutAndIsReaped) {
  testsupport::TempDir dir;
  LaunchOptions o = FakeOptions(dir, "hang");
  o.startupTimeout = 1s;
  EXPECT_EQ(StartError(o), "browser start timed out");
  const Report r = ReadReport(dir / "report");
  ASSERT_GT(r.pid, 0);
  // Killed and reaped: the pid is no longer ours.
  EXPECT_EQ(kill(r.pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// The end descriptor turns readable while the browser is still starting (the job's main
// program ended): the start fails with the reason, not at its time-out, and the browser
// is killed and reaped.
TEST(ChromiumLauncher, TheEndDescriptorEndsAStartUnderWay) {
  testsupport::TempDir dir;
  LaunchOptions o = FakeOptions(dir, "hang");
  o.startupTimeout = 120s;
  platform::Pipe end;
  ASSERT_EQ(platform::MakePipe(end), 0);
  o.endFd = end.read.get();
  o.endReason = "the main program has ended";
  std::thread ender([&] {
    while (ReadReport(dir / "report").pid == 0) std::this_thread::sleep_for(20ms);
    end.write.Reset();
  });
  EXPECT_EQ(StartError(o), "browser start ended: the main program has ended");
  ender.join();
  const Report r = ReadReport(dir / "report");
  ASSERT_GT(r.pid, 0);
  EXPECT_EQ(kill(r.pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// An end descriptor already readable (the main program ended while the job process set
// up): no browser is started at all.
TEST(ChromiumLauncher, AnEndBeforeTheStartStartsNoBrowser) {
  testsupport::TempDir dir;
  LaunchOptions o = FakeOptions(dir, "hang");
  platform::Pipe end;
  ASSERT_EQ(platform::MakePipe(end), 0);
  end.write.Reset();
  o.endFd = end.read.get();
  o.endReason = "the main program has ended";
  EXPECT_EQ(StartError(o), "browser start ended: the main program has ended");
  EXPECT_EQ(ReadReport(dir / "report").pid, 0) << "a browser was started";
}

}  // namespace

// The browser program's version is asked once per program file: a stand-in that counts
// its runs, then a changed one.
TEST(ChromiumLauncher, VersionIsAskedAgainOnlyForAChangedProgram) {
  testsupport::TempDir dir;
  const std::filesystem::path program = dir / "chromium", runs = dir / "runs", cache = dir / "version";
  const auto writeProgram = [&](const std::string& version) {
    std::ofstream(program) << "#!/bin/sh\necho run >> '" << runs.string() << "'\necho 'Chromium " << version
                           << " built here'\n";
    ::chmod(program.c_str(), 0700);
  };
  const auto runCount = [&] {
    std::ifstream in(runs);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  writeProgram("123.0.1");
  EXPECT_EQ(browser::CachedChromiumMajorVersion(cache, program.string()), 123);
  EXPECT_EQ(browser::CachedChromiumMajorVersion(cache, program.string()), 123);
  EXPECT_EQ(runCount(), 1);
  struct stat st {};
  ASSERT_EQ(::stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  writeProgram("1240.0.1");  // another size
  EXPECT_EQ(browser::CachedChromiumMajorVersion(cache, program.string()), 1240);
  EXPECT_EQ(runCount(), 2);
  // Without a place to remember it, the program is asked each time.
  EXPECT_EQ(browser::CachedChromiumMajorVersion({}, program.string()), 1240);
  EXPECT_EQ(runCount(), 3);
  EXPECT_EQ(browser::CachedChromiumMajorVersion(cache, (dir / "missing").string()), 0);
}
