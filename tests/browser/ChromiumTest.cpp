// The driver against the real headless Chromium. Each DevTools method the driver and
// the browser object rely on has a canary here, so that a Chromium update that changes
// one fails loudly. Starting a browser costs time and memory, so each test starts as
// few as it can and checks several methods in turn (SCOPED_TRACE names each one).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/Chromium.h"
#include "browser/ChromiumArgs.h"
#include "browser/ChromiumProfile.h"
#include "browser/FetchPause.h"
#include "browser/PausedRequests.h"
#include "browser/Mht.h"
#include "db/Base64.h"
#include "tests/browser/MiniServer.h"
#include "tests/support/FilesHolding.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using browser::CdpError;
using browser::CdpEvent;
using browser::Chromium;
using browser::FetchPause;
using browser::LaunchOptions;
using browsertest::MiniRequest;
using browsertest::MiniResponse;
using browsertest::MiniServer;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kHostRules =
    "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost , EXCLUDE 127.0.0.1";

LaunchOptions TestOptions(const fs::path& profile, const std::string& chroptdel = {}) {
  fs::create_directories(profile);
  browser::BrowserJobSettings settings;
  settings.chroptdel = chroptdel;
  settings.chromeMajor = 156;
  settings.euid = geteuid();
  LaunchOptions o;
  o.switches = browser::BuildChromiumSwitches(settings, profile.string()).args;
  o.testSwitches = {kHostRules};
  o.client.log = [](std::string_view line) {
    std::fprintf(stderr, "[devtools] %.*s\n", static_cast<int>(line.size()), line.data());
  };
  return o;
}

// Waits until pred holds, re-checking on every frame change; false at the time-out.
bool WaitUntil(Chromium& c, const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  auto seen = c.frames().Version();
  while (!pred()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    seen = c.frames().WaitForChange(
        seen, std::min(std::chrono::duration_cast<std::chrono::milliseconds>(end - now), 100ms));
  }
  return true;
}

bool MainLoaded(Chromium& c, const std::string& url) {
  const auto main = c.frames().Find(c.frames().MainFrameId());
  return main && main->url == url && !c.frames().AnyLoading() && main->contextId != 0;
}

// Page.navigate on the page session; the reply.
json NavigateCall(Chromium& c, const std::string& url) {
  return c.client().Call("Page.navigate", {{"url", url}}, c.pageSession());
}

void Navigate(Chromium& c, const std::string& url) {
  SCOPED_TRACE("navigate " + url);
  const json r = NavigateCall(c, url);
  EXPECT_FALSE(r.contains("errorText")) << r.dump();
  EXPECT_TRUE(WaitUntil(c, [&] { return MainLoaded(c, url); }, 20s));
}

// Runtime.evaluate in a frame's default context (the main frame by default).
json Eval(Chromium& c, const std::string& expression, std::string frameId = {}) {
  if (frameId.empty()) frameId = c.frames().MainFrameId();
  const auto frame = c.frames().Find(frameId);
  if (!frame || frame->contextId == 0) throw std::runtime_error("no context in frame " + frameId);
  const json r = c.client().Call("Runtime.evaluate",
                                 {{"expression", expression}, {"contextId", frame->contextId},
                                  {"returnByValue", true}, {"awaitPromise", true}},
                                 frame->session);
  if (r.contains("exceptionDetails")) throw std::runtime_error("script failed: " + r.dump());
  return r["result"].value("value", json());
}

std::string B64(const std::string& s) { return Base64EncodeToString(s.data(), s.size()); }

std::string FromB64(const std::string& s) {
  std::string out(s.size(), '\0');
  std::size_t size = out.size();
  if (!CBase64::Decode(s.c_str(), reinterpret_cast<unsigned char*>(out.data()), &size)) return {};
  out.resize(size);
  return out;
}

std::string DataUrl(const std::string& html) { return "data:text/html;base64," + B64(html); }

