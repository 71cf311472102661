// The window tests' own ground rules under a display (xvfb-run -a; skipped without
// one): a failed wx assertion fails the test, from wx's own code and from inside a
// pop-up menu's event loop, and RunPopupMenus reads, chooses from and closes menus.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/menu.h>

#include "tests/support/WxTestSupport.h"

namespace {

using testsupport::PopupMenuItems;
using testsupport::RunPopupMenus;

class wx_test_support : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { started_ = testsupport::StartWxApp("wx_test_support"); }
  static void TearDownTestSuite() { testsupport::StopWxApp(); }
  void SetUp() override {
    if (!started_) GTEST_SKIP() << "no display: run under xvfb-run -a";
    frame_ = new wxFrame(nullptr, wxID_ANY, "menus", wxPoint(0, 0), wxSize(300, 200));
    frame_->Show();
    testsupport::Pump(5);
  }
  void TearDown() override {
    if (!frame_) return;
    frame_->Destroy();
    testsupport::Pump(3);
  }

  static inline bool started_ = false;
  wxFrame* frame_ = nullptr;
};

TEST(wx_assertions, FailTheTestBeforeWxStarts) {
  EXPECT_NONFATAL_FAILURE(wxFAIL_MSG("checked before the start"), "checked before the start");
}

TEST_F(wx_test_support, AFailedAssertionOfWxItselfFailsTheTest) {
  wxMenu menu;
  EXPECT_NONFATAL_FAILURE(menu.Append(0x8000, "too high"), "invalid itemid value");
}

TEST_F(wx_test_support, AnAssertionInsideAPopupMenuFailsTheTest) {
  wxMenu menu;
  menu.Append(1000, "One");
  std::vector<PopupMenuItems> shown;
  EXPECT_NONFATAL_FAILURE(shown = RunPopupMenus([&] { frame_->PopupMenu(&menu, 10, 10); },
                                                [](const PopupMenuItems&) {
                                                  wxFAIL_MSG("raised in the menu's loop");
                                                  return 0;
                                                }),
                          "raised in the menu's loop");
  EXPECT_EQ(shown.size(), 1u) << "the menu was on the screen";
}

TEST_F(wx_test_support, PopupMenusAreReadChosenFromAndClosed) {
  const auto popup = [&](const wxPoint& at) {
    wxMenu menu;
    menu.Append(1000, "&One\tCtrl+O");
    menu.Append(1001, "Two")->Enable(false);
    menu.AppendSeparator();
    auto* sub = new wxMenu;
    sub->AppendCheckItem(1002, "Three")->Check(true);
    menu.AppendSubMenu(sub, "More");
    frame_->PopupMenu(&menu, at);
  };
  std::vector<int> got;
  frame_->Bind(wxEVT_MENU, [&](wxCommandEvent& e) { got.push_back(e.GetId() * 10 + e.GetInt()); });

  const std::vector<PopupMenuItems> shown = RunPopupMenus(
      [&] {
        popup(wxPoint(10, 10));
        testsupport::Pump(1);  // as between two clicks
        popup(wxPoint(20, 20));
      },
      [&](const PopupMenuItems&) { return got.empty() ? 1002 : 1000; });
  ASSERT_EQ(shown.size(), 2u);
  const PopupMenuItems& items = shown[0];
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].label, "One");
  EXPECT_TRUE(items[0].enabled);
  EXPECT_FALSE(items[1].enabled);
  EXPECT_EQ(items[2].label, "More");
  EXPECT_EQ(items[3].label, "Three");
  EXPECT_EQ(items[3].depth, 1);
  EXPECT_TRUE(items[3].checked);
  EXPECT_EQ(testsupport::FindItem(items, "Two")->id, 1001);
  EXPECT_EQ(testsupport::FindItem(items, "Four"), nullptr);
  // The check item is sent unticked, as a click on a ticked item sends it.
  EXPECT_EQ(got, (std::vector<int>{10020, 1000 * 10 - 1}));

  // Choosing a disabled item fails the test.
  EXPECT_NONFATAL_FAILURE(RunPopupMenus([&] { popup(wxPoint(10, 10)); }, [](const PopupMenuItems&) { return 1001; }),
                          "no enabled item 1001");
}

}  // namespace
