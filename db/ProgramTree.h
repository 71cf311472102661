#pragma once
// The download window's account tree: the account rows of one login (or of all logins,
// or of one user group) with their program rows, as a tree of program items under a
// root "Total". A login's main item (accitem_id = account_id) hangs under the root (or,
// for all logins, under "Income" or "Expenses"); its member programs hang under it and
// the sub-accounts under the member program before them. The job runner loads the tree
// of its one account item.
//
// Rows that make no item: a main row that is deleted or inactive (with the rest of its
// login), rows that come before their login's main row, a sub-account row before any
// member program row of its login, and (with a group) rows the group's memberships do
// not admit. The display marks of the main window's list are not built here.
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "db/Accounts.h"
#include "db/StatsQueries.h"

class CStatsData;

struct ProgramTreeItem {
  ProgramTreeItem() = default;
  // Children point at their parent, so items stay where they are made.
  ProgramTreeItem(const ProgramTreeItem&) = delete;
  ProgramTreeItem& operator=(const ProgramTreeItem&) = delete;

  std::string name;        // "Total", "Income", "Expenses"; empty for account items
  CSystemItem program;     // its currency is the item's currency (never -2 after loading)
  CAccountItem account;
  int isMinus = 0;         // a main item of an expense program ("@@rgroup" is "m")
  std::int64_t sharePct = kFullShare;  // "##totalpct" of a main item
  bool shown = true;
  bool bundle = false;
  std::list<ProgramTreeItem> children;
  ProgramTreeItem* parent = nullptr;
  std::map<std::int64_t, ProgramTreeItem*> index;  // the root's: accitem_id -> item

  // Appends an empty child whose parent is this item.
  ProgramTreeItem& AddChild();
};

// Fills `root` (which should be empty): accountId 0 all logins, -1 only income
// logins, -2 only expense logins, any other value the login of that account item;
// groupId -1 any group, else the logins in that user group. The root takes the name
// "Total" and the main currency (setting 106). A failed query throws
// std::runtime_error("#GPLF") (or the connection's QDatabaseException); the items made
// so far stay.
void LoadProgramTree(CStatsData& db, ProgramTreeItem& root, std::int64_t accountId,
                     std::int64_t groupId);