TEST(ChromiumCanary, PageRuntimeTargetsAndCapture) {
  MiniServer server([](const MiniRequest&) { return MiniResponse{200, "text/html", "<p>hit</p>", {}}; });
  testsupport::TempDir dir;
  Chromium c(TestOptions(dir / "profile"));

  {
    SCOPED_TRACE("Browser.getVersion");
    const json v = c.client().Call("Browser.getVersion");
    EXPECT_THAT(v.value("product", ""), ::testing::StartsWith(
                                            "Chrome/" + std::to_string(browser::ChromiumMajorVersion()) + "."));
  }
  {
    SCOPED_TRACE("ready: Target.setAutoAttach, Page.getFrameTree, Runtime.executionContextCreated");
    EXPECT_FALSE(c.pageSession().empty());
    EXPECT_TRUE(WaitUntil(c, [&] { return MainLoaded(c, "about:blank"); }, 10s));
  }

  c.sessions().AddScript("window.__zbHelper = 42;");
  const std::string page = DataUrl(
      "<title>T</title><button id=b style='position:absolute;left:40px;top:60px;width:90px;"
      "height:30px'>B</button>");
  {
    SCOPED_TRACE("Page.navigate, Page.frameNavigated, Page.frameStartedLoading/StoppedLoading");
    Navigate(c, page);
    EXPECT_EQ(Eval(c, "document.title"), "T");
  }
  {
    SCOPED_TRACE("Page.addScriptToEvaluateOnNewDocument");
    EXPECT_EQ(Eval(c, "window.__zbHelper"), 42);
  }
  {
    SCOPED_TRACE("switches: the page does not see a headless or automated browser");
    EXPECT_THAT(Eval(c, "navigator.userAgent").get<std::string>(),
                ::testing::Not(::testing::HasSubstr("Headless")));
    EXPECT_EQ(Eval(c, "navigator.webdriver"), false);
  }
  {
    SCOPED_TRACE("Runtime.callFunctionOn with an argument");
    const std::string text = "a'b\\c\r\nd\ne\rf</script>\"";
    const auto main = c.frames().Find(c.frames().MainFrameId());
    const json r = c.client().Call(
        "Runtime.callFunctionOn",
        {{"functionDeclaration", "function(t) { return t; }"},
         {"executionContextId", main->contextId},
         {"arguments", json::array({{{"value", text}}})},
         {"returnByValue", true}},
        main->session);
    EXPECT_EQ(r["result"]["value"], text);
  }
  {
    SCOPED_TRACE("DOM.getContentQuads");
    const auto main = c.frames().Find(c.frames().MainFrameId());
    const json obj = c.client().Call("Runtime.evaluate",
                                     {{"expression", "document.getElementById('b')"},
                                      {"contextId", main->contextId}},
                                     main->session);
    const json quads = c.client().Call("DOM.getContentQuads",
                                       {{"objectId", obj["result"]["objectId"]}}, main->session);
    ASSERT_EQ(quads["quads"].size(), 1u);
    EXPECT_EQ(quads["quads"][0].size(), 8u);
    EXPECT_EQ(quads["quads"][0][0], 40);
    EXPECT_EQ(quads["quads"][0][1], 60);
  }
  {
    SCOPED_TRACE("Page.javascriptDialogOpening, Page.handleJavaScriptDialog");
    EXPECT_EQ(Eval(c, "confirm('sure?')"), false);
    EXPECT_EQ(Eval(c, "prompt('name?')"), json());
    EXPECT_EQ(Eval(c, "alert('hi'), 1"), 1);
  }
  {
    SCOPED_TRACE("Page.captureScreenshot");
    const json shot = c.client().Call("Page.captureScreenshot", {{"format", "png"}}, c.pageSession());
    EXPECT_EQ(FromB64(shot.value("data", "")).substr(1, 3), "PNG");
  }
  {
    SCOPED_TRACE("Page.captureSnapshot (MHTML)");
    const json snap = c.client().Call("Page.captureSnapshot", {{"format", "mhtml"}}, c.pageSession());
    EXPECT_THAT(snap.value("data", ""), ::testing::HasSubstr("multipart/related"));
  }
  {
    SCOPED_TRACE("Page.getNavigationHistory, Page.navigateToHistoryEntry");
    const json h = c.client().Call("Page.getNavigationHistory", json::object(), c.pageSession());
    ASSERT_GE(h["entries"].size(), 2u);
    EXPECT_EQ(h["entries"][0]["url"], "about:blank");
    EXPECT_EQ(h["entries"][h["currentIndex"].get<int>()]["url"], page);
    c.client().Call("Page.navigateToHistoryEntry", {{"entryId", h["entries"][0]["id"]}}, c.pageSession());
    EXPECT_TRUE(WaitUntil(c, [&] { return MainLoaded(c, "about:blank"); }, 20s));
    Navigate(c, page);
  }
  {
    SCOPED_TRACE("Target.attachedToTarget of a pop-up, Target.closeTarget");
    std::mutex m;
    std::vector<std::string> attachedPages;
    const int sub = c.client().Subscribe("Target.attachedToTarget", [&](const CdpEvent& e) {
      if (e.params["targetInfo"].value("type", "") != "page") return;
      std::lock_guard lock(m);
      attachedPages.push_back(e.params["targetInfo"].value("targetId", ""));
    });
    const auto main = c.frames().Find(c.frames().MainFrameId());
    c.client().Call("Runtime.evaluate",
                    {{"expression", "window.open('" + server.url("/popup") + "'); 1"},
                     {"contextId", main->contextId}, {"userGesture", true}},
                    main->session);
    const auto pages = [&] {
      int n = 0;
      const json targets = c.client().Call("Target.getTargets");
      for (const auto& t : targets["targetInfos"]) n += t["type"] == "page";
      return n;
    };
    const auto end = std::chrono::steady_clock::now() + 20s;
    bool gone = false;
    while (std::chrono::steady_clock::now() < end) {
      bool seen;
      {
        std::lock_guard lock(m);
        seen = !attachedPages.empty();
      }
      if (seen && pages() == 1) {
        gone = true;
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    c.client().Unsubscribe(sub);
    EXPECT_TRUE(gone);
    EXPECT_FALSE(server.WasHit("/popup"));
    EXPECT_EQ(Eval(c, "document.title"), "T");  // our page is unharmed
  }
  {
    SCOPED_TRACE("a snapshot file keeps its lines as Error Result opens it");
    const fs::path mht = dir / "snapshot.mht";
    std::ofstream(mht, std::ios::binary)
        << browser::WriteMultipartRelated({{"<html><body><pre>step 1\r\nFailed: line 2</pre><p>a\r\nb</p></body></html>",
                                            "http://127.0.0.1/page", browser::kHtmlUtf8}});
    Navigate(c, "file://" + mht.string());
    EXPECT_EQ(Eval(c, "document.querySelector('pre').textContent"), "step 1\nFailed: line 2");
    EXPECT_EQ(Eval(c, "document.querySelector('p').textContent"), "a\nb");
    const fs::path text = dir / "text.mht";
    std::ofstream(text, std::ios::binary) << browser::BuildMhtDocument("step 1\r\nFailed: <line 2>");
    Navigate(c, "file://" + text.string());
    EXPECT_EQ(Eval(c, "document.querySelector('pre').textContent"), "step 1\nFailed: <line 2>");
    EXPECT_EQ(Eval(c, "getComputedStyle(document.querySelector('pre')).whiteSpace"), "pre-wrap");
  }
}

TEST(ChromiumCanary, FetchInterceptionAndFrames) {
  std::string otherOrigin;
  MiniServer server([&](const MiniRequest& r) -> MiniResponse {
    if (r.path == "/body") return {200, "text/html", "<title>original</title>", {}};
    if (r.path == "/continued") return {200, "text/html", "<title>continued</title>", {}};
    if (r.path == "/auth") {
      if (r.header("authorization") == "Basic dTpw") return {200, "text/html", "<title>authorized</title>", {}};
      return {401, "text/html", "no", {"WWW-Authenticate: Basic realm=\"t\""}};
    }
    if (r.path == "/hangpage") return {200, "text/html", "<title>hp</title><script src='/hang.js'></script>", {}};
    if (r.path == "/hang.js") return {200, "text/javascript", "", {}};
    if (r.path == "/outer") {
      return {200, "text/html", "<title>outer</title><iframe src='" + otherOrigin + "/inner'></iframe>", {}};
    }
    if (r.path == "/inner") return {200, "text/html", "<title>inner</title>", {}};
    return {404, "text/plain", "", {}};
  });
  otherOrigin = "http://localhost:" + std::to_string(server.port());
  testsupport::TempDir dir;
  // What the handlers below touch outlives the browser: its dispatch thread runs them
  // until it is shut down.
  std::mutex m;
  std::vector<FetchPause> held;
  std::condition_variable heldChanged;
  std::vector<std::thread> workers;
  std::vector<std::string> requested;
  std::string bodySeen;
  // Site isolation is on, so the second origin's frame runs in a process of its own.
  Chromium c(TestOptions(dir / "profile"));
  c.client().Subscribe("Network.requestWillBeSent", [&](const CdpEvent& e) {
    std::lock_guard lock(m);
    requested.push_back(e.params["request"].value("url", ""));
  });
  c.client().SetPauseHandler([&](FetchPause p) {
    if (p.isAuth()) {
      p.Auth("ProvideCredentials", "u", "p");
      return;
    }
    const std::string url = p.params()["request"].value("url", "");
    if (!p.isResponse()) {
      if (url.find("/fulfilled-redirect") != std::string::npos) {
        // A document the program fetched itself: its redirect and cookies reach the browser.
        p.Fulfill({{"responseCode", 302},
                   {"responseHeaders", json::array({{{"name", "Location"}, {"value", "/continued"}},
                                                    {{"name", "Set-Cookie"}, {"value", "zb_f=1; Path=/; HttpOnly"}}})},
                   {"body", ""}});
      } else if (url.find("/blocked") != std::string::npos) {
        p.Fail("BlockedByClient");
      } else if (url.find("/hang.js") != std::string::npos) {
        std::lock_guard lock(m);
        held.push_back(std::move(p));
        heldChanged.notify_all();
      } else {
        p.Continue();
      }
      return;
    }
    if (url.find("/body") != std::string::npos) {
      // The body needs a reply: a worker fetches it, the dispatch thread never waits.
      std::lock_guard lock(m);
      workers.emplace_back([&, p = std::move(p)]() mutable {
        const json r = c.client().Call("Fetch.getResponseBody", {{"requestId", p.requestId()}}, p.session());
        {
          std::lock_guard inner(m);
          bodySeen = r.value("base64Encoded", false) ? FromB64(r["body"]) : r.value("body", "");
        }
        p.Fulfill({{"responseCode", 200},
                   {"responseHeaders", json::array({{{"name", "Content-Type"}, {"value", "text/html"}}})},
                   {"body", B64("<title>changed</title>")}});
      });
      return;
    }
    p.ContinueResponse({{"responseCode", p.params()["responseStatusCode"]},
                        {"responseHeaders", p.params()["responseHeaders"]}});
  });
  c.sessions().SetFetchPatterns(json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}},
                                             {{"urlPattern", "*"}, {"requestStage", "Response"}}}));

  {
    SCOPED_TRACE("Fetch.requestPaused (Response), Fetch.getResponseBody, Fetch.fulfillRequest");
    Navigate(c, server.url("/body"));
    EXPECT_EQ(Eval(c, "document.title"), "changed");
    std::lock_guard lock(m);
    EXPECT_EQ(bodySeen, "<title>original</title>");
  }
  {
    SCOPED_TRACE("Fetch.continueRequest, Fetch.continueResponse");
    Navigate(c, server.url("/continued"));
    EXPECT_EQ(Eval(c, "document.title"), "continued");
  }
  {
    SCOPED_TRACE("Fetch.fulfillRequest of a redirect with a cookie (request stage), Network.getCookies");
    NavigateCall(c, server.url("/fulfilled-redirect"));
    EXPECT_TRUE(WaitUntil(c, [&] { return MainLoaded(c, server.url("/continued")); }, 20s));
    EXPECT_EQ(Eval(c, "document.title"), "continued");
    const json cookies =
        c.client().Call("Network.getCookies", {{"urls", json::array({server.url("/x")})}}, c.pageSession())["cookies"];
    ASSERT_EQ(cookies.size(), 1u) << cookies.dump();
    EXPECT_EQ(cookies[0].value("name", ""), "zb_f");
    EXPECT_TRUE(cookies[0].value("httpOnly", false));
    EXPECT_FALSE(server.WasHit("/fulfilled-redirect"));
  }
  {
    SCOPED_TRACE("Fetch.authRequired, Fetch.continueWithAuth");
    Navigate(c, server.url("/auth"));
    EXPECT_EQ(Eval(c, "document.title"), "authorized");
  }
  {
    SCOPED_TRACE("Fetch.failRequest");
    const json r = NavigateCall(c, server.url("/blocked"));
    EXPECT_EQ(r.value("errorText", ""), "net::ERR_BLOCKED_BY_CLIENT");
    EXPECT_FALSE(server.WasHit("/blocked"));
  }
  {
    SCOPED_TRACE("a page that never finishes loading hits the wait time-out");
    NavigateCall(c, server.url("/hangpage"));
    {
      // Once its script is held the page cannot finish, however slow the machine.
      std::unique_lock lock(m);
      EXPECT_TRUE(heldChanged.wait_for(lock, 60s, [&] { return !held.empty(); })) << "the script's request never paused";
    }
    EXPECT_FALSE(WaitUntil(c, [&] { return MainLoaded(c, server.url("/hangpage")); }, 500ms));
    EXPECT_TRUE(c.frames().AnyLoading());
    {
      std::lock_guard lock(m);
      EXPECT_EQ(held.size(), 1u);
      held.clear();  // each held pause answers by default as it goes
    }
    EXPECT_TRUE(WaitUntil(c, [&] { return MainLoaded(c, server.url("/hangpage")); }, 20s));
    EXPECT_TRUE(server.WasHit("/hang.js"));
  }
  {
    SCOPED_TRACE("out-of-process iframe: auto-attached session, its own execution context");
    Navigate(c, server.url("/outer"));
    std::string inner;
    EXPECT_TRUE(WaitUntil(c, [&] {
      for (const auto& f : c.frames().Frames()) {
        if (f.url == otherOrigin + "/inner" && f.contextId != 0) inner = f.id;
      }
      return !inner.empty();
    }, 20s));
    ASSERT_FALSE(inner.empty());
    const auto frame = c.frames().Find(inner);
    EXPECT_EQ(frame->parentId, c.frames().MainFrameId());
    EXPECT_NE(frame->session, c.pageSession());
    EXPECT_EQ(Eval(c, "document.title", inner), "inner");
  }
  {
    SCOPED_TRACE("Network.requestWillBeSent");
    std::lock_guard lock(m);
    EXPECT_THAT(requested, ::testing::Contains(server.url("/body")));
  }
  std::vector<std::thread> done;
  {
    std::lock_guard lock(m);
    done.swap(workers);
  }
  for (auto& w : done) w.join();
}

