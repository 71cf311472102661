/*
 * Connects a property grid to AccountPropertiesLogic, which loads the account, holds the model and
 * writes it back. The constructor loads first and then builds the grid from the model; PressOk
 * commits the open edit before it asks the logic to save. Authorize runs a redirect server whose
 * answers arrive on another thread and are queued to the UI thread before they touch the logic or
 * the grid.
 */
#include "settings/ItemPropertiesDlg.h"

#include <wx/utils.h>

#include "settings/DialogSupport.h"
#include "settings/OAuth2.h"
#include "settings/PropertyGridView.h"
#include "settings/SettingIds.h"
#include "settings/WxPrompts.h"

using settingsui::Res;

CItemPropertiesDlg::CItemPropertiesDlg(wxWindow* parent, CStatsData& db, const CStatInfoList& settings,
                                       const AccountPropertiesRequest& request, SettingsPrompts* prompts)
    : wxDialog(parent, wxID_ANY, Res(str::kPropertiesCaption), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  if (!prompts) {
    ownPrompts_ = std::make_unique<WxPrompts>();
    prompts = ownPrompts_.get();
  }
  // The logic works with the prompts by reference. ownPrompts_ is declared before logic_ and is
  // therefore destroyed after it.
  logic_ = std::make_unique<AccountPropertiesLogic>(db, settings, *prompts);
  settingsui::SetProgramIcon(this);

  grid_ = settingsui::AddPropertyGrid(this, wxSize(380, 360), wxSize(500, 600));

  loaded_ = logic_->Load(request);
  grid_->Build(logic_->model());
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { PressOk(); }, wxID_OK);
  settingsui::AskBeforeDiscarding(this, grid_, *prompts);
  // Captures the pointer by value, since the handler outlives the constructor's parameter.
  grid_->onRefused = [prompts](const std::string& message) { prompts->ShowError(message); };
  grid_->onCommand = [this](int command) {
    if (command == kCmdAuthorize) Authorize();
  };
  settingsui::PlacePropertyDialog(this, grid_, "IPDS");
}

CItemPropertiesDlg::~CItemPropertiesDlg() {
  oauth2_.reset();  // no redirect arrives after this
  settingsui::SaveGeometry(this, "IPDS");
}

void CItemPropertiesDlg::Authorize(bool open) {
  if (!oauth2_) {
    // The server thread hands each redirect over as the queued call's own copy.
    oauth2_ = std::make_unique<OAuth2RedirectServer>([this](std::string received) {
      CallAfter([this, received = std::move(received)] {
        Raise();
        // The queued call may run after the server is gone, so oauth2_ is tested first. A redirect
        // the logic does not accept leaves the displayed state unchanged.
        if (!oauth2_ || !logic_->ApplyOAuth2Redirect(received, oauth2_->portText())) return;
        if (wxPGProperty* p = grid_->FindProperty("oauth2")) {
          p->SetLabel(wxString::FromUTF8(logic_->OAuth2StateLine()));
          grid_->grid()->Refresh();
        }
      });
    });
  }
  // Does nothing while the server runs, so pressing Authorize again reuses the same port and
  // state.
  oauth2_->Start();
  const std::string url = logic_->OAuth2Url(oauth2_->portText(), oauth2_->state());
  if (open && !url.empty()) wxLaunchDefaultBrowser(wxString::FromUTF8(url));
}

void CItemPropertiesDlg::PressOk() {
  // An edit still open in the grid counts; one refused keeps the dialog open.
  if (!grid_->CommitEdit()) return;
  if (loaded_ && logic_->Ok()) {
    settingsui::FinishDialog(this, wxID_OK);
    return;
  }
  // When saving was refused, the grid is brought back in line with the model, and the item the
  // logic names, if any, gets the focus.
  grid_->SyncFromModel();
  if (!logic_->focusItem().empty()) grid_->FocusItem(logic_->focusItem());
}

bool EditAccountProperties(wxWindow* parent, CStatsData& db, const CStatInfoList& settings,
                           const AccountPropertiesRequest& request,
                           std::function<bool(std::int64_t accountId)> isRunning, int* customItemCount) {
  CItemPropertiesDlg dialog(parent, db, settings, request);
  if (!dialog.loaded()) return false;
  dialog.logic().isAccountRunning = std::move(isRunning);
  if (dialog.ShowModal() != wxID_OK) return false;
  // Written only after OK; on the other paths the caller's value stays untouched.
  if (customItemCount) *customItemCount = dialog.logic().customItemCount();
  return true;
}
