/*
 * Keeps a tree of program lines and the rows of a grid in step with the database, and decides
 * which rows are shown, selected and focused. Reload is the main path: LoadAccountRows matches the
 * records to existing lines, adds or removes lines and rows, and then the period figures, totals
 * and filters follow. A line carries two hiding reasons, its group membership (visible) and having
 * no figures in the period (emptyInPeriod), and the filter methods respect both. The ready flag
 * holds back focus and selection handling during bulk changes. Line addresses must stay stable,
 * since rows, parents and the host's views refer to them.
 */
#include "app/AccountList.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "db/Accounts.h"
#include "db/Currency.h"
#include "db/Jobs.h"
#include "db/Numbers.h"
#include "db/ResString.h"
#include "db/SqlText.h"
#include "db/StatsQueries.h"
#include "db/TextUtil.h"

namespace {

// Settings the account list reads.
constexpr int kSettingLayout = 124;
constexpr int kSettingSort = 125;
constexpr int kSettingMainCurrency = 106;
constexpr int kSettingRetries = 109;
constexpr int kSettingSingleGroup = 133;
constexpr int kSettingIgnoreNegativeIncome = 152;
constexpr int kSettingHideInactive = 156;

void TextCellOf(TreeRow* row, int id, std::string text) {
  GridCell& cell = row->Cell(id);
  cell.emplace<TextCell>().text = std::move(text);
}

// OPENSSL_cleanse overwrites the characters in a way the compiler may not drop as a dead store. It
// has to run before clear(), because afterwards size() is 0 and nothing would be overwritten.
void Wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

}  // namespace

// began_ becomes true only when this object opened the transaction itself, so a nested scope
// leaves the outer one to its owner.
ListReadTransaction::ListReadTransaction(CStatsData& db)
    : db_(db), began_(!db.InTransaction() && db.Execute("BEGIN")) {}

ListReadTransaction::~ListReadTransaction() {
  // The second test skips the COMMIT when the transaction was already ended inside the scope.
  if (began_ && db_.InTransaction()) db_.Execute("COMMIT");
}

// ---- the line tree ----

void CProgramTree::AddGroups(bool single, int mainCurrency) {
  groups.clear();
  // The index in groups doubles as isMinus: 0 for the first group, 1 for the second.
  // LoadAccountRows picks the group of a new account by that same index, so the order must not
  // change. With a single group, everything goes to index 0.
  for (int g = 0; g < (single ? 1 : 2); ++g) {
    auto line = std::make_unique<CProgramItem>();
    line->info.isMinus = g;
    line->info.program.currency = mainCurrency;
    line->info.program.deleted = 0;
    line->info.account.active = 1;
    line->showPayments = 1;
    groups.push_back(std::move(line));
  }
}

// The argument is compared with accitem_id. For a main account's line LoadAccountRows treats
// accitem_id and account_id as the same number, and this lookup relies on that too.
CProgramItem* CProgramTree::FindAccount(std::int64_t accountId) {
  for (auto& g : groups)
    for (CProgramItem& a : g->subItems)
      if (a.info.account.accitem_id == accountId) return &a;
  return nullptr;
}

// ForEachLine cannot be stopped early, so the walk goes on after a hit and the !found test keeps
// the first one. As the walk is breadth first, a line nearer the top wins over a deeper one with
// the same id.
CProgramItem* CProgramTree::FindLine(std::int64_t accitemId) {
  CProgramItem* found = nullptr;
  ForEachLine([&](CProgramItem& line) {
    if (!found && line.info.account.accitem_id == accitemId) found = &line;
  });
  return found;
}

// ---- construction and columns ----

AccountList::AccountList(CStatsData& db, CStatInfoList& settings, AccountListHost& host,
                         AccountListDialogs& dialogs)
    : db_(db), settings_(settings), host_(host), dialogs_(dialogs) {
  ApplySettings();
  // Read once here and not in ApplySettings: the groups and row parents are built to match this
  // value, so changing it under an existing tree would leave them disagreeing.
  singleGroup_ = GetSettingInt(settings_, kSettingSingleGroup, 0) == 1;
  grid_.SetColumns(kAccountListColumns);
}

void AccountList::ApplySettings() {
  ignoreNegativeIncome_ = GetSettingInt(settings_, kSettingIgnoreNegativeIncome, 0) != 0;
}

int AccountList::MainCurrency() const { return GetSettingInt(settings_, kSettingMainCurrency, 0); }

bool AccountList::IsGroupLine(const CProgramItem& line) const {
  for (const auto& g : tree_.groups)
    if (g.get() == &line) return true;
  return false;
}

void AccountList::CreateClientArea() {
  // The columns come before the group rows because SetupGroupRow fills cells. The SortRows call at
  // the end of the layout step finds no groups yet on the first run and does nothing.
  ApplyColumnLayout(GetSettingText(settings_, kSettingLayout), GetSettingText(settings_, kSettingSort));
  CreateGroupRows(true);
}

