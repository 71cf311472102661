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
#include <wx/textentry.h>
#include <wx/timer.h>
#include <wx/statusbr.h>
#include <wx/uiaction.h>

#include <dlfcn.h>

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

// A failed wx assertion fails the running test (or its suite, outside a test) instead
// of opening a box nobody closes. Installed as the test program starts, so it holds in
// every program that links this support, before wx starts, between suites and inside
// nested event loops such as a pop-up menu's.
void FailTheTest(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  ADD_FAILURE() << "wx assertion " << cond << " in " << func << " (" << file << ":" << line << "): " << msg;
}
[[maybe_unused]] const wxAssertHandler_t installed = wxSetAssertHandler(FailTheTest);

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
  return true;
}

void StopWxApp() {
  if (!started) return;
  wxTheApp->OnExit();
  wxEntryCleanup();
  started = false;
}

void Pump(int rounds) {
  for (int i = 0; i < rounds; ++i) {
    wxTheApp->Yield(true);
    wxTheApp->ProcessPendingEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void TypeInto(wxWindow* field, const std::string& text, bool enter) {
  wxUIActionSimulator keys;
  // The pointer over the window gives it the keyboard on a display without a window
  // manager.
  wxWindow* top = wxGetTopLevelParent(field);
  keys.MouseMove(top->GetScreenRect().GetPosition() + wxPoint(20, 20));
  top->Raise();
  Pump(5);
  field->SetFocus();
  Pump(5);
  if (auto* entry = dynamic_cast<wxTextEntry*>(field)) entry->SelectAll();
  keys.Text(text.c_str());
  Pump(10);
  if (enter) {
    keys.Char(WXK_RETURN);
    Pump(20);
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

const PopupMenuItem* FindItem(const PopupMenuItems& items, const std::string& label) {
  for (const PopupMenuItem& item : items)
    if (item.label == label) return &item;
  return nullptr;
}

namespace {

void ReadItems(const wxMenu& menu, int depth, PopupMenuItems& out) {
  for (const wxMenuItem* item : menu.GetMenuItems()) {
    if (item->IsSeparator()) continue;
    out.push_back({item->GetId(), item->GetItemLabelText().utf8_string(), item->IsEnabled(),
                   item->IsCheckable() && item->IsChecked(), depth});
    if (item->IsSubMenu()) ReadItems(*item->GetSubMenu(), depth + 1, out);
  }
}

// Sees each pop-up menu open (wxEVT_MENU_OPEN passes every event filter) and, from a
// timer that runs in the menu's own event loop, reads it, chooses and closes it. A menu
// that GTK closes first is read and chosen from as it closes, as GTK activates an item.
class PopupMenuDriver : public wxEventFilter, public wxTimer {
 public:
  explicit PopupMenuDriver(const std::function<int(const PopupMenuItems&)>& choose) : choose_(choose) {
    wxEvtHandler::AddFilter(this);
  }
  ~PopupMenuDriver() override { wxEvtHandler::RemoveFilter(this); }

  int FilterEvent(wxEvent& event) override {
    const wxEventType type = event.GetEventType();
    if (type != wxEVT_MENU_OPEN && type != wxEVT_MENU_CLOSE) return Event_Skip;
    auto& e = static_cast<wxMenuEvent&>(event);
    if (type == wxEVT_MENU_OPEN && e.IsPopup() && e.GetMenu() && !menu_) {
      menu_ = e.GetMenu();
      StartOnce(50);
    } else if (type == wxEVT_MENU_CLOSE && e.GetMenu() == menu_ && menu_) {
      Stop();
      Use(false);
    }
    return Event_Skip;
  }

  void Notify() override {
    if (menu_) Use(true);
  }

  std::vector<PopupMenuItems> shown;

 private:
  void Use(bool close) {
    wxMenu* menu = menu_;
    menu_ = nullptr;
    PopupMenuItems items;
    ReadItems(*menu, 0, items);
    const int chosen = choose_ ? choose_(items) : 0;
    shown.push_back(std::move(items));
    if (chosen != 0) {
      const wxMenuItem* item = menu->FindItem(chosen);
      if (!item || !item->IsEnabled()) ADD_FAILURE() << "the pop-up menu has no enabled item " << chosen;
      else item->GetMenu()->SendEvent(chosen, item->IsCheckable() ? !item->IsChecked() : -1);
    }
    if (!close) return;
    // wx has no call that closes a pop-up menu; GTK's own (the library wx runs on)
    // closes it as Escape would, which ends the menu's event loop.
    using Popdown = void (*)(void*);
    static const auto popdown = reinterpret_cast<Popdown>(dlsym(RTLD_DEFAULT, "gtk_menu_popdown"));
    if (popdown) {
      popdown(menu->m_menu);
    } else {
      ADD_FAILURE() << "gtk_menu_popdown not found";
      menu->m_popupShown = false;
    }
  }

  const std::function<int(const PopupMenuItems&)>& choose_;
  wxMenu* menu_ = nullptr;
};

}  // namespace

std::vector<PopupMenuItems> RunPopupMenus(const std::function<void()>& open,
                                          const std::function<int(const PopupMenuItems&)>& choose) {
  PopupMenuDriver driver(choose);
  open();
  // GTK lets a closed menu go (its grab) before the next one can open.
  Pump(1);
  return std::move(driver.shown);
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
