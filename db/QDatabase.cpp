/*
 * Runs SQL on a SQLite connection, waiting out locks by retrying and cutting off statements that
 * run too long. A QStatement borrows its QDatabase for the handle, the seam that prepares and
 * steps go through, and the error policy; RaiseError throws or reports, so callers must cope with
 * both an exception and a failed result. While a step runs, SQLite calls back OnProgress, which
 * charges the work to the statement in stepping_. The stop flag and the count of committed writes
 * are shared by the whole process.
 */
#include "db/QDatabase.h"

#include <poll.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

// The first 100 retries yield and the other 9,900 sleep 50 ms, so a lasting lock fails after some
// 495 seconds; SQLITE_CANTOPEN gives up after 1,900 sleeps, about 95 seconds.
constexpr int kBusyRetries = 10000;     // retries after the first attempt
constexpr int kCantOpenRetries = 2000;  // the same counter, for SQLITE_CANTOPEN
constexpr int kYieldRetries = 100;      // retries that only yield before 50 ms sleeps

// Open turns extended codes on, so the mask gathers the I/O error variants. SQLITE_BUSY and
// SQLITE_LOCKED are compared whole: an extended form such as SQLITE_BUSY_SNAPSHOT is not retried.
bool IsBusyCode(int rc) {
  return rc == SQLITE_BUSY || rc == SQLITE_LOCKED || (rc & 0xff) == SQLITE_IOERR;
}

int SleepBeforeRetry(int n) { return n < kYieldRetries ? 0 : 50; }

// COMMIT (or its synonym END) is the one statement that may be retried inside a
// transaction: SQLite keeps the transaction open when a COMMIT meets a lock.
bool IsCommitText(std::string_view sql) {
  std::size_t i = sql.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos) return false;
  auto starts = [&](std::string_view word) {
    if (sql.size() - i < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
      char c = sql[i + k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != word[k]) return false;
    }
    std::size_t end = i + word.size();
    return end == sql.size() || sql[end] == ' ' || sql[end] == ';' || sql[end] == '\t' ||
           sql[end] == '\r' || sql[end] == '\n';
  };
  return starts("COMMIT") || starts("END");
}

std::atomic<std::uint64_t> g_committedWrites{0};

// The work bound: SQLite calls the progress handler every kProgressSteps steps.
constexpr int kProgressSteps = 1000;
constexpr std::int64_t kWorkBase = 64'000'000;
constexpr std::int64_t kWorkPerPage = 16'384;

std::atomic<int> g_stopFd{-1};
std::atomic<bool> g_stopped{false};

// True once the stop descriptor has turned readable; it is looked at every 16th call.
bool StopRequested(unsigned calls) {
  // The flag latches: once set, it stays set for all connections until SetStatementStop clears it.
  if (g_stopped.load(std::memory_order_relaxed)) return true;
  const int fd = g_stopFd.load(std::memory_order_relaxed);
  if (fd < 0 || calls % 16 != 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) g_stopped = true;
  return g_stopped.load(std::memory_order_relaxed);
}

StatementSeam& DefaultSeam() {
  static StatementSeam seam;
  return seam;
}

}  // namespace

std::string FormatDatabaseError(int code, const char* detail, const char* query) {
  std::string text = "E:";
  text += sqlite3_errstr(code);
  if (detail) {
    text += " T: ";
    text += detail;
  }
  if (query) {
    text += " Q: ";
    text += query;
  }
  return text;
}

// A 100 MiB file has 25,600 pages of 4,096 bytes and gets 64,000,000 + 25,600 x 16,384 =
// 483,430,400 steps. The cap of INT32_MAX is reached at about 497 MiB.
std::int64_t StatementWorkBound(std::int64_t bytes) {
  return std::min<std::int64_t>(INT32_MAX, kWorkBase + std::max<std::int64_t>(0, bytes) / 4096 * kWorkPerPage);
}

void SetStatementStop(int fd) {
  g_stopped = false;
  g_stopFd = fd;
}

bool IsDiskFullError(int code) { return (code & 0xFF) == SQLITE_FULL; }

