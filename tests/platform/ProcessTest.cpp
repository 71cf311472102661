// Launcher tests with a real child (JobChild.cpp): what the child inherits, the
// conversation over its two pipe ends, and the end of a child whose parent dies.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/JobMessages.h"
#include "platform/PipeMessage.h"
#include "platform/Process.h"
#include "tests/support/TempDir.h"

namespace {

using platform::ChildProcess;
using platform::Pipe;

// Only a guard against a hung child; no test asserts how fast anything is.
constexpr int kHangGuardMs = 30000;

int CountOpenFds() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

// SpawnChild, or the same with a death signal.
int SpawnJobChild(const platform::SpawnRequest& request, int deathSignal, ChildProcess& out) {
  if (deathSignal == 0) return platform::SpawnChild(request, out);
  platform::SpawnOptions options;
  options.argv = request.argv;
  options.workDir = request.workDir;
  options.fds = {{request.childRead, platform::kChildReadFd}, {request.childWrite, platform::kChildWriteFd}};
  options.newProcessGroup = true;
  options.deathSignal = deathSignal;
  return platform::Spawn(options, out);
}

// The parent's side of one job child: pipe 1 to write, pipe 2 read non-blocking
// through the framer, as the main program's event loop reads it.
struct JobChild {
  ChildProcess process;
  platform::UniqueFd toChild;
  platform::UniqueFd fromChild;
  platform::PipeFramer framer;
  std::string log;
  bool ended = false;

  // Starts the child with fresh pipes (with a death signal when not 0); 0 or errno.
  int Start(std::vector<std::string> argv, const std::filesystem::path& workDir, int deathSignal = 0) {
    Pipe p1, p2;
    if (int err = platform::MakePipe(p1)) return err;
    if (int err = platform::MakePipe(p2)) return err;
    platform::SpawnRequest request{std::move(argv), workDir, p1.read.get(), p2.write.get()};
    const int err = SpawnJobChild(request, deathSignal, process);
    toChild = std::move(p1.write);
    fromChild = std::move(p2.read);
    platform::SetNonBlocking(fromChild.get());
    return err;  // the child's ends close with p1/p2 here
  }

  // The next message, waiting on the fd; false at the end of the stream.
  bool Next(std::string& message) {
    while (!framer.Next(message)) {
      if (ended) return false;
      pollfd p{fromChild.get(), POLLIN, 0};
      if (poll(&p, 1, kHangGuardMs) <= 0) {
        ADD_FAILURE() << "no message from the child";
        return false;
      }
      const auto status = platform::PumpPipe(fromChild.get(), framer, log);
      if (status == platform::PipeStatus::kFailed) {
        ADD_FAILURE() << "pipe failed: " << log;
        return false;
      }
      ended = status == platform::PipeStatus::kEnded;
    }
    return true;
  }

  // The child's report lines up to "ready": key -> values.
  std::multimap<std::string, std::string> ReadReport() {
    std::multimap<std::string, std::string> report;
    std::string m;
    while (Next(m) && m != "ready") {
      const auto space = m.find(' ');
      report.emplace(m.substr(0, space), space == std::string::npos ? "" : m.substr(space + 1));
    }
    return report;
  }

