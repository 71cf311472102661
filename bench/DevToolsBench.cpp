// The DevTools pipe to a headless Chromium: one round trip to the browser process
// (Browser.getVersion) and one through the page's renderer (Runtime.evaluate), on one
// browser started once; the start of a browser up to ready (the first answers of the
// ready sequence included), with its shutdown outside the timing; a page load from the
// local test site (navigation to the load event); and a reply of 16 MiB of page text,
// which a step's command must read within its 30 s.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <future>
#include <memory>

#include "browser/Chromium.h"
#include "browser/ChromiumArgs.h"
#include "tests/site/TestSite.h"
#include "tests/support/TempDir.h"

namespace {

browser::LaunchOptions Options(const std::filesystem::path& profile) {
  browser::BrowserJobSettings settings;
  settings.chromeMajor = 156;
  settings.euid = geteuid();
  browser::LaunchOptions o;
  o.switches = browser::BuildChromiumSwitches(settings, profile.string()).args;
  o.testSwitches = {"--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost , EXCLUDE 127.0.0.1"};
  return o;
}

struct SharedBrowser {
  testsupport::TempDir dir;
  std::unique_ptr<browser::Chromium> chromium;
  SharedBrowser() { chromium = std::make_unique<browser::Chromium>(Options(dir / "profile")); }
};

browser::Chromium& Shared() {
  static SharedBrowser shared;
  return *shared.chromium;
}

void BM_RoundTripBrowser(benchmark::State& state) {
  auto& c = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(c.client().Call("Browser.getVersion"));
}
BENCHMARK(BM_RoundTripBrowser)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_RoundTripRenderer(benchmark::State& state) {
  auto& c = Shared();
  const std::string session = c.pageSession();
  const nlohmann::json params = {{"expression", "1"}, {"returnByValue", true}};
  for (auto _ : state) benchmark::DoNotOptimize(c.client().Call("Runtime.evaluate", params, session));
}
BENCHMARK(BM_RoundTripRenderer)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_ReadLongPageText(benchmark::State& state) {
  auto& c = Shared();
  const std::string session = c.pageSession();
  const nlohmann::json params = {{"expression", "'x<'.repeat(8 << 20)"}, {"returnByValue", true}};
  for (auto _ : state) benchmark::DoNotOptimize(c.client().Call("Runtime.evaluate", params, session));
  state.SetBytesProcessed(state.iterations() * (std::int64_t(16) << 20));
}
BENCHMARK(BM_ReadLongPageText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

void BM_StartToReady(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<testsupport::TempDir>();
    const auto options = Options(*dir / "profile");
    state.ResumeTiming();
    auto c = std::make_unique<browser::Chromium>(options);
    state.PauseTiming();
    c.reset();
    dir.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToReady)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);

// The test site's input page: a form, a same-origin and a cross-origin iframe.
void BM_PageLoadFromTestSite(benchmark::State& state) {
  static testsite::TestSite site;
  static const bool started = (site.start(), true);
  (void)started;
  auto& c = Shared();
  const std::string session = c.pageSession();
  for (auto _ : state) {
    auto loaded = std::make_shared<std::promise<void>>();
    const int token = c.client().Subscribe("Page.loadEventFired", [loaded](const browser::CdpEvent&) {
      try {
        loaded->set_value();
      } catch (const std::future_error&) {
      }
    });
    c.client().Call("Page.navigate", {{"url", site.url("/input")}}, session);
    loaded->get_future().wait();
    c.client().Unsubscribe(token);
  }
}
BENCHMARK(BM_PageLoadFromTestSite)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
