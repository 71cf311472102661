#pragma once
// The download window's link to the main program. ControllerProxyWinZB implements the
// job runner's ControllerProxy (jobrunner/ControllerProxy.h) over the two inherited
// pipe ends (platform/PipeMessage.h framing, platform/JobMessages.h texts):
//   Init reads the ParentIdMessage (the main program's pid) and the JobIdMessage from
//   pipe 1, then loads the job's [job] row and its account row; the reports go to
//   pipe 2.
// A pipe that cannot be read or written throws std::runtime_error (what() is the
// framing diagnostic, e.g. "!RPM#1(0)(0)"); database errors propagate as the
// connection's policy raises them. The fds are not owned (they live as long as the
// process). The report operations belong to the job thread; IsCancelled runs on the
// watchdog's thread over the watchdog's own connection and shares nothing with them.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/Jobs.h"
#include "db/StatRow.h"
#include "jobrunner/ControllerProxy.h"

class CStatsData;
class QDatabase;

namespace dlwin {

// The job runner's ControllerProxy over the two pipe ends.
class ControllerProxyWinZB final : public ControllerProxy {
 public:
  // db: the job thread's connection (the process's database object); not owned.
  explicit ControllerProxyWinZB(CStatsData& db) : db_(db) {}

  // p1, p2: the values of the switches p1 and p2 (decimal fds of pipe 1's read end and
  // pipe 2's write end). Converted by Stoll (std::invalid_argument "invalid stoll
  // argument", std::out_of_range "stoll argument out of range"); both fds are made
  // close-on-exec at once and SIGPIPE is ignored. False when the job row or its
  // account row does not exist.
  bool Init(std::string_view p1, std::string_view p2);

  // One whole message from pipe 1 / to pipe 2 (read-exactly and write-exactly loops;
  // a length outside 0 .. kMaxPipeMessage, end of file or an error throws).
  std::string ReadMessage();
  void WriteMessage(std::string_view body);

  void ReportProgress(std::int64_t accitemId, int done, int total, bool changed) override;
  void ReportProgressList(const std::vector<std::int64_t>& accitemIds, int done,
                          int total) override;
  // The [job] update writes only result and endTime, so a stop request stored meanwhile
  // stays; it runs in BEGIN IMMEDIATE .. COMMIT and is rolled back when it fails. The
  // message is written all the same (the main program completes a row left running).
  void ReportFinished(std::int64_t accitemId, int code) override;
  // The job's own end has been reported (ReportFinished for its account item).
  bool finished() const { return finished_; }
  void ReportStats(const std::vector<StatsReportItem>& items, int code) override;
  bool IsCancelled(QDatabase& db) override;

  // After a successful Init.
  std::int64_t accountItemId() const { return accountItemId_; }
  std::int64_t systemId() const { return systemId_; }
  std::int64_t jobId() const { return jobId_; }
  std::int64_t parentPid() const { return parentPid_; }  // from the ParentIdMessage
  int readFd() const { return readFd_; }
  int writeFd() const { return writeFd_; }

 private:
  CStatsData& db_;
  std::int64_t accountItemId_ = 0;
  std::int64_t systemId_ = 0;
  std::int64_t jobId_ = 0;  // set by Init only: IsCancelled reads it from another thread
  std::int64_t parentPid_ = 0;
  std::atomic<bool> finished_{false};
  int readFd_ = -1;
  int writeFd_ = -1;
  CJobItem job_;  // the job thread's copy of the row
};

}  // namespace dlwin
