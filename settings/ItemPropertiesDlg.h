#pragma once
// The account properties dialog ("Properties") of one line of the account list, or of
// several selected lines together. The frame calls EditAccountProperties; true means
// OK, and everything was written (account row, download type, parameters). Cancel
// (Escape, the close box) with changed values asks before it discards them.
#include <wx/dialog.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "settings/AccountProperties.h"

class CItemProperties;
class CStatInfoList;
class OAuth2RedirectServer;
class CStatsData;
class SettingsPrompts;

class CItemPropertiesDlg : public wxDialog {
 public:
  // Null prompts take the program's message boxes. loaded() is false when the account
  // row does not exist (the dialog is then empty).
  CItemPropertiesDlg(wxWindow* parent, CStatsData& db, const CStatInfoList& settings,
                     const AccountPropertiesRequest& request, SettingsPrompts* prompts = nullptr);
  ~CItemPropertiesDlg() override;

  bool loaded() const { return loaded_; }
  AccountPropertiesLogic& logic() { return *logic_; }
  CItemProperties* grid() const { return grid_; }
  // The OK button: writes and ends with wxID_OK, or stays open.
  void PressOk();
  // "Authorize" (OAuth2): starts the redirect server when needed and opens the
  // authorisation address in the default browser; `open` false skips the browser (tests).
  void Authorize(bool open = true);
  // The redirect server while one runs (tests).
  OAuth2RedirectServer* oauth2Server() const { return oauth2_.get(); }

 private:
  std::unique_ptr<SettingsPrompts> ownPrompts_;
  std::unique_ptr<AccountPropertiesLogic> logic_;
  std::unique_ptr<OAuth2RedirectServer> oauth2_;
  CItemProperties* grid_ = nullptr;
  bool loaded_ = false;
};

// Shows the dialog modally. isRunning tells whether a download of an account runs;
// customItemCount (when given) receives the chosen number of custom sub-items.
bool EditAccountProperties(wxWindow* parent, CStatsData& db, const CStatInfoList& settings,
                           const AccountPropertiesRequest& request,
                           std::function<bool(std::int64_t accountId)> isRunning,
                           int* customItemCount = nullptr);
