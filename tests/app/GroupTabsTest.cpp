// Group tabs over a fixture stats.db: the tab order of setting 147, creating a group
// from the "New Group" tab (cancelled, refused names, after dragged tabs), carrying a
// selection with Shift, renaming, deleting (also when the database refuses), removing
// memberships, the strip's close button, and the main-pane refresh.
#include <gtest/gtest.h>

#include <deque>

#include "app/GroupTabs.h"
#include "tests/app/AccountListSupport.h"

namespace {

using testsupport::ListFixture;

// Plays the user for the group tabs: the test queues the names to be typed and sets the answers
// beforehand, and reads back afterwards which captions, initial names and errors were passed. No
// real dialog opens, so a call such as SelectTab on "New Group" runs to its end at once.
class FakeTabsUi : public GroupTabsUi {
 public:
  bool AskGroupName(std::string& name, int captionId,
                    const std::function<bool(const std::string&)>& accept) override {
    captions.push_back(captionId);
    initial.push_back(name);
    // Mirrors a dialog that stays open after a refusal: each queued name is tried once within the
    // same call, and one that accept refuses is dropped. With {"Alpha", "Beta"} and "Alpha"
    // refused, the caller gets "Beta". An empty queue counts as Cancel and leaves the caller's
    // name untouched.
    while (!names.empty()) {
      std::string typed = names.front();
      names.pop_front();
      if (accept(typed)) {
        name = typed;
        return true;
      }
    }
    return false;  // Cancel
  }
  bool ConfirmDelete() override { return confirm; }
  void ShowError(const std::string& caption, const std::string& text) override {
    errors.push_back(caption + "|" + text);
  }
  bool ShiftHeld() override { return shift; }
  void SetStripShown(bool s) override { shown = s; }

  std::deque<std::string> names;
  std::vector<int> captions;
  std::vector<std::string> initial;
  bool confirm = true;
  bool shift = false;
  bool shown = true;
  std::vector<std::string> errors;
};

// Counts the calls and does nothing else. The counts run from the fixture's start, so calls made
// during MakeTabs are included; a test that wants one step's effect takes the difference.
class FakePaneHost : public MainPaneHost {
 public:
  void MarkCampaignViewsDirty() override { ++dirty; }
  void ReloadActiveCampaignView() override { ++campaignReloads; }
  void RefreshActiveTab() override { ++tabRefreshes; }
  int dirty = 0, campaignReloads = 0, tabRefreshes = 0;
};

class group_tabs : public ListFixture {
 protected:
  void SetUp() override {
    ListFixture::SetUp();
    Account(100, 100, 341, "Grouped");
    Account(101, 100, 342, "Plan A");
    Account(103, 100, 344, "Sites");
    Account(104, 100, 344, "s1", 1, "s1");
    Account(150, 150, 301, "Daily");
    Account(151, 150, 302, "Daily member");
    Account(160, 160, 301, "Other");
    Stats(104, D, 100);  // a sub-account without figures would be hidden
    // The groups are stored before any GroupTabs loads, so without an order setting the tabs are
    // "All", g3, g7, g12, "New Group" at indexes 0 to 4, which the tests below use as plain
    // numbers.
    for (int id : {3, 7, 12})
      ASSERT_TRUE(db_.Execute("INSERT INTO [group](group_id,gname) VALUES (" + std::to_string(id) +
                              ",'g" + std::to_string(id) + "')"));
  }
  // The order matters: the pane takes the list, the tabs take the pane, and Load comes last. Rows
  // a test wants present at loading must be inserted before this call; a group added afterwards
  // has no tab until AddNewGroups runs.
  GroupTabs& MakeTabs() {
    MakeList().Reload(0, true, true, false);
    pane_ = std::make_unique<MainPane>(*list_, paneHost_);
    tabs_ = std::make_unique<GroupTabs>(db_, settings_, *pane_, tabsUi_);
    tabs_->Load();
    return *tabs_;
  }
  // Selects each account as a range of one row and focuses the first id given, not the topmost
  // row. At least one id is needed, because the first is dereferenced, and each must be listed in
  // the current tab, since Flat gives -1 for a line that is not.
  void Select(std::initializer_list<std::int64_t> ids) {
    std::vector<RowRange> ranges;
    for (std::int64_t id : ids) ranges.push_back({Flat(id), Flat(id)});
    list_->grid().SetSelection(ranges);
    list_->grid().SetFocus(RowOfLine(*ids.begin()));
  }
  // Reads the stored memberships as "item:children", for example "100:1", so that a check rests on
  // the table and not on what the list shows.
  std::vector<std::string> Members(std::int64_t group) {
    return data_.RawQuery("SELECT accitem_id || ':' || children FROM groupacc WHERE group_id=" +
                          std::to_string(group) + " ORDER BY accitem_id");
  }
  int TabOf(const std::string& name) {
    const auto names = tabs_->TabNames();
    return static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
  }
  std::vector<std::string> SelectedNames() {
    std::vector<std::string> names;
    for (const TreeRow* r : list_->grid().SelectedRows()) names.push_back(CZbTreeGrid::ItemOf(r)->info.account.aname);
    return names;
  }