TEST(ChromiumCanary, TrustedInputAndCookies) {
  testsupport::TempDir dir;
  Chromium c(TestOptions(dir / "profile"));
  const std::string page = DataUrl(
      "<input id=i style='position:absolute;left:10px;top:10px;width:200px;height:20px'>"
      "<button id=b style='position:absolute;left:10px;top:60px;width:80px;height:30px'>B</button>"
      "<script>window.log = [];"
      "b.addEventListener('click', e => log.push('click ' + e.isTrusted));"
      "i.addEventListener('keydown', e => log.push(['keydown', e.isTrusted, e.key, e.code, e.keyCode].join(' ')));"
      "</script>");
  Navigate(c, page);
  const auto click = [&](int x, int y) {
    for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
      json e = {{"type", type}, {"x", x}, {"y", y}};
      if (std::string(type) != "mouseMoved") {
        e["button"] = "left";
        e["clickCount"] = 1;
      }
      c.client().Call("Input.dispatchMouseEvent", e, c.pageSession());
    }
  };
  {
    SCOPED_TRACE("Input.dispatchMouseEvent");
    click(50, 75);
    EXPECT_EQ(Eval(c, "log.join('|')"), "click true");
  }
  {
    SCOPED_TRACE("Input.dispatchKeyEvent");
    click(100, 20);
    const json key = {{"windowsVirtualKeyCode", 65}, {"key", "a"}, {"code", "KeyA"}};
    json down = key, ch = key, up = key;
    down["type"] = "rawKeyDown";
    ch["type"] = "char";
    ch["text"] = "a";
    up["type"] = "keyUp";
    for (const json& e : {down, ch, up}) c.client().Call("Input.dispatchKeyEvent", e, c.pageSession());
    EXPECT_EQ(Eval(c, "log.join('|')"), "click true|keydown true a KeyA 65");
  }
  {
    SCOPED_TRACE("Input.insertText");
    c.client().Call("Input.insertText", {{"text", "bc"}}, c.pageSession());
    EXPECT_EQ(Eval(c, "i.value"), "abc");
  }
  {
    SCOPED_TRACE("Storage.setCookies, Storage.getCookies");
    c.client().Call("Storage.setCookies",
                    {{"cookies", json::array({{{"name", "s"}, {"value", "1"}, {"url", "http://127.0.0.1/"}},
                                              {{"name", "h"}, {"value", "2"}, {"url", "http://127.0.0.1/"},
                                               {"httpOnly", true}}})}});
    const json cookies = c.client().Call("Storage.getCookies")["cookies"];
    std::map<std::string, json> byName;
    for (const auto& cookie : cookies) byName[cookie["name"]] = cookie;
    ASSERT_EQ(byName.count("s"), 1u);
    ASSERT_EQ(byName.count("h"), 1u);
    EXPECT_EQ(byName["h"]["httpOnly"], true);
    EXPECT_EQ(byName["s"]["session"], true);
  }
}

