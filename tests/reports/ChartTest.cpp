// The chart tab without windows: periods, labels, steps and the layout of the bar and
// line charts; the chart values of every kind of column, their grouping by
// subdivision, the month estimate and the logarithmic ratio scale; the pie's slices,
// labels and hit test; the time line's lanes, shapes and notes; and the tab itself
// over a fixture stats.db with its real data worker (series, pies, tooltips, notes
// added, edited and deleted, a refresh while the worker runs).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/Events.h"
#include "reports/ChartModel.h"
#include "reports/ChartSeries.h"
#include "reports/ChartTab.h"
#include "reports/PieModel.h"
#include "reports/TimeLine.h"
#include "tests/reports/TabSupport.h"

namespace {

// Checks chart code against values worked out by hand. The period, scale, pie and time line tests
// call plain functions and models directly, and measure text with fixed character sizes instead of
// a font. The chart_tab fixture stands in for the main window: it hands the tab its selection,
// records the calls to the view, and answers the note editor from a callback. Load() marks the tab
// stale, sets column, subdivision and kind, then calls Drain(), which runs the callbacks the
// worker posted on the test's own thread. Series, pies and notes may be read only after that.
// Dates are day numbers throughout, and stored amounts count ten-thousandths of a currency unit.
int Day(int y, int m, int d) { return DateToDayNumber(y, m, d); }

// ---- periods and labels ----

TEST(chart_periods, IndexFirstDayAndLabelOfEveryMode) {
  // One row per axis mode: a day, the index of the period holding it, and the first and last day
  // of that period, both inclusive.
  struct Case {
    int mode;
    int day;
    int index;
    int first;
    int last;
    const char* label;
  };
  // Months are numbered year x 12 + month - 1, so February 2024 is 24289. Half months double that
  // and add 1 from the 16th on; quarters are year x 4 + quarter - 1, so May 2024 gives 8097. Both
  // week modes divide the day number of the week's first day by 7.
  const Case cases[] = {
      {kXDay, Day(2024, 3, 5), Day(2024, 3, 5), Day(2024, 3, 5), Day(2024, 3, 5), "Mar 05 2024"},
      {kXMonth, Day(2024, 2, 20), 2024 * 12 + 1, Day(2024, 2, 1), Day(2024, 2, 29), "Feb 2024"},
      {kXWeekMonday, Day(2024, 3, 20), Day(2024, 3, 18) / 7, Day(2024, 3, 18), Day(2024, 3, 24),
       "2024-W12\r\n[Mar 18 - Mar 24]"},
      {kXWeekSunday, Day(2024, 3, 20), Day(2024, 3, 17) / 7, Day(2024, 3, 17), Day(2024, 3, 23),
       "2024-W11\r\n[Mar 17 - Mar 23]"},
      {kXYear, Day(2023, 7, 1), 2023, Day(2023, 1, 1), Day(2023, 12, 31), "2023"},
      {kXHalfMonth, Day(2024, 3, 15), (2024 * 12 + 2) * 2, Day(2024, 3, 1), Day(2024, 3, 15), "Mar 01-15 2024"},
      {kXHalfMonth, Day(2024, 2, 16), (2024 * 12 + 1) * 2 + 1, Day(2024, 2, 16), Day(2024, 2, 29),
       "Feb 16-29 2024"},
      {kXQuarter, Day(2024, 5, 9), 2024 * 4 + 1, Day(2024, 4, 1), Day(2024, 6, 30),
       "2024-Q2\r\n[Apr 01 - Jun 30 2024]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ChartPeriodOfDay(c.mode, c.day), c.index);
    // This check and the two after it start from the expected index, not the computed one, so a
    // fault in ChartPeriodOfDay does not drag them along.
    EXPECT_EQ(ChartPeriodFirstDay(c.mode, c.index), c.first);
    EXPECT_EQ(ChartPeriodLastDay(c.mode, c.index), c.last);
    EXPECT_EQ(ChartPeriodLabel(c.mode, c.index), c.label);
  }
}

TEST(chart_periods, WeekNumbersAcrossTheYearEnd) {
  // Receives the year in which the week is counted, which can differ from the year of the day
  // asked for.
  int year = 0;
  // Monday weeks: ISO 8601; 1 January 2021 (a Friday) lies in 2020-W53.
  EXPECT_EQ(ChartWeekNumber(kXWeekMonday, ChartPeriodOfDay(kXWeekMonday, Day(2021, 1, 1)), year), 53);
  EXPECT_EQ(year, 2020);
  // Sunday weeks: the week of Sunday 27 December 2020 is "%U" week 52 of 2020.
  EXPECT_EQ(ChartWeekNumber(kXWeekSunday, ChartPeriodOfDay(kXWeekSunday, Day(2021, 1, 1)), year), 52);
  EXPECT_EQ(year, 2020);
  // 3 January 2021 is the first Sunday of its year and so opens week 1. The two days before it
  // stay in the week of the preceding Sunday instead of forming a week 0 of 2021.
  EXPECT_EQ(ChartWeekNumber(kXWeekSunday, ChartPeriodOfDay(kXWeekSunday, Day(2021, 1, 3)), year), 1);
  EXPECT_EQ(year, 2021);
}

TEST(chart_periods, NextLabelPositionSnapsToMonthsAndFirstWeeks) {
  bool major = false;
  // Days: a stride into the next month snaps to its 1st.
  EXPECT_EQ(ChartNextPeriod(kXDay, Day(2024, 1, 25), 10, major), Day(2024, 2, 1));
  EXPECT_TRUE(major);
  // The flag is still true from the call above, so this also proves that a stride without a snap
  // clears it. 5 January plus 10 days stays within the month.
  EXPECT_EQ(ChartNextPeriod(kXDay, Day(2024, 1, 5), 10, major), Day(2024, 1, 15));
  EXPECT_FALSE(major);
  // Weeks: a stride into the next year snaps back to its week 1.
  const int week50 = ChartPeriodOfDay(kXWeekMonday, Day(2024, 12, 9));
  // Four weeks after 9 December 2024 is 6 January 2025, week 2 of the new year. The label moves
  // back one week so that the year's first week is the one that gets written.
  const int next = ChartNextPeriod(kXWeekMonday, week50, 4, major);
  EXPECT_EQ(ChartPeriodFirstDay(kXWeekMonday, next), Day(2024, 12, 30));  // 2025-W01
  EXPECT_TRUE(major);
  // Months, half months, quarters, years: majors at year and decade starts.
  EXPECT_EQ(ChartNextPeriod(kXMonth, 2024 * 12 + 10, 2, major), 2025 * 12);
  // November 2024 plus two months is January 2025, index 24300: already a year start, so nothing
  // has to be snapped.
  EXPECT_TRUE(major);
  ChartNextPeriod(kXQuarter, 2024 * 4 + 1, 1, major);
  EXPECT_FALSE(major);
  // 2019 plus 1 reaches 2020, a decade start; on the year axis that is what makes a label major.
  ChartNextPeriod(kXYear, 2019, 1, major);
  EXPECT_TRUE(major);
}

TEST(chart_scale, NiceSteps) {
  // The range of values, the plot height in pixels, the smallest step the axis allows, and the
  // expected step, where 0 means that no step fits.
  struct Case {
    double range;
    int height;
    double smallest;
    double step;
  };
  // The raw step is the range divided by the number of 40 px labels that fit: 400 px holds 10, so
  // a range of 730 gives 73. It is then rounded up to a round number, never down, so the labels
  // cannot get closer than 40 px.
  const Case cases[] = {
      {100, 79, 1, 0},          // fewer than two labels of 40 px: no step
      {0.05, 200, 0.01, 0.01},  // 5 intervals of 0.01 on a money axis, not 0.001
      {0.05, 200, 1, 1},        // a count axis never steps below 1
      {1000, 400, 1, 100},
      {730, 400, 1, 100},       // raw 73 -> 10 x 10
      {130, 400, 1, 20},        // raw 13 -> 2 x 10
      {0, 400, 1, 1},           // an empty range still has a step
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    EXPECT_DOUBLE_EQ(ChartNiceStep(c.range, c.height, c.smallest), c.step);
  }
  // The labels are the multiples of the step inside the range: -50 is left out because it lies
  // below -45, and 150 because it lies above 120. With step 0, the answer for a plot that is too
  // short, only the lower end remains, as in the last case.
  EXPECT_EQ(ChartYLabelValues(-45, 120, 50), (std::vector<double>{0, 50, 100}));
  EXPECT_EQ(ChartYLabelValues(-120, 30, 50), (std::vector<double>{-100, -50, 0}));
  EXPECT_EQ(ChartYLabelValues(3, 9, 0), (std::vector<double>{3}));
}

// ---- the chart model ----

ChartValues Series(int first, std::vector<double> values, const char* name = "s") {
  ChartValues v;
  // The values belong to consecutive periods from here on: Series(98, {1, 2}) covers 98 and 99.
  v.first = first;
  v.values = std::move(values);
  v.name = name;
  return v;
}

TEST(chart_model, RangesFollowTheSeriesAndTheNotes) {
  ChartModel m(ChartKind::Bar);
  m.SetAxis(kXDay, nullptr);
  m.AddSeries(Series(100, {}));  // a series without values changes no range
  EXPECT_FALSE(m.HasPeriods());
  EXPECT_EQ(m.valueMin(), 0);
  m.AddSeries(Series(100, {5, -3, 8}));
  ChartValues estimated = Series(98, {1, 2});
  estimated.hasEstimate = true;
  estimated.estimate = 20;
  m.AddSeries(estimated);
  // The two filled series cover 100 to 102 and 98 to 99, which together make 98 to 102. The
  // estimate of 20 counts towards the largest value although no drawn value exceeds 8; otherwise
  // its outline would stick out of the plot.
  EXPECT_EQ(m.seriesMin(), 98);
  EXPECT_EQ(m.seriesMax(), 102);
  EXPECT_EQ(m.valueMin(), -3);
  EXPECT_EQ(m.valueMax(), 20);
  m.WidenContentRange(90, 104);
  EXPECT_EQ(m.contentMin(), 90);
  EXPECT_EQ(m.seriesMin(), 98);
  // Three series side by side: (overlap + depth + width) x 3 + gap.
  EXPECT_EQ(m.PeriodWidth(), (-2 + 4 + 14) * 3 + 6);
  // The empty series still takes its place beside the others, hence the 3 above and a period width
  // of 54. Passing true counts the 5 periods of the series, 270 px; false counts the 15 periods
  // from 90 to 104, 810 px.
  EXPECT_EQ(m.ContentWidth(true), 5 * m.PeriodWidth());
  EXPECT_EQ(m.ContentWidth(false), 15 * m.PeriodWidth());
  // A new axis starts empty.
  m.SetAxis(kXMonth, nullptr);
  EXPECT_TRUE(m.series().empty());
  EXPECT_FALSE(m.HasPeriods());
}

TEST(chart_model, ZoomLevelsAreClampedPerKind) {
  ChartModel bar(ChartKind::Bar), line(ChartKind::Line);
  bar.SetZoom(-9);
  line.SetZoom(-9);
  // Each kind has its own lower limit, one level apart, and at that limit both are down to 2 px
  // per bar or per point distance.
  EXPECT_EQ(bar.zoom(), -4);
  EXPECT_EQ(line.zoom(), -3);
  EXPECT_EQ(bar.barWidth(), 2);
  EXPECT_EQ(line.pointSpacing(), 2);
  // Zooming in stops at 0, the unzoomed size. The scale is set from there, so the width of 28 is
  // the plain 14 px doubled.
  bar.SetZoom(3);
  EXPECT_EQ(bar.zoom(), 0);
  bar.SetScale(2, 2);
  EXPECT_EQ(bar.barWidth(), 28);
  EXPECT_EQ(bar.legendSymbolWidth(), 36);
}

TEST(chart_model, ZeroRangeBarChartIsDrawnAsZeroToOne) {
  ChartModel m(ChartKind::Bar);
  m.SetAxis(kXDay, nullptr);
  m.AddSeries(Series(10, {0, 0}));
  m.Compute(400, 300, 0);
  EXPECT_EQ(m.layout().visibleMin, 0);
  EXPECT_EQ(m.layout().visibleMax, 1);
  // Larger values lie higher and y grows downwards, so the scale is negative. The 0 to 1 fallback
  // is what gives an all-zero chart a range to divide the plot height by.
  EXPECT_LT(m.layout().scale, 0);
}

TEST(chart_model, LineChartKeepsItsScaleOverAnEmptyRange) {
  ChartModel m(ChartKind::Line);
  m.SetAxis(kXDay, nullptr);
  m.AddSeries(Series(10, {4, 8}));
  m.Compute(400, 300, 0);
  // Scale and baseline are copied because the second Compute() writes the layout anew.
  const double scale = m.layout().scale;
  const int baseline = m.layout().baseline;
  m.SetAxis(kXDay, nullptr);
  m.AddSeries(Series(10, {0, 0}));
  m.Compute(400, 300, 0);
  // Unlike the bar chart above, a line chart does not fall back to 0 to 1. SetAxis() drops the
  // series but must leave the last usable scale alone for this to hold.
  EXPECT_EQ(m.layout().scale, scale);
  EXPECT_EQ(m.layout().baseline, baseline);
}

TEST(chart_model, NegativeValuesLieBelowTheBaseline) {
  ChartModel m(ChartKind::Line);
  // The formatter cuts the value to a whole number, which suffices here because only the sign of
  // the first label and the text of zero are checked.
  m.SetAxis(kXDay, [](double v) { return std::to_string(static_cast<int>(v)); });
  m.AddSeries(Series(10, {-40, 60}));
  m.Compute(400, 300, 0);
  const ChartModel::Layout& l = m.layout();
  EXPECT_GT(m.ValueY(-40), l.baseline);
  EXPECT_LT(m.ValueY(60), l.baseline);
  // The value range fills the plot exactly: 60 touches the top edge and -40 the bottom one. The
  // tolerance of one pixel absorbs the rounding to whole pixels.
  EXPECT_NEAR(m.ValueY(60), l.plot.y, 1);
  EXPECT_NEAR(m.ValueY(-40), l.plot.y + l.plot.h, 1);
  std::vector<std::string> texts;
  for (const ChartModel::YLabel& label : m.YLabels()) texts.push_back(label.text);
  ASSERT_FALSE(texts.empty());
  // Labels run from the lowest value upwards, so the first is negative. Zero must be among them
  // because labels are multiples of the step, not offsets from the minimum.
  EXPECT_EQ(texts.front().front(), '-');
  EXPECT_NE(std::find(texts.begin(), texts.end(), "0"), texts.end());
}

TEST(chart_model, ShortPlotLabelsOnlyTheFirstValue) {
  ChartModel m(ChartKind::Line);
  m.SetAxis(kXDay, nullptr);
  m.AddSeries(Series(10, {1, 500}));
  m.Compute(400, 100, 0);  // plot height 100 - 30 = 70 < 80
  // 70 px holds one label of 40 px, and a step needs two. The step of 0 then makes the label list
  // shrink to its first value.
  EXPECT_EQ(m.layout().yStep, 0);
  EXPECT_EQ(m.YLabels().size(), 1u);
}

TEST(chart_model, LegendTakesItsRoomOnTheRight) {
  ChartModel m(ChartKind::Bar);
  m.SetAxis(kXDay, nullptr);
  m.AddSeries(Series(10, {1}, "Daily Network Members"));
  m.Compute(600, 300, 0);
  EXPECT_TRUE(m.layout().legendShown);
  // The plot must end at least 10 px before the legend starts.
  EXPECT_LE(m.layout().plot.x + m.layout().plot.w, m.layout().legend.x - 10);
  m.Compute(90, 300, 0);  // a narrow chart has no legend
  EXPECT_FALSE(m.layout().legendShown);
  // The switch overrides the width rule: 600 px would have room for a legend. Without one, the
  // plot runs to 10 px short of the right edge.
  m.legend = false;
  m.Compute(600, 300, 0);
  EXPECT_FALSE(m.layout().legendShown);
  EXPECT_EQ(m.layout().plot.x + m.layout().plot.w, 590);
}

TEST(chart_model, XLabelsNeverOverlap) {
  ChartModel m(ChartKind::Line);
  m.SetAxis(kXDay, nullptr);
  std::vector<double> values(120, 1.0);
  m.AddSeries(Series(Day(2024, 1, 1), values));
  // These are the zoom levels a line chart can have, and the 120 days run from 1 January to 29
  // April, so the strides meet several month starts at each level.
  for (int zoom : {0, -1, -2, -3}) {
    SCOPED_TRACE(zoom);
    m.SetZoom(zoom);
    m.Compute(900, 300, 0);
    // Far enough to the left that the first label passes the overlap check, whatever its position.
    int lastRight = -1000;
    int written = 0;
    for (const ChartModel::XLabel& label : m.XLabels()) {
      // Entries without text take no room and so cannot overlap anything.
      if (!label.text) continue;
      ++written;
      const int left = label.x - m.slotWidth() / 2;
      EXPECT_GE(left, lastRight - 8) << label.label;  // the slot holds the text plus 8 px
      lastRight = left + m.slotWidth();
      EXPECT_GE(label.x, m.layout().plot.x);
      EXPECT_LE(label.x + m.slotWidth() / 2, 900);
    }
    // Keeps the loop from passing on nothing: a model that wrote no labels at all would meet every
    // check inside it.
    EXPECT_GT(written, 1);
  }
}

TEST(chart_model, HitTestOfBarsAndEstimates) {
  ChartModel m(ChartKind::Bar);
  m.SetAxis(kXMonth, nullptr);
  ChartValues a = Series(100, {10, 20, 30}, "a");
  a.hasEstimate = true;
  a.estimate = 60;
  m.AddSeries(a);
  m.AddSeries(Series(100, {5, -5, 15}, "b"));
  m.legend = false;
  m.Compute(600, 300, 0);
  // Aims at the middle of the bar's width and halfway between its value and the baseline. Taking
  // the average of the two y positions works for bars above and below the baseline alike.
  const auto hit = [&](int s, int index, double value, int& outSeries, int& outIndex) {
    const int x = m.BarLeft(s, index) + m.barWidth() / 2;
    const int y = static_cast<int>((m.ValueY(value) + m.layout().baseline) / 2);
    return m.HitTest(x, y, outSeries, outIndex);
  };
  int s = -1, index = -1;
  // HitTest() returns 1 for a bar, 2 for an estimate, 0 for an empty spot in the plot and -1
  // outside it. Series and index come back through the last two arguments.
  EXPECT_EQ(hit(0, 101, 20, s, index), 1);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(index, 101);
  EXPECT_EQ(hit(1, 101, -5, s, index), 1);  // a negative bar hangs below the baseline
  EXPECT_EQ(s, 1);
  // Above the last bar of series a, within its estimate's wireframe.
  const int x = m.BarLeft(0, 102) + m.barWidth() / 2;
  // 45 lies between the bar's 30 and the estimate's 60, so only the outline can be hit. The
  // estimate belongs to the last period of its series, here 102.
  EXPECT_EQ(m.HitTest(x, static_cast<int>(m.ValueY(45)), s, index), 2);
  EXPECT_EQ(index, 102);
  // Period 101 has no estimate, so the same kind of spot above its bar counts as empty.
  const int x101 = m.BarLeft(0, 101) + m.barWidth() / 2;
  EXPECT_EQ(m.HitTest(x101, m.layout().plot.y + 1, s, index), 0);  // above the bar
  EXPECT_EQ(m.HitTest(2, 2, s, index), -1);                     // outside the plot
}

TEST(chart_model, HitTestOfLinePoints) {
  ChartModel m(ChartKind::Line);
  m.SetAxis(kXDay, nullptr);
  m.AddSeries(Series(200, {10, 20, 30}));
  ChartValues est = Series(200, {1, 2, 3});
  est.hasEstimate = true;
  est.estimate = 25;
  m.AddSeries(est);
  m.legend = false;
  m.Compute(600, 300, 0);
  int s = -1, index = -1;
  EXPECT_EQ(m.HitTest(m.PeriodX(201), static_cast<int>(m.ValueY(20)), s, index), 1);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(index, 201);
  // The estimate of 25 is a point of its own in the last period, well above that series' drawn
  // value of 3 and apart from the other series' 30.
  EXPECT_EQ(m.HitTest(m.PeriodX(202), static_cast<int>(m.ValueY(25)), s, index), 2);
  EXPECT_EQ(s, 1);
  // Half a point distance to the right, at the same height: still inside the plot but out of reach
  // of any point, so the answer is 0 and not -1.
  EXPECT_EQ(m.HitTest(m.PeriodX(201) + m.pointSpacing() / 2, static_cast<int>(m.ValueY(20)), s, index), 0);
}

TEST(chart_model, HoverKeyCarriesThePeriodIn16Bits) {
  // The seventeenth bit of the period has to be dropped. Left in, it would run into the series
  // number and turn 2 into 3.
  EXPECT_EQ(ChartHoverKey(2, 0x1ABCD), (2u << 16) | 0xABCDu);
  // Real indexes keep their value: day numbers of 2024 are near 19800, and the largest kind, the
  // half months, is near 48580, still below 65536.
  EXPECT_EQ(ChartHoverKey(0, 19800) & 0xFFFF, 19800u);
}

// ---- chart values ----

CStatRow Row(int day, std::int64_t total = 0, std::int64_t sales = 0, std::int64_t raw = 0) {
  CStatRow r(day);
  // Amounts count ten-thousandths: 10000 is one dollar, so the tests below read Row(d, 10000) as a
  // value of 1.
  r.totalAmt = total;
  r.salesNum = sales;
  r.rawHits = raw;
  return r;
}

TEST(chart_values, ColumnValueOfEveryKind) {
  CStatRow r(Day(2024, 3, 1));
  r.rawHits = 400;
  r.unHits = 250;
  r.salesNum = 4;
  r.rebillNum = 3;
  r.totalAmt = 1234500;  // $123.45
  r.impressions = 8000;
  r.points = 50000;
  struct Case {
    int column;
    double value;
  };
  // Column 28 gives 3 here, as the ratio is 1 in 100. Column 35 is the amount per thousand
  // impressions, 123.45 x 1000 / 8000 or about 15.43, and column 36 adds the 4 sales and the 3
  // rebills. Column 99 yields 0.
  const Case cases[] = {
      {20, 123.45},
      {21, 400},
      {23, 4},
      {27, 5},                    // points are shown like money
      {28, 1 - std::log10(0.01)},  // 4 sales in 400 raw hits
      {30, 123.45 / 400},
      {31, 123.45 / 250},
      {34, 5},                    // 400 x 100 / 8000
      {35, 123450.0 / 8000},      // (totalAmt / 10) / impressions
      {36, 7},
      {99, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_NEAR(StatColumnValue(r, c.column), c.value, 1e-9);
  }
}

TEST(chart_values, RatioColumnsAtTheirEdges) {
  struct Case {
    std::int64_t sales, raw;
    double value;
  };
  // With sales the value is 1 - log10(sales / raw): 3 in 300 gives 3. Without sales it is -(1 +
  // log10(raw)): 1000 raw hits give -4, and the sign tells the two cases apart. No raw hits at all
  // give 0, even with 5 sales.
  const Case cases[] = {
      {3, 300, 3}, {0, 1000, -4}, {5, 0, 0}, {0, 0, 0},
      {2, -40, 0},      // a negative correction takes no logarithm
      {-1, 100, -3},    // a refund-only day counts as no sales
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sales) + "/" + std::to_string(c.raw));
    const double v = StatColumnValue(Row(1, 0, c.sales, c.raw), 28);
    EXPECT_FALSE(std::isnan(v));
    EXPECT_NEAR(v, c.value, 1e-9);
  }
  // Per-unit columns give 0 for a divisor that is not positive.
  CStatRow r = Row(1, 50000, 1, -3);
  // Column 30 divides by the raw hits, here -3, and column 34 by the impressions, which Row() does
  // not set.
  EXPECT_EQ(StatColumnValue(r, 30), 0);
  EXPECT_EQ(StatColumnValue(r, 34), 0);
}

TEST(chart_values, RatioBaseTurnsBetterRatiosIntoTallerBars) {
  ChartValues v;
  v.values = {StatColumnValue(Row(1, 0, 3, 300), 28), StatColumnValue(Row(2, 0, 0, 1000), 28), 0};
  // The values 3, -4 and 0 go in and are changed in place. A positive value becomes base - value,
  // so 3 turns into 4 - 3 = 1, while a better ratio such as 1:10, which has the value 2, would
  // become the taller 2. Zero and negative values stay as they are.
  EXPECT_EQ(ApplyRatioBase({&v}), 4);
  EXPECT_EQ(v.values, (std::vector<double>{1, -4, 0}));
  // The label undoes the base: 4 - 1 = 3, and 10 to the power 3 - 1 is 100. A negative value needs
  // no base: -4 stands for 10 to the power 4 - 1, or 1000 raw hits without a sale. The label must
  // therefore get the same base that ApplyRatioBase() returned.
  EXPECT_EQ(ChartYLabel(28, 1, -1, 4), "1:100");
  EXPECT_EQ(ChartYLabel(28, 3, -1, 4), "1:1");
  EXPECT_EQ(ChartYLabel(28, 3.5, -1, 4), "");  // c < 1
  EXPECT_EQ(ChartYLabel(28, -4, -1, 4), "0:1000");
  EXPECT_EQ(ChartYLabel(28, 0, -1, 4), "0:0");
}

class chart_labels : public testsupport::TabFixture {};

TEST_F(chart_labels, YLabelsOfEveryColumnKind) {
  // The third argument is the currency: 0 prints dollars, and -1 is what the tab passes for
  // columns that are not money. The fourth is the ratio base, which matters to column 28.
  EXPECT_EQ(ChartYLabel(20, 1.5, 0, 0), "$1.50");
  EXPECT_EQ(ChartYLabel(20, -1.5, 0, 0), "-$1.50");
  EXPECT_EQ(ChartYLabel(20, 0.29, 0, 0), "$0.29");  // 0.29 x 10000 is not truncated to 2899
  EXPECT_EQ(ChartYLabel(30, 0.0125, 0, 0), "$0.0125");
  EXPECT_EQ(ChartYLabel(21, 1500, -1, 0), "1,500");
  EXPECT_EQ(ChartYLabel(34, 12.5, -1, 0), "12.50%");
}

TEST(chart_values, HalfMonthsFromTheFifteenth) {
  std::vector<CStatRow> days;
  for (int d = Day(2024, 3, 15); d <= Day(2024, 3, 20); ++d) days.push_back(Row(d, 10000));
  const ChartValues v = AggregateChartValues(days, kChartHalfMonths, 20, 0);
  EXPECT_EQ(v.first, (2024 * 12 + 2) * 2);  // the first half of March
  // The 15th falls alone into the first half, and the five days from the 16th to the 20th make up
  // the second, each worth 1.
  EXPECT_EQ(v.values, (std::vector<double>{1, 5}));
}

TEST(chart_values, WeeksSumTheDailyValues) {
  // Sales:Raw per day 3 and 2 (3 sales in 300, 1 in 10): a week charts 5, not the ratio
  // of its summed rows.
  std::vector<CStatRow> days = {Row(Day(2024, 3, 18), 0, 3, 300), Row(Day(2024, 3, 19), 0, 1, 10)};
  const ChartValues v = AggregateChartValues(days, kChartWeeks, 28, 0);
  EXPECT_EQ(v.first, Day(2024, 3, 18) / 7);
  ASSERT_EQ(v.values.size(), 1u);
  EXPECT_NEAR(v.values[0], 5, 1e-9);
  const ChartValues months = AggregateChartValues(days, kChartMonths, 28, 0);
  // Months add up the rows first and take the ratio afterwards: 4 sales in 310 raw hits give about
  // 2.89, where the week of the same two days gave 3 + 2 = 5. The two ways must not be merged into
  // one.
  EXPECT_NEAR(months.values[0], 1 - std::log10(4.0 / 310), 1e-9);
}

TEST(chart_values, EveryPeriodLandsAtItsIndex) {
  std::vector<CStatRow> days;
  // Saturday 30 December 2023 to Tuesday 2 January 2024: four days worth 1 each that cross a year,
  // quarter, month and week border at once, so a value filed under the wrong period shows up in
  // the split.
  for (int d = Day(2023, 12, 30); d <= Day(2024, 1, 2); ++d) days.push_back(Row(d, 10000));
  struct Case {
    int subdivision;
    int weekType;
    std::vector<double> values;
  };
  // Week type 0 starts on Monday and 1 on Sunday; the other subdivisions are tested with 0 alone.
  const Case cases[] = {
      {kChartDays, 0, {1, 1, 1, 1}},
      {kChartWeeks, 0, {2, 2}},  // Sat, Sun | Mon, Tue
      {kChartWeeks, 1, {1, 3}},  // Sat | Sun, Mon, Tue
      {kChartMonths, 0, {2, 2}},
      {kChartQuarters, 0, {2, 2}},
      {kChartYears, 0, {2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subdivision * 10 + c.weekType);
    const ChartValues v = AggregateChartValues(days, c.subdivision, 20, c.weekType);
    // The series starts at the period of the earliest row, found with the same week type. Using
    // different week types here would shift the whole series.
    EXPECT_EQ(v.first, PeriodIndexOfDay(c.subdivision, days.front().sDate, c.weekType));
    EXPECT_EQ(v.values, c.values);
  }
  EXPECT_TRUE(AggregateChartValues({}, kChartMonths, 20, 0).values.empty());
}

class chart_estimate : public testsupport::TabFixture {};

TEST_F(chart_estimate, ForecastsConvertedAndWeighted) {
  // $100 at full weight, EUR 50 at half weight in a USD chart: 100 + 50 x 1.1 / 2.
  const std::vector<TabForecast> forecasts = {{1000000, 0, 10000}, {500000, 1, 5000}};
  // Each forecast holds an amount and a share in ten-thousandths, with the currency between them.
  // EUR 50 becomes $55, half of which is 27.5, and the $100 come on top. An empty list gives 0.
  EXPECT_NEAR(ChartMonthEstimate(forecasts, 0, 0), 127.5, 1e-9);
  EXPECT_EQ(ChartMonthEstimate({}, 0, 0), 0);
}

// ---- pies ----

TEST(pie_model, SlicesThatAreNotAdded) {
  PieModel pie;
  EXPECT_NE(pie.AddSlice("0", "Alpha", 0xFF3288BD, 10), nullptr);
  EXPECT_EQ(pie.AddSlice("1", "zero", 0xFF3288BD, 0), nullptr);
  EXPECT_EQ(pie.AddSlice("2", "negative", 0xFF3288BD, -5), nullptr);
  EXPECT_EQ(pie.AddSlice("", "no key", 0xFF3288BD, 5), nullptr);
  EXPECT_EQ(pie.AddSlice("0", "again", 0xFF3288BD, 5), nullptr);
  EXPECT_EQ(pie.slices().size(), 1u);
  // Refused slices must not touch the total either, or it would no longer be the sum of the slices
  // that are shown.
  EXPECT_EQ(pie.total(), 10);
}

TEST(pie_model, OneSliceCoversTheWholePie) {
  PieModel pie;
  pie.SetTilt(30);
  pie.Resize(400, 300);
  const PieSlice* s = pie.AddSlice("0", "Alpha", 0xFF3288BD, 7);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sweep, 360.0f);
  EXPECT_EQ(pie.PaintOrder(), (std::vector<int>{0}));
  // The caller measures the text. Eight pixels per character and a height of 14 keep the label
  // layout independent of installed fonts.
  const auto labels = pie.Labels([](const std::string& t) { return PieModel::Size{8.0 * t.size(), 14}; });
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0].text, "100%");
}

