/*
 * Carries out the steps that change a run's data: storing variables, choosing the period,
 * spreading period rows over days, dropping rows outside the period, arithmetic and payout
 * clean-up. A step reports through BrowserResult, where code 0 means success. Arguments are cut
 * field by field from a copy, so the order of the cuts is the argument's format. SetPeriod writes
 * dfrom and dto in StepData, which KeepRowsInRange and mode 2 of the daily spreading read later.
 * Calc stores its result through SetVariable and so obeys the same target rules.
 */
#include "download/LocalSteps.h"

#include <sqlite3.h>

#include <algorithm>

#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/QDatabase.h"
#include "db/StatsData.h"
#include "db/StatsQueries.h"
#include "db/TextUtil.h"
#include "download/Expand.h"
#include "download/TextFields.h"
#include "download/Values.h"

namespace {

BrowserResult Fail() { return {-1, {}}; }

// Two's-complement sum, as the row arithmetic wraps.
std::int64_t WrapAdd(std::int64_t a, std::int64_t b) {
  // Unsigned addition wraps by definition, while overflow of a signed sum would be undefined
  // behaviour.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

}  // namespace

// ---- variables ----

BrowserResult SetVariable(std::string_view name, const std::string& value, VariableStore& store,
                          const Dialect& dialect, std::string_view unexpandedName) {
  if (name.empty()) return {};
  if (name.front() == '=' && dialect.accParamVariables) {
    if (unexpandedName.find("{{") != std::string_view::npos) return Fail();
    store.setAccParam(name.substr(1), value);
    return {};
  }
  std::string format;
  int index = -1;
  if (dialect.exactStoreNames) {
    for (std::size_t i = 0; i < dialect.variables.size() && index < 0; ++i)
      if (dialect.variables[i].name == name) index = static_cast<int>(i);
  } else {
    index = FindVariable(name, format, dialect);
  }
  // An unknown name, a read-only one and a writable one whose kind has no case here all reach the
  // same return after the switch.
  if (index >= 0 && dialect.variables[static_cast<std::size_t>(index)].writable) {
    switch (dialect.variables[static_cast<std::size_t>(index)].kind) {
      case VarKind::SessId: store.sessid[0] = value; return {};
      case VarKind::SessId2: store.sessid[1] = value; return {};
      case VarKind::SessId3: store.sessid[2] = value; return {};
      case VarKind::LoopI: store.step.loop[0] = value; return {};
      case VarKind::LoopJ: store.step.loop[1] = value; return {};
      case VarKind::LoopK: store.step.loop[2] = value; return {};
      default: break;
    }
  }
  return dialect.failedStoreFails ? Fail() : BrowserResult{};
}

// ---- periods ----

BrowserResult SetPeriod(std::string_view argument, StepData& step, const Dialect& dialect) {
  std::string rest(argument);
  const int mode = CutIntField(rest, dialect.argumentInts);
  switch (mode) {
    case 0:
      step.dto = GetMonthEndDay(step.dfrom);
      step.dfrom = GetMonthStartDay(step.dfrom);
      return {};
    case 1: {
      const int today = DialectToday(dialect);
      step.dfrom = GetMonthStartDay(today);
      step.dto = GetMonthEndDay(today);
      return {};
    }
    case 2: {
      const int first = GetMonthStartDay(step.dfrom);
      // An offset of 14 is the 15th of the month. With dfrom on the 20th the offset is 19, so the
      // period runs from first + 15, the 16th, to the month's end.
      if (step.dfrom - first <= 14) {
        step.dfrom = first;
        step.dto = first + 14;
      } else {
        step.dfrom = first + 15;
        step.dto = GetMonthEndDay(first);
      }
      return {};
    }
    default:
      return Fail();
  }
}

// For each collected row this finds the period low..high, loads the stored days inside it, merges
// them into empty day rows, and adds the period's total less the stored sum in shares over the
// days n..e. The new rows gather in a separate vector that replaces entry.collected only at the
// end, so an early return leaves the entry as it was.
BrowserResult PeriodToDailyForItem(std::string_view argument, StepEntry& entry, StepData& step,
                                   StoredStats& stored, const Dialect& dialect) {
  std::string rest(argument);
  const int mode = CutIntField(rest, dialect.argumentInts);
  std::string fieldList = CutField(rest, kCh4);
  std::vector<int> fields;
  std::vector<std::string> names;
  while (!fieldList.empty()) names.push_back(CutField(fieldList, kCh3));

  // Mode 2 ends every period at dto, so it takes exactly one row; an empty entry is refused with
  // -50 too.
  if (mode == 2 && entry.collected.size() != 1) return {-50, {}};
  const int tomorrow = DialectToday(dialect) + 1;
  std::vector<CStatRow> result;
  for (const CStatRow& period : entry.collected) {
    const int d = period.sDate;
    int low = 0;
    int high = 0;
    switch (mode) {
      case 1: low = GetMonthStartDay(d); high = GetMonthEndDay(d); break;
      case 2: low = d; high = step.dto; break;
      case 3: low = d; high = d + 6; break;
      case 4: low = d - 6; high = d; break;
      case 5:
        if (dialect.halfMonthOfAnyDay) {
          low = GetHalfMonthStartDay(d);
          high = GetHalfMonthEndDay(d);
          break;
        }
        if (GetDateDay(d) == 1) high = d + 14;
        else if (GetDateDay(d) == 16) high = GetMonthEndDay(d);
        else return {-1, "*HMC1"};
        low = d;
        break;
      default:
        return Fail();
    }

    const auto [f1, f2] = stored.DayRange(entry.account.accitem_id);
    std::vector<CStatRow> loaded;
    // An f1 of 0 means nothing is stored; the comparison leaves out a stored range that does not
    // meet the period.
    if (f1 != 0 && std::max(low, f1) <= std::min(high, f2))
      loaded = stored.LoadDays(entry.account.accitem_id, std::max(low, f1), std::min(high, f2));
    // The first day to receive a share: the period's start when nothing is stored, otherwise the
    // last stored day within the period, whose share is added to what it already holds.
    const int n = loaded.empty() ? low : std::min(high, f2);
    const int e = std::min(high, tomorrow);
    // A skipped row adds nothing to the result, so it disappears from the entry. Past this test
    // low <= n <= e holds, which keeps q at 1 or more for the divisions below and the index into
    // days from going negative.
    if (n > tomorrow || e < low) continue;  // nothing of the period to spread yet

    std::vector<CStatRow> days;
    MakeEmptyDayRows(days, low, e, entry.account.accitem_id);
    // The names are resolved again for every period; without the clear, a second period would list
    // each field twice and add its shares twice.
    fields.clear();
    for (const std::string& name : names) {
      // A name without an offset is passed over if IsUnstoredStatField accepts it; any other fails
      // the step.
      const int field = StatFieldOffset(name);
      if (field >= 0) {
        InsertStatRowsSorted(days, loaded, -2, -2, field);
        fields.push_back(field);
      } else if (!IsUnstoredStatField(name)) {
        return Fail();
      }
    }
    const std::int64_t q = static_cast<std::int64_t>(e) - n + 1;
    for (int field : fields) {
      __int128 sum = 0;
      for (const CStatRow& row : loaded) sum += row.Counter(field);
      // The difference and the shares in 128 bits, so they add up exactly.
      const __int128 share = static_cast<__int128>(period.Counter(field)) - sum;
      for (std::int64_t i = 1; i <= q; ++i) {
        // Each part is the difference of two truncated running totals, so the parts sum to the
        // share with no remainder lost: 10 over 3 days gives 3, 3 and 4.
        const auto part = static_cast<std::int64_t>(share * i / q - share * (i - 1) / q);
        // days begins at low, so the day n + i - 1 sits at its distance from low.
        CStatRow& day = days[static_cast<std::size_t>(n + i - 1 - low)];
        day.Counter(field) = WrapAdd(day.Counter(field), part);
      }
    }
    result.insert(result.end(), days.begin(), days.end());
  }
  entry.collected = std::move(result);
  return {};
}

BrowserResult PeriodToDaily(std::string_view argument, StepData& step, StoredStats& stored,
                            const Dialect& dialect) {
  if (!step.current) return Fail();
  if (step.current->subaccType != 2) return PeriodToDailyForItem(argument, *step.current, step, stored, dialect);
  if (!step.current->account.subVal.empty()) return Fail();
  // Each entry is replaced as soon as it succeeds, so when a later one fails, those before it keep
  // their daily rows.
  for (StepEntry& entry : step.entries) {
    BrowserResult r = PeriodToDailyForItem(argument, entry, step, stored, dialect);
    if (r.code != 0) return r;
  }
  return {};
}

BrowserResult KeepRowsInRange(std::string_view argument, StepData& step, const Dialect& dialect) {
  std::string rest(argument);
  const int mode = CutIntField(rest, dialect.argumentInts);
  if (!step.current) return Fail();
  std::vector<CStatRow>& rows = step.current->collected;
  // Taken before the erase, because mode 1 gives -7 only if there were rows to lose; an entry that
  // was already empty gives 0.
  const bool had = !rows.empty();
  std::erase_if(rows, [&](const CStatRow& r) { return r.sDate < step.dfrom || r.sDate > step.dto; });
  if (mode == 0) return {};
  if (mode == 1) return had && rows.empty() ? BrowserResult{-7, {}} : BrowserResult{};
  return Fail();
}

// ---- calculation ----

int CompareUtf16(std::string_view a, std::string_view b) {
  // Byte order would differ from this one: U+1F600 begins with the surrogate 0xD83D and so sorts
  // before U+FFFD here, but after it in UTF-8.
  const std::u16string ua = Utf8ToUtf16(a);
  const std::u16string ub = Utf8ToUtf16(b);
  return ua.compare(ub);
}

BrowserResult Calc(std::string_view argument, VariableStore& store, const Dialect& dialect,
                   std::string_view unexpandedArgument) {
  std::string rest(argument);
  const std::string target = CutField(rest, kCh4);
  const std::string op = CutField(rest, kCh4);
  std::string operands = CutField(rest, kCh4);
  const std::string a = CutField(operands, kCh3);
  const std::string b = CutField(operands, kCh3);
  auto integer = [&](const std::string& text) -> std::int64_t {
    if (dialect.wideCalcOperands) return ParseInt64Prefix(text);
    return ReadIntField(text, dialect.argumentInts);
  };
  // Stays empty when no operator below matches; that empty value is still handed to SetVariable,
  // and the step then gives -1.
  std::string result;
  if (op == "=") {
    result = a == b ? "1" : "0";
  } else if (op == "+" || op == "-" || op == "*") {
    // 32-bit operands cannot overflow 64 bits; wide ones fail the step when they do.
    std::int64_t r = 0;
    const std::int64_t x = integer(a);
    const std::int64_t y = integer(b);
    const bool overflow = op == "+"   ? __builtin_add_overflow(x, y, &r)
                          : op == "-" ? __builtin_sub_overflow(x, y, &r)
                                      : __builtin_mul_overflow(x, y, &r);
    // Returns before the store, so the target keeps its old value.
    if (overflow) return Fail();
    result = FormatInt64(r);
  } else if (op == ">") result = CompareUtf16(a, b) > 0 ? "1" : "0";
  else if (op == ">=") result = CompareUtf16(a, b) >= 0 ? "1" : "0";
  else if (op == "i=") result = integer(a) == integer(b) ? "1" : "0";
  else if (op == "i>") result = integer(a) > integer(b) ? "1" : "0";
  else if (op == "i>=") result = integer(a) >= integer(b) ? "1" : "0";
  else if (op == ":=") result = a + b;

  std::string unexpanded(unexpandedArgument);
  const std::string unexpandedTarget = CutField(unexpanded, kCh4);
  // The store comes before the test for zero, so a false comparison is recorded as well: "=" on 5
  // and 6 stores "0" and then gives -1.
  BrowserResult stored = SetVariable(target, result, store, dialect, unexpandedTarget);
  if (stored.code != 0) return stored;
  if (result.empty() || result == "0") return Fail();
  return {};
}

// ---- payouts ----

BrowserResult TrimPayouts(StepData& step, const Dialect& dialect) {
  std::vector<CPayoutItem>& rows = step.payouts;
  if (rows.empty()) return {};
  const int yesterday = DialectToday(dialect, TodayUse::Payouts) - 1;
  // Only the two ends are looked at: if both are too recent, the whole list goes.
  if (rows.front().pdate >= yesterday && rows.back().pdate >= yesterday) {
    rows.clear();
    return {};
  }
  // Finds the first row dated after row 0. From there on every row must be dated yesterday or
  // later, and is cut off; an older one fails the step with nothing removed. With yesterday = 100,
  // the dates 90, 90, 101 keep two rows, while 90, 95, 101 fail on 95.
  std::size_t from = 1;
  while (from < rows.size() && rows[from].pdate <= rows.front().pdate) ++from;
  if (from == rows.size()) return {};
  for (std::size_t i = from; i < rows.size(); ++i)
    if (rows[i].pdate < yesterday) return Fail();
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(from), rows.end());
  return {};
}

