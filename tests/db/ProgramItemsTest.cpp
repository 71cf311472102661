// The account list: the flat list of entries (order, hidden logins, a missing program,
// expense programs, display groups, group filters), the tree line's copies and moves,
// its download state, the member statistics of a login with shares and currencies, a
// line's period figures, and the sums of a parent over its sub-lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/AccParams.h"
#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/ProgramItems.h"
#include "tests/db/OpenSupport.h"

using testsupport::DataFolder;
using testsupport::FakeUi;

namespace {

// Tests the account list from the stored rows up to the summed tree. The Tree tests write
// accounts, parameters and day statistics into a fresh database, load the flat list of entries,
// and pass entries or the whole list on to the statistics functions. The ProgramItem and
// ParentSums tests build their lines in memory and need no database. Currency tables are published
// outside any object, so the fixtures that convert publish them in SetUp and publish empty ones in
// TearDown. Shares are in hundredths of a percent: 5000 is half.
const int D = DateToDayNumber(2024, 3, 1);

// The currency list and the rate rows hold the same figures, so an expected amount does not depend
// on which of them a conversion uses: 10000 in EUR is 11000 in USD either way.
CurrencyTables Rates() {
  CurrencyTables t;
  t.currencies = {{0, 0, "USD", "US Dollar", 1.0}, {1, 0, "EUR", "Euro", 1.1},
                  {2, 0, "GBP", "Pound", 1.25}};
  t.rates.baseDay = D - 70;
  t.rates.rows = {{1.1}, {1.25}};
  return t;
}

std::vector<std::int64_t> Ids(const std::vector<CItemDesc>& list) {
  std::vector<std::int64_t> ids;
  for (const CItemDesc& e : list) ids.push_back(e.account.accitem_id);
  return ids;
}

// Returns a reference into the list, so the list has to outlive it. An absent id throws, which
// lets a test check presence with EXPECT_NO_THROW.
const CItemDesc& Entry(const std::vector<CItemDesc>& list, std::int64_t id) {
  for (const CItemDesc& e : list)
    if (e.account.accitem_id == id) return e;
  throw std::runtime_error("no entry " + FormatInt64(id));
}

// A row whose accitem equals its account is a login's main row; the other rows with that account
// are its members. The logins each set up a situation of their own, and several tests share them,
// so a changed row can alter the expected ids in more than one place.
class Tree : public ::testing::Test {
 protected:
  void SetUp() override {
    PublishCurrencyTables(Rates());
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
    // (accitem, account, program, active, subVal)
    const char* rows[][5] = {
        {"100", "100", "341", "1", ""},    // grouped login
        {"101", "100", "342", "1", ""},    //   Plan A (display group 1, position 1)
        {"102", "100", "343", "1", ""},    //   Plan B (position 2)
        {"103", "100", "344", "1", ""},    //   sub-account program
        {"104", "100", "344", "1", "s1"},  //     sub-account
        {"105", "100", "344", "1", "s2"},  //     sub-account
        {"150", "150", "301", "1", ""},    // daily login
        {"151", "150", "302", "1", ""},
        {"200", "200", "999", "1", ""},    // program missing from the definitions
        {"201", "200", "302", "1", ""},
        {"300", "300", "301", "0", ""},    // inactive login
        {"310", "300", "302", "1", ""},
        {"400", "400", "331", "1", ""},    // expense program
        {"401", "400", "332", "1", ""},
        {"500", "500", "351", "1", ""},    // deleted program
        {"501", "500", "352", "1", ""},
        {"600", "600", "341", "1", ""},    // two members at one position
        {"601", "600", "342", "1", ""},
        {"602", "600", "342", "1", ""},
        {"700", "700", "371", "1", ""},    // USD login with a EUR member
        {"701", "700", "372", "1", ""},
        {"800", "800", "321", "1", ""},    // manual program
        {"801", "800", "322", "1", ""},
    };
    for (const auto& r : rows) {
      ASSERT_TRUE(db_.Execute(
          std::string("INSERT INTO account(accitem_id,account_id,system_id,aname,active,subVal,"
                      "deleted) VALUES (") +
          r[0] + "," + r[1] + "," + r[2] + ",'a'," + r[3] + ",'" + r[4] + "',0)"));
    }
    // Gives the item whose program is not in the definitions a currency of its own, which the flat
    // list test expects back.
    SetParam(200, "##curr", 2);
  }
  void TearDown() override { PublishCurrencyTables({}); }

