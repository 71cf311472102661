/*
 * Ties account lines to grid rows in both directions and answers questions about them by walking
 * the two trees: up through parent rows for a main line, a path or a download candidate, and down
 * through subItems for leaves and their weights. GetSelection builds on the downward walk,
 * starting each collection from the full share. MarkDuplicateSubItems sets counted flags that this
 * walk tests, so a selection reflects its latest run.
 */
#include "app/AccountListGrid.h"

#include <algorithm>
#include <map>
#include <set>

// The first number of an entry is the logical column id; its position is just the default order,
// so the table cannot be indexed by id. Ids 20 to 40 are the block that FillAccountRowCells fills
// as statistics.
const ColumnDef kAccountListColumns[37] = {
    {0, 180, true, 218},   {1, 120, true, 212},   {9, 120, false, 380},  {13, 120, false, 415},
    {15, 70, false, 389},  {14, 70, false, 255},  {2, 70, true, 320},    {10, 70, false, 412},
    {11, 70, false, 413},  {4, 100, false, 321},  {12, 100, false, 414}, {20, 70, true, 0},
    {38, 70, false, 381},  {3, 70, false, 322},   {5, 70, false, 360},   {6, 70, false, 361},
    {7, 70, false, 362},   {8, 70, false, 363},   {33, 70, true, 0},     {21, 70, true, 0},
    {22, 70, true, 0},     {37, 70, false, 0},    {23, 70, true, 0},     {39, 70, false, 0},
    {36, 70, false, 0},    {24, 70, true, 0},     {40, 70, false, 0},    {25, 70, true, 0},
    {26, 70, true, 0},     {27, 70, false, 0},    {28, 70, true, 0},     {29, 70, true, 0},
    {30, 70, true, 0},     {31, 70, true, 0},     {32, 70, false, 0},    {34, 70, false, 0},
    {35, 70, false, 0},
};

bool IsAccountTextColumn(int id) {
  return id == 1 || id == 9 || id == 13 || id == 14 || id == 15;
}

HeaderKind AccountListHeaderKind(int id) {
  if (id == 0) return HeaderKind::ProgressFilter;
  return IsAccountTextColumn(id) ? HeaderKind::Filter : HeaderKind::Plain;
}

bool IsMoneyColumn(int id) {
  return id == 2 || id == 3 || id == 5 || id == 7 || id == 8 || id == 10 || id == 11;
}

CProgramItem* CZbTreeGrid::ItemOf(const TreeRow* row) {
  return row ? static_cast<CProgramItem*>(row->item) : nullptr;
}

TreeRow* CZbTreeGrid::RowOf(const CProgramItem& item) { return static_cast<TreeRow*>(item.row); }

TreeRow* CZbTreeGrid::BindRow(CProgramItem& line, TreeRow* parentRow) {
  // Both directions of the link are set here, because RowOf reads line.row while ItemOf reads
  // row->item. The line must keep its address while it is bound.
  TreeRow* row = grid_.AppendRow(parentRow, &line);
  line.row = row;
  return row;
}

void CZbTreeGrid::RemoveLineRow(CProgramItem& line) {
  // The row is read before the unbinding, which clears line.row. Sub-lines are unbound too, since
  // their rows go away with this one.
  TreeRow* row = RowOf(line);
  auto unbind = [](CProgramItem& l, auto& self) -> void {
    l.row = nullptr;
    for (CProgramItem& s : l.subItems) self(s, self);
  };
  unbind(line, unbind);
  if (row && row != grid_.root()) grid_.RemoveRow(row);
}

// Climbs while the current line has both a system_id and a psystem_id, so a group or main line
// returns itself. If a parent row has no line, the last line found is returned; a null row gives
// nullptr.
CProgramItem* CZbTreeGrid::GetRowItem(const TreeRow* row) const {
  CProgramItem* item = ItemOf(row);
  while (item && item->info.program.system_id != 0 && item->info.program.psystem_id != 0 && row) {
    row = row->parent();
    CProgramItem* up = ItemOf(row);
    if (!up) break;
    item = up;
  }
  return item;
}

