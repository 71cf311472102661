#pragma once
// The requests a page has in flight, from the Network events of all its sessions. A
// request is known by its request id alone: a frame's document request may start in
// its parent's session and end in the frame's own. A redirect keeps its entry with the
// new URL; a frame's new document ends the requests of its earlier documents, and a
// session that detaches ends its own. A request keeps the status of its response, so an
// engine can tell why a document failed. Not locked: the owner's lock guards it.
#include <map>
#include <optional>
#include <string>
#include <utility>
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
    std::string type;  // the resource type ("Document", "XHR", ...)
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
  // The URL of the first request in flight whose answer the page reads: a page script's
  // request (XHR, fetch), else a document (of any frame); empty when none.
  std::string UnfinishedRead() const;
  // The URLs, CR LF between them, in the order the requests started.
  std::string UrlLines() const;

  // What went wrong with what a frame's document fetched, since its request began: its
  // own answer of an HTTP error status (status 0: none), and the requests of the
  // document that the browser failed (not those stopped or blocked by the program) that
  // bring it content (its scripts and their fetches; a frame's document fails its own
  // load), in the order they failed, at most kTroubles, each with the browser's error
  // ("net::ERR_..."), the site's error status of a script's request ("HTTP 503
  // Service Unavailable"), or a refused capture's words (NoteRefusal, of any request).
  static constexpr std::size_t kTroubles = 4;
  struct Trouble {
    int status = 0;
    std::string statusText, url;
    std::vector<std::pair<std::string, std::string>> failed;  // URL, error
  };
  Trouble TroubleOf(const std::string& frameId) const;
  // That of the frame the steps act on (`frameId`; empty: the top document), else of
  // the top document.
  Trouble TroubleOf(const std::string& frameId, const std::string& mainFrameId) const;
  // A capture the program refused for a request of the frame: its words stand for the
  // request's failure.
  void NoteRefusal(const std::string& frameId, const std::string& url, const std::string& refusal);
  // A request of the frame that failed with this error ("net::ERR_..."), unless its
  // failure was noted already.
  void NoteFailure(const std::string& frameId, const std::string& url, const std::string& error);

 private:

  std::vector<Request> requests_;
  std::map<std::string, Trouble> troubles_;  // by frame id
};

}  // namespace browser