// Network.setBypassServiceWorker, which every frame session gets: a service worker that
// the site registered (and that answers /data itself) never answers a document's
// request, nor one of its dedicated worker.
TEST(ChromiumCanary, ServiceWorkersAreBypassed) {
  MiniServer server([](const MiniRequest& r) -> MiniResponse {
    if (r.path == "/register")
      return {200, "text/html",
              "<script>navigator.serviceWorker.register('/sw.js').then(() => navigator.serviceWorker.ready)"
              ".then(() => { document.title = 'active'; });</script>",
              {}};
    if (r.path == "/sw.js")
      return {200, "text/javascript",
              "self.addEventListener('install', () => self.skipWaiting());"
              "self.addEventListener('activate', e => e.waitUntil(clients.claim()));"
              "self.addEventListener('fetch', e => {"
              "  if (e.request.url.endsWith('/data')) e.respondWith(new Response('worker'));"
              "});",
              {}};
    if (r.path == "/page")
      return {200, "text/html",
              "<script>const seen = {};"
              "const show = () => { if (seen.page && seen.worker) document.title = seen.page + ' ' + seen.worker; };"
              "fetch('/data').then(r => r.text()).then(t => { seen.page = t; show(); });"
              "new Worker('/w.js').onmessage = e => { seen.worker = e.data; show(); };</script>",
              {}};
    if (r.path == "/w.js") return {200, "text/javascript", "fetch('/data').then(r => r.text()).then(postMessage);", {}};
    if (r.path == "/data") return {200, "text/plain", "site", {}};
    return {404, "text/plain", "", {}};
  });
  testsupport::TempDir dir;
  Chromium c(TestOptions(dir / "profile"));
  const auto title = [&] { return Eval(c, "document.title").get<std::string>(); };
  Navigate(c, server.url("/register"));
  EXPECT_TRUE(WaitUntil(c, [&] { return title() == "active"; }, 20s)) << "the worker was not registered";
  Navigate(c, server.url("/page"));
  EXPECT_TRUE(WaitUntil(c, [&] { return !title().empty(); }, 20s));
  EXPECT_EQ(title(), "site site");
  EXPECT_EQ(Eval(c, "!!navigator.serviceWorker.controller"), false);
}

