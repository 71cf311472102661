/*
 * Builds a two-level grid, group rows over member rows, from lines the host owns, and keeps its
 * figures and footer current. Rebuild walks the visible accounts and passes each matching
 * sub-account to AddCampaignEntry, which fills groups_ and the grid together; Recompute then sums
 * the groups, writes the cells and sorts. OnSelectionChanged and ApplyFilters both end in
 * ShowSelectionTotal, which asks GetSelection for one merged entry. After MarkDirty the view stays
 * empty until Reload(true) runs.
 */
#include "app/CampaignsView.h"

#include <functional>
#include <optional>
#include <set>
#include <unordered_set>

#include "db/ResString.h"
#include "db/TextUtil.h"
#include "reports/TabHost.h"

namespace {

constexpr int kSettingMainCurrency = 106;
constexpr int kSettingSubIdDelimiters = 500;
constexpr int kTextDomain = 351;
constexpr int kTextTotalForSelection = 356;

// The container lines whose sub-accounts each mode lists.
bool ModeTakesContainer(int mode, const std::string& name) {
  // Mode 1 looks for the word anywhere in the name but in two spellings only, so "CAMPAIGNS" does
  // not match. The other modes need the exact name, and an unknown mode lists nothing.
  switch (mode) {
    case 1: return name.find("campaigns") != std::string::npos || name.find("Campaigns") != std::string::npos;
    case 2: return name == "Referral URL" || name == "Domains";
    case 3:
    case 4: return name == "Sub ID";
    default: return false;
  }
}

// share(parent) x share(item) / 10000 x share(grandparent) / 10000, in that order.
int MemberWeight(const CProgramItem& m) {
  // A missing parent or grandparent counts as a full share. The order matters because each
  // division truncates: three shares of 3333 give 1110 and then 369, while one division at the end
  // would give 370. The 64-bit operands keep the products from overflowing an int.
  const std::int64_t parent = m.parent ? m.parent->info.sharePct : kFullShare;
  const std::int64_t grand = m.parent && m.parent->parent ? m.parent->parent->info.sharePct : kFullShare;
  return static_cast<int>(parent * m.info.sharePct / kFullShare * grand / kFullShare);
}

// The member's account counts as an expense.
bool InExpenses(const CProgramItem& m) {
  // Only the topmost ancestor's flag decides; an isMinus set on a line in between has no effect.
  const CProgramItem* top = &m;
  while (top->parent) top = top->parent;
  return top->info.isMinus != 0;
}

void SetName(TreeRow* row, const std::string& text, bool bold) {
  CCellProgress& p = row->Cell(0).emplace<CCellProgress>();
  p.text = text;
  p.bold = bold;
}

std::string NameOf(const TreeRow* row) {
  // A null row or a row without a name cell gives an empty string, so callers need no check.
  const GridCell* c = row ? row->FindCell(0) : nullptr;
  return c ? CellText(*c) : std::string();
}

}  // namespace

const ColumnDef kCampaignViewColumns[25] = {
    {0, 180, true, 347},  {1, 120, true, 212},  {9, 120, false, 380}, {13, 120, false, 415},
    {20, 70, true, 0},    {38, 70, false, 381}, {33, 70, true, 0},    {21, 70, true, 0},
    {22, 70, true, 0},    {37, 70, false, 0},   {23, 70, true, 0},    {39, 70, false, 0},
    {36, 70, false, 0},   {24, 70, true, 0},    {40, 70, false, 0},   {25, 70, true, 0},
    {26, 70, true, 0},    {27, 70, false, 0},   {28, 70, true, 0},    {29, 70, true, 0},
    {30, 70, true, 0},    {31, 70, true, 0},    {32, 70, false, 0},   {34, 70, false, 0},
    {35, 70, false, 0},
};

std::size_t CampaignKeyHash::operator()(const CampaignKey& k) const noexcept {
  // Equal keys hash equally because both fields of operator== go in. A field added to the key's
  // comparison may be left out here, but one that the comparison ignores must not be added.
  return std::hash<std::string>{}(k.text) ^ std::hash<int>{}(k.currency);
}

