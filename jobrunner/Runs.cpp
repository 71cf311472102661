// The runs of a job: login, statistics (groups of program items, sub-account lists,
// date ranges, levels, range saves) and payouts.
#include <algorithm>
#include <set>

#include "db/Accounts.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/Payouts.h"
#include "db/SqlText.h"
#include "db/StatsData.h"
#include "db/StatsQueries.h"
#include "jobrunner/JobRunner.h"
#include "jobrunner/SaveRows.h"
#include "platform/JobTimes.h"

namespace {

// An entry of the account that takes part in its statistics.
bool CountsForDownload(const ProgramTreeItem& e) {
  // An engine_id of 0 is accepted only when system_id is 0 as well.
  return (e.program.engine_id != 0 || e.program.system_id == 0) && e.program.deleted == 0 &&
         e.account.deleted == 0 && e.account.active != 0;
}

// A sub-program whose sub-accounts are downloaded below it (listed by line 100, or
// made by the values), on its own line (no sub-account itself).
bool HasSubAccountMode(const ProgramTreeItem& e) {
  return e.program.psystem_id != 0 && e.program.subacc != 0 && e.account.subVal.empty();
}

// Subtracts as unsigned because signed overflow is undefined behaviour. The result wraps instead:
// the smallest 64-bit value minus 1 gives the largest.
std::int64_t WrapSub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

std::vector<std::int64_t> GroupIds(const std::vector<ProgramTreeItem*>& group) {
  std::vector<std::int64_t> ids;
  for (const ProgramTreeItem* item : group) ids.push_back(item->account.accitem_id);
  return ids;
}

}  // namespace

BrowserResult JobRunner::RunLogin(ProgramTreeItem& item, bool visible) {
  StepContext step;
  browser().SetResponseCapture("");
  if (visible) {
    BrowserResult r = RunProgram(50, item.account, item, step);
    if (r.code != -2) return r;
  }
  return RunProgram(10, item.account, item, step);
}

// Each scan opens a group with the first entry that counts and adds later ones sharing its nonzero
// screen, even when others lie between. The first entry left out is where the next scan starts.
// With screens 5, 0, 5 on plain sub-programs, the first group takes entries one and three, and the
// second takes entry two and skips three as already downloaded. The first failing group ends the
// run; -12 means that no entry counts.
BrowserResult JobRunner::RunStats(ProgramTreeItem& item) {
  const int startDay = std::max(item.program.sdate, item.account.uactivedate);
  std::vector<ProgramTreeItem*> entries;
  for (ProgramTreeItem& child : item.children) entries.push_back(&child);

  // A later scan may reach an entry an earlier group took: it is downloaded once.
  std::set<const ProgramTreeItem*> downloaded;
  BrowserResult result{-12, {}};
  std::size_t start = 0;
  for (;;) {
    std::vector<ProgramTreeItem*> group;
    std::size_t next = entries.size();
    for (std::size_t i = start; i < entries.size(); ++i) {
      ProgramTreeItem* e = entries[i];
      if (downloaded.contains(e) || !CountsForDownload(*e)) continue;
      const CSystemItem& p = e->program;
      if (group.empty()) {
        group.push_back(e);
      } else if (p.psystem_id != 0 && p.subacc == 0 && p.screen != 0 &&
                 p.screen == group.back()->program.screen) {
        group.push_back(e);
      } else if (next == entries.size()) {
        next = i;
      }
    }
    if (group.empty()) return result;
    downloaded.insert(group.begin(), group.end());
    result = RunGroup(group, startDay);
    if (result.code != 0 || next == entries.size()) return result;
    start = next;
  }
}