  void Send(const std::string& body) {
    std::string sendLog;
    ASSERT_TRUE(platform::WritePipeMessage(toChild.get(), body, sendLog)) << sendLog;
  }
};

std::vector<std::string> Values(const std::multimap<std::string, std::string>& report,
                                const std::string& key) {
  std::vector<std::string> out;
  for (auto [it, end] = report.equal_range(key); it != end; ++it) out.push_back(it->second);
  return out;
}

std::string One(const std::multimap<std::string, std::string>& report, const std::string& key) {
  const auto values = Values(report, key);
  return values.size() == 1 ? values[0] : "<" + std::to_string(values.size()) + " values>";
}

// Runs the id exchange of a download-window child and checks its answers.
void Converse(JobChild& child, std::int64_t parentId, std::int64_t jobId) {
  child.Send(platform::FormatParentIdMessage(parentId));
  child.Send(platform::FormatJobIdMessage(jobId));
  std::string m, error;
  ASSERT_TRUE(child.Next(m));
  EXPECT_EQ(m, "parent " + std::to_string(parentId));

  ASSERT_TRUE(child.Next(m));
  auto report = platform::ParseDownloadWindowReport(m, error);
  ASSERT_TRUE(report) << error;
  const auto* progress = std::get_if<platform::ProgressMessage>(&*report);
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->done, 50);
  EXPECT_EQ(progress->accitemIds, std::vector<std::int64_t>{jobId});

  ASSERT_TRUE(child.Next(m));
  report = platform::ParseDownloadWindowReport(m, error);
  ASSERT_TRUE(report) << error;
  const auto* result = std::get_if<platform::ResultMessage>(&*report);
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->entries.size(), 1u);
  EXPECT_EQ(result->entries[0].accitemId, jobId);
  EXPECT_FALSE(result->entries[0].row);
}

// Ends the conversation: pipe 1 at end of file, the child exits 0, pipe 2 ends cleanly.
void Finish(JobChild& child) {
  child.toChild.Reset();
  std::string m;
  EXPECT_FALSE(child.Next(m)) << "unexpected message " << m;
  EXPECT_TRUE(child.ended);
  EXPECT_EQ(child.process.WaitExit(), 0);
}

// Signal state of the test process that a child must not inherit, restored afterwards.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipe_);
    sigaction(SIGTERM, &ignore, &oldTerm_);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigprocmask(SIG_BLOCK, &block, &oldMask_);
  }
  void TearDown() override {
    sigaction(SIGPIPE, &oldPipe_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    sigprocmask(SIG_SETMASK, &oldMask_, nullptr);
  }

  testsupport::TempDir dir_;
  const std::string exe_ = ZEMBO_TEST_CHILD;

 private:
  struct sigaction oldPipe_ {}, oldTerm_ {};
  sigset_t oldMask_{};
};

// The same with and without a death signal (a child started another way).
TEST_F(LauncherTest, ChildGetsArgvFolderTwoPipeEndsAndCleanSignalState) {
  const std::string name = "-pn=-x \"Zo\xC3\xAB\" a";
  for (const int deathSignal : {0, SIGKILL}) {
    SCOPED_TRACE(deathSignal);
    JobChild child;
    ASSERT_EQ(child.Start({exe_, "report", name, "two words"}, dir_.path(), deathSignal), 0);
    const auto report = child.ReadReport();

    EXPECT_EQ(Values(report, "arg"), (std::vector<std::string>{exe_, "report", name, "two words"}));
    EXPECT_EQ(One(report, "cwd"), std::filesystem::canonical(dir_.path()).string());
    EXPECT_EQ(One(report, "fds"), "0,1,2,3,4");
    EXPECT_EQ(One(report, "sigmask"), "empty");
    EXPECT_EQ(One(report, "sigpipe"), "default");
    EXPECT_EQ(One(report, "sigterm"), "default");
    EXPECT_EQ(One(report, "pgrp"), "own");

    Converse(child, getpid(), 1234567890123);
    Finish(child);
  }
}

TEST_F(LauncherTest, SecondChildHoldsNoneOfTheFirstChildsPipes) {
  JobChild a, b;
  ASSERT_EQ(a.Start({exe_, "report"}, dir_.path()), 0);
  a.ReadReport();
  ASSERT_EQ(b.Start({exe_, "report"}, dir_.path()), 0);
  EXPECT_EQ(One(b.ReadReport(), "fds"), "0,1,2,3,4");

  Converse(a, getpid(), 1);
  // A's pipes reach end of file while B still runs: B holds no copy of them.
  Finish(a);
  Converse(b, getpid(), 2);
  Finish(b);
}

