// The page commands on a live page in a headless Chromium: GetTable of a 3,000-row
// statistics table into a TableMatrix (the reply parsed as the browser object parses
// it), a full login form fill (SelectForm, two FillForm, AddHiddenInput), and FindText
// over 5,000 elements. Each reports the DevTools calls one command makes.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "browser/Chromium.h"
#include "browser/ChromiumArgs.h"
#include "db/TextUtil.h"
#include "download/BrowserRecords.h"
#include "platform/Paths.h"
#include "renderer/PageCommandSet.h"
#include "tests/support/TempDir.h"

namespace {

using nlohmann::json;

std::string Helper() {
  std::string text;
  if (ReadFileToString(text, (platform::ResourceDir() / "page-helper.js").string()) != 0) {
    throw std::runtime_error("page-helper.js not found beside the program");
  }
  return text;
}

class Channel final : public browser::PageChannel {
 public:
  explicit Channel(browser::Chromium& c) : c_(c) {}
  const browser::FrameRegistry& frames() const override { return c_.frames(); }
  json Call(std::string_view method, json params, std::string_view session) override {
    ++calls;
    return c_.client().Call(method, std::move(params), session, std::chrono::seconds(30));
  }
  long calls = 0;

 private:
  browser::Chromium& c_;
};

struct Shared {
  testsupport::TempDir dir;
  std::unique_ptr<browser::Chromium> chromium;
  std::unique_ptr<renderer::ZemboBrowserCefRenderer> commands;
  std::unique_ptr<Channel> channel;

  Shared() {
    browser::BrowserJobSettings settings;
    settings.chromeMajor = browser::ChromiumMajorVersion();
    settings.euid = geteuid();
    browser::LaunchOptions o;
    o.switches = browser::BuildChromiumSwitches(settings, (dir / "profile").string()).args;
    o.testSwitches = {"--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost , EXCLUDE 127.0.0.1"};
    commands = std::make_unique<renderer::ZemboBrowserCefRenderer>(Helper());
    o.scripts = commands->Scripts();
    o.worldScript = commands->WorldScript();
    chromium = std::make_unique<browser::Chromium>(o);
    channel = std::make_unique<Channel>(*chromium);
  }

  std::string Main() const { return chromium->frames().MainFrameId(); }
  // Replaces the page's markup (the main frame keeps its document and context).
  void SetPage(const std::string& html) {
    const auto frame = chromium->frames().Find(Main());
    chromium->client().Call("Runtime.evaluate",
                            {{"expression", "document.documentElement.innerHTML = " + json(html).dump() + "; 1"},
                             {"contextId", frame->contextId}},
                            frame->session);
  }
  std::string Run(int code, const std::string& argument) { return commands->Run(code, argument, Main(), *channel); }
};

Shared& Browser() {
  static Shared shared;
  return shared;
}

std::string StatsTable(int rows) {
  std::string html = "<body><h2>Daily statistics</h2><table id=\"stats\"><tr><th>Date</th>";
  for (const char* h : {"Impressions", "Raw clicks", "Unique clicks", "Signups", "Sales", "Rebills", "Refunds",
                        "Chargebacks", "Sales amount", "Rebill amount", "Commission"}) {
    html += std::string("<th>") + h + "</th>";
  }
  html += "</tr>";
  for (int r = 0; r < rows; ++r) {
    const int k = (31 * r + 17) % 97;
    html += "<tr><td>2024-" + std::to_string(1 + r % 12) + "-" + std::to_string(1 + r % 28) + "</td>";
    for (int c = 0; c < 8; ++c) html += "<td>" + std::to_string(1000 + 10 * k + c) + "</td>";
    html += "<td>$" + std::to_string(k) + ".95</td><td>$" + std::to_string(k / 2) + ".95</td><td>$1,2" +
            std::to_string(k) + ".50</td></tr>";
  }
  return html + "</table></body>";
}

void BM_GetTable3000Rows(benchmark::State& state) {
  auto& b = Browser();
  b.SetPage(StatsTable(3000));
  const std::string spec = "0\x04" "0\x04" "0\x04" "0\x04" "0\x04" "0\x04" "0\x04" "0";
  long calls = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    b.Run(19, "");
    const long before = b.channel->calls;
    const json reply = json::parse(b.Run(-2, spec));
    calls += b.channel->calls - before;
    const TableMatrix table = SpanTable::FromJson(reply.at("d")).Expand();
    rows = table.rows.size();
    benchmark::DoNotOptimize(rows);
  }
  if (rows != 3001) state.SkipWithError("the table was not read");
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["cdp_calls"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GetTable3000Rows)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_LoginFormFill(benchmark::State& state) {
  auto& b = Browser();
  b.SetPage(
      "<body><form id=\"login\" action=\"/login\" method=\"post\"><input type=\"hidden\" name=\"csrf\" "
      "value=\"t\"><input name=\"username\"><input type=\"password\" name=\"password\">"
      "<input type=\"submit\" value=\"Log in\"></form></body>");
  long calls = 0;
  for (auto _ : state) {
    const long before = b.channel->calls;
    b.Run(19, "");
    bool ok = b.Run(2, "/login$") == R"({"r":{"err":0}})";
    ok = ok && b.Run(3, "username\x04" "demo") == R"({"r":{"err":0}})";
    ok = ok && b.Run(3, "password\x04" "p\"&amp;q") == R"({"r":{"err":0}})";
    ok = ok && b.Run(4, "remember\x04" "1") == R"({"r":{"err":0}})";
    calls += b.channel->calls - before;
    if (!ok) state.SkipWithError("a command failed");
  }
  state.counters["cdp_calls"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LoginFormFill)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_FindTextOver5000Elements(benchmark::State& state) {
  auto& b = Browser();
  std::string html = "<body>";
  for (int i = 0; i < 2500; ++i) html += "<div><span>item " + std::to_string(i) + "</span></div>";
  b.SetPage(html + "<p>Grand total</p></body>");
  long calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.Run(-1, "10\x04" "delete document._ZB_MFT_E; delete document._ZB_MFT_I; 0");
    state.ResumeTiming();
    const long before = b.channel->calls;
    if (b.Run(24, "Grand total") != R"({"r":{"err":0}})") state.SkipWithError("not found");
    calls += b.channel->calls - before;
  }
  state.counters["cdp_calls"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FindTextOver5000Elements)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
