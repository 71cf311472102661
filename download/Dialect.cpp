/*
 * Supplies the hooks through which the two dialects differ in code rather than data: the current
 * day number and the message for a failing table cell. DialectToday reads the clock once and
 * passes that time to the dialect's own hook.
 */
#include "download/Dialect.h"

#include <ctime>

#include "db/DayNumber.h"
#include "download/TextFields.h"

namespace window_dialect {

// floor rounds towards the past, so a time before 1970 still falls on its own day.
int Today(std::chrono::system_clock::time_point now, TodayUse) {
  const auto days = std::chrono::floor<std::chrono::days>(now);
  return static_cast<int>(days.time_since_epoch().count());
}

std::string FailingCellText(const FailingCell& cell) {
  std::string text = "{";
  text += cell.valueText;
  text += "} *P c=" + std::to_string(cell.column) + "," + std::to_string(cell.row);
  if (cell.dump) text += " {{" + Base64Dump(cell.cellText) + "}} ";
  return text;
}

}  // namespace window_dialect

namespace helper_dialect {

int Today(std::chrono::system_clock::time_point now, TodayUse use) {
  // For variables the day changes at noon UTC: at 11:00 on 3 January 1970, (212400 - 43200) /
  // 86400 gives 1, the day before.
  const std::int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Should localtime_r fail, payouts fall through to the UTC calculation below.
  if (use == TodayUse::Payouts) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&t, &local)) return DateToDayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  }
  // Twelve hours back, truncated as the division of the seconds.
  return static_cast<int>((seconds - 43200) / 86400);
}

std::string FailingCellText(const FailingCell& cell) {
  std::string text = "*P c=" + std::to_string(cell.column) + "," + std::to_string(cell.row) + " {{";
  text += cell.valuePattern;
  text += "}}";
  return text;
}

}  // namespace helper_dialect

int DialectToday(const Dialect& dialect, TodayUse use) { return dialect.today(CurrentTime(), use); }
