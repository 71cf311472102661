// The helper's page engine on a real headless Chromium against the test site: forms,
// frames of two origins, cookies, captured downloads, the URL filter, waits, dialogs,
// pop-ups and authentication. Each test starts its own browser.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "browser/Chromium.h"
#include "browser/ChromiumArgs.h"
#include "db/EngineCode.h"
#include "db/TextUtil.h"
#include "download/TextFields.h"
#include "download/Values.h"
#include "helper/ChromiumPage.h"
#include "helper/HelperEngine.h"
#include "helper/Snapshot.h"
#include "tests/helper/ProgramText.h"
#include "tests/site/Programs.h"
#include "tests/site/RawSite.h"
#include "tests/site/Site.h"
#include "tests/site/TestSite.h"
#include "tests/site/TlsFront.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/TempDir.h"

namespace {

using namespace helper;
using namespace std::chrono_literals;

const std::string A(1, kCh4);
const std::string G(1, kCh3);

// The pump of a test: waits for browser events, never stops.
class EventWait : public StopSource {
 public:
  bool WaitForStop(int eventFd, std::chrono::milliseconds wait) override {
    pollfd p{eventFd, POLLIN, 0};
    ::poll(&p, eventFd >= 0 ? 1 : 0, static_cast<int>(wait.count()));
    return false;
  }
};

using helpertest::Line;
using helpertest::ProgramText;

class ChromiumPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.start();
    StartBrowser();
  }
  void StartBrowser() {
    page_.reset();
    std::filesystem::create_directories(dir_ / "profile");
    std::filesystem::create_directories(dir_ / "home");
    browser::BrowserJobSettings settings;
    settings.images = true;
    settings.languages = "en-US";  // as the helper starts its browser
    settings.chromeMajor = browser::ChromiumMajorVersion();
    settings.euid = ::geteuid();
    browser::LaunchOptions launch;
    launch.switches = browser::BuildChromiumSwitches(settings, (dir_ / "profile").string()).args;
    launch.testSwitches = {"--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost , EXCLUDE 127.0.0.1"};
    launch.environment = {{"HOME", (dir_ / "home").string()}};
    launch.netLogFolder = dir_.path();
    launch.scripts = {browser::DialogAnswerScript(true)};
    launch.client.log = [](std::string_view line) {
      std::fprintf(stderr, "[devtools] %.*s\n", static_cast<int>(line.size()), line.data());
    };
    ChromiumPageOptions options;
    options.siteHosts = {"http://127.0.0.1/"};
    options.siteUser = "basicuser";
    options.sitePassword = "basicpass";
    options.defaultUserAgent = browser::DefaultUserAgent(settings.chromeMajor);
    options.log = [](std::string_view line) {
      std::fprintf(stderr, "[page] %.*s\n", static_cast<int>(line.size()), line.data());
    };
    page_ = std::make_unique<ChromiumPage>(std::make_unique<browser::Chromium>(launch), network_, options);
    NewEngine();
  }

  void NewEngine() {
    engine_ = std::make_unique<CEngineIE>(session_, *page_, network_);
    engine_->SetStopSource(&wait_);
    ASSERT_EQ(engine_->Attach(), 0);
  }
  // Runs a program from line 10 (one account, program 7).
  int Run(const std::vector<Line>& lines) {
    NewEngine();
    engine_->LoadProgram(ProgramText(lines));
    CAccountItem account;
    account.accitem_id = 40;
    engine_->AddAccount(account, 0, 0);
    engine_->ResetRows();
    CSystemItem program;
    program.system_id = 7;
    return engine_->RunProgram(10, program, 0);
  }
  std::string Url(const std::string& path) { return site_.url(path); }
  std::string BodyText() { return page_->BodyText(); }

  testsite::TestSite site_;
  testsupport::TempDir dir_;
  NetworkSettings network_;
  std::unique_ptr<ChromiumPage> page_;
  EventWait wait_;
  std::string session_;
  std::unique_ptr<CEngineIE> engine_;
};

TEST_F(ChromiumPageTest, LoginWithAHiddenTokenAndATableReport) {
  const std::int64_t day = testsite::TodayUtc() - 5;
  const std::string spec = "2" + A + "0" + G + "1" + A + "{{!date:d:%Y-%m-%d}}" + A + "^Date$" + A + "^Date$" + G +
                           "0" + A + "{{!rawHits:i}}" + A + "Traffic" + A + "Raw clicks" + G + "0" + A +
                           "{{!totalAmt:c:.,}}" + A + "Earnings" + A + "Commission";
  const int r = Run({{10, 0, Url("/table/login")},
                     {11, 2, "/table/login$"},
                     {12, 3, "username" + A + "tabledemo"},
                     {13, 3, "password" + A + "table-pass-1"},
                     {14, 5, ""},
                     {15, 13, "Welcome, tabledemo"},
                     {16, 0, Url("/table/report?from=" + testsite::IsoDay(day - 1) + "&to=" + testsite::IsoDay(day) + "&sub=all")},
                     {17, 14, spec},
                     {18, 11, "0"}});
  EXPECT_EQ(r, 0) << engine_->lineLog();
  const auto& rows = engine_->accounts()[0].collected;
  ASSERT_EQ(rows.size(), 2u);  // the totals row is no day
  const testsite::Program& p = *testsite::FindProgram("table");
  const testsite::StatsRow want = testsite::StatsForAll(p, p.accounts[0], day);
  EXPECT_EQ(rows[1].rawHits, want.rawClicks);
  EXPECT_EQ(rows[1].totalAmt, want.commissionCents * 100);
  // The form went out as the page's own: the hidden token with the typed fields.
  const auto posts = site_.hitsUnder("/table/login");
  ASSERT_FALSE(posts.empty());
  EXPECT_NE(posts.back().body.find("csrf="), std::string::npos);
  EXPECT_NE(posts.back().body.find("username=tabledemo"), std::string::npos);
}