void AccountList::ApplyColumnLayout(std::string_view layout, std::string_view sort) {
  grid_.ApplyColumnLayout(kAccountListColumns, layout, sort);
  for (int p = 0; p < grid_.columnCount(); ++p) {
    GridColumn& c = grid_.ColumnAt(p);
    c.header = AccountListHeaderKind(c.id);
  }
  // ApplyFilters writes this flag back to the same setting every time it runs, so the column must
  // hold the saved value before the first filter pass, or that pass would overwrite the setting.
  grid_.Column(0)->hideInactive = GetSettingInt(settings_, kSettingHideInactive, 0) != 0;
  grid_.Cell(nullptr, 0).emplace<CCellProgress>().text = LoadResString(237);
  for (int id : {1, 9, 13, 14, 15, 4}) grid_.Cell(nullptr, id).emplace<TextCell>();
  SortRows();
}

void AccountList::CreateGroupRows(bool createItems) {
  if (createItems) tree_.AddGroups(singleGroup_, MainCurrency());
  // The only group takes the grid's invisible root as its row, so its accounts appear at the top
  // level. LoadAccountRows matches this by binding new accounts with a null parent row.
  if (singleGroup_) {
    CProgramItem& g = *tree_.groups.front();
    g.row = grid_.root();
    grid_.root()->item = &g;
    return;
  }
  for (int g = 0; g < 2; ++g) SetupGroupRow(g);
}

TreeRow* AccountList::GroupRow(int group) {
  if (group < 0 || group >= static_cast<int>(tree_.groups.size())) return nullptr;
  return RowOf(*tree_.groups[group]);
}

void AccountList::SetupGroupRow(int group) {
  CProgramItem& g = *tree_.groups[group];
  const std::string name = LoadResString(group == 0 ? 170 : 171);
  // The row is bound only once, so this method can be called again for an existing group; the
  // caption cell, currency and figures are then set afresh.
  if (!g.row) {
    BindRow(g, nullptr);
    g.info.account.aname = name;
  }
  TreeRow* row = RowOf(g);
  row->groupStyle = true;
  CCellProgress& p = row->Cell(0).emplace<CCellProgress>();
  p.text = name;
  p.bold = true;
  grid_.SetExpanded(row, true);
  g.info.program.currency = MainCurrency();
  FillAccountRowCells(g, false);
}

void AccountList::SetGroupCurrency(int currency) {
  for (auto& g : tree_.groups) g->info.program.currency = currency;
}

void AccountList::ToggleColumnCommand(int id) {
  // Nothing needs filling when the column was just hidden, and column 0 is filled on every load
  // whether it was toggled or not.
  if (!grid_.ToggleColumn(id) || id == 0) return;
  if (IsAccountTextColumn(id)) {
    Reload(0, true, true, false);
  } else if (id == 4) {
    RefreshGroupNames();
  } else {
    Reload(0, false, true, false);
  }
}

void AccountList::RefreshGroupNames() {
  if (!grid_.IsShown(4)) return;
  tree_.ForEachAccount([&](CProgramItem& a) {
    if (TreeRow* row = RowOf(a)) TextCellOf(row, 4, GetAccountGroupNames(db_, a.info.account.accitem_id));
  });
}

// ---- loading ----

void AccountList::Reload(std::int64_t accountId, bool rebuild, bool refill, bool force) {
  const PeriodSelection selection = host_.GetPeriodSelection();
  // The estimate window is renewed only for a reload of all accounts; a reload of a single account
  // keeps the window the other rows were computed with.
  if (accountId == 0) PrepareEstimateWindow();
  // After a failed read the list stays as it was, figures too.
  const bool loaded = !rebuild || LoadAccountRows(accountId);
  // The payments tab stores an account's payout values and asks for its rows alone.
  if (!rebuild && accountId != 0)
    tree_.ForEachAccount([&](CProgramItem& account) {
      // LoadAccountRows reads these values itself, so this pass is needed only when the rows are
      // not rebuilt.
      if (account.info.account.account_id == accountId) ReadPayoutValues(account);
    });
  if (refill && loaded) {
    // A rebuild also asks for the money figures, since new lines have none yet. The result tells
    // whether some line changed between empty and not empty in the period; if so, the filters
    // start over from fully shown rows.
    const bool emptyChanged =
        ReloadPeriodStats(rebuild || force, selection, true, true, accountId);
    ComputeTotals(true);
    if (emptyChanged) ReapplyFilters(false);
  }
  if (accountId == 0) host_.ReloadFinished();
}

void AccountList::ReadPayoutValues(CProgramItem& account) {
  const std::int64_t id = account.info.account.account_id;
  account.showPayments = static_cast<int>(db_.GetAccParamInt64("##spay", 0, id));
  account.minPayout = db_.GetAccParamInt64("##minpay", 0, id);
  account.paidLegacy = db_.GetAccParamInt64("##paid", 0, id);
  account.paidLegacyNoRate = db_.GetAccParamInt64("##paidnorate", 0, id) != 0;
}

