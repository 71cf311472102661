// "Add Custom Data" over the definitions with the custom-data programs 100-103: the
// program follows the focused group, more custom items are added as chosen, and a
// cancelled dialog leaves no rows behind.
#include <gtest/gtest.h>

#include "app/ItemCommands.h"
#include "tests/app/AccountListSupport.h"
#include "tests/app/AppTestSupport.h"

namespace {

using testsupport::ListFixture;

class DialogHost : public ItemCommandsHost {
 public:
  bool CopyTextToClipboard(const std::string&) override { return true; }
  bool CancelJob(std::int64_t) override { return false; }
  std::string JobLogFile(std::int64_t) override { return {}; }
  void OpenFile(const std::string&) override {}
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
    AccountList& list = MakeList();
    list.Reload(0, true, true, false);
    commands_ = std::make_unique<ItemCommands>(list, db_, settings_, dialog_);
  }
  std::vector<CAccountItem> Rows(const std::string& condition) {
    std::vector<CAccountItem> rows;
    EXPECT_TRUE(LoadAccountRows(db_, rows, condition + " ORDER BY accitem_id"));
    return rows;
  }

  apptest::ScriptedBoxes boxes_;
  DialogHost dialog_;
  std::unique_ptr<ItemCommands> commands_;
};

TEST_F(custom_data, ExpensesFocusMakesAnExpensesAccountWithTheItemsChosen) {
  list_->grid().SetFocus(RowOfLine(500));
  dialog_.items = 3;
  ASSERT_TRUE(commands_->AddCustomData());
  const std::vector<CAccountItem> mains = Rows("accitem_id=account_id AND accitem_id<>500");
  ASSERT_EQ(mains.size(), 1u);
  EXPECT_EQ(mains[0].system_id, 102);
  ASSERT_EQ(dialog_.requests.size(), 1u);
  EXPECT_TRUE(dialog_.requests[0].isNew);
  EXPECT_EQ(dialog_.requests[0].customItemCount, 1);
  const std::vector<CAccountItem> items =
      Rows("account_id=" + std::to_string(mains[0].account_id) + " AND system_id=103");
  EXPECT_EQ(items.size(), 3u);  // the one made with the account and two more
  EXPECT_NE(list_->tree().FindAccount(mains[0].account_id), nullptr);
  EXPECT_EQ(list_->grid().focus(), RowOfLine(mains[0].account_id));
  EXPECT_EQ(dialog_.pages, (std::vector<int>{1}));
}

TEST_F(custom_data, WithoutFocusAnIncomeAccountAndCancelLeavesNothing) {
  list_->grid().SetFocus(nullptr);
  const int before = db_.QueryInt("SELECT COUNT(*) FROM account");
  dialog_.ok = false;
  EXPECT_FALSE(commands_->AddCustomData());
  EXPECT_EQ(db_.QueryInt("SELECT COUNT(*) FROM account"), before);

  dialog_.ok = true;
  ASSERT_TRUE(commands_->AddCustomData());
  const std::vector<CAccountItem> mains = Rows("accitem_id=account_id AND accitem_id<>500");
  ASSERT_EQ(mains.size(), 1u);
  EXPECT_EQ(mains[0].system_id, 100);
}

}  // namespace
