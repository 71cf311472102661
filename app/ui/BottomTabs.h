#pragma once
// The bottom tab view of the main window: the pages "Chart", "Report", "Payout" and
// "New Payouts" with their icons from bitmap 207, the pages of reports/ui over the
// frame's TabPageHost.
//
// RefreshShown loads the shown page (the payout page brings the new-payouts page
// along, BottomPagesToRefresh); a page that is up to date does nothing. MarkOutOfDate
// makes every page load again on its next refresh: the frame calls it when the
// selection, the period or the statistics change.
#include <wx/notebook.h>
#include <wx/panel.h>

#include <functional>

#include "app/FrameTabs.h"

class TabChartPage;
class TabPageHost;
class TabPayoutIncPage;
class TabPayoutPage;
class TabReportPage;

class CTabView : public wxNotebook {
 public:
  enum Page { kChart = kPageChart, kReport = kPageReport, kPayout = kPagePayout,
              kNewPayouts = kPageNewPayouts, kPageCount = kBottomPageCount };
  CTabView(wxWindow* parent, TabPageHost& host);

  TabChartPage* chartPage() const { return chart_; }
  TabReportPage* reportPage() const { return report_; }
  TabPayoutPage* payoutPage() const { return payout_; }
  TabPayoutIncPage* newPayoutsPage() const { return newPayouts_; }

  void MarkOutOfDate();
  void RefreshShown();
  // The pages' workers end (the frame's close).
  void StopWorkers();
  // After a change of the selected page (not while it is being changed).
  std::function<void()> onPageChanged;

 private:
  TabChartPage* chart_ = nullptr;
  TabReportPage* report_ = nullptr;
  TabPayoutPage* payout_ = nullptr;
  TabPayoutIncPage* newPayouts_ = nullptr;
};
