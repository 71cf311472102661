/*
 * Shows a TreeGridModel in a wxGrid, with a separately painted footer strip below it for the
 * totals. The model owns the state: user events write to it, and RefreshFromModel then brings the
 * grid's size, widths, selection and header labels back in line. Outside a column drag, a grid
 * column index is the model's display position, not the logical id. One cell painter serves both
 * the grid's renderer and the footer. While the view writes the selection into the grid,
 * `syncing_` keeps the resulting events from flowing back into the model.
 */
#include "reports/TreeGridView.h"

#include <wx/dcclient.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/textdlg.h>
#include <wx/utils.h>

#include <memory>

#include "db/ResString.h"

namespace {

// The indent and button sizes are used for painting and for the hit test in OnCellClick, so a
// change here moves both together.
constexpr int kIndent = 16;
constexpr int kButton = 11;
constexpr int kIcon = 10;

std::vector<wxBitmap>& StateIcons() {
  static std::vector<wxBitmap> icons;
  return icons;
}
// The first bitmap's width stands for all of them when the tree column reserves room for an icon.
int StateIconSize() { return StateIcons().empty() ? kIcon : StateIcons().front().GetWidth(); }

// The ids start above wxID_HIGHEST so that they can't collide with wx's stock ids.
enum FilterMenuId {
  kMenuContains = wxID_HIGHEST + 1,
  kMenuBeginsWith,
  kMenuEqual,
  kMenuHideInactive,
  kMenuClear,
};

wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

// Counts from -1 because the root has no depth of its own: a direct child of the root gives 0, its
// child 1. The root itself and nullptr also give 0.
int DepthOf(const TreeRow* row) {
  int depth = -1;
  for (const TreeRow* p = row; p && p->parent(); p = p->parent()) ++depth;
  return depth < 0 ? 0 : depth;
}

void DrawText(wxDC& dc, const wxString& text, const wxRect& rect, int align, const wxColour& colour) {
  dc.SetTextForeground(colour);
  dc.DrawLabel(text, rect, align | wxALIGN_CENTER_VERTICAL);
}

// Icon 12 is a green triangle pointing up, 10 a dark red one pointing down, and any other number a
// grey dash.
void DrawArrow(wxDC& dc, const wxRect& r, int icon) {
  const int cx = r.x + 6, cy = r.y + r.height / 2;
  wxPoint points[3];
  wxColour colour;
  if (icon == 12) {
    points[0] = {cx - 4, cy + 3}, points[1] = {cx + 4, cy + 3}, points[2] = {cx, cy - 4};
    colour = wxColour(0, 140, 0);
  } else if (icon == 10) {
    points[0] = {cx - 4, cy - 3}, points[1] = {cx + 4, cy - 3}, points[2] = {cx, cy + 4};
    colour = wxColour(140, 0, 0);
  } else {
    dc.SetPen(wxPen(wxColour(140, 140, 140), 2));
    dc.DrawLine(cx - 4, cy, cx + 5, cy);
    return;
  }
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(colour));
  dc.DrawPolygon(3, points);
}

}  // namespace

wxColour TextColourOf(TextColour colour) {
  switch (colour) {
    case TextColour::Grey: return wxColour(140, 140, 140);
    case TextColour::DarkRed: return wxColour(140, 0, 0);
    case TextColour::Green: return wxColour(0, 140, 0);
    case TextColour::Default: break;
  }
  return wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
}

// The position in the vector is the icon number that cells refer to. Nothing is repainted here,
// and an empty vector brings back the drawn shapes.
void SetStateIcons(std::vector<wxBitmap> icons) { StateIcons() = std::move(icons); }

