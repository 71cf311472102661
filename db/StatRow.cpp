/*
 * Sums, converts, stores and groups per-day statistics rows. The table kCounters gives the SQL
 * reading and binding, the raw image and the arithmetic one common order for the 13 counters. Rows
 * come in through Read or ReadImage and are summed either by Add, which marks a missing exchange
 * rate in noRate, or by AddConverted, which throws when the dates differ. The vector functions
 * find the row to add to by linear search, bisection or day offset; bisection needs ascending
 * dates, and the offset also needs one row for each day. The writers run in a transaction of their
 * own or leave commit and rollback to the caller.
 */
#include "db/StatRow.h"

#include <algorithm>
#include <stdexcept>

#include "db/RowSql.h"
#include "db/Archive.h"
#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/QDatabase.h"
#include "db/ResString.h"
#include "db/StatsColumns.h"

namespace {

using Member = std::int64_t CStatRow::*;
// The order must match StatCounter and the counter columns of MakeStatsColumnList, since Counter,
// Read and Bind go by position alone. It also fixes the layout of the raw image, so a reordering
// would make existing images read into the wrong counters.
constexpr Member kCounters[kStatCounterCount] = {
    &CStatRow::rawHits,   &CStatRow::unHits,      &CStatRow::salesNum, &CStatRow::rebillNum,
    &CStatRow::refundNum, &CStatRow::cbackNum,    &CStatRow::points,   &CStatRow::totalAmt,
    &CStatRow::impressions, &CStatRow::regNum,    &CStatRow::turnover, &CStatRow::salesAmt,
    &CStatRow::rebillAmt};

// Two's-complement arithmetic without signed overflow.
std::int64_t WrapAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t WrapMul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// A factor of exactly 1.0 bypasses ConvertAmount, so same-currency amounts are summed unchanged.
std::int64_t Converted(std::int64_t v, double factor) {
  return factor == 1.0 ? v : ConvertAmount(v, factor);
}

// Each row is compared with the last bucket only, so rows of one period must be adjacent to end in
// one sum: periods A, A, B, A give three buckets, not two.
template <class StartOf>
void AggregateBy(std::vector<CStatRow>& out, const std::vector<CStatRow>& in, StartOf start_of) {
  // Clearing the output would empty the input when both are the same vector, so the rows are
  // copied first.
  if (&out == &in) {
    const std::vector<CStatRow> copy = in;
    AggregateBy(out, copy, start_of);
    return;
  }
  out.clear();
  for (const CStatRow& row : in) {
    const int start = start_of(row.sDate);
    if (out.empty() || out.back().sDate != start) {
      CStatRow bucket(start);
      bucket.accitem_id = row.accitem_id;
      out.push_back(bucket);
    }
    // Equal currency arguments keep Add from looking up a rate. The bucket ends with the mtime of
    // the last row added, and one marked row marks the whole bucket.
    out.back().Add(row, kAllCounters, false, -2, -2);
  }
}

}  // namespace

// ---- CStatRow ----

std::int64_t& CStatRow::Counter(int index) { return this->*kCounters[index]; }
// Neither overload checks the index; Add and AddConverted reject selectors outside 0..12 before
// they get here.
std::int64_t CStatRow::Counter(int index) const { return this->*kCounters[index]; }

// Every getter returns the next column, so the calls must stay in column order: 0 and 1 for the
// item and day, 2 to 14 for the counters, 15 for mtime. noRate is not a column and keeps its
// value.
int CStatRow::Read(const QStatement& st) {
  int col = st.GetInt64(0, accitem_id);
  int day = 0;
  col = st.GetInt(col, day);
  sDate = day;
  for (Member m : kCounters) col = st.GetInt64(col, this->*m);
  return st.GetInt64(col, mtime);
}

int CStatRow::Bind(QStatement& st) const {
  int i = st.BindId(0, accitem_id);
  i = st.BindInt64(i, sDate);
  for (Member m : kCounters) i = st.BindInt64(i, this->*m);
  return st.BindInt64(i, mtime);
}