std::string CZbTreeGrid::GetDisplayPath(const TreeRow* row) const {
  const CProgramItem* item = ItemOf(row);
  if (!item) return {};
  std::string path = item->info.account.aname;
  for (const TreeRow* p = row->parent(); p && p != grid_.root(); p = p->parent()) {
    const CProgramItem* up = ItemOf(p);
    if (!up || up->info.program.system_id == 0) break;
    path = up->info.account.aname + "/" + path;
  }
  return path;
}

void CZbTreeGrid::CollectItems(std::vector<CProgramItem*>& items, bool countedOnly,
                               bool visibleOnly, CProgramItem& line, std::vector<int>* weights,
                               int weight, bool subProgramsToo) const {
  const bool isGroup = line.info.program.system_id == 0;
  const bool isMain = line.IsTopLevelProgram();
  const TreeRow* row = RowOf(line);
  if (isMain && row && row->hidden) return;
  if (visibleOnly && !line.visible) return;
  // Shares multiply on the way down with integer truncation: 10000 through a sharePct of 5000
  // gives 5000, and a sub-line with 2500 then gets 5000 * 2500 / 10000 = 1250.
  weight = static_cast<int>(static_cast<std::int64_t>(weight) * line.info.sharePct / kFullShare);
  const bool subProgram = line.LacksSubAccountValue();
  if (isGroup || isMain || subProgram) {
    if (subProgram && subProgramsToo) {
      items.push_back(&line);
      if (weights) weights->push_back(weight);
    }
    for (CProgramItem& sub : line.subItems) {
      // The counted flag is tested here and not on entry, so the line a collection starts from is
      // taken even when it is not counted itself.
      if (countedOnly && !sub.info.counted) continue;
      CollectItems(items, countedOnly, visibleOnly, sub, weights, weight, subProgramsToo);
    }
    return;
  }
  items.push_back(&line);
  if (weights) weights->push_back(weight);
}

void CZbTreeGrid::CollectSelectedItems(std::vector<CProgramItem*>& items, std::string* names,
                                       bool countedOnly, std::vector<int>* weights,
                                       bool subProgramsToo) const {
  std::set<const TreeRow*> taken;
  for (TreeRow* row : grid_.SelectedRows()) {
    bool below = false;
    // This relies on a parent row coming before its descendants in SelectedRows, as taken holds
    // just the rows seen so far.
    for (const TreeRow* p = row->parent(); p && !below; p = p->parent()) below = taken.count(p) != 0;
    if (below) continue;
    taken.insert(row);
    CProgramItem* item = ItemOf(row);
    if (!item) continue;
    if (names) {
      if (!names->empty()) *names += " + ";
      *names += GetDisplayPath(row);
    }
    CollectItems(items, countedOnly, true, *item, weights, static_cast<int>(kFullShare),
                 subProgramsToo);
  }
}

void CZbTreeGrid::GetSelection(std::vector<CCampaignItem>& out, bool combined) const {
  out.clear();
  if (combined) {
    CCampaignItem& entry = out.emplace_back();
    CollectSelectedItems(entry.items, &entry.name, true, &entry.weights, false);
    return;
  }
  // Nested rows are not skipped here, so selecting an account and its sub-row gives two entries
  // that can share leaves.
  for (TreeRow* row : grid_.SelectedRows()) {
    CProgramItem* item = ItemOf(row);
    if (!item) continue;
    CCampaignItem& entry = out.emplace_back();
    CollectItems(entry.items, true, true, *item, &entry.weights, static_cast<int>(kFullShare),
                 false);
    entry.name = item->info.account.aname;
    entry.info = item->info;
    entry.row = item->periodRow;
  }
}

