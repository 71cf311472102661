#pragma once
// The message boxes the settings dialogs' logic shows, as one small interface: the
// window build answers them with the program's message boxes (settings/WxPrompts.h),
// tests with a script. Captions are the dialogs' usual ones ("Error", "Warning",
// "Zembo Stats").
#include <string>

class SettingsPrompts {
 public:
  virtual ~SettingsPrompts() = default;
  // Caption "Error", error icon.
  virtual void ShowError(const std::string& text) = 0;
  // Caption "Warning", warning icon.
  virtual void ShowWarning(const std::string& text) = 0;
  // Caption "Zembo Stats", information icon.
  virtual void ShowInfo(const std::string& text) = 0;
  // OK and Cancel, warning icon; true for OK.
  virtual bool AskOkCancel(const std::string& text) = 0;
  // Yes and No, information icon; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
};
