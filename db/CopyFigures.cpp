#include "db/CopyFigures.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "db/Backup.h"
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
constexpr int kTextDamagedWords = 61441;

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

std::string CopyContentsWords(const CopyContents& contents) {
  if (contents.otherKey) return LoadResString(kTextOtherKey);
  if (contents.damaged) return FormatResString(kTextDamagedWords, {contents.problem});
  if (!contents.read) return FormatResString(kTextNotRead, {contents.problem});
  const std::string accounts = Counted(contents.accounts, "account", "accounts");
  const std::string payouts = Counted(contents.payouts, "payout", "payouts");
  if (contents.rows > 0)
    return FormatResString(kTextFigures, {accounts, Counted(contents.rows, "statistics row", "statistics rows"),
                                          FormatShortDate(contents.newestDay), payouts});
  if (contents.payouts > 0) return FormatResString(kTextOnlyPayouts, {accounts, payouts});
  return FormatResString(kTextNoFigures, {accounts});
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

// A column of an item: its name (or the name an older layout gave it), whether it
// must hold an integer (or NULL), and the value a file that lacks it stands for.
struct ItemColumn {
  const char* name;
  bool number = false;
  const char* fill = "NULL";
  const char* formerName = nullptr;
};
struct ItemTable {
  const char* table;
  HeldKind kind;
  std::vector<ItemColumn> columns;
  int day = -1;  // the column of its day
};

const ItemTable kItemTables[] = {
    {"account",
     kHeldAccount,
     {{"accitem_id"}, {"account_id"}, {"system_id"}, {"aname"}, {"active"}, {"uactivedate"}, {"subVal"}, {"subName"},
      {"deleted"}}},
    {"accparam", kHeldSetting, {{"accitem_id", false, "NULL", "account_id"}, {"apname"}, {"apvalue"}}},
    {"group", kHeldGroup, {{"group_id"}, {"gname"}}},
    {"groupacc", kHeldGroup, {{"group_id"}, {"accitem_id"}, {"children", false, "0"}}},
    {"event", kHeldNote, {{"type"}, {"accitem_id"}, {"dateFrom"}, {"dateTo"}, {"color"}, {"title"}, {"desc"}}},
    {"stats",
     kHeldRow,
     {{"accitem_id", true}, {"sDate", true}, {"rawHits", true}, {"unHits", true}, {"salesNum", true},
      {"rebillNum", true}, {"refundNum", true}, {"cbackNum", true}, {"points", true}, {"totalAmt", true},
      {"impressions", true}, {"regNum", true}, {"turnover", true, "0"}, {"salesAmt", true}, {"rebillAmt", true}},
     1},
    {"payout",
     kHeldPayout,
     {{"accitem_id", true}, {"pdate", true}, {"pamount", true}, {"pfee", true}, {"pstart", true}, {"pend", true},
      {"pnotes"}, {"type", true}, {"received", true, "1"}, {"pcurr", true, "-2"}},
     1},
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
    const std::string value = has(c.name) ? Quoted(c.name) : has(c.formerName) ? Quoted(c.formerName) : c.fill;
    list += (list.empty() ? "" : ", ") + value;
  }
  return "SELECT " + list + " FROM main." + Quoted(t.table);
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
};

