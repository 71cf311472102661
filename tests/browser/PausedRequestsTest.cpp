// The request rules both engines share: which challenge gets which credentials, the
// navigation whose request the program changes, the headers a shown response keeps,
// and the requests a page has in flight.
#include "browser/PausedRequests.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "browser/Capture.h"
#include "browser/CdpClient.h"
#include "browser/CdpJson.h"
#include "browser/PendingRequests.h"
#include "browser/TaskWorker.h"
#include "db/Base64.h"
#include "tests/browser/FakePeer.h"
#include "tests/browser/MiniServer.h"
#include "tests/site/ForwardProxy.h"
#include "tests/site/RawSite.h"
#include "tests/site/TestSite.h"
#include "tests/site/Site.h"

namespace {

using browser::AuthCredentials;
using browser::CdpEvent;
using browser::FetchPause;
using browser::PendingRequests;
using nlohmann::json;
using namespace std::chrono_literals;

// Sends each challenge through a real client and returns the answer it got:
// "CancelAuth" or "user:password".
class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = std::make_unique<browser::CdpClient>(peer_.clientRead(), peer_.clientWrite(),
                                                   browser::CdpClient::Options{});
    client_->SetPauseHandler([this](FetchPause pause) { auth_->Answer(std::move(pause)); });
  }
  void Use(AuthCredentials& auth) { auth_ = &auth; }
  std::string Challenge(const std::string& source, const std::string& url) {
    peer_.Event("Fetch.authRequired", {{"requestId", "a" + std::to_string(++n_)},
                                       {"request", {{"url", url}}},
                                       {"authChallenge", {{"source", source}}}},
                "S");
    const json answer = peer_.Expect("Fetch.continueWithAuth")["params"]["authChallengeResponse"];
    if (answer["response"] != "ProvideCredentials") return answer["response"];
    return answer.value("username", "") + ":" + answer.value("password", "");
  }

  browsertest::FakePeer peer_;
  AuthCredentials* auth_ = nullptr;
  std::unique_ptr<browser::CdpClient> client_;
  int n_ = 0;
};

TEST_F(AuthTest, SiteCredentialsOnceAndOnlyToTheAccountsHosts) {
  AuthCredentials auth("", "", false);
  auth.SetSiteHosts({"https://stats.example.test/login?x=1", "admin.example.test"});
  auth.SetSiteLogin("me", "pw");
  Use(auth);
  EXPECT_EQ(Challenge("Server", "http://evil.test/"), "CancelAuth");
  EXPECT_EQ(Challenge("Proxy", "http://stats.example.test/"), "CancelAuth") << "no proxy user: refused";
  EXPECT_EQ(Challenge("Server", "http://stats.example.test:8080/a"), "me:pw") << "port ignored";
  EXPECT_EQ(Challenge("Server", "http://stats.example.test/a"), "CancelAuth") << "a wrong login is not sent again";
  EXPECT_EQ(Challenge("Server", "http://admin.example.test/"), "CancelAuth");
  auth.SetSiteLogin("me", "pw2");
  EXPECT_EQ(Challenge("Server", "http://admin.example.test/"), "me:pw2") << "a bare host name counts";
}

TEST_F(AuthTest, ProxyCredentialsGoToTheProxyOnlyOnceOrEachTime) {
  for (const bool once : {false, true}) {
    SCOPED_TRACE(once ? "once" : "each time");
    AuthCredentials auth("pu", "pp", once);
    auth.SetSiteHosts({"http://site.test/"});
    auth.SetSiteLogin("me", "pw");
    Use(auth);
    EXPECT_EQ(Challenge("Proxy", "http://site.test/"), "pu:pp");
    EXPECT_EQ(Challenge("Proxy", "http://site.test/"), once ? "CancelAuth" : "pu:pp");
    EXPECT_EQ(Challenge("Server", "http://site.test/"), "me:pw") << "the site's own challenge gets the site's";
  }
}