void CStatRow::Add(const CStatRow& other, int selector, bool skipNonPositiveTotal, int target,
                   int source) {
  double factor = 1.0;
  bool rated = true;
  if (target != source) {
    // The rate is that of the added row's day, not of this row's, which matters when a bucket
    // dated on the first of a period takes in later days.
    const std::optional<double> found = FindExchangeFactor(other.sDate, target, source);
    rated = found.has_value();
    // Without a rate the amounts are added as they are, and the lambda below sets noRate for the
    // non-zero ones.
    factor = found.value_or(1.0);
  }
  mtime = other.mtime;
  if (other.noRate) noRate = true;
  // The flag holds back the total alone; the other counters of such a row are still added.
  const bool skip_total = skipNonPositiveTotal && other.totalAmt <= 0;
  auto add = [&](int c) {
    const std::int64_t v = other.Counter(c);
    if (IsAmountCounter(c)) {
      if (!rated && v != 0) noRate = true;
      Counter(c) = WrapAdd(Counter(c), Converted(v, factor));
    } else {
      Counter(c) = WrapAdd(Counter(c), v);
    }
  };
  if (selector == kAllCounters) {
    for (int c = 0; c < kStatCounterCount; ++c) {
      if (c == kTotalAmt && skip_total) continue;
      add(c);
    }
    return;
  }
  // Other selectors, such as kNoCounter, add no counter, but mtime and a set noRate have been
  // taken over by then.
  if (selector < 0 || selector >= kStatCounterCount) return;
  if (selector == kTotalAmt && skip_total) return;
  add(selector);
}

void CStatRow::AddConverted(CStatRow& target, const CStatRow& source, int from, int to, int field) {
  // Both checks come before the first write, so a row refused here leaves the target as it was.
  if (source.sDate != target.sDate) throw std::runtime_error("MS");
  if (source.sDate == 0 && from != to) throw std::runtime_error("MSC");
  // The source currency comes first here, whereas Add passes the target currency first.
  const double factor = ExchangeFactor(from, to, source.sDate);
  target.mtime = source.mtime;
  if (field == kAllCounters) {
    for (int c = 0; c < kStatCounterCount; ++c) {
      const std::int64_t v = source.Counter(c);
      target.Counter(c) = WrapAdd(target.Counter(c), IsAmountCounter(c) ? Converted(v, factor) : v);
    }
    return;
  }
  if (field < 0 || field >= kStatCounterCount) return;
  const std::int64_t v = source.Counter(field);
  const bool convert = field == kTotalAmt || field == kTurnover;
  target.Counter(field) = WrapAdd(target.Counter(field), convert ? Converted(v, factor) : v);
}

// Subtracting as unsigned avoids signed overflow: the smallest 64-bit value stays itself. The day,
// item and mtime are not touched.
void CStatRow::Negate() {
  for (Member m : kCounters)
    this->*m = static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(this->*m));
}

bool CStatRow::IsEmpty() const {
  for (Member m : kCounters)
    if (this->*m != 0) return false;
  return true;
}

// Both directions round to the nearest whole hit for non-negative counts. With percent 85, 17
// unique hits give (1700 + 42) / 85 = 20 raw, and 20 raw give (1700 + 50) / 100 = 17 unique. When
// both counts are present, neither changes.
void CStatRow::EstimateHits(int percent) {
  if (percent <= 0) return;
  const std::int64_t p = percent;
  if (unHits != 0) {
    if (rawHits == 0) rawHits = WrapAdd(WrapMul(unHits, 100), p / 2) / p;
  } else {
    unHits = WrapAdd(WrapMul(p, rawHits), 50) / 100;
  }
}

