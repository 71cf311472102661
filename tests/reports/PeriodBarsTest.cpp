// The period and compare bars: the period list for a reference day, setting 154, the
// presets following the day, dates typed, the spin buttons over whole months, half
// months and day ranges, the list reopened on a later day, and the compare period
// ("Auto", steps, "Custom", "All Time") with the compare mode.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "db/DayNumber.h"
#include "db/StatInfo.h"
#include "reports/PeriodBars.h"

namespace {

int Day(int y, int m, int d) { return DateToDayNumber(y, m, d); }

std::chrono::system_clock::time_point g_now;
void SetClock(int y, int m, int d, int hour) {
  // The day number is taken as whole days since the clock's epoch. The widening to 64 bits comes
  // before the multiplication, since the seconds outgrow a 32-bit int in 2038.
  g_now = std::chrono::system_clock::time_point(
      std::chrono::seconds(static_cast<std::int64_t>(Day(y, m, d)) * 86400 + hour * 3600));
  // The lambda captures nothing and reads g_now at each call, so a later SetClock moves the time
  // for models that already exist.
  SetNowFunction([] { return g_now; });
}

// The fixture is itself the host of both bars: what they ask for lands in its counters and flags,
// which the tests then compare.
class period_bars : public ::testing::Test, public PeriodBarsHost {
 protected:
  void SetUp() override {
    SetClock(2024, 4, 10, 12);  // a Wednesday
    settings.Set(108, "0");
    settings.Set(134, "0");
    // The link is made here because compare is built after period and needs it in its constructor.
    // Through it a new period also moves the compare dates.
    period.SetCompareBar(&compare);
  }
  // The clock function is global to the process and would otherwise stay in place for the tests
  // that follow.
  void TearDown() override { SetNowFunction(nullptr); }

  CStatInfoList& Settings() override { return settings; }
  void ReloadAll(bool force) override {
    ++reloads;
    // Checked on every reload in every test: the bars ask for an unforced one.
    EXPECT_FALSE(force);
  }
  void SetCompareMode(bool on) override { compareMode = on; }
  bool HasCompareColumns() override { return compareColumns; }
  void ShowInformation(const std::string& text, const std::string& caption) override {
    info.push_back(caption + "|" + text);
  }

  // Searches the period list, not the compare list, and takes the first match. A missing text
  // fails the test without stopping it, so the caller goes on with -1.
  int IndexOf(const std::string& text) {
    for (std::size_t i = 0; i < period.items().size(); ++i)
      if (period.items()[i].text == text) return static_cast<int>(i);
    ADD_FAILURE() << "no item " << text;
    return -1;
  }
  // Shows the period in effect. The date fields are read separately through fieldFrom() and
  // fieldTo(), and for "All Time" the two differ.
  std::string Range() { return FormatShortDate(period.from()) + "-" + FormatShortDate(period.to()); }
  std::string CompareRange() { return FormatShortDate(compare.from()) + "-" + FormatShortDate(compare.to()); }