TEST(pie_model, ShareTextsAndColours) {
  // One decimal at most, and none when it would be zero.
  EXPECT_EQ(PieModel::ShareText(0.25), "25%");
  EXPECT_EQ(PieModel::ShareText(0.125), "12.5%");
  EXPECT_EQ(PieModel::ShareText(1.0 / 3), "33.3%");
  PieModel pie;
  // The channels 100, 200 and 255 show that the products are cut, not rounded: 155 x 120 / 255 is
  // 72.9 and adds 72, and 100 x 10 / 255 is 3.9 and takes off 3. Blue is already at 255 and cannot
  // get lighter.
  const PieSlice* s = pie.AddSlice("0", "a", 0xFF000000 | (100 << 16) | (200 << 8) | 255, 1);
  // Lighter: c + (255 - c) x 120 / 255; darker: c - c x 10 / 255.
  EXPECT_EQ(s->lighter, 0xFF000000u | (172u << 16) | (225u << 8) | 255u);
  EXPECT_EQ(s->darker, 0xFF000000u | (97u << 16) | (193u << 8) | 245u);
}

TEST(pie_model, SmallLabelsNextToALargerOneAreDropped) {
  PieModel pie;
  pie.SetTilt(30);
  pie.Resize(300, 200);
  // The values add up to 100, so the four small slices take 3.6 degrees each and lie side by side,
  // too close for all of their labels to fit.
  pie.AddSlice("0", "big", 0xFF9E0142, 96);
  pie.AddSlice("1", "tiny a", 0xFF3288BD, 1);
  pie.AddSlice("2", "tiny b", 0xFFF46D43, 1);
  pie.AddSlice("3", "tiny c", 0xFFABDDA4, 1);
  pie.AddSlice("4", "tiny d", 0xFFFEE08B, 1);
  const auto labels = pie.Labels([](const std::string& t) { return PieModel::Size{7.0 * t.size() + 6, 16}; });
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(labels.front().text, "96%");  // the largest first
  // Only an upper bound is checked, as the exact number of labels that survive depends on their
  // placement.
  EXPECT_LT(labels.size(), 5u);
}

