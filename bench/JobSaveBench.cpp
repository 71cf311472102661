// A 10,000-row statistics table of one account item turned into rows (the table step)
// and saved as one date range by the job runner (range delete, day rows, sorted
// insert, one transaction) into an encrypted stats.db made by the schema creator. The
// save alone is measured as well. The table is the one of bench_table_rows.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "db/Accounts.h"
#include "db/Constants.h"
#include "bench/StatsTableFixture.h"
#include "db/DayNumber.h"
#include "db/KeyProvider.h"
#include "db/ProgramTree.h"
#include "db/Schema.h"
#include "db/StatsData.h"
#include "download/StatTable.h"
#include "download/TextFields.h"
#include "jobrunner/JobRunner.h"
#include "platform/DataPaths.h"
#include "tests/support/TempDir.h"
#include "tools/EdfBuilder.h"

namespace {

constexpr int kRows = 10000;

class NoController final : public ControllerProxy {
 public:
  void ReportProgress(std::int64_t, int, int, bool) override {}
  void ReportProgressList(const std::vector<std::int64_t>&, int, int) override {}
  void ReportFinished(std::int64_t, int) override {}
  void ReportStats(const std::vector<StatsReportItem>&, int) override {}
  bool IsCancelled(QDatabase&) override { return false; }
};

struct Fixture {
  testsupport::TempDir dir;
  CStatsData db{DbErrorPolicy::Throw};
  NoController controller;
  std::unique_ptr<JobRunner> runner;
  ProgramTreeItem item;  // member item 43 of program 202
  TableMatrix table;
  TableSpec spec;
  int firstDay = 0;
  int lastDay = 0;
  bool ok = false;
};

Fixture& Data() {
  static std::unique_ptr<Fixture> fixture = [] {
    auto f = std::make_unique<Fixture>();
    const std::string folder = platform::FolderText(f->dir.path());
    const FixedKeyProvider keys(std::string(32, 'b'), std::string(zbconst::kDefaultDefinitionsKey));
    if (!CreateStatsDatabase(folder, keys).empty() ||
        !BuildDefinitions(ZEMBO_BENCH_DEFS, folder + "zembo.edf", keys.DefinitionsKey()).empty() ||
        !f->db.Open(folder, keys).empty())
      return f;
    CAccountItem main, member;
    main.accitem_id = main.account_id = 42;
    main.system_id = 201;
    main.active = 1;
    member = main;
    member.accitem_id = 43;
    member.system_id = 202;
    if (!InsertAccountRow(f->db, main) || !InsertAccountRow(f->db, member)) return f;
    f->item.account = member;
    f->item.program.LoadById(f->db, 202);
    JobRunnerOptions options;
    options.accountItemId = 42;
    f->runner = std::make_unique<JobRunner>(f->db, f->controller, options);
    f->lastDay = DialectToday(kWindowDialect) - 1;
    f->firstDay = f->lastDay - kRows + 1;
    f->table = benchdata::MakeStatsTable(f->firstDay, kRows);
    f->spec = benchdata::MakeStatsTableSpec();
    f->ok = true;
    return f;
  }();
  return *fixture;
}

// One range step over the table's days with the account item as its entry.
void PrepareStep(Fixture& f, StepContext& step) {
  StepEntry& entry = step.entries.emplace_back(MakeStepEntry(f.item.account, f.item));
  step.current = &entry;
  step.dfrom = f.firstDay;
  step.dto = f.lastDay;
}

void BM_TableToRowsAndSave(benchmark::State& state) {
  Fixture& f = Data();
  if (!f.ok) return state.SkipWithError("no database");
  for (auto _ : state) {
    StepContext step;
    PrepareStep(f, step);
    const BrowserResult built = BuildStatRows(f.spec, f.table, step, kWindowDialect);
    const BrowserResult saved = f.runner->SaveRangeRows(step, 0);
    if (built.code != 0 || saved.code != 0) state.SkipWithError(saved.text.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SaveOnly(benchmark::State& state) {
  Fixture& f = Data();
  if (!f.ok) return state.SkipWithError("no database");
  StepContext built;
  PrepareStep(f, built);
  BuildStatRows(f.spec, f.table, built, kWindowDialect);
  for (auto _ : state) {
    state.PauseTiming();
    StepContext step;
    PrepareStep(f, step);
    step.current->collected = built.current->collected;
    state.ResumeTiming();
    const BrowserResult saved = f.runner->SaveRangeRows(step, 0);
    if (saved.code != 0) state.SkipWithError(saved.text.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

BENCHMARK(BM_TableToRowsAndSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
