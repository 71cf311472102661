/*
 * Turns the running time, the product constants and database counts into About box text.
 * CStopwatch keeps its total in seconds and hands it to FormatStopwatchSeconds; both that function
 * and the row count print their numbers through Digits.
 */
#include "app/AboutInfo.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "db/Accounts.h"
#include "db/QDatabase.h"

namespace {

std::string Digits(std::int64_t value, int minWidth) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (static_cast<int>(text.size()) < minWidth) text.insert(0, minWidth - text.size(), '0');
  return text;
}

}  // namespace

std::string AboutProductLine() { return std::string(kProductName) + " " + kProductVersion; }

std::string FormatStopwatchSeconds(double seconds) {
  if (!(seconds > 0)) seconds = 0;  // NaN and negative times as 0
  // For 65.25 s this is 6525 hundredths: 1 minute with 525 left, which prints as "01:5.25".
  const auto hundredths = static_cast<std::int64_t>(std::llround(seconds * 100.0));
  const std::int64_t minutes = hundredths / 6000;
  const std::int64_t rest = hundredths % 6000;
  return Digits(minutes, 2) + ":" + Digits(rest / 100, 1) + "." + Digits(rest % 100, 2);
}

CStopwatch::CStopwatch(Now now) : now_(now ? std::move(now) : Now(&std::chrono::steady_clock::now)) {}

void CStopwatch::Start() {
  start_ = now_();
  running_ = true;
}

std::string CStopwatch::Format() {
  if (running_) {
    const auto now = now_();
    total_ += std::chrono::duration<double>(now - start_).count();
    // Moving the start to the moment just counted keeps the next call from adding the same span
    // twice.
    start_ = now;
  }
  return FormatStopwatchSeconds(total_);
}

std::string AboutDiagnosticsLine(QDatabase& db, const std::string& stopwatch) {
  return GetDatabaseCountsText(db) + "; " + stopwatch;
}

std::string StatsRowsText(QDatabase& db) {
  return "StatsRows: " + Digits(db.QueryInt("SELECT  COUNT(*) FROM [stats]"), 1);
}
