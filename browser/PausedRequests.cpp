#include "browser/PausedRequests.h"

#include <algorithm>
#include <cerrno>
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

std::optional<AuthCredentials::SiteLogin> AuthCredentials::SiteLoginFor(std::string_view url) {
  std::lock_guard lock(mutex_);
  const std::string host = UrlHost(url);
  if (siteUser_.empty() || host.empty() || !siteHosts_.count(host)) return std::nullopt;
  return SiteLogin{siteUser_, sitePassword_, basicHosts_.count(host) > 0};
}

void AuthCredentials::NoteBasic(std::string_view url) {
  std::lock_guard lock(mutex_);
  basicHosts_.insert(UrlHost(url));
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
                    const std::function<std::string(std::string, int, std::string_view)>& convert,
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
      html = convert(std::move(body), status, HeaderValue(headers, "content-type"));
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

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "the answer is larger than 64 MiB", as a capture says it.
std::string TooLargeWords() {
  try {
    CheckCaptureBody(kMaxCaptureBytes + 1);
  } catch (const CaptureTooLarge& e) {
    return e.what();
  }
  return {};
}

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

// "scheme://host[:port]" of an http(s) address in lower case, without user information
// or a default port; empty for anything else.
std::string OriginOf(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  std::string scheme = Lower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") return {};
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string hostPort = Lower(authority);
  const std::string defaultPort = scheme == "http" ? ":80" : ":443";
  if (hostPort.ends_with(defaultPort)) hostPort.resize(hostPort.size() - defaultPort.size());
  return hostPort.empty() ? std::string() : scheme + "://" + hostPort;
}

// The site of an origin as Sec-Fetch-Site compares it: the scheme and the host's last
// two labels (an IP address whole).
std::string SiteOf(const std::string& origin) {
  const std::size_t sep = origin.find("://");
  std::string host = UrlHost(origin);
  const bool ip = host.find(':') != std::string::npos ||
                  (!host.empty() && host.find_first_not_of("0123456789.") == std::string::npos);
  if (!ip) {
    const std::size_t last = host.rfind('.');
    if (last != std::string::npos && last > 0) {
      const std::size_t before = host.rfind('.', last - 1);
      if (before != std::string::npos) host.erase(0, before + 1);
    }
  }
  return origin.substr(0, sep) + "://" + host;
}

// Where the browser places each header of a document request, in its order; a header
// not named here goes where "*" stands (the page's own, the program's).
constexpr std::string_view kChromiumHeaderOrder[] = {
    "host", "connection", "content-length", "cache-control", "pragma", "sec-ch-ua", "sec-ch-ua-mobile",
    "sec-ch-ua-platform", "origin", "content-type", "upgrade-insecure-requests", "user-agent", "accept", "*",
    "sec-fetch-site", "sec-fetch-mode", "sec-fetch-user", "sec-fetch-dest", "referer", "accept-encoding",
    "accept-language", "cookie"};

std::size_t HeaderRank(std::string_view name) {
  std::size_t other = 0;
  for (std::size_t i = 0; i < std::size(kChromiumHeaderOrder); ++i) {
    if (kChromiumHeaderOrder[i] == "*") other = i;
    if (EqualsNoCase(kChromiumHeaderOrder[i], name)) return i;
  }
  return other;
}

// The fetch metadata the browser's network layer adds to a request (the request
// DevTools pauses does not carry it yet): a document of the page's frame or of a frame
// in it, or a page script's fetch (XHR, fetch: "cors", "empty"); a navigation the
// program or a click started (no referrer: "none"), or one from a page of the same
// origin, site or another site.
std::vector<std::pair<std::string, std::string>> FetchMetadata(const std::string& url, const std::string& referer,
                                                               bool frame, bool script) {
  std::string site = "none";
  if (!referer.empty()) {
    const std::string from = OriginOf(referer), to = OriginOf(url);
    site = from == to ? "same-origin" : SiteOf(from) == SiteOf(to) ? "same-site" : "cross-site";
  }
  if (script) return {{"Sec-Fetch-Site", site}, {"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "empty"}};
  std::vector<std::pair<std::string, std::string>> out = {{"Sec-Fetch-Site", site}, {"Sec-Fetch-Mode", "navigate"}};
  if (!frame) out.emplace_back("Sec-Fetch-User", "?1");
  out.emplace_back("Sec-Fetch-Dest", frame ? "iframe" : "document");
  return out;
}

// Why an answer the client read is not one the browser would show: its net error
// ("net::ERR_CONTENT_LENGTH_MISMATCH") and the words of it ("its answer was cut off
// after 136 of the 273 bytes it announced").
struct AnswerFault {
  std::string netError;
  std::string words;
  bool tooLarge = false;  // the body passed kMaxCaptureBytes
};

// A header the browser refuses to see twice with different values (commas separate
// values too).
bool DiffersWithin(const platform::HttpResponse& r, std::string_view name) {
  std::optional<std::string> first;
  for (const auto& [key, value] : r.headers) {
    if (!EqualsNoCase(key, name)) continue;
    for (std::string rest = value; !rest.empty() || !first;) {
      const std::string one(Trim(CutToken(rest, ',')));
      if (!first) first = one;
      else if (*first != one) return true;
      if (rest.empty()) break;
    }
  }
  return false;
}

// The checks the browser makes of an answer's headers and of how its body came, in its
// order; the body's codings are checked where it is decoded.
std::optional<AnswerFault> CheckAnswer(const platform::HttpResponse& r, std::chrono::milliseconds loadTimeout) {
  if (r.headersTooLarge) return AnswerFault{"net::ERR_RESPONSE_HEADERS_TOO_BIG", r.errorText};
  if (DiffersWithin(r, "content-length"))
    return AnswerFault{"net::ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH",
                       "its answer has two different lengths (Content-Length: " + r.Header("content-length") + ", ...)"};
  if (DiffersWithin(r, "content-disposition"))
    return AnswerFault{"net::ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_DISPOSITION",
                       "its answer has two different Content-Disposition headers"};
  if (DiffersWithin(r, "location"))
    return AnswerFault{"net::ERR_RESPONSE_HEADERS_MULTIPLE_LOCATION", "its answer has two different Location headers"};
  if (r.ok()) return std::nullopt;
  if (r.errorText.starts_with("the response is larger than"))
    return AnswerFault{"", TooLargeWords(), true};
  const std::string length = r.Header("content-length");
  const bool chunked = EqualsNoCase(Trim(r.Header("transfer-encoding")), "chunked");
  const std::string words = CutOffText(length, chunked, r.body.size(), r.errorText);
  if (r.error == platform::NetError::kTimeout)
    return AnswerFault{"net::ERR_TIMED_OUT", "its answer did not come to an end within the load time-out (" +
                                                 std::to_string((loadTimeout.count() + 999) / 1000) + " s, " +
                                                 std::to_string(r.body.size()) + " bytes came)"};
  if (!length.empty() && static_cast<std::int64_t>(r.body.size()) < ParseInt64Prefix(length))
    return AnswerFault{"net::ERR_CONTENT_LENGTH_MISMATCH", words};
  if (chunked)
    return AnswerFault{r.errorText.find("chunk") != std::string::npos && r.errorText.find("Bad") != std::string::npos
                           ? "net::ERR_INVALID_CHUNKED_ENCODING"
                           : "net::ERR_INCOMPLETE_CHUNKED_ENCODING",
                       words};
  if (r.errorText.find("reset") != std::string::npos) return AnswerFault{"net::ERR_CONNECTION_RESET", words};
  return AnswerFault{"net::ERR_FAILED", words};
}

// A request that got no answer: the reason DevTools fails it with (the browser then
// shows its own error page, as for a failure it met itself) and the browser's error.
struct NoAnswer {
  const char* reason;
  std::string netError;
};
NoAnswer NoAnswerOf(const platform::HttpResponse& r) {
  const std::string& text = r.errorText;
  const auto has = [&](std::string_view part) { return text.find(part) != std::string::npos; };
  switch (r.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return {"NameNotResolved", "net::ERR_NAME_NOT_RESOLVED"};
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {"Failed", "net::ERR_PROXY_CONNECTION_FAILED"};
    case CURLE_COULDNT_CONNECT:
      if (has("proxy") || has("Proxy")) return {"Failed", "net::ERR_PROXY_CONNECTION_FAILED"};
      return r.osErrno == ECONNREFUSED ? NoAnswer{"ConnectionRefused", "net::ERR_CONNECTION_REFUSED"}
                            : NoAnswer{"ConnectionFailed", "net::ERR_CONNECTION_FAILED"};
    case CURLE_OPERATION_TIMEDOUT:
      return {"TimedOut", has("onnect") ? "net::ERR_CONNECTION_TIMED_OUT" : "net::ERR_TIMED_OUT"};
    case CURLE_GOT_NOTHING:
      return {"ConnectionClosed", "net::ERR_EMPTY_RESPONSE"};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
      if (has("expired") || has("not yet valid")) return {"Failed", "net::ERR_CERT_DATE_INVALID"};
      if (has("subject name") || has("does not match")) return {"Failed", "net::ERR_CERT_COMMON_NAME_INVALID"};
      if (has("issuer") || has("self-signed") || has("self signed")) return {"Failed", "net::ERR_CERT_AUTHORITY_INVALID"};
      return {"Failed", "net::ERR_CERT_INVALID"};
    case CURLE_SSL_CONNECT_ERROR:
      return {"Failed", "net::ERR_SSL_PROTOCOL_ERROR"};
    default:
      break;
  }
  if (has("CONNECT tunnel") || has("Proxy CONNECT")) return {"Failed", "net::ERR_TUNNEL_CONNECTION_FAILED"};
  if (has("reset")) return {"ConnectionReset", "net::ERR_CONNECTION_RESET"};
  if (has("Empty reply")) return {"ConnectionClosed", "net::ERR_EMPTY_RESPONSE"};
  return {"Failed", "net::ERR_FAILED"};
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
  const std::optional<std::string> body = RequestBody(request, fields);
  if (!body) {
    // The browser kept the body (a file it uploads): it sends the request itself.
    answered = false;
    fields["interceptResponse"] = true;
    pause.Continue(std::move(fields));
    return;
  }

  platform::HttpRequest out;
  out.url = Str(request, "url");
  out.method = fields.contains("method") ? Str(fields, "method") : Str(request, "method");
  out.body = *body;
  out.followRedirects = false;
  out.maxBody = kMaxCaptureBytes;
  // The browser's headers for the request, the ones its network layer adds, and the
  // codings it reads, in the order it sends them.
  std::vector<std::pair<std::string, std::string>> headers;
  const auto has = [&](std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return EqualsNoCase(h.first, name); });
  };
  const json& sentHeaders = fields.contains("headers") ? fields["headers"] : Member(request, "headers");
  for (const auto& [name, value] : HeaderList(sentHeaders))
    if (!IsTransportHeader(name)) headers.emplace_back(name, value);
  if (const std::string origin = OriginOf(out.url); !origin.empty())
    headers.emplace_back("Host", origin.substr(origin.find("://") + 3));
  headers.emplace_back("Connection", "keep-alive");
  if (!out.body.empty() || out.method == "POST") headers.emplace_back("Content-Length", std::to_string(out.body.size()));
  std::string referer, origin;
  for (const auto& [name, value] : headers) {
    if (EqualsNoCase(name, "referer")) referer = value;
    if (EqualsNoCase(name, "origin")) origin = value;
  }
  if (!has("sec-fetch-mode")) {
    const std::string type = Str(pause.params(), "resourceType");
    const bool script = type == "XHR" || type == "Fetch";
    const bool frame = !how.mainFrameId.empty() && Str(pause.params(), "frameId") != how.mainFrameId;
    for (auto& h : FetchMetadata(out.url, referer.empty() && script ? origin : referer, frame, script)) headers.push_back(std::move(h));
  }
  headers.emplace_back("Accept-Encoding", "gzip, deflate, br, zstd");
  // The browser adds its languages on the way out, unless a header names them.
  if (!has("accept-language") && !how.acceptLanguage.empty()) headers.emplace_back("Accept-Language", how.acceptLanguage);
  if (!has("cookie")) {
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
    if (!cookies.empty()) headers.emplace_back("Cookie", cookies);
  }
  // The site's challenge is answered here with the account's login, as the browser
  // answers it, for the account's own hosts only.
  if (how.auth) {
    if (auto login = how.auth->SiteLoginFor(out.url)) {
      out.siteUser = std::move(login->user);
      out.sitePassword = std::move(login->password);
      out.siteBasicKnown = login->basicKnown;
      // libcurl sends the body of a challenged request itself (none while it asks).
      if (!out.siteBasicKnown)
        std::erase_if(headers, [](const auto& h) { return EqualsNoCase(h.first, "content-length"); });
    }
  }
  std::stable_sort(headers.begin(), headers.end(),
                   [](const auto& a, const auto& b) { return HeaderRank(a.first) < HeaderRank(b.first); });
  for (const auto& [name, value] : headers) out.headers.push_back(name + ": " + value);

  // The answer, headers and body, is awaited as long as the load it belongs to.
  out.net = how.net;
  out.net.connectTimeout = std::min(out.net.connectTimeout, how.loadTimeout);
  out.net.totalTimeout = how.loadTimeout;
  bool stopped = false;
  out.net.progress = [&](const platform::TransferProgress&) {
    stopped = TaskWorker::StoppingOnThisThread();
    return !stopped;
  };
  const platform::HttpResponse r = platform::SendHttpRequest(out);
  if (stopped) {
    pause.Fail("Aborted");
    return;
  }
  if (r.status == 0 && !r.headersTooLarge) {
    // No answer (no name, no connection, a refused certificate or proxy, none in time):
    // the request fails as the browser fails it when it meets the same, with the
    // client's reason in the job's log.
    const NoAnswer no = NoAnswerOf(r);
    how.log("no answer: " + r.errorText + " (" + out.url + ")");
    if (no.netError.starts_with("net::ERR_CERT_") || no.netError.starts_with("net::ERR_TUNNEL") ||
        no.netError.starts_with("net::ERR_PROXY"))
      how.refused(no.netError + " " + out.url);
    pause.Fail(no.reason);
    return;
  }
  // A site that took the login by Basic gets it at once from now on, as from the browser.
  if (!out.siteUser.empty() && r.siteAuthOffered == static_cast<long>(CURLAUTH_BASIC) && r.status != 401)
    how.auth->NoteBasic(out.url);
  json answerHeaders = json::array();
  for (const auto& [name, value] : r.headers) answerHeaders.push_back({{"name", name}, {"value", value}});
  const int status = static_cast<int>(r.status);
  const std::string coding = r.Header("content-encoding");
  const bool redirect = status >= 300 && status < 400 && !r.Header("location").empty();
  const bool captured = !redirect && how.captures(r.Header("content-type"));
  // Every answer is checked as the browser checks it before any of it is shown: a
  // captured one is refused in the capture's words, any other fails its load with the
  // browser's error.
  std::optional<AnswerFault> fault = CheckAnswer(r, how.loadTimeout);
  std::string shown;
  if (!fault && !redirect) {
    try {
      shown = DecodeAnswerBody(coding, r.body, true);
    } catch (const CaptureStopped&) {
      pause.Fail("Aborted");
      return;
    } catch (const CaptureTooLarge& e) {
      fault = AnswerFault{"", e.what(), true};
    } catch (const std::exception& e) {
      fault = AnswerFault{"net::ERR_CONTENT_DECODING_FAILED", e.what()};
    }
  }
  if (fault && (captured || fault->tooLarge || fault->netError.empty())) {
    Refuse(pause, how.refused, fault->words);
    return;
  }
  if (fault) {
    how.log("answer refused: " + fault->words + " (" + fault->netError + ", " + out.url + ")");
    how.refused(fault->netError + " " + out.url);
    pause.Fail("Failed");
    return;
  }
  if (captured) {
    std::string html;
    try {
      html = how.convert(std::move(shown), status, r.Header("content-type"));
    } catch (const CaptureStopped&) {
      pause.Fail("Aborted");
      return;
    } catch (const std::exception& e) {
      Refuse(pause, how.refused, e.what());
      return;
    }
    FulfillWithPage(pause, status, answerHeaders, html);
    return;
  }
  // Any other answer as the browser shows it: decoded, with its status and headers. A
  // redirect goes to the browser, which follows it with a request that comes here again.
  json kept = json::array();
  for (const json& h : answerHeaders) {
    const std::string name = Str(h, "name");
    if (!EqualsNoCase(name, "content-encoding") && !EqualsNoCase(name, "content-length") &&
        !EqualsNoCase(name, "transfer-encoding"))
      kept.push_back(h);
  }
  if (redirect) shown.clear();
  pause.Fulfill({{"responseCode", status},
                 {"responseHeaders", ShownResponseHeaders(kept, false)},
                 {"body", Base64EncodeToString(shown.data(), shown.size())}});
  answered = !redirect;
}

}  // namespace browser