TEST_F(ChromiumPageTest, NamelessInputsAndHiddenValuesArriveAsTheyAre) {
  // A page of our own on the site: a nameless input before the wanted one, an input
  // named "submit" (which would shadow the form's submit), and a hidden value with
  // markup characters.
  const std::string html =
      "<form method=post action=\"/echo\"><input type=text><input name=user>"
      "<input type=hidden name=h value=old><input name=submit value=x></form>";
  const int r = Run({{10, 0, Url("/echo")},
                     {11, 41, "document.open(); document.write('" + html + "'); document.close();"},
                     {12, 2, "echo"},
                     {13, 3, "user" + A + "me"},
                     {14, 4, "extra" + A + "a\"&<b"},
                     {15, 4, "h" + A + "new"},
                     {16, 5, ""},
                     {17, 11, "0"}});
  EXPECT_EQ(r, 0) << engine_->lineLog();
  const auto echo = nlohmann::json::parse(BodyText());
  const std::string body = echo.value("body", "");
  EXPECT_NE(body.find("user=me"), std::string::npos) << body;
  EXPECT_NE(body.find("h=new"), std::string::npos) << body;
  EXPECT_NE(body.find("extra=a%22%26%3Cb"), std::string::npos) << body;
  EXPECT_EQ(echo["headers"].value("Accept-Language", ""), "en-US,en;q=0.9");
}

TEST_F(ChromiumPageTest, CapturedCsvBecomesATableAndBlockedUrlsFail) {
  int r = Run({{10, 35, "text/csv" + A + "csv" + A + ","},
               {11, 0, Url("/csv?attach=1")},
               {12, 18, "<td>01</td><td>02</td>"},
               {13, 11, "0"}});
  EXPECT_EQ(r, 0) << engine_->lineLog() << page_->BodyInnerHtml();
  EXPECT_NE(page_->BodyInnerHtml().find("&lt;b&gt;"), std::string::npos) << page_->BodyInnerHtml();

  network_.SetCapture({});
  r = Run({{10, 36, "add" + A + "\\?blocked=1"}, {11, 0, Url("/echo?blocked=1")}, {12, 13, "\"path\"", 1, 2},
           {13, 11, "5"}, {14, 27, "100" + A + "1"}});
  EXPECT_EQ(r, -1);  // not loaded, and nothing is pending afterwards (Wait mode 1)
  EXPECT_TRUE(site_.hitsUnder("/echo").empty());
}

// A captured report in every coding and framing (the raw site's /coded.csv), fetched as
// its bytes came: whole it becomes the table; cut (in half, or short of its announced
// length) it is refused as cut off, with the bytes that came; a plain answer under a
// coding's label could not be decoded; an empty report reads as an empty table.
TEST_F(ChromiumPageTest, ACaptureIsReadOnlyWhenItCameWhole) {
  testsite::RawSite raw;
  raw.start();
  const std::string report = testsite::ReportCsv(testsite::TodayUtc());
  enum Read { kWhole, kEmpty, kRefused };
  struct Case {
    std::string query;
    Read read;
    std::string refusal = {};
  };
  std::vector<Case> cases;
  for (const char* coding : {"gzip", "deflate", "raw-deflate", "br"}) {
    const std::size_t coded = testsite::Encode(report, coding).size();
    const std::string label = coding == std::string("raw-deflate") ? "deflate" : coding;
    for (const char* send : {"length", "chunked"}) {
      const std::string q = std::string("coding=") + coding + "&send=" + send;
      cases.push_back({q + "&body=whole", kWhole});
      cases.push_back({q + "&body=half", kRefused,
                       "its answer was cut off: its " + label + " stream stops before its end (" +
                           std::to_string(coded / 2) + " bytes came)"});
      cases.push_back({q + "&body=empty", kEmpty});
    }
    cases.push_back({std::string("coding=") + coding + "&send=cut&body=whole", kRefused,
                     "its answer was cut off after " + std::to_string(coded / 2) + " of the " + std::to_string(coded) +
                         " bytes it announced"});
  }
  cases.push_back({"coding=identity&send=cut&body=whole", kRefused,
                   "its answer was cut off after " + std::to_string(report.size() / 2) + " of the " +
                       std::to_string(report.size()) + " bytes it announced"});
  const std::string undecodable = "its body, labelled gzip, could not be decoded (" +
                                  std::to_string(std::string_view(testsite::kPlainCsv).size()) + " bytes came)";
  cases.push_back({"coding=gzip&send=length&body=plain", kRefused, undecodable});
  cases.push_back({"coding=gzip&send=chunked&body=plain", kRefused, undecodable});
  cases.push_back({"coding=identity&send=length&body=empty", kEmpty});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string url = raw.url("/coded.csv?" + c.query);
    const int r = Run({{10, 35, "text/csv" + A + "csv" + A + ","}, {11, 0, url}, {12, 11, "0"}});
    if (c.read == kRefused) {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(engine_->trace().back().line, 11);
      EXPECT_EQ(engine_->trace().back().text, "capture refused: " + c.refusal + " (" + url + ")");
      continue;
    }
    EXPECT_EQ(r, 0) << engine_->lineLog();
    // The table's rows: the column numbers, the report's header, a row a line.
    const std::string html = page_->BodyInnerHtml();
    std::size_t rows = 0;
    for (std::size_t at = html.find("<tr>"); at != std::string::npos; at = html.find("<tr>", at + 1)) ++rows;
    EXPECT_EQ(rows, c.read == kWhole ? 402u : 2u) << html.substr(0, 500);
  }
}

