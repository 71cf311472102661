/*
 * Keeps the [job] rows that record the state of jobs, loads engine rows, and answers a few
 * questions about the [system] definitions. CJobItem's column list, Read and Bind share one column
 * order. Update writes a whole job but lets a stored stop request win, while UpdateColumns writes
 * just the chosen fields as they stand. The definitions queries each reduce to a single number.
 */
#include "db/Jobs.h"

#include "db/Numbers.h"
#include "db/QDatabase.h"
#include "db/RowSql.h"
#include "db/SqlText.h"

namespace {

// Returns the first column of the first row. The value stays 0 when the statement cannot be
// prepared or gives no row, so callers cannot tell that from a stored 0.
std::int64_t QueryInt64(QDatabase& db, const std::string& sql) {
  QStatement st(&db, sql);
  std::int64_t value = 0;
  if (st.IsPrepared() && st.Step() == 1) {
    st.GetInt64(0, value);
    st.Reset();
  }
  return value;
}

const std::string& JobSelectSql() {
  static const std::string sql = "SELECT " + MakeJobColumnList() + " FROM [job]";
  return sql;
}

}  // namespace

std::string MakeJobColumnList(std::string_view prefix) {
  return rowsql::ColumnList(prefix, {"job_id", "account_id", "startTime", "endTime", "cancelTime",
                                     "pid", "result", "retry"});
}

// ---- CJobItem ----

int CJobItem::Read(const QStatement& st, int col) {
  // The order has to match MakeJobColumnList, since columns are taken by position and not by name.
  col = st.GetInt64(col, job_id);
  col = st.GetInt64(col, account_id);
  col = st.GetInt64(col, startTime);
  col = st.GetInt64(col, endTime);
  col = st.GetInt64(col, cancelTime);
  col = st.GetInt(col, pid);
  col = st.GetInt(col, result);
  return st.GetInt(col, retry);
}

int CJobItem::Bind(QStatement& st) const {
  int i = st.BindId(0, job_id);
  i = st.BindId(i, account_id);
  i = st.BindInt64(i, startTime);
  i = st.BindInt64(i, endTime);
  i = st.BindInt64(i, cancelTime);
  i = st.BindInt64(i, pid);
  i = st.BindInt64(i, result);
  return st.BindInt64(i, retry);
}

bool CJobItem::LoadById(QDatabase& db, std::int64_t jobId) {
  static const std::string sql = JobSelectSql() + " WHERE [job_id]=?";
  return rowsql::LoadByKey(db, sql, jobId, *this);
}

bool CJobItem::InsertWithId(QDatabase& db) {
  static const std::string sql =
      "INSERT INTO [job](" + MakeJobColumnList("") + ") VALUES " + MakePlaceholders(8);
  QStatement& st = db.GetCachedStatement(sql);
  if (!st.IsPrepared()) return false;
  Bind(st);
  if (st.Step() == -1) return false;
  // Taking over the new id matters for what follows: Update and UpdateColumns refuse a job whose
  // id is 0.
  if (job_id == 0) job_id = db.LastInsertRowId();
  return true;
}

bool CJobItem::Update(QDatabase& db) {
  if (job_id == 0) return false;
  // A stop request stored meanwhile by another process stays, and comes back into
  // this record. Write and read back in one transaction (the caller's, else our own):
  // its COMMIT waits for readers, where an autocommit write that returns rows could
  // lose its commit to a busy lock.
  return rowsql::RunInTransaction(db, !db.InTransaction(), [&] {
    // NULLIF turns a stored cancelTime of 0 into NULL, and COALESCE then takes the bound one.
    // Stored 500 with 0 bound stays 500; stored 0 with 700 bound becomes 700.
    QStatement& st = db.GetCachedStatement(
        "UPDATE [job] SET [job_id]=?,[account_id]=?,[startTime]=?,[endTime]=?,"
        "[cancelTime]=COALESCE(NULLIF([cancelTime],0),?),[pid]=?,[result]=?,[retry]=? "
        "WHERE [job_id]=?");
    if (!st.IsPrepared()) return false;
    // Bind fills parameters 0 to 7 and returns 8, the place of the id in the WHERE clause.
    st.BindInt64(Bind(st), job_id);
    // Step gives 0 when the UPDATE has run to its end; no changed row means that the job no longer
    // exists, or never did.
    if (st.Step() != 0 || db.Changes() == 0) return false;
    QStatement& read = db.GetCachedStatement("SELECT [cancelTime] FROM [job] WHERE [job_id]=?");
    if (!read.IsPrepared()) return false;
    read.BindInt64(0, job_id);
    if (read.Step() != 1) return false;
    // Brings the time that won into this record, so the caller learns of a stop request it did not
    // know about.
    read.GetInt64(0, cancelTime);
    // The SELECT was stepped only to its first row; Reset ends it before the transaction is
    // closed.
    read.Reset();
    return true;
  });
}

