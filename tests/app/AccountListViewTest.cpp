// The account list's wx view under a display (run with xvfb-run -a): filled from a
// fixture stats.db with three levels, compare mode on and one hidden column; the grid
// follows the model, the header menus match the filter columns, and a screenshot of
// the window with its footer is saved as artifacts/account_list.png.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "app/AccountList.h"
#include "reports/TreeGridView.h"
#include "tests/app/AccountListSupport.h"

// GTK, GLib, fontconfig and friends keep caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2\nleak:libgobject-2\nleak:libfontconfig\n"
         "leak:libpango\nleak:libcairo\nleak:libX11\nleak:libatk\nleak:libgio-2\nleak:libharfbuzz\n"
         "leak:libwx_gtk3u\nleak:libdbus\nleak:libatspi\n";
}

namespace {

using testsupport::ListFixture;

void Pump(int rounds) {
  for (int i = 0; i < rounds; ++i) {
    wxTheApp->Yield(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class account_list_view : public ListFixture {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    static int argc = 1;
    static char name[] = "account_list_view";
    static char* argv[] = {name, nullptr};
    wxApp::SetInstance(new wxApp);
    started_ = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
    wxInitAllImageHandlers();
  }
  static void TearDownTestSuite() {
    if (started_) {
      wxTheApp->OnExit();
      wxEntryCleanup();
    }
  }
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

  const wxPoint origin = frame->GetScreenPosition();
  const wxSize size = frame->GetSize();
  wxBitmap shot(size);
  {
    wxScreenDC screen;
    wxMemoryDC memory(shot);
    memory.Blit(0, 0, size.x, size.y, &screen, origin.x, origin.y);
  }
  const wxImage image = shot.ConvertToImage();
  std::set<unsigned long> colours;
  for (int y = 0; y < image.GetHeight(); y += 3)
    for (int x = 0; x < image.GetWidth(); x += 3)
      colours.insert((static_cast<unsigned long>(image.GetRed(x, y)) << 16) |
                     (image.GetGreen(x, y) << 8) | image.GetBlue(x, y));
  EXPECT_GT(colours.size(), 8u) << "the screenshot is blank";
  const std::filesystem::path dir = ZEMBO_ARTIFACT_DIR;
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(image.SaveFile(wxString::FromUTF8((dir / "account_list.png").string()), wxBITMAP_TYPE_PNG));

  frame->Destroy();
  Pump(3);
}

}  // namespace
