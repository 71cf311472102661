#pragma once
// The account list's window (view mode 0): the tree grid view over the AccountList
// model, with the list's own commands and their states (offered before the frame's),
// the type-ahead search on typed characters, the header filters, and the right-click
// and context-menu key menus, which the frame opens. The item commands (ItemCommands)
// reach the frame through the hooks below; a command whose hook is not set answers
// through onNotAvailable. Its own shortcuts: Alt+Enter, Ctrl+F, Ctrl+Shift+S,
// Ctrl+Shift+E and Ctrl+Shift+T. UI thread only.
#include <wx/panel.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/FrameCommands.h"
#include "reports/TreeGridView.h"

class AccountList;
class ItemCommands;
class PropertiesCommandHost;

class AccountListWindow : public wxPanel {
 public:
  AccountListWindow(wxWindow* parent, AccountList& list);
  ~AccountListWindow() override;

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
  // "Stop Download": stops the account's running job; false when none runs.
  std::function<bool(std::int64_t)> cancelJob;
  // "Error Result": the account's job log file, "" when none, and how it is shown
  // (null: the desktop's default program).
  std::function<std::string(std::int64_t)> jobLogFile;
  std::function<void(const std::string&)> openFile;
  // "Add Custom Data": the account properties dialog.
  PropertiesCommandHost* properties = nullptr;
  // "Add Custom Data" selects a bottom page (1) afterwards.
  std::function<void(int)> selectBottomPage;

  ItemCommands& itemCommands() { return *items_; }

 private:
  void OnChar(wxKeyEvent& event);
  void OnCellRightClick(wxGridEvent& event);
  void OnLabelRightClick(wxGridEvent& event);
  void OnContextMenu(wxContextMenuEvent& event);
  void OnUpdateCommand(wxUpdateUIEvent& event);
  void OnAddProgram(wxCommandEvent& event);
  void OnProperties(wxCommandEvent& event);
  void OnItemCommand(wxCommandEvent& event);
  void OpenNameFilter();
  void FiltersChanged();
  void FollowFocus();

  class ItemHost;

  AccountList& list_;
  TreeGridView* view_;
  std::unique_ptr<ItemHost> itemHost_;
  std::unique_ptr<ItemCommands> items_;
};
