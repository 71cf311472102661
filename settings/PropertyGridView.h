#pragma once
// CItemProperties: the property grid of the options and account-properties dialogs, a
// wxPropertyGridManager (one categorized page and the description box below it, no
// toolbar) that shows a PropertyModel. Every user edit goes into the model at once
// (the model clamps and notifies); afterwards the grid shows the model again, so rules
// the logic applied (read-only, hidden, reverted choices) appear.
//
// Cells: check boxes, drop-down lists, a check list (multiple choice), texts (notes
// with an editor of several lines), passwords (a fixed mask while unchanged), and as
// text checked when the edit ends: numbers (whole or with decimals, within the item's
// limits), money, times of day and dates (the program's M/D/YYYY, with a calendar
// button); a font picker, a file picker and command buttons. A refused text keeps
// the cell in edit, and a box says why; nothing typed is changed without a word. Enter in
// a cell's editor ends only the edit, and the dialog's OK takes a second Enter (Enter
// with no cell in edit is OK); Escape there ends the edit without its text, and the
// dialog's Cancel takes a second Escape.
#include <wx/font.h>
#include <wx/panel.h>
#include <wx/propgrid/manager.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "settings/PropertyModel.h"

// The text a password cell shows while the stored value is kept.
inline constexpr char kPasswordMask[] = "\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F";

class CItemProperties : public wxPanel {
 public:
  explicit CItemProperties(wxWindow* parent, wxWindowID id = 1007);
  ~CItemProperties() override;

  // Creates the categories and items of the model (which must outlive the grid).
  void Build(PropertyModel& model);
  // Shows the model's values, read-only and hidden states and open categories.
  void SyncFromModel();
  // The label column takes this share of the width.
  void SetSplitterRatio(double ratio);

  wxPropertyGridManager* manager() const { return manager_; }
  wxPropertyGrid* grid() const { return manager_->GetGrid(); }
  wxPGProperty* FindProperty(const std::string& name) const;

  // An edit as the user makes it: puts the value into the property and the model, as
  // the grid's change event does. False when the value is refused (unparseable text).
  bool EditValue(const std::string& name, const wxVariant& value);
  // Puts an edit still open in a cell into the model, as leaving the cell does (OK of
  // the dialogs); false when its text was refused: the cell stays in edit, marked, and
  // the box has said why.
  bool CommitEdit();
  // Ends the edit open in the selected cell without its typed text: the cell shows its
  // value again, and the grid has the keyboard (what Escape in a cell does).
  void CancelEdit();
  // True when an edit changed a value, or text is typed into a cell's editor: what
  // closing the dialog without OK would discard.
  bool HasChanges() const;
  // Presses a button item.
  void PressButton(const std::string& name);
  // Selects an item and gives it the focus.
  void FocusItem(const std::string& name);

  // A button item was pressed (its command id).
  std::function<void(int command)> onCommand;
  // A typed text was refused: the error box with `message` (the dialog's prompts).
  std::function<void(const std::string& message)> onRefused;

 private:
  void OnChanging(wxPropertyGridEvent& event);
  void OnChanged(wxPropertyGridEvent& event);
  // Enter in a cell's editor ends the edit (the dialog's OK takes a second Enter).
  void OnCharHook(wxKeyEvent& event);
  // The property's value into the model; false when refused.
  bool Store(const PropItem& item, const wxVariant& value);
  wxVariant ValueOf(const PropItem& item) const;
  wxPGProperty* Create(const PropItem& item);
  void Configure(wxPGProperty* property, const PropItem& item);

  wxPropertyGridManager* manager_ = nullptr;
  PropertyModel* model_ = nullptr;
  std::map<int, wxPGProperty*> categories_;
  // What the model asked of each section when it was last shown: a section opens or
  // closes only when that changes, so what the user did to it stays.
  std::map<int, bool> expandedAsked_;
  std::map<std::string, wxPGProperty*> properties_;
  bool refused_ = false;      // the last change of an edit was refused
  bool refusalShown_ = false;  // a refusal's box is queued or open
};

// The statistics font's serialisation and a wx font (pixel heights as the grids use).
std::optional<wxFont> FontFromCellBytes(const std::string& bytes);
std::string CellBytesFromFont(const wxFont& font);
// A money item's text and back (nullopt when the text is not an amount).
std::string FormatMoneyCell(const PropItem& item);
std::optional<std::int64_t> ParseMoneyCell(const PropItem& item, const std::string& text);
// Why a text typed into a number, money, time or date cell is refused, in words that
// name the text and the form to type (a number outside the item's limits names them);
// empty when the cell takes it (an empty date is "no date").
std::string RefusedCellText(const PropItem& item, const std::string& text);
// "H:MM:SS" of seconds after midnight.
std::string FormatTimeCell(int seconds);
