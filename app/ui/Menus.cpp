/*
 * Builds the main window's menus and refills the ones that change while the program runs.
 * BuildMainMenuBar assembles the bar and returns, beside it, pointers to the submenus that start
 * empty or with a placeholder. The Fill functions later empty such a menu and fill it again from a
 * view's columns or the user's groups, so the menu object stays the same while its items are
 * replaced. Labels come from the string table through MenuText, except for the column and group
 * names, which are passed in. A menu attached to a parent is deleted by it; a pop-up returned
 * alone belongs to the caller.
 */
#include "app/ui/Menus.h"

#include <wx/control.h>

#include "app/CommandIds.h"
#include "db/ResString.h"
#include "reports/TreeGrid.h"

namespace {

// A string id and no command: it goes only to MenuText, while the item that shows it carries the
// id of kGroupFirst.
constexpr int kTextNoGroups = 158;

void Item(wxMenu* menu, int id, const char* accelerator = nullptr) {
  menu->Append(MenuIdOf(id), MenuText(id, accelerator));
}
void Check(wxMenu* menu, int id) { menu->AppendCheckItem(MenuIdOf(id), MenuText(id)); }

// Position 0 is taken each time because the rest move up. Destroy also deletes the item and any
// submenu, where Remove would leave it to the caller, so no pointer to an old item may be kept
// across a refill.
void RemoveAll(wxMenu* menu) {
  while (menu->GetMenuItemCount() > 0) menu->Destroy(menu->FindItemByPosition(0));
}

// The account list's item commands, shared by the menu bar's "Affiliate Program" and
// the item menu.
void AppendItemCommands(wxMenu* menu, wxMenu** addToGroup, bool withShortcuts) {
  Item(menu, cmd::kProperties, withShortcuts ? "Alt+Enter" : nullptr);
  Item(menu, cmd::kAddProgram);
  Item(menu, cmd::kAddCustomData);
  menu->AppendSeparator();
  Item(menu, cmd::kResetStatistics);
  Item(menu, cmd::kDeleteProgram);
  menu->AppendSeparator();
  Item(menu, cmd::kOpenInIe);
  Item(menu, cmd::kOpenInBrowser);
  Item(menu, cmd::kDownloadNow);
  Item(menu, cmd::kStopDownload);
  Item(menu, cmd::kErrorResult);
  Item(menu, cmd::kReportBroken);
  menu->AppendSeparator();
  auto* group = new wxMenu;
  auto* add = new wxMenu;
  // A placeholder that keeps the submenu from being empty; the first FillGroupMenu on it removes
  // it.
  add->Append(MenuIdOf(cmd::kGroupAddPlace), "GRP_ADD_PLACE");
  group->AppendSubMenu(add, MenuText(cmd::kMenuAddToGroup));
  Item(group, cmd::kRemoveFromGroup);
  menu->AppendSubMenu(group, MenuText(cmd::kMenuGroup));
  menu->AppendSeparator();
  Item(menu, cmd::kCopyStats);
  Item(menu, cmd::kCopyDailyStats);
  // Null is allowed here: a caller that never fills the group submenu need not ask for it.
  if (addToGroup) *addToGroup = add;
}

}  // namespace

// A missing string shows as its number, so id 158 without a text gives "#158" and the item is
// still usable. What follows the tab is more than a label: wx reads it as the item's shortcut.
wxString MenuText(int id, const char* accelerator) {
  std::string text = LoadResString(id);
  if (text.empty()) text = "#" + std::to_string(id);
  wxString label = wxString::FromUTF8(text);
  if (accelerator) label << "\t" << accelerator;
  return label;
}

MainMenus BuildMainMenuBar() {
  MainMenus m;
  m.bar = new wxMenuBar;

  auto* file = new wxMenu;
  Item(file, cmd::kImportAccounts);
  file->AppendSeparator();
  Item(file, cmd::kBackupStats);
  Item(file, cmd::kRestoreStats);
  file->AppendSeparator();
  Item(file, cmd::kPrint);
  Item(file, cmd::kPrintPreview);
  Item(file, cmd::kPrintSetup);
  file->AppendSeparator();
  Item(file, cmd::kAppExit);
  m.bar->Append(file, MenuText(cmd::kMenuFile));

  // The bar owns this menu and its submenus, so the pointers in MainMenus are valid only as long
  // as the bar is.
  m.program = new wxMenu;
  AppendItemCommands(m.program, &m.addToGroup, true);
  m.bar->Append(m.program, MenuText(cmd::kMenuProgram));

  m.view = BuildViewMenu(&m.showColumns, &m.compareColumns);
  m.bar->Append(m.view, MenuText(cmd::kMenuView));

  auto* stats = new wxMenu;
  Item(stats, cmd::kStartDownload);
  Item(stats, cmd::kStop);
  stats->AppendSeparator();
  Item(stats, cmd::kRefreshAll);
  stats->AppendSeparator();
  Item(stats, cmd::kSyncNow);
  Item(stats, cmd::kSyncSelected);
  m.bar->Append(stats, MenuText(cmd::kMenuDownload));

  auto* tools = new wxMenu;
  Item(tools, cmd::kOptions);
  Item(tools, cmd::kMobileOptions);
  tools->AppendSeparator();
  Item(tools, cmd::kCheckForUpdate);
  m.bar->Append(tools, MenuText(cmd::kMenuTools));

  auto* help = new wxMenu;
  Item(help, cmd::kHelp, "F1");
  help->AppendSeparator();
  Item(help, cmd::kAppAbout);
  m.bar->Append(help, MenuText(cmd::kMenuHelp));
  return m;
}

