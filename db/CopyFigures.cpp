#include "db/CopyFigures.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "db/Backup.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/QDatabase.h"
#include "db/SqlText.h"
#include "db/TextUtil.h"
#include "platform/DataPaths.h"

namespace {

class Connection {
 public:
  ~Connection() { sqlite3_close(db_); }
  sqlite3* db() const { return db_; }
  sqlite3** out() { return &db_; }

 private:
  sqlite3* db_ = nullptr;
};

// The limits of a read of the file at path on a connection: longer values fail with
// SQLITE_TOOBIG, and past the work a file of its size needs (StatementWorkBound), or
// once `stop` is set, every statement fails with SQLITE_INTERRUPT (also in the middle
// of one). The work is counted over the whole read, not by a clock: a loaded machine
// reads the same file as far as an idle one.
class Bounded {
 public:
  Bounded(sqlite3* db, const std::string& path, const CopyReadLimits& limits, const std::atomic<bool>* stop = nullptr)
      : db_(db), limits_(limits), stop_(stop) {
    struct stat st {};
    bound_ = limits.work >= 0 ? limits.work : StatementWorkBound(::stat(path.c_str(), &st) == 0 ? st.st_size : 0);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, limits.longestValue);
    sqlite3_progress_handler(db, kSteps, &Bounded::Over, this);
  }
  ~Bounded() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  Bounded(const Bounded&) = delete;
  Bounded& operator=(const Bounded&) = delete;

  // What a failed read of the file ran into, in words; "" when it is none of these.
  std::string Why(int rc) const {
    if ((rc & 0xff) == SQLITE_TOOBIG)
      return "it holds a value of more than " + FormatInt64(limits_.longestValue >> 20) +
             " MiB, which Zembo Stats never writes";
    if ((rc & 0xff) == SQLITE_INTERRUPT && work_ > bound_)
      return "reading it took far more work than a file of its size needs";
    return {};
  }

 private:
  static constexpr int kSteps = 1000;
  static int Over(void* self) {
    auto* b = static_cast<Bounded*>(self);
    b->work_ += kSteps;
    return (b->stop_ && b->stop_->load()) || b->work_ > b->bound_ ? 1 : 0;
  }
  sqlite3* db_;
  CopyReadLimits limits_;
  const std::atomic<bool>* stop_;
  std::int64_t bound_ = 0;
  std::int64_t work_ = 0;
};

// A column of an item: its name (or the name an older layout gave it), whether it
// must hold an integer (or NULL), and the value a file that lacks it stands for.
// A column every layout has is `key`.
struct ItemColumn {
  const char* name;
  bool number = false;
  const char* fill = "NULL";
  const char* formerName = nullptr;
  bool key = false;
};
struct ItemTable {
  const char* table;
  HeldKind kind;
  std::vector<ItemColumn> columns;
  int day = -1;  // the column of its day
  std::vector<const char*> unread;  // its other columns: the row's id, when it was written
};

