#pragma once
// CTabChartDlg: the "Chart" page of the main window's bottom tabs. A top line with
// "Type:" (compare or summary as bars or lines, or the income and expense pies),
// "Value:" (the statistic column) and "Break By:" (the subdivision); below it the bar
// or line chart with the time line of notes, the scroll bar shared by both and the
// zoom bar, or the two pies. Right-clicks open the notes menu (add, edit, delete).
// What the page decides lives in ChartTab; the page shows it.
//
// The frame calls RefreshChart when the page is shown, MarkStale when the selection or
// the statistics change (and when the period changes while GetChartKind() is 4, the
// pies), and StopWorker at its close.
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reports/ChartTab.h"

class ChartCtrl;
class ChartTipWindow;
class PieChartWnd;
class TimeLineCtrl;
class TimeLineScrollBar;
class wxMenu;

class TabChartPage : public wxPanel, private ChartTabView, private ChartNoteEditor {
 public:
  // The chart's plot (the framed area its bars and lines fill) keeps at least this
  // height (pixels) beside its axis labels, one lane of notes and the scroll bar: the
  // page's minimum size, which the main window's bottom pane keeps.
  static constexpr int kMinChartHeight = 150;

  // Dialog id 180. `dialogs`: null uses message boxes of the page.
  TabChartPage(wxWindow* parent, TabPageHost& host, TabDialogs* dialogs = nullptr);
  ~TabChartPage() override;

  void RefreshChart() { tab_->Refresh(); }
  void MarkStale() { tab_->MarkStale(); }
  bool loaded() const { return tab_->loaded(); }
  void StopWorker() { tab_->StopWorker(); }
  int GetChartKind() const { return tab_->GetChartKind(); }

  // The user's choices, as the buttons and lists make them.
  void SelectKind(int kind);
  void SelectValueColumn(int columnId);
  void SelectSubdivision(int code);
  // Runs a command of the notes menu (as if chosen).
  void RunCommand(int command);
  // The notes menu for a point of the page.
  std::unique_ptr<wxMenu> BuildNotesMenu(const wxPoint& at);

  ChartTab& logic() { return *tab_; }
  ChartCtrl* barChart() { return bar_; }
  ChartCtrl* lineChart() { return line_; }
  ChartCtrl* currentChart();
  PieChartWnd* incomePie() { return income_; }
  PieChartWnd* expensesPie() { return expenses_; }
  TimeLineCtrl* timeLine() { return timeLine_; }
  TimeLineScrollBar* scrollBar() { return scroll_; }
  wxSlider* zoomBar() { return zoom_; }
  wxChoice* valueList() { return value_; }
  wxChoice* breakBy() { return breakBy_; }
  wxWindow* loadingLabel() { return loading_; }
  wxWindow* noDataLabel() { return noData_; }
  wxWindow* kindButton(int kind) { return kinds_[kind]; }
  // The tooltip shown, "" when hidden.
  std::string tipText() const;

  // Replaces the note dialog (tests): true when a note was confirmed.
  std::function<bool(CEventItem& note, const std::vector<NoteAccountChoice>& choices)> noteEditor;

 private:
  // ChartTabView
  void ShowKind(int kind) override;
  void EnableSubdivision(bool enabled) override;
  void ShowLoading(bool shown) override;
  void ShowNoData(bool shown) override;
  void ChartChanged() override;
  void ChartLoaded() override;
  void NotesChanged() override;
  void PiesChanged(bool income, bool expenses) override;
  void Post(std::function<void()> f) override;
  // ChartNoteEditor
  bool EditNote(CEventItem& note, const std::vector<NoteAccountChoice>& choices) override;

  void LayoutArea();
  void PlaceLabels();
  void SyncTimeLine();
  void ShowTip(const std::string& text);
  void HideTip();

  std::unique_ptr<TabDialogs> ownDialogs_;
  TabDialogs* dialogs_ = nullptr;
  std::unique_ptr<ChartTab> tab_;
  std::array<wxBitmapToggleButton*, 5> kinds_{};
  wxChoice* value_ = nullptr;
  wxChoice* breakBy_ = nullptr;
  wxPanel* area_ = nullptr;
  ChartCtrl* bar_ = nullptr;
  ChartCtrl* line_ = nullptr;
  TimeLineCtrl* timeLine_ = nullptr;
  TimeLineScrollBar* scroll_ = nullptr;
  wxSlider* zoom_ = nullptr;
  PieChartWnd* income_ = nullptr;
  PieChartWnd* expenses_ = nullptr;
  wxPanel* loading_ = nullptr;
  wxStaticText* noData_ = nullptr;
  ChartTipWindow* tip_ = nullptr;
  bool incomeShown_ = false;
  bool expensesShown_ = false;
  wxPoint lastTipPoint_{-1, -1};
};
