/*
 * Reads, combines and deletes rows of the stats table. LoadStats prepares the output rows and
 * hands the load to one of two readers: one steps the stored daily rows directly, the other first
 * turns running totals into daily differences. Both pass the rows they keep through AddLoadedRow.
 * LoadStatsForItems and LoadAccountStatsSum only fill in a StatsLoad and call LoadStats, so they
 * share its return codes. The multi-step deletes open their own transaction and must not be called
 * inside another one.
 */
#include "db/StatsQueries.h"

#include <algorithm>
#include <limits>

#include "db/Accounts.h"
#include "db/Numbers.h"
#include "db/QDatabase.h"
#include "db/SqlText.h"
#include "db/StatsData.h"

namespace {

bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel && cancel->load(std::memory_order_relaxed);
}

std::int64_t Saturate(__int128 v) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (v > kMax) return kMax;
  if (v < kMin) return kMin;
  return static_cast<std::int64_t>(v);
}

// Estimate, share, sums, summary and collapse of one read (or differenced) row, then
// into its day's row of the output.
void AddLoadedRow(std::vector<CStatRow>& rows, CStatRow row, const StatsLoad& a) {
  // The order matters. Estimate and share come first so that the sums, the summary and the day row
  // all see the same adjusted amount.
  if (a.hitPercent > 0) row.EstimateHits(a.hitPercent);
  if (a.share != kFullShare) row.totalAmt = ScaleByShare(row.totalAmt, a.share);
  if (a.summary) AddToSummaryRow(*a.summary, a.summaryTarget, a.summarySource, row);
  if (row.totalAmt > 0 && a.positive) *a.positive += row.totalAmt;
  if (row.totalAmt < 0 && a.negative) *a.negative += row.totalAmt;
  // Set only after the summary has been fed, since its currency conversion goes by the row's own
  // day.
  if (a.collapse) row.sDate = a.last;
  AddToDayRow(rows, row, a.target, a.source);
}

int LoadDailyRows(CStatsData& db, std::vector<CStatRow>& rows, const StatsLoad& a) {
  QStatement& st = db.rangeStatement();
  if (!st.IsPrepared()) return -1;
  st.BindInt64(st.BindInt64(st.BindId(0, a.accitemId), a.first), a.last);
  for (;;) {
    const int rc = st.Step();
    if (rc == 0) return 0;
    if (rc < 0) return -1;  // reported by the statement
    // Leaving with a row pending needs a Reset, because the connection's single range statement is
    // reused by the next load.
    if (Cancelled(a.cancel)) {
      st.Reset();
      return 1;
    }
    CStatRow row;
    row.Read(st);
    // AddToDayRow can throw when a day lies outside the rows passed in; the shared statement is
    // reset before the exception travels on.
    try {
      AddLoadedRow(rows, row, a);
    } catch (...) {
      st.Reset();
      throw;
    }
  }
}

// Running totals: each day's value is the stored row minus the newest row before it.
int LoadRunningTotals(CStatsData& db, std::vector<CStatRow>& rows, const StatsLoad& a) {
  const std::string item = MakeIdCondition("accitem_id", a.accitemId);
  CStatRow previous;
  previous.LoadWhere(db, item + " AND sdate<" + FormatInt64(a.first) +
                             " ORDER BY sdate DESC  LIMIT 1");
  std::vector<CStatRow> stored;
  const bool read = LoadStatRowsWhere(stored, db,
                                      item + " AND sdate BETWEEN " + FormatInt64(a.first) +
                                          " AND " + FormatInt64(a.last) + " ORDER BY sdate");
  // Stored totals of 100, 130 and 150 after a base of 80 give days of 20, 30 and 20. Where days
  // are missing, the whole growth since the last stored row lands on the next stored day.
  for (const CStatRow& row : stored) {
    if (Cancelled(a.cancel)) return 1;
    CStatRow day = row;
    CStatRow minus = previous;
    minus.Negate();
    day.Add(minus, kAllCounters, false, -2, -2);
    // Keeps the raw stored row, not the difference, as the next day is measured against it.
    previous = row;
    AddLoadedRow(rows, day, a);
  }
  return read ? 0 : -1;
}

}  // namespace