const ItemTable kItemTables[] = {
    {"account",
     kHeldAccount,
     {{"accitem_id", false, "NULL", nullptr, true},
      {"account_id", false, "NULL", nullptr, true},
      {"system_id"}, {"aname"}, {"active"}, {"uactivedate"}, {"subVal"}, {"subName"}, {"deleted"}},
     -1,
     {}},
    {"accparam",
     kHeldSetting,
     {{"accitem_id", false, "NULL", "account_id", true}, {"apname", false, "NULL", nullptr, true}, {"apvalue"}},
     -1,
     {}},
    {"group", kHeldGroup, {{"group_id", false, "NULL", nullptr, true}, {"gname"}}, -1, {}},
    {"groupacc",
     kHeldGroup,
     {{"group_id", false, "NULL", nullptr, true}, {"accitem_id", false, "NULL", nullptr, true},
      {"children", false, "0"}},
     -1,
     {}},
    {"event",
     kHeldNote,
     {{"type"}, {"accitem_id", false, "NULL", nullptr, true}, {"dateFrom"}, {"dateTo"}, {"color"}, {"title"}, {"desc"}},
     -1,
     {"event_id"}},
    {"stats",
     kHeldRow,
     {{"accitem_id", true, "NULL", nullptr, true}, {"sDate", true, "NULL", nullptr, true}, {"rawHits", true},
      {"unHits", true}, {"salesNum", true}, {"rebillNum", true}, {"refundNum", true}, {"cbackNum", true},
      {"points", true}, {"totalAmt", true},
      {"impressions", true}, {"regNum", true}, {"turnover", true, "0"}, {"salesAmt", true}, {"rebillAmt", true}},
     1,
     {"stats_id", "mtime"}},
    {"payout",
     kHeldPayout,
     {{"accitem_id", true, "NULL", nullptr, true}, {"pdate", true, "NULL", nullptr, true}, {"pamount", true},
      {"pfee", true}, {"pstart", true}, {"pend", true}, {"pnotes"}, {"type", true}, {"received", true, "1"},
      {"pcurr", true, "-2"}},
     1,
     {"payout_id"}},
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

// A path as an SQLite URI that opens it read-only; immutable, also without the journal
// beside it. SQLite decodes every "%XX" of the path, "/" among them.
std::string ReadOnlyUri(const std::string& path, bool immutable) {
  return "file:" + PercentEncode(path) + (immutable ? "?mode=ro&immutable=1" : "?mode=ro");
}

// A journal beside a file that a read-only connection cannot play back (SQLITE_READONLY)
// is left as it is, and the file is read without it: as a restore takes it, since it
// copies the file alone.
bool JournalInTheWay(int rc) { return (rc & 0xff) == SQLITE_READONLY; }

// The columns of schema.table (none when it has no such table).
std::vector<std::string> Columns(sqlite3* db, const char* schema, const std::string& table) {
  std::vector<std::string> names;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, ("PRAGMA " + std::string(schema) + ".table_info(" + SqlQuoteName(table) + ")").c_str(), -1,
                         &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW)
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
  }
  sqlite3_finalize(st);
  return names;
}

// The triggers of the program's own schema.
constexpr const char* kOwnTriggers[] = {"fkd_group_id", "fkd_accitem_id"};

bool SameName(const std::string& a, const char* b) { return b && sqlite3_stricmp(a.c_str(), b) == 0; }

// "" when the file's schema is the program's own as far as its items are read: no view,
// no trigger but its own, and each table of items an ordinary table with none but its
// columns and those that every layout has; else what is not, in words. Nothing but the
// schema is read: a view is never run.
std::string ForeignShape(sqlite3* db) {
  std::string foreign;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT type, name, sql FROM main.sqlite_master", -1, &st, nullptr);
  while (rc == SQLITE_OK && foreign.empty() && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    rc = SQLITE_OK;
    auto text = [&](int i) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      return std::string(t ? t : "");
    };
    const std::string type = text(0), name = text(1), sql = text(2);
    if (type == "view") {
      foreign = "\"" + name + "\" is a view, which Zembo Stats never makes";
    } else if (type == "trigger") {
      if (std::none_of(std::begin(kOwnTriggers), std::end(kOwnTriggers),
                       [&](const char* own) { return SameName(name, own); }))
        foreign = "it has a trigger \"" + name + "\", which Zembo Stats never makes";
    } else if (type == "table" &&
               std::any_of(std::begin(kItemTables), std::end(kItemTables),
                           [&](const ItemTable& t) { return SameName(name, t.table); }) &&
               sqlite3_strnicmp(sql.c_str(), "CREATE TABLE", 12) != 0) {
      foreign = "\"" + name + "\" is no table of Zembo Stats";
    }
  }
  sqlite3_finalize(st);
  if (!foreign.empty()) return foreign;
  for (const ItemTable& t : kItemTables) {
    const std::vector<std::string> have = Columns(db, "main", t.table);
    if (have.empty()) continue;
    for (const std::string& column : have) {
      const auto named = [&](const ItemColumn& c) {
        return SameName(column, c.name) || SameName(column, c.formerName);
      };
      const bool known =
          std::any_of(t.columns.begin(), t.columns.end(), named) ||
          std::any_of(t.unread.begin(), t.unread.end(), [&](const char* c) { return SameName(column, c); });
      if (!known)
        return "its table \"" + std::string(t.table) + "\" has a column \"" + column + "\" of no Zembo Stats layout";
    }
    for (const ItemColumn& c : t.columns) {
      if (!c.key) continue;
      if (std::none_of(have.begin(), have.end(),
                       [&](const std::string& h) { return SameName(h, c.name) || SameName(h, c.formerName); }))
        return "its table \"" + std::string(t.table) + "\" lacks the column \"" + c.name + "\"";
    }
  }
  return {};
}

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