  // Members are destroyed in reverse order, so the tabs go before the pane, and both before the
  // fakes they were given. Keep tabs_ last.
  FakePaneHost paneHost_;
  FakeTabsUi tabsUi_;
  std::unique_ptr<MainPane> pane_;
  std::unique_ptr<GroupTabs> tabs_;
};

// Listed groups come first in the order given, then the remaining ones by id. Unknown ids, text
// that is no number and repeats are skipped: "99,7" gives g7, then g3 and g12.
TEST_F(group_tabs, OrderOfSetting147) {
  struct Case {
    const char* setting;
    std::vector<std::string> tabs;
  } cases[] = {
      {"12,3", {"All", "g12", "g3", "g7", "New Group"}},
      {"99,7", {"All", "g7", "g3", "g12", "New Group"}},
      {"", {"All", "g3", "g7", "g12", "New Group"}},
      {"x,12", {"All", "g12", "g3", "g7", "New Group"}},
      {"12,12,7", {"All", "g12", "g3", "g7", "New Group"}},
  };
  MakeList();
  for (const Case& c : cases) {
    settings_.Set(147, c.setting);
    MainPane pane(*list_, paneHost_);
    GroupTabs tabs(db_, settings_, pane, tabsUi_);
    tabs.Load();
    EXPECT_EQ(tabs.TabNames(), c.tabs) << c.setting;
  }
  // Saving writes out every group, also those the setting did not name: "12,3" becomes "12,3,7".
  // "All" and "New Group" leave no entry.
  settings_.Set(147, "12,3");
  MainPane pane(*list_, paneHost_);
  GroupTabs tabs(db_, settings_, pane, tabsUi_);
  tabs.Load();
  EXPECT_EQ(tabs.SaveGroupTabOrder(), "12,3,7");
  EXPECT_EQ(GetSettingText(settings_, 147), "12,3,7");
}

// No names are queued, so the dialog is cancelled at once. It was still asked for, as the recorded
// caption shows, and the tab current before the click is current again.
TEST_F(group_tabs, NewGroupCancelledStoresNothing) {
  GroupTabs& tabs = MakeTabs();
  tabs.SelectTab(1);
  ASSERT_EQ(tabs.ActiveGroupId(), 3);
  tabs.SelectTab(4);  // "New Group", then Cancel
  EXPECT_EQ(tabs.currentTab(), 1);
  EXPECT_EQ(tabs.TabNames().size(), 5u);
  EXPECT_EQ(db_.QueryInt("SELECT COUNT(*) FROM [group]"), 3);
  EXPECT_EQ(tabsUi_.captions, (std::vector<int>{0}));
}

TEST_F(group_tabs, NewGroupAfterDraggedTabsWithTheSelectedAccounts) {
  GroupTabs& tabs = MakeTabs();
  tabs.MoveTab(3, 1);  // g12 first
  tabs.MoveTab(0, 3);  // "All" stays first
  // From All, g12, g3, g7, "New Group" the move to index 4 stops at index 3, which puts g12 behind
  // g7.
  tabs.MoveTab(1, 4);  // "New Group" stays last
  EXPECT_EQ(tabs.TabNames(), (std::vector<std::string>{"All", "g3", "g7", "g12", "New Group"}));
  tabs.MoveTab(3, 1);
  EXPECT_EQ(tabs.TabNames(), (std::vector<std::string>{"All", "g12", "g3", "g7", "New Group"}));

  // Stored after loading, "Alpha" has no tab, so its refusal cannot come from comparing tab names.
  // It is also absent from the tabs and the saved order expected below.
  ASSERT_TRUE(db_.Execute("INSERT INTO [group](group_id,gname) VALUES (20,'Alpha')"));
  tabsUi_.names = {"Alpha", "Beta"};  // "Alpha" exists: refused, the dialog stays open
  Select({150, 104});
  tabs.SelectTab(4);
  EXPECT_EQ(tabsUi_.errors, (std::vector<std::string>{"Error|There is already group with the same name"}));
  EXPECT_EQ(tabs.TabNames(), (std::vector<std::string>{"All", "g12", "g3", "g7", "Beta", "New Group"}));
  EXPECT_EQ(tabs.currentTab(), 0);
  const std::int64_t beta = db_.QueryInt("SELECT group_id FROM [group] WHERE gname='Beta'");
  // The sub-account's parents join with children 1.
  EXPECT_EQ(Members(beta), (std::vector<std::string>{"100:1", "103:1", "104:0", "150:0"}));
  EXPECT_EQ(tabs.SaveGroupTabOrder(), "12,3,7," + std::to_string(beta));
  EXPECT_EQ(tabs.AddToGroupMenu().back(), std::make_pair(40005, std::string("Beta")));
}

// Groups an import made get their tabs before "New Group" at once; the current tab and
// the tabs already shown stay.
TEST_F(group_tabs, GroupsMadeElsewhereGetTheirTabsAtOnce) {
  GroupTabs& tabs = MakeTabs();
  tabs.SelectTab(2);
  ASSERT_EQ(tabs.ActiveGroupId(), 7);
  ASSERT_TRUE(db_.Execute("INSERT INTO [group](group_id,gname) VALUES (20,'Imported'),(21,'Team')"));
  tabs.AddNewGroups();
  EXPECT_EQ(tabs.TabNames(), (std::vector<std::string>{"All", "g3", "g7", "g12", "Imported", "Team", "New Group"}));
  EXPECT_EQ(tabs.ActiveGroupId(), 7);
  tabs.AddNewGroups();
  EXPECT_EQ(tabs.TabNames().size(), 7u) << "each once";
  // Index 4 was "New Group" before the import; it must now open the imported group and not the
  // dialog.
  tabs.SelectTab(4);
  EXPECT_EQ(tabs.ActiveGroupId(), 20);
}

TEST_F(group_tabs, ShiftCarriesTheSelectionToTheNewTab) {
  // Both groups hold both accounts, so a selection made in one tab can be found again in the
  // other.
  for (int g : {3, 7})
    ASSERT_TRUE(db_.Execute("INSERT INTO groupacc(group_id,accitem_id,children) VALUES (" +
                            std::to_string(g) + ",150,0),(" + std::to_string(g) + ",160,0)"));
  GroupTabs& tabs = MakeTabs();
  tabs.SelectTab(1);
  EXPECT_EQ(Flat(100), -1);  // not a member of g3
  // Account 160 is named first and gets the focus, though it is displayed below 150. This lets the
  // checks tell the carried focus from the order of the rows.
  Select({160, 150});
  tabsUi_.shift = true;
  tabs.SelectTab(2);
  EXPECT_EQ(tabs.ActiveGroupId(), 7);
  EXPECT_EQ(SelectedNames(), (std::vector<std::string>{"Daily", "Other"}));
  EXPECT_EQ(list_->grid().focus(), RowOfLine(160));
  // Back to g3 without Shift: its own saved selection.
  tabsUi_.shift = false;
  // Narrows g7's selection to one line before leaving, so the two tabs' saved selections differ
  // and a mix-up would show.
  Select({150});
  tabs.SelectTab(1);
  EXPECT_EQ(SelectedNames(), (std::vector<std::string>{"Daily", "Other"}));
  tabs.SelectTab(2);
  EXPECT_EQ(SelectedNames(), (std::vector<std::string>{"Daily"}));
  EXPECT_GT(paneHost_.dirty, 0);
}

TEST_F(group_tabs, RenameOnlyAfterTheUpdate) {
  GroupTabs& tabs = MakeTabs();
  tabs.SelectTab(2);
  // "g3" belongs to another group and is refused; the same dialog call then goes on to "Seven".
  tabsUi_.names = {"g3", "Seven"};
  tabs.RenameCurrent();
  EXPECT_EQ(tabsUi_.initial.back(), "g7");
  EXPECT_EQ(tabsUi_.captions.back(), 344);
  EXPECT_EQ(tabs.TabNames()[2], "Seven");
  EXPECT_EQ(db_.QueryText("SELECT gname FROM [group] WHERE group_id=7"), "Seven");

  // The trigger makes each update of the table fail with the text "locked". The tab must keep
  // "Seven", and the database's own message must reach the user.
  ASSERT_TRUE(db_.Execute("CREATE TRIGGER norename BEFORE UPDATE ON [group] BEGIN SELECT RAISE(ABORT,'locked'); END"));
  tabsUi_.names = {"Eight"};
  tabs.RenameCurrent();
  EXPECT_EQ(tabs.TabNames()[2], "Seven");
  ASSERT_FALSE(tabsUi_.errors.empty());
  EXPECT_EQ(tabsUi_.errors.back(), "Error|locked");
}

TEST_F(group_tabs, DeleteKeepsTheTabWhenTheDatabaseRefuses) {
  GroupTabs& tabs = MakeTabs();
  tabs.SelectTab(2);
  tabsUi_.confirm = false;
  tabs.DeleteCurrent();
  EXPECT_EQ(tabs.TabNames().size(), 5u);

  tabsUi_.confirm = true;
  ASSERT_TRUE(db_.Execute("CREATE TRIGGER nodelete BEFORE DELETE ON [group] BEGIN SELECT RAISE(ABORT,'locked'); END"));
  tabs.DeleteCurrent();
  EXPECT_EQ(tabs.TabNames().size(), 5u);
  EXPECT_EQ(tabs.ActiveGroupId(), 7);
  // Exactly one error: the deletion declined at the confirmation reported nothing.
  EXPECT_EQ(tabsUi_.errors, (std::vector<std::string>{"Error|locked"}));

  ASSERT_TRUE(db_.Execute("DROP TRIGGER nodelete"));
  // With the trigger gone the same call succeeds, and "All" becomes current because the deleted
  // tab was the current one.
  tabs.DeleteCurrent();
  EXPECT_EQ(tabs.TabNames(), (std::vector<std::string>{"All", "g3", "g12", "New Group"}));
  EXPECT_EQ(tabs.currentTab(), 0);
  EXPECT_EQ(tabs.entries().size(), 4u);
  EXPECT_EQ(db_.QueryInt("SELECT COUNT(*) FROM [group] WHERE group_id=7"), 0);
}

TEST_F(group_tabs, RemovingAnAccountRemovesItsSubLinesToo) {
  ASSERT_TRUE(db_.Execute("INSERT INTO groupacc(group_id,accitem_id,children) VALUES "
                          "(3,100,1),(3,103,1),(3,104,0),(3,150,0)"));
  GroupTabs& tabs = MakeTabs();
  tabs.SelectTab(1);
  EXPECT_GE(Flat(104), 0);
  EXPECT_EQ(Flat(101), -1);  // not listed under an account with children 1
  // Only the top line is selected, yet the rows of 103 and 104 must go with it, while the
  // unrelated 150 stays.
  Select({100});
  tabs.RemoveSelectedFromActiveGroup();
  EXPECT_EQ(Members(3), (std::vector<std::string>{"150:0"}));
  EXPECT_EQ(Flat(100), -1);
  EXPECT_TRUE(list_->grid().selection().empty());
  EXPECT_EQ(paneHost_.tabRefreshes, 1);
}

TEST_F(group_tabs, CloseButtonHidesTheStripUntilShownAgain) {
  GroupTabs& tabs = MakeTabs();
  tabs.OnCloseButton();
  EXPECT_FALSE(tabsUi_.shown);
  EXPECT_EQ(GetSettingText(settings_, 129), "1");
  GroupTabs again(db_, settings_, *pane_, tabsUi_);
  // Set back to true by hand, so that the false expected next can only come from Load reading
  // setting 129, where "1" means hidden.
  tabsUi_.shown = true;
  again.Load();
  EXPECT_FALSE(tabsUi_.shown);
  again.ShowStrip();
  EXPECT_TRUE(tabsUi_.shown);
  EXPECT_EQ(GetSettingText(settings_, 129), "0");
}

TEST_F(group_tabs, MainPaneRefresh) {
  MakeTabs();
  // Taken after MakeTabs, whose own calls may already have raised the count. The last argument
  // below is the account: 150 leaves the count alone, 0 stands for all accounts and raises it by
  // one.
  const int dirty = paneHost_.dirty;
  pane_->RefreshAccountList(false, true, false, 150);
  EXPECT_EQ(paneHost_.dirty, dirty);  // one account: the campaign views keep their rows
  pane_->RefreshAccountList(false, false, false, 0);
  EXPECT_EQ(paneHost_.dirty, dirty + 1);
  EXPECT_FALSE(pane_->SetViewMode(2));
  EXPECT_TRUE(pane_->SetViewMode(0));
}

}  // namespace
