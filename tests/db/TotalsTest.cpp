// Statistics queries and period totals: daily and running-total loads with shares,
// hit estimates, currencies and sums; the cancel flag and failed reads; several items
// into one vector; totals up to a day; the month estimate; the deletes; and the report
// tab's data worker.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <future>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/ReportData.h"
#include "db/SqlText.h"
#include "db/StatsQueries.h"
#include "tests/db/OpenSupport.h"

using testsupport::DataFolder;
using testsupport::FakeUi;

namespace {

// The test days are offsets from this one. EstimateMonthTotal's test fixes 10 March 2024 at 19792,
// so D is 19783.
const int D = DateToDayNumber(2024, 3, 1);

// EUR (1) is worth 1.1 and GBP (2) 1.25 units of USD (0) in every week.
CurrencyTables Rates() {
  CurrencyTables t;
  t.currencies = {{0, 0, "USD", "US Dollar", 1.0}, {1, 0, "EUR", "Euro", 1.1},
                  {2, 0, "GBP", "Pound", 1.25}};
  // The rates start 70 days before D, ahead of the days that the tests store. The rows follow the
  // ids 1 and 2; USD has none.
  t.rates.baseDay = D - 70;
  t.rates.rows = {{1.1}, {1.25}};
  return t;
}

// Sets the cancel flag when the statement layer steps for the n-th time; or fails
// that step with a code.
class StepSeam : public StatementSeam {
 public:
  // The count runs over all statements of the connection, starting at 1, so at must include
  // lookups made before the rows are read. With only a flag the real step still runs and delivers
  // its row; with a code it is skipped.
  int Step(sqlite3_stmt* stmt) override {
    if (++steps == at) {
      if (flag) flag->store(true);
      if (code != 0) return code;
    }
    return StatementSeam::Step(stmt);
  }
  int steps = 0;
  // Zero means that no step is changed, since the count is at least 1 when it is compared.
  int at = 0;
  int code = 0;
  std::atomic<bool>* flag = nullptr;
};

class Totals : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tables are published outside the fixture, which is why TearDown clears them again.
    PublishCurrencyTables(Rates());
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
    // Login 10 of a daily USD program, login 20 of a running-total EUR program.
    ASSERT_TRUE(db_.Execute(
        "INSERT INTO account(accitem_id,account_id,system_id,aname,active,subVal,deleted) VALUES "
        "(10,10,301,'daily',1,'',0),(11,10,302,'daily m',1,'',0),"
        "(20,20,311,'running',1,'',0),(21,20,312,'running m',1,'',0)"));
  }
  void TearDown() override { PublishCurrencyTables({}); }

  // Adds one day for one item. The day is part of mtime, so a test can tell from which row a time
  // was taken.
  void AddStats(std::int64_t item, int day, std::int64_t total, std::int64_t raw = 0,
                std::int64_t unique = 0) {
    ASSERT_TRUE(db_.Execute(
        "INSERT INTO stats(accitem_id,sDate,rawHits,unHits,salesNum,rebillNum,refundNum,"
        "cbackNum,points,totalAmt,impressions,regNum,turnover,salesAmt,rebillAmt,mtime) VALUES (" +
        FormatInt64(item) + "," + FormatInt64(day) + "," + FormatInt64(raw) + "," +
        FormatInt64(unique) + ",0,0,0,0,0," + FormatInt64(total) + ",0,0,0,0,0," +
        FormatInt64(1700000000 + day) + ")"));
  }
  static std::vector<std::int64_t> TotalsOf(const std::vector<CStatRow>& rows) {
    std::vector<std::int64_t> out;
    for (const CStatRow& r : rows) out.push_back(r.totalAmt);
    return out;
  }

  // The order matters: db_ keeps a pointer to ui_ and has its files in data_, so it comes last and
  // is destroyed first.
  DataFolder data_;
  FakeUi ui_;
  CStatsData db_{DbErrorPolicy::Report, &ui_};
};

