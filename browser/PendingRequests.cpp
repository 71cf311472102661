#include "browser/PendingRequests.h"

#include <algorithm>

#include "browser/CdpJson.h"

namespace browser {

std::optional<PendingRequests::Request> PendingRequests::Apply(const CdpEvent& e) {
  const nlohmann::json& p = e.params;
  const std::string& m = e.method;
  if (m == "Network.requestWillBeSent") {
    const std::string id = Str(p, "requestId");
    std::erase_if(requests_, [&](const Request& r) { return r.id == id; });
    requests_.push_back({id, e.session, Str(Member(p, "request"), "url"), Str(p, "frameId"), Str(p, "loaderId"),
                         Str(p, "type") == "Document", 0, {}});
  } else if (m == "Network.responseReceived") {
    const std::string id = Str(p, "requestId");
    for (Request& r : requests_) {
      if (r.id != id) continue;
      const nlohmann::json& response = Member(p, "response");
      r.status = response.value("status", 0);
      r.statusText = Str(response, "statusText");
    }
  } else if (m == "Network.loadingFinished" || m == "Network.loadingFailed") {
    const std::string id = Str(p, "requestId");
    const auto it = std::find_if(requests_.begin(), requests_.end(), [&](const Request& r) { return r.id == id; });
    if (it == requests_.end()) return std::nullopt;
    Request ended = std::move(*it);
    requests_.erase(it);
    return ended;
  } else if (m == "Page.frameNavigated") {
    const nlohmann::json& frame = Member(p, "frame");
    const std::string frameId = Str(frame, "id");
    const std::string loaderId = Str(frame, "loaderId");
    std::erase_if(requests_, [&](const Request& r) {
      return r.frameId == frameId && !r.loaderId.empty() && r.loaderId != loaderId;
    });
  } else if (m == "Target.detachedFromTarget") {
    const std::string gone = Str(p, "sessionId");
    std::erase_if(requests_, [&](const Request& r) { return r.session == gone; });
  }
  return std::nullopt;
}

std::string PendingRequests::UnansweredDocument(const std::string& frameId) const {
  const auto it = std::find_if(requests_.begin(), requests_.end(),
                               [&](const Request& r) { return r.document && r.frameId == frameId && r.status == 0; });
  return it == requests_.end() ? std::string() : it->url;
}

std::string PendingRequests::UrlLines() const {
  std::string out;
  for (const Request& r : requests_) {
    if (!out.empty()) out += "\r\n";
    out += r.url;
  }
  return out;
}

}  // namespace browser
