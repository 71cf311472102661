// The frame registry and the session set-up, fed with the event sequences Chromium
// sends (recorded from Chromium 156), without a browser.
#include <algorithm>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browser/FrameRegistry.h"
#include "browser/PageSessions.h"
#include "tests/browser/FakePeer.h"

namespace {

using browser::CdpClient;
using browser::CdpEvent;
using browser::FrameRegistry;
using browser::PageSessions;
using browsertest::FakePeer;
using nlohmann::json;
using namespace std::chrono_literals;

CdpEvent Ev(std::string method, json params, std::string session = "PAGE") {
  return CdpEvent{std::move(method), std::move(params), std::move(session)};
}

json Context(int id, const std::string& frameId, bool isDefault = true) {
  return {{"context", {{"id", id}, {"origin", "http://x"}, {"name", ""},
                       {"auxData", {{"isDefault", isDefault}, {"type", isDefault ? "default" : "isolated"},
                                    {"frameId", frameId}}}}}};
}

TEST(FrameRegistry, OutOfProcessFrameMovesToItsSession) {
  FrameRegistry r;
  r.Apply(Ev("Page.frameStartedLoading", {{"frameId", "MAIN"}}));
  r.Apply(Ev("Page.frameNavigated", {{"frame", {{"id", "MAIN"}, {"url", "http://127.0.0.1:1/top"}}}}));
  r.Apply(Ev("Runtime.executionContextCreated", Context(2, "MAIN")));
  r.Apply(Ev("Runtime.executionContextCreated", Context(3, "MAIN", false)));  // an isolated world
  r.Apply(Ev("Page.frameAttached", {{"frameId", "SUB"}, {"parentFrameId", "MAIN"}}));
  r.Apply(Ev("Page.frameStartedLoading", {{"frameId", "SUB"}}));
  // The cross-origin frame: its own session takes over, the parent detaches it as "swap".
  r.Apply(Ev("Page.frameNavigated",
             {{"frame", {{"id", "SUB"}, {"parentId", "MAIN"}, {"url", "http://localhost:1/inner"}}}},
             "IFRAME"));
  r.Apply(Ev("Page.frameDetached", {{"frameId", "SUB"}, {"reason", "swap"}}));
  r.Apply(Ev("Runtime.executionContextCreated", Context(1, "SUB"), "IFRAME"));

  EXPECT_EQ(r.MainFrameId(), "MAIN");
  EXPECT_EQ(r.MainFrameUrl(), "http://127.0.0.1:1/top");
  const auto main = r.Find("MAIN");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->session, "PAGE");
  EXPECT_EQ(main->contextId, 2);
  const auto sub = r.Find("SUB");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->session, "IFRAME");
  EXPECT_EQ(sub->parentId, "MAIN");
  EXPECT_EQ(sub->contextId, 1);
  EXPECT_EQ(sub->url, "http://localhost:1/inner");

  // Loading spans sessions: started in the parent, stopped in the frame's own session.
  EXPECT_EQ(r.LoadingFrames(), (std::set<std::string>{"MAIN", "SUB"}));
  r.Apply(Ev("Page.frameStoppedLoading", {{"frameId", "SUB"}}, "IFRAME"));
  EXPECT_TRUE(r.AnyLoading());
  r.Apply(Ev("Page.frameStoppedLoading", {{"frameId", "MAIN"}}));
  EXPECT_FALSE(r.AnyLoading());

  // A context id is only unique within its session.
  r.Apply(Ev("Runtime.executionContextDestroyed", {{"executionContextId", 1}}));
  EXPECT_EQ(r.Find("SUB")->contextId, 1);
  r.Apply(Ev("Runtime.executionContextDestroyed", {{"executionContextId", 1}}, "IFRAME"));
  EXPECT_EQ(r.Find("SUB")->contextId, 0);

  // The frame's session ends: the frame goes with it.
  r.Apply(Ev("Target.detachedFromTarget", {{"sessionId", "IFRAME"}}, ""));
  EXPECT_FALSE(r.Find("SUB"));
  EXPECT_TRUE(r.Find("MAIN"));
}

TEST(FrameRegistry, NavigationClearsContextsAndRemovedFramesGo) {
  FrameRegistry r;
  r.ApplyFrameTree("PAGE", {{"frame", {{"id", "MAIN"}, {"url", "about:blank"}}},
                            {"childFrames", {{{"frame", {{"id", "K"}, {"parentId", "MAIN"}, {"url", "about:blank"}}}}}}});
  EXPECT_EQ(r.MainFrameId(), "MAIN");
  EXPECT_EQ(r.Find("K")->session, "PAGE");
  r.Apply(Ev("Runtime.executionContextCreated", Context(5, "MAIN")));
  r.Apply(Ev("Runtime.executionContextCreated", Context(6, "K")));
  r.Apply(Ev("Page.frameStartedLoading", {{"frameId", "K"}}));
  r.Apply(Ev("Page.frameDetached", {{"frameId", "K"}, {"reason", "remove"}}));
  EXPECT_FALSE(r.Find("K"));
  EXPECT_FALSE(r.AnyLoading());  // a removed frame does not keep the page loading
  r.Apply(Ev("Runtime.executionContextsCleared", json::object()));
  EXPECT_EQ(r.Find("MAIN")->contextId, 0);
  r.Apply(Ev("Page.navigatedWithinDocument", {{"frameId", "MAIN"}, {"url", "about:blank#x"}}));
  EXPECT_EQ(r.MainFrameUrl(), "about:blank#x");
}

