/*
 * Loads the period figures of the account lines, rolls them up from sub-lines to accounts to
 * groups to the footer, and writes them into grid cells. ReloadPeriodStats sets the projection
 * factor and fills the account lines; RecalcGroupTotals then sums the accounts with shown rows
 * into their group, and ComputeTotals adds up groups or selected rows for the footer and the tray
 * tip. Each stage reads what the previous one left in the line objects, so they have to run in
 * that order. Amounts travel with a no-rate mark that is carried into the sums and cells built
 * from them.
 */
#include "app/AccountListTotals.h"

#include <chrono>
#include <limits>
#include <set>

#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Payouts.h"
#include "db/ResString.h"
#include "db/StatsQueries.h"
#include "db/TextUtil.h"

namespace {

constexpr int kSettingHitPercent = 104;
constexpr int kSettingHourOffset = 108;
constexpr int kFirstMonthName = 7001;  // string ids 7001..7012: "Jan" .. "Dec"
constexpr std::int64_t kNoValue = std::numeric_limits<std::int64_t>::min();

// Subtracts and clamps on overflow: with a negative b the true result lies above the range and
// becomes the maximum, otherwise it lies below. The lower clamp is minimum + 1 because the minimum
// itself is kNoValue, which would turn a huge debt into a cell without a value.
std::int64_t Difference(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r))
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min() + 1;
  return r;
}

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(CurrentTime().time_since_epoch()).count();
}

}  // namespace

// Gives the whole length of the selection divided by the part already elapsed, for scaling a
// running period's total to its end. A 30-day selection with 10 days gone gives 3.0. Day numbers
// count from the Unix epoch, and hourOffset shifts the clock to the same day boundaries.
double ProjectionFactor(const PeriodSelection& selection, std::int64_t unixSeconds,
                        int hourOffset) {
  if (selection.kind == 1) return 1.0;
  const std::int64_t now = unixSeconds + static_cast<std::int64_t>(hourOffset) * 3600;
  const std::int64_t start = static_cast<std::int64_t>(selection.first) * 86400;
  const std::int64_t end = (static_cast<std::int64_t>(selection.last) + 1) * 86400;
  // A selection that has not begun or is already over is not projected. The first test also keeps
  // the divisor below above zero.
  if (now <= start || now >= end) return 1.0;
  return static_cast<double>(end - start) / static_cast<double>(now - start);
}

std::string MonthAbbreviation(int day) {
  const int month = GetDateMonth(day);
  return month >= 1 ? LoadResString(kFirstMonthName + month - 1) : std::string();
}

// Drops the CR of each CR LF pair, so "A\r\nB" becomes "A\nB"; a lone CR stays. The cut comes
// last, so dropped characters do not use up the 127.
std::string TrayTipForDisplay(std::string_view tip) {
  std::string text;
  for (std::size_t i = 0; i < tip.size(); ++i) {
    if (tip[i] == '\r' && i + 1 < tip.size() && tip[i + 1] == '\n') continue;
    text += tip[i];
  }
  return CutCodePoints(text, 127);
}

void AccountList::PrepareEstimateWindow() {
  const int today = GetTodayDay(GetSettingInt(settings_, kSettingHourOffset, 0));
  estimate_.today = today;
  estimate_.first = GetMonthStartDay(today);
  estimate_.last = GetMonthEndDay(today);
  // On the last day of a month the window moves on to the whole next month: on January 31 it runs
  // from February 1 to the end of February, and the caption below names February. estimate_.today
  // keeps the real day.
  if (today == estimate_.last) {
    estimate_.first = today + 1;
    estimate_.last = GetMonthEndDay(today + 1);
  }
  estimate_.length = 30;
  if (GridColumn* c = grid_.Column(3))
    c->caption = FormatTextArgs("%s (%s)", {LoadResString(322), MonthAbbreviation(estimate_.last)});
}

