// The account list's wx view under a display (run with xvfb-run -a): filled from a
// fixture stats.db with three levels, compare mode on and one hidden column; the grid
// follows the model, the header menus match the filter columns, and a screenshot of
// the window with its footer is saved as artifacts/account_list.png.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/uiaction.h>

#include <map>

#include "app/AccountList.h"
#include "reports/TreeGridView.h"
#include "tests/app/AccountListSupport.h"
#include "tests/support/WxTestSupport.h"

namespace {

using testsupport::ListFixture;
using testsupport::Pump;

class account_list_view : public ListFixture {
 protected:
  static void SetUpTestSuite() { started_ = testsupport::StartWxApp("account_list_view"); }
  static void TearDownTestSuite() { testsupport::StopWxApp(); }
  static inline bool started_ = false;
};

TEST_F(account_list_view, ThreeLevelsFooterAndCompareMode) {
  if (!started_) GTEST_SKIP() << "no display: run under xvfb-run -a";
  Account(100, 100, 341, "Grouped Network");
  Account(101, 100, 342, "Plan A");
  Account(103, 100, 344, "Sites");
  Account(104, 100, 344, "example.com", 1, "s1");
  Account(105, 100, 344, "example.org", 1, "s2");
  Account(150, 150, 301, "Daily Network");
  Account(151, 150, 302, "Daily member");
  Account(300, 300, 301, "Sleeping", 0);
  Account(400, 400, 331, "Costs");
  Account(401, 400, 332, "Costs member");
  Stats(101, D, 125000, 4);
  Stats(104, D + 1, 33300, 1);
  Stats(105, D + 2, -2500);
  Stats(151, D, 950000, 3);
  Stats(151, D - 3, 990000, 5);
  Stats(401, D, -40000);
  host_.compare = true;
  host_.period.compareFirst = D - 10;
  host_.period.compareLast = D - 1;
  AccountList& list = MakeList();
  TreeGridModel* views[] = {&list.grid()};
  SetAllCompareColumns(views, true);
  list.grid().ToggleColumn(1);  // "Notes" hidden
  list.grid().ToggleColumn(7);  // "Total Positive" shown
  list.Reload(0, true, true, false);

  auto* frame = new wxFrame(nullptr, wxID_ANY, "Accounts", wxPoint(0, 0), wxSize(1100, 520));
  auto* view = new TreeGridView(frame, list.grid());
  view->SetRowHeight(18, true);
  view->onSelectionChanged = [&] { list.OnSelectionChanged(); };
  frame->Show();
  Pump(25);

  wxGrid* grid = view->grid();
  EXPECT_EQ(grid->GetNumberRows(), static_cast<int>(list.grid().FlatRows().size()));
  EXPECT_EQ(grid->GetNumberCols(), 37);
  EXPECT_EQ(grid->GetRowSize(0), 36);
  EXPECT_FALSE(grid->IsColShown(list.grid().MapColumn(1, true)));
  EXPECT_TRUE(grid->IsColShown(list.grid().MapColumn(7, true)));
  std::unique_ptr<wxMenu> tree(view->BuildFilterMenu(0));
  ASSERT_NE(tree, nullptr);
  EXPECT_NE(tree->FindItem("Hide inactive programs"), wxNOT_FOUND);
  EXPECT_EQ(view->BuildFilterMenu(20), nullptr);

  // Collapsing a row in the model shows in the grid.
  list.grid().SetExpanded(RowOfLine(103), false);
  view->RefreshFromModel();
  EXPECT_EQ(grid->GetNumberRows(), static_cast<int>(list.grid().FlatRows().size()));
  list.grid().SetExpanded(RowOfLine(103), true);
  view->RefreshFromModel();
  Pump(10);

  testsupport::SaveScreenshot(frame, "account_list.png");

  frame->Destroy();
  Pump(3);
}

// A row's tooltip says its state now: when the state changes, or another row comes
// under the mouse (a rebuilt list), while the mouse stands still, the tooltip follows
// at the view's next refresh; a row without one shows none.
TEST_F(account_list_view, TheTooltipFollowsTheRowsStateWithoutAMouseMove) {
  if (!started_) GTEST_SKIP() << "no display: run under xvfb-run -a";
  Account(100, 100, 341, "Failed Network");
  Account(200, 200, 341, "Other Network");
  AccountList& list = MakeList();
  list.Reload(0, true, true, false);
  auto* frame = new wxFrame(nullptr, wxID_ANY, "Accounts", wxPoint(0, 0), wxSize(800, 400));
  auto* view = new TreeGridView(frame, list.grid());
  std::map<std::string, std::string> failures{{"Failed Network", "Download failed (code -51)"}};
  view->rowTooltip = [&](const TreeRow* row) {
    const CProgramItem* line = CZbTreeGrid::ItemOf(row);
    const auto it = line ? failures.find(line->info.account.aname) : failures.end();
    return it == failures.end() ? std::string() : it->second;
  };
  frame->Show();
  Pump(25);
  wxGrid* grid = view->grid();
  wxWindow* cells = grid->GetGridWindow();
  const wxRect failed = grid->CellToRect(list.grid().FlatIndexOf(RowOfLine(100)), 0);
  wxUIActionSimulator().MouseMove(cells->ClientToScreen(failed.GetPosition() + wxPoint(20, failed.height / 2)));
  Pump(20);
  EXPECT_EQ(cells->GetToolTipText(), "Download failed (code -51)");

  failures.clear();  // its next download ended well (or a restore brought other accounts)
  view->RefreshFromModel();
  EXPECT_EQ(cells->GetToolTip(), nullptr) << cells->GetToolTipText();
  failures["Failed Network"] = "Download failed (code -1)";
  view->UpdateTooltip();
  EXPECT_EQ(cells->GetToolTipText(), "Download failed (code -1)");

  frame->Destroy();
  Pump(3);
}

}  // namespace
