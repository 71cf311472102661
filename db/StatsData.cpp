#include "db/StatsData.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "db/Backup.h"
#include "db/Constants.h"
#include "db/DefinitionsRead.h"
#include "db/KeyProvider.h"
#include "db/Numbers.h"
#include "db/ResString.h"
#include "db/Schema.h"
#include "db/SqlText.h"
#include "db/StatInfo.h"
#include "db/StatsColumns.h"
#include "db/TextUtil.h"
#include "platform/DataPaths.h"
#include "platform/Random.h"

namespace {

constexpr std::string_view kProbeSql = "SELECT * FROM account LIMIT 1";
constexpr std::size_t kErrorCodeLine = 64;  // hex digits per line of the box
constexpr int kTextDamagedFile = 61320;     // "The database %s is damaged (%s)."
constexpr int kTextDamagedDefinitions = 61374;  // "The definitions file %s is damaged (%s). ..."
constexpr int kTextDiskFull = 61321;        // "The disk is full: no space left in %s."
constexpr int kTextOtherError = 61322;      // "The database reported an error: %s."

class StderrUi : public DatabaseUi {
 public:
  void ShowError(const std::string& text) override { std::cerr << text << '\n'; }
  bool AskYesNo(const std::string& text) override {
    std::cerr << text << '\n';
    return false;
  }
  void CopyToClipboard(const std::string&) override {}
  void Log(const std::string& line) override { std::cerr << line << '\n'; }
};

std::atomic<DatabaseUi*> g_ui{nullptr};

std::string Hex(unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", value);
  return buf;
}

}  // namespace

void SetDatabaseUi(DatabaseUi* ui) { g_ui.store(ui); }

void DeferredDatabaseUi::ShowError(const std::string& text) { boxes_.push_back({false, text, {}}); }

bool DeferredDatabaseUi::AskYesNo(const std::string& text) {
  boxes_.push_back({true, text, {}});
  return true;
}

void DeferredDatabaseUi::CopyToClipboard(const std::string& text) {
  if (!boxes_.empty() && boxes_.back().yesNo) boxes_.back().copyText = text;
}

void DeferredDatabaseUi::Log(const std::string& line) { (log_ ? *log_ : GetDatabaseUi()).Log(line); }

bool DatabaseUi::FirstOfCause(const std::string& cause, bool lasting) {
  const std::uint64_t writes = CommittedWrites();
  std::lock_guard<std::mutex> lock(shownMutex_);
  auto it = shown_.find(cause);
  if (it != shown_.end() && (it->second.lasting || it->second.writes == writes)) {
    it->second.lasting = it->second.lasting || lasting;
    return false;
  }
  shown_[cause] = {lasting, writes};
  return true;
}

void DatabaseUi::ForgetShownErrors() {
  std::lock_guard<std::mutex> lock(shownMutex_);
  shown_.clear();
}

std::string_view CauseLine(std::string_view text) {
  return text.substr(0, std::min(text.find("\r\n"), text.find('\n')));
}

void DeferredDatabaseUi::Replay(const std::vector<Box>& boxes, DatabaseUi& ui) {
  for (const Box& box : boxes) {
    if (!ui.FirstOfCause(std::string(CauseLine(box.text)))) {
      ui.Log(box.text);
      continue;
    }
    if (!box.yesNo) ui.ShowError(box.text);
    else if (ui.AskYesNo(box.text) && !box.copyText.empty()) ui.CopyToClipboard(box.copyText);
  }
}

DatabaseUi& GetDatabaseUi() {
  static StderrUi fallback;
  DatabaseUi* ui = g_ui.load();
  return ui ? *ui : fallback;
}

std::string ScrambleErrorDetail(std::string_view detail) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(detail.size() * 2);
  for (std::size_t i = 0; i < detail.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(detail[i]) ^
                            zbconst::kErrorScramble[i % zbconst::kErrorScramble.size()];
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xF]);
  }
  return hex;
}

std::string UnscrambleErrorDetail(std::string_view hex) {
  auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const std::size_t k = i / 2;
    const unsigned char b = static_cast<unsigned char>(value(hex[i]) * 16 + value(hex[i + 1]));
    out.push_back(static_cast<char>(b ^ zbconst::kErrorScramble[k % zbconst::kErrorScramble.size()]));
  }
  return out;
}

