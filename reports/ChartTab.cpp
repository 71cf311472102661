#include "reports/ChartTab.h"

#include <algorithm>
#include <charconv>
#include <climits>

#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/ResString.h"
#include "db/StatInfo.h"
#include "db/StatsData.h"
#include "reports/Formatting.h"

namespace {

constexpr int kSettingHitPercent = 104;
constexpr int kSettingMainCurrency = 106;
constexpr int kSettingHourOffset = 108;
constexpr int kSettingWeekType = 134;
constexpr int kTextEstimate = 296;

constexpr std::uint32_t kPiePalette[10] = {0xFF9E0142, 0xFF3288BD, 0xFFF46D43, 0xFFABDDA4, 0xFFFEE08B,
                                           0xFFD53E4F, 0xFF66C2A5, 0xFFE6F598, 0xFF5E4FA2, 0xFFFDAE61};

std::string OneDecimal(double value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("#");
}

}  // namespace

ChartTab::ChartTab(TabPageHost& host, ChartTabView& view, ChartNoteEditor& editor)
    : host_(host), view_(view), editor_(editor) {}

ChartTab::~ChartTab() { StopWorker(); }

std::vector<int> ChartTab::ValueColumns() {
  std::vector<int> out;
  for (const CStatFieldDef& f : kStatFields)
    if (f.id != 32) out.push_back(f.id);
  return out;
}

const std::vector<std::pair<int, int>>& ChartTab::Subdivisions() {
  static const std::vector<std::pair<int, int>> list = {
      {297, kChartDays},   {298, kChartWeeks},    {372, kChartHalfMonths},
      {299, kChartMonths}, {373, kChartQuarters}, {345, kChartYears}};
  return list;
}

std::uint32_t ChartTab::PieColour(int n) { return kPiePalette[((n % 10) + 10) % 10]; }

int ChartTab::WeekType() const { return GetSettingInt(host_.Settings(), kSettingWeekType, 0); }

void ChartTab::SetKind(int kind) {
  kind_ = (kind >= kChartCompareBars && kind <= kChartPies) ? kind : kChartSummaryBars;
  view_.EnableSubdivision(kind_ != kChartPies);
  loaded_ = false;
  Refresh();
}

void ChartTab::SetValueColumn(int columnId) {
  column_ = columnId;
  loaded_ = false;
  Refresh();
}

void ChartTab::SetSubdivision(int code) {
  subdivision_ = code;
  loaded_ = false;
  Refresh();
}

void ChartTab::Refresh() {
  if (loaded_) return;
  worker_.stop().store(true);
  // A running worker sees the flag, stops early and reports; its handler starts again.
  if (worker_.running()) return;
  worker_.Join();

  const int kind = kind_;
  if (kind != kChartPies) lineShown_ = kind == kChartCompareLines || kind == kChartSummaryLines;
  view_.ShowKind(kind);
  if (kind != kChartPies) view_.ShowNoData(false);

  groups_ = host_.SelectionGroups(kind == kChartSummaryBars || kind == kChartSummaryLines);
  rows_.assign(groups_.size(), {});
  std::vector<TabSelectionItem> items;
  for (const TabSelectionGroup& g : groups_) items.insert(items.end(), g.items.begin(), g.items.end());
  currency_ = GetCommonCurrency(items, GetSettingInt(host_.Settings(), kSettingMainCurrency, 0));
  const bool money = IsChartMoneyColumn(column_);
  formatterCurrency_ = money ? currency_ : -1;
  ratioBase_ = 0;
  lastKey_ = 0;
  lastText_.clear();

  shownSubdivision_ = subdivision_;
  shownWeekType_ = WeekType();
  ChartModel& chart = currentChart();
  chart.smallestStep = money ? 0.01 : 1.0;
  const int column = column_;
  chart.SetAxis(ChartXModeOf(shownSubdivision_, shownWeekType_), [this, column](double value) {
    return ChartYLabel(column, value, formatterCurrency_, ratioBase_);
  });

  if (kind == kChartPies) {
    FillPies();
    loaded_ = true;
    return;
  }
  chart.legend = kind == kChartCompareBars || kind == kChartCompareLines;
  timeLine_.Clear();
  view_.ChartChanged();
  worker_.stop().store(false);
  view_.ShowLoading(true);
  StartWorker();
}

