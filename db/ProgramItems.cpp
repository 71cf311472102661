/*
 * Turns the account and program tables into lines for display and works out their figures.
 * LoadProgramItems makes one flat list in which a login's main row is followed by its sub-programs
 * and their sub-account rows; much of the code relies on that order, and LoadSubAccountStats walks
 * it by index. The figures live in a tree of CProgramItem: LoadProgramItemTotals fills a single
 * line from the database, and SumChildProgramItems then adds finished children into their parent,
 * so a tree is summed from the leaves upward.
 */
#include "db/ProgramItems.h"

#include <map>

#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/QDatabase.h"
#include "db/SqlText.h"
#include "db/StatsData.h"

namespace {

// The caller reads the columns by position: account, program, p, isminus. The LEFT JOIN keeps
// accounts whose program row does not exist, and p marks them and sorts them behind the login's
// other rows. Within one program an empty subval sorts first, so a sub-program's own row precedes
// the rows of its sub-accounts.
std::string ProgramItemsSql(std::int64_t accountId, std::int64_t groupId) {
  std::string sql = "SELECT " + MakeAccountColumnList("[account]") + "," +
                    MakeSystemColumnList("[system]") +
                    ",psystem_id IS NULL  AS p,(case when account.account_id<>account.accitem_id "
                    "then 0 else (select spvalue='m' from sysparam as sp where "
                    "sp.system_id=system.system_id and spname='@@rgroup') end) as isminus"
                    " FROM account LEFT JOIN system USING(system_id) WHERE 1";
  if (accountId != 0) sql += " AND " + MakeIdCondition("account_id", accountId);
  // The group is matched on account_id, so a login whose main item is in the group brings all its
  // rows along. If the group holds item 5, every row with account_id 5 is returned;
  // LoadProgramItems then drops the children the group does not want.
  if (groupId != -1)
    sql += " AND account_id in (select accitem_id from groupacc where" +
           MakeIdCondition("group_id", groupId) + ")";
  sql += " ORDER BY account_id,p,psystem_id,dgroupp,system_id,subval,accitem_id";
  return sql;
}

}  // namespace

// ---- the flat list ----