TEST(pie_model, LegendAndHitTest) {
  PieModel pie;
  pie.SetTilt(30);
  pie.Resize(90, 200);
  pie.AddSlice("0", "a", 0xFF9E0142, 1);
  EXPECT_FALSE(pie.LegendShown());  // narrower than 100 px
  pie.Resize(600, 300);
  EXPECT_TRUE(pie.LegendShown());
  EXPECT_EQ(pie.legendX(), 400);
  pie.AddSlice("1", "b", 0xFF3288BD, 3);  // "a" 0..90 (front right), "b" 90..360
  // Angles start at the right and run clockwise on the screen, so the first quarter is the lower
  // right one. The point used for the wall below sits at -rx / 2, whose cosine of -0.5 means 120
  // degrees, inside "b".
  const PieModel::Shape s = pie.PieShape();
  // The top face just right of and below the centre lies in "a", above it in "b".
  EXPECT_EQ(pie.HitTest(s.cx + s.rx / 2, s.topY() + s.ry / 3), 0);
  // A hit also highlights the slice, so HitTest() changes the pie. The highlight is cleared before
  // the next spot is tried.
  EXPECT_TRUE(pie.slices().at(0).highlighted);
  pie.ClearHighlight();
  EXPECT_EQ(pie.HitTest(s.cx, s.topY() - s.ry / 2), 1);
  // The front wall under the rim at the bottom belongs to the slice over 90 degrees... "b".
  EXPECT_EQ(pie.HitTest(s.cx - s.rx / 2, s.topY() + s.ry * std::sin(std::acos(-0.5)) + s.wall / 2), 1);
  EXPECT_EQ(pie.HitTest(s.cx + s.rx + 5, s.cy), -1);
}

