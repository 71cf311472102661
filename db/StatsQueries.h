#pragma once
// Statistics queries over [stats]: one account's days of a period as a day vector
// (running totals turned into daily values, unique-hit estimate, share, currency
// conversion, positive and negative sums), several accounts added into one vector,
// totals up to a day, the month estimate, day limits, and the deletes of statistics.
//
// Shares are in 1/10000 (10000 = all) and scale totalAmt only. Currency arguments
// come target first; equal values (-2, -2) convert nothing. Everything runs on the
// connection it is given; the range statement of a connection serves one load at a
// time. Conditions are built only from integers and fixed text.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "db/StatRow.h"

class CStatsData;
class QDatabase;
class QStatement;

// [system].stype of a program whose site reports running totals.
inline constexpr int kRunningTotals = 1;
inline constexpr std::int64_t kFullShare = 10000;

// value x share / 10000, truncated toward zero (saturated at the int64 limits).
std::int64_t ScaleByShare(std::int64_t value, std::int64_t share);

// One account to load: its item, its program's statistics type and currency, and the
// share it is counted with.
struct StatsItem {
  std::int64_t accitemId = 0;
  int statsType = 0;
  int currency = -2;
  std::int64_t share = kFullShare;
};

// The arguments of LoadStats, in the order the loaders pass them.
struct StatsLoad {
  int statsType = 0;
  bool collapse = false;  // everything into one row dated on `last`
  int first = 0;
  int last = 0;
  int hitPercent = 0;  // setting 104; 0 = no estimate
  std::int64_t share = kFullShare;
  const std::atomic<bool>* cancel = nullptr;
  std::int64_t* positive = nullptr;  // sum of the positive daily totals (after the share)
  std::int64_t* negative = nullptr;  // sum of the negative ones
  CStatRow* summary = nullptr;       // all rows added, money converted
  std::int64_t accitemId = 0;
  int target = -2;  // currencies of the output rows
  int source = -2;
  int summaryTarget = -2;  // currencies of the summary row
  int summarySource = -2;
};

// Adds the account's rows of first..last into `rows`. An empty vector becomes one zero
// row dated `last` (collapse) or the zero day vector first..last (nothing is read when
// first or last is 0 or last < first); a non-empty one must cover the days (else
// std::out_of_range). Returns 0 when read, 1 when the cancel flag stopped it, -1 when
// reading failed (reported by the connection); rows added before stay.
int LoadStats(CStatsData& db, std::vector<CStatRow>& rows, const StatsLoad& args);

// Adds row into summary: counts unchanged, the four money counters converted from
// source into target at the row's day; summary's day and mtime stay.
void AddToSummaryRow(CStatRow& summary, int target, int source, const CStatRow& row);

// Empties rows, then adds the daily rows of every item (its own type, share and
// currency into `target`) until the cancel flag is set. A first or last day of 0 is
// the items' first or last stored day. Returns 0, 1 (cancelled) or -1 (a read failed).
int LoadStatsForItems(CStatsData& db, std::vector<CStatRow>& rows, int target, int first,
                      int last, std::span<const StatsItem> items, int hitPercent,
                      const std::atomic<bool>* cancel);

// One collapsed row of the item over first..last (the item's share, no conversion of
// the row; the summary converted from summarySource into summaryTarget). Returns
// LoadStats' result.
int LoadAccountStatsSum(CStatsData& db, CStatRow& out, CStatRow& summary, const StatsItem& item,
                        int first, int last, std::int64_t* positive, std::int64_t* negative,
                        int summaryTarget, int summarySource, int hitPercent);

// The account's income up to and including `day` (0 = all days): the newest stored
// running total for type 1, else the sum of totalAmt. 0 when there is no row.
std::int64_t GetTotalAmountUpTo(CStatsData& db, int statsType, int day, std::int64_t accitemId);

// Steps once and returns column 0 as int64 (0 when there is no row or the statement is
// not prepared); resets the statement.
std::int64_t QueryInt64(QStatement& st);

// The projected total of the month S..E from the daily rows around today T: with
// plainSum the sum of totalAmt on S..E; otherwise the month to date plus the trend of
// the last `window` days (least squares through the running sum) times the days left.
// A window below 1 gives the month to date.
std::int64_t EstimateMonthTotal(std::vector<CStatRow> rows, int today, int monthStart,
                                int monthEnd, int window, bool plainSum);

// "1,2,3".
std::string JoinItemIds(std::span<const std::int64_t> ids);
// MIN or MAX(sdate) over the ids' rows (over all rows when ids is empty); 0 when none.
int GetStatsDayLimit(QDatabase& db, bool minimum, std::span<const std::int64_t> ids);

// Empties rows, then reads the newest `count` rows of the item (before `day` when day
// > 0), newest first. False when the read failed.
bool LoadStatsBefore(QDatabase& db, std::vector<CStatRow>& rows, int day, int count,
                     std::int64_t accitemId);

// mtime of the newest row of the login's items whose program has a download engine.
std::int64_t GetLastDownloadTime(CStatsData& db, std::int64_t accountId);
// The newest sdate of the login's items of one program; 0 when none.
int GetLastStatsDay(QDatabase& db, std::int64_t accountId, std::int64_t systemId);
// The item's group names in name order, comma-separated; "" when none.
std::string GetAccountGroupNames(CStatsData& db, std::int64_t accitemId);

bool DeleteItemStats(QDatabase& db, std::int64_t accitemId);
bool DeleteStatRow(QDatabase& db, int day, std::int64_t accitemId);
// Deletes account items with their statistics (and, through the schema, their
// payouts, notes, parameters, memberships and jobs) in one BEGIN IMMEDIATE
// transaction: the item accitemId when not 0, else the login's items (of one program
// when systemId is not 0). False, nothing deleted, on any failure.
bool DeleteAccountsAndStats(QDatabase& db, std::int64_t accountId, std::int64_t systemId,
                            std::int64_t accitemId);
// The "/del" maintenance: the login's main item set inactive, the statistics of all its
// items and its sub-account items deleted, in one BEGIN IMMEDIATE transaction. False,
// nothing changed, when the main item is missing or any step fails.
bool DeleteSubAccounts(QDatabase& db, std::int64_t accountId);

// One row of the program finder's query (system_id, display name, "@@rlink",
// deleted), kept in this field order.
struct ProgramSearchRow {
  int deleted = 0;
  std::string rlink;
  std::string name;
  std::int64_t systemId = 0;
};
// Appends every row of the statement; false when not prepared or a step failed.
bool ReadProgramSearchRows(std::vector<ProgramSearchRow>& out, QStatement& st);
