/*
 * Shows a searchable list of programs and returns the id of the one the user adds. A change to the
 * text, group or a check box builds a query from the controls, runs it into rows_ and refills the
 * grid, so grid row r always stands for rows_[r]. Clicks and the Add button map a grid row back
 * through that vector. FindProgram wraps the modal dialog for callers, who receive an id only when
 * a choice was confirmed.
 */
#include "settings/SystemFindDlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/grid.h>
#include <wx/hyperlink.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "db/StatInfo.h"
#include "db/StatsData.h"
#include "settings/DialogSupport.h"
#include "settings/SettingIds.h"
#include "settings/WxPrompts.h"

using settingsui::Res;
using settingsui::U;
using settingsui::W;

namespace {

// The rfind calls with position 0 are prefix tests, and they are case-sensitive. Links from the
// database reach the browser only through this check, so other schemes are not launched.
bool IsWebAddress(const std::string& url) {
  return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

}  // namespace

CSystemFindDlg::CSystemFindDlg(wxWindow* parent, CStatsData& db, const CStatInfoList& settings,
                               ProgramFinderOptions options, SettingsPrompts* prompts)
    : wxDialog(parent, wxID_ANY, Res(str::kFinderCaption), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      db_(db),
      options_(std::move(options)),
      prompts_(prompts) {
  // Without prompts from the caller the dialog creates and owns its own. Prompts passed in are
  // merely borrowed and must outlive the dialog.
  if (!prompts_) {
    ownPrompts_ = std::make_unique<WxPrompts>();
    prompts_ = ownPrompts_.get();
  }
  showAdult_ = GetSettingInt(settings, setting::kAdultPrograms, 0) == 1;
  settingsui::SetProgramIcon(this);
  const int gap = FromDIP(6);

  auto* fields = new wxFlexGridSizer(2, gap, gap);
  fields->AddGrowableCol(1);
  fields->Add(new wxStaticText(this, wxID_ANY, Res(str::kFinderFind)), 0, wxALIGN_CENTER_VERTICAL);
  search_ = new wxTextCtrl(this, 1013);
  fields->Add(search_, 1, wxEXPAND);
  fields->Add(new wxStaticText(this, wxID_ANY, Res(str::kFinderGroup)), 0, wxALIGN_CENTER_VERTICAL);
  group_ = new wxChoice(this, 1023);
  fields->Add(group_, 1, wxEXPAND);

  auto* boxes = new wxBoxSizer(wxHORIZONTAL);
  byDate_ = new wxCheckBox(this, 1039, Res(str::kFinderOrderByDate));
  hideAdded_ = new wxCheckBox(this, 1040, Res(str::kFinderHideAdded));
  boxes->Add(byDate_, 0, wxRIGHT, FromDIP(16));
  boxes->Add(hideAdded_);

  grid_ = new wxGrid(this, 1007);
  grid_->CreateGrid(0, 2, wxGrid::wxGridSelectRows);
  grid_->HideRowLabels();
  grid_->EnableEditing(false);
  grid_->EnableGridLines(false);
  grid_->DisableDragRowSize();
  grid_->SetColLabelValue(0, Res(str::kProgram));
  grid_->SetColLabelValue(1, wxString());
  grid_->SetColSize(0, FromDIP(185));
  grid_->SetColSize(1, FromDIP(60));
  grid_->SetColLabelAlignment(wxALIGN_LEFT, wxALIGN_CENTER);
  grid_->SetMinSize(FromDIP(wxSize(260, 220)));

  auto* bottom = new wxBoxSizer(wxHORIZONTAL);
  if (!options_.makerUrl.empty()) {
    // The path is appended without a separator, so makerUrl has to end in a slash.
    auto* suggest = new wxHyperlinkCtrl(this, 1032, Res(str::kFinderSuggest),
                                        W(options_.makerUrl + "submit-affiliate/"));
    bottom->Add(suggest, 0, wxALIGN_CENTER_VERTICAL);
  }
  bottom->AddStretchSpacer();
  auto* add = new wxButton(this, wxID_OK, Res(str::kFinderAdd));
  bottom->Add(add, 0, wxRIGHT, gap);
  bottom->Add(new wxButton(this, wxID_CANCEL, Res(str::kFinderClose)));
  add->SetDefault();

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(fields, 0, wxEXPAND | wxALL, FromDIP(8));
  sizer->Add(boxes, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(8));
  sizer->Add(grid_, 1, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(8));
  sizer->Add(bottom, 0, wxEXPAND | wxALL, FromDIP(8));
  SetSizer(sizer);
  SetMinSize(FromDIP(wxSize(340, 360)));
  SetSize(FromDIP(wxSize(380, 480)));

  group_->Append(Res(str::kFinderAll));
  // groupIds_ runs parallel to the entries of the choice control. Entry 0 is "all" with id 0, and
  // each group must be added to both in the same order.
  groupIds_.push_back(0);
  for (const CSystemGroupItem& g : LoadFinderGroups(db_, showAdult_)) {
    group_->Append(W(g.sgname));
    groupIds_.push_back(g.sgroup_id);
  }
  group_->SetSelection(0);

  // The caller's text, shortened to its best partial match when it finds nothing.
  ProgramSearchQuery query = QueryFromControls();
  // The search box is still empty at this point, so the query takes its text from the options
  // instead.
  query.text = options_.searchText;
  // SearchBestMatch also fills rows_, which Fill shows next without another search. ChangeValue
  // sets the box without sending a text event.
  search_->ChangeValue(W(SearchBestMatch(db_, query, rows_)));
  Fill();

  search_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { Requery(); });
  group_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { Requery(); });
  byDate_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { Requery(); });
  hideAdded_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { Requery(); });
  // AddSelected reads the grid cursor, so the cursor is moved to the clicked row first.
  grid_->Bind(wxEVT_GRID_CELL_LEFT_DCLICK, [this](wxGridEvent& e) {
    grid_->SetGridCursor(e.GetRow(), 0);
    AddSelected();
  });
  grid_->Bind(wxEVT_GRID_CELL_LEFT_CLICK, &CSystemFindDlg::OnCellClick, this);
  // The name column takes the width the link column leaves.
  grid_->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    // Lets the grid do its own size handling as well. With a client width of 360 and a link column
    // of 60 the name column gets 300; if 120 scaled pixels or fewer remain, it keeps its old
    // width.
    e.Skip();
    const int rest = grid_->GetClientSize().GetWidth() - grid_->GetColSize(1);
    if (rest > FromDIP(120)) grid_->SetColSize(0, rest);
  });
  // The event is not skipped, so the standard OK handling does not close the dialog. AddSelected
  // closes it only once the choice is confirmed.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { AddSelected(); }, wxID_OK);
  // Comes after the default size is set, so a saved geometry takes precedence. The key must equal
  // the one used in the destructor.
  settingsui::RestoreGeometry(this, "SFDS");
  search_->SetFocus();
}