std::int64_t ScaleByShare(std::int64_t value, std::int64_t share) {
  // Multiplying first keeps the precision, and 128 bits hold the product: 999 at a share of 5000
  // gives 4995000 / 10000 = 499. Clamping cannot matter for shares from 0 to 10000.
  return Saturate(static_cast<__int128>(value) * share / kFullShare);
}

void AddToSummaryRow(CStatRow& summary, int target, int source, const CStatRow& row) {
  const std::int64_t mtime = summary.mtime;
  summary.Add(row, kAllCounters, false, target, source);
  summary.mtime = mtime;
}

int LoadStats(CStatsData& db, std::vector<CStatRow>& rows, const StatsLoad& a) {
  // Cleared before any early return, so the caller never reads old values. It also means these
  // three do not add up over several calls; only rows does.
  if (a.positive) *a.positive = 0;
  if (a.negative) *a.negative = 0;
  if (a.summary) *a.summary = CStatRow(a.last);
  if (rows.empty()) {
    if (a.collapse) {
      rows.emplace_back(a.last);
    } else {
      if (a.first == 0 || a.last == 0 || a.last < a.first) return 0;
      MakeEmptyDayRows(rows, a.first, a.last, a.accitemId);
    }
  }
  return a.statsType == kRunningTotals ? LoadRunningTotals(db, rows, a) : LoadDailyRows(db, rows, a);
}

int LoadStatsForItems(CStatsData& db, std::vector<CStatRow>& rows, int target, int first,
                      int last, std::span<const StatsItem> items, int hitPercent,
                      const std::atomic<bool>* cancel) {
  rows.clear();
  if (items.empty()) return 0;
  // An open end is looked up once over all items, so they share one period. If they have no rows
  // the limit is 0, LoadStats reads nothing, and rows stays empty with result 0.
  if (first == 0 || last == 0) {
    std::vector<std::int64_t> ids;
    for (const StatsItem& item : items) ids.push_back(item.accitemId);
    if (first == 0) first = GetStatsDayLimit(db, true, ids);
    if (last == 0) last = GetStatsDayLimit(db, false, ids);
  }
  int result = 0;
  for (const StatsItem& item : items) {
    if (Cancelled(cancel)) return 1;
    StatsLoad load;
    load.statsType = item.statsType;
    load.first = first;
    load.last = last;
    load.hitPercent = hitPercent;
    load.share = item.share;
    load.cancel = cancel;
    load.accitemId = item.accitemId;
    load.target = target;
    load.source = item.currency;
    const int rc = LoadStats(db, rows, load);
    // Cancelling ends the loop at once, while a failed read is only remembered: the other items
    // are still added and -1 comes back at the end. A cancel after a failure returns 1.
    if (rc == 1) return 1;
    if (rc < 0) result = rc;
  }
  return result;
}

int LoadAccountStatsSum(CStatsData& db, CStatRow& out, CStatRow& summary, const StatsItem& item,
                        int first, int last, std::int64_t* positive, std::int64_t* negative,
                        int summaryTarget, int summarySource, int hitPercent) {
  // Being empty, rows gets its one collapsed row before anything is read, which is why front() is
  // valid below even when the load fails.
  std::vector<CStatRow> rows;
  StatsLoad load;
  load.statsType = item.statsType;
  load.collapse = true;
  load.first = first;
  load.last = last;
  load.hitPercent = hitPercent;
  load.share = item.share;
  load.positive = positive;
  load.negative = negative;
  load.summary = &summary;
  load.accitemId = item.accitemId;
  load.summaryTarget = summaryTarget;
  load.summarySource = summarySource;
  const int rc = LoadStats(db, rows, load);
  out = rows.front();
  return rc;
}

std::int64_t QueryInt64(QStatement& st) {
  if (!st.IsPrepared()) return 0;
  std::int64_t value = 0;
  if (st.Step() == 1) {
    st.GetInt64(0, value);
    st.Reset();
  }
  return value;
}

