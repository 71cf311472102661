/*
 * Turns one sorted query over account and system into the tree under `root`, in a single pass.
 * Each row hangs under the place that earlier rows left in `main` and `program`, so the ORDER BY
 * and the loop depend on each other and must change together. Items live in lists and never move,
 * which lets parent, these two cursors and root.index hold plain pointers.
 */
#include "db/ProgramTree.h"

#include <stdexcept>
#include <vector>

#include "db/Groups.h"
#include "db/ProgramItems.h"
#include "db/QDatabase.h"
#include "db/SqlText.h"
#include "db/StatsData.h"

namespace {

// Yields 0 for a row that is no main account, and NULL for one whose program has no "@@rgroup"
// row; GetInt reads that NULL as 0.
constexpr const char* kIsMinusExpression =
    "(case when account.account_id<>account.accitem_id then 0 else (select spvalue='m' from "
    "sysparam as sp where sp.system_id=system.system_id and spname='@@rgroup') end)";

std::string ProgramTreeSql(std::int64_t accountId, std::int64_t groupId) {
  std::string sql = "SELECT " + MakeAccountColumnList("[account]") + "," +
                    MakeSystemColumnList("[system]") + ",psystem_id IS NULL  AS p," +
                    kIsMinusExpression + " as isminus FROM account LEFT JOIN system USING(system_id)" +
                    " WHERE 1";
  if (accountId != 0 && accountId != -1 && accountId != -2)
    sql += " AND " + MakeIdCondition("account_id", accountId);
  // The group is matched on account_id, so a login whose main account is in the group comes with
  // all its rows; LoadProgramTree then drops those the membership does not admit.
  if (groupId != -1)
    sql += " AND account_id in (select accitem_id from groupacc where" +
           MakeIdCondition("group_id", groupId) + ")";
  // The income/expense filter is a plain row condition (a HAVING on a query without
  // aggregates is refused by SQLite). A missing "@@rgroup" reads as 0, as the row does.
  if (accountId == -1) sql += std::string(" AND coalesce(") + kIsMinusExpression + ",0)=0";
  if (accountId == -2) sql += std::string(" AND coalesce(") + kIsMinusExpression + ",0)=1";
  // A main program (psystem_id 0) sorts ahead of its members, and an empty subval ahead of set
  // ones, so a parent row is read before its children. p puts rows without a joined program last
  // in their login.
  sql += " ORDER BY account_id,p,psystem_id,dgroupp,system_id,subval,accitem_id";
  return sql;
}

bool HasMembership(const std::vector<CGroupAccItem>& entries, std::int64_t accitemId) {
  for (const CGroupAccItem& e : entries)
    if (e.accitem_id == accitemId) return true;
  return false;
}

}  // namespace

ProgramTreeItem& ProgramTreeItem::AddChild() {
  ProgramTreeItem& child = children.emplace_back();
  child.parent = this;
  return child;
}

void LoadProgramTree(CStatsData& db, ProgramTreeItem& root, std::int64_t accountId,
                     std::int64_t groupId) {
  root.name = "Total";
  root.program.currency = db.ReadSettingInt(106);

  ProgramTreeItem* income = &root;
  ProgramTreeItem* expenses = &root;
  if (accountId == 0) {
    for (const char* name : {"Income", "Expenses"}) {
      ProgramTreeItem& child = root.AddChild();
      child.name = name;
      child.program = root.program;
      child.isMinus = child.name == "Expenses" ? 1 : 0;
      (child.isMinus ? expenses : income) = &child;
    }
  }

  const bool grouped = groupId != -1;
  std::vector<CGroupAccItem> memberships;
  if (grouped && !LoadGroupAccRowsWhere(db, memberships, "group_id=?", groupId))
    throw std::runtime_error("#GPLF");

  QStatement st(&db, ProgramTreeSql(accountId, groupId));
  if (!st.IsPrepared()) throw std::runtime_error("#GPLF");

  ProgramTreeItem* main = nullptr;     // the current login's main item
  ProgramTreeItem* program = nullptr;  // the login's last member program item
  bool childrenOnly = false;           // the main's membership admits only listed items
  for (;;) {
    const int rc = st.Step();
    if (rc == 0) return;
    if (rc < 0) throw std::runtime_error("#GPLF");

    CSystemItem sys;
    CAccountItem acc;
    int col = acc.Read(st, 0);
    col = sys.Read(st, col);
    int missing = 0;
    int isMinus = 0;
    col = st.GetInt(col, missing);
    st.GetInt(col, isMinus);
    // The LEFT JOIN keeps an account whose program is gone, seen by psystem_id being NULL.
    // Currency -2 makes the code below take the account's own or the main item's currency.
    if (missing) {
      sys.system_id = kMissingProgramId;
      sys.currency = -2;
    }

    ProgramTreeItem* parent = nullptr;
    if (acc.accitem_id == acc.account_id) {
      // Cleared before the skip below, so that the remaining rows of a skipped login find no main
      // item and are dropped too.
      main = nullptr;
      program = nullptr;
      if (acc.deleted != 0 || acc.active == 0) continue;
      parent = isMinus != 0 ? expenses : income;
      childrenOnly = false;
      if (grouped) {
        for (const CGroupAccItem& e : memberships)
          if (e.accitem_id == acc.accitem_id) childrenOnly = e.children == 1;
      }
    } else {
      // Comparing account_id keeps the rows of a login without a main row from landing under the
      // login before it.
      if (!main || acc.account_id != main->account.account_id) continue;
      if (acc.subVal.empty()) {
        // Cleared before the membership check: if this program is refused, its sub-accounts must
        // not attach to the program before it.
        program = nullptr;
        if (childrenOnly && !HasMembership(memberships, acc.accitem_id)) continue;
        parent = main;
      } else {
        if (!program) continue;
        if (childrenOnly && !HasMembership(memberships, acc.accitem_id)) continue;
        parent = program;
      }
      isMinus = 0;
    }

    ProgramTreeItem& item = parent->AddChild();
    item.program = sys;
    item.account = acc;
    item.isMinus = isMinus != 0 ? 1 : 0;
    if (parent == income || parent == expenses) {
      if (item.program.currency == -2)
        item.program.currency = static_cast<int>(db.GetAccParamInt64("##curr", 0, acc.accitem_id));
      item.sharePct = db.GetTotalPercent(acc.accitem_id);
      main = &item;
    } else {
      if (item.program.currency == -2) item.program.currency = main->program.currency;
      if (acc.subVal.empty()) program = &item;
    }
    root.index[acc.accitem_id] = &item;
  }
}
