/*
 * Each prompt becomes one ShowMessage call with a fixed caption, button set and icon, and the two
 * questions turn the pressed button into a bool.
 */
#include "settings/WxPrompts.h"

#include "app/MessageBox.h"
#include "settings/SettingIds.h"

void WxPrompts::ShowError(const std::string& text) { ShowMessage(text, str::kCaptionError, MB_OK | MB_ICONERROR); }

void WxPrompts::ShowWarning(const std::string& text) {
  ShowMessage(text, str::kCaptionWarning, MB_OK | MB_ICONWARNING);
}

void WxPrompts::ShowInfo(const std::string& text) {
  ShowMessage(text, str::kCaptionProgram, MB_OK | MB_ICONINFORMATION);
}

// Only IDOK gives true; every other result counts as a refusal.
bool WxPrompts::AskOkCancel(const std::string& text) {
  return ShowMessage(text, str::kCaptionWarning, MB_OKCANCEL | MB_ICONWARNING) == IDOK;
}

bool WxPrompts::AskYesNo(const std::string& text) {
  return ShowMessage(text, str::kCaptionProgram, MB_YESNO | MB_ICONINFORMATION) == IDYES;
}
