#include "reports/TreeGrid.h"

#include <algorithm>
#include <set>

#include "db/Numbers.h"
#include "db/StatRow.h"
#include "db/TextUtil.h"
#include "reports/Formatting.h"

namespace {

constexpr int kMinWidth = 10;
constexpr int kMaxShownWidth = 1000;
constexpr int kProgramWidth = 180;

bool ValidId(int id) { return id >= 0 && id < kColumnIdCount; }

std::vector<std::string> SplitTokens(std::string_view text) {
  std::vector<std::string> out;
  std::string rest(text);
  while (!rest.empty()) out.push_back(CutToken(rest, ','));
  return out;
}

const GridCell kEmptyCell;

}  // namespace

// ---- data provider ----

bool CMyTreeGridDataProvider::SetSortOrder(const SortOrder& order) {
  for (std::size_t i = 0; i < order.size(); ++i)
    for (std::size_t j = i + 1; j < order.size(); ++j)
      if (order[i] == order[j]) return false;
  order_ = order;
  return true;
}

// ---- columns ----

bool GridColumn::IsFilterActive() const {
  return header != HeaderKind::Plain &&
         (filter.IsActive() || (header == HeaderKind::ProgressFilter && hideInactive));
}

void GridColumn::ResetFilter() {
  filter.Reset();
  hideInactive = false;
}

// ---- rows ----

GridCell& TreeRow::Cell(int id) {
  for (auto& [cid, cell] : cells_)
    if (cid == id) return cell;
  return cells_.emplace_back(id, GridCell{}).second;
}

const GridCell* TreeRow::FindCell(int id) const {
  for (const auto& [cid, cell] : cells_)
    if (cid == id) return &cell;
  return nullptr;
}

std::vector<RowRange> NormaliseRanges(std::vector<RowRange> ranges) {
  std::erase_if(ranges, [](const RowRange& r) { return r.last < r.first; });
  std::sort(ranges.begin(), ranges.end(),
            [](const RowRange& a, const RowRange& b) { return a.first < b.first; });
  std::vector<RowRange> out;
  for (const RowRange& r : ranges) {
    if (!out.empty() && static_cast<long long>(r.first) <= static_cast<long long>(out.back().last) + 1)
      out.back().last = std::max(out.back().last, r.last);
    else
      out.push_back(r);
  }
  return out;
}

TreeGridModel::TreeGridModel() : root_(std::make_unique<TreeRow>()) { map_.fill(-1); }

void TreeGridModel::RebuildMap() {
  map_.fill(-1);
  for (std::size_t p = 0; p < columns_.size(); ++p) map_[columns_[p].id] = static_cast<int>(p);
}

void TreeGridModel::SetColumns(std::span<const ColumnDef> table) {
  ApplyColumnLayout(table, {}, {});
}

