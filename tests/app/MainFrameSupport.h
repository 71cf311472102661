#pragma once
// The main window under a display (xvfb-run -a): wx started once per test process, a
// data folder with stats.db and a fixture zembo.edf (ZEMBO_FIXTURE_EDF), a private
// configuration and runtime folder, scripted message boxes, the start-up steps of
// StatsApp, and the frame with helpers that pump the loop and send commands and update
// events through it, and a script for the modal dialogs its commands open. Without a
// display the tests skip.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/config.h>
#include <wx/dcmemory.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>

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

// The window's pixels as an image, copied from the window itself with its children
// (under Xvfb a copy of the screen keeps showing what the first copy saw). A frame's
// menu bar and status bar lie outside its client area: each is copied from its own
// window to its place.
inline wxImage Screenshot(wxWindow* window) {
  window->Raise();
  window->Refresh();
  Pump(20);
  window->Update();
  Pump(5);
  const wxPoint origin = window->GetScreenPosition();
  wxBitmap shot(window->GetSize());
  {
    wxMemoryDC memory(shot);
    memory.SetBackground(*wxWHITE_BRUSH);
    memory.Clear();
    auto copy = [&](wxWindow* part, const wxPoint& at, const wxSize& size) {
      wxWindowDC source(part);
      memory.Blit(at.x, at.y, size.x, size.y, &source, 0, 0);
    };
    copy(window, window->ClientToScreen(wxPoint(0, 0)) - origin, window->GetClientSize());
    if (auto* frame = dynamic_cast<wxFrame*>(window)) {
      for (wxWindow* part : {static_cast<wxWindow*>(frame->GetMenuBar()), static_cast<wxWindow*>(frame->GetStatusBar())})
        if (part && part->IsShown()) copy(part, part->GetScreenPosition() - origin, part->GetSize());
    }
  }
  return shot.ConvertToImage();
}

// Acts on the modal dialogs that a command opens, one step per dialog in order, from a
// timer that fires inside their modal loops. A step answers whether it took the dialog
// (a typed step takes only its class). A modal dialog that no step takes within the
// guard time is cancelled and fails the test, so a test never hangs on a dialog.
class ModalScript : public wxEvtHandler {
 public:
  using Step = std::function<bool(wxDialog&)>;
  explicit ModalScript(std::vector<Step> steps) : steps_(std::move(steps)), timer_(this) {
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); });
    timer_.Start(50);
  }
  ~ModalScript() override { timer_.Stop(); }
  bool done() const { return next_ == steps_.size(); }

  // A step for a dialog of class T.
  template <typename T>
  static Step On(std::function<void(T&)> act) {
    return [act = std::move(act)](wxDialog& dialog) {
      T* typed = dynamic_cast<T*>(&dialog);
      if (!typed) return false;
      act(*typed);
      return true;
    };
  }

 private:
  void Tick() {
    for (auto node = wxTopLevelWindows.GetFirst(); node; node = node->GetNext()) {
      auto* dialog = dynamic_cast<wxDialog*>(node->GetData());
      if (!dialog || !dialog->IsModal()) continue;
      if (next_ < steps_.size() && steps_[next_](*dialog)) {
        ++next_;
        waited_ = 0;
      } else if (++waited_ > 200) {
        ADD_FAILURE() << "a dialog no step takes: " << dialog->GetTitle().utf8_string();
        dialog->EndModal(wxID_CANCEL);
        waited_ = 0;
      }
      return;
    }
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  int waited_ = 0;
  wxTimer timer_;
};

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