// ---- the time line ----

CEventItem Note(int from, int to, std::uint32_t colour = 0x00B47832, const char* title = "n") {
  CEventItem n;
  n.dateFrom = from;
  // The day after the last day: a note for 5 March alone ends on 6 March.
  n.dateTo = to;
  n.color = colour;
  n.title = title;
  return n;
}

TEST(time_line, LanesOfOverlappingNotes) {
  TimeLineModel t;
  t.Add(Note(0, 0), 0, 10);  // a
  t.Add(Note(0, 0), 2, 8);   // b overlaps a
  t.Add(Note(0, 0), 3, 6);   // c overlaps a and b
  t.Add(Note(0, 0), 8, 12);  // d overlaps only a
  t.Add(Note(0, 0), 20, 22); // e alone
  t.LayoutLanes();
  std::vector<int> lanes, clusters;
  for (const TimeLineItem& i : t.items()) {
    lanes.push_back(i.lane);
    clusters.push_back(i.clusterLanes);
  }
  // Each note takes the lowest lane that is free at its start, and ends are exclusive: "b" ends at
  // 8, where "d" starts, so "d" can take over lane 1.
  EXPECT_EQ(lanes, (std::vector<int>{0, 1, 2, 1, 0}));
  // "b" and "d" do not touch, but "a" links them into one cluster, and each of its notes carries
  // the cluster's three lanes. "e" stands alone with one.
  EXPECT_EQ(clusters, (std::vector<int>{3, 3, 3, 3, 1}));
  EXPECT_EQ(t.highestLane(), 2);
  EXPECT_EQ(t.LanesShown(), 3);
}

