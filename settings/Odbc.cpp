/*
 * Owns unixODBC handles and turns failed calls into a thrown Error. A Connection must be connected
 * before Execute or Prepare will run. Prepare gives the new handle to a Statement, which keeps its
 * parameter values itself and tells the driver their addresses only in Execute; after that, Fetch
 * moves to a row and the Get methods read its columns. Autocommit is off only while a transaction
 * is open, which inTransaction_ tracks.
 */
#include "settings/Odbc.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <utility>

#include "db/TextUtil.h"

// BindText and GetText hand char16_t buffers to the driver as SQL_C_WCHAR, so the two unit sizes
// have to agree.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC's SQLWCHAR is UTF-16");
// Param::fixed has 16 bytes, and BindDate and BindDateTime copy these structures into it with
// memcpy, which would run past its end if one were larger.
static_assert(sizeof(SQL_TIMESTAMP_STRUCT) <= 16 && sizeof(SQL_DATE_STRUCT) <= 16);
// Param declares its column size and indicator as plain long types, and Execute passes the
// indicator's address to the driver as an SQLLEN pointer.
static_assert(sizeof(SQLLEN) == sizeof(long) && sizeof(SQLULEN) == sizeof(unsigned long));

namespace odbc {
namespace {

// "<state> <native>: <message>" for every diagnostic record of the handle.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string out;
  // Records count from 1 and the loop ends at the first number that has none, so a handle without
  // diagnostics gives an empty string, which Check replaces with its own text.
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {};
    SQLCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length);
    if (!SQL_SUCCEEDED(rc)) break;
    if (!out.empty()) out += "; ";
    out += reinterpret_cast<const char*>(state);
    out += ": ";
    out += ToValidUtf8(reinterpret_cast<const char*>(message));
  }
  return out;
}

// SQL_SUCCESS_WITH_INFO passes as success. SQL_NO_DATA does not, so callers that expect it must
// test for it before they call this. The diagnostics have to be read while the handle still
// exists.
void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  if (SQL_SUCCEEDED(rc)) return;
  std::string text = Diagnostics(type, handle);
  if (text.empty()) text = std::string(what) + " failed (" + std::to_string(rc) + ")";
  throw Error(text);
}

// Copies the text because a string_view need not end in a zero, which SQL_NTS relies on. The
// holder owns the copy and must outlive the ODBC call.
SQLCHAR* SqlText(std::string_view sql, std::string& holder) {
  holder.assign(sql);
  return reinterpret_cast<SQLCHAR*>(holder.data());
}

}  // namespace

// ---- Connection ----

Connection::Connection() {
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) throw Error("ODBC environment");
  env_ = env;
  Check(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_HANDLE_ENV,
        env, "SQLSetEnvAttr");
  SQLHDBC dbc = SQL_NULL_HDBC;
  Check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_HANDLE_ENV, env, "SQLAllocHandle");
  dbc_ = dbc;
}

Connection::~Connection() {
  // The order matters: the rollback needs the live connection, a connection must be disconnected
  // before its handle is freed, and the environment goes after the connection made from it.
  Rollback();
  if (connected_) SQLDisconnect(static_cast<SQLHDBC>(dbc_));
  if (dbc_) SQLFreeHandle(SQL_HANDLE_DBC, static_cast<SQLHDBC>(dbc_));
  if (env_) SQLFreeHandle(SQL_HANDLE_ENV, static_cast<SQLHENV>(env_));
}

