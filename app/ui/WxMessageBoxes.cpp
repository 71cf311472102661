#include "app/ui/WxMessageBoxes.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>

#include "app/ui/Clipboard.h"

namespace {

wxWindow* BoxParent() {
  wxWindow* active = wxGetActiveWindow();
  if (active) active = wxGetTopLevelParent(active);
  if (active && active->IsShown()) return active;
  wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  return top && top->IsShown() ? top : nullptr;
}

}  // namespace

long WxStyleOf(unsigned style) {
  long s = 0;
  switch (style & 0xF) {
    case MB_OKCANCEL: s = wxOK | wxCANCEL; break;
    case MB_YESNOCANCEL: s = wxYES_NO | wxCANCEL; break;
    case MB_YESNO: s = wxYES_NO; break;
    default: s = wxOK; break;
  }
  switch (style & 0xF0) {
    case MB_ICONERROR: s |= wxICON_ERROR; break;
    case MB_ICONQUESTION: s |= wxICON_QUESTION; break;
    case MB_ICONWARNING: s |= wxICON_WARNING; break;
    case MB_ICONINFORMATION: s |= wxICON_INFORMATION; break;
    default: break;
  }
  return s;
}

int AnswerOf(int wxResult) {
  switch (wxResult) {
    case wxID_YES: return IDYES;
    case wxID_NO: return IDNO;
    case wxID_OK: return IDOK;
    default: return IDCANCEL;
  }
}

int WxMessageBoxes::ShowMessageBox(const std::string& caption, const std::string& text,
                                   unsigned style) {
  wxString message = wxString::FromUTF8(text);
  message.Replace("\r\n", "\n");
  message.Replace("\r", "\n");
  wxMessageDialog box(BoxParent(), message, wxString::FromUTF8(caption), WxStyleOf(style));
  const int result = AnswerOf(box.ShowModal());
  // A box closed with its window button answers like its safe button.
  if (result == IDCANCEL && (style & 0xF) == MB_YESNO) return IDNO;
  if (result == IDCANCEL && (style & 0xF) == MB_OK) return IDOK;
  return result;
}

void WxMessageBoxes::CopyToClipboard(const std::string& text) { CopyTextToClipboard(text); }
