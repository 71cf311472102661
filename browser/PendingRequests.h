#pragma once
// The requests a page has in flight, from the Network events of all its sessions. A
// request is known by its request id alone: a frame's document request may start in
// its parent's session and end in the frame's own. A redirect keeps its entry with the
// new URL; a frame's new document ends the requests of its earlier documents, and a
// session that detaches ends its own. A request keeps the status of its response, so an
// engine can tell why a document failed. Not locked: the owner's lock guards it.
#include <optional>
#include <string>
#include <vector>

#include "browser/CdpClient.h"

namespace browser {

class PendingRequests {
 public:
  struct Request {
    std::string id;       // DevTools request id
    std::string session;  // where it was first seen
    std::string url;
    std::string frameId;
    std::string loaderId;
    bool document = false;
    int status = 0;  // of the response, once Network.responseReceived came
    std::string statusText;
  };

  // Applies Network.requestWillBeSent, Network.responseReceived, Network.loadingFinished,
  // Network.loadingFailed, Page.frameNavigated and Target.detachedFromTarget (other
  // events do nothing); the
  // request a loadingFinished or loadingFailed ended, if it was in flight.
  std::optional<Request> Apply(const CdpEvent& event);

  std::size_t Count() const { return requests_.size(); }
  // A document request of the frame is in flight and no response has come for it yet
  // (its site has not answered).
  bool DocumentAwaitsResponse(const std::string& frameId) const { return !UnansweredDocument(frameId).empty(); }
  // The URL of such a request; empty when none.
  std::string UnansweredDocument(const std::string& frameId) const;
  // The URLs, CR LF between them, in the order the requests started.
  std::string UrlLines() const;

 private:
  std::vector<Request> requests_;
};

}  // namespace browser
