#pragma once
// The thin wx view of a TreeGridModel: a wxGrid over a virtual table (grid column i is
// the model's display position i), tree lines and expanders in the tree column, state
// icons, one- and two-line statistics cells, a footer strip painted below the grid in
// step with the column widths and the horizontal scroll, and a filter menu on the
// headers of filter columns. All logic stays in the model; the view reads it, and
// reports clicks, selection and focus back to it.
//
// The cell painters are free functions over (wxDC, rect, cell) so the grid's renderer
// and the footer share them; the footer strip and the table-size sync serve the other
// cell grids too. UI thread only.
#include <wx/grid.h>
#include <wx/menu.h>
#include <wx/panel.h>

#include <functional>
#include <string>
#include <vector>

#include "reports/TreeGrid.h"

// What a painter needs to know besides the cell.
struct CellPaintContext {
  bool treeColumn = false;   // indent, expander and state icon
  int depth = 0;             // 0 for top-level rows
  bool hasChildren = false;
  bool expanded = false;
  bool selected = false;
  bool groupStyle = false;   // grey background, bold name
  bool footer = false;
};

// Fills the rectangle's background and paints the cell's text the way it is shown.
void PaintGridCell(wxDC& dc, const wxRect& rect, const GridCell& cell, const CellPaintContext& ctx);
// The colour of a text colour class; Default gives the window text colour.
wxColour TextColourOf(TextColour colour);
// The state icons: from the icons given to SetStateIcons, else drawn as small glyphs.
void PaintStateIcon(wxDC& dc, const wxRect& rect, int icon);
// The state icons of every tree grid view (the 14 icons cut from the strip chosen for
// the screen's DPI); empty: the glyphs. Their width sets the icon space in the tree column.
void SetStateIcons(std::vector<wxBitmap> icons);

// Tells the grid how many rows and columns its table gained or lost since it had
// `rows` x `cols`, and sets both to the table's counts.
void SyncGridSize(wxGrid* grid, wxGridTableBase* table, int& rows, int& cols);

// A total row under a grid, painted in step with the grid's column order, widths and
// horizontal scroll (it repaints itself when the grid scrolls): each shown column's
// cell from `cellAt` (a grid column index) as a footer cell. Columns from
// `columnCount()` on are left out.
class GridFooter : public wxWindow {
 public:
  GridFooter(wxWindow* parent, wxGrid* grid, std::function<int()> columnCount,
             std::function<GridCell(int col)> cellAt);

 private:
  void OnPaint(wxPaintEvent&);
  void OnGridScroll(wxScrollWinEvent& event);

  wxGrid* grid_;
  std::function<int()> columnCount_;
  std::function<GridCell(int col)> cellAt_;
};

class TreeGridView : public wxPanel {
 public:
  TreeGridView(wxWindow* parent, TreeGridModel& model);
  ~TreeGridView() override;

  // Reads rows, columns, widths and captions from the model again.
  void RefreshFromModel();
  // Row height for one line; doubled in compare mode.
  void SetRowHeight(int oneLine, bool compareMode);
  // Shown widths are the model's widths times `scale` (for a font larger than the one
  // the widths were chosen for); a width the user drags is stored divided by it.
  void SetColumnScale(double scale);

  wxGrid* grid() { return grid_; }
  wxWindow* footer();
  // The filter menu of a column's header (nullptr for a plain header): text filter
  // items, "Hide inactive programs" for the tree column, "Clear filter".
  wxMenu* BuildFilterMenu(int id);

  std::function<void()> onSelectionChanged;
  std::function<void()> onFocusChanged;
  std::function<void()> onFiltersChanged;
  std::function<void(TreeRow*)> onExpandToggled;
  // The tooltip of the row under the mouse ("" for none).
  std::function<std::string(const TreeRow*)> rowTooltip;
  // Asks rowTooltip again for the row under the mouse (its state, or the row there,
  // changed while the mouse stood still); the view does so after each refresh.
  void UpdateTooltip();

 private:
  class Table;
  class Renderer;
  void OnSelectCell(wxGridEvent& event);
  void OnRangeSelected(wxGridRangeSelectEvent& event);
  void OnCellClick(wxGridEvent& event);
  void OnLabelClick(wxGridEvent& event);
  void OnColMove(wxGridEvent& event);
  void OnColSize(wxGridSizeEvent& event);
  void OnGridMotion(wxMouseEvent& event);
  void ShowTooltipAt(const wxPoint& point);
  void SyncSelectionToModel();
  // Header captions that do not fit their column break at a blank onto a second line.
  void WrapLabels();
  int Shown(int width) const;

  TreeGridModel& model_;
  wxGrid* grid_ = nullptr;
  GridFooter* footer_ = nullptr;
  Table* table_ = nullptr;
  int rows_ = 0;
  int cols_ = 0;
  bool syncing_ = false;
  double scale_ = 1.0;
  std::vector<wxString> labels_;
};
