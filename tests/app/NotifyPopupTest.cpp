// The notification pop-up under a display (run with xvfb-run -a): with no notification
// service a toast falls back to the pop-up; three notifications show one after the
// other with the queue's display times; the update link; the sound is posted to a later
// pass. Saves <build>/artifacts/notification_popup.png.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/popupwin.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "app/ui/NotifyPopup.h"
#include "db/StatInfo.h"

// GTK, GLib, fontconfig and friends keep caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2\nleak:libgobject-2\nleak:libfontconfig\n"
         "leak:libpango\nleak:libcairo\nleak:libX11\nleak:libatk\nleak:libgio-2\nleak:libharfbuzz\n"
         "leak:libwx_gtk3u\nleak:libdbus\nleak:libatspi\nleak:libnotify\n";
}

namespace {

void Pump(int rounds) {
  for (int i = 0; i < rounds; ++i) {
    wxTheApp->Yield(true);
    wxTheApp->ProcessPendingEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A hang guard, not a speed check.
template <typename Done>
bool PumpUntil(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    Pump(1);
  }
  return true;
}

class notify_popup_gui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    // No notification service: a bus that is not there (never an autolaunched one).
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zembo-test-bus", 1);
    static int argc = 1;
    static char name[] = "notify_popup_gui";
    static char* argv[] = {name, nullptr};
    wxApp::SetInstance(new wxApp);
    started_ = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
    if (started_) wxTheApp->SetExitOnFrameDelete(false);
    wxInitAllImageHandlers();
  }
  static void TearDownTestSuite() {
    if (started_) {
      wxTheApp->OnExit();
      wxEntryCleanup();
    }
  }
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
  EXPECT_EQ(popup().displayMs(), 0) << "alone: it stays";
  wxPopupWindow* w = popup().window();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->IsShown());
  const wxRect area = wxDisplay(0u).GetClientArea();
  const wxRect rect = w->GetScreenRect();
  EXPECT_EQ(rect.GetRight(), area.GetRight() - 4);
  EXPECT_EQ(rect.GetBottom(), area.GetBottom() - 4);

  // The screenshot of the pop-up's own pixels.
  Pump(20);
  w->Update();
  const wxSize size = w->GetSize();
  wxBitmap shot(size);
  {
    wxWindowDC source(w);
    wxMemoryDC memory(shot);
    memory.Blit(0, 0, size.x, size.y, &source, 0, 0);
  }
  const wxImage image = shot.ConvertToImage();
  std::set<unsigned long> colours;
  for (int y = 0; y < image.GetHeight(); y += 2)
    for (int x = 0; x < image.GetWidth(); x += 2)
      colours.insert((static_cast<unsigned long>(image.GetRed(x, y)) << 16) | (image.GetGreen(x, y) << 8) |
                     image.GetBlue(x, y));
  const std::filesystem::path dir = ZEMBO_ARTIFACT_DIR;
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(image.SaveFile(wxString::FromUTF8((dir / "notification_popup.png").string()), wxBITMAP_TYPE_PNG));
  EXPECT_GT(colours.size(), 8u) << "text on a gradient, not a blank window";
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
  EXPECT_EQ(popup().displayMs(), 0) << "the last one stays";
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
