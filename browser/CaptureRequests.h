#pragma once
// The request handling both engines share once their own filters let a paused request
// (Fetch) through: a Navigate's own method, body and headers, the responses that go
// through the program (a capture's, a redirect of one, and with `allDocuments` every
// document's), a document fetched by the program's own client while capture is on
// (FetchCapturedDocument), and a captured response converted (FulfillCapture). The
// slow answers run on workers, each request on a thread of its own, so one that never
// answers holds no other; each ends soon after the load time-out (the step waiting for
// it ends first). Thread-safe; the handlers run on the dispatch thread.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "browser/CallGate.h"
#include "browser/CdpClient.h"
#include "browser/FetchPause.h"
#include "browser/PausedRequests.h"
#include "browser/PendingRequests.h"
#include "browser/TaskWorker.h"
#include "platform/HttpClient.h"

namespace browser {

// What a capture takes and the page it makes of it: the engine's own converter. Empty
// `captures`: capture is off.
struct CaptureRule {
  std::function<bool(std::string_view contentType)> captures;
  std::function<std::string(std::string body, int status, std::string_view contentType)> convert;
  bool on() const { return static_cast<bool>(captures); }
};

struct CaptureRequestsOptions {
  platform::NetworkOptions network;  // the job's proxy, for the program's own requests
  std::string acceptLanguage;        // what the browser sends (AcceptLanguageOf)
  // The account's login, for the site's challenges the program's client answers; null:
  // none. Outlives this.
  AuthCredentials* auth = nullptr;
  std::chrono::seconds loadTimeout{300};
  // Every http(s) document's answer goes through the handler (and loses its
  // Content-Disposition), not only a capture's.
  bool allDocuments = false;
  // The status line of each answer that went through the handler goes to the log.
  bool logResponseStatus = false;
  std::function<void(const std::string&)> log;
  // A capture refused ("capture refused: <why> (<URL>)", logged already), of a request
  // of that frame and address.
  std::function<void(const std::string& refusal, const std::string& frameId, const std::string& url)> refused;
};

// The refusal handler of an engine that keeps, under `mutex`, what fails its Navigate
// (`loadError`: the refusal) and its requests (`pending`: the refusal stands for its
// request's failure).
std::function<void(const std::string&, const std::string&, const std::string&)> KeepRefusal(
    std::mutex& mutex, std::string& loadError, PendingRequests& pending);

class CaptureRequests {
 public:
  CaptureRequests(CdpClient& client, CaptureRequestsOptions options);
  ~CaptureRequests();
  CaptureRequests(const CaptureRequests&) = delete;
  CaptureRequests& operator=(const CaptureRequests&) = delete;

  // The next Navigate's request (none: the browser's own).
  void SetNavigation(std::optional<RequestOverride> request);
  // The browser's Accept-Language, once it is known.
  void SetAcceptLanguage(std::string value);

  // A paused request at its request stage that the engine's filters let through, with
  // the capture rule that holds now (a redirect keeps its first request's).
  void OnRequest(FetchPause pause, const CaptureRule& rule, const std::string& mainFrameId);
  // A paused request at its response stage.
  void OnResponse(FetchPause pause);
  // A request the browser failed (Network.loadingFailed): forgotten.
  void Forget(const std::string& networkId);

  // Runs a slow task on a worker thread (the dispatch thread must not wait).
  void Post(std::function<void()> task);
  // A worker's DevTools call in a session; ends when Stop is called.
  nlohmann::json Call(std::string_view method, nlohmann::json params, const std::string& session);
  // Ends the workers' calls at once and the workers after their tasks.
  void Stop();

 private:
  CapturedDocument Capturing(const CaptureRule& rule, const PausedRequest& request, const FetchPause& pause,
                             const std::string& mainFrameId);
  CaptureCallFn WorkerCall(const std::string& session);
  void Log(const std::string& line) const;

  CdpClient& client_;
  CaptureRequestsOptions options_;  // acceptLanguage under mutex_
  mutable std::mutex mutex_;
  std::optional<RequestOverride> navigation_;
  std::map<std::string, CaptureRule> through_;  // by network id
  CallGate gate_;
  // Declared last, so it stops first.
  TaskWorker worker_;
};

}  // namespace browser