std::int64_t GetTotalAmountUpTo(CStatsData& db, int statsType, int day, std::int64_t accitemId) {
  // Stored running totals already contain the earlier days, so the newest row is the answer: for
  // 100, 130 and 150 that is 150, where a sum would give 380.
  if (statsType == kRunningTotals) {
    std::string sql = "SELECT totalAmt FROM [stats] WHERE accitem_id=?";
    if (day != 0) sql += " AND sdate<=?";
    sql += " ORDER BY sdate DESC  LIMIT 1";
    QStatement& st = db.GetCachedStatement(sql);
    if (!st.IsPrepared()) return 0;
    const int i = st.BindId(0, accitemId);
    if (day != 0) st.BindInt64(i, day);
    return QueryInt64(st);
  }
  QStatement& st = day != 0 ? db.sumToStatement() : db.sumStatement();
  if (!st.IsPrepared()) return 0;
  const int i = st.BindId(0, accitemId);
  if (day != 0) st.BindInt64(i, day);
  return QueryInt64(st);
}

std::int64_t EstimateMonthTotal(std::vector<CStatRow> rows, int today, int monthStart,
                                int monthEnd, int window, bool plainSum) {
  __int128 sum = 0;
  if (plainSum) {
    for (const CStatRow& r : rows)
      if (r.sDate >= monthStart && r.sDate <= monthEnd) sum += r.totalAmt;
    return Saturate(sum);
  }
  for (const CStatRow& r : rows)
    if (r.sDate >= monthStart) sum += r.totalAmt;
  const std::int64_t monthToDate = Saturate(sum);
  if (window < 1) return monthToDate;

  // Running sums up to today, in row order; C is the one at today.
  std::vector<__int128> running(rows.size(), 0);
  __int128 run = 0;
  __int128 atToday = 0;
  // The rows must be in day order for these to be running sums. Entries after today stay 0 and are
  // left out of the fit below.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].sDate > today) continue;
    run += rows[i].totalAmt;
    running[i] = run;
    if (rows[i].sDate == today) atToday = run;
  }
  __int128 num = 0;
  __int128 den = 0;
  // Fits a line through the point at today, with t in days, 0 or negative. Three days of 100 give
  // running sums 100, 200 and 300: num = (-2)(-200) + (-1)(-100) = 500, den = 4 + 1 = 5, so the
  // slope is 100 a day.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const __int128 t = static_cast<__int128>(rows[i].sDate) - today;
    if (t < -window || t > 0) continue;
    num += t * (running[i] - atToday);
    den += t * t;
  }
  if (den == 0) return monthToDate;
  const __int128 slope = num / den;
  const __int128 left = static_cast<__int128>(monthEnd) - std::max(monthStart, today);
  return Saturate(monthToDate + left * slope);
}

std::string JoinItemIds(std::span<const std::int64_t> ids) {
  std::string out;
  for (std::int64_t id : ids) {
    if (!out.empty()) out += ',';
    out += FormatInt64(id);
  }
  return out;
}

int GetStatsDayLimit(QDatabase& db, bool minimum, std::span<const std::int64_t> ids) {
  std::string sql = minimum ? "SELECT  MIN(sdate) FROM stats" : "SELECT  MAX(sdate) FROM stats";
  // Leaving the condition out avoids an empty IN list but widens the query to the whole table; a
  // caller with no items must stop earlier, as LoadStatsForItems does.
  if (!ids.empty()) sql += " WHERE accitem_id IN(" + JoinItemIds(ids) + ")";
  return db.QueryInt(sql);
}

bool LoadStatsBefore(QDatabase& db, std::vector<CStatRow>& rows, int day, int count,
                     std::int64_t accitemId) {
  rows.clear();
  std::string condition = MakeIdCondition("accitem_id", accitemId);
  if (day > 0) condition += " AND sdate<" + FormatInt64(day);
  condition += " ORDER BY sdate DESC  LIMIT " + FormatInt64(count);
  return LoadStatRowsWhere(rows, db, condition);
}

