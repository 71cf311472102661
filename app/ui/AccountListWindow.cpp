/*
 * Joins a grid view to the account list model and turns menu, key and mouse events into calls on
 * that model. Most list commands go to ItemCommands, which calls back through ItemHost into the
 * hooks the window's owner has set. The model leads: a handler changes it first, then
 * RefreshFromModel makes the view read it again and moves the grid cursor to the model's focus.
 * While code moves that cursor or reapplies filters, list_.ready is false, so the events this
 * raises are not taken for the user's own.
 */
#include "app/ui/AccountListWindow.h"

#include <wx/sizer.h>
#include <wx/utils.h>

#include "app/AccountList.h"
#include "app/CommandIds.h"
#include "app/ItemCommands.h"
#include "app/PropertiesCommand.h"
#include "app/ui/Clipboard.h"

namespace {

// The list's commands whose state the list decides.
constexpr int kListStateIds[] = {cmd::kProperties,   cmd::kResetStatistics, cmd::kDeleteProgram,
                                 cmd::kOpenInBrowser, cmd::kOpenInIe,        cmd::kErrorResult,
                                 cmd::kDownloadNow,   cmd::kStopDownload,    cmd::kReportBroken,
                                 cmd::kAddCustomData, cmd::kCopyStats,       cmd::kCopyDailyStats};

// The list's item commands whose work belongs to a later part of the program.

// The item commands of ItemCommands.
constexpr int kItemIds[] = {cmd::kAddCustomData,  cmd::kResetStatistics, cmd::kDeleteProgram,
                            cmd::kErrorResult,    cmd::kStopDownload,    cmd::kCopyStats,
                            cmd::kCopyDailyStats, cmd::kNameFilter,      cmd::kSelectFailed,
                            cmd::kInvertSelection, cmd::kCopyAccounts,    cmd::kSortByState};

}  // namespace

// The frame's parts for the item commands, through the window's hooks.
class AccountListWindow::ItemHost : public ItemCommandsHost {
 public:
  explicit ItemHost(AccountListWindow& w) : w_(w) {}
  // The leading :: picks the free function; without it the name would find this method again and
  // recurse without end.
  bool CopyTextToClipboard(const std::string& text) override { return ::CopyTextToClipboard(text); }
  // An unset hook counts as no job stopped.
  bool CancelJob(std::int64_t accountId) override { return w_.cancelJob && w_.cancelJob(accountId); }
  std::string JobLogFile(std::int64_t accountId) override {
    return w_.jobLogFile ? w_.jobLogFile(accountId) : std::string();
  }
  void OpenFile(const std::string& path) override {
    if (w_.openFile) {
      w_.openFile(path);
    } else {
      wxLaunchDefaultApplication(wxString::FromUTF8(path));
    }
  }
  bool EditAccountProperties(const AccountPropertiesRequest& request, int& customItemCount) override {
    // Without a properties host the answer is false and customItemCount keeps the caller's value.
    return w_.properties && w_.properties->EditAccountProperties(request, customItemCount);
  }
  void SelectBottomPage(int page) override {
    if (w_.selectBottomPage) w_.selectBottomPage(page);
  }

 private:
  // The hooks are read through this reference at each call, so the owner can set or replace them
  // after the window is built.
  AccountListWindow& w_;
};