TEST(time_line, LaneBeyondTheShownOnesIsTranslucentInTheLast) {
  TimeLineModel t;
  // Six notes over the same periods cannot share a lane, so they fill the lanes 0 to 5, two more
  // than are shown.
  for (int i = 0; i < 6; ++i) t.Add(Note(0, 0), 0, 5);
  t.LayoutLanes();
  EXPECT_EQ(t.items()[5].lane, 5);
  EXPECT_EQ(t.LanesShown(), 4);
  const TimeLineModel::Shape s = t.ItemShape(5, 500, 80);  // four lanes of 20 px
  // The note of lane 5 is drawn in the last visible lane, 3 x 20 = 60, on top of the note that
  // belongs there. The lower alpha lets that one show through.
  EXPECT_EQ(s.top, 60);
  EXPECT_EQ(s.colour >> 24, 0x32u);
  EXPECT_EQ(t.ItemShape(2, 500, 80).colour >> 24, 0xFFu);
  // Holds the index of the item under the mouse. Hovering makes an overflowing note opaque, so it
  // can be read.
  t.hovered = 5;
  EXPECT_EQ(t.ItemShape(5, 500, 80).colour >> 24, 0xFFu);
  // A time line shorter than a lane still lays out and hit-tests.
  EXPECT_EQ(t.ItemShape(5, 500, 10).top, 0);
  EXPECT_NO_FATAL_FAILURE(t.HitTest(2, 2, 10));
}

TEST(time_line, TitleColourAndLighterFill) {
  EXPECT_FALSE(NoteTitleIsWhite(0x00B47832));  // 50 + 120 + 180 = 350
  EXPECT_FALSE(NoteTitleIsWhite(0x00C8C8C8));  // 600
  EXPECT_TRUE(NoteTitleIsWhite(0x00640064));   // 200
  // Notes store blue in the high byte and red in the low one, the reverse of ARGB: 0x32 and 0xB4
  // change places.
  EXPECT_EQ(NoteColourArgb(0x00B47832, 0xFF), 0xFF3278B4u);
  // Each channel moves halfway to 255, cut to whole numbers: 50 + 205 / 2 = 152, 120 + 135 / 2 =
  // 187 and 180 + 75 / 2 = 217.
  EXPECT_EQ(NoteLighterArgb(0xFF3278B4), 0xFF98BBD9u);
}

TEST(time_line, HitTestAndNotesAtAPoint) {
  TimeLineModel t;
  t.periodWidth = 10;
  t.xOrigin = -100;  // period 10 starts at x 0
  // "a" covers x 0 to 40 in the upper lane and "b" x 20 to 60 in the lower one, each lane 20 px
  // high. The spots below are chosen in the shared part, in the parts that belong to one note, and
  // beyond both.
  t.Add(Note(0, 0, 0, "a"), 10, 14);
  t.Add(Note(0, 0, 0, "b"), 12, 16);
  t.LayoutLanes();
  EXPECT_EQ(t.HitTest(5, 5, 40), 0);
  EXPECT_EQ(t.HitTest(25, 25, 40), 1);
  EXPECT_EQ(t.HitTest(55, 25, 40), 1);
  EXPECT_EQ(t.HitTest(75, 5, 40), -1);
  EXPECT_EQ(t.NotesAt(25, 5), (std::vector<int>{0}));
  EXPECT_EQ(t.NotesAt(25, 25), (std::vector<int>{1}));
  // By period the lane no longer matters: x 25 lies in period (25 + 100) / 10 = 12, which both
  // notes cover, while NotesAt() told them apart by y.
  EXPECT_EQ(t.ItemsInPeriod(t.PeriodAt(25)), (std::vector<int>{0, 1}));
  EXPECT_EQ(t.PeriodAt(-5), 9);
}

TEST(time_line, TooltipOfOneOrSeveralNotes) {
  CEventItem a = Note(0, 0, 0, "Spring <sale>");
  a.desc = "20% off & more";
  CEventItem b = Note(0, 0, 0, "Outage");
  // Titles and descriptions are free text inside HTML, so the characters <, > and & must be
  // escaped or they would be taken for markup.
  EXPECT_EQ(TimeLineTooltipHtml({&a}), "<html><b>Spring &lt;sale&gt;</b><br>20% off &amp; more</html>");
  EXPECT_EQ(TimeLineTooltipHtml({&b}), "<html><b>Outage</b></html>");
  // Several notes show their titles alone, one per line, without bold type or descriptions.
  EXPECT_EQ(TimeLineTooltipHtml({&a, &b}), "<html>Spring &lt;sale&gt;<br>Outage<br></html>");
}

TEST(time_line, EditorRules) {
  struct Case {
    int first, last;
    const char* title;
    int result;
  };
  // The title must not be empty and the last day must not lie before the first; the same day twice
  // is a valid one-day note. Zero means accepted.
  const Case cases[] = {
      {Day(2024, 3, 1), Day(2024, 3, 1), "one day", 0},
      {Day(2024, 3, 2), Day(2024, 3, 1), "backwards", 235},
      {Day(2024, 3, 1), Day(2024, 3, 5), "", 236},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    CEventItem note = NewTimeLineNote(Day(2024, 3, 20));
    EXPECT_EQ(note.dateTo, Day(2024, 3, 21));
    EXPECT_EQ(note.color, 0x00B47832u);
    // A refused entry must leave the note exactly as it was, not half filled with the fields
    // checked before the faulty one.
    const CEventItem before = note;
    EXPECT_EQ(ApplyNoteFields(note, c.first, c.last, 41, c.title, "d", 0x0000FF), c.result);
    if (c.result != 0) {
      EXPECT_EQ(note, before);
      continue;
    }
    EXPECT_EQ(note.dateFrom, c.first);
    EXPECT_EQ(note.dateTo, c.last + 1);  // the day after the last day
    // A new note has no account yet and so takes the one passed in, in contrast to the stored note
    // below.
    EXPECT_EQ(note.accitem_id, 41);
    EXPECT_EQ(note.color, 0x0000FFu);
  }
  // A stored note keeps its account.
  CEventItem stored = Note(Day(2024, 3, 1), Day(2024, 3, 2));
  stored.accitem_id = 51;
  EXPECT_EQ(ApplyNoteFields(stored, Day(2024, 3, 1), Day(2024, 3, 3), 41, "x", "", 0), 0);
  EXPECT_EQ(stored.accitem_id, 51);
}

