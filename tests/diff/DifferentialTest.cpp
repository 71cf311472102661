// The differential request test: the same steps taken by Chromium alone and by each
// engine with a capture on, against a server that logs every request as it came
// (LoggingServer.h); the two logs must be equal: the same requests, methods and count,
// the same headers in the same order with the same values, the same cookies. Over plain
// HTTP/1.1, HTTPS/1.1 with the server's own authority, HTTP/2, and through a proxy that
// asks for Digest.
//
// The steps: the other site's page (it sets its SameSite cookies); the start page,
// whose script makes every kind one after another (a frame behind Basic, a frame of
// another origin, same- and cross-origin fetch() with credentials include and omit, an
// XHR, a form POST, a multipart form POST, a link answered 302, a form answered 307, a
// frame on a host whose login is refused, a no-referrer page); a click from a.github.io
// to b.github.io (cross-site: github.io is a public suffix); a plain-HTTP host that is
// not loopback; a CSV report, which the engines' capture turns into a table. In a second
// run, a page behind Digest (a job answers one login). The names are mapped to
// 127.0.0.1 with the browser's host rules; the proxy reaches the server's own ports on
// 127.0.0.1 whatever host a request names.
//
// "Chromium alone" is the same browser program with the switches and profile an engine
// starts it with, driven over DevTools only to open the pages, click the link and
// answer the login prompts as the engines' rule answers them (AuthCredentials). DevTools
// answers a prompt only through Fetch, which pauses the requests its patterns match:
// here only those of the protected paths (through the proxy, every request, since any
// may meet the proxy's challenge), each continued unchanged at once. No script is
// injected.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/JobCommandLine.h"
#include "browser/Chromium.h"
#include "browser/ChromiumArgs.h"
#include "browser/ChromiumProfile.h"
#include "browser/FetchPause.h"
#include "browser/PausedRequests.h"
#include "db/AccParams.h"
#include "db/Accounts.h"
#include "db/Constants.h"
#include "db/HelperJobBlocks.h"
#include "db/KeyProvider.h"
#include "db/ProgramItems.h"
#include "db/Schema.h"
#include "db/StatsData.h"
#include "db/TextUtil.h"
#include "platform/DataPaths.h"
#include "platform/JobFiles.h"
#include "platform/JobMessages.h"
#include "platform/PipeMessage.h"
#include "platform/Process.h"
#include "tests/diff/LoggingServer.h"
#include "tests/diff/RequestDiff.h"
#include "tests/e2e/Player.h"
#include "tests/site/Programs.h"
#include "tests/site/TlsFront.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using difftest::LoggedRequest;
using Clock = std::chrono::steady_clock;

constexpr const char* kMain = "a.github.io";
constexpr const char* kOther = "b.github.io";
constexpr const char* kPlain = "plain.test";
const std::vector<std::string> kOwnHosts = {kMain, kOther, kPlain};
// The test's names on loopback, nothing else anywhere.
const std::string kHostRules =
    "--host-resolver-rules=MAP a.github.io 127.0.0.1, MAP b.github.io 127.0.0.1, MAP plain.test 127.0.0.1, "
    "MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1";

enum class Engine { Window, Helper };
const char* EngineName(Engine e) { return e == Engine::Window ? "download window" : "helper engine"; }

// The kinds run, then the Digest login run (a job answers one login).
enum class Phase { Kinds, Digest };
const char* PhaseName(Phase p) { return p == Phase::Kinds ? "the request kinds" : "the Digest login"; }

struct Protocol {
  const char* name;
  const char* listener;  // "http", "https" or "h2"
  bool proxy;
};
constexpr Protocol kProtocols[] = {
    {"Http11", "http", false},
    {"Https", "https", false},
    {"Http2", "h2", false},
    {"HttpsThroughDigestProxy", "https", true},
};
void PrintTo(const Protocol& p, std::ostream* os) { *os << p.name; }

// The addresses of a run's pages and the account group's proxy (empty: none).
struct Sites {
  std::string site, other, plain, proxy;
};