// Why a file read with key did not read (rc, from a connection bounded by `bounded`),
// into contents: another key (or no database), damaged (also at its first page alone,
// when its other pages read with the key), or the reason.
void SayWhy(int rc, const std::string& path, std::string_view key, const Bounded& bounded, CopyContents& contents) {
  if ((rc & 0xff) == SQLITE_NOTADB) {
    if (KeyReadsOtherPages(path, key)) {
      contents.damaged = true;
      contents.problem = std::string(kFirstPageDamaged);
    } else {
      contents.otherKey = true;
    }
  } else if ((rc & 0xff) == SQLITE_CORRUPT) {
    contents.damaged = true;
    contents.problem = sqlite3_errstr(rc);
  } else {
    contents.problem = bounded.Why(rc).empty() ? sqlite3_errstr(rc) : bounded.Why(rc);
  }
}

constexpr std::string_view kNoDays = "its values are not days and figures";

// Opens the file at path read-only with key into c: the SQLite code. What is no regular
// file is not opened: contents.problem says what it is.
int OpenCopy(const std::string& path, std::string_view key, bool immutable, Connection& c, CopyContents& contents) {
  if (const std::string kind = platform::NotAFileKind(path); !kind.empty()) {
    contents.problem = "it is " + kind + ", not a file";
    return SQLITE_CANTOPEN;
  }
  // One thread uses the connection: no lock around each call of SQLite's.
  int rc = sqlite3_open_v2(ReadOnlyUri(path, immutable).c_str(), c.out(),
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK && !key.empty()) rc = sqlite3_key_v2(c.db(), "main", key.data(), static_cast<int>(key.size()));
  return rc;
}