void PaintStateIcon(wxDC& dc, const wxRect& r, int icon) {
  if (icon < 0) return;
  // A number past the end of the list, or a bitmap that isn't valid, falls through to the drawn
  // shapes below.
  const std::vector<wxBitmap>& icons = StateIcons();
  if (icon < static_cast<int>(icons.size()) && icons[icon].IsOk()) {
    const wxBitmap& b = icons[icon];
    dc.DrawBitmap(b, r.x + (r.width - b.GetWidth()) / 2, r.y + (r.height - b.GetHeight()) / 2, true);
    return;
  }
  // Progress 0-4 as a filling bar; the final states as coloured marks.
  dc.SetPen(wxPen(wxColour(90, 90, 90)));
  if (icon <= 4) {
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.DrawRectangle(r);
    dc.SetBrush(wxBrush(wxColour(60, 160, 60)));
    // Multiplying before dividing keeps the steps apart in integers: icon 3 in a rectangle 10 wide
    // fills 30 / 4 = 7 pixels, icon 4 all 10.
    dc.DrawRectangle(r.x, r.y, r.width * icon / 4, r.height);
    return;
  }
  wxColour c;
  switch (icon) {
    case 8: c = wxColour(0, 170, 0); break;       // done with new data
    case 5: c = wxColour(200, 0, 0); break;       // failed or stopped
    case 6: c = wxColour(170, 170, 170); break;   // inactive
    case 7: c = wxColour(80, 80, 80); break;      // deleted
    case 9: c = wxColour(60, 110, 200); break;    // manual
    case 13: c = wxColour(230, 140, 0); break;    // ended without a report
    default: c = wxColour(120, 120, 120);
  }
  dc.SetBrush(wxBrush(c));
  dc.DrawEllipse(r);
}

void PaintGridCell(wxDC& dc, const wxRect& rect, const GridCell& cell, const CellPaintContext& ctx) {
  wxDCClipper clip(dc, rect);
  wxColour background = *wxWHITE;
  // Later tests win: a selected row looks selected even when it is a group row.
  if (ctx.footer) background = wxColour(225, 225, 225);
  if (ctx.groupStyle) background = wxColour(200, 200, 200);
  if (ctx.selected) background = wxColour(190, 210, 240);
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(background));
  dc.DrawRectangle(rect);

  // The font is put back before each return that follows a bold text. The footer sets its font
  // once for all its cells, so a bold font left behind would spread to the next ones.
  const wxFont base = dc.GetFont();
  wxRect text = rect;
  text.Deflate(3, 0);
  if (ctx.treeColumn) {
    int x = rect.x + 2 + ctx.depth * kIndent;
    const int mid = rect.y + rect.height / 2;
    dc.SetPen(wxPen(wxColour(160, 160, 160), 1, wxPENSTYLE_DOT));
    // At depth 2 in a cell at x = 0 the lines stand at 10 and 26. The ancestors' line runs the
    // full height to join the row below, while the row's own line stops at the middle, where the
    // short horizontal line leads to the content at 34.
    for (int d = 1; d <= ctx.depth; ++d) {  // tree lines
      const int lx = rect.x + 2 + d * kIndent - kIndent / 2;
      dc.DrawLine(lx, rect.y, lx, d == ctx.depth ? mid : rect.GetBottom() + 1);
    }
    if (ctx.depth > 0) dc.DrawLine(x - kIndent / 2, mid, x, mid);
    if (ctx.hasChildren) {
      // The native button needs a window to draw for; a DC without one skips the button but keeps
      // its room.
      wxWindow* window = dc.GetWindow();
      if (window)
        wxRendererNative::Get().DrawTreeItemButton(window, dc, wxRect(x, mid - kButton / 2, kButton, kButton),
                                                   ctx.expanded ? static_cast<int>(wxCONTROL_EXPANDED) : 0);
    }
    // Rows without children reserve the button's width too, so the contents of siblings line up.
    x += kButton + 3;
    if (const auto* p = std::get_if<CCellProgress>(&cell)) {
      const int icon = StateIconSize();
      PaintStateIcon(dc, wxRect(x, mid - icon / 2, icon, icon), p->icon);
      x += icon + 4;
      text = wxRect(x, rect.y, rect.GetRight() - x, rect.height);
      if (p->bold || ctx.groupStyle) dc.SetFont(base.Bold());
      DrawText(dc, W(p->text), text, wxALIGN_LEFT, TextColourOf(TextColour::Default));
      // The prefix is drawn again over the full text, from the same left edge and in the same
      // font, so that its letters cover the first ones exactly.
      if (p->highlight > 0)
        DrawText(dc, W(p->HighlightedPrefix()), text, wxALIGN_LEFT, wxColour(50, 200, 50));
      dc.SetFont(base);
      return;
    }
  }
  if (const auto* c = std::get_if<CCellCompare>(&cell)) {
    if (c->kind == CCellCompare::kCompare) {
      wxRect top = text, bottom = text;
      top.height = rect.height / 2;
      // The lower half takes the odd pixel: a row 37 high is split into 18 and 19.
      bottom.y = rect.y + top.height;
      bottom.height = rect.height - top.height;
      DrawArrow(dc, wxRect(rect.x, rect.y, 14, rect.height), c->icon);
      dc.SetFont(base.Bold());
      DrawText(dc, W(c->text), top, wxALIGN_RIGHT, TextColourOf(c->colour));
      dc.SetFont(base);
      DrawText(dc, W(c->compareText), bottom, wxALIGN_RIGHT, TextColourOf(c->compareColour));
    } else if (c->kind == CCellCompare::kSingle) {
      DrawText(dc, W(c->text), text, wxALIGN_RIGHT, TextColourOf(c->colour));
    }
    // A compare cell of any other kind shows only its background.
    return;
  }
  // Everything that is neither plain text nor progress counts as a value and is set to the right.
  const bool right = !std::holds_alternative<TextCell>(cell) && !std::holds_alternative<CCellProgress>(cell);
  if (std::holds_alternative<CCellProgress>(cell) && std::get<CCellProgress>(cell).bold)
    dc.SetFont(base.Bold());
  DrawText(dc, W(CellText(cell)), text, right ? wxALIGN_RIGHT : wxALIGN_LEFT, TextColourOf(CellColour(cell)));
  dc.SetFont(base);
}

