// "Add Custom Data" over the default definitions, which ship the custom-data programs
// 100-103: the program follows the focused group, more custom items are added as
// chosen, a cancelled dialog leaves no rows behind, definitions without the programs
// say so, and the new account's figures are typed in the report by day.
#include <gtest/gtest.h>

#include "app/ItemCommands.h"
#include "reports/ReportGrid.h"
#include "tests/app/AccountListSupport.h"
#include "tests/app/AppTestSupport.h"

namespace {

using testsupport::ListFixture;

// Stands in for the dialog of the commands: each request is kept for checking, and the answer
// comes from the public fields, which a test sets before it calls AddCustomData().
class DialogHost : public ItemCommandsHost {
 public:
  bool CopyTextToClipboard(const std::string&) override { return true; }
  bool CancelJob(std::int64_t) override { return false; }
  std::string JobLogFile(std::int64_t) override { return {}; }
  void OpenFile(const std::string&) override {}
  // The count is written even when the answer is a cancel, so a test can choose four items,
  // cancel, and check that neither the account nor the further items stay behind.
  bool EditAccountProperties(const AccountPropertiesRequest& request, int& count) override {
    requests.push_back(request);
    count = items;
    return ok;
  }
  void SelectBottomPage(int page) override { pages.push_back(page); }

  std::vector<AccountPropertiesRequest> requests;
  int items = 1;
  bool ok = true;
  std::vector<int> pages;
};

class custom_data : public ListFixture {
 protected:
  void SetUp() override {
    ListFixture::SetUp();
    Account(500, 500, 102, "Office");
    Account(501, 500, 103, "Rent");
    Account(600, 600, 111, "Shop");
    Account(601, 600, 112, "Shop statistics");
    Reload();
  }
  // Makes list and commands together, because the commands take the list by reference and must
  // work on the current one. Tests call it again after changing a setting that the layout depends
  // on.
  void Reload() {
    AccountList& list = MakeList();
    list.Reload(0, true, true, false);
    commands_ = std::make_unique<ItemCommands>(list, db_, settings_, dialog_);
  }
  // The condition goes into the SQL as it stands, followed by the sort order, so it must not bring
  // an ORDER BY of its own. A failed load fails the test but still returns the vector.
  std::vector<CAccountItem> Rows(const std::string& condition) {
    std::vector<CAccountItem> rows;
    EXPECT_TRUE(LoadAccountRows(db_, rows, condition + " ORDER BY accitem_id"));
    return rows;
  }
  // The main items added by the command.
  std::vector<CAccountItem> NewMains() { return Rows("accitem_id=account_id AND accitem_id NOT IN(500,600)"); }
  int Count(const std::string& table) { return db_.QueryInt("SELECT COUNT(*) FROM " + table); }

  apptest::ScriptedBoxes boxes_;
  DialogHost dialog_;
  std::unique_ptr<ItemCommands> commands_;
};

// With 3 chosen in the dialog the account ends up with four rows: its main line on program 102 and
// three entry lines on 103.
TEST_F(custom_data, ExpensesFocusMakesAnExpensesAccountWithTheItemsChosen) {
  list_->grid().SetFocus(RowOfLine(500));
  dialog_.items = 3;
  ASSERT_TRUE(commands_->AddCustomData());
  const std::vector<CAccountItem> mains = NewMains();
  ASSERT_EQ(mains.size(), 1u);
  EXPECT_EQ(mains[0].system_id, 102);
  ASSERT_EQ(dialog_.requests.size(), 1u);
  EXPECT_TRUE(dialog_.requests[0].isNew);
  // The request already counts one custom item, as the account is made with its first entry line;
  // the number chosen in the dialog is the total, not an addition to it.
  EXPECT_EQ(dialog_.requests[0].customItemCount, 1);
  const std::vector<CAccountItem> items =
      Rows("account_id=" + std::to_string(mains[0].account_id) + " AND system_id=103");
  EXPECT_EQ(items.size(), 3u);  // the one made with the account and two more
  EXPECT_EQ(Rows("account_id=" + std::to_string(mains[0].account_id)).size(), 4u);
  const CProgramItem* line = list_->tree().FindAccount(mains[0].account_id);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->info.isMinus, 1);  // among the expenses
  EXPECT_EQ(list_->grid().focus(), RowOfLine(mains[0].account_id));
  EXPECT_EQ(dialog_.pages, (std::vector<int>{1}));
  EXPECT_TRUE(boxes_.boxes.empty());
}

