/*
 * Shows a CellGridSource in a wxGrid without keeping a copy of it: the table, the renderer and the
 * total row ask the source again for each text, colour and check state. User actions travel the
 * other way, to the source for edits and check clicks and to the on... callbacks for the rest,
 * often through CallAfter so that the grid has finished its own event first. The grid knows only
 * the row and column counts it was last told, so RefreshFromSource has to run after the source's
 * shape or widths change, while RepaintCells is enough for changed values.
 */
#include "reports/ui/CellGridView.h"

#include <wx/dcclient.h>
#include <wx/control.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <algorithm>

#include "reports/TreeGridView.h"

namespace {

wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

// Takes the colour as 0xRRGGBB: 0xFF8000 gives red 255, green 128, blue 0.
wxColour FromRgb(unsigned rgb) { return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

void PaintCheckBox(wxWindow* window, wxDC& dc, const wxRect& rect, bool checked) {
  const wxSize box = wxRendererNative::Get().GetCheckBoxSize(window);
  const wxRect r(rect.x + (rect.width - box.x) / 2, rect.y + (rect.height - box.y) / 2, box.x, box.y);
  wxRendererNative::Get().DrawCheckBox(window, dc, r, checked ? static_cast<int>(wxCONTROL_CHECKED) : 0);
}

// Header labels that do not fit end in "..." rather than being cut at both sides.
class EllipsizingHeader : public wxGridColumnHeaderRendererDefault {
 public:
  void DrawLabel(const wxGrid& grid, wxDC& dc, const wxString& value, const wxRect& rect, int horizAlign,
                 int vertAlign, int textOrientation) const override {
    // Leaves 6 pixels of the column for margins; the floor of 8 keeps the width positive in a very
    // narrow column.
    const wxString text = wxControl::Ellipsize(value, dc, wxELLIPSIZE_END, std::max(rect.width - 6, 8));
    wxGridColumnHeaderRendererDefault::DrawLabel(grid, dc, text, rect, horizAlign, vertAlign, textOrientation);
  }
};

// Gives one shared header renderer to all columns; it is returned by reference, so it has to live
// as long as the provider.
class HeaderProvider : public wxGridCellAttrProvider {
 public:
  const wxGridColumnHeaderRenderer& GetColumnHeaderRenderer(int) override { return header_; }

 private:
  EllipsizingHeader header_;
};

}  // namespace

bool CellGridSource::IsLeftAligned(int) const { return false; }

// Returns a percentage, never below 100: ten digits 60 pixels wide give 100, 90 pixels wide give
// 150.
int WidthScale(wxWindow* window) {
  // The default widths were chosen for a font whose digits are 6 pixels wide.
  return std::max(100, window->GetTextExtent("0123456789").x * 10 / 6);
}

// ---- the virtual table ----

class CellGridView::Table : public wxGridTableBase {
 public:
  Table(CellGridView& view, CellGridSource& source) : view_(view), source_(source) {}
  int GetNumberRows() override { return source_.RowCount(); }
  int GetNumberCols() override { return source_.ColumnCount(); }
  wxString GetValue(int row, int col) override {
    // The source may already have shrunk while the grid still has its old counts, so indexes are
    // checked against the source.
    if (row < 0 || row >= source_.RowCount() || col < 0 || col >= source_.ColumnCount()) return {};
    return W(source_.EditText(row, col));
  }
  // The editor's result goes to the source once the editor has closed: the source may
  // add or remove rows.
  void SetValue(int row, int col, const wxString& value) override {
    const std::string text = value.utf8_string();
    // The text is captured by value, and the indexes are checked again when the call runs, as the
    // source can have changed in between.
    view_.CallAfter([this, row, col, text] {
      if (row < source_.RowCount() && col < source_.ColumnCount()) source_.CellEdited(row, col, text);
    });
  }
  bool IsEmptyCell(int, int) override { return false; }
  wxString GetColLabelValue(int col) override {
    return col >= 0 && col < source_.ColumnCount() ? W(source_.ColumnLabel(col)) : wxString();
  }
  // The grid as a whole allows editing, so this decides cell by cell. Check columns stay read-only
  // because a click toggles them, without an editor. The new attribute's reference passes to the
  // caller.
  wxGridCellAttr* GetAttr(int row, int col, wxGridCellAttr::wxAttrKind) override {
    auto* attr = new wxGridCellAttr;
    const bool editable = view_.editing_ && row >= 0 && row < source_.RowCount() && col >= 0 &&
                          col < source_.ColumnCount() && source_.IsEditable(row, col) &&
                          !source_.IsCheckColumn(col);
    attr->SetReadOnly(!editable);
    return attr;
  }