// ---- the virtual table ----

// The caption of a column's header (with its filter mark).
wxString HeaderCaption(const GridColumn& c) {
  wxString label = W(c.caption);
  // The mark is filled while the filter is active and hollow otherwise. It hangs on a no-break
  // space because WrapLabels breaks at ordinary blanks only, so it can't end up alone on the
  // second line.
  if (c.header != HeaderKind::Plain) label += c.IsFilterActive() ? wxString::FromUTF8("\u00A0\u25BC") : wxString::FromUTF8("\u00A0\u25BD");
  return label;
}

// Feeds the grid straight from the model without keeping cell texts. `labels_` refers to the
// view's own vector, so new labels from WrapLabels take effect without telling the table.
class TreeGridView::Table : public wxGridTableBase {
 public:
  Table(TreeGridModel& model, const std::vector<wxString>& labels) : model_(model), labels_(labels) {}
  int GetNumberRows() override { return static_cast<int>(model_.FlatRows().size()); }
  int GetNumberCols() override { return model_.columnCount(); }
  wxString GetValue(int row, int col) override {
    const GridCell* cell = Find(row, col);
    return cell ? W(CellText(*cell)) : wxString();
  }
  void SetValue(int, int, const wxString&) override {}
  bool IsEmptyCell(int row, int col) override { return Find(row, col) == nullptr; }
  wxString GetColLabelValue(int col) override {
    if (col < 0 || col >= model_.columnCount()) return {};
    // The view's labels are still empty until the first WrapLabels; until then the caption is
    // given on one line.
    if (col < static_cast<int>(labels_.size())) return labels_[col];
    return HeaderCaption(model_.ColumnAt(col));
  }

 private:
  const GridCell* Find(int row, int col) {
    TreeRow* r = model_.RowAt(row);
    if (!r || col < 0 || col >= model_.columnCount()) return nullptr;
    // FindCell only looks, whereas Cell would create an empty cell for everything the grid asks
    // about.
    return r->FindCell(model_.ColumnAt(col).id);
  }
  TreeGridModel& model_;
  const std::vector<wxString>& labels_;
};

