// Real "stats" processes: one main program per data folder (a second start hands over
// to the first and ends), side by side for two data folders, a dead first instance
// does not block the next start, and the program's steps without a window.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/SingleInstance.h"
#include "db/TextUtil.h"
#include "platform/Process.h"
#include "tests/support/TempDir.h"

namespace {

// A started process with its standard output and error on pipes.
struct Started {
  platform::ChildProcess process;
  platform::UniqueFd out;
  platform::UniqueFd err;
};

// Reads a line of a pipe; "" at its end. The wait is a hang guard, not a speed check.
std::string ReadLine(int fd) {
  std::string line;
  char c = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) return line;
    if (::read(fd, &c, 1) != 1 || c == '\n') return line;
    line += c;
  }
}

std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

class InstanceTest : public ::testing::Test {
 protected:
  // The instance files of this process's own SingleInstance go where the children's do.
  void SetUp() override { ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1); }

  // No display: these starts test what runs before (or without) the main window.
  std::map<std::string, std::string> Env(const std::filesystem::path& data) const {
    return {{"ZEMBO_HOME", data.string()},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},
            {"XDG_RUNTIME_DIR", runtime_.path().string()},
            {"XDG_CONFIG_HOME", (home_ / "config").string()},
            {"ZEMBO_SHARE_DIR", share_.path().string()}};
  }
  Started Start(std::vector<std::string> argv, const std::filesystem::path& data) const {
    Started s;
    platform::Pipe out, err;
    EXPECT_EQ(platform::MakePipe(out), 0);
    EXPECT_EQ(platform::MakePipe(err), 0);
    platform::SpawnOptions options;
    options.argv = std::move(argv);
    options.fds = {{out.write.get(), 1}, {err.write.get(), 2}};
    options.nullStdin = true;
    options.environment = Env(data);
    EXPECT_EQ(platform::Spawn(options, s.process), 0);
    s.out = std::move(out.read);
    s.err = std::move(err.read);
    return s;
  }
  Started Stats(std::vector<std::string> args, const std::filesystem::path& data) const {
    args.insert(args.begin(), ZEMBO_STATS_EXE);
    return Start(std::move(args), data);
  }
  Started FirstInstance(const std::filesystem::path& data) const {
    Started s = Start({ZEMBO_TEST_CHILD, "instance", data.string()}, data);
    EXPECT_EQ(ReadLine(s.out.get()), "ready");
    return s;
  }
  // Waits for the end; the exit code.
  static int Finish(Started& s) { return s.process.WaitExitFor(60000).value_or(-1); }

  testsupport::TempDir home_;
  testsupport::TempDir runtime_;
  testsupport::TempDir share_;
  std::filesystem::path data_ = home_ / "data";
};

TEST_F(InstanceTest, ASecondStartHandsOverToTheFirst) {
  Started first = FirstInstance(data_);
  Started second = Stats({}, data_);
  EXPECT_EQ(Finish(second), 0);
  EXPECT_EQ(ReadLine(first.out.get()), "open");
  EXPECT_FALSE(std::filesystem::exists(data_ / "stats.db")) << "a second start never opens the database";

  // A maintenance switch while the main program runs only raises its window.
  Started reindex = Stats({"/reindex"}, data_);
  EXPECT_EQ(Finish(reindex), 0);
  EXPECT_EQ(ReadLine(first.out.get()), "open");
  EXPECT_EQ(ReadAll(reindex.err.get()).find("OK"), std::string::npos);
  first.process.Signal(SIGKILL);
  Finish(first);
}

TEST_F(InstanceTest, ASecondStartBeforeTheFirstWindowEndsSilently) {
  SingleInstance first(data_);
  ASSERT_EQ(first.Acquire(), SingleInstance::Role::kFirst);  // no window: not listening
  Started second = Stats({}, data_);
  EXPECT_EQ(Finish(second), 0);
  EXPECT_EQ(ReadAll(second.err.get()), "");
}

TEST_F(InstanceTest, TwoDataFoldersRunSideBySide) {
  Started a = FirstInstance(home_ / "a");
  Started b = FirstInstance(home_ / "b");
  Started toB = Stats({}, home_ / "b");
  EXPECT_EQ(Finish(toB), 0);
  EXPECT_EQ(ReadLine(b.out.get()), "open");
  for (Started* s : {&a, &b}) {
    s->process.Signal(SIGKILL);
    Finish(*s);
  }
}

TEST_F(InstanceTest, AKilledFirstInstanceLeavesTheNextStartToBeTheMainProgram) {
  Started first = FirstInstance(data_);
  first.process.Signal(SIGKILL);
  Finish(first);
  SingleInstance next(data_);
  EXPECT_EQ(next.Acquire(), SingleInstance::Role::kFirst);
}

TEST_F(InstanceTest, WithoutAWindowStatsSetsUpTheDataFolderAndRunsMaintenance) {
  std::filesystem::copy_file(ZEMBO_FIXTURE_EDF, share_ / "zembo.edf");
  Started start = Stats({}, data_);
  EXPECT_EQ(Finish(start), 0) << ReadAll(start.err.get());
  EXPECT_TRUE(std::filesystem::exists(data_ / "stats.db"));
  std::string log;
  ReadFileToString(log, (data_ / "log.txt").string());
  EXPECT_EQ(log, std::string("\xFF\xFE", 2));

  Started reindex = Stats({"/reindex"}, data_);
  EXPECT_EQ(Finish(reindex), 0);
  EXPECT_NE(ReadAll(reindex.err.get()).find("OK"), std::string::npos);
}

}  // namespace
