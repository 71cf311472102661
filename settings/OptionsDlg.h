#pragma once
// The options dialog ("Options", commands 32778 and 32827 of the main window). The
// frame calls ShowOptionsDialog with its settings list and connection; true means the
// settings were changed and stored, and the frame applies them again. Cancel (Escape,
// the close box) with changed values asks before it discards them.
#include <wx/dialog.h>

#include <filesystem>
#include <memory>

#include "settings/OptionsLogic.h"

class CItemProperties;
class CStatInfoList;
class CStatsData;
class SettingsPrompts;

// The environment of the program: the profile's "lang" (wxConfigBase::Get), the XDG
// autostart entry for `program`, and mail through settings/TestMail.h.
class ProfileOptionsEnvironment : public OptionsEnvironment {
 public:
  explicit ProfileOptionsEnvironment(std::filesystem::path program);
  int Language() override;
  void SetLanguage(int language) override;
  bool AutostartEnabled() override;
  void SetAutostart(bool on) override;
  std::string SendMail(const SmtpSettings& smtp, const MailMessage& message) override;

 private:
  std::filesystem::path program_;
};

class COptionsDlg : public wxDialog {
 public:
  // mode: kOptionsModeAll (0) or kOptionsModeMobile (190). Null env and prompts take
  // the program's own (ProfileOptionsEnvironment for the running executable, the
  // program's message boxes).
  COptionsDlg(wxWindow* parent, CStatInfoList& settings, CStatsData& db, int mode = kOptionsModeAll,
              OptionsEnvironment* env = nullptr, SettingsPrompts* prompts = nullptr);
  ~COptionsDlg() override;

  OptionsLogic& logic() { return *logic_; }
  CItemProperties* grid() const { return grid_; }
  // The OK button: stores and ends with wxID_OK, or stays open.
  void PressOk();

 private:
  std::unique_ptr<OptionsEnvironment> ownEnv_;
  std::unique_ptr<SettingsPrompts> ownPrompts_;
  std::unique_ptr<OptionsLogic> logic_;
  CItemProperties* grid_ = nullptr;
};

// Shows the dialog modally; true after OK (settings stored).
bool ShowOptionsDialog(wxWindow* parent, CStatInfoList& settings, CStatsData& db, int mode = kOptionsModeAll);
