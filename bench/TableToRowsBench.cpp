// Turning a 10,000-row statistics table into rows: the table step's work after the
// page has been read (header matching, a value pattern per cell, sorted storing into
// the current entry). Oldest-first and newest-first tables are measured apart, since
// rows of new dates are inserted at their place.
#include <benchmark/benchmark.h>

#include <string>

#include "db/DayNumber.h"
#include "download/StatTable.h"
#include "download/TextFields.h"

namespace {

constexpr int kRows = 10000;
const int kFirstDay = DateToDayNumber(2000, 1, 1);

TableMatrix MakeTable(bool newestFirst) {
  TableMatrix t;
  t.rows.push_back({{"Date", "Date"}, {"Clicks", "Clicks"}, {"Sales", "Sales"}, {"Amount", "Amount"}});
  for (int i = 0; i < kRows; ++i) {
    const int day = kFirstDay + (newestFirst ? kRows - 1 - i : i);
    const std::string date = FormatDate(day, "%Y-%m-%d");
    const std::string amount = std::to_string(1000 + i) + "," + std::to_string(100 + i % 900) + ".50";
    t.rows.push_back({{date, date}, {std::to_string(i * 3), ""}, {std::to_string(i % 7), ""}, {amount, ""}});
  }
  t.rows.push_back({{"Total", ""}, {"x", ""}, {"y", ""}, {"z", ""}});
  return t;
}

TableSpec MakeSpec() {
  const std::string A(1, kCh4);
  const std::string G(1, kCh3);
  const std::string arg = "1" + A + "0" + G + "1" + A + "{{!date:d:%Y-%m-%d}}" + A + "^Date$" + G + "0" + A +
                          "{{!rawHits:i}}" + A + "Clicks" + G + "0" + A + "{{!salesNum:i}}" + A + "Sales" +
                          G + "0" + A + "{{!totalAmt:c:.,a}}" + A + "Amount";
  TableSpec spec;
  spec.Parse(arg, kWindowDialect);
  return spec;
}

void Run(benchmark::State& state, bool newestFirst) {
  const TableMatrix table = MakeTable(newestFirst);
  const TableSpec spec = MakeSpec();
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