void AccountList::FillLineTexts(CProgramItem& line) {
  TreeRow* row = RowOf(line);
  if (!row) return;
  const std::int64_t id = line.info.account.accitem_id;
  // An existing progress cell is reused because emplace would reset its other fields, such as the
  // type-ahead highlight.
  CCellProgress* p = std::get_if<CCellProgress>(&row->Cell(0));
  if (!p) p = &row->Cell(0).emplace<CCellProgress>();
  p->text = line.info.account.aname;
  // Texts are read only for shown columns, which saves a query per line for each hidden one. This
  // is why ToggleColumnCommand has to rebuild when a text column appears.
  if (grid_.IsShown(1)) TextCellOf(row, 1, db_.GetAccParam("##notes", id));
  if (grid_.IsShown(9)) TextCellOf(row, 9, db_.GetAccParam("##notes2", id));
  if (grid_.IsShown(13)) TextCellOf(row, 13, db_.GetAccParam("##notes3", id));
  if (grid_.IsShown(14)) TextCellOf(row, 14, CurrencyCodeAt(line.info.program.currency));
  if (grid_.IsShown(15)) TextCellOf(row, 15, db_.GetAccParam("login", id));
  if (grid_.IsShown(4) && line.IsTopLevelProgram()) TextCellOf(row, 4, GetAccountGroupNames(db_, id));
}

void AccountList::RemoveLine(CProgramItem& line) {
  // The row goes first, while the line it belongs to still exists.
  RemoveLineRow(line);
  CProgramItem* parent = line.parent;
  std::list<CProgramItem>* owner = nullptr;
  if (parent) {
    owner = &parent->subItems;
  } else {
    // A main account has a null parent, so the group that owns it has to be found by comparing
    // addresses.
    for (auto& g : tree_.groups)
      for (auto it = g->subItems.begin(); it != g->subItems.end(); ++it)
        if (&*it == &line) owner = &g->subItems;
  }
  if (!owner) return;
  // This destroys the line together with its sub-lines, and the caller's reference is dead
  // afterwards. As subItems is a std::list, the siblings keep their addresses.
  owner->remove_if([&](const CProgramItem& l) { return &l == &line; });
}