void CZbTreeGrid::SetItemProgress(CProgramItem& line, int state, bool repaint) {
  if (!line.info.account.active && state != kStateDeleted && state != kStateInactive) return;
  // The state is stored before the row check, so a line without a row of its own still keeps it.
  line.SetDownloadState(state);
  TreeRow* row = RowOf(line);
  if (!row || row == grid_.root()) return;
  GridCell& cell = row->Cell(0);
  if (!std::holds_alternative<CCellProgress>(cell)) cell.emplace<CCellProgress>();
  CCellProgress& p = std::get<CCellProgress>(cell);
  p.icon = DownloadStateIcon(state, p.icon);
  if (repaint) grid_.InvalidateCell(row, 0);
}

// Searches the children of one row, then moves up and repeats, until a top-level program has been
// searched. Rows whose line has subacc 2 are climbed past without looking at their children.
TreeRow* CZbTreeGrid::FindDownloadableChild(TreeRow* row, bool anyState, TreeRow* skipped) const {
  while (row) {
    const CProgramItem* item = ItemOf(row);
    if (!item) return nullptr;
    if (item->info.program.subacc != 2) {
      for (const auto& child : row->children()) {
        if (child.get() == skipped) continue;
        const CProgramItem* c = ItemOf(child.get());
        if (c && c->info.account.active && !c->info.program.deleted && !c->info.account.deleted &&
            (anyState || c->downloadState == 0))
          return child.get();
      }
    }
    if (item->IsTopLevelProgram()) return nullptr;
    skipped = row;
    row = row->parent();
  }
  return nullptr;
}

bool CZbTreeGrid::SetCurrencyCellValue(TreeRow* row, int id, std::int64_t amount, int currency,
                                       bool repaint, bool noRate) {
  if (!grid_.IsShown(id)) return false;
  GridCell& cell = grid_.Cell(row, id);
  if (!std::holds_alternative<CCellStatCurr>(cell)) cell.emplace<CCellStatCurr>();
  CCellStatCurr& money = std::get<CCellStatCurr>(cell);
  // The setter has to stay on the left of ||: with the mark compared first, a changed mark would
  // short-circuit and the new amount would not be stored.
  const bool changed = SetStatCurrCellValue(money, currency, amount) || money.noRate != noRate;
  money.noRate = noRate;
  if (changed && repaint) grid_.InvalidateCell(row, id);
  return changed;
}

std::vector<RowReference> CZbTreeGrid::CollectGroupRows() const {
  std::vector<RowReference> refs;
  auto refOf = [&](const TreeRow* row) -> std::optional<RowReference> {
    const CProgramItem* item = ItemOf(row);
    if (!item) return std::nullopt;
    if (item->info.program.system_id == 0 && item->info.account.accitem_id == 0)
      return RowReference{0, item->info.isMinus};
    return RowReference{item->info.account.accitem_id, -1};
  };
  if (auto r = refOf(grid_.focus())) refs.push_back(*r);
  for (TreeRow* row : grid_.SelectedRows())
    if (auto r = refOf(row)) refs.push_back(*r);
  return refs;
}

void MarkDuplicateSubItems(std::list<CProgramItem>& accounts) {
  for (CProgramItem& account : accounts) {
    if (!account.visible) continue;
    // The map starts empty for each account, so equal dgroup values in different accounts do not
    // compete. For positions 3, 1, 1 in one dgroup, the second line displaces the first (1 <= 3)
    // and the third displaces the second on the tie, so the third ends up counted. Lines with
    // dgroup 0 keep the flag they had.
    std::map<int, CProgramItem*> remembered;  // dgroup -> counted line
    for (CProgramItem& sub : account.subItems) {
      if (!sub.visible || sub.info.program.dgroup == 0) continue;
      auto [it, first] = remembered.try_emplace(sub.info.program.dgroup, &sub);
      if (first) {
        sub.info.counted = true;
      } else if (sub.info.program.dgroupp <= it->second->info.program.dgroupp) {
        it->second->info.counted = false;
        sub.info.counted = true;
        it->second = &sub;
      } else {
        sub.info.counted = false;
      }
    }
  }
}

void CZbTreeGrid::ExpandSelected() {
  // The rows are collected first: expanding changes the row numbers.
  const std::vector<TreeRow*> rows = grid_.SelectedRows();
  for (TreeRow* row : rows) grid_.SetExpanded(row, true);
}