 private:
  CellGridView& view_;
  CellGridSource& source_;
};

// ---- painting ----

class CellGridView::Renderer : public wxGridCellRenderer {
 public:
  explicit Renderer(CellGridSource& source) : source_(source) {}
  void Draw(wxGrid& grid, wxGridCellAttr&, wxDC& dc, const wxRect& rect, int row, int col,
            bool isSelected) override {
    if (row >= source_.RowCount() || col >= source_.ColumnCount()) return;
    dc.SetFont(grid.GetDefaultCellFont());
    // 0 means the row has no colour of its own, so pure black cannot be used as a row background.
    const unsigned background = source_.RowBackground(row);
    CellPaintContext ctx;
    ctx.selected = isSelected;
    const GridCell cell = source_.CellAt(row, col);
    if (source_.IsCheckColumn(col)) {
      // An empty cell lays down the normal or selected background; the row colour and then the box
      // go over it.
      PaintGridCell(dc, rect, GridCell{}, ctx);
      if (background && !isSelected) {
        dc.SetBrush(wxBrush(FromRgb(background)));
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.DrawRectangle(rect);
      }
      PaintCheckBox(grid.GetGridWindow(), dc, rect, source_.IsChecked(row, col));
      return;
    }
    // Selected rows skip their own colour, so the selection stays visible on coloured rows.
    if (!background || isSelected) {
      PaintGridCell(dc, rect, cell, ctx);
      return;
    }
    // Keeps a long text from running into the neighbouring cell.
    wxDCClipper clip(dc, rect);
    dc.SetBrush(wxBrush(FromRgb(background)));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(rect);
    wxRect text = rect;
    text.Deflate(3, 0);
    dc.SetTextForeground(TextColourOf(CellColour(cell)));
    const bool left = std::holds_alternative<TextCell>(cell) || source_.IsLeftAligned(col);
    dc.DrawLabel(W(CellText(cell)), text, (left ? wxALIGN_LEFT : wxALIGN_RIGHT) | wxALIGN_CENTER_VERTICAL);
  }
  wxSize GetBestSize(wxGrid&, wxGridCellAttr&, wxDC&, int, int) override { return wxSize(60, 20); }
  wxGridCellRenderer* Clone() const override { return new Renderer(source_); }

 private:
  CellGridSource& source_;
};

// ---- the view ----

CellGridView::CellGridView(wxWindow* parent, CellGridSource& source, bool columnMoves)
    : wxPanel(parent, wxID_ANY), source_(source) {
  grid_ = new wxGrid(this, wxID_ANY);
  table_ = new Table(*this, source_);
  table_->SetAttrProvider(new HeaderProvider);
  // Passing true hands the table to the grid, which deletes it.
  grid_->SetTable(table_, true, wxGrid::wxGridSelectRows);
  grid_->SetDefaultRenderer(new Renderer(source_));
  grid_->SetRowLabelSize(0);
  grid_->SetColLabelSize(22);
  grid_->SetDefaultRowSize(20, true);
  grid_->EnableDragColMove(columnMoves);
  grid_->EnableDragRowSize(false);
  grid_->SetCellHighlightPenWidth(0);
  grid_->SetCellHighlightROPenWidth(0);
  grid_->EnableEditing(true);
  grid_->SetColLabelAlignment(wxALIGN_CENTER, wxALIGN_CENTER);
  // The grid took these counts in SetTable; starting from them, SyncGridSize reports only later
  // differences.
  rows_ = table_->GetNumberRows();
  cols_ = table_->GetNumberCols();
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(grid_, 1, wxEXPAND);
  // The footer asks for its cells as row -1, so a source with a total row must answer CellAt for
  // that row.
  if (source_.HasTotalRow()) {
    footer_ = new GridFooter(
        this, grid_, [this] { return source_.ColumnCount(); }, [this](int col) { return source_.CellAt(-1, col); });
    footer_->SetMinSize(wxSize(-1, 22));
    sizer->Add(footer_, 0, wxEXPAND);
  }
  SetSizer(sizer);

  grid_->Bind(wxEVT_GRID_SELECT_CELL, [this](wxGridEvent& e) {
    e.Skip();
    if (!syncing_ && onFocusChanged) onFocusChanged(e.GetRow());
  });
  grid_->Bind(wxEVT_GRID_RANGE_SELECTED, [this](wxGridRangeSelectEvent& e) {
    e.Skip();
    // syncing_ is tested now, not in the deferred call, because RefreshFromSource has cleared it
    // again by then.
    if (!syncing_) CallAfter([this] { SyncSelection(); });
  });
  grid_->Bind(wxEVT_GRID_CELL_LEFT_CLICK, [this](wxGridEvent& e) {
    e.Skip();
    const int row = e.GetRow(), col = e.GetCol();
    if (col >= 0 && source_.IsCheckColumn(col) && editing_)
      CallAfter([this, row, col] {
        if (row < source_.RowCount()) source_.CheckToggled(row, col);
      });
  });
  grid_->Bind(wxEVT_GRID_CELL_RIGHT_CLICK, [this](wxGridEvent& e) {
    const int row = e.GetRow(), col = e.GetCol();
    // A right click inside the selection keeps all its rows; one outside selects the clicked row
    // first. The selection is reported at once, so the owner knows it before the menu opens.
    if (row >= 0 && !grid_->IsInSelection(row, 0)) {
      grid_->SelectRow(row);
      grid_->SetGridCursor(row, std::max(col, 0));
      SyncSelection();
    }
    if (onContextMenu) onContextMenu(row, col, e.GetPosition(), false);
  });
  grid_->Bind(wxEVT_GRID_LABEL_RIGHT_CLICK, [this](wxGridEvent& e) {
    if (e.GetRow() == -1 && onContextMenu) onContextMenu(-1, e.GetCol(), e.GetPosition(), true);
  });
  grid_->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
    // Returns without Skip, so the grid does not handle the copy key as well.
    if (e.ControlDown() && (e.GetKeyCode() == 'C' || e.GetKeyCode() == WXK_INSERT)) {
      if (onCopyKey) onCopyKey();
      return;
    }
    if (e.GetKeyCode() == WXK_MENU || (e.ShiftDown() && e.GetKeyCode() == WXK_F10)) {
      const int row = grid_->GetGridCursorRow(), col = grid_->GetGridCursorCol();
      if (onContextMenu && row >= 0) {
        const wxRect r = grid_->CellToRect(row, std::max(col, 0));
        // CellToRect ignores scrolling and the header. With a 22 pixel header, a cell at y 100 and
        // the grid scrolled down by 60, the menu opens at 22 + 100 - 60 = 62.
        wxPoint at = grid_->GetGridWindow()->GetPosition() + r.GetPosition();
        at = grid_->CalcScrolledPosition(at);
        onContextMenu(row, col, at, false);
      }
      return;
    }
    e.Skip();
  });
  grid_->Bind(wxEVT_GRID_COL_MOVE, [this](wxGridEvent& e) {
    const int col = e.GetCol();
    e.Skip();
    // The event comes before the grid moves the column, so the new position is read later, and
    // before ResetColPos wipes it. The reset keeps grid column i equal to source column i; the
    // reordering itself is left to onColumnMoved. Dragging column 2 to the front reports (2, 0).
    CallAfter([this, col] {
      const int to = grid_->GetColPos(col);
      grid_->ResetColPos();
      if (onColumnMoved) onColumnMoved(col, to);
    });
  });
  grid_->Bind(wxEVT_GRID_COL_SIZE, [this](wxGridSizeEvent& e) {
    e.Skip();
    const int col = e.GetRowOrCol();
    if (col >= 0 && onColumnResized) onColumnResized(col, grid_->GetColSize(col));
    if (footer_) footer_->Refresh();
  });
  RefreshFromSource();
}

