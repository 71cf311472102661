/*
 * Keeps the group tabs in step with the groups in the database and edits which lines belong to a
 * group. entries_ holds what is known of each tab and tabs_ the order on screen; the page number
 * links the two, so moving a tab leaves its entry alone. Load must run first to fill both. Group
 * id -1 marks the first tab, which stands for no group, and -2 the last one, which creates a group
 * when chosen. A change of tab goes through OnSelectionChanging to the pane, which filters the
 * list and has its host redraw the campaign views.
 */
#include "app/GroupTabs.h"

#include <sqlite3.h>

#include <algorithm>

#include "db/Groups.h"
#include "db/Numbers.h"
#include "db/ResString.h"
#include "db/TextUtil.h"

namespace {

constexpr int kSettingTabOrder = 147;
constexpr int kSettingStripHidden = 129;

bool HasMember(const std::vector<CGroupAccItem>& rows, std::int64_t accitemId) {
  return FindGroupAccEntry(rows, accitemId) != rows.end();
}

}  // namespace

// ---- entries ----

void ReorderGroupTabEntries(std::vector<GroupTabEntry>& entries, std::string_view setting147) {
  // Position 0 stays fixed. Each id found is rotated to the next position p, and the entries it
  // passes keep their order: ids -1, 5, 7, 9 with "9,5" become -1, 9, 5, 7. An unknown id does not
  // advance p, and groups the setting does not name end up behind.
  std::size_t p = 1;
  std::string rest(setting147);
  while (!rest.empty()) {
    const std::string token = CutToken(rest, ',');
    const std::int64_t id = ParseInt64Prefix(token);
    auto it = std::find_if(entries.begin() + std::min<std::size_t>(1, entries.size()), entries.end(),
                           [&](const GroupTabEntry& e) { return e.group_id == id && id >= 0; });
    if (it == entries.end()) continue;
    const std::size_t index = static_cast<std::size_t>(it - entries.begin());
    if (index > p) std::rotate(entries.begin() + p, it, it + 1);
    ++p;
  }
}

std::vector<GroupTabEntry> LoadGroupTabEntries(QDatabase& db, std::string_view setting147) {
  std::vector<GroupTabEntry> entries;
  entries.push_back({-1, LoadResString(159), 0, {}});
  std::vector<CGroupItem> groups;
  LoadGroupRows(db, groups);
  for (const CGroupItem& g : groups) entries.push_back({g.group_id, g.gname, 0, {}});
  ReorderGroupTabEntries(entries, setting147);
  return entries;
}

// ---- main pane ----

void MainPane::RefreshAccountList(bool rebuild, bool resort, bool force, std::int64_t accountId) {
  list_.Reload(accountId, rebuild, true, force);
  if (resort) ResortAccountList();
  if (accountId == 0) {
    host_.MarkCampaignViewsDirty();
    host_.ReloadActiveCampaignView();
  }
}

void MainPane::ResortAccountList() { list_.SortRows(); }

void MainPane::ApplyGroupFilterAndRedraw(std::int64_t groupId) {
  list_.ApplyGroupFilter(groupId);
  host_.MarkCampaignViewsDirty();
  host_.ReloadActiveCampaignView();
}

bool MainPane::SetViewMode(int mode) {
  mode_ = mode;
  host_.ReloadActiveCampaignView();
  host_.RefreshActiveTab();
  return mode == 0;
}

// ---- membership rows ----

void AddItemToGroupRows(std::vector<CGroupAccItem>& rows, std::int64_t groupId,
                        const CProgramItem& line, int children) {
  const std::int64_t id = line.info.account.accitem_id;
  if (HasMember(rows, id)) return;
  if (const CProgramItem* parent = line.parent) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const CGroupAccItem& r) {
      return r.accitem_id == parent->info.account.accitem_id;
    });
    if (it == rows.end())
      AddItemToGroupRows(rows, groupId, *parent, 1);
    else
      it->children = 1;
  }
  CGroupAccItem row;
  row.group_id = groupId;
  row.accitem_id = id;
  row.children = children;
  rows.push_back(row);
}

void RemoveItemFromGroupRows(std::vector<CGroupAccItem>& rows, const CProgramItem& line) {
  const std::int64_t id = line.info.account.accitem_id;
  if (!HasMember(rows, id)) return;
  // The walk down stops at a line without a row. That still reaches the members below, because
  // AddItemToGroupRows gives a member's parent a row too.
  for (const CProgramItem& sub : line.subItems) RemoveItemFromGroupRows(rows, sub);
  std::erase_if(rows, [&](const CGroupAccItem& r) { return r.accitem_id == id; });
}

// ---- tabs ----

GroupTabs::GroupTabs(CStatsData& db, CStatInfoList& settings, MainPane& pane, GroupTabsUi& ui)
    : db_(db), settings_(settings), pane_(pane), ui_(ui) {}

