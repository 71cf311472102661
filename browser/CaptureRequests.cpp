#include "browser/CaptureRequests.h"

#include <memory>

#include "browser/CdpJson.h"

namespace browser {

using nlohmann::json;

namespace {

// How long a worker's DevTools call may take.
constexpr std::chrono::seconds kCallTimeout{30};
// How many requests are fetched at once (each on a thread of its own).
constexpr std::size_t kWorkers = 32;
// A request the program fetches ends a little after the load time-out: the step that
// waits for it ends first, in its own words ("no answer: ...").
constexpr std::chrono::seconds kLoadGrace{10};

bool IsHttp(const std::string& url) { return url.starts_with("http://") || url.starts_with("https://"); }

}  // namespace

std::function<void(const std::string&, const std::string&, const std::string&)> KeepRefusal(
    std::mutex& mutex, std::string& loadError, PendingRequests& pending) {
  return [&mutex, &loadError, &pending](const std::string& refusal, const std::string& frameId,
                                        const std::string& url) {
    std::lock_guard lock(mutex);
    loadError = refusal;
    pending.NoteRefusal(frameId, url, refusal);
  };
}

CaptureRequests::CaptureRequests(CdpClient& client, CaptureRequestsOptions options)
    : client_(client),
      options_(std::move(options)),
      worker_([this](const std::exception& e) { Log(std::string("capture failed: ") + e.what()); }, kWorkers) {}

CaptureRequests::~CaptureRequests() { Stop(); }

void CaptureRequests::Stop() {
  gate_.Close();  // a capture being read ends at once
  worker_.Stop();  // pauses still queued answer by default
}

void CaptureRequests::Log(const std::string& line) const {
  if (options_.log) options_.log(line);
}

void CaptureRequests::SetNavigation(std::optional<RequestOverride> request) {
  std::lock_guard lock(mutex_);
  navigation_ = std::move(request);
}

void CaptureRequests::SetAcceptLanguage(std::string value) {
  std::lock_guard lock(mutex_);
  options_.acceptLanguage = std::move(value);
}

void CaptureRequests::Post(std::function<void()> task) { worker_.Post(std::move(task)); }

json CaptureRequests::Call(std::string_view method, json params, const std::string& session) {
  return gate_.Call(client_, method, std::move(params), session, std::chrono::steady_clock::now() + kCallTimeout);
}

CaptureCallFn CaptureRequests::WorkerCall(const std::string& session) {
  return [this, session](std::string_view method, json params) { return Call(method, std::move(params), session); };
}

void CaptureRequests::Forget(const std::string& networkId) {
  std::lock_guard lock(mutex_);
  through_.erase(networkId);
}

CapturedDocument CaptureRequests::Capturing(const CaptureRule& rule, const PausedRequest& request,
                                           const FetchPause& pause, const std::string& mainFrameId) {
  CapturedDocument how;
  how.net = options_.network;
  how.auth = options_.auth;
  how.mainFrameId = mainFrameId;
  how.acceptLanguage = options_.acceptLanguage;  // the caller holds mutex_
  how.loadTimeout = options_.loadTimeout + kLoadGrace;
  how.captures = rule.captures;
  how.convert = rule.convert;
  how.log = [this](const std::string& line) { Log(line); };
  how.refused = [this, frameId = Str(pause.params(), "frameId"),
                 url = Str(Member(pause.params(), "request"), "url")](const std::string& refusal) {
    Log(refusal);
    if (options_.refused) options_.refused(refusal, frameId, url);
  };
  how.finished = [this, networkId = request.networkId] { Forget(networkId); };
  return how;
}

void CaptureRequests::OnRequest(FetchPause pause, const CaptureRule& rule, const std::string& mainFrameId) {
  const PausedRequest r(pause);
  const bool http = IsHttp(r.url);
  const bool getOrPost = r.method == "GET" || r.method == "POST";
  std::unique_lock lock(mutex_);
  std::optional<json> fields = TakeOverride(navigation_, pause.params(), mainFrameId);
  if (fields) {
    through_[r.networkId] = rule;
  } else if (through_.count(r.networkId)) {
    fields = json{{"interceptResponse", true}};  // a redirect of such a request
  } else if ((rule.on() && getOrPost) || (options_.allDocuments && http && r.type == "Document")) {
    through_[r.networkId] = rule;
    fields = json{{"interceptResponse", true}};
  } else {
    lock.unlock();
    pause.Continue();
    return;
  }
  const CaptureRule taken = through_[r.networkId];
  // Documents (of the page and its frames) and the page's script fetches.
  const bool fetched = r.type == "Document" || r.type == "XHR" || r.type == "Fetch";
  if (http && taken.on() && fetched && getOrPost) {
    auto held = std::make_shared<FetchPause>(std::move(pause));
    worker_.Post([this, held, fields = std::move(*fields), how = Capturing(taken, r, *held, mainFrameId)] {
      FetchCapturedDocument(*held, fields, WorkerCall(held->session()), how);
    });
    return;
  }
  lock.unlock();
  pause.Continue(std::move(*fields));
}

void CaptureRequests::OnResponse(FetchPause pause) {
  const PausedRequest r(pause);
  const json& headers = Member(pause.params(), "responseHeaders");
  CaptureRule rule;
  {
    std::lock_guard lock(mutex_);
    const auto it = through_.find(r.networkId);
    if (it == through_.end()) return;  // not ours: continued as it is
    if (r.redirectOrFailure) return;   // followed / failed as it is
    rule = it->second;
    through_.erase(it);
  }
  if (r.method != "GET" && r.method != "POST") return;
  if (options_.logResponseStatus)
    Log("**GetResponseHeaders " + std::to_string(r.status) + " " + Str(pause.params(), "responseStatusText") + "\r\n");
  if (rule.on() && rule.captures(HeaderValue(headers, "content-type"))) {
    // The body needs a reply: a worker fetches and converts it.
    auto held = std::make_shared<FetchPause>(std::move(pause));
    std::lock_guard lock(mutex_);
    worker_.Post([this, held, how = Capturing(rule, r, *held, std::string())] {
      FulfillCapture(*held, WorkerCall(held->session()), how.convert, how.log, how.refused);
    });
    return;
  }
  pause.ContinueResponse({{"responseCode", r.status}, {"responseHeaders", ShownResponseHeaders(headers, false)}});
}

}  // namespace browser