std::string MakeRangeSql() {
  return "SELECT " + MakeStatsColumnList("[stats]") +
         " FROM [stats] WHERE accitem_id=? AND sdate>=? AND sdate<=? ORDER BY sdate";
}

const std::map<int, std::string_view>& SettingDefaultMap() {
  static const std::map<int, std::string_view> defaults = {
      {101, "240"}, {102, "6"}, {103, "1"},  {104, "85"}, {108, "-8"}, {109, "1"},
      {114, "1"},   {115, "0"}, {121, "25"}, {131, "1"},  {161, "0"},  {163, "0"}};
  return defaults;
}

// ---- CStatsData ----

CStatsData::CStatsData(DbErrorPolicy policy, DatabaseUi* ui) : QDatabase(policy), ui_(ui) {}

CStatsData::~CStatsData() { Close(); }

DatabaseUi& CStatsData::ui() const { return ui_ ? *ui_ : GetDatabaseUi(); }

void CStatsData::Close() {
  sum_.Finalize();
  sumTo_.Finalize();
  groupNames_.Finalize();
  lastDownload_.Finalize();
  range_.Finalize();
  param_.Finalize();
  QDatabase::Close();
}

void CStatsData::SetKeys(const KeyProvider& keys) {
  databaseKey_ = keys.DatabaseKey();
  keyFile_ = keys.KeyFilePath();
  definitionsKey_ = keys.DefinitionsKey();
  secretKey_ = SecretKey(databaseKey_);
}

void CStatsData::ReportDatabaseError(int code, const char* text) {
  if (opening_) {
    // Open returns its own message; the log says which file and SQLite's words for the
    // code (never the statement: the log is the user's to read and to send).
    if (code != SQLITE_NOTADB) {
      const char* file = handle() ? sqlite3_db_filename(handle(), "main") : nullptr;
      ui().Log("Opening " + (file && *file ? std::string(file) : folder_ + "stats.db") + ": " +
               sqlite3_errstr(code));
    }
    return;
  }
  // A quiet connection's caller says the failure itself (lastErrorCode).
  if (quiet_) return;
  const int ord = code;
  const int ed = code != 0 ? code : (handle() ? sqlite3_errcode(handle()) : 0);
  DatabaseUi& sink = ui();
  std::string box;
  std::string hex;
  if ((ed & 0xFF) == SQLITE_READONLY) {
    box = FormatResString(232, {"stats.db", "zembo.edf"});
  } else {
    std::string detail = "ord=" + FormatInt64(ord) + ",ed=" + FormatInt64(ed) + "\r\n";
    if (handle()) detail += sqlite3_errmsg(handle());
    if (text) {
      detail += "\r\n:";
      detail += text;
    }
    hex = ScrambleErrorDetail(detail);
    // The code in lines a box can show; the copy stays one line.
    std::string lines;
    for (std::size_t at = 0; at < hex.size(); at += kErrorCodeLine) {
      if (at > 0) lines += "\r\n";
      lines += hex.substr(at, kErrorCodeLine);
    }
    box = ErrorCause(ed) + "\r\n" + FormatResString(61249, {lines});
  }
  const int primary = ed & 0xFF;
  if (!sink.FirstOfCause(std::string(CauseLine(box)), primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)) {
    sink.Log(box);
    return;
  }
  if (hex.empty()) {
    sink.ShowError(box);
  } else if (sink.AskYesNo(box)) {
    sink.CopyToClipboard(hex);
  }
}

