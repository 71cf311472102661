#pragma once
// The settings dialogs' boxes as the program's message boxes (app/MessageBox.h).
#include "settings/Prompts.h"

class WxPrompts : public SettingsPrompts {
 public:
  void ShowError(const std::string& text) override;
  void ShowWarning(const std::string& text) override;
  void ShowInfo(const std::string& text) override;
  bool AskOkCancel(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
};