class TreeGridView::Renderer : public wxGridCellRenderer {
 public:
  explicit Renderer(TreeGridModel& model) : model_(model) {}
  void Draw(wxGrid& grid, wxGridCellAttr&, wxDC& dc, const wxRect& rect, int row, int col,
            bool isSelected) override {
    TreeRow* r = model_.RowAt(row);
    if (!r || col >= model_.columnCount()) return;
    const int id = model_.ColumnAt(col).id;
    CellPaintContext ctx;
    // The tree column is known by its logical id, so it keeps its lines and buttons wherever it is
    // moved.
    ctx.treeColumn = id == 0;
    ctx.depth = DepthOf(r);
    ctx.hasChildren = !r->children().empty();
    ctx.expanded = r->expanded;
    ctx.selected = isSelected;
    ctx.groupStyle = r->groupStyle;
    // PaintGridCell takes its base font from the DC, so it has to be set before the call.
    dc.SetFont(grid.GetDefaultCellFont());
    const GridCell* cell = r->FindCell(id);
    // A row without a cell here still needs its background and tree lines, so an empty cell is
    // painted in its place.
    static const GridCell empty;
    PaintGridCell(dc, rect, cell ? *cell : empty, ctx);
  }
  wxSize GetBestSize(wxGrid&, wxGridCellAttr&, wxDC&, int, int) override { return wxSize(60, 18); }
  wxGridCellRenderer* Clone() const override { return new Renderer(model_); }

 private:
  TreeGridModel& model_;
};

// ---- shared by the cell grids: the table size and the footer strip ----

void SyncGridSize(wxGrid* grid, wxGridTableBase* table, int& rows, int& cols) {
  // wxGrid keeps its own counts and learns of changes only through these messages; `before` holds
  // the count it was last told. Going from 10 rows to 7 reports 3 deleted from position 7. An
  // equal count sends nothing even if the contents differ, so the caller still has to repaint.
  const auto sync = [&](int now, int& before, wxGridTableRequest appended, wxGridTableRequest deleted) {
    if (now > before) {
      wxGridTableMessage m(table, appended, now - before);
      grid->ProcessTableMessage(m);
    } else if (now < before) {
      wxGridTableMessage m(table, deleted, now, before - now);
      grid->ProcessTableMessage(m);
    }
    before = now;
  };
  sync(table->GetNumberRows(), rows, wxGRIDTABLE_NOTIFY_ROWS_APPENDED, wxGRIDTABLE_NOTIFY_ROWS_DELETED);
  sync(table->GetNumberCols(), cols, wxGRIDTABLE_NOTIFY_COLS_APPENDED, wxGRIDTABLE_NOTIFY_COLS_DELETED);
}

GridFooter::GridFooter(wxWindow* parent, wxGrid* grid, std::function<int()> columnCount,
                       std::function<GridCell(int col)> cellAt)
    : wxWindow(parent, wxID_ANY), grid_(grid), columnCount_(std::move(columnCount)), cellAt_(std::move(cellAt)) {
  // OnPaint fills the whole strip itself, so the system must not erase the background first.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &GridFooter::OnPaint, this);
  // The footer is a window of its own and doesn't scroll with the grid, so it listens to the
  // grid's scroll events.
  for (auto type : {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP,
                    wxEVT_SCROLLWIN_LINEDOWN, wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN,
                    wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE})
    grid_->Bind(type, &GridFooter::OnGridScroll, this);
}

void GridFooter::OnGridScroll(wxScrollWinEvent& event) {
  // The grid scrolls only after this handler has passed the event on. The deferred repaint
  // therefore reads the new scroll position, not the old one.
  event.Skip();
  CallAfter([this] { Refresh(); });
}