TEST(FrameRegistry, WaitForChangeWakesOnEvents) {
  FrameRegistry r;
  const auto seen = r.Version();
  auto waiter = std::async(std::launch::async, [&] { return r.WaitForChange(seen, 30s); });
  r.Apply(Ev("Page.frameStartedLoading", {{"frameId", "MAIN"}}));
  EXPECT_NE(waiter.get(), seen);
  EXPECT_EQ(r.WaitForChange(r.Version(), 10ms), r.Version());  // no change: the time-out
}

class PageSessionsTest : public ::testing::Test {
 protected:
  PageSessionsTest()
      : client_(peer_.clientRead(), peer_.clientWrite()),
        sessions_(client_, frames_, json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})) {}

  void Attach(const std::string& parentSession, const std::string& session,
              const std::string& targetId, const std::string& type) {
    peer_.Event("Target.attachedToTarget",
                {{"sessionId", session},
                 {"targetInfo", {{"targetId", targetId}, {"type", type}, {"url", ""}}},
                 {"waitingForDebugger", true}},
                parentSession);
  }
  // A marker sent from the dispatch thread after everything it has taken so far.
  void Marker() {
    client_.Enqueue([this] { client_.Post("Test.marker"); });
  }
  // The methods the peer reads, with their sessions, up to and including `last`.
  std::vector<std::string> ReadUntil(const std::string& last) {
    std::vector<std::string> out;
    for (;;) {
      const auto m = peer_.Next();
      if (!m) return out;
      out.push_back(m->value("method", "") + "@" + m->value("sessionId", ""));
      if (m->value("method", "") == last) return out;
    }
  }

  FakePeer peer_;
  FrameRegistry frames_;
  CdpClient client_;
  PageSessions sessions_;
};

TEST_F(PageSessionsTest, EverySessionIsSetUpBeforeItRuns) {
  sessions_.AddScript("window.helper = 1;");
  sessions_.ExpectPage("T-PAGE");
  Attach("", "PAGE", "T-PAGE", "page");
  EXPECT_EQ(sessions_.WaitForPage(10s), "PAGE");
  EXPECT_EQ(ReadUntil("Runtime.runIfWaitingForDebugger"),
            (std::vector<std::string>{"Page.enable@PAGE", "Runtime.enable@PAGE", "Network.enable@PAGE",
                                      "Inspector.enable@PAGE", "Network.setBypassServiceWorker@PAGE",
                                      "Fetch.enable@PAGE",
                                      "Target.setAutoAttach@PAGE",
                                      "Page.addScriptToEvaluateOnNewDocument@PAGE",
                                      "Page.getFrameTree@PAGE",
                                      "Runtime.runIfWaitingForDebugger@PAGE"}));

  // An out-of-process frame of the page: the same set-up in its own session.
  Attach("PAGE", "IFRAME", "T-SUB", "iframe");
  EXPECT_EQ(ReadUntil("Runtime.runIfWaitingForDebugger"),
            (std::vector<std::string>{"Page.enable@IFRAME", "Runtime.enable@IFRAME",
                                      "Network.enable@IFRAME", "Inspector.enable@IFRAME",
                                      "Network.setBypassServiceWorker@IFRAME", "Fetch.enable@IFRAME",
                                      "Target.setAutoAttach@IFRAME",
                                      "Page.addScriptToEvaluateOnNewDocument@IFRAME",
                                      "Runtime.runIfWaitingForDebugger@IFRAME"}));

  // Workers: a dedicated one only runs (its requests pause in the page's session); a
  // service worker fetches on its own, so it gets Fetch first.
  Attach("PAGE", "WORKER", "T-W", "worker");
  EXPECT_EQ(ReadUntil("Runtime.runIfWaitingForDebugger"),
            (std::vector<std::string>{"Runtime.runIfWaitingForDebugger@WORKER"}));
  Attach("", "SW", "T-SW", "service_worker");
  EXPECT_EQ(ReadUntil("Runtime.runIfWaitingForDebugger"),
            (std::vector<std::string>{"Fetch.enable@SW", "Runtime.runIfWaitingForDebugger@SW"}));

  // A script added later reaches the existing frame sessions too.
  sessions_.AddScript("window.later = 1;");
  client_.Post("Test.marker");
  auto later = ReadUntil("Test.marker");
  std::sort(later.begin(), later.end());
  EXPECT_EQ(later, (std::vector<std::string>{"Page.addScriptToEvaluateOnNewDocument@IFRAME",
                                             "Page.addScriptToEvaluateOnNewDocument@PAGE",
                                             "Test.marker@"}));

  // What the documents' own context gets (a program's script has them run again), not
  // the page functions' world.
  sessions_.AddScript("window.inWorld = 1;", true);
  EXPECT_EQ(sessions_.DocumentScripts(), (std::vector<std::string>{"window.helper = 1;", "window.later = 1;"}));
}

