#include "browser/PausedRequests.h"

#include <algorithm>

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

// Fulfils a request with its own answer, its body as the browser decoded it: every
// header kept but those of the coded body.
void FulfillAsItCame(FetchPause& pause, int status, const json& headers, const std::string& body) {
  json kept = json::array();
  if (headers.is_array()) {
    for (const json& h : headers) {
      const std::string name = Str(h, "name");
      if (!EqualsNoCase(name, "content-encoding") && !EqualsNoCase(name, "content-length") &&
          !EqualsNoCase(name, "transfer-encoding"))
        kept.push_back(h);
    }
  }
  pause.Fulfill({{"responseCode", status},
                 {"responseHeaders", std::move(kept)},
                 {"body", Base64EncodeToString(body.data(), body.size())}});
}

}  // namespace

void FulfillCapture(FetchPause& pause, const CaptureCallFn& call,
                    const std::function<std::string(std::string, int, std::string_view)>& convert,
                    const std::function<void(const std::string&)>& log,
                    const std::function<void(const std::string&)>& refused,
                    const std::function<std::optional<std::string>()>& cut) {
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
    // A body the browser stopped reading (its connection broke) ends its stream early,
    // or fails a read: how it came is what the browser's record says.
    std::string readFailed;
    for (bool eof = stream.empty(); !eof;) {
      if (TaskWorker::StoppingOnThisThread()) throw CaptureStopped();
      json piece;
      try {
        piece = call("IO.read", {{"handle", stream}, {"size", kBodyPiece}});
      } catch (const CdpError& e) {
        if (e.kind() != CdpError::Kind::Reply) throw;
        readFailed = e.what();
        break;
      }
      AppendStreamData(body, piece);
      CheckCaptureBody(body.size());
      eof = piece.value("eof", false);
    }
    closeStream();
    if (const std::optional<std::string> why = cut()) {
      refuse(*why);
      return;
    }
    if (!readFailed.empty()) {
      refuse("its answer could not be read (" + readFailed + ")");
      return;
    }
    if (!convert) {
      FulfillAsItCame(pause, status, headers, body);
      return;
    }
    try {
      html = convert(std::move(body), status, HeaderValue(headers, "content-type"));
    } catch (const CaptureTooLarge&) {
      throw;
    } catch (const CaptureStopped&) {
      throw;
    } catch (const std::exception& e) {
      refuse(e.what());  // an archive that does not open, say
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

}  // namespace browser
