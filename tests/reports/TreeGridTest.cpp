// The tree grid model on a small column table: stable sorting within each parent,
// header filters, the flat list and normalised selection, column moves and toggles,
// the data provider's sort-order rule and the compare commands over several views.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reports/TreeGrid.h"
#include "reports/TreeGridPrint.h"

namespace {

const ColumnDef kTable[] = {
    {0, 180, true, 218}, {1, 120, true, 212}, {9, 120, false, 380}, {20, 70, true, 0}, {23, 70, true, 0},
};

std::string Name(const TreeRow* r) { return CellText(*r->FindCell(0)); }

TreeRow* Add(TreeGridModel& g, TreeRow* parent, const std::string& name, std::int64_t sales) {
  TreeRow* r = g.AppendRow(parent);
  r->Cell(0).emplace<CCellProgress>().text = name;
  r->Cell(23).emplace<CCellCompare>().SetSingleValue(std::to_string(sales), sales);
  return r;
}

std::vector<std::string> Names(const TreeGridModel& g) {
  std::vector<std::string> out;
  for (const TreeRow* r : g.FlatRows()) out.push_back(Name(r));
  return out;
}

TEST(treegrid_model, SortIsStableAndStaysWithinEachParent) {
  TreeGridModel g;
  g.SetColumns(kTable);
  TreeRow* a = Add(g, nullptr, "A", 5);
  Add(g, a, "a1", 1);
  Add(g, a, "a2", 9);
  Add(g, a, "a3", 1);
  TreeRow* b = Add(g, nullptr, "B", 7);
  Add(g, b, "b1", 8);
  TreeRow* c = Add(g, nullptr, "C", 5);
  g.AppendRow(c);  // a row without cells sorts below the others
  Add(g, c, "c2", 0);

  g.SortChildren(nullptr, {{23, false}}, true);
  std::vector<std::string> names;
  for (const TreeRow* r : g.FlatRows()) names.push_back(r->FindCell(0) ? Name(r) : "-");
  EXPECT_EQ(names, (std::vector<std::string>{"B", "b1", "A", "a2", "a1", "a3", "C", "c2", "-"}));

  // Ascending by sales, then by name descending as the second key.
  g.SortChildren(nullptr, {{23, true}, {0, false}}, true);
  names.clear();
  for (const TreeRow* r : g.FlatRows()) names.push_back(r->FindCell(0) ? Name(r) : "-");
  EXPECT_EQ(names, (std::vector<std::string>{"C", "-", "c2", "A", "a3", "a1", "a2", "B", "b1"}));
}

TEST(treegrid_model, FlatListFollowsHiddenAndCollapsedRows) {
  TreeGridModel g;
  TreeRow* a = Add(g, nullptr, "A", 0);
  TreeRow* a1 = Add(g, a, "a1", 0);
  Add(g, a1, "x", 0);
  Add(g, nullptr, "B", 0);
  EXPECT_EQ(Names(g), (std::vector<std::string>{"A", "a1", "x", "B"}));
  g.SetExpanded(a1, false);
  EXPECT_EQ(Names(g), (std::vector<std::string>{"A", "a1", "B"}));
  g.SetHidden(a, true);
  EXPECT_EQ(Names(g), (std::vector<std::string>{"B"}));
  EXPECT_EQ(g.FlatIndexOf(a1), -1);
  g.SetHidden(a, false);
  g.EnsureVisible(a1->children()[0].get());
  EXPECT_EQ(g.FlatIndexOf(a1->children()[0].get()), 2);
}

TEST(treegrid_model, SelectionIsNormalised) {
  EXPECT_EQ(NormaliseRanges({{5, 6}, {0, 2}, {1, 3}, {4, 4}, {9, 8}}),
            (std::vector<RowRange>{{0, 6}}));
  EXPECT_EQ(NormaliseRanges({{7, 7}, {0, 1}}), (std::vector<RowRange>{{0, 1}, {7, 7}}));
  TreeGridModel g;
  for (int i = 0; i < 5; ++i) Add(g, nullptr, "r" + std::to_string(i), i);
  g.SetSelection({{3, 9}, {0, 0}});
  EXPECT_EQ(g.selection(), (std::vector<RowRange>{{0, 0}, {3, 4}}));
  g.AddSelection({1, 1});
  EXPECT_EQ(g.selection(), (std::vector<RowRange>{{0, 1}, {3, 4}}));
  // Removing a selected row keeps the selection on the rows that stay.
  g.RemoveRow(g.RowAt(3));
  ASSERT_EQ(g.SelectedRows().size(), 3u);
  EXPECT_EQ(Name(g.SelectedRows()[2]), "r4");
}

TEST(treegrid_model, MovedColumnKeepsItsLogicalId) {
  TreeGridModel g;
  g.SetColumns(kTable);
  ASSERT_EQ(g.MapColumn(9, true), 2);
  g.MoveColumn(2, 0);
  EXPECT_EQ(g.MapColumn(9, true), 0);
  EXPECT_EQ(g.MapColumn(0, true), 1);
  EXPECT_EQ(g.MapColumn(1, true), 2);
  EXPECT_EQ(g.MapColumn(0, false), 9);
  EXPECT_TRUE(g.ToggleColumn(9));  // shows the dragged column
  EXPECT_EQ(g.ColumnAt(0).width, 120);
  g.SetCompareFlag(9, true);
  EXPECT_TRUE(g.CompareFlag(9));
  EXPECT_EQ(g.SaveColumnLayout(),
            "2,5,9,120;1,0,180;0,1,120;0,20,70;0,23,70;0");
  // Column 0 can not be hidden.
  EXPECT_TRUE(g.ToggleColumn(0));
  EXPECT_TRUE(g.IsShown(0));
  // Moving right shifts the columns in between to the left.
  g.MoveColumn(0, 3);
  EXPECT_EQ(g.SaveColumnLayout(), "2,5,0,180;0,1,120;0,20,70;0,9,120;1,23,70;0");
}

// The printed table is the grid as shown: shown columns in display order, shown rows
// with the tree column's depth, the footer last in bold, values right-aligned.
TEST(treegrid_print, TheTableIsTheGridAsShown) {
  TreeGridModel g;
  g.SetColumns(kTable);
  g.MoveColumn(3, 0);  // column 20 first
  TreeRow* a = Add(g, nullptr, "A<&>", 5);
  Add(g, a, "a1", 1);
  TreeRow* b = Add(g, nullptr, "B", 7);
  Add(g, b, "hidden child", 3);
  g.SetExpanded(b, false);
  g.Cell(nullptr, 23).emplace<CCellCompare>().SetCompareValues("13", 13, "-2", -2, TextColour::Default,
                                                                 TextColour::DarkRed);
  const PrintTable t = TreeGridPrintTable(g, "Zembo Stats: 3/1/2024 - 3/31/2024");

  EXPECT_EQ(t.title, "Zembo Stats: 3/1/2024 - 3/31/2024");
  ASSERT_EQ(t.captions.size(), 4u) << "column 9 is hidden";
  EXPECT_EQ(t.captions[1], g.Column(0)->caption);
  EXPECT_EQ(t.treeColumn, 1);
  ASSERT_EQ(t.rows.size(), 4u) << "A, a1, B and the footer";
  const auto text = [&](std::size_t row, std::size_t col) { return t.rows[row].cells.at(col).text; };
  EXPECT_EQ(text(0, 1), "A<&>");
  EXPECT_EQ(text(1, 1), "a1");
  EXPECT_EQ(t.rows[1].indent, 1);
  EXPECT_EQ(text(2, 1), "B");
  EXPECT_EQ(text(2, 3), "7");
  EXPECT_TRUE(t.rows[2].cells[3].rightAligned);
  EXPECT_FALSE(t.rows[2].cells[1].rightAligned);
  EXPECT_TRUE(t.rows[3].bold);
  EXPECT_EQ(text(3, 3), "13\n-2") << "compare mode: both values";
}

// A measure of 10 units per character (bold one more) for tables of `columns` columns
// and `rows` rows: "name" indented by the row's depth, then "1,234.56" in every column;
// lines 20 high.
double TenPerCharacter(const std::string& text, bool bold) { return 10.0 * static_cast<double>(text.size()) + (bold ? 1 : 0); }

PrintTable TestTable(int columns, int rows) {
  PrintTable t;
  t.title = "T";
  t.treeColumn = 0;
  for (int c = 0; c < columns; ++c) t.captions.push_back("Col" + std::to_string(c));
  for (int r = 0; r < rows; ++r) {
    PrintRow row;
    row.indent = r % 2;
    for (int c = 0; c < columns; ++c) row.cells.push_back({c == 0 ? "name" : "1,234.56", TextColour::Default, c > 0});
    t.rows.push_back(row);
  }
  if (columns > 1) t.rows.back().cells[1].text = "12\n3";
  return t;
}

// The layout, scaled down to the page's width and never up, rows split over pages that
// each repeat the title and the captions.
TEST(treegrid_print, TheLayoutFitsThePageWidthAndSplitsTheRows) {
  const MeasureText measure = TenPerCharacter;
  const auto table = TestTable;

  PrintLayout wide = MeasurePrintTable(table(30, 5), measure, 20);
  const double pad = wide.padding;
  EXPECT_DOUBLE_EQ(wide.columnWidths[0], 40 + 20 + 2 * pad) << "name and one indent step";
  EXPECT_DOUBLE_EQ(wide.columnWidths[1], 80 + 2 * pad);
  EXPECT_DOUBLE_EQ(wide.rowHeights.back(), 40 + pad) << "two lines";
  FitToPage(wide, 1000, 700);
  EXPECT_NEAR(wide.tableWidth * wide.scale, 1000, 1e-9) << "every column on the page's width";
  EXPECT_EQ(wide.pageCount(), 1);

  PrintLayout tall = MeasurePrintTable(table(3, 200), measure, 20);
  FitToPage(tall, 700, 1010);
  EXPECT_EQ(tall.scale, 1.0) << "a narrow table keeps its size";
  const double room = 1010 - tall.titleHeight - tall.headerHeight;
  const std::size_t perPage = static_cast<std::size_t>(room / tall.rowHeights[0]);
  ASSERT_EQ(tall.pageCount(), static_cast<int>((200 + perPage - 1) / perPage));
  std::size_t rows = 0;
  for (int page = 1; page <= tall.pageCount(); ++page) {
    const std::size_t n = tall.EndRow(page, 200) - tall.FirstRow(page);
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, perPage);
    rows += n;
  }
  EXPECT_EQ(rows, 200u);
  EXPECT_EQ(tall.FirstRow(2), perPage);

