#pragma once
// The window of one campaign view (view modes 1-4), shown in place of the account list:
// the account list's tree grid view over a CCampaignsView. It handles the view's own
// commands when the frame routes them here (show/hide column 10000 + id with its check
// state, "Expand selected" 32885), the header filter of column 0, and a right click on
// the header, which the frame answers with its column menu. UI thread only.
#include <wx/panel.h>

#include <functional>
#include <memory>

#include "app/CampaignsView.h"
#include "reports/TreeGridView.h"

class CampaignsWindow : public wxPanel {
 public:
  // mode 1-4; the view is marked for a rebuild until the first Reload.
  CampaignsWindow(wxWindow* parent, int mode, CampaignsViewHost& host);

  CCampaignsView& view() { return *view_; }
  TreeGridView* gridView() { return grid_; }
  int mode() const { return view_->mode(); }

  // The account list was reloaded (or is about to drop lines): rows go until the next
  // Reload.
  void MarkDirty();
  bool reloadNeeded() const { return view_->reloadNeeded; }
  // Rebuilds the rows from the account list's lines and shows them.
  void Reload();
  // Reload when marked (the frame's reload of the visible view).
  void ReloadIfMarked();
  // Reads rows, columns and the selection from the model again.
  void RefreshFromModel();
  void SetRowHeight(int oneLine, bool compareMode);

  // Opens the header menu (columns) at a screen point.
  std::function<void(const wxPoint&)> onHeaderMenu;

 private:
  void OnColumnCommand(wxCommandEvent& event);
  void OnUpdateColumn(wxUpdateUIEvent& event);
  void OnExpandSelected(wxCommandEvent& event);
  void OnCellRightClick(wxGridEvent& event);
  void OnLabelRightClick(wxGridEvent& event);

  std::unique_ptr<CCampaignsView> view_;
  TreeGridView* grid_;
};
