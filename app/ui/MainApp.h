#pragma once
// The main program with its window: wxEntry with the application object. OnInit runs
// StatsApp::InitInstance (the maintenance runs end there) and creates the main window,
// shown, or in the tray when setting 113 asks and the desktop has a tray (iconised
// otherwise: a hidden window without a tray could not be reached again). A restore
// the user accepted for a database that was not opened runs before the window; a
// SIGTERM meanwhile waits for it to end, then the program ends (exit code 0). OnExit runs
// ExitInstance. The configuration profile (layout only) is the wxFileConfig file of
// Profile.h; message boxes are wx dialogs.
#include "app/Startup.h"

class CMainFrame;
class SingleInstance;

// Shows the new main window: normally, or for "start minimised" (setting 113) hidden in
// the tray when the icon was added, else iconised.
void ShowMainFrameAtStart(CMainFrame& frame, bool startMinimised);

// Returns the process's exit code.
int RunMainWindow(int argc, char** argv, const AppFolders& folders, SingleInstance& instance);
