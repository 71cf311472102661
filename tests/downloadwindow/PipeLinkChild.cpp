// Test child started like zembostats: <folder> <mode> -pn=.. -zbaid=.. -p1=3 -p2=4.
// It opens stats.db of the folder, takes the job through the pipe link (exit -3 when
// there is none), starts the watchdog, reports progress 50 of 100 and then ends the
// job: at once with code 0 (mode "done"), or with -4 once the watchdog has seen a
// stop request (mode "wait"; -99 when none comes within two minutes).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "downloadwindow/PipeLink.h"
#include "downloadwindow/Switches.h"
#include "downloadwindow/Watchdog.h"
#include "db/StatsData.h"
#include "tests/db/OpenSupport.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string folder = argv[1];
  const std::string mode = argv[2];
  const dlwin::ProcessSwitches switches =
      dlwin::ParseProcessSwitches(std::vector<std::string>(argv + 3, argv + argc));

  const FixedKeyProvider keys = testsupport::TestKeys();
  CStatsData db(DbErrorPolicy::Throw);
  db.Open(folder, keys);
  dlwin::ControllerProxyWinZB link(db);
  if (!link.Init(switches.value("p1"), switches.value("p2"))) return -3;

  std::mutex mutex;
  std::condition_variable stopped;
  bool stop = false;
  dlwin::WatchdogOptions options;
  options.folder = folder;
  dlwin::Watchdog watchdog(link, keys, [&] {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
    stopped.notify_all();
  }, options);
  watchdog.Start();

  link.ReportProgress(link.accountItemId(), 50, 100, false);
  int code = 0;
  if (mode == "wait") {
    std::unique_lock<std::mutex> lock(mutex);
    // A stop that never comes (a failing test) must not leave the child behind.
    code = stopped.wait_for(lock, std::chrono::minutes(2), [&] { return stop; }) ? -4 : -99;
  }
  link.ReportFinished(link.accountItemId(), code);
  watchdog.Stop();
  return 0;
}
