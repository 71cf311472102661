#include "browser/PausedRequests.h"

#include <algorithm>
#include <chrono>

#include "browser/Capture.h"
#include "browser/CdpJson.h"
#include "browser/TaskWorker.h"
#include "browser/Url.h"
#include "db/Base64.h"
#include "db/Numbers.h"
#include "db/TextUtil.h"

namespace browser {

using nlohmann::json;

AuthCredentials::AuthCredentials(std::string proxyUser, std::string proxyPassword, bool proxyOnce)
    : proxyUser_(std::move(proxyUser)), proxyPassword_(std::move(proxyPassword)), proxyOnce_(proxyOnce) {}

void AuthCredentials::SetSiteHosts(const std::vector<std::string>& urlsOrHosts) {
  std::lock_guard lock(mutex_);
  siteHosts_.clear();
  for (const std::string& u : urlsOrHosts) {
    const std::string host = UrlHost(u.find("://") == std::string::npos ? "http://" + u : u);
    if (!host.empty()) siteHosts_.insert(host);
  }
}

void AuthCredentials::SetSiteLogin(std::string user, std::string password) {
  std::lock_guard lock(mutex_);
  siteUser_ = std::move(user);
  sitePassword_ = std::move(password);
  siteUsed_ = false;
  proxyUsed_ = false;
}

void AuthCredentials::Answer(FetchPause pause) {
  const json& p = pause.params();
  std::unique_lock lock(mutex_);
  if (Str(Member(p, "authChallenge"), "source") == "Proxy") {
    // Proxy credentials go to the proxy only; the site's never do.
    if (!proxyUser_.empty() && !(proxyOnce_ && proxyUsed_)) {
      proxyUsed_ = true;
      lock.unlock();
      pause.Auth("ProvideCredentials", proxyUser_, proxyPassword_);
    } else {
      lock.unlock();
      pause.Auth("CancelAuth");
    }
    return;
  }
  const std::string host = UrlHost(Str(Member(p, "request"), "url"));
  if (!siteUsed_ && !host.empty() && siteHosts_.count(host)) {
    siteUsed_ = true;
    const std::string user = siteUser_, password = sitePassword_;
    lock.unlock();
    pause.Auth("ProvideCredentials", user, password);
    return;
  }
  lock.unlock();
  pause.Auth("CancelAuth");
}

RequestOverride::RequestOverride(const std::string& url, bool post, std::string body,
                                 std::vector<std::pair<std::string, std::string>> headers)
    : urlKey(UrlWithoutFragment(url)), post(post), body(std::move(body)), headers(std::move(headers)) {}

PausedRequest::PausedRequest(const FetchPause& pause) {
  const json& p = pause.params();
  const json& request = Member(p, "request");
  url = Str(request, "url") + Str(request, "urlFragment");
  type = Str(p, "resourceType");
  method = Str(request, "method");
  networkId = Str(p, "networkId");
  if (networkId.empty()) networkId = pause.requestId();
  status = p.value("responseStatusCode", 0);
  const bool redirect =
      status >= 300 && status < 400 && !HeaderValue(Member(p, "responseHeaders"), "location").empty();
  redirectOrFailure = redirect || p.contains("responseErrorReason");
}

std::optional<json> TakeOverride(std::optional<RequestOverride>& pending, const json& params,
                                 const std::string& mainFrameId) {
  const json& request = Member(params, "request");
  if (!pending || Str(params, "resourceType") != "Document" || Str(params, "frameId") != mainFrameId ||
      UrlWithoutFragment(Str(request, "url")) != pending->urlKey)
    return std::nullopt;
  const RequestOverride o = std::move(*pending);
  pending.reset();
  const auto& headers = o.headers;
  // The browser's own headers with the program's in place of those of the same name.
  json out = json::array();
  const json& own = Member(request, "headers");
  if (own.is_object()) {
    for (const auto& [name, value] : own.items()) {
      const bool replaced =
          std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return EqualsNoCase(h.first, name); });
      if (!replaced && value.is_string()) out.push_back({{"name", name}, {"value", value}});
    }
  }
  for (const auto& [name, value] : headers) out.push_back({{"name", name}, {"value", value}});
  json fields = {{"headers", out}, {"interceptResponse", true}};
  if (o.post) {
    fields["method"] = "POST";
    if (!o.body.empty()) fields["postData"] = Base64EncodeToString(o.body.data(), o.body.size());
  }
  return fields;
}

namespace {

bool IsHiddenHeader(std::string_view name) {
  return EqualsNoCase(name, "content-disposition") || EqualsNoCase(name, "content-security-policy") ||
         EqualsNoCase(name, "x-content-security-policy") || EqualsNoCase(name, "X-WebKit-CSP");
}

// A converted body is already decoded, and its type and length are its own.
bool IsBodyHeader(std::string_view name) {
  return EqualsNoCase(name, "content-encoding") || EqualsNoCase(name, "content-length") ||
         EqualsNoCase(name, "transfer-encoding") || EqualsNoCase(name, "content-type");
}

}  // namespace

