#pragma once
// The main program with its window: wxEntry with the application object. OnInit runs
// StartBeforeWindow (the maintenance runs end there) and creates the main window,
// shown, or in the tray when setting 113 asks and the desktop has a tray (iconised
// otherwise: a hidden window without a tray could not be reached again). OnExit runs
// ExitInstance. The configuration profile (layout only) is the wxFileConfig file of
// Profile.h; message boxes are wx dialogs.
#include "app/Startup.h"
#include "app/ui/BackupRestoreDlg.h"

class CMainFrame;
class SingleInstance;

// StatsApp::InitInstance, and when the user accepted the restore it offers for a
// damaged or missing database, that restore (choose: its open dialogs; empty uses
// wxFileDialog; a copy it refuses, or one declined at its question, leads back to the
// choice), then InitInstance again, restored or declined. Nothing reads the
// damaged file before the restore is done or declined. A SIGTERM during the restore
// waits for it to end, then sets `terminated` (the program ends, exit code 0); one
// during the second InitInstance ends the program at once, as during the first.
// True: create the window.
bool StartBeforeWindow(StatsApp& app, const ChooseFile& choose, bool& terminated);

// Shows the new main window: normally, or for "start minimised" (setting 113) hidden in
// the tray when the icon was added, else iconised.
void ShowMainFrameAtStart(CMainFrame& frame, bool startMinimised);

// Returns the process's exit code.
int RunMainWindow(int argc, char** argv, const AppFolders& folders, SingleInstance& instance);
