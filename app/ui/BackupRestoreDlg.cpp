#include "app/ui/BackupRestoreDlg.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include "app/BackupRestore.h"
#include "db/ResString.h"

namespace {

// The chosen path; a name without an extension gets ".db".
std::string ChosenPath(const wxFileDialog& dialog) {
  wxFileName name(dialog.GetPath());
  if (!name.HasExt()) name.SetExt("db");
  return name.GetFullPath().utf8_string();
}

}  // namespace

std::string ChooseBackupPath(wxWindow* parent, const std::string& folder) {
  wxFileDialog dialog(parent, wxEmptyString, wxString::FromUTF8(folder), "zbbackup.db",
                      "Zembo Stats Data (*.db)|*.db|All Files (*.*)|*.*",
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK) return {};
  return ChosenPath(dialog);
}

static std::string ChooseExistingFile(wxWindow* parent, const std::string& message, const std::string& folder,
                               const std::string& name, const std::string& wildcard) {
  wxFileDialog dialog(parent, wxString::FromUTF8(message), wxString::FromUTF8(folder), wxString::FromUTF8(name),
                      wxString::FromUTF8(wildcard), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  return dialog.ShowModal() == wxID_OK ? dialog.GetPath().utf8_string() : std::string();
}

bool RestoreStatsCommand(wxWindow* parent, const DatabaseReplaceContext& context, const std::string& key,
                         bool ask, const ChooseFile& choose) {
  DatabaseReplaceContext restore = context;
  if (ask && !ConfirmRestore(restore)) return false;
  const ChooseFile chooseFile = choose ? choose : [parent](const std::string& message, const std::string& folder,
                                                           const std::string& name, const std::string& wildcard) {
    return ChooseExistingFile(parent, message, folder, name, wildcard);
  };
  // The daily copies and the databases restores replaced lie in the data folder; the
  // dialog starts there, and lists them first when the restore is the one offered at
  // start-up.
  const std::string copies = "Zembo Stats Data (*.db)|*.db";
  const std::string daily =
      "Daily backups and replaced databases (stats.*.bak, stats.replaced-*.db)|stats.*.bak;stats.replaced-*.db";
  const std::string chosen =
      chooseFile("", context.folder, ask ? "zbbackup.db" : "", ask ? copies + "|" + daily : daily + "|" + copies);
  if (chosen.empty()) return false;
  // The key file is the user's own: the dialog starts in the home folder, not wherever
  // the program was started from.
  auto askKeyFile = [&chooseFile] {
    return chooseFile(LoadResString(kTextAskKeyFile), wxGetHomeDir().utf8_string(), "stats.key",
                      "Key files (*.key)|*.key|All files (*)|*");
  };
  return RestoreStats(restore, key, chosen, askKeyFile) == RestoreResult::kRestored;
}
