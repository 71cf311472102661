#include "download/Dialect.h"

#include "db/DayNumber.h"
#include "download/TextFields.h"

namespace window_dialect {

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

int DialectToday(const Dialect& dialect, TodayUse use) { return dialect.today(CurrentTime(), use); }