std::string CampaignDomainOf(std::string_view name) {
  std::string s(name);
  if (const std::size_t scheme = s.find("://"); scheme != std::string::npos) {
    s.erase(0, scheme + 3);
  } else if (s.find('.') == std::string::npos) {
    return s;
  }
  if (const std::size_t slash = s.find('/'); slash != std::string::npos) s.erase(slash);
  const std::size_t last = s.rfind('.');
  // With the last dot at index 0, last - 1 would wrap round to npos and rfind would find that same
  // dot again. The check leaves ".com" whole.
  if (last != std::string::npos && last > 0) {
    const std::size_t earlier = s.rfind('.', last - 1);
    if (earlier != std::string::npos) s.erase(0, earlier + 1);
  }
  return s;
}

void UpdateRowStatCells(TreeGridModel& grid, TreeRow* row, const CProgramItem& item,
                        bool compareMode) {
  const int currency = item.info.program.currency;
  for (int c = 20; c <= 40; ++c) {
    // Columns the grid does not have are skipped. A cell that already holds a CCellCompare is
    // reused, and any other content is replaced.
    if (!grid.Column(c)) continue;
    GridCell& cell = grid.Cell(row, c);
    if (!std::holds_alternative<CCellCompare>(cell)) cell.emplace<CCellCompare>();
    // Two values appear only if compare mode is on, this column's compare flag is set and the row
    // is not the footer.
    std::get<CCellCompare>(cell).SetStatColumn(c, compareMode && grid.CompareFlag(c) && row, currency,
                                               item.periodRow, item.periodRow, item.compareRow, item.compareRow);
  }
}

CCampaignsView::CCampaignsView(int mode, CampaignsViewHost& host) : mode_(mode), host_(host) {
  grid_.SetColumns(kCampaignViewColumns);
  GridColumn* name = grid_.Column(0);
  name->header = HeaderKind::Filter;
  if (mode_ == 2) name->caption = LoadResString(kTextDomain);
  grid_.Cell(nullptr, 0).emplace<CCellProgress>().text = LoadResString(kTextTotalForSelection);
  grid_.Cell(nullptr, 1).emplace<TextCell>();
  // No rows are made here; the flag records that Reload(true) is still due.
  reloadNeeded = true;
}

void CCampaignsView::ClearRows() {
  groups_.clear();
  while (!grid_.root()->children().empty()) grid_.RemoveRow(grid_.root()->children().back().get());
}

void CCampaignsView::MarkDirty() {
  reloadNeeded = true;
  ClearRows();
}

void CCampaignsView::Reload(bool rebuild) {
  if (rebuild) Rebuild();
  Recompute();
}

void CCampaignsView::Rebuild() {
  ClearRows();
  CStatsData& db = host_.Database();
  const std::string delimiters = GetSettingText(host_.Settings(), kSettingSubIdDelimiters);

  host_.CampaignLines().ForEachAccount([&](CProgramItem& account) {
    if (!account.visible) return;
    const std::string& accountName = account.info.account.aname;
    // In modes 1 and 2 the notes belong to the account, so one read serves all its sub-accounts,
    // and an account with no matching one costs no read. Modes 3 and 4 read the notes of each
    // sub-account instead.
    std::optional<std::string> accountNotes;  // read once, when needed
    for (CProgramItem& container : account.subItems) {
      if (!container.LacksSubAccountValue() || !container.visible || container.emptyInPeriod) continue;
      if (!ModeTakesContainer(mode_, container.info.account.aname)) continue;
      for (CProgramItem& sub : container.subItems) {
        // A sub-account the active group tab hides is not in its account's sums either.
        if (!sub.visible) continue;
        const std::string& name = sub.info.account.aname;
        const int currency = sub.info.program.currency;
        if (mode_ == 1 || mode_ == 2) {
          if (!accountNotes) accountNotes = db.GetAccParam("##notes", account.info.account.accitem_id);
          if (mode_ == 1)
            AddCampaignEntry({name, currency}, accountName, sub, {}, *accountNotes);
          else
            AddCampaignEntry({CampaignDomainOf(name), currency}, accountName + ": " + name, sub, {},
                             *accountNotes);
          continue;
        }
        const std::string notes = db.GetAccParam("##notes", sub.info.account.accitem_id);
        std::string rest = name;
        int n = 1;
        // With "-" as the delimiter, "blue-7" of account A yields two entries. Mode 3 files "blue"
        // under "A: Sub ID 1" and "7" under "A: Sub ID 2"; mode 4 files A under "Sub ID 1: blue"
        // and "Sub ID 2: 7". One line can therefore have member rows in several groups, and an
        // empty name yields none.
        while (!rest.empty()) {
          const std::string token = CutTokenAny(rest, delimiters);
          const std::string label = "Sub ID " + IntToString(n++);
          if (mode_ == 3)
            AddCampaignEntry({accountName + ": " + label, currency}, token, sub, label, notes);
          else
            AddCampaignEntry({label + ": " + token, currency}, accountName, sub, label, notes);
        }
      }
    }
  });
  HideRejectedGroups();
}