bool LoadProgramItems(CStatsData& db, std::vector<CItemDesc>& list, bool showAll,
                      std::int64_t accountId, std::int64_t groupId) {
  const bool grouped = groupId != -1;
  std::vector<CGroupAccItem> entries;
  // The entries are needed only for a group. Without one the vector stays empty and childrenOnly
  // stays false, so no child is filtered by entry.
  if (grouped && !LoadGroupAccRowsWhere(db, entries, "group_id=?", groupId)) return false;
  auto hasEntry = [&](std::int64_t accitemId) {
    return FindGroupAccEntry(entries, accitemId) != entries.end();
  };

  QStatement st(&db, ProgramItemsSql(accountId, groupId));
  if (!st.IsPrepared()) return false;

  // These variables carry the current login from row to row: its main row sets them and the child
  // rows after it are judged by them. They work only with the sort order of the query.
  bool haveMain = false;
  std::int64_t mainAccountId = 0;
  std::int64_t mainProgram = 0;
  int mainCurrency = 0;
  bool childrenOnly = false;  // the main's group entry has children = 1
  std::int64_t memberProgram = 0;
  std::int64_t skippedProgram = 0;
  std::map<int, std::size_t> displayGroups;  // dgroup -> index of its counted entry

  for (;;) {
    const int rc = st.Step();
    if (rc == 0) return true;
    // Lines appended before the failure remain in the list, so the caller must not take a false
    // result for an empty list.
    if (rc < 0) return false;
    CItemDesc e;
    int col = e.account.Read(st, 0);
    col = e.program.Read(st, col);
    int missing = 0;
    col = st.GetInt(col, missing);
    st.GetInt(col, e.isMinus);
    // With no program row there is no currency to use, so -2 sends the line through the fallbacks
    // below: "##curr" for a main row, the main row's currency for a child.
    if (missing) {
      e.program.system_id = kMissingProgramId;
      e.program.currency = -2;
    }
    const CAccountItem& a = e.account;

    if (e.IsMainAccount()) {
      // A deleted program hides its accounts, except for the ids 100 and 102.
      const bool programGone =
          e.program.deleted != 0 && e.program.system_id != 100 && e.program.system_id != 102;
      if (!showAll && (a.deleted != 0 || a.active == 0 || programGone)) {
        haveMain = false;  // its rows go with it
        continue;
      }
      // Settled before mainCurrency is stored, so children that inherit it get a real currency and
      // not -2.
      if (e.program.currency == -2)
        e.program.currency = static_cast<int>(db.GetAccParamInt64("##curr", 0, a.accitem_id));
      haveMain = true;
      mainAccountId = a.account_id;
      mainProgram = e.program.system_id;
      mainCurrency = e.program.currency;
      childrenOnly = false;
      if (grouped) {
        auto it = FindGroupAccEntry(entries, a.accitem_id);
        // With children = 1 in the main's group entry, a child line is shown only when it has an
        // entry of its own.
        childrenOnly = it != entries.end() && it->children == 1;
      }
      memberProgram = 0;
      skippedProgram = 0;
      displayGroups.clear();
    } else {
      // Rows of a login whose main row comes later (a missing program sorts last) or was
      // left out belong to no line shown.
      if (!haveMain || a.account_id != mainAccountId) continue;
      if (e.program.currency == -2) e.program.currency = mainCurrency;
      if (a.subVal.empty()) {
        if (childrenOnly && !hasEntry(a.accitem_id)) {
          // Remembering the program drops its sub-account rows as well, even those that have a
          // group entry of their own.
          skippedProgram = e.program.system_id;
          continue;
        }
        // A sub-program of some other main program is left out. memberProgram is not moved on to
        // it, so its sub-account rows fail the test below too.
        if (e.program.psystem_id != mainProgram) continue;
        memberProgram = e.program.system_id;
      } else {
        // A sub-account row is kept only beneath the sub-program row that was accepted last.
        if (e.program.system_id != memberProgram || e.program.system_id == skippedProgram) continue;
        if (childrenOnly && !hasEntry(a.accitem_id)) continue;
      }
    }

    e.isMinus = e.isMinus != 0 ? 1 : 0;
    // Provisional: the display group check at the end of the loop can take it back, for this line
    // or for an earlier one.
    e.counted = true;
    if (e.program.subacc != 0) {
      e.progType = static_cast<int>(ParseInt64Prefix(db.GetSysParam(e.program.system_id, "@@progtype")));
      e.hideWhenEmpty = e.progType == 1;
    }
    // This is the line's own share only. The main line's share is multiplied in where statistics
    // are loaded or summed.
    e.sharePct = db.GetTotalPercent(a.accitem_id);
    list.push_back(std::move(e));

    // One counted member per display group: the lowest position, the later on ties.
    const CItemDesc& added = list.back();
    if (added.program.dgroup != 0 && !added.IsMainAccount() && added.account.subVal.empty()) {
      // Indexes are kept, not pointers, because the list moves its elements when it grows.
      const std::size_t index = list.size() - 1;
      auto [it, inserted] = displayGroups.try_emplace(added.program.dgroup, index);
      if (!inserted) {
        CItemDesc& other = list[it->second];
        // Positions 2, 2 and 5 in one group: the first line is counted, the second takes over on
        // the tie, and the third is marked as not counted. The losers stay in the list and are
        // only left out of sums.
        if (other.program.dgroupp < added.program.dgroupp) {
          list[index].counted = false;
        } else {
          other.counted = false;
          it->second = index;
        }
      }
    }
  }
}

// ---- CProgramItem ----

