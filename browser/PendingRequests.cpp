/*
 * Turns DevTools events into two pieces of state: a list of requests in flight and, by frame id, a
 * record of what went wrong. Apply feeds both, and NoteFailure and NoteRefusal add to the second;
 * the queries read them without changing them. New entries go to the back of the list, so a search
 * from the front finds the oldest match. Troubles outlive the requests they came from, until a new
 * document request of the same frame clears them.
 */
#include "browser/PendingRequests.h"

#include <algorithm>

#include "browser/CdpJson.h"

namespace browser {

std::optional<PendingRequests::Request> PendingRequests::Apply(const CdpEvent& e) {
  const nlohmann::json& p = e.params;
  const std::string& m = e.method;
  if (m == "Network.requestWillBeSent") {
    const std::string id = Str(p, "requestId");
    // A redirect comes with the id of the request it continues, so the old entry makes way for one
    // at the back with status 0: the request counts as unanswered again.
    std::erase_if(requests_, [&](const Request& r) { return r.id == id; });
    requests_.push_back({id, e.session, Str(Member(p, "request"), "url"), Str(p, "frameId"), Str(p, "loaderId"),
                         Str(p, "type") == "Document", 0, {}, Str(p, "type")});
    // A new document of the frame: what went wrong with the last one is no longer its.
    if (requests_.back().document && !p.contains("redirectResponse")) troubles_.erase(requests_.back().frameId);
  } else if (m == "Network.responseReceived") {
    const std::string id = Str(p, "requestId");
    for (Request& r : requests_) {
      if (r.id != id) continue;
      const nlohmann::json& response = Member(p, "response");
      r.status = response.value("status", 0);
      r.statusText = Str(response, "statusText");
      if (r.document && r.status >= 400) {
        // Creates the frame's record if there is none; failures already listed in it stay.
        Trouble& t = troubles_[r.frameId];
        t.status = r.status;
        t.statusText = r.statusText;
        t.url = r.url;
      } else if ((r.type == "XHR" || r.type == "Fetch") && r.status >= 400) {
        // The site refused a page script's request: what the script shows is not its answer.
        NoteFailure(r.frameId, r.url, "HTTP " + std::to_string(r.status) + " " + r.statusText);
      }
    }
  } else if (m == "Network.loadingFinished" || m == "Network.loadingFailed") {
    const std::string id = Str(p, "requestId");
    const auto it = std::find_if(requests_.begin(), requests_.end(), [&](const Request& r) { return r.id == id; });
    // An id no longer listed, such as one dropped by a navigation, ends nothing and notes no
    // failure.
    if (it == requests_.end()) return std::nullopt;
    // Moved out before the erase, which destroys the element; the failure check and the caller
    // still need its fields.
    Request ended = std::move(*it);
    requests_.erase(it);
    const std::string error = Str(p, "errorText");
    // Failed images, style sheets and the like leave the list without a note.
    const bool content = ended.type == "XHR" || ended.type == "Fetch" || ended.type == "Script";
    if (m == "Network.loadingFailed" && content && error != "net::ERR_ABORTED" && error != "net::ERR_BLOCKED_BY_CLIENT")
      NoteFailure(ended.frameId, ended.url, error);
    return ended;
  } else if (m == "Page.frameNavigated") {
    const nlohmann::json& frame = Member(p, "frame");
    const std::string frameId = Str(frame, "id");
    const std::string loaderId = Str(frame, "loaderId");
    // Runs when the new document commits, so its own requests, which carry its loader id, stay.
    // With loader L2 committed, an entry of L1 goes, while one of L2 or without a loader id stays.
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
  // Status 0 means no response yet. A document answered with 200 whose body is still loading is in
  // the list but doesn't match.
  const auto it = std::find_if(requests_.begin(), requests_.end(),
                               [&](const Request& r) { return r.document && r.frameId == frameId && r.status == 0; });
  return it == requests_.end() ? std::string() : it->url;
}

std::string PendingRequests::UnfinishedRead() const {
  // A script's request first: a document whose script waits for it cannot end either.
  for (const bool document : {false, true}) {
    // The first pass looks for script requests, the second for documents: with a document listed
    // first and an XHR second, the XHR's URL is returned.
    const auto it = std::find_if(requests_.begin(), requests_.end(), [&](const Request& r) {
      return document ? r.document : r.type == "XHR" || r.type == "Fetch";
    });
    if (it != requests_.end()) return it->url;
  }
  return {};
}

PendingRequests::Trouble PendingRequests::TroubleOf(const std::string& frameId) const {
  const auto it = troubles_.find(frameId);
  // Looked up with find, so asking about a frame never adds an empty record for it.
  return it == troubles_.end() ? Trouble() : it->second;
}

PendingRequests::Trouble PendingRequests::TroubleOf(const std::string& frameId,
                                                    const std::string& mainFrameId) const {
  Trouble t = TroubleOf(frameId.empty() ? mainFrameId : frameId);
  // Falls back when the frame has neither an error status nor a failure. The top document's record
  // then replaces the frame's whole; the two are never merged.
  if (t.status == 0 && t.failed.empty() && !frameId.empty() && frameId != mainFrameId) t = TroubleOf(mainFrameId);
  return t;
}

void PendingRequests::NoteFailure(const std::string& frameId, const std::string& url, const std::string& error) {
  auto& failed = troubles_[frameId].failed;
  // A refused capture has said why already.
  if (std::any_of(failed.begin(), failed.end(), [&](const auto& f) { return f.first == url; })) return;
  // Once the list is full, later failures are dropped and the earliest stay.
  if (failed.size() < kTroubles) failed.emplace_back(url, error);
}

void PendingRequests::NoteRefusal(const std::string& frameId, const std::string& url, const std::string& refusal) {
  auto& failed = troubles_[frameId].failed;
  // Removed before the size check, so a full list that holds this URL has room again: of four
  // entries three remain, and the refusal becomes the fourth, at the end. A full list of other
  // URLs drops it.
  std::erase_if(failed, [&](const auto& f) { return f.first == url; });
  if (failed.size() < kTroubles) failed.emplace_back(url, refusal);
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