TEST_F(Totals, DailyRowsWithShareSumsAndHitEstimate) {
  AddStats(11, D, 1001, 100, 0);
  AddStats(11, D + 1, -1001, 0, 85);
  AddStats(11, D + 5, 7);  // outside the period
  std::vector<CStatRow> rows;
  std::int64_t positive = -1, negative = -1;
  StatsLoad load;
  // The period is D - 1 to D + 2, both ends included. It gives four rows although only two of the
  // days have data.
  load.first = D - 1;
  load.last = D + 2;
  // Works in both directions: 100 raw hits * 85 / 100 are 85 unique ones, and 85 * 100 / 85 are
  // 100 raw ones. The share below scales the amounts but not these hits.
  load.hitPercent = 85;
  // Shares count in parts of 10000: 1001 * 2500 / 10000 = 250.25, cut to 250. The sums are made of
  // the scaled amounts, positive and negative ones apart.
  load.share = 2500;
  load.positive = &positive;
  load.negative = &negative;
  load.accitemId = 11;
  ASSERT_EQ(LoadStats(db_, rows, load), 0);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows.front().sDate, D - 1);
  EXPECT_EQ(rows.front().accitem_id, 11);
  EXPECT_EQ(TotalsOf(rows), (std::vector<std::int64_t>{0, 250, -250, 0}));
  EXPECT_EQ(positive, 250);
  EXPECT_EQ(negative, -250);
  EXPECT_EQ(rows[1].unHits, 85);   // estimated from 100 raw hits
  EXPECT_EQ(rows[2].rawHits, 100); // estimated from 85 unique hits

  // Nothing read for an empty or reversed period.
  std::vector<CStatRow> none;
  // A reversed period counts as success with no rows, not as an error.
  load.first = D + 2;
  load.last = D;
  EXPECT_EQ(LoadStats(db_, none, load), 0);
  EXPECT_TRUE(none.empty());
}

TEST_F(Totals, CurrencyOfRowsAndSummary) {
  AddStats(21, D, 10000);  // running totals are not used here: type 0 reads days
  AddStats(21, D + 1, 20000);
  std::vector<CStatRow> rows;
  CStatRow summary;
  StatsLoad load;
  // One row for the whole period instead of one per day; it carries the last day, D + 1.
  load.collapse = true;
  load.first = D;
  load.last = D + 1;
  load.summary = &summary;
  load.accitemId = 21;
  // The days add up to 30000 EUR. The row becomes 30000 * 1.1 = 33000, the summary 30000 * 1.1 /
  // 1.25 = 26400.
  load.target = 0;  // rows EUR -> USD
  load.source = 1;
  load.summaryTarget = 2;  // summary EUR -> GBP: 1.1 / 1.25
  load.summarySource = 1;
  ASSERT_EQ(LoadStats(db_, rows, load), 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].sDate, D + 1);
  EXPECT_EQ(rows[0].totalAmt, 33000);
  EXPECT_EQ(summary.sDate, D + 1);
  EXPECT_EQ(summary.totalAmt, 26400);
}