// Both out pointers are written without a check, so neither may be null. The two submenus come
// back empty and need FillColumnMenu and FillCompareMenu before they show anything.
wxMenu* BuildViewMenu(wxMenu** showColumns, wxMenu** compareColumns) {
  auto* view = new wxMenu;
  Check(view, cmd::kPeriodBar);
  Check(view, cmd::kCompareBar);
  Check(view, cmd::kAnalyzeBar);
  Check(view, cmd::kStatusBar);
  Check(view, cmd::kGroupTab);
  view->AppendSeparator();
  *showColumns = new wxMenu;
  // Appended with an id of its own, so this entry can be addressed by command; AppendSubMenu below
  // gives its entry a generated id.
  view->Append(MenuIdOf(cmd::kShowColumns), MenuText(cmd::kShowColumns), *showColumns);
  *compareColumns = new wxMenu;
  view->AppendSubMenu(*compareColumns, MenuText(cmd::kMenuCompareColumns));
  Item(view, cmd::kResetColumns);
  view->AppendSeparator();
  Item(view, cmd::kFullScreen, "F11");
  return view;
}

// Each call makes a new menu with its own group submenu, which has to be filled separately from
// the one in the menu bar.
wxMenu* BuildItemMenu(wxMenu** addToGroup) {
  auto* menu = new wxMenu;
  AppendItemCommands(menu, addToGroup, false);
  menu->AppendSeparator();
  Item(menu, cmd::kFullScreen);
  return menu;
}

wxMenu* BuildTrayMenu() {
  auto* menu = new wxMenu;
  Item(menu, cmd::kTrayOpen);
  Item(menu, cmd::kTrayExit);
  return menu;
}

wxMenu* BuildMobileMenu() {
  auto* menu = new wxMenu;
  Item(menu, cmd::kSyncNow);
  Item(menu, cmd::kMobileOptions);
  return menu;
}

wxMenu* BuildExporterMenu() {
  auto* menu = new wxMenu;
  Item(menu, cmd::kSyncSelected);
  return menu;
}

wxMenu* BuildGroupTabMenu() {
  auto* menu = new wxMenu;
  Item(menu, cmd::kRenameGroup);
  Item(menu, cmd::kDeleteGroup);
  return menu;
}

// Safe to repeat: the old items go first, so none appears twice. The model's command number is
// used as the item id as it stands.
void FillColumnMenu(wxMenu* menu, const TreeGridModel& columns) {
  RemoveAll(menu);
  for (const TreeGridModel::MenuItem& item : columns.ColumnMenuItems())
    menu->AppendCheckItem(item.command, wxString::FromUTF8(item.text))->Check(item.checked);
}

void FillCompareMenu(wxMenu* menu, const TreeGridModel& columns) {
  RemoveAll(menu);
  Item(menu, cmd::kCompareSetAll);
  Item(menu, cmd::kCompareClearAll);
  menu->AppendSeparator();
  for (const TreeGridModel::MenuItem& item : columns.CompareMenuItems())
    menu->AppendCheckItem(item.command, wxString::FromUTF8(item.text))->Check(item.checked);
}

// With commands 40000 and 40001 and 40001 active, the first item is enabled and the second greyed.
// An activeCommand that matches no group leaves them all enabled. Escaping doubles an ampersand,
// so a group "R&D" shows as written instead of underlining the D.
void FillGroupMenu(wxMenu* menu, const std::vector<std::pair<int, std::string>>& groups,
                   int activeCommand) {
  RemoveAll(menu);
  if (groups.empty()) {
    menu->Append(MenuIdOf(cmd::kGroupFirst), MenuText(kTextNoGroups))->Enable(false);
    return;
  }
  for (const auto& [command, name] : groups)
    menu->Append(MenuIdOf(command), wxControl::EscapeMnemonics(wxString::FromUTF8(name)))
        ->Enable(command != activeCommand);
}

// F11 and F1 also stand in the labels made by BuildViewMenu and BuildMainMenuBar, so a changed key
// has to be changed in both places. The table copies the entries, so the local array may go.
wxAcceleratorTable MainAccelerators() {
  wxAcceleratorEntry entries[] = {
      {wxACCEL_CTRL | wxACCEL_SHIFT, 'L', MenuIdOf(cmd::kSelectSameLogin)},
      {wxACCEL_CTRL | wxACCEL_SHIFT, 'P', MenuIdOf(cmd::kSelectSamePassword)},
      {wxACCEL_CTRL | wxACCEL_SHIFT, '3', MenuIdOf(cmd::kShowItemCounts)},
      {wxACCEL_NORMAL, WXK_F11, MenuIdOf(cmd::kFullScreen)},
      {wxACCEL_NORMAL, WXK_F1, MenuIdOf(cmd::kHelp)},
  };
  return wxAcceleratorTable(static_cast<int>(std::size(entries)), entries);
}
