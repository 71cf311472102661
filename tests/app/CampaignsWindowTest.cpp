// The window of a campaign view under a display (run with xvfb-run -a): filled from an
// account list over a fixture stats.db, its grid follows the view, the column and
// "Expand selected" commands act on its own columns and rows, a marked view shows no
// rows until reloaded, and a screenshot with a selection total is saved as
// artifacts/campaigns_view.png.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include "app/CommandIds.h"
#include "app/ui/CampaignsWindow.h"
#include "tests/app/AccountListSupport.h"
#include "tests/support/WxTestSupport.h"

namespace {

using testsupport::ListFixture;
using testsupport::Pump;

class campaigns_window : public ListFixture, public CampaignsViewHost {
 protected:
  static void SetUpTestSuite() { started_ = testsupport::StartWxApp("campaigns_window"); }
  static void TearDownTestSuite() { testsupport::StopWxApp(); }

  CProgramTree& CampaignLines() override { return list_->tree(); }
  CStatsData& Database() override { return db_; }
  CStatInfoList& Settings() override { return settings_; }
  bool CompareMode() override { return host_.compare; }
  void SelectionChanged() override { ++selectionChanges_; }
  void FocusChanged() override {}

  void Campaigns(std::int64_t id, const std::string& name, const std::vector<std::string>& campaigns) {
    Account(id, id, 341, name);
    Account(id + 1, id, 344, "Campaigns");
    for (std::size_t i = 0; i < campaigns.size(); ++i)
      Account(id + 2 + static_cast<std::int64_t>(i), id, 344, campaigns[i], 1, "c" + std::to_string(i));
  }

  static inline bool started_ = false;
  int selectionChanges_ = 0;
};

TEST_F(campaigns_window, ShowsTheGroupsWithTheirTotal) {
  if (!started_) GTEST_SKIP() << "no display: run under xvfb-run -a";
  Campaigns(100, "Alpha Network", {"Spring Sale", "Summer", "Winter"});
  Campaigns(200, "Beta Network", {"Spring Sale", "Summer"});
  Campaigns(300, "Gamma Network", {"Spring Sale"});
  Param(100, "##notes", "main login");
  Stats(102, D, 125000, 4);
  Stats(103, D + 1, 33300, 1);
  Stats(104, D + 2, -2500);
  Stats(202, D, 950000, 3);
  Stats(203, D, 40000, 1);
  Stats(302, D + 3, 70000, 2);
  Stats(102, D - 4, 100000, 3);
  Stats(202, D - 2, 990000, 5);
  host_.compare = true;
  host_.period.compareFirst = D - 10;
  host_.period.compareLast = D - 1;
  MakeList();
  list_->Reload(0, true, true, false);

  auto* frame = new wxFrame(nullptr, wxID_ANY, "Campaigns", wxPoint(0, 0), wxSize(1000, 420));
  auto* window = new CampaignsWindow(frame, 1, *this);
  CCampaignsView& view = window->view();
  EXPECT_TRUE(window->reloadNeeded());
  TreeGridModel* views[] = {&view.grid()};
  SetAllCompareColumns(views, true);
  window->SetRowHeight(18, true);
  window->ReloadIfMarked();
  EXPECT_FALSE(window->reloadNeeded());
  frame->Show();
  Pump(25);

  wxGrid* grid = window->gridView()->grid();
  EXPECT_EQ(grid->GetNumberCols(), 25);
  EXPECT_EQ(grid->GetNumberRows(), 3 + 6);  // three campaigns, six member rows
  EXPECT_EQ(grid->GetNumberRows(), static_cast<int>(view.grid().FlatRows().size()));
  EXPECT_NE(window->gridView()->BuildFilterMenu(0), nullptr);
  delete window->gridView()->BuildFilterMenu(0);

  // Show/hide column: the command goes to the view's own columns and its check state.
  const int turnover = view.grid().MapColumn(38, true);
  EXPECT_FALSE(grid->IsColShown(turnover));
  wxCommandEvent show(wxEVT_MENU, cmd::kColumnFirst + 38);
  EXPECT_TRUE(window->GetEventHandler()->ProcessEvent(show));
  EXPECT_TRUE(grid->IsColShown(turnover));
  wxUpdateUIEvent state(cmd::kColumnFirst + 38);
  window->GetEventHandler()->ProcessEvent(state);
  EXPECT_TRUE(state.GetChecked());

  // "Expand selected" opens a collapsed group.
  const CCampaignGroup& spring = view.groups().at({"Spring Sale", 0});
  view.grid().SetExpanded(spring.groupRow, false);
  window->RefreshFromModel();
  EXPECT_EQ(grid->GetNumberRows(), 9 - 3);
  view.grid().SetSelection({{view.grid().FlatIndexOf(spring.groupRow), view.grid().FlatIndexOf(spring.groupRow)}});
  wxCommandEvent expand(wxEVT_MENU, MenuIdOf(cmd::kExpandSelected));
  EXPECT_TRUE(window->GetEventHandler()->ProcessEvent(expand));
  EXPECT_EQ(grid->GetNumberRows(), 9);

  // Marked: no rows until the reload.
  window->MarkDirty();
  EXPECT_EQ(grid->GetNumberRows(), 0);
  window->ReloadIfMarked();
  EXPECT_EQ(grid->GetNumberRows(), 9);

  // The first group selected: the footer shows its total.
  const TreeRow* first = view.grid().RowAt(0);
  view.grid().SetSelection({{0, 0}});
  view.OnSelectionChanged();
  window->RefreshFromModel();
  EXPECT_GE(selectionChanges_, 1);
  EXPECT_EQ(CellText(*view.grid().FindCell(nullptr, 0)), "Total for selection");
  EXPECT_EQ(std::get<CCellCompare>(*view.grid().FindCell(nullptr, 20)).value,
            std::get<CCellCompare>(*first->FindCell(20)).value);
  Pump(10);

  testsupport::SaveScreenshot(frame, "campaigns_view.png");

  frame->Destroy();
  Pump(3);
}

}  // namespace
