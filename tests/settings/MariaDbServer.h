#pragma once
// A private MariaDB server for the export tests: mariadbd on a Unix socket in a
// temporary folder (no TCP port, no grant tables: any user may connect), started once
// per test program and stopped at its end. Databases made with NewDatabase keep the
// tests apart.
#include <optional>
#include <string>

#include "platform/Process.h"
#include "tests/support/TempDir.h"

namespace testsupport {

class MariaDbServer {
 public:
  MariaDbServer() = default;
  ~MariaDbServer() { Stop(); }
  MariaDbServer(const MariaDbServer&) = delete;
  MariaDbServer& operator=(const MariaDbServer&) = delete;

  // Starts the server and waits until it answers; "" on success, else what went wrong
  // (with the end of the server's error log).
  std::string Start();
  // SIGTERM, then waiting for the end (SIGKILL when it does not end).
  void Stop();

  const std::string& socket() const { return socket_; }
  // A DSN-less connection string of the MariaDB ODBC driver for the database (none:
  // no default database).
  std::string ConnectionString(const std::string& database = {}) const;
  // Creates a new empty database and returns its name.
  std::string NewDatabase();

 private:
  std::string ErrorLogTail() const;

  TempDir dir_;
  std::string socket_;
  platform::ChildProcess server_;
  int databases_ = 0;
};

}  // namespace testsupport