TEST(RequestOverride, OnceForTheMainDocumentOfItsUrlWithTheProgramsHeaders) {
  std::optional<browser::RequestOverride> o =
      browser::RequestOverride("http://site.test/report#top", true, "a=1", {{"content-type", "text/plain"}, {"X-A", "1"}});
  const json request = {{"url", "http://site.test/report"},
                        {"headers", {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "*/*"}}}};
  const auto paused = [&](const std::string& type, const std::string& frame, json r) {
    return json{{"resourceType", type}, {"frameId", frame}, {"request", std::move(r)}};
  };
  EXPECT_FALSE(browser::TakeOverride(o, paused("Script", "F", request), "F"));
  EXPECT_FALSE(browser::TakeOverride(o, paused("Document", "child", request), "F"));
  json other = request;
  other["url"] = "http://site.test/other";
  EXPECT_FALSE(browser::TakeOverride(o, paused("Document", "F", other), "F"));

  const auto fields = browser::TakeOverride(o, paused("Document", "F", request), "F");
  ASSERT_TRUE(fields);
  EXPECT_FALSE(o) << "it applies once";
  EXPECT_EQ((*fields)["method"], "POST");
  EXPECT_EQ((*fields)["postData"], "YT0x");
  EXPECT_EQ((*fields)["interceptResponse"], true);
  EXPECT_EQ((*fields)["headers"], json::parse(R"([{"name":"Accept","value":"*/*"},
      {"name":"content-type","value":"text/plain"},{"name":"X-A","value":"1"}])"))
      << "a program header replaces the browser's of the same name, case ignored";
}

TEST(ShownResponseHeaders, DownloadsAndPoliciesGoConvertedBodiesBecomeHtml) {
  const json headers = json::parse(R"([{"name":"Content-Disposition","value":"attachment"},
      {"name":"content-security-policy","value":"script-src 'none'"},{"name":"Content-Type","value":"text/csv"},
      {"name":"Content-Length","value":"9"},{"name":"Set-Cookie","value":"s=1"}])");
  EXPECT_EQ(browser::ShownResponseHeaders(headers, false), json::parse(R"([{"name":"Content-Type","value":"text/csv"},
      {"name":"Content-Length","value":"9"},{"name":"Set-Cookie","value":"s=1"}])"));
  EXPECT_EQ(browser::ShownResponseHeaders(headers, true), json::parse(R"([{"name":"Set-Cookie","value":"s=1"},
      {"name":"Content-Type","value":"text/html"}])"));
}

// A captured response through a real client, its body read as a stream a piece at a
// time: fulfilled with its page, or refused past the capture limit (announced, counted
// as its decoded pieces come, or grown while it was converted) with its reason and
// address, the request failed and the stream closed; so is one shorter than its
// announced length. A body whose stream cannot be taken (no body) converts as empty; a
// failure after the stream was taken fails the request, as it cannot go on as it came.
TEST(FulfillCapture, ReadsTheBodyAsAStreamAndRefusesPastTheLimit) {
  constexpr std::size_t kPiece = std::size_t(16) << 20;
  struct Case {
    const char* name;
    std::string contentLength;  // "" none
    int pieces;                 // IO.read pieces the stream has (the last one ends it); -1: no stream
    bool pageTooLarge;          // the converter refuses
    std::optional<browser::CdpError::Kind> readFails;  // how the first IO.read fails
    const char* answer;         // the Fetch method that answers the request
    const char* refusal;        // "" none
    int reads;                  // how many IO.read calls were made
    const char* page;           // the fulfilled page's Base64
  };
  const Case cases[] = {
      {"converted from two pieces", "", 2, false, {}, "Fetch.fulfillRequest", "", 2,
       "PHA+YSxiIDIwNDwvcD4="},  // "<p>a,b 204</p>"
      {"no body", "", -1, false, {}, "Fetch.fulfillRequest", "", 0, "PHA+IDIwNDwvcD4="},  // "<p> 204</p>"
      {"announced too large", "67108865", 2, false, {}, "Fetch.failRequest",
       "capture refused: the answer is larger than 64 MiB (http://h/x.csv)", 0, ""},
      {"decoded past the limit", "20000", 100, false, {}, "Fetch.failRequest",
       "capture refused: the answer is larger than 64 MiB (http://h/x.csv)", 5, ""},
      {"its page too large", "3", 2, true, {}, "Fetch.failRequest",
       "capture refused: its page would be larger than 64 MiB (http://h/x.csv)", 2, ""},
      // The stream just ends where the answer was cut off; the announced length shows it.
      {"cut off before its announced length", "9", 2, false, {}, "Fetch.failRequest",
       "capture refused: its answer was cut off after 3 of the 9 bytes it announced (http://h/x.csv)", 2, ""},
      {"no body whatever its length says", "9", -1, false, {}, "Fetch.fulfillRequest", "", 0,
       "PHA+IDIwNDwvcD4="},
      // A body that never ends (a site that trickles it) is refused with the time-out.
      {"the read times out", "", 2, false, browser::CdpError::Kind::Timeout, "Fetch.failRequest",
       "capture refused: its answer did not come to an end in time (DevTools call timed out: IO.read) "
       "(http://h/x.csv)", 1, ""},
      {"the browser goes", "", 2, false, browser::CdpError::Kind::Closed, "Fetch.failRequest", "", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    browsertest::FakePeer peer;
    int reads = 0;
    bool closed = false, thrown = false;
    std::string refused;
    const auto call = [&](std::string_view method, json params) -> json {
      if (method == "Fetch.takeResponseBodyAsStream") {
        EXPECT_EQ(params["requestId"], "r1");
        if (c.pieces < 0) throw browser::CdpError(browser::CdpError::Kind::Reply, "No data found");
        return {{"stream", "s1"}};
      }
      if (method == "IO.close") {
        closed = true;
        return json::object();
      }
      EXPECT_EQ(method, "IO.read");
      EXPECT_EQ(params["handle"], "s1");
      ++reads;
      if (c.readFails)
        throw browser::CdpError(*c.readFails, *c.readFails == browser::CdpError::Kind::Timeout
                                                  ? "DevTools call timed out: IO.read"
                                                  : "the browser is gone");
      const bool eof = reads == c.pieces;
      if (c.pieces == 2) {
        return reads == 1 ? json{{"data", "YSw="}, {"base64Encoded", true}, {"eof", eof}}  // "a,"
                          : json{{"data", "b"}, {"base64Encoded", false}, {"eof", eof}};
      }
      return {{"data", std::string(kPiece, ',')}, {"eof", eof}};
    };
    std::promise<void> handled;
    // Made after everything its handler touches, so it is destroyed first: its dispatch
    // thread has left the handler (and set_value) before they go.
    browser::CdpClient client(peer.clientRead(), peer.clientWrite(), browser::CdpClient::Options{});
    client.SetPauseHandler([&](FetchPause pause) {
      try {
        browser::FulfillCapture(
            pause, call,
            [&](std::string body, int status, std::string_view) {
              if (c.pageTooLarge) browser::CheckCapturePage(browser::kMaxCaptureBytes + 1);
              return "<p>" + body + " " + std::to_string(status) + "</p>";
            },
            [](const std::string&) {}, [&](const std::string& text) { refused = text; });
      } catch (const browser::CdpError&) {
        thrown = true;
      }
      handled.set_value();
    });
    json headers = json::array({{{"name", "Content-Type"}, {"value", "text/csv"}}});
    if (!c.contentLength.empty()) headers.push_back({{"name", "Content-Length"}, {"value", c.contentLength}});
    peer.Event("Fetch.requestPaused", {{"requestId", "r1"}, {"request", {{"url", "http://h/x.csv"}}},
                                       {"responseStatusCode", 204}, {"responseHeaders", headers}}, "S");
    const json answer = peer.Expect(c.answer);
    handled.get_future().wait();
    EXPECT_EQ(refused, c.refusal);
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(thrown, c.readFails == browser::CdpError::Kind::Closed) << "a failure that is no refusal propagates";
    EXPECT_EQ(closed, c.pieces >= 0 && std::string(c.name) != "announced too large") << "the stream is released";
    if (std::string(c.answer) == "Fetch.fulfillRequest") {
      EXPECT_EQ(answer["params"]["responseCode"], 200);
      EXPECT_EQ(answer["params"]["body"], c.page);
    } else {
      EXPECT_EQ(answer["params"]["errorReason"], "Failed");
    }
  }
}

// A capture read on a worker ends when the worker is stopped (the job ends): no more
// pieces are read, the stream is released and the request fails.
TEST(FulfillCapture, AStoppedWorkerEndsTheRead) {
  browsertest::FakePeer peer;
  std::atomic<int> reads{0};
  std::atomic<bool> closed{false};
  // The threads that count end before the counts go.
  browser::CdpClient client(peer.clientRead(), peer.clientWrite(), browser::CdpClient::Options{});
  browser::TaskWorker worker([](const std::exception&) {});
  std::future<void> stop;
  client.SetPauseHandler([&](FetchPause pause) {
    auto held = std::make_shared<FetchPause>(std::move(pause));
    worker.Post([&, held] {
      browser::FulfillCapture(
          *held,
          [&](std::string_view method, json) -> json {
            if (method == "Fetch.takeResponseBodyAsStream") return {{"stream", "s1"}};
            if (method == "IO.close") {
              closed = true;
              return json::object();
            }
            if (++reads == 1) {
              stop = std::async(std::launch::async, [&] { worker.Stop(); });
              while (!browser::TaskWorker::StoppingOnThisThread()) std::this_thread::sleep_for(1ms);
            }
            return {{"data", "a,b"}, {"eof", false}};
          },
          [](std::string body, int, std::string_view) { return body; }, [](const std::string&) {}, [](const std::string&) {});
    });
  });
  peer.Event("Fetch.requestPaused", {{"requestId", "r1"}, {"request", {{"url", "http://h/x.csv"}}},
                                     {"responseStatusCode", 200}, {"responseHeaders", json::array()}}, "S");
  EXPECT_EQ(peer.Expect("Fetch.failRequest")["params"]["errorReason"], "Aborted");
  stop.get();
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(closed);
}

// A document taken while capture is on, through a real client against a real server:
// the request goes out once as the browser would send it (its method, headers and body,
// or those the program gave, the browser's cookies and languages, the codings this
// program reads), and its answer decides: a whole captured report becomes the page, a
// cut one is refused in words and the request fails, any other answer is shown decoded
// with its headers, a redirect goes to the browser, and a challenge, a connection that
// never came or a body the browser kept go on in the browser.
TEST(FetchCapturedDocument, SendsTheBrowsersRequestOnceAndAnswersByWhatCame) {
  const std::string csv = "Date,Clicks\r\n2024-01-01,5\r\n";
  const std::string gzipped = testsite::Encode(csv, "gzip");
  browsertest::MiniServer server([&](const browsertest::MiniRequest& r) -> browsertest::MiniResponse {
    if (r.path == "/report.csv") return {200, "text/csv", gzipped, {"Content-Encoding: gzip"}};
    if (r.path == "/cut.csv")
      return {200, "text/csv", testsite::Encode(csv.substr(0, 20), "gzip", false), {"Content-Encoding: gzip"}};
    if (r.path == "/page") return {404, "text/html", testsite::Encode("<p>x</p>", "br"), {"Content-Encoding: br", "Set-Cookie: s=1"}};
    if (r.path == "/moved") return {302, "text/html", "", {"Location: /report.csv", "Set-Cookie: m=2"}};
    if (r.path.starts_with("/auth")) {
      if (r.header("authorization") == "Basic dTpw") return {200, "text/csv", csv, {}};  // u:p
      return {401, "text/html", "no", {"WWW-Authenticate: Basic realm=\"r\""}};
    }
    return {404, "text/plain", "", {}};
  });
  const std::string closed = "http://127.0.0.1:" + std::to_string(testsite::ClosedPort());
  struct Case {
    const char* name;
    std::string url;
    json request;        // besides the url
    json fields;         // the engine's continueRequest fields
    const char* answer;  // the Fetch method that answers
    int status;          // fulfilled: its status
    std::string body;    // fulfilled: its body
    const char* refusal;
    bool finished;
    int sends = 1;  // how often the request went out
  };
  const json browserHeaders = {{"User-Agent", "UA/1"}, {"Accept", "text/html"}, {"Accept-Encoding", "gzip, zstd"},
                               {"Host", "wrong"}};
  const Case cases[] = {
      {"a whole report", server.url("/report.csv"), {{"method", "GET"}, {"headers", browserHeaders}},
       {{"interceptResponse", true}}, "Fetch.fulfillRequest", 200, "[" + csv + " 200]", "", true},
      {"a report whose gzip stream stops", server.url("/cut.csv"), {{"method", "GET"}, {"headers", browserHeaders}},
       {{"interceptResponse", true}}, "Fetch.failRequest", 0, "",
       "capture refused: its answer was cut off: its gzip stream stops before its end", true},
      {"a page, decoded", server.url("/page"), {{"method", "GET"}, {"headers", browserHeaders}},
       {{"interceptResponse", true}}, "Fetch.fulfillRequest", 404, "<p>x</p>", "", true},
      {"a redirect", server.url("/moved"), {{"method", "GET"}, {"headers", browserHeaders}},
       {{"interceptResponse", true}}, "Fetch.fulfillRequest", 302, "", "", false},
      {"the program's POST", server.url("/report.csv"), {{"method", "GET"}, {"headers", browserHeaders}},
       {{"interceptResponse", true}, {"method", "POST"}, {"postData", "YT0x"},
        {"headers", json::array({{{"name", "User-Agent"}, {"value", "UA/1"}}, {{"name", "X-A"}, {"value", "1"}},
                                 {{"name", "Accept-Language"}, {"value", "en-US"}}})}},
       "Fetch.fulfillRequest", 200, "[" + csv + " 200]", "", true},
      {"a form's POST", server.url("/report.csv"),
       {{"method", "POST"}, {"headers", browserHeaders}, {"hasPostData", true},
        {"postDataEntries", json::array({{{"bytes", "YT0x"}}, {{"bytes", "JmI9Mg=="}}})}},
       {{"interceptResponse", true}}, "Fetch.fulfillRequest", 200, "[" + csv + " 200]", "", true},
      {"a challenge without the account's login: the page it came with", server.url("/auth"),
       {{"method", "GET"}, {"headers", browserHeaders}}, {{"interceptResponse", true}}, "Fetch.fulfillRequest", 401,
       "no", "", true},
      {"a challenge of the account's host: answered with its login, as the browser does", server.url("/auth?login"),
       {{"method", "GET"}, {"headers", browserHeaders}}, {{"interceptResponse", true}}, "Fetch.fulfillRequest", 200,
       "[" + csv + " 200]", "", true, 2},
      {"then the login goes at once", server.url("/auth?login&again"), {{"method", "GET"}, {"headers", browserHeaders}},
       {{"interceptResponse", true}}, "Fetch.fulfillRequest", 200, "[" + csv + " 200]", "", true, 1},
      {"no connection: failed as the browser fails it", closed + "/x.csv",
       {{"method", "GET"}, {"headers", browserHeaders}}, {{"interceptResponse", true}}, "Fetch.failRequest", 0, "", "",
       true},
      {"a body the browser kept", server.url("/report.csv"), {{"method", "POST"}, {"hasPostData", true}},
       {{"interceptResponse", true}}, "Fetch.continueRequest", 0, "", "", false},
  };
  AuthCredentials auth("", "", false);
  auth.SetSiteHosts({"127.0.0.1"});
  auth.SetSiteLogin("u", "p");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t hitsBefore = server.hits().size();
    browsertest::FakePeer peer;
    std::string refused;
    bool finished = false;
    std::promise<void> handled;
    browser::CdpClient client(peer.clientRead(), peer.clientWrite(), browser::CdpClient::Options{});
    client.SetPauseHandler([&](FetchPause pause) {
      browser::CapturedDocument how;
      if (c.url.find("?login") != std::string::npos) how.auth = &auth;
      how.acceptLanguage = browser::AcceptLanguageOf("de-CH,de,en");
      how.captures = [](std::string_view type) { return type == "text/csv"; };
      how.convert = [](std::string body, int status, std::string_view) {
        return "[" + body + " " + std::to_string(status) + "]";
      };
      how.log = [](const std::string&) {};
      how.refused = [&](const std::string& text) { refused = text; };
      how.finished = [&] { finished = true; };
      browser::FetchCapturedDocument(
          pause, c.fields,
          [&](std::string_view method, json params) -> json {
            EXPECT_EQ(method, "Network.getCookies");
            EXPECT_EQ(params["urls"][0], c.url);
            return {{"cookies", json::array({{{"name", "a"}, {"value", "1"}}, {{"name", "b"}, {"value", "2"}}})}};
          },
          how);
      handled.set_value();
    });
    json request = c.request;
    request["url"] = c.url;
    peer.Event("Fetch.requestPaused", {{"requestId", "r1"}, {"request", request}, {"resourceType", "Document"}}, "S");
    const json answer = peer.Expect(c.answer)["params"];
    handled.get_future().wait();
    EXPECT_EQ(finished, c.finished);
    EXPECT_EQ(refused.rfind(c.refusal, 0), 0u) << refused;
    if (std::string(c.answer) == "Fetch.continueRequest") {
      // Handed to the browser as the engine would have sent it, its answer intercepted.
      json fields = c.fields;
      fields["requestId"] = "r1";
      EXPECT_EQ(answer, fields);
      continue;
    }
    if (c.url.starts_with(closed)) {
      EXPECT_EQ(answer["errorReason"], "ConnectionRefused");
      EXPECT_EQ(server.hits().size(), hitsBefore);
      continue;
    }
    // The one request, as the browser would send it (a challenge answered: twice, as
    // the browser sends it).
    const std::vector<browsertest::MiniRequest> hits = server.hits();
    ASSERT_EQ(hits.size(), hitsBefore + c.sends);
    const browsertest::MiniRequest& hit = hits.back();
    EXPECT_EQ(hit.header("cookie"), "a=1; b=2");
    EXPECT_EQ(hit.header("user-agent"), "UA/1");
    EXPECT_EQ(hit.header("accept-encoding"), "gzip, deflate, br, zstd");
    EXPECT_EQ(hit.header("sec-fetch-mode"), "navigate");
    // The browser's languages as it sends them, unless the request names its own.
    EXPECT_EQ(hit.header("accept-language"), c.fields.contains("method") ? "en-US" : "de-CH,de;q=0.9,en;q=0.8");
    EXPECT_EQ(hit.header("host"), "127.0.0.1:" + std::to_string(server.port()));
    if (c.fields.contains("method")) {
      EXPECT_EQ(hit.method, "POST");
      EXPECT_EQ(hit.body, "a=1");
      EXPECT_EQ(hit.header("x-a"), "1");
      EXPECT_EQ(hit.header("accept"), "*/*") << "the program's headers in place of the browser's";
    } else if (c.request["method"] == "POST") {
      EXPECT_EQ(hit.body, "a=1&b=2");
    } else {
      EXPECT_EQ(hit.method, "GET");
      EXPECT_EQ(hit.header("accept"), "text/html");
    }
    if (std::string(c.answer) == "Fetch.failRequest") {
      EXPECT_EQ(answer["errorReason"], "Failed");
      continue;
    }
    EXPECT_EQ(answer["responseCode"], c.status);
    EXPECT_EQ(Base64DecodeToString(answer["body"].get<std::string>()), c.body);
    const json& headers = answer["responseHeaders"];
    EXPECT_EQ(browser::HeaderValue(headers, "content-encoding"), "") << "the body is decoded";
    if (c.status == 404) {
      EXPECT_EQ(browser::HeaderValue(headers, "content-type"), "text/html");
      EXPECT_EQ(browser::HeaderValue(headers, "set-cookie"), "s=1");
    }
    if (c.status == 302) {
      EXPECT_EQ(browser::HeaderValue(headers, "location"), "/report.csv");
      EXPECT_EQ(browser::HeaderValue(headers, "set-cookie"), "m=2");
    }
  }
}

