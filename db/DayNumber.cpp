/*
 * Turns calendar dates into day counts and back, and builds everything else on that count: weeks,
 * periods, presets, labels, date reading and date formatting. YmdOf and DayOf are the bridge to
 * std::chrono, so period code unpacks a day, changes year, month or day, and packs it again. The
 * number 0 plays two parts: DayNumberToDate takes it as no date, while code that calls YmdOf
 * directly takes it as 1 January 1970. Typed text passes through ReadDateText, which checks form
 * and calendar, and then ParseDateText, which applies the accepted range. The only mutable shared
 * state is the replaceable clock.
 */
#include "db/DayNumber.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

#include "db/ResString.h"
#include "db/TextUtil.h"

namespace {

using namespace std::chrono;

// Null means the system clock. It is atomic because one thread may replace the clock while another
// reads the time.
std::atomic<NowFunction> g_now{nullptr};

year_month_day YmdOf(int day) { return year_month_day{sys_days{days{day}}}; }

int DayOf(const year_month_day& ymd) {
  return static_cast<int>(sys_days{ymd}.time_since_epoch().count());
}

// The day number of (y, m, d), or of the month's last day when d does not exist in
// that month; 0 when the year is outside what the calendar types hold.
int DayOrMonthEnd(std::int64_t y, int m, int d) {
  // The range is tested while y is still 64 bits wide, since narrowing first could turn a far-off
  // year into a plausible one.
  if (y < -32767 || y > 32767) return 0;
  const year_month ym{year{static_cast<int>(y)}, month{static_cast<unsigned>(m)}};
  const year_month_day_last end{ym.year(), month_day_last{ym.month()}};
  const unsigned last = static_cast<unsigned>(end.day());
  // Cuts the day back to the month's length: day 31 in February 2023 becomes 28.
  const unsigned dd = std::min(static_cast<unsigned>(d), last);
  return DayOf(year_month_day{ym.year(), ym.month(), day{dd}});
}

// Adds whole months to (Y, M), the way the period arithmetic normalises them.
void AddMonths(std::int64_t& y, int& m, std::int64_t months) {
  y += months / 12;
  m += static_cast<int>(months % 12);
  if (m > 12) {
    m -= 12;
    y += 1;
  }
  if (m < 1) {
    m += 12;
    y -= 1;
  }
}

int DayOfYear(int day) { return day - GetYearStartDay(day); }  // 0-based

// ISO 8601 week and week-based year.
int IsoWeek(int day, int& year) {
  const int monday_based = (GetWeekDay(day) + 6) % 7;  // Monday 0 .. Sunday 6
  const int thursday = day - monday_based + 3;
  year = static_cast<int>(YmdOf(thursday).year());
  return (thursday - DateToDayNumber(year, 1, 1)) / 7 + 1;
}

// Counts the Sundays from 1 January up to the day. In 2024 Monday 1 January gives (0 + 7 - 1) / 7
// = 0, and Sunday 7 January gives (6 + 7 - 0) / 7 = 1.
int SundayWeek(int day) { return (DayOfYear(day) + 7 - GetWeekDay(day)) / 7; }  // %U
// The same count with Mondays: the inner (weekday + 6) % 7 renumbers the days so that Monday is 0
// and Sunday 6.
int MondayWeek(int day) { return (DayOfYear(day) + 7 - (GetWeekDay(day) + 6) % 7) / 7; }  // %W

constexpr const char* kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kLongMonths[] = {"January", "February", "March",     "April",
                                       "May",     "June",     "July",      "August",
                                       "September", "October", "November", "December"};

// Appends value with at least `width` characters, padded with `pad`; no padding
// when `unpadded`.
void AppendNumber(std::string& out, std::int64_t value, int width, char pad, bool unpadded) {
  const bool negative = value < 0;
  // Negating in unsigned arithmetic keeps the smallest 64-bit value correct, which has no positive
  // signed counterpart.
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value)
                                     : static_cast<std::uint64_t>(value);
  char buffer[24];
  char* end = buffer + sizeof buffer;
  char* p = end;
  // The body runs before the test so that 0 still yields one digit.
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  const int digits = static_cast<int>(end - p);
  if (negative) out.push_back('-');
  if (!unpadded)
    for (int i = digits + (negative ? 1 : 0); i < width; ++i) out.push_back(pad);
  out.append(p, end);
}