// Chooses how a group is downloaded. Without sub-account mode the whole group goes to RunRanges.
// With subacc 2 the program and its children share one RunRanges call. With subacc 1 the list is
// refreshed first and the children are then downloaded in batches. A program in sub-account mode
// must be alone in its group.
BrowserResult JobRunner::RunGroup(std::vector<ProgramTreeItem*> group, int startDay) {
  ProgramTreeItem& m = *group.front();
  bool changed = false;
  if (!HasSubAccountMode(m)) return RunRanges(group, startDay, changed);
  if (group.size() > 1) return {-1, "js1"};

  const std::int64_t id = m.account.accitem_id;
  if (m.program.subacc == 2) {
    // The program itself has to come first, because RunRanges looks at the first member to
    // recognise this mode.
    std::vector<ProgramTreeItem*> all{&m};
    for (ProgramTreeItem& sub : m.children) all.push_back(&sub);
    return RunRanges(all, startDay, changed);
  }
  if (m.program.subacc != 1) return {};

  controller_.ReportProgress(id, 0, 100, false);
  BrowserResult r = RunSubAccountList(m, changed);
  if (r.code != 0) {
    controller_.ReportFinished(id, r.code);
    return r;
  }
  // Refreshing the list counts as the first half of the progress.
  controller_.ReportProgress(id, 50, 100, changed);

  bool anyChanged = false;
  std::vector<ProgramTreeItem*> gathered;
  auto runGathered = [&]() {
    bool rangeChanged = false;
    BrowserResult ranges = RunRanges(gathered, startDay, rangeChanged);
    // Emptied even when the run failed, so that the next batch never contains sub-accounts already
    // handed to RunRanges.
    gathered.clear();
    anyChanged = anyChanged || rangeChanged;
    return ranges;
  };
  // A sub-account whose program has login screen 0 is downloaded on its own; with any
  // other value they are downloaded together.
  for (ProgramTreeItem& sub : m.children) {
    if (sub.program.deleted != 0 || sub.account.deleted != 0 || sub.account.active != 1) continue;
    gathered.push_back(&sub);
    // Two sub-accounts with screen 0 give two runs inside the loop; two with screen 3 are both
    // still gathered when it ends and share the run below it.
    if (sub.program.screen != 0) continue;
    r = runGathered();
    if (r.code != 0) {
      controller_.ReportFinished(id, r.code);
      return r;
    }
  }
  if (!gathered.empty()) {
    r = runGathered();
    if (r.code != 0) {
      controller_.ReportFinished(id, r.code);
      return r;
    }
  }
  controller_.ReportFinished(id, anyChanged ? 1 : 0);
  return {};
}

BrowserResult JobRunner::RunSubAccountList(ProgramTreeItem& item, bool& changed) {
  changed = false;
  StepContext step;
  browser().SetResponseCapture("");
  BrowserResult r = RunProgram(100, item.account, item, step);
  if (r.code != 0) return r;

  auto matches = [](const CAccountItem& a, const TextTriple& t) {
    return a.subVal == t.value && a.subName == t.name;
  };
  std::vector<ProgramTreeItem*> updatedItems;
  std::vector<CAccountItem> updated;
  for (ProgramTreeItem& sub : item.children) {
    const bool offered = std::any_of(step.found.begin(), step.found.end(),
                                     [&](const TextTriple& t) { return matches(sub.account, t); });
    const int deleted = offered ? 0 : 1;
    if (sub.account.deleted == deleted) continue;
    updatedItems.push_back(&sub);
    // The new flag is set on a copy, so the tree keeps its old state until the database write is
    // done.
    updated.push_back(sub.account);
    updated.back().deleted = deleted;
  }

  std::vector<CAccountItem> added;
  const bool hadSubAccounts = !item.children.empty();
  for (const TextTriple& t : step.found) {
    if (std::any_of(item.children.begin(), item.children.end(),
                    [&](const ProgramTreeItem& sub) { return matches(sub.account, t); }))
      continue;
    CAccountItem row;
    row.account_id = item.account.account_id;
    row.system_id = item.program.system_id;
    row.subVal = t.value;
    row.subName = t.name;
    row.aname = t.display;
    row.active = db_.GetAccParamInt64("##dnsub", 0, item.account.accitem_id) == 0 ? 1 : 0;
    row.deleted = 0;
    // The first listing inherits the activation day of the parent. Once sub-accounts exist, a
    // newcomer starts at the account's last statistics day, so it does not pull the download back
    // to the beginning.
    row.uactivedate = hadSubAccounts
                          ? GetLastStatsDay(db_, item.account.account_id, item.program.system_id)
                          : item.account.uactivedate;
    added.push_back(std::move(row));
  }
  if (updated.empty() && added.empty()) return r;

  changed = true;
  WriteAllOrNothing([&] {
    for (const CAccountItem& row : updated) UpdateAccountRow(db_, row);  // no row changed: gone
    // Taken by non-const reference because the insert puts the new accitem_id into the row, and
    // the children created below need it.
    for (CAccountItem& row : added)
      if (!InsertAccountRow(db_, row)) return false;
    return true;
  });
  // Existing children are updated through their pointers before AddChild extends the list those
  // pointers lead into.
  for (std::size_t i = 0; i < updated.size(); ++i) updatedItems[i]->account = updated[i];
  for (const CAccountItem& row : added) {
    ProgramTreeItem& sub = item.AddChild();
    sub.program = item.program;
    sub.account = row;
  }
  return {};
}