namespace {

constexpr std::int64_t kRowsBetweenLooks = 1024;

// Reads the items of the file at path (its contents counted on the way), unless stop.
void ReadItems(const std::string& path, std::string_view key, const CopyReadLimits& limits, bool immutable,
               const std::atomic<bool>& stop, Reading& reading, CopyContents& contents, std::vector<Item>& items) {
  contents = {};
  items.clear();
  Connection c;
  int rc = OpenCopy(path, key, immutable, c, contents);
  if (!contents.problem.empty()) return;
  const Bounded bounded(c.db(), limits);
  std::vector<std::int64_t> tables;
  if (rc == SQLITE_OK)
    rc = QueryInts(c.db(), "SELECT count(*) FILTER (WHERE name='account') FROM sqlite_master WHERE type='table'", tables);
  if (rc == SQLITE_OK && (tables.empty() || tables[0] == 0)) rc = SQLITE_NOTADB;  // no database of the program
  std::vector<std::string> selects;
  for (const ItemTable& t : kItemTables) {
    selects.push_back(rc == SQLITE_OK ? ItemSelect(c.db(), t) : std::string());
    std::vector<std::int64_t> last;
    if (!selects.back().empty() && QueryInts(c.db(), "SELECT max(rowid) FROM main." + Quoted(t.table), last) == SQLITE_OK &&
        !last.empty())
      reading.expected += last[0];
  }
  // Room for them at once (a row takes more than 8 bytes of the file; its largest rowid
  // may lie far beyond their number).
  struct stat st {};
  const std::int64_t most = ::stat(path.c_str(), &st) == 0 ? st.st_size / 8 : 0;
  items.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(reading.expected, 0, most)));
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
      items.push_back({(digest.value() & ~std::uint64_t{7}) | static_cast<std::uint64_t>(kind), day});
      if (t.kind == kHeldRow) {
        ++contents.rows;
        contents.newestDay = std::max(contents.newestDay, static_cast<int>(day));
      }
      if (t.kind == kHeldPayout) ++contents.payouts;
      if (++count % kRowsBetweenLooks == 0) {
        reading.rows += kRowsBetweenLooks;
        if (stop) break;
      }
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    reading.rows += count % kRowsBetweenLooks;
    sqlite3_finalize(st);
  }
  if (noDays) {
    contents = {};
    contents.problem = std::string(kNoDays);
    items.clear();
    return;
  }
  if (rc != SQLITE_OK) {
    if (JournalInTheWay(rc) && !immutable) {
      reading.expected = 0;
      reading.rows = 0;
      return ReadItems(path, key, limits, true, stop, reading, contents, items);
    }
    contents = {};
    SayWhy(rc, path, key, bounded, contents);
    items.clear();
    return;
  }
  if (stop) {
    contents = {};
    items.clear();
    return;
  }
  contents.read = true;
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.digest == b.digest; }),
              items.end());
  items.shrink_to_fit();
}

}  // namespace

bool HeldItems::none() const {
  return read && std::all_of(count.begin(), count.end(), [](std::int64_t n) { return n == 0; });
}

std::string HeldItemsWords(const HeldItems& held) {
  static const std::pair<const char*, const char*> kNames[kHeldKinds] = {
      {"account", "accounts"}, {"sub-program", "sub-programs"},     {"account setting", "account settings"},
      {"group entry", "group entries"}, {"note", "notes"}, {"statistics row", "statistics rows"},
      {"payout", "payouts"}};
  std::vector<std::string> parts;
  for (int k = 0; k < kHeldKinds; ++k)
    if (held.count[static_cast<std::size_t>(k)] > 0)
      parts.push_back(Counted(held.count[static_cast<std::size_t>(k)], kNames[k].first, kNames[k].second));
  std::string what;
  for (std::size_t i = 0; i < parts.size(); ++i)
    what += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  if (held.firstDay == 0 && held.lastDay == 0) return what;
  if (held.firstDay == held.lastDay) return FormatResString(kTextOneDay, {what, FormatShortDate(held.firstDay)});
  return FormatResString(kTextDayRange, {what, FormatShortDate(held.firstDay), FormatShortDate(held.lastDay)});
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
  auto work = [&] {
    for (std::size_t i; (i = next++) < n && !stop;) {
      ReadItems(paths[i], ownKey, limits, false, stop, readings[i], files_[i].contents, files_[i].items);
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

HeldItems CopiesCompared::OnlyIn(std::size_t i, const std::vector<std::size_t>& others) const {
  HeldItems held;
  const File& file = files_.at(i);
  if (!file.contents.read) return held;
  held.read = true;
  std::vector<const std::vector<Item>*> lists;
  for (std::size_t o : others)
    if (o != i && files_.at(o).contents.read) lists.push_back(&files_[o].items);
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
    if (files_.at(i).contents.read) {
      read.push_back(i);
      most = std::max(most, files_[i].items.size());
    }
  if (read.empty()) return lead;
  // Only a file of the most items can take in every other's.
  for (std::size_t b : read) {
    if (files_[b].items.size() != most) continue;
    if (!lead.file) lead.file = b;
    const bool all = std::all_of(read.begin(), read.end(), [&](std::size_t o) { return o == b || OnlyIn(o, {b}).none(); });
    if (all) {
      lead.file = b;
      lead.holdsAll = true;
      return lead;
    }
  }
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