void ChartTab::StartWorker() {
  ChartDataRequest request;
  request.folder = host_.DataFolder();
  request.keys = host_.Keys();
  for (const TabSelectionGroup& g : groups_) {
    ChartGroupRequest group;
    for (const TabSelectionItem& item : g.items) group.items.push_back(item.ToStatsItem());
    group.forecasts = g.forecasts;
    group.name = g.name;
    request.groups.push_back(std::move(group));
  }
  request.column = column_;
  request.subdivision = shownSubdivision_;
  request.currency = currency_;
  request.weekType = shownWeekType_;
  request.hitPercent = GetSettingInt(host_.Settings(), kSettingHitPercent, 0);
  request.estimateDay = host_.ForecastRateDay();
  worker_.Start([view = &view_](std::function<void()> f) { view->Post(std::move(f)); }, ChartDataThreadProc,
                std::move(request), [this](ChartDataResult result) { OnDataLoaded(std::move(result)); });
}

void ChartTab::StopWorker() { worker_.Stop(); }

void ChartTab::OnDataLoaded(ChartDataResult result) {
  if (worker_.stop().load()) {
    Refresh();
    return;
  }
  view_.ShowLoading(false);
  // A failed read shows its error box and no chart.
  if (ShowFailedRead(host_, result.status, result.errorBoxes, result.error)) {
    view_.ChartLoaded();
    return;
  }
  ratioBase_ = result.ratioBase;
  ChartModel& chart = currentChart();
  for (std::size_t i = 0; i < result.groups.size() && i < groups_.size(); ++i) {
    rows_[i] = std::move(result.groups[i].rows);
    chart.AddSeries(std::move(result.groups[i].values));
  }
  LoadNotes();
  view_.ChartLoaded();
  loaded_ = true;
}

void ChartTab::FillPies() {
  income_.Clear();
  expenses_.Clear();
  const bool money = IsChartMoneyColumn(column_);
  int n = 0;
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    const TabSelectionGroup& g = groups_[i];
    double v = StatColumnValue(g.total, column_);
    const int source = g.program.program.currency;
    if (money && source != 0) v *= GetExchangeFactor(0, 0, source);
    if (v == 0) continue;
    const std::string key = FormatInt64(static_cast<std::int64_t>(i));
    PieModel& pie = v < 0 ? expenses_ : income_;
    if (pie.AddSlice(key, g.name, PieColour(n + 1), v < 0 ? -v : v)) ++n;
  }
  const bool income = !income_.slices().empty();
  const bool expenses = !expenses_.slices().empty();
  view_.PiesChanged(income, expenses);
  view_.ShowNoData(!income && !expenses);
}

bool ChartTab::IsExpenseGroup(const TabSelectionGroup& group) const {
  if (group.items.empty()) return false;
  for (const TabSelectionItem& item : group.items) {
    // The item's top-level program line: the login's main account line.
    const std::optional<TabListLine> main = host_.FindListLine(item.info.account.account_id);
    if (!main || main->info.isMinus == 0) return false;
  }
  return true;
}

std::string ChartTab::ChartTooltip(std::uint32_t key, int what) {
  if (key == 0) return {};
  if (key == lastKey_ && kind_ != kChartPies) return lastText_;
  const std::size_t g = key >> 16;
  if (g >= groups_.size()) return {};
  const TabSelectionGroup& group = groups_[g];
  std::string text;
  CStatRow sum;
  int currency = currency_;
  if (kind_ == kChartPies) {
    sum = group.total;
    // The totals are in the line's own currency; their texts say so.
    currency = group.program.program.currency;
    const std::string sliceKey = FormatInt64(static_cast<std::int64_t>(g));
    double share = -1;
    if (const PieSlice* s = income_.FindSlice(sliceKey)) share = s->share;
    else if (const PieSlice* e = expenses_.FindSlice(sliceKey)) share = e->share;
    std::string percent = OneDecimal(share * 100) + "%";
    if (percent.size() > 3 && percent.compare(percent.size() - 3, 3, ".0%") == 0)
      percent.replace(percent.size() - 3, 3, "%");
    text = group.name + " (" + percent + ")";
  } else {
    const int mode = ChartXModeOf(shownSubdivision_, shownWeekType_);
    const int index = static_cast<int>(key & 0xFFFF);
    const int first = ChartPeriodFirstDay(mode, index);
    const int last = ChartPeriodLastDay(mode, index);
    for (const CStatRow& r : rows_[g])
      if (r.sDate >= first && r.sDate <= last) sum.Add(r, kAllCounters, false, -2, -2);
    text = shownSubdivision_ == kChartDays ? FormatDate(first, "%A, %b %d, %Y") : ChartPeriodLabel(mode, index);
  }
  if (what == kChartHoverEstimate && kind_ != kChartPies) {
    const std::vector<ChartValues>& series = currentChart().series();
    const double estimate = g < series.size() ? series[g].estimate : 0;
    text += "\r\n" + currentChart().FormatValue(estimate) + "\r\n" + LoadResString(kTextEstimate);
  } else {
    const bool expense = IsExpenseGroup(group);
    std::vector<int> columns = {column_};
    for (int c : expense ? std::vector<int>{20, 33, 21} : std::vector<int>{23, 24, 20})
      if (c != column_) columns.push_back(c);
    for (int c : columns) {
      const int index = FindStatField(c);
      if (index < 0) continue;
      const CStatFieldDef& field = kStatFields[index];
      const int caption = expense && field.altCaption != 0 ? field.altCaption : field.caption;
      std::string value;
      std::int64_t stored = 0;
      FormatStatColumn(&value, stored, c, sum, currency, false, std::nullopt, sum);
      text += "\r\n" + LoadResString(caption) + ": " + value;
    }
  }
  lastKey_ = key;
  lastText_ = text;
  return text;
}

