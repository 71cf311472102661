#pragma once
// The file dialogs of "Backup Stats" (32805) and "Restore Stats" (32806) over the
// logic of app/BackupRestore.h. UI thread only; the caller makes sure no job runs.
#include <string>

#include "app/DatabaseReplace.h"

class CStatsData;
class wxWindow;

// The save dialog ("zbbackup", ".db"), then the copy and its box (155 or 156).
void BackupStatsCommand(wxWindow* parent, CStatsData& db);

// The question 154, the open dialog, then the restore. True when the chosen copy is
// the database now: the caller applies the settings again and reloads the account list.
bool RestoreStatsCommand(wxWindow* parent, const DatabaseReplaceContext& context, const std::string& key);