TEST_F(LauncherTest, PipeEndsAlreadyAtThreeAndFourAreSwappedIntoPlace) {
  // The middle child holds the write end at 3 and the read end at 4 and starts the
  // reporting child with read end 4 and write end 3: each dup2 would clobber the other.
  JobChild child;
  Pipe p1, p2;
  ASSERT_EQ(platform::MakePipe(p1), 0);
  ASSERT_EQ(platform::MakePipe(p2), 0);
  platform::SpawnRequest request{{exe_, "spawn-swapped", "x"}, dir_.path(), p2.write.get(),
                                 p1.read.get()};
  ASSERT_EQ(platform::SpawnChild(request, child.process), 0);
  child.toChild = std::move(p1.write);
  child.fromChild = std::move(p2.read);
  platform::SetNonBlocking(child.fromChild.get());
  p1 = Pipe();
  p2 = Pipe();

  const auto report = child.ReadReport();
  EXPECT_EQ(Values(report, "arg"), (std::vector<std::string>{exe_, "report", "x"}));
  EXPECT_EQ(One(report, "fds"), "0,1,2,3,4");
  Converse(child, child.process.pid(), 77);
  Finish(child);
}

TEST_F(LauncherTest, StartFailureReportsErrnoAndLeaksNoDescriptor) {
  struct Case {
    const char* what;
    std::string exe;
    std::filesystem::path workDir;
  } cases[] = {
      {"missing executable", (dir_.path() / "no-such-program").string(), dir_.path()},
      {"missing folder", exe_, dir_.path() / "no-such-folder"},
  };
  for (const Case& c : cases) {
    for (const int deathSignal : {0, SIGKILL}) {
      SCOPED_TRACE(std::string(c.what) + ", death signal " + std::to_string(deathSignal));
      Pipe p1, p2;
      ASSERT_EQ(platform::MakePipe(p1), 0);
      ASSERT_EQ(platform::MakePipe(p2), 0);
      const int before = CountOpenFds();
      ChildProcess process;
      platform::SpawnRequest request{{c.exe, "report"}, c.workDir, p1.read.get(), p2.write.get()};
      EXPECT_EQ(SpawnJobChild(request, deathSignal, process), ENOENT);
      EXPECT_FALSE(process.valid());
      EXPECT_EQ(CountOpenFds(), before);
    }
  }
}

TEST_F(LauncherTest, SignalEndsChildAndExitStatusIsKeptAfterReaping) {
  JobChild child;
  ASSERT_EQ(child.Start({exe_, "report"}, dir_.path()), 0);
  child.ReadReport();
  EXPECT_EQ(child.process.ExitCodeOrUnknown(), platform::kUnknownExitCode);  // still waiting
  ASSERT_EQ(child.process.Signal(SIGTERM), 0);
  EXPECT_EQ(child.process.WaitExit(), 128 + SIGTERM);
  EXPECT_EQ(child.process.PollExit(), 128 + SIGTERM);
  EXPECT_EQ(child.process.Signal(SIGTERM), ESRCH);  // reaped: never signal a reused pid
}

// ---- Ending the other instances of a program ----------------------------------

