#pragma once
// The account list: the flat, ordered list of (program, account) entries the tree is
// built from (CItemDesc, LoadProgramItems), the tree line (CProgramItem) with its period
// figures, payout fields and download state, the statistics of a login's member items,
// and the sums of a parent line over its children.
//
// A main account is an item whose accitem_id equals its account_id; the login's other
// items are member programs (empty subVal) or sub-accounts (subVal set). Only counted
// and visible sub-lines add into their parent; a top-level line's own [stats] rows are
// never loaded, a login is summed from its member items.
#include <cstdint>
#include <functional>
#include <list>
#include <span>
#include <vector>

#include "db/Accounts.h"
#include "db/Groups.h"
#include "db/StatRow.h"
#include "db/StatsQueries.h"

class CStatsData;

// The program id and currency of an entry whose program is missing from the definitions.
inline constexpr std::int64_t kMissingProgramId = 101;

struct CItemDesc {
  CSystemItem program;  // currency -2 replaced by the account's (its "##curr")
  CAccountItem account;
  int isMinus = 0;             // 1: a main account of an expense program ("@@rgroup" "m")
  std::int64_t sharePct = kFullShare;  // "##totalpct"
  bool counted = true;         // false: superseded within its display group
  int progType = 0;            // "@@progtype" of a sub-account program
  bool hideWhenEmpty = false;  // progType 1
  bool bundleFlag = false;     // set by the account list: non-positive sub-account totals are left out

  bool IsMainAccount() const { return account.accitem_id == account.account_id; }
  // A program is set and has no download engine.
  bool IsManualProgram() const { return program.system_id != 0 && program.engine_id == 0; }
  bool IsTopLevelProgram() const { return program.system_id != 0 && program.psystem_id == 0; }
  bool IsSubProgram() const { return program.psystem_id != 0 && program.subacc == 0; }
  // A sub-account program's own line (its sub-accounts follow it).
  bool LacksSubAccountValue() const {
    return program.psystem_id != 0 && program.subacc != 0 && account.subVal.empty();
  }
  // What a statistics load needs of the entry.
  StatsItem ToStatsItem() const {
    return {account.accitem_id, program.stype, program.currency, sharePct};
  }
};

// Fills `list` (appended) in the order the tree shows it: all logins, or one login
// (accountId not 0), or the logins in one user group (groupId not -1). Without showAll,
// logins that are deleted, inactive or of a deleted program (except programs 100 and
// 102) are left out with all their rows. True when stepping ended without error.
bool LoadProgramItems(CStatsData& db, std::vector<CItemDesc>& list, bool showAll,
                      std::int64_t accountId = 0, std::int64_t groupId = -1);

// Download states of a line; the job code sets others (25..100) while a job runs.
enum DownloadState : int {
  kStateIdle = 0,
  kStateDone = 100,
  kStateDoneWithData = 101,
  kStateFailed = -1,
  kStateStopped = -2,
  kStateInactive = -3,
  kStateDeleted = -4,
  kStateManual = -5,
  kStateNoReport = -6,
};

// The values of an account-list line, copied as a whole.
struct ProgramItemValues {
  CItemDesc info;
  std::int64_t jobStart = 0;          // ms since 1970
  void* row = nullptr;                // the grid row showing the line (the window's own)
  std::int64_t jobEnd = 0;            // ms since 1970
  int retryCount = 0;
  bool emptyInPeriod = false;
  CStatRow periodRow;       // the period collapsed into one row, account currency
  CStatRow compareRow;      // the compare period
  CStatRow periodRowMain;   // the period in the main currency (setting 106)
  CStatRow compareRowMain;  // the compare period in the main currency
  std::int64_t totalPositive = 0;  // positive daily totals of the period (after the share)
  std::int64_t totalNegative = 0;
  std::int64_t earnedToDate = 0;   // all days, x share
  std::int64_t minPayout = 0;      // "##minpay"
  std::int64_t paidLegacy = 0;     // "##paid"
  std::int64_t estimate = 0;       // this month's projected total, x share
  int showPayments = 0;            // "##spay"
  bool visible = true;             // false while the group tab hides the line
  std::int64_t earnedToPeriodEnd = 0;  // up to the period's last day, x share
  std::int64_t paidToPeriodEnd = 0;    // received payouts with fees up to the period end
  std::int64_t receivedInPeriod = 0;   // received payouts (no fees) in the period
  // A sum of lines in other currencies added an amount without exchange rate (1:1):
  bool paidNoRate = false;        // paidToPeriodEnd
  bool receivedNoRate = false;    // receivedInPeriod
  bool toDateNoRate = false;      // earnedToDate
  bool paidLegacyNoRate = false;  // paidLegacy ("##paidnorate")
  bool earnedNoRate = false;      // earnedToPeriodEnd
  bool estimateNoRate = false;    // estimate
  bool positiveNoRate = false;    // totalPositive
  bool negativeNoRate = false;    // totalNegative
  int downloadState = kStateIdle;
};

