// Child process of the multi-process stress test.
//   db_stress_writer write <db> <writer> <batches> <rows> [<kill batch>]
//     runs <batches> transactions of <rows> inserts each; with a kill batch it sends
//     itself SIGKILL after 5 inserts of that batch, before its COMMIT.
//   db_stress_writer read <db> <rows> <stop file>
//     until the stop file exists, checks that every (writer, batch) has 0 or <rows> rows.
// Exit codes: 0 fine, 2 usage, 3 a database error was reported, 4 a torn batch was seen.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/db/DbTestSupport.h"

namespace {

struct ExitOnError : testsupport::RecordingDatabase {
  void ReportDatabaseError(int code, const char* text) override {
    std::fprintf(stderr, "database error %d: %s\n", code, text ? text : "");
    std::_Exit(3);
  }
};

int Write(const std::string& path, int writer, int batches, int rows, int kill_batch) {
  ExitOnError db;
  if (!db.Open(path, SQLITE_OPEN_READWRITE) || !db.Key(testsupport::kTestKey)) return 3;
  QStatement ins(&db,
                 "INSERT INTO [stats](accitem_id,sDate,mtime,rawHits,unHits,salesNum,rebillNum,"
                 "refundNum,cbackNum,points,totalAmt,impressions,regNum,turnover,salesAmt,rebillAmt)"
                 " VALUES(?,?,?,?,0,0,0,0,0,0,0,0,0,0,0,0)");
  for (int batch = 0; batch < batches; ++batch) {
    if (!db.Execute("BEGIN IMMEDIATE")) return 3;
    for (int seq = 0; seq < rows; ++seq) {
      if (batch == kill_batch && seq == 5) kill(getpid(), SIGKILL);
      int i = ins.BindInt64(0, writer);
      i = ins.BindInt64(i, batch);
      i = ins.BindInt64(i, 1700000000);
      ins.BindInt64(i, seq);
      if (ins.Step() < 0) {
        db.RollbackIfActive();
        return 3;
      }
    }
    if (!db.Execute("COMMIT")) return 3;
  }
  return 0;
}

int Read(const std::string& path, int rows, const std::string& stop_file) {
  ExitOnError db;
  if (!db.Open(path, SQLITE_OPEN_READWRITE) || !db.Key(testsupport::kTestKey)) return 3;
  QStatement q(&db, "SELECT accitem_id, sDate, count(*) FROM [stats] GROUP BY accitem_id, sDate");
  while (!std::filesystem::exists(stop_file)) {
    while (q.Step() == 1) {
      std::int64_t n = 0;
      q.GetInt64(2, n);
      if (n != 0 && n != rows) {
        std::fprintf(stderr, "torn batch: %lld rows\n", static_cast<long long>(n));
        return 4;
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 6 && std::string(argv[1]) == "write")
    return Write(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                 argc > 6 ? std::atoi(argv[6]) : -1);
  if (argc == 5 && std::string(argv[1]) == "read")
    return Read(argv[2], std::atoi(argv[3]), argv[4]);
  std::fprintf(stderr, "usage: db_stress_writer write|read ...\n");
  return 2;
}