bool AccountList::LoadAccountRows(std::int64_t accountId) {
  std::vector<CItemDesc> records;
  // Part of a list is no list: the lines it lacks would be taken for deleted accounts.
  if (!LoadProgramItems(db_, records, true, accountId)) return false;
  orphanReport_.clear();
  std::unordered_set<const CProgramItem*> seen;
  {
    // The parameter reads made for each line below share one transaction, so they see the same
    // state of the database and do not open a transaction each.
    ListReadTransaction transaction(db_);

    // The newest finished job of each account, when failed programs are not scheduled.
    std::unordered_map<std::int64_t, CJobItem> jobs;
    if (accountId == 0 && GetSettingInt(settings_, kSettingRetries, 0) < 0) {
      std::vector<CJobItem> rows;
      LoadJobRows(db_, rows);
      // try_emplace keeps the first finished job met for an account and ignores later ones, so the
      // order in which LoadJobRows delivers the rows decides which job counts.
      for (const CJobItem& j : rows)
        if (j.endTime > 0) jobs.try_emplace(j.account_id, j);
    }

    std::unordered_map<std::int64_t, CProgramItem*> accounts;
    // Keyed by accitem_id but looked up by account_id below, as the two are equal for a main
    // account.
    tree_.ForEachAccount([&](CProgramItem& a) { accounts[a.info.account.accitem_id] = &a; });

    CProgramItem* account = nullptr;
    CProgramItem* subProgram = nullptr;
    // The records are read as a flat sequence in which account and subProgram remember the current
    // place. A main account opens a new branch, a record that lacks a sub-account value hangs
    // below it and may take children, one with an empty value hangs below it without children, and
    // the rest go below the current subProgram. A parent must therefore come before its members.
    for (const CItemDesc& rec : records) {
      CProgramItem* line = nullptr;
      bool bundle = false;
      if (rec.IsMainAccount()) {
        auto found = accounts.find(rec.account.account_id);
        if (found != accounts.end()) {
          line = found->second;
        } else {
          const int g = singleGroup_ ? 0 : (rec.isMinus ? 1 : 0);
          CProgramItem& group = *tree_.groups[g];
          line = &group.AddSubItem(CProgramItem(rec));
          line->parent = nullptr;  // a main account's line has no parent line
          BindRow(*line, singleGroup_ ? nullptr : RowOf(group));
          accounts[rec.account.account_id] = line;
        }
        account = line;
        // Forgetting the previous account's sub-program keeps a stray member record from landing
        // in the wrong account.
        subProgram = nullptr;
        const std::int64_t id = rec.account.account_id;
        ReadPayoutValues(*line);
        if (auto j = jobs.find(id); j != jobs.end()) {
          if (j->second.result == 1) line->SetDownloadState(kStateFailed);
          line->jobEnd = j->second.endTime;
          line->jobStart = j->second.startTime;
        }
      } else if (!account) {
        // Member lines of no account do not fit the tree.
      } else if (rec.LacksSubAccountValue()) {
        line = account->FindSubItem(rec.account.accitem_id);
        if (!line) {
          line = &account->AddSubItem(CProgramItem(rec));
          BindRow(*line, RowOf(*account));
        }
        subProgram = line;
        // The mark can be set for the whole program or for this one line; either is enough.
        bundle = db_.GetSysParam(rec.program.system_id, "@@bund") == "1" ||
                 db_.GetAccParam("##bund", rec.account.accitem_id) == "1";
      } else if (rec.account.subVal.empty()) {
        line = account->FindSubItem(rec.account.accitem_id);
        if (!line) {
          line = &account->AddSubItem(CProgramItem(rec));
          BindRow(*line, RowOf(*account));
        }
        // This line takes no children, so a member record that follows it directly ends up in the
        // orphan report and not below an earlier sub-program.
        subProgram = nullptr;
      } else if (subProgram) {
        line = subProgram->FindSubItem(rec.account.accitem_id);
        if (!line) {
          line = &subProgram->AddSubItem(CProgramItem(rec));
          BindRow(*line, RowOf(*subProgram));
        }
      }
      if (!line) {
        // A member without a place is reported and skipped. With account "Shop", program 12 and
        // name "EU" the entry reads "#sa:Shop: 12: EU"; before the first account the name is
        // "(null)".
        orphanReport_ += "#sa:" + (account ? account->info.account.aname : std::string("(null)")) +
                         ": " + FormatInt64(rec.program.system_id) + ": " + rec.account.aname +
                         "\r\n";
        continue;
      }
      seen.insert(line);
      // Existing lines take the new record as well, so changes in the database reach lines that
      // were matched and not created.
      line->AssignInfo(rec);
      line->info.bundleFlag = bundle;
      FillLineTexts(*line);
      // Later tests override earlier ones: manual beats deleted, deleted beats inactive, and
      // inactive beats the download state. An account that is both inactive and deleted is thus
      // shown as deleted.
      int shown = line->downloadState;
      if (!rec.account.active) shown = kStateInactive;
      if (rec.program.deleted || rec.account.deleted) shown = kStateDeleted;
      if (rec.IsManualProgram()) shown = kStateManual;
      SetItemProgress(*line, shown, false);
    }
  }

  // Lines of the reloaded scope that no longer come back (deleted elsewhere, members
  // dropped by the properties dialog) go, with their rows. Views holding line pointers
  // are told first.
  std::vector<CProgramItem*> gone;
  // An unseen line is listed without going into its sub-lines. RemoveLine destroys those along
  // with it, so listing them too would leave dead pointers in the vector.
  auto collect = [&](CProgramItem& line, auto& self) -> void {
    if (!seen.count(&line)) {
      gone.push_back(&line);
      return;
    }
    for (CProgramItem& s : line.subItems) self(s, self);
  };
  tree_.ForEachAccount([&](CProgramItem& a) {
    if (accountId == 0 || a.info.account.account_id == accountId) collect(a, collect);
  });
  if (!gone.empty()) {
    host_.BeforeLinesRemoved();
    // The highlighted row may be a removed one or lie anywhere below it, so the whole chain of
    // parents is checked. The pointer must be dropped before the rows are, as FindRowByPrefix
    // reads through it.
    if (highlighted_)
      for (CProgramItem* line : gone)
        for (const TreeRow* r = highlighted_; r; r = r->parent())
          if (r == RowOf(*line)) highlighted_ = nullptr;
    for (CProgramItem* line : gone) RemoveLine(*line);
  }

  for (auto& g : tree_.groups) MarkDuplicateSubItems(g->subItems);
  // The box appears at most once in the life of this object; later reports can still be had from
  // lastOrphanReport.
  if (!orphanReport_.empty() && !orphanReportShown_) {
    orphanReportShown_ = true;
    host_.ShowError(LoadResString(61207), orphanReport_);
  }
  return true;
}

void AccountList::SortRows() {
  // Only the rows within a group are sorted, so the groups keep their own order.
  const SortOrder order = grid_.dataProvider().GetSortOrder();
  for (auto& g : tree_.groups)
    if (TreeRow* row = RowOf(*g)) grid_.SortChildren(row, order, true);
}

// ---- group filter and header filters ----