wxWindow* CellGridView::totalRow() { return footer_; }

void CellGridView::SetEditing(bool on) {
  editing_ = on;
  grid_->ForceRefresh();
}

void CellGridView::RefreshFromSource(const std::vector<int>& selection) {
  // Closes the editor while its cell still exists in the grid; a changed value goes through
  // Table::SetValue and so reaches the source after this refresh.
  if (grid_->IsCellEditControlEnabled()) grid_->DisableCellEditControl();
  grid_->BeginBatch();
  SyncGridSize(grid_, table_, rows_, cols_);
  const int rows = rows_, cols = cols_;
  for (int c = 0; c < cols; ++c) {
    const int width = source_.ColumnWidth(c);
    // A width of 0 or less hides the column; a hidden one is shown again before it gets its size.
    if (width > 0) {
      grid_->ShowCol(c);
      grid_->SetColSize(c, width);
      grid_->SetColMinimalWidth(c, 10);
    } else {
      grid_->HideCol(c);
    }
  }
  // Clearing and selecting rows fire the same events as the user does; the flag keeps them from
  // being reported back. Rows beyond the new count are dropped.
  syncing_ = true;
  grid_->ClearSelection();
  for (int r : selection)
    if (r >= 0 && r < rows) grid_->SelectRow(r, true);
  syncing_ = false;
  grid_->EndBatch();
  grid_->ForceRefresh();
  if (footer_) footer_->Refresh();
}

void CellGridView::RepaintCells() {
  grid_->ForceRefresh();
  if (footer_) footer_->Refresh();
}

std::vector<int> CellGridView::SelectedRows() const {
  std::vector<int> rows;
  // Blocks can come in any order or overlap: 3-5 and 2-4 end up as 2, 3, 4, 5, each once.
  for (const wxGridBlockCoords& b : grid_->GetSelectedBlocks())
    for (int r = b.GetTopRow(); r <= b.GetBottomRow(); ++r) rows.push_back(r);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

void CellGridView::SyncSelection() {
  if (onSelectionChanged) onSelectionChanged(SelectedRows());
}
