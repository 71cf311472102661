// The account list filled from a database of 2,000 logins with 5 years of daily rows
// each (3.65 million rows of an encrypted stats.db made by the schema creator): the
// time from an empty list to a filled grid model (lines reconciled, period totals,
// group sums, cells of every shown column, footer and tray tip), and a refill of the
// filled list for another period. Peak RSS of the process is reported as a counter.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <memory>
#include <string>

#include "app/AccountList.h"
#include "bench/TotalsFixture.h"
#include "db/Constants.h"
#include "db/KeyProvider.h"
#include "db/Numbers.h"
#include "platform/DataPaths.h"

namespace {

using benchdata::kFirstDay;
using benchdata::kLastDay;
using benchdata::Keys;

class Host : public AccountListHost {
 public:
  PeriodSelection GetPeriodSelection() override { return period; }
  bool CompareMode() override { return false; }
  bool HasRunningJob(std::int64_t) override { return false; }
  std::int64_t ActiveGroupId() override { return -1; }
  bool HasJobLogFile(std::int64_t) override { return false; }
  void ShowError(const std::string&, const std::string&) override {}
  void SetTrayTip(const std::string&) override {}
  void BeforeLinesRemoved() override {}
  void SelectionChanged() override {}
  void FocusChanged() override {}
  void ReloadFinished() override {}
  void RefreshAccountList(bool, bool, bool, std::int64_t) override {}
  void QueueDownloadFirst(std::int64_t) override {}
  PeriodSelection period{0, kLastDay - 30, kLastDay, 0, 0};
};

class Dialogs : public AccountListDialogs {
 public:
  bool FindProgram(int, int, std::int64_t&) override { return false; }
  bool AskYesNo(const std::string&) override { return false; }
  bool EditNewAccount(std::int64_t, const std::string&) override { return false; }
  bool ImportAccounts(std::int64_t, std::int64_t) override { return false; }
};

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Load2000(benchmark::State& state) {
  CStatsData db;
  if (!db.Open(benchdata::TotalsFolder(), Keys()).empty()) {
    state.SkipWithError("cannot open");
    return;
  }
  CStatInfoList settings;
  LoadSettings(settings, db);
  Host host;
  Dialogs dialogs;
  std::size_t rows = 0;
  for (auto _ : state) {
    AccountList list(db, settings, host, dialogs);
    list.CreateClientArea();
    list.Reload(0, true, true, false);
    rows = list.grid().FlatRows().size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

void BM_Refill2000(benchmark::State& state) {
  CStatsData db;
  if (!db.Open(benchdata::TotalsFolder(), Keys()).empty()) {
    state.SkipWithError("cannot open");
    return;
  }
  CStatInfoList settings;
  LoadSettings(settings, db);
  Host host;
  Dialogs dialogs;
  AccountList list(db, settings, host, dialogs);
  list.CreateClientArea();
  list.Reload(0, true, true, false);
  bool year = false;
  for (auto _ : state) {
    year = !year;
    host.period.first = year ? kLastDay - 364 : kLastDay - 30;
    list.Reload(0, false, true, false);
  }
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

}  // namespace

BENCHMARK(BM_Load2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Refill2000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
