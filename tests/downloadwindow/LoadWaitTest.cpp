// When the browser object counts the page as loading, played event by event by a fake
// browser (FakeBrowser.h): a page command that meets its frame without a script context
// ("v8c") waits for the new document while a load is under way, and a navigation the
// browser announced counts as a load until it starts loading.
//
// The probe needs no timing: the job is stopped first, then the step runs. A stop ends
// every wait for the page at once (-4), but the step's command still runs and the step
// decides on its answer whether to wait: -4 means it went on to wait for the page,
// "v8c" that it did not.
#include <atomic>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/downloadwindow/FakeBrowser.h"
#include "tests/downloadwindow/StubPageCommands.h"

// "-4 \"\"": a failing comparison shows the step's result.
void PrintTo(const BrowserResult& r, std::ostream* os) { *os << r.code << " \"" << r.text << "\""; }

namespace {

using dlwintest::FakeBrowser;
using nlohmann::json;

// Page commands that run only where the frame has a script context, as the page-command
// layer's do: "v8c" without one, else the context's number as the reply data.
class ContextCommands : public browser::PageCommands {
 public:
  std::string Run(int, const std::string&, const std::string& frameId, browser::PageChannel& page) override {
    ++runs;
    const auto frame = page.frames().Find(frameId);
    if (!frame || frame->contextId == 0) return dlwintest::Reply(-1, "v8c");
    const json d = "document " + std::to_string(frame->contextId);
    return dlwintest::Reply(0, {}, &d);
  }
  std::atomic<int> runs{0};
};

using Events = std::vector<std::pair<std::string, json>>;

// The main frame's document has gone (its context with it), as when a navigation commits.
const std::pair<std::string, json> kContextGone{"Runtime.executionContextDestroyed", {{"executionContextId", 1}}};

std::pair<std::string, json> Requested(const std::string& frame, const std::string& disposition) {
  return {"Page.frameRequestedNavigation",
          {{"frameId", frame}, {"reason", "formSubmissionPost"}, {"url", "http://127.0.0.1/next"},
           {"disposition", disposition}}};
}
std::pair<std::string, json> StartedNavigating(const std::string& type) {
  return {"Page.frameStartedNavigating",
          {{"frameId", FakeBrowser::kMainFrame}, {"url", "http://127.0.0.1/next"}, {"loaderId", "L2"},
           {"navigationType", type}}};
}
std::pair<std::string, json> Loading(const char* method, const std::string& frame = FakeBrowser::kMainFrame) {
  return {method, {{"frameId", frame}}};
}

TEST(DlwinLoadWait, AStepThatFindsNoDocumentWaitsOnlyWhileALoadIsUnderWay) {
  struct Case {
    const char* name;
    Events events;
    bool waits;
  } cases[] = {
      {"a new document is loading", {Loading("Page.frameStartedLoading"), kContextGone}, true},
      {"nothing loads", {kContextGone}, false},
      {"the browser announced a navigation of this tab that has not started loading",
       {Requested(FakeBrowser::kMainFrame, "currentTab"), kContextGone}, true},
      {"a navigation to another document started", {StartedNavigating("differentDocument"), kContextGone}, true},
      {"a navigation was requested for a new tab", {Requested(FakeBrowser::kMainFrame, "newTab"), kContextGone},
       false},
      {"a navigation within the document started", {StartedNavigating("sameDocument"), kContextGone}, false},
      {"the announced navigation's load started and ended",
       {Requested(FakeBrowser::kMainFrame, "currentTab"), Loading("Page.frameStartedLoading"),
        Loading("Page.frameStoppedLoading"), kContextGone},
       false},
      {"the frame of an announced navigation was removed",
       {{"Page.frameAttached", {{"frameId", "SUB"}, {"parentFrameId", FakeBrowser::kMainFrame}}},
        Requested("SUB", "currentTab"),
        {"Page.frameDetached", {{"frameId", "SUB"}, {"reason", "remove"}}},
        kContextGone},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContextCommands commands;
    FakeBrowser fake(commands);
    for (const auto& [method, params] : c.events) fake.Event(method, params);
    fake.Sync();
    fake.browser().Abort();
    std::string text;
    const BrowserResult r = fake.browser().GetText(text, "document.title");
    EXPECT_EQ(r, (c.waits ? BrowserResult{-4, ""} : BrowserResult{-1, "v8c"}));
    EXPECT_EQ(commands.runs, 1);
  }
}

// A navigation the browser announced and then dropped holds a step that finds no
// document for at most 30 s (the product's bound, so this case takes that long); then
// the step runs again, in the document the frame has by then.
TEST(DlwinLoadWait, AStepRunsAgainOnceTheAnnouncedNavigationIsGivenUp) {
  ContextCommands commands;
  FakeBrowser fake(commands);
  for (const auto& [method, params] : Events{Requested(FakeBrowser::kMainFrame, "currentTab"), kContextGone})
    fake.Event(method, params);
  fake.Sync();
  // The wait's last look at the browser's events before it ends: the frame has a
  // document again by then.
  fake.SetHandler([&fake](const json& call) {
    if (call.value("method", "") != "Browser.getVersion") return false;
    fake.Event("Runtime.executionContextCreated", FakeBrowser::Context(2));
    fake.Reply(call, {{"product", "Fake"}});
    return true;
  });
  std::string text;
  EXPECT_EQ(fake.browser().GetText(text, "document.title"), (BrowserResult{0, ""}));
  EXPECT_EQ(text, "document 2");
  EXPECT_EQ(commands.runs, 2) << "once without a document, once in the new one";
}

}  // namespace