void GridFooter::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  dc.SetBackground(wxBrush(wxColour(225, 225, 225)));
  dc.Clear();
  dc.SetFont(grid_->GetDefaultCellFont());
  int ppuX = 0, ppuY = 0, startX = 0, startY = 0;
  grid_->GetScrollPixelsPerUnit(&ppuX, &ppuY);
  grid_->GetViewStart(&startX, &startY);
  // Turns a position in the scrolled content into one in this window: a view start of 5 units of
  // 15 pixels shifts everything 75 to the left.
  const int offset = grid_->GetRowLabelSize() - startX * ppuX;
  const wxSize size = GetClientSize();
  const int count = columnCount_();
  int left = 0;
  for (int pos = 0; pos < grid_->GetNumberCols(); ++pos) {
    const int col = grid_->GetColAt(pos);
    // The model may already have fewer columns than the grid until the next refresh.
    if (col < 0 || col >= count) continue;
    const int width = grid_->IsColShown(col) ? grid_->GetColSize(col) : 0;
    const wxRect rect(left + offset, 0, width, size.y);
    // Added before the skip below, because columns scrolled out of sight still push the later ones
    // to the right.
    left += width;
    if (width <= 0 || rect.GetRight() < 0 || rect.x > size.x) continue;
    CellPaintContext ctx;
    ctx.footer = true;
    PaintGridCell(dc, rect, cellAt_(col), ctx);
    dc.SetPen(wxPen(wxColour(170, 170, 170)));
    dc.DrawLine(rect.GetRight(), 0, rect.GetRight(), size.y);
  }
  dc.SetPen(wxPen(wxColour(120, 120, 120)));
  dc.DrawLine(0, 0, size.x, 0);
}

// ---- the view ----

TreeGridView::TreeGridView(wxWindow* parent, TreeGridModel& model)
    : wxPanel(parent, wxID_ANY), model_(model) {
  grid_ = new wxGrid(this, wxID_ANY);
  table_ = new Table(model_, labels_);
  // The grid takes ownership of the table (`true`); `table_` only refers to it.
  grid_->SetTable(table_, true, wxGrid::wxGridSelectRows);
  // These are the sizes the grid has just taken over; SyncGridSize later reports differences from
  // them.
  rows_ = table_->GetNumberRows();
  cols_ = table_->GetNumberCols();
  grid_->SetDefaultRenderer(new Renderer(model_));
  grid_->SetRowLabelSize(0);
  grid_->EnableEditing(false);
  grid_->EnableDragColMove(true);
  grid_->EnableGridLines(true);
  grid_->SetCellHighlightPenWidth(0);
  // The totals row: the model's footer cells.
  footer_ = new GridFooter(
      this, grid_, [this] { return model_.columnCount(); },
      [this](int col) {
        // The strip asks by display position, which is turned into the logical id under which the
        // model keeps its cells.
        const GridCell* cell = model_.FindCell(nullptr, model_.ColumnAt(col).id);
        return cell ? *cell : GridCell{};
      });
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(grid_, 1, wxEXPAND);
  sizer->Add(footer_, 0, wxEXPAND);
  SetSizer(sizer);
  // Has to follow the creation of the footer, whose height it also sets.
  SetRowHeight(18, false);

  grid_->Bind(wxEVT_GRID_SELECT_CELL, &TreeGridView::OnSelectCell, this);
  grid_->Bind(wxEVT_GRID_RANGE_SELECTED, &TreeGridView::OnRangeSelected, this);
  grid_->Bind(wxEVT_GRID_CELL_LEFT_CLICK, &TreeGridView::OnCellClick, this);
  grid_->Bind(wxEVT_GRID_LABEL_LEFT_CLICK, &TreeGridView::OnLabelClick, this);
  grid_->Bind(wxEVT_GRID_COL_MOVE, &TreeGridView::OnColMove, this);
  grid_->Bind(wxEVT_GRID_COL_SIZE, &TreeGridView::OnColSize, this);
  grid_->GetGridWindow()->Bind(wxEVT_MOTION, &TreeGridView::OnGridMotion, this);
  RefreshFromModel();
}

TreeGridView::~TreeGridView() = default;