// ---- the tab over a fixture database ----

class chart_tab : public testsupport::TabFixture, public ChartTabView, public ChartNoteEditor {
 protected:
  void SetUp() override {
    TabFixture::SetUp();
    // Fixes the clock at noon on 20 March 2024, which the note test relies on as "today".
    testsupport::SetTabClock(2024, 3, 20, 12);
    Account(40, 40, 301, "Daily");
    Account(41, 40, 302, "Daily member");
    Account(60, 60, 331, "Ads");
    Account(61, 60, 332, "Ads costs");
    Account(70, 70, 371, "Mixed");
    Account(71, 70, 372, "Mixed euro");
    // The fixture fills all three roles the tab asks for, among them the view and the note editor,
    // so each call of the tab ends up in the members below.
    tab = std::make_unique<ChartTab>(*this, *this, *this);
  }
  void TearDown() override {
    // The tab refers to the fixture, so it has to go before the base class takes down what it
    // uses.
    tab.reset();
    TabFixture::TearDown();
  }

  // ---- the main window's groups ----
  std::vector<TabSelectionGroup> SelectionGroups(bool asOneGroup) override {
    // Each selected id becomes a group with a single item at full share, in the order of the
    // selection. Pie keys and series numbers in the tests follow that order.
    std::vector<TabSelectionGroup> out;
    for (std::int64_t id : selected) {
      TabSelectionGroup g;
      g.program = Desc(id);
      g.name = Name(id);
      g.items.push_back({g.program, kFullShare, g.name});
      // The lookup adds a default row for an id without a total, and the forecast below becomes 0
      // in the same way, so tests set only what they need.
      g.total = totals[id];
      g.forecasts.push_back({forecasts[id], g.program.program.currency, kFullShare});
      out.push_back(std::move(g));
    }
    if (!asOneGroup || out.empty()) return out;
    // For the summary kinds the groups are folded into one: items and forecasts are strung
    // together, and the names are joined with " + ".
    TabSelectionGroup all;
    for (TabSelectionGroup& g : out) {
      all.name += (all.name.empty() ? "" : " + ") + g.name;
      all.items.insert(all.items.end(), g.items.begin(), g.items.end());
      all.forecasts.insert(all.forecasts.end(), g.forecasts.begin(), g.forecasts.end());
    }
    return {all};
  }

  // ---- ChartTabView ----
  void ShowKind(int kind) override { shownKind = kind; }
  void EnableSubdivision(bool enabled) override { subdivisionEnabled = enabled; }
  void ShowLoading(bool shown) override { loadingShown = shown; }
  void ShowNoData(bool shown) override { noData = shown; }
  void ChartChanged() override { ++chartChanges; }
  void ChartLoaded() override { ++chartLoads; }
  void NotesChanged() override { ++notesChanges; }
  void PiesChanged(bool income, bool expenses) override {
    incomeShown = income;
    expensesShown = expenses;
  }
  void Post(std::function<void()> f) override {
    // The worker calls this from its own thread, hence the lock. The callback is only stored here;
    // Drain() runs it later on the test's thread, the way a window's message loop would.
    std::lock_guard<std::mutex> lock(m);
    queue.push_back(std::move(f));
    cv.notify_all();
  }
  // ---- ChartNoteEditor ----
  bool EditNote(CEventItem& note, const std::vector<NoteAccountChoice>& choices) override {
    editorChoices = choices;
    // Without a callback the editor behaves as if the user had pressed Cancel. The choices are
    // recorded before that, so they can be checked either way.
    if (!editorAnswer) return false;
    editorAnswer(note);
    return true;
  }

  // Runs posted callbacks until the queue is empty and the tab no longer loads. It has to loop,
  // because a callback may start another load, as it does when a refresh arrived while the worker
  // ran.
  void Drain() {
    for (;;) {
      std::deque<std::function<void()>> batch;
      {
        std::unique_lock<std::mutex> lock(m);
        if (queue.empty() && !tab->loading()) return;
        // A worker that never posts ends in a failed test after 60 seconds instead of a test run
        // that hangs.
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return !queue.empty(); });
        if (queue.empty()) {
          ADD_FAILURE() << "the chart worker did not report";
          return;
        }
        // The batch is taken out under the lock but run without it: a callback that posts again
        // would otherwise lock a mutex this thread already holds.
        batch.swap(queue);
      }
      for (auto& f : batch) f();
    }
  }
  void Load(int kind, int column = 20, int subdivision = kChartDays) {
    // Makes the tab read again even when kind, column and subdivision are unchanged and only the
    // database or the selection differs. The setters are skipped when the value is already set.
    tab->MarkStale();
    if (tab->subdivision() != subdivision) tab->SetSubdivision(subdivision);
    if (tab->valueColumn() != column) tab->SetValueColumn(column);
    tab->SetKind(kind);
    Drain();
  }
  std::vector<std::vector<double>> Values() {
    std::vector<std::vector<double>> out;
    for (const ChartValues& v : tab->currentChart().series()) out.push_back(v.values);
    return out;
  }
  std::int64_t AddNote(std::int64_t item, int from, int to, const char* title) {
    // Writes straight to the database, so the tab sees the note only at its next load. As in
    // Note(), the end is the day after the last one.
    CEventItem n = Note(from, to, 0x00B47832, title);
    n.accitem_id = item;
    EXPECT_TRUE(InsertEventRow(db_, n));
    return n.event_id;
  }

  std::unique_ptr<ChartTab> tab;
  std::map<std::int64_t, CStatRow> totals;
  std::map<std::int64_t, std::int64_t> forecasts;
  int shownKind = -1;
  bool subdivisionEnabled = true;
  bool noData = false;
  int chartChanges = 0, chartLoads = 0, notesChanges = 0;
  bool incomeShown = false, expensesShown = false;
  std::function<void(CEventItem&)> editorAnswer;
  std::vector<NoteAccountChoice> editorChoices;
  // Guards the queue. Mutex, condition and queue are destroyed before the tab, which is declared
  // ahead of them; TearDown() therefore resets the tab while they still exist.
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
};

TEST_F(chart_tab, CompareAndSummarySeriesFromTheDatabase) {
  Stats(41, Day(2024, 3, 1), 10000);
  Stats(41, Day(2024, 3, 3), 30000);
  Stats(61, Day(2024, 3, 2), -25000);
  selected = {41, 61};
  Load(kChartCompareBars);
  EXPECT_TRUE(tab->loaded());
  EXPECT_FALSE(loadingShown);
  EXPECT_EQ(shownKind, kChartCompareBars);
  ASSERT_EQ(tab->currentChart().series().size(), 2u);
  EXPECT_EQ(tab->currentChart().series()[0].first, Day(2024, 3, 1));
  // A day without a row between two others counts as 0, but a series is not padded at its ends:
  // the second one starts on its own first day, 2 March, with a single value.
  EXPECT_EQ(Values(), (std::vector<std::vector<double>>{{1, 0, 3}, {-2.5}}));
  EXPECT_EQ(tab->currentChart().series()[0].name, "Daily member");
  EXPECT_TRUE(tab->currentChart().legend);
  EXPECT_EQ(chartLoads, 1);

  Load(kChartSummaryLines);
  EXPECT_TRUE(tab->lineShown());
  ASSERT_EQ(tab->currentChart().series().size(), 1u);
  // The summary adds both accounts day by day, so the gap of the first is filled by the cost of
  // the second.
  EXPECT_EQ(Values(), (std::vector<std::vector<double>>{{1, -2.5, 3}}));
  EXPECT_FALSE(tab->currentChart().legend);
  EXPECT_EQ(tab->currentChart().series()[0].name, "Daily member + Ads costs");

  // Nothing selected: no series, the chart shows its frame.
  selected = {};
  Load(kChartCompareBars);
  EXPECT_TRUE(tab->currentChart().series().empty());
  EXPECT_FALSE(tab->currentChart().HasPeriods());
}

