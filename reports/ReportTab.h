#pragma once
// CTabReportDlg without windows: the report tab's cycle stale -> loading -> shown, its
// data worker (ReportDataThreadProc on a thread of its own, with its own connection),
// the restart flag that doubles as the worker's cancel flag, and the commands on the
// grid's rows: reset statistics since a day, delete the selected days, copy, and the
// CSV import. The page (a window) shows what this decides through ReportTabView.
//
// Everything runs on the UI thread except the worker, which only reads its request
// and hands its result to ReportTabView::Post. The destructor stops and waits for the
// worker.
#include <functional>
#include <string>
#include <vector>

#include "db/ReportData.h"
#include "reports/ReportGrid.h"
#include "reports/TabHost.h"
#include "reports/TabWorker.h"

// Menu 204's commands.
enum ReportTabCommand : int {
  kCmdResetStatsSince = 32797,
  kCmdDeleteSelectedStats = 32799,
  kCmdCopySelectedStats = 32821,
  kCmdImportCsvStats = 32865,
  kCmdResetReportColumns = 32787,
};

class ReportTabView {
 public:
  virtual ~ReportTabView() = default;
  virtual void ShowLoading(bool shown) = 0;
  // Label 1035: the display text of the selection.
  virtual void SetSelectionText(const std::string& text) = 0;
  // The grid's rows, cells or editing style changed.
  virtual void GridChanged() = 0;
  // Runs `f` later on the UI thread (never inside the call); callable from any thread.
  virtual void Post(std::function<void()> f) = 0;
};

class ReportTab {
 public:
  ReportTab(TabPageHost& host, TabDialogs& dialogs, ReportTabView& view);
  ~ReportTab();
  ReportTab(const ReportTab&) = delete;
  ReportTab& operator=(const ReportTab&) = delete;

  ReportGridModel& grid() { return grid_; }
  const ReportGridModel& grid() const { return grid_; }

  // Subdivision codes of the "Break By:" list, in its order: Day 0 ... Year 5.
  static const std::vector<std::pair<int, int>>& Subdivisions();  // (string id, code)
  int subdivision() const { return subdivision_; }
  // The "Break By:" list changed: stale, then Refresh.
  void SetSubdivision(int code);

  // Loads the report for the active view's selection, unless it is loaded.
  void Refresh();
  // The main window's staleness: the selection, period or statistics changed.
  void MarkStale() { loaded_ = false; }
  bool loaded() const { return loaded_; }
  bool loading() const { return worker_.running(); }
  int currency() const { return currency_; }
  // Sets the restart flag and waits for the worker (the main window's close).
  void StopWorker();

  // ---- commands ----
  bool IsCommandEnabled(int command) const;
  // Menu 204's "Reset Statistics Since" with the focused row's date appended.
  std::string ResetStatsMenuText() const;
  void ResetStatsSince();
  void DeleteSelectedStats();
  void CopySelectedStats(bool shift);
  // Asks for a file and imports it into the single selected custom sub-program.
  void ImportCsvStats();
  // Imports a file's text (the part after the file dialog). True when stored.
  bool ImportCsvText(const CItemDesc& item, std::string_view bytes);
  // "Reset Columns": the default layout, stale, Refresh.
  void ResetColumns();
  // The grid's selection changed: the status pane's "Last update" text.
  void OnGridSelectionChanged();

  // ---- edits of an editable report ----
  // A refused figure or a date that exists is said in a message box.
  void EditValue(int row, int logical, const std::string& text);
  void EditDate(int row, const std::string& text);

 private:
  // After an edit: a stored one reloads the account's rows; the grid is shown again.
  void Edited(ReportGridModel::EditResult result);
  void StartWorker(const TabSelection& selection, int code);
  // The result of the worker started as `generation` (older ones are dropped).
  void OnDataLoaded(ReportResult result);

  TabPageHost& host_;
  TabDialogs& dialogs_;
  ReportTabView& view_;
  ReportGridModel grid_;

  int subdivision_ = 0;
  int currency_ = -1;
  bool loaded_ = false;
  TabSelection selection_;
  std::vector<CStatRow> dayRows_;  // what the worker delivered, in date order

  TabWorker<ReportResult> worker_;
};
