#pragma once
// The pieces of the job runner's saves that are plain data work: the SQL conditions it
// builds (from integers only), and the ordering and period filling of downloaded
// payouts before they are stored.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "db/Payouts.h"

// "SELECT  MAX(pdate) FROM [payout] WHERE  (accitem_id=<id>) AND type=1"
std::string PayoutMaxDateSql(std::int64_t accitemId);

// " (accitem_id IN(<ids>))  AND sdate>=<first> AND sdate<=<last>"
std::string RangeDeleteCondition(std::span<const std::int64_t> ids, int first, int last);

// "OK (jcnt=<entries>,s=<inserted>,d=<deleted>)"
std::string SaveSummary(std::size_t entries, std::size_t inserted, std::size_t deleted);

// The payout rows a payout run stores, from its collected rows:
// 1. ordered by period: a row goes before another when both have an end and its end is
//    earlier, or, when not both have one, both have a start and its start is earlier.
//    That relation is no strict weak ordering, so it is applied by a stable insertion
//    pass (each row moves back past the rows it goes before); then the rows are
//    stably sorted by payout date;
// 2. a row with a start but no end (not the last) ends the day before the next row's
//    start, a row with an end but no start (not the first) starts the day after the
//    previous row's end - only when that neighbour's date is set;
// 3. only rows dated after lpDate are kept; they get the account item, type 1
//    (downloaded) and received 0.
std::vector<CPayoutItem> PreparePayoutRows(std::vector<CPayoutItem> rows, std::int64_t lpDate,
                                           std::int64_t accitemId);