Sites SitesFor(const Protocol& p, const difftest::LoggingServer& server) {
  const std::string l = p.listener;
  const int port = l == "http" ? server.httpPort() : l == "https" ? server.httpsPort() : server.h2Port();
  const std::string scheme = l == "http" ? "http://" : "https://";
  Sites s;
  s.site = scheme + kMain + ":" + std::to_string(port);
  s.other = scheme + kOther + ":" + std::to_string(port);
  s.plain = std::string("http://") + kPlain + ":" + std::to_string(server.httpPort());
  if (p.proxy) {
    s.proxy = std::string("http://") + difftest::kProxyUser + ":" + difftest::kProxyPassword +
              "@127.0.0.1:" + std::to_string(server.proxyPort());
  }
  return s;
}

// Targets the browser alone must have asked for, so that a page that stopped early (a
// login that failed, a kind left out) fails the test instead of comparing less.
std::vector<std::string> ExpectedTargets(Phase phase) {
  if (phase == Phase::Digest) return {"/digest/page", "/digest/script.js", "/digest/data"};
  return {"/setup",         "/start",          "/basic/page",     "/basic/script.js",
          "/frame",         "/frame/script.js", "/api/same?credentials=include",
          "/api/same?credentials=omit",        "/api/cross?credentials=include",
          "/api/cross?credentials=omit",       "/api/xhr",        "/form/post",
          "/form/multipart", "/r302",          "/landed?via=302", "/r307",
          "/landed?via=307", "/noref",         "/noref/script.js", "/landing",
          "/api/after",     "/plain",          "/api/plain",      "/report.csv"};
}

// ---- Chromium alone ----

class ChromiumAlone {
 public:
  ChromiumAlone(Engine engine, const Sites& sites, const fs::path& ca) {
    for (const char* sub : {"data", "jobs", "home"}) fs::create_directories(dir_ / sub);
    fs::permissions(dir_ / "jobs", fs::perms::owner_all);
    testsite::MakeNssDb(dir_ / "home", ca);
    // As the engine sets its browser up (downloadwindow/DownloadWindow.cpp,
    // helper/HelperServe.cpp): a hidden job, the helper with images on and the account's
    // profile, the download window with a temporary one.
    browser::BrowserJobSettings settings;
    settings.euid = ::geteuid();
    settings.chromeMajor = browser::ChromiumMajorVersion();
    settings.memoryLimitMb = browser::JobMemoryLimitMb(0);
    settings.proxy = sites.proxy;
    settings.images = engine == Engine::Helper;
    if (engine == Engine::Helper) settings.languages = "en-US";
    profile_ = std::make_unique<browser::ChromiumProfile>(dir_ / "data", dir_ / "jobs", 1,
                                                          engine == Engine::Helper ? "1" : "");
    const browser::ChromiumSwitches switches = browser::BuildChromiumSwitches(settings, profile_->path().string());
    browser::LaunchOptions launch;
    launch.switches = switches.args;
    launch.switches.push_back(profile_->cacheSwitch());
    launch.testSwitches = {kHostRules};
    launch.environment = {{"HOME", (dir_ / "home").string()}};
    launch.memoryLimitMb = settings.memoryLimitMb;
    using nlohmann::json;
    launch.fetchPatterns =
        sites.proxy.empty()
            ? json::array({json{{"urlPattern", "*/basic/*"}, {"requestStage", "Request"}},
                           json{{"urlPattern", "*/digest/*"}, {"requestStage", "Request"}}})
            : json::array({json{{"urlPattern", "*"}, {"requestStage", "Request"}}});
    auth_ = std::make_unique<browser::AuthCredentials>(switches.proxyUser, switches.proxyPassword,
                                                        engine == Engine::Helper);
    auth_->SetSiteHosts({std::string("http://") + kMain + "/"});
    auth_->SetSiteLogin(difftest::kSiteUser, difftest::kSitePassword);
    chromium_ = std::make_unique<browser::Chromium>(std::move(launch));
    chromium_->client().SetPauseHandler([auth = auth_.get()](browser::FetchPause pause) {
      if (pause.isAuth()) auth->Answer(std::move(pause));
      else pause.Continue();
    });
  }
  ~ChromiumAlone() { chromium_->Shutdown(); }