std::string ChartTab::TimeLineTooltip(int x, int y) {
  std::vector<const CEventItem*> notes;
  for (int i : timeLine_.NotesAt(x, y)) notes.push_back(&timeLine_.items()[i].note);
  if (notes.empty()) return {};
  return TimeLineTooltipHtml(notes);
}

void ChartTab::SyncTimeLine() {
  const ChartModel& chart = currentChart();
  const ChartModel::Layout& l = chart.layout();
  const int pw = std::max(1, l.periodWidth);
  timeLine_.periodWidth = pw;
  timeLine_.xOrigin = static_cast<double>(l.xFirst) + chart.PeriodCentre() -
                      static_cast<double>(l.firstVisible) * pw - pw / 2;
}

// ---- notes ----

void ChartTab::LoadNotes() {
  timeLine_.Clear();
  std::vector<CEventItem> notes;
  if (!groups_.empty()) LoadTimeLineNotes(host_.Database(), groups_, notes);
  int lo = INT_MAX, hi = INT_MIN;
  for (const CEventItem& note : notes) {
    const int start = PeriodIndexOfDay(shownSubdivision_, note.dateFrom, shownWeekType_);
    const int end = PeriodIndexOfDay(shownSubdivision_, note.dateTo - 1, shownWeekType_) + 1;
    timeLine_.Add(note, start, end);
    lo = std::min(lo, start);
    hi = std::max(hi, end);
  }
  if (!notes.empty()) currentChart().WidenContentRange(lo, hi);
  timeLine_.LayoutLanes();
  view_.NotesChanged();
}

bool ChartTab::CanAddNotes() const {
  for (const TabSelectionGroup& g : groups_)
    if (g.program.account.accitem_id != 0) return true;
  return false;
}

ChartTab::NoteMenu ChartTab::NoteMenuAt(double x) const {
  NoteMenu menu;
  const std::vector<TimeLineItem>& items = timeLine_.items();
  menu.anyNotes = !items.empty();
  for (int i : timeLine_.ItemsInPeriod(timeLine_.PeriodAt(x))) {
    menu.edit.push_back({kCmdEditNoteBase + i, items[i].note.title});
    menu.remove.push_back({kCmdDeleteNoteBase + i, items[i].note.title});
  }
  return menu;
}

void ChartTab::RunCommand(int command) {
  const int count = static_cast<int>(timeLine_.items().size());
  if (command == kCmdAddEventNotes) {
    if (!CanAddNotes()) return;
    CEventItem note = NewTimeLineNote(GetTodayDay(GetSettingInt(host_.Settings(), kSettingHourOffset, 0)));
    if (!editor_.EditNote(note, NoteAccountChoices(groups_, note))) return;
    InsertEventRow(host_.Database(), note);
  } else if (command >= kCmdEditNoteBase && command < kCmdEditNoteBase + count) {
    CEventItem note = timeLine_.items()[command - kCmdEditNoteBase].note;
    if (!editor_.EditNote(note, NoteAccountChoices(groups_, note))) return;
    UpdateEventRow(host_.Database(), note);
  } else if (command >= kCmdDeleteNoteBase && command < kCmdDeleteNoteBase + count) {
    DeleteEventRow(host_.Database(), timeLine_.items()[command - kCmdDeleteNoteBase].note.event_id);
  } else {
    return;
  }
  LoadNotes();
}
