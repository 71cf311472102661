// What a kept copy holds and which copy a restore deletes, on encrypted databases whose
// statistics rows fill every column: the counts of one copy; seven copies of 50,000
// rows (50 accounts, 1,000 days) and 600 payouts compared item by item; the choice of
// one copy of five to delete when each holds a row of its own (the slowest case: every
// copy is read and compared with the others), on those copies and on five copies of
// about 300 MB. The copies are made once per run, in a temporary folder; making them is
// not measured. CPU time is the process's (the copies are read on several threads). A
// restore's rebuild of a copy into a database of the program's making, on both sizes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "db/CopyFigures.h"
#include "db/CopyRebuild.h"
#include "db/KeyProvider.h"
#include "db/Schema.h"
#include "platform/DataPaths.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int kFirstDay = 20000;

struct Fixture {
  testsupport::TempDir dir;
  std::string key;
  std::vector<std::string> files;  // the same contents, and one row of its own each
  std::uintmax_t bytes = 0;        // of one file
};

void Exec(sqlite3* db, const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

// `files` copies of a database of `accounts` logins with a statistics row on each of
// `days` days and `payouts` payouts.
std::unique_ptr<Fixture> MakeCopies(int accounts, int days, int payouts, int files) {
  auto f = std::make_unique<Fixture>();
  f->key = std::string(32, 'b');
  const FixedKeyProvider keys(f->key, "definitions");
  const std::string folder = platform::FolderText(f->dir.path());
  CreateStatsDatabase(folder, keys);
  sqlite3* db = nullptr;
  sqlite3_open_v2((folder + "stats.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_key_v2(db, "main", f->key.data(), static_cast<int>(f->key.size()));
  Exec(db, "PRAGMA cache_size=-65536");
  Exec(db, "BEGIN");
  Exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(accounts) +
               ") INSERT INTO account(accitem_id,account_id,system_id,aname) SELECT i, i, 111, 'Shop ' || i FROM n");
  Exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(accounts) +
               ") INSERT INTO accparam(accitem_id,apname,apvalue) SELECT i, 'login', 'user' || i FROM n");
  // Account by account (in the order of the index, so that making them is quick).
  Exec(db, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
               std::to_string(accounts * days - 1) +
               ") INSERT INTO stats(accitem_id,sDate,mtime,rawHits,unHits,salesNum,rebillNum,refundNum,cbackNum,"
               "points,totalAmt,impressions,regNum,turnover,salesAmt,rebillAmt) SELECT i / " +
               std::to_string(days) + " + 1, " + std::to_string(kFirstDay) + " + i % " + std::to_string(days) +
               ", 1700000000 + i, i % 977, i % 631, i % 13, i % 7, i % 3, i % 2, i % 50, i * 37 % 100000, i % 4001,"
               " i % 17, i * 11 % 50000, i * 29 % 90000, i * 5 % 20000 FROM n");
  Exec(db, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(payouts - 1) +
               ") INSERT INTO payout(accitem_id,pdate,pamount,pfee,pstart,pend,pnotes) SELECT i % " +
               std::to_string(accounts) + " + 1, " + std::to_string(kFirstDay) + " + i % " + std::to_string(days) +
               ", i * 100, 0, 0, 0, 'paid' FROM n");
  Exec(db, "COMMIT");
  sqlite3_close(db);
  f->bytes = std::filesystem::file_size(folder + "stats.db");
  for (int i = 0; i < files; ++i) {
    const std::string path = folder + "stats.replaced-2612" + std::to_string(10 + i) + "-120000.db";
    std::filesystem::copy_file(folder + "stats.db", path);
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_key_v2(db, "main", f->key.data(), static_cast<int>(f->key.size()));
    Exec(db, "INSERT INTO stats(accitem_id,sDate,totalAmt) VALUES (1," + std::to_string(kFirstDay + days + i) + ",1)");
    sqlite3_close(db);
    f->files.push_back(path);
  }
  std::filesystem::remove(folder + "stats.db");
  return f;
}

Fixture& Small() {
  static std::unique_ptr<Fixture> fixture = MakeCopies(50, 1000, 600, 7);
  return *fixture;
}

// About 300 MB each: 2,000 accounts, 2,200 days.
Fixture& Large() {
  static std::unique_ptr<Fixture> fixture = MakeCopies(2000, 2200, 20000, 5);
  return *fixture;
}

// The process's peak resident memory since ResetPeak (VmHWM), in MB.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double PeakMegabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void BM_ReadCopyContents(benchmark::State& state) {
  const Fixture& f = Small();
  for (auto _ : state) {
    const CopyContents contents = ReadCopyContents(f.files[0], f.key);
    if (contents.rows != 50 * 1000 + 1) state.SkipWithError("wrong count");
  }
}
BENCHMARK(BM_ReadCopyContents)->Unit(benchmark::kMillisecond);

