#pragma once
// A fake main program for the start-up tests: a private data folder with stats.db (one
// account, item 5, and its job row) and zembo.edf, the runtime folder for job files,
// and the probe started as the main program starts zembostats: its two pipes on fds 3
// and 4, switches "-zbaid=5" and (unless asked otherwise) "--zblog=1"; the stop of the
// job, which the watchdog would see, is a pipe on fd 5 that Stop() writes to.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/Schema.h"
#include "db/StatsData.h"
#include "platform/DataPaths.h"
#include "platform/JobMessages.h"
#include "platform/PipeMessage.h"
#include "platform/Process.h"
#include "tests/downloadwindow/BrowserSupport.h"
#include "tests/downloadwindow/ProbeKeys.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/TempDir.h"

namespace dlwintest {

class FakeParent {
 public:
  FakeParent() {
    std::filesystem::create_directories(data());
    std::filesystem::create_directories(run());
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::permissions(run(), std::filesystem::perms::owner_all);
    const auto keys = ProbeKeys();
    const std::string folder = platform::FolderText(data());
    EXPECT_EQ(CreateStatsDatabase(folder, keys), "");
    std::filesystem::copy_file(ZEMBO_FIXTURE_EDF, data() / "zembo.edf");
    CStatsData db;
    EXPECT_EQ(db.Open(folder, keys), "");
    EXPECT_TRUE(db.Execute("INSERT INTO [account](accitem_id, account_id, system_id, aname, active) "
                           "VALUES(5, 5, 1, 'Probe', 1)"));
    EXPECT_TRUE(db.Execute("INSERT INTO [job](account_id, startTime, result, retry) VALUES(5, 0, 2, 0)"));
    db.Close();
    environment_ = {{"ZEMBO_HOME", data().string()},
                    {"XDG_RUNTIME_DIR", run().string()},
                    {"HOME", (dir_ / "home").string()},
                    {"ZEMBO_TEST_CHROMIUM_SWITCHES",
                     "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost , EXCLUDE 127.0.0.1"}};
  }

  std::filesystem::path dir() const { return dir_.path(); }
  std::filesystem::path data() const { return dir_ / "data"; }
  std::filesystem::path run() const { return dir_ / "run"; }
  std::filesystem::path jobs() const { return run() / "zembostats" / "jobs"; }
  void Set(const std::string& name, const std::string& value) { environment_[name] = value; }

  // Starts the probe and sends it the job id; `log` false leaves out "--zblog=1".
  void Start(std::int64_t jobId = 1, bool log = true) {
    platform::Pipe toChild, fromChild, stop;
    ASSERT_EQ(platform::MakePipe(toChild), 0);
    ASSERT_EQ(platform::MakePipe(fromChild), 0);
    ASSERT_EQ(platform::MakePipe(stop), 0);
    platform::SpawnOptions spawn;
    spawn.argv = {ZEMBO_STARTUP_PROBE, "-pn=Probe", "-zbaid=5", "-p1=3", "-p2=4"};
    if (log) spawn.argv.push_back("--zblog=1");
    spawn.fds = {{toChild.read.get(), platform::kChildReadFd},
                 {fromChild.write.get(), platform::kChildWriteFd},
                 {stop.read.get(), kStopFd}};
    spawn.nullStdin = true;
    spawn.environment = environment_;
    spawn.environment["ZEMBO_PROBE_STOP_FD"] = std::to_string(kStopFd);
    ASSERT_EQ(platform::Spawn(spawn, child_), 0);
    toChild.read.Reset();
    fromChild.write.Reset();
    stop_ = std::move(stop.write);
    toChild_ = std::move(toChild.write);
    fromChild_ = std::move(fromChild.read);
    std::string log;
    platform::WritePipeMessage(toChild_.get(), platform::FormatJobIdMessage(jobId), log);
  }

  // The next message from the probe; nullopt at end of file or after the time-out.
  std::optional<std::string> Next(std::chrono::milliseconds timeout = std::chrono::seconds(90)) {
    pollfd p{fromChild_.get(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    std::string body, log;
    if (platform::ReadPipeMessage(fromChild_.get(), body, log) != platform::PipeRead::kMessage) return std::nullopt;
    return body;
  }
  // Every byte the probe still writes on its pipe, up to its end.
  std::string Rest() {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(fromChild_.get(), buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  // The main program stops the job.
  void Stop() { ASSERT_EQ(::write(stop_.get(), "s", 1), 1); }
  int Wait() { return child_.WaitExit().value_or(-1); }
  platform::ChildProcess& child() { return child_; }

 private:
  testsupport::TempDir dir_;
  std::map<std::string, std::string> environment_;
  platform::ChildProcess child_;
  platform::UniqueFd toChild_, fromChild_, stop_;
  static constexpr int kStopFd = 5;
};

// True while some process's command line mentions `needle`.
// A process that ends while it is read has no command line (ReadProcText), not a fault.
inline bool AnyProcessUses(const std::string& needle) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (testsupport::ReadProcText(entry.path() / "cmdline").find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace dlwintest
