/*
 * Shows one campaign view: a CCampaignsView holds the rows and columns, a TreeGridView draws them,
 * and this panel carries events between the two. User actions in the grid go to the view first,
 * and RefreshFromModel then makes the grid read the result. MarkDirty and ReloadIfMarked let the
 * frame put off a rebuild until the view is on show.
 */
#include "app/ui/CampaignsWindow.h"

#include <wx/sizer.h>

#include "app/CommandIds.h"

CampaignsWindow::CampaignsWindow(wxWindow* parent, int mode, CampaignsViewHost& host)
    : wxPanel(parent, wxID_ANY), view_(std::make_unique<CCampaignsView>(mode, host)) {
  grid_ = new TreeGridView(this, view_->grid());
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(grid_, 1, wxEXPAND);
  SetSizer(sizer);

  grid_->onSelectionChanged = [this] { view_->OnSelectionChanged(); };
  grid_->onFocusChanged = [this] { view_->OnFocusChanged(); };
  grid_->onFiltersChanged = [this] {
    view_->ApplyFilters();
    RefreshFromModel();
  };
  // A null row stands for the footer. A change in a real row repaints the grid window without
  // erasing its background first.
  view_->grid().onCellInvalidated = [this](const TreeRow* row, int) {
    if (row) grid_->grid()->GetGridWindow()->Refresh(false);
    else grid_->footer()->Refresh(false);
  };

  wxGrid* grid = grid_->grid();
  grid->Bind(wxEVT_GRID_CELL_RIGHT_CLICK, &CampaignsWindow::OnCellRightClick, this);
  grid->Bind(wxEVT_GRID_LABEL_RIGHT_CLICK, &CampaignsWindow::OnLabelRightClick, this);
  Bind(wxEVT_MENU, &CampaignsWindow::OnColumnCommand, this, cmd::kColumnFirst, cmd::kColumnLast);
  Bind(wxEVT_UPDATE_UI, &CampaignsWindow::OnUpdateColumn, this, cmd::kColumnFirst, cmd::kColumnLast);
  Bind(wxEVT_MENU, &CampaignsWindow::OnExpandSelected, this, MenuIdOf(cmd::kExpandSelected));
}

void CampaignsWindow::MarkDirty() {
  view_->MarkDirty();
  RefreshFromModel();
}

void CampaignsWindow::Reload() {
  view_->Reload(true);
  RefreshFromModel();
}

void CampaignsWindow::ReloadIfMarked() {
  if (view_->reloadNeeded) Reload();
}

void CampaignsWindow::RefreshFromModel() { grid_->RefreshFromModel(); }

void CampaignsWindow::SetRowHeight(int oneLine, bool compareMode) { grid_->SetRowHeight(oneLine, compareMode); }

void CampaignsWindow::OnColumnCommand(wxCommandEvent& event) {
  const int id = event.GetId() - cmd::kColumnFirst;
  if (!view_->grid().Column(id)) {
    // An id without a column is skipped, so the frame's own column handler can still take the
    // command.
    event.Skip();
    return;
  }
  // Every statistic cell is filled whether shown or not: showing needs no refill.
  view_->grid().ToggleColumn(id);
  RefreshFromModel();
}

void CampaignsWindow::OnUpdateColumn(wxUpdateUIEvent& event) {
  const int id = event.GetId() - cmd::kColumnFirst;
  const GridColumn* c = view_->grid().Column(id);
  // Column 0 is greyed in the menu, so it cannot be switched off there.
  event.Enable(c != nullptr && id != 0);
  event.Check(c != nullptr && c->shown);
}

void CampaignsWindow::OnExpandSelected(wxCommandEvent&) {
  view_->ExpandSelected();
  RefreshFromModel();
}

void CampaignsWindow::OnCellRightClick(wxGridEvent& event) {
  TreeGridModel& model = view_->grid();
  TreeRow* row = model.RowAt(event.GetRow());
  if (!row) return;
  grid_->grid()->SetFocus();
  model.SetFocus(row);
  // A click inside the selection keeps it, so the selected rows stay together. A click outside
  // selects that row alone: for row 5 the range is {5, 5}.
  if (!model.IsSelected(event.GetRow())) {
    model.SetSelection({{event.GetRow(), event.GetRow()}});
    view_->OnSelectionChanged();
  }
  view_->OnFocusChanged();
  RefreshFromModel();
}

void CampaignsWindow::OnLabelRightClick(wxGridEvent& event) {
  if (onHeaderMenu) onHeaderMenu(grid_->grid()->ClientToScreen(event.GetPosition()));
}
