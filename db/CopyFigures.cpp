#include "db/CopyFigures.h"

#include <sqlite3.h>

#include <algorithm>

#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/ResString.h"
#include "db/TextUtil.h"
#include "platform/DataPaths.h"

namespace {

constexpr int kTextNoFigures = 61350;
constexpr int kTextFigures = 61351;
constexpr int kTextOnlyPayouts = 61352;
constexpr int kTextOtherKey = 61353;
constexpr int kTextNotRead = 61354;
constexpr int kTextDayRange = 61355;
constexpr int kTextOneDay = 61356;

// "1 account", "2 accounts", "no accounts".
std::string Counted(std::int64_t n, const std::string& one, const std::string& many) {
  if (n == 0) return "no " + many;
  return FormatInt64(n) + " " + (n == 1 ? one : many);
}

class Connection {
 public:
  ~Connection() { sqlite3_close(db_); }
  sqlite3* db() const { return db_; }
  sqlite3** out() { return &db_; }

 private:
  sqlite3* db_ = nullptr;
};

int Exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

// The limits of a read on a connection: longer values fail with SQLITE_TOOBIG, and past
// the time every statement fails with SQLITE_INTERRUPT.
class Bounded {
 public:
  Bounded(sqlite3* db, const CopyReadLimits& limits)
      : db_(db), limits_(limits), end_(std::chrono::steady_clock::now() + limits.time) {
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, limits.longestValue);
    sqlite3_progress_handler(db, 1000, &Bounded::Late, this);
  }
  ~Bounded() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  Bounded(const Bounded&) = delete;
  Bounded& operator=(const Bounded&) = delete;

  // What a failed read of the file ran into, in words; "" when it is none of these.
  std::string Why(int rc) const {
    if ((rc & 0xff) == SQLITE_TOOBIG)
      return "it holds a value of more than " + FormatInt64(limits_.longestValue >> 20) +
             " MiB, which Zembo Stats never writes";
    if ((rc & 0xff) == SQLITE_INTERRUPT)
      return "reading it took more than " + FormatInt64(limits_.time.count() / 1000) + " seconds";
    return {};
  }

 private:
  static int Late(void* self) {
    auto* b = static_cast<Bounded*>(self);
    return std::chrono::steady_clock::now() > b->end_ ? 1 : 0;
  }
  sqlite3* db_;
  CopyReadLimits limits_;
  std::chrono::steady_clock::time_point end_;
};

// Days as the program stores them: from 1900 to 9999.
bool IsDay(sqlite3_int64 day) {
  static const int first = DateToDayNumber(1900, 1, 1), last = DateToDayNumber(9999, 12, 31);
  return day >= first && day <= last;
}

// The integer columns of the first row of sql (0 for NULL); the SQLite code.
int QueryInts(sqlite3* db, const std::string& sql, std::vector<std::int64_t>& out) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      out.clear();
      for (int i = 0; i < sqlite3_column_count(st); ++i) out.push_back(sqlite3_column_int64(st, i));
      rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(st);
  return rc;
}

std::string Quoted(const std::string& name) {
  std::string text = "\"";
  for (char c : name) text += c == '"' ? std::string("\"\"") : std::string(1, c);
  return text + "\"";
}

// A path as an SQLite URI that opens it read-only; immutable, also without the journal
// beside it. SQLite decodes every "%XX" of the path, "/" among them.
std::string ReadOnlyUri(const std::string& path, bool immutable) {
  return "file:" + PercentEncode(path) + (immutable ? "?mode=ro&immutable=1" : "?mode=ro");
}

// A journal beside a file that a read-only connection cannot play back (SQLITE_READONLY)
// is left as it is, and the file is read without it: as a restore takes it, since it
// copies the file alone.
bool JournalInTheWay(int rc) { return (rc & 0xff) == SQLITE_READONLY; }

