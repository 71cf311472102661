// The account list over a fixture stats.db: reconciling three levels with an orphan,
// an inactive, a deleted and a manual account; download-state icons; finished job rows;
// removing lines that no longer come back, and none after a failed read; "Hide inactive programs"; type-ahead;
// command states; selecting the same credential; "Add Program"; the status pane.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string_view>

#include "app/AccountList.h"
#include "tests/app/AccountListSupport.h"

namespace {

using testsupport::ListFixture;

class account_list : public ListFixture {
 protected:
  void SetUp() override {
    ListFixture::SetUp();
    Account(100, 100, 341, "Grouped");
    Account(101, 100, 342, "Plan A");
    Account(102, 100, 343, "Plan B");
    Account(103, 100, 344, "Sites");
    Account(104, 100, 344, "s1", 1, "s1");
    Account(105, 100, 344, "s2", 1, "s2");
    Account(106, 100, 342, "stray", 1, "stray");  // a sub-account of a plain member program
    Account(150, 150, 301, "Daily");
    Account(151, 150, 302, "Daily member");
    Account(300, 300, 301, "Sleepy", 0);
    Account(310, 300, 302, "Sleepy member");
    Account(400, 400, 331, "Costs");
    Account(401, 400, 332, "Costs member");
    Account(500, 500, 351, "Closed");
    Account(501, 500, 352, "Closed member");
    Account(520, 520, 301, "Gone", 1, "", 1);
    Account(530, 530, 301, "Go");
    Account(540, 540, 301, "äbc");
    Account(800, 800, 321, "Manual");
    Account(801, 800, 322, "Manual entries");
  }

