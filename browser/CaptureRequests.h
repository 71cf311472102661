#pragma once
// The request handling both engines share once their own filters let a paused request
// (Fetch) through. The browser makes every request; this decides only what the page is
// shown and checks what the browser received:
// - a Navigate's own method, body and headers (TakeOverride);
// - a document (of the page or a frame) of a type the capture takes is converted
//   (FulfillCapture), with `allDocuments` every document's answer goes through the
//   handler (ShownResponseHeaders); a page script's request (XHR, fetch) always gets the
//   site's own answer;
// - every document and script request the engine may read is checked as it came, from
//   the browser's network record (NetLog.h): a capture, and a script's compressed answer,
//   before the page gets it (a cut one fails its request), the others once the browser
//   has them (Settling: the page counts as loading meanwhile); one that did not come
//   whole goes to the engine (`broken`), in words.
// The slow work (a capture's body, a check) runs on a few worker threads, so that the
// dispatch thread never waits. Thread-safe; the handlers run on the dispatch thread.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "browser/AnswerCheck.h"
#include "browser/CallGate.h"
#include "browser/Chromium.h"
#include "browser/FetchPause.h"
#include "browser/PausedRequests.h"
#include "browser/PendingRequests.h"
#include "browser/TaskWorker.h"

namespace browser {

// What a capture takes and the page it makes of it: the engine's own converter. Empty
// `captures`: capture is off.
struct CaptureRule {
  std::function<bool(std::string_view contentType)> captures;
  std::function<std::string(std::string body, int status, std::string_view contentType)> convert;
  bool on() const { return static_cast<bool>(captures); }
};

// An answer of the page that did not come whole: the request (its frame, address and
// resource type, "Document", "XHR" or "Fetch") and why; or a refused capture ("capture
// refused: <why> (<URL>)" in `refusal`, its fault empty).
struct BrokenAnswer {
  std::string frameId, session, url, type;
  AnswerFault fault;
  std::string refusal;
};

// What a broken answer fails, in an engine that keeps these under its own lock (held by
// the caller): a refused capture or a cut document fails the Navigate that met it
// (`loadError`) and stands for its request's failure; a page script's cut request is
// named among what its document fetched. The failure: "net::ERR_... <URL>" or the
// refusal.
std::string NoteBrokenAnswer(const BrokenAnswer& answer, std::string& loadError, PendingRequests& pending);

struct CaptureRequestsOptions {
  std::chrono::seconds loadTimeout{300};  // a capture's body may come this long after its headers
  // Every http(s) document's answer goes through the handler (and loses its
  // Content-Disposition), not only a capture's.
  bool allDocuments = false;
  // The status line of each answer that went through the handler goes to the log.
  bool logResponseStatus = false;
  std::function<void(const std::string&)> log;
  // An answer of the page that did not come whole (on a worker thread), logged already.
  std::function<void(const BrokenAnswer&)> broken;
  // The answers the browser took are checked (Settling turned false; on a worker thread).
  std::function<void()> settled;
};

class CaptureRequests {
 public:
  // The browser must outlive this; without its network record nothing is checked.
  CaptureRequests(Chromium& chromium, CaptureRequestsOptions options);
  ~CaptureRequests();
  CaptureRequests(const CaptureRequests&) = delete;
  CaptureRequests& operator=(const CaptureRequests&) = delete;

  // The next Navigate's request (none: the browser's own).
  void SetNavigation(std::optional<RequestOverride> request);

  // A paused request at its request stage that the engine's filters let through, with
  // the capture rule that holds now (a redirect keeps its first request's).
  void OnRequest(FetchPause pause, const CaptureRule& rule, const std::string& mainFrameId);
  // A paused request at its response stage.
  void OnResponse(FetchPause pause);
  // Network.loadingFinished and Network.loadingFailed of the page's sessions: a checked
  // request the browser took is checked, one it failed is left to the engine (it has
  // the browser's own error).
  void OnNetworkEvent(const CdpEvent& event);
  // Requests the browser took are still being checked.
  bool Settling() const;

  // Runs a slow task on a worker thread (the dispatch thread must not wait).
  void Post(std::function<void()> task);
  // A worker's DevTools call in a session; ends when Stop is called.
  nlohmann::json Call(std::string_view method, nlohmann::json params, const std::string& session);
  // Ends the workers' calls at once and the workers after their tasks.
  void Stop();

 private:
  struct Checked {
    std::string frameId, session, url, type;
    bool finished = false;  // the browser took it: its record is due
  };
  // A worker's DevTools calls in a session, each ending at `deadline` at the latest.
  CaptureCallFn WorkerCall(const std::string& session, std::chrono::steady_clock::time_point deadline);
  // Reads a paused response's body on a worker, checks it, and fulfils the request with
  // it (converted by `convert` when given) or refuses it.
  void Deliver(FetchPause pause, const std::function<std::string(std::string, int, std::string_view)>& convert,
               const PausedRequest& request);
  // Has the browser write out its network record and waits until it is read.
  void SyncRecord(std::chrono::steady_clock::time_point deadline);
  // The record of a checked request the browser has ended (the network record made
  // current first); nullopt when the record never showed it going out.
  std::optional<AnswerRecord> RecordOf(const std::string& networkId, std::chrono::steady_clock::time_point deadline);
  void Settle();
  void Broken(BrokenAnswer answer);
  void Log(const std::string& line) const;

  Chromium& chromium_;
  CdpClient& client_;
  NetLog* netLog_;
  CaptureRequestsOptions options_;
  mutable std::mutex mutex_;
  std::optional<RequestOverride> navigation_;
  std::map<std::string, CaptureRule> through_;  // by network id
  std::map<std::string, Checked> checked_;      // by network id
  bool settling_ = false;                       // a check of finished requests is on its way
  CallGate gate_;
  // Declared last, so it stops first.
  TaskWorker worker_;
};

}  // namespace browser
