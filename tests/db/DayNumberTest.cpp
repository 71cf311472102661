// Day numbers, today, period arithmetic and date formatting. None of it may depend on
// the time zone: the suite is also run with TZ set to zones far east and west of UTC.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "db/DayNumber.h"

namespace {

// Checks day numbers, which count days from 1970-01-01, with 0 doubling as "no date". Most tests
// walk a table of cases and name the current row with SCOPED_TRACE, and D turns calendar dates
// into the day numbers those tables hold. The tests of the current day install FakeNow as the
// clock, and it reads g_fake_ms, so a test sets that value before it asks for today. Expected
// results are fixed values, except where strftime serves as the reference for formatting.
int D(int y, int m, int d) { return DateToDayNumber(y, m, d); }

// Milliseconds since 1970 UTC. FakeNow reads this on each call, so a test can move the clock again
// without reinstalling it. The fixture does not reset it between tests, so a test sets its own
// time first.
std::atomic<std::int64_t> g_fake_ms{0};
std::chrono::system_clock::time_point FakeNow() {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(g_fake_ms.load()));
}

// Installs FakeNow before each test and passes nullptr afterwards, so that the fake clock does not
// stay installed for tests that run later in the same process.
class FakeClock : public ::testing::Test {
 protected:
  void SetUp() override { SetNowFunction(&FakeNow); }
  void TearDown() override { SetNowFunction(nullptr); }
  // Whole seconds only. A test that needs a fraction writes g_fake_ms itself.
  static void SetSeconds(std::int64_t s) { g_fake_ms = s * 1000; }
};

// ---- conversions ----

struct DateCase {
  int y, m, d;
  int day;
};

TEST(DayNumbers, GoldenDatesConvertBothWays) {
  // 2024-02-29 and 2024-03-01 are neighbours (19782, 19783) because 2024 is a leap year. 1900 is
  // not: its March 1 lies 59 days after January 1, at -25567 + 59 = -25508.
  const DateCase cases[] = {
      {1970, 1, 1, 0},        {1970, 1, 2, 1},        {1969, 12, 31, -1},
      {2000, 1, 1, 10957},    {2013, 10, 22, 16000},  {2024, 1, 31, 19753},
      {2024, 2, 1, 19754},    {2024, 2, 29, 19782},   {2024, 3, 1, 19783},
      {2024, 3, 5, 19787},    {2024, 3, 10, 19792},   {2024, 3, 31, 19813},
      {2024, 4, 15, 19828},   {2030, 12, 31, 22279},  {1900, 3, 1, -25508},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.day);
    EXPECT_EQ(DateToDayNumber(c.y, c.m, c.d), c.day);
    // The way back cannot work here, since DayNumberToDate(0) gives the empty date.
    if (c.day == 0) continue;  // day 0 is "no date"
    const CalendarDate back = DayNumberToDate(c.day);
    EXPECT_EQ(back.year, c.y);
    EXPECT_EQ(back.month, c.m);
    EXPECT_EQ(back.day, c.d);
  }
}

TEST(DayNumbers, NoDateAndInvalidDates) {
  EXPECT_TRUE(DayNumberToDate(0).IsEmpty());
  EXPECT_EQ(GetDateYear(0), 0);
  // An impossible date is not rolled over into the next month but gives 0, the same value as
  // 1970-01-01, so a caller cannot tell the two apart by the number.
  EXPECT_EQ(DateToDayNumber(2023, 2, 29), 0);
  EXPECT_EQ(DateToDayNumber(2024, 13, 1), 0);
  EXPECT_EQ(DateToDayNumber(2024, 4, 31), 0);
  EXPECT_EQ(DateToDayNumber(2024, 0, 10), 0);
  EXPECT_EQ(DateToDayNumber(0, 0, 0), 0);
}

TEST(DayNumbers, WeekDayIsRightBefore1970Too) {
  EXPECT_EQ(GetWeekDay(D(2024, 3, 10)), 0);  // Sunday
  EXPECT_EQ(GetWeekDay(D(2024, 3, 5)), 2);   // Tuesday
  EXPECT_EQ(GetWeekDay(0), 4);               // 1970-01-01, Thursday
  EXPECT_EQ(GetWeekDay(-1), 3);              // Wednesday
  EXPECT_EQ(GetWeekDay(D(1969, 12, 28)), 0);
  // The row that needs a corrected remainder: day -25567 plus 4 is -25563, which C++ % 7 turns
  // into -6, and adding 7 gives 1. Days -1 and -4 give 3 and 0 even without that correction.
  EXPECT_EQ(GetWeekDay(D(1900, 1, 1)), 1);   // Monday
}

