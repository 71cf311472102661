#pragma once
// The main window under a display (xvfb-run -a): wx started once per test process, a
// data folder with stats.db and a fixture zembo.edf (ZEMBO_FIXTURE_EDF), a private
// configuration and runtime folder, scripted message boxes, the start-up steps of
// StatsApp, and the frame with helpers that pump the loop and send commands and update
// events through it. Without a display the tests skip.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/config.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/fileconf.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "app/CommandIds.h"
#include "app/Startup.h"
#include "app/ui/Bitmaps.h"
#include "app/ui/MainFrame.h"
#include "db/Constants.h"
#include "db/DayNumber.h"
#include "platform/Paths.h"
#include "tests/app/AppTestSupport.h"
#include "tests/db/OpenSupport.h"

namespace frametest {

inline bool PumpUntil(const std::function<bool()>& done, int guardMs = 30000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    wxTheApp->Yield(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline void Pump(int rounds) {
  for (int i = 0; i < rounds; ++i) {
    wxTheApp->Yield(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
}

// The window's pixels as an image (what the screen shows there).
inline wxImage Screenshot(wxWindow* window) {
  const wxPoint origin = window->GetScreenPosition();
  const wxSize size = window->GetSize();
  wxBitmap shot(size);
  {
    wxScreenDC screen;
    wxMemoryDC memory(shot);
    memory.Blit(0, 0, size.x, size.y, &screen, origin.x, origin.y);
  }
  return shot.ConvertToImage();
}

inline std::size_t DistinctColours(const wxImage& image) {
  std::set<unsigned long> colours;
  for (int y = 0; y < image.GetHeight(); y += 3)
    for (int x = 0; x < image.GetWidth(); x += 3)
      colours.insert((static_cast<unsigned long>(image.GetRed(x, y)) << 16) | (image.GetGreen(x, y) << 8) |
                     image.GetBlue(x, y));
  return colours.size();
}

class FrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    static int argc = 1;
    static char name[] = "main_frame";
    static char* argv[] = {name, nullptr};
    wxApp::SetInstance(new wxApp);
    started_ = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
    if (!started_) return;
    // A wxLogError must not turn into a modal box at the next idle time.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxInitAllImageHandlers();
    SetScreenDpi(96);
  }
  static void TearDownTestSuite() {
    if (started_) {
      wxTheApp->OnExit();
      wxEntryCleanup();
    }
  }

  void SetUp() override {
    if (!started_) GTEST_SKIP() << "no display: run under xvfb-run -a";
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    data_.Make();
    wxConfigBase::Set(new wxFileConfig("ZemboStats", wxEmptyString,
                                       wxString::FromUTF8((config_ / "ZemboStats.conf").string()),
                                       wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
  }

  void TearDown() override {
    if (!started_) return;
    DestroyFrame();
    app_.reset();
    delete wxConfigBase::Set(nullptr);
    SetNowFunction(nullptr);
  }

  std::filesystem::path DataDir() const { return std::filesystem::path(data_.folder()).parent_path(); }

  // StatsApp's start-up steps on the data folder (no automatic download unless asked).
  StatsApp& StartApp(bool noDownload = true) {
    AppFolders folders{DataDir(), platform::ResourceDir(), config_.path()};
    StartSwitches switches;
    switches.noDownload = noDownload;
    app_ = std::make_unique<StatsApp>(folders, switches);
    app_->SetKeys(std::make_unique<FixedKeyProvider>(testsupport::TestDatabaseKey(),
                                                     std::string(zbconst::kDefaultDefinitionsKey)));
    EXPECT_TRUE(app_->InitInstance());
    return *app_;
  }

  // The frame, shown, after its start-up load.
  CMainFrame& Open(MainFrameOptions options = {}) {
    if (!app_) StartApp();
    options.allowTray = options.allowTray && allowTray_;
    frame_ = new CMainFrame(*app_, std::move(options));
    destroyed_ = false;
    frame_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
      if (e.GetEventObject() == frame_) destroyed_ = true;
      e.Skip();
    });
    frame_->SetSize(0, 0, 1180, 720);
    frame_->Show();
    EXPECT_TRUE(PumpUntil([this] { return frame_->startupLoaded(); }));
    Pump(10);
    return *frame_;
  }

  void DestroyFrame() {
    if (!frame_) return;
    if (!destroyed_) {
      // A close that may not be refused: the test ends.
      frame_->Close(true);
      PumpUntil([this] { return destroyed_; }, 20000);
    }
    Pump(3);
    frame_ = nullptr;
  }

  // A command as the menu sends it (the program's command id).
  void Command(int command) {
    wxCommandEvent event(wxEVT_MENU, cmd::WxId(command));
    event.SetEventObject(frame_);
    frame_->ProcessWindowEvent(event);
  }
  // The state the menu item of a command would get.
  struct Ui {
    bool enabled = true;
    bool setEnabled = false;
    bool checked = false;
    bool setChecked = false;
  };
  Ui Update(int command) {
    wxUpdateUIEvent event(cmd::WxId(command));
    event.SetEventObject(frame_);
    frame_->ProcessWindowEvent(event);
    return {event.GetEnabled(), event.GetSetEnabled(), event.GetChecked(), event.GetSetChecked()};
  }

  static inline bool started_ = false;
  bool allowTray_ = false;  // Xvfb has no tray
  testsupport::TempDir runtime_;
  testsupport::TempDir config_;
  testsupport::DataFolder data_;
  apptest::ScriptedBoxes boxes_;
  std::unique_ptr<StatsApp> app_;
  CMainFrame* frame_ = nullptr;
  bool destroyed_ = false;
};

}  // namespace frametest