// Replaces successive "%d" of a resource format with the given numbers.
std::string FillIntFormat(std::string_view format, std::initializer_list<int> values) {
  std::string out;
  auto next = values.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 'd' && next != values.end()) {
        AppendNumber(out, *next++, 0, '0', true);
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        out.push_back('%');
        ++i;
        continue;
      }
    }
    out.push_back(format[i]);
  }
  return out;
}

}  // namespace

// ---- clock ----

std::chrono::system_clock::time_point CurrentTime() {
  // Loads the pointer once, so the null test and the call use the same value even if
  // SetNowFunction runs in between.
  NowFunction now = g_now.load(std::memory_order_acquire);
  return now ? now() : system_clock::now();
}

// The release store pairs with the acquire load in CurrentTime, so a thread that sees the new
// function also sees what was set up before it was installed.
void SetNowFunction(NowFunction now) { g_now.store(now, std::memory_order_release); }

std::int64_t NowMilliseconds() {
  return duration_cast<milliseconds>(CurrentTime().time_since_epoch()).count();
}

int TodayDayAt(std::int64_t unixSeconds, int hourOffset) {
  // The offset is widened before the multiplication. At 23:00 on day 0 with offset 2, (82800 +
  // 7200) / 86400 gives day 1.
  return static_cast<int>((unixSeconds + static_cast<std::int64_t>(hourOffset) * 3600) / 86400);
}

int GetTodayDay(int hourOffset) {
  return TodayDayAt(duration_cast<seconds>(CurrentTime().time_since_epoch()).count(),
                    hourOffset);
}

// ---- calendar dates ----

int DateToDayNumber(int y, int m, int d) {
  // The bounds come before the chrono types are built, because those do not reliably hold values
  // outside their range. What remains, such as 30 February, is caught by ok(). A result of 0 can
  // also mean the valid date 1 January 1970.
  if (y < -32767 || y > 32767 || m < 1 || m > 12 || d < 1 || d > 31) return 0;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(m)},
                           day{static_cast<unsigned>(d)}};
  return ymd.ok() ? DayOf(ymd) : 0;
}

