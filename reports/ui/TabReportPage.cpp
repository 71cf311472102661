/*
 * Builds the report page's controls and passes user input from the grid, the choice and the menus
 * to ReportTab, which answers through the view methods here. The page is also the grid view's data
 * source: it reads cells, captions and widths from ReportTab's grid model and holds no copy of
 * them. So a change to that model shows only after RefreshFromSource. The view counts columns by
 * display position, and the page turns these into logical numbers before it touches cell data.
 */
#include "reports/ui/TabReportPage.h"

#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "db/ResString.h"
#include "db/StatInfo.h"
#include "reports/ui/MenuIds.h"
#include "reports/ui/WxTabDialogs.h"

namespace {

constexpr int kSettingReportLayout = 146;
constexpr int kTextReportFor = 24100;
constexpr int kTextBreakBy = 24101;
constexpr int kTextLoading = 24102;
constexpr int kTextShowColumns = 32793;

// The strings are UTF-8. Bytes that are not valid UTF-8 give an empty wxString.
wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

}  // namespace

TabReportPage::TabReportPage(wxWindow* parent, TabPageHost& host, TabDialogs* dialogs)
    : wxPanel(parent, 23343) {
  // A dialogs object passed in stays the caller's. The page's own one is declared before tab_ in
  // the class, so it is destroyed after the ReportTab that was given a reference to it.
  if (!dialogs) {
    ownDialogs_ = std::make_unique<WxTabDialogs>(this);
    dialogs = ownDialogs_.get();
  }
  tab_ = std::make_unique<ReportTab>(host, *dialogs, static_cast<ReportTabView&>(*this));
  tab_->grid().widthScale = WidthScale(this);
  tab_->grid().ApplyColumnLayout(GetSettingText(host.Settings(), kSettingReportLayout));

  auto* top = new wxBoxSizer(wxHORIZONTAL);
  top->Add(new wxStaticText(this, 1034, W(LoadResString(kTextReportFor)), wxDefaultPosition, wxDefaultSize,
                            wxALIGN_RIGHT),
           0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
  selection_ = new wxStaticText(this, 1035, wxString(), wxDefaultPosition, wxDefaultSize,
                                wxST_ELLIPSIZE_END | wxST_NO_AUTORESIZE);
  selection_->SetFont(selection_->GetFont().Bold());
  top->Add(selection_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
  top->Add(new wxStaticText(this, 1070, W(LoadResString(kTextBreakBy)), wxDefaultPosition, wxDefaultSize,
                            wxALIGN_RIGHT),
           0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  breakBy_ = new wxChoice(this, 1004);
  // The client data is the subdivision code itself, cast to a pointer, not an address. There is
  // nothing to free, and the choice handler casts it back to an int.
  for (const auto& [text, code] : ReportTab::Subdivisions())
    breakBy_->Append(W(LoadResString(text)), reinterpret_cast<void*>(static_cast<std::intptr_t>(code)));
  // SetSelection sends no wxEVT_CHOICE, so this does not reach SetSubdivision.
  breakBy_->SetSelection(0);
  top->Add(breakBy_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);

  // The source methods go through tab_, so tab_ has to exist before the view can ask for anything.
  // The base is private, so this cast works only inside the class.
  view_ = new CellGridView(this, static_cast<CellGridSource&>(*this), true);
  view_->SetId(1007);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(top, 0, wxEXPAND | wxTOP | wxBOTTOM, 3);
  sizer->Add(view_, 1, wxEXPAND);
  SetSizer(sizer);

  // "Loading ...": a small framed panel centred over the grid while the worker runs.
  loading_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE);
  loading_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK));
  auto* label = new wxStaticText(loading_, 1072, W(LoadResString(kTextLoading)));
  label->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT));
  auto* inner = new wxBoxSizer(wxVERTICAL);
  inner->Add(label, 0, wxALL, 10);
  loading_->SetSizerAndFit(inner);
  loading_->Hide();
  // Skip lets the panel's own sizer layout run. Placing the label is put off with CallAfter so
  // that it measures the grid's new rectangle, not the one from before the resize.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    CallAfter([this] { PlaceLoadingLabel(); });
  });

  breakBy_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
    const int i = breakBy_->GetSelection();
    if (i >= 0)
      tab_->SetSubdivision(static_cast<int>(reinterpret_cast<std::intptr_t>(breakBy_->GetClientData(i))));
  });
  // The model gets the rows first, so that ReportTab already finds the new selection there when it
  // is told.
  view_->onSelectionChanged = [this](const std::vector<int>& rows) {
    tab_->grid().SetSelection(rows);
    tab_->OnGridSelectionChanged();
  };
  view_->onFocusChanged = [this](int row) { tab_->grid().focus = row; };
  // The point comes in the inner grid's client coordinates, but the menus pop up on the page, so
  // it is converted by way of the screen.
  view_->onContextMenu = [this](int, int, const wxPoint& at, bool header) {
    const wxPoint p = ScreenToClient(view_->grid()->ClientToScreen(at));
    if (header) ShowHeaderMenu(p);
    else ShowRowMenu(p);
  };
  view_->onCopyKey = [this] { tab_->CopySelectedStats(false); };
  // A move to the right passes one more than the target position: from 1 to 3 gives 4, while from
  // 3 to 1 gives 1.
  view_->onColumnMoved = [this](int from, int to) {
    tab_->grid().MoveColumn(from, to > from ? to + 1 : to);
    view_->RefreshFromSource(tab_->grid().selection);
  };
  view_->onColumnResized = [this](int col, int width) { tab_->grid().SetColumnWidth(col, width); };
  // Both popup menus report here. CommandOfMenuId undoes the MenuIdOf used when the items were
  // added.
  Bind(wxEVT_MENU, [this](wxCommandEvent& e) { RunCommand(CommandOfMenuId(e.GetId())); });
  view_->RefreshFromSource();
}