  // A title wider than the columns sets the width.
  PrintTable titled = table(1, 1);
  titled.title = std::string(100, 'x');
  EXPECT_DOUBLE_EQ(MeasurePrintTable(titled, measure, 20).tableWidth, 1001);
}

TEST(treegrid_model, HeaderFiltersRejectOnlyRowsWithACell) {
  TreeGridModel g;
  g.SetColumns(kTable);
  g.Column(1)->header = HeaderKind::Filter;
  g.Column(0)->header = HeaderKind::ProgressFilter;
  TreeRow* a = g.AppendRow(nullptr);
  a->Cell(1).emplace<TextCell>().text = "Big Spender";
  TreeRow* b = g.AppendRow(nullptr);
  EXPECT_TRUE(g.ActiveFilterColumns().empty());
  FilterConditions f;
  f.contains = "small";
  g.Column(1)->filter.SetConditions(f);
  EXPECT_EQ(g.ActiveFilterColumns(), (std::vector<int>{1}));
  EXPECT_TRUE(g.FilterRejects(a, 1));
  EXPECT_FALSE(g.FilterRejects(b, 1));
  g.Column(0)->hideInactive = true;
  EXPECT_EQ(g.ActiveFilterColumns(), (std::vector<int>{0, 1}));
  g.Column(0)->ResetFilter();
  EXPECT_FALSE(g.Column(0)->IsFilterActive());
}

