#pragma once
// What both engines do with the requests the browser pauses (Fetch): the HTTP
// authentication rule, a navigation's own method, body and headers, the headers a
// response keeps when it goes through the handler, and a captured response turned
// into a page. Each engine keeps its own order of these steps and its own converter.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/FetchPause.h"
#include "platform/HttpClient.h"

namespace browser {

// Answers authentication challenges (thread-safe). The proxy's credentials go to the
// proxy only: on every proxy challenge, or with `proxyOnce` on the first one only. The
// account's go once, and only to the account's own hosts (port ignored). Every other
// challenge is refused.
class AuthCredentials {
 public:
  AuthCredentials(std::string proxyUser, std::string proxyPassword, bool proxyOnce);

  // The account's hosts, from URLs or bare host names.
  void SetSiteHosts(const std::vector<std::string>& urlsOrHosts);
  // The account's login; both kinds of credentials may be given again after this.
  void SetSiteLogin(std::string user, std::string password);
  void Answer(FetchPause pause);

 private:
  const std::string proxyUser_, proxyPassword_;
  const bool proxyOnce_;
  std::mutex mutex_;
  std::set<std::string> siteHosts_;
  std::string siteUser_, sitePassword_;
  bool siteUsed_ = false;
  bool proxyUsed_ = false;
};

// The fields of a paused request or response that the handlers look at.
struct PausedRequest {
  explicit PausedRequest(const FetchPause& pause);
  std::string url;        // with its fragment
  std::string type;       // resourceType
  std::string method;
  std::string networkId;  // shared by a request, its redirects and its response (else the pause's id)
  int status = 0;         // at the response stage
  // At the response stage: a redirect that the browser follows, or a failed response.
  // Either goes on as it came.
  bool redirectOrFailure = false;
};

// A navigation whose request the program changes: the main frame's document request
// for its URL (the fragment ignored) goes out with the program's method, body and
// headers (the browser's own headers of other names kept).
struct RequestOverride {
  RequestOverride(const std::string& url, bool post, std::string body,
                  std::vector<std::pair<std::string, std::string>> headers);
  std::string urlKey;  // the URL without its fragment
  bool post = false;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The Fetch.continueRequest fields for a paused request (Fetch.requestPaused params)
// when it is the one `pending`
// overrides (which is then cleared: it applies once); its response is intercepted too.
std::optional<nlohmann::json> TakeOverride(std::optional<RequestOverride>& pending,
                                           const nlohmann::json& pauseParams, const std::string& mainFrameId);

// A response's headers as the page gets them through the handler: without
// Content-Disposition (it would make the page a download) or a content security policy
// (it would keep the program's scripts out); a converted body also drops the headers of
// the original body and becomes text/html.
nlohmann::json ShownResponseHeaders(const nlohmann::json& headers, bool converted);

// Answers a paused response with its converted body (run on a worker: it waits for the
// body). The body is read as a stream through `call` (a DevTools method in the pause's
// session: Fetch.takeResponseBodyAsStream, then IO.read a piece at a time), its decoded
// bytes counted as they come, so an answer that inflates is refused without being held
// whole. A response without a body (204, 304: the browser answers the stream's request
// with an error) converts an empty one; a status 204 is shown as 200. A capture whose
// body (announced or read), page or CSV line passes its bound, whose body shows that it
// is not whole as far as the browser lets that be seen (CheckCaptureComplete), or that
// the converter cannot convert, or whose body did not end in time (a call for it timed
// out), is refused: `refused` gets "capture refused: <why> (<URL>)" before the request
// fails. A worker being stopped ends the read and the conversion and fails the request. Any other failure (of the
// browser) fails the request too (once its body is taken it cannot go on as it came)
// and propagates.
using CaptureCallFn = std::function<nlohmann::json(std::string_view method, nlohmann::json params)>;
void FulfillCapture(FetchPause& pause, const CaptureCallFn& call,
                    const std::function<std::string(std::string body, int status)>& convert,
                    const std::function<void(const std::string&)>& log,
                    const std::function<void(const std::string&)>& refused);

// A document request (a navigation of the page or of a frame) or a page script's fetch
// (XHR, fetch), GET or POST, made while capture is on goes out from the program's own
// HTTP client instead of the browser:
// the browser decodes a compressed answer as far as it goes and hands it over without
// saying how its connection ended, so only the bytes as they came show that an answer
// was cut. The one request keeps what the browser would send: the method, address,
// headers and body of the paused request (or those of `fields`, the continueRequest
// fields the engine would answer with: a navigation the program changed), the browser's
// cookies for the address and, when no header names them, the browser's languages as it
// adds them (`acceptLanguage`); it asks for gzip, deflate or br only, goes through
// `net` (the job's proxy), follows no redirect and waits for its answer as long as the
// browser would (stop: the request is aborted). Its answer:
// - a redirect goes to the browser as it came (with its cookies), which follows it with
//   a request that comes here again;
// - of a type `captures` takes: whole (every byte its length or its chunks announced,
//   every coding to the end of its stream: DecodeAnswerBody) it is converted and
//   fulfils the request, as FulfillCapture does; otherwise the capture is refused with
//   "capture refused: its answer was cut off ... (<URL>)" (CutOffText), or why it cannot
//   be shown, and the request fails. A body whose next MiB (or its end) takes more than
//   30 s did not come to an end in time;
// - of any other type it fulfils the request as the browser would have shown it:
//   decoded as far as it came, with its status and headers.
// A request that got no answer because it never went out (the name, the connection, the
// proxy or the certificate failed), an answer that asks for credentials, and a request
// whose body the browser does not hand over go on in the browser as `fields` say, with
// their answer intercepted: the browser meets the same and answers as it always does.
// The whole request ends within `loadTimeout` (0: no bound): one that got no answer by
// then fails as the browser's own time-out does ("no answer: ..." in the log).
// `finished` runs once the request is answered here (not on a redirect or a hand-over).
struct CapturedDocument {
  platform::NetworkOptions net;
  std::string acceptLanguage;  // BrowserAcceptLanguage
  std::chrono::seconds loadTimeout{0};
  std::function<bool(std::string_view contentType)> captures;
  std::function<std::string(std::string body, int status)> convert;
  std::function<void(const std::string&)> log;
  std::function<void(const std::string&)> refused;
  std::function<void()> finished;
};
void FetchCapturedDocument(FetchPause& pause, nlohmann::json fields, const CaptureCallFn& call,
                           const CapturedDocument& how);

// The Accept-Language header the browser makes of its languages (navigator.languages
// joined by ","): each after the first 0.1 lighter, down to 0.1 ("en-US,en;q=0.9").
std::string AcceptLanguageOf(std::string_view languages);
// That header of a ready browser, asked in one of its page sessions; empty when the
// page does not answer.
std::string BrowserAcceptLanguage(CdpClient& client, const std::string& session);

}  // namespace browser