CopyContents ReadContents(const std::string& path, std::string_view key, const CopyReadLimits& limits,
                          bool immutable) {
  CopyContents contents;
  Connection c;
  int rc = OpenCopy(path, key, immutable, c, contents);
  if (!contents.problem.empty()) return contents;
  const Bounded bounded(c.db(), path, limits);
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
    } else if (std::string shape = ForeignShape(c.db()); !shape.empty()) {
      contents.problem = std::move(shape);
      return contents;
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
    contents.problem = std::string(kNoDays);
    return contents;
  }
  if (rc != SQLITE_OK || counts.size() != 5) {
    if (JournalInTheWay(rc) && !immutable) return ReadContents(path, key, limits, true);
    SayWhy(rc, path, key, bounded, contents);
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

// ---- item by item ----

namespace {

// An item: a 64-bit digest of its values (the low 3 bits its kind) and its day.
#pragma pack(push, 4)
struct Item {
  std::uint64_t digest;
  std::int32_t day;
};
#pragma pack(pop)
static_assert(sizeof(Item) == 12);

bool operator<(const Item& a, const Item& b) { return a.digest < b.digest; }

std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// The digest of a row's values, their types among them. Each word goes through a mix that
// is one to one, so rows that differ in one word never meet.
class Digest {
 public:
  explicit Digest(std::uint64_t seed) : h_(Mix(seed + 0x9e3779b97f4a7c15ULL)) {}
  void Add(std::uint64_t word) { h_ = Mix(h_ ^ word); }
  void AddBytes(const void* data, std::size_t size) {
    Add(size);
    const auto* p = static_cast<const unsigned char*>(data);
    for (; size >= 8; p += 8, size -= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      Add(word);
    }
    std::uint64_t last = 0;
    std::memcpy(&last, p, size);
    Add(last);
  }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_;
};

// The SELECT of a table's item columns as the file has them ("" when it has no such
// table).
std::string ItemSelect(sqlite3* db, const ItemTable& t) {
  const std::vector<std::string> have = Columns(db, "main", t.table);
  if (have.empty()) return {};
  auto has = [&](const char* name) {
    return name && std::any_of(have.begin(), have.end(),
                               [&](const std::string& h) { return sqlite3_stricmp(h.c_str(), name) == 0; });
  };
  std::string list;
  for (const ItemColumn& c : t.columns) {
    const std::string value = has(c.name) ? SqlQuoteName(c.name) : has(c.formerName) ? SqlQuoteName(c.formerName) : c.fill;
    list += (list.empty() ? "" : ", ") + value;
  }
  return "SELECT " + list + " FROM main." + SqlQuoteName(t.table);
}

// What one read of a file gives, and how far it got (rows; of about `expected`).
struct Reading {
  std::atomic<std::int64_t> rows{0};
  std::atomic<std::int64_t> expected{0};
  std::atomic<bool> finished{false};
};

}  // namespace

struct CopiesCompared::File {
  CopyContents contents;
  std::vector<Item> items;  // sorted by digest, each once
  bool finished = false;    // read to its end (or its failure) before any cancel
  bool kept = false;        // its items are all here
  std::int64_t counted = 0;  // its items as read, each row once
};

namespace {

constexpr std::int64_t kRowsBetweenLooks = 1024;

// The items a comparison may keep of all its files together, shared by the threads
// that read them.
class ItemBudget {
 public:
  explicit ItemBudget(std::int64_t items) : left_(items) {}
  bool Take(std::int64_t n) {
    std::int64_t left = left_.load();
    while (left >= n)
      if (left_.compare_exchange_weak(left, left - n)) return true;
    return false;
  }
  void Give(std::int64_t n) { left_ += n; }

 private:
  std::atomic<std::int64_t> left_;
};

// Room for `more` items in `items` from the budget (`taken` counts what this file holds
// of it); false when the budget has none left.
bool MakeRoom(std::vector<Item>& items, std::int64_t more, std::int64_t& taken, ItemBudget& budget) {
  if (!budget.Take(more)) return false;
  taken += more;
  items.reserve(static_cast<std::size_t>(taken));
  return true;
}

// Reads the items of the file at path (its contents counted on the way), unless stop.
// Items are kept while the budget lasts; past it the file is only counted (kept false).
void ReadItems(const std::string& path, std::string_view key, const CopyReadLimits& limits, bool immutable,
               const std::atomic<bool>& stop, ItemBudget& budget, Reading& reading, CopyContents& contents,
               std::vector<Item>& items, bool& kept, std::int64_t& counted) {
  contents = {};
  items.clear();
  kept = false;
  counted = 0;
  Connection c;
  int rc = OpenCopy(path, key, immutable, c, contents);
  if (!contents.problem.empty()) return;
  const Bounded bounded(c.db(), path, limits, &stop);
  std::vector<std::int64_t> tables;
  if (rc == SQLITE_OK)
    rc = QueryInts(c.db(), "SELECT count(*) FILTER (WHERE name='account') FROM sqlite_master WHERE type='table'", tables);
  if (rc == SQLITE_OK && (tables.empty() || tables[0] == 0)) rc = SQLITE_NOTADB;  // no database of the program
  if (rc == SQLITE_OK) {
    if (std::string shape = ForeignShape(c.db()); !shape.empty()) {
      contents.problem = std::move(shape);
      return;
    }
  }
  std::vector<std::string> selects;
  for (const ItemTable& t : kItemTables) {
    selects.push_back(rc == SQLITE_OK ? ItemSelect(c.db(), t) : std::string());
    std::vector<std::int64_t> last;
    if (!selects.back().empty() && QueryInts(c.db(), "SELECT max(rowid) FROM main." + SqlQuoteName(t.table), last) == SQLITE_OK &&
        !last.empty())
      reading.expected += last[0];
  }
  // Room for them at once, as far as the budget gives it (a row takes more than 8 bytes
  // of the file; its largest rowid may lie far beyond their number).
  struct stat st {};
  const std::int64_t most = ::stat(path.c_str(), &st) == 0 ? st.st_size / 8 : 0;
  std::int64_t taken = 0;
  kept = MakeRoom(items, std::clamp<std::int64_t>(reading.expected, 0, most) + 1, taken, budget);
  bool noDays = false;
  for (std::size_t n = 0; n < std::size(kItemTables) && rc == SQLITE_OK && !noDays && !stop; ++n) {
    const ItemTable& t = kItemTables[n];
    if (selects[n].empty()) continue;
    sqlite3_stmt* st = nullptr;
    rc = sqlite3_prepare_v2(c.db(), selects[n].c_str(), -1, &st, nullptr);
    const int columns = static_cast<int>(t.columns.size());
    std::int64_t count = 0;
    while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
      rc = SQLITE_OK;
      Digest digest(n);
      for (int i = 0; i < columns; ++i) {
        const int type = sqlite3_column_type(st, i);
        if (t.columns[static_cast<std::size_t>(i)].number && type != SQLITE_INTEGER && type != SQLITE_NULL) noDays = true;
        digest.Add(static_cast<std::uint64_t>(type));
        if (type == SQLITE_INTEGER) {
          digest.Add(static_cast<std::uint64_t>(sqlite3_column_int64(st, i)));
        } else if (type == SQLITE_FLOAT) {
          const double value = sqlite3_column_double(st, i);
          std::uint64_t bits;
          std::memcpy(&bits, &value, sizeof bits);
          digest.Add(bits);
        } else if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
          const void* data = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(st, i))
                                                 : sqlite3_column_blob(st, i);
          digest.AddBytes(data, static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
        }
      }
      std::int32_t day = 0;
      if (t.day >= 0) {
        const sqlite3_int64 value = sqlite3_column_int64(st, t.day);
        if (sqlite3_column_type(st, t.day) != SQLITE_INTEGER || !IsDay(value)) noDays = true;
        day = static_cast<std::int32_t>(value);
      }
      if (noDays) break;
      HeldKind kind = t.kind;
      if (kind == kHeldAccount) {
        const bool login = sqlite3_column_type(st, 0) == SQLITE_INTEGER && sqlite3_column_type(st, 1) == SQLITE_INTEGER &&
                           sqlite3_column_int64(st, 0) == sqlite3_column_int64(st, 1);
        if (login) ++contents.accounts;
        else kind = kHeldSubProgram;
      }
      if (kept && static_cast<std::int64_t>(items.size()) == taken &&
          !MakeRoom(items, std::max<std::int64_t>(4096, taken / 2), taken, budget)) {
        // Past the budget: counted on, compared with none.
        kept = false;
        std::vector<Item>().swap(items);
        budget.Give(taken);
        taken = 0;
      }
      if (kept) items.push_back({(digest.value() & ~std::uint64_t{7}) | static_cast<std::uint64_t>(kind), day});
      if (t.kind == kHeldRow) {
        ++contents.rows;
        contents.newestDay = std::max(contents.newestDay, static_cast<int>(day));
      }
      if (t.kind == kHeldPayout) ++contents.payouts;
      ++counted;
      if (++count % kRowsBetweenLooks == 0) {
        reading.rows += kRowsBetweenLooks;
        if (stop) break;
      }
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    reading.rows += count % kRowsBetweenLooks;
    sqlite3_finalize(st);
  }
  auto drop = [&] {
    items.clear();
    items.shrink_to_fit();
    budget.Give(taken);
    kept = false;
  };
  if (stop) {
    // Cancelled: what it holds is not known.
    contents = {};
    drop();
    return;
  }
  if (noDays) {
    contents = {};
    contents.problem = std::string(kNoDays);
    drop();
    return;
  }
  if (rc != SQLITE_OK) {
    drop();
    if (JournalInTheWay(rc) && !immutable) {
      reading.expected = 0;
      reading.rows = 0;
      return ReadItems(path, key, limits, true, stop, budget, reading, contents, items, kept, counted);
    }
    contents = {};
    SayWhy(rc, path, key, bounded, contents);
    return;
  }
  contents.read = true;
  if (!kept) return;
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.digest == b.digest; }),
              items.end());
  items.shrink_to_fit();
  budget.Give(taken - static_cast<std::int64_t>(items.size()));
}

}  // namespace

