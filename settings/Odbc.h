#pragma once
// A thin layer over unixODBC for the SQL export: a connection made from a connection
// string, manual transactions, statements prepared once and executed with bound
// parameters (outside text never goes into SQL text), and result rows read column by
// column. Every failure throws odbc::Error whose text is the driver's diagnostics.
//
// Text travels as UTF-16 (SQL_C_WCHAR) both ways, so the data source's character set
// never decides how the UTF-8 text arrives. Objects belong to one thread; a Statement
// must be destroyed before its Connection.
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace odbc {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
};

struct DateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

class Statement;

class Connection {
 public:
  Connection();
  // Rolls back an open transaction and disconnects.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // "DSN=name" or a driver's own keywords; no prompt is ever shown.
  void Connect(const std::string& connectionString);
  bool connected() const { return connected_; }

  // Autocommit stays off until Commit or Rollback.
  void BeginTransaction();
  void Commit();
  // Never throws; nothing happens outside a transaction.
  void Rollback() noexcept;
  bool inTransaction() const { return inTransaction_; }

  // Runs a statement without parameters (DDL, fixed text); the affected-row count, or
  // -1 when the driver has none.
  long long Execute(std::string_view sql);
  Statement Prepare(std::string_view sql);

 private:
  friend class Statement;
  void SetAutocommit(bool on);

  void* env_ = nullptr;
  void* dbc_ = nullptr;
  bool connected_ = false;
  bool inTransaction_ = false;
};

class Statement {
 public:
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1; a value stays bound until it is bound again.
  void BindNull(int index);
  void BindInt64(int index, std::int64_t value);
  void BindText(int index, std::string_view utf8);
  void BindDate(int index, const Date& date);
  void BindDateTime(int index, const DateTime& time);

  // Closes the previous result, executes with the bound values and returns the
  // affected-row count (0 when nothing matched, -1 when the driver has none).
  long long Execute();
  // The next result row; false at the end.
  bool Fetch();
  // Ends the current result early (Execute does so itself).
  void Close();

  // Columns count from 1 and are read in ascending order; nullopt for NULL.
  std::optional<std::int64_t> GetInt64(int column);
  std::optional<std::string> GetText(int column);
  std::optional<Date> GetDate(int column);

 private:
  friend class Connection;
  explicit Statement(void* stmt) : stmt_(stmt) {}

  // A bound value; its buffer is handed to the driver when the statement executes.
  struct Param {
    short cType = 0;
    short sqlType = 0;
    unsigned long columnSize = 0;
    short digits = 0;
    long indicator = 0;
    std::int64_t integer = 0;
    std::u16string text;
    alignas(8) unsigned char fixed[16] = {};  // a date or timestamp structure
  };
  Param& Slot(int index);

  void* stmt_ = nullptr;
  std::map<int, Param> params_;  // node addresses stay put
};

}  // namespace odbc
