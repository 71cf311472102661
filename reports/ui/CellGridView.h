#pragma once
// A wxGrid over a virtual table whose cells come from a CellGridSource (the report
// grid and the payout grids): the cells are painted with the tree grid's painters, a
// total row is painted below the grid in step with the columns and the horizontal
// scroll, editable cells open a text editor whose result goes back to the source
// after the editor closed, and check-box columns toggle on a click. Clicks, menus,
// selection, column moves and widths are reported through callbacks. UI thread only.
#include <wx/grid.h>
#include <wx/panel.h>

#include <functional>
#include <string>
#include <vector>

#include "reports/Cells.h"

class GridFooter;

class CellGridSource {
 public:
  virtual ~CellGridSource() = default;
  virtual int RowCount() const = 0;
  virtual int ColumnCount() const = 0;
  // Row -1 is the total row.
  virtual GridCell CellAt(int row, int col) const = 0;
  virtual std::string ColumnLabel(int col) const = 0;
  // 0 hides the column.
  virtual int ColumnWidth(int col) const = 0;
  virtual bool HasTotalRow() const { return false; }
  virtual bool IsEditable(int, int) const { return false; }
  // The text an editor starts with.
  virtual std::string EditText(int row, int col) const { return CellText(CellAt(row, col)); }
  virtual void CellEdited(int, int, const std::string&) {}
  // A check-box column (drawn as a box, toggled on a click).
  virtual bool IsCheckColumn(int) const { return false; }
  virtual bool IsChecked(int, int) const { return false; }
  virtual void CheckToggled(int, int) {}
  // A row's background; 0 = the grid's.
  virtual unsigned RowBackground(int) const { return 0; }
  // Text columns are left-aligned, values right-aligned.
  virtual bool IsLeftAligned(int col) const;
};

// The percentage by which default column widths grow for the window's font.
int WidthScale(wxWindow* window);

class CellGridView : public wxPanel {
 public:
  CellGridView(wxWindow* parent, CellGridSource& source, bool columnMoves);

  // Reads rows, columns, widths and labels from the source again; the selection is
  // set to `selection` (rows).
  void RefreshFromSource(const std::vector<int>& selection = {});
  // Repaints the cells without changing rows or columns.
  void RepaintCells();
  void SetEditing(bool on);

  wxGrid* grid() { return grid_; }
  // The total row under the grid; null without one.
  wxWindow* totalRow();
  // The selected rows, ascending.
  std::vector<int> SelectedRows() const;

  std::function<void(const std::vector<int>&)> onSelectionChanged;
  std::function<void(int row)> onFocusChanged;
  // A right click (or the menu key): row -1 on the header; `at` in grid coordinates.
  std::function<void(int row, int col, const wxPoint& at, bool header)> onContextMenu;
  std::function<void()> onCopyKey;
  // The user dropped column `from` at position `to` (its new position).
  std::function<void(int from, int to)> onColumnMoved;
  std::function<void(int col, int width)> onColumnResized;

 private:
  class Table;
  class Renderer;
  void SyncSelection();

  CellGridSource& source_;
  wxGrid* grid_ = nullptr;
  Table* table_ = nullptr;
  GridFooter* footer_ = nullptr;
  int rows_ = 0;
  int cols_ = 0;
  bool syncing_ = false;
  bool editing_ = false;
};
