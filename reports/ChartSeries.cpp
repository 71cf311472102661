#include "reports/ChartSeries.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>

#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/KeyProvider.h"
#include "db/StatsData.h"
#include "reports/Formatting.h"

namespace {

double Money(std::int64_t amount) { return static_cast<double>(amount) / 10000.0; }

// Sales:Raw and Sales:Unq as a logarithm: more hits per sale lie lower. Counters that
// are not positive take no logarithm (a negative correction would give NaN).
double LogRatio(std::int64_t sales, std::int64_t hits) {
  if (sales > 0 && hits > 0)
    return 1 - std::log10(static_cast<double>(sales) / static_cast<double>(hits));
  if (sales <= 0 && hits > 0) return -1 - std::log10(static_cast<double>(hits));
  return 0;
}

double PerUnit(std::int64_t amount, std::int64_t count) {
  return count > 0 ? Money(amount) / static_cast<double>(count) : 0;
}

std::int64_t ToFixed(double value) {
  const double scaled = value * 10000.0;
  if (!(std::fabs(scaled) < 9.2e18)) return 0;
  return std::llround(scaled);
}

std::string RatioText(std::int64_t sales, double hits) {
  std::string text;
  std::int64_t value = 0;
  const std::int64_t n = hits < 9.2e18 ? static_cast<std::int64_t>(std::trunc(hits + 1e-9)) : INT64_MAX;
  FormatRatioColumn(&text, value, sales, n, -1, false, std::nullopt);
  return text;
}

}  // namespace

double StatColumnValue(const CStatRow& r, int columnId) {
  const int index = FindStatField(columnId);
  if (index < 0) return 0;
  const CStatFieldDef& field = kStatFields[index];
  if (field.kind == kStatCount) return static_cast<double>(r.Counter(field.first));
  if (field.kind == kStatMoney) return Money(r.Counter(field.first));
  switch (columnId) {
    case 28:
      return LogRatio(r.salesNum, r.rawHits);
    case 29:
      return LogRatio(r.salesNum, r.unHits);
    case 30:
      return PerUnit(r.totalAmt, r.rawHits);
    case 31:
      return PerUnit(r.totalAmt, r.unHits);
    case 32:
      return PerUnit(r.totalAmt, r.salesNum);
    case 34:
      return r.impressions > 0 ? static_cast<double>(r.rawHits) * 100.0 / static_cast<double>(r.impressions)
                               : 0;
    case 35:
      return r.impressions > 0
                 ? (static_cast<double>(r.totalAmt) / 10.0) / static_cast<double>(r.impressions)
                 : 0;
    case 36:
      return static_cast<double>(r.salesNum) + static_cast<double>(r.rebillNum);
    default:
      return 0;
  }
}

bool IsChartMoneyColumn(int id) {
  switch (id) {
    case 20:
    case 30:
    case 31:
    case 32:
    case 35:
    case 38:
    case 39:
    case 40:
      return true;
    default:
      return false;
  }
}

int ChartXModeOf(int subdivision, int weekType) {
  switch (subdivision) {
    case kChartWeeks:
      return weekType == 0 ? kXWeekMonday : kXWeekSunday;
    case kChartHalfMonths:
      return kXHalfMonth;
    case kChartMonths:
      return kXMonth;
    case kChartQuarters:
      return kXQuarter;
    case kChartYears:
      return kXYear;
    default:
      return kXDay;
  }
}

int PeriodIndexOfDay(int subdivision, int day, int weekType) {
  return ChartPeriodOfDay(ChartXModeOf(subdivision, weekType), day);
}

int PeriodLastDayOf(int subdivision, int first, int weekType) {
  const int mode = ChartXModeOf(subdivision, weekType);
  return ChartPeriodLastDay(mode, ChartPeriodOfDay(mode, first));
}