// ---- today ----

TEST(Today, HourOffsetMovesTheDayBoundary) {
  // 1709625599 - 8 * 3600 = 1709596799, one second short of day 19787, which starts at 19787 *
  // 86400 = 1709596800.
  EXPECT_EQ(TodayDayAt(1709625599, -8), 19786);  // 2024-03-05 07:59:59 UTC
  EXPECT_EQ(TodayDayAt(1709625600, -8), 19787);  // 08:00:00 UTC
  EXPECT_EQ(TodayDayAt(1709596800, 0), 19787);   // 2024-03-05 00:00:00 UTC
  EXPECT_EQ(TodayDayAt(1709596799, 0), 19786);
  EXPECT_EQ(TodayDayAt(1709553600, 12), 19787);  // 2024-03-04 12:00:00 UTC + 12 h
  EXPECT_EQ(TodayDayAt(1709553599, 12), 19786);
}

TEST_F(FakeClock, TodayAndNowComeFromTheInjectedClock) {
  SetSeconds(1709625599);
  // At 07:59:59 UTC the offset of -8 hours still gives the day before, while the UTC day on the
  // next line is already 19787.
  EXPECT_EQ(GetTodayDay(-8), 19786);
  EXPECT_EQ(DayNumber::Today().value(), 19787);  // UTC, no offset
  SetSeconds(1709625600);
  EXPECT_EQ(GetTodayDay(-8), 19787);
  // Written directly, because SetSeconds would lose the 123 ms that the next check looks for.
  g_fake_ms = 1709625600123;
  EXPECT_EQ(NowMilliseconds(), 1709625600123);
}

TEST_F(FakeClock, ResultsDoNotDependOnTheTimeZone) {
  SetSeconds(1709625600);
  const char* old = std::getenv("TZ");
  // Copied before the first setenv, which may invalidate the text getenv points to. After that,
  // old serves only to tell whether TZ was set.
  const std::string saved = old ? old : "";
  std::string results[2];
  const char* zones[2] = {"Pacific/Kiritimati", "America/Los_Angeles"};
  for (int i = 0; i < 2; ++i) {
    setenv("TZ", zones[i], 1);
    // Makes the C library take over the new TZ, so that any use of local time would show in the
    // results.
    tzset();
    int first = 0, last = 0;
    // With today at 19787 this preset starts at 19786, the day before; that is the fourth number
    // in the expected text.
    GetPresetPeriodNow(-3, -8, 0, first, last);
    results[i] = std::to_string(GetTodayDay(-8)) + " " + std::to_string(DayNumber::Today().value()) +
                 " " + FormatDate(GetTodayDay(-8), "%c %U %V") + " " + std::to_string(first) +
                 " " + FormatShortDate(D(2024, 3, 5));
  }
  // An unset TZ is unset again rather than set to "", since the C library treats the two
  // differently. This comes before the comparisons, so later tests get the zone back even when
  // these fail.
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  EXPECT_EQ(results[0], results[1]);
  // Equal results could still both be wrong, so the text is checked too. %U is 09 because Sunday
  // weeks count from January 7; %V is 10 because the ISO week 1 of 2024 starts on January 1.
  EXPECT_EQ(results[0], "19787 19787 Tue Mar  5 00:00:00 2024 09 10 19786 3/5/2024");
}

// ---- periods ----

struct AddCase {
  int from;
  // 0 is days, 1 weeks, 2 months, 3 years and 4 half months.
  int unit;
  int n;
  int want;
};

