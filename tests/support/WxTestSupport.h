#pragma once
// The wx side of the window tests (run under xvfb-run -a). Linking wxtestsupport also
// gives the test program the leak-check suppressions for GTK, GLib and friends.
// - StartWxApp/StopWxApp: wx for one test suite; false without a DISPLAY (the tests
//   skip). Log messages go to stderr and a failed wx assertion fails the running test.
// - Pump runs the event loop for a number of short rounds; PumpUntil until `done`,
//   false when the hang guard runs out first.
// - SaveScreenshot copies the window's own pixels (a frame's menu and status bars
//   included) to <ZEMBO_ARTIFACT_DIR>/<name>, and fails the test on a blank picture:
//   minColours distinct colours or fewer.
// - PrivateProfile: a user configuration of the test's own.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/TempDir.h"

class wxWindow;

namespace testsupport {

bool StartWxApp(const char* name);
void StopWxApp();

void Pump(int rounds);
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds guard = std::chrono::seconds(60));

void SaveScreenshot(wxWindow* window, const std::string& name, std::size_t minColours = 8);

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