// Refreshes all accounts, or just one when accountId is not 0; cells are reported for repainting
// one by one in that second case alone. Returns whether a line with hideWhenEmpty became empty or
// stopped being so, which requires reload. Group and footer sums are not touched here, so
// ComputeTotals has to follow with recomputeGroups set.
bool AccountList::ReloadPeriodStats(bool money, const PeriodSelection& selection, bool reload,
                                    bool changed, std::int64_t accountId) {
  const bool compare = host_.CompareMode();
  // Set before any cell is filled, because column 5 multiplies by factor_.
  factor_ = ProjectionFactor(selection, NowSeconds(), GetSettingInt(settings_, kSettingHourOffset, 0));
  const bool repaint = accountId != 0;

  std::vector<CProgramItem*> lines;
  for (auto& g : tree_.groups) CollectMatchingProgramItems(g->subItems, lines, accountId);

  bool emptyChanged = false;
  if (reload) {
    TotalsView view;
    view.showBalance = grid_.IsShown(11);
    view.showAllTime = grid_.IsShown(2);
    view.showEstimate = grid_.IsShown(3);
    view.window = estimate_.length;
    view.today = estimate_.today;
    view.mainCurrency = MainCurrency();
    view.hitPercent = GetSettingInt(settings_, kSettingHitPercent, 0);
    const TotalsPeriod period{selection.first, selection.last, selection.compareFirst,
                              selection.compareLast};
    {
      ListReadTransaction transaction(db_);
      for (CProgramItem* line : lines) {
        LoadProgramItemTotals(db_, view, *line, money, compare, period, changed);
        if (line->info.hideWhenEmpty) {
          // In compare mode a line counts as empty when both periods are empty; otherwise the
          // compare row is ignored, as it may hold old figures.
          const bool empty = line->periodRow.IsEmpty() && (!compare || line->compareRow.IsEmpty());
          emptyChanged = emptyChanged || empty != line->emptyInPeriod;
          line->emptyInPeriod = empty;
        }
      }
    }
    for (CProgramItem* line : lines) FillAccountRowCells(*line, repaint);
  }

  const auto refill = [&](CProgramItem& line) { FillAccountRowCells(line, repaint); };
  tree_.ForEachAccount([&](CProgramItem& account) {
    if (accountId != 0 && account.info.account.account_id != accountId) return;
    const std::int64_t id = account.info.account.accitem_id;
    const int currency = account.info.program.currency;
    if (changed || money) {
      // Column 10 sums payouts within the selection, while column 11 needs them from day 0, since
      // it is subtracted from everything earned up to the period's end. A hidden column skips its
      // query and leaves the old sum in the line.
      if (grid_.IsShown(10))
        account.receivedInPeriod = SumPayoutsInRange(db_, currency, selection.first, selection.last, false, id,
                                                     &account.receivedNoRate);
      if (grid_.IsShown(11))
        account.paidToPeriodEnd = SumPayoutsInRange(db_, currency, 0, selection.last, true, id, &account.paidNoRate);
    }
    // Sub-account programs are summed before their main account, whose own sum is built from its
    // sub-lines and would otherwise pick up outdated values.
    for (CProgramItem& sub : account.subItems)
      if (sub.LacksSubAccountValue() && sub.visible)
        SumChildProgramItems(sub, money, selection.last, changed, compare, refill);
    if (account.visible) SumChildProgramItems(account, money, selection.last, changed, compare, refill);
  });
  return emptyChanged;
}

