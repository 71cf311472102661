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
#include "tests/browser/FakePeer.h"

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
// address, the request failed and the stream closed; so is one the browser's record
// shows cut, however its stream ended. A body whose stream cannot be taken (no body)
// converts as empty; a failure after the stream was taken fails the request, as it
// cannot go on as it came.
TEST(FulfillCapture, ReadsTheBodyAsAStreamAndRefusesPastTheLimit) {
  constexpr std::size_t kPiece = std::size_t(16) << 20;
  struct Case {
    const char* name;
    std::string contentLength;  // "" none
    int pieces;                 // IO.read pieces the stream has (the last one ends it); -1: no stream
    bool pageTooLarge;          // the converter refuses
    std::optional<browser::CdpError::Kind> readFails;  // how the first IO.read fails
    const char* cut;            // why the browser's record shows it cut; "" whole
    const char* answer;         // the Fetch method that answers the request
    const char* refusal;        // "" none
    int reads;                  // how many IO.read calls were made
    const char* page;           // the fulfilled page's Base64
  };
  const Case cases[] = {
      {"converted from two pieces", "", 2, false, {}, "", "Fetch.fulfillRequest", "", 2,
       "PHA+YSxiIDIwNDwvcD4="},  // "<p>a,b 204</p>"
      {"no body", "", -1, false, {}, "", "Fetch.fulfillRequest", "", 0, "PHA+IDIwNDwvcD4="},  // "<p> 204</p>"
      {"announced too large", "67108865", 2, false, {}, "", "Fetch.failRequest",
       "capture refused: the answer is larger than 64 MiB (http://h/x.csv)", 0, ""},
      {"decoded past the limit", "20000", 100, false, {}, "", "Fetch.failRequest",
       "capture refused: the answer is larger than 64 MiB (http://h/x.csv)", 5, ""},
      {"its page too large", "3", 2, true, {}, "", "Fetch.failRequest",
       "capture refused: its page would be larger than 64 MiB (http://h/x.csv)", 2, ""},
      // The stream just ends where the answer was cut off; the browser's record shows it.
      {"cut off before its announced length", "9", 2, false, {},
       "its answer was cut off after 3 of the 9 bytes it announced", "Fetch.failRequest",
       "capture refused: its answer was cut off after 3 of the 9 bytes it announced (http://h/x.csv)", 2, ""},
      {"its read fails where it was cut", "9", 2, false, browser::CdpError::Kind::Reply,
       "its answer was cut off before its last chunk (0 bytes came)", "Fetch.failRequest",
       "capture refused: its answer was cut off before its last chunk (0 bytes came) (http://h/x.csv)", 1, ""},
      {"its read fails, the record whole", "", 2, false, browser::CdpError::Kind::Reply, "", "Fetch.failRequest",
       "capture refused: its answer could not be read (the read failed) (http://h/x.csv)", 1, ""},
      {"no body whatever its length says", "9", -1, false, {}, "", "Fetch.fulfillRequest", "", 0,
       "PHA+IDIwNDwvcD4="},
      // A body that never ends (a site that trickles it) is refused with the time-out.
      {"the read times out", "", 2, false, browser::CdpError::Kind::Timeout, "", "Fetch.failRequest",
       "capture refused: its answer did not come to an end in time (DevTools call timed out: IO.read) "
       "(http://h/x.csv)", 1, ""},
      {"the browser goes", "", 2, false, browser::CdpError::Kind::Closed, "", "Fetch.failRequest", "", 1, ""},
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
        throw browser::CdpError(*c.readFails, *c.readFails == browser::CdpError::Kind::Timeout ? "DevTools call timed out: IO.read"
                                              : *c.readFails == browser::CdpError::Kind::Reply ? "the read failed"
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
            [](const std::string&) {}, [&](const std::string& text) { refused = text; },
            [&]() -> std::optional<std::string> {
              if (*c.cut == '\0') return std::nullopt;
              return std::string(c.cut);
            });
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
          [](std::string body, int, std::string_view) { return body; }, [](const std::string&) {}, [](const std::string&) {},
          []() -> std::optional<std::string> { return std::nullopt; });
    });
  });
  peer.Event("Fetch.requestPaused", {{"requestId", "r1"}, {"request", {{"url", "http://h/x.csv"}}},
                                     {"responseStatusCode", 200}, {"responseHeaders", json::array()}}, "S");
  EXPECT_EQ(peer.Expect("Fetch.failRequest")["params"]["errorReason"], "Aborted");
  stop.get();
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(closed);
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
  EXPECT_EQ(pending.UnfinishedRead(), "") << "a script file is no answer the page reads";
  sent("d2", "page", "http://a.test/page", "main", "L2", "Document");
  EXPECT_EQ(pending.UnfinishedRead(), "http://a.test/page");
  sent("r2", "frame", "http://b.test/x", "child", "L3", "XHR");
  EXPECT_EQ(pending.UnfinishedRead(), "http://b.test/x") << "the script's request the document waits for";
  ended("d2", "page");
  EXPECT_EQ(pending.UrlLines(), "http://a.test/2\r\nhttp://b.test/x");
  EXPECT_FALSE(ended("nope", "page"));

  pending.Apply(CdpEvent{"Page.frameNavigated", {{"frame", {{"id", "main"}, {"loaderId", "L9"}}}}, "page"});
  EXPECT_EQ(pending.UrlLines(), "http://b.test/x") << "a new document ends its frame's earlier requests";
  pending.Apply(CdpEvent{"Target.detachedFromTarget", {{"sessionId", "frame"}}, {}});
  EXPECT_EQ(pending.Count(), 0u);
}

// What went wrong with what a frame's document fetched: its own answer of an HTTP error
// status, and the requests of its content that the browser failed (scripts and their
// fetches; not those stopped or blocked, nor an image) or the site refused (a script's
// request answered with an error status), a refused capture in its own words, however
// the browser then fails it; a new document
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
  answered("x5", 500, "Oops");  // what the page's script got is not the site's answer
  sent("x7", "http://h/i.png", "main", "Image");
  failed("x7", "net::ERR_CONNECTION_RESET");  // no content of the document
  PendingRequests::Trouble t = pending.TroubleOf("main");
  EXPECT_EQ(t.status, 403);
  EXPECT_EQ(t.statusText, "Forbidden");
  EXPECT_EQ(t.url, "http://h/report2");
  EXPECT_EQ(t.failed, (Failed{{"http://h/b.csv", "capture refused: cut (http://h/b.csv)"},
                              {"http://h/a.csv", "net::ERR_CONNECTION_RESET"},
                              {"http://h/d.csv", "HTTP 500 Oops"}}));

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