void GroupTabs::Load() {
  entries_ = LoadGroupTabEntries(db_, GetSettingText(settings_, kSettingTabOrder));
  entries_.push_back({-2, LoadResString(160), 0, {}});
  tabs_.clear();
  for (GroupTabEntry& e : entries_) {
    // nextPage_ is not reset by a second Load, so an earlier page number does not come to name a
    // different tab.
    e.page = nextPage_++;
    tabs_.push_back(e.page);
  }
  current_ = 0;
  ui_.SetStripShown(GetSettingInt(settings_, kSettingStripHidden, 0) != 1);
}

// The pointer goes into entries_, so it must not be used after an entry is added or erased. It is
// null if no entry has the page.
GroupTabEntry* GroupTabs::EntryOfPage(int page) {
  for (GroupTabEntry& e : entries_)
    if (e.page == page) return &e;
  return nullptr;
}

std::vector<std::string> GroupTabs::TabNames() const {
  std::vector<std::string> names;
  for (int page : tabs_)
    for (const GroupTabEntry& e : entries_)
      if (e.page == page) names.push_back(e.name);
  return names;
}

std::int64_t GroupTabs::ActiveGroupId() const {
  if (current_ < 0 || current_ >= static_cast<int>(tabs_.size())) return -1;
  for (const GroupTabEntry& e : entries_)
    if (e.page == tabs_[current_]) return e.group_id;
  return -1;
}

// To be called right after the failure: sqlite3_errmsg describes the connection's most recent
// call, so another query in between could replace the message.
void GroupTabs::ShowDatabaseError() {
  const char* message = db_.handle() ? sqlite3_errmsg(db_.handle()) : "";
  ui_.ShowError(LoadResString(61207), message ? message : "");
}

bool GroupTabs::AcceptName(const std::string& name) {
  if (name.empty()) return false;
  if (FindGroupIdByName(db_, name) != 0) {
    ui_.ShowError(LoadResString(61207), LoadResString(343));
    return false;
  }
  return true;
}

bool GroupTabs::CreateGroup() {
  std::string name;
  if (!ui_.AskGroupName(name, 0, [this](const std::string& n) { return AcceptName(n); }))
    return false;
  CGroupItem group;
  group.gname = name;
  if (!InsertGroupRow(db_, group)) {
    ShowDatabaseError();
    return false;
  }
  // The group's row is inserted first because the members need its id. A failure to save them has
  // been reported by then, and the new group still gets its tab.
  AddSelectedToGroup(group.group_id);
  pane_.RefreshAccountList(true, true, false, 0);
  AddTab(group.group_id, name);
  return true;
}

void GroupTabs::AddTab(std::int64_t groupId, const std::string& name) {
  GroupTabEntry& entry = entries_.emplace_back();
  entry.group_id = groupId;
  entry.name = name;
  entry.page = nextPage_++;
  // Just before "New Group", wherever that tab is now.
  auto newGroup = std::find_if(tabs_.begin(), tabs_.end(), [&](int page) {
    const GroupTabEntry* e = EntryOfPage(page);
    return e && e->group_id == -2;
  });
  const int at = static_cast<int>(newGroup - tabs_.begin());
  tabs_.insert(tabs_.begin() + at, entry.page);
  // An insertion at or before the current tab shifts that tab by one, so current_ moves along.
  if (at <= current_) ++current_;
}

void GroupTabs::AddNewGroups() {
  for (const GroupTabEntry& e : LoadGroupTabEntries(db_, GetSettingText(settings_, kSettingTabOrder))) {
    const bool shown = std::any_of(entries_.begin(), entries_.end(),
                                   [&](const GroupTabEntry& t) { return t.group_id == e.group_id; });
    if (e.group_id >= 0 && !shown) AddTab(e.group_id, e.name);
  }
}

bool GroupTabs::OnSelectionChanging(int oldTab, int newTab) {
  const int n = static_cast<int>(tabs_.size());
  if (oldTab < 0 || newTab < 0 || oldTab >= n || newTab >= n) return true;
  const bool shift = ui_.ShiftHeld();
  GroupTabEntry* next = EntryOfPage(tabs_[newTab]);
  // This tab acts as a button: the group is created and the change refused. CreateGroup can add to
  // entries_ and leave next dangling, so next is not used afterwards.
  if (next && next->group_id == -2) {
    CreateGroup();
    return false;
  }
  GroupTabEntry* old = EntryOfPage(tabs_[oldTab]);
  // Read before the filter changes the rows. The old tab gets this selection back on return; with
  // Shift it also replaces the new tab's saved one, so the same lines are selected there.
  const std::vector<RowReference> selection = pane_.list().CollectGroupRows();
  if (old) old->savedSelection = selection;
  if (shift && next) next->savedSelection = selection;
  pane_.ApplyGroupFilterAndRedraw(next ? next->group_id : -1);
  if (next) pane_.list().SelectItems(next->savedSelection);
  return true;
}

void GroupTabs::SelectTab(int tab) {
  if (tab == current_) return;
  // current_ is set only for an accepted change; after a refusal it keeps the value that AddTab
  // may have adjusted.
  if (OnSelectionChanging(current_, tab)) current_ = tab;
}