ChartValues AggregateChartValues(const std::vector<CStatRow>& days, int subdivision, int columnId,
                                 int weekType) {
  ChartValues out;
  if (days.empty()) return out;
  out.first = PeriodIndexOfDay(subdivision, days.front().sDate, weekType);
  // Each bucket lands at its own period, so a gap in the rows cannot shift later values.
  const auto put = [&out](int index, double value) {
    const int i = index - out.first;
    if (i < 0) return;
    if (static_cast<std::size_t>(i) >= out.values.size()) out.values.resize(i + 1, 0.0);
    out.values[i] += value;
  };
  if (subdivision == kChartDays) {
    for (const CStatRow& r : days) put(r.sDate, StatColumnValue(r, columnId));
    return out;
  }
  if (subdivision == kChartWeeks) {
    for (const CStatRow& r : days)
      put(PeriodIndexOfDay(subdivision, r.sDate, weekType), StatColumnValue(r, columnId));
    return out;
  }
  std::size_t i = 0;
  while (i < days.size()) {
    const int start = days[i].sDate;
    const int end = PeriodLastDayOf(subdivision, start, weekType);
    CStatRow sum(start);
    while (i < days.size() && days[i].sDate >= start && days[i].sDate <= end) {
      sum.Add(days[i], kAllCounters, false, -2, -2);
      ++i;
    }
    put(PeriodIndexOfDay(subdivision, start, weekType), StatColumnValue(sum, columnId));
  }
  return out;
}

double ChartMonthEstimate(const std::vector<TabForecast>& forecasts, int currency, int day) {
  std::int64_t sum = 0;
  for (const TabForecast& f : forecasts) {
    const double factor = f.currency == currency ? 1.0 : GetExchangeFactor(day, currency, f.currency);
    const double product = static_cast<double>(f.amount) * factor * static_cast<double>(f.weight) / 10000.0;
    if (std::fabs(product) < 9.2e18) sum += static_cast<std::int64_t>(product);
  }
  return static_cast<double>(sum) / 10000.0;
}

double ApplyRatioBase(std::vector<ChartValues*> series) {
  double largest = std::numeric_limits<double>::min();
  for (const ChartValues* s : series)
    for (double v : s->values) largest = std::max(largest, v);
  const double base = std::ceil(largest) + 1;
  for (ChartValues* s : series)
    for (double& v : s->values)
      if (v > 0) v = base - v;
  return std::trunc(base);
}

std::string ChartYLabel(int columnId, double value, int currency, double ratioBase) {
  switch (columnId) {
    case 20:
    case 38:
    case 39:
    case 40:
      return FormatCurrencyAmount(currency, ToFixed(value), -1, false);
    case 30:
    case 31:
    case 32:
    case 35:
      return FormatCurrencyAmount(currency, ToFixed(value), 4, false);
    case 28:
    case 29:
      if (value > 0) {
        const double c = ratioBase - value;
        if (c < 1) return {};
        return RatioText(1, std::pow(10.0, c - 1));
      }
      if (value < 0) return RatioText(0, std::pow(10.0, std::fabs(value) - 1));
      return RatioText(0, 0);
    case 34: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
      return r.ec == std::errc() ? std::string(buf, r.ptr) + "%" : std::string("#");
    }
    default:
      return FormatCurrencyAmount(-1, ToFixed(value), -1, false);
  }
}

void ChartDataThreadProc(const ChartDataRequest& request, const std::atomic<bool>& stop,
                         const std::function<void(ChartDataResult)>& done) {
  ChartDataResult result;
  DeferredDatabaseUi boxes;
  {
    CStatsData db(DbErrorPolicy::Report, &boxes);
    result.error = request.keys ? db.Open(request.folder, *request.keys) : "no keys";
    if (!result.error.empty()) {
      result.status = -2;
    } else {
      for (const ChartGroupRequest& group : request.groups) {
        if (stop.load()) break;
        ChartGroupResult g;
        try {
          if (LoadStatsForItems(db, g.rows, request.currency, 0, 0, group.items, request.hitPercent,
                                &stop) == -1)
            result.status = -1;
        } catch (const std::exception& e) {
          // A failed load leaves the group without rows.
          g.rows.clear();
          result.status = -1;
          result.error = e.what();
        }
        g.values = AggregateChartValues(g.rows, request.subdivision, request.column, request.weekType);
        g.values.name = group.name;
        if (request.column == 20 && request.subdivision == kChartMonths && !g.rows.empty()) {
          g.values.hasEstimate = true;
          g.values.estimate = ChartMonthEstimate(group.forecasts, request.currency, request.estimateDay);
        }
        result.groups.push_back(std::move(g));
      }
      if (result.status == 0 && !boxes.empty()) result.status = -1;
      if (stop.load()) {
        result.status = 1;
      } else if (request.column == 28 || request.column == 29) {
        std::vector<ChartValues*> series;
        for (ChartGroupResult& g : result.groups) series.push_back(&g.values);
        result.ratioBase = ApplyRatioBase(series);
      }
    }
    db.Close();
  }
  result.errorBoxes = boxes.boxes();
  if (done) done(std::move(result));
}
