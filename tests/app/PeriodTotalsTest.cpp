// Period statistics of the account list over a fixture stats.db: the projection factor
// and tray tip, sums of sub-account programs, accounts and groups (setting 152), the
// footer for selections in any range order, compare cells, unchanged cells left alone,
// and the "Estimate" caption.
#include <gtest/gtest.h>

#include "app/AccountListTotals.h"
#include "tests/app/AccountListSupport.h"

namespace {

using testsupport::ListFixture;
using testsupport::SetClock;

// The day number is widened before the multiplication because the product no longer fits 32 bits
// from day 24856 (January 2038) on.
std::int64_t Unix(int y, int m, int d, int h) {
  return static_cast<std::int64_t>(DateToDayNumber(y, m, d)) * 86400 + h * 3600;
}

TEST(period_totals, ProjectionFactor) {
  const int first = DateToDayNumber(2026, 4, 1), last = DateToDayNumber(2026, 4, 30);
  const PeriodSelection month{-5, first, last, 0, 0};
  // At noon on the 10th, 9.5 of the 30 days have passed, so the factor is 30 / 9.5 = 3.1578947.
  EXPECT_DOUBLE_EQ(ProjectionFactor(month, Unix(2026, 4, 10, 12), 0), 3.1578947368421053);
  // The last argument adds hours to the clock: 10:00 plus 2 gives the same 9.5 elapsed days.
  EXPECT_DOUBLE_EQ(ProjectionFactor(month, Unix(2026, 4, 10, 10), 2), 3.1578947368421053);
  EXPECT_EQ(ProjectionFactor({1, first, last, 0, 0}, Unix(2026, 4, 10, 12), 0), 1.0);
  EXPECT_EQ(ProjectionFactor(month, Unix(2026, 4, 1, 0), 0), 1.0);   // the first second
  EXPECT_EQ(ProjectionFactor(month, Unix(2026, 5, 1, 0), 0), 1.0);   // past
  EXPECT_EQ(ProjectionFactor(month, Unix(2026, 3, 20, 0), 0), 1.0);  // future
  // One second after the start the factor is the whole period in seconds, 30 * 86400 = 2592000. At
  // the start itself no time has elapsed, so that case above has to give 1.0 instead of dividing
  // by zero.
  EXPECT_EQ(ProjectionFactor(month, Unix(2026, 4, 1, 0) + 1, 0), 2592000.0);
}

TEST(period_totals, TrayTipForTheTray) {
  EXPECT_EQ(TrayTipForDisplay("Zembo Stats\r\nTotal $1.00"), "Zembo Stats\nTotal $1.00");
  std::string longTip;
  for (int i = 0; i < 200; ++i) longTip += "ä";
  // The limit counts code points, not bytes, so the cut cannot split a UTF-8 character.
  const std::string cut = TrayTipForDisplay(longTip);
  EXPECT_EQ(cut.size(), 127u * 2);  // 127 code points of two bytes
}

// Accounts whose two ids are equal are the main ones, and the others hang below them; 104 and 105
// are sub-accounts that sum into 103. Each test stores its statistics and settings before Reload,
// which brings them into the totals.
class period_totals_db : public ListFixture {
 protected:
  void SetUp() override {
    ListFixture::SetUp();
    Account(100, 100, 341, "Grouped");
    Account(101, 100, 342, "Plan A");
    Account(102, 100, 343, "Plan B");
    Account(103, 100, 344, "Sites");
    Account(104, 100, 344, "s1", 1, "s1");
    Account(105, 100, 344, "s2", 1, "s2");
    Account(150, 150, 301, "Daily");
    Account(151, 150, 302, "Daily member");
    Account(160, 160, 301, "Loser");
    Account(161, 160, 302, "Loser member");
    Account(371, 371, 371, "Mixed");
    Account(372, 371, 372, "Mixed euro");
    Account(400, 400, 331, "Costs");
    Account(401, 400, 332, "Costs member");
    SetClock(2026, 4, 10, 12);
    // The period runs from D to 30 April, and the comparison period is the ten days just before D.
    host_.period = {-5, D, DateToDayNumber(2026, 4, 30), D - 10, D - 1};
  }
  // A null row addresses the footer. A missing cell yields a default one, so the expectation fails
  // without a crash, while a cell of another type makes std::get throw.
  CCellCompare Stat(TreeRow* row, int id) {
    const GridCell* c = list_->grid().FindCell(row, id);
    return c ? std::get<CCellCompare>(*c) : CCellCompare{};
  }
  CCellStatCurr Money(TreeRow* row, int id) {
    const GridCell* c = list_->grid().FindCell(row, id);
    return c ? std::get<CCellStatCurr>(*c) : CCellStatCurr{};
  }
  std::string FooterLabel() { return std::get<CCellProgress>(*list_->grid().FindCell(nullptr, 0)).text; }
};

TEST_F(period_totals_db, ProjectionAndTrayTip) {
  Stats(151, D + 3, 950000, 3);
  AccountList& list = MakeList();
  list.grid().ToggleColumn(5);
  list.Reload(0, true, true, false);
  EXPECT_DOUBLE_EQ(list.projectionFactor(), 3.1578947368421053);
  // Amounts are in 1/10000 of a currency unit: 950000 is $95.00, and times 30 / 9.5 it becomes
  // $300.00.
  EXPECT_EQ(Money(RowOfLine(150), 5).amount, 3000000);
  EXPECT_EQ(Money(nullptr, 5).amount, 3000000);
  EXPECT_EQ(host_.tip, "Zembo Stats\r\nTotal $95.00 (3 sales, 0 rebills)\r\nEst. (period): $300.00");

  // This kind is not projected, so the tip loses its estimate line.
  host_.period.kind = 1;  // "All Time"
  list.Reload(0, false, true, false);
  EXPECT_EQ(host_.tip, "Zembo Stats\r\nTotal $95.00 (3 sales, 0 rebills)");
}

TEST_F(period_totals_db, SumsOfSubAccountsAccountsAndGroups) {
  Stats(101, D, 1000);
  Stats(102, D, 999);  // superseded within its display group
  Stats(104, D, 2000);
  Stats(105, D + 1, 3000);
  Stats(372, D, 10000);  // EUR into the USD login
  Stats(401, D, -3000);
  AccountList& list = MakeList();
  list.Reload(0, true, true, false);
  // 103 adds its sub-accounts, 2000 + 3000. 100 adds that to the 1000 of 101 and leaves out the
  // 999 of 102. The first group then holds 6000 + 11000 = 17000, with the euro amount entering at
  // 1.1.
  EXPECT_EQ(Line(103)->periodRow.totalAmt, 5000);
  EXPECT_EQ(Line(100)->periodRow.totalAmt, 6000);
  EXPECT_EQ(Line(371)->periodRow.totalAmt, 11000);
  EXPECT_EQ(list.tree().groups[0]->periodRow.totalAmt, 17000);
  EXPECT_EQ(list.tree().groups[1]->periodRow.totalAmt, -3000);
  EXPECT_EQ(Stat(RowOfLine(100), 20).text, "$0.60");
  EXPECT_EQ(Stat(RowOfLine(372), 20).text, "EUR 1.00");  // shown in its own currency
  EXPECT_EQ(Stat(RowOfLine(372), 20).value, 11000);      // sorted in the main currency
  EXPECT_EQ(Stat(CZbTreeGrid::RowOf(*list.tree().groups[0]), 20).text, "$1.70");
  EXPECT_EQ(FooterLabel(), "Total");
  EXPECT_EQ(Stat(nullptr, 20).value, 14000);
  EXPECT_EQ(Stat(nullptr, 20).Markup(), "<html><body style='text-align: right;'>$1.40</body></html>");
}

TEST_F(period_totals_db, IgnoredNegativeIncomeStillCountsAsNegative) {
  settings_.Set(152, "1");
  Stats(151, D, 10000);
  Stats(161, D, -5000);
  Stats(401, D, -3000);
  AccountList& list = MakeList();
  list.grid().ToggleColumn(8);
  list.Reload(0, true, true, false);
  const CProgramItem& income = *list.tree().groups[0];
  // With setting 152 on, the -5000 of the losing account stays out of the group's sum but still
  // lands in totalNegative, which column 8 shows.
  EXPECT_EQ(income.periodRow.totalAmt, 10000);
  EXPECT_EQ(income.totalPositive, 10000);
  EXPECT_EQ(income.totalNegative, -5000);
  EXPECT_EQ(Money(CZbTreeGrid::RowOf(income), 8).amount, -5000);
  const CProgramItem& expenses = *list.tree().groups[1];
  EXPECT_EQ(expenses.periodRow.totalAmt, -3000);  // expenses are never skipped
}

TEST_F(period_totals_db, FooterCountsEachSelectedRowOnce) {
  Stats(151, D, 10000);
  Stats(161, D, -5000);
  Stats(401, D, -3000);
  AccountList& list = MakeList();
  list.Reload(0, true, true, false);
  TreeGridModel& g = list.grid();
  // The sub-row given first, then its account, then another account.
  g.SetSelection({{Flat(151), Flat(151)}, {Flat(150), Flat(150)}, {Flat(160), Flat(160)}});
  // Row 151 belongs to the selected account 150, so it is not added again: 10000 - 5000 = 5000.
  list.OnSelectionChanged();
  EXPECT_EQ(FooterLabel(), "2 programs selected");
  EXPECT_EQ(Stat(nullptr, 20).value, 5000);

  g.SetSelection({{Flat(150), Flat(150)}});
  list.OnSelectionChanged();
  // A single selected program does not narrow the footer, which shows everything again: 10000 -
  // 5000 - 3000 = 2000.
  EXPECT_EQ(FooterLabel(), "Total");
  EXPECT_EQ(Stat(nullptr, 20).value, 2000);

  // Ranges include both ends, hence size - 1. Selecting every row gives the same 2000 as the plain
  // total, so nested rows are not added twice.
  g.SetSelection({{0, static_cast<int>(g.FlatRows().size()) - 1}});
  list.OnSelectionChanged();
  EXPECT_EQ(FooterLabel(), "2 programs selected");
  EXPECT_EQ(Stat(nullptr, 20).value, 2000);
}

TEST_F(period_totals_db, CompareCellsAndUnchangedCellsLeftAlone) {
  Stats(151, D, 10000);
  Stats(151, D - 5, 400);
  host_.compare = true;
  AccountList& list = MakeList();
  list.grid().SetCompareFlag(20, true);
  list.Reload(0, true, true, false);
  const CCellCompare c = Stat(RowOfLine(151), 20);
  EXPECT_EQ(c.kind, CCellCompare::kCompare);
  EXPECT_EQ(c.value, 10000);
  EXPECT_EQ(c.compareValue, 400);
  EXPECT_EQ(c.icon, 12);
  EXPECT_EQ(c.Markup(), "<html><body style='text-align: right;'><b>$1.00</b><br>$0.04</body></html>");
  EXPECT_EQ(Stat(RowOfLine(151), 21).kind, CCellCompare::kSingle);  // flag off
  EXPECT_EQ(Stat(nullptr, 20).kind, CCellCompare::kSingle);         // the footer has one line

  std::vector<int> repainted;
  list.grid().onCellInvalidated = [&](const TreeRow*, int id) { repainted.push_back(id); };
  list.FillAccountRowCells(*Line(151), true);
  EXPECT_TRUE(repainted.empty());
  // Changing the main-currency amount alone is enough to repaint column 20, while column 21 does
  // not depend on it.
  Line(151)->periodRowMain.totalAmt = 20000;
  list.FillAccountRowCells(*Line(151), true);
  EXPECT_NE(std::find(repainted.begin(), repainted.end(), 20), repainted.end());
  EXPECT_EQ(std::find(repainted.begin(), repainted.end(), 21), repainted.end());  // raw hits unchanged
}

TEST_F(period_totals_db, EstimateCaptionNamesTheWindowsMonth) {
  AccountList& list = MakeList();
  list.PrepareEstimateWindow();
  EXPECT_EQ(list.grid().Column(3)->caption, "Estimate (Apr)");
  // The window follows the clock only when it is prepared again. On 31 December it already covers
  // January of the next year.
  SetClock(2026, 12, 31, 12);
  list.PrepareEstimateWindow();
  EXPECT_EQ(list.grid().Column(3)->caption, "Estimate (Jan)");
  EXPECT_EQ(list.estimateWindow().first, DateToDayNumber(2027, 1, 1));
  EXPECT_EQ(list.estimateWindow().last, DateToDayNumber(2027, 1, 31));
}

}  // namespace
