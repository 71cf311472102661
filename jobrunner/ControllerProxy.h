#pragma once
// What the job runner tells the main program about its job: progress, statistics and
// the end of an account item. The download window's pipe link implements it (each call
// one text message on pipe 2); the job runner calls the four reports from its job
// thread only, in the order the main program is to read them. IsCancelled is the
// watchdog's, on its own connection.
//
// A report that cannot be delivered throws; inside the job's guard that ends the job
// with -1, the end report itself is outside it.
#include <cstdint>
#include <vector>

#include "db/StatRow.h"

class QDatabase;

// One account item's statistics row of a ReportStats.
struct StatsReportItem {
  std::int64_t accitemId = 0;
  CStatRow row;  // its day and 13 counters are sent
};

class ControllerProxy {
 public:
  virtual ~ControllerProxy() = default;
  // "0 done total changed 1 accitemId"
  virtual void ReportProgress(std::int64_t accitemId, int done, int total, bool changed) = 0;
  // "0 done total 0 n id1 .. idn": the account item ids of a group, in order.
  virtual void ReportProgressList(const std::vector<std::int64_t>& accitemIds, int done,
                                  int total) = 0;
  // "1 code 1 accitemId 0"; for the job's own account item the [job] row first gets
  // result (1 for any non-zero code, else 0) and endTime. A row that cannot be written
  // does not keep the message back.
  virtual void ReportFinished(std::int64_t accitemId, int code) = 0;
  // "1 code n" then per item "accitemId 1 day c1 .. c13".
  virtual void ReportStats(const std::vector<StatsReportItem>& items, int code) = 0;
  // True when the job's [job] row is gone or holds a stop request. db is the calling
  // thread's own connection.
  virtual bool IsCancelled(QDatabase& db) = 0;
};