// Every document is checked as the browser received it: a report page (not a captured
// type) cut or malformed fails the navigation with the browser's error (or the error the
// browser gives such an answer, where it took it as whole: a compressed stream that
// stops before its end, headers closed before their blank line), never read as far as
// it came; a site whose authority the browser's NSS database trusts is read too.
TEST_F(ChromiumPageTest, EveryAnswerIsCheckedAsTheBrowserReceivedIt) {
  testsite::RawSite raw;
  raw.start();
  struct Case {
    std::string path;
    std::string error;  // the navigation's failure before the address; "" loads
  } cases[] = {
      {"/coded.csv?coding=identity&body=whole&send=open&type=html", "net::ERR_INCOMPLETE_CHUNKED_ENCODING"},
      {"/coded.csv?coding=identity&body=rowend&send=twolengths&type=html",
       "net::ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH"},
      {"/coded.csv?coding=gzip&body=rowend&send=length&type=html", "net::ERR_CONTENT_DECODING_FAILED"},
      {"/manyheaders", "net::ERR_RESPONSE_HEADERS_TOO_BIG"},
      {"/cutheaders", "net::ERR_RESPONSE_HEADERS_TRUNCATED"},
      {"/coded.csv?coding=zstd&body=whole&send=chunked&type=html", ""},
      {"/coded.csv?coding=zstd&body=whole&send=length", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string url = raw.url(c.path);
    const int r = Run({{10, 35, "text/csv" + A + "csv" + A + ","}, {11, 0, url}, {12, 11, "0"}});
    if (c.error.empty()) {
      EXPECT_EQ(r, 0) << engine_->lineLog();
      EXPECT_NE(page_->BodyInnerHtml().find("<td>"), std::string::npos);
      continue;
    }
    EXPECT_EQ(r, -1);
    EXPECT_EQ(engine_->trace().back().line, 11);
    EXPECT_EQ(engine_->trace().back().text, c.error + " " + url);
  }
  std::vector<std::string> lines;
  for (const std::string& line : raw.requests())
    if (line.find("/favicon.ico") == std::string::npos) lines.push_back(line);
  EXPECT_EQ(lines.size(), std::size(cases)) << "each went out once: " << ::testing::PrintToString(raw.requests());

  testsite::TestSite tls({.tls = true});
  tls.start();
  testsite::MakeNssDb(dir_ / "home", tls.tls().certs().ca.cert);
  StartBrowser();
  const std::string url = tls.httpsUrl() + "/csv?tls=1";
  EXPECT_EQ(Run({{10, 35, "text/csv" + A + "csv" + A + ","}, {11, 0, url}, {12, 11, "0"}}), 0) << engine_->lineLog();
  EXPECT_NE(page_->BodyInnerHtml().find("<td>01</td>"), std::string::npos);
  EXPECT_EQ(tls.hitsUnder("/csv").size(), 1u);
}

// The request handling the helper shares with the window: a document loaded while a
// capture is on goes with the helper's languages; a document's HTTP
// error status is named whichever way its answer came; a refused capture is fetched
// once; a frame or an address whose server never answers holds no other navigation, and
// the load time-out (20 s here) ends it in the window's words.
TEST_F(ChromiumPageTest, ACaptureFetchesAsTheWindowDoes) {
  // The load time-out of the steps and of the requests alike (this test's process only).
  ::setenv(browser::kTestLoadSecondsVariable, "20", 1);
  StartBrowser();
  testsite::RawSite raw;
  raw.start();
  const std::string capture = "text/csv" + A + "csv" + A + ",";
  int r = Run({{10, 35, capture}, {11, 0, Url("/echo")}, {12, 11, "0"}});
  ASSERT_EQ(r, 0) << engine_->lineLog();
  EXPECT_EQ(nlohmann::json::parse(BodyText())["headers"].value("Accept-Language", ""), "en-US,en;q=0.9");

  const std::string forbidden = Url("/json?status=403");
  const std::string named = "the site answered 403 Forbidden for " + forbidden;
  network_.SetCapture({});
  EXPECT_EQ(Run({{10, 0, forbidden}, {11, 11, "0"}}), 0) << engine_->lineLog();
  EXPECT_EQ(page_->DocumentTrouble(), named);
  EXPECT_EQ(Run({{10, 35, capture}, {11, 0, Url("/echo")}, {12, 11, "0"}}), 0);
  EXPECT_EQ(page_->DocumentTrouble(), "") << "a new document starts afresh";
  EXPECT_EQ(Run({{10, 0, forbidden}, {11, 11, "0"}}), 0) << engine_->lineLog();
  EXPECT_EQ(page_->DocumentTrouble(), named);

  const std::string cut = raw.url("/coded.csv?coding=identity&body=rowend&send=open");
  EXPECT_EQ(Run({{10, 0, cut}, {11, 11, "0"}}), -1);
  const auto requests = raw.requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const std::string& line) { return line.find("/coded.csv") != std::string::npos; }),
            1);

  const std::string silent = raw.url("/silent");
  EXPECT_EQ(Run({{10, 0, Url("/pages/away?frame=" + UrlEncode(silent))}, {11, 11, "0"}}), -8);
  EXPECT_EQ(engine_->trace().back().text, "did not end: " + silent) << "a frame the page reads";
  page_->StopLoading();
  // The frame's request still waits for its server; the next page's is fetched beside it.
  const std::string good = Url("/pages/away?href=x");
  EXPECT_EQ(Run({{10, 0, good}, {11, 11, "0"}}), 0) << engine_->lineLog();
  EXPECT_EQ(page_->LocationUrl(), good);
  EXPECT_EQ(Run({{10, 0, silent}, {11, 11, "0"}}), -8);
  EXPECT_EQ(engine_->trace().back().text, "no answer: " + silent);
  EXPECT_EQ(Run({{10, 0, Url("/echo")}, {11, 11, "0"}}), 0) << engine_->lineLog();
}

