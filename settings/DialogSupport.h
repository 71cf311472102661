#pragma once
// Small pieces the settings dialogs share: the program icon, ending a dialog whether
// it runs modally or not, the saved size and place, the body of a property dialog,
// and wx text conversion.
#include <wx/dialog.h>
#include <wx/string.h>

#include <string>

class CItemProperties;
class SettingsPrompts;

namespace settingsui {

inline wxString W(const std::string& text) { return wxString::FromUTF8(text); }
inline std::string U(const wxString& text) { return text.utf8_string(); }
// A string-table text as a wxString.
wxString Res(int id);

// Icon 128 from the resources, when it is there.
void SetProgramIcon(wxDialog* dialog);
// EndModal when shown modally, else the return code is set and the dialog hidden.
void FinishDialog(wxDialog* dialog, int code);
// The dialog's size and place under "/<key>/" in the profile (when the program has
// one): restored when it opens, saved when it goes (from the dialog's destructor).
void RestoreGeometry(wxDialog* dialog, const char* key);
void SaveGeometry(const wxDialog* dialog, const char* key);
// The body of a property dialog: the property grid over an OK / Cancel row, OK the
// default button; the dialog's minimum and first size in DIPs.
CItemProperties* AddPropertyGrid(wxDialog* dialog, const wxSize& minSize, const wxSize& size);
// Restores a property dialog's size and place under `key` and puts the grid's splitter
// at 60% of its width once the grid has a width: at once, or at the size event that
// gives it one.
void PlacePropertyDialog(wxDialog* dialog, CItemProperties* grid, const char* key);
// Cancel, Escape and the close box of a property dialog whose grid has changes ask
// first whether to discard them; No keeps the dialog open.
void AskBeforeDiscarding(wxDialog* dialog, CItemProperties* grid, SettingsPrompts& prompts);

}  // namespace settingsui
