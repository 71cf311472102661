// The secret mask on texts built to make it slow: "data:" over and over with no comma
// (each one looks for the end of its type), many different secret values in one text
// (each one looked for everywhere), runs of escapes and separators, and a page of
// ordinary markup with an address and the account's password. CPU time.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "download/SecretMask.h"

namespace {

std::string Repeated(std::string_view piece, std::size_t bytes) {
  std::string text;
  text.reserve(bytes + piece.size());
  while (text.size() < bytes) text += piece;
  return text;
}

void Run(benchmark::State& state, const std::string& text, const SecretMask& mask) {
  for (auto _ : state) benchmark::DoNotOptimize(mask.Apply(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// "data:" without a comma, 560 KB and 5.6 MB.
void BM_DataWithoutComma(benchmark::State& state) {
  Run(state, Repeated("data:", static_cast<std::size_t>(state.range(0)) * 1000), SecretMask({"Account-Pw1"}));
}
BENCHMARK(BM_DataWithoutComma)->Arg(560)->Arg(5600)->ArgName("KB")->Unit(benchmark::kMillisecond);

// N different session values in links, each repeated in a cell (masked there too), on 1 MB.
void BM_ManySecretValues(benchmark::State& state) {
  const int values = static_cast<int>(state.range(0));
  std::string text;
  for (int i = 0; text.size() < 1'000'000; ++i) {
    const std::string value = "Sess" + std::to_string(1'000'000 + i % values);
    text += "<tr><td><a href=\"/r?sid=" + value + "\">row " + std::to_string(i) + "</a></td><td>" + value +
            "</td><td>12,345</td></tr>\n";
  }
  const std::string masked = SecretMask({"Account-Pw1"}).Apply(text);
  if (masked.find("Sess1") != std::string::npos) throw std::runtime_error("a value left");
  Run(state, text, SecretMask({"Account-Pw1"}));
}
BENCHMARK(BM_ManySecretValues)->Arg(10)->Arg(1000)->Arg(10000)->ArgName("values")->Unit(benchmark::kMillisecond);

// 1 MB of one piece over and over: backslashes, "&amp;", percent-encoded "=", "//a:",
// "?a=b&".
void BM_Runs(benchmark::State& state, const char* piece) {
  Run(state, Repeated(piece, 1'000'000), SecretMask({"Account-Pw1", "p\xC3\xA9@+ss"}));
}
BENCHMARK_CAPTURE(BM_Runs, backslashes, "\\")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Runs, references, "&amp;")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Runs, percent, "%3D")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Runs, authorities, "//a:")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Runs, separators, "?a=b&")->Unit(benchmark::kMillisecond);

// A page snapshot of 5 MB: table markup, a link with the site address, the password in
// a script.
void BM_PageSnapshot(benchmark::State& state) {
  std::string text = "Content-Location: http://user:Site-Pw2@h/report?sid=SessTextSecret99&from=2024-01-01\r\n\r\n";
  text += "<script>var p = \"p&eacute;@+ss\";</script>\n";
  text += Repeated("<tr><td>12/31/2024</td><td>Total visits: 1,234</td><td>$56.78</td></tr>\n", 5'000'000);
  Run(state, text, SecretMask({"Account-Pw1", "p\xC3\xA9@+ss"}));
}
BENCHMARK(BM_PageSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
