// Payouts: the record and its column order, saving, the sums with their currency
// and received rules, the paid total and the payout mode; automatic payments: the
// payment dates, the guards against unusable parameters, and a store that fails.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "db/AccParams.h"
#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/Payouts.h"
#include "db/StatRow.h"
#include "tests/db/OpenSupport.h"

using testsupport::DataFolder;
using testsupport::FakeUi;

namespace {

int Day(int y, int m, int d) { return DateToDayNumber(y, m, d); }

const int B = Day(2024, 1, 1);  // week 0 of the rates

// EUR (1) is worth 1.1 USD in the first week and 1.2 from the second on.
CurrencyTables Rates() {
  // Only the euro has a row of rates. The column is the week counted from baseDay, so a payout on
  // B + 3 takes 1.1 and one on B + 10 takes 1.2.
  CurrencyTables t;
  t.currencies = {{0, 0, "USD", "US Dollar", 1.0}, {1, 0, "EUR", "Euro", 1.1}};
  t.rates.baseDay = B;
  t.rates.rows = {{1.1, 1.2}};
  return t;
}

std::chrono::system_clock::time_point NowForTests() {
  // A fixed clock, 15 April 2024 at 10:00 UTC, lets a test compare stored time stamps exactly.
  return std::chrono::sys_days(std::chrono::year(2024) / 4 / 15) + std::chrono::hours(10);
}

// Runs each test on a fresh folder with known rates and a fixed clock. Both are set for the whole
// process, not for db_, so TearDown must put them back or later tests would inherit them.
class Payouts : public ::testing::Test {
 protected:
  void SetUp() override {
    PublishCurrencyTables(Rates());
    SetNowFunction(NowForTests);
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
    // Items 10 and 11 share account 10; most tests work on item 11. Items 20, 30 and 40 differ in
    // their system_id, which is what the payout mode test needs.
    ASSERT_TRUE(db_.Execute(
        "INSERT INTO account(accitem_id,account_id,system_id,aname,active,subVal,deleted) VALUES "
        "(10,10,321,'manual',1,'',0),(11,10,322,'entries',1,'',0),"
        "(20,20,361,'paydown',1,'',0),(30,30,362,'optional',1,'',0),(40,40,301,'none',1,'',0)"));
  }
  void TearDown() override {
    SetNowFunction(nullptr);
    PublishCurrencyTables({});
  }

  // ASSERT leaves only this helper: a failed write is reported, but the calling test goes on.
  void SetParam(std::int64_t item, const std::string& name, std::int64_t value) {
    ASSERT_TRUE(SetAccParam(db_, name, FormatInt64(value), true, item));
  }
  // The automatic payment parameters of item 11.
  void Schedule(int start, int unit, int count, std::int64_t amount = 250000) {
    // Writes the whole set of parameters each time, so no value of an earlier schedule survives
    // into the next case.
    SetParam(11, "##caenable", 1);
    SetParam(11, "##castart", start);
    SetParam(11, "##caperiod", unit);
    SetParam(11, "##capnum", count);
    SetParam(11, "##caamt", amount);
  }
  std::vector<int> StoredDays(std::int64_t item) {
    std::vector<CStatRow> rows;
    // The ORDER BY rides along in the condition text, so the days come back ascending and can be
    // compared with a plain list.
    EXPECT_TRUE(LoadStatRowsWhere(rows, db_, "accitem_id=" + FormatInt64(item) + " ORDER BY sdate"));
    std::vector<int> days;
    for (const CStatRow& r : rows) days.push_back(r.sDate);
    return days;
  }