TEST_F(Totals, RunningTotalsBecomeDailyValues) {
  AddStats(21, D - 1, 90, 9);
  AddStats(21, D, 100, 10);
  AddStats(21, D + 1, 130, 13);
  AddStats(21, D + 2, 170, 17);
  // A day's value is its stored total less that of the row before, even if that row lies outside
  // the period: 100 - 90 = 10 for D. Collapsed, the period gives 170 - 90 = 80. Days after the
  // last row give 0.
  struct Case {
    int first, last;
    bool collapse;
    std::vector<std::int64_t> totals;
  } cases[] = {
      {D, D + 2, false, {10, 30, 40}},
      {D - 1, D + 1, false, {90, 10, 30}},  // no row before: the stored total itself
      {D, D + 2, true, {80}},
      {D + 3, D + 4, false, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first - D);
    std::vector<CStatRow> rows;
    StatsLoad load;
    load.statsType = kRunningTotals;
    load.collapse = c.collapse;
    load.first = c.first;
    load.last = c.last;
    load.accitemId = 21;
    ASSERT_EQ(LoadStats(db_, rows, load), 0);
    EXPECT_EQ(TotalsOf(rows), c.totals);
  }
  std::vector<CStatRow> rows;
  StatsLoad load;
  load.statsType = kRunningTotals;
  load.first = D;
  load.last = D + 2;
  load.accitemId = 21;
  LoadStats(db_, rows, load);
  // The hit counts are running totals as well: 10 - 9 = 1 on D and 17 - 13 = 4 on D + 2.
  EXPECT_EQ(rows[0].rawHits, 1);
  EXPECT_EQ(rows[2].rawHits, 4);
  EXPECT_EQ(rows[0].mtime, 1700000000 + D - 1);  // the previous row's
}

TEST_F(Totals, CancelStopsBothPathsWithOne) {
  for (int d = 0; d < 4; ++d) {
    AddStats(11, D + d, 10 * (d + 1));
    AddStats(21, D + d, 10 * (d + 1));
  }
  std::atomic<bool> cancel{false};
  StepSeam seam;
  // The third row is still delivered, but the flag is set by then and its 30 is not taken. The
  // rows for all days exist from the start, so the last two stay 0.
  seam.at = 3;  // the range statement's third row
  seam.flag = &cancel;
  db_.SetSeam(&seam);
  std::vector<CStatRow> rows;
  StatsLoad load;
  load.first = D;
  load.last = D + 3;
  load.cancel = &cancel;
  load.accitemId = 11;
  EXPECT_EQ(LoadStats(db_, rows, load), 1);
  EXPECT_EQ(TotalsOf(rows), (std::vector<std::int64_t>{10, 20, 0, 0}));
  // The seam is a local object while db_ belongs to the fixture, so it has to be detached before
  // the test ends.
  db_.SetSeam(nullptr);

  // The running-total path reports the stop too (it used to report success).
  std::vector<CStatRow> running;
  // The flag is still set from the first half, so this load stops before it takes a value and
  // leaves four rows of 0.
  load.statsType = kRunningTotals;
  load.accitemId = 21;
  EXPECT_EQ(LoadStats(db_, running, load), 1);
  EXPECT_EQ(TotalsOf(running), (std::vector<std::int64_t>{0, 0, 0, 0}));
  // With the flag cleared the same request runs to its end, and the differences of 10, 20, 30 and
  // 40 are 10 each.
  cancel = false;
  running.clear();
  EXPECT_EQ(LoadStats(db_, running, load), 0);
  EXPECT_EQ(TotalsOf(running), (std::vector<std::int64_t>{10, 10, 10, 10}));
}