void Connection::Connect(const std::string& connectionString) {
  if (connected_) throw Error("already connected");
  std::string holder;
  const SQLRETURN rc = SQLDriverConnect(static_cast<SQLHDBC>(dbc_), nullptr, SqlText(connectionString, holder),
                                        SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  Check(rc, SQL_HANDLE_DBC, dbc_, "SQLDriverConnect");
  connected_ = true;
}

void Connection::SetAutocommit(bool on) {
  Check(SQLSetConnectAttr(static_cast<SQLHDBC>(dbc_), SQL_ATTR_AUTOCOMMIT,
                          reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0),
        SQL_HANDLE_DBC, dbc_, "SQLSetConnectAttr");
}

void Connection::BeginTransaction() {
  if (inTransaction_) throw Error("transaction already open");
  SetAutocommit(false);
  inTransaction_ = true;
}

void Connection::Commit() {
  if (!inTransaction_) throw Error("no transaction to commit");
  // inTransaction_ is cleared only after the commit succeeded. If the commit throws, the
  // transaction still counts as open and Rollback, or the destructor, can end it.
  Check(SQLEndTran(SQL_HANDLE_DBC, static_cast<SQLHDBC>(dbc_), SQL_COMMIT), SQL_HANDLE_DBC, dbc_, "SQLEndTran");
  inTransaction_ = false;
  SetAutocommit(true);
}

void Connection::Rollback() noexcept {
  if (!inTransaction_) return;
  inTransaction_ = false;
  if (!connected_) return;
  SQLEndTran(SQL_HANDLE_DBC, static_cast<SQLHDBC>(dbc_), SQL_ROLLBACK);
  SQLSetConnectAttr(static_cast<SQLHDBC>(dbc_), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                    0);
}

long long Connection::Execute(std::string_view sql) {
  if (!connected_) throw Error("not connected");
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  Check(SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(dbc_), &stmt), SQL_HANDLE_DBC, dbc_, "SQLAllocHandle");
  // Frees the handle on each way out. When Check throws, it has already read the diagnostics,
  // since the owner is destroyed only during unwinding.
  const Statement owner(stmt);
  std::string holder;
  const SQLRETURN rc = SQLExecDirect(stmt, SqlText(sql, holder), SQL_NTS);
  if (rc == SQL_NO_DATA) return 0;  // a searched UPDATE or DELETE that matched nothing
  Check(rc, SQL_HANDLE_STMT, stmt, "SQLExecDirect");
  SQLLEN rows = -1;
  if (!SQL_SUCCEEDED(SQLRowCount(stmt, &rows))) rows = -1;
  return rows;
}

Statement Connection::Prepare(std::string_view sql) {
  if (!connected_) throw Error("not connected");
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  Check(SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(dbc_), &stmt), SQL_HANDLE_DBC, dbc_, "SQLAllocHandle");
  Statement st(stmt);
  std::string holder;
  Check(SQLPrepare(stmt, SqlText(sql, holder), SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLPrepare");
  return st;
}

// ---- Statement ----

Statement::~Statement() {
  if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, static_cast<SQLHSTMT>(stmt_));
}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), params_(std::move(other.params_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, static_cast<SQLHSTMT>(stmt_));
    stmt_ = std::exchange(other.stmt_, nullptr);
    params_ = std::move(other.params_);
  }
  return *this;
}

Statement::Param& Statement::Slot(int index) {
  if (index < 1) throw Error("parameter index " + std::to_string(index));
  Param& p = params_[index];
  // Resets the whole slot, so a number bound over an earlier text leaves no old text, size or
  // indicator behind.
  p = Param{};
  return p;
}

void Statement::BindNull(int index) {
  Param& p = Slot(index);
  p.cType = SQL_C_CHAR;
  p.sqlType = SQL_VARCHAR;
  p.columnSize = 1;
  p.indicator = SQL_NULL_DATA;
}

void Statement::BindInt64(int index, std::int64_t value) {
  Param& p = Slot(index);
  p.cType = SQL_C_SBIGINT;
  p.sqlType = SQL_BIGINT;
  // The largest 64-bit value, 9223372036854775807, has 19 digits.
  p.columnSize = 19;
  p.integer = value;
  p.indicator = 0;
}

void Statement::BindText(int index, std::string_view utf8) {
  Param& p = Slot(index);
  p.cType = SQL_C_WCHAR;
  p.sqlType = SQL_WVARCHAR;
  p.text = Utf8ToUtf16(utf8);
  // The column size counts UTF-16 units and the indicator counts bytes: "abc" gives 3 and 6. An
  // empty text still gets size 1, since a size of 0 can be refused as invalid.
  p.columnSize = p.text.empty() ? 1 : p.text.size();
  p.indicator = static_cast<long>(p.text.size() * sizeof(char16_t));
}

void Statement::BindDate(int index, const Date& date) {
  Param& p = Slot(index);
  p.cType = SQL_C_TYPE_DATE;
  p.sqlType = SQL_TYPE_DATE;
  p.columnSize = 10;
  SQL_DATE_STRUCT d{};
  d.year = static_cast<SQLSMALLINT>(date.year);
  d.month = static_cast<SQLUSMALLINT>(date.month);
  d.day = static_cast<SQLUSMALLINT>(date.day);
  std::memcpy(p.fixed, &d, sizeof d);
  p.indicator = sizeof d;
}

void Statement::BindDateTime(int index, const DateTime& time) {
  Param& p = Slot(index);
  p.cType = SQL_C_TYPE_TIMESTAMP;
  p.sqlType = SQL_TYPE_TIMESTAMP;
  // Nineteen characters, as in 2024-01-31 12:30:00; digits stays 0, so no fraction of a second is
  // sent.
  p.columnSize = 19;
  SQL_TIMESTAMP_STRUCT t{};
  t.year = static_cast<SQLSMALLINT>(time.year);
  t.month = static_cast<SQLUSMALLINT>(time.month);
  t.day = static_cast<SQLUSMALLINT>(time.day);
  t.hour = static_cast<SQLUSMALLINT>(time.hour);
  t.minute = static_cast<SQLUSMALLINT>(time.minute);
  t.second = static_cast<SQLUSMALLINT>(time.second);
  std::memcpy(p.fixed, &t, sizeof t);
  p.indicator = sizeof t;
}