// Serves three kinds of line: a line with a row gets all its cells, a line without one writes the
// statistics columns of the footer, and a group bound to the root writes nothing.
void AccountList::FillAccountRowCells(CProgramItem& line, bool repaint) {
  TreeRow* row = RowOf(line);
  if (row && row == grid_.root()) return;  // the single group has no row of its own
  const bool compare = host_.CompareMode();
  const int currency = line.info.program.currency;
  const bool inMain = currency == MainCurrency();
  // A line kept in the main currency takes its texts from the main-currency rows as well, so both
  // sets of figures agree.
  const CStatRow& textRow = inMain ? line.periodRowMain : line.periodRow;
  const CStatRow& compareTextRow = inMain ? line.compareRowMain : line.compareRow;

  for (int c = 20; c <= 40; ++c) {
    if (!grid_.IsShown(c)) continue;
    GridCell& cell = grid_.Cell(row, c);
    if (!std::holds_alternative<CCellCompare>(cell)) cell.emplace<CCellCompare>();
    // SetStatColumn reports whether the cell changed, and an unchanged cell is not repainted. The
    // row test turns comparison off in the footer.
    if (!std::get<CCellCompare>(cell).SetStatColumn(c, compare && grid_.CompareFlag(c) && row, currency, textRow,
                                                    line.periodRowMain, compareTextRow, line.compareRowMain))
      continue;
    if (repaint) grid_.InvalidateCell(row, c);
  }
  if (!row) return;  // the footer's money cells are ComputeTotals'

  const bool isGroup = line.info.program.system_id == 0;
  const bool isMain = line.IsTopLevelProgram();
  if (isMain && grid_.IsShown(12)) {
    const std::int64_t seconds = GetLastDownloadTime(db_, line.info.account.account_id);
    GridCell& cell = row->Cell(12);
    if (!std::holds_alternative<DateCell>(cell)) cell.emplace<DateCell>();
    DateCell& d = std::get<DateCell>(cell);
    // An empty date is treated as 0 on both sides, so a cell that stays empty is not reported as
    // changed.
    const std::int64_t before = d.empty ? 0 : d.seconds;
    d.Set(seconds);
    if (repaint && before != (d.empty ? 0 : d.seconds)) grid_.InvalidateCell(row, 12);
  }
  if (isGroup || isMain) {
    if (line.showPayments) {
      if (grid_.IsShown(2)) {
        GridCell& cell = row->Cell(2);
        if (!std::holds_alternative<CCellStatCurr>(cell)) cell.emplace<CCellStatCurr>();
        std::get<CCellStatCurr>(cell).threshold = line.minPayout;
      }
      // The mark is set if either operand lacked a rate, since the difference is then unreliable
      // as well.
      SetCurrencyCellValue(row, 2, Difference(line.earnedToDate, line.paidLegacy), currency, repaint,
                           line.toDateNoRate || line.paidLegacyNoRate);
      SetCurrencyCellValue(row, 11, Difference(line.earnedToPeriodEnd, line.paidToPeriodEnd), currency,
                           repaint, line.earnedNoRate || line.paidNoRate);
      SetCurrencyCellValue(row, 10, line.receivedInPeriod, currency, repaint, line.receivedNoRate);
    } else {
      // Writing kNoValue, and not skipping the cells, clears amounts left from a time when
      // payments were shown.
      for (int id : {2, 10, 11}) SetCurrencyCellValue(row, id, kNoValue, currency, repaint);
    }
  }
  SetCurrencyCellValue(row, 3, line.estimate, currency, repaint, line.estimateNoRate);
  SetCurrencyCellValue(row, 5, ConvertAmount(line.periodRow.totalAmt, factor_), currency, repaint,
                       line.periodRow.noRate);
  SetCurrencyCellValue(row, 7, line.totalPositive, currency, repaint, line.positiveNoRate);
  SetCurrencyCellValue(row, 8, line.totalNegative, currency, repaint, line.negativeNoRate);
}