BrowserResult JobRunner::RunRanges(const std::vector<ProgramTreeItem*>& group, int startDay,
                                   bool& changed) {
  changed = false;
  ProgramTreeItem& first = *group.front();
  const std::int64_t rangeLength = GetProgram(first.account, first).rangeLength;
  // Days added to the first day of a range: a length of 7 gives 6, so a range starting on day 10
  // ends on day 16. Lengths below 2 go day by day, and the cap keeps the value within int.
  const int stepDays = rangeLength >= 2 ? static_cast<int>(std::min<std::int64_t>(rangeLength - 1, 1 << 20)) : 0;
  const bool firstHasSubAccounts = HasSubAccountMode(first);
  const bool userDefined = firstHasSubAccounts && first.program.subacc == 2;

  StepContext step;
  step.startDay = startDay;
  browser().SetResponseCapture("");
  const int today = DialectToday(dialect());

  int firstDay = 0;
  bool anyCounts = false;
  for (ProgramTreeItem* member : group) {
    const int daysBack =
        std::max(Stoi(db_.GetSysParam(member->program.system_id, "@@edback", "0")),
                 db_.ReadSettingInt(163));
    StepEntry& entry = step.entries.emplace_back(MakeStepEntry(member->account, *member));
    const int count = member->program.stype == 1 ? 1 : daysBack + 2;
    platform::JobTimes::Span span(platform::TimeCategory::kDatabase, "stored rows");
    if (!LoadStatsBefore(db_, entry.stored, 0, count, member->account.accitem_id)) return {-6, {}};

    // The user-defined program's own line keeps no rows; its sub-accounts do, and each
    // one's missing days pull the first day back like any other member's.
    const bool counts = member->account.active != 0 &&
                        !(member->program.subacc == 2 && firstHasSubAccounts && member->account.subVal.empty());
    if (!counts) continue;
    int day = 0;
    if (!entry.stored.empty()) {
      const CStatRow& newest = entry.stored.front();
      // Stored rows come newest first. With the newest on day 100 and 3 days back, the download
      // resumes at day 97, or at 96 if that row is empty, but not before startDay.
      day = std::max(newest.sDate - (newest.IsEmpty() ? 1 : 0) - daysBack, startDay);
    } else {
      day = member->account.uactivedate != 0 ? member->account.uactivedate : startDay;
    }
    day = std::max(day, member->program.sdate);
    // The group shares one download, so the member lacking the most days decides where it starts.
    firstDay = anyCounts ? std::min(firstDay, day) : day;
    anyCounts = true;
  }
  // If no member counts, the result is tomorrow, which the check below turns into today.
  firstDay = anyCounts ? std::min(firstDay, today + 1) : today + 1;

  if (userDefined && first.children.empty()) firstDay = startDay;
  if (firstDay > today || first.program.stype == 1) firstDay = today;
  if (startDay != 0) firstDay = std::max(firstDay, startDay);
  // Counts the days from firstDay through tomorrow: starting three days ago gives 5.
  const int days = rangeLength < 0 ? 1 : today - firstDay + 2;

  const std::vector<std::int64_t> ids = GroupIds(group);
  controller_.ReportProgressList(ids, 0, 100);

  BrowserResult r = RunProgram(400, first.account, first, step);
  if (r.code != 0 && r.code != -2) return r;

  for (StepEntry& entry : step.entries) {
    // The last stored row is the oldest. If it is later than firstDay, the loaded rows may not
    // cover the whole download, and the days they lack would be reported as newly earned, so the
    // rows are loaded again from firstDay.
    if (entry.stored.empty() || entry.stored.back().sDate <= firstDay) continue;
    entry.stored.clear();
    LoadStatRowsWhere(entry.stored, db_,
                      MakeIdCondition("accitem_id", entry.account.accitem_id) +
                          " AND sdate>=" + std::to_string(firstDay));
  }

  step.dfrom = firstDay;
  bool last = false;
  // With today as day 20, firstDay 10 and a length of 7, the passes are 10 to 16, 17 to 20, and
  // finally day 21 alone. That last pass, for tomorrow, is the one with last set.
  for (;;) {
    step.dto = last ? step.dfrom : std::min(step.dfrom + stepDays, today);
    r = RunSubAccountLevels(step);
    // Code -4 ends the run even in the pass for tomorrow, where other failures may be tolerated.
    if (r.code == -4) return r;
    if (r.code != 0) {
      // The pass for tomorrow may fail (a site that refuses the day), but not by a fault.
      if (!last || EndedByFault(r)) return r;
      break;
    }
    // Whether this range found a new sub-account, taken before the save gives it an id.
    const bool foundSubAccount =
        !step.entries.empty() && step.entries.back().account.accitem_id < 0;
    BrowserResult saved = SaveRangeRows(step, rangeLength);
    // The save result replaces the code and text of the latest trace record.
    if (!trace_.empty()) {
      trace_.back().time = NowSeconds();
      trace_.back().code = saved.code;
      trace_.back().text = saved.text;
    }
    if (saved.code != 0) {
      // SaveRangeRows gives -7 for a row dated outside the range. A site asked for tomorrow may
      // answer with today's rows, so in the last pass this just ends the loop.
      if (saved.code == -7 && last) break;
      return saved;
    }
    // Only days from firstDay on are added, the same days whose stored rows are subtracted after
    // the loop.
    for (StepEntry& entry : step.entries) {
      for (const CStatRow& row : entry.collected) {
        if (row.sDate < firstDay) continue;
        entry.totals.sDate = row.sDate;
        CStatRow::AddConverted(entry.totals, row, -2, -2, kAllCounters);
      }
    }
    const int savedTo = step.dto;
    step.dfrom = savedTo + 1;
    last = step.dfrom > today;

    const int done = std::min(days, step.dfrom - firstDay);
    // A negative length covers everything in one pass, and stype 1 and reportDifferences also stop
    // after the first saved range, so none of these reach the pass for tomorrow.
    const bool finish = rangeLength < 0 || first.program.stype == 1 || savedTo > today ||
                        options_.reportDifferences;
    if (userDefined) controller_.ReportProgress(first.account.accitem_id, done, days, foundSubAccount);
    if (finish) break;
    controller_.ReportProgressList(ids, done, days);
  }

  // The totals become the difference between what was downloaded and what was stored.
  std::vector<StatsReportItem> report;
  for (StepEntry& entry : step.entries) {
    const bool allStored = EntryItem(entry).program.stype == 1;
    for (const CStatRow& row : entry.stored) {
      // With stype 1 the stored row is subtracted whatever its date, because the download brings a
      // running state instead of separate days.
      if (!allStored && row.sDate < firstDay) continue;
      for (int c = 0; c < kStatCounterCount; ++c)
        entry.totals.Counter(c) = WrapSub(entry.totals.Counter(c), row.Counter(c));
    }
    // Stored 50 and downloaded 65 leave 15 and set the flag; an unchanged or lower amount does
    // not.
    if (entry.totals.totalAmt > 0) changed = true;
    report.push_back({entry.account.accitem_id, entry.totals});
  }
  controller_.ReportStats(report, 0);
  return {};
}

