#pragma once
// The daily e-mail report: when timer 3 fires (setting 126 on, setting 127 seconds after
// local midnight, never sooner than 5 s), and the report of the last eight days: per
// day the sum over all top-level accounts, converted into the main currency (setting
// 106), as text lines and as an HTML table, mailed to setting 116.
//
// The timer follows the local clock (TZ), not the statistics day's hour offset. The
// report's newest day is the one that has begun at UTC+12: floor((now - 43200) / 86400)
// + 1. Runs on the UI thread; only the mail leaves it.
#include <cstdint>
#include <optional>
#include <string>

class CMailQueue;
class CStatInfoList;
class CStatsData;

// Seconds from `now` (seconds after local midnight) to the report time `target`:
// tomorrow's when now >= target or `nextDay`; at least 5.
int DailyReportDelaySeconds(int now, int target, bool nextDay);
// Seconds after local midnight of a time (localtime_r: the process's TZ).
int LocalSecondsOfDay(std::int64_t unixSeconds);
// Timer 3's delay in milliseconds at `unixSeconds`; none when setting 126 is 0 (the
// timer is killed then).
std::optional<int> DailyReportTimerMs(const CStatInfoList& settings, std::int64_t unixSeconds, bool nextDay);

// The newest day of the report at `unixSeconds` (signed floor division).
int DailyReportNewestDay(std::int64_t unixSeconds);

struct DailyReportMail {
  std::string to, subject, text, html;
};
// The report at `unixSeconds` (templates 201-203 of the language, string 144).
DailyReportMail BuildDailyReport(CStatsData& db, const CStatInfoList& settings, std::int64_t unixSeconds,
                                 int language = 1033);
// Builds the report for now (CurrentTime) and queues it.
void SendDailyReport(CStatsData& db, const CStatInfoList& settings, CMailQueue& mail, int language = 1033);
