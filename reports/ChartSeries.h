#pragma once
// The chart tab's series: the chart value of a statistic column for one CStatRow, the
// period index of a day by subdivision, the day rows of a group grouped into chart
// values, the month estimate of Total Income, the logarithmic scale of the Sales:Raw
// and Sales:Unq ratios, the y label of every column, and the data worker that loads
// the groups' day rows on its own thread and connection (ChartDataThreadProc).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/StatRow.h"
#include "db/StatsQueries.h"
#include "reports/ChartModel.h"
#include "reports/TabHost.h"

class KeyProvider;

// Subdivisions of the "Break By:" list, in its order.
enum ChartSubdivision : int {
  kChartDays = 0,
  kChartWeeks = 1,
  kChartHalfMonths = 2,
  kChartMonths = 3,
  kChartQuarters = 4,
  kChartYears = 5,
};

// The column's chart value for one row: counts as they are, money / 10000, the
// logarithm of Sales:Raw and Sales:Unq (28, 29), $/Raw, $/Unq, CTR, eCPM (0 where the
// divisor is not positive) and Sales+Rebills. 0 for an unknown column.
double StatColumnValue(const CStatRow& row, int columnId);
// Money columns: 20, 30, 31, 32, 35, 38, 39, 40 (shown in the chart currency).
bool IsChartMoneyColumn(int columnId);
// The chart's x mode of a subdivision (weeks by the week type, setting 134).
int ChartXModeOf(int subdivision, int weekType);
// The period index of a day (the chart's and the time line's x axis).
int PeriodIndexOfDay(int subdivision, int day, int weekType);
// The last day of the period that begins on `first`.
int PeriodLastDayOf(int subdivision, int first, int weekType);

// Consecutive day rows grouped into one value per period. Weeks sum the daily values
// of their days; the other periods take the value of their summed rows.
ChartValues AggregateChartValues(const std::vector<CStatRow>& days, int subdivision, int columnId,
                                 int weekType);
// Total Income's month estimate of a group: the forecasts converted into `currency` at
// `day` and weighted, each product truncated, the sum / 10000.
double ChartMonthEstimate(const std::vector<TabForecast>& forecasts, int currency, int day);
// Sales:Raw and Sales:Unq: with B = ceil(largest value) + 1 every positive value v of
// every series becomes B - v. Returns B truncated to an integer.
double ApplyRatioBase(std::vector<ChartValues*> series);

// The y label of an axis value for a column: money in `currency` (4 decimals for the
// per-unit columns), ratios as "1:N" / "0:N" through the ratio base, CTR "%.2f%%",
// counts as plain numbers.
std::string ChartYLabel(int columnId, double value, int currency, double ratioBase);

// ---- the data worker ----

struct ChartGroupRequest {
  std::vector<StatsItem> items;
  std::vector<TabForecast> forecasts;
  std::string name;
};

struct ChartDataRequest {
  std::string folder;  // the data folder, with a trailing '/'
  std::shared_ptr<const KeyProvider> keys;
  std::vector<ChartGroupRequest> groups;
  int column = 20;
  int subdivision = kChartDays;
  int currency = 0;  // the chart currency
  int weekType = 0;
  int hitPercent = 0;
  int estimateDay = 0;  // the day whose rates convert the forecasts
};

struct ChartGroupResult {
  std::vector<CStatRow> rows;  // one per day, in the chart currency
  ChartValues values;
};

struct ChartDataResult {
  // 0 loaded, 1 stopped, -1 a read failed (the groups read so far), -2 the database
  // did not open (error holds Open's text).
  int status = 0;
  std::string error;
  std::vector<ChartGroupResult> groups;
  double ratioBase = 0;
  // The database error boxes of the worker's connection, for the UI thread to show.
  std::vector<DeferredDatabaseUi::Box> errorBoxes;
};

// Opens its own connection, loads every group until `stop` is set, groups the rows,
// adds the estimate and the ratio base, closes the connection and hands the result to
// done (always exactly once, on the calling thread). A database error makes the status
// -1 (or -2) and its box travels in the result.
void ChartDataThreadProc(const ChartDataRequest& request, const std::atomic<bool>& stop,
                         const std::function<void(ChartDataResult)>& done);
