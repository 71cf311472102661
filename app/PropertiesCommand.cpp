/*
 * Runs the account properties dialog, for the focused line of the list or for a new account, and
 * adds the custom items the user asked for. Both commands build a request holding the present
 * number of custom items and let the host change a copy of it. The difference is then created as
 * sub-account rows. The existing-account command also refreshes the list through the host.
 */
#include "app/PropertiesCommand.h"

#include "db/Accounts.h"
#include "db/ProgramItems.h"

namespace {

constexpr std::int64_t kIncomeSubProgram = 101;
constexpr std::int64_t kExpensesProgram = 102;
constexpr std::int64_t kExpensesSubProgram = 103;

}  // namespace

std::optional<AccountPropertiesRequest> PropertiesRequestFor(AccountList& list) {
  CProgramItem* focused = CZbTreeGrid::ItemOf(list.grid().focus());
  if (!focused || focused->info.account.accitem_id <= 0) return std::nullopt;
  AccountPropertiesRequest request;
  request.accitemId = focused->info.account.accitem_id;
  for (TreeRow* row : list.grid().SelectedRows()) {
    const CProgramItem* line = CZbTreeGrid::ItemOf(row);
    if (line && line->info.account.accitem_id > 0) request.selected.push_back(line->info.account.accitem_id);
  }
  // Without a usable selected line the request still names one, the focused line, so selected is
  // never empty.
  if (request.selected.empty()) request.selected.push_back(request.accitemId);
  request.isNew = false;
  std::vector<CProgramItem*> leaves;
  list.CollectItems(leaves, false, false, *focused, nullptr, static_cast<int>(kFullShare), false);
  int manual = 0;
  for (const CProgramItem* leaf : leaves)
    if (leaf->IsManualProgram()) ++manual;
  request.customItemCount = manual;
  return request;
}

bool AddCustomItems(CStatsData& db, const CItemDesc& line, int count) {
  if (count <= 0) return true;
  const std::int64_t sub = line.program.system_id == kExpensesProgram ? kExpensesSubProgram : kIncomeSubProgram;
  CSystemItem program;
  if (!program.LoadById(db, sub) || program.psystem_id != line.program.system_id) return false;
  return AddSubAccountRows(db, count, program, line.account.account_id);
}

bool RunPropertiesCommand(AccountList& list, CStatsData& db, PropertiesCommandHost& host) {
  const std::optional<AccountPropertiesRequest> request = PropertiesRequestFor(list);
  if (!request) return false;
  int chosen = request->customItemCount;
  // A false return ends the command before anything is added or refreshed.
  if (!host.EditAccountProperties(*request, chosen)) return false;

  // The focused line may go with the reloads below: what they need is taken first.
  const CProgramItem* focused = list.tree().FindLine(request->accitemId);
  // The edit was accepted, so the command still counts as done when its line can no longer be
  // found.
  if (!focused) return true;
  const CItemDesc line = focused->info;
  const bool topLevel = focused->IsTopLevelProgram();
  const std::int64_t accountId = line.account.account_id;

  // Only an increase is acted on here: 2 items before and 5 chosen add 3 rows, while a smaller
  // number adds none.
  if (chosen > request->customItemCount) AddCustomItems(db, line, chosen - request->customItemCount);
  if (topLevel) host.ForgetAccount(accountId);
  for (auto& group : list.tree().groups) MarkDuplicateSubItems(group->subItems);
  host.ApplyScheduledAmountsOf(accountId);
  // The account id is passed on only for a single selected line; with several selected it is 0.
  host.RefreshAccountList(true, true, false, request->selected.size() <= 1 ? accountId : 0);
  host.BottomTabsChanged();
  return true;
}

bool RunNewAccountProperties(CStatsData& db, std::int64_t accountId, const std::string& displayName,
                             PropertiesCommandHost& host) {
  std::vector<CItemDesc> entries;
  LoadProgramItems(db, entries, true, accountId);
  const CItemDesc* main = nullptr;
  int custom = 0;
  for (const CItemDesc& e : entries) {
    // One pass finds the main account's entry, which AddCustomItems needs as the parent, and
    // counts the manual items whose subVal is empty.
    if (e.IsMainAccount()) main = &e;
    else if (e.IsManualProgram() && e.account.subVal.empty()) ++custom;
  }
  AccountPropertiesRequest request;
  request.accitemId = accountId;
  request.displayName = displayName;
  request.selected = {accountId};
  request.isNew = true;
  request.customItemCount = custom;
  int chosen = custom;
  if (!host.EditAccountProperties(request, chosen)) return false;
  // Without a main entry there is no parent for the new rows, so none are added, yet the command
  // still returns true.
  if (main && chosen > custom) AddCustomItems(db, *main, chosen - custom);
  return true;
}
