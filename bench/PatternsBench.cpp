// Program patterns and value readers on long texts: a lazy prefix before a page's total
// (with the step counting and without it, which is what the counting costs), a loop over
// every match of a long text (the text checked for UTF-8 once per search, and, for
// comparison, a new search at every match), values read from long captured texts, a
// large alternation tried everywhere (stopped), and the fuzz inputs whose lazy groups
// fail everywhere.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "db/MyPCRE.h"
#include "db/TextUtil.h"
#include "download/Patterns.h"
#include "download/TextFields.h"
#include "download/Values.h"

namespace {

// A statistics page of about `bytes` that ends in its total.
std::string TotalPage(std::size_t bytes) {
  std::string page;
  while (page.size() < bytes) page += "<tr><td>12/31/2024</td><td>Total visits: 1,234</td></tr>\n";
  return page + "Total: 1234.56\n";
}

void BM_LazyPrefixBeforeTheTotal(benchmark::State& state) {
  const std::string page = TotalPage(static_cast<std::size_t>(state.range(0)) << 20);
  const bool counted = state.range(1) != 0;
  CMyPCRE re;
  // Not counted: no callouts, and PCRE2's limit at one place out of the way.
  if (counted)
    SetPatternLimits(re);
  else
    re.SetLimits(std::numeric_limits<std::uint32_t>::max(), kPatternDepthLimit);
  re.Compile("(.*?)Total: ([\\d.]+)");
  for (auto _ : state) {
    if (re.Match(page) != 3) throw std::runtime_error("no match");
    benchmark::DoNotOptimize(re.end());
  }
  state.counters["steps/byte"] = static_cast<double>(re.steps()) / static_cast<double>(page.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_LazyPrefixBeforeTheTotal)
    ->ArgsProduct({{1, 3, 8, 60}, {0, 1}})
    ->ArgNames({"MB", "counted"})
    ->Unit(benchmark::kMillisecond);

// Every cell of a 200 KB table, one search (MatchPattern, then MatchNextPattern), or a
// new search at every match (the rest of the subject checked again each time).
void BM_EveryMatchOfALongText(benchmark::State& state) {
  std::string text;
  for (int i = 0; text.size() < 200'000; ++i) text += "<td>" + std::to_string(i) + "</td>";
  const bool oneSearch = state.range(0) != 0;
  CMyPCRE re;
  CompilePattern(re, "<td>(\\d+)</td>", false);
  for (auto _ : state) {
    std::size_t count = 0;
    std::size_t offset = 0;
    for (bool found = MatchPattern(re, text); found; ++count) {
      offset = NextSearchOffset(text, re.start(), re.end());
      found = oneSearch ? MatchNextPattern(re, offset) : MatchPattern(re, text, offset);
    }
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_EveryMatchOfALongText)->Arg(1)->Arg(0)->ArgNames({"one search"})->Unit(benchmark::kMillisecond);

// A value pattern and the text it reads, as a table cell's column reads it: read, or
// with `stopped` stopped by the limits.
void ReadCell(benchmark::State& state, const std::string& pattern, const std::string& text, bool stopped = false) {
  StepData step;
  step.entries.emplace_back();
  step.current = &step.entries.front();
  for (auto _ : state) {
    CStatRow row;
    CPayoutItem payout;
    bool read = false;
    bool wasStopped = false;
    try {
      read = AssignCellValues(step, row, payout, pattern, text, kWindowDialect).code == 0;
    } catch (const PatternStopped&) {
      wasStopped = true;
    }
    if (stopped ? !wasStopped : !read) throw std::runtime_error(stopped ? "not stopped" : "not read");
    benchmark::DoNotOptimize(row.rawHits);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// {{!rawHits:i}} on 560 KB of digits and separators: every one removed.
void BM_IntegerOfALongText(benchmark::State& state) {
  std::string text;
  while (text.size() < 560'000) text += "1,2 3.";
  ReadCell(state, "{{!rawHits:i}}", text);
}
BENCHMARK(BM_IntegerOfALongText)->Unit(benchmark::kMillisecond);

// A 2,000-way alternation before an integer of 570 KB.
void BM_AlternationBeforeALongValue(benchmark::State& state) {
  std::string pattern = "(?:";
  for (int i = 0; i < 2000; ++i) pattern += (i ? "|k" : "k") + std::to_string(i);
  pattern += ") {{!rawHits:i}}";
  std::string text = "k1999 ";
  while (text.size() < 570'000) text += "9,876 ";
  ReadCell(state, pattern, text);
}
BENCHMARK(BM_AlternationBeforeALongValue)->Unit(benchmark::kMillisecond);

// A 2,000-word alternation, too large to count its steps, whose words are all tried at
// every place of 570 KB: stopped by its time bound.
void BM_AlternationTriedEverywhere(benchmark::State& state) {
  std::string pattern = "(?:w1000";
  for (int i = 1001; i < 3000; ++i) pattern += "|w" + std::to_string(i);
  pattern += "){{!rawHits:i}}";
  ReadCell(state, pattern, std::string(570'000, 'w'), true);
}
BENCHMARK(BM_AlternationTriedEverywhere)->Unit(benchmark::kMillisecond);

// Ten lazy placeholders over 160 KB, the last field holding most of it.
void BM_TenLazyPlaceholders(benchmark::State& state) {
  std::string pattern;
  std::string text;
  for (int i = 0; i < 10; ++i) {
    pattern += std::string(i ? ";" : "") + "{{!rawHits:i}}";
    text += std::string(i ? ";" : "") + "1,000";
  }
  while (text.size() < 160'000) text += " 1,000";
  ReadCell(state, pattern, text);
}
BENCHMARK(BM_TenLazyPlaceholders)->Unit(benchmark::kMillisecond);

// The fuzz inputs whose lazy groups fail everywhere: each is stopped.
void BM_LazyGroupsFailingEverywhere(benchmark::State& state) {
  std::string input;
  const std::string name = "lazy-groups-failing-everywhere-" + std::to_string(state.range(0));
  if (ReadFileToString(input, std::string(ZEMBO_FUZZ_CORPUS) + "/download_values/" + name) != 0)
    throw std::runtime_error("no " + name);
  input = SanitizeUtf8(input);
  const std::size_t split = input.find('\n');
  ReadCell(state, input.substr(0, split), input.substr(split + 1), true);
}
BENCHMARK(BM_LazyGroupsFailingEverywhere)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
