#pragma once
// CStatsData: the database object of a process or worker thread. Open(folder, keys)
// opens folder + "stats.db" with the installation key (a still-plain file opens
// without it), attaches folder + "zembo.edf" AS sys with the definitions key, checks
// the definitions, upgrades the schema and prepares the long-lived statements. It
// returns an error text, empty on success; with the Throw policy (download window) a
// failure throws std::runtime_error with that text instead. Every failure closes the
// connection. Open never creates a file.
//
// Database errors of the Report policy go to ReportDatabaseError, which shows them
// through a DatabaseUi sink: read-only errors as text 232, others with their cause in
// words first (a damaged file 61320, or 61374 for damaged definitions, a full disk
// 61321, else 61322 with SQLite's words), then text 61249 with a scrambled hex detail the user may copy, cut into lines
// that fit a screen (the copy is one line). A cause the sink has shown and that still
// holds is only logged (DatabaseUi::FirstOfCause); a quiet connection (SetQuiet) neither
// shows nor logs its errors. While Open runs they are only logged: Open
// returns the message that says what is wrong (a damaged file names SQLite's reason
// and is told apart by damage(), damaged definitions are text 61374 with their cause
// and how to get the default ones back, a file that opens neither with the key nor plain names
// the key file when the keys have one, unless the key opens a daily copy beside it: then
// the file is damaged).
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/OwnFiles.h"
#include "db/QDatabase.h"
#include "db/Secrets.h"

class KeyProvider;

// What the user sees of database errors. Callable from any thread: the window sink
// shows its boxes on the UI thread and waits for the answer.
class DatabaseUi {
 public:
  virtual ~DatabaseUi() = default;
  // Error box with OK only.
  virtual void ShowError(const std::string& text) = 0;
  // Error box with Yes and No; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  virtual void CopyToClipboard(const std::string& text) = 0;
  // One line for the program's log file.
  virtual void Log(const std::string& line) = 0;

  // Whether an error box with this cause (its first line) is to be shown now: false
  // when this sink showed the cause before and it still holds. A lasting cause (a
  // damaged file) holds until ForgetShownErrors, any other until a write commits again
  // (CommittedWrites). Callable from any thread.
  bool FirstOfCause(const std::string& cause, bool lasting = false);
  // Another database is open now: every cause may show again.
  void ForgetShownErrors();

 private:
  struct Shown {
    bool lasting = false;
    std::uint64_t writes = 0;  // CommittedWrites() when it was shown
  };
  std::mutex shownMutex_;
  std::map<std::string, Shown, std::less<>> shown_;
};

// The first line of a box text (up to "\r\n" or "\n"): what FirstOfCause compares.
std::string_view CauseLine(std::string_view text);

// The sink of a worker thread's connection: its error boxes are kept, not shown (the
// worker has no window), and shown later on the UI thread by Replay, each as the box it
// would have been (a Yes on a box with a copy text copies it). Log lines pass on to
// `log` at once. Callable from one thread at a time.
class DeferredDatabaseUi : public DatabaseUi {
 public:
  explicit DeferredDatabaseUi(DatabaseUi* log = nullptr) : log_(log) {}
  void ShowError(const std::string& text) override;
  // Kept; answers Yes so that the caller names its copy text, which is kept with it.
  bool AskYesNo(const std::string& text) override;
  void CopyToClipboard(const std::string& text) override;
  void Log(const std::string& line) override;

  struct Box {
    bool yesNo = false;
    std::string text;
    std::string copyText;
  };
  const std::vector<Box>& boxes() const { return boxes_; }
  bool empty() const { return boxes_.empty(); }
  // Shows the boxes kept, in order, on `ui` (the UI thread's sink); one whose cause `ui`
  // has shown and that still holds goes to its log instead.
  static void Replay(const std::vector<Box>& boxes, DatabaseUi& ui);

 private:
  DatabaseUi* log_;
  std::vector<Box> boxes_;
};

