/*
 * Reads and writes account items, reads program definitions, and builds new accounts from them. A
 * definition goes through NewAccountItemForProgram to become an item in memory, and
 * InsertAccountRow stores it and takes back its row id. AddAccount, AddSubAccountRows,
 * AddMissingGroupAccounts and ApplyDownloadType follow this path and differ in which programs they
 * pick. An item belongs to a login through account_id, which for the main item equals its own id,
 * so the main item has to be stored before its sub-items. Functions that insert several rows open
 * a transaction or join the caller's, and an inner call must not open a second one.
 */
#include "db/Accounts.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "db/AccParams.h"
#include "db/Archive.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/QDatabase.h"
#include "db/RowSql.h"
#include "db/SqlText.h"
#include "db/StatRow.h"
#include "db/StatsData.h"

namespace {

const std::string& AccountSelectSql() {
  static const std::string sql = "SELECT " + MakeAccountColumnList() + " FROM [account]";
  return sql;
}

const std::string& SystemSelectSql() {
  static const std::string sql = "SELECT " + MakeSystemColumnList() + " FROM [system]";
  return sql;
}

// Sub-programs that reach the login of a new account: live, outside a display group
// or at a group's base position.
std::string NewAccountSubProgramCondition(std::int64_t systemId) {
  return MakeIdCondition("psystem_id", systemId) + " AND deleted=0 AND (dgroup=0 OR dgroupp=0)";
}

// Today's date in the local time zone, as a day number.
int LocalToday() {
  const std::time_t now = std::chrono::system_clock::to_time_t(CurrentTime());
  std::tm tm{};
  localtime_r(&now, &tm);
  return DateToDayNumber(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

bool ProgramOrder(const CSystemItem& a, const CSystemItem& b) {
  return a.dgroupp != b.dgroupp ? a.dgroupp < b.dgroupp : a.system_id < b.system_id;
}

bool Contains(const ProgramSet& set, std::int64_t systemId) {
  return std::any_of(set.begin(), set.end(),
                     [&](const CSystemItem& p) { return p.system_id == systemId; });
}

// Inserts at its place in (dgroupp, system_id) order unless the program is there.
void AddToSet(ProgramSet& set, const CSystemItem& program) {
  if (Contains(set, program.system_id)) return;
  // The set must already be in ProgramOrder for the binary search to work. With positions 0 and 10
  // present, a program at 3 lands between them.
  set.insert(std::upper_bound(set.begin(), set.end(), program, ProgramOrder), program);
}

// Every k-element combination of `pool` (index order kept), for k = 1..size.
std::vector<ProgramSet> Combinations(const std::vector<CSystemItem>& pool) {
  // A pool of A, B, C gives A, B, C, AB, AC, BC, ABC, and an empty pool gives nothing. The result
  // has 2^n - 1 sets, so it roughly doubles with each further member.
  std::vector<ProgramSet> out;
  const std::size_t n = pool.size();
  for (std::size_t k = 1; k <= n; ++k) {
    std::vector<std::size_t> idx(k);
    for (std::size_t i = 0; i < k; ++i) idx[i] = i;
    for (;;) {
      ProgramSet set;
      for (std::size_t i : idx) set.push_back(pool[i]);
      out.push_back(std::move(set));
      // Next combination in lexicographic order.
      std::size_t i = k;
      while (i > 0 && idx[i - 1] == n - k + (i - 1)) --i;
      if (i == 0) break;
      // For n = 3 and k = 2, idx {0,2} has its last entry at its limit 2, so the loop above stops
      // at i = 1. idx[0] becomes 1 and the entries after it restart right behind, giving {1,2}.
      // There both entries are at their limits, i reaches 0 and this size is done.
      ++idx[i - 1];
      for (std::size_t j = i; j < k; ++j) idx[j] = idx[j - 1] + 1;
    }
  }
  return out;
}

}  // namespace

std::string MakeAccountColumnList(std::string_view prefix) {
  // Read, Bind, Insert and the UPDATE text count on this order; a new column has to go into all of
  // them, and the 9 placeholders in Insert have to grow with it.
  return rowsql::ColumnList(prefix, {"accitem_id", "account_id", "system_id", "aname", "active",
                                     "uactivedate", "subVal", "subName", "deleted"});
}

std::string MakeSystemColumnList(std::string_view prefix) {
  return rowsql::ColumnList(
      prefix, {"system_id", "psystem_id", "engine_id", "alias_id", "sname", "currency", "screen",
               "subacc", "stype", "sdate", "dperiod", "cdate", "adate", "sgroup_id", "deleted",
               "dgroup", "dgroupp", "dgroupn"});
}

// ---- CAccountItem ----

int CAccountItem::Read(const QStatement& st, int col) {
  col = st.GetInt64(col, accitem_id);
  col = st.GetInt64(col, account_id);
  col = st.GetInt64(col, system_id);
  col = st.GetText(col, aname);
  col = st.GetInt(col, active);
  col = st.GetInt(col, uactivedate);
  col = st.GetText(col, subVal);
  col = st.GetText(col, subName);
  return st.GetInt(col, deleted);
}

int CAccountItem::Bind(QStatement& st) const {
  int i = st.BindId(0, accitem_id);
  i = st.BindId(i, account_id);
  i = st.BindId(i, system_id);
  i = st.BindText(i, aname);
  i = st.BindInt64(i, active);
  i = st.BindInt64(i, uactivedate);
  i = st.BindText(i, subVal);
  i = st.BindText(i, subName);
  return st.BindInt64(i, deleted);
}

bool CAccountItem::LoadById(QDatabase& db, std::int64_t accitemId) {
  static const std::string sql = AccountSelectSql() + " WHERE [accitem_id]=?";
  return rowsql::LoadByKey(db, sql, accitemId, *this);
}

bool CAccountItem::Insert(QDatabase& db) const {
  static const std::string sql =
      "INSERT INTO [account](" + MakeAccountColumnList("") + ") VALUES " + MakePlaceholders(9);
  QStatement& st = db.GetCachedStatement(sql);
  if (!st.IsPrepared()) return false;
  Bind(st);
  return st.Step() != -1;
}

void CAccountItem::Serialize(ArchiveWriter& out) const {
  out.WriteInt64(accitem_id);
  out.WriteInt64(account_id);
  out.WriteInt64(system_id);
  out.WriteString(aname);
  out.WriteInt32(active);
  out.WriteInt32(uactivedate);
  out.WriteString(subVal);
  out.WriteString(subName);
  out.WriteInt32(deleted);
}

// Fills a temporary first, so a short block leaves this item as it was. Only the last read is
// tested, which relies on the reader still failing after an earlier read ran short.
bool CAccountItem::Deserialize(ArchiveReader& in) {
  CAccountItem r;
  std::int32_t act = 0, uad = 0, del = 0;
  in.ReadInt64(r.accitem_id);
  in.ReadInt64(r.account_id);
  in.ReadInt64(r.system_id);
  in.ReadString(r.aname);
  in.ReadInt32(act);
  in.ReadInt32(uad);
  in.ReadString(r.subVal);
  in.ReadString(r.subName);
  if (!in.ReadInt32(del)) return false;
  r.active = act;
  r.uactivedate = uad;
  r.deleted = del;
  *this = std::move(r);
  return true;
}

// ---- CSystemItem ----

int CSystemItem::Read(const QStatement& st, int col) {
  col = st.GetInt64(col, system_id);
  col = st.GetInt64(col, psystem_id);
  col = st.GetInt64(col, engine_id);
  col = st.GetInt64(col, alias_id);
  col = st.GetText(col, sname);
  // Twelve fields in column order, between the five read above and dgroupn: 5 + 12 + 1 = 18
  // columns.
  for (int* field : {&currency, &screen, &subacc, &stype, &sdate, &dperiod, &cdate, &adate,
                     &sgroup_id, &deleted, &dgroup, &dgroupp})
    col = st.GetInt(col, *field);
  return st.GetText(col, dgroupn);
}

bool CSystemItem::LoadById(QDatabase& db, std::int64_t systemId) {
  static const std::string sql = SystemSelectSql() + " WHERE [system_id]=?";
  return rowsql::LoadByKey(db, sql, systemId, *this);
}

void CSystemItem::Serialize(ArchiveWriter& out) const {
  out.WriteInt64(system_id);
  out.WriteInt64(psystem_id);
  out.WriteInt64(engine_id);
  out.WriteInt64(alias_id);
  out.WriteString(sname);
  for (int v : {currency, screen, subacc, stype, sdate, dperiod, cdate, adate, sgroup_id, deleted})
    out.WriteInt32(v);
}

bool CSystemItem::Deserialize(ArchiveReader& in) {
  CSystemItem r = *this;  // keeps dgroup, dgroupp and dgroupn
  in.ReadInt64(r.system_id);
  in.ReadInt64(r.psystem_id);
  in.ReadInt64(r.engine_id);
  in.ReadInt64(r.alias_id);
  in.ReadString(r.sname);
  for (int* field : {&r.currency, &r.screen, &r.subacc, &r.stype, &r.sdate, &r.dperiod, &r.cdate,
                     &r.adate, &r.sgroup_id, &r.deleted}) {
    std::int32_t v = 0;
    in.ReadInt32(v);
    *field = v;
  }
  if (!in.ok()) return false;
  *this = std::move(r);
  return true;
}

// ---- account rows ----

namespace {

bool ReadAccountRows(QStatement& st, std::vector<CAccountItem>& rows) {
  return rowsql::ReadRows(st, rows);
}

}  // namespace

bool LoadAccountRows(QDatabase& db, std::vector<CAccountItem>& rows, std::string_view condition) {
  std::string sql = AccountSelectSql();
  if (!condition.empty()) sql.append(" WHERE ").append(condition);
  QStatement st(&db, sql);
  return ReadAccountRows(st, rows);
}

bool LoadAccountRowsWhereId(QDatabase& db, std::vector<CAccountItem>& rows,
                            std::string_view condition, std::int64_t id) {
  std::string sql = AccountSelectSql();
  sql.append(" WHERE ").append(condition);
  // The id is bound and not written into the text, so calls with the same condition share one
  // cached statement whatever the id.
  QStatement& st = db.GetCachedStatement(sql);
  if (!st.IsPrepared()) return false;
  st.BindId(0, id);
  return ReadAccountRows(st, rows);
}

bool InsertAccountRow(QDatabase& db, CAccountItem& item) {
  if (!item.Insert(db)) return false;
  // Bind sent the 0 as NULL, so the database picked the id. An item that came with an id keeps it.
  if (item.accitem_id == 0) item.accitem_id = db.LastInsertRowId();
  return true;
}

bool UpdateAccountRow(QDatabase& db, const CAccountItem& item) {
  if (item.accitem_id == 0) return false;
  static const std::string sql =
      "UPDATE [account] SET [accitem_id]=?,[account_id]=?,[system_id]=?,[aname]=?,[active]=?,"
      "[uactivedate]=?,[subVal]=?,[subName]=?,[deleted]=? WHERE [accitem_id]=?";
  QStatement& st = db.GetCachedStatement(sql);
  if (!st.IsPrepared()) return false;
  // The item fills parameters 1 to 9 and the WHERE takes the tenth, at the index Bind returns. The
  // count of changed rows is tested because an UPDATE that matches no row still ends without an
  // error.
  st.BindInt64(item.Bind(st), item.accitem_id);
  return st.Step() != -1 && db.Changes() > 0;
}

bool DeleteAccountsWhere(QDatabase& db, std::string_view condition) {
  return db.Execute("DELETE FROM [account] WHERE " + std::string(condition));
}

bool SaveAccountRows(QDatabase& db, std::vector<CAccountItem>& items, bool ownTransaction) {
  if (items.empty()) return true;
  return rowsql::RunInTransaction(db, ownTransaction, [&] {
    for (CAccountItem& item : items)
      if (!InsertAccountRow(db, item)) return false;
    return true;
  });
}

bool ReplaceAccountRows(QDatabase& db, std::vector<CAccountItem>& items,
                        std::string_view condition, bool ownTransaction) {
  return rowsql::RunInTransaction(db, ownTransaction, [&] {
    // The inner save gets false because SQLite does not allow a BEGIN inside an open transaction.
    // With no items the matching rows are just deleted.
    return DeleteAccountsWhere(db, condition) && SaveAccountRows(db, items, false);
  });
}

// ---- programs ----

bool LoadSystemRowsWhere(QDatabase& db, std::vector<CSystemItem>& rows,
                         std::string_view condition) {
  std::string sql = SystemSelectSql();
  if (!condition.empty()) sql.append(" WHERE ").append(condition);
  QStatement st(&db, sql);
  return rowsql::ReadRows(st, rows);
}

bool LoadSystemGroups(QDatabase& db, std::vector<CSystemGroupItem>& rows,
                      std::string_view condition) {
  std::string sql = "SELECT [sgroup].[sgroup_id],[sgroup].[sgname] FROM [sgroup]";
  if (!condition.empty()) sql.append(" WHERE ").append(condition);
  QStatement st(&db, sql);
  if (!st.IsPrepared()) return false;
  for (;;) {
    const int r = st.Step();
    if (r <= 0) return r == 0;
    CSystemGroupItem& g = rows.emplace_back();
    st.GetText(st.GetInt64(0, g.sgroup_id), g.sgname);
  }
}

namespace {

constexpr std::string_view kCountMainSql =
    "SELECT  COUNT(*) FROM account WHERE system_id IN(SELECT system_id FROM system WHERE "
    "psystem_id=0";
constexpr std::string_view kRGroupCondition =
    " AND  EXISTS (SELECT 1 FROM sysparam WHERE system.system_id=sysparam.system_id AND "
    "spname='@@rgroup' AND spvalue=?)";

// A pointer tells no filter from an empty group value: null leaves the condition out, while a
// pointer to an empty text still filters by it.
std::string CountMain(QDatabase& db, const std::string_view* rgroup) {
  std::string sql(kCountMainSql);
  if (rgroup) sql += kRGroupCondition;
  sql += ")";
  QStatement st(&db, sql);
  if (!st.IsPrepared()) return "-1";
  if (rgroup) st.BindText(0, *rgroup);
  return QDatabase::ReadFirstColumnText(st, "-1");
}

}  // namespace

std::string CountMainProgramAccounts(QDatabase& db) { return CountMain(db, nullptr); }

std::string CountMainProgramAccounts(QDatabase& db, std::string_view rgroup) {
  return CountMain(db, &rgroup);
}

std::string GetDatabaseCountsText(QDatabase& db) {
  return "Programs: " + FormatInt64(ParseIntPrefix(CountMainProgramAccounts(db))) + " / " +
         FormatInt64(db.QueryInt("SELECT  COUNT(*) FROM [account]")) + " / " +
         FormatInt64(db.QueryInt("SELECT  COUNT(*) FROM [stats]"));
}

// ---- creating accounts ----

void NewAccountItemForProgram(CStatsData& db, std::vector<CAccountItem>& items,
                              const CSystemItem& program, std::int64_t accountId) {
  // The accitem_id stays 0, which makes InsertAccountRow take a new id. The reference holds only
  // until the vector grows again.
  CAccountItem& item = items.emplace_back();
  item.account_id = accountId;
  item.system_id = program.system_id;
  item.aname = program.sname;
  item.active = ParseInt64Prefix(db.GetSysParam(program.system_id, "@@idisable")) != 0 ? 0 : 1;
  item.deleted = 0;
  // On 10 March the date 14 days back lies in February, so the start is 1 February; on 20 March it
  // is 6 March, so the start is 1 March.
  item.uactivedate = program.psystem_id != 0 ? 0 : GetMonthStartDay(LocalToday() - 14);
}

std::int64_t AddAccount(CStatsData& db, bool inTransaction, int startDay, std::string_view name,
                        std::int64_t systemId) {
  std::int64_t accountId = 0;
  // The main item is inserted with a NULL id and then made its own login, so its id
  // comes from this connection's insert alone, whatever other processes insert.
  const bool ok = rowsql::RunInTransaction(db, !inTransaction, [&] {
    CSystemItem program;
    if (systemId == 0 || !program.LoadById(db, systemId)) return false;
    std::vector<CAccountItem> main;
    NewAccountItemForProgram(db, main, program, 0);
    // Applied after the defaults so that the caller's values win. The sub-items made below keep
    // their own names and start day 0.
    if (startDay != 0) main[0].uactivedate = startDay;
    if (!name.empty()) main[0].aname.assign(name);
    if (!InsertAccountRow(db, main[0])) return false;
    // The id is known only after the insert, so the row is written twice: if the insert gives 42,
    // the update sets account_id to 42 and the sub-items get 42 too.
    main[0].account_id = main[0].accitem_id;
    if (!UpdateAccountRow(db, main[0])) return false;

    std::vector<CSystemItem> subs;
    if (!LoadSystemRowsWhere(db, subs, NewAccountSubProgramCondition(systemId))) return false;
    std::vector<CAccountItem> items;
    for (const CSystemItem& sub : subs) NewAccountItemForProgram(db, items, sub, main[0].account_id);
    if (!SaveAccountRows(db, items, false)) return false;
    accountId = main[0].account_id;
    return true;
  });
  // accountId may be set although the COMMIT then fails, so ok decides.
  return ok ? accountId : 0;
}

namespace {
constexpr std::string_view kDraftCondition = "apname='##draft'";
}  // namespace

std::int64_t AddDraftAccount(CStatsData& db, std::int64_t systemId) {
  std::int64_t accountId = 0;
  const bool ok = rowsql::RunInTransaction(db, true, [&] {
    // Passing true keeps AddAccount from opening a second transaction. The mark goes to the item
    // whose accitem_id equals accountId, the main item, so one mark covers the whole login.
    accountId = AddAccount(db, true, 0, "", systemId);
    return accountId != 0 && SetAccParam(db, "##draft", "1", false, accountId);
  });
  return ok ? accountId : 0;
}

bool KeepDraftAccount(CStatsData& db, std::int64_t accountId) {
  return DeleteAccParams(db, "accitem_id=" + FormatInt64(accountId) + " AND " + std::string(kDraftCondition));
}

bool DropDraftAccounts(CStatsData& db) {
  // The subquery finds the marked main items; comparing their ids with account_id takes the
  // sub-items along.
  return DeleteAccountsWhere(db, "account_id IN (SELECT accitem_id FROM [accparam] WHERE " +
                                     std::string(kDraftCondition) + ")");
}

bool AddSubAccountRows(CStatsData& db, int count, const CSystemItem& program,
                       std::int64_t accountId) {
  std::vector<CAccountItem> items;
  for (int i = 0; i < count; ++i) NewAccountItemForProgram(db, items, program, accountId);
  return SaveAccountRows(db, items, true);
}

int AddMissingGroupAccounts(CStatsData& db, bool vacuum) {
  // Sub-programs outside display groups whose parent has items and which have none.
  std::vector<CSystemItem> candidates;
  // A bare psystem_id is false for 0 and NULL, which leaves main programs out. The IS NOT NULL
  // inside NOT IN is needed: a single NULL in that list would keep the test from ever being true,
  // and no program would be found.
  LoadSystemRowsWhere(db, candidates,
                      "dgroup=0 AND deleted=0 AND psystem_id AND psystem_id IN(SELECT system_id "
                      "FROM account WHERE system_id IS NOT NULL ) AND system_id NOT IN (SELECT "
                      "system_id FROM account WHERE system_id IS NOT NULL )");
  // Per display group of such a parent, the member with the lowest position.
  {
    // SQLite takes the plain s columns from the row that holds the MIN, so a group with unused
    // positions 0, 1 and 2 gives the program at 0. Members that already have an item in some login
    // are filtered out before that. The MIN itself is the nineteenth column and is not read. The
    // enclosing block ends the statement before the writes and the VACUUM below.
    QStatement st(&db,
                  "SELECT " + MakeSystemColumnList("s") +
                      ", MIN(sg.dgroupp) FROM system sg, system s WHERE sg.psystem_id AND "
                      "sg.dgroup>0 AND sg.deleted=0 AND s.deleted=0 AND "
                      "s.psystem_id=sg.psystem_id AND s.dgroup=sg.dgroup AND "
                      "s.dgroupp=sg.dgroupp AND s.psystem_id IN(SELECT system_id FROM account "
                      "WHERE system_id IS NOT NULL ) AND s.system_id NOT IN (SELECT system_id "
                      "FROM account WHERE system_id IS NOT NULL ) GROUP BY "
                      "sg.psystem_id,sg.dgroup");
    while (st.IsPrepared() && st.Step() == 1) candidates.emplace_back().Read(st, 0);
  }

  // Each program is saved in its own transaction and a failed save is passed over, so the others
  // still get their items.
  for (const CSystemItem& program : candidates) {
    std::vector<CAccountItem> parents;
    LoadAccountRows(db, parents, MakeIdCondition("system_id", program.psystem_id));
    std::vector<CAccountItem> items;
    std::vector<std::int64_t> done;  // one item per login, also when the parent has
                                     // several items in it (sub-accounts)
    for (const CAccountItem& parent : parents) {
      // Parent items with logins 5, 5 and 9 give one new item for 5 and one for 9.
      if (std::find(done.begin(), done.end(), parent.account_id) != done.end()) continue;
      done.push_back(parent.account_id);
      if (program.dgroup != 0) {
        ProgramSet present;
        // A login that already has a live program of this group keeps its choice and gets no
        // further member.
        CollectAccountProgramsInGroup(db, present, program.dgroup, true, parent.account_id);
        if (!present.empty()) continue;
      }
      NewAccountItemForProgram(db, items, program, parent.account_id);
    }
    SaveAccountRows(db, items, true);
  }
  // SQLite refuses VACUUM inside a transaction, so a caller that passes true must have none open.
  if (vacuum && !db.Execute("VACUUM")) return -1;
  return 0;
}

// ---- display groups ----

void CollectAccountProgramsInGroup(QDatabase& db, ProgramSet& programs, int dgroup, bool firstOnly,
                                   std::int64_t accountId) {
  std::vector<CAccountItem> items;
  LoadAccountRowsWhereId(db, items, "account_id=?", accountId);
  for (const CAccountItem& item : items) {
    CSystemItem program;
    // Items whose program is not in the definitions or is marked deleted are passed over, so they
    // count as absent for the callers.
    if (!program.LoadById(db, item.system_id) || program.deleted != 0 || program.dgroup != dgroup)
      continue;
    AddToSet(programs, program);
    if (firstOnly) return;
  }
}

std::vector<ProgramSet> LoadGroupProgramChoices(QDatabase& db, int dgroup,
                                                std::int64_t parentSystemId) {
  std::vector<CSystemItem> members;
  // The ORDER BY rides on the condition, which ends the statement. The sorting puts a base at
  // members[0] and keeps each combination in ProgramSet order.
  LoadSystemRowsWhere(db, members,
                      MakeIdCondition("psystem_id", parentSystemId) + " AND deleted=0 AND dgroup=" +
                          FormatInt64(dgroup) + " ORDER BY dgroupp,system_id");
  std::vector<ProgramSet> choices;
  std::size_t next = 0;
  if (!members.empty() && members[0].dgroupp == 0) {
    choices.push_back({members[0]});
    next = 1;
  }
  std::vector<CSystemItem> levelOne, levelTwo;
  for (std::size_t i = next; i < members.size(); ++i)
    (members[i].dgroupp < 10 ? levelOne : levelTwo).push_back(members[i]);

  for (ProgramSet& set : Combinations(levelOne)) choices.push_back(std::move(set));
  // Level-two members are only added to other options: when there is neither a base nor a
  // level-one member, the result is empty.
  if (levelTwo.empty() || choices.empty()) return choices;
  const std::vector<ProgramSet> extras = Combinations(levelTwo);
  // The count is fixed first because the loop appends to the same vector. With base B, level one X
  // and Y, and level two Z, the four sets B, X, Y, XY become eight, the new ones being BZ, XZ, YZ,
  // XYZ.
  const std::size_t made = choices.size();
  for (std::size_t c = 0; c < made; ++c) {
    for (const ProgramSet& extra : extras) {
      ProgramSet set = choices[c];
      set.insert(set.end(), extra.begin(), extra.end());
      choices.push_back(std::move(set));
    }
  }
  return choices;
}

bool ApplyDownloadType(CStatsData& db, const ProgramSet& chosen, std::int64_t accountId,
                       int dgroup) {
  if (accountId == 0) return false;
  return rowsql::RunInTransaction(db, true, [&] {
    ProgramSet present;
    // Deleted programs are not collected, so their items stay. With A and B present and B and C
    // chosen, A goes, C is made, and B keeps its items and statistics.
    CollectAccountProgramsInGroup(db, present, dgroup, false, accountId);
    for (const CSystemItem& program : present) {
      if (Contains(chosen, program.system_id)) continue;
      const std::string condition = MakeIdCondition("account_id", accountId) + " AND " +
                                    MakeIdCondition("system_id", program.system_id);
      // The statistics go first, because they are found through the account rows that the next
      // call deletes.
      if (!DeleteStatsWhere(db, "accitem_id IN (SELECT accitem_id FROM [account] WHERE" +
                                    condition + ")") ||
          !DeleteAccountsWhere(db, condition))
        return false;
    }
    std::vector<CAccountItem> items;
    for (const CSystemItem& program : chosen)
      if (!Contains(present, program.system_id))
        NewAccountItemForProgram(db, items, program, accountId);
    return SaveAccountRows(db, items, false);
  });
}
