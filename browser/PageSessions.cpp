#include "browser/PageSessions.h"

namespace browser {

std::string DialogAnswerScript(bool accept) {
  return std::string("(function(){var w=window;w.alert=function(){};") +
         (accept ? "w.confirm=function(){return true;};"
                   "w.prompt=function(m,d){return d===undefined||d===null?'':String(d);};"
                 : "w.confirm=function(){return false;};w.prompt=function(){return null;};") +
         "})();";
}

using nlohmann::json;

namespace {

const json kAutoAttach = {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};

// Workers with network access of their own. A dedicated worker's requests pause in
// its page's session (it has no Fetch domain).
bool IsNetworkWorker(const std::string& type) {
  return type == "shared_worker" || type == "service_worker";
}

}  // namespace

PageSessions::PageSessions(CdpClient& client, FrameRegistry& frames, json fetchPatterns,
                           CdpClient::LogFn log)
    : client_(client), frames_(frames), log_(std::move(log)),
      fetchPatterns_(fetchPatterns.is_array() ? std::move(fetchPatterns) : json::array()) {
  subscription_ = client_.Subscribe("", [this](const CdpEvent& event) { OnEvent(event); });
}

PageSessions::~PageSessions() { client_.Unsubscribe(subscription_); }

void PageSessions::ExpectPage(const std::string& targetId) {
  std::lock_guard lock(mutex_);
  pageTarget_ = targetId;
}

std::string PageSessions::WaitForPage(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  pageReady_.wait_for(lock, timeout, [&] { return !pageSession_.empty(); });
  return pageSession_;
}

std::string PageSessions::PageSession() const {
  std::lock_guard lock(mutex_);
  return pageSession_;
}

std::vector<std::string> PageSessions::FrameSessions() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [session, target] : sessions_) {
    if (target.type == "page" || target.type == "iframe") out.push_back(session);
  }
  return out;
}

namespace {

json ScriptParams(const std::string& source, bool inPageWorld) {
  json params = {{"source", source}};
  if (inPageWorld) params["worldName"] = kPageWorld;
  return params;
}

}  // namespace

void PageSessions::AddScript(std::string source, bool inPageWorld) {
  std::lock_guard lock(mutex_);
  for (const auto& [session, target] : sessions_) {
    if (target.type == "page" || target.type == "iframe") {
      client_.Post("Page.addScriptToEvaluateOnNewDocument", ScriptParams(source, inPageWorld), session);
    }
  }
  scripts_.emplace_back(std::move(source), inPageWorld);
}

std::vector<std::string> PageSessions::DocumentScripts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [source, inPageWorld] : scripts_) {
    if (!inPageWorld) out.push_back(source);
  }
  return out;
}

void PageSessions::SetFetchPatterns(json patterns) {
  std::lock_guard lock(mutex_);
  fetchPatterns_ = patterns.is_array() ? std::move(patterns) : json::array();
  for (const auto& [session, target] : sessions_) {
    if (target.type == "page" || target.type == "iframe" || IsNetworkWorker(target.type)) {
      PostFetch(session);
    }
  }
}

void PageSessions::PostFetch(const std::string& session) {
  if (fetchPatterns_.empty()) {
    client_.Post("Fetch.disable", json::object(), session);
  } else {
    client_.Post("Fetch.enable", {{"patterns", fetchPatterns_}, {"handleAuthRequests", true}},
                 session);
  }
}

void PageSessions::SetUpFrameSession(const std::string& session) {
  // The target waits for the debugger: everything below is in place before it runs.
  // Chromium handles a session's messages in order, so nothing needs to wait here.
  for (const char* domain : {"Page.enable", "Runtime.enable", "Network.enable", "Inspector.enable"}) {
    client_.Post(domain, json::object(), session);
  }
  // A site's service worker never answers a request of the job: every request goes to
  // the network (a worker registered by an earlier visit would answer from its own
  // store, or make up what it likes).
  client_.Post("Network.setBypassServiceWorker", {{"bypass", true}}, session);
  PostFetch(session);
  client_.Post("Target.setAutoAttach", kAutoAttach, session);
  for (const auto& [source, inPageWorld] : scripts_) {
    client_.Post("Page.addScriptToEvaluateOnNewDocument", ScriptParams(source, inPageWorld), session);
  }
}

