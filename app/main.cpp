// stats: the main program, and the helper child when started with /wh.
//
// Order of start-up: SIGPIPE ignored and the network layer started; "/wh" branches to
// the helper before anything of wx or GTK; otherwise the single-instance check (a
// second start asks the first to show its window, says so and ends, without a display);
// then the main program.
#include <cstdlib>
#include <iostream>

#include <wx/init.h>

#include "app/JobCommandLine.h"
#include "app/SingleInstance.h"
#include "app/Startup.h"
#include "app/ui/MainApp.h"
#include "helper/HelperMain.h"
#include "platform/HttpClient.h"
#include "platform/Process.h"

namespace {

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// The main program after the single-instance check: the window (app/ui/MainApp.h).
// Without a display the start-up steps that need none still run (the data folder is
// set up, the maintenance switches work, boxes go to standard error), then it ends.
int RunMainProgram(int argc, char** argv, const AppFolders& folders, SingleInstance& instance) {
  if (HasDisplay()) return RunMainWindow(argc, argv, folders, instance);
  wxInitializer wx(argc, argv);
  if (!wx.IsOk()) return 1;
  StatsApp app(folders, ParseStartSwitches(argc, argv));
  if (!app.InitInstance()) return app.exitCode();
  std::cerr << "Zembo Stats: no display for the main window; the start-up steps are done.\n";
  app.ExitInstance();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::IgnoreSigpipe();
  platform::InitNetwork();
  if (ParseHelperCommandLine(argc, argv)) return RunHelper(argc, argv);

  const AppFolders folders = DefaultAppFolders();
  SingleInstance instance(folders.dataDir);
  switch (instance.Acquire()) {
    case SingleInstance::Role::kSecond:
      // Nothing listens while the first start has no window yet; say so either way, so
      // a start from a terminal never looks as if it did nothing.
      if (instance.SendOpen())
        std::cout << "Zembo Stats is already running on " << folders.dataDir.string()
                  << "; its window was brought to the front.\n";
      else
        std::cout << "Zembo Stats is already running on " << folders.dataDir.string()
                  << " and is still starting.\n";
      return 0;
    case SingleInstance::Role::kUnguarded:
      std::cerr << "Zembo Stats: no private folder for the instance lock; running unguarded.\n";
      break;
    case SingleInstance::Role::kFirst:
      break;
  }
  return RunMainProgram(argc, argv, folders, instance);
}
