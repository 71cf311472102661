/*
 * Reads, writes and sums [payout] rows, and adds automatic payments as statistics rows. One column
 * list feeds the SELECT and INSERT texts, and the Read and Bind of a row follow its order. The
 * sums convert each received payout at its own day and raise a mark when a rate was missing. The
 * functions that change payouts or react to new rates recount an account inside one transaction,
 * so the stored "##paid" and its mark stay in step with the rows. Automatic payments go their own
 * way: they check the account's parameters, work out the due days and store them after the last
 * statistics day.
 */
#include "db/Payouts.h"

#include <algorithm>
#include <chrono>

#include "db/RowSql.h"
#include "db/AccParams.h"
#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/QDatabase.h"
#include "db/SqlText.h"
#include "db/StatRow.h"
#include "db/StatsData.h"
#include "db/StatsQueries.h"

namespace {

// The order is a contract: Read and Bind go through the fields in this same order by position, and
// Insert asks for 11 placeholders. A column added or moved here must be changed in all three, or
// values land in the wrong fields.
constexpr std::string_view kColumns[] = {"payout_id", "accitem_id", "pdate",    "pamount",
                                         "pfee",      "pstart",     "pend",     "pnotes",
                                         "type",      "received",   "pcurr"};

// value of currency `source` (-2: the target's) at `day`, into `target`; a non-zero
// value without a rate (added 1:1) sets *noRate.
std::int64_t ConvertPayout(std::int64_t value, std::int64_t day, int target, int source,
                           bool* noRate = nullptr) {
  // The same currency skips the rate lookup, so such a payout can never raise the mark for a
  // missing rate and comes back to the last unit.
  if (source == -2 || source == target) return value;
  // The mark is only ever raised here, never cleared, so a caller resets it once before its loop
  // and one unrated amount keeps it set. A zero value leaves it alone, since no rate could change
  // it.
  const std::optional<double> factor = FindExchangeFactor(static_cast<int>(day), target, source);
  if (!factor && value != 0 && noRate) *noRate = true;
  return ConvertAmount(value, factor.value_or(1.0));
}

std::string SelectSql() { return "SELECT " + MakePayoutColumnList() + " FROM [payout]"; }

}  // namespace

// ---- CPayoutItem ----

int CPayoutItem::Read(const QStatement& st) {
  // Each call hands back the index of the next column, so the order of these lines alone decides
  // which column fills which field.
  int c = st.GetInt64(0, payout_id);
  c = st.GetInt64(c, accitem_id);
  c = st.GetInt64(c, pdate);
  c = st.GetInt64(c, pamount);
  c = st.GetInt64(c, pfee);
  c = st.GetInt64(c, pstart);
  c = st.GetInt64(c, pend);
  c = st.GetText(c, pnotes);
  c = st.GetInt(c, type);
  c = st.GetInt(c, received);
  return st.GetInt(c, pcurr);
}

int CPayoutItem::Bind(QStatement& st) const {
  // An unsaved row has payout_id 0, which goes in as NULL, so the database assigns the key; a
  // literal 0 would be stored as the id.
  int i = st.BindId(0, payout_id);
  i = st.BindId(i, accitem_id);
  i = st.BindInt64(i, pdate);
  i = st.BindInt64(i, pamount);
  i = st.BindInt64(i, pfee);
  i = st.BindInt64(i, pstart);
  i = st.BindInt64(i, pend);
  i = st.BindText(i, pnotes);
  i = st.BindInt64(i, type);
  i = st.BindInt64(i, received);
  return st.BindInt64(i, pcurr);
}

// The match is case-sensitive: "pAmount" is found, the column name "pamount" is not. The int
// fields type, received and pcurr cannot be reached through this pointer type.
std::int64_t CPayoutItem::*PayoutFieldOffset(std::string_view name) {
  if (name == "pDate") return &CPayoutItem::pdate;
  if (name == "pAmount") return &CPayoutItem::pamount;
  if (name == "pFee") return &CPayoutItem::pfee;
  if (name == "pStart") return &CPayoutItem::pstart;
  if (name == "pEnd") return &CPayoutItem::pend;
  return nullptr;
}

int CPayoutItem::AddToField(std::string_view name, std::int64_t value) {
  std::int64_t CPayoutItem::*field = PayoutFieldOffset(name);
  if (!field) return -1;
  // The sum is made in unsigned arithmetic, so an overflow wraps around instead of being undefined
  // behaviour. The value is added, not assigned: on a fresh item, whose fields are 0, the first
  // call sets the field, and a second call with the same name adds to it.
  this->*field = static_cast<std::int64_t>(static_cast<std::uint64_t>(this->*field) +
                                           static_cast<std::uint64_t>(value));
  return 0;
}