bool CStatRow::Insert(QDatabase& db) const {
  // The SQL text is the same for every row, so a batch goes through one cached statement; Bind
  // sets all 16 parameters anew each time.
  QStatement& st = db.GetCachedStatement(StatsInsertSql());
  if (!st.IsPrepared()) return false;
  Bind(st);
  return st.Step() != -1;
}

bool CStatRow::LoadWhere(QDatabase& db, std::string_view condition) {
  std::string sql = StatsSelectSql();
  if (!condition.empty()) sql.append(" WHERE ").append(condition);
  QStatement st(&db, sql);
  return ReadFirst(st);
}

bool CStatRow::ReadFirst(QStatement& st) {
  if (!st.IsPrepared()) return false;
  if (st.Step() != 1) return false;  // done or failed: the statement is reset
  Read(st);
  // A SELECT left standing on a row would keep its read transaction open.
  st.Reset();
  return true;
}

// Unlike the column order, mtime comes before the counters. The size adds up as 8 + 4 + 4 + 8 + 13
// * 8 = 128, which must stay equal to kStatRowImageSize. noRate is not written.
void CStatRow::WriteImage(ArchiveWriter& out) const {
  out.WriteInt64(accitem_id);
  out.WriteInt32(sDate);
  out.WriteZeros(4);
  out.WriteInt64(mtime);
  for (Member m : kCounters) out.WriteInt64(this->*m);
}

bool CStatRow::ReadImage(ArchiveReader& in) {
  std::int32_t day = 0;
  in.ReadInt64(accitem_id);
  in.ReadInt32(day);
  sDate = day;
  in.Skip(4);
  in.ReadInt64(mtime);
  for (Member m : kCounters) in.ReadInt64(this->*m);
  // The reads are not checked one by one; the reader's state at the end covers them all. After
  // false the row's fields are not to be used.
  return in.ok();
}

std::string StatsSelectSql() { return "SELECT " + MakeStatsColumnList("[stats]") + " FROM [stats]"; }

std::string StatsInsertSql() {
  // The number of placeholders must equal the number of columns in MakeStatsColumnList.
  return "INSERT INTO [stats](" + MakeStatsColumnList("") + ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
}

// ---- row vectors ----

bool ReadStatRows(std::vector<CStatRow>& rows, QStatement& st) {
  return rowsql::ReadRows(st, rows);
}

bool LoadStatRowsWhere(std::vector<CStatRow>& rows, QDatabase& db, std::string_view condition) {
  std::string sql = StatsSelectSql();
  if (!condition.empty()) sql.append(" WHERE ").append(condition);
  QStatement st(&db, sql);
  return ReadStatRows(rows, st);
}

bool LoadStatRowsWhereId(std::vector<CStatRow>& rows, QDatabase& db, std::string_view condition,
                         std::int64_t id) {
  std::string sql = StatsSelectSql();
  sql.append(" WHERE ").append(condition);
  // The id is bound, not written into the text, so one condition shares a cached statement across
  // all ids. The condition must therefore contain the placeholder.
  QStatement& st = db.GetCachedStatement(sql);
  if (!st.IsPrepared()) return false;
  st.BindId(0, id);
  return ReadStatRows(rows, st);
}

int FindStatRowByDate(const std::vector<CStatRow>& rows, int day) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].sDate == day) return static_cast<int>(i);
  return -1;
}

int AddOrMergeStatRow(std::vector<CStatRow>& rows, const CStatRow& row, int selector, int target,
                      int source) {
  const int i = FindStatRowByDate(rows, row.sDate);
  if (i >= 0) {
    rows[static_cast<std::size_t>(i)].Add(row, selector, false, target, source);
    return i;
  }
  if (target == source) {
    rows.push_back(row);
  } else {
    // The new row starts at zero, so adding into it yields just the converted amounts, and a
    // missing rate marks it through noRate.
    CStatRow converted(row.sDate);
    converted.Add(row, selector, false, target, source);
    rows.push_back(converted);
  }
  return static_cast<int>(rows.size()) - 1;
}