TEST_F(chart_tab, AFailedReadOnTheWorkerReachesTheWindow) {
  Stats(41, Day(2024, 3, 1), 10000);
  selected = {41};
  // The statistics read fails while the worker steps: the box is shown on this thread,
  // no series is shown and the tab reads again next time.
  ASSERT_TRUE(db_.Execute("ALTER TABLE stats RENAME TO stats_away"));
  // The view takes over the table's name, so the statement still compiles. json() rejects its text
  // only when a row is evaluated, and the condition on rawHits ties it to a row, so the error
  // comes up during stepping.
  ASSERT_TRUE(db_.Execute("CREATE VIEW stats AS SELECT * FROM stats_away WHERE json(CASE WHEN rawHits >= 0 "
                          "THEN 'not json' END) IS NOT NULL"));
  Load(kChartCompareBars);
  EXPECT_FALSE(tab->loaded());
  EXPECT_TRUE(tab->currentChart().series().empty());
  ASSERT_EQ(ui_.questions.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this compares the
  // beginning and leaves the rest of the message open.
  EXPECT_EQ(ui_.questions[0].rfind("The database reported an error: malformed JSON.\r\nDB Error:\r\n", 0), 0u)
      << ui_.questions[0];
  EXPECT_FALSE(loadingShown);

  // The view has to go first, since the table gets its old name back in the next step.
  ASSERT_TRUE(db_.Execute("DROP VIEW stats"));
  ASSERT_TRUE(db_.Execute("ALTER TABLE stats_away RENAME TO stats"));
  Load(kChartCompareBars);
  EXPECT_TRUE(tab->loaded());
  EXPECT_EQ(tab->currentChart().series().size(), 1u);
}

TEST_F(chart_tab, MixedCurrenciesChartInTheMainCurrency) {
  Stats(41, Day(2024, 3, 1), 10000);
  Stats(71, Day(2024, 3, 1), 10000);  // EUR 1 = $1.10
  selected = {71};
  Load(kChartCompareBars);
  // A selection in a single currency stays in it: the amount is charted as 1 euro. Only the mix
  // with dollars below switches to the main currency, 0, and turns it into 1.10.
  EXPECT_EQ(tab->currency(), 1);
  EXPECT_EQ(Values(), (std::vector<std::vector<double>>{{1}}));
  selected = {41, 71};
  Load(kChartCompareBars);
  EXPECT_EQ(tab->currency(), 0);
  EXPECT_EQ(tab->formatterCurrency(), 0);
  EXPECT_NEAR(Values()[1][0], 1.1, 1e-9);
  Load(kChartCompareBars, 21);
  // Raw hits are a count, so the formatter gets no currency and the axis may not step below 1.
  EXPECT_EQ(tab->formatterCurrency(), -1);
  EXPECT_EQ(tab->currentChart().smallestStep, 1.0);
}

TEST_F(chart_tab, MonthEstimateOnlyForTotalIncomeByMonth) {
  Stats(41, Day(2024, 2, 10), 500000);
  Stats(41, Day(2024, 3, 10), 200000);
  forecasts[41] = 800000;
  selected = {41};
  Load(kChartCompareBars, 20, kChartMonths);
  ASSERT_EQ(tab->currentChart().series().size(), 1u);
  // Refers to a series of the current chart, which the next Load() replaces, so it is used only up
  // to there.
  const ChartValues& v = tab->currentChart().series()[0];
  EXPECT_EQ(v.values, (std::vector<double>{50, 20}));
  EXPECT_TRUE(v.hasEstimate);
  // The forecast of 800000 is 80 dollars for the whole month, next to the 20 earned so far in
  // March, the last period.
  EXPECT_DOUBLE_EQ(v.estimate, 80);
  EXPECT_EQ(tab->currentChart().smallestStep, 0.01);
  Load(kChartCompareBars, 20, kChartWeeks);
  EXPECT_FALSE(tab->currentChart().series()[0].hasEstimate);
  Load(kChartCompareBars, 23, kChartMonths);
  EXPECT_FALSE(tab->currentChart().series()[0].hasEstimate);
}

TEST_F(chart_tab, SalesToRawHitsOnTheLogarithmicScale) {
  Stats(41, Day(2024, 3, 1), 0, 3, 300);
  Stats(41, Day(2024, 3, 2), 0, 0, 1000);
  selected = {41};
  Load(kChartCompareBars, 28);
  EXPECT_EQ(tab->ratioBase(), 4);
  // 3 sales in 300 raw hits give 3, charted as 4 - 3 = 1. The day with 1000 raw hits and no sale
  // keeps its -4 and hangs below the baseline.
  EXPECT_EQ(Values(), (std::vector<std::vector<double>>{{1, -4}}));
  EXPECT_EQ(tab->currentChart().FormatValue(1), "1:100");
}

TEST_F(chart_tab, RefreshWhileLoadingRestartsOnce) {
  for (int d = Day(2024, 1, 1); d <= Day(2024, 3, 20); ++d) Stats(41, d, 10000);
  selected = {41};
  tab->SetKind(kChartCompareBars);
  // The worker's report waits in the queue until Drain() runs it here, so the calls below do not
  // depend on how fast the worker is.
  EXPECT_TRUE(tab->loading());
  // The selection changes while the worker runs: the tab waits for it, then loads again.
  tab->MarkStale();
  tab->Refresh();
  tab->MarkStale();
  tab->Refresh();
  EXPECT_TRUE(tab->loading());
  Drain();
  EXPECT_TRUE(tab->loaded());
  // Three loads were asked for, but the outdated run is not announced and the two refreshes share
  // one restart.
  EXPECT_EQ(chartLoads, 1);
  ASSERT_EQ(tab->currentChart().series().size(), 1u);
  // 31 days of January, 29 of February and 20 of March.
  EXPECT_EQ(tab->currentChart().series()[0].values.size(), 80u);
}

TEST_F(chart_tab, StopRequestEndsTheWorkerEarlyAndItStillReports) {
  ChartDataRequest request;
  request.folder = DataFolder();
  request.keys = Keys();
  request.groups.resize(3);
  // The request is already stopped when the worker function starts. It is called directly on this
  // thread, so the outcome does not depend on timing.
  std::atomic<bool> stop{true};
  int reports = 0;
  ChartDataResult result;
  ChartDataThreadProc(request, stop, [&](ChartDataResult r) {
    ++reports;
    result = std::move(r);
  });
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.groups.empty());
  // A folder without a database: the error is reported, the message still arrives.
  request.folder = "/nonexistent/zembo/";
  stop = false;
  ChartDataThreadProc(request, stop, [&](ChartDataResult r) {
    ++reports;
    result = std::move(r);
  });
  // The counter runs on from the first call: each call reports exactly once, on the early exit and
  // on the error alike. A missing report would leave the tab loading forever.
  EXPECT_EQ(reports, 2);
  EXPECT_EQ(result.status, -2);
}

TEST_F(chart_tab, PiesOfIncomeAndExpensesInTheMainCurrency) {
  totals[41] = Row(Day(2024, 3, 20), 300000);
  totals[61] = Row(Day(2024, 3, 20), -100000);
  totals[71] = Row(Day(2024, 3, 20), 100000);  // EUR 10 = $11
  totals[40] = Row(Day(2024, 3, 20), 0);        // zero: no slice
  selected = {41, 61, 40, 71};
  Load(kChartPies);
  EXPECT_TRUE(tab->loaded());
  EXPECT_FALSE(tab->loading());  // no worker for the pies
  EXPECT_FALSE(subdivisionEnabled);
  EXPECT_TRUE(incomeShown);
  EXPECT_TRUE(expensesShown);
  EXPECT_FALSE(noData);
  const auto& income = tab->incomePie().slices();
  ASSERT_EQ(income.size(), 2u);
  EXPECT_EQ(income.at(0).key, "0");
  // The key is the position in the selection, not in the pie: 71 is the fourth selected id and
  // keeps "3", although it is the second slice.
  EXPECT_EQ(income.at(1).key, "3");
  EXPECT_DOUBLE_EQ(income.at(1).value, 11);
  // Colours are numbered from 1 across both pies, counting only programs that get a slice: 41
  // takes 1, the expense 61 takes 2, and 71 takes 3 because the zero total of 40 uses none up.
  EXPECT_EQ(income.at(0).colour, ChartTab::PieColour(1));
  EXPECT_EQ(income.at(1).colour, ChartTab::PieColour(3));
  ASSERT_EQ(tab->expensesPie().slices().size(), 1u);
  EXPECT_EQ(tab->expensesPie().slices().at(0).colour, ChartTab::PieColour(2));
  // Expenses enter their pie with the sign removed, since a pie refuses negative values.
  EXPECT_DOUBLE_EQ(tab->expensesPie().slices().at(0).value, 10);

  // Back to a bar chart: "Break By:" is enabled again.
  Load(kChartCompareBars);
  EXPECT_TRUE(subdivisionEnabled);

  // Nothing to show.
  totals.clear();
  Load(kChartPies);
  EXPECT_TRUE(noData);
}