// Writes only the fields whose bits are set, leaving the other columns to whoever else changes
// them. With kCancelTime the record's value replaces the stored one, even with 0, unlike in
// Update.
bool CJobItem::UpdateColumns(QDatabase& db, unsigned columns) const {
  struct ColumnName {
    unsigned bit;
    const char* name;
  };
  // The order here has to match the order of the bind calls below, because the placeholders carry
  // no names.
  static constexpr ColumnName kNames[] = {{kStartTime, "[startTime]"}, {kEndTime, "[endTime]"},
                                          {kCancelTime, "[cancelTime]"}, {kPid, "[pid]"},
                                          {kResult, "[result]"},       {kRetry, "[retry]"}};
  if (job_id == 0) return false;
  std::string sets;
  for (const ColumnName& c : kNames) {
    if (!(columns & c.bit)) continue;
    if (!sets.empty()) sets += ',';
    // For kEndTime and kResult together this builds "[endTime]=?,[result]=?"; endTime is then
    // bound at 0, result at 1 and the id at 2.
    sets.append(c.name).append("=?");
  }
  // With no known bit set the SQL would have an empty SET list, which is a syntax error.
  if (sets.empty()) return false;
  // The fixed column order gives the same text for the same set of bits, so each combination
  // reuses one cached statement.
  QStatement& st = db.GetCachedStatement("UPDATE [job] SET " + sets + " WHERE [job_id]=?");
  if (!st.IsPrepared()) return false;
  int i = 0;
  if (columns & kStartTime) i = st.BindInt64(i, startTime);
  if (columns & kEndTime) i = st.BindInt64(i, endTime);
  if (columns & kCancelTime) i = st.BindInt64(i, cancelTime);
  if (columns & kPid) i = st.BindInt64(i, pid);
  if (columns & kResult) i = st.BindInt64(i, result);
  if (columns & kRetry) i = st.BindInt64(i, retry);
  // `i` now counts the fields bound above, which makes it the index of the WHERE parameter.
  st.BindInt64(i, job_id);
  return st.Step() != -1 && db.Changes() > 0;
}

bool LoadJobRows(QDatabase& db, std::vector<CJobItem>& rows) {
  QStatement st(&db, JobSelectSql());
  return rowsql::ReadRows(st, rows);
}

// ---- CEngineItem ----

int CEngineItem::Read(const QStatement& st, int col) {
  col = st.GetInt64(col, engine_id);
  // Read as a blob because the code is kept scrambled and may hold any byte, zero included;
  // DecodeEngineCode turns it into program text.
  col = st.GetBlob(col, code);
  col = st.GetInt(col, type);
  return st.GetInt(col, param);
}

bool CEngineItem::LoadById(QDatabase& db, std::int64_t engineId) {
  static const std::string sql =
      "SELECT [engine].[engine_id],[engine].[code],[engine].[type],[engine].[param] FROM [engine] "
      "WHERE [engine_id]=?";
  return rowsql::LoadByKey(db, sql, engineId, *this);
}

// ---- definitions queries ----

std::int64_t GetProgramChangeDay(QDatabase& db, std::int64_t systemId) {
  // The later of the program's own cdate and the latest among its children: own 100 with children
  // 90 and 120 gives 120. SQLite's two-argument MAX is NULL if either side is NULL, as the
  // subquery is without children, so IFNULL falls back to the program's own cdate.
  return QueryInt64(db,
                    "SELECT  IFNULL( MAX(cdate,(SELECT  MAX(cdate) FROM system AS cs WHERE "
                    "cs.psystem_id=system.system_id)),cdate) FROM system WHERE system_id=" +
                        FormatInt64(systemId));
}

std::int64_t GetLastDefinitionsChange(QDatabase& db) {
  return QueryInt64(db, "SELECT  MAX(cdate) FROM system");
}

int CountNewPrograms(QDatabase& db, std::int64_t day, bool allGroups) {
  // Counts top-level rows only, those with psystem_id 0, and only when adate is later than `day`;
  // a program added on `day` itself is not counted.
  std::string sql = "SELECT  COUNT(*) FROM [system] WHERE psystem_id=0 AND adate>" +
                    FormatInt64(day) + " AND deleted=0";
  // In SQL a comparison with NULL is not true, so this drops rows with a NULL sgroup_id as well as
  // those in group 2.
  if (!allGroups) sql += " AND sgroup_id<>2";
  return db.QueryInt(sql);
}
