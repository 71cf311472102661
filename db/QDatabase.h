#pragma once
// The SQLite connection (QDatabase) and prepared statement (QStatement) that every
// database access goes through.
//
// No busy handler is ever installed: waiting for other writers is the retry loop of
// QStatement::Prepare and QStatement::Step (busy, locked and I/O errors; up to 10,001
// attempts, 0 ms sleeps for the first 100 retries, then 50 ms). Inside an explicit
// transaction only a COMMIT is retried, so a failed statement never leaves half a
// batch committed. Errors go to the connection's error policy: Report calls the
// virtual ReportDatabaseError and the operation returns failure (main program);
// Throw raises QDatabaseException (download window). A connection and its statement
// cache belong to one thread.
//
// Each run of a statement (its first step up to its reset) is bounded by the work it
// does, never by a clock: past StatementWorkBound's steps of SQLite's virtual machine
// for the connection's files it ends with SQLITE_INTERRUPT, as a failure of its own. A
// sound database of any size never needs that much; a statement that would never end
// (a view that loops) does, on a loaded machine as on an idle one. Once the process's
// stop descriptor turns readable (SetStatementStop: a job's SIGTERM) every statement of
// every connection ends the same way, whatever it is reading.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

class QDatabase;

// Thrown by a connection with the Throw policy; what() is FormatDatabaseError's text.
class QDatabaseException : public std::runtime_error {
 public:
  QDatabaseException(const std::string& message, int code)
      : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// "E:" + SQLite's English text for the code, then " T: " + detail and " Q: " + query
// when given.
std::string FormatDatabaseError(int code, const char* detail, const char* query);

// True for a code (extended or primary) that says the disk of the database is full.
bool IsDiskFullError(int code);
// What a write that found the disk of the data folder full says:
// "disk full: no space left in /home/u/.local/share/zembostats".
std::string DiskFullText(std::string_view folder);

// The steps one run of a statement may take on a connection whose files hold `bytes`:
// a base for small files and a share for each page of 4 KiB, at most 2^31 - 1.
std::int64_t StatementWorkBound(std::int64_t bytes);
// A descriptor that, once readable, ends every statement of the process (-1: none).
// Safe to call from any thread; the descriptor stays the caller's.
void SetStatementStop(int fd);

// How many writes the connections of this process have committed: a statement that
// changed rows outside a transaction, or the COMMIT of a write transaction. A failure
// that a later commit follows has passed (the disk has room again).
std::uint64_t CommittedWrites();

// The calls the statement layer makes into SQLite for preparing and stepping, and its
// sleeps; tests replace them to count retries without waiting.
class StatementSeam {
 public:
  virtual ~StatementSeam() = default;
  virtual int Prepare(sqlite3* db, std::string_view sql, sqlite3_stmt** stmt);
  virtual int Step(sqlite3_stmt* stmt);
  virtual bool Autocommit(sqlite3* db);
  // 0 ms yields the thread; other values sleep.
  virtual void Sleep(int ms);
};

class QStatement {
 public:
  QStatement() = default;
  // Prepares at once; a failure has been reported and leaves no handle.
  QStatement(QDatabase* owner, std::string_view sql);
  ~QStatement();
  QStatement(QStatement&& other) noexcept;
  QStatement& operator=(QStatement&& other) noexcept;
  QStatement(const QStatement&) = delete;
  QStatement& operator=(const QStatement&) = delete;

  // Finalizes any previous statement and prepares sql under the retry rule.
  // Returns the SQLite code (0 = prepared); a final failure is reported.
  int Prepare(QDatabase* owner, std::string_view sql);
  // 1 = a row is available, 0 = no more rows (reset), -1 = failure (reported, reset).
  int Step();
  bool Reset();
  void Finalize();

  bool IsPrepared() const { return stmt_ != nullptr; }
  const std::string& text() const { return text_; }
  int rows() const { return rows_; }
  sqlite3_stmt* handle() const { return stmt_; }

  // Binders take the index bound before (0 first) and return the index they bound.
  int BindId(int prev, std::int64_t id);  // 0 binds NULL
  int BindInt64(int prev, std::int64_t value);
  int BindText(int prev, std::string_view text);
  int BindBlob(int prev, std::string_view bytes);
  int BindNull(int prev);