// Attaches path read-only as `schema`, keyed with key (none when empty); the SQLite
// code of the attach or of reading its schema (SQLITE_NOTADB: another key).
int Attach(sqlite3* db, const std::string& path, const char* schema, std::string_view key, bool immutable = false) {
  if (!platform::NotAFileKind(path).empty()) return SQLITE_CANTOPEN;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, ("ATTACH DATABASE ? AS " + std::string(schema) + " KEY ?").c_str(), -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    const std::string uri = ReadOnlyUri(path, immutable);
    sqlite3_bind_text(st, 1, uri.c_str(), static_cast<int>(uri.size()), SQLITE_TRANSIENT);
    if (key.empty()) sqlite3_bind_null(st, 2);
    else sqlite3_bind_blob(st, 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  sqlite3_finalize(st);
  if (rc == SQLITE_OK) rc = Exec(db, "SELECT count(*) FROM " + std::string(schema) + ".sqlite_master");
  if (JournalInTheWay(rc) && !immutable) {
    Exec(db, "DETACH DATABASE " + std::string(schema));
    return Attach(db, path, schema, key, true);
  }
  return rc & 0xff;
}

void Detach(sqlite3* db, const char* schema) { Exec(db, "DETACH DATABASE " + std::string(schema)); }

// The columns of schema.table (none when it has no such table).
std::vector<std::string> Columns(sqlite3* db, const char* schema, const std::string& table) {
  std::vector<std::string> names;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, ("PRAGMA " + std::string(schema) + ".table_info(" + Quoted(table) + ")").c_str(), -1,
                         &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW)
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
  }
  sqlite3_finalize(st);
  return names;
}

// A table of figures: its name, the columns that are no figure, and its day column.
struct FigureTable {
  const char* table;
  std::vector<std::string> notFigures;
  const char* day;
  const char* rest;  // the table in memory of the figures not found elsewhere yet
};

const FigureTable kFigureTables[] = {
    {"stats", {"stats_id", "mtime"}, "sDate", "rest_stats"},
    {"payout", {"payout_id"}, "pdate", "rest_payout"},
};

bool HasAll(const std::vector<std::string>& have, const std::vector<std::string>& wanted) {
  for (const std::string& name : wanted)
    if (std::find_if(have.begin(), have.end(), [&](const std::string& h) { return sqlite3_stricmp(h.c_str(), name.c_str()) == 0; }) == have.end())
      return false;
  return true;
}

std::string ColumnList(const std::vector<std::string>& columns, const std::string& prefix = {}) {
  std::string list;
  for (const std::string& c : columns) list += (list.empty() ? "" : ", ") + prefix + Quoted(c);
  return list;
}

}  // namespace

namespace {

// The first row of sql as values: integers, or none when a value is no integer (NULL
// as 0). The SQLite code; SQLITE_MISMATCH for a value that is no integer.
int QueryIntegers(sqlite3* db, const std::string& sql, std::vector<std::int64_t>& out) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  if (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    rc = SQLITE_OK;
    out.clear();
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const int type = sqlite3_column_type(st, i);
      if (type != SQLITE_INTEGER && type != SQLITE_NULL) rc = SQLITE_MISMATCH;
      out.push_back(sqlite3_column_int64(st, i));
    }
  }
  sqlite3_finalize(st);
  return rc;
}