void AccountList::ApplyGroupMembership(CProgramItem& line,
                                       const std::vector<CGroupAccItem>& members, bool check) {
  // With check off, the line belongs because its parent does, and no entry is looked up. With
  // check on it needs its own entry, and children == 1 in that entry means its sub-lines are
  // checked one by one as well. An account whose entry has children 0 therefore brings in all its
  // sub-lines.
  bool member = true;
  bool childCheck = false;
  if (check) {
    auto entry = FindGroupAccEntry(members, line.info.account.accitem_id);
    member = entry != members.end();
    childCheck = member && entry->children == 1;
  }
  line.visible = member;
  // Membership and emptiness are kept apart: a member without figures is hidden but keeps visible
  // set, so it can return when the period changes.
  const bool shown = member && !line.emptyInPeriod;
  grid_.SetHidden(RowOf(line), !shown);
  if (shown) {
    for (CProgramItem& s : line.subItems) ApplyGroupMembership(s, members, childCheck);
  } else if (!member) {
    // The flag is cleared through the whole subtree because ShowSubtree tests it on every row it
    // is about to show.
    auto hideAll = [](CProgramItem& l, auto& self) -> void {
      l.visible = false;
      for (CProgramItem& s : l.subItems) self(s, self);
    };
    hideAll(line, hideAll);
  }
}

void AccountList::ApplyGroupFilter(std::int64_t groupId) {
  // Until ready is set again, OnFocusChanged and OnSelectionChanged return at once, so the host
  // does not refresh its views from a half-filtered list.
  ready = false;
  if (groupId == -1) {
    tree_.ForEachLine([&](CProgramItem& line) {
      line.visible = true;
      grid_.SetHidden(RowOf(line), line.emptyInPeriod);
    });
  } else {
    std::vector<CGroupAccItem> members;
    LoadGroupAccRowsWhere(db_, members, "group_id=?", groupId);
    tree_.ForEachAccount([&](CProgramItem& a) { ApplyGroupMembership(a, members, true); });
  }
  for (auto& g : tree_.groups) MarkDuplicateSubItems(g->subItems);
  // The figures come after the membership flags, and the header filters come last because they
  // judge the finished cells. Passing true to ReapplyFilters skips the pass that would first show
  // every row again.
  ReloadPeriodStats(false, host_.GetPeriodSelection(), false, false, 0);
  ReapplyFilters(true);
  ready = true;
}

// Hiding is unconditional and touches this row alone. Showing is a request: a row that is empty in
// the period or outside the group stays hidden, and the walk does not go below it.
void AccountList::ShowSubtree(TreeRow* row, bool hide) {
  if (!row) return;
  if (hide) {
    grid_.SetHidden(row, true);
    return;
  }
  if (row != grid_.root()) {
    const CProgramItem* item = ItemOf(row);
    if (item && (item->emptyInPeriod || !item->visible)) {
      grid_.SetHidden(row, true);
      return;
    }
    grid_.SetHidden(row, false);
  }
  for (const auto& child : row->children()) ShowSubtree(child.get(), false);
}

void AccountList::ApplyFilters(const std::vector<int>& filteredColumns) {
  std::vector<int> notes, others;
  // The note columns are judged on the account's row alone. In the other columns a rejected
  // account can still stay because of a matching line two levels below it.
  for (int id : filteredColumns) (id == 1 || id == 9 || id == 13 ? notes : others).push_back(id);
  const bool hideInactive = grid_.Column(0) && grid_.Column(0)->hideInactive;
  SetSettingInt64(settings_, kSettingHideInactive, hideInactive ? 1 : 0);
  auto rejectedBy = [&](const std::vector<int>& ids, const TreeRow* row) {
    return std::any_of(ids.begin(), ids.end(), [&](int id) { return grid_.FilterRejects(row, id); });
  };
  tree_.ForEachAccount([&](CProgramItem& a) {
    if (!a.visible) return;
    TreeRow* row = RowOf(a);
    if (!row) return;
    // An empty list is the reset: each account of the group is shown again with its subtree, and
    // even the hide-inactive flag is not applied.
    if (filteredColumns.empty()) {
      ShowSubtree(row, false);
      return;
    }
    if ((hideInactive && (a.downloadState == kStateInactive || a.downloadState == kStateDeleted)) ||
        rejectedBy(notes, row)) {
      grid_.SetHidden(row, true);
      return;
    }
    // An account that passes is left alone with its sub-rows. This path never shows a row again,
    // so rows hidden by an earlier filter come back only through the reset.
    if (!rejectedBy(others, row)) return;
    bool kept = false;
    for (CProgramItem& sub : a.subItems) {
      TreeRow* subRow = RowOf(sub);
      if (!subRow) continue;
      // A sub-line with no level of its own below it cannot rescue the account, so it is hidden.
      if (!sub.LacksSubAccountValue()) {
        grid_.SetHidden(subRow, true);
        continue;
      }
      bool keptHere = false;
      for (CProgramItem& leaf : sub.subItems) {
        TreeRow* leafRow = RowOf(leaf);
        if (!leafRow) continue;
        const bool rejected = rejectedBy(others, leafRow);
        grid_.SetHidden(leafRow, rejected);
        // If one of three leaves passes, the other two are hidden, while the sub-program and the
        // account stay as the path to it.
        keptHere = keptHere || !rejected;
      }
      grid_.SetHidden(subRow, !keptHere);
      kept = kept || keptHere;
    }
    grid_.SetHidden(row, !kept);
  });
}