TEST_F(ChromiumPageTest, HttpOnlyCookiesAndCookieDeletion) {
  const int r = Run({{10, 0, Url("/cookies")},
                     {11, 37, "i" + A + ":=" + A + "{{$cookie:zb_httponly}}" + G + "{{$cookie:zb_session}}"},
                     {12, 39, "0" + A + "127.0.0.1"},
                     {13, 37, "j" + A + ":=" + A + "{{$cookie:zb_httponly}}" + G, 1, 1},
                     {14, 11, "0"}});
  EXPECT_EQ(r, -1);  // line 13: the cookie is gone, so its variable fails
  EXPECT_EQ(engine_->step().loop[0], "h1s1");
}

TEST_F(ChromiumPageTest, FramesOfTwoOriginsAndTypedKeys) {
  // The frame shop's login box comes from the second origin; keys are typed into it as
  // real input (a click, up to 100 characters cleared, one character event each).
  const int r = Run({{10, 0, Url("/frameshop/login")},
                     {11, 1, "!loginframe"},
                     {12, 18, "name=\"username\""},
                     {13, 3, "username" + A + "old"},
                     {14, 3, "username" + A + "fr\xC3\xA4medemo" + G + "#sendkeys"},
                     {15, 27, "300" + A + "0"},
                     {16, 29, "username" + A + "" + A + "i" + A + "2"},
                     {17, 11, "0"}});
  EXPECT_EQ(r, 0) << engine_->lineLog();
  EXPECT_EQ(engine_->step().loop[0], "fr\xC3\xA4medemo");
  EXPECT_NE(page_->DocumentUrl().find("localhost"), std::string::npos);
  // A selector that finds no frame fails and leaves the top document.
  EXPECT_EQ(Run({{10, 1, "!loginframe" + A + "nothing"}}), -1);
  EXPECT_NE(page_->DocumentUrl().find("127.0.0.1"), std::string::npos);
}

TEST_F(ChromiumPageTest, AKilledRendererOrBrowserEndsTheJobAtOnce) {
  // A loaded page, a request that marks the moment, then a ten-minute wait: the run
  // ends with the crash code as soon as what it waits on is killed.
  for (const bool wholeBrowser : {false, true}) {
    SCOPED_TRACE(wholeBrowser ? "the browser" : "the renderers");
    if (wholeBrowser) StartBrowser();
    const std::string mark = wholeBrowser ? "mark=browser" : "mark=renderers";
    int r = 1;
    std::thread job([&] {
      r = Run({{10, 0, Url("/echo")}, {11, 30, Url("/echo?" + mark) + A + ","}, {12, 27, "600000" + A + "0"}});
    });
    EXPECT_TRUE(site_.waitForHit([&](const testsite::Hit& h) { return h.path == "/echo" && h.query == mark; }, 60s));
    const pid_t browserPid = page_->chromium().pid();
    const auto victims = wholeBrowser ? std::vector<pid_t>{browserPid}
                                      : testsupport::DescendantsWith(browserPid, "--type=renderer");
    EXPECT_FALSE(victims.empty());
    for (const pid_t pid : victims) ::kill(pid, SIGKILL);
    job.join();
    EXPECT_EQ(r, kPageCrashed);
    EXPECT_NE(engine_->lineLog().find("Crashed:\r\n"), std::string::npos) << engine_->lineLog();
  }
}

TEST_F(ChromiumPageTest, WaitForPendingRequests) {
  int r = Run({{10, 0, Url("/xhr-slow?ms=5000")}, {11, 27, "500" + A + "2" + A + "100"}});
  EXPECT_EQ(r, -1);
  EXPECT_NE(engine_->lineLog().find("Timeout:\r\n"), std::string::npos);
  EXPECT_NE(engine_->lineLog().find("/slow"), std::string::npos) << engine_->lineLog();
  r = Run({{10, 0, Url("/echo")}, {11, 27, "3000" + A + "1"}});
  EXPECT_EQ(r, -1);  // nothing pending: at once
}

