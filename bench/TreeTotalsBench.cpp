// The account tree's period totals for 2,000 logins with 5 years of daily rows each
// (3.65 million rows of an encrypted stats.db made by the schema creator): the flat
// list (LoadProgramItems), one LoadProgramItemTotals per member line and the sum of
// each login's line over its members, against one hand-written SQL aggregate that gives
// the same period totals per item.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "bench/TotalsFixture.h"
#include "db/AccParams.h"
#include "db/Constants.h"
#include "db/KeyProvider.h"
#include "db/Numbers.h"
#include "db/ProgramItems.h"
#include "db/StatsData.h"
#include "platform/DataPaths.h"

namespace {

using benchdata::kFirstDay;
using benchdata::kLastDay;
using benchdata::Keys;

// What the account list does for a period: the flat list, the period figures of each
// member line, and each login's line summed over its members.
void LoadTree(benchmark::State& state, int first, int last) {
  CStatsData db;
  if (!db.Open(benchdata::TotalsFolder(), Keys()).empty()) {
    state.SkipWithError("cannot open");
    return;
  }
  TotalsView view;
  view.today = last;
  view.hitPercent = 85;
  const TotalsPeriod period{first, last, 0, 0};
  std::int64_t check = 0;
  for (auto _ : state) {
    std::vector<CItemDesc> list;
    LoadProgramItems(db, list, false);
    std::list<CProgramItem> lines;
    for (const CItemDesc& e : list) {
      if (e.IsMainAccount()) {
        lines.emplace_back(e);
      } else {
        CProgramItem& line = lines.back().AddSubItem(CProgramItem(e));
        LoadProgramItemTotals(db, view, line, false, false, period, false);
      }
    }
    check = 0;
    for (CProgramItem& login : lines) {
      SumChildProgramItems(login, false, last, false, false);
      check += login.periodRow.totalAmt;
    }
    benchmark::DoNotOptimize(check);
  }
  state.counters["total"] = static_cast<double>(check);
}

// The same totals per item as one statement.
void Aggregate(benchmark::State& state, int first, int last) {
  CStatsData db;
  if (!db.Open(benchdata::TotalsFolder(), Keys()).empty()) {
    state.SkipWithError("cannot open");
    return;
  }
  std::int64_t check = 0;
  for (auto _ : state) {
    QStatement st(&db,
                  "SELECT accitem_id, SUM(rawHits), SUM(unHits), SUM(salesNum), SUM(rebillNum),"
                  " SUM(refundNum), SUM(cbackNum), SUM(points), SUM(totalAmt), SUM(impressions),"
                  " SUM(regNum), SUM(turnover), SUM(salesAmt), SUM(rebillAmt)"
                  " FROM [stats] WHERE sDate>=? AND sDate<=? GROUP BY accitem_id");
    st.BindInt64(st.BindInt64(0, first), last);
    std::vector<CStatRow> totals;
    check = 0;
    while (st.Step() == 1) {
      CStatRow& total = totals.emplace_back();
      int col = st.GetInt64(0, total.accitem_id);
      for (int c = 0; c < kStatCounterCount; ++c) col = st.GetInt64(col, total.Counter(c));
      check += total.totalAmt;
    }
    benchmark::DoNotOptimize(totals.data());
  }
  state.counters["total"] = static_cast<double>(check);
}

void BM_TreeTotals_Month(benchmark::State& state) { LoadTree(state, kLastDay - 30, kLastDay); }
void BM_SqlAggregate_Month(benchmark::State& state) { Aggregate(state, kLastDay - 30, kLastDay); }
void BM_TreeTotals_Year(benchmark::State& state) { LoadTree(state, kLastDay - 364, kLastDay); }
void BM_SqlAggregate_Year(benchmark::State& state) { Aggregate(state, kLastDay - 364, kLastDay); }
void BM_TreeTotals_AllDays(benchmark::State& state) { LoadTree(state, kFirstDay, kLastDay); }
void BM_SqlAggregate_AllDays(benchmark::State& state) { Aggregate(state, kFirstDay, kLastDay); }

}  // namespace

BENCHMARK(BM_TreeTotals_Month)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlAggregate_Month)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeTotals_Year)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlAggregate_Year)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeTotals_AllDays)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlAggregate_AllDays)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