void AccountList::ReapplyFilters(bool keepVisibility) {
  if (!keepVisibility) ApplyFilters({});
  const std::vector<int> active = grid_.ActiveFilterColumns();
  if (!active.empty()) ApplyFilters(active);
}

void AccountList::SelectItems(const std::vector<RowReference>& refs) {
  std::unordered_map<std::int64_t, CProgramItem*> byId;
  // If an id occurs more than once, the first line in breadth-first order is used.
  tree_.ForEachLine([&](CProgramItem& line) { byId.try_emplace(line.info.account.accitem_id, &line); });
  std::vector<TreeRow*> rows;
  for (const RowReference& ref : refs) {
    CProgramItem* line = nullptr;
    // A groupIndex of 0 or more names a group line; a negative one means accitemId is to be looked
    // up.
    if (ref.groupIndex >= 0) {
      if (ref.groupIndex < static_cast<int>(tree_.groups.size())) line = tree_.groups[ref.groupIndex].get();
    } else if (auto it = byId.find(ref.accitemId); it != byId.end()) {
      line = it->second;
    }
    TreeRow* row = line ? RowOf(*line) : nullptr;
    // The root stands for the single group and is no visible row, so it cannot be focused or
    // selected.
    if (!row || row == grid_.root()) continue;
    grid_.EnsureVisible(row);
    rows.push_back(row);
  }
  std::vector<int> flat;
  // The first entry only takes the focus, so the selection starts at index 1. To focus and select
  // the same line, pass it twice, as AddProgram does. The flat indexes are taken after the loop
  // above, since a branch opened for a later row would shift them.
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (int f = grid_.FlatIndexOf(rows[i]); f >= 0) flat.push_back(f);
  std::sort(flat.begin(), flat.end());
  std::vector<RowRange> ranges;
  for (int f : flat) ranges.push_back({f, f});
  if (!rows.empty()) grid_.SetFocus(rows.front());
  RecalcAllTotals();
  grid_.SetSelection(std::move(ranges));
  OnSelectionChanged();
}

// ---- focus, selection, type-ahead ----

void AccountList::OnFocusChanged() {
  if (!ready) return;
  // Moving the focus ends the search text, so the next typed character starts a new one.
  typeAhead_.clear();
  if (TreeRow* row = grid_.focus())
    if (auto* p = std::get_if<CCellProgress>(&row->Cell(0))) {
      p->highlight = 0;
      grid_.InvalidateCell(row, 0);
    }
  host_.FocusChanged();
}

void AccountList::OnSelectionChanged() {
  if (!ready) return;
  host_.SelectionChanged();
  ComputeTotals(false);
}

TreeRow* AccountList::FindRowByPrefix(const std::string& text) {
  // With nothing typed, the current focus counts as the match; OnTypeAheadKey gets here when
  // Backspace removes the last character.
  if (text.empty()) return grid_.focus();
  const CaselessLiteral exact(text, CaselessLiteral::Mode::Equal);
  const CaselessLiteral prefix(text, CaselessLiteral::Mode::BeginsWith);
  TreeRow* found = nullptr;
  // An exact match ends the search, while the first prefix match is only kept in reserve. Typing
  // "alp" with the rows "Alpha" and "ALP" in that order finds "ALP".
  for (TreeRow* row : grid_.FlatRows()) {
    const CProgramItem* item = ItemOf(row);
    if (!item || item->info.program.system_id == 0) continue;
    const std::string& name = item->info.account.aname;
    if (exact.Matches(name)) {
      found = row;
      break;
    }
    if (!found && prefix.Matches(name)) found = row;
  }
  if (!found) return nullptr;
  if (highlighted_ && highlighted_ != found)
    if (auto* p = std::get_if<CCellProgress>(&highlighted_->Cell(0))) {
      p->highlight = 0;
      grid_.InvalidateCell(highlighted_, 0);
    }
  grid_.SetFocus(found);
  const int f = grid_.FlatIndexOf(found);
  grid_.SetSelection({{f, f}});
  OnSelectionChanged();
  // The host is told directly because OnFocusChanged would also clear typeAhead_, which is what
  // text refers to when OnTypeAheadKey is the caller.
  host_.FocusChanged();
  CCellProgress* p = std::get_if<CCellProgress>(&found->Cell(0));
  if (!p) p = &found->Cell(0).emplace<CCellProgress>();
  // The highlight is set in code points, not bytes, so an accented letter stored in two bytes
  // counts as one.
  p->highlight = static_cast<int>(CountCodePoints(text));
  grid_.InvalidateCell(found, 0);
  highlighted_ = found;
  return found;
}

