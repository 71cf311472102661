#include "app/ui/BackupRestoreDlg.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include "app/BackupRestore.h"

namespace {

// The chosen path; a name without an extension gets ".db".
std::string ChosenPath(const wxFileDialog& dialog) {
  wxFileName name(dialog.GetPath());
  if (!name.HasExt()) name.SetExt("db");
  return name.GetFullPath().utf8_string();
}

}  // namespace

void BackupStatsCommand(wxWindow* parent, CStatsData& db) {
  wxFileDialog dialog(parent, wxEmptyString, wxEmptyString, "zbbackup.db",
                      "Zembo Stats Data (*.db)|*.db|All Files (*.*)|*.*",
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK) return;
  BackupStats(db, ChosenPath(dialog));
}

bool RestoreStatsCommand(wxWindow* parent, const DatabaseReplaceContext& context, const std::string& key) {
  if (!ConfirmRestore()) return false;
  wxFileDialog dialog(parent, wxEmptyString, wxEmptyString, "zbbackup.db", "Zembo Stats Data (*.db)|*.db",
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return false;
  wxBusyCursor wait;
  return RestoreStats(context, key, dialog.GetPath().utf8_string()) == RestoreResult::kRestored;
}