std::int64_t GetLastDownloadTime(CStatsData& db, std::int64_t accountId) {
  QStatement& st = db.lastDownloadStatement();
  if (!st.IsPrepared()) return 0;
  st.BindId(0, accountId);
  return QueryInt64(st);
}

int GetLastStatsDay(QDatabase& db, std::int64_t accountId, std::int64_t systemId) {
  return db.QueryInt("SELECT  MAX(sdate) FROM stats WHERE accitem_id IN(SELECT accitem_id FROM "
                     "account WHERE " +
                     MakeIdCondition("account_id", accountId) + " AND " +
                     MakeIdCondition("system_id", systemId) + ")");
}

std::string GetAccountGroupNames(CStatsData& db, std::int64_t accitemId) {
  QStatement& st = db.groupNamesStatement();
  if (!st.IsPrepared()) return {};
  st.BindId(0, accitemId);
  return QDatabase::ReadFirstColumnText(st);
}

bool DeleteItemStats(QDatabase& db, std::int64_t accitemId) {
  return DeleteStatsWhere(db, MakeIdCondition("accitem_id", accitemId));
}

bool DeleteStatRow(QDatabase& db, int day, std::int64_t accitemId) {
  return DeleteStatsWhere(db, MakeIdCondition("accitem_id", accitemId) + " AND sdate=" +
                                  FormatInt64(day));
}

bool DeleteAccountsAndStats(QDatabase& db, std::int64_t accountId, std::int64_t systemId,
                            std::int64_t accitemId) {
  std::string condition;
  if (accitemId != 0) {
    condition = MakeIdCondition("accitem_id", accitemId);
  } else {
    condition = MakeIdCondition("account_id", accountId);
    if (systemId != 0) condition += " AND " + MakeIdCondition("system_id", systemId);
  }
  // Taking the write lock before the item list is read keeps another connection from adding items
  // in between. When BEGIN fails nothing is rolled back, as that could undo a transaction already
  // open on this connection.
  if (!db.Execute("BEGIN IMMEDIATE")) return false;
  std::vector<CAccountItem> items;
  bool ok = LoadAccountRows(db, items, condition);
  // The statistics go first, by the ids read above; the account rows are deleted after them.
  for (std::size_t i = 0; ok && i < items.size(); ++i) ok = DeleteItemStats(db, items[i].accitem_id);
  if (ok && DeleteAccountsWhere(db, condition) && db.Execute("COMMIT")) return true;
  db.RollbackIfActive();
  return false;
}

bool DeleteSubAccounts(QDatabase& db, std::int64_t accountId) {
  // IMMEDIATE: a deferred transaction that reads first can deadlock against another
  // writer; every step is checked so a partial delete is never committed.
  if (!db.Execute("BEGIN IMMEDIATE")) return false;
  const std::string login = MakeIdCondition("account_id", accountId);
  CAccountItem main;
  bool ok = main.LoadById(db, accountId);
  if (ok) {
    main.active = 0;
    ok = UpdateAccountRow(db, main) &&
         DeleteStatsWhere(db, "accitem_id IN(SELECT accitem_id FROM [account] WHERE" + login + ")") &&
         DeleteAccountsWhere(db, login + " AND  LENGTH(subval)>0") && db.Execute("COMMIT");
  }
  if (ok) return true;
  db.RollbackIfActive();
  return false;
}

bool ReadProgramSearchRows(std::vector<ProgramSearchRow>& out, QStatement& st) {
  if (!st.IsPrepared()) return false;
  for (;;) {
    // Rows appended before a failed step stay in out, so callers must go by the return value.
    const int rc = st.Step();
    if (rc == 0) return true;
    if (rc < 0) return false;
    ProgramSearchRow row;
    st.GetInt(3, row.deleted);
    st.GetText(2, row.rlink);
    st.GetText(1, row.name);
    st.GetInt64(0, row.systemId);
    out.push_back(std::move(row));
  }
}