bool HeldItems::none() const {
  return read && std::all_of(count.begin(), count.end(), [](std::int64_t n) { return n == 0; });
}

CopiesCompared::CopiesCompared(const std::vector<std::string>& paths, std::string_view key,
                               const CopyProgress& progress, const CopyReadLimits& limits)
    : files_(paths.size()) {
  const std::size_t n = paths.size();
  std::unique_ptr<Reading[]> readings(new Reading[n]);
  std::vector<double> weight(n, n ? 1.0 / static_cast<double>(n) : 0.0);
  double bytes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    struct stat st {};
    weight[i] = ::stat(paths[i].c_str(), &st) == 0 ? static_cast<double>(st.st_size) + 1 : 1;
    bytes += weight[i];
  }
  for (double& w : weight) w /= bytes;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{progress && !progress(0)};
  const std::string ownKey(key);
  ItemBudget budget(limits.itemMemory / static_cast<std::int64_t>(sizeof(Item)));
  auto work = [&] {
    for (std::size_t i; (i = next++) < n && !stop;) {
      File& file = files_[i];
      ReadItems(paths[i], ownKey, limits, false, stop, budget, readings[i], file.contents, file.items, file.kept,
                file.counted);
      // Stopped in the middle, it has no outcome.
      const CopyContents& c = file.contents;
      file.finished = c.read || c.otherKey || c.damaged || !c.problem.empty();
      readings[i].finished = true;
    }
  };
  // A few files at a time: each read is decryption and SQLite on one core.
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min<std::size_t>(n, std::min(4u, cores / 2));
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) workers.emplace_back(work);
  if (progress) {
    auto share = [&] {
      double done = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const double expected = static_cast<double>(readings[i].expected.load());
        done += weight[i] * (readings[i].finished ? 1.0
                                                  : expected > 0 ? std::min(1.0, static_cast<double>(readings[i].rows) / expected)
                                                                 : 0.0);
      }
      return done;
    };
    while (!stop) {
      bool all = true;
      for (std::size_t i = 0; i < n && all; ++i) all = readings[i].finished;
      if (all || !progress(share())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (std::size_t i = 0; i < n; ++i) stop = stop || !readings[i].finished;
  }
  for (std::thread& t : workers) t.join();
  cancelled_ = stop;
}

