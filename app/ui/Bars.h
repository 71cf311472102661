#pragma once
// The analyze bar of the main window as a panel for its docking pane: the choice of
// the main view and "Refresh". It reports the user's choices. (The period and compare
// bars are reports/ui/PeriodBarPanels.h.)
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/panel.h>

#include <functional>

class AnalyzeBar : public wxPanel {
 public:
  enum { kViewChoice = 1078, kRefresh = 1079 };
  explicit AnalyzeBar(wxWindow* parent);
  void SetViewMode(int mode);
  // The emphasised font after a download whose figures were not reloaded.
  void SetRefreshEmphasis(bool on);
  std::function<void(int mode)> onView;
  std::function<void()> onRefresh;

 private:
  wxChoice* views_;
  wxButton* refresh_;
};
