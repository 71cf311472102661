#include "app/ui/MainApp.h"

#include <wx/app.h>
#include <wx/dcscreen.h>
#include <wx/fileconf.h>
#include <wx/image.h>
#include <wx/taskbar.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <typeinfo>

#include "app/AboutInfo.h"
#include "app/MessageBox.h"
#include "app/Profile.h"
#include "app/SingleInstance.h"
#include "app/ui/BackupRestoreDlg.h"
#include "app/ui/Bitmaps.h"
#include "app/ui/MainFrame.h"
#include "app/ui/ModalDialogs.h"
#include "app/ui/WxMessageBoxes.h"
#include "db/StatInfo.h"
#include "platform/Process.h"

namespace {

constexpr int kSettingStartMinimised = 113;

int g_exitCode = 1;

class StatsWxApp : public wxApp {
 public:
  StatsWxApp(AppFolders folders, StartSwitches switches, SingleInstance& instance)
      : folders_(std::move(folders)), switches_(switches), instance_(instance) {
    // The running time of the About box counts from here.
    stopwatch_.Start();
  }

  bool OnInit() override {
    // No wx command-line parsing: the program's switches ("/nodownload") are its own.
    SetAppName("ZemboStats");
    wxInitAllImageHandlers();
    SetScreenDpi(wxScreenDC().GetPPI().y);
    SetMessageBoxService(&boxes_);
    std::error_code ec;
    std::filesystem::create_directories(folders_.configDir, ec);
    auto* config = new wxFileConfig("ZemboStats", wxEmptyString,
                                    wxString::FromUTF8(ProfilePath(folders_.configDir).string()),
                                    wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    config->SetUmask(0077);
    wxConfigBase::Set(config);

    app_ = std::make_unique<StatsApp>(folders_, switches_);
    bool terminated = false;
    const bool started = StartBeforeWindow(*app_, nullptr, terminated);
    if (terminated) {
      std::fprintf(stderr, "Zembo Stats ends on SIGTERM after the restore offered at start-up\n");
      g_exitCode = 0;
      CleanUp();
      return false;
    }
    if (!started) {
      g_exitCode = app_->exitCode();
      CleanUp();  // OnExit does not run after a refused OnInit
      return false;
    }
    MainFrameOptions options;
    options.instance = &instance_;
    options.stopwatch = &stopwatch_;
    // Shift held while the program starts: every job of this run writes its log.
    options.jobs.shiftHeldAtStart = wxGetKeyState(WXK_SHIFT);
    auto* frame = new CMainFrame(*app_, options);
    SetTopWindow(frame);
    ShowMainFrameAtStart(*frame, GetSettingInt(app_->settings(), kSettingStartMinimised, 0) != 0);
    return true;
  }

  int OnExit() override {
    CleanUp();
    return wxApp::OnExit();
  }

  void CleanUp() {
    if (app_) app_->ExitInstance();
    SetMessageBoxService(nullptr);
    delete wxConfigBase::Set(nullptr);
  }

  bool OnExceptionInMainLoop() override {
    std::string what = "unknown";
    std::string type = "...";
    try {
      throw;
    } catch (const std::exception& e) {
      what = e.what();
      type = typeid(e).name();
    } catch (...) {
    }
    ShowMessageBox({}, FormatLoopExceptionText(0, what, type), MB_ICONERROR);
    return true;  // the program goes on
  }

 private:
  AppFolders folders_;
  StartSwitches switches_;
  SingleInstance& instance_;
  CStopwatch stopwatch_;
  WxMessageBoxes boxes_;
  std::unique_ptr<StatsApp> app_;
};

}  // namespace

bool StartBeforeWindow(StatsApp& app, const ChooseFile& choose, bool& terminated) {
  terminated = false;
  if (app.InitInstance()) return true;
  if (!app.restoreAtStart()) return false;
  {
    // No window turns SIGTERM into File > Exit yet: the restore's dialogs and boxes answer
    // Cancel then (nothing is replaced that was not already), and the program ends. The
    // start after it has the signal's default action again.
    platform::TerminationSignal termination;
    ModalDialogs dialogs;
    bool signalled = false;
    wxTimer watch;
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      if (signalled || (signalled = termination.Take())) dialogs.CancelAll();
    });
    watch.Start(100);
    // A copy the restore refused (or declined at its question) leads back to the
    // choice; only the dialog closed without a choice, a restore made or one that
    // could not replace the file goes on to the start after it.
    for (bool again = true; again && !(signalled = signalled || termination.Take());) {
      const std::optional<RestoreResult> result = RestoreStatsCommand(
          nullptr, app.ReplaceContext(nullptr), app.keys().DatabaseKey(), false, choose, app.keptCopiesSeen());
      again = result && *result != RestoreResult::kRestored && *result != RestoreResult::kReplaceFailed;
    }
    watch.Stop();
    terminated = termination.Finish() || signalled;
  }
  return !terminated && app.InitInstance();
}

void ShowMainFrameAtStart(CMainFrame& frame, bool startMinimised) {
  if (!startMinimised) {
    frame.Show();
  } else if (frame.trayAdded()) {
    frame.Hide();
  } else {
    // Without a tray a hidden window could not be reached again.
    frame.Show();
    frame.Iconize(true);
  }
}

int RunMainWindow(int argc, char** argv, const AppFolders& folders, SingleInstance& instance) {
  g_exitCode = 1;
  wxApp::SetInstance(new StatsWxApp(folders, ParseStartSwitches(argc, argv), instance));
  const int result = wxEntry(argc, argv);
  // OnInit refused (a maintenance run, or start-up failed): its own exit code.
  return result == -1 ? g_exitCode : result;
}