CalendarDate DayNumberToDate(int day) {
  if (day == 0) return {};
  const year_month_day ymd = YmdOf(day);
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

int GetDateYear(int day) { return DayNumberToDate(day).year; }
int GetDateMonth(int day) { return DayNumberToDate(day).month; }
int GetDateDay(int day) { return DayNumberToDate(day).day; }

int GetWeekDay(int day) {
  // Day 0 was a Thursday, hence the 4. C++ remainders take the sign of the dividend, so 7 is added
  // to keep the sum positive: day -1 gives (-1 + 4 + 7) % 7 = 3, a Wednesday.
  const int w = (day % 7 + 4 + 7) % 7;  // floor-mod without overflow near INT_MAX
  return w;
}

// ---- periods ----

int AddPeriod(int dayNumber, int unit, int count) {
  switch (unit) {
    case kPeriodDay:
    case kPeriodWeek: {
      // Worked out in 64 bits, so that even the largest count times 7 cannot overflow before the
      // range test.
      const std::int64_t r =
          dayNumber + static_cast<std::int64_t>(count) * (unit == kPeriodWeek ? 7 : 1);
      if (r < std::numeric_limits<int>::min() || r > std::numeric_limits<int>::max()) return 0;
      return static_cast<int>(r);
    }
    case kPeriodMonth:
    case kPeriodYear: {
      const year_month_day ymd = YmdOf(dayNumber);
      std::int64_t y = static_cast<int>(ymd.year());
      int m = static_cast<int>(static_cast<unsigned>(ymd.month()));
      const int d = static_cast<int>(static_cast<unsigned>(ymd.day()));
      // A year is handled as 12 months, which gives both units the same month-end rule: 29
      // February 2024 plus one year becomes 28 February 2025.
      const std::int64_t n = unit == kPeriodYear ? static_cast<std::int64_t>(count) * 12 : count;
      AddMonths(y, m, n);
      return DayOrMonthEnd(y, m, d);
    }
    case kPeriodHalfMonth: {
      const year_month_day ymd = YmdOf(dayNumber);
      std::int64_t y = static_cast<int>(ymd.year());
      int m = static_cast<int>(static_cast<unsigned>(ymd.month()));
      int d = static_cast<int>(static_cast<unsigned>(ymd.day()));
      std::int64_t n = count;
      // An even count is a number of whole months and keeps the day. An odd count first moves the
      // day into the other half, and n is then adjusted so that n / 2 is the number of month
      // boundaries crossed.
      if (n % 2 != 0) {
        if (n > 0 && d <= 15) {
          d += 15;
        } else if (n > 0) {
          // Going forward from the second half enters the next month, so n grows by 2 to make the
          // division count it. For 31 January plus 1, d becomes min(16, 15) = 15 and n becomes 3,
          // which is one month: 15 February.
          d = std::min(d - 15, 15);
          n += 2;
        } else if (d >= 16) {
          // Going back from the second half stays in the month: 20 January minus 1 gives day 5,
          // and -1 / 2 truncates to 0 months.
          d = std::min(d - 15, 15);
        } else {
          // Going back from the first half lands in the previous month: 10 January minus 1 gives
          // day 25 and n = -3, which is -1 month, so 25 December. DayOrMonthEnd shortens day 30
          // where the month lacks it.
          d += 15;
          n -= 2;
        }
      }
      AddMonths(y, m, n / 2);
      return DayOrMonthEnd(y, m, d);
    }
    default:
      return 0;
  }
}

int GetMonthStartDay(int day) {
  const year_month_day ymd = YmdOf(day);
  return DayOf(ymd.year() / ymd.month() / 1);
}

int GetMonthEndDay(int day) {
  const year_month_day ymd = YmdOf(day);
  // Here last is the std::chrono marker for a month's final day, so leap years need no special
  // case.
  return DayOf(year_month_day{ymd.year() / ymd.month() / last});
}

int GetHalfMonthStartDay(int day) {
  const year_month_day ymd = YmdOf(day);
  return DayOf(ymd.year() / ymd.month() / (ymd.day() <= std::chrono::day{15} ? 1 : 16));
}

int GetHalfMonthEndDay(int day) {
  const year_month_day ymd = YmdOf(day);
  if (ymd.day() <= std::chrono::day{15}) return DayOf(ymd.year() / ymd.month() / 15);
  return GetMonthEndDay(day);
}

int GetQuarterStartDay(int day) {
  const year_month_day ymd = YmdOf(day);
  const unsigned m = static_cast<unsigned>(ymd.month());
  // Integer division groups the months in threes: August gives (8 - 1) / 3 * 3 + 1 = 7, so July.
  return DayOf(ymd.year() / month{(m - 1) / 3 * 3 + 1} / 1);
}

// A quarter has 90 to 92 days, so 100 days after its start always falls inside the next quarter.
// The day before that quarter's start is the wanted end.
int GetQuarterEndDay(int day) { return GetQuarterStartDay(GetQuarterStartDay(day) + 100) - 1; }

int GetYearStartDay(int day) { return DayOf(YmdOf(day).year() / January / 1); }

int GetYearEndDay(int day) { return DayOf(YmdOf(day).year() / December / 31); }

int GetWeekStartDay(int day, int weekType) {
  const int w = GetWeekDay(day);
  if (weekType != 0) return day - w;
  // Sunday is 0 in GetWeekDay but ends a Monday week, so it goes back six days instead of forward
  // one.
  return w == 0 ? day - 6 : day - w + 1;
}

// The year argument is output only and may differ from the calendar year of the day.
int GetWeekNumber(int day, int weekType, int& year) {
  if (weekType == 0) return IsoWeek(day, year);
  const year_month_day ymd = YmdOf(day);
  year = static_cast<int>(ymd.year());
  const int week = SundayWeek(day);
  if (week != 0) return week;
  // Week 0 is replaced by the week of the previous 31 December. Monday 1 January 2024 has week 0,
  // and 31 December 2023 gives (364 + 7 - 0) / 7 = 53, so the result is week 53 of 2023.
  const int dec31 = GetYearStartDay(day) - 1;
  year -= 1;
  return SundayWeek(dec31);
}

// ---- period presets ----

bool GetPresetPeriod(int code, int today, int weekType, int& first, int& last) {
  const int t = today;
  switch (code) {
    case -1: first = last = t; return true;
    case -2: first = last = t - 1; return true;
    case -7: first = last = t + 1; return true;
    case -3:
      first = GetWeekStartDay(t, weekType);
      last = first + 6;
      return true;
    case -4:
      // Stepping back seven days keeps the weekday, so the start found is exactly one week before
      // this week's.
      first = GetWeekStartDay(t - 7, weekType);
      last = first + 6;
      return true;
    case -5:
      first = GetMonthStartDay(t);
      last = GetMonthEndDay(first);
      return true;
    case -6: {
      const int month_start = GetMonthStartDay(t);
      // The day before this month's first is the last day of the previous month, whatever its
      // length or year.
      first = GetMonthStartDay(month_start - 1);
      last = month_start - 1;
      return true;
    }
    // Both ends count: t - 5 to t + 1 is 7 days. The next two cases likewise span 14 and 30 days.
    case -107: first = t - 5; last = t + 1; return true;
    case -114: first = t - 12; last = t + 1; return true;
    case -130: first = t - 28; last = t + 1; return true;
    default:
      first = last = t;
      return false;
  }
}

bool GetPresetPeriodNow(int code, int hourOffset, int weekType, int& first, int& last) {
  return GetPresetPeriod(code, GetTodayDay(hourOffset), weekType, first, last);
}

// The string numbers do not follow the order of the codes: -114 uses 369 and -130 uses 368. A new
// code needs an entry here as well as in GetPresetPeriod.
std::string GetPeriodPresetName(int code) {
  switch (code) {
    case -7: return LoadResString(217);
    case -1: return LoadResString(178);
    case -2: return LoadResString(179);
    case -3: return LoadResString(180);
    case -4: return LoadResString(181);
    case -5: return LoadResString(182);
    case -6: return LoadResString(183);
    case -107: return LoadResString(367);
    case -114: return LoadResString(369);
    case -130: return LoadResString(368);
    default: return {};
  }
}

// ---- texts ----

std::string FormatShortDate(int day) {
  const CalendarDate d = DayNumberToDate(day);
  if (d.IsEmpty()) return {};
  std::string out;
  AppendNumber(out, d.month, 0, '0', true);
  out.push_back('/');
  AppendNumber(out, d.day, 0, '0', true);
  out.push_back('/');
  AppendNumber(out, d.year, 0, '0', true);
  return out;
}

// ---- reading dates ----

namespace {

// Gives 1 to 12, or 0 for an unknown word. ReadDateText relies on its later month range check to
// refuse that 0.
int MonthOfName(std::string_view word) {
  for (int i = 0; i < 12; ++i)
    if (EqualsNoCase(word, kShortMonths[i]) || EqualsNoCase(word, kLongMonths[i])) return i + 1;
  return 0;
}

bool IsWeekdayName(std::string_view word) {
  for (int i = 0; i < 7; ++i)
    if (EqualsNoCase(word, kShortDays[i]) || EqualsNoCase(word, kLongDays[i])) return true;
  return false;
}

// "h:mm", "h:mm:ss", each optionally followed by AM or PM (checked, then ignored).
bool IsTimeOfDay(std::string_view text, std::string_view ampm) {
  // The seconds stay at -1 when absent, which passes the final limit test without a separate case.
  int parts[3] = {-1, -1, -1};
  int n = 0;
  std::size_t i = 0;
  while (i < text.size() && n < 3) {
    int v = 0;
    const auto r = std::from_chars(text.data() + i, text.data() + text.size(), v);
    // Allows at most two digits per part. The caller passes only digits and colons, so a sign
    // cannot reach from_chars.
    if (r.ec != std::errc() || r.ptr - (text.data() + i) > 2) return false;
    parts[n++] = v;
    i = static_cast<std::size_t>(r.ptr - text.data());
    if (i < text.size()) {
      if (text[i] != ':') return false;
      ++i;
      // Refuses a trailing colon, as in "12:", which would otherwise end the loop unnoticed.
      if (i == text.size()) return false;
    }
  }
  if (i != text.size() || n < 2) return false;
  // With AM or PM the hour must be 1 to 12, without it 0 to 23, so "13:00 pm" and "0:30 am" both
  // fail.
  const int hourLimit = ampm.empty() ? 23 : 12;
  if (!ampm.empty() && parts[0] < 1) return false;
  return parts[0] <= hourLimit && parts[1] <= 59 && parts[2] <= 59;
}

struct DateToken {
  bool number;
  std::string text;  // digits, or a lower-case word
};

// A two-digit year: 00-69 in this century, 70-99 in the last (day numbers begin in 1970).
int TwoDigitYear(int y) { return y < 70 ? 2000 + y : 1900 + y; }

// The calendar date a text names, whatever its year; false when the text is no date
// of the accepted forms or names a day the calendar lacks.
bool ReadDateText(std::string_view input, CalendarDate& out) {
  // Split into numbers, words and separators; a time of day ends the date.
  std::vector<DateToken> tokens;
  // Holds one entry fewer than tokens, so entries 0 and 1 exist once the count of three has been
  // checked. An entry is 0 where two tokens touch, as in "5Mar2024".
  std::vector<char> separators;  // the separator before each token after the first
  std::size_t i = 0;
  char pendingSeparator = 0;
  while (i < input.size()) {
    const char c = input[i];
    if (c == ' ' || c == '\t' || c == ',' || c == '/' || c == '-' || c == '.') {
      if (c != ' ' && c != '\t' && c != ',') {
        // A mark may have blanks around it but may not be doubled: "3 / 5 / 2024" counts as '/'
        // twice, while "3//5/2024" fails. Commas count as blanks.
        if (pendingSeparator && pendingSeparator != ' ') return false;
        pendingSeparator = c;
      } else if (!pendingSeparator) {
        pendingSeparator = ' ';
      }
      ++i;
      continue;
    }
    std::size_t j = i;
    if (c >= '0' && c <= '9') {
      while (j < input.size() && ((input[j] >= '0' && input[j] <= '9') || input[j] == ':')) ++j;
      std::string_view token = input.substr(i, j - i);
      if (token.find(':') != std::string_view::npos) {
        // A time of day, optionally followed by AM/PM, and nothing after it.
        std::size_t k = j;
        while (k < input.size() && input[k] == ' ') ++k;
        std::string ampm;
        while (k < input.size() && input[k] != ' ') ampm += AsciiLower(input[k++]);
        while (k < input.size() && input[k] == ' ') ++k;
        if (k != input.size()) return false;
        if (!ampm.empty() && ampm != "am" && ampm != "pm") return false;
        if (!IsTimeOfDay(token, ampm)) return false;
        // Leaves the token loop, because the check above has shown that nothing follows the time.
        break;
      }
      if (!tokens.empty()) separators.push_back(pendingSeparator);
      tokens.push_back({true, std::string(token)});
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      std::string word;
      while (j < input.size() && ((input[j] >= 'a' && input[j] <= 'z') || (input[j] >= 'A' && input[j] <= 'Z')))
        word += AsciiLower(input[j++]);
      // A leading weekday adds no token, so the three-token rule still holds for "Tue, Mar 5,
      // 2024".
      if (tokens.empty() && IsWeekdayName(word)) {
        i = j;
        pendingSeparator = 0;
        continue;
      }
      if (!tokens.empty()) separators.push_back(pendingSeparator);
      tokens.push_back({false, word});
    } else {
      return false;
    }
    pendingSeparator = 0;
    i = j;
  }
  if (tokens.size() != 3) return false;

  auto number = [](const DateToken& t, int& value) {
    // At most four digits are accepted, which also keeps the sum below far from overflow.
    if (!t.number || t.text.empty() || t.text.size() > 4) return false;
    value = 0;
    for (char c : t.text) value = value * 10 + (c - '0');
    return true;
  };
  int year = 0, month = 0, day = 0;
  int a = 0, b = 0, c = 0;
  if (tokens[0].number && tokens[1].number && tokens[2].number) {
    // The separators of a numeric date agree ("3/5/2024", "2024-03-05").
    if (separators[0] != separators[1] || separators[0] == ' ') return false;
    if (!number(tokens[0], a) || !number(tokens[1], b) || !number(tokens[2], c)) return false;
    // The number of digits, not the value, picks the order. "2024-03-05" is read year first, while
    // "3/5/24" is month, day and a year that TwoDigitYear turns into 2024.
    if (tokens[0].text.size() == 4) {
      if (separators[0] == '.') return false;
      year = a, month = b, day = c;
      if (tokens[1].text.size() > 2 || tokens[2].text.size() > 2) return false;
    } else {
      if (tokens[0].text.size() > 2 || tokens[1].text.size() > 2) return false;
      if (tokens[2].text.size() != 4 && tokens[2].text.size() != 2) return false;
      month = a, day = b, year = tokens[2].text.size() == 2 ? TwoDigitYear(c) : c;
    }
  } else if (!tokens[0].number && tokens[1].number && tokens[2].number) {
    month = MonthOfName(tokens[0].text);  // "Mar 5, 2024"
    if (!number(tokens[1], day) || !number(tokens[2], year) || tokens[1].text.size() > 2 ||
        tokens[2].text.size() != 4)
      return false;
  } else if (tokens[0].number && !tokens[1].number && tokens[2].number) {
    month = MonthOfName(tokens[1].text);  // "5 Mar 2024", "05-Mar-2024"
    if (!number(tokens[0], day) || !number(tokens[2], year) || tokens[0].text.size() > 2 ||
        tokens[2].text.size() != 4)
      return false;
  } else {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  // Refuses days the particular month lacks, such as 30 February or 29 February 2023.
  if (!year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                      std::chrono::day{static_cast<unsigned>(day)}}
           .ok())
    return false;
  out = {year, month, day};
  return true;
}

}  // namespace

int FirstTextDay() { return 1; }
int LastTextDay() { return DateToDayNumber(2099, 12, 31); }

std::optional<int> ParseDateText(std::string_view text) {
  CalendarDate date;
  if (!ReadDateText(text, date)) return std::nullopt;
  const int day = DateToDayNumber(date.year, date.month, date.day);
  // Years before 1970 give day numbers below 1 (1/1/1970 is day 0, "no date").
  if (date.year < 1970 || day < FirstTextDay() || day > LastTextDay()) return std::nullopt;
  return day;
}

// Once ParseDateText has refused the text, ReadDateText is run again to tell the two causes apart:
// if it also fails the form is wrong, otherwise the date is real but out of range.
std::string DateTextError(std::string_view text) {
  if (ParseDateText(text)) return {};
  // The text as typed, without the blanks around it.
  const std::size_t first = text.find_first_not_of(" \t");
  // Blank text is handled apart because substr throws when its start lies beyond the end of the
  // text.
  const std::string_view shown = first == std::string_view::npos
                                     ? std::string_view()
                                     : text.substr(first, text.find_last_not_of(" \t") + 1 - first);
  CalendarDate date;
  if (!ReadDateText(text, date)) return FormatResString(24720, {shown});
  return FormatResString(24721, {shown, FormatShortDate(FirstTextDay()), FormatShortDate(LastTextDay())});
}

namespace {

// The conversions of FormatDate; `runtimeSet` selects those of FormatDateStrict.
// False (strict set only) at an unknown conversion or a trailing '%'.
bool AppendFormattedDate(std::string& out, int dayNumber, std::string_view format,
                         bool runtimeSet) {
  const year_month_day ymd = YmdOf(dayNumber);
  const int y = static_cast<int>(ymd.year());
  const int m = static_cast<int>(static_cast<unsigned>(ymd.month()));
  const int d = static_cast<int>(static_cast<unsigned>(ymd.day()));
  const int wd = GetWeekDay(dayNumber);
  // Flags are not handed on, since each nested call starts with its own: "%#F" for 5 March 2024
  // still gives 2024-03-05.
  auto nested = [&](std::string_view f) { return AppendFormattedDate(out, dayNumber, f, runtimeSet); };

  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out.push_back(format[i]);
      continue;
    }
    if (i + 1 == format.size()) {
      if (runtimeSet) return false;
      out.push_back('%');
      continue;
    }
    // Remembers the percent sign so that an unknown conversion can be copied back complete with
    // its flags and modifiers.
    const std::size_t start = i;
    ++i;
    bool unpadded = false;
    // Flags are read before the E and O modifiers, so a flag placed after a modifier is treated as
    // an unknown conversion.
    while (i < format.size() && (format[i] == '#' || (!runtimeSet && format[i] == '-'))) {
      unpadded = true;
      ++i;
    }
    while (i < format.size() && (format[i] == 'E' || format[i] == 'O')) ++i;
    if (i == format.size()) {
      if (runtimeSet) return false;
      out.append(format.substr(start));
      break;
    }
    auto num = [&](std::int64_t v, int width, char pad = '0') {
      AppendNumber(out, v, width, pad, unpadded);
    };
    switch (format[i]) {
      case 'a': out += kShortDays[wd]; break;
      case 'A': out += kLongDays[wd]; break;
      case 'b':
      case 'h': out += kShortMonths[m - 1]; break;
      case 'B': out += kLongMonths[m - 1]; break;
      // The result can be ignored because both fixed formats use only conversions known to their
      // set.
      case 'c': nested(runtimeSet ? "%m/%d/%y %H:%M:%S" : "%a %b %e 00:00:00 %Y"); break;
      case 'C': num(y / 100, 2); break;
      case 'd': num(d, 2); break;
      case 'D': nested("%m/%d/%y"); break;
      // Pads with a blank where %d pads with a zero.
      case 'e': num(d, 2, ' '); break;
      case 'F': nested("%Y-%m-%d"); break;
      case 'g':
      case 'G': {
        int iso_year = 0;
        IsoWeek(dayNumber, iso_year);
        // Adding 100 before the second remainder keeps the two digits non-negative for years below
        // zero: -1 gives 99.
        if (format[i] == 'g') num(((iso_year % 100) + 100) % 100, 2);
        else num(iso_year, 1);
        break;
      }
      case 'H':
      // The time is fixed at midnight, which the 12-hour conversions below show as 12 and AM.
      case 'M':
      case 'S': num(0, 2); break;
      case 'I': num(12, 2); break;
      case 'j': num(DayOfYear(dayNumber) + 1, 3); break;
      case 'm': num(m, 2); break;
      case 'n': out.push_back('\n'); break;
      case 'p': out += "AM"; break;
      case 'r': out += "12:00:00 AM"; break;
      case 'R': out += "00:00"; break;
      case 't': out.push_back('\t'); break;
      case 'T':
      case 'X': out += "00:00:00"; break;
      // Sunday is 7 here, while %w keeps it as 0.
      case 'u': num(wd == 0 ? 7 : wd, 1); break;
      case 'U': num(SundayWeek(dayNumber), 2); break;
      case 'V': {
        int iso_year = 0;
        // Only the week is printed. Its year comes from %G, which can differ from %Y: 1 January
        // 2021 is week 53 of 2020.
        num(IsoWeek(dayNumber, iso_year), 2);
        break;
      }
      case 'w': num(wd, 1); break;
      case 'W': num(MondayWeek(dayNumber), 2); break;
      case 'x': nested("%m/%d/%y"); break;
      case 'y': num(((y % 100) + 100) % 100, 2); break;
      case 'Y': num(y, 1); break;
      case 'z': out += "+0000"; break;
      case 'Z': out += runtimeSet ? "UTC" : "GMT"; break;
      case '%': out.push_back('%'); break;
      default:
        if (runtimeSet) return false;
        out.append(format.substr(start, i - start + 1));
        break;
    }
  }
  return true;
}

}  // namespace

