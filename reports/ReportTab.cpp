/*
 * Runs one report from selection to grid and carries out the commands on its rows. Refresh takes
 * the selection, clears the grid and starts a worker; the result is posted back to the UI thread,
 * where OnDataLoaded fills the grid and sets loaded_. While loaded_ is set, Refresh does nothing,
 * so whatever makes the rows outdated has to clear it first. The worker's stop flag cancels a
 * running load and also tells OnDataLoaded to start over. Edits go through the grid model, which
 * stores them, and end in Edited.
 */
#include "reports/ReportTab.h"

#include <algorithm>
#include <chrono>

#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/ResString.h"
#include "db/SqlText.h"
#include "db/StatInfo.h"
#include "db/StatsData.h"
#include "db/TextUtil.h"
#include "reports/Formatting.h"
#include "reports/ReportCsv.h"

namespace {

constexpr int kSettingHitPercent = 104;
constexpr int kSettingMainCurrency = 106;
constexpr int kSettingWeekType = 134;

std::string JoinIds(const std::vector<CItemDesc>& items) {
  std::vector<std::int64_t> ids;
  for (const CItemDesc& item : items) ids.push_back(item.account.accitem_id);
  return JoinItemIds(ids);
}

}  // namespace

// Returns -1 for no items. Currencies 2 and 2 give 2; currencies 2 and 5 with main currency 1 give
// 1.
int GetCommonCurrency(const std::vector<TabSelectionItem>& items, int mainCurrency) {
  if (items.empty()) return -1;
  const int first = items.front().info.program.currency;
  for (const TabSelectionItem& item : items)
    if (item.info.program.currency != first) return mainCurrency;
  return first;
}

ReportTab::ReportTab(TabPageHost& host, TabDialogs& dialogs, ReportTabView& view)
    : host_(host), dialogs_(dialogs), view_(view) {}

// The worker's completion captures this, so the thread has to end before the members go.
ReportTab::~ReportTab() { StopWorker(); }

const std::vector<std::pair<int, int>>& ReportTab::Subdivisions() {
  static const std::vector<std::pair<int, int>> list = {
      {297, kReportDays},   {298, kReportWeeks},    {372, kReportHalfMonths},
      {299, kReportMonths}, {373, kReportQuarters}, {345, kReportYears}};
  return list;
}

void ReportTab::SetSubdivision(int code) {
  subdivision_ = code;
  loaded_ = false;
  Refresh();
}

void ReportTab::Refresh() {
  if (loaded_) return;
  // The selection and subdivision_ are read only after the running check below, so several changes
  // during one load end in a single restart with the latest values.
  worker_.stop().store(true);
  // A running worker sees the flag, stops early and reports; its handler starts again.
  if (worker_.running()) return;
  worker_.Join();
  const int code = subdivision_;
  grid_.Clear();
  selection_ = host_.ActiveSelection();
  currency_ = GetCommonCurrency(selection_.items,
                                GetSettingInt(host_.Settings(), kSettingMainCurrency, 0));
  grid_.currency = currency_;
  // Editing stays off while rows are loading; OnDataLoaded decides it anew.
  grid_.editable = false;
  std::string text;
  if (!selection_.items.empty()) {
    // Has to come before the start: with the flag still up, OnDataLoaded would drop the result and
    // load again.
    worker_.stop().store(false);
    view_.ShowLoading(true);
    StartWorker(selection_, code);
    text = selection_.name;
  }
  view_.SetSelectionText(text);
  view_.GridChanged();
}

void ReportTab::StartWorker(const TabSelection& selection, int code) {
  // Settings are read here on the UI thread and the request is moved into the worker, which
  // therefore needs neither host_ nor this object's members.
  ReportRequest request;
  request.folder = host_.DataFolder();
  request.keys = host_.Keys();
  for (const TabSelectionItem& item : selection.items) request.items.push_back(item.ToStatsItem());
  request.currency = currency_;
  request.grouping = code;
  request.weekType = GetSettingInt(host_.Settings(), kSettingWeekType, 0);
  request.hitPercent = GetSettingInt(host_.Settings(), kSettingHitPercent, 0);
  worker_.Start([view = &view_](std::function<void()> f) { view->Post(std::move(f)); }, ReportDataThreadProc,
                std::move(request), [this](ReportResult result) { OnDataLoaded(std::move(result)); });
}

void ReportTab::StopWorker() { worker_.Stop(); }

