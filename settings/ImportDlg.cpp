/*
 * Turns lines of import text into an editable grid and hands them to logic_, which holds the rows
 * and writes the accounts. Grid row r stands for logic_.rows()[r], so a change to the row list or
 * to a row's program is followed by Fill, which rebuilds the grid. Cell edits go the other way:
 * OnCellChanged stores the typed text in logic_ and updates the marks of that row. PressImport
 * first commits open edits, then imports, reports what was left out and ends the dialog.
 * Statistics files take a separate path in OpenFile and never reach the grid.
 */
#include "settings/ImportDlg.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dc.h>
#include <wx/filedlg.h>
#include <wx/grid.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>

#include "db/Accounts.h"
#include "db/DayNumber.h"
#include "db/Groups.h"
#include "db/ResString.h"
#include "db/StatInfo.h"
#include "db/StatsData.h"
#include "db/TextUtil.h"
#include "reports/ui/DateField.h"
#include "settings/DialogSupport.h"
#include "settings/PropertyGridView.h"
#include "settings/SettingIds.h"
#include "settings/StatsFileImport.h"
#include "settings/SystemFindDlg.h"
#include "settings/WxPrompts.h"

using settingsui::Res;
using settingsui::U;
using settingsui::W;

namespace {

struct ColumnSpec {
  int caption;
  int width;  // 0: shown only when the input has the column
};
// The constructor indexes this table by column number, so its order must follow the ImportColumn
// enum.
constexpr ColumnSpec kColumns[kImportColumnCount] = {
    {str::kImportProgram, 140}, {str::kImportSite, 100},    {str::kImportLogin, 100},
    {str::kImportPassword, 100}, {str::kDisplayName, 0},     {str::kNotes, 0},
    {str::kCurrency, 0},         {str::kImportGroupColumn, 0}, {str::kImportOperation, 100},
};

// The input field a grid column shows (none for the program and operation columns).
int FieldOfColumn(int col) {
  switch (col) {
    case kColSite: return kImportName;
    case kColLogin: return kImportLogin;
    case kColPassword: return kImportPassword;
    case kColDisplayName: return kImportDisplayName;
    case kColNotes: return kImportNotes;
    case kColCurrency: return kImportCurrency;
    case kColGroup: return kImportGroup;
    // -1 marks a column without an input field. Fill and MarkNotApplied pass only kColSite to
    // kColGroup, which all have one; OnCellChanged must test for it.
    default: return -1;
  }
}

// A cell drawn as a push button with its text.
class ButtonCellRenderer : public wxGridCellStringRenderer {
 public:
  void Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int col,
            bool isSelected) override {
    // Calls the root renderer on purpose: it paints only the cell background. The string
    // renderer's Draw would also paint the text, which would then appear a second time beside the
    // button label.
    wxGridCellRenderer::Draw(grid, attr, dc, rect, row, col, isSelected);
    wxRect button = rect;
    button.Deflate(1);
    wxRendererNative::Get().DrawPushButton(&grid, dc, button, 0);
    dc.SetFont(attr.GetFont());
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    dc.DrawLabel(grid.GetCellValue(row, col), button, wxALIGN_CENTER);
  }
  wxGridCellRenderer* Clone() const override { return new ButtonCellRenderer; }
};