json ShownResponseHeaders(const json& headers, bool converted) {
  json out = json::array();
  if (headers.is_array()) {
    for (const auto& h : headers) {
      const std::string name = Str(h, "name");
      if (IsHiddenHeader(name) || (converted && IsBodyHeader(name))) continue;
      out.push_back(h);
    }
  }
  if (converted) out.push_back({{"name", "Content-Type"}, {"value", "text/html"}});
  return out;
}

namespace {

// How much of a captured body one IO.read asks for.
constexpr std::size_t kBodyPiece = std::size_t(1) << 20;

// Appends the data of an IO.read reply (Base64 for a binary stream, else UTF-8 text).
void AppendStreamData(std::string& body, const json& piece) {
  if (!piece.value("base64Encoded", false)) {
    body += Str(piece, "data");
    return;
  }
  const std::optional<std::string> bytes = Base64DecodeToString(Str(piece, "data"));
  if (!bytes) throw std::runtime_error("response body is not Base64");
  body += *bytes;
}

std::string PausedUrl(const FetchPause& pause) { return Str(Member(pause.params(), "request"), "url"); }

// Fails a capture in words: "capture refused: <why> (<URL>)".
void Refuse(FetchPause& pause, const std::function<void(const std::string&)>& refused, const std::string& why) {
  refused("capture refused: " + why + " (" + PausedUrl(pause) + ")");
  pause.Fail("Failed");
}

// Fulfils a request with the page a capture made; a status 204 is shown as 200.
void FulfillWithPage(FetchPause& pause, int status, const json& headers, const std::string& html) {
  pause.Fulfill({{"responseCode", status == 204 ? 200 : status},
                 {"responseHeaders", ShownResponseHeaders(headers, true)},
                 {"body", Base64EncodeToString(html.data(), html.size())}});
}

}  // namespace

void FulfillCapture(FetchPause& pause, const CaptureCallFn& call,
                    const std::function<std::string(std::string, int)>& convert,
                    const std::function<void(const std::string&)>& log,
                    const std::function<void(const std::string&)>& refused) {
  const json& p = pause.params();
  const int status = p.value("responseStatusCode", 0);
  const json& headers = Member(p, "responseHeaders");
  std::string stream;  // the body's stream, once taken
  const auto closeStream = [&] {
    if (stream.empty()) return;
    try {
      call("IO.close", {{"handle", stream}});
    } catch (const std::exception&) {
      // The browser or the job is going: the stream goes with it.
    }
    stream.clear();
  };
  const auto refuse = [&](const std::string& why) {
    closeStream();
    Refuse(pause, refused, why);
  };
  std::string html;
  try {
    // A compressed answer announces less than it decodes to: the announced length only
    // refuses early, the decoded bytes are counted as they come.
    const std::string length = HeaderValue(headers, "content-length");
    if (!length.empty()) CheckCaptureBody(static_cast<std::size_t>(std::max<std::int64_t>(ParseInt64Prefix(length), 0)));
    std::string body;
    try {
      stream = Str(call("Fetch.takeResponseBodyAsStream", {{"requestId", pause.requestId()}}), "stream");
    } catch (const CdpError& e) {
      if (e.kind() != CdpError::Kind::Reply) throw;
      log(std::string("response body: ") + e.what());
    }
    const bool hasBody = !stream.empty();
    for (bool eof = !hasBody; !eof;) {
      if (TaskWorker::StoppingOnThisThread()) throw CaptureStopped();
      const json piece = call("IO.read", {{"handle", stream}, {"size", kBodyPiece}});
      AppendStreamData(body, piece);
      CheckCaptureBody(body.size());
      eof = piece.value("eof", false);
    }
    closeStream();
    try {
      if (hasBody) CheckCaptureComplete(HeaderValue(headers, "content-encoding"), length, body.size());
      html = convert(std::move(body), status);
    } catch (const CaptureTooLarge&) {
      throw;
    } catch (const CaptureStopped&) {
      throw;
    } catch (const std::exception& e) {
      refuse(e.what());  // a body cut off, an archive that does not open, say
      return;
    }
  } catch (const CaptureTooLarge& e) {
    refuse(e.what());
    return;
  } catch (const CaptureStopped&) {
    closeStream();
    pause.Fail("Aborted");
    return;
  } catch (const CdpError& e) {
    if (e.kind() != CdpError::Kind::Timeout) {
      closeStream();
      pause.Fail("Failed");
      throw;
    }
    // A body that keeps coming (or stops coming) never ends: the refusal names the wait.
    refuse(std::string("its answer did not come to an end in time (") + e.what() + ")");
    return;
  } catch (...) {
    closeStream();
    pause.Fail("Failed");
    throw;
  }
  FulfillWithPage(pause, status, headers, html);
}