  void SetParam(std::int64_t item, const std::string& name, std::int64_t value) {
    ASSERT_TRUE(SetAccParam(db_, name, FormatInt64(value), true, item));
  }
  void AddStats(std::int64_t item, int day, std::int64_t total) {
    CStatRow r(day);
    r.accitem_id = item;
    r.totalAmt = total;
    r.rawHits = 1;
    ASSERT_TRUE(r.Insert(db_));
  }
  // Account 0 takes in all logins, and group -1 applies no group filter. showAll also brings in
  // inactive logins and deleted programs.
  std::vector<CItemDesc> Load(bool showAll, std::int64_t account = 0, std::int64_t group = -1) {
    std::vector<CItemDesc> list;
    EXPECT_TRUE(LoadProgramItems(db_, list, showAll, account, group));
    return list;
  }

  // The order of these members matters: db_ holds a pointer to ui_, and destruction runs in
  // reverse, so the connection goes before the sink and the folder.
  DataFolder data_;
  FakeUi ui_;
  CStatsData db_{DbErrorPolicy::Report, &ui_};
};

TEST_F(Tree, FlatListOrderAndHiddenLogins) {
  const std::vector<CItemDesc> list = Load(false);
  // The missing program's members sort before its main row and attach to no login.
  EXPECT_EQ(Ids(list), (std::vector<std::int64_t>{100, 103, 104, 105, 101, 102, 150, 151, 200,
                                                  400, 401, 600, 601, 602, 700, 701, 800, 801}));
  // The entry keeps item id 200, but its program is the placeholder id and not the stored 999.
  const CItemDesc& missing = Entry(list, 200);
  EXPECT_EQ(missing.program.system_id, kMissingProgramId);
  EXPECT_EQ(missing.program.currency, 2);
  // The expense mark sits on the main row; its member 401 reads 0.
  EXPECT_EQ(Entry(list, 400).isMinus, 1);
  EXPECT_EQ(Entry(list, 401).isMinus, 0);
  EXPECT_EQ(Entry(list, 150).isMinus, 0);
  EXPECT_EQ(Entry(list, 103).progType, 1);
  EXPECT_TRUE(Entry(list, 103).hideWhenEmpty);
  // 103 and 104 belong to the same program 344. The empty subVal is what makes 103 the program's
  // own line and not a sub-account.
  EXPECT_TRUE(Entry(list, 103).LacksSubAccountValue());
  EXPECT_FALSE(Entry(list, 104).LacksSubAccountValue());
  EXPECT_TRUE(Entry(list, 101).IsSubProgram());
  EXPECT_TRUE(Entry(list, 100).IsTopLevelProgram());
  EXPECT_TRUE(Entry(list, 801).IsManualProgram());
  // A member in the account's currency takes the main account's.
  EXPECT_EQ(Entry(list, 701).program.currency, 1);
  EXPECT_EQ(Entry(list, 151).program.currency, 0);

  const std::vector<CItemDesc> all = Load(true);
  // All four were absent from the first list: 300 is inactive, 500 has a deleted program, and
  // their members went with them.
  for (std::int64_t id : {300, 310, 500, 501}) {
    SCOPED_TRACE(id);
    EXPECT_NO_THROW(Entry(all, id));
  }
  EXPECT_EQ(Ids(Load(false, 150)), (std::vector<std::int64_t>{150, 151}));
}

// One member of a display group counts towards the login. In login 100 position 1 wins over
// position 2; in login 600 both rows share a position and the later one, 602, wins. 103 counts
// next to 101, so the choice is made within a group and not across the login.
TEST_F(Tree, DisplayGroupCountsTheLowestPositionAndTheLaterOnATie) {
  const std::vector<CItemDesc> list = Load(false);
  EXPECT_TRUE(Entry(list, 101).counted);
  EXPECT_FALSE(Entry(list, 102).counted);
  EXPECT_FALSE(Entry(list, 601).counted);
  EXPECT_TRUE(Entry(list, 602).counted);
  EXPECT_TRUE(Entry(list, 103).counted);
}

TEST_F(Tree, GroupFilterWithChildrenLeavesOutMembersWithoutTheirOwnEntry) {
  ASSERT_TRUE(db_.Execute("INSERT INTO [group](group_id,gname) VALUES (7,'mine')"));
  // With children = 1 on entry 100, its members need entries of their own, so 102 drops out. Entry
  // 150 has 0, and its member 151 comes along without one.
  ASSERT_TRUE(db_.Execute("INSERT INTO groupacc(group_id,accitem_id,children) VALUES "
                          "(7,100,1),(7,101,0),(7,104,0),(7,150,0)"));
  // 103 has no entry: it goes, and its sub-accounts with it (104 has an entry).
  EXPECT_EQ(Ids(Load(false, 0, 7)), (std::vector<std::int64_t>{100, 101, 150, 151}));
  EXPECT_TRUE(Ids(Load(false, 0, 8)).empty());
}

// A row is scaled by its line's share times the login's share: 5000 of 8000 is 4000, and 1001 at
// 4000 is 400.4, cut to 400. 105 has no share set, so only the login's 8000 applies. Rows of the
// same day merge into one.
TEST_F(Tree, MemberStatisticsWithSharesAndCurrencies) {
  SetParam(100, "##totalpct", 8000);
  SetParam(101, "##totalpct", 5000);
  SetParam(104, "##totalpct", 5000);
  AddStats(100, D, 5555);  // the main item's own rows are never loaded
  AddStats(101, D, 1001);
  AddStats(102, D, 999);   // not counted
  AddStats(103, D, 777);   // the program line stands for its sub-accounts
  AddStats(104, D, 1001);
  AddStats(105, D + 1, 1000);
  AddStats(701, D, 10000);
  const std::vector<CItemDesc> list = Load(false);
  // The entry holds the line's own share; the login's 8000 is applied later, when the statistics
  // are loaded.
  EXPECT_EQ(Entry(list, 101).sharePct, 5000);

  std::vector<CStatRow> rows;
  ASSERT_EQ(LoadSubAccountStats(db_, rows, list, 0, D, D + 1, 0, false), 0);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].totalAmt, 400 + 400);  // 1001 at 4000, twice
  EXPECT_EQ(rows[1].totalAmt, 800);        // 1000 at 8000

  // The loader takes the login's index in the list, not its id. The scan relies on login 700 being
  // in the list, which the fixture provides.
  std::size_t mixed = 0;
  while (list[mixed].account.accitem_id != 700) ++mixed;
  rows.clear();
  ASSERT_EQ(LoadSubAccountStats(db_, rows, list, mixed, D, D, 0, true), 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].totalAmt, 11000);  // EUR member into the USD login
}

