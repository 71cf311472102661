#include "app/ui/BackupRestoreDlg.h"

#include <algorithm>

#include <wx/arrstr.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/utils.h>

#include "app/BackupRestore.h"
#include "app/MessageBox.h"
#include "db/ResString.h"

namespace {

constexpr int kTextReplaceExisting = 61360;
constexpr const char* kBackupWildcard = "Zembo Stats Data (*.db)|*.db|All Files (*.*)|*.*";

// The pattern of the filter at `index` of a wildcard ("Name|pattern|Name|pattern").
std::string FilterPattern(const std::string& wildcard, int index) {
  wxArrayString parts = wxSplit(wxString::FromUTF8(wildcard), '|', '\0');
  const std::size_t at = static_cast<std::size_t>(std::max(index, 0)) * 2 + 1;
  return at < parts.size() ? parts[at].utf8_string() : std::string();
}

}  // namespace

std::string ChooseBackupPath(wxWindow* parent, const std::string& folder) {
  wxFileDialog dialog(parent, wxEmptyString, wxString::FromUTF8(folder), "zbbackup.db", kBackupWildcard,
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK) return {};
  const std::string typed = dialog.GetPath().utf8_string();
  const std::string path = WithFilterExtension(typed, FilterPattern(kBackupWildcard, dialog.GetFilterIndex()), ".db");
  // The dialog asked about the name typed; a file under the name with its extension is
  // asked about here.
  if (path != typed && wxFileExists(wxString::FromUTF8(path)) &&
      ShowMessage(FormatResString(kTextReplaceExisting, {path}), 0, MB_YESNO | MB_ICONWARNING) != IDYES)
    return {};
  return path;
}

static std::string ChooseExistingFile(wxWindow* parent, const std::string& message, const std::string& folder,
                               const std::string& name, const std::string& wildcard) {
  wxFileDialog dialog(parent, wxString::FromUTF8(message), wxString::FromUTF8(folder), wxString::FromUTF8(name),
                      wxString::FromUTF8(wildcard), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  return dialog.ShowModal() == wxID_OK ? dialog.GetPath().utf8_string() : std::string();
}

bool RestoreStatsCommand(wxWindow* parent, const DatabaseReplaceContext& context, const std::string& key,
                         bool fromMenu, const ChooseFile& choose) {
  const ChooseFile chooseFile = choose ? choose : [parent](const std::string& message, const std::string& folder,
                                                           const std::string& name, const std::string& wildcard) {
    return ChooseExistingFile(parent, message, folder, name, wildcard);
  };
  // The daily copies and the databases restores replaced lie in the data folder; the
  // dialog starts there, and lists them first when the restore is the one offered at
  // start-up. The question comes once the chosen copy is ready: it says what the copy
  // holds.
  const std::string copies = "Zembo Stats Data (*.db)|*.db";
  const std::string daily =
      "Daily backups and replaced databases (stats.*.bak, stats.replaced-*.db)|stats.*.bak;stats.replaced-*.db";
  const std::string chosen =
      chooseFile("", context.folder, fromMenu ? "zbbackup.db" : "", fromMenu ? copies + "|" + daily : daily + "|" + copies);
  if (chosen.empty()) return false;
  // The key file is the user's own: the dialog starts in the home folder, not wherever
  // the program was started from.
  auto askKeyFile = [&chooseFile] {
    return chooseFile(LoadResString(kTextAskKeyFile), wxGetHomeDir().utf8_string(), "stats.key",
                      "Key files (*.key)|*.key|All files (*)|*");
  };
  return RestoreStats(context, key, chosen, askKeyFile, true) == RestoreResult::kRestored;
}
