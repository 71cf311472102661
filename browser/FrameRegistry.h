#pragma once
// What the driver knows of the page's frames, kept from DevTools events: for each
// frame id (the DevTools string) the session that owns it now (an out-of-process
// frame moves to its own session), its parent, its URL and its default execution
// context and the context of the program's own isolated world; the main frame; the set of frames between frameStartedLoading and
// frameStoppedLoading, over all sessions. A frame that navigates to a new document
// loses the frames of its old one (Chromium does not always detach them).
//
// Events are applied on the dispatch thread; readers on any thread get copies.
// Every change bumps a version, which WaitForChange waits on.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/CdpClient.h"

namespace browser {

// The isolated world the program's page functions run in: a document's own script
// shares its DOM but not its built-ins, globals or element properties.
inline constexpr const char* kPageWorld = "zembo";

// Page.createIsolatedWorld's parameters that open (or find) the program's world of a
// frame's current document; its reply's "executionContextId" is the world's context.
nlohmann::json PageWorldParams(const std::string& frameId);

struct FrameInfo {
  std::string id;
  std::string parentId;  // empty for the main frame
  std::string session;   // the session whose Runtime reaches the frame
  std::string url;
  int contextId = 0;  // default execution context in `session`; 0 while none
  int worldContextId = 0;  // the kPageWorld context in `session`; 0 while none
  bool loading = false;
};

class FrameRegistry {
 public:
  // Applies one event of the Page, Runtime or Target domain; others are ignored.
  void Apply(const CdpEvent& event);
  // Seeds the frames from a Page.getFrameTree result of `session`.
  void ApplyFrameTree(const std::string& session, const nlohmann::json& frameTree);
  // The session has ended: its contexts go, and its frames unless another session
  // took them over.
  void SessionGone(const std::string& session);

  std::optional<FrameInfo> Find(const std::string& frameId) const;
  std::string MainFrameId() const;
  std::string MainFrameUrl() const;
  std::vector<FrameInfo> Frames() const;
  std::set<std::string> LoadingFrames() const;
  bool AnyLoading() const;

  std::uint64_t Version() const;
  // Waits until the version differs from `seen` or the time-out ends; the version then.
  std::uint64_t WaitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) const;

 private:
  struct Frame {
    std::string parentId;
    std::string session;
    std::string url;
    int contextId = 0;
    int worldContextId = 0;
  };
  void Changed();  // with mutex_ held
  void Forget(const std::string& frameId);
  void ForgetDescendants(const std::string& frameId);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Frame> frames_;
  std::set<std::string> loading_;
  std::string mainFrame_;
  std::uint64_t version_ = 0;
};

}  // namespace browser
