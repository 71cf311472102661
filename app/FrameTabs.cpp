/*
 * Turns the account list's rows and the period bars' state into the structures that the bottom tab
 * pages take. The selection functions ask the grid for entries or leaves and copy the needed
 * fields out of them. The lookup by item id and the search for the payments line both end in
 * ToTabListLine, which adds one weighted entry per collected leaf.
 */
#include "app/FrameTabs.h"

namespace {

TabListLine ToTabListLine(AccountList& list, CProgramItem& line) {
  TabListLine out;
  out.info = line.info;
  out.name = line.info.account.aname;
  out.minPayout = line.minPayout;
  out.showPayments = line.showPayments;
  std::vector<CProgramItem*> leaves;
  std::vector<int> weights;
  // Fills leaves and weights in step; the loop below pairs them by index, so each leaf needs its
  // weight.
  list.CollectItems(leaves, true, false, line, &weights, static_cast<int>(kFullShare), false);
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const CItemDesc& d = leaves[i]->info;
    out.stats.push_back({d.account.accitem_id, d.program.stype, d.program.currency, weights[i]});
  }
  return out;
}

}  // namespace

// The pairing goes one way: page 2 loads 2 and then 3, while page 3 loads only itself.
std::vector<int> BottomPagesToRefresh(int page) {
  switch (page) {
    case kPageChart: return {kPageChart};
    case kPageReport: return {kPageReport};
    case kPagePayout: return {kPagePayout, kPageNewPayouts};
    case kPageNewPayouts: return {kPageNewPayouts};
    default: return {};
  }
}

TabSelection ActiveTabSelection(const CZbTreeGrid& view) {
  std::vector<CCampaignItem> entries;
  view.GetSelection(entries, true);
  TabSelection selection;
  if (entries.empty()) return selection;
  const CCampaignItem& entry = entries.front();
  for (std::size_t i = 0; i < entry.items.size(); ++i) {
    const CProgramItem& leaf = *entry.items[i];
    // If an entry has fewer weights than leaves, the remaining leaves count with the full share.
    const std::int64_t weight = i < entry.weights.size() ? entry.weights[i] : kFullShare;
    selection.items.push_back({leaf.info, weight, leaf.info.account.aname});
  }
  // Without leaves the name stays empty too, so no selection has a name but no items.
  if (!selection.items.empty()) selection.name = entry.name;
  return selection;
}

std::vector<TabSelectionGroup> ChartSelectionGroups(const CZbTreeGrid& view, bool asOneGroup) {
  std::vector<CCampaignItem> entries;
  view.GetSelection(entries, asOneGroup);
  std::vector<TabSelectionGroup> groups;
  for (const CCampaignItem& entry : entries) {
    if (entry.items.empty()) continue;
    TabSelectionGroup group;
    group.name = entry.name;
    group.program = entry.info;
    group.total = entry.row;
    for (std::size_t i = 0; i < entry.items.size(); ++i) {
      const CProgramItem& leaf = *entry.items[i];
      const std::int64_t weight = i < entry.weights.size() ? entry.weights[i] : kFullShare;
      // Both lists grow by one per leaf, so forecasts[i] belongs to items[i].
      group.items.push_back({leaf.info, weight, leaf.info.account.aname});
      group.forecasts.push_back({leaf.estimate, leaf.info.program.currency, weight});
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

std::vector<CItemDesc> SelectedTabItems(const CZbTreeGrid& view) {
  std::vector<CProgramItem*> leaves;
  view.CollectSelectedItems(leaves, nullptr, false, nullptr, true);
  std::vector<CItemDesc> items;
  items.reserve(leaves.size());
  for (const CProgramItem* leaf : leaves) items.push_back(leaf->info);
  return items;
}

std::optional<TabListLine> FindTabListLine(AccountList& list, std::int64_t accitemId) {
  if (accitemId <= 0) return std::nullopt;
  CProgramItem* line = list.tree().FindLine(accitemId);
  if (!line) return std::nullopt;
  return ToTabListLine(list, *line);
}

std::optional<TabListLine> PayoutTabLine(AccountList& list) {
  const std::vector<TreeRow*> rows = list.grid().SelectedRows();
  if (rows.empty()) return std::nullopt;
  CProgramItem* line = CZbTreeGrid::ItemOf(rows.front());
  // Climbs one level only: a line whose parent is not a top-level program gives none, even if its
  // grandparent is one. Later selected rows are not tried.
  if (line && !line->IsTopLevelProgram()) line = line->parent;
  if (!line || !line->IsTopLevelProgram()) return std::nullopt;
  return ToTabListLine(list, *line);
}

PeriodSelection PeriodSelectionOf(const PeriodBarModel& period, const CompareBarModel& compare) {
  PeriodSelection s;
  const std::int64_t data = period.selectedData();
  // A preset of -3 gives kind -3, while a value that is neither negative nor the "All Time" one
  // gives 0. The dates are filled in every case.
  s.kind = data < 0 || data == kPeriodAllTime ? static_cast<int>(data) : 0;
  s.first = period.from();
  s.last = period.to();
  s.compareFirst = compare.from();
  s.compareLast = compare.to();
  return s;
}
