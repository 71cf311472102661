#pragma once
// Start-up and shutdown of the download-window process (zembostats). It is the
// controller of one job: it opens the database, lets the pipe link take the job, starts
// Chromium and the browser object, hands the browser to the job runner, and waits
// until the job closes the browser or the browser goes.
//
//   no switches at all          start "stats" from this program's folder, exit 0
//   pipe link fails (no job)    exit -3 (253), no browser, nothing on the pipe
//   browser does not start      the job ends -1, "Failed: code -1: the browser did not
//                               start: <why>." in the job log (any switches), exit 0
//   stopped before the browser  the job ends -4, "Failed: code -4: the job was
//   is ready                    stopped." in the job log; a start under way is ended
//                               (its browser killed), exit 0
//   unusable proxy address      the proxy error in the job log, the job ends -1, exit 0
//   exception out of start-up   "What: <message>" in the crash text, exit 0
//   zbopen or zbsw, no display  "no display" in the job log, no browser, exit 0
//   normal end                  job runner joined, watchdog stopped, browser ended, 0
//
// With a valid zbpn port (WebUi.h) the browser runs in the web-UI mode: its pages get
// ZB.ApiUrl instead of the page-helper script and page commands answer -11; an
// invalid one is refused in the job log and the job runs as usual.
//
// The pipe link, the watchdog and the job runner are built elsewhere and plug in
// through DownloadWindowHost.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "downloadwindow/Switches.h"
#include "browser/Chromium.h"
#include "browser/ChromiumArgs.h"
#include "browser/PageCommands.h"
#include "jobrunner/ZemboBrowserBase.h"

class CStatsData;
class KeyProvider;

namespace dlwin {

// What the browser of a job needs from its program and account (read once the pipe
// link has the job).
struct JobBrowserSetup {
  // The program's browser options and parameters, the group's proxy; the start-up
  // fills in the job's switches, the browser's version and the user id.
  browser::BrowserJobSettings settings;
  std::vector<std::string> siteUrls;  // "aurl", "adminurl": hosts for the site credentials
  std::vector<std::string> secrets;   // masked in the page snapshot
};

class DownloadWindowHost {
 public:
  virtual ~DownloadWindowHost() = default;

  // Keys of stats.db and zembo.edf.
  virtual const KeyProvider& Keys() = 0;
  // The pipe link on fds 3 and 4: the parent's and the job's ids, the job and account
  // rows. False when the job cannot be taken: the process ends with -3.
  virtual bool InitPipeLink(CStatsData& db, const ProcessSwitches& switches) = 0;
  // The job runner (its thread not started) and the watchdog thread.
  virtual void CreateJobRunner(CStatsData& db, const ProcessSwitches& switches) = 0;
  virtual void StartWatchdog() = 0;
  virtual JobBrowserSetup BrowserSetup() = 0;
  // The page-command layer the browser object forwards page commands to.
  virtual browser::PageCommands& PageCommands() = 0;
  // Tests only: the launch as it will start (executable, start-up time-out).
  virtual void AdjustLaunch(browser::LaunchOptions&) {}
  // A descriptor that turns readable once the job is stopped (the watchdog saw the main
  // program's stop): a browser start under way ends on it. -1: none.
  virtual int StopFd() { return -1; }
  // The browser is ready: start the job thread on it. The browser stays valid until
  // Shutdown has returned.
  virtual void OnBrowserCreated(ZemboBrowserBase& browser) = 0;
  // The job ends without a browser: the end of the job's item with `code`, -1 when it
  // cannot run as its account asks (an unusable proxy address, a browser that does not
  // start), -4 when it was stopped first.
  virtual void FailJob(int code) = 0;
  // The visible window was closed while the job ran (zbopen, zbsw).
  virtual void StopJobRunner() = 0;
  // Deletes the job runner (joining its thread), then stops the watchdog.
  virtual void Shutdown() = 0;
};

// The process's entry: argv as main() has it. Returns the exit code.
int DownloadWindowMain(int argc, const char* const* argv, DownloadWindowHost& host);

// Starts `<folder>/stats` without arguments in a process group of its own, without
// waiting; 0 or the errno of the failure.
int SpawnMainProgram(const std::filesystem::path& folder);

}  // namespace dlwin
