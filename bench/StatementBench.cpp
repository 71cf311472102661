// Inserting 1,000,000 statistics-shaped rows in one transaction into an encrypted
// file: through QStatement, and through the raw SQLite API for comparison.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "db/QDatabase.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int kRows = 1000000;
constexpr const char* kKey = "bench-key";
constexpr const char* kCreate =
    "CREATE TABLE [stats](accitem_id INTEGER, sDate INTEGER, mtime INTEGER, rawHits INTEGER,"
    " unHits INTEGER, salesNum INTEGER, rebillNum INTEGER, refundNum INTEGER, cbackNum INTEGER,"
    " points INTEGER, totalAmt INTEGER, impressions INTEGER, regNum INTEGER, turnover INTEGER,"
    " salesAmt INTEGER, rebillAmt INTEGER)";
constexpr const char* kInsert =
    "INSERT INTO [stats] VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

void BM_InsertQStatement(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    testsupport::TempDir dir;
    QDatabase db;
    db.Open((dir / "b.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db.Key(kKey);
    db.Execute(kCreate);
    state.ResumeTiming();

    db.Execute("BEGIN IMMEDIATE");
    QStatement ins(&db, kInsert);
    for (int r = 0; r < kRows; ++r) {
      int i = ins.BindId(0, 1 + r % 50);
      i = ins.BindInt64(i, 19000 + r / 50);
      for (int c = 0; c < 14; ++c) i = ins.BindInt64(i, r + c);
      if (ins.Step() < 0) state.SkipWithError("insert failed");
    }
    db.Execute("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_InsertRawApi(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    testsupport::TempDir dir;
    sqlite3* db = nullptr;
    sqlite3_open_v2((dir / "b.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                    nullptr);
    sqlite3_key_v2(db, "main", kKey, static_cast<int>(std::char_traits<char>::length(kKey)));
    sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
    state.ResumeTiming();

    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &ins, nullptr);
    for (int r = 0; r < kRows; ++r) {
      sqlite3_bind_int64(ins, 1, 1 + r % 50);
      sqlite3_bind_int64(ins, 2, 19000 + r / 50);
      for (int c = 0; c < 14; ++c) sqlite3_bind_int64(ins, 3 + c, r + c);
      if (sqlite3_step(ins) != SQLITE_DONE) state.SkipWithError("insert failed");
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_InsertQStatement)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InsertRawApi)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
