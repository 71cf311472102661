/*
 * Moves the rows of a copy into a new database whose schema the program makes itself, so that no
 * schema text of the copy is taken over. ReadCopy first opens the copy alone to list its schema
 * entries and version, which decide whether it is accepted and which schema the target gets. The
 * target is then opened with the copy attached as "copy"; tables and columns are matched by name
 * with those of main, and those without a counterpart are named in leftOut. CopyRows carries the
 * shared columns over, table by table, in one transaction. One Work, reached through the progress
 * handler, bounds the effort of that whole connection and passes on a stop.
 */
#include "db/CopyRebuild.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "db/KeyProvider.h"
#include "db/Numbers.h"
#include "db/QDatabase.h"
#include "db/Schema.h"
#include "db/SqlText.h"
#include "db/TextUtil.h"

namespace {

// Equal to the default of CopyReadLimits::longestValue. Why prints it shifted back by 20, as 16
// MiB, so a value that is no whole number of MiB would be shown rounded down.
constexpr int kLongestValue = 16 << 20;
constexpr int kSteps = 1000;
constexpr std::int64_t kRowsBetweenLooks = 1024;

// sqlite3_close refuses a connection that still has unfinalized statements, so each Statement on
// it must be gone before Close; declaring the Connection first gives that order at the end of a
// scope.
class Connection {
 public:
  ~Connection() { Close(); }
  sqlite3* db() const { return db_; }
  sqlite3** out() { return &db_; }
  void Close() {
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  // A failed prepare leaves st_ null and its reason in rc(), so callers look at rc() before they
  // step.
  Statement(sqlite3* db, const std::string& sql) { rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr); }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return st_; }
  int rc() const { return rc_; }
  // NULL reads as an empty string, such as the sql of an index SQLite made by itself for a UNIQUE
  // constraint.
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st_, column));
    return text ? text : "";
  }

 private:
  sqlite3_stmt* st_ = nullptr;
  int rc_;
};

// SQLite takes names that differ only in ASCII case as one, so a table "Account" in a copy has to
// match "account".
bool SameName(const std::string& a, const std::string& b) { return sqlite3_stricmp(a.c_str(), b.c_str()) == 0; }

// The copy as a read-only URI, read as the file alone: a journal beside it is never
// played into it.
std::string CopyUri(const std::string& path) { return "file:" + PercentEncode(path) + "?mode=ro&immutable=1"; }

// Nothing of a file's schema runs: views and triggers off, functions of its schema only
// when harmless, no writes to the schema itself.
void Guard(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  // This holds for the whole connection: the new file's own triggers stay silent too while rows
  // are inserted, so the copied rows arrive without side effects.
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  // A longer value makes the statement fail with SQLITE_TOOBIG, which Why puts into words.
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kLongestValue);
}

// The work of the whole rebuild, and the stop its progress asks for.
struct Work {
  std::int64_t bound = 0;
  // Never reset between statements, so the bound applies to their sum and not to each one.
  std::int64_t done = 0;
  bool stopped = false;
  const std::function<bool(double)>* progress = nullptr;
  double share = 0;
  static int Over(void* self) {
    auto* w = static_cast<Work*>(self);
    w->done += kSteps;
    // done grows by 1000 a call, so progress is asked at 64000, 128000 and so on: every 64th call.
    if (w->progress && *w->progress && w->done % (64 * kSteps) == 0 && !(*w->progress)(w->share)) w->stopped = true;
    // A nonzero return ends the running statement with SQLITE_INTERRUPT. A stop and an exceeded
    // bound give the same code; `stopped` and `done > bound` tell them apart afterwards.
    return w->stopped || w->done > w->bound ? 1 : 0;
  }
};

struct Object {
  std::string type, name, sql;
};

