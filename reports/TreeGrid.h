#pragma once
// The tree grid as a model without windows: rows in a tree (each bound to the caller's
// item), the flat list of the rows shown, the columns (a table of logical ids 0-40,
// their display order, widths, shown and compare flags, header filters), the saved
// layout text and sort order, a stable sort within each parent, the selection as
// sorted disjoint ranges of flat rows, and the cells of every row with the footer as
// the row nullptr. A wx view shows this model; the account list and the report grids
// build on it.
//
// Row handles (TreeRow*) stay valid until their row is removed. Flat indexes change
// whenever rows are added, removed, hidden, expanded or sorted.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reports/Cells.h"

inline constexpr int kColumnIdCount = 41;  // logical ids 0..40

// One entry of a view's constant column table.
struct ColumnDef {
  int id;
  int width;    // default width in pixels
  bool shown;   // shown by default
  int caption;  // string id; 0 = the statistic column's caption
};

// Header cells: plain, a text filter, or the tree column's filter with its extra
// "Hide inactive programs" item.
enum class HeaderKind { Plain, Filter, ProgressFilter };

struct SortKey {
  int column;  // logical id
  bool ascending;
  friend bool operator==(const SortKey&, const SortKey&) = default;
};
using SortOrder = std::vector<SortKey>;

// The holder of the grid's sort order; it sorts nothing. An order is accepted only when
// no two entries have the same column and direction; the holder hands out copies.
class CMyTreeGridDataProvider {
 public:
  bool SetSortOrder(const SortOrder& order);
  SortOrder GetSortOrder() const { return order_; }

 private:
  SortOrder order_;
};

struct GridColumn {
  int id = 0;
  int width = 0;  // current width; 0 while hidden
  int defaultWidth = 0;
  bool shown = false;
  std::string caption;
  HeaderKind header = HeaderKind::Plain;
  CCellFilter filter;
  bool hideInactive = false;  // ProgressFilter only

  // The text filter is set, or (tree column) "Hide inactive programs" is on.
  bool IsFilterActive() const;
  void ResetFilter();
};

class TreeRow {
 public:
  TreeRow* parent() const { return parent_; }
  const std::vector<std::unique_ptr<TreeRow>>& children() const { return children_; }
  void* item = nullptr;   // the caller's item shown by the row
  bool expanded = true;
  bool hidden = false;    // set through TreeGridModel::SetHidden
  bool groupStyle = false;  // grey background, bold name
  int flatIndex() const { return flat_; }  // -1 when not shown

  // The cell of a logical column, created empty on first use.
  GridCell& Cell(int id);
  const GridCell* FindCell(int id) const;

 private:
  friend class TreeGridModel;
  TreeRow* parent_ = nullptr;
  std::vector<std::unique_ptr<TreeRow>> children_;
  std::vector<std::pair<int, GridCell>> cells_;
  int flat_ = -1;
};

struct RowRange {
  int first;
  int last;  // inclusive
  friend bool operator==(const RowRange&, const RowRange&) = default;
};

// Sorted, disjoint, non-adjacent ranges; overlapping or touching ranges are merged and
// empty ones dropped.
std::vector<RowRange> NormaliseRanges(std::vector<RowRange> ranges);

class TreeGridModel {
 public:
  TreeGridModel();

  // ---- columns ----

  // Sets the columns to the table, in table order, at their defaults; clears the
  // compare flags.
  void SetColumns(std::span<const ColumnDef> table);
  // The saved layout (setting 124) and sort order (setting 125) over the table: pairs
  // "id,width;compare" after "2,n". Reading stops at the end of the tokens and after n
  // pairs; ids outside the table or already taken are skipped; the saved columns take
  // the last positions in their saved order, the others the first ones in table order
  // (hidden unless shown by default). Column 0 is always shown (a width below 10 gives
  // 180). A layout not starting with 2 gives the defaults. The sort order is applied
  // to the data provider; an id without a column, a repeated column, an empty last
  // token and half a pair are skipped.
  void ApplyColumnLayout(std::span<const ColumnDef> table, std::string_view layout,
                         std::string_view sort);
  // "2,<count>" then ",id,width;flag" per position, and "id,asc," per sort key.
  std::string SaveColumnLayout() const;
  std::string SaveSortOrder() const;