wxWindow* TreeGridView::footer() { return footer_; }

// Compare mode doubles the grid's rows but not the footer: 18 gives rows of 36 and a footer of 22.
void TreeGridView::SetRowHeight(int oneLine, bool compareMode) {
  grid_->SetDefaultRowSize(compareMode ? 2 * oneLine : oneLine, true);
  footer_->SetMinSize(wxSize(-1, oneLine + 4));
  Layout();
  grid_->ForceRefresh();
  footer_->Refresh();
}

// To be called after changes to the model's rows, columns or selection. The size is synced first
// because the column and selection calls below need the new rows and columns to exist in the grid.
void TreeGridView::RefreshFromModel() {
  grid_->BeginBatch();
  SyncGridSize(grid_, table_, rows_, cols_);
  const int cols = cols_;
  for (int p = 0; p < cols; ++p) {
    const GridColumn& c = model_.ColumnAt(p);
    if (c.shown && c.width > 0) {
      grid_->ShowCol(p);
      grid_->SetColSize(p, Shown(c.width));
      grid_->SetColMinimalWidth(p, 10);
    } else {
      // A hidden column stays in the grid, so grid indexes go on matching the model's positions.
      grid_->HideCol(p);
    }
  }
  // The model's selection, as full rows.
  syncing_ = true;
  // Clearing and selecting raise selection events; with `syncing_` set the handlers ignore them,
  // and the model's selection isn't overwritten by a half-built one.
  grid_->ClearSelection();
  for (const RowRange& r : model_.selection()) grid_->SelectBlock(r.first, 0, r.last, cols - 1, true);
  syncing_ = false;
  // Comes after the widths are set, since the wrapping depends on them.
  WrapLabels();
  grid_->EndBatch();
  grid_->ForceRefresh();
  footer_->Refresh();
  UpdateTooltip();
}

// Rounds to the nearest pixel: 90 at scale 1.25 is 112.5 and shows as 113. OnColSize turns that
// back into 90, so the stored width doesn't drift.
int TreeGridView::Shown(int width) const { return static_cast<int>(width * scale_ + 0.5); }

void TreeGridView::SetColumnScale(double scale) {
  scale_ = scale > 0 ? scale : 1.0;
  RefreshFromModel();
}

void TreeGridView::WrapLabels() {
  wxClientDC dc(grid_);
  dc.SetFont(grid_->GetLabelFont());
  const int cols = model_.columnCount();
  labels_.assign(static_cast<std::size_t>(cols), wxString());
  int lines = 1;
  for (int p = 0; p < cols; ++p) {
    wxString label = HeaderCaption(model_.ColumnAt(p));
    const int room = grid_->GetColSize(p) - 8;
    if (dc.GetTextExtent(label).x > room) {
      // The last blank whose first part still fits, else the first blank.
      int cut = -1;
      // When "Total work done" is too wide but "Total work" fits, the cut falls at index 10 and
      // "done" goes to the second line.
      for (std::size_t i = 0; i < label.size(); ++i)
        if (label[i] == ' ' && (cut < 0 || dc.GetTextExtent(label.Left(i)).x <= room)) cut = static_cast<int>(i);
      // A label without a blank, or whose only usable one is its first character, stays on one
      // line. The blank at the cut is replaced by the line break.
      if (cut > 0) {
        label = label.Left(cut) + "\n" + label.Mid(cut + 1);
        lines = 2;
      }
    }
    labels_[static_cast<std::size_t>(p)] = label;
  }
  // One wrapped label raises the header for all columns: a character height of 16 gives 2 * 16 + 8
  // = 40.
  grid_->SetColLabelSize(lines * dc.GetCharHeight() + 8);
}

void TreeGridView::OnGridMotion(wxMouseEvent& event) {
  event.Skip();
  ShowTooltipAt(event.GetPosition());
}