  CStatInfoList settings;
  int reloads = 0;
  bool compareMode = false;
  bool compareColumns = true;
  std::vector<std::string> info;
  // Declared after the settings, counters and flags, so those exist before a model receives the
  // host and outlive it.
  PeriodBarModel period{*this};
  CompareBarModel compare{*this, period};
};

TEST_F(period_bars, TheListForAReferenceDay) {
  EXPECT_EQ(PeriodReferenceDay(), Day(2024, 4, 11));  // (now - 12 h) + 1
  SetClock(2024, 4, 10, 11);
  // 11:00 less 12 hours falls on 4/9, and one day more gives 4/10. The reference day thus steps
  // forward at noon, not at midnight.
  EXPECT_EQ(PeriodReferenceDay(), Day(2024, 4, 10));
  std::vector<std::string> texts;
  for (const PeriodItem& i : BuildPeriodItems(Day(2024, 4, 11), 0)) texts.push_back(i.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Tomorrow", "Today", "Yesterday", "This Week", "Last Week", "This Month",
                       "Last Month", "Last 7 days", "Last 30 days", "Last 14 days",
                       "2024 Apr 11 (Thu)", "2024 Apr 10 (Wed)", "2024 Apr 09 (Tue)",
                       "Week 15", "Week 14", "Week 13", "Week 12",
                       "2024 Apr", "2024 Mar", "2024 Feb", "2024 Jan", "2023 Dec", "2023 Nov",
                       "2024", "2023", "2022", "2021", "All Time", "Custom"}));
  const std::vector<PeriodItem> items = BuildPeriodItems(Day(2024, 4, 11), 0);
  // Ten presets come first, so the single days start at index 10 and, after three of them, the
  // weeks at 13.
  EXPECT_EQ(items[10].data, PackPeriodRange(Day(2024, 4, 11), Day(2024, 4, 11)));
  EXPECT_EQ(PackedFirstDay(items[13].data), Day(2024, 4, 8));
  EXPECT_EQ(PackedLastDay(items[13].data), Day(2024, 4, 14));
  // Sunday weeks: the week of 4/7 is "%U" week 14.
  EXPECT_EQ(BuildPeriodItems(Day(2024, 4, 11), 1)[13].text, "Week 14");
}

TEST_F(period_bars, PresetsFollowTheDay) {
  settings.Set(154, "-130");
  period.Init();
  // Thirty days ending tomorrow: 19 in March and 11 in April.
  EXPECT_EQ(Range(), "3/13/2024-4/11/2024");
  // Init sets the period without asking the host for a reload.
  EXPECT_EQ(reloads, 0);
  SetClock(2024, 4, 11, 0);  // after midnight
  period.ApplySelectedPreset(true);
  // Presets count from the calendar day. At 0:00 on 4/11 the reference day is still 4/11, yet the
  // range already ends on 4/12.
  EXPECT_EQ(Range(), "3/14/2024-4/12/2024");
  EXPECT_EQ(reloads, 1);
  period.ApplySelectedPreset(false);  // the same day: nothing changes
  EXPECT_EQ(reloads, 1);

  PeriodBarModel other(*this);
  settings.Set(154, "0");
  other.Init();
  EXPECT_EQ(other.items()[other.selection()].text, "Today");
  // A number that matches no preset falls back to "Today", just as 0 does.
  settings.Set(154, "12345");
  other.Init();
  EXPECT_EQ(other.items()[other.selection()].text, "Today");
}

TEST_F(period_bars, ChoicesAndSetting154) {
  period.Init();
  period.Select(IndexOf("This Week"));
  EXPECT_EQ(Range(), "4/8/2024-4/14/2024");
  EXPECT_EQ(GetSettingText(settings, 154), "-3");
  EXPECT_EQ(reloads, 1);
  period.Select(IndexOf("2024 Mar"));
  EXPECT_EQ(Range(), "3/1/2024-3/31/2024");
  // A listed month has no preset number, so 0 is stored, and the next Init starts on "Today"
  // rather than on this month.
  EXPECT_EQ(GetSettingText(settings, 154), "0");
  period.Select(IndexOf("All Time"));
  EXPECT_EQ(Range(), "1/1/2000-12/31/2030");
  // The period has real bounds, but the From field holds 0 instead of 1/1/2000.
  EXPECT_EQ(period.fieldFrom(), 0);
  EXPECT_EQ(GetSettingText(settings, 154), "1");
  period.Spin(1);  // ignored for "All Time"
  EXPECT_EQ(Range(), "1/1/2000-12/31/2030");
  period.Select(IndexOf("Custom"));  // nothing changes
  EXPECT_EQ(Range(), "1/1/2000-12/31/2030");
  const int before = reloads;
  period.DatesEdited(Day(2024, 2, 3), Day(2024, 2, 9));
  EXPECT_EQ(period.items()[period.selection()].text, "Custom");
  EXPECT_EQ(GetSettingText(settings, 154), "0");
  EXPECT_EQ(Range(), "2/3/2024-2/9/2024");
  EXPECT_EQ(reloads, before + 1);
}

