#pragma once
// Payouts ([payout] rows: money a program paid for one account item) and automatic
// payments (fixed amounts added as statistics rows at a fixed period for accounts
// whose program cannot be downloaded).
//
// Amounts are in 1/10000 of the payout's currency; pcurr -2 is the account's own
// currency (the target of a sum). A payout is converted at its own pdate, value x
// factor truncated toward zero (ConvertAmount). Only received payouts count in the
// sums, except GetPayoutTotal (downloaded payouts, received or not). Every function
// runs on the connection it is given; cached statements are that connection's.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CStatRow;
class CStatsData;
class QDatabase;
class QStatement;

struct CPayoutItem {
  std::int64_t payout_id = 0;  // 0 = not stored yet (bound as NULL)
  std::int64_t accitem_id = 0;
  std::int64_t pdate = 0;  // day number
  std::int64_t pamount = 0;
  std::int64_t pfee = 0;
  std::int64_t pstart = 0;  // the period paid for, 0 = not given
  std::int64_t pend = 0;
  std::string pnotes;
  int pcurr = -2;
  int type = 0;      // 1 = downloaded from the program's site
  int received = 1;  // non-zero: the money has arrived

  // Columns 0-10 in [payout] order (..., pnotes, type, received, pcurr); returns 11.
  int Read(const QStatement& st);
  // Parameters 1-11 in the same order, the two ids 0 as NULL; returns 11.
  int Bind(QStatement& st) const;
  // Adds value to the field named by a download program ("pDate", "pAmount", "pFee",
  // "pStart", "pEnd"); 0 when done, -1 for another name.
  int AddToField(std::string_view name, std::int64_t value);
  // INSERT (REPLACE with replace) of the row; true when the step did not fail.
  bool Insert(QDatabase& db, bool replace) const;
  // Insert; a new row's payout_id becomes the id the database gave it.
  bool Save(QDatabase& db, bool replace);

  friend bool operator==(const CPayoutItem&, const CPayoutItem&) = default;
};

// The field a download program's name denotes, or nullptr.
std::int64_t CPayoutItem::*PayoutFieldOffset(std::string_view name);

// "[payout].[payout_id],...,[payout].[pcurr]" (prefix empty: the bare names).
std::string MakePayoutColumnList(std::string_view prefix = "[payout]");

// Appends every row of the statement; false when not prepared or a step failed.
bool ReadPayoutRows(std::vector<CPayoutItem>& rows, QStatement& st);
// All rows [+ " WHERE " + condition], appended.
bool LoadPayoutRows(std::vector<CPayoutItem>& rows, QDatabase& db, std::string_view condition = {});
// " WHERE " + condition with parameter 1 = id (0 as NULL), cached statement.
bool LoadPayoutRowsWhereId(std::vector<CPayoutItem>& rows, QDatabase& db,
                           std::string_view condition, std::int64_t id);
// The item's payouts, newest first.
bool LoadItemPayouts(std::vector<CPayoutItem>& rows, QDatabase& db, std::int64_t accitemId);
// Saves (inserts) every row, new ids taken back; with ownTransaction all or nothing.
// An empty vector is true.
bool SavePayoutRows(QDatabase& db, std::vector<CPayoutItem>& rows, bool ownTransaction);

// Sum of pamount of the item's downloaded (type 1) payouts, unconverted.
std::int64_t GetPayoutTotal(QDatabase& db, std::int64_t accitemId);
// The item's received payouts added into `sum` (amount and fee each converted into
// target); sum is reset first (ids, days 0, notes empty, pcurr -2), count = their
// number; *noRate tells whether an amount had no exchange rate (added 1:1). False
// when the read failed.
bool SumReceivedPayouts(QDatabase& db, CPayoutItem& sum, int target, int& count,
                        std::int64_t accitemId, bool* noRate = nullptr);
// Received payouts dated first..last: (amount [+ fee]) converted into target, summed;
// *noRate as SumReceivedPayouts'.
std::int64_t SumPayoutsInRange(QDatabase& db, int target, int first, int last, bool withFees,
                               std::int64_t accitemId, bool* noRate = nullptr);
// Stores sum.pamount + sum.pfee as "##paid" when it differs, and beside it whether the
// sum added an amount without exchange rate 1:1 ("##paidnorate" 1, else 0 or no row),
// so the paid total keeps its mark wherever it is shown (no transaction of its own).
enum class PaidTotalUpdate { kUnchanged, kStored, kFailed };
PaidTotalUpdate UpdatePaidTotal(CStatsData& db, const CPayoutItem& sum, bool noRate, std::int64_t accitemId);

// The received sum of an account (SumReceivedPayouts) and whether "##paid" or its mark
// changed.
struct PaidTotal {
  CPayoutItem sum;
  int count = 0;
  bool changed = false;
  bool noRate = false;  // an amount had no exchange rate (added 1:1)
};
// In one BEGIN IMMEDIATE transaction: `change` (a write to the account's payouts; none
// for a plain recount), the account's received payouts summed into `target` and "##paid"
// brought up to that sum. Nothing is kept unless all of it succeeded (ROLLBACK, nullopt;
// a false from `change` counts as a failure).
std::optional<PaidTotal> ChangePayoutsWithPaidTotal(CStatsData& db, std::int64_t accitemId, int target,
                                                    const std::function<bool()>& change);
// After the exchange rates changed: the paid totals of the accounts that hold a payout
// in another currency than their own, brought up to their received payouts in one
// BEGIN IMMEDIATE transaction. currencyOf gives an account item's currency (-2 when it
// has no line: its total is left as it is). The items whose total or mark changed;
// nullopt when any of it failed (nothing kept).
std::optional<std::vector<std::int64_t>> RecountForeignPaidTotals(
    CStatsData& db, const std::function<int(std::int64_t accitemId)>& currencyOf);
// The payout mode of the account: off when the program's "@@paydown" is 0; else the
// account's "##paydown" (default 1 when "@@paydown" is 1, else 0) is non-zero.
bool IsPaydownActive(CStatsData& db, std::int64_t systemId, std::int64_t accitemId);

// Adds the automatic payments of the item that fell due up to `today` and lie after
// its last statistics day: rows of "##caamt" on "##castart" + k x "##capnum" periods of
// "##caperiod", stored in one BEGIN IMMEDIATE transaction (the last day read inside
// it). Only after the COMMIT are the rows added into `total`. Unusable parameters (count < 1, unit outside 0-4, no start day) store nothing
// and log one line. True when nothing was due or the rows were stored; false when the
// parameters are unusable or the store failed.
bool AddScheduledAmountRows(CStatsData& db, CStatRow& total, std::int64_t accitemId, int today);