// One paused document request through FetchCapturedDocument against a real server:
// the Fetch method that answered it, its parameters and what `refused` got.
struct FetchOutcome {
  std::string method;
  json params;
  std::string refused;
};
FetchOutcome FetchThroughClient(const std::string& url, const json& request, const std::string& frameId,
                                std::chrono::milliseconds loadTimeout, bool capturesCsv = true,
                                const char* resourceType = "Document") {
  browsertest::FakePeer peer;
  FetchOutcome out;
  std::promise<void> handled;
  browser::CdpClient client(peer.clientRead(), peer.clientWrite(), browser::CdpClient::Options{});
  client.SetPauseHandler([&](FetchPause pause) {
    browser::CapturedDocument how;
    how.acceptLanguage = "en-US,en;q=0.9";
    how.mainFrameId = "main";
    how.loadTimeout = loadTimeout;
    how.captures = [capturesCsv](std::string_view type) { return capturesCsv && type.starts_with("text/csv"); };
    how.convert = [](std::string body, int, std::string_view) { return "[" + body + "]"; };
    how.log = [](const std::string&) {};
    how.refused = [&](const std::string& text) { out.refused = text; };
    browser::FetchCapturedDocument(
        pause, json{{"interceptResponse", true}},
        [](std::string_view, json) -> json {
          return {{"cookies", json::array({{{"name", "a"}, {"value", "1"}}})}};
        },
        how);
    handled.set_value();
  });
  json r = request;
  r["url"] = url;
  peer.Event("Fetch.requestPaused", {{"requestId", "r1"}, {"request", r}, {"resourceType", resourceType}, {"frameId", frameId}},
             "S");
  const json message = *peer.Next();
  out.method = message.value("method", "");
  out.params = message["params"];
  handled.get_future().wait();
  return out;
}

