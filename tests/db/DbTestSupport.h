#pragma once
// Shared pieces of the database tests: a connection that records what it reports,
// and a seam that scripts SQLite step results and counts sleeps instead of sleeping.
#include <sqlite3.h>

#include <deque>
#include <string>
#include <vector>

#include "db/QDatabase.h"

namespace testsupport {

inline constexpr const char* kTestKey = "zembo-test-key";

struct ReportedError {
  int code;
  std::string text;
};

class RecordingDatabase : public QDatabase {
 public:
  using QDatabase::QDatabase;
  void ReportDatabaseError(int code, const char* text) override {
    reports.push_back({code, text ? text : ""});
  }
  // Opens (creating) an encrypted database file with the test key.
  bool OpenEncrypted(const std::string& path) {
    return Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) && Key(kTestKey);
  }
  std::vector<ReportedError> reports;
};

// Returns the scripted codes for the next steps (then steps for real), and counts
// the sleeps by length. Autocommit can be forced after a scripted code is returned.
class ScriptedSeam : public StatementSeam {
 public:
  struct Scripted {
    int code;
    bool autocommit_after = false;  // report autocommit from here on
  };
  int Step(sqlite3_stmt* stmt) override {
    ++steps;
    if (!script.empty()) {
      Scripted s = script.front();
      if (!repeat_last || script.size() > 1) script.pop_front();
      if (s.autocommit_after) force_autocommit = true;
      return s.code;
    }
    return StatementSeam::Step(stmt);
  }
  bool Autocommit(sqlite3* db) override {
    return force_autocommit || StatementSeam::Autocommit(db);
  }
  void Sleep(int ms) override { (ms == 0 ? yields : sleeps50) += 1; }

  // n copies of code, then (with repeat_last) the last entry forever.
  void Add(int code, int n = 1) {
    for (int i = 0; i < n; ++i) script.push_back({code});
  }

  std::deque<Scripted> script;
  bool repeat_last = false;
  bool force_autocommit = false;
  int steps = 0;
  int yields = 0;
  int sleeps50 = 0;
};

}  // namespace testsupport