  int columnCount() const { return static_cast<int>(columns_.size()); }
  // Column at a display position.
  const GridColumn& ColumnAt(int position) const { return columns_.at(position); }
  GridColumn& ColumnAt(int position) { return columns_.at(position); }
  // The column of a logical id, or nullptr.
  GridColumn* Column(int id);
  const GridColumn* Column(int id) const;
  // Forward: the position of a logical id (-1 when none); backward: the logical id at
  // a position (-1 when none).
  int MapColumn(int value, bool forward) const;
  bool IsShown(int id) const;
  // Shows a hidden column at its default width (10..1000) or hides a shown one; column
  // 0 is never hidden. Returns the new shown state.
  bool ToggleColumn(int id);
  // The column at position `from` moves to position `to`; the columns in between move
  // one step toward `from`.
  void MoveColumn(int from, int to);
  // The widths of the shown columns, by position (a view's column resize).
  void SetColumnWidth(int id, int width);

  // The "Show Columns" menu: one item per table entry but column 0, in table order:
  // command 10000 + id, the caption, checked when shown. The "Compare Columns" menu:
  // the statistic columns (20-40) of the table, command 10100 + id, checked by flag.
  struct MenuItem {
    int command;
    std::string text;
    bool checked;
  };
  std::vector<MenuItem> ColumnMenuItems() const;
  std::vector<MenuItem> CompareMenuItems() const;

  bool CompareFlag(int id) const;
  void SetCompareFlag(int id, bool on);

  CMyTreeGridDataProvider& dataProvider() { return provider_; }
  const CMyTreeGridDataProvider& dataProvider() const { return provider_; }

  // ---- rows ----

  TreeRow* root() { return root_.get(); }
  const TreeRow* root() const { return root_.get(); }
  TreeRow* AppendRow(TreeRow* parent, void* item = nullptr);
  // Removes the row and everything below it; the selection and focus are cleared of it.
  void RemoveRow(TreeRow* row);
  void SetHidden(TreeRow* row, bool hidden);
  void SetExpanded(TreeRow* row, bool expanded);
  // Expands every ancestor of the row.
  void EnsureVisible(TreeRow* row);
  bool HasRows() const { return !root_->children_.empty(); }

  // The rows shown, in display order.
  const std::vector<TreeRow*>& FlatRows() const;
  TreeRow* RowAt(int flatIndex) const;
  int FlatIndexOf(const TreeRow* row) const;

  // ---- cells ----

  // nullptr addresses the footer.
  GridCell& Cell(TreeRow* row, int id);
  const GridCell* FindCell(const TreeRow* row, int id) const;
  // Reports a changed cell to the view (which repaints only that cell).
  void InvalidateCell(const TreeRow* row, int id);
  std::function<void(const TreeRow*, int)> onCellInvalidated;

  // ---- sorting ----

  // Stable sort of the row's children by the order; with `recursive` also below them.
  void SortChildren(TreeRow* parent, const SortOrder& order, bool recursive);

  // ---- filters ----

  // Logical ids of the columns whose header filter is active, by position.
  std::vector<int> ActiveFilterColumns() const;
  // The column's active text filter rejects the row's cell there (no cell: not).
  bool FilterRejects(const TreeRow* row, int id) const;

  // ---- selection and focus ----

  const std::vector<RowRange>& selection() const;
  void SetSelection(std::vector<RowRange> ranges);
  void AddSelection(RowRange range);
  void ClearSelection() { SetSelection({}); }
  bool IsSelected(int flatIndex) const;
  // The selected rows in display order.
  std::vector<TreeRow*> SelectedRows() const;
  TreeRow* focus() const { return focus_; }
  void SetFocus(TreeRow* row) { focus_ = row; }

 private:
  void MarkFlatDirty() { flatDirty_ = true; }
  void RebuildMap();

  std::vector<GridColumn> columns_;
  std::array<int, kColumnIdCount> map_;
  std::array<bool, kColumnIdCount> compare_{};
  std::vector<ColumnDef> table_;
  CMyTreeGridDataProvider provider_;

  std::unique_ptr<TreeRow> root_;
  std::vector<std::pair<int, GridCell>> footer_;
  mutable std::vector<TreeRow*> flat_;
  mutable bool flatDirty_ = true;
  mutable std::vector<RowRange> selection_;
  TreeRow* focus_ = nullptr;
};

// Compare commands over several views: toggling a statistic column's flag in all
// views; compare mode stays on when it was on, or turns on when the flag was turned
// on. Returns the new compare mode.
bool ToggleCompareColumn(std::span<TreeGridModel* const> views, int id, bool compareMode);
// "Set All" / "Clear All": the flags of columns 20-40 in all views; returns the mode.
bool SetAllCompareColumns(std::span<TreeGridModel* const> views, bool on);

// Row height for the statistics font: height + 4 for a non-negative font height, else
// the measured height of "Yg" + 1; doubled in compare mode.
int GetRowHeightForFont(const FontDescription& font, int measuredTextHeight, bool compareMode);