CopiesCompared::~CopiesCompared() = default;

std::size_t CopiesCompared::size() const { return files_.size(); }

const CopyContents& CopiesCompared::contents(std::size_t i) const { return files_.at(i).contents; }

bool CopiesCompared::finished(std::size_t i) const { return files_.at(i).finished; }

bool CopiesCompared::compared(std::size_t i) const { return files_.at(i).contents.read && files_.at(i).kept; }

HeldItems CopiesCompared::OnlyIn(std::size_t i, const std::vector<std::size_t>& others) const {
  HeldItems held;
  if (!compared(i)) return held;
  const File& file = files_[i];
  held.read = true;
  std::vector<const std::vector<Item>*> lists;
  for (std::size_t o : others)
    if (o != i && compared(o)) lists.push_back(&files_[o].items);
  std::vector<std::size_t> at(lists.size(), 0);
  for (const Item& item : file.items) {
    bool elsewhere = false;
    for (std::size_t l = 0; l < lists.size(); ++l) {
      const std::vector<Item>& list = *lists[l];
      while (at[l] < list.size() && list[at[l]].digest < item.digest) ++at[l];
      elsewhere = elsewhere || (at[l] < list.size() && list[at[l]].digest == item.digest);
    }
    if (elsewhere) continue;
    const auto kind = static_cast<std::size_t>(item.digest & 7);
    ++held.count[kind];
    if (kind == kHeldRow || kind == kHeldPayout) {
      held.firstDay = held.firstDay == 0 && held.lastDay == 0 ? item.day : std::min(held.firstDay, static_cast<int>(item.day));
      held.lastDay = std::max(held.lastDay, static_cast<int>(item.day));
    }
  }
  return held;
}

