#pragma once
// CTabChartDlg without windows: the chart tab's kinds (compare or summary as bars or
// lines, or the income and expense pies), its value column and subdivision, the cycle
// stale -> loading -> shown with the data worker (ChartDataThreadProc on a thread of
// its own, its own connection) and the stop flag that restarts a load, the series
// handed to the bar or line chart, the pies of the main window's period, the
// tooltips, and the time line's notes with their add, edit and delete commands. The
// page (reports/ui/TabChartPage) shows what this decides through ChartTabView.
//
// Everything runs on the UI thread except the worker, which works on a copy of its
// request and hands its result to ChartTabView::Post. The destructor stops and waits
// for the worker.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "reports/ChartModel.h"
#include "reports/ChartSeries.h"
#include "reports/PieModel.h"
#include "reports/TabHost.h"
#include "reports/TabWorker.h"
#include "reports/TimeLine.h"

// Chart kinds (the "Type:" buttons).
enum ChartKindCode : int {
  kChartCompareBars = 0,
  kChartCompareLines = 1,
  kChartSummaryBars = 2,
  kChartSummaryLines = 3,
  kChartPies = 4,
};

// Menu 240's commands; 45000 + i edits note i, 46000 + i deletes it.
enum ChartTabCommand : int {
  kCmdAddEventNotes = 32860,
  kCmdEditNotePlaceholder = 32862,
  kCmdDeleteNotePlaceholder = 32864,
  kCmdEditNoteBase = 45000,
  kCmdDeleteNoteBase = 46000,
};

// What a hover report of a chart carries: the value (1) or the estimate (2).
inline constexpr int kChartHoverValue = 1;
inline constexpr int kChartHoverEstimate = 2;
// A hover key: series << 16 | (period index & 0xFFFF); a pie slice: key << 16 | 1.
constexpr std::uint32_t ChartHoverKey(int series, int index) {
  return (static_cast<std::uint32_t>(series) << 16) | (static_cast<std::uint32_t>(index) & 0xFFFFu);
}

class ChartTabView {
 public:
  virtual ~ChartTabView() = default;
  // Kinds 0-3: the bar (0, 2) or line (1, 3) chart with the time line and its scroll and
  // zoom bars, the pies hidden; kind 4: the charts, the time line and the bars hidden.
  virtual void ShowKind(int kind) = 0;
  virtual void EnableSubdivision(bool enabled) = 0;
  virtual void ShowLoading(bool shown) = 0;
  // "Please select programs with nonzero values".
  virtual void ShowNoData(bool shown) = 0;
  // The current chart's axis or series changed: render it again.
  virtual void ChartChanged() = 0;
  // A load reached the current chart: the zoom bar's range, the scroll bar, and the
  // newest data scrolled into view.
  virtual void ChartLoaded() = 0;
  // The notes were loaded again: lay the time line and the charts out.
  virtual void NotesChanged() = 0;
  // The pies were filled: which of them hold slices.
  virtual void PiesChanged(bool income, bool expenses) = 0;
  // Runs `f` later on the UI thread (never inside the call); callable from any thread.
  virtual void Post(std::function<void()> f) = 0;
};

// The note editor (CTimeLineEditDlg): true when the user confirmed a valid note, which
// is then in `note`.
class ChartNoteEditor {
 public:
  virtual ~ChartNoteEditor() = default;
  virtual bool EditNote(CEventItem& note, const std::vector<NoteAccountChoice>& choices) = 0;
};

class ChartTab {
 public:
  ChartTab(TabPageHost& host, ChartTabView& view, ChartNoteEditor& editor);
  ~ChartTab();
  ChartTab(const ChartTab&) = delete;
  ChartTab& operator=(const ChartTab&) = delete;

  // The "Value:" list: every statistic column but $/Sale (32), in table order.
  static std::vector<int> ValueColumns();
  // The "Break By:" list: (string id, subdivision code).
  static const std::vector<std::pair<int, int>>& Subdivisions();
  // The pies' colours; the n-th slice added (n = 1, 2, ...) takes entry n mod 10.
  static std::uint32_t PieColour(int n);

  int GetChartKind() const { return kind_; }
  int valueColumn() const { return column_; }
  int subdivision() const { return subdivision_; }
  // The user's choices: each makes the tab stale and refreshes it.
  void SetKind(int kind);
  void SetValueColumn(int columnId);
  void SetSubdivision(int code);

  // Loads the chart for the active view's selection, unless it is loaded.
  void Refresh();
  // The main window's staleness: the selection or the statistics changed (or, while
  // the pies are shown, the period).
  void MarkStale() { loaded_ = false; }
  bool loaded() const { return loaded_; }
  bool loading() const { return worker_.running(); }
  // Sets the stop flag and waits for the worker (the main window's close).
  void StopWorker();

  ChartModel& barChart() { return bar_; }
  ChartModel& lineChart() { return line_; }
  ChartModel& currentChart() { return lineShown_ ? line_ : bar_; }
  bool lineShown() const { return lineShown_; }
  PieModel& incomePie() { return income_; }
  PieModel& expensesPie() { return expenses_; }
  TimeLineModel& timeLine() { return timeLine_; }

  const std::vector<TabSelectionGroup>& groups() const { return groups_; }
  const std::vector<std::vector<CStatRow>>& groupRows() const { return rows_; }
  int currency() const { return currency_; }
  int formatterCurrency() const { return formatterCurrency_; }
  double ratioBase() const { return ratioBase_; }

  // The chart's tooltip for a hover key (0: none, an empty text hides the tip).
  std::string ChartTooltip(std::uint32_t key, int what);
  // The time line's tooltip at a point of the time line (empty: no note there).
  std::string TimeLineTooltip(int x, int y);
  // Gives the time line the current chart's period width and x of period 0.
  void SyncTimeLine();

  // ---- notes ----
  // Loads the notes of the groups' accounts into the time line.
  void LoadNotes();
  // "Add event notes" is enabled: some group has a program.
  bool CanAddNotes() const;
  struct NoteMenu {
    bool anyNotes = false;
    std::vector<std::pair<int, std::string>> edit;    // (command, title)
    std::vector<std::pair<int, std::string>> remove;  // (command, title)
  };
  // Menu 240 for a click at x (tab coordinates): the notes over that period.
  NoteMenu NoteMenuAt(double x) const;
  // Runs 32860, 45000 + i or 46000 + i.
  void RunCommand(int command);

 private:
  void StartWorker();
  void OnDataLoaded(ChartDataResult result);
  void FillPies();
  int WeekType() const;
  bool IsExpenseGroup(const TabSelectionGroup& group) const;

  TabPageHost& host_;
  ChartTabView& view_;
  ChartNoteEditor& editor_;

  int kind_ = kChartCompareBars;
  int column_ = 20;
  int subdivision_ = kChartDays;
  int shownSubdivision_ = kChartDays;  // the subdivision of the shown series and notes
  int shownWeekType_ = 0;
  bool lineShown_ = false;
  int currency_ = -1;
  int formatterCurrency_ = -1;
  double ratioBase_ = 0;
  bool loaded_ = false;

  ChartModel bar_{ChartKind::Bar};
  ChartModel line_{ChartKind::Line};
  PieModel income_;
  PieModel expenses_;
  TimeLineModel timeLine_;

  std::vector<TabSelectionGroup> groups_;
  std::vector<std::vector<CStatRow>> rows_;  // per group: its day rows, chart currency
  std::uint32_t lastKey_ = 0;
  std::string lastText_;

  TabWorker<ChartDataResult> worker_;
};