TEST_F(ChromiumPageTest, DialogsAnswerAndPopUpsStayShut) {
  int r = Run({{10, 0, Url("/dialogs?onload=confirm")}, {11, 13, "confirm:true"}, {12, 11, "0"}});
  EXPECT_EQ(r, 0) << BodyText();
  r = Run({{10, 0, Url("/popup?auto=1")}, {11, 27, "500" + A + "0"}, {12, 11, "0"}});
  EXPECT_EQ(r, 0);
  EXPECT_FALSE(site_.waitForHit([](const testsite::Hit& h) { return h.path == "/popup-target"; }, 0ms));
}

// A program's script runs in the page's own script context, with the page's variables
// and the document scripts (the dialog answers); the page operations read the document
// it changed.
TEST_F(ChromiumPageTest, ProgramScriptsRunBesideThePagesOwnScript) {
  const int r = Run({{10, 0, Url("/pages/clicks")},
                     {11, 41, "document.body.insertAdjacentText('beforeend', 'seen ' + typeof __clicks + ' ' +"
                              " __clicks.length + ' ' + confirm('?'))"},
                     {12, 13, "seen object 0 true"},
                     {13, 11, "0"}});
  EXPECT_EQ(r, 0) << engine_->lineLog() << BodyText();
}

TEST_F(ChromiumPageTest, BasicAuthenticationOnlyForTheSiteHost) {
  int r = Run({{10, 0, Url("/basic")}, {11, 13, "basicuser"}, {12, 11, "0"}});
  EXPECT_EQ(r, 0) << BodyText();
  r = Run({{10, 0, site_.otherOriginUrl() + "/basic"}, {11, 13, "basicuser", 1, 1}, {12, 11, "0"}});
  EXPECT_EQ(r, 0);
  EXPECT_EQ(BodyText().find("basicuser"), std::string::npos);
}

// DownloadToPage's POST goes out from the browser (its cookies, its own Accept of a
// navigation), and what comes back, whatever its type or status, is the table page; an
// address that does not answer gives a page with the browser's error and its code.
TEST_F(ChromiumPageTest, DownloadToPageIsTheBrowsersRequest) {
  const int r = Run({{10, 0, Url("/cookies")}, {11, 30, Url("/echo") + A + ","}, {12, 11, "0"}});
  EXPECT_EQ(r, 0) << engine_->lineLog();
  const auto hits = site_.hitsUnder("/echo");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits.back().method, "POST");
  EXPECT_EQ(hits.back().body, "");
  EXPECT_NE(hits.back().cookie.find("zb_session=s1"), std::string::npos);
  EXPECT_NE(hits.back().accept.find("text/html"), std::string::npos) << hits.back().accept;
  EXPECT_NE(page_->BodyInnerHtml().find("<table>"), std::string::npos);
  // An HTTP error is no failure: its page is shown for the next line to test.
  EXPECT_EQ(Run({{10, 30, Url("/status?code=503") + A + ","}, {11, 13, "503 Service Unavailable"}, {12, 11, "0"}}),
            0)
      << engine_->lineLog();
  const std::string refused = "http://127.0.0.1:" + std::to_string(testsite::ClosedPort()) + "/report.csv";
  EXPECT_EQ(Run({{10, 30, refused + A + ","}, {11, 13, "net::ERR_CONNECTION_REFUSED"}, {12, 13, "(-102)"},
                 {13, 11, "0"}}),
            0)
      << engine_->lineLog() << BodyText();
}

TEST_F(ChromiumPageTest, ARefusedCertificateFailsTheNavigationWithItsText) {
  testsite::TestSite tls({.tls = true});
  tls.start();
  const std::string url = tls.httpsUrl(testsite::Leaf::SelfSigned) + "/echo?self=1";
  EXPECT_EQ(Run({{10, 0, url}, {11, 11, "0"}}), -1);
  EXPECT_EQ(engine_->trace().back().line, 10);
  EXPECT_EQ(engine_->trace().back().text, "net::ERR_CERT_AUTHORITY_INVALID " + url);
  EXPECT_TRUE(tls.hitsUnder("/echo").empty());
  // The next navigation starts clean.
  EXPECT_EQ(Run({{10, 0, Url("/echo")}, {11, 11, "0"}}), 0);
}

// A page that did not load (nothing answers at the address, a redirect loop): the
// browser shows its error page and the navigation fails with the load's error and
// address, as the download window's does, also the error page's for the failure line.
// An address the blank page cannot complete fails the navigation, named.
TEST_F(ChromiumPageTest, AStepOnTheBrowsersErrorPageHasTheLoadsError) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(testsite::ClosedPort()) + "/table/login";
  EXPECT_EQ(Run({{10, 0, refused}, {11, 2, "/table/login$"}}), -1);
  EXPECT_EQ(engine_->trace().back().line, 10);
  EXPECT_EQ(engine_->trace().back().text, "net::ERR_CONNECTION_REFUSED " + refused);
  EXPECT_EQ(engine_->lastFailure().loadError, "net::ERR_CONNECTION_REFUSED " + refused);
  EXPECT_EQ(Run({{10, 0, Url("/redirect?loop=1")}, {11, 7, "Date"}}), -1);
  EXPECT_EQ(engine_->trace().back().line, 10);
  EXPECT_EQ(engine_->lastFailure().loadError.rfind("net::ERR_TOO_MANY_REDIRECTS " + Url("/redirect"), 0), 0u)
      << engine_->lastFailure().loadError;
  // On the site's own pages a failure is the step's.
  EXPECT_EQ(Run({{10, 0, Url("/status?code=404")}, {11, 2, "/table/login$"}}), -1);
  EXPECT_EQ(engine_->lastFailure().loadError, "");

  StartBrowser();  // a new page: about:blank
  for (const std::string url : {"", "/table/login"}) {
    EXPECT_EQ(Run({{10, 0, url}, {11, 11, "0"}}), -1) << url;
    EXPECT_EQ(engine_->trace().back().line, 10);
    EXPECT_EQ(engine_->trace().back().text, "no web address: \"" + url + "\"");
  }
}

