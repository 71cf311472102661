/*
 * Puts the options logic into a dialog window and ties it to the real profile, autostart entry and
 * mail. The logic builds a property model, the grid shows and edits it, and the grid's callbacks
 * lead back to the logic. PressOk moves the pending edit into the model, lets the logic check and
 * store it, and closes the dialog when that succeeded.
 */
#include "settings/OptionsDlg.h"

#include <wx/config.h>
#include <wx/utils.h>

#include "platform/Paths.h"
#include "settings/Autostart.h"
#include "settings/DialogSupport.h"
#include "settings/PropertyGridView.h"
#include "settings/SettingIds.h"
#include "settings/WxPrompts.h"

using settingsui::Res;

ProfileOptionsEnvironment::ProfileOptionsEnvironment(std::filesystem::path program)
    : program_(std::move(program)) {}

int ProfileOptionsEnvironment::Language() {
  long lang = 1033;
  // Get(false) does not create a configuration when none is set, so the answer is then 1033.
  if (wxConfigBase* config = wxConfigBase::Get(false)) config->Read("/lang", &lang, 1033L);
  return static_cast<int>(lang);
}

void ProfileOptionsEnvironment::SetLanguage(int language) {
  if (wxConfigBase* config = wxConfigBase::Get(false)) {
    config->Write("/lang", static_cast<long>(language));
    config->Flush();
  }
}

bool ProfileOptionsEnvironment::AutostartEnabled() { return IsAutostartEnabled(AutostartFile()); }

void ProfileOptionsEnvironment::SetAutostart(bool on) {
  // A folder that cannot be written leaves the entry as it was, without a message.
  if (on) EnableAutostart(AutostartFile(), program_);
  else DisableAutostart(AutostartFile());
}

std::string ProfileOptionsEnvironment::SendMail(const SmtpSettings& smtp, const MailMessage& message) {
  return SendMailMessage(smtp, message);
}

COptionsDlg::COptionsDlg(wxWindow* parent, CStatInfoList& settings, CStatsData& db, int mode,
                         OptionsEnvironment* env, SettingsPrompts* prompts)
    : wxDialog(parent, wxID_ANY, Res(str::kOptionsCaption), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  // The logic is given references to both objects, so the ones made here are owned by the dialog;
  // those a caller passes must outlive it.
  if (!env) {
    ownEnv_ = std::make_unique<ProfileOptionsEnvironment>(platform::ExecutableDir() / "stats");
    env = ownEnv_.get();
  }
  if (!prompts) {
    ownPrompts_ = std::make_unique<WxPrompts>();
    prompts = ownPrompts_.get();
  }
  logic_ = std::make_unique<OptionsLogic>(settings, db, *env, *prompts);
  settingsui::SetProgramIcon(this);

  grid_ = settingsui::AddPropertyGrid(this, wxSize(420, 380), wxSize(560, 660));

  logic_->onBusy = [](bool busy) {
    // wxWidgets counts nested busy cursors, so each begin needs its own end.
    if (busy) wxBeginBusyCursor();
    else wxEndBusyCursor();
  };
  logic_->Build(mode);
  // The grid needs the finished model, so the logic builds first.
  grid_->Build(logic_->model());
  grid_->onCommand = [this](int command) { logic_->RunCommand(command); };
  grid_->onRefused = [prompts](const std::string& message) { prompts->ShowError(message); };
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { PressOk(); }, wxID_OK);
  settingsui::AskBeforeDiscarding(this, grid_, *prompts);
  settingsui::PlacePropertyDialog(this, grid_, "OPTS");
}

COptionsDlg::~COptionsDlg() { settingsui::SaveGeometry(this, "OPTS"); }

void COptionsDlg::PressOk() {
  // An edit still open in the grid counts; one refused keeps the dialog open.
  if (!grid_->CommitEdit()) return;
  if (logic_->Ok()) {
    settingsui::FinishDialog(this, wxID_OK);
    return;
  }
  // Ok refused and has shown the reason; the dialog stays open on the model's values.
  grid_->SyncFromModel();
}

bool ShowOptionsDialog(wxWindow* parent, CStatInfoList& settings, CStatsData& db, int mode) {
  COptionsDlg dialog(parent, settings, db, mode);
  return dialog.ShowModal() == wxID_OK;
}
