/*
 * Turns plain values into the SQL conditions and summary text of a save, and prepares downloaded
 * payouts for storing. Nothing here touches the database or keeps state. The payout work depends
 * on its order: sort, fill open periods from neighbours, then filter.
 */
#include "jobrunner/SaveRows.h"

#include <algorithm>

#include "db/SqlText.h"

std::string PayoutMaxDateSql(std::int64_t accitemId) {
  return "SELECT  MAX(pdate) FROM [payout] WHERE " + MakeIdCondition("accitem_id", accitemId) +
         " AND type=1";
}

// An empty id list would give IN(), so the caller has to skip the delete in that case.
std::string RangeDeleteCondition(std::span<const std::int64_t> ids, int first, int last) {
  std::string list;
  for (std::int64_t id : ids) {
    if (!list.empty()) list += ',';
    list += std::to_string(id);
  }
  return " (accitem_id IN(" + list + "))  AND sdate>=" + std::to_string(first) +
         " AND sdate<=" + std::to_string(last);
}

std::string SaveSummary(std::size_t entries, std::size_t inserted, std::size_t deleted) {
  return "OK (jcnt=" + std::to_string(entries) + ",s=" + std::to_string(inserted) +
         ",d=" + std::to_string(deleted) + ")";
}

namespace {

bool PeriodBefore(const CPayoutItem& a, const CPayoutItem& b) {
  if (a.pend != 0 && b.pend != 0) return a.pend < b.pend;
  return a.pstart != 0 && b.pstart != 0 && a.pstart < b.pstart;
}

}  // namespace

std::vector<CPayoutItem> PreparePayoutRows(std::vector<CPayoutItem> rows, std::int64_t lpDate,
                                           std::int64_t accitemId) {
  for (std::size_t i = 1; i < rows.size(); ++i) {
    CPayoutItem row = rows[i];
    std::size_t j = i;
    for (; j > 0 && PeriodBefore(row, rows[j - 1]); --j) rows[j] = rows[j - 1];
    rows[j] = std::move(row);
  }
  // After this pass the period order survives only among rows with the same payout date.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const CPayoutItem& a, const CPayoutItem& b) { return a.pdate < b.pdate; });

  for (std::size_t i = 0; i < rows.size(); ++i) {
    CPayoutItem& r = rows[i];
    // Starts 10 and 20 with the first end open give end 19. A row lacking its end followed by one
    // lacking its start stay open, as neither has the date the other needs.
    if (r.pstart != 0 && r.pend == 0 && i + 1 < rows.size() && rows[i + 1].pstart != 0)
      r.pend = rows[i + 1].pstart - 1;
    if (r.pend != 0 && r.pstart == 0 && i > 0 && rows[i - 1].pend != 0)
      r.pstart = rows[i - 1].pend + 1;
  }

  std::vector<CPayoutItem> kept;
  for (const CPayoutItem& r : rows) {
    // Filtering comes last so that older rows can still supply dates to their neighbours.
    if (r.pdate <= lpDate) continue;
    CPayoutItem& k = kept.emplace_back(r);
    k.accitem_id = accitemId;
    k.type = 1;
    k.received = 0;
  }
  return kept;
}