TEST(AddPeriod, GoldenTable) {
  // An even number of half months moves whole months; an odd one adds a step of 15 days in a month
  // counted as 30, cut to the month's real end. March 10 minus 3 goes to February 10, then January
  // 25. January 31 counts as the 30th, so one step gives February 15, not 16. Month steps cut only
  // in the target month: January 31, 2025 minus 13 is December 31, not a day shortened by the
  // months between.
  const AddCase cases[] = {
      {D(2024, 1, 10), 4, 1, D(2024, 1, 25)},  {D(2024, 1, 20), 4, 1, D(2024, 2, 5)},
      {D(2024, 1, 31), 4, 1, D(2024, 2, 15)},  {D(2024, 2, 15), 4, 1, D(2024, 2, 29)},
      {D(2023, 2, 15), 4, 1, D(2023, 2, 28)},  {D(2024, 1, 20), 4, -1, D(2024, 1, 5)},
      {D(2024, 3, 10), 4, -1, D(2024, 2, 25)}, {D(2024, 1, 20), 4, 2, D(2024, 2, 20)},
      {D(2024, 1, 20), 4, 3, D(2024, 3, 5)},   {D(2024, 3, 10), 4, -3, D(2024, 1, 25)},
      {D(2024, 1, 31), 2, 1, D(2024, 2, 29)},  {D(2024, 3, 31), 2, -1, D(2024, 2, 29)},
      {D(2024, 5, 31), 2, -3, D(2024, 2, 29)}, {D(2024, 12, 31), 2, 2, D(2025, 2, 28)},
      {D(2024, 2, 29), 3, -1, D(2023, 2, 28)}, {D(2024, 2, 29), 3, 1, D(2025, 2, 28)},
      // across year ends
      {D(2024, 12, 20), 4, 1, D(2025, 1, 5)},  {D(2025, 1, 10), 4, -1, D(2024, 12, 25)},
      {D(2024, 11, 30), 2, 14, D(2026, 1, 30)}, {D(2025, 1, 31), 2, -13, D(2023, 12, 31)},
      {D(2024, 12, 30), 1, 1, D(2025, 1, 6)},  {D(2024, 12, 31), 0, 1, D(2025, 1, 1)},
      {D(2024, 3, 10), 1, -2, D(2024, 2, 25)},
  };
  for (const AddCase& c : cases) {
    SCOPED_TRACE(FormatDate(c.from, "%F") + " unit " + std::to_string(c.unit) + " n " +
                 std::to_string(c.n));
    // Compared as text so that a failure shows dates instead of bare day numbers.
    EXPECT_EQ(FormatDate(AddPeriod(c.from, c.unit, c.n), "%F"), FormatDate(c.want, "%F"));
  }
}

TEST(AddPeriod, CountZeroAndUnknownUnits) {
  const int day = D(2024, 1, 31);
  // January 31 would become the 30th if a count of 0 went through the half-month arithmetic, so 0
  // has to return the day untouched.
  for (int unit = 0; unit <= 4; ++unit) EXPECT_EQ(AddPeriod(day, unit, 0), day) << unit;
  EXPECT_EQ(AddPeriod(D(2024, 1, 20), 4, 0), D(2024, 1, 20));
  EXPECT_EQ(AddPeriod(day, 5, 1), 0);
  EXPECT_EQ(AddPeriod(day, -1, 1), 0);
}

TEST(AddPeriod, HugeCountsGiveNoDateInsteadOfOverflowing) {
  // The year 2000002024 still fits an int, but its day number does not.
  EXPECT_EQ(AddPeriod(D(2024, 1, 1), kPeriodYear, 2000000000), 0);
  EXPECT_EQ(AddPeriod(D(2024, 1, 1), kPeriodMonth, -2000000000), 0);
  // Here the product already overflows: 2000000000 * 7 is 14000000000, far above 2147483647.
  EXPECT_EQ(AddPeriod(2000000000, kPeriodWeek, 2000000000), 0);
}

struct BoundCase {
  const char* what;
  // The start and end functions share this signature, so one table can cover them.
  int (*fn)(int);
  int day;
  int want;
};

TEST(PeriodBounds, StartsAndEnds) {
  // The 15th closes the first half and the 16th opens the second. The December rows matter because
  // month 13 is no date: an end worked out as the day before the first of the next month has to
  // step into the next year.
  const BoundCase cases[] = {
      {"half start 15th", GetHalfMonthStartDay, D(2024, 2, 15), D(2024, 2, 1)},
      {"half end 15th", GetHalfMonthEndDay, D(2024, 2, 15), D(2024, 2, 15)},
      {"half start 16th", GetHalfMonthStartDay, D(2024, 2, 16), D(2024, 2, 16)},
      {"half end 16th", GetHalfMonthEndDay, D(2024, 2, 16), D(2024, 2, 29)},
      {"half end Dec", GetHalfMonthEndDay, D(2024, 12, 31), D(2024, 12, 31)},
      {"month start", GetMonthStartDay, D(2024, 2, 29), D(2024, 2, 1)},
      {"month end Feb", GetMonthEndDay, D(2024, 2, 10), D(2024, 2, 29)},
      {"month end Feb 2023", GetMonthEndDay, D(2023, 2, 1), D(2023, 2, 28)},
      {"month end Dec", GetMonthEndDay, D(2024, 12, 1), D(2024, 12, 31)},
      {"quarter start", GetQuarterStartDay, D(2024, 6, 30), D(2024, 4, 1)},
      {"quarter end Feb", GetQuarterEndDay, D(2024, 2, 15), D(2024, 3, 31)},
      {"quarter end Oct", GetQuarterEndDay, D(2024, 10, 1), D(2024, 12, 31)},
      {"quarter end Dec 31", GetQuarterEndDay, D(2024, 12, 31), D(2024, 12, 31)},
      {"year start", GetYearStartDay, D(2024, 12, 31), D(2024, 1, 1)},
      {"year end", GetYearEndDay, D(2024, 1, 1), D(2024, 12, 31)},
      {"before 1970", GetMonthEndDay, D(1969, 12, 5), D(1969, 12, 31)},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FormatDate(c.fn(c.day), "%F"), FormatDate(c.want, "%F"));
  }
}

