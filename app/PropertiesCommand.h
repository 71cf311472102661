#pragma once
// "Properties" (32771) of the account list, without windows: the account properties of
// the focused line (every selected line edited together), and after OK the custom
// sub-items the user added, the account's cached download interval dropped, its
// automatic payments brought up to date, its rows reloaded and the bottom tabs made
// stale. The dialog and the frame's part come through PropertiesCommandHost. The same
// dialog for an account that "Add Program" just made.
#include <cstdint>
#include <optional>
#include <string>

#include "app/AccountList.h"
#include "settings/AccountProperties.h"

class PropertiesCommandHost {
 public:
  virtual ~PropertiesCommandHost() = default;
  // The account properties dialog; true for OK, with customItemCount set to the
  // number of custom sub-items chosen.
  virtual bool EditAccountProperties(const AccountPropertiesRequest& request, int& customItemCount) = 0;
  // The scheduler's cached interval and login keys of an account ("##dint" may have changed).
  virtual void ForgetAccount(std::int64_t accountId) = 0;
  virtual void ApplyScheduledAmountsOf(std::int64_t accountId) = 0;
  virtual void RefreshAccountList(bool rebuild, bool resort, bool force, std::int64_t accountId) = 0;
  // The bottom pages are out of date: the shown one is refreshed.
  virtual void BottomTabsChanged() = 0;
};

// The dialog's request for the focused line: the selected lines' items in display
// order (the focused one when none is selected), not new, and the number of custom
// (manual) lines among the focused line's leaves. None without a focused line.
std::optional<AccountPropertiesRequest> PropertiesRequestFor(AccountList& list);

// Runs the command; true when the dialog ended with OK.
bool RunPropertiesCommand(AccountList& list, CStatsData& db, PropertiesCommandHost& host);

// The account properties of an account just added ("Add Program"): marked new, with
// `displayName` (the chosen alias's name) when not empty, and the login's custom items
// as the current number; after OK the further custom sub-items asked for are added.
// True for OK.
bool RunNewAccountProperties(CStatsData& db, std::int64_t accountId, const std::string& displayName,
                             PropertiesCommandHost& host);

// Adds `count` custom sub-items to the login of `line`: entries of program 101 under
// the income program 100, of 103 under the expenses program 102. Any other line gets
// none (false): the list shows a login's items only under their own parent program, so
// items of another program (or of none) could never be seen or removed again. True
// when nothing was to be added or every item was stored.
bool AddCustomItems(CStatsData& db, const CItemDesc& line, int count);