void CCampaignsView::AddCampaignEntry(const CampaignKey& key, const std::string& title,
                                      CProgramItem& sub, const std::string& groupNotes,
                                      const std::string& memberNotes) {
  // The group row keeps a pointer to groupItem inside the map. That holds while further groups are
  // added, because unordered_map does not move its elements on a rehash; a container that moves
  // them would break the rows.
  auto [it, added] = groups_.try_emplace(key);
  CCampaignGroup& group = it->second;
  if (added) {
    group.groupItem.info.account.aname = key.text;
    group.groupItem.info.program.currency = key.currency;
    group.groupRow = grid_.AppendRow(nullptr, &group.groupItem);
    SetName(group.groupRow, key.text, true);
    // Notes of the group are written only when its key is new; later entries with the same key do
    // not change them.
    group.groupRow->Cell(1).emplace<TextCell>().text = groupNotes;
  }
  // The member row shows the account list's line; the line keeps its own row there.
  TreeRow* row = grid_.AppendRow(group.groupRow, &sub);
  SetName(row, title, false);
  row->Cell(1).emplace<TextCell>().text = memberNotes;
  // members and memberRows grow together, since Recompute pairs them by index. No figures are set
  // here, so new rows need a Recompute.
  group.members.push_back(&sub);
  group.memberRows.push_back(row);
}

void CCampaignsView::Recompute() {
  const bool compare = host_.CompareMode();
  for (auto& [key, group] : groups_) {
    // The sums start from empty rows, so Recompute can run repeatedly on the same groups without
    // adding figures twice.
    group.groupItem.periodRow = CStatRow(0);
    group.groupItem.compareRow = CStatRow(0);
    for (std::size_t i = 0; i < group.members.size(); ++i) {
      const CProgramItem& m = *group.members[i];
      UpdateRowStatCells(grid_, group.memberRows[i], m, compare);
      // A "Program/Sub ID" group row shows its first member's figures.
      if (mode_ == 3 && i > 0) continue;
      // Source and target currency are the same, as the currency is part of the key, so nothing is
      // converted.
      group.groupItem.periodRow.Add(m.periodRow, kAllCounters, false, key.currency, key.currency);
      group.groupItem.compareRow.Add(m.compareRow, kAllCounters, false, key.currency, key.currency);
    }
    UpdateRowStatCells(grid_, group.groupRow, group.groupItem, compare);
  }
  // The footer reads groupItem.periodRow of selected groups, so it has to wait until the loop
  // above has filled every sum.
  ShowSelectionTotal();
  grid_.SortChildren(nullptr, grid_.dataProvider().GetSortOrder(), true);
  reloadNeeded = false;
}

const CCampaignGroup* CCampaignsView::GroupOfRow(const TreeRow* row) const {
  const CProgramItem* item = ItemOf(row);
  if (!item) return nullptr;
  auto it = groups_.find({item->info.account.aname, item->info.program.currency});
  // In mode 1 a member line has the same name and currency as its group's key, so the lookup alone
  // would accept a member row. Comparing the row pointer rejects it.
  return it != groups_.end() && it->second.groupRow == row ? &it->second : nullptr;
}