// Adds rows into sum until the amount turns positive, then writes one row carrying the group's
// first nonzero start and its last date and end. Amounts -5, 3, 10 become a single row of 8. A
// last group that never turns positive is not written.
BrowserResult MergePayouts(StepData& step) {
  std::vector<CPayoutItem> out;
  CPayoutItem sum;
  std::int64_t lastEnd = 0;
  std::int64_t groupStart = 0;
  for (const CPayoutItem& r : step.payouts) {
    sum.pdate = r.pdate;
    sum.pfee = WrapAdd(sum.pfee, r.pfee);
    sum.pamount = WrapAdd(sum.pamount, r.pamount);
    // Within a group a row must start after the previous one's end; a 0 on either side skips the
    // test. lastEnd is reset with each finished group, so rows of different groups are not
    // compared.
    if (lastEnd != 0 && r.pstart != 0 && lastEnd >= r.pstart) return Fail();
    if (groupStart == 0) {
      groupStart = r.pstart;
      sum.pstart = groupStart;
    }
    lastEnd = r.pend;
    sum.pend = lastEnd;
    if (sum.pamount > 0) {
      out.push_back(sum);
      sum = CPayoutItem();
      lastEnd = 0;
      groupStart = 0;
    }
  }
  step.payouts = std::move(out);
  return {};
}

std::pair<int, int> DatabaseStoredStats::DayRange(std::int64_t accitemId) {
  const std::int64_t ids[] = {accitemId};
  const int low = GetStatsDayLimit(db_, true, ids);
  if (low == 0) return {0, 0};
  return {low, GetStatsDayLimit(db_, false, ids)};
}

std::vector<CStatRow> DatabaseStoredStats::LoadDays(std::int64_t accitemId, int first, int last) {
  std::vector<CStatRow> rows;
  StatsLoad load;
  load.first = first;
  load.last = last;
  load.accitemId = accitemId;
  // Throwing keeps a failed read from passing as days without data, which would make
  // PeriodToDailyForItem spread the full total over the period.
  if (LoadStats(db_, rows, load) < 0)
    throw QDatabaseException(FormatDatabaseError(SQLITE_ERROR, "stored days", nullptr), SQLITE_ERROR);
  return rows;
}
