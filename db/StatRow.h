#pragma once
// Statistics rows (CStatRow: one day of one account item), their arithmetic, their
// 128-byte raw image, the SQL that reads and writes [stats], row vectors and day
// vectors, the aggregation of day rows into periods, and the statistic column table
// (CStatFieldDef).
//
// Counters are signed 64-bit; money (totalAmt, turnover, salesAmt, rebillAmt) is in
// 1/10000 of the account's currency. Sums are two's-complement and wrap; a currency
// conversion goes through ConvertAmount (truncation toward zero, saturating). A day
// vector holds one row per day from its first row's day on, in day order.
//
// Functions that touch the database take the connection they run on; conditions are
// SQL text built by the caller from fixed text and integers (db/SqlText.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ArchiveReader;
class ArchiveWriter;
class QDatabase;
class QStatement;

// Counter selectors: one of the 13 counters (in [stats] and wire order), or all.
enum StatCounter : int {
  kAllCounters = -1,
  kRawHits = 0,
  kUnHits,
  kSalesNum,
  kRebillNum,
  kRefundNum,
  kCbackNum,
  kPoints,
  kTotalAmt,
  kImpressions,
  kRegNum,
  kTurnover,
  kSalesAmt,
  kRebillAmt,
};
inline constexpr int kStatCounterCount = 13;
// No counter (the second operand of a count or money column).
inline constexpr int kNoCounter = -2;

// The four money counters; points is shown like money but never converted.
constexpr bool IsAmountCounter(int c) {
  return c == kTotalAmt || c == kTurnover || c == kSalesAmt || c == kRebillAmt;
}

inline constexpr std::size_t kStatRowImageSize = 128;

class CStatRow {
 public:
  std::int64_t accitem_id = 0;  // 0 = none (stored as NULL)
  std::int32_t sDate = 0;       // day number
  std::int64_t mtime = 0;       // seconds since 1970, taken over by Add, never summed
  std::int64_t rawHits = 0;
  std::int64_t unHits = 0;
  std::int64_t salesNum = 0;
  std::int64_t rebillNum = 0;
  std::int64_t refundNum = 0;
  std::int64_t cbackNum = 0;
  std::int64_t points = 0;
  std::int64_t totalAmt = 0;
  std::int64_t impressions = 0;
  std::int64_t regNum = 0;
  std::int64_t turnover = 0;
  std::int64_t salesAmt = 0;
  std::int64_t rebillAmt = 0;
  // A money amount in another currency was added without an exchange rate for its day
  // (so unconverted): the sums shown from this row are marked. Taken over by Add; never
  // stored.
  bool noRate = false;

  CStatRow() = default;
  explicit CStatRow(int day) : sDate(day) {}

  // Counter 0..12 in selector order.
  std::int64_t& Counter(int index);
  std::int64_t Counter(int index) const;

  // Columns 0-15 in MakeStatsColumnList order (NULL reads as 0); returns 16.
  int Read(const QStatement& st);
  // Parameters 1-16 in the same order, accitem_id 0 as NULL; returns 16.
  int Bind(QStatement& st) const;

  // Adds `other` (currency `source`) into this row (currency `target`): mtime is taken
  // over; counters are added, the money ones converted by the rate of other's day
  // (GetExchangeFactor; equal currencies convert nothing). With the skip flag a
  // non-positive other.totalAmt is not added. One selected counter adds only that one.
  // noRate follows other's, and is set when a non-zero amount had no rate.
  void Add(const CStatRow& other, int selector, bool skipNonPositiveTotal, int target,
           int source);
  // The download window's sum: dates must match (else std::runtime_error "MS"); day 0
  // with from != to throws "MSC". Field -1 adds all counters, converting the four money
  // counters; one field converts only totalAmt and turnover.
  static void AddConverted(CStatRow& target, const CStatRow& source, int from, int to,
                           int field);
  void Negate();  // the 13 counters
  bool IsEmpty() const;  // all 13 counters are 0
  // Fills a missing hit count from the other with `percent` unique per 100 raw
  // (setting 104); percent <= 0 changes nothing.
  void EstimateHits(int percent);

  bool Insert(QDatabase& db) const;
  // The first row of the statistics query [+ " WHERE " + condition]; false (row
  // untouched) when none.
  bool LoadWhere(QDatabase& db, std::string_view condition);
  // Steps once; reads a row when there is one; resets. False when not prepared.
  bool ReadFirst(QStatement& st);

