#pragma once
// The main window's menus, built from the command ids (app/CommandIds.h) with their
// English texts from the string table: the menu bar (menu 128), the account item menu
// (182), the tray menu (191), the mobile button's (215), the exporter button's (242)
// and the group tab's (241); the column menus filled from a view's columns; the group
// items 40000 + i; and the keys that have no menu item.
#include <wx/accel.h>
#include <wx/menu.h>

#include <string>
#include <utility>
#include <vector>

class TreeGridModel;

// The text of a command or menu title (its string id), with an accelerator label.
wxString MenuText(int id, const char* accelerator = nullptr);

struct MainMenus {
  wxMenuBar* bar = nullptr;
  wxMenu* program = nullptr;        // "Affiliate Program"
  wxMenu* view = nullptr;           // the View menu (also the header's pop-up)
  wxMenu* showColumns = nullptr;    // filled by FillColumnMenu
  wxMenu* compareColumns = nullptr; // "Set All", "Clear All", then FillCompareMenu
  wxMenu* addToGroup = nullptr;     // "Add Selected Programs to"
};
MainMenus BuildMainMenuBar();

// The View menu: the bars, "Show Columns", "Compare Columns", "Reset Columns", "Full
// Screen" (also the header's pop-up menu).
wxMenu* BuildViewMenu(wxMenu** showColumns, wxMenu** compareColumns);
wxMenu* BuildItemMenu(wxMenu** addToGroup);  // 182
wxMenu* BuildTrayMenu();                     // 191
wxMenu* BuildMobileMenu();                   // 215
wxMenu* BuildExporterMenu();                 // 242
wxMenu* BuildGroupTabMenu();                 // 241

// The columns of a view: 10000 + id, checked when shown.
void FillColumnMenu(wxMenu* menu, const TreeGridModel& columns);
// "Set All", "Clear All", then the statistic columns: 10100 + id, checked by flag.
void FillCompareMenu(wxMenu* menu, const TreeGridModel& columns);
// The user's groups as (command, name); the active group's item disabled; without
// groups the disabled item 40000 "No Groups Defined". Names are escaped for mnemonics.
void FillGroupMenu(wxMenu* menu, const std::vector<std::pair<int, std::string>>& groups,
                   int activeCommand);

// Keys without a menu item: select same login/password, item counts.
wxAcceleratorTable MainAccelerators();