// The sink of connections constructed without one. The default writes to stderr and
// answers No. Null restores the default.
void SetDatabaseUi(DatabaseUi* ui);
DatabaseUi& GetDatabaseUi();

// The error detail of text 61249: each byte XORed with zbconst::kErrorScramble[i % 11],
// as lower-case hex digits; and back (support reads it this way).
std::string ScrambleErrorDetail(std::string_view detail);
std::string UnscrambleErrorDetail(std::string_view hex);

// Texts of the statements Open prepares.
inline constexpr std::string_view kSumSql = "SELECT  SUM(totalAmt) FROM [stats] WHERE accitem_id=?";
inline constexpr std::string_view kSumToSql =
    "SELECT  SUM(totalAmt) FROM [stats] WHERE accitem_id=? AND sDate<=?";
inline constexpr std::string_view kGroupNamesSql =
    "SELECT group_concat(gname) FROM (SELECT gname FROM groupacc LEFT JOIN [group] "
    "USING(group_id) WHERE accitem_id=? ORDER BY gname)";
inline constexpr std::string_view kLastDownloadSql =
    "SELECT mtime FROM [stats] LEFT JOIN [account] ON[stats].accitem_id=[account].accitem_id "
    "LEFT JOIN [system] ON[account].system_id=[system].system_id WHERE [account].account_id=? "
    "AND [system].engine_id<>0 ORDER BY [stats].sdate DESC  LIMIT 1";
// The [stats] rows of an item in a day range: accitem_id, first day, last day.
std::string MakeRangeSql();

class CStatsData;

// "%s cannot be opened with the key in %s ..." (the database path, the key file).
inline constexpr int kTextKeyDoesNotFit = 61290;

// The problems PRAGMA quick_check finds in the main database (at most five, "; "
// between them), or SQLite's reason when the check cannot run; "" when it is sound or
// busy with another connection. Nothing is reported through the sink.
std::string QuickCheck(CStatsData& db);
// The same on any connection's database of that schema name ("main", "sys"), with
// PRAGMA quick_check or, thorough, integrity_check.
std::string DatabaseProblems(sqlite3* handle, bool quick, const std::string& schema = "main");

// Problems as DatabaseProblems gives them, in a user's words: SQLite's plain words for
// a damage ("database disk image is malformed") and the program's own ("the file is
// empty") stay as they are;
// the lines of SQLite's check, which name b-tree pages and inner calls ("Tree 5 page 5:
// btreeInitPage() returns error code 11"), become what they mean ("some of its pages do
// not read", an index that does not match its table, values that break the tables'
// rules) and that the details are in log.txt. The caller logs the problems as found.
std::string DamageWords(const std::string& problems);

// The download window's defaults of ReadSetting (12 entries; 161 is "0" here).
const std::map<int, std::string_view>& SettingDefaultMap();

class CStatsData : public QDatabase {
 public:
  // ui: the sink of this connection; null uses GetDatabaseUi() at each report.
  explicit CStatsData(DbErrorPolicy policy = DbErrorPolicy::Report, DatabaseUi* ui = nullptr);
  ~CStatsData() override;

  void ReportDatabaseError(int code, const char* text) override;

  std::string Open(const std::string& folder, const KeyProvider& keys);
  // Finalizes the owned statements, then closes the connection.
  void Close() override;

  // Takes the keys without opening (the schema creator); Open takes them itself.
  void SetKeys(const KeyProvider& keys);
  const std::string& databaseKey() const { return databaseKey_; }
  // The files the last Open used: the data folder's and the key file.
  OwnFiles ownFiles() const { return {folder_, keyFile_}; }
  const SecretKey& secretKey() const { return secretKey_; }