TEST_F(Totals, FailedReadIsMinusOneOnBothPaths) {
  for (int d = 0; d < 3; ++d) {
    AddStats(11, D + d, 5);
    AddStats(21, D + d, 5 * (d + 1));
  }
  // The values read before the failing step stay in the rows, and the days after it remain 0. The
  // caller must go by the return value, not by the rows.
  struct Case {
    int statsType;
    std::int64_t item;
    int failAt;  // the step that fails
    std::vector<std::int64_t> totals;
  } cases[] = {
      {0, 11, 2, {5, 0, 0}},
      // Step 1 looks for the row before the period; 2 and 3 read two rows.
      {kRunningTotals, 21, 4, {5, 5, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statsType);
    StepSeam seam;
    seam.at = c.failAt;
    seam.code = SQLITE_CORRUPT;
    db_.SetSeam(&seam);
    std::vector<CStatRow> rows;
    StatsLoad load;
    load.statsType = c.statsType;
    load.first = D;
    load.last = D + 2;
    load.accitemId = c.item;
    // A box the first time, the log when the same cause comes again.
    const std::size_t reported = ui_.calls() + ui_.logs.size();
    EXPECT_EQ(LoadStats(db_, rows, load), -1);
    db_.SetSeam(nullptr);
    EXPECT_EQ(TotalsOf(rows), c.totals);
    // One failed step may add one report only, so boxes and log entries are counted together.
    EXPECT_EQ(ui_.calls() + ui_.logs.size(), reported + 1);  // the failed step was reported
  }
}

TEST_F(Totals, SeveralItemsIntoOneVector) {
  AddStats(11, D, 1000);
  AddStats(11, D + 2, 3000);
  AddStats(21, D - 1, 100);  // running totals in EUR, before the other item's days
  AddStats(21, D + 1, 300);
  // The first item gets half of its amounts (5000 of 10000). The second has running totals in EUR,
  // converted to USD with its full share.
  const StatsItem items[] = {{11, 0, 0, 5000}, {21, kRunningTotals, 1, kFullShare}};
  std::vector<CStatRow> rows = {CStatRow(1)};  // emptied first
  // With 0 for both days the period comes from the data of all items, here D - 1 to D + 2. The
  // rows are 100 * 1.1 = 110, 1000 / 2 = 500, (300 - 100) * 1.1 = 220 and 3000 / 2 = 1500.
  ASSERT_EQ(LoadStatsForItems(db_, rows, 0, 0, 0, items, 0, nullptr), 0);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows.front().sDate, D - 1);
  EXPECT_EQ(TotalsOf(rows), (std::vector<std::int64_t>{110, 500, 220, 1500}));

  rows.clear();
  ASSERT_EQ(LoadStatsForItems(db_, rows, 0, D, D, items, 0, nullptr), 0);
  // The running-total item has no row on D and adds nothing, so only the 500 of the other one is
  // left.
  EXPECT_EQ(TotalsOf(rows), (std::vector<std::int64_t>{500}));

  // A flag that is set beforehand gives 1, and the rows of the previous call are removed too.
  std::atomic<bool> cancel{true};
  EXPECT_EQ(LoadStatsForItems(db_, rows, 0, 0, 0, items, 0, &cancel), 1);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(LoadStatsForItems(db_, rows, 0, 0, 0, {}, 0, nullptr), 0);
}

