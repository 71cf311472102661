// The report grid: the column layout of setting 146 (order, widths, hidden columns,
// damaged texts), showing and moving columns, rows newest first with the total, the
// cells, the copy text with and without quotes, and the editing of a custom
// sub-program's days against a fixture stats.db.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reports/ReportGrid.h"
#include "tests/reports/TabSupport.h"

namespace {

using testsupport::TabFixture;

// Display order as logical columns.
std::vector<int> Order(const ReportGridModel& g) {
  std::vector<int> out;
  for (int p = 0; p < g.columnCount(); ++p) out.push_back(g.ColumnAt(p).logical);
  return out;
}

// The statistic columns in table order as logical numbers.
std::vector<int> TableOrder() {
  std::vector<int> out;
  for (const CStatFieldDef& f : kStatFields) out.push_back(f.id - 19);
  return out;
}

TEST(report_grid_layout, DefaultAndSavedLayouts) {
  ReportGridModel g;
  std::vector<int> expected = {0};
  for (int l : TableOrder()) expected.push_back(l);
  EXPECT_EQ(Order(g), expected);
  EXPECT_FALSE(g.IsColumnShown(32));  // "$/Sale"
  EXPECT_TRUE(g.IsColumnShown(20));
  EXPECT_EQ(g.ColumnAt(0).width, 80);
  EXPECT_EQ(g.ColumnAt(1).width, 70);

  // Rebills, Date, Total Income, then the rest appended at 70, "$/Sale" hidden.
  g.ApplyColumnLayout("2,3,5,120,0,90,1,60");
  std::vector<int> order = Order(g);
  ASSERT_EQ(order.size(), 22u);
  EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 3), (std::vector<int>{5, 0, 1}));
  EXPECT_EQ(g.ColumnAt(0).width, 120);
  EXPECT_EQ(g.ColumnAt(1).width, 90);
  EXPECT_EQ(g.ColumnAt(2).width, 60);
  EXPECT_EQ(g.ColumnAt(3).logical, 38 - 19);  // Turnover, first of the table not placed
  EXPECT_EQ(g.ColumnAt(3).width, 70);
  EXPECT_FALSE(g.IsColumnShown(32));
  EXPECT_EQ(ReportGridModel::Caption(5), "Rebills");
  EXPECT_EQ(ReportGridModel::Caption(0), "Date");

  // What is saved reads back to the same layout.
  ASSERT_TRUE(g.ToggleColumn(22));  // "Unique Hits" hidden
  const std::string saved = g.SaveColumnLayout();
  EXPECT_EQ(saved.rfind("2,22,5,120,0,90,1,60,19,70", 0), 0u) << saved;
  ReportGridModel again;
  again.ApplyColumnLayout(saved);
  EXPECT_EQ(Order(again), Order(g));
  EXPECT_FALSE(again.IsColumnShown(22));
  EXPECT_EQ(again.SaveColumnLayout(), saved);
}

TEST(report_grid_layout, DamagedTexts) {
  const std::vector<int> defaults = Order(ReportGridModel());
  struct Case {
    const char* text;
    std::vector<int> first;  // leading logical columns
  } cases[] = {
      {"", {0, 1}},
      {"1,3,5,120", {0, 1}},                 // another version: the default
      {"2,3,5,120,5,99,1,60", {5, 1, 0}},    // a column named twice counts once
      {"2,3,40,50,-1,50,1,60", {1, 0}},      // columns outside 0..21 are skipped
      {"2,9,5,120", {5, 0}},                 // fewer pairs than announced
      {"2,1,5,120;1,6,50", {5, 0}},          // count 1: the rest is not read; ";" ignored
      {"2,x,5,120", {0, 1}},
      {"2,2,5", {0, 1}},                     // half a pair
  };
  for (const Case& c : cases) {
    ReportGridModel g;
    g.ApplyColumnLayout(c.text);
    const std::vector<int> order = Order(g);
    EXPECT_EQ(order.size(), 22u) << c.text;
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + c.first.size()), c.first) << c.text;
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 22; ++i) EXPECT_EQ(sorted[i], i) << c.text;
  }
  ReportGridModel g;
  g.ApplyColumnLayout("2,2,1,0,2,-5");  // widths below 1: hidden
  EXPECT_FALSE(g.IsColumnShown(20));
  EXPECT_FALSE(g.IsColumnShown(21));
  EXPECT_EQ(defaults.size(), 22u);
}