// Stops the worker while all members still exist. After this body tab_ goes first, and the child
// windows only later, in the wxPanel base.
TabReportPage::~TabReportPage() { tab_->StopWorker(); }

// ---- ReportTabView ----

void TabReportPage::ShowLoading(bool shown) {
  // Show comes first because PlaceLoadingLabel does nothing for a hidden label.
  loading_->Show(shown);
  if (shown) PlaceLoadingLabel();
}

void TabReportPage::PlaceLoadingLabel() {
  if (!loading_->IsShown()) return;
  const wxRect area = view_->GetRect();
  const wxSize size = loading_->GetBestSize();
  // A grid at x 0 that is 400 wide and a label 100 wide put the label at x 150.
  loading_->SetSize(area.x + (area.width - size.x) / 2, area.y + (area.height - size.y) / 2, size.x, size.y);
  loading_->Raise();
}

void TabReportPage::SetSelectionText(const std::string& text) {
  selection_->SetLabel(W(text));
  // The label may be cut with an ellipsis, so the tooltip carries the full text.
  selection_->SetToolTip(W(text));
}

void TabReportPage::GridChanged() {
  view_->SetEditing(tab_->grid().editable);
  view_->RefreshFromSource(tab_->grid().selection);
}

// CallAfter queues f for the GUI thread's event loop, so the worker may call this. f runs later,
// not inside the call, and is dropped if the page is destroyed first.
void TabReportPage::Post(std::function<void()> f) { CallAfter(std::move(f)); }

// ---- CellGridSource ----

int TabReportPage::LogicalAt(int col) const { return tab_->grid().ColumnAt(col).logical; }
int TabReportPage::RowCount() const { return tab_->grid().rowCount(); }
int TabReportPage::ColumnCount() const { return tab_->grid().columnCount(); }
// The row passes through unchanged, while the column is translated, so a moved column keeps its
// own data.
GridCell TabReportPage::CellAt(int row, int col) const { return tab_->grid().Cell(row, LogicalAt(col)); }
std::string TabReportPage::ColumnLabel(int col) const { return ReportGridModel::Caption(LogicalAt(col)); }