// The period sums 10000 - 2000 = 8000, at half share 4000 EUR or 4400 USD. The comparison range
// catches only the 500 on D - 3. The row on D + 5 lies past both the period and today, yet it is
// part of earnedToDate, while earnedToPeriodEnd stops at 8500 before the share.
TEST_F(Tree, LineTotalsOfAPeriod) {
  AddStats(701, D - 3, 500);
  AddStats(701, D, 10000);
  AddStats(701, D + 1, -2000);
  AddStats(701, D + 5, 1);
  // Written before Load, because the line is a copy of a list entry and the entry carries the
  // share.
  SetParam(701, "##totalpct", 5000);
  const std::vector<CItemDesc> list = Load(false);
  CProgramItem line(Entry(list, 701));
  TotalsView view;
  view.showBalance = true;
  view.showAllTime = true;
  view.showEstimate = true;
  view.today = D + 1;
  view.mainCurrency = 0;
  TotalsPeriod period{D, D + 1, D - 7, D - 1};
  ASSERT_EQ(LoadProgramItemTotals(db_, view, line, true, true, period, true), 0);
  EXPECT_EQ(line.periodRow.totalAmt, 4000);  // EUR, half share
  EXPECT_EQ(line.periodRow.sDate, D + 1);
  EXPECT_EQ(line.periodRowMain.totalAmt, 4400);
  EXPECT_EQ(line.totalPositive, 5000);
  EXPECT_EQ(line.totalNegative, -1000);
  EXPECT_EQ(line.compareRow.totalAmt, 250);
  EXPECT_EQ(line.compareRowMain.totalAmt, 275);
  EXPECT_EQ(line.earnedToPeriodEnd, 4250);
  EXPECT_EQ(line.earnedToDate, 4250);  // 8501 x half, truncated
  // A downloaded program projects the trend; a manual one without automatic payments
  // sums its month.
  EXPECT_NE(line.estimate, 0);

  // Both days fall in March, so the month's sum is 300 + 200.
  AddStats(801, D, 300);
  AddStats(801, D + 1, 200);
  CProgramItem manual(Entry(list, 801));
  ASSERT_EQ(LoadProgramItemTotals(db_, view, manual, true, false, period, false), 0);
  EXPECT_EQ(manual.estimate, 500);
  EXPECT_EQ(manual.earnedToPeriodEnd, 500);
}

