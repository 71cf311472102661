#pragma once
// CTabReportDlg: the "Report" page of the main window's bottom tabs. A top line with
// "Report for:" and the selection's name, and "Break By:" with the subdivision; below
// it the report grid with its total row. Right-clicks open the row menu (reset since
// a day, delete, copy, CSV import) or, on the header, "Show Columns" and "Reset
// Columns". What the page decides lives in ReportTab; the page shows it.
//
// The frame calls RefreshReport when the page is shown, MarkStale when the selection,
// the period or the statistics changed, and at its close StopWorker and
// SaveColumnLayout (setting 146).
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include <memory>
#include <string>

#include "reports/ReportTab.h"
#include "reports/ui/CellGridView.h"

class TabReportPage : public wxPanel, private ReportTabView, private CellGridSource {
 public:
  // Dialog id 23343. `dialogs`: null uses message boxes and a file dialog of the page.
  TabReportPage(wxWindow* parent, TabPageHost& host, TabDialogs* dialogs = nullptr);
  ~TabReportPage() override;

  void RefreshReport() { tab_->Refresh(); }
  void MarkStale() { tab_->MarkStale(); }
  bool loaded() const { return tab_->loaded(); }
  void StopWorker() { tab_->StopWorker(); }
  std::string SaveColumnLayout() const { return tab_->grid().SaveColumnLayout(); }

  ReportTab& logic() { return *tab_; }
  CellGridView* gridView() { return view_; }
  wxChoice* breakBy() { return breakBy_; }
  wxWindow* loadingLabel() { return loading_; }
  // Runs a command of the row or header menu (as if chosen).
  void RunCommand(int command);

 private:
  // ReportTabView
  void ShowLoading(bool shown) override;
  void SetSelectionText(const std::string& text) override;
  void GridChanged() override;
  void Post(std::function<void()> f) override;
  // CellGridSource
  int RowCount() const override;
  int ColumnCount() const override;
  GridCell CellAt(int row, int col) const override;
  std::string ColumnLabel(int col) const override;
  int ColumnWidth(int col) const override;
  bool HasTotalRow() const override { return true; }
  bool IsEditable(int row, int col) const override;
  std::string EditText(int row, int col) const override;
  void CellEdited(int row, int col, const std::string& text) override;
  bool IsLeftAligned(int col) const override;

  void ShowRowMenu(const wxPoint& at);
  void ShowHeaderMenu(const wxPoint& at);
  void PlaceLoadingLabel();
  int LogicalAt(int col) const;

  std::unique_ptr<TabDialogs> ownDialogs_;
  std::unique_ptr<ReportTab> tab_;
  wxStaticText* selection_ = nullptr;
  wxChoice* breakBy_ = nullptr;
  wxPanel* loading_ = nullptr;
  CellGridView* view_ = nullptr;
};