void TreeGridModel::ApplyColumnLayout(std::span<const ColumnDef> table, std::string_view layout,
                                      std::string_view sort) {
  table_.assign(table.begin(), table.end());
  const int count = static_cast<int>(table.size());
  compare_.fill(false);
  auto inTable = [&](int id) {
    return ValidId(id) && std::any_of(table.begin(), table.end(),
                                      [&](const ColumnDef& d) { return d.id == id; });
  };

  // Pairs taken from the layout, in saved order.
  struct Taken {
    int id;
    int width;
  };
  std::vector<Taken> taken;
  std::set<int> takenIds;
  const std::vector<std::string> tokens = SplitTokens(layout);
  if (!tokens.empty() && ParseIntPrefix(tokens[0]) == 2 && tokens.size() >= 2) {
    const long long n = ParseInt64Prefix(tokens[1]);
    for (std::size_t i = 2; i + 1 < tokens.size() && static_cast<long long>(taken.size()) < n &&
                            static_cast<int>(taken.size()) < count;
         i += 2) {
      const int id = ParseIntPrefix(tokens[i]);
      if (!inTable(id) || takenIds.count(id)) continue;
      std::string value = tokens[i + 1];
      const std::size_t semi = value.find(';');
      const int width = ParseIntPrefix(std::string_view(value).substr(0, semi));
      const bool flag =
          semi == std::string::npos || ParseIntPrefix(std::string_view(value).substr(semi + 1)) != 0;
      compare_[id] = flag;
      taken.push_back({id, width});
      takenIds.insert(id);
    }
  }

  columns_.clear();
  auto make = [&](const ColumnDef& d, int width) {
    GridColumn c;
    c.id = d.id;
    c.defaultWidth = d.width;
    c.caption = GetStatFieldCaption(d.id, d.caption);
    if (d.id == 0 && width < kMinWidth) width = kProgramWidth;
    if (width > 0) {
      c.shown = true;
      c.width = std::max(width, kMinWidth);
    }
    return c;
  };
  for (const ColumnDef& d : table)
    if (!takenIds.count(d.id)) columns_.push_back(make(d, d.shown ? d.width : 0));
  for (const Taken& t : taken) {
    const ColumnDef& d = *std::find_if(table.begin(), table.end(),
                                       [&](const ColumnDef& x) { return x.id == t.id; });
    columns_.push_back(make(d, t.width));
  }
  RebuildMap();

  SortOrder order;
  const std::vector<std::string> sortTokens = SplitTokens(sort);
  for (std::size_t i = 0; i + 1 < sortTokens.size(); i += 2) {
    if (sortTokens[i + 1].empty() && i + 2 == sortTokens.size()) break;
    const int id = ParseIntPrefix(sortTokens[i]);
    if (!ValidId(id) || map_[id] < 0) continue;
    if (std::any_of(order.begin(), order.end(), [&](const SortKey& k) { return k.column == id; }))
      continue;
    order.push_back({id, ParseIntPrefix(sortTokens[i + 1]) != 0});
  }
  provider_.SetSortOrder(order);
}

std::string TreeGridModel::SaveColumnLayout() const {
  std::string out = "2," + IntToString(columnCount());
  for (const GridColumn& c : columns_) {
    out += "," + IntToString(c.id) + "," + IntToString(c.shown ? c.width : 0) + ";" +
           (compare_[c.id] ? "1" : "0");
  }
  return out;
}

std::string TreeGridModel::SaveSortOrder() const {
  std::string out;
  for (const SortKey& k : provider_.GetSortOrder())
    out += IntToString(k.column) + "," + (k.ascending ? "1" : "0") + ",";
  return out;
}

GridColumn* TreeGridModel::Column(int id) {
  return ValidId(id) && map_[id] >= 0 ? &columns_[map_[id]] : nullptr;
}

const GridColumn* TreeGridModel::Column(int id) const {
  return ValidId(id) && map_[id] >= 0 ? &columns_[map_[id]] : nullptr;
}

int TreeGridModel::MapColumn(int value, bool forward) const {
  if (forward) return ValidId(value) ? map_[value] : -1;
  for (int id = 0; id < kColumnIdCount; ++id)
    if (map_[id] == value && value >= 0) return id;
  return -1;
}

bool TreeGridModel::IsShown(int id) const {
  const GridColumn* c = Column(id);
  return c && c->shown;
}

bool TreeGridModel::ToggleColumn(int id) {
  GridColumn* c = Column(id);
  if (!c) return false;
  if (id == 0) return true;
  c->shown = !c->shown;
  c->width = c->shown ? std::clamp(c->defaultWidth, kMinWidth, kMaxShownWidth) : 0;
  return c->shown;
}

void TreeGridModel::MoveColumn(int from, int to) {
  const int n = columnCount();
  if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
  GridColumn moving = std::move(columns_[from]);
  columns_.erase(columns_.begin() + from);
  columns_.insert(columns_.begin() + to, std::move(moving));
  RebuildMap();
}

void TreeGridModel::SetColumnWidth(int id, int width) {
  GridColumn* c = Column(id);
  if (!c || !c->shown) return;
  c->width = std::max(width, kMinWidth);
}

std::vector<TreeGridModel::MenuItem> TreeGridModel::ColumnMenuItems() const {
  std::vector<MenuItem> items;
  for (const ColumnDef& d : table_)
    if (const GridColumn* c = Column(d.id); c && d.id != 0)
      items.push_back({10000 + d.id, c->caption, c->shown});
  return items;
}