// Seven files read and compared: what the first holds that the six others do not.
void BM_CompareSeven(benchmark::State& state) {
  const Fixture& f = Small();
  std::vector<std::size_t> others = {1, 2, 3, 4, 5, 6};
  for (auto _ : state) {
    const CopiesCompared compared(f.files, f.key);
    const HeldItems only = compared.OnlyIn(0, others);
    if (only.count[kHeldRow] != 1 || only.count[kHeldPayout] != 0) state.SkipWithError("wrong items");
  }
}
BENCHMARK(BM_CompareSeven)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Five kept copies and two files that stay, none held elsewhere: the oldest goes.
void BM_ChooseOneOfFiveNoneHeld(benchmark::State& state) {
  const Fixture& f = Small();
  const std::vector<std::string> candidates(f.files.begin(), f.files.begin() + 5);
  const std::vector<std::string> staying(f.files.begin() + 5, f.files.end());
  for (auto _ : state) {
    const auto goes = ChooseCopiesToGo(candidates, staying, 1, f.key);
    if (!goes || goes->size() != 1 || goes->front().path != f.files[0]) state.SkipWithError("wrong choice");
  }
}
BENCHMARK(BM_ChooseOneOfFiveNoneHeld)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Five copies of about 300 MB, none held elsewhere: the oldest goes.
void BM_ChooseOneOfFive300MB(benchmark::State& state) {
  const Fixture& f = Large();
  ResetPeak();
  const double before = PeakMegabytes();
  for (auto _ : state) {
    const auto goes = ChooseCopiesToGo(f.files, {}, 1, f.key);
    if (!goes || goes->size() != 1 || goes->front().path != f.files[0] || goes->front().only.count[kHeldRow] != 1)
      state.SkipWithError("wrong choice");
  }
  state.counters["MB each"] = static_cast<double>(f.bytes) / 1e6;
  state.counters["MB before"] = before;
  state.counters["peak MB"] = PeakMegabytes();
}
BENCHMARK(BM_ChooseOneOfFive300MB)->Unit(benchmark::kMillisecond)->Iterations(2)->MeasureProcessCPUTime()->UseRealTime();

// A copy restored is rebuilt row by row into a new database of the program's making:
// the copy of 50,000 rows, and one of about 300 MB.
void RebuildInto(benchmark::State& state, const Fixture& f, std::int64_t rows) {
  const std::string target = f.dir.path().string() + "/rebuilt.db";
  for (auto _ : state) {
    const RebuiltCopy rebuilt = RebuildCopy(f.files[0], target, f.key);
    if (!rebuilt.error.empty()) state.SkipWithError(rebuilt.error.c_str());
  }
  if (ReadCopyContents(target, f.key).rows != rows) state.SkipWithError("wrong rows");
  state.counters["MB"] = static_cast<double>(f.bytes) / 1e6;
  std::filesystem::remove(target);
}
void BM_RebuildCopy(benchmark::State& state) { RebuildInto(state, Small(), 50 * 1000 + 1); }
BENCHMARK(BM_RebuildCopy)->Unit(benchmark::kMillisecond);
void BM_RebuildCopy300MB(benchmark::State& state) { RebuildInto(state, Large(), 2000 * 2200 + 1); }
BENCHMARK(BM_RebuildCopy300MB)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
