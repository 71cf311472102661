#pragma once
// A disk that has filled up, for a connection's statement layer: every write to the
// statistics table fails with SQLITE_FULL, as SQLite fails it then; reads and the
// transaction statements go on.
#include <sqlite3.h>

#include <string>

#include "db/QDatabase.h"

namespace testsupport {

class FullDiskSeam : public StatementSeam {
 public:
  int Step(sqlite3_stmt* stmt) override {
    const std::string sql = sqlite3_sql(stmt);
    if (!sqlite3_stmt_readonly(stmt) && sql.find("stats") != std::string::npos) return SQLITE_FULL;
    return StatementSeam::Step(stmt);
  }
};

}  // namespace testsupport