int TabReportPage::ColumnWidth(int col) const {
  const ReportColumn& c = tab_->grid().ColumnAt(col);
  // A hidden column keeps its position and is reported with width 0.
  return c.hidden ? 0 : c.width;
}

bool TabReportPage::IsEditable(int row, int col) const {
  return tab_->grid().IsCellEditable(row, LogicalAt(col));
}

std::string TabReportPage::EditText(int row, int col) const {
  const ReportGridModel& g = tab_->grid();
  const int logical = LogicalAt(col);
  // Logical column 0 is the date. A row without one starts with an empty edit text.
  if (logical == 0) return g.HasDate(row) ? g.DateText(row) : std::string();
  return CellText(g.Cell(row, logical));
}

// Splits date and value the same way as EditText. The typed text goes to ReportTab, not straight
// into the grid model.
void TabReportPage::CellEdited(int row, int col, const std::string& text) {
  const int logical = LogicalAt(col);
  if (logical == 0) tab_->EditDate(row, text);
  else tab_->EditValue(row, logical, text);
}

bool TabReportPage::IsLeftAligned(int col) const { return LogicalAt(col) == 0; }

// ---- menus and commands ----

void TabReportPage::ShowRowMenu(const wxPoint& at) {
  // The menu can live on the stack because PopupMenu returns only after it has closed.
  wxMenu menu;
  auto item = [&](int command, const std::string& text) {
    menu.Append(MenuIdOf(command), W(text))->Enable(tab_->IsCommandEnabled(command));
  };
  item(kCmdResetStatsSince, tab_->ResetStatsMenuText());
  // This command number also serves as the string number of its text; the reset item above gets
  // its text from ReportTab.
  item(kCmdDeleteSelectedStats, LoadResString(kCmdDeleteSelectedStats));
  menu.AppendSeparator();
  item(kCmdCopySelectedStats, LoadResString(kCmdCopySelectedStats));
  menu.AppendSeparator();
  item(kCmdImportCsvStats, LoadResString(kCmdImportCsvStats));
  PopupMenu(&menu, at);
}

void TabReportPage::ShowHeaderMenu(const wxPoint& at) {
  wxMenu menu;
  // The parent menu owns this submenu once it is appended.
  auto* columns = new wxMenu;
  for (const ReportGridModel::MenuItem& item : tab_->grid().ColumnMenu())
    columns->AppendCheckItem(MenuIdOf(item.command), W(item.text))->Check(item.checked);
  menu.AppendSubMenu(columns, W(LoadResString(kTextShowColumns)));
  menu.Append(MenuIdOf(kCmdResetReportColumns), W(LoadResString(kCmdResetReportColumns)));
  PopupMenu(&menu, at);
}

void TabReportPage::RunCommand(int command) {
  // Column toggles skip the enabled check. ToggleColumn gets the distance from the base, so base +
  // 25 toggles 25.
  if (command >= kReportColumnCommandBase + 20 && command <= kReportColumnCommandBase + 40) {
    if (tab_->grid().ToggleColumn(command - kReportColumnCommandBase))
      view_->RefreshFromSource(tab_->grid().selection);
    return;
  }
  // Checked again here because RunCommand is public and can be called without a menu.
  if (!tab_->IsCommandEnabled(command)) return;
  switch (command) {
    case kCmdResetStatsSince:
      tab_->ResetStatsSince();
      break;
    case kCmdDeleteSelectedStats: {
      // The braces end the busy cursor's life right after the delete.
      wxBusyCursor wait;
      tab_->DeleteSelectedStats();
      break;
    }
    case kCmdCopySelectedStats:
      // Shift is read at the moment the command runs. The copy key passes false instead.
      tab_->CopySelectedStats(wxGetKeyState(WXK_SHIFT));
      break;
    case kCmdImportCsvStats:
      tab_->ImportCsvStats();
      break;
    case kCmdResetReportColumns:
      tab_->ResetColumns();
      view_->RefreshFromSource(tab_->grid().selection);
      break;
    default:
      break;
  }
}