  void Navigate(const std::string& url) {
    chromium_->client().Call("Page.navigate", {{"url", url}}, chromium_->pageSession());
  }
  // A DOM click, as the engines' page commands click (no user gesture).
  void Click(const std::string& id) { Evaluate("document.getElementById('" + id + "').click()"); }
  // Waits until the page's title is `title`; false when the page failed or never got it.
  bool WaitTitle(const std::string& title) {
    const auto deadline = Clock::now() + 300s;
    while (Clock::now() < deadline) {
      const nlohmann::json value = Evaluate("document.title");
      if (value.is_string() && value == title) return true;
      if (value.is_string() && value.get<std::string>().rfind("failed", 0) == 0) {
        ADD_FAILURE() << "the page failed: " << value.get<std::string>();
        return false;
      }
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the page's title never became \"" << title << "\"";
    return false;
  }

 private:
  // The value of an expression in the page; null while a navigation replaces it.
  nlohmann::json Evaluate(const std::string& expression) {
    try {
      const nlohmann::json r = chromium_->client().Call(
          "Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, chromium_->pageSession());
      return r.contains("result") ? r["result"].value("value", nlohmann::json()) : nlohmann::json();
    } catch (const browser::CdpError&) {
      return nullptr;
    }
  }

  testsupport::TempDir dir_;
  std::unique_ptr<browser::ChromiumProfile> profile_;
  std::unique_ptr<browser::AuthCredentials> auth_;
  std::unique_ptr<browser::Chromium> chromium_;
};

// The program's steps (tests/fixtures/defs/diff/programs) in the browser alone.
void RunAlone(Engine engine, Phase phase, const Sites& s, const difftest::LoggingServer& server,
              const std::string& mark) {
  ChromiumAlone b(engine, s, server.ca());
  if (phase == Phase::Digest) {
    b.Navigate(s.site + "/digest/page");
    b.WaitTitle("digest done");
    return;
  }
  b.Navigate(s.other + "/setup");
  if (!b.WaitTitle("setup")) return;
  b.Navigate(s.site + "/start");
  if (!b.WaitTitle("kinds done")) return;
  b.Click("hop");
  if (!b.WaitTitle("landing done")) return;
  b.Navigate(s.plain + "/plain");
  if (!b.WaitTitle("plain done")) return;
  b.Navigate(s.site + "/report.csv");
  EXPECT_TRUE(server.WaitFor(mark, "/report.csv", 300s));
}

// ---- the engines ----

int Today() { return static_cast<int>(testsite::TodayUtc()); }

// The download window's job through the e2e player.
void RunWindow(Phase phase, const Sites& s, const fs::path& ca) {
  e2e::PlayerOptions options;
  options.startSite = false;
  options.edf = ZEMBO_DIFF_EDF;
  options.environment = {{"ZEMBO_TEST_CHROMIUM_SWITCHES", kHostRules}};
  e2e::Player p(options);
  testsite::MakeNssDb(p.dir() / "home", ca);
  if (!s.proxy.empty()) {
    EXPECT_TRUE(p.db().WriteSetting(158, "-1\t" + s.proxy));
  }
  const std::int64_t a = p.AddAccount(phase == Phase::Kinds ? 1 : 5, "Requests", difftest::kSiteUser,
                                      difftest::kSitePassword, Today() - 1);
  p.SetParam(a, "site", s.site);
  p.SetParam(a, "other", s.other);
  p.SetParam(a, "plain", s.plain);
  const std::int64_t job = p.WriteJob(a);
  p.Start(a, job);
  const e2e::ChildRun run = p.Finish(400s);
  EXPECT_EQ(run.exitCode, 0);
  std::string log;
  ReadFileToString(log, (p.jobs() / platform::JobLogFileName(platform::kJobLog, a)).string());
  EXPECT_EQ(p.Job(job).result, 0) << log;
}

// The helper engine's job, started as the main program starts it (`/wh`, the pipes on
// fds 3 and 4), on a data folder of its own.
void RunHelper(Phase phase, const Sites& s, const fs::path& ca) {
  testsupport::TempDir dir;
  for (const char* d : {"data", "config", "run", "home"}) fs::create_directories(dir / d);
  fs::permissions(dir / "run", fs::perms::owner_all);
  testsite::MakeNssDb(dir / "home", ca);
  const fs::path data = dir / "data";
  const FixedKeyProvider keys(ObtainInstallationKey(dir / "config" / "zembostats", data),
                              std::string(zbconst::kDefaultDefinitionsKey));
  const std::string folder = platform::FolderText(data);
  ASSERT_EQ(CreateStatsDatabase(folder, keys), "");
  fs::copy_file(ZEMBO_DIFF_EDF, data / "zembo.edf");
  CStatsData db;
  ASSERT_EQ(db.Open(folder, keys), "");
  const std::int64_t system = phase == Phase::Kinds ? 3 : 7;
  const std::int64_t a = AddAccount(db, false, Today() - 1, "Requests", system);
  ASSERT_NE(a, 0);
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"login", difftest::kSiteUser},
                                    {"pass", difftest::kSitePassword},
                                    {"site", s.site},
                                    {"other", s.other},
                                    {"plain", s.plain}})
    EXPECT_TRUE(SetAccParam(db, name, value, true, a));
  if (!s.proxy.empty()) {
    EXPECT_TRUE(db.WriteSetting(158, "-1\t" + s.proxy));
  }

  platform::Pipe toChild, fromChild;
  ASSERT_EQ(platform::MakePipe(toChild), 0);
  ASSERT_EQ(platform::MakePipe(fromChild), 0);
  HelperArgs args;
  args.parentPid = static_cast<std::uint32_t>(::getpid());
  args.systemId = static_cast<std::uint32_t>(system);
  args.accountId = static_cast<std::uint32_t>(a);
  platform::SpawnOptions spawn;
  spawn.argv = HelperCommandLine(ZEMBO_HELPER_CHILD, args);
  spawn.fds = {{toChild.read.get(), platform::kChildReadFd}, {fromChild.write.get(), platform::kChildWriteFd}};
  spawn.nullStdin = true;
  spawn.environment = {{"ZEMBO_HOME", data.string()},
                       {"XDG_CONFIG_HOME", (dir / "config").string()},
                       {"XDG_RUNTIME_DIR", (dir / "run").string()},
                       {"HOME", (dir / "home").string()},
                       {"ZEMBO_TEST_CHROMIUM_SWITCHES", kHostRules}};
  ::unsetenv("DISPLAY");  // the helper has no window
  platform::ChildProcess child;
  ASSERT_EQ(platform::Spawn(spawn, child), 0);
  toChild.read.Reset();
  fromChild.write.Reset();

  // The account's job (its line 10), then its progress notices and its result block.
  HelperJobRequest request;
  CItemDesc item;
  EXPECT_TRUE(item.account.LoadById(db, a));
  EXPECT_TRUE(item.program.LoadById(db, system));
  request.items.push_back(item);
  std::string pipeLog, body;
  ASSERT_TRUE(platform::WritePipeMessage(toChild.write.get(), EncodeHelperJobRequest(request), pipeLog)) << pipeLog;
  std::optional<HelperJobResult> result;
  for (;;) {
    pollfd p{fromChild.read.get(), POLLIN, 0};
    if (::poll(&p, 1, 500000) <= 0) break;
    if (platform::ReadPipeMessage(fromChild.read.get(), body, pipeLog) != platform::PipeRead::kMessage) break;
    std::string error;
    const auto notice = platform::ParseHelperNotice(body, error);
    if (!notice || std::holds_alternative<platform::HelperProgress>(*notice)) continue;
    if (platform::ReadPipeMessage(fromChild.read.get(), body, pipeLog) != platform::PipeRead::kMessage) break;
    if (HelperJobResult r; DecodeHelperJobResult(body, r)) result = r;
    break;
  }
  toChild.write.Reset();  // end of file: the helper closes
  if (!child.WaitExitFor(60000)) {
    child.Signal(SIGKILL);
    child.WaitExit();
  }
  std::string log;
  ReadFileToString(log, (dir / "run" / "zembostats" / "jobs" / platform::JobLogFileName(platform::kJobLog, a)).string());
  ASSERT_TRUE(result) << log;
  EXPECT_EQ(result->code, kHelperJobDone) << log;
}