long long Statement::Execute() {
  auto* stmt = static_cast<SQLHSTMT>(stmt_);
  // A result left open from the last run would make SQLExecute fail with an invalid cursor state.
  SQLFreeStmt(stmt, SQL_CLOSE);
  // Binding is done anew for each run, since BindText replaces the string and with it the buffer
  // address the driver was given before.
  for (auto& [index, p] : params_) {
    SQLPOINTER value = nullptr;
    SQLLEN length = 0;
    if (p.cType == SQL_C_SBIGINT) {
      value = &p.integer;
      length = sizeof p.integer;
    } else if (p.cType == SQL_C_WCHAR) {
      value = p.text.data();
      length = static_cast<SQLLEN>(p.text.size() * sizeof(char16_t));
    } else {
      value = p.fixed;
      length = sizeof p.fixed;
    }
    Check(SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(index), SQL_PARAM_INPUT, p.cType, p.sqlType,
                           p.columnSize, p.digits, value, length, &p.indicator),
          SQL_HANDLE_STMT, stmt, "SQLBindParameter");
  }
  const SQLRETURN rc = SQLExecute(stmt);
  if (rc == SQL_NO_DATA) return 0;  // a searched UPDATE or DELETE that matched nothing
  Check(rc, SQL_HANDLE_STMT, stmt, "SQLExecute");
  SQLLEN rows = -1;
  if (!SQL_SUCCEEDED(SQLRowCount(stmt, &rows))) rows = -1;
  return rows;
}

bool Statement::Fetch() {
  auto* stmt = static_cast<SQLHSTMT>(stmt_);
  const SQLRETURN rc = SQLFetch(stmt);
  if (rc == SQL_NO_DATA) return false;
  Check(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
  return true;
}

void Statement::Close() {
  if (stmt_) SQLFreeStmt(static_cast<SQLHSTMT>(stmt_), SQL_CLOSE);
}

std::optional<std::int64_t> Statement::GetInt64(int column) {
  auto* stmt = static_cast<SQLHSTMT>(stmt_);
  SQLBIGINT value = 0;
  SQLLEN indicator = 0;
  Check(SQLGetData(stmt, static_cast<SQLUSMALLINT>(column), SQL_C_SBIGINT, &value, sizeof value, &indicator),
        SQL_HANDLE_STMT, stmt, "SQLGetData");
  if (indicator == SQL_NULL_DATA) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<std::string> Statement::GetText(int column) {
  auto* stmt = static_cast<SQLHSTMT>(stmt_);
  std::u16string text;
  char16_t buffer[512];
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc =
        SQLGetData(stmt, static_cast<SQLUSMALLINT>(column), SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
    if (rc == SQL_NO_DATA) break;  // every part was read
    Check(rc, SQL_HANDLE_STMT, stmt, "SQLGetData");
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    const std::size_t room = sizeof buffer / sizeof(char16_t) - 1;  // the terminator takes one unit
    std::size_t units = room;
    // The indicator gives the bytes that were left before this call, not those delivered. A text
    // of 1200 units arrives as 511, 511 and 178: the first two calls report 2400 and 1378 bytes,
    // more than fits, so the full room is taken; the last reports 356 bytes, which is 178 units.
    if (indicator != SQL_NO_TOTAL && static_cast<std::size_t>(indicator) / sizeof(char16_t) <= room)
      units = static_cast<std::size_t>(indicator) / sizeof(char16_t);
    text.append(buffer, units);
    if (rc == SQL_SUCCESS) break;  // the last part
  }
  // A surrogate pair can be split between two parts, so the conversion to UTF-8 waits until the
  // parts are joined.
  return Utf16ToUtf8(text);
}

std::optional<Date> Statement::GetDate(int column) {
  auto* stmt = static_cast<SQLHSTMT>(stmt_);
  SQL_DATE_STRUCT d{};
  SQLLEN indicator = 0;
  Check(SQLGetData(stmt, static_cast<SQLUSMALLINT>(column), SQL_C_TYPE_DATE, &d, sizeof d, &indicator),
        SQL_HANDLE_STMT, stmt, "SQLGetData");
  if (indicator == SQL_NULL_DATA) return std::nullopt;
  return Date{d.year, d.month, d.day};
}

}  // namespace odbc