// Returns how many rows were handed in, whether they were merged or appended, not how far the
// vector grew.
int AddStatRows(std::vector<CStatRow>& rows, const std::vector<CStatRow>& other, int selector,
                int target, int source) {
  for (const CStatRow& row : other) AddOrMergeStatRow(rows, row, selector, target, source);
  return static_cast<int>(other.size());
}

int AddToDayRow(std::vector<CStatRow>& days, const CStatRow& row, int target, int source) {
  if (days.empty()) throw std::out_of_range("AddToDayRow: empty day vector");
  // The offset from the first day is the index: with a first row on day 100, day 103 is row 3.
  // This holds only for a vector without gaps, as MakeEmptyDayRows builds it. The 64-bit
  // subtraction cannot overflow.
  const std::int64_t index = static_cast<std::int64_t>(row.sDate) - days.front().sDate;
  if (index < 0 || index >= static_cast<std::int64_t>(days.size()))
    throw std::out_of_range("AddToDayRow: day outside the day vector");
  days[static_cast<std::size_t>(index)].Add(row, kAllCounters, false, target, source);
  return static_cast<int>(index);
}

void MakeEmptyDayRows(std::vector<CStatRow>& rows, int first, int last, std::int64_t accitem_id) {
  if (first > last) throw std::out_of_range("MakeEmptyDayRows: first day after last day");
  // Both ends count: days 100 to 102 make 3 rows.
  const std::int64_t n = static_cast<std::int64_t>(last) - first + 1;
  rows.resize(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    CStatRow& r = rows[static_cast<std::size_t>(i)];
    // Rows already in the vector are overwritten too, so no old counters remain.
    r = CStatRow(static_cast<int>(first + i));
    r.accitem_id = accitem_id;
  }
}

void SetStatRowsAccItem(std::vector<CStatRow>& rows, std::int64_t accitem_id) {
  for (CStatRow& r : rows) r.accitem_id = accitem_id;
}

void InsertStatRowSorted(std::vector<CStatRow>& rows, const CStatRow& row, int from, int to,
                         int field) {
  // Bisection relies on the dates being ascending already; the returned place is also where a new
  // day has to be inserted.
  auto it = std::lower_bound(rows.begin(), rows.end(), row.sDate,
                             [](const CStatRow& r, int day) { return r.sDate < day; });
  if (it != rows.end() && it->sDate == row.sDate) {
    CStatRow::AddConverted(*it, row, from, to, field);
    return;
  }
  if (from == to) {
    rows.insert(it, row);
    return;
  }
  CStatRow converted(row.sDate);
  // The conversion runs before the insertion, so an exception from it leaves the vector unchanged.
  CStatRow::AddConverted(converted, row, from, to, field);
  rows.insert(it, converted);
}

void InsertStatRowsSorted(std::vector<CStatRow>& rows, const std::vector<CStatRow>& add, int from,
                          int to, int field) {
  for (const CStatRow& row : add) InsertStatRowSorted(rows, row, from, to, field);
}

void MergeStatRowByDate(std::vector<CStatRow>& days, const CStatRow& row, int from, int to) {
  if (days.empty()) throw std::out_of_range("MergeStatRowByDate: empty day vector");
  const std::int64_t index = static_cast<std::int64_t>(row.sDate) - days.front().sDate;
  if (index < 0 || index >= static_cast<std::int64_t>(days.size()))
    throw std::out_of_range("MergeStatRowByDate: day outside the day vector");
  // AddConverted compares the dates again, so a gap in the vector that shifts the index to another
  // day ends in its "MS" exception.
  CStatRow::AddConverted(days[static_cast<std::size_t>(index)], row, from, to, kAllCounters);
}

// ---- raw images ----

void SerializeStatRows(const std::vector<CStatRow>& rows, ArchiveWriter& out) {
  out.WriteCount(static_cast<std::uint32_t>(rows.size()));
  for (const CStatRow& r : rows) r.WriteImage(out);
}

