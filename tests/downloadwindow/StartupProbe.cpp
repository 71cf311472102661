// zembostats as the start-up tests run it: the real start-up (DownloadWindowMain) with
// stand-ins for the pipe link, the job runner and the page commands, which are built
// elsewhere. Environment:
//   ZEMBO_PROBE_MODE     "close" (default): the job loads ZEMBO_PROBE_URL when set,
//                        reports, and closes the browser; "hang": reports and never
//                        ends; "throw": the pipe link throws
//   ZEMBO_PROBE_CHROMIUM the browser program to start; ZEMBO_PROBE_STARTUP_MS its
//                        start-up time-out; ZEMBO_PROBE_PROXY the group's proxy address;
//                        ZEMBO_PROBE_STOP_FD a descriptor that turns readable when the
//                        main program stops the job
// A job that cannot run writes "failed" to fd 4, a job stopped before its browser was
// ready "ended -4".
// The stand-in pipe link reads a JobIdMessage on fd 3 and needs its [job] row; the job
// writes "ready <browser pid>" and "title <page title>" to fd 4.
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "downloadwindow/DownloadWindow.h"
#include "downloadwindow/BrowserObject.h"
#include "db/KeyProvider.h"
#include "db/Numbers.h"
#include "db/QDatabase.h"
#include "db/StatsData.h"
#include "platform/JobMessages.h"
#include "platform/PipeMessage.h"
#include "platform/Process.h"
#include "tests/downloadwindow/ProbeKeys.h"
#include "tests/downloadwindow/StubPageCommands.h"

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void Report(const std::string& text) {
  std::string log;
  platform::WritePipeMessage(platform::kChildWriteFd, text, log);
}

class StubHost : public dlwin::DownloadWindowHost {
 public:
  const KeyProvider& Keys() override { return keys_; }

  bool InitPipeLink(CStatsData& db, const dlwin::ProcessSwitches&) override {
    if (Env("ZEMBO_PROBE_MODE") == "throw") throw std::runtime_error("stub pipe link: unreadable pipe");
    // SIGTERM and the parent's end act on the job as in the real pipe link.
    if (!platform::KillGroupWithParent(getppid()).valid()) return false;
    std::string body, log;
    if (platform::ReadPipeMessage(platform::kChildReadFd, body, log) != platform::PipeRead::kMessage) return false;
    const auto jobId = platform::ParseIdMessage(body);
    if (!jobId) return false;
    QStatement job(&db, "SELECT account_id FROM [job] WHERE job_id=?");
    job.BindInt64(0, *jobId);
    return job.Step() == 1;
  }
  void CreateJobRunner(CStatsData&, const dlwin::ProcessSwitches&) override {}
  void StartWatchdog() override {}
  void FailJob(int code) override { Report(code == -1 ? "failed" : "ended " + std::to_string(code)); }
  int StopFd() override {
    const std::string fd = Env("ZEMBO_PROBE_STOP_FD");
    return fd.empty() ? -1 : ParseIntPrefix(fd);
  }
  dlwin::JobBrowserSetup BrowserSetup() override {
    dlwin::JobBrowserSetup setup;
    setup.settings.proxy = Env("ZEMBO_PROBE_PROXY");
    return setup;
  }
  browser::PageCommands& PageCommands() override { return commands_; }

  void AdjustLaunch(browser::LaunchOptions& launch) override {
    if (const std::string exe = Env("ZEMBO_PROBE_CHROMIUM"); !exe.empty()) launch.executable = exe;
    if (const std::string ms = Env("ZEMBO_PROBE_STARTUP_MS"); !ms.empty()) {
      launch.startupTimeout = std::chrono::milliseconds(ParseIntPrefix(ms));
    }
  }

  void OnBrowserCreated(ZemboBrowserBase& browser) override {
    job_ = std::thread([&browser] {
      auto& b = dynamic_cast<dlwin::ZemboBrowserCef&>(browser);
      Report("ready " + std::to_string(b.chromium().pid()));
      if (Env("ZEMBO_PROBE_MODE") == "hang") {
        for (;;) pause();
      }
      if (const std::string url = Env("ZEMBO_PROBE_URL"); !url.empty()) {
        b.Navigate(url);
        std::string title;
        b.GetText(title, "document.title");
        Report("title " + title);
      }
      b.CloseBrowser();
    });
  }
  void StopJobRunner() override {}
  void Shutdown() override {
    if (job_.joinable()) job_.join();
  }

 private:
  FixedKeyProvider keys_ = dlwintest::ProbeKeys();
  dlwintest::StubPageCommands commands_;
  std::thread job_;
};

}  // namespace

int main(int argc, char** argv) {
  StubHost host;
  return dlwin::DownloadWindowMain(argc, argv, host);
}
