#pragma once
// The file dialogs of "Backup Stats" (32805) and "Restore Stats" (32806) over the
// logic of app/BackupRestore.h. UI thread only; the caller makes sure no job runs.
#include <functional>
#include <string>

#include "app/DatabaseReplace.h"

class CStatsData;
class wxWindow;

// The save dialog of "Backup Stats" ("zbbackup", ".db"), starting in `folder`: the
// chosen path with the extension its filter implies (WithFilterExtension: ".db" under
// "*.db"; the question whether to replace a file of that name); "" when cancelled.
std::string ChooseBackupPath(wxWindow* parent, const std::string& folder);

// The open dialog (the data folder; "*.db" or the daily copies "stats.*.bak" with the
// replaced databases "stats.replaced-*.db", these first when not fromMenu: the restore
// that a damaged database offers), a key-file dialog when the copy was made with
// another key, then the restore with its question 154, which says what the chosen copy
// holds; no parent before the window. True when the chosen copy is the database now:
// the caller reloads the whole window from it.
// choose: the open dialogs (message, folder, file name, wildcard; "" when cancelled);
// empty uses wxFileDialog.
using ChooseFile = std::function<std::string(const std::string& message, const std::string& folder,
                                             const std::string& name, const std::string& wildcard)>;
bool RestoreStatsCommand(wxWindow* parent, const DatabaseReplaceContext& context, const std::string& key,
                         bool fromMenu = true, const ChooseFile& choose = nullptr);