// Rows can change under a resting mouse, which sends no motion event, so the tooltip is worked out
// again after each refresh.
void TreeGridView::UpdateTooltip() {
  wxWindow* window = grid_->GetGridWindow();
  if (!window->IsShownOnScreen()) return;  // no mouse over it, and no place on the screen yet
  const wxPoint point = window->ScreenToClient(wxGetMousePosition());
  // Outside the cells no row is under the mouse: a tooltip set before goes.
  ShowTooltipAt(wxRect(window->GetClientSize()).Contains(point) ? point : wxPoint(-1, -1));
}

void TreeGridView::ShowTooltipAt(const wxPoint& point) {
  if (!rowTooltip) return;
  int x = 0, y = 0;
  // The point is relative to the visible window, but YToRow expects a position in the whole
  // scrolled content.
  grid_->CalcUnscrolledPosition(point.x, point.y, &x, &y);
  const int row = point.y < 0 ? -1 : grid_->YToRow(y);
  const wxString tip = row >= 0 && row < rows_ ? wxString::FromUTF8(rowTooltip(model_.RowAt(row))) : wxString();
  wxWindow* window = grid_->GetGridWindow();
  // The tooltip is touched only when its text changes, not on every mouse move within a row.
  if (tip.empty()) {
    if (window->GetToolTip()) window->UnsetToolTip();
  } else if (window->GetToolTipText() != tip) {
    window->SetToolTip(tip);
  }
}

void TreeGridView::OnSelectCell(wxGridEvent& event) {
  event.Skip();
  if (syncing_) return;
  const int row = event.GetRow();
  model_.SetFocus(model_.RowAt(row));
  if (onFocusChanged) onFocusChanged();
  // The keyboard moves the cursor without selecting: the row it moves to becomes the
  // selection, as a click makes it, so the bottom pages show the row the status bar
  // names. Shift and Ctrl keep extending or toggling the selection as the grid does.
  if (event.ShiftDown() || event.ControlDown()) return;
  CallAfter([this, row] {
    // The event arrives before the cursor has moved, so the decision is made afterwards. By then
    // the row may be gone, the cursor may have gone on, or a click may have selected the row
    // already; in each case nothing is left to do.
    if (syncing_ || row < 0 || row >= grid_->GetNumberRows() || grid_->GetGridCursorRow() != row ||
        grid_->IsInSelection(row, 0))
      return;
    grid_->SelectRow(row);
  });
}

void TreeGridView::SyncSelectionToModel() {
  std::vector<RowRange> ranges;
  // The columns of a block can be ignored because the grid selects whole rows.
  for (const wxGridBlockCoords& b : grid_->GetSelectedBlocks())
    ranges.push_back({b.GetTopRow(), b.GetBottomRow()});
  model_.SetSelection(std::move(ranges));
  if (onSelectionChanged) onSelectionChanged();
}

void TreeGridView::OnRangeSelected(wxGridRangeSelectEvent& event) {
  event.Skip();
  if (syncing_) return;
  // Reads the grid's complete selection once the event has been handled, rather than piecing it
  // together from the event's range.
  CallAfter([this] { SyncSelectionToModel(); });
}

void TreeGridView::OnCellClick(wxGridEvent& event) {
  TreeRow* row = model_.RowAt(event.GetRow());
  const int col = event.GetCol();
  if (row && col >= 0 && col < model_.columnCount() && model_.ColumnAt(col).id == 0 &&
      !row->children().empty()) {
    const wxRect cell = grid_->CellToRect(event.GetRow(), col);
    int x = 0, y = 0;
    grid_->CalcUnscrolledPosition(event.GetPosition().x, event.GetPosition().y, &x, &y);
    // The same sum as in PaintGridCell gives the button's left edge: at depth 1 in a cell at x = 0
    // it is 18, and clicks from 18 to 30 count.
    const int left = cell.x + 2 + DepthOf(row) * kIndent;
    if (x >= left && x < left + kButton + 2) {
      // The flat rows change with this, hence the full refresh. Returning without Skip keeps the
      // click from also selecting the row.
      model_.SetExpanded(row, !row->expanded);
      if (onExpandToggled) onExpandToggled(row);
      RefreshFromModel();
      return;
    }
  }
  event.Skip();
}