AccountListWindow::AccountListWindow(wxWindow* parent, AccountList& list)
    : wxPanel(parent, 32766), list_(list) {
  // ItemCommands is given the host, so the host is made first. Members are destroyed in reverse
  // order, so items_ also goes before the host.
  itemHost_ = std::make_unique<ItemHost>(*this);
  items_ = std::make_unique<ItemCommands>(list_, list_.database(), list_.settingsList(), *itemHost_);
  view_ = new TreeGridView(this, list_.grid());
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(view_, 1, wxEXPAND);
  SetSizer(sizer);

  view_->onSelectionChanged = [this] { list_.OnSelectionChanged(); };
  view_->onFocusChanged = [this] { list_.OnFocusChanged(); };
  view_->onFiltersChanged = [this] { FiltersChanged(); };
  // A row's state changed (a download began or ended): its tooltip too. The totals
  // row (no row: its label follows the selection) is painted by the footer.
  list_.grid().onCellInvalidated = [this](const TreeRow* row, int) {
    if (!row) {
      view_->footer()->Refresh(false);
      return;
    }
    view_->grid()->GetGridWindow()->Refresh(false);
    view_->UpdateTooltip();
  };

  wxGrid* grid = view_->grid();
  grid->GetGridWindow()->Bind(wxEVT_CHAR, &AccountListWindow::OnChar, this);
  grid->Bind(wxEVT_GRID_CELL_RIGHT_CLICK, &AccountListWindow::OnCellRightClick, this);
  grid->Bind(wxEVT_GRID_LABEL_RIGHT_CLICK, &AccountListWindow::OnLabelRightClick, this);
  grid->GetGridWindow()->Bind(wxEVT_CONTEXT_MENU, &AccountListWindow::OnContextMenu, this);

  // One handler serves all these ids and finds the command again from the event's id.
  for (int id : kListStateIds) Bind(wxEVT_UPDATE_UI, &AccountListWindow::OnUpdateCommand, this, MenuIdOf(id));
  Bind(wxEVT_MENU, &AccountListWindow::OnAddProgram, this, MenuIdOf(cmd::kAddProgram));
  Bind(wxEVT_MENU, &AccountListWindow::OnProperties, this, MenuIdOf(cmd::kProperties));
  Bind(wxEVT_MENU, [this](wxCommandEvent&) {
    list_.ExpandSelected();
    RefreshFromModel();
  }, MenuIdOf(cmd::kExpandSelected));
  for (int id : kItemIds) Bind(wxEVT_MENU, &AccountListWindow::OnItemCommand, this, MenuIdOf(id));

  // The list's own shortcuts; key events of the grid reach them through its parents.
  wxAcceleratorEntry keys[] = {
      {wxACCEL_ALT, WXK_RETURN, MenuIdOf(cmd::kProperties)},
      {wxACCEL_CTRL, 'F', MenuIdOf(cmd::kNameFilter)},
      {wxACCEL_CTRL | wxACCEL_SHIFT, 'S', MenuIdOf(cmd::kSortByState)},
      {wxACCEL_CTRL | wxACCEL_SHIFT, 'E', MenuIdOf(cmd::kSelectFailed)},
      {wxACCEL_CTRL | wxACCEL_SHIFT, 'T', MenuIdOf(cmd::kInvertSelection)},
  };
  SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(std::size(keys)), keys));
}

// Defined here because unique_ptr needs the complete types ItemHost and ItemCommands to delete
// them, and the header only declares them.
AccountListWindow::~AccountListWindow() = default;

void AccountListWindow::RefreshFromModel() {
  view_->RefreshFromModel();
  // Comes second: FollowFocus checks its row against the grid's row count, which must already
  // match the model.
  FollowFocus();
}

void AccountListWindow::SetRowHeight(int oneLine, bool compareMode) { view_->SetRowHeight(oneLine, compareMode); }

void AccountListWindow::FollowFocus() {
  const int row = list_.grid().FlatIndexOf(list_.grid().focus());
  wxGrid* grid = view_->grid();
  // A negative index or a row the grid does not have leaves the cursor where it is.
  if (row < 0 || row >= grid->GetNumberRows()) return;
  // MapColumn can give a negative column; the cursor needs a real one, so column 0 stands in.
  const int col = std::max(0, list_.grid().MapColumn(0, true));
  if (grid->GetGridCursorRow() != row) {
    list_.ready = false;  // the model already knows; the grid's own event must not undo it
    grid->SetGridCursor(row, col);
    list_.ready = true;
  }
  // Also done when the cursor is already on the row, which may have been scrolled out of view.
  grid->MakeCellVisible(row, col);
}

void AccountListWindow::OnChar(wxKeyEvent& event) {
  const wxChar key = event.GetUnicodeKey();
  const bool backspace = event.GetKeyCode() == WXK_BACK;
  // Shortcuts and keys without a character, such as the arrows, are passed on to the grid.
  // Backspace is recognised by its key code, so it gets through even without a character.
  if (event.ControlDown() || event.AltDown() || (key == WXK_NONE && !backspace)) {
    event.Skip();
    return;
  }
  std::string character;
  if (!backspace) character = wxString(key).utf8_string();
  // False means the search did not take the key, which then goes on to the grid; a key it took
  // stops here.
  if (!list_.OnTypeAheadKey(character, backspace)) {
    event.Skip();
    return;
  }
  RefreshFromModel();
}

