/*
 * Gives settings dialogs their icon, OK / Cancel body, stored geometry and way of closing. A
 * property dialog is built by AddPropertyGrid first; the grid it returns then goes to
 * PlacePropertyDialog, and to AskBeforeDiscarding where edits need a question before they are
 * lost. The current wx configuration object carries the geometry from one opening to the next, and
 * without one restoring and saving do nothing.
 */
#include "settings/DialogSupport.h"

#include <wx/button.h>
#include <wx/config.h>
#include <wx/sizer.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/display.h>

#include <filesystem>
#include <memory>

#include "db/ResString.h"
#include "platform/Paths.h"
#include "settings/PropertyGridView.h"
#include "settings/Prompts.h"
#include "settings/SettingIds.h"

namespace settingsui {

wxString Res(int id) { return W(LoadResString(id)); }

void SetProgramIcon(wxDialog* dialog) {
  const std::filesystem::path file = platform::ResourceDir() / "bitmaps" / "128.png";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return;
  // Silences wx's own error message, so an unreadable picture just leaves the dialog without this
  // icon.
  wxLogNull quiet;
  wxImage image;
  if (!image.LoadFile(W(file.string()), wxBITMAP_TYPE_PNG)) return;
  wxIcon icon;
  icon.CopyFromBitmap(wxBitmap(image));
  dialog->SetIcon(icon);
}

void FinishDialog(wxDialog* dialog, int code) {
  if (dialog->IsModal()) {
    dialog->EndModal(code);
  } else {
    dialog->SetReturnCode(code);
    dialog->Hide();
  }
}

void RestoreGeometry(wxDialog* dialog, const char* key) {
  wxConfigBase* config = wxConfigBase::Get(false);
  if (!config) return;
  const wxString base = wxString("/") + key + "/";
  long x = 0, y = 0, w = 0, h = 0;
  // All four values must be there; a partly stored rectangle is ignored.
  if (!config->Read(base + "x", &x) || !config->Read(base + "y", &y) || !config->Read(base + "w", &w) ||
      !config->Read(base + "h", &h))
    return;
  const wxRect rect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
  const wxSize min = dialog->GetMinSize();
  // Too small a size drops the position as well: with a minimum of 400 x 300, a stored 380 x 500
  // is ignored whole.
  if (rect.width < min.x || rect.height < min.y) return;
  // Only a place that is still on a screen.
  if (wxDisplay::GetFromPoint(rect.GetTopLeft()) == wxNOT_FOUND) {
    dialog->SetSize(rect.GetSize());
    return;
  }
  dialog->SetSize(rect);
}

void SaveGeometry(const wxDialog* dialog, const char* key) {
  wxConfigBase* config = wxConfigBase::Get(false);
  // An iconized window's rectangle is not the one to come back to, so the last stored one stays.
  if (!config || dialog->IsIconized()) return;
  const wxString base = wxString("/") + key + "/";
  const wxRect rect = dialog->GetRect();
  config->Write(base + "x", static_cast<long>(rect.x));
  config->Write(base + "y", static_cast<long>(rect.y));
  config->Write(base + "w", static_cast<long>(rect.width));
  config->Write(base + "h", static_cast<long>(rect.height));
}

CItemProperties* AddPropertyGrid(wxDialog* dialog, const wxSize& minSize, const wxSize& size) {
  auto* grid = new CItemProperties(dialog);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(grid, 1, wxEXPAND | wxALL, dialog->FromDIP(8));
  auto* buttons = new wxStdDialogButtonSizer();
  auto* ok = new wxButton(dialog, wxID_OK);
  buttons->AddButton(ok);
  buttons->AddButton(new wxButton(dialog, wxID_CANCEL));
  // Realize puts the buttons in the platform's order and must follow the last AddButton.
  buttons->Realize();
  sizer->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, dialog->FromDIP(8));
  dialog->SetSizer(sizer);
  dialog->SetMinSize(dialog->FromDIP(minSize));
  dialog->SetSize(dialog->FromDIP(size));
  ok->SetDefault();
  return grid;
}

void PlacePropertyDialog(wxDialog* dialog, CItemProperties* grid, const char* key) {
  // Shared by both lambdas, because the size handler outlives this call.
  auto splitterSet = std::make_shared<bool>(false);
  auto setSplitter = [grid, splitterSet] {
    if (*splitterSet || grid->grid()->GetClientSize().GetWidth() <= 0) return;
    grid->SetSplitterRatio(0.6);
    *splitterSet = true;
  };
  dialog->Bind(wxEVT_SIZE, [dialog, splitterSet, setSplitter](wxSizeEvent& event) {
    event.Skip();
    // The grid gets its new width only after this handler, when the dialog lays itself out, so the
    // splitter waits for the event loop. Several queued calls do no harm: the first that succeeds
    // sets the flag.
    if (!*splitterSet) dialog->CallAfter(setSplitter);
  });
  RestoreGeometry(dialog, key);
  dialog->Layout();
  setSplitter();
}

// The handler keeps a reference to `prompts`, which must therefore outlive the dialog. It does not
// skip the event, so answering No really stops the closing.
void AskBeforeDiscarding(wxDialog* dialog, CItemProperties* grid, SettingsPrompts& prompts) {
  // Escape and the close box press the Cancel button.
  dialog->Bind(wxEVT_BUTTON, [dialog, grid, &prompts](wxCommandEvent&) {
    if (grid->HasChanges() && !prompts.AskYesNo(LoadResString(str::kDiscardChanges))) return;
    FinishDialog(dialog, wxID_CANCEL);
  }, wxID_CANCEL);
}

}  // namespace settingsui
