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
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/timer.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/CommandIds.h"
#include "app/Startup.h"
#include "app/ui/Bitmaps.h"
#include "app/ui/MainFrame.h"
#include "db/Constants.h"
#include "db/DayNumber.h"
#include "platform/Paths.h"
#include "tests/app/AppTestSupport.h"
#include "tests/db/OpenSupport.h"
#include "tests/support/WxTestSupport.h"

namespace frametest {

using testsupport::Pump;
using testsupport::PumpUntil;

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

class FrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    started_ = testsupport::StartWxApp("main_frame");
    if (started_) SetScreenDpi(96);
  }
  static void TearDownTestSuite() { testsupport::StopWxApp(); }

  void SetUp() override {
    if (!started_) GTEST_SKIP() << "no display: run under xvfb-run -a";
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    config_.Begin();
    data_.Make();
    // No reference exchange rates from the internet in the tests (setting 173 empty).
    data_.RawExec("REPLACE INTO statinfo(statinfo_id, sivalue) VALUES(173, '')");
  }

  void TearDown() override {
    if (!started_) return;
    DestroyFrame();
    app_.reset();
    config_.End();
    SetNowFunction(nullptr);
  }

  std::filesystem::path DataDir() const { return std::filesystem::path(data_.folder()).parent_path(); }

  // StatsApp on the data folder (no automatic download unless asked), not started yet.
  StatsApp& MakeApp(bool noDownload = true) {
    AppFolders folders{DataDir(), platform::ResourceDir(), config_.path()};
    StartSwitches switches;
    switches.noDownload = noDownload;
    app_ = std::make_unique<StatsApp>(folders, switches);
    app_->SetKeys(std::make_unique<FixedKeyProvider>(testsupport::TestDatabaseKey(),
                                                     std::string(zbconst::kDefaultDefinitionsKey)));
    return *app_;
  }
  // StatsApp's start-up steps on the data folder.
  StatsApp& StartApp(bool noDownload = true) {
    MakeApp(noDownload);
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
      PumpUntil([this] { return destroyed_; }, std::chrono::seconds(20));
    }
    Pump(3);
    frame_ = nullptr;
  }

  // A command as the menu sends it (the program's command id).
  void Command(int command) {
    wxCommandEvent event(wxEVT_MENU, MenuIdOf(command));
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
    wxUpdateUIEvent event(MenuIdOf(command));
    event.SetEventObject(frame_);
    frame_->ProcessWindowEvent(event);
    return {event.GetEnabled(), event.GetSetEnabled(), event.GetChecked(), event.GetSetChecked()};
  }

  static inline bool started_ = false;
  bool allowTray_ = false;  // Xvfb has no tray
  testsupport::TempDir runtime_;
  testsupport::PrivateProfile config_;
  testsupport::DataFolder data_;
  apptest::ScriptedBoxes boxes_;
  std::unique_ptr<StatsApp> app_;
  CMainFrame* frame_ = nullptr;
  bool destroyed_ = false;
};

// Selects (and focuses) account-list lines as a click would.
inline void SelectLines(CMainFrame& frame, std::initializer_list<std::int64_t> items) {
  AccountList& list = frame.accountList();
  std::vector<RowRange> ranges;
  for (std::int64_t id : items) {
    const int flat = list.grid().FlatIndexOf(CZbTreeGrid::RowOf(*frame.FindLine(id)));
    ranges.push_back({flat, flat});
  }
  list.grid().SetFocus(CZbTreeGrid::RowOf(*frame.FindLine(*items.begin())));
  list.grid().SetSelection(ranges);
  list.OnSelectionChanged();
  list.OnFocusChanged();
  frame.RepaintNow();
}

// A restore's file dialog stood in by a modal dialog that sends this process SIGTERM
// shortly after it opens (OK after some 15 s if nothing ends it first): the answer the
// dialog got, and the copy on OK, none otherwise.
inline std::string DialogEndedBySigterm(const std::string& copy, int& answer) {
  wxDialog dialog(nullptr, wxID_ANY, "Restore Stats");
  int ticks = 0;
  wxTimer term;
  term.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (++ticks == 4) ::kill(::getpid(), SIGTERM);
    if (ticks == 300 && dialog.IsModal()) dialog.EndModal(wxID_OK);
  });
  term.Start(50);
  answer = dialog.ShowModal();
  return answer == wxID_OK ? copy : std::string();
}

}  // namespace frametest