// The job pipes of the controller on fds 3 and 4 (inheritable, as they arrive in
// zembostats), restored afterwards.
class JobPipesOn3And4 {
 public:
  JobPipesOn3And4() {
    saved3_ = fcntl(3, F_DUPFD_CLOEXEC, 100);
    saved4_ = fcntl(4, F_DUPFD_CLOEXEC, 100);
    // The new pipe may itself land on 3 and 4: lift it first, then place it.
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const int high[2] = {fcntl(p[0], F_DUPFD_CLOEXEC, 100), fcntl(p[1], F_DUPFD_CLOEXEC, 100)};
    close(p[0]);
    close(p[1]);
    dup2(high[0], 3);  // without close-on-exec, as inherited job pipes are
    dup2(high[1], 4);
    close(high[0]);
    close(high[1]);
  }
  ~JobPipesOn3And4() {
    Restore(saved3_, 3);
    Restore(saved4_, 4);
  }
  // Closes our write end; true when the read end then reaches end of file, that is
  // when nobody else (no browser process) holds the write end.
  bool OnlyWeHeldTheWriteEnd() {
    close(4);
    pollfd p{3, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return false;
    char c;
    return read(3, &c, 1) == 0;
  }

 private:
  static void Restore(int saved, int fd) {
    if (saved >= 0) {
      dup2(saved, fd);
      close(saved);
    } else {
      close(fd);
    }
  }
  int saved3_, saved4_;
};

TEST(ChromiumLaunch, StartsBesideJobPipesKeepsSessionCookiesAndEndsCleanly) {
  testsupport::TempDir dir;
  const fs::path cookies = dir / "session-cookies.json";
  {
    JobPipesOn3And4 jobPipes;
    Chromium a(TestOptions(dir / "profile-a"));
    EXPECT_FALSE(a.client().Call("Browser.getVersion").value("product", "").empty());
    EXPECT_TRUE(jobPipes.OnlyWeHeldTheWriteEnd());

    a.client().Call("Storage.setCookies",
                    {{"cookies", json::array({{{"name", "sid"}, {"value", "abc"}, {"url", "http://127.0.0.1/"}},
                                              {{"name", "keep"}, {"value", "1"}, {"url", "http://127.0.0.1/"},
                                               {"expires", 4102444800}}})}});
    ASSERT_TRUE(a.SaveSessionCookies(cookies));
    struct stat st {};
    ASSERT_EQ(stat(cookies.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(cookies);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(saved, ::testing::HasSubstr("\"sid\""));
    EXPECT_THAT(saved, ::testing::Not(::testing::HasSubstr("\"keep\"")));

    SCOPED_TRACE("Page.crash, Inspector.targetCrashed");
    a.client().Post("Page.crash", json::object(), a.pageSession());
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!a.sessions().Crashed() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(a.sessions().Crashed());
    a.Shutdown();
    EXPECT_TRUE(a.Exited());
  }

  LaunchOptions o = TestOptions(dir / "profile-b");
  o.sessionCookiesFile = cookies;
  Chromium b(o);
  bool restored = false;
  const json cookiesNow = b.client().Call("Storage.getCookies");
  for (const auto& cookie : cookiesNow["cookies"]) {
    restored = restored || (cookie["name"] == "sid" && cookie["value"] == "abc");
  }
  EXPECT_TRUE(restored);

  SCOPED_TRACE("Browser.close gives end of file");
  try {
    b.client().Call("Browser.close");
  } catch (const CdpError& e) {
    EXPECT_EQ(e.kind(), CdpError::Kind::Closed);  // the pipe may close before the reply
  }
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!b.client().IsClosed() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(b.client().IsClosed());
  b.Shutdown();
  EXPECT_TRUE(b.Exited());
}

// A job's browser talks to the sites of its program only: what it calls of its maker's
// services of its own accord (the accounts it is signed in to, an on-demand component)
// goes to a port it refuses before any lookup, connection or proxy, and the network
// time is never asked. Its own record of its network shows every request it made.
TEST(ChromiumLaunch, AJobsBrowserRequestsOnlyItsPages) {
  MiniServer server([](const MiniRequest&) { return MiniResponse{200, "text/html", "<title>p</title>", {}}; });
  testsupport::TempDir dir;
  const fs::path logFile = dir / "net-log.json";
  LaunchOptions o = TestOptions(dir / "profile");
  o.testSwitches.push_back("--log-net-log=" + logFile.string());
  o.testSwitches.push_back("--net-log-capture-mode=Default");
  Chromium c(o);
  Navigate(c, server.url("/page"));
  // Its own calls come within seconds of its start, later on a busy machine.
  const auto readLog = [&] {
    std::ifstream in(logFile);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const auto until = std::chrono::steady_clock::now() + 60s;
  for (std::string text = readLog(); std::chrono::steady_clock::now() < until; text = readLog()) {
    if (text.find("127.0.0.1:9/ListAccounts") != std::string::npos && text.find("127.0.0.1:9/?") != std::string::npos)
      break;
    std::this_thread::sleep_for(200ms);
  }
  c.Shutdown();

  std::istringstream lines(readLog());
  std::string line;
  std::getline(lines, line);
  while (!line.empty() && line.back() == ',') line.pop_back();
  const json constants = json::parse(line + "}", nullptr, false).value("constants", json::object());
  const int urlRequest = constants["logSourceType"].value("URL_REQUEST", -1);
  const int alive = constants["logEventTypes"].value("REQUEST_ALIVE", -1);
  const int connect = constants["logEventTypes"].value("TCP_CONNECT_ATTEMPT", -1);
  std::map<int, std::string> urls;
  std::map<int, int> errors;
  std::vector<std::string> connected;
  while (std::getline(lines, line)) {
    if (!line.starts_with("{\"")) continue;
    while (!line.empty() && line.back() == ',') line.pop_back();
    const json e = json::parse(line, nullptr, false);
    if (!e.is_object()) continue;
    const json params = e.value("params", json::object());
    if (e["type"] == connect && params.contains("address")) connected.push_back(params.value("address", ""));
    if (e["source"].value("type", -1) != urlRequest || e["type"] != alive) continue;
    const int id = e["source"].value("id", 0);
    if (e["phase"] == 1) urls[id] = params.value("url", "");
    if (e["phase"] == 2) errors[id] = params.value("net_error", 0);
  }
  EXPECT_FALSE(urls.empty());
  for (const auto& [id, url] : urls) {
    SCOPED_TRACE(url);
    if (url.starts_with("http://127.0.0.1:9/")) {
      EXPECT_EQ(errors[id], -312) << "refused before any connection (net::ERR_UNSAFE_PORT)";
    } else {
      EXPECT_TRUE(url.starts_with(server.url("/"))) << "a request of the browser's own";
    }
  }
  for (const std::string& address : connected)
    EXPECT_EQ(address, "127.0.0.1:" + std::to_string(server.port())) << "a connection of the browser's own";
}

// An account profile with its browser running on it: a second job finds it held and
// names that browser; the pages it went to (a token in the query, one in the fragment,
// a password in the address) are in no file of the profile once the browser has ended,
// while its cookies stay.
TEST(ChromiumLaunch, AProfileInUseIsNamedAndKeepsNoAddress) {
  MiniServer server([](const MiniRequest&) {
    return MiniResponse{200, "text/html", "<title>p</title>", {"Set-Cookie: kept=1; Max-Age=86400"}};
  });
  testsupport::TempDir dir;
  const fs::path account = dir / "data" / "profiles" / "9";
  const std::vector<std::string> pages = {
      server.url("/a?token=ProfileSecret41&page=2"), server.url("/b#access_token=ProfileSecret42"),
      "http://zuser:ProfileSecret43@127.0.0.1:" + std::to_string(server.port()) + "/c"};
  {
    browser::ChromiumProfile profile(dir / "data", dir / "jobs", 9, "1");
    LaunchOptions o = TestOptions(profile.path());
    o.switches.push_back(profile.cacheSwitch());
    Chromium c(o);
    for (const std::string& page : pages) {
      NavigateCall(c, page);
      const std::string path = page.substr(page.find('/', 8), 3);
      EXPECT_TRUE(WaitUntil(c, [&] {
        const auto main = c.frames().Find(c.frames().MainFrameId());
        return main && main->url.find(path) != std::string::npos && !c.frames().AnyLoading();
      }, 30s)) << page;
    }

    browser::ChromiumProfile second(dir / "data", dir / "jobs", 9, "1");
    EXPECT_TRUE(second.temporary());
    EXPECT_THAT(second.heldBy(), ::testing::StartsWith("process " + std::to_string(c.pid()) + " (" +
                                                       browser::kChromiumPath + ", started by process " +
                                                       std::to_string(getpid())));
    EXPECT_TRUE(fs::is_symlink(account / "SingletonLock")) << "the browser's lock stays";
    c.Shutdown();
  }
  for (const char* secret : {"ProfileSecret41", "ProfileSecret42", "ProfileSecret43"})
    EXPECT_EQ(testsupport::FilesHolding(dir.path(), secret), std::vector<std::string>{}) << secret;
  EXPECT_FALSE(fs::exists(account / "Default" / "History"));
  EXPECT_FALSE(fs::exists(account / "Default" / "Sessions"));
  EXPECT_TRUE(fs::exists(account / "Default" / "Cookies"));
}

TEST(ChromiumLaunch, PassingTheMemoryCeilingEndsTheBrowser) {
  testsupport::TempDir dir;
  LaunchOptions o = TestOptions(dir / "profile");
  o.memoryLimitMb = 1;  // any browser uses more
  o.memoryCheckPeriod = 100ms;
  std::mutex m;
  std::string reason;
  o.onMemoryLimit = [&](const std::string& r) {
    std::lock_guard lock(m);
    reason = r;
  };
  Chromium c(o);
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!c.client().IsClosed() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(c.client().IsClosed()) << "the killed browser's pipe closes";
  {
    std::lock_guard lock(m);
    EXPECT_THAT(reason, ::testing::MatchesRegex("the browser used [0-9]+ MB, more than the job's limit of 1 MB: "
                                                "it was ended"));
    EXPECT_EQ(c.EndReason(), reason) << "the job's failure line asks for it";
  }
  c.Shutdown();
  EXPECT_TRUE(c.Exited());
}

// A process that ends while it is read has no command line (ReadProcText), not a fault.
bool AnyProcessUses(const std::string& needle) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (testsupport::ReadProcText(entry.path() / "cmdline").find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST(ChromiumLaunch, KilledControllerLeavesNoBrowser) {
  testsupport::TempDir dir;
  const fs::path profile = dir / "profile";
  const LaunchOptions options = TestOptions(profile);
  // Orphans become our children, so they can be waited for and reaped here.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  const pid_t controller = fork();
  ASSERT_GE(controller, 0);
  if (controller == 0) {
    close(report[0]);
    pid_t pid = 0;
    std::unique_ptr<Chromium> c;
    try {
      c = std::make_unique<Chromium>(options);
      pid = c->pid();
    } catch (...) {
    }
    [[maybe_unused]] auto n = write(report[1], &pid, sizeof pid);
    for (;;) pause();
  }
  close(report[1]);
  pid_t browserPid = 0;
  pollfd p{report[0], POLLIN, 0};
  if (poll(&p, 1, 90000) > 0) {
    [[maybe_unused]] auto n = read(report[0], &browserPid, sizeof browserPid);
  }
  close(report[0]);
  kill(controller, SIGKILL);
  waitpid(controller, nullptr, 0);
  ASSERT_GT(browserPid, 0) << "the controller did not start the browser";

  // The browser sees its pipe close with the controller and ends by itself.
  bool ended = false;
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!ended && std::chrono::steady_clock::now() < end) {
    ended = waitpid(browserPid, nullptr, WNOHANG) == browserPid;
    if (!ended) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(ended);
  if (!ended) {
    kill(browserPid, SIGKILL);
    waitpid(browserPid, nullptr, 0);
  }
  // Its helper processes follow it; none keeps the profile.
  const std::string needle = "--user-data-dir=" + profile.string();
  bool clear = false;
  while (!clear && std::chrono::steady_clock::now() < end + 10s) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    clear = !AnyProcessUses(needle);
    if (!clear) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(clear);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(ChromiumLaunch, MajorVersion) {
  EXPECT_GT(browser::ChromiumMajorVersion(), 100);
  EXPECT_EQ(browser::ChromiumMajorVersion("/nonexistent/chromium"), 0);
}

}  // namespace
