// Summing 5 years of daily statistics rows for 2,000 accounts (3.65 million rows of an
// encrypted file): through CStatRow (per-account loads, and one streaming pass) against
// one hand-written SQL aggregate over the same file.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/QDatabase.h"
#include "db/StatRow.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int kAccounts = 2000;
constexpr int kDays = 5 * 365 + 1;
constexpr int kFirstDay = 19000;
constexpr const char* kKey = "bench-key";

struct Fixture {
  testsupport::TempDir dir;
  std::string path;
  std::vector<CStatRow> expected;  // per account, index accitem_id - 1
};

// The file is made once per run; making it is not measured.
Fixture& Data() {
  static std::unique_ptr<Fixture> fixture = [] {
    auto f = std::make_unique<Fixture>();
    f->path = (f->dir / "stats.db").string();
    QDatabase db;
    db.Open(f->path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db.Key(kKey);
    db.Execute(
        "CREATE TABLE [stats](accitem_id INTEGER, sDate INTEGER, mtime INTEGER,"
        " rawHits INTEGER, unHits INTEGER, salesNum INTEGER, rebillNum INTEGER,"
        " refundNum INTEGER, cbackNum INTEGER, points INTEGER, totalAmt INTEGER,"
        " impressions INTEGER, regNum INTEGER, turnover INTEGER, salesAmt INTEGER,"
        " rebillAmt INTEGER)");
    db.Execute("CREATE INDEX stats_acc_day ON [stats](accitem_id, sDate)");
    f->expected.assign(kAccounts, CStatRow());
    db.Execute("BEGIN IMMEDIATE");
    for (int a = 1; a <= kAccounts; ++a) {
      for (int d = 0; d < kDays; ++d) {
        CStatRow r(kFirstDay + d);
        r.accitem_id = a;
        r.mtime = 1700000000 + d;
        for (int c = 0; c < kStatCounterCount; ++c) r.Counter(c) = (a * 31 + d * 7 + c) % 1000;
        r.totalAmt = (d % 11 == 0 ? -1 : 1) * (a + d) * 100;
        r.Insert(db);
        f->expected[static_cast<std::size_t>(a - 1)].Add(r, kAllCounters, false, -2, -2);
      }
    }
    db.Execute("COMMIT");
    for (int a = 1; a <= kAccounts; ++a) f->expected[static_cast<std::size_t>(a - 1)].accitem_id = a;
    return f;
  }();
  return *fixture;
}

bool SameSums(const std::vector<CStatRow>& totals) {
  const std::vector<CStatRow>& want = Data().expected;
  if (totals.size() != want.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i)
    for (int c = 0; c < kStatCounterCount; ++c)
      if (totals[i].Counter(c) != want[i].Counter(c)) return false;
  return true;
}

void OpenData(QDatabase& db) {
  db.Open(Data().path, SQLITE_OPEN_READWRITE);
  db.Key(kKey);
}

// What the program does per account: load its rows into a vector, add them up.
void BM_SumPerAccountRecords(benchmark::State& state) {
  QDatabase db;
  OpenData(db);
  std::vector<CStatRow> totals;
  std::vector<CStatRow> rows;
  for (auto _ : state) {
    totals.assign(kAccounts, CStatRow());
    for (int a = 1; a <= kAccounts; ++a) {
      rows.clear();
      LoadStatRowsWhereId(rows, db, "accitem_id=? AND sDate>=19000 AND sDate<=20826", a);
      CStatRow& total = totals[static_cast<std::size_t>(a - 1)];
      total.accitem_id = a;
      for (const CStatRow& r : rows) total.Add(r, kAllCounters, false, -2, -2);
    }
    benchmark::DoNotOptimize(totals.data());
  }
  if (!SameSums(totals)) state.SkipWithError("wrong sums");
  state.SetItemsProcessed(state.iterations() * kAccounts * kDays);
}

// One pass over the whole table through CStatRow::Read and CStatRow::Add.
void BM_SumStreamingRecords(benchmark::State& state) {
  QDatabase db;
  OpenData(db);
  std::vector<CStatRow> totals;
  for (auto _ : state) {
    totals.assign(kAccounts, CStatRow());
    QStatement st(&db, StatsSelectSql());
    CStatRow r;
    while (st.Step() == 1) {
      r.Read(st);
      totals[static_cast<std::size_t>(r.accitem_id - 1)].Add(r, kAllCounters, false, -2, -2);
    }
    benchmark::DoNotOptimize(totals.data());
  }
  if (!SameSums(totals)) state.SkipWithError("wrong sums");
  state.SetItemsProcessed(state.iterations() * kAccounts * kDays);
}

// The same sums as one SQL aggregate.
void BM_SumSqlAggregate(benchmark::State& state) {
  QDatabase db;
  OpenData(db);
  std::vector<CStatRow> totals;
  for (auto _ : state) {
    totals.assign(kAccounts, CStatRow());
    QStatement st(&db,
                  "SELECT accitem_id, SUM(rawHits), SUM(unHits), SUM(salesNum), SUM(rebillNum),"
                  " SUM(refundNum), SUM(cbackNum), SUM(points), SUM(totalAmt), SUM(impressions),"
                  " SUM(regNum), SUM(turnover), SUM(salesAmt), SUM(rebillAmt)"
                  " FROM [stats] GROUP BY accitem_id");
    while (st.Step() == 1) {
      std::int64_t id = 0;
      int col = st.GetInt64(0, id);
      CStatRow& total = totals[static_cast<std::size_t>(id - 1)];
      for (int c = 0; c < kStatCounterCount; ++c) col = st.GetInt64(col, total.Counter(c));
    }
    benchmark::DoNotOptimize(totals.data());
  }
  if (!SameSums(totals)) state.SkipWithError("wrong sums");
  state.SetItemsProcessed(state.iterations() * kAccounts * kDays);
}

}  // namespace

BENCHMARK(BM_SumPerAccountRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumStreamingRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumSqlAggregate)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