void ReportTab::OnDataLoaded(ReportResult result) {
  // The flag went up after this load began, so its rows may belong to an earlier selection or
  // subdivision and are dropped unread.
  if (worker_.stop().load()) {
    Refresh();
    return;
  }
  view_.ShowLoading(false);
  // A failed read shows its error box and no report.
  if (ShowFailedRead(host_, result.status, result.errorBoxes, result.error)) {
    // loaded_ stays false, so the next Refresh tries again; the grid is still empty from the Clear
    // in Refresh.
    view_.GridChanged();
    return;
  }
  // With several items a row is a sum that belongs to no single program, so the ids stay unset and
  // the grid stays read-only.
  if (selection_.items.size() == 1) {
    const CItemDesc& item = selection_.items.front().info;
    grid_.accitemId = item.account.accitem_id;
    grid_.accountId = item.account.account_id;
    // A custom sub-program: a parent program and no download program.
    grid_.editable = item.program.psystem_id != 0 && item.program.engine_id == 0 &&
                     subdivision_ == kReportDays;
  }
  // Kept in ascending date order beside the grid's newest-first rows, for the lookup in
  // OnGridSelectionChanged.
  dayRows_ = std::move(result.rows);
  grid_.SetRows(dayRows_);
  if (grid_.editable) grid_.AddEntryRow();
  loaded_ = true;
  view_.GridChanged();
}

// ---- commands ----

bool ReportTab::IsCommandEnabled(int command) const {
  // Needed by the commands that work on the host's list selection; copying and the column reset
  // use the grid alone.
  const bool listShown = host_.ViewMode() == 0;
  switch (command) {
    case kCmdResetStatsSince:
      return listShown && grid_.HasDate(grid_.focus);
    case kCmdDeleteSelectedStats:
      // A row of a coarser report stands for a whole period, while the delete matches exact sdate
      // values, so it is limited to the day report.
      return listShown && subdivision_ == kReportDays && !grid_.selection.empty();
    case kCmdCopySelectedStats:
      return !grid_.selection.empty();
    case kCmdImportCsvStats:
      return listShown;
    case kCmdResetReportColumns:
      return true;
    default:
      return false;
  }
}

std::string ReportTab::ResetStatsMenuText() const {
  std::string text = LoadResString(kCmdResetStatsSince);
  if (grid_.HasDate(grid_.focus)) text += " " + grid_.DateText(grid_.focus);
  return text;
}

void ReportTab::ResetStatsSince() {
  if (!grid_.HasDate(grid_.focus)) return;
  const int day = grid_.DayOf(grid_.focus);
  const std::vector<CItemDesc> items = host_.SelectedListItems();
  if (items.empty()) return;
  const std::string sql = std::string("DELETE FROM ") + "stats" + " WHERE " + "accitem_id" + " IN" +
                          "(" + JoinIds(items) + ")" + " AND " + "sdate>=" + FormatInt64(day);
  host_.Database().Execute(sql);
  // The delete has no upper date limit and can reach many rows, so the report is loaded afresh
  // instead of being trimmed.
  loaded_ = false;
  Refresh();
  host_.RefreshAccountList(true, true, true, 0);
}

void ReportTab::DeleteSelectedStats() {
  std::string days;
  for (int row : grid_.selection) {
    // The entry row has no date. If it is the only row selected, days stays empty and no question
    // is asked. Days 45010 and 45012 give "45010,45012".
    if (!grid_.HasDate(row)) continue;
    if (!days.empty()) days += ",";
    days += FormatInt64(grid_.DayOf(row));
  }
  if (days.empty()) return;
  if (!dialogs_.AskYesNo(LoadResString(61250))) return;
  const std::vector<CItemDesc> items = host_.SelectedListItems();
  if (items.empty()) return;
  const std::string sql = std::string("DELETE FROM ") + "stats" + " WHERE " + "accitem_id" + " IN" +
                          "(" + JoinIds(items) + ")" + " AND " + "sdate" + " IN" + "(" + days + ")";
  if (!host_.Database().Execute(sql)) return;
  // RemoveRows takes its list by value, so it works on a copy even though the selection belongs to
  // the same grid. No reload is needed, and loaded_ stays set.
  grid_.RemoveRows(grid_.selection);
  view_.GridChanged();
  host_.RefreshAccountList(false, true, true, 0);
}

void ReportTab::CopySelectedStats(bool shift) {
  host_.CopyTextToClipboard(grid_.BuildCopyText(shift, shift ? ',' : '\t'));
}

void ReportTab::ImportCsvStats() {
  const std::vector<CItemDesc> items = host_.SelectedListItems();
  if (items.size() != 1 || items.front().program.engine_id != 0) {
    dialogs_.ShowMessage(LoadResString(334), LoadResString(61207), TabDialogs::Icon::Error);
    return;
  }
  const std::optional<std::string> path = dialogs_.ChooseOpenFile(LoadResString(336));
  if (!path) return;
  std::string bytes;
  if (ReadFileToString(bytes, *path) != 0) return;
  ImportCsvText(items.front(), bytes);
}