// Copies of the stand-in child, each a program of its own (its own inode): "stats"
// and a hard link to it are one program, a second copy also named "stats" in another
// folder is another. One instance of "stats" ends the others that hold its data
// folder's database: its own instances on that file (the hard link's too) end by
// SIGKILL; it survives itself, and so do its instance on another data folder's file,
// the same-named copy holding our file, and the test process.
TEST_F(LauncherTest, KillOtherInstancesEndsOnlyThisProgramsOtherProcesses) {
  namespace fs = std::filesystem;
  fs::create_directories(dir_.path() / "a");
  fs::create_directories(dir_.path() / "b");
  const fs::path program = dir_.path() / "a" / "stats";
  const fs::path link = dir_.path() / "a" / "stats-link";
  const fs::path sameName = dir_.path() / "b" / "stats";
  fs::copy_file(exe_, program);
  fs::copy_file(exe_, sameName);
  fs::create_hard_link(program, link);
  const fs::path ours = dir_.path() / "a" / "stats.db";
  const fs::path otherFolders = dir_.path() / "b" / "stats.db";
  std::ofstream(ours) << "ours";
  std::ofstream(otherFolders) << "another data folder's";

  struct Started {
    fs::path exe;
    fs::path held;
    bool ends = false;
    JobChild child;
    pid_t pid = 0;
  };
  Started idle[4];
  idle[0].exe = program, idle[0].held = ours, idle[0].ends = true;
  idle[1].exe = link, idle[1].held = ours, idle[1].ends = true;
  idle[2].exe = program, idle[2].held = otherFolders;
  idle[3].exe = sameName, idle[3].held = ours;
  std::vector<std::string> expected;
  for (Started& s : idle) {
    ASSERT_EQ(s.child.Start({s.exe.string(), "idle", s.held.string()}, dir_.path()), 0);
    std::string m;
    ASSERT_TRUE(s.child.Next(m));
    ASSERT_EQ(m.rfind("idle ", 0), 0u) << m;
    s.pid = s.child.process.pid();
    if (s.ends) expected.push_back(std::to_string(s.pid));
  }

  JobChild killer;
  ASSERT_EQ(killer.Start({program.string(), "kill-others", ours.string()}, dir_.path()), 0);
  std::string m;
  ASSERT_TRUE(killer.Next(m));
  std::vector<std::string> killed;
  for (std::size_t pos = m.find(' '); pos != std::string::npos; pos = m.find(' ', pos + 1))
    killed.push_back(m.substr(pos + 1, m.find(' ', pos + 1) - pos - 1));
  std::sort(killed.begin(), killed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(killed, expected) << m;
  EXPECT_EQ(killer.process.WaitExit(), 0) << "it never ends itself";

  for (Started& s : idle) {
    if (s.ends) {
      EXPECT_EQ(s.child.process.WaitExitFor(kHangGuardMs), 128 + SIGKILL) << s.exe << " on " << s.held;
      continue;
    }
    EXPECT_EQ(s.child.process.PollExit(), std::nullopt) << s.exe << " on " << s.held << " goes on";
    ASSERT_EQ(s.child.process.Signal(SIGKILL), 0);
    EXPECT_EQ(s.child.process.WaitExit(), 128 + SIGKILL);
  }
}

// ---- A child whose parent dies ---------------------------------------------

// The test process adopts orphans (child subreaper), so the grandchild whose parent it
// kills becomes its child and its exit status can be read.
class OrphanTest : public ::testing::TestWithParam<std::pair<std::string, int>> {};

TEST_P(OrphanTest, ChildEndsWhenItsParentIsKilled) {
  const auto [how, expectedExit] = GetParam();
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  testsupport::TempDir dir;
  JobChild middle;
  ASSERT_EQ(middle.Start({ZEMBO_TEST_CHILD, "orphan-parent", how}, dir.path()), 0);

  std::string m;
  ASSERT_TRUE(middle.Next(m));
  ASSERT_EQ(m.rfind("watching ", 0), 0u) << m;
  pid_t orphanPid = 0, sleeperPid = 0;
  const auto [end, ec] = std::from_chars(m.data() + 9, m.data() + m.size(), orphanPid);
  if (end < m.data() + m.size()) std::from_chars(end + 1, m.data() + m.size(), sleeperPid);
  platform::UniqueFd orphan = platform::PidfdOpen(orphanPid);
  ASSERT_TRUE(orphan.valid());
  platform::UniqueFd sleeper = sleeperPid ? platform::PidfdOpen(sleeperPid) : platform::UniqueFd();

  ASSERT_EQ(middle.process.Signal(SIGKILL), 0);
  EXPECT_EQ(middle.process.WaitExit(), 128 + SIGKILL);

  pollfd p{orphan.get(), POLLIN, 0};
  const bool ended = poll(&p, 1, kHangGuardMs) == 1;
  if (!ended) platform::PidfdSignal(orphan.get(), SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(waitid(static_cast<idtype_t>(P_PIDFD), orphan.get(), &info, WEXITED), 0);
  ASSERT_TRUE(ended) << "the orphan kept running";
  const int status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  EXPECT_EQ(status, expectedExit);
  if (sleeper.valid()) {
    // The process of its group went with it (the subreaper, we reap it).
    pollfd s{sleeper.get(), POLLIN, 0};
    const bool gone = poll(&s, 1, kHangGuardMs) == 1;
    if (!gone) platform::PidfdSignal(sleeper.get(), SIGKILL);
    waitid(static_cast<idtype_t>(P_PIDFD), sleeper.get(), &info, WEXITED);
    EXPECT_TRUE(gone) << "a process of its group kept running";
  }
}

INSTANTIATE_TEST_SUITE_P(
    DeathSignalAndPidfd, OrphanTest,
    ::testing::Values(std::make_pair(std::string("default"), 128 + SIGTERM),    // PR_SET_PDEATHSIG
                      std::make_pair(std::string("ignore-term"), 7),           // the parent's pidfd
                      std::make_pair(std::string("kill-group"), 128 + SIGKILL)),  // with its group
    [](const auto& info) {
      return std::string(info.param.second == 7 ? "Pidfd" : info.param.first == "kill-group" ? "WholeGroup" : "DeathSignal");
    });

// A child started with a death signal from a thread that ends at once lives on while
// its parent process does, and ends when that process is killed (the test process is
// the subreaper that reaps it).
TEST(DeathSignal, FollowsTheProcessNotTheThreadThatStartedTheChild) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  testsupport::TempDir dir;
  JobChild middle;
  ASSERT_EQ(middle.Start({ZEMBO_TEST_CHILD, "death-signal"}, dir.path()), 0);
  std::string m;
  ASSERT_TRUE(middle.Next(m));
  ASSERT_EQ(m.rfind("spawned ", 0), 0u) << m;
  const platform::UniqueFd sleeper = platform::PidfdOpen(std::stoi(m.substr(8)));
  ASSERT_TRUE(sleeper.valid());
  pollfd p{sleeper.get(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 500), 0) << "the child ended with the thread that started it";

  ASSERT_EQ(middle.process.Signal(SIGKILL), 0);
  EXPECT_EQ(middle.process.WaitExit(), 128 + SIGKILL);
  const bool ended = poll(&p, 1, kHangGuardMs) == 1;
  if (!ended) platform::PidfdSignal(sleeper.get(), SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(waitid(static_cast<idtype_t>(P_PIDFD), sleeper.get(), &info, WEXITED), 0);
  EXPECT_TRUE(ended) << "the child outlived the process that started it";
  EXPECT_EQ(info.si_code, CLD_KILLED);
  EXPECT_EQ(info.si_status, SIGKILL);
}

// What a job child leaves in its process group (a browser's zygotes) never outlives it:
// its reaper ends the group, and a child that ends by itself can end the group first.
TEST(ProcessGroup, EndsWithTheChildThatLeadsIt) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool reaped;  // the sleeper is gone only once the child is reaped
  };
  const Case cases[] = {
      {"reaped by its parent", {ZEMBO_TEST_CHILD, "leave-sleeper"}, true},
      {"ended by the child itself", {ZEMBO_TEST_CHILD, "leave-sleeper", "end"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    JobChild child;
    ASSERT_EQ(child.Start(c.args, dir.path()), 0);
    std::string m;
    ASSERT_TRUE(child.Next(m));
    ASSERT_EQ(m.rfind("left ", 0), 0u) << m;
    const platform::UniqueFd sleeper = platform::PidfdOpen(std::stoi(m.substr(5)));
    if (!sleeper.valid() && !c.reaped) {
      // A child that ends its group itself may have done so before the sleeper is looked at.
      EXPECT_EQ(errno, ESRCH);
      EXPECT_EQ(child.process.WaitExit(), 0);
      continue;
    }
    ASSERT_TRUE(sleeper.valid());
    pollfd p{child.process.pidfd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, kHangGuardMs), 1) << "the child did not end";
    pollfd s{sleeper.get(), POLLIN, 0};
    if (c.reaped) {
      EXPECT_EQ(poll(&s, 1, 200), 0) << "the sleeper ended before its group's leader was reaped";
      EXPECT_EQ(child.process.WaitExit(), 0);
    }
    const bool ended = poll(&s, 1, kHangGuardMs) == 1;
    if (!ended) platform::PidfdSignal(sleeper.get(), SIGKILL);
    EXPECT_TRUE(ended) << "a process of the child's group outlived it";
    child.process.WaitExit();
  }
}

TEST(WatchParent, RefusesAProcessThatIsNotTheParent) {
  errno = 0;
  EXPECT_FALSE(platform::WatchParent(getpid(), 0).valid());
  EXPECT_EQ(errno, ESRCH);
  prctl(PR_SET_PDEATHSIG, 0);
}

// ---- Memory figures ---------------------------------------------------------

TEST(MemoryFigures, ParsedFromMeminfoInMegabytes) {
  const char* text =
      "MemTotal:       16000000 kB\n"
      "MemAvailable:    2048000 kB\n"
      "SwapFree:        1048576 kB\n"
      "CommitLimit:     4096000 kB\n"
      "Committed_AS:    5120000 kB\n";
  const auto m = platform::ParseMeminfo(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->availableMb, 2000);
  EXPECT_EQ(m->swapFreeMb, 1024);
  EXPECT_EQ(m->commitFreeMb, -1000);  // overcommitted
  EXPECT_FALSE(platform::ParseMeminfo("MemAvailable: 1 kB\nSwapFree: 1 kB\n"));
  EXPECT_TRUE(platform::ReadMemoryFigures());
  const auto rss = platform::ReadProcessRssMb(getpid());
  ASSERT_TRUE(rss);
  EXPECT_GE(*rss, 0);

  // A process tree's proportional set size covers its children.
  platform::SpawnOptions spawn;
  spawn.argv = {"/bin/sleep", "30"};
  platform::ChildProcess child;
  ASSERT_EQ(platform::Spawn(spawn, child), 0);
  const std::int64_t childKb = platform::ProcessTreePssKb(child.pid());
  EXPECT_GT(childKb, 0);
  EXPECT_GT(platform::ProcessTreePssKb(getpid()), childKb);
  child.Signal(SIGKILL);
  child.WaitExit();
  EXPECT_EQ(platform::ProcessTreePssKb(child.pid()), 0) << "a process that is gone";

  // One by one, each with its role in a browser (its --type and --utility-sub-type).
  spawn.argv = {"/bin/sh", "-c", "sleep 30; :", "--type=utility", "--utility-sub-type=network.mojom.NetworkService"};
  spawn.newProcessGroup = true;
  platform::ChildProcess shell;
  ASSERT_EQ(platform::Spawn(spawn, shell), 0);
  std::vector<platform::ProcessPss> tree;
  for (int i = 0; i < 100 && tree.size() < 2; ++i) {  // until the shell has started sleep
    tree = platform::ProcessTreePss(shell.pid());
    if (tree.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(tree.size(), 2u);
  for (const auto& p : tree) {
    EXPECT_GT(p.pssKb, 0);
    EXPECT_EQ(p.role, p.pid == shell.pid() ? "utility network.mojom.NetworkService" : "");
  }
  ::kill(-shell.pid(), SIGKILL);
  shell.WaitExit();
}

}  // namespace
