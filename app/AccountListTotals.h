#pragma once
// Period statistics of the account list, the pieces that need no view: the projection
// factor of a running period and the tray tip as the frame shows it. The view's own
// steps (ReloadPeriodStats, FillAccountRowCells, RecalcGroupTotals, ComputeTotals,
// PrepareEstimateWindow) are AccountList members, in AccountListTotals.cpp.
//
// Every "amount x factor" goes through ConvertAmount (db/Currency.h): truncated toward
// zero, saturated at the int64 limits, NaN as 0.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/AccountList.h"

// How far the period has run: 1.0 for "All Time" (kind 1), a period wholly past or
// future, or its first second; else (end - start) / (now - start) in seconds, with
// now = unixSeconds + hourOffset x 3600 and the period from first x 86400 to
// (last + 1) x 86400.
double ProjectionFactor(const PeriodSelection& selection, std::int64_t unixSeconds,
                        int hourOffset);

// The abbreviated month name of a day from the string table ("Jan" .. "Dec").
std::string MonthAbbreviation(int day);

// The tray tip as the tray shows it: "\r\n" as "\n", at most 127 code points.
std::string TrayTipForDisplay(std::string_view tip);