// REPLACE with an existing payout_id removes the old row and writes this one in its place, while a
// plain INSERT fails on that id. The object itself is not changed, so a new row's id has to be
// fetched by Save.
bool CPayoutItem::Insert(QDatabase& db, bool replace) const {
  const std::string sql = std::string(replace ? "REPLACE INTO " : "INSERT INTO ") + "[payout](" +
                          MakePayoutColumnList("") + ") VALUES " + MakePlaceholders(11);
  QStatement& st = db.GetCachedStatement(sql);
  if (!st.IsPrepared()) return false;
  Bind(st);
  return st.Step() != -1;
}

bool CPayoutItem::Save(QDatabase& db, bool replace) {
  if (!Insert(db, replace)) return false;
  // This must follow the insert directly, because another insert on the same connection would
  // change the last row id. A row that came with an id keeps it.
  if (payout_id == 0) payout_id = db.LastInsertRowId();
  return true;
}

// The empty prefix serves the column list of an INSERT, where SQL takes bare names only; the
// qualified form keeps names unambiguous in a join.
std::string MakePayoutColumnList(std::string_view prefix) {
  std::string out;
  for (std::string_view c : kColumns) {
    if (!out.empty()) out += ',';
    if (!prefix.empty()) out.append(prefix).append(".");
    out.append("[").append(c).append("]");
  }
  return out;
}

// ---- reading and writing rows ----

bool ReadPayoutRows(std::vector<CPayoutItem>& rows, QStatement& st) {
  return rowsql::ReadRows(st, rows);
}

// The condition goes into the SQL text verbatim, so it has to be finished SQL, and it may carry an
// ORDER BY after the test.
bool LoadPayoutRows(std::vector<CPayoutItem>& rows, QDatabase& db, std::string_view condition) {
  std::string sql = SelectSql();
  if (!condition.empty()) sql.append(" WHERE ").append(condition);
  QStatement st(&db, sql);
  return ReadPayoutRows(rows, st);
}

bool LoadPayoutRowsWhereId(std::vector<CPayoutItem>& rows, QDatabase& db,
                           std::string_view condition, std::int64_t id) {
  // The condition needs one placeholder for the id. An id of 0 is bound as NULL, and since
  // "accitem_id=NULL" is never true in SQL, such a load finds no rows.
  std::string sql = SelectSql();
  sql.append(" WHERE ").append(condition);
  QStatement& st = db.GetCachedStatement(sql);
  if (!st.IsPrepared()) return false;
  st.BindId(0, id);
  return ReadPayoutRows(rows, st);
}

bool LoadItemPayouts(std::vector<CPayoutItem>& rows, QDatabase& db, std::int64_t accitemId) {
  return LoadPayoutRowsWhereId(rows, db, "accitem_id=? ORDER BY pdate DESC ", accitemId);
}

bool SavePayoutRows(QDatabase& db, std::vector<CPayoutItem>& rows, bool ownTransaction) {
  // Returns before BEGIN, so an empty vector neither opens a transaction nor waits for the write
  // lock.
  if (rows.empty()) return true;
  if (ownTransaction && !db.Execute("BEGIN IMMEDIATE")) return false;
  for (CPayoutItem& row : rows) {
    if (!row.Save(db, false)) {
      if (ownTransaction) db.RollbackIfActive();
      // Without ownTransaction the rows inserted before the failing one are still pending, and the
      // caller's transaction has to undo them.
      return false;
    }
  }
  return ownTransaction ? db.Execute("COMMIT") : true;
}

// ---- sums ----

std::int64_t GetPayoutTotal(QDatabase& db, std::int64_t accitemId) {
  // The database adds the raw amounts, so the result has a meaning as money only when the payouts
  // share one currency.
  QStatement st(&db, "SELECT  SUM(pamount) FROM [payout] WHERE " +
                         MakeIdCondition("accitem_id", accitemId) + " AND type=1");
  return QueryInt64(st);
}