bool DeserializeStatRows(ArchiveReader& in, std::vector<CStatRow>& rows) {
  std::uint32_t count = 0;
  if (!in.ReadCount(count, kStatRowImageSize)) return false;
  // Rows are read into a vector of their own, so a failure halfway leaves the caller's rows
  // intact.
  std::vector<CStatRow> read(count);
  for (CStatRow& r : read)
    if (!r.ReadImage(in)) return false;
  rows = std::move(read);
  return true;
}

// ---- writers ----

bool InsertStatsRows(QDatabase& db, const std::vector<CStatRow>& rows, bool ownTransaction) {
  if (rows.empty()) return true;
  // BEGIN IMMEDIATE takes the write lock at once, so a competing writer is met before any row goes
  // in.
  if (ownTransaction && !db.Execute("BEGIN IMMEDIATE")) return false;
  for (const CStatRow& row : rows) {
    if (!row.Insert(db)) {
      // SQLite ends the transaction by itself on some errors, so the rollback is only for one
      // still active. In the caller's transaction the rows inserted so far stay until the caller
      // rolls back.
      if (ownTransaction) db.RollbackIfActive();
      return false;
    }
  }
  return ownTransaction ? db.Execute("COMMIT") : true;
}

bool DeleteStatsWhere(QDatabase& db, std::string_view condition) {
  // The condition is required: an empty one leaves a bare WHERE, a syntax error that deletes
  // nothing.
  std::string sql = "DELETE FROM [stats] WHERE ";
  sql.append(condition);
  return db.Execute(sql);
}

bool ReplaceStatsRows(QDatabase& db, const std::vector<CStatRow>& rows, std::string_view condition,
                      bool ownTransaction) {
  if (ownTransaction && !db.Execute("BEGIN IMMEDIATE")) return false;
  // SQLite does not nest BEGIN, so the insert runs in the transaction already open. With no rows,
  // this only deletes.
  if (DeleteStatsWhere(db, condition) && InsertStatsRows(db, rows, false))
    return ownTransaction ? db.Execute("COMMIT") : true;
  if (ownTransaction) db.RollbackIfActive();
  return false;
}

// ---- aggregation ----

void AggregateStatsByWeek(std::vector<CStatRow>& out, const std::vector<CStatRow>& in,
                          int weekType) {
  // AggregateBy passes only the day, so the week type travels in the lambda.
  AggregateBy(out, in, [weekType](int day) { return GetWeekStartDay(day, weekType); });
}

void AggregateStatsByHalfMonth(std::vector<CStatRow>& out, const std::vector<CStatRow>& in) {
  AggregateBy(out, in, GetHalfMonthStartDay);
}

void AggregateStatsByMonth(std::vector<CStatRow>& out, const std::vector<CStatRow>& in) {
  AggregateBy(out, in, GetMonthStartDay);
}

void AggregateStatsByQuarter(std::vector<CStatRow>& out, const std::vector<CStatRow>& in) {
  AggregateBy(out, in, GetQuarterStartDay);
}

void AggregateStatsByYear(std::vector<CStatRow>& out, const std::vector<CStatRow>& in) {
  AggregateBy(out, in, GetYearStartDay);
}

// ---- the statistic column table ----

int FindStatField(int id) {
  // The table is in display order, not sorted by id (20, 38, 33, ...), hence the scan; id 38 gives
  // index 1.
  for (int i = 0; i < kStatFieldCount; ++i)
    if (kStatFields[i].id == id) return i;
  return -1;
}

std::string GetStatFieldCaption(int fieldId, int gridCaptionId) {
  // A grid caption wins without a look at the field id; otherwise an unknown field gives an empty
  // text.
  if (gridCaptionId != 0) return LoadResString(gridCaptionId);
  const int i = FindStatField(fieldId);
  return i < 0 ? std::string() : LoadResString(kStatFields[i].caption);
}