struct WeekCase {
  int day;
  int type;
  int start;
};

TEST(PeriodBounds, WeekStartForBothWeekTypes) {
  // The 1970-01-01 rows start from day 0 and land on -3 and -4, so this function takes 0 as a real
  // Thursday and must round down below zero.
  const WeekCase cases[] = {
      {D(2024, 3, 10), 0, D(2024, 3, 4)},   // Sunday, Monday weeks: the Monday before
      {D(2024, 3, 10), 1, D(2024, 3, 10)},  // Sunday, Sunday weeks: itself
      {D(2024, 3, 11), 0, D(2024, 3, 11)},  {D(2024, 3, 11), 1, D(2024, 3, 10)},
      {D(2024, 3, 16), 0, D(2024, 3, 11)},  {D(2024, 3, 16), 1, D(2024, 3, 10)},
      {D(2025, 1, 1), 0, D(2024, 12, 30)},  {D(2025, 1, 1), 1, D(2024, 12, 29)},
      {D(1970, 1, 1), 0, D(1969, 12, 29)},  {D(1970, 1, 1), 1, D(1969, 12, 28)},
      {D(2024, 3, 10), 7, D(2024, 3, 10)},  // any non-zero type is Sunday weeks
  };
  for (const WeekCase& c : cases) {
    SCOPED_TRACE(FormatDate(c.day, "%F") + " type " + std::to_string(c.type));
    EXPECT_EQ(GetWeekStartDay(c.day, c.type), c.start);
  }
}

// ---- the download window's DayNumber ----

TEST(DayNumberClass, CalendarParts) {
  const DayNumber d(2024, 2, 10);
  EXPECT_EQ(d.value(), D(2024, 2, 10));
  EXPECT_EQ(d.Year(), 2024);
  EXPECT_EQ(d.Month(), 2);
  EXPECT_EQ(d.Day(), 10);
  EXPECT_EQ(d.MonthStart(), DayNumber(2024, 2, 1));
  EXPECT_EQ(d.MonthEnd(), DayNumber(2024, 2, 29));
  EXPECT_EQ(DayNumber(2024, 12, 5).MonthEnd(), DayNumber(2024, 12, 31));
  EXPECT_EQ(d.NextYear(), DayNumber(2025, 2, 10));
  // Unlike AddPeriod, which moves February 29 to February 28 of the next year, NextYear gives no
  // date.
  EXPECT_EQ(DayNumber(2024, 2, 29).NextYear().value(), 0);
  EXPECT_EQ(DayNumber(2023, 2, 29).value(), 0);
}

struct FormatCase {
  int day;
  const char* format;
  const char* want;
};

TEST(DayNumberClass, FormatWithoutTheLocale) {
  // %e pads with a space, %# and %- drop the leading zero, and an unknown conversion or a lone %
  // at the end is copied as it stands. A day has no time, so the clock parts show midnight, which
  // is 12 AM.
  const FormatCase cases[] = {
      {D(2022, 1, 9), "%Y-%m-%d", "2022-01-09"},
      {D(2024, 3, 5), "%d.%m.%y", "05.03.24"},
      {D(2024, 3, 5), "%b %d, %Y", "Mar 05, 2024"},
      {D(2024, 3, 5), "%A, %B %e", "Tuesday, March  5"},
      {D(2024, 3, 5), "%#d/%#m/%Y", "5/3/2024"},
      {D(2024, 3, 5), "%-d.%-m.", "5.3."},
      {D(2024, 3, 5), "%Y %b %d (%a)", "2024 Mar 05 (Tue)"},
      {D(2024, 12, 31), "%j", "366"},
      {D(2024, 3, 5), "%H:%M:%S %p %I", "00:00:00 AM 12"},
      {D(2024, 3, 5), "100%%", "100%"},
      {D(2024, 3, 5), "%Q%", "%Q%"},
      {D(2024, 3, 5), "", ""},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(DayNumber(c.day).Format(c.format), c.want);
  }
}

