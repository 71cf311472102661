// Period presets, period labels, aggregation of day rows into periods, and the
// reversed decimal writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/DayNumber.h"
#include "db/StatRow.h"

namespace {

// Checks the period code against known calendar dates, mostly as tables of cases run in a loop: a
// preset code becomes a date range, a range becomes a label, and day rows are summed into calendar
// buckets. Dates travel as day numbers and are turned back into text for comparing and tracing.
// The aggregation tests build their input with DayRows, one hit per day, so a bucket's sum is the
// number of days that fell into it. The last test covers the digit writer by itself.
int D(int y, int m, int d) { return DateToDayNumber(y, m, d); }
std::string F(int day) { return FormatDate(day, "%F"); }

// ---- presets ----

struct PresetCase {
  int today;
  int code;
  // 0 starts the week on Monday and 1 on Sunday. When today is a Sunday, this decides whether the
  // day closes a week or opens one.
  int weekType;
  int first;
  int last;
};

// Codes -107, -114 and -130 cover 7, 14 and 30 days and end on the day after today: for 5 March,
// -107 runs from 29 February to 6 March, seven days with both ends counted. The 3 January cases
// check the step back into the previous year.
TEST(PresetPeriods, GoldenRanges) {
  const int tue = D(2024, 3, 5);
  const int sun = D(2024, 3, 10);
  const int jan3 = D(2024, 1, 3);
  const PresetCase cases[] = {
      {tue, -1, 0, tue, tue},
      {tue, -2, 0, tue - 1, tue - 1},
      {tue, -7, 0, tue + 1, tue + 1},
      {tue, -3, 0, D(2024, 3, 4), D(2024, 3, 10)},
      {tue, -3, 1, D(2024, 3, 3), D(2024, 3, 9)},
      {tue, -4, 0, D(2024, 2, 26), D(2024, 3, 3)},
      {tue, -4, 1, D(2024, 2, 25), D(2024, 3, 2)},
      {tue, -5, 0, D(2024, 3, 1), D(2024, 3, 31)},
      {tue, -6, 1, D(2024, 2, 1), D(2024, 2, 29)},
      {tue, -107, 0, D(2024, 2, 29), D(2024, 3, 6)},
      {tue, -114, 0, D(2024, 2, 22), D(2024, 3, 6)},
      {tue, -130, 0, D(2024, 2, 6), D(2024, 3, 6)},
      {sun, -3, 0, D(2024, 3, 4), D(2024, 3, 10)},
      {sun, -3, 1, D(2024, 3, 10), D(2024, 3, 16)},
      {sun, -4, 0, D(2024, 2, 26), D(2024, 3, 3)},
      {sun, -4, 1, D(2024, 3, 3), D(2024, 3, 9)},
      {jan3, -6, 0, D(2023, 12, 1), D(2023, 12, 31)},
      {jan3, -4, 0, D(2023, 12, 25), D(2023, 12, 31)},
      {jan3, -4, 1, D(2023, 12, 24), D(2023, 12, 30)},
      {jan3, -3, 1, D(2023, 12, 31), D(2024, 1, 6)},
  };
  for (const PresetCase& c : cases) {
    SCOPED_TRACE(F(c.today) + " code " + std::to_string(c.code) + " type " +
                 std::to_string(c.weekType));
    int first = 0, last = 0;
    EXPECT_TRUE(GetPresetPeriod(c.code, c.today, c.weekType, first, last));
    // Compared as formatted dates so that a failure shows a calendar date and not a bare day
    // number.
    EXPECT_EQ(F(first), F(c.first));
    EXPECT_EQ(F(last), F(c.last));
  }
}

TEST(PresetPeriods, UnknownCodesGiveTodayAndFalse) {
  for (int code : {0, 1, -8, -100, -131}) {
    // Start values that differ from the expected day prove that both outputs are written even when
    // the result is false.
    int first = 1, last = 2;
    EXPECT_FALSE(GetPresetPeriod(code, D(2024, 3, 5), 0, first, last)) << code;
    EXPECT_EQ(first, D(2024, 3, 5));
    EXPECT_EQ(last, D(2024, 3, 5));
    EXPECT_EQ(GetPeriodPresetName(code), "") << code;
  }
}

TEST(PresetPeriods, NamesComeFromTheStringTable) {
  EXPECT_EQ(GetPeriodPresetName(-7), "Tomorrow");
  EXPECT_EQ(GetPeriodPresetName(-4), "Last Week");
  EXPECT_EQ(GetPeriodPresetName(-114), "Last 14 days");
  EXPECT_EQ(GetPeriodPresetName(-130), "Last 30 days");
}

// ---- labels ----

struct LabelCase {
  int first;
  int last;
  int weekType;
  const char* want;
};

// A seven-day range is labelled by the week of its first day, even off a week boundary: 29
// February 2024 is a Thursday and gives W9. Type 0 follows the ISO year, so 30 December 2024 is
// already in 2025-W1. 1 to 28 February 2024 gets no label because the leap month has one more day.
TEST(PeriodLabels, GoldenLabels) {
  const LabelCase cases[] = {
      {D(2024, 3, 4), D(2024, 3, 10), 0, "2024-W10"},
      {D(2020, 12, 28), D(2021, 1, 3), 0, "2020-W53"},
      {D(2024, 12, 30), D(2025, 1, 5), 0, "2025-W1"},
      {D(2026, 12, 28), D(2027, 1, 3), 0, "2026-W53"},
      {D(2026, 12, 27), D(2027, 1, 2), 1, "2026-W52"},
      {D(2021, 12, 26), D(2022, 1, 1), 1, "2021-W52"},
      {D(2022, 1, 1), D(2022, 1, 7), 1, "2021-W52"},  // a "%U" week 0
      {D(2023, 1, 1), D(2023, 1, 7), 1, "2023-W1"},
      {D(2024, 2, 29), D(2024, 3, 6), 0, "2024-W9"},
      {D(2024, 3, 1), D(2024, 3, 31), 0, "Mar 2024"},
      {D(2024, 2, 1), D(2024, 2, 29), 1, "Feb 2024"},
      {D(2024, 3, 5), D(2024, 3, 5), 0, "3/5/2024"},
      {D(2024, 3, 5), D(2024, 3, 6), 0, ""},
      {D(2024, 2, 1), D(2024, 2, 28), 0, ""},
      {D(2024, 3, 1), D(2024, 4, 30), 0, ""},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(F(c.first) + ".." + F(c.last));
    EXPECT_EQ(FormatPeriodLabel(c.first, c.last, c.weekType), c.want);
  }
}

// ---- aggregation ----

std::vector<CStatRow> DayRows(int first, int last) {
  std::vector<CStatRow> rows;
  MakeEmptyDayRows(rows, first, last, 7);
  for (CStatRow& r : rows) {
    // One hit per row makes a sum count days. The mtime differs from row to row, so a test can
    // tell which one was kept.
    r.rawHits = 1;
    r.mtime = r.sDate;
  }
  return rows;
}

// The trace prints this as a number, so "routine 2" in a failure is kHalf.
enum Routine { kWeek0, kWeek1, kHalf, kMonth, kQuarter, kYear };

void Aggregate(Routine r, std::vector<CStatRow>& out, const std::vector<CStatRow>& in) {
  switch (r) {
    case kWeek0: AggregateStatsByWeek(out, in, 0); break;
    case kWeek1: AggregateStatsByWeek(out, in, 1); break;
    case kHalf: AggregateStatsByHalfMonth(out, in); break;
    case kMonth: AggregateStatsByMonth(out, in); break;
    case kQuarter: AggregateStatsByQuarter(out, in); break;
    case kYear: AggregateStatsByYear(out, in); break;
  }
}

struct AggregateCase {
  int first;
  int last;
  Routine routine;
  std::vector<std::pair<int, int>> want;  // (date, sum)
};

// A bucket carries the first day of its calendar period even if the input starts later: rows from
// 6 March go under Monday 4 March with 5 days. Half months split after the 15th, so 15 March
// counts alone and 16 to 31 March gives 16. A week is not cut at New Year.
TEST(Aggregation, GoldenBuckets) {
  const AggregateCase cases[] = {
      {D(2024, 3, 6), D(2024, 3, 18), kWeek0,
       {{D(2024, 3, 4), 5}, {D(2024, 3, 11), 7}, {D(2024, 3, 18), 1}}},
      {D(2024, 3, 6), D(2024, 3, 18), kWeek1,
       {{D(2024, 3, 3), 4}, {D(2024, 3, 10), 7}, {D(2024, 3, 17), 2}}},
      {D(2024, 3, 15), D(2024, 4, 2), kHalf,
       {{D(2024, 3, 1), 1}, {D(2024, 3, 16), 16}, {D(2024, 4, 1), 2}}},
      {D(2024, 1, 30), D(2024, 3, 2), kMonth,
       {{D(2024, 1, 1), 2}, {D(2024, 2, 1), 29}, {D(2024, 3, 1), 2}}},
      {D(2024, 3, 30), D(2024, 4, 2), kQuarter, {{D(2024, 1, 1), 2}, {D(2024, 4, 1), 2}}},
      {D(2023, 12, 31), D(2024, 1, 1), kYear, {{D(2023, 1, 1), 1}, {D(2024, 1, 1), 1}}},
      {D(2024, 12, 30), D(2025, 1, 1), kWeek0, {{D(2024, 12, 30), 3}}},
  };
  for (const AggregateCase& c : cases) {
    SCOPED_TRACE(F(c.first) + ".." + F(c.last) + " routine " + std::to_string(c.routine));
    std::vector<CStatRow> out{CStatRow(1)};  // emptied first
    Aggregate(c.routine, out, DayRows(c.first, c.last));
    // Has to stop the test on a mismatch, since the loop below indexes want by the size of out.
    ASSERT_EQ(out.size(), c.want.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(F(out[i].sDate), F(c.want[i].first));
      EXPECT_EQ(out[i].rawHits, c.want[i].second);
      EXPECT_EQ(out[i].accitem_id, 7);
    }
  }
}

TEST(Aggregation, SumsEveryCounterAndTakesTheLastMtime) {
  std::vector<CStatRow> in = DayRows(D(2024, 3, 4), D(2024, 3, 5));
  in[0].totalAmt = -25000;
  in[1].totalAmt = 40000;
  in[1].points = 3;
  in[1].rebillAmt = 9;
  std::vector<CStatRow> out;
  AggregateStatsByMonth(out, in);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].totalAmt, 15000);
  EXPECT_EQ(out[0].points, 3);
  EXPECT_EQ(out[0].rebillAmt, 9);
  EXPECT_EQ(out[0].mtime, in[1].mtime);
}

TEST(Aggregation, EmptyInputAndInPlaceUse) {
  std::vector<CStatRow> out{CStatRow(5)};
  AggregateStatsByYear(out, {});
  EXPECT_TRUE(out.empty());

  std::vector<CStatRow> rows = DayRows(D(2024, 1, 30), D(2024, 3, 2));
  // Input and output are the same vector, so the routine must not empty the output before it has
  // finished reading the input.
  AggregateStatsByMonth(rows, rows);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].rawHits, 29);
}

// ---- decimal digits ----

TEST(UIntToDecimalReverse, WritesDigitsEndingBeforeThePosition) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "0"}, {7, "7"}, {10, "10"}, {4294967295u, "4294967295"}};
  for (const auto& [value, want] : cases) {
    char buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    // The longest value has ten digits, so its first digit lands at buffer + 2 and marked bytes
    // remain on both sides.
    char* end = buffer + 12;
    char* first = UIntToDecimalReverse(end, value);
    // The writer adds no terminator, so the text is bounded by the two pointers.
    EXPECT_EQ(std::string(first, end), want);
    EXPECT_EQ(*end, '#');  // nothing written at or after the end position
    if (first > buffer) {
      EXPECT_EQ(first[-1], '#');
    }
  }
}

}  // namespace