// Dates whose From comes after their To are not taken, in either bar: the choice, the
// fields, setting 154 and the period (the figures shown) stay, and words say why.
TEST_F(period_bars, AFromAfterItsToIsRefusedWithWords) {
  period.Init();
  period.Select(IndexOf("This Week"));
  const int before = reloads;
  // The returned text is the refusal; an empty string means the dates were taken.
  EXPECT_EQ(period.DatesEdited(Day(2026, 12, 3), Day(2026, 11, 30)),
            "From 12/3/2026 comes after To 11/30/2026, so the period stays as it was. To move it later, "
            "change To first; to move it earlier, change From first.");
  EXPECT_EQ(period.items()[period.selection()].text, "This Week");
  EXPECT_EQ(GetSettingText(settings, 154), "-3");
  EXPECT_EQ(Range(), "4/8/2024-4/14/2024");
  EXPECT_EQ(period.fieldFrom(), Day(2024, 4, 8));
  EXPECT_EQ(period.fieldTo(), Day(2024, 4, 14));
  EXPECT_EQ(reloads, before);
  EXPECT_EQ(period.DatesEdited(Day(2024, 4, 9), Day(2024, 4, 9)), "") << "one day is a period";
  EXPECT_EQ(Range(), "4/9/2024-4/9/2024");

  compare.Select(1);  // "-1 day"
  const std::string shown = CompareRange();
  // Choosing a step switches the compare mode on. It is cleared here so that the last check can
  // tell whether the refused dates switched it on again.
  compareMode = false;
  EXPECT_NE(compare.DatesEdited(Day(2024, 3, 9), Day(2024, 3, 3)), "");
  EXPECT_EQ(CompareRange(), shown);
  EXPECT_EQ(compare.selection(), 1);
  EXPECT_FALSE(compareMode);
}

TEST_F(period_bars, SpinButtons) {
  period.Init();
  // Whole months move by their count: January to March becomes April to June, and the end day is
  // fitted to the new month. Halves alternate between 1-15 and 16 to the month's end. Other ranges
  // move by their own length, so 4/1-4/3 goes back three days to 3/29-3/31.
  struct Case {
    int from, to, direction;
    const char* expected;
  } cases[] = {
      {Day(2024, 3, 1), Day(2024, 3, 31), 1, "4/1/2024-4/30/2024"},
      {Day(2024, 4, 1), Day(2024, 4, 30), 1, "5/1/2024-5/31/2024"},   // 31 days after 30
      {Day(2024, 3, 1), Day(2024, 3, 31), -1, "2/1/2024-2/29/2024"},
      {Day(2024, 1, 1), Day(2024, 3, 31), 1, "4/1/2024-6/30/2024"},   // a quarter
      {Day(2024, 11, 1), Day(2024, 12, 31), 1, "1/1/2025-2/28/2025"},
      {Day(2024, 3, 16), Day(2024, 3, 31), 1, "4/1/2024-4/15/2024"},  // half months
      {Day(2024, 4, 1), Day(2024, 4, 15), 1, "4/16/2024-4/30/2024"},
      {Day(2024, 3, 1), Day(2024, 3, 15), -1, "2/16/2024-2/29/2024"},
      {Day(2024, 4, 1), Day(2024, 4, 3), -1, "3/29/2024-3/31/2024"},  // days
      {Day(2024, 4, 8), Day(2024, 4, 14), 1, "4/15/2024-4/21/2024"},
  };
  for (const Case& c : cases) {
    period.DatesEdited(c.from, c.to);
    period.Spin(c.direction);
    EXPECT_EQ(Range(), c.expected) << FormatShortDate(c.from) << " " << c.direction;
    // The choice stays "Custom" even where the result equals a listed month, such as all of April
    // 2024.
    EXPECT_EQ(period.items()[period.selection()].text, "Custom");
  }
}