// The same commands object is cancelled first and confirmed afterwards, so a cancel must also
// leave nothing that hinders the next call. Counting the whole account table catches a left-over
// entry line as well as a main line.
TEST_F(custom_data, WithoutFocusAnIncomeAccountAndCancelLeavesNothing) {
  list_->grid().SetFocus(nullptr);
  const int before = db_.QueryInt("SELECT COUNT(*) FROM account");
  dialog_.ok = false;
  EXPECT_FALSE(commands_->AddCustomData());
  EXPECT_EQ(db_.QueryInt("SELECT COUNT(*) FROM account"), before);

  dialog_.ok = true;
  ASSERT_TRUE(commands_->AddCustomData());
  const std::vector<CAccountItem> mains = Rows("accitem_id=account_id AND accitem_id NOT IN(500,600)");
  ASSERT_EQ(mains.size(), 1u);
  EXPECT_EQ(mains[0].system_id, 100);
}

TEST_F(custom_data, TheFocusedGroupChoosesTheProgram) {
  struct Case {
    const char* name;
    std::int64_t focus;  // 0: none, -1: the expenses group's row
    bool singleGroup;
    std::int64_t program;
  };
  const Case cases[] = {
      {"no focus", 0, false, 100},
      {"an income line", 600, false, 100},
      {"the expenses group", -1, false, 102},
      {"an expenses line", 500, false, 102},
      {"an expenses entry line", 501, false, 102},
      {"an expenses line in the single-group layout", 500, true, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The setting has to be stored before Reload(), since the new list is laid out by it.
    settings_.Set(133, c.singleGroup ? "1" : "0");
    Reload();
    TreeRow* focus = c.focus > 0 ? RowOfLine(c.focus) : nullptr;
    if (c.focus < 0) focus = CZbTreeGrid::RowOf(*list_->tree().groups.at(1));
    // Without this check a line that was not found would give a null focus, and the cases
    // expecting program 100 would pass as "no focus".
    ASSERT_EQ(focus == nullptr, c.focus == 0);
    list_->grid().SetFocus(focus);
    ASSERT_TRUE(commands_->AddCustomData());
    const std::vector<CAccountItem> mains = NewMains();
    ASSERT_EQ(mains.size(), 1u);
    EXPECT_EQ(mains[0].system_id, c.program);
    EXPECT_EQ(Rows("account_id=" + std::to_string(mains[0].account_id)).size(), 2u);
    // Removes the main line and the entry line of this case, as both carry the account id;
    // otherwise NewMains() would find two accounts in the next case.
    ASSERT_TRUE(db_.Execute("DELETE FROM account WHERE account_id=" + std::to_string(mains[0].account_id)));
  }
}

// A new account touches more than its own table, so the counts of the group members and of the
// parameters are compared as well. The active group is set to make a membership row due once the
// dialog is confirmed.
TEST_F(custom_data, CancelWithMoreItemsChosenLeavesNoRowsAnywhere) {
  host_.activeGroup = 7;
  list_->grid().SetFocus(RowOfLine(500));
  dialog_.items = 4;
  dialog_.ok = false;
  const int accounts = Count("account"), members = Count("groupacc"), params = Count("accparam");
  EXPECT_FALSE(commands_->AddCustomData());
  EXPECT_EQ(Count("account"), accounts);
  EXPECT_EQ(Count("groupacc"), members);
  EXPECT_EQ(Count("accparam"), params);
  EXPECT_EQ(list_->tree().FindLine(502), nullptr);
  EXPECT_TRUE(dialog_.pages.empty());

  // Confirmed, the active group tab takes the new account.
  dialog_.ok = true;
  ASSERT_TRUE(commands_->AddCustomData());
  const std::vector<CAccountItem> mains = NewMains();
  ASSERT_EQ(mains.size(), 1u);
  EXPECT_EQ(db_.QueryInt("SELECT COUNT(*) FROM groupacc WHERE group_id=7 AND children=0 AND accitem_id=" +
                         std::to_string(mains[0].accitem_id)),
            1);
}

// The check comes before the dialog and before any change: one error box, no request to the host
// and an unchanged account table.
TEST_F(custom_data, DefinitionsWithoutTheProgramsSaySoAndAddNothing) {
  // Definitions from before the custom-data programs were shipped.
  struct Case {
    const char* name;
    const char* sql;
    std::int64_t focus;
    const char* text;
  };
  // In the last case program 101 still exists but hangs under 111, so looking it up by its id
  // alone would not be enough; its parent must be 100. The focus on 500 in the second case leads
  // to the expenses programs.
  const Case cases[] = {
      {"no income program", "DELETE FROM sys.system WHERE system_id=100", 0,
       "Custom data cannot be added: the definitions have no program 100 with its sub-program 101."},
      {"no expense entries", "DELETE FROM sys.system WHERE system_id=103", 500,
       "Custom data cannot be added: the definitions have no program 102 with its sub-program 103."},
      {"entries under another program", "UPDATE sys.system SET psystem_id=111 WHERE system_id=101", 0,
       "Custom data cannot be added: the definitions have no program 100 with its sub-program 101."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages the definitions inside a savepoint, so the next one starts from complete
    // definitions again. ROLLBACK TO undoes the changes but leaves the savepoint open, hence the
    // RELEASE after it.
    ASSERT_TRUE(db_.Execute("SAVEPOINT defs"));
    ASSERT_TRUE(db_.Execute(c.sql));
    list_->grid().SetFocus(c.focus ? RowOfLine(c.focus) : nullptr);
    const int accounts = Count("account");
    boxes_.boxes.clear();
    EXPECT_FALSE(commands_->AddCustomData());
    EXPECT_EQ(Count("account"), accounts);
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text, c.text);
    EXPECT_EQ(boxes_.boxes[0].caption, "Error");
    EXPECT_TRUE(dialog_.requests.empty());
    ASSERT_TRUE(db_.Execute("ROLLBACK TO defs"));
    ASSERT_TRUE(db_.Execute("RELEASE defs"));
  }
}

TEST_F(custom_data, TheNewAccountsFiguresAreTypedInTheReport) {
  // A fixed clock keeps the result independent of the day the test runs; the date typed below lies
  // eight days before it.
  testsupport::SetClock(2026, 4, 10, 12);
  list_->grid().SetFocus(nullptr);
  ASSERT_TRUE(commands_->AddCustomData());
  const std::vector<CAccountItem> mains = NewMains();
  ASSERT_EQ(mains.size(), 1u);
  const std::int64_t accountId = mains[0].account_id;
  const std::vector<CAccountItem> entries = Rows("account_id=" + std::to_string(accountId) + " AND system_id=101");
  ASSERT_EQ(entries.size(), 1u);
  CProgramItem* entryLine = list_->tree().FindLine(entries[0].accitem_id);
  ASSERT_NE(entryLine, nullptr);

  // The report of the entries line, by day: editable as the report tab makes it (a
  // sub-program without download program), starting with its "Add" row.
  const CItemDesc& item = entryLine->info;
  ASSERT_TRUE(item.program.psystem_id != 0 && item.program.engine_id == 0);
  ReportGridModel report;
  report.currency = item.program.currency;
  report.accitemId = item.account.accitem_id;
  report.accountId = item.account.account_id;
  report.editable = true;
  // With no stored days the "Add" row is row 0, which the first edits below go to.
  report.SetRows({});
  report.AddEntryRow();
  using R = ReportGridModel::EditResult;
  // Values typed in the "Add" row are only kept until a date is given, and the date saves them as
  // a day. The edits after that go to row 1, where the new day now stands below the "Add" row.
  EXPECT_EQ(report.EditValue(db_, 0, 1, "$12.50"), R::Kept);  // Total (logical 1)
  EXPECT_EQ(report.EditValue(db_, 0, 4, "3"), R::Kept);       // Sales
  EXPECT_EQ(report.EditDate(db_, 0, "4/2/2026"), R::Saved);
  EXPECT_EQ(report.EditValue(db_, 1, 1, "-"), R::Refused);    // not an amount
  EXPECT_EQ(report.EditValue(db_, 1, 1, "20"), R::Saved);

  // The account list shows what was typed, in the entries line and the account's.
  host_.RefreshAccountList(true, true, false, accountId);
  const CProgramItem* main = list_->tree().FindAccount(accountId);
  ASSERT_NE(main, nullptr);
  // Amounts are stored in ten-thousandths: the second edit, 20, gives 200000 and replaces the
  // 125000 of the first $12.50. The refused "-" left no trace, and the sales number 3 survived the
  // later edit of the total.
  EXPECT_EQ(main->periodRow.totalAmt, 200000);
  EXPECT_EQ(main->periodRow.salesNum, 3);
  EXPECT_EQ(list_->tree().FindLine(entries[0].accitem_id)->periodRow.totalAmt, 200000);
}

}  // namespace