// The password column's editor: typing shows dots and starts from an empty field (the
// cell itself only ever shows the mask). Only typed text replaces the password: an edit
// ended without typing (Enter, or a click elsewhere) keeps it.
class PasswordCellEditor : public wxGridCellTextEditor {
 public:
  void Create(wxWindow* parent, wxWindowID id, wxEvtHandler* handler) override {
    // The control is made here because the base class would create a text field that shows its
    // content. The two process flags let Enter and Tab reach the grid's handler instead of being
    // taken for dialog navigation.
    auto* text = new wxTextCtrl(parent, id, wxString(), wxDefaultPosition, wxDefaultSize,
                                wxTE_PROCESS_ENTER | wxTE_PROCESS_TAB | wxTE_PASSWORD | wxNO_BORDER);
    // Every typed change, the key that starts the edit included, sends this event.
    text->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
      typed_ = true;
      e.Skip();
    });
    // The control must be set before the root Create, which attaches the grid's event handler to
    // it. wxGridCellTextEditor::Create is bypassed since it would make a second control.
    SetControl(text);
    wxGridCellEditor::Create(parent, id, handler);
  }
  void BeginEdit(int row, int col, wxGrid* grid) override {
    wxGridCellTextEditor::BeginEdit(row, col, grid);
    // The base call has just loaded the cell's mask into the field. ChangeValue empties it without
    // sending a text event, and typed_ is cleared last so that nothing done during setup counts as
    // typing.
    Text()->ChangeValue(wxString());
    typed_ = false;
  }
  bool EndEdit(int row, int col, const wxGrid* grid, const wxString& oldval, wxString* newval) override {
    // Returning false tells the grid that nothing changed, so no change event is sent and logic_
    // keeps the old password. Typing and then erasing everything does count: the empty text
    // differs from the mask and clears the password.
    return typed_ && wxGridCellTextEditor::EndEdit(row, col, grid, oldval, newval);
  }
  wxGridCellEditor* Clone() const override { return new PasswordCellEditor; }

 private:
  bool typed_ = false;
};

// What the grid shows for a field: passwords masked (empty stays empty).
wxString CellText(int field, const std::string& value) {
  if (field == kImportPassword && !value.empty()) return W(kPasswordMask);
  return W(value);
}

// A file's bytes as text: valid UTF-8, without a leading byte-order mark.
std::string DecodeText(std::string_view bytes) {
  // Input shorter than three bytes is fine here: substr yields what there is and the comparison
  // fails.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return ToValidUtf8(bytes);
}

}  // namespace