void AccountListWindow::OnCellRightClick(wxGridEvent& event) {
  TreeGridModel& model = list_.grid();
  TreeRow* row = model.RowAt(event.GetRow());
  // A click where the model has no row changes nothing, but the menu still opens.
  if (row) {
    view_->grid()->SetFocus();
    model.SetFocus(row);
    // A click inside the selection keeps it, so the menu can act on all its rows; a click outside
    // reduces it to the clicked row. With rows 2 to 5 selected, a click on 3 keeps all four, while
    // a click on 7 leaves just the range 7 to 7.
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
    // CellToRect ignores scrolling, so the offset is taken off before the change to screen
    // coordinates: a cell bottom at 500 in a list scrolled down by 300 gives y 200.
    view_->grid()->CalcScrolledPosition(cell.x, cell.GetBottom(), &x, &y);
    at = view_->grid()->GetGridWindow()->ClientToScreen(wxPoint(x, y));
  }
  if (onItemMenu) onItemMenu(at);
}

void AccountListWindow::OnUpdateCommand(wxUpdateUIEvent& event) {
  FrameFacts f = facts ? facts() : FrameFacts{};
  // The list fills in its own part after the frame's facts, replacing whatever the hook put there.
  f.list = list_.GetCommandStates();
  // A command without a rule gives no value and its item stays as it is; the check mark is touched
  // only when the rule gives one.
  if (const auto ui = FrameCommandUi(CommandOfMenuId(event.GetId()), f)) {
    event.Enable(ui->enabled);
    if (ui->checked) event.Check(*ui->checked);
  }
}

void AccountListWindow::OnAddProgram(wxCommandEvent&) { list_.AddProgram(0, 0); }

void AccountListWindow::OnProperties(wxCommandEvent&) {
  if (onProperties) onProperties();
}

void AccountListWindow::OnItemCommand(wxCommandEvent& event) {
  const int id = CommandOfMenuId(event.GetId());
  // A menu command event carries no key state, so Shift is read from the keyboard as the command
  // runs.
  const bool shift = wxGetKeyState(WXK_SHIFT);
  auto notAvailable = [&] {
    if (onNotAvailable) onNotAvailable(id);
  };
  // Cases that end in break go on to RefreshFromModel; those that return skip it, among them a
  // command whose hook is missing, which reports its id through onNotAvailable instead.
  switch (id) {
    case cmd::kAddCustomData:
      if (!properties) return notAvailable();
      items_->AddCustomData();
      break;
    case cmd::kResetStatistics: items_->ResetStatistics(); break;
    case cmd::kDeleteProgram: items_->DeleteSelected(shift, wxGetKeyState(WXK_CONTROL)); break;
    case cmd::kErrorResult:
      if (!jobLogFile) return notAvailable();
      items_->OpenErrorLog();
      break;
    case cmd::kStopDownload:
      if (!cancelJob) return notAvailable();
      items_->StopDownload();
      break;
    case cmd::kCopyStats: items_->CopySelectedStats(false, shift); return;
    case cmd::kCopyDailyStats: items_->CopySelectedStats(true, shift); return;
    case cmd::kNameFilter: OpenNameFilter(); return;
    case cmd::kSortByState: items_->SortByState(); break;
    case cmd::kSelectFailed: items_->SelectFailed(); break;
    case cmd::kInvertSelection: items_->InvertSelection(); break;
    case cmd::kCopyAccounts: items_->CopyAccounts(); break;
    default: return;
  }
  RefreshFromModel();
}

void AccountListWindow::OpenNameFilter() {
  // A click near the right edge of the name column's header opens its filter menu.
  wxGrid* grid = view_->grid();
  const int col = list_.grid().MapColumn(0, true);
  if (col < 0 || col >= grid->GetNumberCols()) return;
  int right = 0;
  // The right edge is the sum of the widths up to and including the column, and the click lands 10
  // pixels inside it: widths of 30 and 200 with the name column at index 1 give 230, so x is 220
  // before scrolling.
  for (int c = 0; c <= col; ++c) right += grid->GetColSize(c);
  int x = 0, y = 0;
  grid->CalcScrolledPosition(right - 10, 0, &x, &y);
  // Row -1 stands for the column header. The row label width is added because the columns begin to
  // the right of those labels.
  wxGridEvent click(grid->GetId(), wxEVT_GRID_LABEL_LEFT_CLICK, grid, -1, col,
                    grid->GetRowLabelSize() + x, 5);
  grid->GetEventHandler()->ProcessEvent(click);
}

void AccountListWindow::FiltersChanged() {
  // Turned off only while the filters change the rows; the totals follow once it is on again, and
  // the grid reads the model last, when both are settled.
  list_.ready = false;
  list_.ReapplyFilters(false);
  list_.ready = true;
  list_.ComputeTotals(true);
  RefreshFromModel();
}
