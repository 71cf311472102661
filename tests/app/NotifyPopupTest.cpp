// The notification pop-up under a display (run with xvfb-run -a): with no notification
// service a toast falls back to the pop-up; three notifications show one after the
// other with the queue's display times; the update link; the sound is posted to a later
// pass. Saves <build>/artifacts/notification_popup.png.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/popupwin.h>

#include <cstdlib>

#include "app/ui/NotifyPopup.h"
#include "db/StatInfo.h"
#include "tests/support/WxTestSupport.h"

namespace {

using testsupport::Pump;
using testsupport::PumpUntil;

class notify_popup_gui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // No notification service: a bus that is not there (never an autolaunched one).
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zembo-test-bus", 1);
    started_ = testsupport::StartWxApp("notify_popup_gui");
  }
  static void TearDownTestSuite() { testsupport::StopWxApp(); }
  void SetUp() override {
    if (!started_) GTEST_SKIP() << "no display: run under xvfb-run -a";
    frame_ = new wxFrame(nullptr, wxID_ANY, "Zembo Stats", wxPoint(0, 0), wxSize(400, 300));
    frame_->Show();
    ui_ = std::make_unique<NotifyWindowUi>(frame_, settings_, [this] { ++updates_; });
  }
  void TearDown() override {
    ui_.reset();
    if (frame_) frame_->Destroy();
    if (started_) {
      wxTheApp->ProcessIdle();
      Pump(3);
    }
  }
  NotifyPopup& popup() { return ui_->popup(); }
  bool Shown() { return PumpUntil([&] { return popup().state() == PopupState::kShown; }); }

  static inline bool started_ = false;
  wxFrame* frame_ = nullptr;
  CStatInfoList settings_;
  std::unique_ptr<NotifyWindowUi> ui_;
  int updates_ = 0;
};

const char* const kSale =
    "<b>A&amp;B</b><br><hr>\r\n<table>\r\n<tr>\r\n<td align=right>Total:</td><td><b>$1.25</b></td></tr>\r\n"
    "</table>";

TEST_F(notify_popup_gui, WithoutANotificationServiceTheToastFallsBackToThePopup) {
  ui_->ShowNotification(kSale, "A&B|Total: $1.25|Sales: 2 Rebills: 1", kNotifySale);
  EXPECT_EQ(ui_->toastsShown(), 0);
  ASSERT_TRUE(Shown());
  EXPECT_EQ(popup().html(), kSale);
  EXPECT_EQ(popup().displayMs(), 6000) << "alone: a few seconds";
  wxPopupWindow* w = popup().window();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->IsShown());
  const wxRect area = wxDisplay(0u).GetClientArea();
  const wxRect rect = w->GetScreenRect();
  EXPECT_EQ(rect.GetRight(), area.GetRight() - 4);
  EXPECT_EQ(rect.GetBottom(), area.GetBottom() - 4);

  // The pop-up's own pixels: text on a gradient, not a blank window.
  testsupport::SaveScreenshot(w, "notification_popup.png");

  // A click anywhere on it closes it, also off the text.
  wxMouseEvent click(wxEVT_LEFT_UP);
  click.SetEventObject(w);
  w->GetEventHandler()->ProcessEvent(click);
  EXPECT_TRUE(PumpUntil([&] { return popup().state() == PopupState::kHidden; }));
  EXPECT_FALSE(w->IsShown());
}

TEST_F(notify_popup_gui, ThreeNotificationsShowOneAfterTheOther) {
  ui_->EnableToasts(false);
  ui_->ShowNotification("<b>one</b>", "one", kNotifySale);
  ASSERT_TRUE(Shown());
  ui_->ShowNotification("<b>two</b>", "two", kNotifyExpense);
  EXPECT_EQ(popup().displayMs(), 8000) << "the visible one gives way";
  ui_->ShowNotification("<b>three</b>", "three", kNotifyPayment);
  EXPECT_EQ(ui_->queue().size(), 2u);
  EXPECT_EQ(popup().html(), "<b>one</b>");

  popup().Dismiss();  // as the hide timer does after 8 s
  ASSERT_TRUE(PumpUntil([&] { return popup().html() == "<b>two</b>" && popup().state() == PopupState::kShown; }));
  EXPECT_EQ(popup().displayMs(), 8000) << "the third waits";
  popup().Dismiss();
  ASSERT_TRUE(PumpUntil([&] { return popup().html() == "<b>three</b>" && popup().state() == PopupState::kShown; }));
  EXPECT_EQ(popup().displayMs(), 6000) << "the last one stays a few seconds";
  EXPECT_EQ(ui_->queue().size(), 0u);

  popup().RunUpdateLink();
  EXPECT_EQ(updates_, 1);
  ASSERT_TRUE(PumpUntil([&] { return popup().state() == PopupState::kHidden; }));
  EXPECT_FALSE(popup().window()->IsShown());
}

TEST_F(notify_popup_gui, TheSoundIsPlayedInALaterPass) {
  ui_->PostPlaySound();
  EXPECT_EQ(ui_->soundsPlayed(), 0);
  ASSERT_TRUE(PumpUntil([&] { return ui_->soundsPlayed() == 1; }));
}

}  // namespace
