#include "browser/CaptureRequests.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "browser/CdpJson.h"
#include "browser/Url.h"

namespace browser {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// How long a worker's DevTools call, or a wait for the network record, may take.
constexpr std::chrono::seconds kCallTimeout{30};
// A capture's body being read, a check of the network record, a pop-up's target: each
// on a thread of its own, so that a body that keeps coming holds no other.
constexpr std::size_t kWorkers = 4;

bool IsHttp(const std::string& url) { return url.starts_with("http://") || url.starts_with("https://"); }

// The requests whose answers an engine reads: documents and a page script's requests.
bool IsScript(const std::string& type) { return type == "XHR" || type == "Fetch"; }
bool IsChecked(const std::string& type) { return type == "Document" || IsScript(type); }

}  // namespace

std::string NoteBrokenAnswer(const BrokenAnswer& a, std::string& loadError, PendingRequests& pending) {
  const std::string failure = a.refusal.empty() ? a.fault.netError + " " + a.url : a.refusal;
  if (a.type == "Document" || !a.refusal.empty()) {
    loadError = failure;
    pending.NoteRefusal(a.frameId, a.url, failure);
  } else {
    pending.NoteFailure(a.frameId, a.url, a.fault.netError);
  }
  return failure;
}

CaptureRequests::CaptureRequests(Chromium& chromium, CaptureRequestsOptions options)
    : chromium_(chromium),
      client_(chromium.client()),
      netLog_(chromium.netLog()),
      options_(std::move(options)),
      worker_([this](const std::exception& e) { Log(std::string("capture failed: ") + e.what()); }, kWorkers) {}

CaptureRequests::~CaptureRequests() { Stop(); }

void CaptureRequests::Stop() {
  gate_.Close();   // a capture being read ends at once
  worker_.Stop();  // pauses still queued answer by default
}

void CaptureRequests::Log(const std::string& line) const {
  if (options_.log) options_.log(line);
}

void CaptureRequests::SetNavigation(std::optional<RequestOverride> request) {
  std::lock_guard lock(mutex_);
  navigation_ = std::move(request);
}

void CaptureRequests::Post(std::function<void()> task) { worker_.Post(std::move(task)); }

json CaptureRequests::Call(std::string_view method, json params, const std::string& session) {
  return gate_.Call(client_, method, std::move(params), session, Clock::now() + kCallTimeout);
}

CaptureCallFn CaptureRequests::WorkerCall(const std::string& session, Clock::time_point deadline) {
  return [this, session, deadline](std::string_view method, json params) {
    return gate_.Call(client_, method, std::move(params), session, deadline);
  };
}

void CaptureRequests::Broken(BrokenAnswer answer) {
  Log(answer.refusal.empty() ? "answer refused: " + answer.fault.words + " (" + answer.fault.netError + ", " +
                                   answer.url + ")"
                             : answer.refusal);
  if (options_.broken) options_.broken(answer);
}

void CaptureRequests::OnRequest(FetchPause pause, const CaptureRule& rule, const std::string& mainFrameId) {
  const PausedRequest r(pause);
  const json& request = Member(pause.params(), "request");
  const std::string url = Str(request, "url");
  const bool http = IsHttp(url);
  std::optional<json> fields;
  {
    std::lock_guard lock(mutex_);
    fields = TakeOverride(navigation_, pause.params(), mainFrameId);
    if (fields) {
      through_[r.networkId] = rule;
    } else if (through_.count(r.networkId)) {
      fields = json{{"interceptResponse", true}};  // a redirect of such a request
    } else if (http && r.type == "Document" && (rule.on() || options_.allDocuments)) {
      through_[r.networkId] = rule;
      fields = json{{"interceptResponse", true}};
    } else if (http && netLog_ && IsScript(r.type)) {
      // A compressed answer is checked before the page's script gets it.
      through_[r.networkId] = CaptureRule();
      fields = json{{"interceptResponse", true}};
    }
    if (http && netLog_ && IsChecked(r.type)) {
      netLog_->Watch(r.networkId, fields && fields->contains("method") ? Str(*fields, "method") : r.method, url);
      checked_.try_emplace(r.networkId, Checked{Str(pause.params(), "frameId"), pause.session(), url, r.type});
    }
  }
  if (fields) pause.Continue(std::move(*fields));
  else pause.Continue();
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
  if (IsScript(r.type)) {
    // The browser decodes a compressed stream that stops before its end without a word:
    // such an answer is checked before the page's script gets it, the others as they go.
    if (BodyDecoder::Decodes(HeaderValue(headers, "content-encoding"))) Deliver(std::move(pause), {}, r);
    return;
  }
  if (r.method != "GET" && r.method != "POST") return;
  if (options_.logResponseStatus)
    Log("**GetResponseHeaders " + std::to_string(r.status) + " " + Str(pause.params(), "responseStatusText") + "\r\n");
  if (!rule.on() || !rule.captures(HeaderValue(headers, "content-type"))) {
    pause.ContinueResponse({{"responseCode", r.status}, {"responseHeaders", ShownResponseHeaders(headers, false)}});
    return;
  }
  Deliver(std::move(pause), rule.convert, r);
}