  // The 128-byte little-endian image: accitem_id, sDate, 4 reserved bytes (written 0,
  // ignored on reading), mtime, the 13 counters.
  void WriteImage(ArchiveWriter& out) const;
  bool ReadImage(ArchiveReader& in);  // false (reader failed) when short

  friend bool operator==(const CStatRow&, const CStatRow&) = default;
};

// "SELECT <stats columns> FROM [stats]" and the 16-parameter INSERT.
std::string StatsSelectSql();
std::string StatsInsertSql();

// ---- row vectors ----

// Appends every row of the statement; false when not prepared or a step failed.
bool ReadStatRows(std::vector<CStatRow>& rows, QStatement& st);
bool LoadStatRowsWhere(std::vector<CStatRow>& rows, QDatabase& db, std::string_view condition);
// Statistics query + " WHERE " + condition with parameter 1 = id (0 as NULL), through
// the connection's statement cache.
bool LoadStatRowsWhereId(std::vector<CStatRow>& rows, QDatabase& db, std::string_view condition,
                         std::int64_t id);
int FindStatRowByDate(const std::vector<CStatRow>& rows, int day);  // -1 when none
// Adds into the row of the same day, or appends (a converted copy when the currencies
// differ); returns the row's index.
int AddOrMergeStatRow(std::vector<CStatRow>& rows, const CStatRow& row, int selector, int target,
                      int source);
int AddStatRows(std::vector<CStatRow>& rows, const std::vector<CStatRow>& other, int selector,
                int target, int source);
// Adds the row (all counters, converted) into its day's row of a day vector and returns
// the index; std::out_of_range (vector unchanged) when the day lies outside.
int AddToDayRow(std::vector<CStatRow>& days, const CStatRow& row, int target, int source);
// Makes `rows` the zero day vector first..last of accitem_id; std::out_of_range when
// first > last.
void MakeEmptyDayRows(std::vector<CStatRow>& rows, int first, int last, std::int64_t accitem_id);
void SetStatRowsAccItem(std::vector<CStatRow>& rows, std::int64_t accitem_id);

// The download window's sorted insert: adds into the row of the same date (found by
// bisection) or inserts at its place, keeping ascending dates (a copy when from == to,
// else a zero row of accitem 0 with the row added by AddConverted).
void InsertStatRowSorted(std::vector<CStatRow>& rows, const CStatRow& row, int from, int to,
                         int field);
void InsertStatRowsSorted(std::vector<CStatRow>& rows, const std::vector<CStatRow>& add, int from,
                          int to, int field);
// AddConverted (all counters) into the row of the day in a day vector;
// std::out_of_range when the day lies outside.
void MergeStatRowByDate(std::vector<CStatRow>& days, const CStatRow& row, int from, int to);

// ---- raw images ----

// The archive count, then the rows' images back to back.
void SerializeStatRows(const std::vector<CStatRow>& rows, ArchiveWriter& out);
// Reads what SerializeStatRows wrote, replacing `rows`. A count whose images do not fit
// in the bytes left is refused before anything is allocated: false, `rows` unchanged,
// the reader failed.
bool DeserializeStatRows(ArchiveReader& in, std::vector<CStatRow>& rows);

// ---- writers ----

// Inserts the rows in order; with ownTransaction inside BEGIN IMMEDIATE .. COMMIT, and
// rolled back at the first failure. An empty vector: true, nothing done.
bool InsertStatsRows(QDatabase& db, const std::vector<CStatRow>& rows, bool ownTransaction);
bool DeleteStatsWhere(QDatabase& db, std::string_view condition);
// Deletes the rows of the condition and inserts `rows`, all or nothing.
bool ReplaceStatsRows(QDatabase& db, const std::vector<CStatRow>& rows, std::string_view condition,
                      bool ownTransaction);

// ---- aggregation ----

// One output row per period covered by the input, in input order: each row is bucketed
// by its own day, consecutive rows of one period are summed (all counters, no
// conversion), and the sum is dated on the period's first day (the week start by
// weekType for weeks) with the first row's accitem_id. Empty input: empty output.
void AggregateStatsByWeek(std::vector<CStatRow>& out, const std::vector<CStatRow>& in,
                          int weekType);
void AggregateStatsByHalfMonth(std::vector<CStatRow>& out, const std::vector<CStatRow>& in);
void AggregateStatsByMonth(std::vector<CStatRow>& out, const std::vector<CStatRow>& in);
void AggregateStatsByQuarter(std::vector<CStatRow>& out, const std::vector<CStatRow>& in);
void AggregateStatsByYear(std::vector<CStatRow>& out, const std::vector<CStatRow>& in);