// Every form's address, as the step matches it and lists it, is the address the browser
// resolved for the form (its action property, which the page lists itself), as in the
// download window: "#", empty and no action with the page's fragment, a query alone,
// spaces, dot segments, an upper-case absolute address with its default port, escapes,
// other schemes, a control named "action"; under a relative base element and one that
// does not parse.
TEST_F(ChromiumPageTest, FormAddressesAreTheBrowsersActions) {
  for (const std::string query : {"?k=1#frag", "?base=/x/y/", "?base=http://h:99999/"}) {
    SCOPED_TRACE(query);
    ASSERT_EQ(Run({{10, 0, Url("/pages/form-actions" + query)}, {11, 11, "0"}}), 0);
    const auto listed = testsite::FormActionLines(BodyText());
    ASSERT_GT(listed.size(), 20u);
    for (const auto& [id, address] : listed) {
      SCOPED_TRACE(id + " " + address);
      const auto first = std::find_if(listed.begin(), listed.end(), [&](const auto& l) { return l.second == address; });
      const int form = static_cast<int>(first - listed.begin());
      EXPECT_EQ(Run({{10, 2, "^" + EscapeRegexText(address) + "$"}, {11, 4, "mark" + A + "1"}, {12, 11, "0"}}), 0);
      int marked = 0;
      for (const auto& field : page_->Fields(form)) marked += field.name == "mark";
      EXPECT_EQ(marked, 1) << "the first form of that address is the one selected";
      page_->RunScript("document.querySelectorAll('[name=mark]').forEach(function (m) { m.remove(); })");
    }
  }
  const std::string page = Url("/pages/form-actions?k=1");
  EXPECT_EQ(Run({{10, 0, page + "#frag"}, {11, 2, "/nothing$"}}), -1);
  // A failure line masks the values of every address it names.
  const std::string masked = Url("/pages/form-actions?k=1");
  EXPECT_EQ(engine_->trace().back().text.rfind("forms seen: id \"hash\" action \"" + masked + "#\"; id \"empty\" action \"" +
                                                    masked + "#frag\"",
                                                0),
            0u)
      << engine_->trace().back().text;
}

