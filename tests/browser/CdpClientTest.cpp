#include "browser/CdpClient.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/CdpTransport.h"
#include "browser/FetchPause.h"
#include "browser/TaskWorker.h"
#include "tests/browser/FakePeer.h"

namespace {

using browser::CdpClient;
using browser::CdpError;
using browser::CdpEvent;
using browser::CdpReply;
using browser::FetchPause;
using browsertest::FakePeer;
using nlohmann::json;
using namespace std::chrono_literals;

class CdpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(); }

  void Make(std::chrono::milliseconds defaultTimeout = 30s) {
    CdpClient::Options options;
    options.defaultTimeout = defaultTimeout;
    options.log = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      log_.emplace_back(line);
    };
    options.trafficLog = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      traffic_.emplace_back(line);
    };
    client_ = std::make_unique<CdpClient>(peer_.clientRead(), peer_.clientWrite(), options);
  }

  // Runs a call on another thread, as the job thread would.
  std::future<json> CallAsync(std::string method, json params = json::object(),
                              std::string session = {}, std::chrono::milliseconds timeout = 0ms) {
    return std::async(std::launch::async, [=, this] {
      return client_->Call(method, params, session, timeout);
    });
  }

  // Runs on the dispatch thread after everything queued so far, then posts a marker:
  // whatever the peer reads before the marker was sent before that point.
  void PostMarker() {
    client_->Enqueue([this] { client_->Post("Test.marker"); });
  }

  bool LogContains(const std::string& text) {
    std::lock_guard lock(mutex_);
    for (const auto& line : log_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> Traffic() {
    std::lock_guard lock(mutex_);
    return traffic_;
  }

  // The logs outlive the client: its threads write them until it is destroyed. The
  // client in turn outlives each test body, so a promise that a handler sets is shared
  // with the handler: the dispatch thread may still be inside set_value when the body
  // that waited for it ends.
  std::mutex mutex_;
  std::vector<std::string> log_;
  std::vector<std::string> traffic_;
  FakePeer peer_;
  std::unique_ptr<CdpClient> client_;
};

TEST_F(CdpClientTest, CallCarriesIdMethodParamsAndSession) {
  auto inSession = CallAsync("Page.navigate", {{"url", "about:blank"}}, "S1");
  const json sent = peer_.Expect("Page.navigate");
  EXPECT_TRUE(sent["id"].is_number_integer());
  EXPECT_EQ(sent["params"], json({{"url", "about:blank"}}));
  EXPECT_EQ(sent["sessionId"], "S1");
  peer_.Reply(sent["id"], {{"frameId", "F1"}});
  EXPECT_EQ(inSession.get(), json({{"frameId", "F1"}}));

  auto browserLevel = CallAsync("Browser.getVersion");
  const json second = peer_.Expect("Browser.getVersion");
  EXPECT_FALSE(second.contains("sessionId"));
  EXPECT_NE(second["id"], sent["id"]);
  peer_.Reply(second["id"], json::object());
  EXPECT_EQ(browserLevel.get(), json::object());
}

TEST_F(CdpClientTest, FramesSplitJoinedBadAndLargeMessages) {
  // A reply that arrives one byte at a time.
  auto split = CallAsync("A.split");
  const int splitId = peer_.Expect("A.split")["id"];
  const std::string bytes = json({{"id", splitId}, {"result", {{"v", "é"}}}}).dump() + '\0';
  for (char c : bytes) peer_.SendRaw(std::string(1, c));
  EXPECT_EQ(split.get(), json({{"v", "é"}}));

  // A message that is not JSON is skipped; the reply and an event in the same write
  // as it still arrive.
  auto event = std::make_shared<std::promise<std::string>>();
  client_->Subscribe("X.happened", [event](const CdpEvent& e) { event->set_value(e.params.dump()); });
  auto joined = CallAsync("A.joined");
  const int joinedId = peer_.Expect("A.joined")["id"];
  peer_.SendRaw(std::string("not json") + '\0' +
                json({{"method", "X.happened"}, {"params", {{"n", 1}}}}).dump() + '\0' +
                json({{"id", joinedId}, {"result", {{"ok", true}}}}).dump() + '\0');
  EXPECT_EQ(joined.get(), json({{"ok", true}}));
  EXPECT_EQ(event->get_future().get(), R"({"n":1})");
  EXPECT_TRUE(LogContains("not JSON"));

  // A page string with a lone surrogate, as the browser escapes it, arrives as U+FFFD;
  // a valid pair and an escaped backslash before "u" stay as they are.
  auto lone = CallAsync("A.lone");
  const int loneId = peer_.Expect("A.lone")["id"];
  peer_.SendRaw("{\"id\":" + std::to_string(loneId) +
                R"(,"result":{"v":"a\ud800b\udc00c\ud83d\ude00\\ud800"}})" + '\0');
  EXPECT_EQ(lone.get()["v"], "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xF0\x9F\x98\x80\\ud800");

  // Several megabytes in one message (a response body); on a loaded machine its way
  // through the sanitizer build may take longer than a call's default 30 s.
  auto large = CallAsync("A.large", json::object(), {}, 300s);
  const int largeId = peer_.Expect("A.large")["id"];
  const std::string body(3 * 1024 * 1024 + 7, 'x');
  std::jthread writer([&] { peer_.Reply(largeId, {{"body", body}}); });
  EXPECT_EQ(large.get()["body"].get<std::string>().size(), body.size());
}

TEST_F(CdpClientTest, ErrorRepliesAndResultCodes) {
  auto call = CallAsync("DOM.getContentQuads", {{"nodeId", 7}});
  const int id = peer_.Expect("DOM.getContentQuads")["id"];
  peer_.Send({{"id", id}, {"error", {{"code", -32000}, {"message", "Could not compute content quads."}}}});
  try {
    call.get();
    FAIL() << "no error";
  } catch (const CdpError& e) {
    EXPECT_EQ(e.kind(), CdpError::Kind::Reply);
    EXPECT_STREQ(e.what(), "Could not compute content quads.");
    EXPECT_EQ(e.protocolCode(), -32000);
  }

  struct Case {
    CdpError::Kind kind;
    int replyCode, expected;
  } cases[] = {{CdpError::Kind::Reply, -1, -1},
               {CdpError::Kind::Reply, -48, -48},
               {CdpError::Kind::Timeout, -48, -11},
               {CdpError::Kind::Closed, -1, -49}};
  for (const auto& c : cases) {
    EXPECT_EQ(browser::CdpErrorCode(CdpError(c.kind, "x"), c.replyCode), c.expected);
  }
}

TEST_F(CdpClientTest, TimedOutCallDropsItsLateReply) {
  auto slow = CallAsync("Runtime.evaluate", {{"expression", "hang()"}}, "S", 200ms);
  const int slowId = peer_.Expect("Runtime.evaluate")["id"];
  try {
    slow.get();
    FAIL() << "no time-out";
  } catch (const CdpError& e) {
    EXPECT_EQ(e.kind(), CdpError::Kind::Timeout);
  }
  // The late reply arrives before the next call's own reply; the next call must not
  // take it.
  peer_.Reply(slowId, {{"late", true}});
  auto next = CallAsync("Runtime.evaluate", {{"expression", "1"}}, "S");
  const int nextId = peer_.Expect("Runtime.evaluate")["id"];
  peer_.Reply(nextId, {{"mine", true}});
  EXPECT_EQ(next.get(), json({{"mine", true}}));
  EXPECT_TRUE(LogContains("dropped"));
}

TEST_F(CdpClientTest, ConcurrentCallsGetTheirOwnReplies) {
  constexpr int kCalls = 8;
  std::vector<std::future<json>> calls;
  for (int i = 0; i < kCalls; ++i) calls.push_back(CallAsync("T.echo", {{"n", i}}));
  std::vector<json> received;
  for (int i = 0; i < kCalls; ++i) received.push_back(peer_.Expect("T.echo"));
  // Answered in the reverse order of arrival.
  for (auto it = received.rbegin(); it != received.rend(); ++it) {
    peer_.Reply((*it)["id"], {{"n", (*it)["params"]["n"]}});
  }
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(calls[i].get()["n"], i);
}

TEST_F(CdpClientTest, BrowserGoneFailsPendingAndLaterCallsAtOnce) {
  auto closed = std::make_shared<std::promise<void>>();
  client_->SetClosedHandler([closed] { closed->set_value(); });
  auto posted = std::make_shared<std::promise<std::optional<CdpError>>>();
  client_->Post("Page.enable", json::object(), "S", [posted](const CdpReply& r) { posted->set_value(r.error); });
  // The default deadline is 30 s: a call that waited for it would end as a time-out.
  auto pending = CallAsync("Page.navigate", {{"url", "about:blank"}});
  peer_.Expect("Page.enable");
  peer_.Expect("Page.navigate");
  peer_.CloseWrite();

  try {
    pending.get();
    FAIL() << "no error";
  } catch (const CdpError& e) {
    EXPECT_EQ(e.kind(), CdpError::Kind::Closed);
  }
  const auto postedError = posted->get_future().get();
  ASSERT_TRUE(postedError.has_value());
  EXPECT_EQ(postedError->kind(), CdpError::Kind::Closed);
  closed->get_future().get();
  EXPECT_TRUE(client_->IsClosed());
  try {
    client_->Call("Browser.getVersion");
    FAIL() << "no error";
  } catch (const CdpError& e) {
    EXPECT_EQ(e.kind(), CdpError::Kind::Closed);
  }
  auto later = std::make_shared<std::promise<bool>>();
  client_->Post("Page.enable", json::object(), {}, [later](const CdpReply& r) { later->set_value(r.ok()); });
  EXPECT_FALSE(later->get_future().get());
}

// The browser drops its pipe for good on a message it cannot hold, and then reads
// nothing more: such a message is never written, and the pipe stays usable.
TEST(CdpTransport, AMessageTheBrowserCannotHoldIsNotSent) {
  FakePeer peer;
  browser::CdpTransport transport(peer.clientRead(), peer.clientWrite(), {});
  EXPECT_FALSE(transport.Send(std::string(browser::kMaxMessageBytes, 'x')));  // with its NUL, a byte too many
  EXPECT_TRUE(transport.Send(R"({"method":"A.next"})"));
  peer.Expect("A.next");  // the first message the peer sees
}

// A long "data" string (IO.read's Base64, a MiB) is taken over without the parser's
// byte-at-a-time pass: every message reads as the whole parse reads it, also when the
// long value holds escapes, when a short "data" comes first, when a lone surrogate
// stands elsewhere in it, or when it is no JSON.
TEST(CdpTransport, ALongDataStringReadsAsTheWholeParseReadsIt) {
  const std::string base64(std::size_t(1) << 20, 'Q');
  const std::string text(std::size_t(100) << 10, 'a');
  const std::string cases[] = {
      R"({"id":7,"result":{"base64Encoded":true,"data":")" + base64 + R"(","eof":false},"sessionId":"S"})",
      R"({"id":7,"result":{"base64Encoded":false,"data":")" + text + R"(\n\"quoted\")" + text + R"(","eof":true}})",
      R"({"method":"A.b","params":{"data":"short","more":{"data":")" + base64 + R"("}}})",
      R"({"id":8,"result":{"note":"lone \udc00 half","data":")" + base64 + R"("}})",
      R"({"id":9,"result":{"data":")" + base64 + R"("})",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c.substr(0, 60));
    const json whole = json::parse(browser::ReplaceLoneSurrogateEscapes(c), nullptr, false);
    const json read = browser::ParseCdpMessage(c);
    EXPECT_EQ(read.is_discarded(), whole.is_discarded());
    if (!whole.is_discarded()) {
      EXPECT_TRUE(read == whole);
    }
  }
}

