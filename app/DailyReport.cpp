/*
 * Works out when the daily report is due and builds and queues it. DailyReportTimerMs reads the
 * settings and gives the wait; SendDailyReport takes the time once, so the days covered and the
 * printed time agree, passes it to BuildDailyReport and hands the result to the mail queue.
 */
#include "app/DailyReport.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include "app/MailQueue.h"
#include "app/Notifications.h"
#include "db/DayNumber.h"
#include "db/ProgramItems.h"
#include "db/ResString.h"
#include "db/StatInfo.h"
#include "db/StatsData.h"
#include "reports/Formatting.h"

namespace {

constexpr int kSettingMainCurrency = 106;
constexpr int kSettingHitPercent = 104;
constexpr int kSettingMailTo = 116;
constexpr int kSettingReportOn = 126;
constexpr int kSettingReportTime = 127;
constexpr int kReportDays = 8;

std::string ReplaceAll(std::string text, std::string_view what, std::string_view with) {
  // The search resumes behind the inserted text, so a replacement that contains `what` is not
  // expanded again. `what` must not be empty, as an empty string is found at every position and
  // the loop would not end.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

}  // namespace

int DailyReportDelaySeconds(int now, int target, bool nextDay) {
  // At 36000 (10:00) with a target of 32400 (9:00) the wait is 118800 - 36000 = 82800 seconds, or
  // 23 hours. nextDay forces tomorrow even when today's time is still ahead.
  if (now >= target || nextDay) target += 86400;
  return std::max(target - now, 5);
}

int LocalSecondsOfDay(std::int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  localtime_r(&t, &local);
  return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

std::optional<int> DailyReportTimerMs(const CStatInfoList& settings, std::int64_t unixSeconds, bool nextDay) {
  if (GetSettingInt(settings, kSettingReportOn, 0) == 0) return std::nullopt;
  const int delay =
      DailyReportDelaySeconds(LocalSecondsOfDay(unixSeconds), GetSettingInt(settings, kSettingReportTime, 0), nextDay);
  // Fits an int for a report time within one day: the longest wait is 172799 seconds, or 172799000
  // ms.
  return delay * 1000;
}

int DailyReportNewestDay(std::int64_t unixSeconds) {
  const std::int64_t shifted = unixSeconds - 43200;
  std::int64_t day = shifted / 86400;
  // C++ division rounds toward zero, so a negative remainder needs one day less. At 43199 the
  // shifted time is -1 and the result 0; at 43200 it is 1.
  if (shifted % 86400 < 0) --day;
  return static_cast<int>(day + 1);
}

DailyReportMail BuildDailyReport(CStatsData& db, const CStatInfoList& settings, std::int64_t unixSeconds,
                                 int language) {
  const int mainCurrency = GetSettingInt(settings, kSettingMainCurrency, 0);
  const int hitPercent = GetSettingInt(settings, kSettingHitPercent, 0);
  const std::string lineTemplate = LoadHtmlResource(notifyres::kReportLine, language);
  const std::string rowTemplate = LoadHtmlResource(notifyres::kReportRow, language);

  std::vector<CItemDesc> items;
  LoadProgramItems(db, items, false);

  std::string text, rows;
  const int newest = DailyReportNewestDay(unixSeconds);
  // Newest day first: with newest 20000 the days run from 20000 down to 19993. A day without
  // figures still gets its line and table row.
  for (int d = newest; d > newest - kReportDays; --d) {
    CStatRow sum(d);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!items[i].IsTopLevelProgram()) continue;
      std::vector<CStatRow> day{CStatRow(d)};
      LoadSubAccountStats(db, day, items, i, d, d, hitPercent, true);
      // Each account is loaded into a fresh row and converted from its own currency before it
      // joins the sum, so accounts in different currencies can be added up.
      sum.Add(day.front(), kAllCounters, false, mainCurrency, items[i].program.currency);
    }
    text += FillStatPlaceholders(lineTemplate, mainCurrency, sum, false);
    rows += FillStatPlaceholders(rowTemplate, mainCurrency, sum, true);
  }

  DailyReportMail mail;
  mail.to = GetSettingText(settings, kSettingMailTo);
  mail.subject = LoadResString(notifyres::kSubjectReport);
  const std::string time = FormatLocalDateTime(unixSeconds);
  // The body goes in before the time, so a "{time}" inside the row template is filled as well.
  mail.html = ReplaceAll(ReplaceAll(LoadHtmlResource(notifyres::kReportPage, language), "{body}", rows), "{time}", time);
  mail.text = ReplaceAll(text, "{time}", time);
  return mail;
}

void SendDailyReport(CStatsData& db, const CStatInfoList& settings, CMailQueue& mail, int language) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(CurrentTime().time_since_epoch()).count();
  const DailyReportMail report = BuildDailyReport(db, settings, now, language);
  mail.Enqueue(report.to, report.subject, report.text, report.html);
}