// ---- lines ----

CProgramItem Line(std::int64_t id, int currency = 0) {
  CItemDesc e;
  e.account.accitem_id = id;
  e.account.account_id = 1;
  e.program.system_id = 10 + id;
  // Id 1 is a main line without a parent program. Other ids become members of program 11, the
  // system_id that id 1 gets.
  e.program.psystem_id = id == 1 ? 0 : 11;
  e.program.currency = currency;
  return CProgramItem(e);
}

TEST(ProgramItem, CopiesAndMovesReparentTheirSubLines) {
  auto original = std::make_unique<CProgramItem>(Line(1));
  // This reference is used again after a sibling is added, so AddSubItem must not move existing
  // sub-lines in memory.
  CProgramItem& a = original->AddSubItem(Line(2));
  original->AddSubItem(Line(3));
  a.AddSubItem(Line(4));
  ASSERT_EQ(a.parent, original.get());

  CProgramItem copy(*original);
  CProgramItem assigned;
  assigned = *original;
  original.reset();  // the copies' sub-lines must not point into it any more
  for (CProgramItem* line : {&copy, &assigned}) {
    ASSERT_EQ(line->subItems.size(), 2u);
    for (CProgramItem& sub : line->subItems) {
      EXPECT_EQ(sub.parent, line);
      for (CProgramItem& leaf : sub.subItems) EXPECT_EQ(leaf.parent, &sub);
    }
    EXPECT_EQ(line->subItems.front().subItems.front().parent->parent, line);
  }

  // A move gives the root a new address, so its direct sub-lines need new parent pointers even if
  // they stay where they are.
  CProgramItem moved(std::move(copy));
  for (CProgramItem& sub : moved.subItems) EXPECT_EQ(sub.parent, &moved);
  CProgramItem target;
  target = std::move(moved);
  for (CProgramItem& sub : target.subItems) EXPECT_EQ(sub.parent, &target);
  EXPECT_EQ(target.FindSubItem(3), &target.subItems.back());
  EXPECT_EQ(target.FindSubItem(4), nullptr);  // not a direct sub-line
}

// The intermediate state 25 leaves jobEnd and retryCount alone. Changing to an end state stamps
// jobEnd, and finishing with data also clears the retries.
TEST(ProgramItem, DownloadState) {
  CProgramItem line = Line(1);
  line.retryCount = 2;
  EXPECT_EQ(line.SetDownloadState(25), 25);
  EXPECT_EQ(line.jobEnd, 0);
  EXPECT_EQ(line.retryCount, 2);
  line.SetDownloadState(kStateDoneWithData);
  EXPECT_EQ(line.retryCount, 0);
  EXPECT_GT(line.jobEnd, 0);
  // A marker value: a second stamp for the same state would overwrite the 5.
  line.jobEnd = 5;
  line.SetDownloadState(kStateDoneWithData);  // unchanged: jobEnd stays
  EXPECT_EQ(line.jobEnd, 5);
  line.SetDownloadState(kStateNoReport);
  EXPECT_GT(line.jobEnd, 5);
  EXPECT_EQ(line.downloadState, kStateNoReport);
}

