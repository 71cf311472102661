#include "reports/TabHost.h"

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
  if (!boxes.empty()) DeferredDatabaseUi::Replay(boxes, ui);
  else if (!error.empty()) ui.ShowError(error);
}