TEST_F(Totals, LimitsTotalsAndLookups) {
  AddStats(11, D, 1000);
  AddStats(11, D + 9, -400);
  AddStats(21, D - 5, 50);
  AddStats(21, D + 3, 80);
  const std::int64_t both[] = {11, 21};
  const std::int64_t one[] = {11};
  EXPECT_EQ(JoinItemIds(both), "11,21");
  EXPECT_EQ(JoinItemIds({}), "");
  // True asks for the earliest day, false for the latest. An empty list means no filter, while an
  // item without rows gives 0.
  EXPECT_EQ(GetStatsDayLimit(db_, true, both), D - 5);
  EXPECT_EQ(GetStatsDayLimit(db_, false, one), D + 9);
  EXPECT_EQ(GetStatsDayLimit(db_, true, {}), D - 5);  // the whole table
  const std::int64_t none[] = {99};
  EXPECT_EQ(GetStatsDayLimit(db_, false, none), 0);

  // Day 0 means no upper limit. Daily rows are added up, 1000 - 400 = 600, whereas a running total
  // is simply the newest row up to the day: 80, or 50 when the limit is D.
  EXPECT_EQ(GetTotalAmountUpTo(db_, 0, 0, 11), 600);
  EXPECT_EQ(GetTotalAmountUpTo(db_, 0, D + 8, 11), 1000);
  EXPECT_EQ(GetTotalAmountUpTo(db_, kRunningTotals, 0, 21), 80);
  EXPECT_EQ(GetTotalAmountUpTo(db_, kRunningTotals, D, 21), 50);
  EXPECT_EQ(GetTotalAmountUpTo(db_, kRunningTotals, D - 6, 21), 0);
  EXPECT_EQ(GetTotalAmountUpTo(db_, 0, 0, 99), 0);

  std::vector<CStatRow> before;
  // The day itself is excluded, so the -400 of D + 9 is missing. The next call has no day limit
  // and takes only the newest row; it also replaces the earlier content of the vector.
  ASSERT_TRUE(LoadStatsBefore(db_, before, D + 9, 5, 11));
  EXPECT_EQ(TotalsOf(before), (std::vector<std::int64_t>{1000}));
  ASSERT_TRUE(LoadStatsBefore(db_, before, 0, 1, 11));
  EXPECT_EQ(TotalsOf(before), (std::vector<std::int64_t>{-400}));

  // Downloads count only for programs with an engine; the newest day's mtime.
  EXPECT_EQ(GetLastDownloadTime(db_, 10), 1700000000 + D + 9);
  EXPECT_EQ(GetLastDownloadTime(db_, 77), 0);
  // The day is looked up by login and program: 312 leads to item 21, while item 20 of program 311
  // has no statistics.
  EXPECT_EQ(GetLastStatsDay(db_, 20, 312), D + 3);
  EXPECT_EQ(GetLastStatsDay(db_, 20, 311), 0);

  ASSERT_TRUE(db_.Execute("INSERT INTO [group](group_id,gname) VALUES (1,'zeta'),(2,'alpha')"));
  ASSERT_TRUE(db_.Execute("INSERT INTO groupacc(group_id,accitem_id) VALUES (1,10),(2,10)"));
  // The names are sorted by text; by group id zeta would come first.
  EXPECT_EQ(GetAccountGroupNames(db_, 10), "alpha,zeta");
  EXPECT_EQ(GetAccountGroupNames(db_, 20), "");

  // Removes a single day, so only the -400 remains. The next delete takes the rest of the item,
  // and the two rows of item 21 stay.
  ASSERT_TRUE(DeleteStatRow(db_, D, 11));
  EXPECT_EQ(GetTotalAmountUpTo(db_, 0, 0, 11), -400);
  ASSERT_TRUE(DeleteItemStats(db_, 11));
  EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM stats"), 2);
}

TEST(EstimateMonthTotal, GoldenCases) {
  const int T = DateToDayNumber(2024, 3, 10);
  const int S = DateToDayNumber(2024, 3, 1);
  const int E = DateToDayNumber(2024, 3, 31);
  ASSERT_EQ(T, 19792);
  // Builds the days T - 30 to T + 1. The last one lies after T and has the amount 0, so it must
  // not pull the estimate down.
  auto rows = [&](auto value) {
    std::vector<CStatRow> out;
    for (int day = T - 30; day <= T + 1; ++day) {
      CStatRow r(day);
      r.totalAmt = day <= T ? value(day) : 0;
      out.push_back(r);
    }
    return out;
  };
  const auto steady = rows([](int) { return std::int64_t{100}; });
  const auto even = rows([](int day) { return day % 2 == 0 ? std::int64_t{1000000} : 0; });
  // Ten days up to T make 1000, and the 21 days left at 100 each add 2100. With true as the last
  // argument only the 1000 so far is returned.
  EXPECT_EQ(EstimateMonthTotal(steady, T, S, E, 30, false), 3100);
  EXPECT_EQ(EstimateMonthTotal(steady, T, S, E, 30, true), 1000);
  // Five even days up to T make 5000000. The rest, 10749858 for 21 days, is more than a flat
  // 500000 a day would give, so this value pins the exact weighting of the days.
  EXPECT_EQ(EstimateMonthTotal(even, T, S, E, 30, false), 15749858);
  EXPECT_EQ(EstimateMonthTotal(even, T, S, E, 30, true), 5000000);
  // No trend without a window (it used to divide by zero).
  EXPECT_EQ(EstimateMonthTotal(steady, T, S, E, 0, false), 1000);
  EXPECT_EQ(EstimateMonthTotal({}, T, S, E, 30, false), 0);
}