// Works through pairs of lines, 500 and 600, then 700 and 800, and so on: the first of a pair
// opens a level, the second runs for the entries known by then. A missing level line ends the
// levels, whereas a missing entry line is passed to the caller as an error.
BrowserResult JobRunner::RunSubAccountLevels(StepContext& step) {
  int levelLine = 500;
  int entryLine = 600;
  // Rows of the previous range must go, or they would be saved and added to the totals again.
  for (StepEntry& entry : step.entries) entry.collected.clear();
  for (;;) {
    BrowserResult r{-2, {}};
    // By index: the values of a line may append entries.
    for (std::size_t i = 0; i < step.entries.size(); ++i) {
      StepEntry& entry = step.entries[i];
      step.current = &entry;
      r = RunProgram(levelLine, entry.account, EntryItem(entry), step);
      // The next entry is tried only while the line is missing, and not beyond the first
      // sub-account.
      if (r.code != -2 || !entry.account.subVal.empty()) break;
    }
    if (r.code == -2) break;
    if (r.code != 0) return r;
    levelLine += 200;
    // Entries the values add during this level are read by the next one.
    const std::size_t count = step.entries.empty() || step.entries.front().subaccType == 2
                                  ? std::min<std::size_t>(step.entries.size(), 1)
                                  : step.entries.size();
    for (std::size_t i = 0; i < count; ++i) {
      StepEntry& entry = step.entries[i];
      step.current = &entry;
      r = RunProgram(entryLine, entry.account, EntryItem(entry), step);
      if (r.code != 0) return r;
    }
    entryLine += 200;
  }
  // Without line 500 the program cannot download statistics; a missing deeper level
  // ends the levels.
  return levelLine == 500 ? BrowserResult{-1, {}} : BrowserResult{};
}

