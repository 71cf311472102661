/*
 * Loads, inserts, updates and deletes the notes of the [event] table. MakeEventColumnList, Read,
 * Bind and the UPDATE text all rely on the same order of seven columns, so a change to one has to
 * be made in the others. Inserting and updating go through the connection's cached statements,
 * while loading prepares a fresh one for its varying condition.
 */
#include "db/Events.h"

#include "db/Numbers.h"
#include "db/QDatabase.h"
#include "db/RowSql.h"
#include "db/SqlText.h"

std::string MakeEventColumnList(std::string_view prefix) {
  return rowsql::ColumnList(prefix,
                            {"event_id", "accitem_id", "dateFrom", "dateTo", "color", "title", "desc"});
}

// Each getter returns the next column index, so a note can also be read from the middle of a wider
// row by passing its first column.
int CEventItem::Read(const QStatement& st, int col) {
  std::int64_t stored = 0;
  col = st.GetInt64(col, event_id);
  col = st.GetInt64(col, accitem_id);
  col = st.GetInt(col, dateFrom);
  col = st.GetInt(col, dateTo);
  // Read as 64 bits because an unsigned colour of 0x80000000 or more does not fit a signed 32-bit
  // int.
  col = st.GetInt64(col, stored);
  color = static_cast<std::uint32_t>(stored);
  col = st.GetText(col, title);
  return st.GetText(col, desc);
}

int CEventItem::Bind(QStatement& st) const {
  int i = st.BindId(0, event_id);
  i = st.BindId(i, accitem_id);
  i = st.BindInt64(i, dateFrom);
  i = st.BindInt64(i, dateTo);
  i = st.BindInt64(i, static_cast<std::int64_t>(color));
  i = st.BindText(i, title);
  return st.BindText(i, desc);
}

bool LoadEventRows(QDatabase& db, std::vector<CEventItem>& rows, std::string_view condition) {
  std::string sql = "SELECT " + MakeEventColumnList() + " FROM [event]";
  if (!condition.empty()) sql.append(" WHERE ").append(condition);
  QStatement st(&db, sql);
  return rowsql::ReadRows(st, rows);
}

bool InsertEventRow(QDatabase& db, CEventItem& item) {
  static const std::string sql =
      "INSERT INTO [event](" + MakeEventColumnList("") + ") VALUES " + MakePlaceholders(7);
  QStatement& st = db.GetCachedStatement(sql);
  if (!st.IsPrepared()) return false;
  item.Bind(st);
  if (st.Step() == -1) return false;
  // Bind wrote NULL for id 0, which lets the database choose the id; it is taken over here so that
  // a later UpdateEventRow finds the row.
  if (item.event_id == 0) item.event_id = db.LastInsertRowId();
  return true;
}

bool UpdateEventRow(QDatabase& db, const CEventItem& item) {
  if (item.event_id == 0) return false;
  QStatement& st = db.GetCachedStatement(
      "UPDATE [event] SET [event_id]=?,[accitem_id]=?,[dateFrom]=?,[dateTo]=?,[color]=?,"
      "[title]=?,[desc]=? WHERE [event_id]=?");
  if (!st.IsPrepared()) return false;
  // Bind fills parameters 0 to 6 and returns 7, the place of the id in the WHERE clause.
  st.BindInt64(item.Bind(st), item.event_id);
  // An UPDATE that matches no row still succeeds in SQLite, so the change count is what reveals a
  // missing id.
  return st.Step() != -1 && db.Changes() > 0;
}

bool DeleteEventRow(QDatabase& db, std::int64_t eventId) {
  return db.Execute("DELETE FROM [event] WHERE [event_id]=" + FormatInt64(eventId));
}