namespace {

// How long an answer's body may take for its next MiB (or its end), as a captured
// body read from the browser may (IO.read).
constexpr std::chrono::seconds kBodyWait{30};
constexpr std::int64_t kBodyStep = std::int64_t(1) << 20;

// Headers of the request that its transport sets, or this client: never copied.
bool IsTransportHeader(std::string_view name) {
  for (const char* n : {"host", "content-length", "connection", "keep-alive", "transfer-encoding", "te",
                        "accept-encoding", "proxy-connection", "upgrade", "expect"})
    if (EqualsNoCase(name, n)) return true;
  return false;
}

// The headers as DevTools gives them (an object, or continueRequest's name/value list).
std::vector<std::pair<std::string, std::string>> HeaderList(const json& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  if (headers.is_object()) {
    for (const auto& [name, value] : headers.items())
      if (value.is_string()) out.emplace_back(name, value.get<std::string>());
  } else if (headers.is_array()) {
    for (const json& h : headers) out.emplace_back(Str(h, "name"), Str(h, "value"));
  }
  return out;
}

// The body of a paused POST: from `fields` (Base64), else the request's entries;
// nullopt when the browser did not hand it over.
std::optional<std::string> RequestBody(const json& request, const json& fields) {
  if (fields.contains("postData")) return Base64DecodeToString(Str(fields, "postData"));
  if (!request.value("hasPostData", false)) return std::string();
  const json& entries = Member(request, "postDataEntries");
  if (!entries.is_array() || entries.empty()) return std::nullopt;
  std::string body;
  for (const json& e : entries) {
    const std::optional<std::string> bytes = Base64DecodeToString(Str(e, "bytes"));
    if (!bytes) return std::nullopt;
    body += *bytes;
  }
  return body;
}

// What the browser says of an answer that came to nothing once the request went out.
std::string NoAnswerReason(const platform::HttpResponse& r) {
  if (r.error == platform::NetError::kTimeout) return "TimedOut";
  if (r.errorText.find("Empty reply") != std::string::npos) return "ConnectionClosed";
  if (r.errorText.find("reset") != std::string::npos) return "ConnectionReset";
  return "Failed";
}

}  // namespace

std::string AcceptLanguageOf(std::string_view languages) {
  std::string out;
  int weight = 10;
  for (std::string rest(languages); !rest.empty();) {
    const std::string language = CutToken(rest, ',');
    if (language.empty()) continue;
    out += out.empty() ? language : "," + language + ";q=0." + std::to_string(weight);
    weight = std::max(weight - 1, 1);
  }
  return out;
}

std::string BrowserAcceptLanguage(CdpClient& client, const std::string& session) {
  try {
    const json r = client.Call("Runtime.evaluate", {{"expression", "navigator.languages.join(',')"}, {"returnByValue", true}},
                               session);
    return AcceptLanguageOf(Str(Member(r, "result"), "value"));
  } catch (const CdpError&) {
    return {};  // the browser sends its own, the program's client none
  }
}

