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

#include "browser/Chromium.h"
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
  // The account's login for a request to this address (one of the account's hosts),
  // for the program's own client to answer the site's challenge with; `basicKnown` once
  // the host took it by Basic (NoteBasic), so that it goes with the request at once.
  struct SiteLogin {
    std::string user, password;
    bool basicKnown = false;
  };
  std::optional<SiteLogin> SiteLoginFor(std::string_view url);
  void NoteBasic(std::string_view url);

 private:
  const std::string proxyUser_, proxyPassword_;
  const bool proxyOnce_;
  std::mutex mutex_;
  std::set<std::string> siteHosts_;
  std::string siteUser_, sitePassword_;
  bool siteUsed_ = false;
  bool proxyUsed_ = false;
  std::set<std::string> basicHosts_;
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
                    const std::function<std::string(std::string body, int status, std::string_view type)>& convert,
                    const std::function<void(const std::string&)>& log,
                    const std::function<void(const std::string&)>& refused);

// A document request (a navigation of the page or of a frame) or a page script's fetch
// (XHR, fetch), GET or POST, made while capture is on goes out from the program's own
// HTTP client instead of the browser:
// the browser decodes a compressed answer as far as it goes and hands it over without
// saying how its connection ended, so only the bytes as they came show that an answer
// was cut. The one request is the browser's: the method, address, headers and body of
// the paused request (or those of `fields`, the continueRequest fields the engine would
// answer with: a navigation the program changed), the fetch metadata (Sec-Fetch-*) its
// network layer adds, the browser's cookies for the address, its languages as it adds
// them (`acceptLanguage`, when no header names them) and the codings it reads (gzip,
// deflate, br, zstd), in the browser's order; HTTP/2 where the site offers it over TLS.
// It goes through `net` (the browser's proxy rules, its challenge answered with the
// proxy's credentials), answers the site's challenge with the account's login for the
// account's hosts (`auth`), follows no redirect and waits for its whole answer as long
// as the load time-out (stop: the request is aborted). Every answer is checked as the
// browser checks it before any of it is shown: headers within 256 KiB, one length (and
// one Content-Disposition and Location), every byte its length or chunks announced,
// every coding to the end of its stream (DecodeAnswerBody), at most 64 MiB. Then:
// - a redirect goes to the browser as it came (with its cookies), which follows it with
//   a request that comes here again;
// - of a type `captures` takes: whole, it is converted and fulfils the request, as
//   FulfillCapture does; otherwise the capture is refused in words ("capture refused:
//   its answer was cut off ... (<URL>)", CutOffText), or why it cannot be shown, and
//   the request fails;
// - of any other type: whole, it fulfils the request decoded, with its status and
//   headers; otherwise the load fails with the browser's error (`refused` gets
//   "net::ERR_INCOMPLETE_CHUNKED_ENCODING <URL>"; larger than 64 MiB: refused as a
//   capture is) and the request fails.
// A request that got no answer fails with the reason the browser gives the same failure
// (its error page follows); a refused certificate or proxy also goes to `refused` as the
// browser's error ("net::ERR_CERT_AUTHORITY_INVALID <URL>"). Only a request whose body
// the browser does not hand over goes on in the browser as `fields` say, its answer
// intercepted. The whole request, its answer read to the end, ends within `loadTimeout`
// (an engine gives the load time-out and a little more, so that the step waiting for it
// ends first in its own words); one that got no answer by then fails as the browser's own
// time-out does ("no answer: ..." in the log). `finished` runs once the request is
// answered here (not on a redirect or a hand-over).
struct CapturedDocument {
  platform::NetworkOptions net;
  std::string acceptLanguage;  // BrowserAcceptLanguage
  AuthCredentials* auth = nullptr;  // the account's login for its challenges; null: none
  std::string mainFrameId;          // the page's frame (other frames are "iframe" requests)
  std::chrono::milliseconds loadTimeout = LoadTimeLimit(std::chrono::seconds(300));
  std::function<bool(std::string_view contentType)> captures;
  std::function<std::string(std::string body, int status, std::string_view contentType)> convert;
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
