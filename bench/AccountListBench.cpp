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
#include "db/Constants.h"
#include "db/KeyProvider.h"
#include "db/Numbers.h"
#include "db/Schema.h"
#include "platform/DataPaths.h"
#include "tests/support/TempDir.h"
#include "tools/EdfBuilder.h"

namespace {

constexpr int kLogins = 2000;
constexpr int kDays = 5 * 365 + 1;
constexpr int kFirstDay = 19000;
constexpr int kLastDay = kFirstDay + kDays - 1;

FixedKeyProvider Keys() {
  return FixedKeyProvider(std::string(32, 'b'), std::string(zbconst::kDefaultDefinitionsKey));
}

struct Fixture {
  testsupport::TempDir dir;
  std::string folder;
};

// Login i: main item 2i-1 of program 301, member item 2i of program 302 with one row
// per day. Made once per run, not measured.
Fixture& Data() {
  static std::unique_ptr<Fixture> fixture = [] {
    auto f = std::make_unique<Fixture>();
    f->folder = platform::FolderText(f->dir.path());
    const FixedKeyProvider keys = Keys();
    if (!CreateStatsDatabase(f->folder, keys).empty() ||
        !BuildDefinitions(ZEMBO_BENCH_DEFS, f->folder + "zembo.edf", keys.DefinitionsKey()).empty())
      return f;
    CStatsData db;
    if (!db.Open(f->folder, keys).empty()) return f;
    db.Execute("BEGIN IMMEDIATE");
    for (int i = 1; i <= kLogins; ++i) {
      const std::string main = FormatInt64(2 * i - 1);
      db.Execute("INSERT INTO account(accitem_id,account_id,system_id,aname,active,subVal,deleted)"
                 " VALUES (" + main + "," + main + ",301,'login " + main + "',1,'',0),(" +
                 FormatInt64(2 * i) + "," + main + ",302,'member',1,'',0)");
      for (int d = kFirstDay; d <= kLastDay; ++d) {
        CStatRow r(d);
        r.accitem_id = 2 * i;
        r.mtime = 1700000000 + d;
        r.rawHits = (i * 31 + d * 7) % 1000;
        r.unHits = r.rawHits / 2;
        r.salesNum = d % 5;
        r.impressions = 10 * r.rawHits;
        r.totalAmt = (d % 11 == 0 ? -1 : 1) * (i + d) * 100;
        r.Insert(db);
      }
    }
    db.Execute("COMMIT");
    return f;
  }();
  return *fixture;
}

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
  if (!db.Open(Data().folder, Keys()).empty()) {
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
  if (!db.Open(Data().folder, Keys()).empty()) {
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