  int Icon(std::int64_t id) { return std::get<CCellProgress>(*RowOfLine(id)->FindCell(0)).icon; }
  std::vector<std::int64_t> Children(std::int64_t id) {
    std::vector<std::int64_t> ids;
    for (const auto& r : RowOfLine(id)->children())
      ids.push_back(CZbTreeGrid::ItemOf(r.get())->info.account.accitem_id);
    return ids;
  }
  std::string Focused() {
    const CProgramItem* l = CZbTreeGrid::ItemOf(list_->grid().focus());
    return l ? l->info.account.aname : "";
  }
};

TEST_F(account_list, ReconcilesThreeLevelsWithAnOrphanReportedOnce) {
  AccountList& list = MakeList();
  list.Reload(0, true, true, false);
  ASSERT_EQ(list.tree().groups.size(), 2u);
  EXPECT_EQ(Children(100), (std::vector<std::int64_t>{103, 101, 102}));
  EXPECT_EQ(Children(103), (std::vector<std::int64_t>{104, 105}));
  EXPECT_EQ(Line(106), nullptr);
  EXPECT_EQ(Line(400)->parent, nullptr);
  EXPECT_EQ(CZbTreeGrid::RowOf(*Line(400))->parent(), CZbTreeGrid::RowOf(*list.tree().groups[1]));
  EXPECT_EQ(FlatNames().front(), "Income");
  ASSERT_EQ(host_.errors.size(), 1u);
  EXPECT_EQ(host_.errors[0], "Error|#sa:Grouped: 342: stray\r\n");

  // The model stays: a second load finds the same lines and shows no report again.
  CProgramItem* grouped = Line(100);
  list.Reload(0, true, true, false);
  EXPECT_EQ(Line(100), grouped);
  EXPECT_EQ(host_.errors.size(), 1u);
  EXPECT_EQ(Children(100).size(), 3u);
  EXPECT_EQ(list.lastOrphanReport(), "#sa:Grouped: 342: stray\r\n");
}

TEST_F(account_list, StateIconsOfInactiveDeletedAndManualAccounts) {
  MakeList().Reload(0, true, true, false);
  EXPECT_EQ(Icon(150), 0);
  EXPECT_EQ(Icon(300), 6);  // inactive
  EXPECT_EQ(Icon(500), 7);  // program deleted
  EXPECT_EQ(Icon(520), 7);  // account deleted
  EXPECT_EQ(Icon(800), 9);  // manual
  EXPECT_EQ(Line(300)->downloadState, kStateInactive);
}

TEST_F(account_list, OnlyFinishedJobRowsMarkAccounts) {
  settings_.Set(109, "-1");
  ASSERT_TRUE(db_.Execute("INSERT INTO job(account_id,startTime,endTime,cancelTime,pid,result,retry) "
                          "VALUES (150,1600000000000,0,0,0,1,0),(100,1700000000000,1700000065000,0,0,1,0)"));
  MakeList().Reload(0, true, true, false);
  EXPECT_EQ(Line(150)->jobStart, 0);
  EXPECT_EQ(Line(150)->downloadState, 0);
  EXPECT_EQ(Line(100)->jobEnd, 1700000065000);
  EXPECT_EQ(Line(100)->downloadState, kStateFailed);
  EXPECT_EQ(Icon(100), 5);
}

TEST_F(account_list, LinesThatNoLongerComeBackAreRemoved) {
  AccountList& list = MakeList();
  list.Reload(0, true, true, false);
  list.grid().SetFocus(RowOfLine(151));
  const std::size_t rows = list.grid().FlatRows().size();
  // The properties dialog dropped a member program.
  ASSERT_TRUE(db_.Execute("DELETE FROM account WHERE accitem_id=151"));
  list.Reload(150, true, true, false);
  EXPECT_EQ(Line(151), nullptr);
  EXPECT_TRUE(Children(150).empty());
  EXPECT_EQ(host_.linesRemoved, 1);
  EXPECT_EQ(list.grid().FlatRows().size(), rows - 1);
  EXPECT_EQ(list.grid().focus(), nullptr);
  // A whole account deleted elsewhere goes on the next full reload.
  ASSERT_TRUE(db_.Execute("DELETE FROM account WHERE account_id=530"));
  list.Reload(0, true, true, false);
  EXPECT_EQ(Line(530), nullptr);
  EXPECT_EQ(host_.linesRemoved, 2);
  list.Reload(0, true, true, false);
  EXPECT_EQ(host_.linesRemoved, 2);
}

// Fails the step of the account list read that would give its n-th row.
class ListReadSeam : public StatementSeam {
 public:
  int Step(sqlite3_stmt* stmt) override {
    if (std::string_view(sqlite3_sql(stmt)).find("FROM account LEFT JOIN system") != std::string_view::npos &&
        ++rows == failAt)
      return SQLITE_CORRUPT;
    return StatementSeam::Step(stmt);
  }
  int rows = 0;
  int failAt = 0;
};

TEST_F(account_list, AFailedReadChangesNoLineAndShowsTheErrorOnce) {
  settings_.Set(109, "-1");
  ASSERT_TRUE(db_.Execute("INSERT INTO job(account_id,startTime,endTime,cancelTime,pid,result,retry) "
                          "VALUES (530,1700000000000,1700000065000,0,0,0,0)"));
  Stats(151, D + 1, 123400);
  AccountList& list = MakeList();
  list.Reload(0, true, true, false);
  const std::vector<std::string> names = FlatNames();
  const std::int64_t total = Line(150)->periodRow.totalAmt;
  ASSERT_NE(total, 0);
  ASSERT_EQ(Line(530)->jobEnd, 1700000065000);

  ListReadSeam seam;
  db_.SetSeam(&seam);
  // The damage shows in a box once; the same cause again goes to the log.
  std::size_t boxes = 1;
  for (const std::int64_t scope : {0, 100, 530}) {  // all accounts, one with members, one alone
    SCOPED_TRACE(scope);
    ui_.questions.clear();
    ui_.logs.clear();
    seam.rows = 0;
    seam.failAt = 2;  // one row read, then the failure
    list.Reload(scope, true, true, false);
    EXPECT_EQ(ui_.questions.size(), boxes) << "the database error, once";
    EXPECT_EQ(ui_.logs.size(), 1 - boxes);
    boxes = 0;
    EXPECT_FALSE(db_.InTransaction());
    EXPECT_EQ(FlatNames(), names);
    EXPECT_EQ(host_.linesRemoved, 0);
    ASSERT_NE(Line(530), nullptr);
    EXPECT_EQ(Line(530)->jobEnd, 1700000065000);
    EXPECT_EQ(Line(150)->periodRow.totalAmt, total);
  }
  db_.SetSeam(nullptr);
  list.Reload(0, true, true, false);
  EXPECT_EQ(FlatNames(), names);
}

TEST_F(account_list, HideInactiveProgramsAloneHidesInactiveAndDeleted) {
  AccountList& list = MakeList();
  list.Reload(0, true, true, false);
  list.grid().Column(0)->hideInactive = true;
  list.ReapplyFilters(false);
  for (std::int64_t id : {300, 500, 520}) EXPECT_EQ(Flat(id), -1) << id;
  for (std::int64_t id : {100, 150, 800, 101}) EXPECT_GE(Flat(id), 0) << id;
  EXPECT_EQ(GetSettingText(settings_, 156), "1");
  list.grid().Column(0)->ResetFilter();
  list.ReapplyFilters(false);
  for (std::int64_t id : {300, 500, 520}) EXPECT_GE(Flat(id), 0) << id;
  EXPECT_EQ(GetSettingText(settings_, 156), "0");
}

TEST_F(account_list, TextFilterKeepsAccountsWithMatchingSubAccounts) {
  AccountList& list = MakeList();
  list.grid().ToggleColumn(15);  // Login, read while lines load
  Param(104, "login", "alice");
  Param(105, "login", "bob");
  Param(150, "login", "carol");
  list.Reload(0, true, true, false);
  FilterConditions f;
  f.equal = "BOB";
  list.grid().Column(15)->filter.SetConditions(f);
  list.ReapplyFilters(false);
  EXPECT_GE(Flat(100), 0);
  EXPECT_GE(Flat(105), 0);
  EXPECT_EQ(Flat(104), -1);
  EXPECT_EQ(Flat(101), -1);
  EXPECT_EQ(Flat(150), -1);
  EXPECT_EQ(Flat(800), -1);  // an empty login is rejected too
}

TEST_F(account_list, TypeAhead) {
  AccountList& list = MakeList();
  list.Reload(0, true, true, false);
  EXPECT_TRUE(list.OnTypeAheadKey("g", false));
  EXPECT_EQ(Focused(), "Grouped");
  list.OnTypeAheadKey("o", false);
  EXPECT_EQ(Focused(), "Go");  // the exact match beats the earlier "Gone"
  EXPECT_EQ(std::get<CCellProgress>(*RowOfLine(530)->FindCell(0)).highlight, 2);
  list.OnTypeAheadKey("d", false);  // "god" matches nothing: a new search with "d"
  EXPECT_EQ(Focused(), "Daily");
  EXPECT_EQ(list.typeAheadText(), "d");
  EXPECT_EQ(std::get<CCellProgress>(*RowOfLine(530)->FindCell(0)).highlight, 0);
  list.OnTypeAheadKey("z", false);
  EXPECT_EQ(list.typeAheadText(), "");
  EXPECT_EQ(Focused(), "Daily");
  const int changes = host_.selectionChanges;
  EXPECT_TRUE(list.OnTypeAheadKey("", true));  // Backspace on an empty text
  EXPECT_EQ(host_.selectionChanges, changes);
  list.OnTypeAheadKey("Ä", false);
  EXPECT_EQ(Focused(), "äbc");
  EXPECT_EQ(std::get<CCellProgress>(*RowOfLine(540)->FindCell(0)).highlight, 1);
  list.OnTypeAheadKey("", true);
  EXPECT_EQ(list.typeAheadText(), "");
  EXPECT_FALSE(list.OnTypeAheadKey("\x1b", false));
}

TEST_F(account_list, CommandStates) {
  AccountList& list = MakeList();
  list.Reload(0, true, true, false);
  TreeGridModel& g = list.grid();
  g.SetFocus(RowOfLine(800));
  g.SetSelection({{Flat(800), Flat(800)}});
  AccountListCommandStates s = list.GetCommandStates();
  EXPECT_TRUE(s.properties);
  EXPECT_FALSE(s.openInBrowser);
  EXPECT_FALSE(s.downloadNow);
  g.AddSelection({Flat(150), Flat(150)});
  EXPECT_FALSE(list.GetCommandStates().properties);

  g.SetFocus(RowOfLine(150));
  g.SetSelection({{Flat(150), Flat(150)}});
  host_.running = {150};
  s = list.GetCommandStates();
  EXPECT_TRUE(s.properties);
  EXPECT_TRUE(s.downloadNow);
  EXPECT_TRUE(s.stopDownload);
  EXPECT_TRUE(s.reportBroken);
  EXPECT_FALSE(s.removeFromGroup);
  EXPECT_TRUE(s.errorResult) << "its download runs: Error Result says the last result went with it";
  host_.running = {};
  EXPECT_FALSE(list.GetCommandStates().errorResult) << "no download runs and no result is kept";
  host_.jobLog = 150;
  g.SetFocus(RowOfLine(151));  // a sub-row asks for its account's log
  EXPECT_TRUE(list.GetCommandStates().errorResult);
  g.SetFocus(RowOfLine(500));  // the program is deleted
  EXPECT_FALSE(list.GetCommandStates().downloadNow);
  g.SetFocus(RowOfLine(104));  // not a main account
  EXPECT_FALSE(list.GetCommandStates().downloadNow);
  EXPECT_EQ(list.FindDownloadableChild(RowOfLine(104), true, nullptr), RowOfLine(105));
}

TEST_F(account_list, SelectSameLoginAndPassword) {
  Param(100, "login", "bob");
  Param(150, "login", "bob");
  Param(800, "login", "Bob");
  Param(150, "pass", "secret");
  Param(400, "pass", "secret");
  AccountList& list = MakeList();
  list.Reload(0, true, true, false);
  list.grid().SetFocus(RowOfLine(151));  // a sub-row reads its account's value
  list.SelectSameParam("login");
  std::vector<std::string> names;
  for (const TreeRow* r : list.grid().SelectedRows()) names.push_back(CZbTreeGrid::ItemOf(r)->info.account.aname);
  EXPECT_EQ(names, (std::vector<std::string>{"Grouped", "Daily"}));
  list.SelectSameParam("pass");
  names.clear();
  for (const TreeRow* r : list.grid().SelectedRows()) names.push_back(CZbTreeGrid::ItemOf(r)->info.account.aname);
  EXPECT_EQ(names, (std::vector<std::string>{"Daily", "Costs"}));
}

TEST_F(account_list, ItemCountsOnlyInShownRows) {
  AccountList& list = MakeList();
  list.Reload(0, true, true, false);
  list.grid().SetExpanded(CZbTreeGrid::RowOf(*list.tree().groups[1]), false);
  list.ShowItemCounts();
  EXPECT_EQ(std::get<CCellCompare>(*RowOfLine(100)->FindCell(27)).value, 5);
  EXPECT_EQ(std::get<CCellCompare>(*RowOfLine(100)->FindCell(27)).text, "5");
  const GridCell* hidden = RowOfLine(400)->FindCell(27);
  EXPECT_TRUE(!hidden || !std::holds_alternative<CCellCompare>(*hidden));
}

TEST_F(account_list, AddProgram) {
  AccountList& list = MakeList();
  list.Reload(0, true, true, false);
  auto accounts = [&] { return db_.QueryInt("SELECT COUNT(*) FROM account WHERE system_id=301"); };
  const int before = accounts();
  dialogs_.chosenProgram = 301;
  list.AddProgram(0, 0);  // already listed: "No" keeps everything
  ASSERT_EQ(dialogs_.questions.size(), 1u);
  EXPECT_NE(dialogs_.questions[0].find("already included"), std::string::npos);
  EXPECT_EQ(accounts(), before);

  dialogs_.yes = true;
  dialogs_.propertiesOk = false;
  list.AddProgram(0, 0);  // the properties dialog cancelled: the new rows go again
  ASSERT_EQ(dialogs_.edited.size(), 1u);
  EXPECT_EQ(accounts(), before);
  EXPECT_EQ(db_.QueryInt("SELECT COUNT(*) FROM account WHERE account_id=" + FormatInt64(dialogs_.edited[0])), 0);

  // While the properties are open the account is a draft, which a start after a kill
  // would drop; once they are accepted it is an account like any other.
  int draftsWhileOpen = 0;
  dialogs_.whileOpen = [&](std::int64_t id) {
    draftsWhileOpen = db_.QueryInt("SELECT COUNT(*) FROM accparam WHERE apname='##draft' AND accitem_id=" +
                                   FormatInt64(id));
  };
  dialogs_.propertiesOk = true;
  host_.activeGroup = 7;
  ASSERT_TRUE(db_.Execute("INSERT INTO [group](group_id,gname) VALUES (7,'mine')"));
  list.AddProgram(0, 0);
  const std::int64_t id = dialogs_.edited.back();
  ASSERT_NE(Line(id), nullptr);
  EXPECT_EQ(list.grid().focus(), RowOfLine(id));
  EXPECT_EQ(host_.queued, (std::vector<std::int64_t>{id}));
  EXPECT_EQ(db_.QueryInt("SELECT COUNT(*) FROM groupacc WHERE group_id=7 AND accitem_id=" + FormatInt64(id)), 1);
  EXPECT_EQ(draftsWhileOpen, 1);
  ASSERT_TRUE(DropDraftAccounts(db_));
  EXPECT_GT(db_.QueryInt("SELECT COUNT(*) FROM account WHERE account_id=" + FormatInt64(id)), 0);
}

TEST_F(account_list, StatusPaneText) {
  AccountList& list = MakeList();
  list.Reload(0, true, true, false);
  EXPECT_EQ(list.StatusPaneText(), "");
  list.grid().SetFocus(RowOfLine(104));
  EXPECT_EQ(list.StatusPaneText(), "Grouped/Sites/s1 [104]");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  Line(100)->jobStart = 1700000000000;
  Line(100)->jobEnd = 1700000065000;
  EXPECT_EQ(list.StatusPaneText(), "Grouped/Sites/s1 [104]   last update 11/14/2023 10:14:25 PM (01:05)");
  host_.running = {100};
  EXPECT_EQ(list.StatusPaneText(), "Grouped/Sites/s1 [104]   download started at 10:13:20 PM");

  // A failed download says when it was tried and why, in the status pane and in the
  // tooltip of every row of the account; "Error Result" is named when there is a page.
  host_.running.clear();
  host_.failures[100] = "Download failed (code -51): Login failed.";
  EXPECT_EQ(list.StatusPaneText(),
            "Grouped/Sites/s1 [104]   last try 11/14/2023 10:14:25 PM (01:05): Download failed (code -51): Login failed.");
  EXPECT_EQ(list.RowTooltip(RowOfLine(104)), "Download failed (code -51): Login failed.");
  host_.jobLog = 100;
  EXPECT_EQ(list.RowTooltip(RowOfLine(100)),
            "Download failed (code -51): Login failed.\n\"Error Result\" shows the page where the download stopped.");
  // A download that could not start has no start: it says when it was tried, without a
  // duration.
  Line(100)->jobStart = 0;
  host_.failures[100] = "The download could not start: disk full";
  EXPECT_EQ(list.StatusPaneText(),
            "Grouped/Sites/s1 [104]   last try 11/14/2023 10:14:25 PM: The download could not start: disk full");
  host_.failures.clear();
  EXPECT_EQ(list.RowTooltip(RowOfLine(104)), "");
}

}  // namespace
