#pragma once
// What both engines do with the requests the browser pauses (Fetch): the HTTP
// authentication rule, a navigation's own method, body and headers, the headers a
// response keeps when it goes through the handler, and a captured response turned
// into a page. Each engine keeps its own order of these steps and its own converter.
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
// with an error) converts an empty one; a status 204 is shown as 200. Once the body is
// read, `cut` says in words why the answer did not come whole as the browser received
// it (nullopt: it did). A capture whose body (announced or read), page or CSV line passes
// its bound, that did not come whole, that the converter cannot convert, or whose body
// did not end in time (a call for it timed out), is refused: `refused` gets "capture
// refused: <why> (<URL>)" before the request fails. Without `convert`, a whole answer
// fulfils the request as it came (its body decoded, its status and its headers but
// those of the coded body). A worker being stopped ends the read
// and the conversion and fails the request. Any other failure (of the browser) fails the
// request too (once its body is taken it cannot go on as it came) and propagates.
using CaptureCallFn = std::function<nlohmann::json(std::string_view method, nlohmann::json params)>;
void FulfillCapture(FetchPause& pause, const CaptureCallFn& call,
                    const std::function<std::string(std::string body, int status, std::string_view type)>& convert,
                    const std::function<void(const std::string&)>& log,
                    const std::function<void(const std::string&)>& refused,
                    const std::function<std::optional<std::string>()>& cut);

}  // namespace browser