std::string CStatsData::ErrorCause(int code) const {
  const char* file = handle() ? sqlite3_db_filename(handle(), "main") : nullptr;
  const std::string path = file && *file ? std::string(file) : folder_ + "stats.db";
  // The connection's own words while the error is its last (a rollback since says "not an
  // error"), else SQLite's for the code.
  const bool last = handle() && sqlite3_extended_errcode(handle()) == code;
  const std::string words = last ? sqlite3_errmsg(handle()) : sqlite3_errstr(code);
  switch (code & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: {
      // Neither the code nor SQLite's words name the file a damage was met in. The
      // definitions are small enough to check at each such error; only when they are
      // damaged is stats.db checked too, and a box then names every damaged file.
      const std::string damaged = FormatResString(kTextDamagedFile, {path, words});
      const char* edf = handle() ? sqlite3_db_filename(handle(), "sys") : nullptr;
      if (!edf || !*edf || DatabaseProblems(handle(), true, "sys").empty()) return damaged;
      const std::string definitions = DamagedDefinitionsText(handle(), words);
      return DatabaseProblems(handle(), true).empty() ? definitions : damaged + " " + definitions;
    }
    case SQLITE_FULL: return FormatResString(kTextDiskFull, {std::filesystem::path(path).parent_path().string()});
    case SQLITE_INTERRUPT:
      return FormatResString(kTextOtherError,
                             {"a statement did far more work than a database of this size needs, so it was ended"});
    default: return FormatResString(kTextOtherError, {words});
  }
}

std::string CStatsData::Open(const std::string& folder, const KeyProvider& keys) {
  SetKeys(keys);
  folder_ = folder;
  std::string error;
  try {
    error = OpenSteps(folder);
  } catch (...) {
    Close();
    opening_ = false;
    encrypted_ = false;
    throw;
  }
  if (!error.empty()) {
    Close();
    opening_ = false;
    encrypted_ = false;
    if (policy() == DbErrorPolicy::Throw) throw std::runtime_error(error);
  }
  return error;
}

