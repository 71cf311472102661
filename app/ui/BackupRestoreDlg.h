#pragma once
// The file dialogs of "Backup Stats" (32805) and "Restore Stats" (32806) over the
// logic of app/BackupRestore.h. UI thread only; the caller makes sure no job runs.
#include <functional>
#include <optional>
#include <string>

#include <wx/filedlg.h>

#include "app/BackupRestore.h"
#include "app/DatabaseReplace.h"
#include "app/Startup.h"

class CStatsData;
class wxWindow;

// The save dialog of "Backup Stats" ("zbbackup", ".db"), starting in `folder`: the
// chosen path with the extension its filter implies (WithFilterExtension: ".db" under
// "*.db"; the question whether to replace a file of that name); "" when cancelled.
std::string ChooseBackupPath(wxWindow* parent, const std::string& folder);

// The restore's open dialog: below its list it says what the selected file holds
// (RestoreChoiceWords, read on a thread of its own, shown once read).
class RestoreFileDialog : public wxFileDialog {
 public:
  RestoreFileDialog(wxWindow* parent, const std::string& folder, const std::string& name, const std::string& wildcard,
                    DatabaseReplaceContext context, std::string key, KeptCopiesSeen seen);
  const DatabaseReplaceContext& context() const { return context_; }
  const std::string& key() const { return key_; }
  const KeptCopiesSeen& seen() const { return seen_; }
  // The words below the list now.
  const std::string& previewText() const { return preview_; }
  void SetPreviewText(const std::string& text) { preview_ = text; }

 private:
  DatabaseReplaceContext context_;
  std::string key_;
  KeptCopiesSeen seen_;
  std::string preview_;
};

// The filters of the restore's open dialog: the daily copies "stats.*.bak" with the
// replaced databases "stats.replaced-*.db" first, then "*.db" but the database in place
// (stats.db).
std::string RestoreWildcard();

// The open dialog (the data folder; RestoreWildcard), a key-file dialog when the copy
// was made with another key, then the restore with its question 154, which says what
// the chosen copy holds; no parent before the window. Offered at start-up (not
// fromMenu), the dialog selects the copy the start led to (seen.lead) and says of each
// listed copy what the start's question said. kRestored when the chosen copy is the
// database now: the caller reloads the whole window from it; none when no file was
// chosen (the dialog cancelled). `chosen`, once a file is chosen and before anything
// is read: false ends the restore there (kDeclined, nothing changed, no further box).
// choose: the open dialogs (message, folder, file name, wildcard; "" when cancelled);
// empty uses RestoreFileDialog and wxFileDialog.
using ChooseFile = std::function<std::string(const std::string& message, const std::string& folder,
                                             const std::string& name, const std::string& wildcard)>;
std::optional<RestoreResult> RestoreStatsCommand(wxWindow* parent, const DatabaseReplaceContext& context,
                                                const std::string& key, bool fromMenu = true,
                                                const ChooseFile& choose = nullptr, const KeptCopiesSeen& seen = {},
                                                const std::function<bool()>& chosen = nullptr);