  // True when the file was opened with the key, false when it was found plain.
  bool encrypted() const { return encrypted_; }
  // Set while Open probes the key.
  bool opening() const { return opening_; }
  // While set, errors are neither shown nor logged: for paths that must never wait for
  // a box and say the failure themselves (lastErrorCode, ErrorCause).
  void SetQuiet(bool quiet) { quiet_ = quiet; }
  bool quiet() const { return quiet_; }
  // The cause of an error code of this connection in words, as its box says it first:
  // a damaged file (61320 for stats.db, 61374 for the attached zembo.edf, with how to
  // get the default definitions back), a full disk (61321), else SQLite's words
  // (61322). SQLite does not say which file a damage was met in: the definitions are
  // named when their own quick check finds damage.
  std::string ErrorCause(int code) const;
  // Why the last Open failed on a damaged stats.db, in SQLite's words ("database disk
  // image is malformed"), "the file is empty", or that the key opens a daily copy but
  // not the file; "" when it opened or failed otherwise (missing, another key, a
  // definitions problem).
  const std::string& damage() const { return damage_; }

  // Test seam: called before each BEGIN IMMEDIATE of the schema upgrade.
  void SetUpgradeHook(std::function<void()> hook) { upgradeHook_ = std::move(hook); }

  QStatement& sumStatement() { return sum_; }
  QStatement& sumToStatement() { return sumTo_; }
  QStatement& groupNamesStatement() { return groupNames_; }
  QStatement& lastDownloadStatement() { return lastDownload_; }
  QStatement& rangeStatement() { return range_; }

  // Account and program parameters (db/AccParams.cpp). Reads use this connection.
  // The stored value unscrambled (a sealed one opened); "" when there is no row, on
  // failure, and for a sealed value that does not open (logged without the value).
  std::string GetAccParam(std::string_view name, std::int64_t accitemId);
  // "" gives def, any other text its decimal prefix ("abc" gives 0).
  std::int64_t GetAccParamInt64(std::string_view name, std::int64_t def, std::int64_t accitemId);
  // "##totalpct" in 1/10000; 10000 when 0 or absent.
  std::int64_t GetTotalPercent(std::int64_t accitemId);
  // spvalue of the program's parameter, def when the program has none.
  std::string GetSysParam(std::int64_t systemId, std::string_view name, std::string_view def = {});

  // Single settings straight from [statinfo] (the download window keeps no list).
  // ReadSetting: the stored text, else SettingDefaultMap's, else "".
  std::string ReadSetting(int id);
  // ReadSetting as a decimal number; 0 when empty, not a number or out of range.
  int ReadSettingInt(int id);
  // Deletes the id's rows and inserts the value (REPLACE); no transaction of its own.
  bool WriteSetting(int id, std::string_view text);
  bool WriteSettingInt(int id, std::int64_t value);

  // The sink reports and log lines go to.
  DatabaseUi& ui() const;

 private:
  std::string OpenSteps(const std::string& folder);
  // 0 when the probe ran, else the connection's error code.
  int Probe();
  bool Attach(const std::string& edfPath);
  std::string CheckDefinitions();
  void PrepareStatements();

  DatabaseUi* ui_;
  std::string databaseKey_;
  std::string keyFile_;
  std::string folder_;
  std::string definitionsKey_;
  SecretKey secretKey_;
  bool encrypted_ = false;
  bool opening_ = false;
  bool quiet_ = false;
  std::string damage_;
  std::function<void()> upgradeHook_;

  QStatement sum_;
  QStatement sumTo_;
  QStatement groupNames_;
  QStatement lastDownload_;
  QStatement range_;
  QStatement param_;  // the account-parameter reader, prepared on first use
};

// Start-up step for a stats.db found plain (db.encrypted() false): copies it first to
// a new file that no other copy shares (BackupPlainDatabase, encrypted with the
// installation key), then encrypts the live file in place and opens it again. A copy
// that cannot be made leaves the file plain (logged "#dbeb"); a failed rekey is logged
// as "#dbee %x". Returns the text of the second Open, or "".
std::string EncryptPlainDatabase(CStatsData& db, const std::string& folder,
                                 const KeyProvider& keys);