std::vector<TreeGridModel::MenuItem> TreeGridModel::CompareMenuItems() const {
  std::vector<MenuItem> items;
  for (const ColumnDef& d : table_)
    if (const GridColumn* c = Column(d.id); c && d.id >= 20 && d.id <= 40)
      items.push_back({10100 + d.id, c->caption, compare_[d.id]});
  return items;
}

bool TreeGridModel::CompareFlag(int id) const { return ValidId(id) && compare_[id]; }

void TreeGridModel::SetCompareFlag(int id, bool on) {
  if (ValidId(id)) compare_[id] = on;
}

// ---- rows ----

TreeRow* TreeGridModel::AppendRow(TreeRow* parent, void* item) {
  if (!parent) parent = root_.get();
  auto row = std::make_unique<TreeRow>();
  row->parent_ = parent;
  row->item = item;
  TreeRow* out = row.get();
  parent->children_.push_back(std::move(row));
  MarkFlatDirty();
  return out;
}

void TreeGridModel::RemoveRow(TreeRow* row) {
  if (!row || row == root_.get()) return;
  // Keep the selection on the rows that stay.
  std::vector<TreeRow*> selected = SelectedRows();
  auto within = [row](const TreeRow* r) {
    for (; r; r = r->parent_)
      if (r == row) return true;
    return false;
  };
  if (within(focus_)) focus_ = nullptr;
  std::erase_if(selected, within);
  auto& siblings = row->parent_->children_;
  std::erase_if(siblings, [row](const std::unique_ptr<TreeRow>& p) { return p.get() == row; });
  MarkFlatDirty();
  std::vector<RowRange> ranges;
  for (TreeRow* r : selected)
    if (int i = FlatIndexOf(r); i >= 0) ranges.push_back({i, i});
  SetSelection(std::move(ranges));
}

void TreeGridModel::SetHidden(TreeRow* row, bool hidden) {
  if (row && row != root_.get() && row->hidden != hidden) {
    row->hidden = hidden;
    MarkFlatDirty();
  }
}

void TreeGridModel::SetExpanded(TreeRow* row, bool expanded) {
  if (row && row->expanded != expanded) {
    row->expanded = expanded;
    MarkFlatDirty();
  }
}

void TreeGridModel::EnsureVisible(TreeRow* row) {
  for (TreeRow* p = row ? row->parent_ : nullptr; p; p = p->parent_) SetExpanded(p, true);
}

const std::vector<TreeRow*>& TreeGridModel::FlatRows() const {
  if (!flatDirty_) return flat_;
  flat_.clear();
  // Depth first over every row; a hidden row hides its subtree, a collapsed one its
  // children. Rows not shown get -1.
  std::vector<std::pair<TreeRow*, bool>> stack;  // row, shown so far
  for (auto it = root_->children_.rbegin(); it != root_->children_.rend(); ++it)
    stack.emplace_back(it->get(), true);
  while (!stack.empty()) {
    auto [r, parentShows] = stack.back();
    stack.pop_back();
    const bool shown = parentShows && !r->hidden;
    r->flat_ = shown ? static_cast<int>(flat_.size()) : -1;
    if (shown) flat_.push_back(r);
    for (auto it = r->children_.rbegin(); it != r->children_.rend(); ++it)
      stack.emplace_back(it->get(), shown && r->expanded);
  }
  flatDirty_ = false;
  // Ranges past the end of the shorter list are cut.
  const int n = static_cast<int>(flat_.size());
  std::vector<RowRange> cut;
  for (RowRange r : selection_) {
    if (r.first >= n) continue;
    r.last = std::min(r.last, n - 1);
    cut.push_back(r);
  }
  selection_ = std::move(cut);
  return flat_;
}

TreeRow* TreeGridModel::RowAt(int flatIndex) const {
  const auto& rows = FlatRows();
  return flatIndex >= 0 && flatIndex < static_cast<int>(rows.size()) ? rows[flatIndex] : nullptr;
}

int TreeGridModel::FlatIndexOf(const TreeRow* row) const {
  FlatRows();
  return row ? row->flat_ : -1;
}

// ---- cells ----

