#pragma once
// A private X server for tests that need a display: Xvfb on the first free display
// number (it reports the number itself, -displayfd), local connections only. And a
// runner for the X tools the tests drive windows with (xdotool), and the close button's
// request to a window.
#include <chrono>
#include <string>
#include <vector>

#include "platform/Process.h"

namespace e2e {

class Xvfb {
 public:
  // Throws std::runtime_error when the server does not come up.
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  std::string display() const { return display_; }  // ":N"

 private:
  platform::ChildProcess process_;
  std::string display_;
};

struct ToolRun {
  int exitCode = -1;
  std::string out;
};

// Runs a program (argv[0] an absolute path) on the display, waits at most `timeout`
// (then kills it), and returns its exit code and standard output.
ToolRun RunTool(const std::vector<std::string>& argv, const std::string& display,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The ids of the windows whose name matches `name` (xdotool search --name), waiting
// up to `wait` for at least one.
std::vector<std::string> FindWindows(const std::string& display, const std::string& name,
                                     std::chrono::milliseconds wait);

// Focuses the window and types the key combination ("ctrl+w") into it.
bool SendKeys(const std::string& display, const std::string& window, const std::string& keys);

// The mapped top-level windows of a process (by _NET_WM_PID), read with Xlib; windows
// that vanish while they are looked at are left out. Empty when the display does not
// open.
std::vector<unsigned long> WindowsOfProcess(const std::string& display, int pid);

// Asks a top-level window to close as a window manager does for its close button
// (a WM_DELETE_WINDOW message); no window manager is needed. False when the display
// does not open or the message cannot be sent.
bool AskToClose(const std::string& display, unsigned long window);

// Saves the whole screen of the display as a PNG file; false when the display does not
// open or the file cannot be written.
bool SaveScreenshot(const std::string& display, const std::string& pngPath);

}  // namespace e2e