TEST(treegrid_model, DataProviderRefusesRepeatedKeys) {
  CMyTreeGridDataProvider p;
  EXPECT_TRUE(p.SetSortOrder({{20, true}, {23, false}}));
  EXPECT_FALSE(p.SetSortOrder({{20, true}, {20, true}}));
  EXPECT_EQ(p.GetSortOrder(), (SortOrder{{20, true}, {23, false}}));
  EXPECT_TRUE(p.SetSortOrder({{20, true}, {20, false}}));
}

TEST(treegrid_model, CompareCommandsOverAllViews) {
  TreeGridModel a, b;
  TreeGridModel* views[] = {&a, &b};
  EXPECT_TRUE(SetAllCompareColumns(views, true));
  EXPECT_TRUE(b.CompareFlag(40));
  // Turning one column off keeps compare mode on.
  EXPECT_TRUE(ToggleCompareColumn(views, 23, true));
  EXPECT_FALSE(a.CompareFlag(23));
  EXPECT_FALSE(b.CompareFlag(23));
  EXPECT_FALSE(SetAllCompareColumns(views, false));
  EXPECT_TRUE(ToggleCompareColumn(views, 23, false));  // turned on: mode on
  EXPECT_TRUE(a.CompareFlag(23));
  EXPECT_FALSE(ToggleCompareColumn(views, 23, false));  // turned off: mode unchanged
}