// ---- the comparison ----

class DifferentialRequests : public ::testing::TestWithParam<Protocol> {};

TEST_P(DifferentialRequests, EachEngineWithACaptureSendsWhatChromiumAloneSends) {
  const Protocol& protocol = GetParam();
  difftest::LoggingServer server({kMain, kOther, kPlain}, {{kMain, kOther}});
  const Sites sites = SitesFor(protocol, server);
  int run = 0;
  for (const Phase phase : {Phase::Kinds, Phase::Digest}) {
    std::vector<LoggedRequest> aloneBefore;  // the browser alone with the other engine's switches
    for (const Engine engine : {Engine::Window, Engine::Helper}) {
      const std::string n = std::to_string(++run);
      server.Mark("alone " + n);
      RunAlone(engine, phase, sites, server, "alone " + n);
      server.Mark("engine " + n);
      if (engine == Engine::Window) RunWindow(phase, sites, server.ca());
      else RunHelper(phase, sites, server.ca());
      server.Mark("end " + n);
      const std::vector<LoggedRequest> alone = server.Between("alone " + n, "engine " + n);
      const std::vector<LoggedRequest> withEngine = server.Between("engine " + n, "end " + n);
      const std::string where = std::string(protocol.name) + ", " + PhaseName(phase) + ", " + EngineName(engine);
      for (const std::string& target : ExpectedTargets(phase)) {
        const bool asked = std::any_of(alone.begin(), alone.end(), [&](const LoggedRequest& r) {
          return r.target == target || r.target.ends_with(target);
        });
        EXPECT_TRUE(asked) << where << ": the browser alone never asked for " << target;
      }
      if (protocol.proxy) {
        EXPECT_TRUE(std::any_of(alone.begin(), alone.end(), [](const LoggedRequest& r) {
          return r.listener == "proxy" && r.target.starts_with(std::string(kMain) + ":");
        })) << where << ": the site's pages did not go through the proxy";
      }
      // Two starts of the browser alone agree: what the comparison normalises is all
      // that differs between starts.
      if (!aloneBefore.empty()) {
        const std::string control = difftest::CompareLogs(aloneBefore, alone, "second start", kOwnHosts);
        EXPECT_TRUE(control.empty()) << where << ": two starts of Chromium alone differ:\n" << control;
      }
      aloneBefore = alone;
      // A job's browser talks to its program's sites only: through the proxy, which
      // reaches any host, nothing else went out.
      if (protocol.proxy) {
        EXPECT_TRUE(difftest::OtherHosts(withEngine, kOwnHosts).empty())
            << where << ": the " << EngineName(engine) << "'s browser called other hosts: "
            << testing::PrintToString(difftest::OtherHosts(withEngine, kOwnHosts));
      }
      const std::string diff = difftest::CompareLogs(alone, withEngine, EngineName(engine), kOwnHosts);
      EXPECT_TRUE(diff.empty()) << where << ": the " << EngineName(engine)
                                << " did not send what Chromium alone sent:\n"
                                << diff;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, DifferentialRequests, ::testing::ValuesIn(kProtocols),
                         [](const ::testing::TestParamInfo<Protocol>& info) { return info.param.name; });

}  // namespace