TEST_F(period_bars, ReopenedOnALaterDay) {
  period.Init();
  period.Select(IndexOf("2024 Apr 09 (Tue)"));
  EXPECT_EQ(Range(), "4/9/2024-4/9/2024");
  SetClock(2024, 4, 15, 12);
  // The reference day is now 4/16, so the new list offers the days 4/16 to 4/14. The chosen 4/9 is
  // no longer among them and is added as a 30th item to keep the choice.
  period.DropDownOpening();
  const std::vector<PeriodItem>& items = period.items();
  ASSERT_EQ(items.size(), 30u);
  EXPECT_EQ(items[period.selection()].text, "2024 Apr 09 (Tue)");
  // Before the first range item that does not end later: the week of 4/1.
  EXPECT_EQ(items[period.selection() + 1].text, "Week 14");
  EXPECT_EQ(items[10].text, "2024 Apr 16 (Tue)");
  period.Select(IndexOf("Today"));
  // With a regular item chosen, rebuilding drops the added day and the list is back to 29.
  period.DropDownOpening();
  EXPECT_EQ(period.items().size(), 29u);
  EXPECT_EQ(period.items()[period.selection()].text, "Today");
}

TEST_F(period_bars, ComparePeriods) {
  period.Init();
  period.Select(IndexOf("This Week"));  // Wednesday: three days of the week so far
  EXPECT_EQ(compare.items()[compare.selection()].text, "Auto");
  // "Auto" takes as many days as have passed, 4/8 to 4/10, and places them directly before the
  // period.
  EXPECT_EQ(CompareRange(), "4/5/2024-4/7/2024");
  compare.Select(8);  // "-1 month"
  EXPECT_EQ(compare.items()[8].text, "-1 month");
  EXPECT_TRUE(compareMode);
  period.Select(IndexOf("2024 Apr"));
  EXPECT_EQ(CompareRange(), "3/1/2024-3/31/2024");  // a whole month stays whole
  period.Select(IndexOf("2024 Mar"));
  EXPECT_EQ(CompareRange(), "2/1/2024-2/29/2024");
  compare.Select(12);  // "-1 year"
  EXPECT_EQ(CompareRange(), "3/1/2023-3/31/2023");
  compare.Select(5);  // "-1 week"
  // A week step moves both ends by seven days and keeps the 31 days, without fitting to months.
  EXPECT_EQ(CompareRange(), "2/23/2024-3/24/2024");
  period.Select(IndexOf("All Time"));
  // No step is applied to "All Time"; the compare period equals it although "-1 week" is still
  // chosen.
  EXPECT_EQ(CompareRange(), "1/1/2000-12/31/2030");

  // Typed compare dates: "Custom", kept when the period changes.
  compareMode = false;
  compare.DatesEdited(Day(2023, 6, 1), Day(2023, 6, 30));
  EXPECT_TRUE(compareMode);
  EXPECT_EQ(compare.items()[compare.selection()].text, "Custom");
  period.Select(IndexOf("Today"));
  EXPECT_EQ(CompareRange(), "6/1/2023-6/30/2023");
  // False means the compare dates did not change: typed ones do not depend on the period.
  EXPECT_FALSE(compare.RecomputeComparePeriod());

  // The box: the compare mode follows; without compare columns the user is told.
  compare.SetCompareChecked(false);
  EXPECT_FALSE(compareMode);
  EXPECT_TRUE(info.empty());
  compareColumns = false;
  compare.SetCompareChecked(true);
  // The missing columns bring up the message but do not keep the mode from switching on.
  EXPECT_TRUE(compareMode);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0],
            "Zembo Stats|No column is chosen for comparison.\r\nYou can choose columns in the menu "
            "View > Compare Columns");

  // "Auto" of a period wholly after today: one day just before it.
  compare.Select(0);
  period.Select(IndexOf("Tomorrow"));
  EXPECT_EQ(CompareRange(), "4/10/2024-4/10/2024");
}

}  // namespace
