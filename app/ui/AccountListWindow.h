#pragma once
// The account list's window (view mode 0): the tree grid view over the AccountList
// model, with the list's own commands and their states (offered before the frame's),
// the type-ahead search on typed characters, the header filters, and the right-click
// and context-menu key menus, which the frame opens. UI thread only.
#include <wx/panel.h>

#include <functional>

#include "app/FrameCommands.h"
#include "reports/TreeGridView.h"

class AccountList;

class AccountListWindow : public wxPanel {
 public:
  AccountListWindow(wxWindow* parent, AccountList& list);

  TreeGridView* view() { return view_; }
  // Reads rows, columns and the selection from the model again; the grid cursor
  // follows the model's focus.
  void RefreshFromModel();
  void SetRowHeight(int oneLine, bool compareMode);

  // The frame's facts for the command states.
  std::function<FrameFacts()> facts;
  // Opens the item menu (182) or the header menu at a screen point.
  std::function<void(const wxPoint&)> onItemMenu;
  std::function<void(const wxPoint&)> onHeaderMenu;
  // "Properties" (32771).
  std::function<void()> onProperties;
  // A command whose dialog or work belongs to a later part.
  std::function<void(int)> onNotAvailable;

 private:
  void OnChar(wxKeyEvent& event);
  void OnCellRightClick(wxGridEvent& event);
  void OnLabelRightClick(wxGridEvent& event);
  void OnContextMenu(wxContextMenuEvent& event);
  void OnUpdateCommand(wxUpdateUIEvent& event);
  void OnAddProgram(wxCommandEvent& event);
  void OnProperties(wxCommandEvent& event);
  void OnLaterCommand(wxCommandEvent& event);
  void FiltersChanged();
  void FollowFocus();

  AccountList& list_;
  TreeGridView* view_;
};