// The copy's schema entries and its version (setting 1; 0 when it has none).
int ReadCopy(const std::string& source, std::string_view key, std::vector<Object>& objects, std::int64_t& version) {
  Connection c;
  int rc = sqlite3_open_v2(CopyUri(source).c_str(), c.out(), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  // Setting the key does not test it. A wrong one shows at the first read, below, as
  // SQLITE_NOTADB.
  if (rc == SQLITE_OK && !key.empty()) rc = sqlite3_key_v2(c.db(), "main", key.data(), static_cast<int>(key.size()));
  if (rc != SQLITE_OK) return rc;
  Guard(c.db());
  Statement list(c.db(), "SELECT type, name, sql FROM main.sqlite_master");
  rc = list.rc();
  while (rc == SQLITE_OK && (rc = sqlite3_step(list.get())) == SQLITE_ROW) {
    objects.push_back({list.Text(0), list.Text(1), list.Text(2)});
    rc = SQLITE_OK;
  }
  if (rc != SQLITE_DONE && rc != SQLITE_OK) return rc;
  version = 0;
  // Type "table" covers virtual tables as well, so the SQL text decides: "CREATE VIRTUAL TABLE"
  // already differs within the 12 characters compared. The settings are queried only in an
  // ordinary table.
  const bool settings = std::any_of(objects.begin(), objects.end(), [](const Object& o) {
    return o.type == "table" && SameName(o.name, "statinfo") && sqlite3_strnicmp(o.sql.c_str(), "CREATE TABLE", 12) == 0;
  });
  if (!settings) return SQLITE_OK;
  Statement setting(c.db(), "SELECT sivalue FROM main.statinfo WHERE statinfo_id=1");
  if (setting.rc() != SQLITE_OK) return setting.rc();
  rc = sqlite3_step(setting.get());
  if (rc == SQLITE_ROW) version = ParseInt64Prefix(setting.Text(0));
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

struct Column {
  std::string name;
  bool plain = true;  // stored, not computed or hidden
};
// The columns of schema.table.
std::vector<Column> Columns(sqlite3* db, const std::string& schema, const std::string& table) {
  std::vector<Column> columns;
  Statement info(db, "PRAGMA " + schema + ".table_xinfo(" + SqlQuoteName(table) + ")");
  // Column 6 of table_xinfo is 0 for an ordinary column and nonzero for a hidden or generated one.
  while (info.rc() == SQLITE_OK && sqlite3_step(info.get()) == SQLITE_ROW)
    columns.push_back({info.Text(1), sqlite3_column_int(info.get(), 6) == 0});
  return columns;
}

// main is the file just created, so these are the names the program's schema has. The underscore
// is escaped because LIKE would otherwise take it for any character.
std::vector<std::string> OwnNames(sqlite3* db, const char* type) {
  std::vector<std::string> names;
  Statement list(db, std::string("SELECT name FROM main.sqlite_master WHERE type='") + type +
                         "' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
  while (list.rc() == SQLITE_OK && sqlite3_step(list.get()) == SQLITE_ROW) names.push_back(list.Text(0));
  return names;
}

bool Among(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, name); });
}

// One table's rows from the copy into the new file, the columns both have.
int CopyRows(sqlite3* db, const std::string& table, const std::vector<std::string>& columns, Work& work,
             std::int64_t& copied, std::int64_t expected) {
  std::string list;
  for (const std::string& c : columns) list += (list.empty() ? "" : ",") + SqlQuoteName(c);
  // NOT INDEXED reads the rows from the table itself; without it SQLite may answer from an index
  // that covers the columns, and so depend on the copy's indexes.
  Statement read(db, "SELECT " + list + " FROM copy." + SqlQuoteName(table) + " NOT INDEXED");
  if (read.rc() != SQLITE_OK) return read.rc();
  // Both statements use the same column list, so position i means the same column in each. A
  // column only the new table has gets its default.
  Statement write(db, "INSERT INTO main." + SqlQuoteName(table) + "(" + list + ") VALUES " +
                          MakePlaceholders(static_cast<int>(columns.size())));
  if (write.rc() != SQLITE_OK) return write.rc();
  const int n = static_cast<int>(columns.size());
  int rc;
  while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
    // Binding the value as it is keeps its type: NULL stays NULL and a blob stays a blob.
    // Parameters count from 1, result columns from 0.
    for (int i = 0; i < n; ++i) sqlite3_bind_value(write.get(), i + 1, sqlite3_column_value(read.get(), i));
    rc = sqlite3_step(write.get());
    // The reset makes the statement ready for the next row; rc keeps the result of the step, which
    // is what gets returned.
    sqlite3_reset(write.get());
    if (rc != SQLITE_DONE) return rc;
    // 2048 rows copied of 8192 expected give 0.25. The expected number is an estimate, hence the
    // cap at 1 and the test against zero.
    if (++copied % kRowsBetweenLooks == 0 && expected > 0)
      work.share = std::min(1.0, static_cast<double>(copied) / static_cast<double>(expected));
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

std::string Why(int rc, const Work& work, sqlite3* db) {
  // The low byte is the primary code, so extended codes match as well.
  if ((rc & 0xff) == SQLITE_TOOBIG)
    return "it holds a value of more than " + FormatInt64(kLongestValue >> 20) + " MiB, which Zembo Stats never writes";
  if ((rc & 0xff) == SQLITE_INTERRUPT && work.done > work.bound)
    return "reading it took far more work than a file of its size needs";
  // The connection's message is more exact, but belongs to rc only while its last error is that
  // one. A failure in ReadCopy comes from another connection, already closed, and gets the general
  // text.
  return db && sqlite3_extended_errcode(db) == rc ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
}

}  // namespace

