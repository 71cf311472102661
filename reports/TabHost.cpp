/*
 * Helpers shared by the tabs, which split a selection into groups and report failed loads and
 * refused input, with ShowFailedRead passing on to ShowWorkerErrors and ShowNotAFigure to
 * ShowRefusal.
 */
#include "reports/TabHost.h"

#include "db/ResString.h"
#include "reports/Formatting.h"

std::vector<TabSelectionGroup> TabPageHost::SelectionGroups(bool asOneGroup) {
  TabSelection selection = ActiveSelection();
  std::vector<TabSelectionGroup> groups;
  if (selection.items.empty()) return groups;
  if (asOneGroup) {
    TabSelectionGroup group;
    group.items = std::move(selection.items);
    group.name = std::move(selection.name);
    groups.push_back(std::move(group));
    return groups;
  }
  // Three items give three groups of one. Name and info are copied before the item is moved, since
  // its contents cannot be relied on afterwards.
  for (TabSelectionItem& item : selection.items) {
    TabSelectionGroup group;
    group.name = item.name;
    group.program = item.info;
    group.items.push_back(std::move(item));
    groups.push_back(std::move(group));
  }
  return groups;
}

void ShowWorkerErrors(DatabaseUi& ui, const std::vector<DeferredDatabaseUi::Box>& boxes,
                      const std::string& error) {
  // Without collected boxes the plain error text is shown, and an empty one shows nothing.
  if (boxes.empty()) {
    if (!error.empty()) ui.ShowError(error);
    return;
  }
  // One failed load, one box: the first error; those that followed from it go to the log.
  DeferredDatabaseUi::Replay({boxes.front()}, ui);
  for (std::size_t i = 1; i < boxes.size(); ++i) ui.Log(boxes[i].text);
}

bool ShowFailedRead(TabPageHost& host, int status, const std::vector<DeferredDatabaseUi::Box>& boxes,
                    const std::string& error) {
  if (status >= 0) return false;
  // Status -2 also puts the error in the status pane; other negative values skip this step. Zero
  // and above count as success.
  if (status == -2) host.SetStatusPaneText(error);
  ShowWorkerErrors(host.Database().ui(), boxes, error);
  return true;
}

std::string NotAFigureText(const std::string& text, bool amount) {
  return FormatTextArgs(LoadResString(amount ? 24196 : 24199), {text});
}

void ShowRefusal(TabDialogs& dialogs, const std::string& message) {
  dialogs.ShowMessage(message, LoadResString(61207), TabDialogs::Icon::Error);
}

void ShowNotAFigure(TabDialogs& dialogs, const std::string& text, bool amount) {
  ShowRefusal(dialogs, NotAFigureText(text, amount));
}