void CaptureRequests::Deliver(FetchPause pause, const std::function<std::string(std::string, int, std::string_view)>& convert,
                              const PausedRequest& r) {
  // The body needs replies: a worker reads and checks it, and converts a capture's. It
  // checks its own answer before the page gets it.
  {
    std::lock_guard lock(mutex_);
    checked_.erase(r.networkId);
  }
  auto held = std::make_shared<FetchPause>(std::move(pause));
  const json& p = held->params();
  BrokenAnswer where{Str(p, "frameId"), held->session(), Str(Member(p, "request"), "url"), r.type, {}, {}};
  // Its body may come as slowly as the load time-out allows: the step that waits for the
  // page ends first, in its own words.
  const Clock::time_point deadline = Clock::now() + options_.loadTimeout + std::chrono::seconds(10);
  worker_.Post([this, held, convert, where, deadline, networkId = r.networkId] {
    auto fault = std::make_shared<std::optional<AnswerFault>>();
    const auto cut = [&]() -> std::optional<std::string> {
      if (!netLog_) return std::nullopt;
      const std::optional<AnswerRecord> record = RecordOf(networkId, Clock::now() + kCallTimeout);
      *fault = record ? FaultOf(*record)
                      : AnswerFault{"net::ERR_FAILED", "the browser's record of its answer did not come"};
      if (*fault) return (*fault)->words;
      return std::nullopt;
    };
    FulfillCapture(
        *held, WorkerCall(held->session(), deadline), convert, [this](const std::string& line) { Log(line); },
        [this, where, fault, capture = static_cast<bool>(convert)](const std::string& refusal) {
          BrokenAnswer answer = where;
          // A capture is refused in its words; a script's request fails as the browser
          // fails such an answer.
          if (capture) answer.refusal = refusal;
          else answer.fault = fault->value_or(AnswerFault{"net::ERR_FAILED", refusal});
          Broken(std::move(answer));
        },
        cut);
  });
}

void CaptureRequests::SyncRecord(Clock::time_point deadline) {
  // The browser writes its record in batches: it writes out what it has first.
  const std::string session = chromium_.pageSession();
  const std::string frameId = chromium_.frames().MainFrameId();
  netLog_->Sync(
      [&](const std::string& address) {
        Call("Network.loadNetworkResource",
             {{"frameId", frameId},
              {"url", address},
              {"options", {{"disableCache", true}, {"includeCredentials", false}}}},
             session);
      },
      deadline);
}

std::optional<AnswerRecord> CaptureRequests::RecordOf(const std::string& networkId, Clock::time_point deadline) {
  std::optional<AnswerRecord> record = netLog_->Take(networkId);
  if (!record) {
    SyncRecord(deadline);
    record = netLog_->Take(networkId);
  }
  netLog_->Forget(networkId);
  return record;
}

void CaptureRequests::OnNetworkEvent(const CdpEvent& event) {
  const bool failed = event.method == "Network.loadingFailed";
  if (!failed && event.method != "Network.loadingFinished") return;
  const std::string id = Str(event.params, "requestId");
  std::lock_guard lock(mutex_);
  if (failed) through_.erase(id);
  const auto it = checked_.find(id);
  if (it == checked_.end()) return;
  if (failed) {
    // The browser's own error says why: the engine has it.
    checked_.erase(it);
    netLog_->Forget(id);
    return;
  }
  it->second.finished = true;
  if (settling_) return;
  settling_ = true;
  worker_.Post([this] { Settle(); });
}

bool CaptureRequests::Settling() const {
  std::lock_guard lock(mutex_);
  return settling_;
}

void CaptureRequests::Settle() {
  for (;;) {
    std::vector<std::pair<std::string, Checked>> finished;
    {
      std::lock_guard lock(mutex_);
      for (auto it = checked_.begin(); it != checked_.end();) {
        if (!it->second.finished) {
          ++it;
          continue;
        }
        finished.emplace_back(it->first, std::move(it->second));
        it = checked_.erase(it);
      }
      if (finished.empty()) settling_ = false;
    }
    if (finished.empty()) {
      if (options_.settled) options_.settled();
      return;
    }
    const bool due = std::any_of(finished.begin(), finished.end(), [&](const auto& f) {
      return !netLog_->Ended(f.first);
    });
    if (due) SyncRecord(Clock::now() + kCallTimeout);
    for (auto& [networkId, request] : finished) {
      // A request the record never showed going out came from elsewhere (a cache of the
      // page's own): nothing to check.
      const std::optional<AnswerRecord> record = netLog_->Take(networkId);
      netLog_->Forget(networkId);
      if (!record) continue;
      if (std::optional<AnswerFault> fault = FaultOf(*record))
        Broken({request.frameId, request.session, request.url, request.type, std::move(*fault), {}});
    }
  }
}

}  // namespace browser