// Every answer the program's client reads is checked as the browser checks it before
// any of it is shown, whatever its type: a report page (not captured) that came cut or
// malformed fails its load with the browser's own error, a captured one is refused in
// words; one that came whole is shown, however slowly it came within the load time-out.
TEST(FetchCapturedDocument, EveryAnswerIsCheckedAsTheBrowserChecksIt) {
  testsite::RawSite site;
  site.start();
  const json get = {{"method", "GET"}, {"headers", {{"User-Agent", "UA/1"}}}};
  struct Case {
    const char* path;
    const char* refusal;  // what `refused` got, up to the address; "" for none
    const char* reason;   // failRequest's reason; "" when fulfilled
    bool capturesCsv = true;
    std::chrono::milliseconds loadTimeout = 20s;
  };
  const Case cases[] = {
      {"/coded.csv?coding=identity&body=whole&send=open&type=html", "net::ERR_INCOMPLETE_CHUNKED_ENCODING ", "Failed"},
      {"/coded.csv?coding=identity&body=whole&send=open",
       "capture refused: its answer was cut off before its last chunk", "Failed"},
      {"/coded.csv?coding=identity&body=rowend&send=twolengths&type=html",
       "net::ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH ", "Failed"},
      {"/coded.csv?coding=identity&body=rowend&send=twolengths",
       "capture refused: its answer has two different lengths", "Failed"},
      {"/coded.csv?coding=identity&body=whole&send=cut&type=html", "net::ERR_CONTENT_LENGTH_MISMATCH ", "Failed"},
      {"/coded.csv?coding=gzip&body=rowend&send=length&type=html", "net::ERR_CONTENT_DECODING_FAILED ", "Failed"},
      {"/coded.csv?coding=zstd&body=rowend&send=length&type=html", "net::ERR_CONTENT_DECODING_FAILED ", "Failed"},
      {"/coded.csv?coding=zstd&body=rowend&send=length",
       "capture refused: its answer was cut off: its zstd stream stops before its end", "Failed"},
      {"/manyheaders", "net::ERR_RESPONSE_HEADERS_TOO_BIG ", "Failed"},
      {"/longheader", "net::ERR_RESPONSE_HEADERS_TOO_BIG ", "Failed"},
      {"/inflating.csv?gib=1", "capture refused: the answer is larger than 64 MiB", "Failed", false},
      // whole: shown
      {"/coded.csv?coding=zstd&body=whole&send=chunked&type=html", "", ""},
      {"/coded.csv?coding=br&body=whole&send=length", "", ""},
      {"/dribble.csv?ms=150", "", ""},
      // not whole within the load time-out
      {"/dribble.csv?ms=400", "capture refused: its answer did not come to an end within the load time-out (3 s, ",
       "Failed", true, 3s},
      {"/dribbleheaders?ms=400", "", "TimedOut", true, 3s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const FetchOutcome o = FetchThroughClient(site.url(c.path), get, "main", c.loadTimeout, c.capturesCsv);
    if (*c.reason) {
      EXPECT_EQ(o.method, "Fetch.failRequest");
      EXPECT_EQ(o.params.value("errorReason", ""), c.reason);
    } else {
      EXPECT_EQ(o.method, "Fetch.fulfillRequest");
      EXPECT_EQ(o.params.value("responseCode", 0), 200);
      const std::string body = Base64DecodeToString(o.params.value("body", "")).value_or("");
      if (std::string(c.path).find("type=html") != std::string::npos) {
        EXPECT_NE(body.find("</table></body></html>"), std::string::npos) << "decoded whole";
      } else {
        EXPECT_TRUE(body.starts_with("[Date,")) << body.substr(0, 40);
      }
    }
    EXPECT_EQ(o.refused.rfind(c.refusal, 0), 0u) << o.refused;
    if (*c.refusal) EXPECT_NE(o.refused.find(site.url("/")), std::string::npos) << "names the address";
  }
  EXPECT_EQ(site.requests().size(), std::size(cases)) << "each request went out once";
}

// The request the browser would send for a navigation: its headers in its order, the
// fetch metadata its network layer adds (a navigation the program started; a frame
// from a page of the same origin; a page script's fetch from another site) and the
// codings it reads.
TEST(FetchCapturedDocument, SendsTheBrowsersHeadersInItsOrder) {
  testsite::RawSite site;
  site.start();
  // DevTools gives the headers as an object: their order is not the browser's.
  const json request = {{"method", "GET"},
                        {"headers",
                         {{"User-Agent", "UA/1"},
                          {"Accept", "text/html"},
                          {"Upgrade-Insecure-Requests", "1"},
                          {"sec-ch-ua", "\"Chromium\";v=\"156\""},
                          {"sec-ch-ua-mobile", "?0"},
                          {"sec-ch-ua-platform", "\"Linux\""},
                          {"X-Page", "1"}}}};
  const std::string host = "127.0.0.1:" + std::to_string(site.port());
  const std::string common = "Host: " + host +
                             "\r\nConnection: keep-alive\r\nsec-ch-ua: \"Chromium\";v=\"156\"\r\nsec-ch-ua-mobile: "
                             "?0\r\nsec-ch-ua-platform: \"Linux\"\r\nUpgrade-Insecure-Requests: 1\r\nUser-Agent: "
                             "UA/1\r\nAccept: text/html\r\nX-Page: 1\r\n";
  FetchThroughClient(site.url("/dribble.csv?ms=1"), request, "main", 20s);
  EXPECT_EQ(site.heads().back(), "GET /dribble.csv?ms=1 HTTP/1.1\r\n" + common +
                                     "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-User: "
                                     "?1\r\nSec-Fetch-Dest: document\r\nAccept-Encoding: gzip, deflate, br, "
                                     "zstd\r\nAccept-Language: en-US,en;q=0.9\r\nCookie: a=1");
  json framed = request;
  framed["headers"]["Referer"] = site.url("/page");
  FetchThroughClient(site.url("/dribble.csv?ms=2"), framed, "child", 20s);
  EXPECT_EQ(site.heads().back(), "GET /dribble.csv?ms=2 HTTP/1.1\r\n" + common +
                                     "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: "
                                     "iframe\r\nReferer: " + site.url("/page") +
                                     "\r\nAccept-Encoding: gzip, deflate, br, zstd\r\nAccept-Language: "
                                     "en-US,en;q=0.9\r\nCookie: a=1");
  const json fetched = {{"method", "GET"},
                        {"headers",
                         {{"User-Agent", "UA/1"},
                          {"Accept", "*/*"},
                          {"Origin", "http://other.example"},
                          {"Referer", "http://other.example/page"}}}};
  FetchThroughClient(site.url("/dribble.csv?ms=3"), fetched, "main", 20s, true, "Fetch");
  EXPECT_EQ(site.heads().back(), "GET /dribble.csv?ms=3 HTTP/1.1\r\nHost: " + host +
                                     "\r\nConnection: keep-alive\r\nOrigin: http://other.example\r\nUser-Agent: "
                                     "UA/1\r\nAccept: */*\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: "
                                     "cors\r\nSec-Fetch-Dest: empty\r\nReferer: http://other.example/page\r\n"
                                     "Accept-Encoding: gzip, deflate, br, zstd\r\nAccept-Language: "
                                     "en-US,en;q=0.9\r\nCookie: a=1");
}

// A proxy that asks for Digest or NTLM: the program's client answers it with the
// proxy's credentials, as the browser does, and the report goes out once, checked.
TEST(FetchCapturedDocument, AProxyThatAsksForDigestOrNtlmIsAnswered) {
  using Challenge = testsite::ForwardProxy::Challenge;
  for (const Challenge challenge : {Challenge::Digest, Challenge::Ntlm}) {
    SCOPED_TRACE(challenge == Challenge::Digest ? "Digest" : "NTLM");
    testsite::RawSite site;
    site.start();
    testsite::ForwardProxy proxy("pu", "pp", challenge);
    proxy.start();
    browsertest::FakePeer peer;
    std::string refused;
    std::promise<void> handled;
    browser::CdpClient client(peer.clientRead(), peer.clientWrite(), browser::CdpClient::Options{});
    client.SetPauseHandler([&](FetchPause pause) {
      browser::CapturedDocument how;
      how.net.proxyHost = "127.0.0.1";
      how.net.proxyPort = proxy.port();
      how.net.proxyUser = "pu";
      how.net.proxyPassword = "pp";
      how.captures = [](std::string_view type) { return type.starts_with("text/csv"); };
      how.convert = [](std::string body, int, std::string_view) { return "[" + body + "]"; };
      how.log = [](const std::string&) {};
      how.refused = [&](const std::string& text) { refused = text; };
      browser::FetchCapturedDocument(pause, json{{"interceptResponse", true}},
                                     [](std::string_view, json) -> json { return {{"cookies", json::array()}}; },
                                     how);
      handled.set_value();
    });
    peer.Event("Fetch.requestPaused",
               {{"requestId", "r1"},
                {"request", {{"url", site.url("/coded.csv?coding=gzip&body=whole&send=length")}, {"method", "GET"}}},
                {"resourceType", "Document"}},
               "S");
    const json answer = peer.Expect("Fetch.fulfillRequest")["params"];
    handled.get_future().wait();
    EXPECT_EQ(refused, "");
    EXPECT_EQ(answer["responseCode"], 200);
    EXPECT_GE(proxy.challenges(), 1);
    int accepted = 0;
    for (const auto& h : proxy.hits()) accepted += h.accepted;
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(site.requests().size(), 1u) << "the report went out once";
  }
}

// A document whose server never answers ends with its load time-out (2 s here) as the
// browser's own time-out does: the request fails, timed out, and the log says there was
// no answer; it is never handed to the browser to be sent again.
TEST(FetchCapturedDocument, AnAddressThatNeverAnswersEndsAtTheLoadTimeOut) {
  testsite::RawSite raw;
  raw.start();
  const std::string url = raw.url("/silent");
  browsertest::FakePeer peer;
  std::string logged;
  bool finished = false;
  std::promise<void> handled;
  browser::CdpClient client(peer.clientRead(), peer.clientWrite(), browser::CdpClient::Options{});
  client.SetPauseHandler([&](FetchPause pause) {
    browser::CapturedDocument how;
    how.loadTimeout = 2s;
    how.captures = [](std::string_view) { return true; };
    how.convert = [](std::string body, int, std::string_view) { return body; };
    how.log = [&](const std::string& line) { logged = line; };
    how.refused = [](const std::string&) { ADD_FAILURE() << "refused"; };
    how.finished = [&] { finished = true; };
    browser::FetchCapturedDocument(
        pause, {{"interceptResponse", true}}, [](std::string_view, json) -> json { return {{"cookies", json::array()}}; },
        how);
    handled.set_value();
  });
  peer.Event("Fetch.requestPaused",
             {{"requestId", "r1"}, {"request", {{"url", url}, {"method", "GET"}}}, {"resourceType", "Document"}}, "S");
  EXPECT_EQ(peer.Expect("Fetch.failRequest")["params"]["errorReason"], "TimedOut");
  handled.get_future().wait();
  EXPECT_TRUE(finished);
  EXPECT_EQ(logged.rfind("no answer: ", 0), 0u) << logged;
  EXPECT_TRUE(logged.ends_with("(" + url + ")")) << logged;
  EXPECT_EQ(raw.requests().size(), 1u);
}

// The browser's Accept-Language: its languages, each after the first 0.1 lighter.

// The browser's Accept-Language: its languages, each after the first 0.1 lighter.
TEST(FetchCapturedDocument, TheBrowsersLanguagesAsItSendsThem) {
  EXPECT_EQ(browser::AcceptLanguageOf("en-US,en"), "en-US,en;q=0.9");
  EXPECT_EQ(browser::AcceptLanguageOf("a,b,c,d,e,f,g,h,i,j,k,l"),
            "a,b;q=0.9,c;q=0.8,d;q=0.7,e;q=0.6,f;q=0.5,g;q=0.4,h;q=0.3,i;q=0.2,j;q=0.1,k;q=0.1,l;q=0.1");
  EXPECT_EQ(browser::AcceptLanguageOf(""), "");
}

TEST(PendingRequests, KnownByRequestIdAcrossSessionsRedirectsDocumentsAndDetaches) {
  PendingRequests pending;
  const auto sent = [&](const std::string& id, const std::string& session, const std::string& url,
                        const std::string& frame, const std::string& loader, const std::string& type) {
    pending.Apply(CdpEvent{"Network.requestWillBeSent",
                           {{"requestId", id}, {"request", {{"url", url}}}, {"frameId", frame},
                            {"loaderId", loader}, {"type", type}},
                           session});
  };
  const auto ended = [&](const std::string& id, const std::string& session) {
    return pending.Apply(CdpEvent{"Network.loadingFinished", {{"requestId", id}}, session});
  };
  // A cross-origin frame's document starts in the page's session and ends in the frame's.
  sent("d1", "page", "http://other.test/frame", "child", "L1", "Document");
  pending.Apply(CdpEvent{"Network.responseReceived",
                         {{"requestId", "d1"}, {"response", {{"status", 503}, {"statusText", "Busy"}}}}, "frame"});
  const auto doc = ended("d1", "frame");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->document);
  EXPECT_EQ(doc->status, 503) << "the response's status stays with the request for its error page";
  EXPECT_EQ(doc->statusText, "Busy");
  EXPECT_EQ(pending.Count(), 0u);

  sent("r1", "page", "http://a.test/1", "main", "L2", "Script");
  sent("r1", "page", "http://a.test/2", "main", "L2", "Script");  // redirected
  sent("r2", "frame", "http://b.test/x", "child", "L3", "XHR");
  EXPECT_EQ(pending.UrlLines(), "http://a.test/2\r\nhttp://b.test/x");
  EXPECT_FALSE(ended("nope", "page"));

  pending.Apply(CdpEvent{"Page.frameNavigated", {{"frame", {{"id", "main"}, {"loaderId", "L9"}}}}, "page"});
  EXPECT_EQ(pending.UrlLines(), "http://b.test/x") << "a new document ends its frame's earlier requests";
  pending.Apply(CdpEvent{"Target.detachedFromTarget", {{"sessionId", "frame"}}, {}});
  EXPECT_EQ(pending.Count(), 0u);
}