void CProgramItem::AdoptSubItems() {
  // Sets the direct children only. It is needed whenever the children have come to belong to an
  // object at another address, since parent is a plain pointer.
  for (CProgramItem& sub : subItems) sub.parent = this;
}

CProgramItem& CProgramItem::AddSubItem(CProgramItem line) {
  // The parent is set on the stored element, not on the argument, which is gone after the call.
  CProgramItem& added = subItems.emplace_back(std::move(line));
  added.parent = this;
  return added;
}

int CProgramItem::SetDownloadState(int state) {
  // Only a real change of state has side effects, so reporting the same end state twice keeps the
  // first end time. A success clears the retry count; a failure or a missing report keeps it, so
  // the attempts go on being counted.
  if (state != downloadState) {
    if (state == kStateDone || state == kStateDoneWithData) retryCount = 0;
    if (state == kStateDone || state == kStateDoneWithData || state == kStateNoReport ||
        state == kStateFailed)
      jobEnd = NowMilliseconds();
  }
  downloadState = state;
  return state;
}

CProgramItem* CProgramItem::FindSubItem(std::int64_t accitemId) {
  for (CProgramItem& sub : subItems)
    if (sub.info.account.accitem_id == accitemId) return &sub;
  return nullptr;
}

// Depth first and including this line itself, unlike FindSubItem, which looks at the direct
// children only.
CProgramItem* CProgramItem::FindInTree(std::int64_t accitemId) {
  if (info.account.accitem_id == accitemId) return this;
  for (CProgramItem& sub : subItems)
    if (CProgramItem* found = sub.FindInTree(accitemId)) return found;
  return nullptr;
}

// ---- statistics of lines ----

int LoadSubAccountStats(CStatsData& db, std::vector<CStatRow>& rows,
                        std::span<const CItemDesc> list, std::size_t mainIndex, int first,
                        int last, int hitPercent, bool collapse) {
  if (mainIndex >= list.size()) return 0;
  const CItemDesc& main = list[mainIndex];
  int result = 0;
  auto load = [&](const CItemDesc& e, std::int64_t share) {
    StatsLoad args;
    args.statsType = e.program.stype;
    args.collapse = collapse;
    args.first = first;
    args.last = last;
    args.hitPercent = hitPercent;
    args.share = share;
    args.accitemId = e.account.accitem_id;
    args.target = main.program.currency;
    args.source = e.program.currency;
    const int rc = LoadStats(db, rows, args);
    // Keeps the first non-zero result, while the remaining lines are still loaded.
    if (result == 0) result = rc;
  };
  for (std::size_t i = mainIndex + 1; i < list.size(); ++i) {
    const CItemDesc& e = list[i];
    // The list is sorted by login, so the first foreign account_id ends the main line's block.
    if (e.account.account_id != main.account.account_id) break;
    if (!e.counted) continue;
    // Shares multiply: half of a line under a main line with half gives a quarter of kFullShare.
    // The product is formed before the division, so little is lost to rounding.
    const std::int64_t share = e.sharePct * main.sharePct / kFullShare;
    if (e.IsSubProgram()) {
      load(e, share);
    } else if (e.LacksSubAccountValue()) {
      // The sub-account rows stand directly behind their program's row, so the scan stops at the
      // first row that does not fit. Each adds its own share as a third factor.
      for (std::size_t k = i + 1; k < list.size(); ++k) {
        const CItemDesc& sub = list[k];
        if (sub.account.account_id != main.account.account_id ||
            sub.program.system_id != e.program.system_id || sub.account.subVal.empty())
          break;
        load(sub, share * sub.sharePct / kFullShare);
      }
    }
  }
  return result;
}