// What the browser sends is bounded as what it reads is: a reply longer than that is
// dropped as it arrives, never held whole, and its call (blocking or posted) fails at
// once with the reason in words instead of waiting for its deadline; an event that long
// is dropped and logged; the messages after either arrive as usual.
TEST_F(CdpClientTest, AMessagePastTheBoundIsDroppedAndItsCallFailsInWords) {
  const std::string filler(browser::kMaxMessageBytes, 'x');
  // Writing 100 MiB may take minutes on a loaded machine: the deadline must not end the
  // call first (it would fail as a time-out, not in words).
  auto call = CallAsync("Runtime.evaluate", json::object(), {}, 8min);
  const int callId = peer_.Expect("Runtime.evaluate")["id"];
  auto posted = std::make_shared<std::promise<CdpReply>>();
  client_->Post("Page.captureSnapshot", json::object(), "S", [posted](const CdpReply& r) { posted->set_value(r); });
  const int postId = peer_.Expect("Page.captureSnapshot")["id"];
  auto after = std::make_shared<std::promise<json>>();
  client_->Subscribe("A.after", [after](const CdpEvent& e) { after->set_value(e.params); });

  peer_.SendRaw("{\"id\":" + std::to_string(callId) + ",\"result\":{\"value\":\"" + filler + "\"}}" + '\0');
  try {
    call.get();
    FAIL() << "no error";
  } catch (const CdpError& e) {
    EXPECT_EQ(e.kind(), CdpError::Kind::TooLarge);
    EXPECT_STREQ(e.what(), "the browser sent a reply larger than 100 MiB");
    EXPECT_EQ(browser::CdpErrorCode(e), -1);
  }
  peer_.SendRaw("{\"method\":\"Network.requestWillBeSent\",\"params\":{\"postData\":\"" + filler + "\"}}" + '\0');
  peer_.SendRaw("{\"id\":" + std::to_string(postId) + ",\"result\":{\"data\":\"" + filler + "\"},\"sessionId\":\"S\"}" +
                '\0');
  const CdpReply reply = posted->get_future().get();
  ASSERT_TRUE(reply.error.has_value());
  EXPECT_EQ(reply.error->kind(), CdpError::Kind::TooLarge);
  peer_.Event("A.after", {{"n", 1}});
  EXPECT_EQ(after->get_future().get(), json({{"n", 1}}));
  EXPECT_TRUE(LogContains("DevTools event Network.requestWillBeSent of " + std::to_string(filler.size() + 64) +
                          " bytes dropped: more than 100 MiB"));
  auto next = CallAsync("Browser.getVersion");
  peer_.Reply(peer_.Expect("Browser.getVersion")["id"], {{"product", "Chrome"}});
  EXPECT_EQ(next.get()["product"], "Chrome");
}

