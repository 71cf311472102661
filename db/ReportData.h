#pragma once
// The report tab's data worker: on its own thread and its own connection, the daily
// statistics of the selected items (summed into one day vector in the report's
// currency), grouped by week, half month, month, quarter or year. The result goes to a
// callback on the worker thread; the window turns it into an event.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/StatRow.h"
#include "db/StatsData.h"
#include "db/StatsQueries.h"

class KeyProvider;

// Grouping of the report rows.
enum ReportGrouping : int {
  kReportDays = 0,
  kReportWeeks = 1,
  kReportHalfMonths = 2,
  kReportMonths = 3,
  kReportQuarters = 4,
  kReportYears = 5,
};

struct ReportRequest {
  std::string folder;                      // the data folder, with a trailing '/'
  std::shared_ptr<const KeyProvider> keys;
  std::vector<StatsItem> items;            // with their shares
  int first = 0;                           // 0, 0: all stored days of the items
  int last = 0;
  int currency = 0;
  int grouping = kReportDays;
  int weekType = 0;    // setting 134
  int hitPercent = 0;  // setting 104
};

struct ReportResult {
  // 0 loaded, 1 cancelled (rows as far as read, not grouped), -1 a read failed,
  // -2 the database did not open (error holds Open's text).
  int status = 0;
  std::string error;
  std::vector<CStatRow> rows;
  // The database error boxes of the worker's connection, for the UI thread to show.
  std::vector<DeferredDatabaseUi::Box> errorBoxes;
};

using ReportDone = std::function<void(ReportResult)>;

// The worker's body: opens its own connection, loads, groups unless cancelled, closes
// the connection and hands the result to done (always exactly once). A database error
// makes the status -1 (or -2) and its box travels in the result.
void ReportDataThreadProc(const ReportRequest& request, const std::atomic<bool>& cancel,
                          const ReportDone& done);
