#pragma once
// The group tabs above the account list and the main-pane refresh, without windows.
//
// Entries ("All" = -1, the user's groups, "New Group" = -2) are found by their tab's
// page, never by position: a new group's entry is appended to the array while its tab
// is inserted just before "New Group". Tab order is saved as setting 147 (group ids in
// tab order); setting 129 hides the strip. Each entry keeps the list's selection from
// when its tab was left. Database failures are shown (caption 61207) and leave the
// tabs as they were.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/AccountList.h"

struct GroupTabEntry {
  std::int64_t group_id = 0;  // -1 "All", -2 "New Group"
  std::string name;
  int page = 0;  // the tab's page
  std::vector<RowReference> savedSelection;
};

// "All", then the [group] rows in the order read, reordered by setting 147.
std::vector<GroupTabEntry> LoadGroupTabEntries(QDatabase& db, std::string_view setting147);
// Setting 147: from position 1 on, each id named takes the next position; unknown ids
// are skipped; groups not named keep their order after the named ones.
void ReorderGroupTabEntries(std::vector<GroupTabEntry>& entries, std::string_view setting147);

// The frame's side of the main pane: the campaign views and the bottom tabs.
class MainPaneHost {
 public:
  virtual ~MainPaneHost() = default;
  virtual void MarkCampaignViewsDirty() = 0;
  virtual void ReloadActiveCampaignView() = 0;
  virtual void RefreshActiveTab() = 0;
};

// The main pane's refresh operations that every command uses after changing accounts.
class MainPane {
 public:
  MainPane(AccountList& list, MainPaneHost& host) : list_(list), host_(host) {}
  void RefreshAccountList(bool rebuild, bool resort, bool force, std::int64_t accountId);
  void ResortAccountList();
  void ApplyGroupFilterAndRedraw(std::int64_t groupId);
  // Mode 0 the account list, 1-4 the campaign views; returns whether the menu of the
  // account items ("Affiliate Program") is enabled.
  bool SetViewMode(int mode);
  int viewMode() const { return mode_; }
  void RefreshActiveTab() { host_.RefreshActiveTab(); }
  AccountList& list() { return list_; }

 private:
  AccountList& list_;
  MainPaneHost& host_;
  int mode_ = 0;
};

// The tab strip's window side.
class GroupTabsUi {
 public:
  virtual ~GroupTabsUi() = default;
  // The group name dialog (caption string id, 0 = "New Group"); `accept` is asked on
  // OK and keeps the dialog open when it says no. True with the name on OK.
  virtual bool AskGroupName(std::string& name, int captionId,
                            const std::function<bool(const std::string&)>& accept) = 0;
  // Text 161, caption 61208, OK and Cancel; true for OK.
  virtual bool ConfirmDelete() = 0;
  virtual void ShowError(const std::string& caption, const std::string& text) = 0;
  virtual bool ShiftHeld() = 0;
  virtual void SetStripShown(bool shown) = 0;
};

class GroupTabs {
 public:
  GroupTabs(CStatsData& db, CStatInfoList& settings, MainPane& pane, GroupTabsUi& ui);

  // Start-up: the entries of LoadGroupTabEntries and "New Group", one tab each, "All"
  // current; the strip hidden when setting 129 is 1.
  void Load();
  const std::vector<GroupTabEntry>& entries() const { return entries_; }
  // Pages in tab order, and the current tab's position.
  const std::vector<int>& tabs() const { return tabs_; }
  int currentTab() const { return current_; }
  GroupTabEntry* EntryOfPage(int page);
  std::vector<std::string> TabNames() const;
  std::int64_t ActiveGroupId() const;

  // The pre-change step of a tab switch; false refuses the switch. "New Group" asks for
  // a name, creates the group with the selected accounts and inserts its tab before
  // "New Group", and always refuses.
  bool OnSelectionChanging(int oldTab, int newTab);
  // Switches to a tab through OnSelectionChanging.
  void SelectTab(int tab);
  // A user's drag: "All" stays first and "New Group" last.
  void MoveTab(int from, int to);
  // Groups made elsewhere (by an import): a tab each before "New Group", in the order
  // LoadGroupTabEntries gives; the current tab stays.
  void AddNewGroups();
  void RenameCurrent();  // 32868
  void DeleteCurrent();  // 32869
  bool CanRenameOrDelete() const { return ActiveGroupId() >= 0; }
  // Commands 40000 + entry index: the user's groups (entries with an id >= 0).
  std::vector<std::pair<int, std::string>> AddToGroupMenu() const;
  void OnAddToGroup(int command);
  bool AddSelectedToGroup(std::int64_t groupId);
  void RemoveSelectedFromActiveGroup();  // 32816
  // The strip's close button (setting 129 := 1) and "&Group Tab" (129 := 0).
  void OnCloseButton();
  void ShowStrip();
  // Setting 147 from the tab order; stored in the settings list and returned.
  std::string SaveGroupTabOrder();

 private:
  bool CreateGroup();
  // The group's entry, its tab just before "New Group".
  void AddTab(std::int64_t groupId, const std::string& name);
  bool AcceptName(const std::string& name);
  void ShowDatabaseError();

  CStatsData& db_;
  CStatInfoList& settings_;
  MainPane& pane_;
  GroupTabsUi& ui_;
  std::vector<GroupTabEntry> entries_;
  std::vector<int> tabs_;
  int current_ = 0;
  int nextPage_ = 1;
};

// Adds the line to the membership rows of group g (its parents first with children 1,
// or their rows set to children 1); a line already a member is skipped.
void AddItemToGroupRows(std::vector<CGroupAccItem>& rows, std::int64_t groupId,
                        const CProgramItem& line, int children);
// Removes the line's membership with its sub-lines' (a line that is not a member is
// passed over with its sub-lines).
void RemoveItemFromGroupRows(std::vector<CGroupAccItem>& rows, const CProgramItem& line);