CopiesCompared::Lead CopiesCompared::LeadAmong(const std::vector<std::size_t>& among) const {
  Lead lead;
  std::size_t most = 0;
  std::vector<std::size_t> read;
  for (std::size_t i : among)
    if (compared(i)) {
      read.push_back(i);
      most = std::max(most, files_[i].items.size());
    }
  // Only a file of the most items can take in every other's.
  for (std::size_t b : read) {
    if (files_[b].items.size() != most) continue;
    if (!lead.file) lead.file = b;
    const bool all = std::all_of(read.begin(), read.end(), [&](std::size_t o) { return o == b || OnlyIn(o, {b}).none(); });
    if (all) {
      lead.file = b;
      lead.holdsAll = true;
      break;
    }
  }
  // A file counted but not compared that holds more items than that leads instead: it
  // is never put below a smaller one for not being compared. What it holds beyond the
  // others, and they beyond it, is not known.
  std::optional<std::size_t> counted;
  for (std::size_t i : among)
    if (files_.at(i).contents.read && !compared(i) && (!counted || files_[i].counted > files_[*counted].counted))
      counted = i;
  if (counted && (!lead.file || files_[*counted].counted > files_[*lead.file].counted)) {
    lead = {};
    lead.file = counted;
    lead.compared = false;
    return lead;
  }
  if (!lead.file || lead.holdsAll) return lead;
  for (std::size_t o : read)
    if (o != *lead.file)
      if (HeldItems beyond = OnlyIn(o, {*lead.file}); !beyond.none()) lead.beyond.emplace_back(o, beyond);
  return lead;
}

std::optional<std::vector<CopyToGo>> ChooseCopiesToGo(const std::vector<std::string>& candidates,
                                                      const std::vector<std::string>& staying, std::size_t count,
                                                      std::string_view key, const CopyProgress& progress) {
  std::vector<CopyToGo> goes;
  if (count == 0 || candidates.empty()) return goes;
  std::vector<std::string> files = candidates;
  files.insert(files.end(), staying.begin(), staying.end());
  const CopiesCompared compared(files, key, progress);
  if (compared.cancelled()) return std::nullopt;
  std::vector<std::size_t> left, stay;
  for (std::size_t i = 0; i < files.size(); ++i) (i < candidates.size() ? left : stay).push_back(i);
  while (goes.size() < count && !left.empty()) {
    std::size_t pick = 0;
    HeldItems oldest;
    for (std::size_t i = 0; i < left.size(); ++i) {
      std::vector<std::size_t> others = stay;
      for (std::size_t j = 0; j < left.size(); ++j)
        if (j != i) others.push_back(left[j]);
      const HeldItems only = compared.OnlyIn(left[i], others);
      if (i == 0) oldest = only;
      if (only.none()) {
        pick = i;
        oldest = only;
        break;
      }
    }
    goes.push_back({candidates[left[pick]], oldest});
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(pick));
  }
  return goes;
}