TEST(ProgramItem, CollectMatchingLines) {
  std::list<CProgramItem> mains;
  CProgramItem& login = mains.emplace_back(Line(1));
  login.AddSubItem(Line(2));
  CProgramItem& sites = login.AddSubItem(Line(3));
  sites.info.program.subacc = 1;
  sites.AddSubItem(Line(4)).info.account.subVal = "s1";
  sites.AddSubItem(Line(5)).info.account.subVal = "s2";
  // Line builds item 6 with account_id 1, but it sits under the login of account 9 and is left out
  // when account 1 is asked for. Asking for 0 takes in both logins: 2, 4, 5 and 6.
  CProgramItem& other = mains.emplace_back(Line(1));
  other.info.account.account_id = 9;
  other.AddSubItem(Line(6));

  std::vector<CProgramItem*> out;
  CollectMatchingProgramItems(mains, out, 1);
  std::vector<std::int64_t> ids;
  for (CProgramItem* line : out) ids.push_back(line->info.account.accitem_id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 4, 5}));
  out.clear();
  CollectMatchingProgramItems(mains, out, 0);
  EXPECT_EQ(out.size(), 4u);
}

class ParentSums : public ::testing::Test {
 protected:
  void SetUp() override { PublishCurrencyTables(Rates()); }
  void TearDown() override { PublishCurrencyTables({}); }
};

TEST_F(ParentSums, ConvertsEverySubLineIntoTheParentsCurrency) {
  CProgramItem parent = Line(1, 0);
  CProgramItem& euro = parent.AddSubItem(Line(2, 1));
  euro.periodRow = CStatRow(D);
  euro.periodRow.totalAmt = 10000;
  euro.periodRow.rawHits = 7;
  euro.periodRowMain.totalAmt = 11000;
  euro.totalPositive = 10000;
  euro.totalNegative = -1000;
  euro.earnedToPeriodEnd = 20000;
  euro.earnedToDate = 30000;
  euro.estimate = 40000;
  CProgramItem& dollar = parent.AddSubItem(Line(3, 0));
  dollar.periodRow.totalAmt = -500;
  dollar.totalNegative = -500;
  // The hidden line and the superseded one below each carry 999, which would show up in the totals
  // if either were added.
  CProgramItem& hidden = parent.AddSubItem(Line(4, 0));
  hidden.periodRow.totalAmt = 999;
  hidden.totalPositive = 999;
  hidden.visible = false;
  CProgramItem& superseded = parent.AddSubItem(Line(5, 0));
  superseded.periodRow.totalAmt = 999;
  superseded.info.counted = false;

  int refills = 0;
  SumChildProgramItems(parent, true, D, true, false, [&](CProgramItem& p) {
    EXPECT_EQ(&p, &parent);
    ++refills;
  });
  EXPECT_EQ(refills, 1);
  EXPECT_EQ(parent.periodRow.sDate, D);
  // 10000 EUR become 11000, less 500 gives 10500. The periodRowMain figures share one currency
  // already and are added as they are.
  EXPECT_EQ(parent.periodRow.totalAmt, 10500);
  EXPECT_EQ(parent.periodRow.rawHits, 7);
  EXPECT_EQ(parent.periodRowMain.totalAmt, 11000);
  EXPECT_EQ(parent.totalPositive, 11000);  // used to stay 10000 (in euros)
  // -1000 EUR become -1100, and the dollar line adds -500.
  EXPECT_EQ(parent.totalNegative, -1600);
  EXPECT_EQ(parent.earnedToPeriodEnd, 22000);
  EXPECT_EQ(parent.earnedToDate, 33000);
  EXPECT_EQ(parent.estimate, 44000);

  // A bundle leaves non-positive totals out; the parent's share scales the sums.
  parent.info.bundleFlag = true;
  parent.info.sharePct = 5000;
  // Sums start afresh on each call: 11000 without the -500 line, at half share, is 5500, with
  // nothing left of the earlier 10500.
  SumChildProgramItems(parent, false, D, false, false);
  EXPECT_EQ(parent.periodRow.totalAmt, 5500);
  EXPECT_EQ(parent.totalPositive, 5500);
  EXPECT_EQ(parent.earnedToPeriodEnd, 22000);  // not recomputed without estimates or balance
}

TEST(GroupAccEntries, FindByItem) {
  std::vector<CGroupAccItem> entries(2);
  entries[0].accitem_id = 5;
  entries[1].accitem_id = 6;
  entries[1].children = 1;
  EXPECT_EQ(FindGroupAccEntry(entries, 6)->children, 1);
  // The result is an iterator, so a caller has to compare it with end() before using it unless the
  // item is known to be there.
  EXPECT_EQ(FindGroupAccEntry(entries, 7), entries.end());
}

}  // namespace
