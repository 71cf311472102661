#pragma once
// Enabled and checked states of the main window's commands, decided from plain facts
// (the scheduler, the running jobs, settings, what is shown) so the rules are tested
// without a window; the frame's update handlers only copy the answer to the menu item.
#include <cstdint>
#include <optional>
#include <string>

#include "app/AccountList.h"

class TreeGridModel;

// What the frame knows when a command's state is asked for.
struct FrameFacts {
  bool schedulerArmed = false;
  int runningJobs = 0;
  int endingJobs = 0;             // processes of finished jobs not ended yet (they may
                                  // still have the database open)
  bool backupRunning = false;     // a copy of the database is being made
  bool mobileSyncOn = false;      // setting 135
  bool printDisabled = false;     // printing of the active view
  bool statusBarShown = true;
  bool groupTabsShown = true;
  bool periodBarShown = true;
  bool compareBarShown = true;
  bool analyzeBarShown = true;
  bool fifthBarShown = false;
  bool fullScreen = false;
  int viewMode = 0;               // 0 the account list, 1-4 the campaign views
  std::int64_t activeGroupId = -1;
  int groupMenuEntries = 0;       // user groups offered by "Add Selected Programs to"
  AccountListCommandStates list;  // the account list's own rules
  const TreeGridModel* columns = nullptr;  // the active view's columns
};

struct CommandUi {
  bool enabled = true;
  std::optional<bool> checked;  // set for check items
};

// The state of a command; nullopt for an id the frame has no rule for.
std::optional<CommandUi> FrameCommandUi(int id, const FrameFacts& facts);

// Why "Backup Stats" and "Restore Stats" are greyed out now (downloads write into the
// database, or a copy of it is being made); "" while they are offered. The status bar
// shows it while the menu that holds them is open.
std::string BackupRestoreWaitText(const FrameFacts& facts);

// The "Affiliate Program" menu of the account items is enabled in view mode 0 only.
inline bool ProgramMenuEnabled(int viewMode) { return viewMode == 0; }
