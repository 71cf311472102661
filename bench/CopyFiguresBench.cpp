// What a kept copy holds and which copy a restore deletes, on databases of 50,000
// statistics rows (50 accounts, 1,000 days, every column filled) and 600 payouts each,
// encrypted: the counts of one copy, what one copy holds that six others do not, and
// the choice of one copy of five to delete when each holds a row of its own (the
// slowest case: every candidate is compared with the six other files).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/CopyFigures.h"
#include "db/KeyProvider.h"
#include "db/Schema.h"
#include "platform/DataPaths.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int kAccounts = 50;
constexpr int kDays = 1000;
constexpr int kPayouts = 600;
constexpr int kFirstDay = 20000;
constexpr int kFiles = 7;

struct Fixture {
  testsupport::TempDir dir;
  std::string key;
  std::vector<std::string> files;  // the same figures, and one row of its own each
};

void Exec(sqlite3* db, const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

// The files are made once per run; making them is not measured.
Fixture& Data() {
  static std::unique_ptr<Fixture> fixture = [] {
    auto f = std::make_unique<Fixture>();
    f->key = std::string(32, 'b');
    const FixedKeyProvider keys(f->key, "definitions");
    const std::string folder = platform::FolderText(f->dir.path());
    CreateStatsDatabase(folder, keys);
    sqlite3* db = nullptr;
    sqlite3_open_v2((folder + "stats.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_key_v2(db, "main", f->key.data(), static_cast<int>(f->key.size()));
    Exec(db, "BEGIN");
    for (int a = 1; a <= kAccounts; ++a)
      Exec(db, "INSERT INTO account(accitem_id,account_id,system_id,aname) VALUES (" + std::to_string(a) + "," +
                   std::to_string(a) + ",111,'Shop')");
    Exec(db, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 std::to_string(kAccounts * kDays - 1) +
                 ") INSERT INTO stats(accitem_id,sDate,mtime,rawHits,unHits,salesNum,rebillNum,refundNum,cbackNum,"
                 "points,totalAmt,impressions,regNum,turnover,salesAmt,rebillAmt) SELECT i % " +
                 std::to_string(kAccounts) + " + 1, " + std::to_string(kFirstDay) + " + i / " +
                 std::to_string(kAccounts) +
                 ", 1700000000 + i, i % 977, i % 631, i % 13, i % 7, i % 3, i % 2, i % 50, i * 37 % 100000, i % 4001,"
                 " i % 17, i * 11 % 50000, i * 29 % 90000, i * 5 % 20000 FROM n");
    Exec(db, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 std::to_string(kPayouts - 1) +
                 ") INSERT INTO payout(accitem_id,pdate,pamount,pfee,pstart,pend,pnotes) SELECT i % " +
                 std::to_string(kAccounts) + " + 1, " + std::to_string(kFirstDay) +
                 " + i, i * 100, 0, 0, 0, 'paid' FROM n");
    Exec(db, "COMMIT");
    sqlite3_close(db);
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = folder + "stats.replaced-2612" + std::to_string(10 + i) + "-120000.db";
      std::filesystem::copy_file(folder + "stats.db", path);
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
      sqlite3_key_v2(db, "main", f->key.data(), static_cast<int>(f->key.size()));
      Exec(db, "INSERT INTO stats(accitem_id,sDate,totalAmt) VALUES (1," + std::to_string(kFirstDay + kDays + i) + ",1)");
      sqlite3_close(db);
      f->files.push_back(path);
    }
    return f;
  }();
  return *fixture;
}

void BM_ReadCopyContents(benchmark::State& state) {
  const Fixture& f = Data();
  for (auto _ : state) {
    const CopyContents contents = ReadCopyContents(f.files[0], f.key);
    if (contents.rows != kAccounts * kDays + 1) state.SkipWithError("wrong count");
  }
}
BENCHMARK(BM_ReadCopyContents)->Unit(benchmark::kMillisecond);

// Every figure but one is in the first other file; the last one is in none.
void BM_FiguresOnlyInAgainstSix(benchmark::State& state) {
  const Fixture& f = Data();
  const std::vector<std::string> others(f.files.begin() + 1, f.files.end());
  for (auto _ : state) {
    const OnlyFigures only = FiguresOnlyIn(f.files[0], others, f.key);
    if (only.rows != 1 || only.payouts != 0) state.SkipWithError("wrong figures");
  }
}
BENCHMARK(BM_FiguresOnlyInAgainstSix)->Unit(benchmark::kMillisecond)->Iterations(3);

// Five kept copies and two files that stay, none held elsewhere: the oldest goes.
void BM_ChooseOneOfFiveNoneHeld(benchmark::State& state) {
  const Fixture& f = Data();
  const std::vector<std::string> candidates(f.files.begin(), f.files.begin() + 5);
  const std::vector<std::string> staying(f.files.begin() + 5, f.files.end());
  for (auto _ : state) {
    const std::vector<CopyToGo> goes = ChooseCopiesToGo(candidates, staying, 1, f.key);
    if (goes.size() != 1 || goes[0].path != f.files[0]) state.SkipWithError("wrong choice");
  }
}
BENCHMARK(BM_ChooseOneOfFiveNoneHeld)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