int LoadProgramItemTotals(CStatsData& db, const TotalsView& view, CProgramItem& item,
                          bool withEstimates, bool compare, const TotalsPeriod& period,
                          bool withBalance) {
  const CItemDesc& e = item.info;
  const std::int64_t id = e.account.accitem_id;
  const std::int64_t share = e.sharePct;
  std::vector<CStatRow> rows;
  StatsLoad args;
  args.statsType = e.program.stype;
  args.collapse = true;
  args.first = period.first;
  args.last = period.last;
  args.hitPercent = view.hitPercent;
  args.share = share;
  args.positive = &item.totalPositive;
  args.negative = &item.totalNegative;
  args.summary = &item.periodRowMain;
  args.accitemId = id;
  // The summary is in the view's main currency, while periodRow stays in the line's own;
  // SumChildProgramItems relies on this difference.
  args.summaryTarget = view.mainCurrency;
  args.summarySource = e.program.currency;
  const int result = LoadStats(db, rows, args);
  item.periodRow = rows.front();

  if (compare) {
    LoadAccountStatsSum(db, item.compareRow, item.compareRowMain, e.ToStatsItem(),
                        period.compareFirst, period.compareLast, nullptr, nullptr,
                        view.mainCurrency, e.program.currency, view.hitPercent);
  }
  // withBalance alone refreshes just the amount earned up to the period's end; the all-time amount
  // and the estimate also need withEstimates.
  if (withEstimates || withBalance) {
    if (view.showBalance) {
      item.earnedToPeriodEnd =
          ScaleByShare(GetTotalAmountUpTo(db, e.program.stype, period.last, id), share);
    }
    if (withEstimates && view.showAllTime)
      item.earnedToDate = ScaleByShare(GetTotalAmountUpTo(db, e.program.stype, 0, id), share);
    if (withEstimates && view.showEstimate) {
      std::vector<CStatRow> days;
      StatsLoad daily;
      daily.statsType = e.program.stype;
      // The days are loaded without a share, because the share is applied to the finished estimate
      // below; setting it here too would count it twice.
      daily.first = view.today - view.window;
      daily.last = view.today + 1;
      daily.accitemId = id;
      LoadStats(db, days, daily);
      // A manual program without automatic payments is estimated as a plain sum.
      const bool plainSum =
          e.IsManualProgram() && db.GetAccParamInt64("##caenable", 0, id) == 0;
      item.estimate = ScaleByShare(
          EstimateMonthTotal(std::move(days), view.today, GetMonthStartDay(view.today),
                             GetMonthEndDay(view.today), view.window, plainSum),
          share);
    }
  }
  return result;
}

void CollectMatchingProgramItems(std::list<CProgramItem>& mainLines,
                                 std::vector<CProgramItem*>& out, std::int64_t accountId) {
  for (CProgramItem& main : mainLines) {
    if (accountId != 0 && main.info.account.account_id != accountId) continue;
    for (CProgramItem& sub : main.subItems) {
      // A line without a sub-account value is represented by its leaves, so with no leaves it adds
      // nothing. Main lines are never collected. The pointers refer to the lines themselves and
      // last only as long as those do.
      if (sub.LacksSubAccountValue()) {
        for (CProgramItem& leaf : sub.subItems) out.push_back(&leaf);
      } else {
        out.push_back(&sub);
      }
    }
  }
}