// Returns nullptr for an unknown column or one with a plain header; otherwise the caller owns the
// menu.
wxMenu* TreeGridView::BuildFilterMenu(int id) {
  const GridColumn* c = model_.Column(id);
  if (!c || c->header == HeaderKind::Plain) return nullptr;
  auto* menu = new wxMenu;
  menu->Append(kMenuContains, "Contains...");
  menu->Append(kMenuBeginsWith, "Begins with...");
  menu->Append(kMenuEqual, "Equals...");
  if (c->header == HeaderKind::ProgressFilter) {
    menu->AppendSeparator();
    menu->AppendCheckItem(kMenuHideInactive, W(LoadResString(370)))->Check(c->hideInactive);
  }
  menu->AppendSeparator();
  menu->Append(kMenuClear, "Clear filter")->Enable(c->IsFilterActive());
  return menu;
}

void TreeGridView::OnLabelClick(wxGridEvent& event) {
  const int col = event.GetCol();
  // Row -1 marks a click on a column header.
  if (event.GetRow() != -1 || col < 0 || col >= model_.columnCount()) {
    event.Skip();
    return;
  }
  const int id = model_.ColumnAt(col).id;
  std::unique_ptr<wxMenu> menu(BuildFilterMenu(id));
  if (!menu) {
    event.Skip();
    return;
  }
  const int choice = grid_->GetPopupMenuSelectionFromUser(*menu, event.GetPosition());
  GridColumn* c = model_.Column(id);
  // A copy is edited, so asking for one condition keeps the others.
  FilterConditions f = c->filter.conditions();
  auto ask = [&](std::string& target) {
    wxTextEntryDialog dialog(this, W(c->caption), W(c->caption), W(target));
    // Cancelling leaves the old text in place.
    if (dialog.ShowModal() == wxID_OK) target = dialog.GetValue().utf8_str().data();
  };
  switch (choice) {
    case kMenuContains: ask(f.contains); break;
    case kMenuBeginsWith: ask(f.beginsWith); break;
    case kMenuEqual: ask(f.equal); break;
    case kMenuHideInactive: c->hideInactive = !c->hideInactive; break;
    case kMenuClear: c->ResetFilter(); break;
    // Closing the menu without a choice ends here, with no notification and no refresh.
    default: return;
  }
  // The two excluded choices have already changed the column. Writing the copy back after a clear
  // would restore the conditions just removed.
  if (choice != kMenuHideInactive && choice != kMenuClear) c->filter.SetConditions(f);
  // The callback runs before the refresh, so whatever it changes in the model is shown at once.
  if (onFiltersChanged) onFiltersChanged();
  RefreshFromModel();
}

void TreeGridView::OnColMove(wxGridEvent& event) {
  const int col = event.GetCol();
  event.Skip();
  // The grid has moved the column when this runs; take the move over into the model
  // and show the model's order again.
  CallAfter([this, col] {
    // The new position has to be read before ResetColPos discards it. The reset returns the grid
    // to its natural order, and the model carries the move instead: dragging column 4 to position
    // 1 becomes MoveColumn(4, 1). Keeping both would apply the move twice.
    const int to = grid_->GetColPos(col);
    grid_->ResetColPos();
    model_.MoveColumn(col, to);
    RefreshFromModel();
  });
}

void TreeGridView::OnColSize(wxGridSizeEvent& event) {
  event.Skip();
  const int col = event.GetRowOrCol();
  // The model keeps the width without the view's scale, so the dragged width is divided by it and
  // rounded.
  if (col >= 0 && col < model_.columnCount())
    model_.SetColumnWidth(model_.ColumnAt(col).id, static_cast<int>(grid_->GetColSize(col) / scale_ + 0.5));
  // The new width changes the room for the caption, and the footer's cells follow the grid's
  // widths.
  WrapLabels();
  grid_->GetGridColLabelWindow()->Refresh();
  footer_->Refresh();
}