void PageSessions::OnAttached(const CdpEvent& event) {
  const json& p = event.params;
  const std::string session = p.value("sessionId", "");
  const json& info = p.contains("targetInfo") ? p["targetInfo"] : json::object();
  const std::string targetId = info.value("targetId", "");
  const std::string type = info.value("type", "");
  if (session.empty()) return;

  std::unique_lock lock(mutex_);
  if (type == "page") {
    if (targetId != pageTarget_) {
      // Not ours: a pop-up. Closed while it waits, so it never loads its URL; then
      // released, because the opener's script (window.open) waits for it until then.
      Log("pop-up closed");
      client_.Post("Target.closeTarget", {{"targetId", targetId}});
      client_.Post("Runtime.runIfWaitingForDebugger", json::object(), session);
      return;
    }
    if (!pageSession_.empty()) {
      // A second session on our page (an explicit attach besides auto-attach).
      client_.Post("Target.detachFromTarget", {{"sessionId", session}});
      return;
    }
    sessions_[session] = {targetId, type};
    SetUpFrameSession(session);
    // The reply may come after this object is gone (its failure when the browser
    // closes): the callback holds the registry only, which outlives the client.
    client_.Post("Page.getFrameTree", json::object(), session, [&frames = frames_, session](const CdpReply& r) {
      if (r.ok() && r.result.contains("frameTree")) frames.ApplyFrameTree(session, r.result["frameTree"]);
    });
    client_.Post("Runtime.runIfWaitingForDebugger", json::object(), session);
    pageSession_ = session;
    lock.unlock();
    pageReady_.notify_all();
    return;
  }
  sessions_[session] = {targetId, type};
  if (type == "iframe") {
    SetUpFrameSession(session);
  } else if (IsNetworkWorker(type)) {
    PostFetch(session);
  }
  client_.Post("Runtime.runIfWaitingForDebugger", json::object(), session);
}

bool PageSessions::Crashed() const { return crashed_ || client_.IsClosed(); }

void PageSessions::SetCrashHandler(std::function<void()> handler) {
  std::lock_guard lock(handlerMutex_);
  crashHandler_ = std::move(handler);
}

void PageSessions::OnCrash() {
  crashed_ = true;
  std::lock_guard lock(handlerMutex_);
  if (crashHandler_) crashHandler_();
}

void PageSessions::OnEvent(const CdpEvent& event) {
  frames_.Apply(event);
  const std::string& m = event.method;
  if (m == "Target.attachedToTarget") {
    OnAttached(event);
  } else if (m == "Target.detachedFromTarget") {
    const std::string gone = event.params.value("sessionId", "");
    bool page = false;
    {
      std::lock_guard lock(mutex_);
      sessions_.erase(gone);
      page = !gone.empty() && gone == pageSession_;
    }
    if (page) OnCrash();
  } else if (m == "Page.javascriptDialogOpening") {
    const bool leave = event.params.value("type", "") == "beforeunload";
    std::string page;
    {
      std::lock_guard lock(mutex_);
      page = pageSession_;
    }
    // A frame's session cannot answer for the page ("Not attached to an active page"):
    // the page's own session then does. The reply may come after this object is gone:
    // the callback holds only the client, which outlives it.
    CdpClient& client = client_;
    const json answer = {{"accept", leave}};
    client_.Post("Page.handleJavaScriptDialog", answer, event.session,
                 [&client, answer, page, from = event.session](const CdpReply& r) {
                   if (r.ok() || r.error->kind() != CdpError::Kind::Reply || page.empty() || page == from) return;
                   client.Post("Page.handleJavaScriptDialog", answer, page);
                 });
  } else if (m == "Inspector.targetCrashed") {
    bool page = false;
    {
      std::lock_guard lock(mutex_);
      page = event.session == pageSession_;
    }
    if (page) OnCrash();
  }
}

}  // namespace browser