// Replaces the stored rows of the days f to l. A plan is built for each entry first, and the
// database is written only after all entries have passed their checks, so one bad row rejects the
// whole range.
BrowserResult JobRunner::SaveRangeRows(StepContext& step, std::int64_t rangeLength) {
  platform::JobTimes::Span span(platform::TimeCategory::kDatabase, "save range");
  const int tomorrow = DialectToday(dialect()) + 1;
  // Undated rows stay, since they get their day further down.
  for (StepEntry& entry : step.entries)
    std::erase_if(entry.collected,
                  [&](const CStatRow& row) { return row.sDate != 0 && row.sDate < step.startDay; });

  int f = step.dfrom;
  int dto = step.dto;
  int l = std::min(dto, tomorrow);
  // With a negative length the rows decide the range: dates 12 and 15 make it start at 12 and end
  // tomorrow. No rows at all leave tomorrow alone, and a single undated row rejects the save.
  if (rangeLength < 0) {
    f = 0;
    bool undated = false;
    for (const StepEntry& entry : step.entries) {
      for (const CStatRow& row : entry.collected) {
        if (row.sDate == 0) undated = true;
        else if (f == 0 || row.sDate < f) f = row.sDate;
      }
    }
    if (f == 0 && !undated) f = tomorrow;
    if (undated) f = 0;
    dto = l = tomorrow;
    if (f == 0) return {-1, " *SS-f=0"};
  }
  if (dto < f) return {-1, " *SS(" + std::to_string(dto) + "<" + std::to_string(f) + ") "};
  if (l < f) return {-1, " *SS(" + std::to_string(f) + ">" + std::to_string(dto) + ") "};

  struct Plan {
    StepEntry* entry = nullptr;
    bool isNew = false;
    bool active = false;
    CAccountItem newRow;
    std::vector<CStatRow> insert;
    std::vector<int> singleDeletes;
  };
  std::vector<Plan> plans;
  const std::int64_t now = NowSeconds();
  for (StepEntry& entry : step.entries) {
    if (entry.subaccType == 2 && entry.account.subVal.empty()) continue;
    Plan& plan = plans.emplace_back();
    plan.entry = &entry;
    plan.active = entry.account.active != 0;
    // A negative id marks a sub-account found during this download. Its account and system come
    // from the first entry, and id 0 stands until the insert assigns one.
    if (entry.account.accitem_id < 0) {
      const StepEntry& firstEntry = step.entries.front();
      plan.isNew = true;
      plan.newRow = entry.account;
      plan.newRow.accitem_id = 0;
      plan.newRow.account_id = firstEntry.account.account_id;
      plan.newRow.system_id = EntryItem(firstEntry).program.system_id;
      plan.newRow.active =
          db_.GetAccParamInt64("##dnsub", 0, firstEntry.account.accitem_id) == 0 ? 1 : 0;
      plan.newRow.uactivedate =
          !entry.collected.empty() && entry.collected.front().sDate != 0 ? entry.collected.front().sDate : f;
      plan.newRow.deleted = 0;
      plan.active = plan.newRow.active != 0;
    }
    // An inactive entry keeps its stored rows, because its id stays out of the delete. If it is
    // new, its account row is still inserted.
    if (!plan.active) continue;

    std::vector<CStatRow> days;
    MakeEmptyDayRows(days, f, l, entry.account.accitem_id);
    for (CStatRow& row : entry.collected) {
      if (row.sDate != 0 && (row.sDate < f || (rangeLength >= 0 && row.sDate > dto)))
        return {-7, " *SS(sd:" + std::to_string(row.sDate) + ") "};
      if (row.sDate == 0) {
        if (rangeLength > 1) return {-1, " *SS-nod "};
        // An undated row can only belong to a single-day range, hence the check above. The date is
        // written into the collected row itself, so the totals in RunRanges don't drop it as older
        // than firstDay.
        row.sDate = f;
      }
      if (row.sDate <= l) MergeStatRowByDate(days, row, -2, -2);
    }

    std::vector<CStatRow> before;
    if (!plan.isNew && !LoadStatsBefore(db_, before, f, 2, entry.account.accitem_id)) return {-6, {}};
    // An empty row that was the newest before this range has served as end marker and is no longer
    // needed. It is removed only if another row precedes it, so the first stored row survives.
    if (before.size() == 2 && before[0].IsEmpty()) plan.singleDeletes.push_back(before[0].sDate);
    for (std::size_t i = 0; i < days.size(); ++i) {
      // Empty days are skipped, except the last of the range, which marks how far the download
      // got, and the first when nothing is stored before it. For days 10 to 14 with counts only on
      // 12, rows 12 and 14 are written, plus 10 for an entry without earlier rows.
      if (days[i].IsEmpty() && i + 1 != days.size() && !(i == 0 && before.empty())) continue;
      days[i].mtime = now;
      plan.insert.push_back(days[i]);
    }
  }

  std::size_t inserted = 0;
  std::size_t deleted = 0;
  // The order matters: new accounts are inserted first because their ids go into the rows and the
  // delete condition, and old days are deleted before their replacements go in.
  WriteAllOrNothing([&] {
    std::vector<std::int64_t> ids;
    for (Plan& plan : plans) {
      if (plan.isNew) {
        if (!InsertAccountRow(db_, plan.newRow)) return false;
        for (CStatRow& row : plan.insert) row.accitem_id = plan.newRow.accitem_id;
      }
      if (plan.active) ids.push_back(plan.isNew ? plan.newRow.accitem_id : plan.entry->account.accitem_id);
    }
    if (!ids.empty() && !DeleteStatsWhere(db_, RangeDeleteCondition(ids, f, l))) return false;
    for (const Plan& plan : plans) {
      if (!InsertStatsRows(db_, plan.insert, false)) return false;
      inserted += plan.insert.size();
    }
    for (const Plan& plan : plans) {
      const std::int64_t id = plan.isNew ? plan.newRow.accitem_id : plan.entry->account.accitem_id;
      for (int day : plan.singleDeletes) {
        if (!DeleteStatRow(db_, day, id)) return false;
        ++deleted;
      }
    }
    return true;
  });
  for (Plan& plan : plans) {
    if (!plan.isNew) continue;
    // The entry takes over the real id, so the next range treats it as stored and does not insert
    // the account again.
    plan.entry->account = plan.newRow;
    for (CStatRow& row : plan.entry->collected) row.accitem_id = plan.newRow.accitem_id;
  }
  return {0, SaveSummary(step.entries.size(), inserted, deleted)};
}

// The newest stored payout date is both the start given to the program and the limit below which
// downloaded rows are dropped, so repeated runs don't store a payout twice. step.current points to
// the local entry, which must outlive RunProgram.
BrowserResult JobRunner::RunPayouts(ProgramTreeItem& item) {
  const std::int64_t id = item.account.accitem_id;
  const int lastPayout = db_.QueryInt(PayoutMaxDateSql(id));
  StepContext step;
  StepEntry entry = MakeStepEntry(item.account, item);
  step.current = &entry;
  step.dfrom = lastPayout;
  step.dto = 0;
  step.lpDate = lastPayout;
  browser().SetResponseCapture("");
  BrowserResult r = RunProgram(1000, item.account, item, step);
  if (r.code != 0) return r;

  std::vector<CPayoutItem> rows = PreparePayoutRows(std::move(step.payouts), lastPayout, id);
  platform::JobTimes::Span span(platform::TimeCategory::kDatabase, "save payouts");
  WriteAllOrNothing([&] { return SavePayoutRows(db_, rows, false); });
  return {};
}