CopyContents ReadContents(const std::string& path, std::string_view key, const CopyReadLimits& limits,
                          bool immutable) {
  CopyContents contents;
  if (const std::string kind = platform::NotAFileKind(path); !kind.empty()) {
    contents.problem = "it is " + kind + ", not a file";
    return contents;
  }
  Connection c;
  int rc = sqlite3_open_v2(ReadOnlyUri(path, immutable).c_str(), c.out(), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  if (rc == SQLITE_OK && !key.empty()) rc = sqlite3_key_v2(c.db(), "main", key.data(), static_cast<int>(key.size()));
  const Bounded bounded(c.db(), limits);
  std::vector<std::int64_t> tables;
  if (rc == SQLITE_OK)
    rc = QueryInts(c.db(),
                   "SELECT count(*) FILTER (WHERE name='account'), count(*) FILTER (WHERE name='stats'),"
                   " count(*) FILTER (WHERE name='payout') FROM sqlite_master WHERE type='table'",
                   tables);
  std::vector<std::int64_t> counts;
  if (rc == SQLITE_OK) {
    if (tables.size() != 3 || tables[0] == 0) {
      rc = SQLITE_NOTADB;  // no database of the program
    } else {
      rc = QueryIntegers(
          c.db(),
          std::string("SELECT (SELECT count(*) FROM account WHERE accitem_id=account_id), ") +
              (tables[1] ? "(SELECT count(*) FROM stats), (SELECT max(sDate) FROM stats), (SELECT min(sDate) FROM stats), "
                         : "0, 0, 0, ") +
              (tables[2] ? "(SELECT count(*) FROM payout)" : "0"),
          counts);
    }
  }
  // Days that are no days: read as numbers, they would say "up to 10/21/-16980".
  if (rc == SQLITE_MISMATCH || (rc == SQLITE_OK && counts.size() == 5 && counts[1] > 0 &&
                                (!IsDay(counts[2]) || !IsDay(counts[3])))) {
    contents.problem = "its values are not days and figures";
    return contents;
  }
  if (rc != SQLITE_OK || counts.size() != 5) {
    if (JournalInTheWay(rc) && !immutable) return ReadContents(path, key, limits, true);
    if ((rc & 0xff) == SQLITE_NOTADB) contents.otherKey = true;
    else contents.problem = bounded.Why(rc).empty() ? sqlite3_errstr(rc) : bounded.Why(rc);
    return contents;
  }
  contents.read = true;
  contents.accounts = counts[0];
  contents.rows = counts[1];
  contents.newestDay = static_cast<int>(counts[2]);
  contents.payouts = counts[4];
  return contents;
}

}  // namespace

CopyContents ReadCopyContents(const std::string& path, std::string_view key, const CopyReadLimits& limits) {
  return ReadContents(path, key, limits, false);
}

std::string CopyContentsWords(const CopyContents& contents) {
  if (contents.otherKey) return LoadResString(kTextOtherKey);
  if (!contents.read) return FormatResString(kTextNotRead, {contents.problem});
  const std::string accounts = Counted(contents.accounts, "account", "accounts");
  const std::string payouts = Counted(contents.payouts, "payout", "payouts");
  if (contents.rows > 0)
    return FormatResString(kTextFigures, {accounts, Counted(contents.rows, "statistics row", "statistics rows"),
                                          FormatShortDate(contents.newestDay), payouts});
  if (contents.payouts > 0) return FormatResString(kTextOnlyPayouts, {accounts, payouts});
  return FormatResString(kTextNoFigures, {accounts});
}