std::string FormatDate(int dayNumber, std::string_view format) {
  std::string out;
  // The result needs no check, since false is returned only for the strict set. Day 0 is formatted
  // as 1 January 1970, whereas FormatShortDate returns empty text for it.
  AppendFormattedDate(out, dayNumber, format, false);
  return out;
}

bool FormatDateStrict(int dayNumber, std::string_view format, std::string& out) {
  // Collected in a separate string, so that out is untouched when a later conversion fails.
  std::string text;
  if (!AppendFormattedDate(text, dayNumber, format, true)) return false;
  out = std::move(text);
  return true;
}

std::string FormatPeriodLabel(int first, int last, int weekType) {
  if (first == last) return FormatShortDate(first);
  // Only the length is tested, not whether first begins a week. With week type 0, 4 to 10 March
  // 2024 is labelled as year 2024, week 10.
  if (last - first == 6) {
    int year = 0;
    const int week = GetWeekNumber(first, weekType, year);
    return FillIntFormat(LoadResString(195), {year, week});
  }
  if (first == GetMonthStartDay(first) && last == GetMonthEndDay(first))
    return FormatDate(first, LoadResString(196));
  return {};
}

// The caller must provide room for up to 10 characters before end, the length of 4294967295.
char* UIntToDecimalReverse(char* end, std::uint32_t value) {
  char* p = end;
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return p;
}