TEST_F(PageSessionsTest, PopupIsClosedAndNeverRuns) {
  sessions_.ExpectPage("T-PAGE");
  Attach("", "PAGE", "T-PAGE", "page");
  ReadUntil("Runtime.runIfWaitingForDebugger");
  Attach("", "POPUP", "T-POPUP", "page");
  const json close = peer_.Expect("Target.closeTarget");
  EXPECT_EQ(close["params"]["targetId"], "T-POPUP");
  EXPECT_FALSE(close.contains("sessionId"));
  // Closed first, then released (the opener waits for it); nothing set up in it.
  Marker();
  EXPECT_EQ(ReadUntil("Test.marker"),
            (std::vector<std::string>{"Runtime.runIfWaitingForDebugger@POPUP", "Test.marker@"}));
  EXPECT_EQ(sessions_.PageSession(), "PAGE");
}

TEST_F(PageSessionsTest, DialogsAreAnsweredAtOnce) {
  struct Case {
    const char* type;
    bool accept;
  } cases[] = {{"alert", false}, {"confirm", false}, {"prompt", false}, {"beforeunload", true}};
  for (const auto& c : cases) {
    peer_.Event("Page.javascriptDialogOpening", {{"type", c.type}, {"message", "m"}, {"url", "u"}}, "S");
    const json answer = peer_.Expect("Page.handleJavaScriptDialog");
    EXPECT_EQ(answer["params"]["accept"], c.accept) << c.type;
    EXPECT_EQ(answer["sessionId"], "S");
  }
}

// A frame's session that cannot answer for the page: the page's own session does.
TEST_F(PageSessionsTest, ADialogAFrameCannotAnswerIsAnsweredByThePage) {
  sessions_.ExpectPage("T-PAGE");
  Attach("", "PAGE", "T-PAGE", "page");
  ReadUntil("Runtime.runIfWaitingForDebugger");
  peer_.Event("Page.javascriptDialogOpening", {{"type", "alert"}, {"message", "m"}, {"url", "u"}}, "FRAME");
  const json first = peer_.Expect("Page.handleJavaScriptDialog");
  EXPECT_EQ(first["sessionId"], "FRAME");
  peer_.Send({{"id", first["id"]}, {"sessionId", "FRAME"},
              {"error", {{"code", -32000}, {"message", "Not attached to an active page"}}}});
  const json second = peer_.Expect("Page.handleJavaScriptDialog");
  EXPECT_EQ(second["sessionId"], "PAGE");
  EXPECT_EQ(second["params"]["accept"], false);
}

TEST_F(PageSessionsTest, CrashAndLostBrowserCount) {
  sessions_.ExpectPage("T-PAGE");
  Attach("", "PAGE", "T-PAGE", "page");
  ReadUntil("Runtime.runIfWaitingForDebugger");
  peer_.Event("Inspector.targetCrashed", json::object(), "OTHER");  // a frame's renderer
  // Held by the handler too: the fixture's client outlives this body.
  auto seen = std::make_shared<std::promise<void>>();
  client_.Subscribe("Inspector.targetCrashed", [seen](const CdpEvent& e) {
    if (e.session == "PAGE") seen->set_value();
  });
  EXPECT_FALSE(sessions_.Crashed());
  peer_.Event("Inspector.targetCrashed", json::object(), "PAGE");
  seen->get_future().get();
  EXPECT_TRUE(sessions_.Crashed());
}

TEST_F(PageSessionsTest, FetchPatternsChangeInEverySession) {
  sessions_.ExpectPage("T-PAGE");
  Attach("", "PAGE", "T-PAGE", "page");
  ReadUntil("Runtime.runIfWaitingForDebugger");
  const json both = json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}},
                                 {{"urlPattern", "*"}, {"requestStage", "Response"}}});
  sessions_.SetFetchPatterns(both);
  const json enable = peer_.Expect("Fetch.enable");
  EXPECT_EQ(enable["params"]["patterns"], both);
  EXPECT_EQ(enable["params"]["handleAuthRequests"], true);
  sessions_.SetFetchPatterns(json::array());
  peer_.Expect("Fetch.disable");
}

}  // namespace