bool SumReceivedPayouts(QDatabase& db, CPayoutItem& sum, int target, int& count,
                        std::int64_t accitemId, bool* noRate) {
  if (noRate) *noRate = false;
  sum.payout_id = sum.accitem_id = sum.pdate = sum.pamount = sum.pfee = 0;
  sum.pstart = sum.pend = 0;
  sum.pnotes.clear();
  sum.pcurr = -2;
  count = 0;
  std::vector<CPayoutItem> rows;
  const bool read = LoadItemPayouts(rows, db, accitemId);
  for (const CPayoutItem& p : rows) {
    if (p.received == 0) continue;
    // Amount and fee are converted and truncated one by one. With a factor of 0.5, an amount of 3
    // and a fee of 3 give 1 + 1 = 2, whereas SumPayoutsInRange with fees converts 6 at once and
    // gets 3.
    sum.pamount += ConvertPayout(p.pamount, p.pdate, target, p.pcurr, noRate);
    sum.pfee += ConvertPayout(p.pfee, p.pdate, target, p.pcurr, noRate);
    ++count;
  }
  return read;
}

std::int64_t SumPayoutsInRange(QDatabase& db, int target, int first, int last, bool withFees,
                               std::int64_t accitemId, bool* noRate) {
  if (noRate) *noRate = false;
  QStatement& st =
      db.GetCachedStatement(SelectSql() + " WHERE accitem_id=? AND pDate>=? AND pDate<=?");
  if (!st.IsPrepared()) return 0;
  // The binds are chained by the returned index: the item first, then the two days, both of which
  // belong to the range.
  st.BindInt64(st.BindInt64(st.BindId(0, accitemId), first), last);
  std::int64_t total = 0;
  while (st.Step() == 1) {
    CPayoutItem p;
    p.Read(st);
    if (p.received == 0) continue;
    total += ConvertPayout(withFees ? p.pamount + p.pfee : p.pamount, p.pdate, target, p.pcurr, noRate);
  }
  return total;
}

PaidTotalUpdate UpdatePaidTotal(CStatsData& db, const CPayoutItem& sum, bool noRate, std::int64_t accitemId) {
  const std::int64_t paid = sum.pamount + sum.pfee;
  // Total and mark are compared separately and only the one that differs is written. A missing
  // parameter reads as 0, so an account without payouts gets no row. If the total is stored and
  // the mark then fails, the result is kFailed and the caller's transaction must take the total
  // back.
  const bool paidChanged = paid != db.GetAccParamInt64("##paid", 0, accitemId);
  const bool markChanged = noRate != (db.GetAccParamInt64("##paidnorate", 0, accitemId) != 0);
  if (!paidChanged && !markChanged) return PaidTotalUpdate::kUnchanged;
  if ((paidChanged && !SetAccParamInt64(db, "##paid", paid, accitemId)) ||
      (markChanged && !SetAccParamInt64(db, "##paidnorate", noRate ? 1 : 0, accitemId)))
    return PaidTotalUpdate::kFailed;
  return PaidTotalUpdate::kStored;
}

namespace {

// The account's received payouts summed into target and "##paid" brought up to the
// sum, inside the caller's transaction; false when a read or write failed.
bool RecountPaidTotal(CStatsData& db, std::int64_t accitemId, int target, PaidTotal& paid) {
  if (!SumReceivedPayouts(db, paid.sum, target, paid.count, accitemId, &paid.noRate)) return false;
  const PaidTotalUpdate update = UpdatePaidTotal(db, paid.sum, paid.noRate, accitemId);
  // An unchanged total is a success too; it only leaves the changed flag off.
  paid.changed = update == PaidTotalUpdate::kStored;
  return update != PaidTotalUpdate::kFailed;
}

}  // namespace

std::optional<PaidTotal> ChangePayoutsWithPaidTotal(CStatsData& db, std::int64_t accitemId, int target,
                                                    const std::function<bool()>& change) {
  PaidTotal paid;
  const bool ok = rowsql::RunInTransaction(db, true, [&] {
    // The change runs before the recount on the same connection, so the sum already includes its
    // uncommitted writes. An empty function means a plain recount.
    if (change && !change()) return false;
    return RecountPaidTotal(db, accitemId, target, paid);
  });
  if (!ok) return std::nullopt;
  return paid;
}