// Rebuilds a group from its accounts whose rows exist and are not hidden, so the sums follow the
// current filter and must be redone when it changes. Amounts are converted at the rate of the
// given day, except the estimate, which uses the first day of the current month. An index outside
// the groups is ignored.
void AccountList::RecalcGroupTotals(int g, int day) {
  if (g < 0 || g >= static_cast<int>(tree_.groups.size())) return;
  CProgramItem& G = *tree_.groups[g];
  const bool skipNegatives = ignoreNegativeIncome_ && g == 0;
  const double sign = g == 1 ? -1.0 : 1.0;
  const bool compare = host_.CompareMode();
  const int target = G.info.program.currency;
  const int today = estimate_.today != 0 ? estimate_.today
                                         : GetTodayDay(GetSettingInt(settings_, kSettingHourOffset, 0));
  const int monthStart = GetMonthStartDay(today);

  // The sums are cleared together with their marks, because a mark is only ever switched on while
  // adding and would otherwise stick from an earlier pass.
  G.earnedToDate = G.paidLegacy = G.earnedToPeriodEnd = G.paidToPeriodEnd = 0;
  G.receivedInPeriod = G.estimate = G.totalPositive = G.totalNegative = 0;
  G.paidNoRate = G.receivedNoRate = G.toDateNoRate = G.paidLegacyNoRate = G.earnedNoRate = G.estimateNoRate = false;
  G.positiveNoRate = G.negativeNoRate = false;
  G.periodRow = CStatRow(day);
  G.periodRowMain = CStatRow(day);
  if (compare) {
    G.compareRow = CStatRow(0);
    G.compareRowMain = CStatRow(0);
  }
  auto shownChild = [](const CProgramItem& c) {
    const TreeRow* r = RowOf(c);
    return r && !r->hidden;
  };
  for (CProgramItem& C : G.subItems) {
    if (!shownChild(C)) continue;
    const int source = C.info.program.currency;
    const auto add = [&](std::int64_t& sum, bool& marked, std::int64_t value, bool valueMarked) {
      AddConvertedAmount(sum, marked, value, valueMarked, day, target, source);
    };
    if (C.showPayments) {
      // With negatives ignored in group 0, an account with earnings to date of zero or less adds
      // neither earnings figure, yet its payouts below still count.
      if (!skipNegatives || C.earnedToDate > 0) {
        add(G.earnedToDate, G.toDateNoRate, C.earnedToDate, C.toDateNoRate);
        add(G.earnedToPeriodEnd, G.earnedNoRate, C.earnedToPeriodEnd, C.earnedNoRate);
      }
      add(G.paidLegacy, G.paidLegacyNoRate, C.paidLegacy, C.paidLegacyNoRate);
      add(G.paidToPeriodEnd, G.paidNoRate, C.paidToPeriodEnd, C.paidNoRate);
      add(G.receivedInPeriod, G.receivedNoRate, C.receivedInPeriod, C.receivedNoRate);
    }
    if (!skipNegatives || C.estimate > 0)
      AddConvertedAmount(G.estimate, G.estimateNoRate, C.estimate, C.estimateNoRate, monthStart, target, source);
    // Source and target currency are the same here because these rows were converted when they
    // were loaded; passing the account's currency would convert them twice.
    G.periodRowMain.Add(C.periodRowMain, kAllCounters, skipNegatives, target, target);
    // The main-currency row is already converted: its mark goes with its total.
    if (C.periodRowMain.totalAmt < 0) {
      G.totalNegative += C.periodRowMain.totalAmt;
      G.negativeNoRate = G.negativeNoRate || C.periodRowMain.noRate;
    } else {
      G.totalPositive += C.periodRowMain.totalAmt;
      // A total of zero lands in this branch too, and a missing rate does not matter for it, so
      // the mark is taken for nonzero totals alone.
      G.positiveNoRate = G.positiveNoRate || (C.periodRowMain.noRate && C.periodRowMain.totalAmt != 0);
    }
    if (compare) {
      G.compareRowMain.sDate = C.compareRowMain.sDate;
      G.compareRowMain.Add(C.compareRowMain, kAllCounters, skipNegatives, target, target);
    }
  }
  G.periodRow.Add(G.periodRowMain, kAllCounters, false, target, target);
  if (compare) {
    G.compareRow.sDate = G.compareRowMain.sDate;
    G.compareRow.Add(G.compareRowMain, kAllCounters, false, target, target);
  }
  if (grid_.IsShown(6)) {
    // A second pass is needed because each share divides by the finished group totals. In group 0,
    // 30 out of a positive total of 120 gives 0.25, and -20 out of a negative total of -50 gives
    // -0.4; in group 1 the sign is reversed. A zero amount or divisor gives 0.
    for (CProgramItem& C : G.subItems) {
      if (!shownChild(C)) continue;
      const std::int64_t a = C.periodRow.totalAmt;
      double e = 0;
      if (a != 0) {
        const double f = GetExchangeFactor(day, target, C.info.program.currency);
        const double divisor = static_cast<double>(a < 0 ? G.totalNegative : G.totalPositive);
        if (divisor != 0) e = (a < 0 ? -f * static_cast<double>(a) : f * static_cast<double>(a)) / divisor * sign;
      }
      GridCell& cell = RowOf(C)->Cell(6);
      if (!std::holds_alternative<CCellPercentage>(cell)) cell.emplace<CCellPercentage>();
      std::get<CCellPercentage>(cell).Set(e);
    }
  }
  // A single group is bound to the root and has no cells to fill. Otherwise the group must already
  // have its row, since RowOf(G) is dereferenced.
  if (!singleGroup_) {
    FillAccountRowCells(G, false);
    if (grid_.IsShown(6)) RowOf(G)->Cell(6).emplace<CCellPercentage>().Set(1.0);
  }
}