  // Getters take a 0-based column and return the next one.
  int GetInt64(int col, std::int64_t& out) const;
  int GetInt(int col, int& out) const;
  int GetText(int col, std::string& out) const;  // empty for NULL
  int GetBlob(int col, std::string& out) const;  // empty for NULL
  int GetDouble(int col, double& out) const;
  bool IsNull(int col) const;

 private:
  void Fail(int code, const std::string& message);

  friend class QDatabase;
  QDatabase* owner_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string text_;
  int rows_ = 0;
  std::int64_t work_ = 0;  // steps of the virtual machine in this run
};

enum class DbErrorPolicy { Report, Throw };

class QDatabase {
 public:
  explicit QDatabase(DbErrorPolicy policy = DbErrorPolicy::Report);
  virtual ~QDatabase();
  QDatabase(const QDatabase&) = delete;
  QDatabase& operator=(const QDatabase&) = delete;

  // The error hook of the Report policy. text is the SQL or a message and may be null.
  virtual void ReportDatabaseError(int code, const char* text);

  // Closes any connection and opens path with sqlite3_open_v2 (no VFS), extended
  // result codes on. Flags: SQLITE_OPEN_READWRITE (2), with SQLITE_OPEN_CREATE (6).
  bool Open(const std::string& path, int flags);
  // Empties the statement cache and closes the connection; safe to call twice.
  virtual void Close();
  // Sets the encryption key of the "main" database (before its first statement).
  bool Key(std::string_view key);

  sqlite3* handle() const { return db_; }
  bool IsOpen() const { return db_ != nullptr; }
  // The folder of the main database's file; empty while closed (or in memory).
  std::string Folder() const;
  // The code of the last error this connection raised (either policy); 0 after
  // ClearLastError and before any.
  int lastErrorCode() const { return lastError_; }
  void ClearLastError() { lastError_ = 0; }
  DbErrorPolicy policy() const { return policy_; }

  // The statement prepared once per connection for this text. A statement whose
  // preparation failed is prepared again on its next request.
  QStatement& GetCachedStatement(const std::string& sql);

  // Prepares, steps once and finalizes; true when prepared and the step did not fail
  // (a returned row counts as success). Only the first statement of sql runs.
  bool Execute(std::string_view sql);
  // Column 0 of the first row as text (empty for NULL); def when no row or failure.
  std::string QueryText(std::string_view sql, std::string_view def = {});
  // Column 0 of the first row as int; 0 when no row or failure.
  int QueryInt(std::string_view sql);
  // Steps a prepared statement once: column 0 as text, or def; resets it.
  static std::string ReadFirstColumnText(QStatement& st, std::string_view def = {});

  std::int64_t LastInsertRowId() const;
  int Changes() const;
  // True while an explicit transaction is open.
  bool InTransaction() const;

  // Runs "ROLLBACK" only when a transaction is open, so a failed batch whose
  // transaction SQLite already ended does not report a second error.
  void RollbackIfActive();

  // Test seam; the default calls SQLite and really sleeps.
  void SetSeam(StatementSeam* seam);
  StatementSeam& seam() { return *seam_; }

  // The steps a statement of this connection may take now (StatementWorkBound of the
  // sizes of its database files).
  std::int64_t WorkBound() const;

  // Routes an error to the policy: Report calls ReportDatabaseError, Throw raises
  // QDatabaseException with FormatDatabaseError(code, SQLite's message, query).
  void RaiseError(int code, const std::string& text, const std::string& query);

 private:
  sqlite3* db_ = nullptr;
  DbErrorPolicy policy_;
  StatementSeam* seam_;
  friend class QStatement;
  static int OnProgress(void* self);
  int lastError_ = 0;
  std::map<std::string, QStatement, std::less<>> cache_;
  QStatement* stepping_ = nullptr;  // the statement whose step runs now
  std::int64_t bound_ = 0;          // WorkBound() when last looked at
  unsigned progressCalls_ = 0;
};