TEST(ScaleByShare, TruncatesTowardZeroAndSaturates) {
  EXPECT_EQ(ScaleByShare(1001, 2500), 250);
  // -250.25 becomes -250; rounding down would give -251.
  EXPECT_EQ(ScaleByShare(-1001, 2500), -250);
  EXPECT_EQ(ScaleByShare(1001, 4000), 400);
  // A share of 20000 doubles the amount, which does not fit in 64 bits, so the result stays at the
  // limit.
  EXPECT_EQ(ScaleByShare(INT64_MAX, 20000), INT64_MAX);
}

// ---- deletes ----

TEST_F(Totals, DeleteAccountsAndStatsRemovesTheLoginEverywhere) {
  // Both logins get data in the tables, so the test sees what is deleted as well as what must
  // stay.
  AddStats(10, D, 1);
  AddStats(11, D, 2);
  AddStats(21, D, 3);
  ASSERT_TRUE(db_.Execute("INSERT INTO [group](group_id,gname) VALUES (1,'g')"));
  for (const char* sql : {
           "INSERT INTO payout(accitem_id,pdate,pamount) VALUES (11,1,1),(21,1,1)",
           "INSERT INTO event(accitem_id,dateFrom,dateTo,title) VALUES (11,1,2,'n'),(21,1,2,'n')",
           "INSERT INTO accparam(accitem_id,apname,apvalue) VALUES (11,'##x',x'00'),(21,'##x',x'00')",
           "INSERT INTO groupacc(group_id,accitem_id) VALUES (1,10),(1,11),(1,20)",
           "INSERT INTO job(account_id,startTime,result,retry) VALUES (10,1,0,0),(20,1,0,0)"}) {
    ASSERT_TRUE(db_.Execute(sql)) << sql;
  }
  // The numbers after the connection are login, program and item, and 0 leaves that one open. This
  // call takes the whole login 10.
  ASSERT_TRUE(DeleteAccountsAndStats(db_, 10, 0, 0));
  for (const char* table : {"account", "stats", "payout", "event", "accparam", "groupacc", "job"}) {
    SCOPED_TRACE(table);
    // Jobs belong to a login and not to an item, so this table is checked by account_id.
    const std::string column = std::string(table) == "job" ? "account_id" : "accitem_id";
    EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM " + std::string(table) + " WHERE " + column +
                           " IN (10,11)"),
              0);
    // Guards against deleting too much: login 20 must still have rows in each of these tables.
    EXPECT_GT(db_.QueryInt("SELECT count(*) FROM " + std::string(table) + " WHERE " + column +
                           " IN (20,21)"),
              0);
  }
  // By program, and by item.
  ASSERT_TRUE(DeleteAccountsAndStats(db_, 20, 312, 0));
  // Item 21 is gone and item 20 of the same login remains; the last call then removes it by its
  // item id alone.
  EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM account"), 1);
  ASSERT_TRUE(DeleteAccountsAndStats(db_, 0, 0, 20));
  EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM account"), 0);
}