GridCell& TreeGridModel::Cell(TreeRow* row, int id) {
  if (row) return row->Cell(id);
  for (auto& [cid, cell] : footer_)
    if (cid == id) return cell;
  return footer_.emplace_back(id, GridCell{}).second;
}

const GridCell* TreeGridModel::FindCell(const TreeRow* row, int id) const {
  if (row) return row->FindCell(id);
  for (const auto& [cid, cell] : footer_)
    if (cid == id) return &cell;
  return nullptr;
}

void TreeGridModel::InvalidateCell(const TreeRow* row, int id) {
  if (onCellInvalidated) onCellInvalidated(row, id);
}

// ---- sorting ----

void TreeGridModel::SortChildren(TreeRow* parent, const SortOrder& order, bool recursive) {
  if (!parent) parent = root_.get();
  auto& kids = parent->children_;
  if (!order.empty()) {
    std::stable_sort(kids.begin(), kids.end(),
                     [&](const std::unique_ptr<TreeRow>& a, const std::unique_ptr<TreeRow>& b) {
                       for (const SortKey& k : order) {
                         const GridCell* x = a->FindCell(k.column);
                         const GridCell* y = b->FindCell(k.column);
                         const int c = CompareCells(x ? *x : kEmptyCell, y ? *y : kEmptyCell);
                         if (c != 0) return k.ascending ? c < 0 : c > 0;
                       }
                       return false;
                     });
    MarkFlatDirty();
  }
  if (recursive)
    for (auto& k : kids) SortChildren(k.get(), order, true);
}

// ---- filters ----

std::vector<int> TreeGridModel::ActiveFilterColumns() const {
  std::vector<int> ids;
  for (const GridColumn& c : columns_)
    if (c.IsFilterActive()) ids.push_back(c.id);
  return ids;
}

bool TreeGridModel::FilterRejects(const TreeRow* row, int id) const {
  const GridColumn* c = Column(id);
  if (!c || c->header == HeaderKind::Plain || !c->filter.IsActive()) return false;
  const GridCell* cell = row ? row->FindCell(id) : nullptr;
  if (!cell || std::holds_alternative<std::monostate>(*cell)) return false;
  return !c->filter.Passes(CellText(*cell));
}

// ---- selection ----

const std::vector<RowRange>& TreeGridModel::selection() const {
  FlatRows();
  return selection_;
}

void TreeGridModel::SetSelection(std::vector<RowRange> ranges) {
  const int n = static_cast<int>(FlatRows().size());
  for (RowRange& r : ranges) {
    r.first = std::max(r.first, 0);
    r.last = std::min(r.last, n - 1);
  }
  selection_ = NormaliseRanges(std::move(ranges));
}

void TreeGridModel::AddSelection(RowRange range) {
  std::vector<RowRange> ranges = selection();
  ranges.push_back(range);
  SetSelection(std::move(ranges));
}

bool TreeGridModel::IsSelected(int flatIndex) const {
  for (const RowRange& r : selection())
    if (flatIndex >= r.first && flatIndex <= r.last) return true;
  return false;
}

std::vector<TreeRow*> TreeGridModel::SelectedRows() const {
  std::vector<TreeRow*> out;
  const auto& rows = FlatRows();
  for (const RowRange& r : selection_)
    for (int i = r.first; i <= r.last; ++i) out.push_back(rows[i]);
  return out;
}

// ---- compare commands ----

bool ToggleCompareColumn(std::span<TreeGridModel* const> views, int id, bool compareMode) {
  if (views.empty()) return compareMode;
  const bool on = !views.front()->CompareFlag(id);
  for (TreeGridModel* v : views) v->SetCompareFlag(id, on);
  return compareMode || on;
}

bool SetAllCompareColumns(std::span<TreeGridModel* const> views, bool on) {
  for (TreeGridModel* v : views)
    for (int id = 20; id <= 40; ++id) v->SetCompareFlag(id, on);
  return on;
}

int GetRowHeightForFont(const FontDescription& font, int measuredTextHeight, bool compareMode) {
  const int h = font.height >= 0 ? font.height + 4 : measuredTextHeight + 1;
  return compareMode ? 2 * h : h;
}