bool AccountList::OnTypeAheadKey(std::string_view character, bool backspace) {
  // The cast to unsigned matters: the bytes of a non-ASCII character are 0x80 and above and would
  // be negative as a signed char, failing the comparison.
  const bool printable = !character.empty() && static_cast<unsigned char>(character[0]) >= 0x20 &&
                         character != "\x7f";
  if (!printable && !backspace) {
    typeAhead_.clear();
    return false;
  }
  if (backspace) {
    if (typeAhead_.empty()) return true;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to remove a whole character. For the
    // bytes 61 C3 A9, end moves from 2 to 1 and the erase leaves 61.
    std::size_t end = typeAhead_.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(typeAhead_[end]) & 0xC0) == 0x80) --end;
    typeAhead_.erase(end);
  } else {
    typeAhead_ += character;
  }
  if (!FindRowByPrefix(typeAhead_)) {
    // When the longer text finds nothing, the search starts again with the new character alone:
    // after "ab", an "x" without a match tries "x". If that fails too, or after Backspace, the
    // text is emptied.
    typeAhead_ = backspace ? std::string() : std::string(character);
    if (typeAhead_.empty() || !FindRowByPrefix(typeAhead_)) typeAhead_.clear();
  }
  return true;
}

// ---- commands ----

AccountListCommandStates AccountList::GetCommandStates() {
  AccountListCommandStates s;
  const TreeRow* focus = grid_.focus();
  const CProgramItem* item = ItemOf(focus);
  const bool hasProgram = item && item->info.program.system_id != 0;
  int manual = 0, others = 0;
  bool running = false;
  for (TreeRow* row : grid_.SelectedRows()) {
    const CProgramItem* r = ItemOf(row);
    if (!r || r->info.program.system_id == 0) continue;
    (r->IsManualProgram() ? manual : others) += 1;
    running = running || host_.HasRunningJob(r->info.account.account_id);
  }
  // A manual program can only be edited alone. Two ordinary programs keep the command enabled,
  // while one manual and one ordinary program disable it.
  s.properties = !(manual > 0 && manual + others > 1) && hasProgram;
  s.resetOrDelete = !grid_.selection().empty();
  s.openInBrowser = hasProgram && !item->IsManualProgram();
  s.reportBroken = s.openInBrowser;
  // While the account downloads again its last result is gone: Error Result says so.
  s.errorResult = item && (host_.HasJobLogFile(item->info.account.account_id) ||
                           host_.HasRunningJob(item->info.account.account_id));
  // Follows the selection and not the focus: one running job among the selected rows is enough.
  s.stopDownload = running;
  if (item && item->IsTopLevelProgram() && !item->IsManualProgram() &&
      !item->info.program.deleted && !item->info.account.deleted)
    s.downloadNow = FindDownloadableChild(const_cast<TreeRow*>(focus), true, nullptr) != nullptr;
  s.removeFromGroup = host_.ActiveGroupId() != -1;
  return s;
}

void AccountList::SelectSameParam(std::string_view name) {
  const CProgramItem* focused = ItemOf(grid_.focus());
  if (!focused) return;
  // Read by account_id, so a focused sub-line stands for its account.
  std::string wanted = db_.GetAccParam(name, focused->info.account.account_id);
  std::vector<RowRange> ranges;
  tree_.ForEachAccount([&](CProgramItem& a) {
    const int f = grid_.FlatIndexOf(RowOf(a));
    // Accounts without a place among the shown rows are passed over before their value is read.
    if (f < 0) return;
    std::string value = db_.GetAccParam(name, a.info.account.account_id);
    if (value == wanted) ranges.push_back({f, f});
    Wipe(value);
  });
  // Each copy held here is wiped on its own: the account's value after its comparison, and this
  // one after the last.
  Wipe(wanted);
  grid_.SetSelection(std::move(ranges));
  OnSelectionChanged();
}

void AccountList::ShowItemCounts() {
  tree_.ForEachAccount([&](CProgramItem& a) {
    TreeRow* row = RowOf(a);
    if (grid_.FlatIndexOf(row) < 0) return;
    // Counts two levels, the sub-lines and their sub-lines. An account with two sub-lines, one of
    // which has three of its own, gives 5.
    std::int64_t n = static_cast<std::int64_t>(a.subItems.size());
    for (const CProgramItem& s : a.subItems) n += static_cast<std::int64_t>(s.subItems.size());
    GridCell& cell = row->Cell(27);
    if (!std::holds_alternative<CCellCompare>(cell)) cell.emplace<CCellCompare>();
    std::get<CCellCompare>(cell).SetSingleValue(FormatInt64(n), n);
    grid_.InvalidateCell(row, 27);
  });
}

int AccountList::GetLastStatsDay(CProgramItem& line) {
  std::vector<CProgramItem*> leaves;
  CollectItems(leaves, false, false, line, nullptr, static_cast<int>(kFullShare), false);
  std::vector<std::int64_t> ids;
  for (const CProgramItem* l : leaves) ids.push_back(l->info.account.accitem_id);
  // Without any leaf there is no id to ask for, so the answer is 0 and no query is made.
  if (ids.empty()) return 0;
  return GetStatsDayLimit(db_, false, ids);
}