std::string DiskFullText(std::string_view folder) {
  return "disk full: no space left in " + std::string(folder);
}

std::uint64_t CommittedWrites() { return g_committedWrites.load(); }

// ---- StatementSeam ----

int StatementSeam::Prepare(sqlite3* db, std::string_view sql, sqlite3_stmt** stmt) {
  // With no tail pointer passed, text after the first statement is ignored.
  return sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), stmt, nullptr);
}

int StatementSeam::Step(sqlite3_stmt* stmt) { return sqlite3_step(stmt); }

bool StatementSeam::Autocommit(sqlite3* db) { return sqlite3_get_autocommit(db) != 0; }

void StatementSeam::Sleep(int ms) {
  if (ms == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---- QStatement ----

QStatement::QStatement(QDatabase* owner, std::string_view sql) { Prepare(owner, sql); }

QStatement::~QStatement() { Finalize(); }

QStatement::QStatement(QStatement&& other) noexcept
    : owner_(other.owner_), stmt_(other.stmt_), text_(std::move(other.text_)), rows_(other.rows_), work_(other.work_) {
  other.stmt_ = nullptr;
  other.rows_ = 0;
}

QStatement& QStatement::operator=(QStatement&& other) noexcept {
  if (this != &other) {
    Finalize();
    owner_ = other.owner_;
    stmt_ = other.stmt_;
    text_ = std::move(other.text_);
    rows_ = other.rows_;
    work_ = other.work_;
    other.stmt_ = nullptr;
    other.rows_ = 0;
  }
  return *this;
}

int QStatement::Prepare(QDatabase* owner, std::string_view sql) {
  Finalize();
  owner_ = owner;
  text_.assign(sql);
  if (!owner_ || !owner_->handle()) {
    if (owner_) owner_->RaiseError(SQLITE_MISUSE, text_, text_);
    return SQLITE_MISUSE;
  }
  StatementSeam& seam = owner_->seam();
  int rc = SQLITE_OK;
  for (int n = 0;; ++n) {
    rc = seam.Prepare(owner_->handle(), text_, &stmt_);
    if (!IsBusyCode(rc) || n >= kBusyRetries) break;
    seam.Sleep(SleepBeforeRetry(n));
  }
  if (rc != SQLITE_OK) {
    if (stmt_) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
    }
    owner_->RaiseError(rc, text_, text_);
  }
  return rc;
}

// Returns 1 for a row, 0 at the end and -1 on failure. After 0 the statement is already reset, and
// another call runs it again with the same bindings.
int QStatement::Step() {
  if (!stmt_) return -1;
  StatementSeam& seam = owner_->seam();
  sqlite3* db = owner_->handle();
  // Read before the first attempt, because an I/O error can roll the transaction back and leave
  // the connection in autocommit mode.
  const bool in_transaction = !seam.Autocommit(db);
  int counter = 0;
  for (;;) {
    // The write state has to be read before the step, since a successful COMMIT ends the
    // transaction.
    const bool commitsWrite = IsCommitText(text_) && sqlite3_txn_state(db, nullptr) == SQLITE_TXN_WRITE;
    // A run's work counts from its first step (a retry starts it again).
    if (rows_ == 0) work_ = 0;
    owner_->stepping_ = this;
    int rc = seam.Step(stmt_);
    owner_->stepping_ = nullptr;
    if (rc == SQLITE_ROW) {
      ++rows_;
      return 1;
    }
    if (rc == SQLITE_DONE) {
      // Inserts inside a transaction add nothing here; their COMMIT adds 1. Outside one, a writing
      // statement counts by itself if rows changed.
      if (commitsWrite || (!in_transaction && sqlite3_stmt_readonly(stmt_) == 0 && sqlite3_changes(db) > 0))
        g_committedWrites.fetch_add(1);
      Reset();
      return 0;
    }
    const bool busy = IsBusyCode(rc);
    if (busy || rc == SQLITE_CANTOPEN) {
      // Inside a transaction SQLite may already have rolled back after an I/O
      // error; retrying anything but a COMMIT of a live transaction would store
      // the rest of the batch in autocommit mode.
      // A read that has not yet got its first row only waits for another process's
      // write to end: the transaction is untouched, so it may wait inside one too.
      const bool waiting_read = rows_ == 0 && (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) &&
                                sqlite3_stmt_readonly(stmt_) != 0 && !seam.Autocommit(db);
      const bool may_retry =
          !in_transaction || (IsCommitText(text_) && !seam.Autocommit(db)) || waiting_read;
      // One counter serves both codes: after 2,000 busy retries, a SQLITE_CANTOPEN fails at once.
      const int limit = busy ? kBusyRetries : kCantOpenRetries;
      if (may_retry && counter < limit) {
        if (rows_ == 0) sqlite3_reset(stmt_);
        seam.Sleep(SleepBeforeRetry(counter));
        ++counter;
        continue;
      }
    }
    Fail(rc, "Step " + std::to_string(rows_) + " " + text_);
    return -1;
  }
}

void QStatement::Fail(int code, const std::string& message) {
  Reset();
  owner_->RaiseError(code, message, text_);
}

// False also when the last step failed, since sqlite3_reset repeats that step's error; the reset
// itself is done, and bindings stay.
bool QStatement::Reset() {
  rows_ = 0;
  return stmt_ && sqlite3_reset(stmt_) == SQLITE_OK;
}

void QStatement::Finalize() {
  if (stmt_) sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  rows_ = 0;
  text_.clear();
}

int QStatement::BindId(int prev, std::int64_t id) {
  return id == 0 ? BindNull(prev) : BindInt64(prev, id);
}

// prev is the number of the last parameter bound, 0 at the start: BindInt64(0, a) fills parameter
// 1 and returns 1, which passed on fills parameter 2.
int QStatement::BindInt64(int prev, std::int64_t value) {
  sqlite3_bind_int64(stmt_, prev + 1, value);
  return prev + 1;
}

int QStatement::BindText(int prev, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end after the call. A view with
  // a null data pointer binds NULL, not an empty string.
  sqlite3_bind_text(stmt_, prev + 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return prev + 1;
}

int QStatement::BindBlob(int prev, std::string_view bytes) {
  sqlite3_bind_blob(stmt_, prev + 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  return prev + 1;
}

int QStatement::BindNull(int prev) {
  sqlite3_bind_null(stmt_, prev + 1);
  return prev + 1;
}

// Columns count from 0, and the returned col + 1 feeds the next read. A NULL reads as 0 here and
// in GetInt.
int QStatement::GetInt64(int col, std::int64_t& out) const {
  out = sqlite3_column_int64(stmt_, col);
  return col + 1;
}

int QStatement::GetInt(int col, int& out) const {
  out = sqlite3_column_int(stmt_, col);
  return col + 1;
}

int QStatement::GetText(int col, std::string& out) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // The text is fetched before its length, because the conversion to UTF-8 can change the byte
  // count.
  if (p)
    out.assign(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
  else
    out.clear();
  return col + 1;
}

int QStatement::GetBlob(int col, std::string& out) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
  if (p)
    out.assign(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
  else
    out.clear();
  return col + 1;
}

int QStatement::GetDouble(int col, double& out) const {
  out = sqlite3_column_double(stmt_, col);
  return col + 1;
}

bool QStatement::IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

// ---- QDatabase ----

QDatabase::QDatabase(DbErrorPolicy policy) : policy_(policy), seam_(&DefaultSeam()) {}

QDatabase::~QDatabase() { QDatabase::Close(); }

void QDatabase::ReportDatabaseError(int, const char*) {}

void QDatabase::RaiseError(int code, const std::string& text, const std::string& query) {
  // The code is stored before a throw. The exception is built from the code, SQLite's message and
  // the query; `text` reaches only ReportDatabaseError.
  lastError_ = code;
  if (policy_ == DbErrorPolicy::Throw) {
    const char* detail = db_ ? sqlite3_errmsg(db_) : nullptr;
    throw QDatabaseException(FormatDatabaseError(code, detail, query.c_str()), code);
  }
  ReportDatabaseError(code, text.c_str());
}

std::string QDatabase::Folder() const {
  const char* file = db_ ? sqlite3_db_filename(db_, "main") : nullptr;
  if (!file || !*file) return {};
  return std::filesystem::path(file).parent_path().string();
}

bool QDatabase::Open(const std::string& path, int flags) {
  Close();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 hands out a connection even when it fails.
    sqlite3_close(db);
    return false;
  }
  db_ = db;
  sqlite3_extended_result_codes(db_, 1);
  bound_ = 0;
  // SQLite keeps `this`, so the object must stay at its address while the connection is open.
  sqlite3_progress_handler(db_, kProgressSteps, &QDatabase::OnProgress, this);
  return true;
}

void QDatabase::Close() {
  // Cached statements go first: sqlite3_close refuses while a statement exists, and db_ is dropped
  // whatever it returns. Statements held by callers must be gone as well.
  cache_.clear();
  if (db_) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

// True means only that the key was taken; a wrong one shows when the file is first read.
bool QDatabase::Key(std::string_view key) {
  return db_ && sqlite3_key_v2(db_, "main", key.data(), static_cast<int>(key.size())) == SQLITE_OK;
}

// The same text gives the same statement, with its cursor and bindings, so one use must be
// finished and reset before the next.
QStatement& QDatabase::GetCachedStatement(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    it = cache_.try_emplace(sql).first;
  }
  if (!it->second.IsPrepared()) it->second.Prepare(this, sql);
  return it->second;
}

bool QDatabase::Execute(std::string_view sql) {
  QStatement st(this, sql);
  return st.IsPrepared() && st.Step() != -1;
}

std::string QDatabase::QueryText(std::string_view sql, std::string_view def) {
  QStatement st(this, sql);
  if (!st.IsPrepared()) return std::string(def);
  return ReadFirstColumnText(st, def);
}

int QDatabase::QueryInt(std::string_view sql) {
  QStatement st(this, sql);
  int value = 0;
  if (st.IsPrepared() && st.Step() == 1) st.GetInt(0, value);
  return value;
}

std::string QDatabase::ReadFirstColumnText(QStatement& st, std::string_view def) {
  std::string text(def);
  // def survives when no row comes or the step fails; a NULL in the row gives an empty string
  // instead.
  if (st.Step() == 1) st.GetText(0, text);
  st.Reset();
  return text;
}

std::int64_t QDatabase::LastInsertRowId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

int QDatabase::Changes() const { return db_ ? sqlite3_changes(db_) : 0; }

bool QDatabase::InTransaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

void QDatabase::RollbackIfActive() {
  // SQLite may have rolled back by itself after an error, and a ROLLBACK without a transaction
  // would raise another.
  if (InTransaction()) Execute("ROLLBACK");
}

// A result of 1 makes the running step end with SQLITE_INTERRUPT, which Step does not retry.
int QDatabase::OnProgress(void* self) {
  auto* q = static_cast<QDatabase*>(self);
  if (StopRequested(++q->progressCalls_)) return 1;
  QStatement* st = q->stepping_;
  if (!st) return 0;
  st->work_ += kProgressSteps;
  if (st->work_ <= kWorkBase) return 0;
  // The files may have grown since the bound was last looked at.
  if (st->work_ > q->bound_) q->bound_ = q->WorkBound();
  return st->work_ > q->bound_ ? 1 : 0;
}

// Adds up the files of the main and attached databases; those without a file add nothing, and with
// none at all the bound is 64,000,000 steps.
std::int64_t QDatabase::WorkBound() const {
  std::int64_t bytes = 0;
  for (int i = 0; db_; ++i) {
    const char* name = sqlite3_db_name(db_, i);
    if (!name) break;
    const char* file = sqlite3_db_filename(db_, name);
    struct stat st {};
    if (file && *file && ::stat(file, &st) == 0) bytes += st.st_size;
  }
  return StatementWorkBound(bytes);
}

void QDatabase::SetSeam(StatementSeam* seam) { seam_ = seam ? seam : &DefaultSeam(); }