void FetchCapturedDocument(FetchPause& pause, json fields, const CaptureCallFn& call, const CapturedDocument& how) {
  const json& request = Member(pause.params(), "request");
  // Answered here, the engine forgets the request; handed over or redirected, it does not.
  bool answered = true;
  struct Finish {
    const CapturedDocument& how;
    bool& answered;
    ~Finish() {
      if (answered && how.finished) how.finished();
    }
  } finish{how, answered};
  const auto handOver = [&] {
    answered = false;
    fields["interceptResponse"] = true;
    pause.Continue(std::move(fields));
  };
  const std::optional<std::string> body = RequestBody(request, fields);
  if (!body) return handOver();

  platform::HttpRequest out;
  out.url = Str(request, "url");
  out.method = fields.contains("method") ? Str(fields, "method") : Str(request, "method");
  out.body = *body;
  out.followRedirects = false;
  out.maxBody = kMaxCaptureBytes;
  bool hasCookie = false, hasLanguage = false;
  const json& sentHeaders = fields.contains("headers") ? fields["headers"] : Member(request, "headers");
  for (const auto& [name, value] : HeaderList(sentHeaders)) {
    if (IsTransportHeader(name)) continue;
    hasCookie = hasCookie || EqualsNoCase(name, "cookie");
    hasLanguage = hasLanguage || EqualsNoCase(name, "accept-language");
    out.headers.push_back(name + ": " + value);
  }
  out.headers.push_back("Accept-Encoding: gzip, deflate, br");
  // The browser adds its languages on the way out, unless a header names them.
  if (!hasLanguage && !how.acceptLanguage.empty()) out.headers.push_back("Accept-Language: " + how.acceptLanguage);
  if (!hasCookie) {
    json jar;
    try {
      jar = call("Network.getCookies", {{"urls", json::array({out.url})}});
    } catch (...) {
      pause.Fail("Failed");  // the page or the browser is going
      throw;
    }
    std::string cookies;
    for (const json& c : Member(jar, "cookies"))
      cookies += (cookies.empty() ? "" : "; ") + Str(c, "name") + "=" + Str(c, "value");
    if (!cookies.empty()) out.headers.push_back("Cookie: " + cookies);
  }

  out.net = how.net;
  out.net.totalTimeout = how.loadTimeout;
  const auto started = std::chrono::steady_clock::now();
  bool stopped = false, slow = false;
  std::int64_t mark = -1;
  auto markTime = std::chrono::steady_clock::now();
  out.net.progress = [&](const platform::TransferProgress& t) {
    if (TaskWorker::StoppingOnThisThread()) {
      stopped = true;
      return false;
    }
    // Until the body starts the answer is awaited as long as the browser awaits it.
    if (t.downloaded == 0) return true;
    const auto now = std::chrono::steady_clock::now();
    if (mark < 0 || t.downloaded >= mark + kBodyStep) {
      mark = t.downloaded;
      markTime = now;
    } else if (now - markTime > kBodyWait) {
      slow = true;
      return false;
    }
    return true;
  };
  const platform::HttpResponse r = platform::SendHttpRequest(out);
  if (stopped) {
    pause.Fail("Aborted");
    return;
  }
  if (r.status == 0) {
    // Never sent (no name, no connection, a refused certificate or proxy): the browser
    // tries and names what it meets. Sent and unanswered: the browser's words for it.
    const bool unanswered = r.error == platform::NetError::kTimeout && how.loadTimeout.count() > 0 &&
                            std::chrono::steady_clock::now() - started >= how.loadTimeout;
    if (r.error != platform::NetError::kTransfer && !unanswered) return handOver();
    how.log("no answer: " + r.errorText + " (" + out.url + ")");
    pause.Fail(NoAnswerReason(r));
    return;
  }
  json headers = json::array();
  for (const auto& [name, value] : r.headers) headers.push_back({{"name", name}, {"value", value}});
  const int status = static_cast<int>(r.status);
  if ((status == 401 && !HeaderValue(headers, "www-authenticate").empty()) ||
      (status == 407 && !HeaderValue(headers, "proxy-authenticate").empty()))
    return handOver();  // the browser answers the challenge as it always does

  const std::string coding = HeaderValue(headers, "content-encoding");
  const bool redirect = status >= 300 && status < 400 && !HeaderValue(headers, "location").empty();
  if (!redirect && how.captures(HeaderValue(headers, "content-type"))) {
    std::string html;
    try {
      if (slow) throw std::runtime_error("its answer did not come to an end in time (its next MiB took more than " +
                                         std::to_string(kBodyWait.count()) + " s)");
      if (!r.ok()) {
        if (r.errorText.starts_with("the response is larger than")) CheckCaptureBody(kMaxCaptureBytes + 1);
        throw std::runtime_error(CutOffText(HeaderValue(headers, "content-length"),
                                            EqualsNoCase(HeaderValue(headers, "transfer-encoding"), "chunked"),
                                            r.body.size(), r.errorText));
      }
      html = how.convert(DecodeAnswerBody(coding, r.body, true), status);
    } catch (const CaptureStopped&) {
      pause.Fail("Aborted");
      return;
    } catch (const std::exception& e) {
      Refuse(pause, how.refused, e.what());
      return;
    }
    FulfillWithPage(pause, status, headers, html);
    return;
  }

  // Any other answer as the browser shows it: decoded, as far as it came.
  std::string shown;
  try {
    shown = DecodeAnswerBody(coding, r.body, false);
  } catch (const CaptureStopped&) {
    pause.Fail("Aborted");
    return;
  } catch (const std::exception& e) {
    how.log(std::string("answer not shown: ") + e.what() + " (" + out.url + ")");
    pause.Fail("Failed");
    return;
  }
  json kept = json::array();
  for (const json& h : headers) {
    const std::string name = Str(h, "name");
    if (!EqualsNoCase(name, "content-encoding") && !EqualsNoCase(name, "content-length") &&
        !EqualsNoCase(name, "transfer-encoding"))
      kept.push_back(h);
  }
  pause.Fulfill({{"responseCode", status},
                 {"responseHeaders", ShownResponseHeaders(kept, false)},
                 {"body", Base64EncodeToString(shown.data(), shown.size())}});
  answered = !redirect;
}

}  // namespace browser
