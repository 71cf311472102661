#include "app/ui/ModalDialogs.h"

#include <wx/dialog.h>
#include <wx/progdlg.h>

#include <algorithm>

int ModalDialogs::Enter(wxDialog* dialog) {
  if (cancelling_) return wxID_CANCEL;  // not shown
  open_.push_back(dialog);
  return wxID_NONE;  // the dialog is shown
}

void ModalDialogs::Exit(wxDialog* dialog) {
  const auto it = std::find(open_.rbegin(), open_.rend(), dialog);
  if (it != open_.rend()) open_.erase(std::next(it).base());
}

void ModalDialogs::CancelAll() {
  cancelling_ = true;
  // The innermost first: an outer loop ends only once the inner ones have.
  for (auto it = open_.rbegin(); it != open_.rend(); ++it)
    if ((*it)->IsModal()) (*it)->EndModal(wxID_CANCEL);
  // A progress box is no modal dialog: its Cancel button is pressed.
  for (wxWindow* window : wxTopLevelWindows) {
    auto* box = dynamic_cast<wxGenericProgressDialog*>(window);
    if (!box || !box->IsShown()) continue;
    wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
    cancel.SetEventObject(box);
    box->GetEventHandler()->ProcessEvent(cancel);
  }
}