  DataFolder data_;
  FakeUi ui_;
  CStatsData db_{DbErrorPolicy::Report, &ui_};
};

TEST_F(Payouts, RecordColumnsSaveAndFields) {
  // A new record counts as received and carries pcurr -2, which means the account's own currency.
  const CPayoutItem fresh;
  EXPECT_EQ(fresh.pcurr, -2);
  EXPECT_EQ(fresh.received, 1);
  EXPECT_EQ(fresh.type, 0);

  CPayoutItem p;
  p.accitem_id = 11;
  p.pdate = Day(2024, 2, 1);
  p.pamount = 500000;
  p.pfee = 2500;
  p.pstart = Day(2024, 1, 1);
  p.pend = Day(2024, 1, 31);
  p.pnotes = "January \xe2\x82\xac";
  p.type = 1;
  p.received = 0;
  p.pcurr = 1;
  ASSERT_TRUE(p.Save(db_, false));
  EXPECT_GT(p.payout_id, 0);
  // Stored in the table's own order: ..., pnotes, type, received, pcurr.
  EXPECT_EQ(db_.QueryInt("SELECT type*100+received*10+pcurr FROM payout"), 101);
  std::vector<CPayoutItem> rows;
  ASSERT_TRUE(LoadItemPayouts(rows, db_, 11));
  ASSERT_EQ(rows.size(), 1u);
  // Compares the whole record, including the payout_id that Save filled in.
  EXPECT_EQ(rows[0], p);

  CPayoutItem kept = p;
  // An id set by the caller is kept instead of being replaced by a new one. With true as second
  // argument Save overwrites the row of that id, so two rows remain: p and 77.
  kept.payout_id = 77;
  ASSERT_TRUE(kept.Save(db_, false));
  EXPECT_EQ(kept.payout_id, 77);
  kept.pamount = 1;
  ASSERT_TRUE(kept.Save(db_, true));  // replaces row 77
  EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM payout"), 2);
  EXPECT_EQ(db_.QueryInt("SELECT pamount FROM payout WHERE payout_id=77"), 1);

  CPayoutItem f;
  // AddToField adds instead of assigning: 5 and 7 make 12. Field names are compared with their
  // case, so "pamount" returns -1 and leaves the sum at 12.
  EXPECT_EQ(f.AddToField("pAmount", 5), 0);
  EXPECT_EQ(f.AddToField("pAmount", 7), 0);
  EXPECT_EQ(f.AddToField("pEnd", 3), 0);
  EXPECT_EQ(f.AddToField("pamount", 1), -1);
  EXPECT_EQ(f.pamount, 12);
  EXPECT_EQ(f.pend, 3);
  EXPECT_EQ(PayoutFieldOffset("pDate"), &CPayoutItem::pdate);
  EXPECT_EQ(PayoutFieldOffset("Notes"), nullptr);
}

TEST_F(Payouts, SaveRowsIsAllOrNothing) {
  std::vector<CPayoutItem> rows(3);
  for (CPayoutItem& r : rows) r.accitem_id = 11;
  // The bad row comes last, so two rows have already been accepted when it fails, and the count of
  // 0 shows that they were taken back.
  rows[2].accitem_id = 999;  // no such item: the foreign key refuses it
  EXPECT_FALSE(SavePayoutRows(db_, rows, true));
  EXPECT_FALSE(db_.InTransaction());
  EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM payout"), 0);
  rows.pop_back();
  ASSERT_TRUE(SavePayoutRows(db_, rows, true));
  // The new ids are written back into the caller's rows, in the order of the vector.
  EXPECT_GT(rows[0].payout_id, 0);
  EXPECT_EQ(rows[1].payout_id, rows[0].payout_id + 1);
  std::vector<CPayoutItem> none;
  // An empty list is a success with nothing to do.
  EXPECT_TRUE(SavePayoutRows(db_, none, true));
}

TEST_F(Payouts, SumsSkipUnreceivedAndConvertAtTheirOwnDay) {
  struct Row {
    int day;
    std::int64_t amount, fee;
    int curr, type, received;
  } rows[] = {
      {B + 2, 100000, 1000, -2, 1, 1},   // account's currency: as it is
      {B + 3, 100000, 1000, 1, 1, 1},    // EUR in week 0: x 1.1
      {B + 10, 100000, 1000, 1, 0, 1},   // EUR in week 1: x 1.2
      {B + 11, 500000, 5000, -2, 1, 0},  // not received
  };
  for (const Row& r : rows) {
    CPayoutItem p;
    p.accitem_id = 11;
    p.pdate = r.day;
    p.pamount = r.amount;
    p.pfee = r.fee;
    p.pcurr = r.curr;
    p.type = r.type;
    p.received = r.received;
    ASSERT_TRUE(p.Save(db_, false));
  }
  EXPECT_EQ(GetPayoutTotal(db_, 11), 700000);  // type 1, received or not, unconverted
  // The target currency is 0, the dollar: 100000 + 110000 + 120000 = 330000. The fourth row is
  // left out as not received. With true the converted fees 1000 + 1100 + 1200 are added, which
  // gives 333300.
  EXPECT_EQ(SumPayoutsInRange(db_, 0, 0, B + 30, false, 11), 330000);
  EXPECT_EQ(SumPayoutsInRange(db_, 0, 0, B + 30, true, 11), 333300);
  // Both ends of the range count, so a range of one day finds the payout of that day.
  EXPECT_EQ(SumPayoutsInRange(db_, 0, B + 3, B + 3, false, 11), 110000);
  EXPECT_EQ(SumPayoutsInRange(db_, 0, 0, B + 30, false, 40), 0);

  CPayoutItem sum;
  // The record is filled beforehand to show that the sum starts from a clean one: id and notes are
  // gone afterwards, and pcurr is back at -2.
  sum.payout_id = 5;
  sum.pnotes = "x";
  int count = -1;
  ASSERT_TRUE(SumReceivedPayouts(db_, sum, 0, count, 11));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(sum.pamount, 330000);
  EXPECT_EQ(sum.pfee, 3300);
  EXPECT_EQ(sum.payout_id, 0);
  EXPECT_EQ(sum.pnotes, "");
  EXPECT_EQ(sum.pcurr, -2);

  // "##paid" follows the received sum; an unchanged sum writes nothing.
  EXPECT_EQ(UpdatePaidTotal(db_, sum, false, 11), PaidTotalUpdate::kStored);
  // The paid total is amount plus fee, 330000 + 3300.
  EXPECT_EQ(db_.GetAccParamInt64("##paid", 0, 11), 333300);
  EXPECT_EQ(db_.GetAccParam("##paidnorate", 11), "") << "no mark, no row";
  // From here on an INSERT into accparam on this connection fails, so kUnchanged without an error
  // box shows that nothing was written.
  ASSERT_TRUE(db_.Execute("CREATE TEMP TRIGGER no_write BEFORE INSERT ON accparam "
                          "BEGIN SELECT RAISE(ABORT,'written'); END"));
  EXPECT_EQ(UpdatePaidTotal(db_, sum, false, 11), PaidTotalUpdate::kUnchanged);
  EXPECT_EQ(ui_.calls(), 0u);
}

// A payout change and "##paid" are one transaction: when the paid total cannot be
// written, neither the payout nor the old total is lost.
TEST_F(Payouts, APayoutChangeAndThePaidTotalAreOneTransaction) {
  CPayoutItem first;
  first.accitem_id = 11;
  first.pdate = B;
  first.pamount = 100000;
  // The callback saves the payout, and "##paid" is then recounted from the stored rows, here
  // 100000 with no fee.
  ASSERT_TRUE(ChangePayoutsWithPaidTotal(db_, 11, 0, [&] { return first.Save(db_, false); }));
  EXPECT_EQ(db_.GetAccParam("##paid", 11), "100000");

  const auto count = [&] { return db_.QueryInt("SELECT count(*) FROM payout WHERE accitem_id=11"); };
  CPayoutItem second = first;
  // The copy carries the id of the first payout, which is taken; 0 makes Save assign a new one.
  second.payout_id = 0;
  second.pamount = 50000;
  // The trigger touches accparam only, so the payout itself is inserted and the failure comes
  // afterwards, when the paid total is written.
  ASSERT_TRUE(db_.Execute("CREATE TEMP TRIGGER no_write BEFORE INSERT ON accparam "
                          "BEGIN SELECT RAISE(ABORT,'written'); END"));
  EXPECT_FALSE(ChangePayoutsWithPaidTotal(db_, 11, 0, [&] { return second.Save(db_, false); }));
  EXPECT_EQ(count(), 1);                                  // the insert was rolled back
  EXPECT_EQ(db_.GetAccParam("##paid", 11), "100000");     // and the delete of "##paid"
  EXPECT_FALSE(db_.InTransaction());
  ASSERT_TRUE(db_.Execute("DROP TRIGGER no_write"));

  // A change that fails writes nothing either; a recount without a change writes only
  // what differs.
  EXPECT_FALSE(ChangePayoutsWithPaidTotal(db_, 11, 0, [&] { return second.Save(db_, false) && false; }));
  EXPECT_EQ(count(), 1);
  // An empty callback asks for a recount alone. The result carries the sum, the number of payouts,
  // whether anything was written and whether a rate was missing.
  const std::optional<PaidTotal> recount = ChangePayoutsWithPaidTotal(db_, 11, 0, {});
  ASSERT_TRUE(recount);
  EXPECT_FALSE(recount->changed);
  EXPECT_EQ(recount->count, 1);
  EXPECT_EQ(recount->sum.pamount, 100000);
  EXPECT_FALSE(recount->noRate);

  // A euro payout summed in dollars without any rates is added 1:1 and says so.
  CPayoutItem euros = first;
  euros.payout_id = 0;
  euros.pcurr = 1;
  ASSERT_TRUE(euros.Save(db_, false));
  CurrencyTables none = Rates();
  // The euro stays in the list of currencies but loses its rates, so the payout still has a known
  // currency that cannot be converted.
  ResetExchangeRates(none);
  PublishCurrencyTables(none);
  const std::optional<PaidTotal> unrated = ChangePayoutsWithPaidTotal(db_, 11, 0, {});
  ASSERT_TRUE(unrated);
  // 100000 dollars and 100000 euros added 1:1; at the first week's rate of 1.1 it would be 210000.
  EXPECT_EQ(unrated->sum.pamount, 200000);
  EXPECT_TRUE(unrated->noRate);
  // "##paid" keeps its mark beside it, so the list marks the paid total too.
  EXPECT_TRUE(unrated->changed);
  EXPECT_EQ(db_.GetAccParam("##paid", 11), "200000");
  EXPECT_EQ(db_.GetAccParam("##paidnorate", 11), "1");

  // A rate of 1.0 gives the same total without the mark: the mark alone is a change.
  CurrencyTables par = Rates();
  par.rates.rows = {{1.0, 1.0}};
  PublishCurrencyTables(par);
  const std::optional<PaidTotal> rated = ChangePayoutsWithPaidTotal(db_, 11, 0, {});
  ASSERT_TRUE(rated);
  EXPECT_FALSE(rated->noRate);
  EXPECT_TRUE(rated->changed);
  EXPECT_EQ(db_.GetAccParam("##paid", 11), "200000");
  // A mark that was once set is stored as "0" when it no longer applies; an item that never had
  // one has no row.
  EXPECT_EQ(db_.GetAccParam("##paidnorate", 11), "0");
}

TEST_F(Payouts, PaydownMode) {
  // Two settings decide together. With "@@paydown" 1 the mode is on until the item's "##paydown"
  // says 0; with 2 it is off until the item says 1. Without "@@paydown" the item cannot switch it
  // on, as item 40 shows.
  EXPECT_TRUE(IsPaydownActive(db_, 361, 20));   // "@@paydown" 1, no "##paydown"
  EXPECT_FALSE(IsPaydownActive(db_, 362, 30));  // "@@paydown" 2, no "##paydown"
  EXPECT_FALSE(IsPaydownActive(db_, 301, 40));  // no "@@paydown"
  SetParam(30, "##paydown", 1);
  EXPECT_TRUE(IsPaydownActive(db_, 362, 30));
  SetParam(20, "##paydown", 0);
  EXPECT_FALSE(IsPaydownActive(db_, 361, 20));
  SetParam(40, "##paydown", 1);
  EXPECT_FALSE(IsPaydownActive(db_, 301, 40));
}

// ---- automatic payments ----

TEST_F(Payouts, PaymentDatesCountFromTheStart) {
  // days lists every row expected in the table, including the one stored beforehand for lastStats.
  // Each date is counted from the start and cut to the month's length: 31 January gives 29
  // February and then 31 March, where counting on from 29 February would give 29 March.
  struct Case {
    int start, unit, count, today, lastStats;
    std::vector<int> days;
  } cases[] = {
      {Day(2024, 1, 31), kPeriodMonth, 1, Day(2024, 4, 15), 0,
       {Day(2024, 1, 31), Day(2024, 2, 29), Day(2024, 3, 31)}},
      {Day(2024, 1, 31), kPeriodMonth, 1, Day(2024, 4, 15), Day(2024, 3, 1),
       {Day(2024, 3, 1), Day(2024, 3, 31)}},
      {Day(2024, 1, 15), kPeriodHalfMonth, 1, Day(2024, 3, 10), 0,
       {Day(2024, 1, 15), Day(2024, 1, 30), Day(2024, 2, 15), Day(2024, 2, 29)}},
      {Day(2024, 1, 31), kPeriodWeek, 2, Day(2024, 3, 10), 0,
       {Day(2024, 1, 31), Day(2024, 2, 14), Day(2024, 2, 28)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days.size());
    // The latest stored day limits what is added, so rows of the case before would hide payments
    // of this one.
    ASSERT_TRUE(db_.Execute("DELETE FROM stats"));
    if (c.lastStats != 0) {
      CStatRow last(c.lastStats);
      last.accitem_id = 11;
      ASSERT_TRUE(last.Insert(db_));
    }
    Schedule(c.start, c.unit, c.count);
    CStatRow total;
    // A value in another field shows that only the amount is added to the caller's total and the
    // rest is kept.
    total.rawHits = 3;
    ASSERT_TRUE(AddScheduledAmountRows(db_, total, 11, c.today));
    EXPECT_EQ(StoredDays(11), c.days);
    // The row stored beforehand is no payment. In the second case two days are listed but one is
    // added, so the total is 250000.
    const std::int64_t added = static_cast<std::int64_t>(c.days.size() - (c.lastStats ? 1 : 0));
    EXPECT_EQ(total.totalAmt, 250000 * added);
    EXPECT_EQ(total.rawHits, 3);
  }
  std::vector<CStatRow> rows;
  ASSERT_TRUE(LoadStatRowsWhere(rows, db_, "accitem_id=11"));
  ASSERT_FALSE(rows.empty());
  // The time stamp comes from the function given to SetNowFunction, in seconds since the epoch,
  // and not from the system clock.
  EXPECT_EQ(rows.back().mtime,
            std::chrono::duration_cast<std::chrono::seconds>(NowForTests().time_since_epoch()).count());
}

TEST_F(Payouts, DailyPaymentsOncePerDay) {
  const int today = Day(2024, 4, 15);
  Schedule(today - 5, kPeriodDay, 1, 1000);
  CStatRow total;
  ASSERT_TRUE(AddScheduledAmountRows(db_, total, 11, today));
  // Start day and today both count: today - 5 to today is 6 days, at 1000 each.
  EXPECT_EQ(StoredDays(11).size(), 6u);
  EXPECT_EQ(total.totalAmt, 6000);
  CStatRow again;
  // The second run finds today already stored. Having nothing to add is a success, and the total
  // stays at 0.
  ASSERT_TRUE(AddScheduledAmountRows(db_, again, 11, today));
  EXPECT_EQ(StoredDays(11).size(), 6u);
  EXPECT_EQ(again.totalAmt, 0);

  // Off, or not due yet: nothing.
  SetParam(11, "##castart", today + 1);
  EXPECT_TRUE(AddScheduledAmountRows(db_, again, 11, today + 3));  // only today + 1.. due
  // Days today + 1 to today + 3 are due, 3 x 1000.
  EXPECT_EQ(again.totalAmt, 3000);
  SetParam(11, "##caenable", 0);
  EXPECT_TRUE(AddScheduledAmountRows(db_, again, 11, today + 10));
  // Switched off is no error: the call returns true and the total keeps its 3000.
  EXPECT_EQ(again.totalAmt, 3000);
}

// Unusable values are told apart from a schedule that is off: the call returns false and logs one
// line. With a count of 0 the next date would never move past the start, so such values must be
// refused before any dates are counted.
TEST_F(Payouts, UnusableParametersEndAtOnceAndStoreNothing) {
  const int today = Day(2024, 4, 15);
  struct Case {
    const char* name;
    int start, unit, count;
  } cases[] = {
      {"count 0", today - 40, kPeriodDay, 0},
      {"negative count", today - 40, kPeriodMonth, -1},
      {"unit 7", today - 40, 7, 1},
      {"negative unit", today - 40, -1, 1},
      {"no start", 0, kPeriodDay, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that the size of 1 below counts this case's line alone.
    ui_.logs.clear();
    Schedule(c.start, c.unit, c.count);
    CStatRow total;
    EXPECT_FALSE(AddScheduledAmountRows(db_, total, 11, today));
    EXPECT_TRUE(total.IsEmpty());
    EXPECT_TRUE(StoredDays(11).empty());
    EXPECT_EQ(ui_.logs.size(), 1u);
  }
}

TEST_F(Payouts, FailedStoreLeavesTheTotalUntouched) {
  const int today = Day(2024, 4, 15);
  Schedule(today - 2, kPeriodDay, 1, 1000);
  ASSERT_TRUE(db_.Execute("CREATE TEMP TRIGGER no_stats BEFORE INSERT ON stats "
                          "BEGIN SELECT RAISE(ABORT,'full'); END"));
  CStatRow total;
  // The 5 is what the caller had already summed. Three payments of 1000 are due, but they may
  // reach the total only once the rows are stored.
  total.totalAmt = 5;
  EXPECT_FALSE(AddScheduledAmountRows(db_, total, 11, today));
  EXPECT_EQ(total.totalAmt, 5);
  EXPECT_FALSE(db_.InTransaction());
  EXPECT_TRUE(StoredDays(11).empty());
}

TEST_F(Payouts, StoredRowsAreKept) {
  // Only days after the last statistics day are written; the stored row stays as it is.
  const int today = Day(2024, 4, 15);
  Schedule(today - 3, kPeriodDay, 1, 1000);
  // Written over a separate connection that closes at once; db_ reads the row from the file like
  // any other.
  data_.RawExec("INSERT INTO stats(accitem_id,sDate,totalAmt) VALUES (11," +
                FormatInt64(today - 1) + ",42)");
  CStatRow total;
  ASSERT_TRUE(AddScheduledAmountRows(db_, total, 11, today));
  // The schedule also covers today - 3 and today - 2, but days before the last stored one are not
  // filled in afterwards.
  EXPECT_EQ(StoredDays(11), (std::vector<int>{today - 1, today}));
  EXPECT_EQ(db_.QueryInt("SELECT totalAmt FROM stats WHERE sdate=" + FormatInt64(today - 1)), 42);
  // Only today's payment is added: neither the stored 42 nor a second payment for yesterday is in
  // the total.
  EXPECT_EQ(total.totalAmt, 1000);
}

}  // namespace