void GroupTabs::MoveTab(int from, int to) {
  const int n = static_cast<int>(tabs_.size());
  if (from <= 0 || from >= n - 1) return;
  // The first and last tabs stay put, and the check above implies at least three tabs, so the
  // bounds are valid. Pages 0 1 2 3 4 with a move from 1 to 3 become 0 2 3 1 4.
  to = std::clamp(to, 1, n - 2);
  const int currentPage = tabs_[current_];
  const int page = tabs_[from];
  tabs_.erase(tabs_.begin() + from);
  tabs_.insert(tabs_.begin() + to, page);
  current_ = static_cast<int>(std::find(tabs_.begin(), tabs_.end(), currentPage) - tabs_.begin());
}

void GroupTabs::RenameCurrent() {
  GroupTabEntry* entry = EntryOfPage(tabs_[current_]);
  if (!entry || entry->group_id < 0) return;
  std::string name = entry->name;
  if (!ui_.AskGroupName(name, 344, [this](const std::string& n) { return AcceptName(n); })) return;
  CGroupItem group{entry->group_id, name};
  if (!group.Update(db_)) {
    ShowDatabaseError();
    return;
  }
  entry->name = name;
}

void GroupTabs::DeleteCurrent() {
  GroupTabEntry* entry = EntryOfPage(tabs_[current_]);
  if (!entry || entry->group_id < 0) return;
  if (!ui_.ConfirmDelete()) return;
  if (!DeleteGroupRow(db_, entry->group_id)) {
    ShowDatabaseError();
    return;
  }
  // Copied because erasing the entry invalidates the pointer.
  const int page = entry->page;
  tabs_.erase(std::find(tabs_.begin(), tabs_.end(), page));
  std::erase_if(entries_, [page](const GroupTabEntry& e) { return e.page == page; });
  current_ = 0;
  pane_.ApplyGroupFilterAndRedraw(-1);
  pane_.list().RefreshGroupNames();
}

std::vector<std::pair<int, std::string>> GroupTabs::AddToGroupMenu() const {
  std::vector<std::pair<int, std::string>> items;
  // The command is 40000 plus the index in entries_, not the tab's position: entries -1, 5, 7, -2,
  // 9 give 40001, 40002 and 40004. OnAddToGroup turns the number back into an index, so a menu
  // built before an entry was erased no longer fits.
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].group_id >= 0) items.emplace_back(40000 + static_cast<int>(i), entries_[i].name);
  return items;
}

void GroupTabs::OnAddToGroup(int command) {
  const int index = command - 40000;
  if (index < 0 || index >= static_cast<int>(entries_.size()) || entries_[index].group_id < 0) return;
  AddSelectedToGroup(entries_[index].group_id);
  pane_.list().RefreshGroupNames();
}

bool GroupTabs::AddSelectedToGroup(std::int64_t groupId) {
  std::vector<CGroupAccItem> rows;
  LoadGroupAccRowsWhere(db_, rows, "group_id=?", groupId);
  for (TreeRow* row : pane_.list().grid().SelectedRows()) {
    const CProgramItem* line = CZbTreeGrid::ItemOf(row);
    if (!line || line->info.account.accitem_id == 0) continue;
    AddItemToGroupRows(rows, groupId, *line, 0);
  }
  if (!SaveGroupMembers(db_, rows, "group_id=" + FormatInt64(groupId))) {
    ShowDatabaseError();
    return false;
  }
  return true;
}

void GroupTabs::RemoveSelectedFromActiveGroup() {
  const std::int64_t g = ActiveGroupId();
  if (g < 0) return;
  std::vector<CGroupAccItem> rows;
  LoadGroupAccRows(db_, rows, "group_id=" + FormatInt64(g));
  for (TreeRow* row : pane_.list().grid().SelectedRows()) {
    const CProgramItem* line = CZbTreeGrid::ItemOf(row);
    if (line && line->info.account.accitem_id != 0) RemoveItemFromGroupRows(rows, *line);
  }
  if (!SaveGroupMembers(db_, rows, "group_id=" + FormatInt64(g))) ShowDatabaseError();
  pane_.list().grid().ClearSelection();
  pane_.ApplyGroupFilterAndRedraw(g);
  pane_.RefreshActiveTab();
  pane_.list().RefreshGroupNames();
}

void GroupTabs::OnCloseButton() {
  ui_.SetStripShown(false);
  SetSettingInt64(settings_, kSettingStripHidden, 1);
}

void GroupTabs::ShowStrip() {
  ui_.SetStripShown(true);
  SetSettingInt64(settings_, kSettingStripHidden, 0);
}

std::string GroupTabs::SaveGroupTabOrder() {
  std::string text;
  for (int page : tabs_) {
    const GroupTabEntry* e = EntryOfPage(page);
    // The tabs with negative ids are left out, since ReorderGroupTabEntries keeps the first one
    // fixed and Load appends the last. Tabs of groups 7 and 5, in that order, give "7,5".
    if (!e || e->group_id < 0) continue;
    if (!text.empty()) text += ',';
    text += FormatInt64(e->group_id);
  }
  SetSettingText(settings_, kSettingTabOrder, text);
  return text;
}