// What went wrong with what a frame's document fetched: its own answer of an HTTP error
// status, and the requests of its content that the browser failed (scripts and their
// fetches; not those stopped or blocked, nor an image), a refused capture in its own
// words, however the browser then fails it; a new document
// of the frame starts afresh, a redirect of its request does not. The steps' frame is
// asked first, then the top document.
TEST(PendingRequests, WhatWentWrongWithWhatAFramesDocumentFetched) {
  PendingRequests pending;
  const auto sent = [&](const std::string& id, const std::string& url, const std::string& frame,
                        const std::string& type, bool redirect = false) {
    json p = {{"requestId", id}, {"request", {{"url", url}}}, {"frameId", frame}, {"loaderId", "L"}, {"type", type}};
    if (redirect) p["redirectResponse"] = {{"status", 302}};
    pending.Apply(CdpEvent{"Network.requestWillBeSent", p, "S"});
  };
  const auto answered = [&](const std::string& id, int status, const std::string& text) {
    pending.Apply(CdpEvent{"Network.responseReceived",
                           {{"requestId", id}, {"response", {{"status", status}, {"statusText", text}}}}, "S"});
  };
  const auto failed = [&](const std::string& id, const std::string& error) {
    pending.Apply(CdpEvent{"Network.loadingFailed", {{"requestId", id}, {"errorText", error}}, "S"});
  };
  using Failed = std::vector<std::pair<std::string, std::string>>;

  sent("d1", "http://h/report", "main", "Document");
  sent("d1", "http://h/report2", "main", "Document", true);
  answered("d1", 403, "Forbidden");
  pending.Apply(CdpEvent{"Network.loadingFinished", {{"requestId", "d1"}}, "S"});
  sent("x1", "http://h/a.csv", "main", "XHR");
  sent("x2", "http://h/b.csv", "main", "Fetch");
  sent("x3", "http://h/c.js", "main", "Script");
  sent("x4", "http://ads/t.js", "main", "Script");
  sent("x5", "http://h/d.csv", "main", "XHR");
  pending.NoteRefusal("main", "http://h/b.csv", "capture refused: cut (http://h/b.csv)");
  failed("x1", "net::ERR_CONNECTION_RESET");
  failed("x2", "net::ERR_FAILED");
  failed("x3", "net::ERR_ABORTED");
  failed("x4", "net::ERR_BLOCKED_BY_CLIENT");
  answered("x5", 500, "Oops");  // a request's error status is its document's business
  sent("x7", "http://h/i.png", "main", "Image");
  failed("x7", "net::ERR_CONNECTION_RESET");  // no content of the document
  PendingRequests::Trouble t = pending.TroubleOf("main");
  EXPECT_EQ(t.status, 403);
  EXPECT_EQ(t.statusText, "Forbidden");
  EXPECT_EQ(t.url, "http://h/report2");
  EXPECT_EQ(t.failed, (Failed{{"http://h/b.csv", "capture refused: cut (http://h/b.csv)"},
                              {"http://h/a.csv", "net::ERR_CONNECTION_RESET"}}));

  // A refusal noted after the browser failed the request takes its place.
  sent("x6", "http://h/e.csv", "main", "XHR");
  failed("x6", "net::ERR_FAILED");
  pending.NoteRefusal("main", "http://h/e.csv", "capture refused: late (http://h/e.csv)");
  EXPECT_EQ(pending.TroubleOf("main").failed.back(), (std::pair<std::string, std::string>{
                                                         "http://h/e.csv", "capture refused: late (http://h/e.csv)"}));

  // A frame: its own first, else the top document's.
  EXPECT_EQ(pending.TroubleOf("child", "main").status, 403);
  sent("f1", "http://h/frame", "child", "Document");
  answered("f1", 404, "");
  EXPECT_EQ(pending.TroubleOf("child", "main").status, 404);
  EXPECT_EQ(pending.TroubleOf("", "main").status, 403);

  sent("d2", "http://h/next", "main", "Document");
  t = pending.TroubleOf("main");
  EXPECT_EQ(t.status, 0) << "a new document starts afresh";
  EXPECT_TRUE(t.failed.empty());
  for (int i = 0; i < 10; ++i) {
    sent("y" + std::to_string(i), "http://h/y" + std::to_string(i), "main", "XHR");
    failed("y" + std::to_string(i), "net::ERR_CONNECTION_RESET");
  }
  EXPECT_EQ(pending.TroubleOf("main").failed.size(), PendingRequests::kTroubles);
}

}  // namespace

// With more threads than one, a task that never ends holds no other: each finds a
// thread of its own, and the stop ends them all.
TEST(TaskWorker, ASlowTaskHoldsNoOther) {
  browser::TaskWorker worker([](const std::exception&) {}, 4);
  std::promise<void> ran;
  std::atomic<bool> held{false};
  worker.Post([&] {
    held = true;
    while (!browser::TaskWorker::StoppingOnThisThread()) std::this_thread::sleep_for(1ms);
  });
  worker.Post([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
  worker.Stop();
  EXPECT_TRUE(held);
}
