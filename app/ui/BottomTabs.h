#pragma once
// The bottom tab view of the main window: the pages "Chart", "Report", "Payout" and
// "New Payouts" with their icons from bitmap 207. Each page refreshes when it becomes
// active (RefreshPage) and keeps an up-to-date flag that the frame clears when the
// selection or the period changes. The pages' own content belongs to later work; until
// then each page says what it will show.
#include <wx/notebook.h>
#include <wx/panel.h>

#include <functional>

class TabPage : public wxPanel {
 public:
  TabPage(wxWindow* parent, int id, const wxString& text);
  // Loads what the page shows for the current selection and period.
  virtual void RefreshPage();
  bool refreshed = false;
  int refreshCount = 0;
};

class CTabView : public wxNotebook {
 public:
  enum Page { kChart = 0, kReport = 1, kPayout = 2, kNewPayouts = 3, kPageCount = 4 };
  explicit CTabView(wxWindow* parent);

  TabPage* page(int index) const;
  // Clears every page's up-to-date flag.
  void MarkOutOfDate();
  // After a change of the selected page (not while it is being changed).
  std::function<void()> onPageChanged;
};