// One line of the account tree with the lines below it.
class CProgramItem : public ProgramItemValues {
 public:
  CProgramItem* parent = nullptr;     // the line above; none for a main account's line
  std::list<CProgramItem> subItems;   // owned; addresses stay put

  CProgramItem() = default;
  explicit CProgramItem(const CItemDesc& desc) { info = desc; }
  // Copies are deep and moves take the sub-lines over; either way the direct sub-lines'
  // parent becomes the new line.
  CProgramItem(const CProgramItem& other)
      : ProgramItemValues(other), parent(other.parent), subItems(other.subItems) {
    AdoptSubItems();
  }
  CProgramItem(CProgramItem&& other) noexcept
      : ProgramItemValues(std::move(other)), parent(other.parent), subItems(std::move(other.subItems)) {
    AdoptSubItems();
  }
  CProgramItem& operator=(const CProgramItem& other) {
    if (this != &other) *this = CProgramItem(other);
    return *this;
  }
  CProgramItem& operator=(CProgramItem&& other) noexcept {
    if (this != &other) {
      ProgramItemValues::operator=(std::move(other));
      parent = other.parent;
      subItems = std::move(other.subItems);
      AdoptSubItems();
    }
    return *this;
  }
  ~CProgramItem() = default;

  // Only the entry head.
  void AssignInfo(const CItemDesc& desc) { info = desc; }
  // Appends a sub-line (its parent set to this line) and returns it.
  CProgramItem& AddSubItem(CProgramItem line);
  // A change to 100 or 101 clears retryCount; a change to 100, 101, -6 or -1 sets
  // jobEnd to NowMilliseconds(). The state is stored either way; returns it.
  int SetDownloadState(int state);

  bool IsManualProgram() const { return info.IsManualProgram(); }
  bool IsTopLevelProgram() const { return info.IsTopLevelProgram(); }
  bool IsSubProgram() const { return info.IsSubProgram(); }
  bool LacksSubAccountValue() const { return info.LacksSubAccountValue(); }
  // The direct sub-line of that account item, or nullptr.
  CProgramItem* FindSubItem(std::int64_t accitemId);
  // This line or the first line of that account item below it (depth first), or nullptr.
  CProgramItem* FindInTree(std::int64_t accitemId);

 private:
  void AdoptSubItems();
};

// The member statistics of the login whose main entry is list[mainIndex], added into
// rows: counted member programs (share x main share / 10000) and the sub-accounts of
// counted sub-account programs ((program share x main share / 10000) x sub-account
// share / 10000), each converted into the main entry's currency. The walk stops at the
// first entry of another login. Returns 0, or LoadStats' first non-zero result.
int LoadSubAccountStats(CStatsData& db, std::vector<CStatRow>& rows,
                        std::span<const CItemDesc> list, std::size_t mainIndex, int first,
                        int last, int hitPercent, bool collapse);

// What the account list shows, in place of the view.
struct TotalsView {
  bool showBalance = false;   // the balance column
  bool showAllTime = false;   // the all-time column
  bool showEstimate = false;  // the month-estimate column
  int window = 30;            // days of the estimate's trend
  int today = 0;              // GetTodayDay (setting 108)
  int mainCurrency = 0;       // setting 106
  int hitPercent = 0;         // setting 104
};

struct TotalsPeriod {
  int first = 0;
  int last = 0;
  int compareFirst = 0;
  int compareLast = 0;
};

// Fills the line's period figures from its own rows: periodRow, the positive and
// negative sums and periodRowMain; with compare compareRow and compareRowMain; with
// estimates or balance earnedToPeriodEnd (balance shown), earnedToDate and estimate
// (estimates and the column shown), scaled by the share. The estimate is the plain
// month sum for a manual program without automatic payments. Returns LoadStats' result
// for the period.
int LoadProgramItemTotals(CStatsData& db, const TotalsView& view, CProgramItem& item,
                          bool withEstimates, bool compare, const TotalsPeriod& period,
                          bool withBalance);

// The sub-lines of each main line (of one login when accountId is not 0), a sub-account
// program's line replaced by its sub-account lines.
void CollectMatchingProgramItems(std::list<CProgramItem>& mainLines,
                                 std::vector<CProgramItem*>& out, std::int64_t accountId);

// Recomputes a parent line from its counted and visible sub-lines: period rows (money
// converted into the parent's currency at each row's day, non-positive totals skipped
// for a bundle), positive and negative sums and, with estimates or balance, the
// earned-to fields (converted at `day`), then the parent's share; then refill(parent).
void SumChildProgramItems(CProgramItem& parent, bool withEstimates, int day, bool withBalance,
                          bool compare, const std::function<void(CProgramItem&)>& refill = {});

// The membership of the item in a loaded list, or end().
std::vector<CGroupAccItem>::const_iterator FindGroupAccEntry(
    const std::vector<CGroupAccItem>& entries, std::int64_t accitemId);