TEST(report_grid_layout, ToggleAndMove) {
  ReportGridModel g;
  // "$/Sale" shown through the menu: width 80; the next start hides it again.
  ASSERT_TRUE(g.ToggleColumn(32));
  EXPECT_TRUE(g.IsColumnShown(32));
  EXPECT_EQ(g.ColumnAt(g.PositionOf(32 - 19)).width, 80);
  ReportGridModel next;
  next.ApplyColumnLayout(g.SaveColumnLayout());
  EXPECT_FALSE(next.IsColumnShown(32));
  EXPECT_FALSE(g.ToggleColumn(19));
  EXPECT_FALSE(g.ToggleColumn(41));

  const std::vector<ReportGridModel::MenuItem> menu = g.ColumnMenu();
  ASSERT_EQ(menu.size(), 21u);
  EXPECT_EQ(menu[0].command, 10201);
  EXPECT_EQ(menu[0].text, "Total Income");
  EXPECT_TRUE(menu[17].checked);  // "$/Sale" (table position 17) is shown now

  // Moves: right (insertion after) and left; the map follows.
  const std::vector<int> before = Order(g);
  g.MoveColumn(0, 3);  // Date dropped before the column at position 3
  std::vector<int> expected = before;
  expected.erase(expected.begin());
  expected.insert(expected.begin() + 2, 0);
  EXPECT_EQ(Order(g), expected);
  EXPECT_EQ(g.PositionOf(0), 2);
  g.MoveColumn(2, 0);
  EXPECT_EQ(Order(g), before);
  g.MoveColumn(5, 22);  // to the end
  EXPECT_EQ(Order(g).back(), before[5]);
  for (int p = 0; p < g.columnCount(); ++p) EXPECT_EQ(g.PositionOf(g.ColumnAt(p).logical), p);
}

TEST(report_grid_rows, NewestFirstCellsAndCopy) {
  CurrencyTables t;
  t.currencies = {{0, 0, "USD", "$", 1.0}};
  PublishCurrencyTables(t);
  ReportGridModel g;
  g.currency = 0;
  CStatRow a(DateToDayNumber(2024, 3, 4)), b(DateToDayNumber(2024, 3, 5));
  a.totalAmt = 125000;
  a.salesNum = 3;
  a.rawHits = 100;
  b.totalAmt = -500;
  b.points = 20000;
  g.SetRows({a, b});
  ASSERT_EQ(g.rowCount(), 2);
  EXPECT_EQ(g.DateText(0), "3/5/2024");
  EXPECT_EQ(g.DateText(1), "3/4/2024");
  EXPECT_EQ(g.DateText(-1), "Total");
  EXPECT_EQ(CellText(g.Cell(0, 1)), "-$0.05");
  EXPECT_EQ(CellColour(g.Cell(0, 1)), TextColour::DarkRed);
  EXPECT_EQ(CellText(g.Cell(0, 8)), "2");       // Credit Points without currency
  EXPECT_EQ(CellText(g.Cell(1, 9)), "1:33");    // Sales:Raw
  EXPECT_EQ(CellText(g.Cell(1, 11)), "$0.1250");  // $/Raw with four digits
  EXPECT_EQ(CellText(g.Cell(-1, 1)), "$12.45");
  EXPECT_EQ(CellText(g.Cell(-1, 4)), "3");
  EXPECT_EQ(CellColour(g.Cell(0, 4)), TextColour::Grey);  // zero sales

  g.AddEntryRow();
  EXPECT_EQ(g.DateText(0), "Add");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(g.Cell(0, 1)));

  // Only dated rows are copied; ratio columns never.
  g.SetSelection({0, 1, 2});
  EXPECT_EQ(g.BuildCopyText(false, '\t'),
            "Date\tTotal\tTurnover\tImpressions\tRaw\tUnique\tRegistrations\tSales\tRebills\tSales amount\t"
            "Rebills amount\tRefunds\tChargebacks\tPoints\r\n"
            "3/5/2024\t-$0.05\t$0.00\t0\t0\t0\t0\t0\t0\t$0.00\t$0.00\t0\t0\t2\r\n"
            "3/4/2024\t$12.50\t$0.00\t0\t100\t0\t0\t3\t0\t$0.00\t$0.00\t0\t0\t0");
  g.SetSelection({2});
  EXPECT_EQ(g.BuildCopyText(true, ','),
            "Date,Total,Turnover,Impressions,Raw,Unique,Registrations,Sales,Rebills,Sales amount,"
            "Rebills amount,Refunds,Chargebacks,Points\r\n"
            "\"3/4/2024\",\"$12.50\",\"$0.00\",\"0\",\"100\",\"0\",\"0\",\"3\",\"0\",\"$0.00\",\"$0.00\","
            "\"0\",\"0\",\"0\"");
  g.SetSelection({0});
  EXPECT_EQ(g.BuildCopyText(false, '\t').find("\r\n"), std::string::npos);
  PublishCurrencyTables({});
}

// Editing a custom sub-program's days against the database.
class report_grid_edit : public TabFixture {
 protected:
  void SetUp() override {
    TabFixture::SetUp();
    testsupport::SetTabClock(2024, 3, 20, 12);
    Account(10, 10, 321, "manual");
    Account(11, 10, 322, "entries");
    Stats(11, Day(2024, 3, 3), 10000);
    Stats(11, Day(2024, 3, 5), 20000);
    grid.currency = 0;
    grid.accitemId = 11;
    grid.accountId = 10;
    grid.editable = true;
    CStatRow r3(Day(2024, 3, 3)), r4(Day(2024, 3, 4)), r5(Day(2024, 3, 5));
    r3.totalAmt = 10000;
    r5.totalAmt = 20000;
    grid.SetRows({r3, r4, r5});
    grid.AddEntryRow();  // rows: Add, 3/5, 3/4, 3/3
  }
  ReportGridModel grid;
  using R = ReportGridModel::EditResult;
};