std::string CStatsData::OpenSteps(const std::string& folder) {
  Close();
  damage_.clear();
  const std::string path = folder + "stats.db";
  std::string message = FormatResString(61213, {path});
  if (!platform::FileExists(path)) return message;
  // A named pipe or a device would keep the open waiting, a folder holds no database.
  // None holds data of the program: removed or moved away, the next start goes on. A
  // folder is only moved aside: what the user keeps in it stays.
  const auto remedy = [&](const std::string& what) {
    struct stat link {};
    if (platform::NotAFileKind(what) == "a folder" && ::lstat(what.c_str(), &link) == 0 && S_ISDIR(link.st_mode))
      return ". Move it aside (mv " + ShellWord(what) + " " + ShellWord(what + ".folder") + ") or out of " + folder +
             ", then start Zembo Stats again.";
    return ". Remove it (rm " + ShellWord(what) + ") or move it out of " + folder + ", then start Zembo Stats again.";
  };
  if (const std::string kind = platform::NotAFileKind(path); !kind.empty())
    return message + ": it is " + kind + ", not a file" + remedy(path);
  if (const std::string kind = platform::NotAFileKind(path + "-journal"); !kind.empty())
    return message + ": its journal " + path + "-journal is " + kind + ", not a file, so it holds no journal" +
           remedy(path + "-journal");
  // SQLite would take an empty file for a new database; stats.db is never made empty.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    damage_ = "the file is empty";
    return message + ": " + damage_;
  }
  // A file this user may not read: its cause, and how it is mended (one that only may
  // not be written opens read-only, as SQLite opens it).
  if (const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
    ::close(fd);
  } else if (errno == EACCES || errno == EPERM) {
    if (::stat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid())
      return message + ": permission denied; the file belongs to another user, who can give it to you (chown)";
    return message + ": permission denied. Give it back its read and write rights (chmod 600 " + ShellWord(path) +
           "), then start Zembo Stats again.";
  } else {
    return message + ": " + ErrnoWords(errno);
  }
  if (!QDatabase::Open(path, SQLITE_OPEN_READWRITE)) return message;

  opening_ = true;
  if (databaseKey_.empty() || !Key(databaseKey_)) return message;
  bool encrypted = true;
  if (int rc = Probe(); rc != SQLITE_OK) {
    if ((rc & 0xff) == SQLITE_CORRUPT) damage_ = sqlite3_errstr(rc);
    if (rc != SQLITE_NOTADB) return message + ": " + sqlite3_errstr(rc);
    if (!QDatabase::Open(path, SQLITE_OPEN_READWRITE)) return message;
    rc = Probe();
    if (rc == SQLITE_NOTADB) {
      // Neither with the key nor plain. When the key reads its other pages, the file is
      // this installation's own, damaged where its header lies; else it was made with
      // another installation's key (or is no database).
      if (KeyReadsOtherPages(path, databaseKey_)) {
        damage_ = std::string(kFirstPageDamaged);
        return message + ": " + damage_;
      }
      return keyFile_.empty() ? FormatResString(400, {}) : FormatResString(kTextKeyDoesNotFit, {path, keyFile_});
    }
    if (rc != SQLITE_OK) return message + ": " + sqlite3_errstr(rc);
    encrypted = false;
  }
  encrypted_ = encrypted;

  const std::string edfPath = folder + "zembo.edf";
  message = FormatResString(61213, {edfPath});
  if (!platform::FileExists(edfPath)) return message + ": the file does not exist";
  if (const std::string kind = platform::NotAFileKind(edfPath); !kind.empty())
    return message + ": it is " + kind + ", not a file";
  // Damaged definitions are named with their cause and how to get the default ones back
  // (61374); the statistics stay as they are.
  const auto damagedDefinitions = [&](const std::string& cause) {
    return FormatResString(kTextDamagedDefinitions, {edfPath, cause, std::filesystem::path(edfPath).parent_path().string()});
  };
  if (::stat(edfPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
    return damagedDefinitions("the file is empty");
  try {
    if (!Execute("PRAGMA foreign_keys = ON")) return "FK";
  } catch (const QDatabaseException&) {
    return "FK";
  }
  ClearLastError();
  bool attached = false;
  try {
    attached = Attach(edfPath);
  } catch (const QDatabaseException&) {
  }
  if (!attached) {
    const int code = lastErrorCode();
    if ((code & 0xff) == SQLITE_NOTADB || (code & 0xff) == SQLITE_CORRUPT) return damagedDefinitions(sqlite3_errstr(code));
    return code != 0 ? message + ": " + sqlite3_errstr(code) : message;
  }
  if (std::string error = CheckDefinitions(); !error.empty()) return error;
  opening_ = false;
  PrepareStatements();
  return {};
}

int CStatsData::Probe() {
  try {
    if (Execute(kProbeSql)) return SQLITE_OK;
  } catch (const QDatabaseException& e) {
    return e.code();
  }
  const int rc = sqlite3_errcode(handle());
  return rc == SQLITE_OK ? SQLITE_ERROR : rc;
}

bool CStatsData::Attach(const std::string& edfPath) {
  // An empty key would attach the file unencrypted, a NULL one reuse the main key.
  if (definitionsKey_.empty()) return false;
  QStatement st(this, "ATTACH ?1 AS sys KEY ?2");
  if (!st.IsPrepared()) return false;
  st.BindBlob(st.BindText(0, edfPath), definitionsKey_);
  return st.Step() != -1;
}

std::string CStatsData::CheckDefinitions() {
  int mainInfo = 0;
  ClearLastError();
  try {
    mainInfo = ParseIntPrefix(QueryText("SELECT mivalue FROM maininfo WHERE maininfo_id=1"));
  } catch (const QDatabaseException&) {
  }
  // A version that does not read is damage (the version of another format is not).
  if (const int code = lastErrorCode(); code != 0) {
    const bool lastIsCode = sqlite3_extended_errcode(handle()) == code;
    return DamagedDefinitionsText(handle(), lastIsCode ? sqlite3_errmsg(handle()) : sqlite3_errstr(code));
  }
  if (mainInfo != 1) return FormatResString(61214, {"zembo.edf"});
  if (std::string reason = UpgradeSchema(*this, kCurrentDbVersion, upgradeHook_); !reason.empty())
    return FormatResString(61214, {"stats.db"}) + reason;
  return {};
}

void CStatsData::PrepareStatements() {
  sum_.Prepare(this, kSumSql);
  sumTo_.Prepare(this, kSumToSql);
  groupNames_.Prepare(this, kGroupNamesSql);
  lastDownload_.Prepare(this, kLastDownloadSql);
  range_.Prepare(this, MakeRangeSql());
}

std::string QuickCheck(CStatsData& db) { return db.IsOpen() ? DatabaseProblems(db.handle(), true) : "not open"; }

std::string DatabaseProblems(sqlite3* handle, bool quick, const std::string& schema) {
  sqlite3_stmt* st = nullptr;
  const std::string sql = "PRAGMA " + schema + (quick ? ".quick_check(5)" : ".integrity_check(5)");
  int rc = sqlite3_prepare_v2(handle, sql.c_str(), -1, &st, nullptr);
  std::string found;
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    if ((rc = sqlite3_step(st)) != SQLITE_ROW) break;
    const unsigned char* text = sqlite3_column_text(st, 0);
    const std::string line = text ? reinterpret_cast<const char*>(text) : "";
    if (line == "ok") continue;
    if (!found.empty()) found += "; ";
    found += line;
  }
  // A file busy with another connection is not damaged: the caller's own retry waits.
  const int primary = rc & 0xff;
  if (rc != SQLITE_DONE && rc != SQLITE_OK && found.empty() && primary != SQLITE_BUSY && primary != SQLITE_LOCKED)
    found = sqlite3_errstr(rc);
  sqlite3_finalize(st);
  return found;
}

