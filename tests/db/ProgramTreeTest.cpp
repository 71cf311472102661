// The download window's account tree, on the definitions of the jobrunner fixture
// (201/202 a program with a member program, 221/222 a member program with sub-accounts,
// 243 an expense program, 252/253 programs whose currency each account chooses).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/AccParams.h"
#include "db/Accounts.h"
#include "db/ProgramTree.h"
#include "tests/db/OpenSupport.h"

namespace {

class ProgramTree : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.Make();
    ASSERT_EQ(db.Open(folder.folder(), folder.keys()), "");
  }
  void Add(std::int64_t id, std::int64_t accountId, std::int64_t systemId, std::string subVal = {},
           int active = 1) {
    CAccountItem a;
    a.accitem_id = id;
    a.account_id = accountId;
    a.system_id = systemId;
    a.active = active;
    a.subVal = subVal;
    ASSERT_TRUE(InsertAccountRow(db, a));
  }
  // "id(currency)[children...]" of every item below `item`, in order.
  static std::string Shape(const ProgramTreeItem& item) {
    std::string out;
    for (const ProgramTreeItem& child : item.children) {
      if (!out.empty()) out += ' ';
      out += child.name.empty() ? std::to_string(child.account.accitem_id) : child.name;
      out += "(" + std::to_string(child.program.currency) + ")";
      if (!child.children.empty()) out += "[" + Shape(child) + "]";
      EXPECT_EQ(child.parent, &item);
    }
    return out;
  }
  std::string Load(std::int64_t accountId, std::int64_t groupId = -1) {
    root = std::make_unique<ProgramTreeItem>();
    LoadProgramTree(db, *root, accountId, groupId);
    return Shape(*root);
  }

  testsupport::DataFolder folder;
  CStatsData db{DbErrorPolicy::Throw};
  std::unique_ptr<ProgramTreeItem> root;
};

TEST_F(ProgramTree, MainRowAloneIsTheOnlyItem) {
  db.WriteSetting(106, "1");
  Add(42, 42, 201);
  Add(50, 50, 201);
  EXPECT_EQ(Load(42), "42(0)");
  EXPECT_EQ(root->name, "Total");
  EXPECT_EQ(root->program.currency, 1);
  EXPECT_EQ(root->index.at(42), &root->children.front());
}

TEST_F(ProgramTree, MembersCarrySubAccountsAndStraySubAccountsAreSkipped) {
  Add(42, 42, 221);
  Add(43, 42, 222);
  Add(44, 42, 222, "a");
  Add(45, 42, 222, "b");
  Add(46, 42, 221, "x");  // a sub-account row before any member program row
  Add(47, 42, 999);       // a program the definitions do not have
  EXPECT_EQ(Load(42), "42(0)[43(0)[44(0) 45(0)] 47(0)]");
  const ProgramTreeItem& missing = root->children.front().children.back();
  EXPECT_EQ(missing.program.system_id, 101);
  EXPECT_FALSE(root->index.contains(46));
}

TEST_F(ProgramTree, AccountCurrencyShareAndInactiveLogins) {
  Add(60, 60, 252);
  Add(61, 60, 253);
  SetAccParam(db, "##curr", "1", false, 60);
  SetAccParam(db, "##totalpct", "2500", false, 60);
  Add(70, 70, 201, {}, 0);  // inactive: no item, nor for its member
  Add(71, 70, 202);
  EXPECT_EQ(Load(60), "60(1)[61(1)]");
  EXPECT_EQ(root->children.front().sharePct, 2500);
  EXPECT_EQ(Load(70), "");
}

TEST_F(ProgramTree, AllLoginsSplitIntoIncomeAndExpensesAndEachAlone) {
  Add(42, 42, 201);
  Add(43, 42, 202);
  Add(80, 80, 243);
  EXPECT_EQ(Load(0), "Income(0)[42(0)[43(0)]] Expenses(0)[80(0)]");
  EXPECT_EQ(root->children.back().children.front().isMinus, 1);
  // Only income or only expense logins: a plain row condition, so the query runs.
  EXPECT_EQ(Load(-1), "42(0)[43(0)]");
  EXPECT_EQ(Load(-2), "80(0)");
}

TEST_F(ProgramTree, GroupWithChildrenOnlyAdmitsListedItems) {
  Add(42, 42, 221);
  Add(43, 42, 222);
  Add(44, 42, 222, "a");
  Add(45, 42, 222, "b");
  Add(48, 42, 202);
  folder.RawExec(
      "INSERT INTO [group](group_id,gname) VALUES (5,'g');"
      "INSERT INTO groupacc(group_id,accitem_id,children) VALUES (5,42,1),(5,43,0),(5,44,0);");
  EXPECT_EQ(Load(42, 5), "42(0)[43(0)[44(0)]]");
}

}  // namespace