void CCampaignsView::SelectedEntries(std::vector<CCampaignItem>& out,
                                     std::vector<bool>* memberRow) const {
  // Entries are appended and `out` is not cleared. Each entry adds exactly one flag to memberRow,
  // and skipped rows add neither, so the two stay aligned by index.
  for (TreeRow* row : grid_.SelectedRows()) {
    if (row->parent() == grid_.root()) {
      const CCampaignGroup* group = GroupOfRow(row);
      if (!group) continue;
      CCampaignItem& e = out.emplace_back();
      e.name = group->groupItem.info.account.aname;
      e.row = group->groupItem.periodRow;
      e.info.program.currency = group->groupItem.info.program.currency;
      // The entry is an expense only if all members are. One income member makes it 0, and so does
      // an empty group.
      bool allExpenses = !group->members.empty();
      for (CProgramItem* m : group->members) {
        e.items.push_back(m);
        e.weights.push_back(MemberWeight(*m));
        allExpenses = allExpenses && InExpenses(*m);
      }
      e.info.isMinus = allExpenses ? 1 : 0;
      if (memberRow) memberRow->push_back(false);
      continue;
    }
    CProgramItem* m = ItemOf(row);
    if (!m) continue;
    CCampaignItem& e = out.emplace_back();
    e.name = NameOf(row->parent()) + " / " + NameOf(row);
    e.info = m->info;
    e.row = m->periodRow;
    e.items.push_back(m);
    e.weights.push_back(MemberWeight(*m));
    if (memberRow) memberRow->push_back(true);
  }
}

void CCampaignsView::GetSelection(std::vector<CCampaignItem>& out, bool combined) const {
  out.clear();
  if (!combined) {
    SelectedEntries(out, nullptr);
    return;
  }
  std::vector<CCampaignItem> entries;
  std::vector<bool> memberRow;
  SelectedEntries(entries, &memberRow);
  // A member whose group row is selected too is inside the group's entry already.
  std::unordered_set<std::int64_t> noted;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!memberRow[i])
      for (const CProgramItem* m : entries[i].items) noted.insert(m->info.account.accitem_id);
  std::vector<std::size_t> taken;
  std::vector<TabSelectionItem> leaves;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A member entry has exactly one item, so front() is valid; the flag is tested first because a
    // group entry is never dropped here.
    if (memberRow[i] && noted.count(entries[i].items.front()->info.account.accitem_id)) continue;
    taken.push_back(i);
    for (const CProgramItem* m : entries[i].items) leaves.push_back({m->info, kFullShare, {}});
  }
  // The common currency must be known before any row is added, hence one pass to pick entries and
  // gather their lines and a second one to merge.
  const int common = GetCommonCurrency(leaves, GetSettingInt(host_.Settings(), kSettingMainCurrency, 0));
  // Added even when nothing is selected. ShowSelectionTotal calls front() on the result and relies
  // on there being one entry.
  CCampaignItem& all = out.emplace_back();
  for (std::size_t i : taken) {
    CCampaignItem& e = entries[i];
    if (!all.name.empty()) all.name += " + ";
    all.name += e.name;
    all.row.Add(e.row, kAllCounters, false, common, e.info.program.currency);
    all.items.insert(all.items.end(), e.items.begin(), e.items.end());
    all.weights.insert(all.weights.end(), e.weights.begin(), e.weights.end());
  }
  all.info.program.currency = common;
}

void CCampaignsView::ShowSelectionTotal() {
  std::vector<CCampaignItem> combined;
  GetSelection(combined, true);
  CProgramItem total;
  total.periodRow = combined.front().row;
  total.info.program.currency = combined.front().info.program.currency;
  UpdateRowStatCells(grid_, nullptr, total, false);
  GridCell& name = grid_.Cell(nullptr, 0);
  // An existing name cell is kept and only its text is set, so its other fields survive.
  if (!std::holds_alternative<CCellProgress>(name)) name.emplace<CCellProgress>();
  std::get<CCellProgress>(name).text = LoadResString(kTextTotalForSelection);
  grid_.InvalidateCell(nullptr, 0);
}

void CCampaignsView::HideRejectedGroups() {
  for (auto& [key, group] : groups_) grid_.SetHidden(group.groupRow, grid_.FilterRejects(group.groupRow, 0));
}

void CCampaignsView::ApplyFilters() {
  HideRejectedGroups();
  ShowSelectionTotal();
}

void CCampaignsView::OnFocusChanged() {
  if (ready) host_.FocusChanged();
}

void CCampaignsView::OnSelectionChanged() {
  // Until `ready` is set, selection events neither reach the host nor recompute the footer.
  if (!ready) return;
  host_.SelectionChanged();
  ShowSelectionTotal();
}