std::string DamageWords(const std::string& problems) {
  // SQLite's words for a result code are a user's words already, also after what they
  // were met in ("program 111: database disk image is malformed").
  const auto words = [](std::string_view line) {
    const std::size_t colon = line.rfind(": ");
    const std::string_view tail = colon == std::string_view::npos ? line : line.substr(colon + 2);
    for (int code = 0; code <= SQLITE_WARNING; ++code)
      if (tail == sqlite3_errstr(code)) return true;
    return false;
  };
  std::string kept;
  bool pages = false, index = false, rules = false;
  for (std::size_t at = 0; at < problems.size();) {
    std::size_t end = problems.find("; ", at);
    if (end == std::string::npos) end = problems.size();
    const std::string_view line = std::string_view(problems).substr(at, end - at);
    at = end + 2;
    const auto has = [&](std::string_view part) { return line.find(part) != std::string_view::npos; };
    if (words(line))
      kept += std::string(kept.empty() ? "" : "; ") + std::string(line);
    else if (has("NULL value in") || has("CHECK constraint") || has("non-unique entry"))
      rules = true;
    else if (has("index") && !has("page"))
      index = true;
    else if (line.find_first_of("0123456789") != std::string_view::npos)
      pages = true;  // the check names trees, pages, cells and rows by their numbers
    else
      kept += std::string(kept.empty() ? "" : "; ") + std::string(line);  // the program's own words
  }
  std::vector<std::string> parts;
  if (pages) parts.emplace_back("some of its pages do not read");
  if (index) parts.emplace_back("an index does not match its table");
  if (rules) parts.emplace_back("some values break the rules of its tables");
  if (parts.empty()) return kept;
  std::string found;
  for (std::size_t i = 0; i < parts.size(); ++i) found += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return (kept.empty() ? "" : kept + "; ") + found + "; the details are in log.txt";
}

namespace {

bool IsDamage(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_IOERR || primary == SQLITE_FORMAT;
}

// Steps `sql` (its ?1 bound to `id` when given) through every row, each column read to
// its end; `row(st)` for each. SQLite's words for the damage that stopped it, else "".
std::string ReadRows(sqlite3* handle, const char* sql, std::optional<std::int64_t> id,
                     const std::function<void(sqlite3_stmt*)>& row = nullptr) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(handle, sql, -1, &st, nullptr);
  if (rc == SQLITE_OK && id) sqlite3_bind_int64(st, 1, *id);
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    if ((rc = sqlite3_step(st)) != SQLITE_ROW) break;
    if (row) row(st);
  }
  std::string words = IsDamage(rc) ? sqlite3_errmsg(handle) : "";
  sqlite3_finalize(st);
  return words;
}

}  // namespace