void AccountList::RecalcAllTotals() {
  const int day = host_.GetPeriodSelection().last;
  for (int g = 0; g < static_cast<int>(tree_.groups.size()); ++g) RecalcGroupTotals(g, day);
}

// Fills the footer and the tray tip. Without recomputeGroups the group sums of the last pass are
// used as they are; with no rows in the grid, both footer and tip keep their old content.
void AccountList::ComputeTotals(bool recomputeGroups) {
  if (!grid_.HasRows()) return;
  if (recomputeGroups) RecalcAllTotals();
  const PeriodSelection sel = host_.GetPeriodSelection();
  const bool compare = host_.CompareMode();
  const int main = MainCurrency();

  // T is never bound to a row, which makes FillAccountRowCells write to the footer. Its system_id
  // of -1 keeps it from passing for a group, whose id is 0.
  CProgramItem T;
  T.info.program.system_id = -1;
  T.info.account.accitem_id = -1;
  T.info.account.account_id = -1;
  T.info.program.currency = main;
  struct Sums {
    std::int64_t payoutToDate = 0, earnedToPeriodEnd = 0, received = 0, paidToPeriodEnd = 0,
                 estimate = 0, positive = 0, negative = 0;
    bool payoutToDateNoRate = false, earnedNoRate = false, paidNoRate = false, receivedNoRate = false,
         estimateNoRate = false, positiveNoRate = false, negativeNoRate = false;
    int count = 0;
  } sums;
  auto reset = [&] {
    T.periodRow = CStatRow(sel.last);
    T.periodRowMain = CStatRow(sel.last);
    T.compareRow = CStatRow(0);
    T.compareRowMain = CStatRow(0);
    sums = Sums{};
  };
  auto count = [&](const CProgramItem& R) {
    const int source = R.info.program.currency;
    // periodRow is still in the line's own currency and is converted here, while periodRowMain
    // already holds main-currency amounts.
    T.periodRow.Add(R.periodRow, kAllCounters, false, main, source);
    T.periodRowMain.Add(R.periodRowMain, kAllCounters, false, main, main);
    if (compare) {
      T.compareRow.sDate = R.compareRow.sDate;
      T.compareRow.Add(R.compareRow, kAllCounters, false, main, source);
      T.compareRowMain.sDate = R.compareRowMain.sDate;
      T.compareRowMain.Add(R.compareRowMain, kAllCounters, false, main, main);
    }
    const auto add = [&](std::int64_t& sum, bool& marked, std::int64_t value, bool valueMarked) {
      AddConvertedAmount(sum, marked, value, valueMarked, sel.last, main, source);
    };
    add(sums.positive, sums.positiveNoRate, R.totalPositive, R.positiveNoRate);
    add(sums.negative, sums.negativeNoRate, R.totalNegative, R.negativeNoRate);
    if (R.showPayments) {
      add(sums.payoutToDate, sums.payoutToDateNoRate, Difference(R.earnedToDate, R.paidLegacy),
          R.toDateNoRate || R.paidLegacyNoRate);
      add(sums.earnedToPeriodEnd, sums.earnedNoRate, R.earnedToPeriodEnd, R.earnedNoRate);
      add(sums.received, sums.receivedNoRate, R.receivedInPeriod, R.receivedNoRate);
      add(sums.paidToPeriodEnd, sums.paidNoRate, R.paidToPeriodEnd, R.paidNoRate);
    }
    add(sums.estimate, sums.estimateNoRate, R.estimate, R.estimateNoRate);
    ++sums.count;
  };

  reset();
  // Each selected row once: a row below a counted row is already inside it.
  std::set<const TreeRow*> counted;
  for (TreeRow* row : grid_.SelectedRows()) {
    bool below = false;
    for (const TreeRow* p = row->parent(); p && !below; p = p->parent()) below = counted.count(p) != 0;
    if (below) continue;
    counted.insert(row);
    if (const CProgramItem* R = ItemOf(row)) count(*R);
  }
  std::string label;
  // The count is of rows, not accounts: one selected row, even a group with ten accounts, is not
  // enough, and the footer then shows the total of all groups. The reset removes what that one row
  // had added.
  if (sums.count >= 2) {
    label = FormatTextArgs(LoadResString(238), {IntToString(sums.count)});
  } else {
    reset();
    for (auto& g : tree_.groups) count(*g);
    label = LoadResString(237);
  }
  GridCell& name = grid_.Cell(nullptr, 0);
  if (!std::holds_alternative<CCellProgress>(name)) name.emplace<CCellProgress>();
  std::get<CCellProgress>(name).text = label;
  grid_.InvalidateCell(nullptr, 0);

  // This call stops after the statistics columns because T has no row, so the money cells are
  // written one by one below.
  FillAccountRowCells(T, true);
  SetCurrencyCellValue(nullptr, 2, sums.payoutToDate, main, true, sums.payoutToDateNoRate);
  SetCurrencyCellValue(nullptr, 10, sums.received, main, true, sums.receivedNoRate);
  SetCurrencyCellValue(nullptr, 11, Difference(sums.earnedToPeriodEnd, sums.paidToPeriodEnd), main, true,
                       sums.earnedNoRate || sums.paidNoRate);
  SetCurrencyCellValue(nullptr, 3, sums.estimate, main, true, sums.estimateNoRate);
  SetCurrencyCellValue(nullptr, 5, ConvertAmount(T.periodRow.totalAmt, factor_), main, true,
                       T.periodRow.noRate);
  SetCurrencyCellValue(nullptr, 7, sums.positive, main, true, sums.positiveNoRate);
  SetCurrencyCellValue(nullptr, 8, sums.negative, main, true, sums.negativeNoRate);
  if (grid_.IsShown(6)) {
    // The share is what remains of the income after expenses: 200 and -50 give 150 / 200 = 0.75.
    // Expenses above the income make it negative, and no income gives 0.
    const double share = sums.positive <= 0 ? 0.0
                                            : static_cast<double>(sums.positive + sums.negative) /
                                                  static_cast<double>(sums.positive);
    grid_.Cell(nullptr, 6).emplace<CCellPercentage>().Set(share);
  }

  std::string tip = FormatTextArgs(
      LoadResString(61221), {FormatCurrencyAmount(main, T.periodRow.totalAmt, -1, false),
                             FormatNumberText(false, T.periodRow.salesNum, 0),
                             FormatNumberText(false, T.periodRow.rebillNum, 0)});
  // A factor of exactly 1.0 means nothing is projected, and the second line would just repeat the
  // first amount.
  if (factor_ > 1.0)
    tip += "\r\n" + FormatTextArgs(LoadResString(364),
                                   {FormatCurrencyAmount(main, ConvertAmount(T.periodRow.totalAmt, factor_), -1, false)});
  trayTip_ = tip;
  host_.SetTrayTip(tip);
}