// ---- the statistic column table ----

enum StatFieldKind : int { kStatRatio = 0, kStatCount = 1, kStatMoney = 2 };
enum class StatCellClass { StatCurr, StatNumber, Compare };
enum class StatFormatter { Amount, Count, Ratio, AmountPerUnit, Percentage, Sum };

struct CStatFieldDef {
  int id;               // 20..40
  int kind;             // StatFieldKind
  int caption;          // string id
  int altCaption;       // shorter caption's string id, 0 = none
  const char* shortName;  // CSV name, nullptr for ratios
  StatCellClass cell;
  StatFormatter formatter;
  int first;            // counter selector
  int second;           // counter selector, kNoCounter for counts and money
};

// The 21 columns in their fixed (default) order.
inline constexpr CStatFieldDef kStatFields[] = {
    {20, kStatMoney, 300, 319, "Total", StatCellClass::StatCurr, StatFormatter::Amount, kTotalAmt, kNoCounter},
    {38, kStatMoney, 381, 0, "Turnover", StatCellClass::StatCurr, StatFormatter::Amount, kTurnover, kNoCounter},
    {33, kStatCount, 301, 0, "Impressions", StatCellClass::StatNumber, StatFormatter::Count, kImpressions, kNoCounter},
    {21, kStatCount, 302, 0, "Raw", StatCellClass::StatNumber, StatFormatter::Count, kRawHits, kNoCounter},
    {22, kStatCount, 303, 0, "Unique", StatCellClass::StatNumber, StatFormatter::Count, kUnHits, kNoCounter},
    {37, kStatCount, 365, 0, "Registrations", StatCellClass::StatNumber, StatFormatter::Count, kRegNum, kNoCounter},
    {23, kStatCount, 304, 0, "Sales", StatCellClass::StatNumber, StatFormatter::Count, kSalesNum, kNoCounter},
    {24, kStatCount, 305, 0, "Rebills", StatCellClass::StatNumber, StatFormatter::Count, kRebillNum, kNoCounter},
    {39, kStatMoney, 398, 0, "Sales amount", StatCellClass::StatCurr, StatFormatter::Amount, kSalesAmt, kNoCounter},
    {40, kStatMoney, 399, 0, "Rebills amount", StatCellClass::StatCurr, StatFormatter::Amount, kRebillAmt, kNoCounter},
    {25, kStatCount, 306, 0, "Refunds", StatCellClass::StatNumber, StatFormatter::Count, kRefundNum, kNoCounter},
    {26, kStatCount, 307, 0, "Chargebacks", StatCellClass::StatNumber, StatFormatter::Count, kCbackNum, kNoCounter},
    {27, kStatMoney, 308, 0, "Points", StatCellClass::StatCurr, StatFormatter::Amount, kPoints, kNoCounter},
    {28, kStatRatio, 309, 0, nullptr, StatCellClass::Compare, StatFormatter::Ratio, kSalesNum, kRawHits},
    {29, kStatRatio, 310, 0, nullptr, StatCellClass::Compare, StatFormatter::Ratio, kSalesNum, kUnHits},
    {30, kStatRatio, 311, 0, nullptr, StatCellClass::Compare, StatFormatter::AmountPerUnit, kTotalAmt, kRawHits},
    {31, kStatRatio, 312, 0, nullptr, StatCellClass::Compare, StatFormatter::AmountPerUnit, kTotalAmt, kUnHits},
    {32, kStatRatio, 313, 0, nullptr, StatCellClass::Compare, StatFormatter::AmountPerUnit, kTotalAmt, kSalesNum},
    {34, kStatRatio, 314, 0, nullptr, StatCellClass::Compare, StatFormatter::Percentage, kRawHits, kImpressions},
    {35, kStatRatio, 315, 0, nullptr, StatCellClass::Compare, StatFormatter::AmountPerUnit, kTotalAmt, kImpressions},
    {36, kStatRatio, 329, 0, nullptr, StatCellClass::Compare, StatFormatter::Sum, kSalesNum, kRebillNum},
};
inline constexpr int kStatFieldCount = static_cast<int>(std::size(kStatFields));

// Index of the column with that id, -1 when absent.
int FindStatField(int id);
// The grid column's own caption when gridCaptionId is not 0, else the field's caption.
std::string GetStatFieldCaption(int fieldId, int gridCaptionId);
