// The range statement (the [stats] rows of one account item in a day range) on an
// encrypted stats.db made by the schema creator with 100,000 rows: 100 items of 1,000
// days each. With the creator's (accitem_id, sDate) index, and without it for
// comparison.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "db/KeyProvider.h"
#include "db/QDatabase.h"
#include "db/Schema.h"
#include "db/StatsColumns.h"
#include "db/StatsData.h"
#include "platform/DataPaths.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int kItems = 100;
constexpr int kDays = 1000;
constexpr int kFirstDay = 19000;

struct Fixture {
  testsupport::TempDir dir;
  FixedKeyProvider keys{std::string(32, 'b'), "bench definitions key"};
  std::string folder = platform::FolderText(dir.path());
  QDatabase db;

  explicit Fixture(bool index) {
    if (!CreateStatsDatabase(folder, keys).empty()) std::abort();
    db.Open(folder + "stats.db", SQLITE_OPEN_READWRITE);
    db.Key(keys.DatabaseKey());
    if (!index) db.Execute("DROP INDEX stats_item_date_idx");
    db.Execute("BEGIN IMMEDIATE");
    QStatement ins(&db, "INSERT INTO [stats](" + MakeStatsColumnList("") +
                            ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // Days of all items interleaved, as downloads store them.
    for (int day = 0; day < kDays; ++day) {
      for (int item = 1; item <= kItems; ++item) {
        int i = ins.BindInt64(0, item);
        i = ins.BindInt64(i, kFirstDay + day);
        for (int c = 0; c < 14; ++c) i = ins.BindInt64(i, day + c);
        ins.Step();
      }
    }
    db.Execute("COMMIT");
  }
};

QDatabase& Shared(bool index) {
  static Fixture with(true);
  static Fixture without(false);
  return index ? with.db : without.db;
}

void RunRange(benchmark::State& state, QDatabase& db) {
  const int span = static_cast<int>(state.range(0));
  QStatement range(&db, MakeRangeSql());
  std::int64_t rows = 0;
  int item = 0;
  for (auto _ : state) {
    item = item % kItems + 1;
    const int first = kFirstDay + (item * 37) % (kDays - span);
    range.BindInt64(range.BindInt64(range.BindInt64(0, item), first), first + span - 1);
    while (range.Step() == 1) {
      std::int64_t v = 0;
      range.GetInt64(15, v);
      benchmark::DoNotOptimize(v);
      ++rows;
    }
  }
  state.SetItemsProcessed(rows);
}

void BM_RangeStatement(benchmark::State& state) { RunRange(state, Shared(true)); }
void BM_RangeStatementNoIndex(benchmark::State& state) { RunRange(state, Shared(false)); }

}  // namespace

BENCHMARK(BM_RangeStatement)->Arg(31)->Arg(365)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RangeStatementNoIndex)->Arg(31)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