// The form's submit buttons are what HTML counts as such, as in the download window: a
// <button> is one as a submit input is (of no type or an unknown one too), found by its
// name, name and value, text (the value of one without a value) and id (the name of one
// without a name), and so are the buttons and images joined to the form by form= from
// outside it. A reset button, a <button type=button>, an input of type button and a
// button joined to another form are none: a pattern that fits only them sends nothing
// and lists the form's submit buttons.
TEST_F(ChromiumPageTest, SubmitFormFindsTheFormsSubmitButtons) {
  struct Case {
    const char* what;
    std::string spec;
    const char* via;  // the button whose address the form went to; nullptr: none fits
  };
  const Case cases[] = {
      {"by name", "^b1$", "via=b1"},
      {"by name and value", "^b1$" + A + "^v1$", "via=b1"},
      {"by its text, without a type", A + "^Second button$", "via=b2"},
      {"by id", "^b3$", "via=b3"},
      {"by id and text", "^b3$" + A + "^Third$", "via=b3"},
      {"of an unknown type", "^b4$", "via=b4"},
      {"a submit input", "^go$" + A + "^Go$", "via=go"},
      {"joined by form= from outside", "^b6$" + A + "^Outside$", "via=b6"},
      {"an image joined by form=", "^oimg$" + A + A + "^Out$", "via=oimg"},
      {"not by its text when it has a value", A + "^First$", nullptr},
      {"not a reset button", "^r1$", nullptr},
      {"not a <button type=button>", "^t1$", nullptr},
      {"not an input of type button", "^t2$", nullptr},
      {"not one joined to another form", "^b5$", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    site_.clearHits();
    const int r = Run({{10, 0, Url("/pages/buttons")}, {11, 2, "via=form"}, {12, 5, c.spec}, {13, 11, "0"}});
    if (!c.via) {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(engine_->trace().back().line, 12);
      EXPECT_EQ(engine_->trace().back().text,
                "buttons seen: name \"b1\" value \"v1\"; name \"b2\" value \"Second button\"; id \"b3\" value "
                "\"Third\"; name \"b4\" value \"Fourth\"; name \"go\" value \"Go\"; name \"b6\" value \"Outside\"; "
                "name \"oimg\" src \"" + Url("/pages/img?n=4") + "\" alt \"Out\"");
      EXPECT_TRUE(site_.hitsUnder("/echo").empty());
      continue;
    }
    EXPECT_EQ(r, 0) << engine_->lineLog();
    const auto hit =
        site_.waitForHit([&](const testsite::Hit& h) { return h.path == "/echo" && h.query == c.via; }, 10s);
    ASSERT_TRUE(hit);
    EXPECT_NE(hit->body.find("user=u"), std::string::npos);
  }
}

// A disabled button (its own attribute, or a disabled fieldset's) is no button to click:
// a pattern that fits only disabled ones sends nothing and lists them, marked; one that
// also fits an enabled button clicks that one.
TEST_F(ChromiumPageTest, SubmitFormNeverTakesADisabledButton) {
  struct Case {
    const char* what;
    std::string spec;
    const char* via;  // nullptr: none fits
  };
  const Case cases[] = {
      {"a disabled <button>", "^d1$", nullptr},
      {"a submit input in a disabled fieldset", "^d2$", nullptr},
      {"the enabled one of those the pattern fits", "^d", "via=dgo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    site_.clearHits();
    const int r = Run({{10, 0, Url("/pages/buttons")}, {11, 2, "via=df"}, {12, 5, c.spec}, {13, 11, "0"}});
    if (!c.via) {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(engine_->trace().back().text, "buttons seen: name \"d1\" value \"dv\" (disabled); name \"d2\" "
                                              "value \"Gone\" (disabled); name \"dgo\" value \"Go\"");
      EXPECT_TRUE(site_.hitsUnder("/echo").empty());
      continue;
    }
    EXPECT_EQ(r, 0) << engine_->lineLog();
    EXPECT_TRUE(site_.waitForHit([&](const testsite::Hit& h) { return h.path == "/echo" && h.query == c.via; }, 10s));
  }
}

// OpSelectOption without a form reads the lists of the whole document, those inside a
// form too (the guide's "site␄^(.*)$␄^(.*)$␄\1␄\1␄\1"), as the download window does;
// with a form, that form's lists.
TEST_F(ChromiumPageTest, SelectOptionReadsTheListsInsideAFormWithoutOne) {
  const std::string all = "^(.*)$" + A + "^(.*)$" + A + "\\1" + A + "\\1" + A + "\\1";
  ASSERT_EQ(Run({{10, 0, Url("/pages/options")}, {11, 9, "acct" + A + all}, {12, 11, "0"}}), 0) << engine_->lineLog();
  EXPECT_EQ(engine_->subValues(), (std::vector<std::string>{"101", "102", "NoValue", "201"}));
  EXPECT_EQ(engine_->subNames(), (std::vector<std::string>{"Main site", "Blog", "NoValue", "Outside"}));
  ASSERT_EQ(Run({{10, 0, Url("/pages/options")}, {11, 2, ""}, {12, 9, "acct" + A + all}, {13, 11, "0"}}), 0);
  EXPECT_EQ(engine_->subValues(), (std::vector<std::string>{"101", "102", "NoValue"}));
}

// OpSelectOption names a list by its name or, where no list of its scope has that name,
// by its id (a list with only an id); collecting nothing, its failure line lists the
// lists it saw, by name and id.
TEST_F(ChromiumPageTest, SelectOptionNamesAListByItsIdAndListsTheListsItSaw) {
  const std::string all = "^(.*)$" + A + "^(.*)$" + A + "\\1" + A + "\\1" + A + "\\1";
  ASSERT_EQ(Run({{10, 0, Url("/pages/options")}, {11, 9, "site" + A + all}, {12, 11, "0"}}), 0) << engine_->lineLog();
  EXPECT_EQ(engine_->subValues(), (std::vector<std::string>{"s-1", "s-2"}));
  EXPECT_EQ(engine_->subNames(), (std::vector<std::string>{"Site one", "Site two"}));
  ASSERT_EQ(Run({{10, 0, Url("/pages/options")}, {11, 9, "two" + A + all}, {12, 11, "0"}}), 0);
  EXPECT_EQ(engine_->subValues(), (std::vector<std::string>{"1", "2"})) << "by name first: not the list of id two";

  const std::string seen = "lists seen: name \"acct\"; name \"acct\"; name \"two\"; name \"two\"; id \"site\"; "
                           "name \"period\" id \"two\"";
  EXPECT_EQ(Run({{10, 0, Url("/pages/options")}, {11, 9, "sites" + A + all}, {12, 11, "0"}}), -1);
  EXPECT_EQ(engine_->trace().back().text, seen);
  EXPECT_EQ(DescribeFailure(engine_->lastFailure(), kHelperDialect),
            "Failed: line 11 (OpSelectOption), code -1 \"" + seen + "\": OpSelectOption collected nothing: no "
            "drop-down list of its scope (the current form, or the document without one) has the name, or the id, "
            "its first field gives, or none of their options has a value and text that its patterns match; the "
            "text lists the lists it saw there (name, id).");
  EXPECT_EQ(Run({{10, 0, Url("/pages/options")}, {11, 2, ""}, {12, 9, "site" + A + all}, {13, 11, "0"}}), -1);
  EXPECT_EQ(engine_->trace().back().text, "lists seen: name \"acct\"") << "the current form's lists";
}

// A page whose renderer is busy with its own work answers no page call: the step fails
// with -11 after the call's 30 s and says so in the window's words.
TEST_F(ChromiumPageTest, APageThatDoesNotAnswerFailsTheStepInWords) {
  // The page's own script stalls it once line 11 has run, after the navigation's wait
  // has read it, however long a busy machine takes to get there (a stall on a timer of
  // the page's could begin while that wait still reads the page, which then waits it out).
  const std::string stall =
      "setTimeout(function () { var x = new XMLHttpRequest(); x.open('GET', '/slow?ms=45000', false); "
      "try { x.send(); } catch (e) {} }, 0)";
  EXPECT_EQ(Run({{10, 0, Url("/pages/stall?ms=0")}, {11, 41, stall}, {12, 13, "stalls"}}), kPageTimeoutCode);
  EXPECT_EQ(engine_->trace().back().line, 12);
  EXPECT_EQ(engine_->trace().back().text, "the page did not answer within 30 seconds");
  EXPECT_NE(DescribeFailure(engine_->lastFailure(), kHelperDialect).find("did not answer the step's command in time"),
            std::string::npos);
}

TEST_F(ChromiumPageTest, MissingElementsAreReportedNotThrown) {
  const int r = Run({{10, 0, Url("/echo")}, {11, 41, "throw new Error('x')"}});
  EXPECT_EQ(r, -1);
  EXPECT_NE(engine_->lineLog().find("!ce 80004005"), std::string::npos);
}

// The page's own script replaced built-ins and DOM methods the page operations use: they
// read the page exactly as they read it with nothing replaced.
TEST_F(ChromiumPageTest, PoisonedBuiltInsDoNotReachThePageOperations) {
  const auto read = [&](const std::string& poison) {
    EXPECT_EQ(Run({{10, 0, Url("/pages/hostile?poison=" + poison)}, {11, 11, "0"}}), 0) << poison;
    std::string out = std::to_string(page_->TableCount()) + "|";
    for (const auto& row : page_->ReadTable(0, kCellText | kCellInner)) {
      for (const auto& cell : row) out += cell.text + "," + cell.inner + ";";
    }
    for (const auto& form : page_->Forms()) out += "|" + form.action + " " + form.name + " " + form.id;
    for (const auto& field : page_->Fields(0)) out += "|" + field.tag + ":" + field.name + "=" + field.value;
    for (const auto& select : page_->Selects(-1)) out += "|select " + select.name;
    for (const auto& link : page_->Links()) out += "|" + link.href + " " + link.text;
    for (const auto& frame : page_->FrameElements()) out += "|frame " + frame.name;
    out += "|" + std::to_string(page_->FindText("One"));
    return out;
  };
  const std::string clean = read("none");
  EXPECT_NE(clean.find("a,a;b,b;"), std::string::npos) << clean;
  EXPECT_NE(clean.find("|input:user="), std::string::npos) << clean;
  for (const char* poison : {"apply", "push", "dom"}) EXPECT_EQ(read(poison), clean) << poison;
}

TEST_F(ChromiumPageTest, ATableOverTheRowLimitFailsTheReadNotTheJob) {
  ASSERT_EQ(Run({{10, 0, Url("/pages/rows?n=" + std::to_string(kMaxTableRows + 1))}, {11, 11, "0"}}), 0)
      << engine_->lineLog() << engine_->trace().back().text;
  try {
    page_->ReadTable(0, kCellText);
    ADD_FAILURE() << "read a table over the row cap";
  } catch (const PageError& e) {
    EXPECT_EQ(e.kind(), PageError::Kind::TooLarge);
    EXPECT_STREQ(e.what(), "mtr");
  }
  // The statistics step says so.
  EXPECT_EQ(Run({{10, 14, "0" + A + "0" + G + "1" + A + "{{!rawHits:i}}" + A + ""}}), -1);
  EXPECT_EQ(engine_->lastFailure().text, "mtr");
  EXPECT_NE(DescribeFailure(engine_->lastFailure(), kHelperDialect).find("more than 50,000 rows"), std::string::npos);
  ASSERT_EQ(Run({{10, 0, Url("/pages/rows?n=3")}, {11, 11, "0"}}), 0);
  const PageTable small = page_->ReadTable(0, kCellText);
  ASSERT_EQ(small.size(), 3u);
  EXPECT_EQ(small[2][0].text, "2");
}

// The picture of the snapshot's fallback: the whole page, taller than the window, as a
// JPEG beside the snapshot's path (a private job file).
TEST_F(ChromiumPageTest, ThePagesPictureCoversTheWholePage) {
  ASSERT_EQ(Run({{10, 0, Url("/input")}, {11, 11, "0"}}), 0);
  const std::filesystem::path snapshot = dir_ / "zblog_5.mht";
  ASSERT_EQ(SavePageJpeg(snapshot, *page_), 0);
  std::string jpeg;
  ASSERT_EQ(ReadFileToString(jpeg, (dir_ / "zblog_5.mht.jpg").string()), 0);
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(jpeg.substr(0, 3), "\xff\xd8\xff");
  EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xff\xd9");
  EXPECT_EQ(std::filesystem::status(dir_ / "zblog_5.mht.jpg").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The frame header (SOF0..SOF2) gives the picture's height and width.
  int height = 0, width = 0;
  for (std::size_t i = 2; i + 9 < jpeg.size();) {
    if (static_cast<unsigned char>(jpeg[i]) != 0xff) break;
    const unsigned char marker = static_cast<unsigned char>(jpeg[i + 1]);
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(jpeg[k]); };
    if (marker >= 0xc0 && marker <= 0xc2) {
      height = at(i + 5) << 8 | at(i + 6);
      width = at(i + 7) << 8 | at(i + 8);
      break;
    }
    i += 2 + (at(i + 2) << 8 | at(i + 3));
  }
  EXPECT_GT(height, 3000) << "the page below its 3000-pixel spacer";
  EXPECT_GT(width, 100);
}

}  // namespace