BrokenProgramInfo AccountList::GetBrokenProgramInfo() {
  BrokenProgramInfo info;
  CProgramItem* item = GetRowItem(grid_.focus());
  // Without a line for the focused row the caller gets the default values, with programId 0.
  if (!item) return info;
  info.programId = item->info.program.system_id;
  info.programName = item->info.program.sname;
  info.downloadState = item->downloadState;
  info.accountId = item->info.account.account_id;
  info.lastStatsDay = GetLastStatsDay(*item);
  return info;
}

void AccountList::AddProgram(int a, int b) {
  std::int64_t chosen = 0;
  if (!dialogs_.FindProgram(a, b, chosen)) return;
  CSystemItem program;
  program.LoadById(db_, chosen);
  // An alias program is added under the program it points to, while its own name is passed to the
  // dialog as displayName.
  const std::int64_t toAdd = program.alias_id != 0 ? program.alias_id : chosen;
  bool present = false;
  tree_.ForEachAccount([&](CProgramItem& acc) {
    present = present || acc.info.program.system_id == chosen;
  });
  if (present && !dialogs_.AskYesNo(LoadResString(61215))) return;
  // The account is stored as a draft first because the dialog edits it by id. Each way out from
  // here must either delete the draft, as on Cancel, or turn it into a lasting account with
  // KeepDraftAccount.
  const std::int64_t accountId = AddDraftAccount(db_, toAdd);
  if (accountId == 0) return;
  const std::string displayName = program.alias_id != 0 ? program.sname : std::string();
  if (!dialogs_.EditNewAccount(accountId, displayName)) {
    DeleteAccountsWhere(db_, "account_id=" + FormatInt64(accountId));
    return;
  }
  KeepDraftAccount(db_, accountId);
  const std::int64_t group = host_.ActiveGroupId();
  // The new account joins the active group before the refresh, so that its membership is already
  // stored when the list is read again.
  if (group != -1) {
    CGroupAccItem member;
    member.group_id = group;
    member.accitem_id = accountId;
    InsertGroupAccRow(db_, member);
  }
  host_.RefreshAccountList(true, true, false, accountId);
  // The pair is given twice because SelectItems uses the first for the focus and only the
  // following ones for the selection. The test covers a refresh that did not bring the account in.
  if (tree_.FindAccount(accountId)) SelectItems({{accountId, -1}, {accountId, -1}});
  host_.QueueDownloadFirst(accountId);
}

void AccountList::ImportAccounts() {
  const CProgramItem* focused = ItemOf(grid_.focus());
  const std::int64_t accitem = focused ? focused->info.account.accitem_id : 0;
  // A focused id of 0 tells the dialog that no line is focused. The list is refreshed only after
  // an import took place.
  if (dialogs_.ImportAccounts(accitem, host_.ActiveGroupId()))
    host_.RefreshAccountList(true, true, false, 0);
}

std::string AccountList::StatusPaneText() {
  const TreeRow* row = grid_.focus();
  const CProgramItem* item = ItemOf(row);
  if (!item) return {};
  std::string text = GetDisplayPath(row);
  if (item->info.account.accitem_id > 0) text += " [" + FormatInt64(item->info.account.accitem_id) + "]";
  const CProgramItem* account = GetRowItem(row);
  // A row without an account of its own falls back to its own line, so the reads below have
  // something to work on.
  if (!account) account = item;
  const std::int64_t start = account->jobStart, end = account->jobEnd;
  if (host_.HasRunningJob(account->info.account.account_id) && start > 0) {
    text += "   " + FormatTextArgs(LoadResString(61224), {FormatLocalTime(start / 1000)});
  } else if (end > 0) {
    const std::string failure = host_.LastFailureText(account->info.account.account_id);
    if (start <= 0) {
      // A job that never ran (its start was refused) has no duration.
      text += "   " + FormatTextArgs(LoadResString(failure.empty() ? 61391 : 61390),
                                     {FormatLocalDateTime(end / 1000)});
    } else {
      // The times are in milliseconds. A job of 125,000 ms took 125 s, shown as 2 minutes and 5
      // seconds; an end before the start counts as 0.
      const std::int64_t took = std::max<std::int64_t>(0, (end - start) / 1000);
      text += "   " + FormatTextArgs(LoadResString(failure.empty() ? 61212 : 24803),
                                     {FormatLocalDateTime(end / 1000), PaddedNumber(took / 60, 2),
                                      PaddedNumber(took % 60, 2)});
    }
    if (!failure.empty()) text += ": " + failure;
  }
  return text;
}

std::string AccountList::RowTooltip(const TreeRow* row) {
  const CProgramItem* account = GetRowItem(row);
  if (!account) return {};
  const std::int64_t id = account->info.account.account_id;
  std::string text = host_.LastFailureText(id);
  // The hint about the log is added only to an existing failure text and only when there is a log,
  // so an account without a failure gets no tooltip.
  if (!text.empty() && host_.HasJobLogFile(id)) text += "\n" + LoadResString(24804);
  return text;
}