std::optional<std::vector<std::int64_t>> RecountForeignPaidTotals(
    CStatsData& db, const std::function<int(std::int64_t accitemId)>& currencyOf) {
  std::vector<std::int64_t> changed;
  const bool ok = rowsql::RunInTransaction(db, true, [&] {
    // Read inside the transaction, so a payout added meanwhile is counted.
    std::vector<std::pair<std::int64_t, int>> foreign;
    // The sort puts the currencies of one account next to each other, which the grouping loop
    // below depends on.
    QStatement st(&db, "SELECT DISTINCT accitem_id, pcurr FROM [payout] WHERE pcurr<>-2 ORDER BY accitem_id");
    std::int64_t item = 0;
    int currency = 0;
    for (int rc; (rc = st.Step()) != 0;) {
      if (rc < 0) return false;
      st.GetInt(st.GetInt64(0, item), currency);
      foreign.emplace_back(item, currency);
    }
    // The inner loop moves i past the account's entries. With (7,1), (7,3), (9,2), account 7 in
    // currency 1 is recounted because of its 3, while account 9 in currency 2 is passed over.
    for (std::size_t i = 0; i < foreign.size();) {
      const std::int64_t accitemId = foreign[i].first;
      const int target = currencyOf(accitemId);
      // Payouts in the account's own currency need no rate: only the others can change.
      bool converted = false;
      for (; i < foreign.size() && foreign[i].first == accitemId; ++i)
        converted = converted || foreign[i].second != target;
      if (target == -2 || !converted) continue;
      PaidTotal paid;
      if (!RecountPaidTotal(db, accitemId, target, paid)) return false;
      if (paid.changed) changed.push_back(accitemId);
    }
    return true;
  });
  if (!ok) return std::nullopt;
  return changed;
}

bool IsPaydownActive(CStatsData& db, std::int64_t systemId, std::int64_t accitemId) {
  // A program value of 0 overrides whatever the account has stored. With 1, an account without its
  // own value is on; with another non-zero value, such as 2, it is off until "##paydown" is set.
  const std::int64_t program = ParseInt64Prefix(db.GetSysParam(systemId, "@@paydown"));
  if (program == 0) return false;
  return db.GetAccParamInt64("##paydown", program == 1 ? 1 : 0, accitemId) != 0;
}

// ---- automatic payments ----

bool AddScheduledAmountRows(CStatsData& db, CStatRow& total, std::int64_t accitemId, int today) {
  // Switched-off accounts and those starting later than today leave before the parameter check, so
  // their unusable values are not logged.
  if (db.GetAccParamInt64("##caenable", 0, accitemId) == 0) return true;
  const std::int64_t start = db.GetAccParamInt64("##castart", 0, accitemId);
  if (today < start) return true;
  const std::int64_t unit = db.GetAccParamInt64("##caperiod", 0, accitemId);
  const std::int64_t count = db.GetAccParamInt64("##capnum", 0, accitemId);
  const std::int64_t amount = db.GetAccParamInt64("##caamt", 0, accitemId);
  // Without a start, a count of at least one and a known unit the payment day would
  // never advance (or start in 1970).
  if (start <= 0 || count < 1 || unit < kPeriodDay || unit > kPeriodHalfMonth) {
    db.ui().Log("Automatic payments of item " + FormatInt64(accitemId) +
                " skipped: unusable ##castart " + FormatInt64(start) + ", ##caperiod " +
                FormatInt64(unit) + " or ##capnum " + FormatInt64(count));
    return false;
  }

  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(CurrentTime().time_since_epoch()).count();
  // The write lock is taken before the last day is read, so another connection cannot add
  // statistics between that read and the store.
  if (!db.Execute("BEGIN IMMEDIATE")) return false;
  const std::int64_t ids[] = {accitemId};
  const int lastDay = GetStatsDayLimit(db, false, ids);
  std::vector<CStatRow> rows;
  std::int64_t k = 0;
  for (std::int64_t day = start; day <= today;) {
    // Days already covered by statistics are stepped over but still counted in k, which keeps the
    // payment dates on one grid. With start 20000, every 7 days, last day 20007 and today 20020,
    // only 20014 is stored; the next date, 20021, ends the loop.
    if (day > lastDay) {
      CStatRow row(static_cast<int>(day));
      row.accitem_id = accitemId;
      row.totalAmt = amount;
      row.mtime = now;
      rows.push_back(row);
    }
    k += count;
    // Every date from the start, so month ends do not drift.
    const std::int64_t next = AddPeriod(static_cast<int>(start), static_cast<int>(unit),
                                        static_cast<int>(std::min<std::int64_t>(k, 1 << 30)));
    // k is capped at 2^30 for the cast to int, and at that cap the same date would come out again
    // and again; this test ends the loop then as well.
    if (next <= day) break;  // outside the calendar
    day = next;
  }
  if (rows.empty()) {
    db.Execute("COMMIT");
    return true;
  }
  // This is the same bound as in the loop above, so the condition covers the days the new rows lie
  // on and leaves earlier statistics out.
  const std::string condition =
      MakeIdCondition("accitem_id", accitemId) + " AND sdate>" + FormatInt64(lastDay);
  if (!ReplaceStatsRows(db, rows, condition, false) || !db.Execute("COMMIT")) {
    db.RollbackIfActive();
    return false;
  }
  for (const CStatRow& row : rows) total.Add(row, kAllCounters, false, -2, -2);
  return true;
}
