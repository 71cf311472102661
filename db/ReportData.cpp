#include "db/ReportData.h"

#include <exception>

#include "db/KeyProvider.h"
#include "db/StatsData.h"

void ReportDataThreadProc(const ReportRequest& request, const std::atomic<bool>& cancel,
                          const ReportDone& done) {
  ReportResult result;
  DeferredDatabaseUi boxes;
  {
    CStatsData db(DbErrorPolicy::Report, &boxes);
    result.error = request.keys ? db.Open(request.folder, *request.keys) : "no keys";
    if (!result.error.empty()) {
      result.status = -2;
    } else {
      try {
        result.status =
            LoadStatsForItems(db, result.rows, request.currency, request.first, request.last,
                              request.items, request.hitPercent, &cancel);
      } catch (const std::exception& e) {
        result.status = -1;
        result.error = e.what();
      }
      if (result.status == 0 && !boxes.empty()) result.status = -1;
      if (cancel.load()) result.status = 1;
      if (result.status == 0) {
        std::vector<CStatRow> grouped;
        switch (request.grouping) {
          case kReportWeeks:
            AggregateStatsByWeek(grouped, result.rows, request.weekType);
            break;
          case kReportHalfMonths:
            AggregateStatsByHalfMonth(grouped, result.rows);
            break;
          case kReportMonths:
            AggregateStatsByMonth(grouped, result.rows);
            break;
          case kReportQuarters:
            AggregateStatsByQuarter(grouped, result.rows);
            break;
          case kReportYears:
            AggregateStatsByYear(grouped, result.rows);
            break;
          default:
            grouped = std::move(result.rows);
            break;
        }
        result.rows = std::move(grouped);
      }
    }
    db.Close();
  }
  result.errorBoxes = boxes.boxes();
  if (done) done(std::move(result));
}