std::string UnreadablePrograms(sqlite3* handle, std::optional<std::int64_t> engineId) {
  constexpr int kMostNamed = 5;
  constexpr std::size_t kMostCounted = 20;
  std::string found;
  int named = 0;
  std::vector<std::int64_t> more;  // damaged past the five named with their damage
  const auto add = [&](const std::string& what) {
    if (named++ < kMostNamed) found += (found.empty() ? "" : "; ") + what;
  };
  // The programs past the five are counted and named by number, so none goes unsaid.
  const auto addMore = [&] {
    if (more.empty()) return;
    found += "; and " + std::to_string(more.size()) + " more program" + (more.size() == 1 ? "" : "s") + " (";
    for (std::size_t i = 0; i < more.size() && i < kMostCounted; ++i) found += (i ? ", " : "") + FormatInt64(more[i]);
    found += more.size() > kMostCounted ? ", ...)" : ")";
  };
  // A row is read to its code's last byte, so that every page it lies on is read.
  constexpr const char* kOne = "SELECT length(code), code FROM [engine] WHERE engine_id=?1";
  if (engineId) {
    if (std::string words = ReadRows(handle, kOne, engineId); !words.empty())
      add("program " + FormatInt64(*engineId) + ": " + words);
    return found;
  }
  // Each program the programs name, by its id (a damaged page of the table then names
  // the programs on it), then the whole table (those no program names, and the rest).
  std::vector<std::int64_t> ids;
  std::string words = ReadRows(handle, "SELECT DISTINCT engine_id FROM [system] WHERE engine_id<>0 ORDER BY 1", {},
                               [&](sqlite3_stmt* st) { ids.push_back(sqlite3_column_int64(st, 0)); });
  for (const std::int64_t id : ids) {
    if (std::string damage = ReadRows(handle, kOne, id); !damage.empty()) {
      if (named >= kMostNamed) more.push_back(id);
      add("program " + FormatInt64(id) + ": " + damage);
    }
  }
  addMore();
  if (!found.empty()) return found;
  if (words.empty()) words = ReadRows(handle, "SELECT length(code), code FROM [engine]", {});
  if (!words.empty()) add("the programs: " + words);
  return found;
}

std::string DefinitionsProblems(sqlite3* handle, const std::string& schema) {
  // The programs first: their damage is said by the program it hits.
  if (std::string programs = UnreadablePrograms(handle); !programs.empty()) return programs;
  std::string pages = DatabaseProblems(handle, true, schema);
  std::replace(pages.begin(), pages.end(), '\n', ' ');
  return pages;
}

std::string DamagedDefinitionsText(sqlite3* handle, const std::string& cause) {
  const char* edf = handle ? sqlite3_db_filename(handle, "sys") : nullptr;
  const std::string path = edf && *edf ? edf : "zembo.edf";
  return FormatResString(kTextDamagedDefinitions, {path, cause, std::filesystem::path(path).parent_path().string()});
}

// ---- single settings (download window) ----

std::string CStatsData::ReadSetting(int id) {
  CStatInfoItem item;
  if (item.LoadWhere(*this, MakeIdCondition("statinfo_id", id))) return item.sivalue;
  const auto& defaults = SettingDefaultMap();
  auto it = defaults.find(id);
  return it == defaults.end() ? std::string() : std::string(it->second);
}

int CStatsData::ReadSettingInt(int id) {
  const std::string text = ReadSetting(id);
  try {
    const long long value = Stoll(text);
    if (value < INT32_MIN || value > INT32_MAX) return 0;
    return static_cast<int>(value);
  } catch (const std::exception&) {
    return 0;
  }
}

bool CStatsData::WriteSetting(int id, std::string_view text) {
  if (!DeleteStatInfoWhere(*this, MakeIdCondition("statinfo_id", id))) return false;
  CStatInfoItem item;
  item.statinfo_id = id;
  item.sivalue.assign(text);
  return item.Insert(*this, true);
}

bool CStatsData::WriteSettingInt(int id, std::int64_t value) {
  return WriteSetting(id, FormatInt64(value));
}

// ---- encrypting a plain file ----

std::string EncryptPlainDatabase(CStatsData& db, const std::string& folder,
                                 const KeyProvider& keys) {
  if (!db.IsOpen() || db.encrypted()) return {};
  db.SetKeys(keys);
  try {
    // The copy is encrypted with the installation key before it gets its name.
    BackupPlainDatabase(db, folder);
  } catch (const std::exception& e) {
    // Without a backup the plain file is left as it is.
    db.ui().Log(std::string("#dbeb ") + e.what());
    return {};
  }
  const std::string& key = db.databaseKey();
  const int rc = sqlite3_rekey_v2(db.handle(), "main", key.data(), static_cast<int>(key.size()));
  if (rc != SQLITE_OK) {
    db.ui().Log("#dbee " + Hex(static_cast<unsigned>(rc)));
    return {};
  }
  return db.Open(folder, keys);
}