// ---- the download window's day numbers ----

DayNumber DayNumber::Today() {
  // Reads the same clock as GetTodayDay, so a replacement set by SetNowFunction governs both.
  const std::int64_t us =
      duration_cast<microseconds>(CurrentTime().time_since_epoch()).count();
  return DayNumber(static_cast<int>(us / 86'400'000'000LL));
}

// Goes straight to YmdOf, so day 0 gives 1970 here, while GetDateYear gives 0. Month and Day
// follow the same rule.
int DayNumber::Year() const { return static_cast<int>(YmdOf(day_).year()); }
int DayNumber::Month() const { return static_cast<int>(static_cast<unsigned>(YmdOf(day_).month())); }
int DayNumber::Day() const { return static_cast<int>(static_cast<unsigned>(YmdOf(day_).day())); }
DayNumber DayNumber::MonthStart() const { return DayNumber(GetMonthStartDay(day_)); }
DayNumber DayNumber::MonthEnd() const { return DayNumber(GetMonthEndDay(day_)); }

DayNumber DayNumber::NextYear() const {
  // Unlike AddPeriod with kPeriodYear, the day is not moved to the month's end: 29 February 2024
  // gives 0, not 28 February 2025.
  return DayNumber(DateToDayNumber(Year() + 1, Month(), Day()));
}

std::string DayNumber::Format(std::string_view format) const {
  std::string text = FormatDate(day_, format);
  // Text that is too long is dropped whole, not cut, so callers should expect an empty result.
  if (text.size() > 99) text.clear();  // the formatter's 100-character buffer
  return text;
}