// db, settings and given prompts are kept by reference or pointer, so the caller must keep them
// alive as long as the dialog. The options are copied.
CImportDlg::CImportDlg(wxWindow* parent, CStatsData& db, const CStatInfoList& settings, ImportDialogOptions options,
                       SettingsPrompts* prompts)
    : wxDialog(parent, wxID_ANY, Res(str::kImportCaption), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      db_(db),
      settings_(settings),
      options_(options),
      prompts_(prompts),
      logic_(db, options.updateMode) {
  if (!prompts_) {
    ownPrompts_ = std::make_unique<WxPrompts>();
    prompts_ = ownPrompts_.get();
  }
  settingsui::SetProgramIcon(this);
  const int gap = FromDIP(6);

  auto* top = new wxBoxSizer(wxHORIZONTAL);
  top->Add(new wxStaticText(this, wxID_ANY, Res(str::kImportSince)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
  since_ = new DateField(this, 1043, false);
  since_->SetDay(DefaultImportStartDay(options_.today));
  since_->onRefused = [this](const std::string& message) { prompts_->ShowError(message); };
  top->Add(since_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(16));
  top->Add(new wxStaticText(this, wxID_ANY, Res(str::kFinderGroup)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
  group_ = new wxChoice(this, 1045);
  top->Add(group_, 1, wxALIGN_CENTER_VERTICAL);

  grid_ = new wxGrid(this, 1007);
  // Starts with no rows; Fill adds them. The column count is fixed, and optional columns are
  // hidden rather than removed, so column numbers always match the enum.
  grid_->CreateGrid(0, kImportColumnCount, wxGrid::wxGridSelectRows);
  grid_->HideRowLabels();
  grid_->DisableDragRowSize();
  grid_->SetColLabelAlignment(wxALIGN_LEFT, wxALIGN_CENTER);
  for (int c = 0; c < kImportColumnCount; ++c) {
    grid_->SetColLabelValue(c, Res(kColumns[c].caption));
    // Columns with width 0 still get a real width of 100, so that they are readable once Fill
    // shows them.
    grid_->SetColSize(c, FromDIP(kColumns[c].width > 0 ? kColumns[c].width : 100));
  }
  grid_->SetMinSize(FromDIP(wxSize(560, 240)));

  auto* bottom = new wxBoxSizer(wxHORIZONTAL);
  bottom->Add(new wxStaticText(this, wxID_ANY, Res(str::kImportHint)), 0, wxALIGN_CENTER_VERTICAL);
  bottom->AddStretchSpacer();
  auto* open = new wxButton(this, 1046, Res(str::kImportOpenFile));
  auto* import = new wxButton(this, wxID_OK, Res(str::kImportButton));
  bottom->Add(open, 0, wxRIGHT, gap);
  bottom->Add(import, 0, wxRIGHT, gap);
  bottom->Add(new wxButton(this, wxID_CANCEL, Res(str::kFinderClose)));

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(top, 0, wxEXPAND | wxALL, FromDIP(8));
  sizer->Add(grid_, 1, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(8));
  sizer->Add(bottom, 0, wxEXPAND | wxALL, FromDIP(8));
  SetSizer(sizer);
  SetMinSize(FromDIP(wxSize(620, 360)));
  SetSize(FromDIP(wxSize(760, 460)));

  // "All" first, then the user's groups; the frame's group is chosen.
  group_->Append(Res(str::kAll));
  // groupIds_ runs parallel to the choice entries: entry i of the list has the id groupIds_[i].
  // Each Append therefore needs its push_back.
  groupIds_.push_back(-1);
  std::vector<CGroupItem> groups;
  LoadGroupRows(db_, groups);
  for (const CGroupItem& g : groups) {
    group_->Append(W(g.gname));
    groupIds_.push_back(g.group_id);
  }
  // "All" stays selected when the wanted group is not in the list. A wanted id of -1 matches entry
  // 0 and gives the same result.
  group_->SetSelection(0);
  for (std::size_t i = 0; i < groupIds_.size(); ++i)
    if (groupIds_[i] == options_.groupId) group_->SetSelection(static_cast<int>(i));

  Fill();

  grid_->Bind(wxEVT_GRID_CELL_LEFT_CLICK, &CImportDlg::OnCellClick, this);
  grid_->Bind(wxEVT_GRID_CELL_CHANGED, &CImportDlg::OnCellChanged, this);
  // A right click focuses the row; this grid has no context menu.
  grid_->Bind(wxEVT_GRID_CELL_RIGHT_CLICK, [this](wxGridEvent& e) { grid_->SetGridCursor(e.GetRow(), e.GetCol()); });
  open->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    wxFileDialog choose(this, Res(str::kImportOpenFile), wxGetHomeDir(), wxEmptyString,
                        wxFileSelectorDefaultWildcardStr, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (choose.ShowModal() == wxID_OK) OpenFile(U(choose.GetPath()));
  });
  // The handler does not skip the event, so the standard OK handling, which would close the dialog
  // at once, does not run. A failed import thus leaves the dialog open.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { PressImport(); }, wxID_OK);
  // Comes after SetSize, so that restored geometry takes precedence over the default size. The
  // destructor saves under the same key.
  settingsui::RestoreGeometry(this, "IMPD");
}

CImportDlg::~CImportDlg() { settingsui::SaveGeometry(this, "IMPD"); }

// With groups 5 and 9, groupIds_ is {-1, 5, 9} and selection 2 returns 9. Selection 0 and no
// selection (a negative index) both return -1.
std::int64_t CImportDlg::chosenGroup() const {
  const int sel = group_->GetSelection();
  return sel > 0 && sel < static_cast<int>(groupIds_.size()) ? groupIds_[static_cast<std::size_t>(sel)] : -1;
}

void CImportDlg::AddRows(const std::string& text) {
  logic_.AddRows(text);
  // A complete refill is needed, because new text can bring optional columns into view as well as
  // rows.
  Fill();
}

void CImportDlg::OpenFile(const std::string& path) {
  std::string bytes;
  ReadFileToString(bytes, path);
  // The content decides the kind of file, not its name. The statistics import is given the path,
  // and the method returns without touching the rows already in the grid.
  if (IsStatsFile(bytes)) {
    const StatsImportResult result = ImportStatsFiles(db_, options_.focusedAccItemId, path);
    if (result.error.empty()) {
      prompts_->ShowInfo(StatsImportDoneText(result));
    } else {
      // The line is loaded only for its system_id, which the error text needs.
      CAccountItem line;
      line.LoadById(db_, options_.focusedAccItemId);
      prompts_->ShowError(StatsImportErrorText(path, line.system_id, result.error));
    }
    return;
  }
  AddRows(DecodeText(bytes));
}

void CImportDlg::SelectProgram(int row) {
  // The call may arrive delayed from OnCellClick or directly from outside, so the row number is
  // checked against the current rows.
  if (row < 0 || row >= static_cast<int>(logic_.rows().size())) return;
  ProgramFinderOptions finder;
  finder.searchText = logic_.rows()[static_cast<std::size_t>(row)].line.Get(kImportName);
  std::int64_t systemId = 0;
  // Leaving the finder without a choice keeps the row unresolved, with its button.
  if (!FindProgram(this, db_, settings_, finder, systemId)) return;
  logic_.ChooseProgram(static_cast<std::size_t>(row), systemId);
  Fill();
}

bool CImportDlg::PressImport() {
  // Saving an open cell editor sends the change event, and OnCellChanged then stores the text in
  // logic_. Without this step the import would use the value from before the edit.
  if (grid_->IsCellEditControlEnabled()) grid_->SaveEditControlValue();
  if (!since_->CommitText()) return false;  // it has said why
  // On failure the dialog stays open with its rows, so the user can try again or cancel.
  if (!logic_.Import(chosenGroup(), since_->day())) {
    prompts_->ShowError(LoadResString(str::kImportFailed));
    return false;
  }
  // What the accounts still lack, and what of the list they did not take.
  std::string notes;
  if (const std::vector<std::string>& names = logic_.needingSiteAddress(); !names.empty()) {
    std::string list;
    // The separator goes before every name but the first: A and B give two lines with no line
    // break at the end.
    for (const std::string& name : names) list += (list.empty() ? "" : "\r\n") + name;
    notes = FormatResString(str::kImportNeedSiteAddress, {list});
  }
  if (const std::string skipped = ImportSkippedText(logic_.skipped()); !skipped.empty())
    notes += (notes.empty() ? "" : "\r\n\r\n") + skipped;
  // The import has already succeeded here. The warning only informs and does not change the
  // result.
  if (!notes.empty()) prompts_->ShowWarning(notes);
  settingsui::FinishDialog(this, wxID_OK);
  return true;
}

void CImportDlg::Fill() {
  const std::vector<ImportRow>& rows = logic_.rows();
  // Holds back repainting until the matching EndBatch, so the rebuild does not flicker.
  grid_->BeginBatch();
  // Removing the rows also drops their cell attributes. Otherwise a row that has since been
  // resolved would keep its button renderer. An empty grid is skipped, because wxGrid complains
  // about deleting rows that do not exist.
  if (grid_->GetNumberRows() > 0) grid_->DeleteRows(0, grid_->GetNumberRows());
  grid_->AppendRows(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const ImportRow& row = rows[static_cast<std::size_t>(r)];
    if (row.Resolved()) {
      grid_->SetCellValue(r, kColProgram, W(row.targetName));
    } else {
      grid_->SetCellValue(r, kColProgram, Res(str::kImportSelect));
      // The grid takes ownership of the renderer, as it does of the password editor below.
      grid_->SetCellRenderer(r, kColProgram, new ButtonCellRenderer);
    }
    grid_->SetReadOnly(r, kColProgram);
    for (int c = kColSite; c <= kColGroup; ++c) {
      const int field = FieldOfColumn(c);
      grid_->SetCellValue(r, c, CellText(field, row.line.fields[static_cast<std::size_t>(field)]));
    }
    grid_->SetCellEditor(r, kColPassword, new PasswordCellEditor);
    grid_->SetReadOnly(r, kColSite);
    // An unresolved row leaves this cell blank, as adding or updating is shown only once a program
    // is known.
    if (row.Resolved()) grid_->SetCellValue(r, kColOperation, Res(row.update ? str::kImportUpdate : str::kImportAddNew));
    grid_->SetReadOnly(r, kColOperation);
    MarkNotApplied(r);
  }
  // Optional columns appear when the input has them; the operation only in update mode.
  const ImportField optional[] = {kImportDisplayName, kImportNotes, kImportCurrency, kImportGroup};
  // Parallel to the array above: optional[i] decides whether column optionalCols[i] is shown.
  // Input with notes but no currency shows kColNotes and hides kColCurrency.
  const int optionalCols[] = {kColDisplayName, kColNotes, kColCurrency, kColGroup};
  for (int i = 0; i < 4; ++i) {
    if (logic_.HasColumn(optional[i])) grid_->ShowCol(optionalCols[i]);
    else grid_->HideCol(optionalCols[i]);
  }
  if (logic_.updateMode()) grid_->ShowCol(kColOperation);
  else grid_->HideCol(kColOperation);
  grid_->EndBatch();
}

void CImportDlg::MarkNotApplied(int row) {
  // A value the import will not store is shown struck through in grey; the import's
  // result says why.
  const std::vector<ImportSkip> skips = logic_.NotApplied(static_cast<std::size_t>(row));
  for (int c = kColSite; c <= kColGroup; ++c) {
    const bool skipped = std::any_of(skips.begin(), skips.end(),
                                     [&](const ImportSkip& s) { return s.field == FieldOfColumn(c); });
    // Font and colour are set for every cell, skipped or not, starting from the grid's defaults.
    // This removes an old mark once an edit has made the value acceptable.
    wxFont font = grid_->GetDefaultCellFont();
    if (skipped) font.MakeStrikethrough();
    grid_->SetCellFont(row, c, font);
    grid_->SetCellTextColour(row, c, skipped ? wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT)
                                             : grid_->GetDefaultCellTextColour());
  }
}

void CImportDlg::OnCellClick(wxGridEvent& event) {
  // Lets the grid do its own click handling, such as moving the cursor.
  event.Skip();
  const int row = event.GetRow();
  if (event.GetCol() != kColProgram || row < 0 || row >= static_cast<int>(logic_.rows().size())) return;
  // A resolved row shows a program name instead of a button, so a click there must not open the
  // finder.
  if (logic_.rows()[static_cast<std::size_t>(row)].Resolved()) return;
  // The finder opens after the click has been handled.
  CallAfter([this, row] { SelectProgram(row); });
}

void CImportDlg::OnCellChanged(wxGridEvent& event) {
  event.Skip();
  const int field = FieldOfColumn(event.GetCol());
  // Program and operation columns have no field. Site has one, but the grid only displays it, so
  // it is never written back.
  if (field < 0 || event.GetCol() == kColSite) return;
  const std::string value = U(grid_->GetCellValue(event.GetRow(), event.GetCol()));
  logic_.SetField(static_cast<std::size_t>(event.GetRow()), static_cast<ImportField>(field), value);
  // After an edit the cell holds the typed password in plain text. It is replaced by the mask once
  // logic_ has the real value; SetCellValue sends no change event, so this does not call the
  // handler again.
  if (field == kImportPassword) grid_->SetCellValue(event.GetRow(), event.GetCol(), CellText(field, value));
  // The new value can change what the import would skip, so this row's marks are worked out again.
  MarkNotApplied(event.GetRow());
}

bool RunImportDialog(wxWindow* parent, CStatsData& db, const CStatInfoList& settings, std::int64_t focusedAccItemId,
                     std::int64_t groupId) {
  ImportDialogOptions options;
  options.focusedAccItemId = focusedAccItemId;
  options.groupId = groupId;
  // Shift is read before the dialog is built, because logic_ receives the mode in the constructor.
  // Pressing or releasing the key later has no effect.
  options.updateMode = wxGetKeyState(WXK_SHIFT);
  options.today = GetTodayDay(GetSettingInt(settings, setting::kHourOffset, -8));
  CImportDlg dialog(parent, db, settings, options);
  return dialog.ShowModal() == wxID_OK;
}