// What a page prints to its console and its uncaught exceptions reach no handler: they
// are dropped as they arrive, however large.
TEST_F(CdpClientTest, ConsoleAndExceptionEventsAreDroppedAsTheyArrive) {
  std::mutex m;
  std::vector<std::string> seen;
  std::promise<void> done;
  client_->Subscribe("", [&](const CdpEvent& e) {
    std::lock_guard lock(m);
    seen.push_back(e.method);
    if (e.method == "A.done") done.set_value();
  });
  peer_.Event("Runtime.consoleAPICalled", {{"type", "log"}, {"args", json::array({{{"value", "small"}}})}}, "S");
  peer_.Event("A.between", json::object());
  peer_.SendRaw("{\"method\":\"Runtime.consoleAPICalled\",\"params\":{\"args\":[{\"type\":\"string\",\"value\":\"" +
                std::string(20 << 20, 'x') + "\"}]},\"sessionId\":\"S\"}" + '\0');
  peer_.Event("Runtime.exceptionThrown", {{"exceptionDetails", {{"text", "Uncaught"}}}}, "S");
  peer_.Event("A.done", json::object());
  done.get_future().get();
  std::lock_guard lock(m);
  EXPECT_EQ(seen, (std::vector<std::string>{"A.between", "A.done"}));
}

