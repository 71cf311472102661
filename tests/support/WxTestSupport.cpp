#include "tests/support/WxTestSupport.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/statusbr.h>

#include <cstdlib>
#include <set>
#include <thread>

// GTK, GLib, fontconfig and friends keep caches for the life of the process. Defined
// here, next to StartWxApp, so that every window test links it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2\nleak:libgobject-2\nleak:libfontconfig\n"
         "leak:libpango\nleak:libcairo\nleak:libX11\nleak:libatk\nleak:libgio-2\nleak:libharfbuzz\n"
         "leak:libwx_gtk3u\nleak:libdbus\nleak:libatspi\nleak:libgdk_pixbuf\nleak:libnotify\n";
}

namespace testsupport {

namespace {

bool started = false;
wxAssertHandler_t previousAssertHandler = nullptr;

std::size_t DistinctColours(const wxImage& image) {
  std::set<unsigned long> colours;
  for (int y = 0; y < image.GetHeight(); y += 2)
    for (int x = 0; x < image.GetWidth(); x += 2)
      colours.insert((static_cast<unsigned long>(image.GetRed(x, y)) << 16) | (image.GetGreen(x, y) << 8) |
                     image.GetBlue(x, y));
  return colours.size();
}

}  // namespace

bool StartWxApp(const char* name) {
  if (started) return true;
  if (!std::getenv("DISPLAY")) return false;
  static int argc = 1;
  static std::string program;
  static char* argv[] = {nullptr, nullptr};
  program = name;
  argv[0] = program.data();
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv)) return false;
  if (!wxTheApp->CallOnInit()) {
    wxEntryCleanup();
    return false;
  }
  started = true;
  // Each test closes its windows; the application stays for the next one.
  wxTheApp->SetExitOnFrameDelete(false);
  // A wxLogError must not turn into a modal box at the next idle time.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  wxInitAllImageHandlers();
  // A failed wx assertion fails the test instead of opening a box nobody closes.
  previousAssertHandler = wxSetAssertHandler([](const wxString& file, int line, const wxString& func,
                                                const wxString& cond, const wxString& msg) {
    ADD_FAILURE() << "wx assertion " << cond << " in " << func << " (" << file << ":" << line << "): " << msg;
  });
  return true;
}

void StopWxApp() {
  if (!started) return;
  wxTheApp->OnExit();
  wxEntryCleanup();
  wxSetAssertHandler(previousAssertHandler);
  started = false;
}

void Pump(int rounds) {
  for (int i = 0; i < rounds; ++i) {
    wxTheApp->Yield(true);
    wxTheApp->ProcessPendingEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds guard) {
  // A guard against a hang, not a speed check.
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    wxTheApp->Yield(true);
    wxTheApp->ProcessPendingEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void SaveScreenshot(wxWindow* window, const std::string& name, std::size_t minColours) {
  // Without a window manager a new window needs a moment to be mapped and painted.
  window->Raise();
  window->Refresh();
  Pump(40);
  window->Update();
  Pump(5);
  // Copied from the window itself with its children: under Xvfb a copy of the screen
  // keeps showing what the first copy saw. A frame's menu bar and status bar lie
  // outside its client area: each is copied from its own window to its place.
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
  const wxImage image = shot.ConvertToImage();
  const std::filesystem::path dir = ZEMBO_ARTIFACT_DIR;
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(image.SaveFile(wxString::FromUTF8((dir / name).string()), wxBITMAP_TYPE_PNG)) << name;
  EXPECT_GT(DistinctColours(image), minColours) << "the screenshot is blank: " << name;
}

void PrivateProfile::Begin() {
  ::setenv("XDG_CONFIG_HOME", folder_.path().c_str(), 1);
  delete wxConfigBase::Set(new wxFileConfig("ZemboStats", wxEmptyString,
                                            wxString::FromUTF8((folder_ / "ZemboStats.conf").string()),
                                            wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
  active_ = true;
}

void PrivateProfile::End() {
  if (!active_) return;
  delete wxConfigBase::Set(nullptr);
  ::unsetenv("XDG_CONFIG_HOME");
  active_ = false;
}

}  // namespace testsupport
