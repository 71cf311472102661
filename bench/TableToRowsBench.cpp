// Turning a 10,000-row statistics table into rows: the table step's work after the
// page has been read (header matching, a value pattern per cell, sorted storing into
// the current entry). Oldest-first and newest-first tables are measured apart, since
// rows of new dates are inserted at their place.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/StatsTableFixture.h"
#include "db/DayNumber.h"
#include "download/StatTable.h"
#include "download/TextFields.h"

namespace {

constexpr int kRows = 10000;
const int kFirstDay = DateToDayNumber(2000, 1, 1);

void Run(benchmark::State& state, bool newestFirst) {
  const TableMatrix table = benchdata::MakeStatsTable(kFirstDay, kRows, newestFirst);
  const TableSpec spec = benchdata::MakeStatsTableSpec();
  for (auto _ : state) {
    StepData step;
    step.entries.emplace_back();
    step.current = &step.entries.front();
    const BrowserResult r = BuildStatRows(spec, table, step, kWindowDialect);
    if (r.code != 0 || step.current->collected.size() != kRows) state.SkipWithError("rows not built");
    benchmark::DoNotOptimize(step.current->collected.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_TableToRowsOldestFirst(benchmark::State& state) { Run(state, false); }
void BM_TableToRowsNewestFirst(benchmark::State& state) { Run(state, true); }

}  // namespace

BENCHMARK(BM_TableToRowsOldestFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableToRowsNewestFirst)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