// Adds the file's figures to the stored ones, so importing a file twice counts it twice. With 10
// stored on day 45001 and a file holding 5 for 45001 and 2 for 45003, the range is 45001 to 45003:
// day 45001 becomes 15, 45003 gets 2, and a stored day 45002 is written back with its figures
// unchanged.
bool ReportTab::ImportCsvText(const CItemDesc& item, std::string_view bytes) {
  std::vector<CStatRow> parsed;
  std::string error;
  if (!ParseReportCsv(parsed, bytes, currency_, error)) {
    dialogs_.ShowMessage(error, LoadResString(57344), TabDialogs::Icon::Error);
    return false;
  }
  if (parsed.empty()) return false;
  // The range comes from a scan, so the file's lines may be in any date order.
  int first = parsed.front().sDate, last = first;
  for (const CStatRow& r : parsed) {
    first = std::min(first, static_cast<int>(r.sDate));
    last = std::max(last, static_cast<int>(r.sDate));
  }
  const std::int64_t id = item.account.accitem_id;
  CStatsData& db = host_.Database();
  // The stored rows as they are (no share, no estimate, no running totals): they are
  // written back with the file's values added.
  std::vector<CStatRow> rows;
  StatsLoad load;
  load.first = first;
  load.last = last;
  load.accitemId = id;
  if (LoadStats(db, rows, load) < 0) return false;
  AddStatRows(rows, parsed, kAllCounters, -2, -2);
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(CurrentTime().time_since_epoch()).count();
  for (CStatRow& r : rows) {
    // Applies to every row in the range, including stored days the file does not name. Rows from
    // the file get their item id here, as the parser is not told the item.
    r.mtime = now;
    r.accitem_id = id;
  }
  // Has to match the item and days loaded above: the merged rows replace what this selects, so a
  // wider range would lose stored days that were never loaded.
  const std::string condition = MakeIdCondition("accitem_id", id) + " AND " + "sdate>=" +
                                FormatInt64(first) + " AND " + "sdate<=" + FormatInt64(last);
  if (!ReplaceStatsRows(db, rows, condition, true)) return false;
  loaded_ = false;
  Refresh();
  host_.RefreshAccountList(false, true, false, item.account.account_id);
  dialogs_.ShowMessage(LoadResString(335), LoadResString(57344), TabDialogs::Icon::Information);
  return true;
}

void ReportTab::ResetColumns() {
  grid_.ApplyColumnLayout({});
  loaded_ = false;
  Refresh();
}

void ReportTab::OnGridSelectionChanged() {
  // Cleared first, so each early return below leaves the pane empty.
  host_.SetStatusPaneText({});
  if (subdivision_ != kReportDays || grid_.selection.size() != 1) return;
  const int row = grid_.selection.front();
  if (!grid_.HasDate(row)) return;
  // Searched by date because grid rows and dayRows_ run in opposite orders: with three days and an
  // entry row, the newest day is grid row 1 but index 2 here.
  const int index = FindStatRowByDate(dayRows_, grid_.DayOf(row));
  if (index < 0 || dayRows_[static_cast<std::size_t>(index)].mtime <= 0) return;
  host_.SetStatusPaneText(FormatTextArgs(
      LoadResString(357), {FormatLocalDateTime(dayRows_[static_cast<std::size_t>(index)].mtime)}));
}

// ---- edits ----

void ReportTab::EditValue(int row, int logical, const std::string& text) {
  const ReportGridModel::EditResult result = grid_.EditValue(host_.Database(), row, logical, text);
  if (result == ReportGridModel::EditResult::Refused)
    ShowNotAFigure(dialogs_, text, ReportGridModel::IsMoneyColumn(logical));
  Edited(result);
}

void ReportTab::EditDate(int row, const std::string& text) {
  std::string date;
  const ReportGridModel::EditResult result = grid_.EditDate(host_.Database(), row, text, &date);
  if (result == ReportGridModel::EditResult::Refused) ShowRefusal(dialogs_, DateTextError(text));
  if (result == ReportGridModel::EditResult::Duplicate)
    dialogs_.ShowMessage(FormatTextArgs(LoadResString(150), {date}), LoadResString(61207), TabDialogs::Icon::Error);
  Edited(result);
}

void ReportTab::Edited(ReportGridModel::EditResult result) {
  // Only Saved means the database changed; Kept lives in the entry row alone. The grid is redrawn
  // for every result, so a refused cell shows its old value again.
  if (result == ReportGridModel::EditResult::Saved) host_.RefreshAccountList(false, false, false, grid_.accountId);
  view_.GridChanged();
}