TEST(DayNumberClass, FormatLongerThanTheBufferIsEmpty) {
  const DayNumber d(2024, 3, 5);
  EXPECT_EQ(d.Format(std::string(99, 'x')), std::string(99, 'x'));
  EXPECT_EQ(d.Format(std::string(100, 'x')), "");
  // The limit is on the result, not on the format: 30 characters plus ten times "Tuesday" make
  // 100, one more than fits. The result is then empty, not cut short.
  EXPECT_EQ(d.Format(std::string(30, 'x') + "%A%A%A%A%A%A%A%A%A%A"), "");  // 100 characters
  EXPECT_EQ(d.Format(std::string(29, 'x') + "%A%A%A%A%A%A%A%A%A%A").size(), 99u);
}

// Every standard conversion agrees with the C library's strftime in the "C" locale
// (the test's oracle only) over days around year, month and week boundaries.
TEST(DayNumberClass, ConversionsMatchStrftimeOfTheCLocale) {
  const char* formats[] = {"%a %A %b %B %h", "%C %d %D %e %F", "%g %G %V", "%j %m %u %w",
                           "%U %W", "%x %X %T %R %r", "%y %Y %p %I %H %M %S", "%c", "%n%t%%"};
  std::vector<int> days;
  for (int y = 1969; y <= 2031; ++y) {
    // Around 1970 this includes day 0 and negative days, so FormatDate has to write day 0 as
    // January 1, 1970 rather than as an empty text.
    for (int day = -7; day <= 7; ++day) days.push_back(D(y, 1, 1) + day);
    days.push_back(D(y, 3, 1));
    days.push_back(D(y, 7, 15));
  }
  for (int day : days) {
    std::tm tm{};
    // Widened before multiplying, since an int product would overflow from day 24856 on. gmtime_r
    // keeps the time zone out of the reference.
    const std::time_t t = static_cast<std::time_t>(day) * 86400;
    gmtime_r(&t, &tm);
    for (const char* f : formats) {
      char buffer[200];
      const std::size_t n = std::strftime(buffer, sizeof buffer, f, &tm);
      // ASSERT stops at the first mismatch; one wrong conversion could otherwise fail on each of
      // the 1071 days.
      ASSERT_EQ(FormatDate(day, f), std::string(buffer, n)) << f << " day " << day;
    }
  }
}

// ---- typed dates ----

// What the user types into any date field: the shown form M/D/YYYY and M/D/YY (YY
// 00-69 this century, 70-99 the last), refused outside 1/2/1970 .. 12/31/2099 or when
// the text is no date, with words that name the text and say what to type.
TEST(TypedDates, ReadAsShownOrRefusedWithWords) {
  const std::string notADate = "is not a date. Type a date as M/D/YYYY, for example 11/20/2026.";
  const std::string outside = "lies outside the dates Zembo Stats keeps. Type a date from 1/2/1970 to 12/31/2099.";
  struct Case {
    const char* text;
    int day;             // 0: refused
    std::string reason;  // the words after the quoted text
  } cases[] = {
      {"11/20/2026", D(2026, 11, 20), ""},
      {"11/20/26", D(2026, 11, 20), ""},
      {" 11/20/2026 ", D(2026, 11, 20), ""},
      {"1/2/70", 1, ""},
      {"12/31/69", D(2069, 12, 31), ""},
      {"12/31/99", D(1999, 12, 31), ""},
      {"12/31/2099", D(2099, 12, 31), ""},
      {"2/29/2024", D(2024, 2, 29), ""},
      {"13/45/2026", 0, notADate},
      {"abc", 0, notADate},
      {"2/29/2023", 0, notADate},
      {"11/20/0002x", 0, notADate},
      {"1/1/1850", 0, outside},
      {"1/1/1970", 0, outside},  // day 0 means "no date"
      {"1/1/70", 0, outside},
      {"1/1/2100", 0, outside},
      {"11/20/0002", 0, outside},
  };
  // Text that cannot be read as a date and a readable date out of range get different words.
  // 11/20/0002 has a four-digit year and means year 2, not 2002, so it is outside, while the
  // trailing x makes the other one no date.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<int> day = ParseDateText(c.text);
    if (c.day) {
      // An empty optional equals no int, so a date refused by mistake fails here without being
      // dereferenced.
      EXPECT_EQ(day, c.day);
      EXPECT_EQ(DateTextError(c.text), "");
    } else {
      EXPECT_EQ(day, std::nullopt);
      std::string shown = c.text;
      while (!shown.empty() && shown.back() == ' ') shown.pop_back();
      EXPECT_EQ(DateTextError(c.text), "\"" + shown + "\" " + c.reason);
    }
  }
  EXPECT_EQ(FirstTextDay(), 1);
  EXPECT_EQ(LastTextDay(), D(2099, 12, 31));
}

}  // namespace
