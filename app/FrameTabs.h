#pragma once
// What the main window hands the bottom tab pages and reads from the period bars,
// without windows: the account list's selection as the pages take it (value copies of
// the lines), the line of the payments page, a line looked up by its item id, the
// period bars' choice as the account list reads it, and which pages a refresh of the
// shown page loads.
#include <cstdint>
#include <optional>
#include <vector>

#include "app/AccountList.h"
#include "reports/PeriodBars.h"
#include "reports/TabHost.h"

// The pages of the bottom tab view, in tab order.
enum BottomPage : int { kPageChart = 0, kPageReport = 1, kPagePayout = 2, kPageNewPayouts = 3, kBottomPageCount = 4 };

// The pages refreshed, in order, when `page` is shown: the payments page brings the
// new-payouts page along. Empty for an index that names no page.
std::vector<int> BottomPagesToRefresh(int page);

// The selection of the account list as one group: the counted, visible leaves of the
// selected rows with their weights and names, and the rows' display paths joined by
// " + ". Empty when nothing is selected.
TabSelection ActiveTabSelection(const CZbTreeGrid& view);

// The chart's groups from the view's selection: one per selected row (its leaves and
// weights, name, program and period totals), or with asOneGroup one holding every
// selected leaf. Each leaf brings its month forecast with its weight.
std::vector<TabSelectionGroup> ChartSelectionGroups(const CZbTreeGrid& view, bool asOneGroup);

// Every leaf of the selected rows (sub-account programs and uncounted lines too), in
// display order: what the report's commands change.
std::vector<CItemDesc> SelectedTabItems(const CZbTreeGrid& view);

// The line of an account item (its counted leaves as what a statistics load reads);
// none when the list has no such line.
std::optional<TabListLine> FindTabListLine(AccountList& list, std::int64_t accitemId);

// The payments page's line: the first selected row's line when it is a top-level
// program line, else its parent line when that is one; none otherwise.
std::optional<TabListLine> PayoutTabLine(AccountList& list);

// The period bar's choice and the compare bar's dates as the account list reads them:
// kind is the chosen item's preset code (negative) or 1 for "All Time", else 0.
PeriodSelection PeriodSelectionOf(const PeriodBarModel& period, const CompareBarModel& compare);
