/*
 * Stores the groups and the memberships that tie account items to them. Membership loads share one
 * SELECT text and one row reader, and differ in whether the statement is cached with a bound value
 * or prepared afresh. SaveGroupMembers builds on the single delete and insert functions and wraps
 * them in a transaction. Group rows have their own load, lookup, insert, update and delete
 * functions.
 */
#include "db/Groups.h"

#include "db/Numbers.h"
#include "db/QDatabase.h"
#include "db/RowSql.h"
#include "db/SqlText.h"

std::string MakeGroupAccColumnList(std::string_view prefix) {
  return rowsql::ColumnList(prefix, {"group_id", "accitem_id", "children"});
}

int CGroupAccItem::Read(const QStatement& st, int col) {
  col = st.GetInt64(col, group_id);
  col = st.GetInt64(col, accitem_id);
  col = st.GetInt(col, children);
  // Marks the row as coming from the database; Bind leaves this flag out, as it is no column.
  stored = true;
  return col;
}

int CGroupAccItem::Bind(QStatement& st) const {
  // The calls run from the inside out: group_id takes parameter 0, accitem_id 1 and children 2.
  return st.BindInt64(st.BindId(st.BindId(0, group_id), accitem_id), children);
}

bool CGroupItem::Update(QDatabase& db) const {
  if (group_id == 0) return false;
  QStatement& st =
      db.GetCachedStatement("UPDATE [group] SET [group_id]=?,[gname]=? WHERE [group_id]=?");
  if (!st.IsPrepared()) return false;
  // The id is bound twice, as the new column value at 0 and as the WHERE key at 2, with the name
  // between them at 1.
  st.BindInt64(st.BindText(st.BindId(0, group_id), gname), group_id);
  return st.Step() != -1 && db.Changes() > 0;
}

// ---- memberships ----

namespace {

bool ReadGroupAccRows(QStatement& st, std::vector<CGroupAccItem>& rows) {
  return rowsql::ReadRows(st, rows);
}

std::string GroupAccSelectSql() {
  return "SELECT " + MakeGroupAccColumnList() + " FROM [groupacc]";
}

}  // namespace

bool InsertGroupAccRow(QDatabase& db, const CGroupAccItem& item) {
  QStatement& st = db.GetCachedStatement(
      "INSERT INTO [groupacc]([group_id],[accitem_id],[children]) VALUES (?,?,?)");
  if (!st.IsPrepared()) return false;
  item.Bind(st);
  return st.Step() != -1;
}

bool LoadGroupAccRowsWhere(QDatabase& db, std::vector<CGroupAccItem>& rows,
                           std::string_view condition, std::int64_t value) {
  // The statement is cached by its SQL text, so the condition should be fixed text with one ? and
  // the changing number should come in through `value`; a number written into the text would make
  // a new cache entry for each value.
  QStatement& st = db.GetCachedStatement(GroupAccSelectSql() + " WHERE " + std::string(condition));
  if (!st.IsPrepared()) return false;
  st.BindInt64(0, value);
  return ReadGroupAccRows(st, rows);
}

bool LoadGroupAccRows(QDatabase& db, std::vector<CGroupAccItem>& rows,
                      std::string_view condition) {
  std::string sql = GroupAccSelectSql();
  if (!condition.empty()) sql.append(" WHERE ").append(condition);
  // The condition may hold ids and differ from call to call, so this statement is kept out of the
  // cache.
  QStatement st(&db, sql);
  return ReadGroupAccRows(st, rows);
}

bool DeleteGroupAccRowsWhere(QDatabase& db, std::string_view condition) {
  return db.Execute("DELETE FROM [groupacc] WHERE " + std::string(condition));
}

bool SaveGroupMembers(QDatabase& db, const std::vector<CGroupAccItem>& rows,
                      std::string_view condition) {
  // True asks for a transaction of its own; SQLite does not nest BEGIN, so the caller must not
  // have one open.
  return rowsql::RunInTransaction(db, true, [&] {
    // The old rows have to go first: deleting after the inserts would also remove new rows that
    // match the condition. With empty `rows` this step alone clears the memberships.
    if (!DeleteGroupAccRowsWhere(db, condition)) return false;
    for (const CGroupAccItem& row : rows)
      if (!InsertGroupAccRow(db, row)) return false;
    return true;
  });
}

std::vector<std::int64_t> LoadAccountGroupIds(QDatabase& db, std::int64_t accitemId) {
  std::vector<std::int64_t> ids;
  // The LEFT JOIN keeps a membership whose group row is missing; its name is NULL, which SQLite
  // sorts first. The group_id settles the order of groups with equal names.
  QStatement st(&db, "SELECT group_id FROM groupacc LEFT JOIN [group] USING(group_id) WHERE " +
                         MakeIdCondition("accitem_id", accitemId) + " ORDER BY gname,group_id");
  while (st.IsPrepared() && st.Step() == 1) st.GetInt64(0, ids.emplace_back());
  return ids;
}

// ---- groups ----

bool LoadGroupRows(QDatabase& db, std::vector<CGroupItem>& rows) {
  QStatement st(&db, "SELECT [group].[group_id],[group].[gname] FROM [group]");
  if (!st.IsPrepared()) return false;
  for (;;) {
    const int r = st.Step();
    // Step gives 1 for a row, 0 at the end and -1 on failure. Rows are appended, so those read
    // before a failure stay in the vector.
    if (r <= 0) return r == 0;
    CGroupItem& g = rows.emplace_back();
    st.GetText(st.GetInt64(0, g.group_id), g.gname);
  }
}

std::int64_t FindGroupIdByName(QDatabase& db, std::string_view name) {
  QStatement st(&db, "SELECT [group_id] FROM [group] WHERE gname=?");
  std::int64_t id = 0;
  if (!st.IsPrepared()) return 0;
  st.BindText(0, name);
  // Only the first match is read, and nothing orders the matches if several groups share the name.
  // The id stays 0 when there is no match or the step fails.
  if (st.Step() == 1) {
    st.GetInt64(0, id);
    st.Reset();
  }
  return id;
}

bool InsertGroupRow(QDatabase& db, CGroupItem& item) {
  QStatement& st = db.GetCachedStatement("INSERT INTO [group]([group_id],[gname]) VALUES (?,?)");
  if (!st.IsPrepared()) return false;
  st.BindText(st.BindId(0, item.group_id), item.gname);
  if (st.Step() == -1) return false;
  // An id set by the caller is kept; only 0, bound as NULL, is replaced by the id the database
  // chose.
  if (item.group_id == 0) item.group_id = db.LastInsertRowId();
  return true;
}

bool DeleteGroupRow(QDatabase& db, std::int64_t groupId) {
  return db.Execute("DELETE FROM [group] WHERE [group_id]=" + FormatInt64(groupId));
}