// A worker's answer blocked on a browser that stopped reading ends when the worker is
// stopped, so the end of a job never waits for it; the message was cut short, so
// nothing more is written.
TEST_F(CdpClientTest, AWorkersBlockedWriteEndsWhenTheWorkerStops) {
  browser::TaskWorker worker([](const std::exception&) {});
  worker.Post([this] { client_->Post("A.big", {{"v", std::string(8 << 20, 'x')}}); });
  // Once the pipe is full the write waits (however long the message took to make).
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (!peer_.PipeFull() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(peer_.PipeFull()) << "the message never filled the pipe";
  auto stop = std::async(std::launch::async, [&] { worker.Stop(); });
  // A bound against a hang only: the stop ends the wait at once.
  const bool stopped = stop.wait_for(60s) == std::future_status::ready;
  if (!stopped) peer_.Next();  // read it, so that the test ends
  stop.get();
  EXPECT_TRUE(stopped) << "the stop waited for the browser to read";
  EXPECT_THROW(client_->Call("A.after", json::object(), {}, 1s), CdpError);
}

TEST_F(CdpClientTest, EventsRunInOrderOnOneThreadThatCannotWait) {
  std::mutex m;
  std::vector<std::string> seen;
  std::set<std::thread::id> threads;
  auto waitAttempt = std::make_shared<std::promise<std::string>>();
  auto done = std::make_shared<std::promise<void>>();
  client_->Subscribe("", [&, waitAttempt, done](const CdpEvent& e) {
    {
      std::lock_guard lock(m);
      seen.push_back(e.method + (e.session.empty() ? "" : "@" + e.session));
      threads.insert(std::this_thread::get_id());
    }
    if (e.method == "E.first") {
      try {
        client_->Call("Runtime.evaluate");
        waitAttempt->set_value("returned");
      } catch (const std::logic_error& err) {
        waitAttempt->set_value(err.what());
      }
      client_->Post("Fetch.continueRequest", {{"requestId", "r"}}, e.session);
    }
    if (e.method == "E.last") done->set_value();
  });
  client_->Post("A.posted", json::object(), {}, [&](const CdpReply&) {
    std::lock_guard lock(m);
    seen.push_back("reply");
    threads.insert(std::this_thread::get_id());
  });
  const int postedId = peer_.Expect("A.posted")["id"];

  peer_.Event("E.first", json::object(), "S1");
  for (int i = 0; i < 20; ++i) peer_.Event("E.n" + std::to_string(i), json::object());
  peer_.Reply(postedId, json::object());
  peer_.Event("E.last", json::object());
  done->get_future().get();

  EXPECT_EQ(waitAttempt->get_future().get(), "UI");
  // A handler may still send without waiting.
  EXPECT_EQ(peer_.Expect("Fetch.continueRequest")["sessionId"], "S1");
  std::vector<std::string> expected{"E.first@S1"};
  for (int i = 0; i < 20; ++i) expected.push_back("E.n" + std::to_string(i));
  expected.push_back("reply");
  expected.push_back("E.last");
  std::lock_guard lock(m);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(CdpClientTest, UnsubscribedHandlerNoLongerRuns) {
  std::atomic<int> calls{0};
  const int id = client_->Subscribe("E.x", [&](const CdpEvent&) { ++calls; });
  auto seen = std::make_shared<std::promise<void>>();
  client_->Subscribe("E.y", [seen](const CdpEvent&) { seen->set_value(); });
  peer_.Event("E.x", json::object());
  client_->Unsubscribe(id);
  const int before = calls;
  peer_.Event("E.x", json::object());
  peer_.Event("E.y", json::object());
  seen->get_future().get();
  EXPECT_EQ(calls, before);
}

// Every pause is answered exactly once, whatever its handler does.
TEST_F(CdpClientTest, PauseWithoutHandlerIsContinued) {
  peer_.Event("Fetch.requestPaused", {{"requestId", "r1"}, {"request", {{"url", "http://a/"}}}}, "S1");
  const json answer = peer_.Expect("Fetch.continueRequest");
  EXPECT_EQ(answer["params"], json({{"requestId", "r1"}}));
  EXPECT_EQ(answer["sessionId"], "S1");
}

TEST_F(CdpClientTest, PauseHandlerThatThrowsOrForgets) {
  std::atomic<int> n{0};
  client_->SetPauseHandler([&](FetchPause pause) {
    if (++n == 1) throw std::runtime_error("handler bug");
    (void)pause;  // forgets
  });
  peer_.Event("Fetch.requestPaused", {{"requestId", "r1"}}, "S");
  EXPECT_EQ(peer_.Expect("Fetch.continueRequest")["params"]["requestId"], "r1");
  peer_.Event("Fetch.requestPaused", {{"requestId", "r2"}}, "S");
  EXPECT_EQ(peer_.Expect("Fetch.continueRequest")["params"]["requestId"], "r2");
  peer_.Event("Fetch.authRequired", {{"requestId", "a1"}, {"authChallenge", {{"source", "Server"}}}}, "S");
  const json auth = peer_.Expect("Fetch.continueWithAuth");
  EXPECT_EQ(auth["params"]["requestId"], "a1");
  EXPECT_EQ(auth["params"]["authChallengeResponse"]["response"], "CancelAuth");
  EXPECT_TRUE(LogContains("handler bug"));
}

TEST_F(CdpClientTest, AnsweredPauseGetsNoSecondAnswer) {
  std::promise<std::string> second;
  client_->SetPauseHandler([&](FetchPause pause) {
    EXPECT_FALSE(pause.isResponse());
    pause.Fail("BlockedByClient");
    try {
      pause.Continue();
      second.set_value("sent");
    } catch (const std::logic_error&) {
      second.set_value("refused");
    }
  });
  peer_.Event("Fetch.requestPaused", {{"requestId", "r1"}}, "S");
  const json answer = peer_.Expect("Fetch.failRequest");
  EXPECT_EQ(answer["params"], json({{"requestId", "r1"}, {"errorReason", "BlockedByClient"}}));
  EXPECT_EQ(second.get_future().get(), "refused");
  PostMarker();
  peer_.Expect("Test.marker");
}

TEST_F(CdpClientTest, PauseTakenToAWorkerIsAnsweredThere) {
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  std::thread worker;
  // Set once `worker` holds the thread: the marker below then follows the pause, and the
  // join sees the thread (the worker may answer before the assignment has ended).
  auto taken = std::make_shared<std::promise<void>>();
  client_->SetPauseHandler([&worker, go, taken](FetchPause pause) {
    EXPECT_TRUE(pause.isResponse());
    worker = std::thread([go, p = std::move(pause)]() mutable {
      go.wait();
      p.ContinueResponse({{"responseCode", 200}, {"responseHeaders", json::array()}});
    });
    taken->set_value();
  });
  peer_.Event("Fetch.requestPaused", {{"requestId", "r9"}, {"responseStatusCode", 204}}, "S");
  taken->get_future().wait();
  // Nothing is sent while the worker holds the pause.
  PostMarker();
  peer_.Expect("Test.marker");
  release.set_value();
  const json answer = peer_.Expect("Fetch.continueResponse");
  EXPECT_EQ(answer["params"]["requestId"], "r9");
  EXPECT_EQ(answer["params"]["responseCode"], 200);
  worker.join();
  PostMarker();
  peer_.Expect("Test.marker");
}

TEST_F(CdpClientTest, PauseThatOutlivesTheClientDoesNothing) {
  std::optional<FetchPause> kept;
  std::promise<void> taken;
  client_->SetPauseHandler([&](FetchPause pause) {
    kept.emplace(std::move(pause));
    taken.set_value();
  });
  peer_.Event("Fetch.requestPaused", {{"requestId", "r1"}}, "S");
  taken.get_future().get();
  client_.reset();
  kept->Continue();  // the browser is gone with the client: nothing to answer
  kept.reset();
  EXPECT_FALSE(peer_.Next(200ms).has_value());
}

TEST_F(CdpClientTest, TrafficLogHidesPasswordsAndTypedText) {
  const json secret = {{"text", "SECRET"}};
  client_->Post("Fetch.continueWithAuth",
                {{"requestId", "a"}, {"authChallengeResponse", {{"response", "ProvideCredentials"},
                                                                 {"username", "SECRET"},
                                                                 {"password", "SECRET"}}}});
  client_->Post("Input.insertText", secret);
  client_->Post("Input.dispatchKeyEvent", {{"type", "char"}, {"text", "SECRET"}});
  client_->Post("Runtime.callFunctionOn", {{"functionDeclaration", "function(t){return t}"},
                                           {"arguments", {{{"value", "SECRET"}}}}});
  client_->Post("Fetch.continueRequest", {{"requestId", "b"}, {"postData", "cGFzcz1TRUNSRVQ="}});
  client_->Post("Page.navigate", {{"url", "http://visible/"}});
  peer_.Expect("Fetch.continueWithAuth");
  peer_.Expect("Input.insertText");
  peer_.Expect("Input.dispatchKeyEvent");
  const json call = peer_.Expect("Runtime.callFunctionOn");
  EXPECT_EQ(call["params"]["arguments"][0]["value"], "SECRET");  // sent unchanged
  peer_.Expect("Fetch.continueRequest");
  peer_.Expect("Page.navigate");
  peer_.Event("Page.loadEventFired", {{"timestamp", 1}});
  // The first event may reach the handler too: only the first call counts.
  auto seen = std::make_shared<std::promise<void>>();
  auto once = std::make_shared<std::once_flag>();
  client_->Subscribe("Page.loadEventFired",
                     [seen, once](const CdpEvent&) { std::call_once(*once, [&] { seen->set_value(); }); });
  peer_.Event("Page.loadEventFired", {{"timestamp", 2}});
  seen->get_future().get();

  const auto lines = Traffic();
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  EXPECT_THAT(all, ::testing::Not(::testing::HasSubstr("SECRET")));
  EXPECT_THAT(all, ::testing::Not(::testing::HasSubstr("cGFzcz1TRUNSRVQ=")));
  for (const char* visible : {"Fetch.continueWithAuth", "Input.insertText", "Input.dispatchKeyEvent",
                              "function(t){return t}", "http://visible/", "< {\"method\":\"Page.loadEventFired\""}) {
    EXPECT_THAT(all, ::testing::HasSubstr(visible));
  }
}

}  // namespace
