#include "app/ui/AccountListWindow.h"

#include <wx/sizer.h>

#include "app/AccountList.h"
#include "app/CommandIds.h"

namespace {

// The list's commands whose state the list decides.
constexpr int kListStateIds[] = {cmd::kProperties,   cmd::kResetStatistics, cmd::kDeleteProgram,
                                 cmd::kOpenInBrowser, cmd::kOpenInIe,        cmd::kErrorResult,
                                 cmd::kDownloadNow,   cmd::kStopDownload,    cmd::kReportBroken,
                                 cmd::kAddCustomData, cmd::kCopyStats,       cmd::kCopyDailyStats};

// The list's item commands whose work belongs to a later part of the program.
constexpr int kLaterIds[] = {cmd::kAddCustomData,  cmd::kResetStatistics, cmd::kDeleteProgram,
                             cmd::kErrorResult,    cmd::kStopDownload,    cmd::kCopyStats,
                             cmd::kCopyDailyStats, cmd::kNameFilter,      cmd::kSortByState,
                             cmd::kSelectFailed,   cmd::kInvertSelection, cmd::kCopyAccounts,
                             cmd::kExpandSelected};

}  // namespace

AccountListWindow::AccountListWindow(wxWindow* parent, AccountList& list)
    : wxPanel(parent, 32766), list_(list) {
  view_ = new TreeGridView(this, list_.grid());
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(view_, 1, wxEXPAND);
  SetSizer(sizer);

  view_->onSelectionChanged = [this] { list_.OnSelectionChanged(); };
  view_->onFocusChanged = [this] { list_.OnFocusChanged(); };
  view_->onFiltersChanged = [this] { FiltersChanged(); };
  list_.grid().onCellInvalidated = [this](const TreeRow*, int) { view_->grid()->GetGridWindow()->Refresh(false); };

  wxGrid* grid = view_->grid();
  grid->GetGridWindow()->Bind(wxEVT_CHAR, &AccountListWindow::OnChar, this);
  grid->Bind(wxEVT_GRID_CELL_RIGHT_CLICK, &AccountListWindow::OnCellRightClick, this);
  grid->Bind(wxEVT_GRID_LABEL_RIGHT_CLICK, &AccountListWindow::OnLabelRightClick, this);
  grid->GetGridWindow()->Bind(wxEVT_CONTEXT_MENU, &AccountListWindow::OnContextMenu, this);

  for (int id : kListStateIds) Bind(wxEVT_UPDATE_UI, &AccountListWindow::OnUpdateCommand, this, cmd::WxId(id));
  Bind(wxEVT_MENU, &AccountListWindow::OnAddProgram, this, cmd::WxId(cmd::kAddProgram));
  Bind(wxEVT_MENU, &AccountListWindow::OnProperties, this, cmd::WxId(cmd::kProperties));
  for (int id : kLaterIds) Bind(wxEVT_MENU, &AccountListWindow::OnLaterCommand, this, cmd::WxId(id));
}

void AccountListWindow::RefreshFromModel() {
  view_->RefreshFromModel();
  FollowFocus();
}

void AccountListWindow::SetRowHeight(int oneLine, bool compareMode) { view_->SetRowHeight(oneLine, compareMode); }

void AccountListWindow::FollowFocus() {
  const int row = list_.grid().FlatIndexOf(list_.grid().focus());
  wxGrid* grid = view_->grid();
  if (row < 0 || row >= grid->GetNumberRows()) return;
  const int col = std::max(0, list_.grid().MapColumn(0, true));
  if (grid->GetGridCursorRow() != row) {
    list_.ready = false;  // the model already knows; the grid's own event must not undo it
    grid->SetGridCursor(row, col);
    list_.ready = true;
  }
  grid->MakeCellVisible(row, col);
}

void AccountListWindow::OnChar(wxKeyEvent& event) {
  const wxChar key = event.GetUnicodeKey();
  const bool backspace = event.GetKeyCode() == WXK_BACK;
  if (event.ControlDown() || event.AltDown() || (key == WXK_NONE && !backspace)) {
    event.Skip();
    return;
  }
  std::string character;
  if (!backspace) character = wxString(key).utf8_string();
  if (!list_.OnTypeAheadKey(character, backspace)) {
    event.Skip();
    return;
  }
  RefreshFromModel();
}

void AccountListWindow::OnCellRightClick(wxGridEvent& event) {
  TreeGridModel& model = list_.grid();
  TreeRow* row = model.RowAt(event.GetRow());
  if (row) {
    view_->grid()->SetFocus();
    model.SetFocus(row);
    if (!model.IsSelected(event.GetRow())) {
      model.SetSelection({{event.GetRow(), event.GetRow()}});
      list_.OnSelectionChanged();
    }
    list_.OnFocusChanged();
    RefreshFromModel();
  }
  if (onItemMenu) onItemMenu(view_->grid()->GetGridWindow()->ClientToScreen(event.GetPosition()));
}

void AccountListWindow::OnLabelRightClick(wxGridEvent& event) {
  if (onHeaderMenu) onHeaderMenu(view_->grid()->ClientToScreen(event.GetPosition()));
}

void AccountListWindow::OnContextMenu(wxContextMenuEvent& event) {
  wxPoint at = event.GetPosition();
  const int row = list_.grid().FlatIndexOf(list_.grid().focus());
  if (at == wxDefaultPosition) {
    // From the keyboard: the lower-left corner of the focused row's first cell.
    if (row < 0) return;
    const wxRect cell = view_->grid()->CellToRect(row, std::max(0, list_.grid().MapColumn(0, true)));
    int x = 0, y = 0;
    view_->grid()->CalcScrolledPosition(cell.x, cell.GetBottom(), &x, &y);
    at = view_->grid()->GetGridWindow()->ClientToScreen(wxPoint(x, y));
  }
  if (onItemMenu) onItemMenu(at);
}

void AccountListWindow::OnUpdateCommand(wxUpdateUIEvent& event) {
  FrameFacts f = facts ? facts() : FrameFacts{};
  f.list = list_.GetCommandStates();
  if (const auto ui = FrameCommandUi(cmd::CommandOf(event.GetId()), f)) {
    event.Enable(ui->enabled);
    if (ui->checked) event.Check(*ui->checked);
  }
}

void AccountListWindow::OnAddProgram(wxCommandEvent&) { list_.AddProgram(0, 0); }

void AccountListWindow::OnProperties(wxCommandEvent&) {
  if (onProperties) onProperties();
}

void AccountListWindow::OnLaterCommand(wxCommandEvent& event) {
  if (onNotAvailable) onNotAvailable(cmd::CommandOf(event.GetId()));
}

void AccountListWindow::FiltersChanged() {
  list_.ready = false;
  list_.ReapplyFilters(false);
  list_.ready = true;
  list_.ComputeTotals(true);
  RefreshFromModel();
}
