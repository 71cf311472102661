#pragma once
// The download window's own host (DownloadWindowHost): what zembostats runs a job with.
//
//   keys         the installation key of <config folder>/stats.key (never made here:
//                the main program made it) and the profile's definitions key
//   pipe link    ControllerProxyWinZB on the switches p1 and p2; the process (with its
//                browser, its process group) ends at once when the main program ends
//   job runner   JobRunner for the pipe link's account item, its snapshot
//                "zblog_<id>.mht" in the private job folder, the failure outside its
//                guard in the job log
//   watchdog     on the data folder; a stop request makes StopJobRunner run, which
//                also ends a browser start under way (StopFd)
//   browser      the program's first-line options, parameters ("@@cache",
//                "@@chroptset", "@@chroptdel", "aurl", "adminurl"), the group's proxy
//                (setting 158), the account's name as window title, its secrets masked
//   page commands  the renderer's (renderer/RendererCommands.h)
//
// One mutex guards the runner (and so its browser pointer): the watchdog's thread and the
// start-up thread reach the runner only under it; the job thread never takes it.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "downloadwindow/DownloadWindow.h"
#include "downloadwindow/JobLog.h"
#include "downloadwindow/PipeLink.h"
#include "downloadwindow/Watchdog.h"
#include "db/KeyProvider.h"
#include "jobrunner/JobRunner.h"
#include "platform/Process.h"

namespace dlwin {

class JobHost final : public DownloadWindowHost {
 public:
  JobHost();
  ~JobHost() override;

  const KeyProvider& Keys() override;
  bool InitPipeLink(CStatsData& db, const ProcessSwitches& switches) override;
  void CreateJobRunner(CStatsData& db, const ProcessSwitches& switches) override;
  void StartWatchdog() override;
  int StopFd() override { return stopFd_.get(); }
  JobBrowserSetup BrowserSetup() override;
  browser::PageCommands& PageCommands() override;
  void OnBrowserCreated(ZemboBrowserBase& browser) override;
  void FailJob(int code) override;
  void StopJobRunner() override;
  void Shutdown() override;

 private:
  // The account's password and tokens, masked in snapshots.
  std::vector<std::string> Secrets();

  std::optional<FixedKeyProvider> keys_;
  CStatsData* db_ = nullptr;
  std::unique_ptr<ControllerProxyWinZB> link_;
  platform::UniqueFd parent_;  // a pidfd on the main program
  std::unique_ptr<JobLog> log_;
  std::unique_ptr<browser::PageCommands> commands_;
  std::unique_ptr<Watchdog> watchdog_;
  platform::UniqueFd stopFd_;  // an eventfd written by StopJobRunner

  std::mutex mutex_;  // guards runner_
  std::unique_ptr<JobRunner> runner_;
};

}  // namespace dlwin
