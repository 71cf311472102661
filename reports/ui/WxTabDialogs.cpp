/*
 * Shows the report pages' messages, questions and open-file prompt as modal wx dialogs over
 * owner_, turning UTF-8 text into wxString on the way in and the chosen path back into UTF-8.
 */
#include "reports/ui/WxTabDialogs.h"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

void WxTabDialogs::ShowMessage(const std::string& text, const std::string& caption, Icon icon) {
  long style = wxOK | wxCENTRE;
  switch (icon) {
    case Icon::Error: style |= wxICON_ERROR; break;
    case Icon::Warning: style |= wxICON_WARNING; break;
    case Icon::Information: style |= wxICON_INFORMATION; break;
  }
  wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption), style, owner_);
}

bool WxTabDialogs::AskYesNo(const std::string& text) {
  return wxMessageBox(wxString::FromUTF8(text), wxString(), wxYES_NO | wxICON_WARNING | wxCENTRE, owner_) ==
         wxYES;
}

std::optional<std::string> WxTabDialogs::ChooseOpenFile(const std::string& filter) {
  wxFileDialog dialog(owner_, wxFileSelectorPromptStr, wxGetHomeDir(), wxString(), FileFilterToWildcard(filter),
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  // Cancelling gives no value rather than an empty path.
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  return dialog.GetPath().utf8_string();
}

wxString FileFilterToWildcard(const std::string& filter) {
  // A wx wildcard is strictly pairs of text and pattern, so the closing bars go: "Text|*.txt||"
  // becomes "Text|*.txt".
  std::string f = filter;
  while (!f.empty() && f.back() == '|') f.pop_back();
  return wxString::FromUTF8(f);
}
