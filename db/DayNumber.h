#pragma once
// Day numbers, today, periods and period labels.
//
// A day number is a signed 32-bit count of days since 1970-01-01 in the proleptic
// Gregorian calendar, taken as a UTC calendar date; day 1 is 1970-01-02 and 0 also
// means "no date". Calendar arithmetic goes through std::chrono (sys_days,
// year_month_day); nothing here reads the time zone, the C locale or LC_TIME, so the
// results are the same under every TZ. Week type 0: weeks begin on Monday; any other
// value: on Sunday. The current time comes from one replaceable clock (tests set it).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// ---- clock ----

using NowFunction = std::chrono::system_clock::time_point (*)();
// The program's current time: the system clock unless a test replaced it.
std::chrono::system_clock::time_point CurrentTime();
// Replaces the clock for the whole process; nullptr restores the system clock.
void SetNowFunction(NowFunction now);

// Milliseconds since 1970-01-01 00:00 UTC.
std::int64_t NowMilliseconds();
// (unixSeconds + hourOffset x 3600) / 86400, truncated (64-bit).
int TodayDayAt(std::int64_t unixSeconds, int hourOffset);
// Today by the user's hour offset (setting 108, -12..12): TodayDayAt(now, hourOffset).
int GetTodayDay(int hourOffset);

// ---- calendar dates ----

struct CalendarDate {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  bool IsEmpty() const { return year == 0 && month == 0 && day == 0; }
};

// The day number of a date; 0 when the date does not exist.
int DateToDayNumber(int year, int month, int day);
// The date of a day number; the empty date for day 0.
CalendarDate DayNumberToDate(int day);
int GetDateYear(int day);   // 0 for day 0
int GetDateMonth(int day);  // 0 for day 0
int GetDateDay(int day);    // 0 for day 0
// 0 Sunday .. 6 Saturday: (day + 4) floor-mod 7, valid before 1970 as well.
int GetWeekDay(int day);

// ---- periods ----

enum PeriodUnit : int {
  kPeriodDay = 0,
  kPeriodWeek = 1,
  kPeriodMonth = 2,
  kPeriodYear = 3,
  kPeriodHalfMonth = 4,
};

// The day `count` units after `day` (before it for a negative count); 0 for an
// unknown unit or a result outside the calendar. Months and years keep the day of the
// month, else take the month's last day; a half month moves between the halves 1-15
// and 16-end (10 Jan + 1 = 25 Jan, 31 Jan + 1 = 15 Feb, 15 Feb + 1 = last of Feb).
int AddPeriod(int day, int unit, int count);

int GetMonthStartDay(int day);
int GetMonthEndDay(int day);
int GetHalfMonthStartDay(int day);  // the 1st or the 16th
int GetHalfMonthEndDay(int day);    // the 15th or the month's last day
int GetQuarterStartDay(int day);
int GetQuarterEndDay(int day);
int GetYearStartDay(int day);
int GetYearEndDay(int day);
// Monday on or before the day (type 0; a Sunday belongs to the week of the Monday
// before), or the Sunday on or before it (other types).
int GetWeekStartDay(int day, int weekType);

// Week number of the week containing the day, and the year it is counted in. Type 0:
// ISO 8601 week and week-based year. Other types: the strftime "%U" week (Sunday
// weeks, days before the year's first Sunday are week 0); a week 0 counts as the last
// week of the previous year (the "%U" of 31 December before).
int GetWeekNumber(int day, int weekType, int& year);

// ---- period presets ----

// Codes: -1 today, -2 yesterday, -7 tomorrow, -3 this week, -4 last week, -5 this
// month, -6 last month, -107 / -114 / -130 the last 7 / 14 / 30 days (ending
// tomorrow). Sets the range for `today`; for any other code both days are `today` and
// the result is false.
bool GetPresetPeriod(int code, int today, int weekType, int& first, int& last);
// The same for GetTodayDay(hourOffset) (settings 108 and 134 passed by the caller).
bool GetPresetPeriodNow(int code, int hourOffset, int weekType, int& first, int& last);
// The preset's caption from the string table; empty for other codes.
std::string GetPeriodPresetName(int code);

// ---- texts ----

// The program's short date, English "M/D/YYYY"; empty for day 0.
std::string FormatShortDate(int day);

// The days a date typed or read from a file may name: 1/2/1970 (day 1; day 0 is "no
// date") to 12/31/2099.
int FirstTextDay();
int LastTextDay();
// A date text to its day number, the one reader of every date the user types and of
// the report's CSV files: M/D/YYYY and M/D/YY (also with '-' or '.'; YY 00-69 is
// 2000-2069, 70-99 is 1970-1999), YYYY-MM-DD or YYYY/M/D, "Mar 5, 2024", "March 5
// 2024", "5 Mar 2024", optionally led by a weekday name and followed by a time of day
// (ignored). nullopt for anything else, a date that does not exist, and days outside
// FirstTextDay .. LastTextDay.
std::optional<int> ParseDateText(std::string_view text);
// Why ParseDateText refuses the text, in words for the user: not a date (with the form
// to type) or a date outside the program's days (with the range). Empty when it reads
// the text.
std::string DateTextError(std::string_view text);
// strftime-style formatting of midnight UTC of the day with the program's own English
// tables (C locale names). Conversions: %a %A %b %B %c %C %d %D %e %F %g %G %h %H %I
// %j %m %M %n %p %r %R %S %t %T %u %U %V %w %W %x %X %y %Y %z %Z %%. The flags '#'
// and '-' drop leading zeros and blanks of numbers; the modifiers 'E' and 'O' are
// accepted and ignored. Any other conversion is copied as written.
std::string FormatDate(int day, std::string_view format);
// The same with the conversion set of the download programs' date formats (the Windows
// C runtime's): as above, except %c is "%m/%d/%y %H:%M:%S" and %Z is "UTC", only '#'
// is a flag, and an unknown conversion or a trailing '%' fails (false, `out` unchanged).
bool FormatDateStrict(int day, std::string_view format, std::string& out);
// A period's label: one day: FormatShortDate; 7 days (last - first = 6): string 195
// ("%d-W%d") with the year and week number of the week containing `first`; a whole
// calendar month: string 196 ("%b %Y") as a date format; anything else: empty.
std::string FormatPeriodLabel(int first, int last, int weekType);

// Writes the decimal digits of value backwards so that the last digit lies just
// before `end`; returns the position of the first digit ("0" for 0). No terminator.
char* UIntToDecimalReverse(char* end, std::uint32_t value);

// ---- the download window's day numbers ----

// A day number as a value with the calendar operations the download programs use.
class DayNumber {
 public:
  constexpr DayNumber() = default;
  constexpr explicit DayNumber(int day) : day_(day) {}
  // 0 when the date does not exist.
  DayNumber(int year, int month, int day) : day_(DateToDayNumber(year, month, day)) {}

  // Today's UTC date (no hour offset).
  static DayNumber Today();

  int value() const { return day_; }
  int Year() const;
  int Month() const;  // 1..12
  int Day() const;
  DayNumber MonthStart() const;
  DayNumber MonthEnd() const;
  // Same month and day a year later; 0 when that date does not exist (29 February).
  DayNumber NextYear() const;
  // FormatDate of the day; empty when the text would not fit 99 characters.
  std::string Format(std::string_view format) const;

  friend bool operator==(DayNumber, DayNumber) = default;

 private:
  int day_ = 0;
};