TEST(treegrid_model, RowHeightForTheStatisticsFont) {
  FontDescription f;
  f.height = 12;
  EXPECT_EQ(GetRowHeightForFont(f, 99, false), 16);
  EXPECT_EQ(GetRowHeightForFont(f, 99, true), 32);
  f.height = -13;
  EXPECT_EQ(GetRowHeightForFont(f, 15, false), 16);
}

// The sheet is turned the way that prints the table larger: on a sheet whose printable
// area is 700 x 1010 upright (1010 x 700 turned), a table wider than 700 goes to
// landscape however many rows it has, and its rows flow onto more pages; one that fits
// upright stays portrait at full size. The type is 9 pt x the scale.
TEST(treegrid_print, TheOrientationThatPrintsTheTableLarger) {
  struct Case {
    int columns, rows;
    bool landscape;
    double scale;
    int pages;
  } cases[] = {
      {3, 200, false, 1.0, 6},      // narrow and long: upright, more rows on each page
      {7, 300, false, 1.0, 9},      // 633 wide: fits upright
      {8, 5, true, 1.0, 1},         // 727 wide: full size only turned
      {8, 60, true, 1.0, 3},        // the same, taller than wide
      {15, 5, true, 0.7319, 1},     // 1380 wide: 6.6 pt turned, 4.6 pt upright
      {15, 110, true, 0.7319, 4},   // taller than wide, still turned
      {40, 200, true, 0.2720, 3},   // 3713 wide: 2.4 pt turned, 1.7 pt upright
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " columns, " + std::to_string(c.rows) + " rows");
    PrintLayout l = MeasurePrintTable(TestTable(c.columns, c.rows), TenPerCharacter, 20);
    const bool landscape = PrefersLandscape(l, 700, 1010);
    EXPECT_EQ(landscape, c.landscape);
    const double width = landscape ? 1010 : 700, height = landscape ? 700 : 1010;
    FitToPage(l, width, height);
    EXPECT_NEAR(l.scale, c.scale, 1e-4);
    EXPECT_GE(l.scale, FitScale(l, landscape ? 700 : 1010)) << "the other way prints no larger";
    EXPECT_EQ(l.pageCount(), c.pages);
  }
}

}  // namespace