TEST_F(chart_tab, PieTooltipShowsTheShare) {
  Account(20, 20, 361, "Alpha");
  Account(21, 21, 362, "Beta");
  totals[20] = Row(Day(2024, 3, 20), 250000);
  totals[21] = Row(Day(2024, 3, 20), 750000);
  selected = {20, 21};
  Load(kChartPies);
  const std::string alpha = tab->ChartTooltip(ChartHoverKey(0, 1), kChartHoverValue);
  // Only the first line, up to the line break, holds the name and the share; 250000 of 1000000 is
  // 25%.
  EXPECT_EQ(alpha.substr(0, alpha.find("\r\n")), "Alpha (25%)");
  EXPECT_NE(alpha.find("Total Income: $25.00"), std::string::npos) << alpha;
  totals[20] = Row(Day(2024, 3, 20), 125000);
  totals[21] = Row(Day(2024, 3, 20), 875000);
  // No Drain() is needed, because pies are filled without the worker. The tooltip has to follow
  // the new totals: 125000 of 1000000 is 12.5%.
  tab->MarkStale();
  tab->Refresh();
  const std::string again = tab->ChartTooltip(ChartHoverKey(0, 1), kChartHoverValue);
  EXPECT_EQ(again.substr(0, again.find("\r\n")), "Alpha (12.5%)");
  EXPECT_EQ(tab->ChartTooltip(0, 0), "");
}

TEST_F(chart_tab, ChartTooltipOfADayAndOfAnEstimate) {
  // The row is built by hand to give it rebills, which the tooltip lists on a line of their own.
  CStatRow r(Day(2024, 3, 20));
  r.accitem_id = 41;
  r.totalAmt = 125000;
  r.salesNum = 2;
  r.rebillNum = 1;
  r.rawHits = 40;
  ASSERT_TRUE(r.Insert(db_));
  Stats(61, Day(2024, 3, 20), -50000, 0, 900);
  forecasts[41] = 1000000;
  selected = {41, 61};
  Load(kChartCompareBars);
  EXPECT_EQ(tab->ChartTooltip(ChartHoverKey(0, Day(2024, 3, 20)), kChartHoverValue),
            "Wednesday, Mar 20, 2024\r\nTotal Income: $12.50\r\nSales: 2\r\nRebills: 1");
  // An expense program: the total's short caption, impressions and raw hits.
  EXPECT_EQ(tab->ChartTooltip(ChartHoverKey(1, Day(2024, 3, 20)), kChartHoverValue),
            "Wednesday, Mar 20, 2024\r\nTotal: -$5.00\r\nImpressions: 0\r\nRaw Hits: 900");
  // The charted column leads the tooltip: with column 23 the sales come first and the total moves
  // to the end.
  Load(kChartCompareBars, 23, kChartMonths);
  EXPECT_EQ(tab->ChartTooltip(ChartHoverKey(0, 2024 * 12 + 2), kChartHoverValue),
            "Mar 2024\r\nSales: 2\r\nRebills: 1\r\nTotal Income: $12.50");
  // The same period has two tooltips, told apart by the second argument: one for the bar's values
  // and one for the estimate, which shows only the forecast of $100.
  Load(kChartCompareBars, 20, kChartMonths);
  EXPECT_EQ(tab->ChartTooltip(ChartHoverKey(0, 2024 * 12 + 2), kChartHoverEstimate),
            "Mar 2024\r\n$100.00\r\nEstimate");
}

TEST_F(chart_tab, NotesSpanThePeriodsOfTheirDays) {
  AddNote(41, Day(2024, 3, 5), Day(2024, 3, 6), "one day");
  AddNote(41, Day(2024, 3, 30), Day(2024, 4, 3), "month end");
  AddNote(41, Day(2024, 3, 15), Day(2024, 3, 16), "the 15th");
  AddNote(61, Day(2024, 3, 1), Day(2024, 3, 2), "not charted");
  Stats(41, Day(2024, 3, 1), 10000);
  selected = {41};
  Load(kChartCompareBars);
  // The reference is kept across the loads below, where each check reads the list as the last load
  // left it.
  const std::vector<TimeLineItem>& items = tab->timeLine().items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].note.title, "one day");  // ordered by the first day
  EXPECT_EQ(items[0].end - items[0].start, 1);
  EXPECT_GE(notesChanges, 1);
  // The notes widen the chart's content, not its series.
  EXPECT_EQ(tab->currentChart().contentMax(), Day(2024, 4, 3));
  // The notes reach into April, but the series still ends on the only day with statistics.
  EXPECT_EQ(tab->currentChart().seriesMax(), Day(2024, 3, 1));

  Load(kChartCompareBars, 20, kChartMonths);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].note.title, "the 15th");
  EXPECT_EQ(items[2].start, 2024 * 12 + 2);
  // Item ends are exclusive as well: March and April make a length of 2.
  EXPECT_EQ(items[2].end - items[2].start, 2);  // 30 March to 2 April

  Load(kChartCompareBars, 20, kChartHalfMonths);
  EXPECT_EQ(items[1].start, (2024 * 12 + 2) * 2);  // the 15th: the first half
  // The period of the last day decides, not that of the stored end date. The stored end is the
  // 16th, which would stretch the note into the second half of March.
  EXPECT_EQ(items[1].end - items[1].start, 1);

  // The summary kinds have no account: no notes.
  Load(kChartSummaryBars);
  EXPECT_TRUE(tab->timeLine().items().empty());
  EXPECT_FALSE(tab->CanAddNotes());
}

TEST_F(chart_tab, NotesAddedEditedAndDeleted) {
  Stats(41, Day(2024, 3, 1), 10000);
  selected = {41, 61};
  Load(kChartCompareBars);
  ASSERT_TRUE(tab->CanAddNotes());
  EXPECT_FALSE(tab->NoteMenuAt(0).anyNotes);

  // Add: a new note starts today with the default colour; the user picks the account.
  editorAnswer = [&](CEventItem& n) {
    EXPECT_EQ(n.dateFrom, Day(2024, 3, 20));
    // 0 means that no account is chosen yet, so the editor has to pick one from the choices.
    EXPECT_EQ(n.accitem_id, 0);
    n.accitem_id = editorChoices[1].accitemId;
    n.title = "Spring sale";
    n.dateTo = Day(2024, 3, 23);
  };
  tab->RunCommand(kCmdAddEventNotes);
  ASSERT_EQ(editorChoices.size(), 2u);
  EXPECT_EQ(editorChoices[0].name, "Daily member");
  std::vector<CEventItem> stored;
  // The rows are read back from the database, so the test covers what was stored as well as what
  // the time line shows.
  ASSERT_TRUE(LoadEventRows(db_, stored));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].accitem_id, 61);
  ASSERT_EQ(tab->timeLine().items().size(), 1u);

  // The menu at the note's period offers it; editing keeps its account.
  tab->SyncTimeLine();
  const TimeLineItem& item = tab->timeLine().items()[0];
  // The middle of the note's first period, the reverse of PeriodAt(). Half a period keeps the spot
  // clear of the borders, where rounding could pick a neighbour.
  const double x = tab->timeLine().xOrigin + (item.start + 0.5) * tab->timeLine().periodWidth;
  const ChartTab::NoteMenu menu = tab->NoteMenuAt(x);
  ASSERT_EQ(menu.edit.size(), 1u);
  // Command numbers are a base plus an index, so the first note gets the base itself. Editing and
  // deleting have separate bases.
  EXPECT_EQ(menu.edit[0], (std::pair<int, std::string>{kCmdEditNoteBase, "Spring sale"}));
  EXPECT_EQ(menu.remove[0].first, kCmdDeleteNoteBase);
  editorAnswer = [](CEventItem& n) { n.title = "Spring sale (extended)"; };
  tab->RunCommand(menu.edit[0].first);
  // A stored note offers only its own account, while the new note had a choice of both selected
  // ones.
  ASSERT_EQ(editorChoices.size(), 1u);
  EXPECT_EQ(editorChoices[0].accitemId, 61);
  stored.clear();
  ASSERT_TRUE(LoadEventRows(db_, stored));
  // Still one row: editing changes the stored note instead of adding a second.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].title, "Spring sale (extended)");
  EXPECT_EQ(tab->timeLine().items()[0].note.title, "Spring sale (extended)");

  // Cancel changes nothing; delete removes the row without asking.
  editorAnswer = nullptr;
  // With no callback set the editor cancels, and the note has to be there still for the delete
  // command that follows.
  tab->RunCommand(kCmdEditNoteBase);
  tab->RunCommand(kCmdDeleteNoteBase);
  stored.clear();
  ASSERT_TRUE(LoadEventRows(db_, stored));
  EXPECT_TRUE(stored.empty());
  EXPECT_TRUE(tab->timeLine().items().empty());
  // A command for a note that is not there does nothing.
  tab->RunCommand(kCmdDeleteNoteBase + 3);
}

}  // namespace
