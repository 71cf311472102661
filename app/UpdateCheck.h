#pragma once
// The program and definitions update as the user runs it ("Update Zembo Stats" and
// the update links of the notifications): the scheduler is paused, the download dialog
// asks the maker's service (app/UpdateDownload.h), new verified definitions replace
// zembo.edf through ReplaceDatabaseFile, a verified updater is started and the program
// closes. Without a service address or an update key nothing is asked of anyone.
// The window side is the UpdateHost; boxes go through the message-box service.
#include <cstdint>
#include <string>
#include <vector>

#include "app/UpdateDownload.h"

class CStatInfoList;
class CStatsData;

class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  virtual CStatsData& Database() = 0;
  virtual CStatInfoList& Settings() = 0;
  // The data folder, with a trailing '/'.
  virtual std::string Folder() = 0;
  // Scheduler timer 0.
  virtual bool SchedulerArmed() = 0;
  virtual void StopScheduler() = 0;
  virtual void StartScheduler() = 0;
  virtual bool JobsRunning() = 0;
  // Runs the download dialog modally (the frame's update-in-progress flag set while it
  // is open); false when the user cancelled. `answer` holds the worker's result.
  virtual bool RunDownload(const UpdateDownload::Request& request, UpdateAnswer& answer) = 0;
  // ReplaceDatabaseFile(newFile, "zembo.edf"); true when the new file is open.
  virtual bool ReplaceDefinitions(const std::string& newFile) = 0;
  virtual void RefreshAccountList() = 0;
  // The program finder; addedAfterDay 0 shows every program.
  virtual void FindPrograms(std::int64_t addedAfterDay) = 0;
  // The frame's close preparation, and the close itself (posted).
  virtual void PrepareClose() = 0;
  virtual void CloseWindow() = 0;
  // Starts the updater (argv[0] is its path); 0 or the errno of the failure.
  virtual int StartUpdater(const std::vector<std::string>& argv) = 0;
};

// The updater's command line: its path, "/SILENT", "/LANG=" + string 327.
std::vector<std::string> UpdaterCommandLine(const std::string& path);
// Starts the program detached from this one (posix_spawn); 0 or errno.
int SpawnUpdater(const std::vector<std::string>& argv);

// publicKeyHex: zbconst::kUpdatePublicKey (tests pass their own).
void CheckForUpdate(UpdateHost& host, const std::string& publicKeyHex);