OnlyFigures FiguresOnlyIn(const std::string& path, const std::vector<std::string>& others, std::string_view key) {
  OnlyFigures only;
  // The figures are copied into memory (never a temporary file: they are the user's
  // earnings); each other file then takes away the ones it holds.
  Connection c;
  if (sqlite3_open_v2(":memory:", c.out(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr) !=
          SQLITE_OK ||
      Exec(c.db(), "PRAGMA temp_store=MEMORY") != SQLITE_OK || Attach(c.db(), path, "copy", key) != SQLITE_OK)
    return only;
  std::vector<std::string> columns[std::size(kFigureTables)];
  for (std::size_t t = 0; t < std::size(kFigureTables); ++t) {
    const FigureTable& f = kFigureTables[t];
    for (std::string& name : Columns(c.db(), "copy", f.table))
      if (std::none_of(f.notFigures.begin(), f.notFigures.end(),
                       [&](const std::string& n) { return sqlite3_stricmp(n.c_str(), name.c_str()) == 0; }))
        columns[t].push_back(std::move(name));
    const std::string from = columns[t].empty() ? std::string("(SELECT 1 AS none WHERE 0)")
                                                : "copy." + std::string(f.table);
    const std::string list = columns[t].empty() ? std::string("none") : ColumnList(columns[t]);
    if (Exec(c.db(), "CREATE TABLE main." + std::string(f.rest) + " AS SELECT " + list + " FROM " + from) !=
        SQLITE_OK)
      return only;
  }
  Detach(c.db(), "copy");
  auto left = [&] {
    std::vector<std::int64_t> n;
    QueryInts(c.db(), "SELECT (SELECT count(*) FROM rest_stats) + (SELECT count(*) FROM rest_payout)", n);
    return n.empty() ? std::int64_t{0} : n[0];
  };
  for (const std::string& other : others) {
    if (left() == 0) break;
    if (Attach(c.db(), other, "other", key) != SQLITE_OK) {
      Detach(c.db(), "other");
      continue;  // holds none of them
    }
    for (std::size_t t = 0; t < std::size(kFigureTables); ++t) {
      const FigureTable& f = kFigureTables[t];
      if (columns[t].empty() || !HasAll(Columns(c.db(), "other", f.table), columns[t])) continue;
      // A join on the account item and the day finds each row in the other file's
      // index; every other value is compared NULL-safe.
      std::string same;
      for (const std::string& column : columns[t]) {
        const bool key = sqlite3_stricmp(column.c_str(), "accitem_id") == 0 || sqlite3_stricmp(column.c_str(), f.day) == 0;
        same += (same.empty() ? "" : " AND ") + ("o." + Quoted(column)) + (key ? " = " : " IS ") + "r." + Quoted(column);
      }
      Exec(c.db(), "DELETE FROM main." + std::string(f.rest) + " WHERE rowid IN (SELECT r.rowid FROM main." + f.rest +
                       " r JOIN other." + f.table + " o ON " + same + ")");
    }
    Detach(c.db(), "other");
  }
  std::int64_t first = 0, last = 0;
  for (std::size_t t = 0; t < std::size(kFigureTables); ++t) {
    const FigureTable& f = kFigureTables[t];
    const bool dated = HasAll(columns[t], {f.day});
    std::vector<std::int64_t> n;
    if (QueryInts(c.db(),
                  "SELECT count(*), " + (dated ? "min(" + Quoted(f.day) + "), max(" + Quoted(f.day) + ")" : "0, 0") +
                      " FROM main." + f.rest,
                  n) != SQLITE_OK ||
        n.size() != 3)
      return only;
    (t == 0 ? only.rows : only.payouts) = n[0];
    if (n[0] == 0 || n[1] == 0) continue;
    first = first == 0 ? n[1] : std::min(first, n[1]);
    last = std::max(last, n[2]);
  }
  only.firstDay = static_cast<int>(first);
  only.lastDay = static_cast<int>(last);
  only.read = true;
  return only;
}

std::string OnlyFiguresWords(const OnlyFigures& only) {
  std::string what;
  if (only.rows > 0) what = Counted(only.rows, "statistics row", "statistics rows");
  if (only.payouts > 0) what += (what.empty() ? "" : " and ") + Counted(only.payouts, "payout", "payouts");
  if (only.firstDay == 0) return what;
  if (only.firstDay == only.lastDay) return FormatResString(kTextOneDay, {what, FormatShortDate(only.firstDay)});
  return FormatResString(kTextDayRange, {what, FormatShortDate(only.firstDay), FormatShortDate(only.lastDay)});
}

std::vector<CopyToGo> ChooseCopiesToGo(std::vector<std::string> candidates, const std::vector<std::string>& staying,
                                       std::size_t count, std::string_view key) {
  std::vector<CopyToGo> goes;
  while (goes.size() < count && !candidates.empty()) {
    std::size_t pick = 0;
    OnlyFigures oldest;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      std::vector<std::string> others = staying;
      for (std::size_t j = 0; j < candidates.size(); ++j)
        if (j != i) others.push_back(candidates[j]);
      const OnlyFigures only = FiguresOnlyIn(candidates[i], others, key);
      if (i == 0) oldest = only;
      if (only.none()) {
        pick = i;
        oldest = only;
        break;
      }
    }
    goes.push_back({candidates[pick], oldest});
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(pick));
  }
  return goes;
}