void SumChildProgramItems(CProgramItem& parent, bool withEstimates, int day, bool withBalance,
                          bool compare, const std::function<void(CProgramItem&)>& refill) {
  // Sums start from zero, so the function can be repeated after a child changes. The children's
  // own figures must be up to date first, as they are not recomputed here.
  parent.periodRow = CStatRow(day);
  parent.periodRowMain = CStatRow(day);
  if (compare) {
    parent.compareRow = CStatRow(0);
    parent.compareRowMain = CStatRow(0);
  }
  parent.totalPositive = 0;
  parent.totalNegative = 0;
  parent.positiveNoRate = parent.negativeNoRate = false;
  if (withEstimates || withBalance) {
    parent.earnedToPeriodEnd = 0;
    parent.earnedNoRate = false;
  }
  if (withEstimates) {
    parent.earnedToDate = 0;
    parent.estimate = 0;
    parent.toDateNoRate = parent.estimateNoRate = false;
  }
  const int target = parent.info.program.currency;
  const bool skip = parent.info.bundleFlag;
  for (const CProgramItem& sub : parent.subItems) {
    // Losers of a display group and hidden lines add nothing, so hiding a line changes the
    // parent's totals at the next call.
    if (!sub.info.counted || !sub.visible) continue;
    const int source = sub.info.program.currency;
    parent.periodRow.Add(sub.periodRow, kAllCounters, skip, target, source);
    // In the sub-line's currency like the period row, so converted the same way.
    AddConvertedAmount(parent.totalPositive, parent.positiveNoRate, sub.totalPositive, sub.positiveNoRate, day,
                       target, source);
    AddConvertedAmount(parent.totalNegative, parent.negativeNoRate, sub.totalNegative, sub.negativeNoRate, day,
                       target, source);
    // These rows are already in the view's main currency, so they are added without the line
    // currencies used for periodRow.
    parent.periodRowMain.Add(sub.periodRowMain, kAllCounters, skip, -2, -2);
    if (compare) {
      // The parent's compare row starts at day 0 and takes over the child's day before the child
      // is added.
      parent.compareRow.sDate = sub.compareRow.sDate;
      parent.compareRow.Add(sub.compareRow, kAllCounters, skip, target, source);
      parent.compareRowMain.sDate = sub.compareRowMain.sDate;
      parent.compareRowMain.Add(sub.compareRowMain, kAllCounters, skip, -2, -2);
    }
    if (withEstimates || withBalance)
      AddConvertedAmount(parent.earnedToPeriodEnd, parent.earnedNoRate, sub.earnedToPeriodEnd, sub.earnedNoRate,
                         day, target, source);
    if (withEstimates) {
      AddConvertedAmount(parent.earnedToDate, parent.toDateNoRate, sub.earnedToDate, sub.toDateNoRate, day, target,
                         source);
      AddConvertedAmount(parent.estimate, parent.estimateNoRate, sub.estimate, sub.estimateNoRate, day, target,
                         source);
    }
  }
  const std::int64_t share = parent.info.sharePct;
  // The children already carry their own share, so the parent's is applied once to the sums: a
  // child's 1000 at half arrives as 500 and becomes 250 under a parent at half. Of the statistics
  // rows only the amount is scaled; the other counters stay whole.
  if (share != kFullShare) {
    parent.periodRow.totalAmt = ScaleByShare(parent.periodRow.totalAmt, share);
    parent.totalPositive = ScaleByShare(parent.totalPositive, share);
    parent.totalNegative = ScaleByShare(parent.totalNegative, share);
    parent.compareRow.totalAmt = ScaleByShare(parent.compareRow.totalAmt, share);
    parent.periodRowMain.totalAmt = ScaleByShare(parent.periodRowMain.totalAmt, share);
    parent.compareRowMain.totalAmt = ScaleByShare(parent.compareRowMain.totalAmt, share);
    if (withEstimates || withBalance)
      parent.earnedToPeriodEnd = ScaleByShare(parent.earnedToPeriodEnd, share);
    if (withEstimates) {
      parent.earnedToDate = ScaleByShare(parent.earnedToDate, share);
      parent.estimate = ScaleByShare(parent.estimate, share);
    }
  }
  // Runs last, so the callback sees the finished, scaled sums and whatever it writes stands.
  if (refill) refill(parent);
}

std::vector<CGroupAccItem>::const_iterator FindGroupAccEntry(
    const std::vector<CGroupAccItem>& entries, std::int64_t accitemId) {
  // A linear search; the result has to be compared with the end of the same vector that was passed
  // in.
  for (auto it = entries.begin(); it != entries.end(); ++it)
    if (it->accitem_id == accitemId) return it;
  return entries.end();
}