TEST_F(Totals, DeleteSubAccountsIsAllOrNothing) {
  ASSERT_TRUE(db_.Execute(
      "INSERT INTO account(accitem_id,account_id,system_id,aname,active,subVal,deleted) VALUES "
      "(12,10,302,'site',1,'s1',0)"));
  AddStats(10, D, 1);
  AddStats(12, D, 2);
  // The trigger makes the delete of item 12 fail, as it is the row with a subVal. Being temporary,
  // it exists on this connection only.
  ASSERT_TRUE(db_.Execute(
      "CREATE TEMP TRIGGER keep_sub BEFORE DELETE ON account WHEN length(old.subVal)>0 "
      "BEGIN SELECT RAISE(ABORT,'kept'); END"));
  EXPECT_FALSE(DeleteSubAccounts(db_, 10));
  // The failed call must end its own transaction, otherwise later changes would land in it. The
  // checks below show that nothing of the partial work was kept.
  EXPECT_FALSE(db_.InTransaction());
  EXPECT_EQ(db_.QueryInt("SELECT active FROM account WHERE accitem_id=10"), 1);
  EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM stats"), 2);
  EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM account WHERE account_id=10"), 3);

  ASSERT_TRUE(db_.Execute("DROP TRIGGER keep_sub"));
  EXPECT_TRUE(DeleteSubAccounts(db_, 10));
  // The main item stays but becomes inactive, and its statistics go together with those of item
  // 12. Item 11 has no subVal and is kept, so two accounts remain.
  EXPECT_EQ(db_.QueryInt("SELECT active FROM account WHERE accitem_id=10"), 0);
  EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM stats"), 0);
  EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM account WHERE account_id=10"), 2);
  EXPECT_FALSE(DeleteSubAccounts(db_, 99));  // no main item
}

TEST(ProgramSearchRows, FieldOrderAndNulls) {
  QDatabase db;
  ASSERT_TRUE(db.Open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  // The columns are id, name, link and deleted mark, in this order. The first id does not fit in
  // 32 bits, and NULL texts must arrive as empty strings.
  QStatement st(&db, "SELECT 5000000000, 'Demo (Alias)', NULL, 1 UNION ALL SELECT 7, NULL, 'u', 0");
  std::vector<ProgramSearchRow> rows;
  ASSERT_TRUE(ReadProgramSearchRows(rows, st));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].deleted, 1);
  EXPECT_EQ(rows[0].rlink, "");
  EXPECT_EQ(rows[0].name, "Demo (Alias)");
  EXPECT_EQ(rows[0].systemId, 5000000000);
  EXPECT_EQ(rows[1].rlink, "u");
  EXPECT_EQ(rows[1].name, "");
}

// ---- the report worker ----

TEST_F(Totals, ReportWorkerGroupsOnItsOwnConnection) {
  for (int d = 0; d < 40; ++d) AddStats(11, D + d, 100);  // March 1 .. April 9
  ReportRequest request;
  request.folder = data_.folder();
  // The worker opens the database by itself, so it needs folder and keys rather than db_.
  request.keys = std::make_shared<FixedKeyProvider>(testsupport::TestKeys());
  request.items = {{11, 0, 0, kFullShare}};
  request.grouping = kReportMonths;

  std::atomic<bool> cancel{false};
  ReportResult result;
  // Joined at once, so the references to the locals stay valid and the result is complete before
  // it is checked.
  std::thread([&] { ReportDataThreadProc(request, cancel, [&](ReportResult r) { result = std::move(r); }); }).join();
  ASSERT_EQ(result.status, 0);
  ASSERT_EQ(result.rows.size(), 2u);
  // A month's row carries its first day. March has 31 * 100 = 3100, and the 9 days of April make
  // 900.
  EXPECT_EQ(result.rows[0].sDate, D);
  EXPECT_EQ(result.rows[0].totalAmt, 3100);
  EXPECT_EQ(result.rows[1].sDate, DateToDayNumber(2024, 4, 1));
  EXPECT_EQ(result.rows[1].totalAmt, 900);

  // The worker reports a stop through the same callback with status 1. It also runs without a
  // thread of its own, as here.
  cancel = true;
  ReportResult stopped;
  ReportDataThreadProc(request, cancel, [&](ReportResult r) { stopped = std::move(r); });
  EXPECT_EQ(stopped.status, 1);

  request.folder = data_.folder() + "missing/";
  cancel = false;
  ReportResult failed;
  ReportDataThreadProc(request, cancel, [&](ReportResult r) { failed = std::move(r); });
  // A database that cannot be opened has its own status and comes with an error text.
  EXPECT_EQ(failed.status, -2);
  EXPECT_FALSE(failed.error.empty());
}

}  // namespace
