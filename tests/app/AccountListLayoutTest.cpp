// The account list's column layout (settings 124 and 125) on the tree grid model:
// defaults, damaged and truncated layouts that must never crash or hide the Program
// column, dragged columns, and the selections handed to the bottom tabs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/AccountListGrid.h"
#include "db/TextUtil.h"

namespace {

// The saved form: 2, the number of columns, then for each column its id and "width;compare flag".
// Width 0 is a hidden column, so "0,180;0" is Program shown at 180 and not compared.
const std::string kDefaultLayout =
    "2,37,0,180;0,1,120;0,9,0;0,13,0;0,15,0;0,14,0;0,2,70;0,10,0;0,11,0;0,4,0;0,12,0;0,20,70;0,"
    "38,0;0,3,0;0,5,0;0,6,0;0,7,0;0,8,0;0,33,70;0,21,70;0,22,70;0,37,0;0,23,70;0,39,0;0,36,0;0,"
    "24,70;0,40,0;0,25,70;0,26,70;0,27,0;0,28,70;0,29,70;0,30,70;0,31,70;0,32,0;0,34,0;0,35,0;0";

// ColumnAt takes a position from the left, while Column takes an id; after a drag the two differ.
std::vector<int> Order(const TreeGridModel& g) {
  std::vector<int> ids;
  for (int p = 0; p < g.columnCount(); ++p) ids.push_back(g.ColumnAt(p).id);
  return ids;
}

std::vector<int> TableIds() {
  std::vector<int> ids;
  for (const ColumnDef& d : kAccountListColumns) ids.push_back(d.id);
  return ids;
}

// Every layout gives a permutation of the 37 columns with Program shown.
void ExpectSound(const TreeGridModel& g) {
  // Sorting both lists takes the order out of the comparison, while a lost or doubled id still
  // makes them unequal.
  std::vector<int> ids = Order(g), table = TableIds();
  std::sort(ids.begin(), ids.end());
  std::sort(table.begin(), table.end());
  EXPECT_EQ(ids, table);
  // The assertion leaves this helper before a null column would be read.
  ASSERT_NE(g.Column(0), nullptr);
  EXPECT_TRUE(g.Column(0)->shown);
  EXPECT_GE(g.Column(0)->width, 10);
}

TEST(treegrid_model, LayoutTable) {
  // 36 pairs: the default layout without Login (15).
  std::string without15 = "2,36";
  {
    // The first two cuts drop the "2" and the "37"; after that each column is exactly two tokens,
    // its id and "width;flag", because the semicolon is no separator here.
    std::string rest = kDefaultLayout;
    CutToken(rest, ',');
    CutToken(rest, ',');
    while (!rest.empty()) {
      const std::string id = CutToken(rest, ',');
      const std::string value = CutToken(rest, ',');
      if (id != "15") without15 += "," + id + "," + value;
    }
  }
  std::vector<int> after15;
  for (int id : TableIds())
    if (id != 15) after15.push_back(id);
  // A column the layout does not name is put in front of the named ones, so Login leads and the
  // other 36 follow in table order.
  std::vector<int> expected15 = {15};
  expected15.insert(expected15.end(), after15.begin(), after15.end());

  // The same rule when only Program is named: the 36 others come first and Program ends up last.
  std::vector<int> programLast;
  for (int id : TableIds())
    if (id != 0) programLast.push_back(id);
  programLast.push_back(0);

  // In "half a pair" the lone id 1 has no width and counts as not named, while Program keeps its
  // 150. In "program at width 0" the stored 0 would hide Program, so its default of 180 is used
  // instead.
  struct Case {
    const char* name;
    std::string layout;
    std::vector<int> order;  // empty: the table order
    int programWidth;
  } cases[] = {
      {"empty", "", {}, 180},
      {"not 2", "3,37,0,180;0", {}, 180},
      {"garbage", "x,y,z", {}, 180},
      {"36 pairs without 15", without15, expected15, 180},
      {"count beyond the tokens", "2,100,0,180;0", programLast, 180},
      {"repeated id 0", "2,3,0,180;0,0,90;0,1,120;0", {}, 180},
      {"program at width 0", "2,2,0,0;0,1,120;0", {}, 180},
      {"half a pair", "2,5,0,150;0,1", programLast, 150},
      {"unknown ids", "2,3,77,50;0,-4,50;0,16,50;0", {}, 180},
      {"negative count", "2,-5,1,120;0", {}, 180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TreeGridModel g;
    g.ApplyColumnLayout(kAccountListColumns, c.layout, "");
    ExpectSound(g);
    // An empty order skips this comparison; for the repeated id 0 the end of the order is checked
    // after the loop.
    if (!c.order.empty()) {
      EXPECT_EQ(Order(g), c.order);
    }
    EXPECT_EQ(g.Column(0)->width, c.programWidth);
  }

  // Three pairs but only two different ids: the 35 unnamed columns take positions 0 to 34, then
  // come Program and column 1. The pair after the repeated one must still be read, hence the width
  // of 120.
  TreeGridModel g;
  g.ApplyColumnLayout(kAccountListColumns, "2,3,0,180;0,0,90;0,1,120;0", "");
  const std::vector<int> order = Order(g);
  std::vector<int> tail(order.end() - 2, order.end());
  EXPECT_EQ(tail, (std::vector<int>{0, 1}));  // the repeated 0 is not taken twice
  EXPECT_EQ(g.Column(1)->width, 120);

  // The added Login column stays hidden, and saving writes a complete layout again: the count is
  // back at 37 and the text starts with id 15 at width 0.
  TreeGridModel login;
  login.ApplyColumnLayout(kAccountListColumns, without15, "");
  EXPECT_FALSE(login.Column(15)->shown);
  EXPECT_EQ(login.SaveColumnLayout().substr(0, 10), "2,37,15,0;");
}

TEST(treegrid_model, DefaultLayoutIsWrittenBack) {
  TreeGridModel g;
  g.ApplyColumnLayout(kAccountListColumns, "", "");
  EXPECT_EQ(g.SaveColumnLayout(), kDefaultLayout);
  EXPECT_EQ(g.Column(0)->caption, "Program");
  EXPECT_EQ(g.Column(20)->caption, "Total Income");
  EXPECT_EQ(g.Column(38)->caption, "Turnover");
  // One entry fewer than the 37 columns, starting after Program. The check marks follow the
  // widths: the second column of the default layout has 120, the third has 0.
  const auto columns = g.ColumnMenuItems();
  ASSERT_EQ(columns.size(), 36u);
  EXPECT_EQ(columns[0].command, 10001);
  EXPECT_EQ(columns[0].text, "Notes");
  EXPECT_TRUE(columns[0].checked);
  EXPECT_FALSE(columns[1].checked);  // Notes 2
  const auto compare = g.CompareMenuItems();
  ASSERT_EQ(compare.size(), 21u);
  EXPECT_EQ(compare[0].command, 10120);
  EXPECT_EQ(compare[1].text, "Turnover");
  // The saved layout reads back to the same layout.
  TreeGridModel again;
  again.ApplyColumnLayout(kAccountListColumns, kDefaultLayout, "");
  EXPECT_EQ(again.SaveColumnLayout(), kDefaultLayout);
}

// The setting is a list of "column id,flag" pairs. The final comma may be missing, a half pair at
// the end is dropped, the first mention of a column wins, and an unknown id such as 99 is skipped
// together with its flag.
TEST(treegrid_model, SortOrderSetting) {
  struct Case {
    const char* text;
    SortOrder order;
  } cases[] = {
      {"20,0,", {{20, false}}},
      {"20,0", {{20, false}}},
      {"20,0,23", {{20, false}}},
      {"20,0,20,1,", {{20, false}}},
      {"99,1,23,1,", {{23, true}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    TreeGridModel g;
    g.ApplyColumnLayout(kAccountListColumns, "", c.text);
    EXPECT_EQ(g.dataProvider().GetSortOrder(), c.order) << c.text;
  }
  // Saving keeps the order of the sort columns and ends with a comma after the last flag.
  TreeGridModel g;
  g.ApplyColumnLayout(kAccountListColumns, "", "20,0,23,1,");
  EXPECT_EQ(g.SaveSortOrder(), "20,0,23,1,");
}

TEST(treegrid_model, DraggedColumnStillAnswersToItsId) {
  TreeGridModel g;
  g.ApplyColumnLayout(kAccountListColumns, "", "");
  // Column 9 is third in the default layout and hidden there, which the toggles below depend on.
  ASSERT_EQ(g.ColumnAt(2).id, 9);
  g.MoveColumn(2, 0);
  EXPECT_EQ(g.MapColumn(9, true), 0);
  // ToggleColumn returns the new shown state: the first call shows column 9 at width 120, the last
  // one hides it and sets its width to 0.
  EXPECT_TRUE(g.ToggleColumn(9));
  EXPECT_TRUE(g.ColumnAt(0).shown);
  TreeGridModel* views[] = {&g};
  ToggleCompareColumn(views, 9, false);
  EXPECT_TRUE(g.CompareFlag(9));
  // The column is saved at its new place, and its ";1" is the compare flag set just before.
  EXPECT_EQ(g.SaveColumnLayout().substr(0, 26), "2,37,9,120;1,0,180;0,1,120");
  EXPECT_FALSE(g.ToggleColumn(9));
  EXPECT_EQ(g.ColumnAt(0).width, 0);
}

// ---- selections ----

CItemDesc Desc(std::int64_t id, std::int64_t account, std::int64_t program, std::int64_t parent,
               const std::string& name) {
  // An active account row with a program that is not deleted. In the fixture the parent is 0 for
  // the account itself and 10, the account's program, for its sub-rows.
  CItemDesc d;
  d.account.accitem_id = id;
  d.account.account_id = account;
  d.account.aname = name;
  d.account.active = 1;
  d.program.system_id = program;
  d.program.psystem_id = parent;
  d.program.deleted = 0;
  return d;
}

// One group with the account "acc" (item 1) and its sub-rows m1, m2 and off (items 2, 3 and 4). m2
// has a share of 5000 and off is not counted, so the selections can show both effects.
class treegrid_model_selection : public ::testing::Test {
 protected:
  void SetUp() override {
    CProgramItem& a = group_.AddSubItem(CProgramItem(Desc(1, 1, 10, 0, "acc")));
    // The account is the top of its own lines: the group holds it, but only its grid row hangs
    // below the group's row.
    a.parent = nullptr;
    // Rows are bound from the top down, because each call needs the row of the parent.
    grid_.BindRow(group_, nullptr);
    grid_.BindRow(a, CZbTreeGrid::RowOf(group_));
    CProgramItem& m1 = a.AddSubItem(CProgramItem(Desc(2, 1, 11, 10, "m1")));
    CProgramItem& m2 = a.AddSubItem(CProgramItem(Desc(3, 1, 12, 10, "m2")));
    m2.info.sharePct = 5000;
    CProgramItem& off = a.AddSubItem(CProgramItem(Desc(4, 1, 13, 10, "off")));
    off.info.counted = false;
    for (CProgramItem* l : {&m1, &m2, &off}) grid_.BindRow(*l, CZbTreeGrid::RowOf(a));
  }
  std::vector<std::int64_t> Ids(const CCampaignItem& e) {
    std::vector<std::int64_t> ids;
    for (const CProgramItem* l : e.items) ids.push_back(l->info.account.accitem_id);
    return ids;
  }

  CZbTreeGrid grid_;
  CProgramItem group_;
};

TEST_F(treegrid_model_selection, AccountAndItsOwnSubRow) {
  TreeGridModel& g = grid_.grid();
  ASSERT_EQ(g.FlatRows().size(), 5u);  // group, acc, m1, m2, off
  // Selections are ranges of flat row numbers, first and last: row 1 is acc and row 3 is m2.
  g.SetSelection({{3, 3}, {1, 1}});     // m2 given first, then its account
  std::vector<CCampaignItem> out;
  grid_.GetSelection(out, true);
  ASSERT_EQ(out.size(), 1u);
  // With true, m2 adds no entry of its own because its account is selected too. The account stands
  // for its counted sub-rows: m1 with the full weight of 10000 and m2 with 5000, while off is left
  // out.
  EXPECT_EQ(Ids(out[0]), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(out[0].weights, (std::vector<int>{10000, 5000}));
  EXPECT_EQ(out[0].name, "acc");

  // With false each selected row gives its own entry, in the order of the rows and not of the
  // selection, so m2 appears within acc and again alone.
  grid_.GetSelection(out, false);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(Ids(out[0]), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(out[0].name, "acc");
  EXPECT_EQ(Ids(out[1]), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(out[1].weights, (std::vector<int>{5000}));
  // The path starts at the account, without the group, and GetRowItem answers for a sub-row with
  // the line of its account.
  EXPECT_EQ(grid_.GetDisplayPath(g.RowAt(3)), "acc/m2");
  EXPECT_EQ(grid_.GetRowItem(g.RowAt(3))->info.account.accitem_id, 1);
}

// With true an empty selection still gives one entry without items or name; with false it gives
// none, and the entry left in the vector by the first call is gone.
TEST_F(treegrid_model_selection, NothingSelected) {
  std::vector<CCampaignItem> out;
  grid_.GetSelection(out, true);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].items.empty());
  EXPECT_TRUE(out[0].weights.empty());
  EXPECT_EQ(out[0].name, "");
  grid_.GetSelection(out, false);
  EXPECT_TRUE(out.empty());
}

}  // namespace
