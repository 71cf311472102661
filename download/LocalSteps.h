#pragma once
// The local steps that work on a run's data rather than the page: periods
// (OpSetPeriod, OpPeriodToDaily, OpKeepRowsInRange), calculation (OpCalc) with the
// variable store it writes, and the payout steps (OpTrimPayouts, OpMergePayouts).
// Integer fields read by the dialect's argument rule (the download window throws
// "invalid stoi argument" for a field that is not a number).
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/StatRow.h"
#include "download/BrowserRecords.h"
#include "download/Dialect.h"
#include "download/StepData.h"

// The stored statistics OpPeriodToDaily takes into account.
class StoredStats {
 public:
  virtual ~StoredStats() = default;
  // The first and last stored day of the account item; (0, 0) when it has none.
  virtual std::pair<int, int> DayRange(std::int64_t accitemId) = 0;
  // One row per day first..last (zero rows for days without data), not converted.
  virtual std::vector<CStatRow> LoadDays(std::int64_t accitemId, int first, int last) = 0;
};

class CStatsData;

// The stored statistics of the statistics database, read on the job's connection as
// plain daily rows (no share, no conversion); a failed read throws QDatabaseException.
class DatabaseStoredStats final : public StoredStats {
 public:
  explicit DatabaseStoredStats(CStatsData& db) : db_(db) {}
  std::pair<int, int> DayRange(std::int64_t accitemId) override;
  std::vector<CStatRow> LoadDays(std::int64_t accitemId, int first, int last) override;

 private:
  CStatsData& db_;
};

// Where the capture and calculation steps store variables.
struct VariableStore {
  StepData& step;                      // i, j, k
  std::array<std::string, 3>& sessid;  // the job's sessid, sessid2, sessid3
  // Stores account parameter NAME of the job's account ("=NAME" targets); it may throw
  // (a database failure ends the job).
  std::function<void(std::string_view name, const std::string& value)> setAccParam;
};

// Stores a value: "" does nothing; "=NAME" the account parameter (when the dialect
// allows; refused with -1 when the target's unexpanded text holds "{{", so captured
// text cannot choose the parameter); otherwise a writable variable of the dialect's
// table (found as the variables are, a ":format" after the name ignored; or by its
// exact name when the dialect's exactStoreNames). A read-only or unknown name: -1 when
// the dialect's failedStoreFails, else 0 with nothing stored.
BrowserResult SetVariable(std::string_view name, const std::string& value, VariableStore& store,
                          const Dialect& dialect, std::string_view unexpandedName = {});

// OpSetPeriod, MODE 0: dfrom's month; 1: today's month; 2: the half month of dfrom.
BrowserResult SetPeriod(std::string_view argument, StepData& step, const Dialect& dialect);

// OpPeriodToDaily: MODE ch4 FIELDS (names at character 3). For the current entry, or,
// for a program with user-defined sub-accounts, every entry (-1 on a sub-account).
BrowserResult PeriodToDaily(std::string_view argument, StepData& step, StoredStats& stored,
                            const Dialect& dialect);
// Spreads each collected row of the entry over the days of its period (MODE 1 month,
// 2 to dto, 3 seven days on, 4 seven days back, 5 the half month starting on the 1st or
// 16th, or containing the day by the dialect's halfMonthOfAnyDay), less what is
// stored, up to tomorrow. A failure leaves the entry unchanged.
BrowserResult PeriodToDailyForItem(std::string_view argument, StepEntry& entry, StepData& step,
                                   StoredStats& stored, const Dialect& dialect);

// OpKeepRowsInRange: removes the current entry's rows outside dfrom..dto; MODE 1 gives
// -7 when that removed every row.
BrowserResult KeepRowsInRange(std::string_view argument, StepData& step, const Dialect& dialect);

// OpCalc: TARGET ch4 OP ch4 A ch3 B. Integer operators compute in 64 bits, so results
// are exact (64-bit operands by the dialect's wideCalcOperands, an overflow gives -1). The result is stored in TARGET (SetVariable); then -1 when it is "" or
// "0", else 0. `unexpandedArgument` is the line's argument before expansion.
BrowserResult Calc(std::string_view argument, VariableStore& store, const Dialect& dialect,
                   std::string_view unexpandedArgument = {});

// Compares as UTF-16 code units (a proper prefix first): <0, 0, >0.
int CompareUtf16(std::string_view a, std::string_view b);

// OpTrimPayouts: drops collected payouts too recent to be final (dated yesterday or
// later by the dialect's payout day).
BrowserResult TrimPayouts(StepData& step, const Dialect& dialect);
// OpMergePayouts: joins consecutive rows until their sum is positive; overlapping
// periods within a group give -1 (rows unchanged).
BrowserResult MergePayouts(StepData& step);