// Saving here covers every way of closing, both Add and Close.
CSystemFindDlg::~CSystemFindDlg() { settingsui::SaveGeometry(this, "SFDS"); }

ProgramSearchQuery CSystemFindDlg::QueryFromControls() const {
  ProgramSearchQuery q;
  q.text = U(search_->GetValue());
  const int sel = group_->GetSelection();
  // A selection of 0 and wxNOT_FOUND (-1) both become group 0, meaning no group filter.
  q.group = sel > 0 && sel < static_cast<int>(groupIds_.size()) ? groupIds_[static_cast<std::size_t>(sel)] : 0;
  q.showAdult = showAdult_;
  q.addedAfter = options_.addedAfter;
  q.hideAdded = hideAdded_->GetValue();
  q.orderByDate = byDate_->GetValue();
  return q;
}

void CSystemFindDlg::Requery() {
  SearchPrograms(db_, QueryFromControls(), rows_);
  Fill();
}

void CSystemFindDlg::Fill() {
  // Holds back repainting until EndBatch; the two calls must stay paired.
  grid_->BeginBatch();
  // The old rows are removed rather than overwritten, so colours and link fonts from the previous
  // result do not carry over.
  if (grid_->GetNumberRows() > 0) grid_->DeleteRows(0, grid_->GetNumberRows());
  grid_->AppendRows(static_cast<int>(rows_.size()));
  const wxColour grey(140, 140, 140), blue(0, 0, 255);
  for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
    const ProgramSearchRow& row = rows_[static_cast<std::size_t>(r)];
    grid_->SetCellValue(r, 0, W(row.name));
    // Deleted programs stay in the list and can still be picked; grey only marks them.
    if (row.deleted != 0) grid_->SetCellTextColour(r, 0, grey);
    if (!row.rlink.empty()) {
      grid_->SetCellValue(r, 1, Res(str::kSignUp));
      grid_->SetCellTextColour(r, 1, blue);
      wxFont link = grid_->GetDefaultCellFont();
      link.SetUnderlined(true);
      grid_->SetCellFont(r, 1, link);
    }
  }
  grid_->EndBatch();
  // Puts the cursor on the first hit, so pressing Enter, which triggers the default Add button,
  // acts on it straight away.
  if (!rows_.empty()) {
    grid_->SetGridCursor(0, 0);
    grid_->SelectRow(0);
  }
}

void CSystemFindDlg::OnCellClick(wxGridEvent& event) {
  // Skipped before any return, so a click still moves the grid's cursor and selection.
  event.Skip();
  if (event.GetCol() != 1 || event.GetRow() < 0 || event.GetRow() >= static_cast<int>(rows_.size())) return;
  const std::string& url = rows_[static_cast<std::size_t>(event.GetRow())].rlink;
  if (IsWebAddress(url)) wxLaunchDefaultBrowser(W(url));
}

void CSystemFindDlg::AddSelected() {
  const int row = grid_->GetGridCursorRow();
  // Covers an empty result, where there is no row to add.
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  const std::int64_t id = rows_[static_cast<std::size_t>(row)].systemId;
  // A refusal leaves the dialog open with chosen_ unchanged, and the user can pick another
  // program.
  if (!ConfirmProgramChoice(db_, id, *prompts_, options_.reportBroken)) return;
  // Set before the dialog ends, because FindProgram reads it as soon as ShowModal returns.
  chosen_ = id;
  settingsui::FinishDialog(this, wxID_OK);
}

bool FindProgram(wxWindow* parent, CStatsData& db, const CStatInfoList& settings,
                 const ProgramFinderOptions& options, std::int64_t& systemId) {
  CSystemFindDlg dialog(parent, db, settings, options);
  // On cancel the caller's systemId is left untouched.
  if (dialog.ShowModal() != wxID_OK) return false;
  systemId = dialog.chosenProgram();
  return systemId != 0;
}