RebuiltCopy RebuildCopy(const std::string& source, const std::string& target, std::string_view key,
                        const std::function<bool(double)>& progress) {
  RebuiltCopy out;
  Connection c;
  // The connection is closed before its file goes. A journal left behind could be played into a
  // later file of the same name.
  const auto removeTarget = [&] {
    c.Close();
    ::unlink(target.c_str());
    ::unlink((target + "-journal").c_str());
  };
  // Whatever stands at target is deleted before anything is read, so target must not name the
  // source.
  removeTarget();
  // Said before the connection lets go of the error, and the new file goes.
  const auto fail = [&](int rc, const Work& work) {
    out.stopped = work.stopped;
    // A stop wins over other outcomes: it is no damage and leaves no error text.
    out.damaged = !out.stopped && ((rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB);
    if (!out.stopped) out.error = Why(rc, work, c.db());
    out.leftOut.clear();
    if (c.db()) sqlite3_exec(c.db(), "ROLLBACK", nullptr, nullptr, nullptr);
    removeTarget();
    return out;
  };
  std::vector<Object> objects;
  std::int64_t version = 0;
  // The empty Work has done and bound both 0, so it counts neither as stopped nor as past its
  // bound.
  if (const int rc = ReadCopy(source, key, objects, version); rc != SQLITE_OK) return fail(rc, {});
  if (!std::any_of(objects.begin(), objects.end(), [](const Object& o) {
        return o.type == "table" && SameName(o.name, "account") && sqlite3_strnicmp(o.sql.c_str(), "CREATE TABLE", 12) == 0;
      })) {
    out.error = "it is no database of Zembo Stats";
    return out;
  }
  if (version > kHighestKnownDbVersion) {
    out.error = "invalid db version " + FormatInt64(version) + " / " + FormatInt64(kHighestKnownDbVersion);
    return out;
  }
  // The schema of the copy's version as the program makes it (a version past the
  // current one has the current schema; none, the current one too).
  const std::int64_t made = version >= 1 && version <= kCurrentDbVersion ? version : kCurrentDbVersion;
  // With the schema of its own version, an older copy keeps that version's tables and columns
  // instead of having them reported as left out.
  if (std::string reason = CreateSchemaFile(target, FixedKeyProvider(std::string(key), {}), made, !key.empty());
      !reason.empty()) {
    out.error = reason;
    removeTarget();
    return out;
  }

  Work work;
  struct stat st {};
  work.bound = StatementWorkBound(::stat(source.c_str(), &st) == 0 ? st.st_size : 0);
  work.progress = &progress;
  // Without SQLITE_OPEN_CREATE the file has to exist already. SQLITE_OPEN_URI also applies to
  // ATTACH, which needs it to understand the read-only URI of the copy.
  int rc = sqlite3_open_v2(target.c_str(), c.out(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr);
  if (rc == SQLITE_OK && !key.empty()) rc = sqlite3_key_v2(c.db(), "main", key.data(), static_cast<int>(key.size()));
  if (rc != SQLITE_OK) return fail(rc, work);
  Guard(c.db());
  sqlite3_progress_handler(c.db(), kSteps, &Work::Over, &work);
  {
    // Path and key are bound, so neither needs quoting in SQL. The block finalizes the statement
    // before fail closes the connection.
    Statement attach(c.db(), "ATTACH ?1 AS copy KEY ?2");
    rc = attach.rc();
    if (rc == SQLITE_OK) {
      const std::string uri = CopyUri(source);
      sqlite3_bind_text(attach.get(), 1, uri.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(attach.get(), 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      rc = sqlite3_step(attach.get()) == SQLITE_DONE ? SQLITE_OK : sqlite3_extended_errcode(c.db());
    }
  }
  if (rc != SQLITE_OK) return fail(rc, work);

  const std::vector<std::string> tables = OwnNames(c.db(), "table");
  const std::vector<std::string> triggers = OwnNames(c.db(), "trigger");
  struct Copied {
    std::string table;
    std::vector<std::string> columns;
  };
  std::vector<Copied> copies;
  for (const Object& o : objects) {
    // Internal tables are SQLite's own to fill, and the new schema brings its indexes; neither is
    // listed as left out.
    if (o.name.rfind("sqlite_", 0) == 0 || o.type == "index") continue;
    // Tested before the name is looked up, so that a virtual table bearing one of the program's
    // names is not read either.
    const bool virtualTable = o.type == "table" && sqlite3_strnicmp(o.sql.c_str(), "CREATE VIRTUAL TABLE", 20) == 0;
    if (o.type == "view") {
      out.leftOut.push_back("the view \"" + o.name + "\"");
    } else if (o.type == "trigger") {
      // A trigger of a known name goes unmentioned because the new file has the program's own
      // under that name; the copy's body is not used.
      if (!Among(triggers, o.name)) out.leftOut.push_back("the trigger \"" + o.name + "\"");
    } else if (virtualTable) {
      out.leftOut.push_back("the virtual table \"" + o.name + "\"");
    } else if (o.type == "table" && !Among(tables, o.name)) {
      out.leftOut.push_back("the table \"" + o.name + "\"");
    } else if (o.type == "table") {
      const std::vector<Column> own = Columns(c.db(), "main", o.name);
      Copied copy{o.name, {}};
      for (const Column& column : Columns(c.db(), "copy", o.name)) {
        const bool known = column.plain && std::any_of(own.begin(), own.end(), [&](const Column& k) {
                             return SameName(k.name, column.name);
                           });
        if (known) copy.columns.push_back(column.name);
        else out.leftOut.push_back("the column \"" + column.name + "\" of the table \"" + o.name + "\"");
      }
      // A table without a shared column would give a SELECT with an empty list, which does not
      // prepare.
      if (!copy.columns.empty()) copies.push_back(std::move(copy));
    }
  }
  // About how many rows there are, for the progress.
  std::int64_t expected = 0;
  for (const Copied& copy : copies) {
    // max(rowid) looks at one end of the table where a count would walk all of it. Gaps make it
    // too high: rowids 1, 2, 3 and 10 count as 10 rows. Where the statement fails, the table adds
    // nothing.
    Statement last(c.db(), "SELECT max(rowid) FROM copy." + SqlQuoteName(copy.table));
    if (last.rc() == SQLITE_OK && sqlite3_step(last.get()) == SQLITE_ROW) expected += sqlite3_column_int64(last.get(), 0);
  }
  // The settings of the new file make way for those of the copy, its version among them. The
  // transaction stays open over all tables, so their rows are committed together or not at all.
  rc = sqlite3_exec(c.db(), "BEGIN IMMEDIATE; DELETE FROM main.statinfo", nullptr, nullptr, nullptr);
  std::int64_t copied = 0;
  for (std::size_t i = 0; i < copies.size() && rc == SQLITE_OK; ++i)
    rc = CopyRows(c.db(), copies[i].table, copies[i].columns, work, copied, expected);
  if (rc == SQLITE_OK) rc = sqlite3_exec(c.db(), "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(rc, work);
  // The rows are committed by now, so the result is not looked at; closing the connection lets go
  // of the copy as well.
  sqlite3_exec(c.db(), "DETACH copy", nullptr, nullptr, nullptr);
  return out;
}