TEST_F(report_grid_edit, MovingADayReplacesItsRow) {
  // 3/3 moved to 3/2 (3/4 exists as a zero row in the grid, so it is taken).
  std::string duplicate;
  EXPECT_EQ(grid.EditDate(db_, 3, "3/4/2024", &duplicate), R::Duplicate);
  EXPECT_EQ(duplicate, "3/4/2024");
  EXPECT_EQ(grid.DayOf(3), Day(2024, 3, 3));
  EXPECT_EQ(grid.EditDate(db_, 3, "2024-03-02"), R::Saved);
  EXPECT_EQ(StoredTotals(11), (std::vector<std::string>{"3/2/2024:10000", "3/5/2024:20000"}));
  EXPECT_EQ(grid.DayOf(3), Day(2024, 3, 2));
  EXPECT_EQ(db_.QueryInt("SELECT mtime FROM stats WHERE sdate=" + FormatInt64(Day(2024, 3, 2))),
            DateToDayNumber(2024, 3, 20) * 86400 + 12 * 3600);
  EXPECT_EQ(grid.EditDate(db_, 3, "not a date"), R::Refused);
  EXPECT_EQ(grid.EditDate(db_, 3, "3/2/2024"), R::Unchanged);
}

TEST_F(report_grid_edit, EntryRowAndValues) {
  // A value typed into the entry row is kept until the row has a date.
  EXPECT_EQ(grid.EditValue(db_, 0, 7, "4"), R::Kept);  // Chargebacks (logical 7 = id 26)
  EXPECT_EQ(grid.EditValue(db_, 0, 1, "$7.25"), R::Kept);
  EXPECT_EQ(grid.EditDate(db_, 0, "3/5/2024"), R::Duplicate);
  EXPECT_EQ(grid.EditDate(db_, 0, "3/9/2024"), R::Saved);
  EXPECT_EQ(grid.DateText(0), "Add");
  EXPECT_EQ(grid.DayOf(1), Day(2024, 3, 9));
  EXPECT_EQ(StoredTotals(11).back(), "3/9/2024:72500");
  EXPECT_EQ(db_.QueryInt("SELECT cbackNum FROM stats WHERE sdate=" + FormatInt64(Day(2024, 3, 9))), 4);

  // Values of a dated row are stored at once; the total follows.
  EXPECT_EQ(grid.EditValue(db_, 2, 1, "1.5"), R::Saved);
  EXPECT_EQ(StoredTotals(11), (std::vector<std::string>{"3/3/2024:10000", "3/5/2024:15000", "3/9/2024:72500"}));
  EXPECT_EQ(grid.total().totalAmt, 10000 + 15000 + 72500);
  EXPECT_EQ(grid.EditValue(db_, 2, 1, "1.50"), R::Unchanged);
  EXPECT_EQ(grid.EditValue(db_, 2, 4, "1.5"), R::Refused);   // Sales: whole numbers
  EXPECT_EQ(grid.EditValue(db_, 2, 4, ""), R::Refused);
  for (const char* notAnAmount : {"$", " $ ", "-", "12,3x"}) EXPECT_EQ(grid.EditValue(db_, 2, 1, notAnAmount), R::Refused);
  EXPECT_EQ(grid.EditValue(db_, 2, 9, "3"), R::Unchanged);   // a ratio is not edited
  EXPECT_EQ(grid.EditValue(db_, 3, 4, "2"), R::Saved);       // the zero day 3/4 becomes a row
  EXPECT_EQ(StoredTotals(11).size(), 4u);

  grid.editable = false;
  EXPECT_EQ(grid.EditValue(db_, 2, 1, "9"), R::Unchanged);
}

TEST_F(report_grid_edit, AFailedStoreKeepsWhatWasTyped) {
  ASSERT_TRUE(db_.Execute("CREATE TRIGGER no_insert BEFORE INSERT ON stats BEGIN SELECT RAISE(ABORT,'x'); END"));
  EXPECT_EQ(grid.EditValue(db_, 1, 1, "9"), R::Failed);
  EXPECT_EQ(grid.Row(1).stats.totalAmt, 90000);          // as typed
  EXPECT_EQ(StoredTotals(11).back(), "3/5/2024:20000");  // the stored row is untouched
  EXPECT_EQ(grid.EditDate(db_, 1, "3/8/2024"), R::Failed);
  EXPECT_EQ(grid.DayOf(1), Day(2024, 3, 5));             // the old date stays
  EXPECT_GT(ui_.calls(), 0u);  // reported by the database layer
}

}  // namespace
