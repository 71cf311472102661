#pragma once
// The wx side of the window tests (run under xvfb-run -a). Linking wxtestsupport also
// gives the test program the leak-check suppressions for GTK, GLib and friends.
// - A failed wx assertion fails the running test (its suite, outside a test), in every
//   program that links this support, also inside a pop-up menu's own event loop.
// - StartWxApp/StopWxApp: wx for one test suite; false without a DISPLAY (the tests
//   skip). Log messages go to stderr.
// - Pump runs the event loop for a number of short rounds; PumpUntil until `done`,
//   false when the hang guard runs out first.
// - SaveScreenshot copies the window's own pixels (a frame's menu and status bars
//   included) to <ZEMBO_ARTIFACT_DIR>/<name>, and fails the test on a blank picture:
//   minColours distinct colours or fewer.
// - TypeInto: text typed with real keys into a field, as a user types it.
// - RunPopupMenus: the pop-up menus some code opens, read, used and closed as a user
//   would.
// - PrivateProfile: a user configuration of the test's own.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

class wxWindow;

namespace testsupport {

bool StartWxApp(const char* name);
void StopWxApp();

void Pump(int rounds);
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds guard = std::chrono::seconds(60));

void SaveScreenshot(wxWindow* window, const std::string& name, std::size_t minColours = 8);

// Gives `field` (a text control, or a control with a text part) the keyboard (the
// pointer over its window, the focus, its text selected), types `text` with real key
// events, then Enter when `enter`; the events are handled before it returns.
void TypeInto(wxWindow* field, const std::string& text, bool enter = true);

// An item of a pop-up menu as it was shown: a sub-menu's items follow it, one deeper.
struct PopupMenuItem {
  int id = 0;
  std::string label;  // without mnemonics and accelerator
  bool enabled = false;
  bool checked = false;
  int depth = 0;
};
using PopupMenuItems = std::vector<PopupMenuItem>;
// The first item with this label; null when there is none.
const PopupMenuItem* FindItem(const PopupMenuItems& items, const std::string& label);

// Runs `open`, which pops menus up (PopupMenu, GetPopupMenuSelectionFromUser) and
// returns once they are closed. Each menu is closed as soon as it is on the screen;
// first the item whose id `choose` returns for it is chosen as a click chooses it (0:
// none; a missing or disabled item fails the test). Returns the items of each menu
// shown, in order.
std::vector<PopupMenuItems> RunPopupMenus(const std::function<void()>& open,
                                          const std::function<int(const PopupMenuItems&)>& choose = {});

// Begin points XDG_CONFIG_HOME at a temporary folder and makes <folder>/ZemboStats.conf
// wx's configuration; End (or the destructor) drops both.
class PrivateProfile {
 public:
  PrivateProfile() = default;
  ~PrivateProfile() { End(); }
  PrivateProfile(const PrivateProfile&) = delete;
  PrivateProfile& operator=(const PrivateProfile&) = delete;

  void Begin();
  void End();
  const std::filesystem::path& path() const { return folder_.path(); }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return folder_ / p; }

 private:
  TempDir folder_;
  bool active_ = false;
};

}  // namespace testsupport
