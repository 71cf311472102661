/*
 * Folds the browser's events into one map of frames and a set of loading frame ids, all behind one
 * mutex. Apply and ApplyFrameTree write that state and finish in Changed, which wakes
 * WaitForChange; the readers copy what they need under the same lock. Each frame records an owning
 * session, and detaches and ended contexts count only when they come from it.
 */
#include "browser/FrameRegistry.h"

#include "browser/CdpJson.h"

namespace browser {

using nlohmann::json;

json PageWorldParams(const std::string& frameId) {
  // No universal access: the world is bound by the page's origin like the page itself.
  return {{"frameId", frameId}, {"worldName", kPageWorld}, {"grantUniveralAccess", false}};
}

namespace {

std::string FrameUrl(const json& frame) { return Str(frame, "url") + Str(frame, "urlFragment"); }

}  // namespace

void FrameRegistry::Changed() {
  ++version_;
  changed_.notify_all();
}

// Clears each place that can hold the id: left in loading_, a frame that is gone would keep
// AnyLoading true, and mainFrame_ would name a frame that Find no longer knows.
void FrameRegistry::Forget(const std::string& frameId) {
  frames_.erase(frameId);
  loading_.erase(frameId);
  if (mainFrame_ == frameId) mainFrame_.clear();
}

void FrameRegistry::ForgetDescendants(const std::string& frameId) {
  // Collected first and erased after the walk, because erasing inside the loop would invalidate
  // its iterator and cut the parent chains other frames are still traced through.
  std::vector<std::string> gone;
  for (const auto& [id, f] : frames_) {
    // Walk up the parents; a chain that reaches frameId is a descendant.
    std::string parent = f.parentId;
    // The depth limit ends the walk should the parent ids form a loop; without a loop, n frames
    // never need more than n steps.
    for (std::size_t depth = 0; !parent.empty() && depth < frames_.size(); ++depth) {
      if (parent == frameId) {
        gone.push_back(id);
        break;
      }
      const auto up = frames_.find(parent);
      if (up == frames_.end()) break;
      parent = up->second.parentId;
    }
  }
  for (const auto& id : gone) Forget(id);
}

// A branch that returns early leaves the version alone; one that runs to the end counts as a
// change even when it altered nothing, such as a stop for a frame that was not loading.
void FrameRegistry::Apply(const CdpEvent& event) {
  const json& p = event.params;
  const std::string& m = event.method;
  std::lock_guard lock(mutex_);
  if (m == "Page.frameAttached") {
    const std::string id = Str(p, "frameId");
    if (id.empty()) return;
    auto [it, added] = frames_.try_emplace(id);
    it->second.parentId = Str(p, "parentFrameId");
    // Only a new entry takes the session of the event: a known frame may already belong to another
    // one.
    if (added) it->second.session = event.session;
  } else if (m == "Page.frameNavigated") {
    const json& frame = p.contains("frame") ? p["frame"] : json::object();
    const std::string id = Str(frame, "id");
    if (id.empty()) return;
    Frame& f = frames_[id];
    f.session = event.session;
    f.url = FrameUrl(frame);
    f.parentId = Str(frame, "parentId");
    if (f.parentId.empty()) mainFrame_ = id;
    // A new document: the frames of the old one are gone, and Chromium does not
    // always send frameDetached for them.
    if (Str(p, "type") != "BackForwardCacheRestore") ForgetDescendants(id);
  } else if (m == "Page.navigatedWithinDocument") {
    const auto it = frames_.find(Str(p, "frameId"));
    if (it == frames_.end()) return;
    it->second.url = Str(p, "url");
  } else if (m == "Page.frameDetached") {
    // "swap": the frame lives on in another process and its own session.
    if (Str(p, "reason") == "swap") return;
    const std::string id = Str(p, "frameId");
    const auto it = frames_.find(id);
    // If a frame has moved from session A to B, a late detach from A must not erase the entry B
    // now owns.
    if (it == frames_.end() || it->second.session != event.session) return;
    Forget(id);
  } else if (m == "Page.frameStartedLoading") {
    const std::string id = Str(p, "frameId");
    if (id.empty()) return;
    loading_.insert(id);
  } else if (m == "Page.frameStoppedLoading") {
    loading_.erase(Str(p, "frameId"));
  } else if (m == "Runtime.executionContextCreated") {
    const json& context = p.contains("context") ? p["context"] : json::object();
    const json& aux = context.contains("auxData") ? context["auxData"] : json::object();
    const std::string frameId = Str(aux, "frameId");
    const bool isDefault = aux.is_object() && aux.value("isDefault", false);
    const bool isWorld = !isDefault && Str(context, "name") == kPageWorld;
    if (frameId.empty() || (!isDefault && !isWorld) || !context.contains("id") || !context["id"].is_number_integer())
      return;
    // Creates the entry when the context is announced before the frame; its parent and URL stay
    // empty until a page event or the frame tree fills them.
    Frame& f = frames_[frameId];
    f.session = event.session;
    if (isDefault) {
      // A new document: its world comes after it (or is opened on demand).
      f.contextId = context["id"].get<int>();
      f.worldContextId = 0;
    } else {
      f.worldContextId = context["id"].get<int>();
    }
  } else if (m == "Runtime.executionContextDestroyed") {
    const int id = p.value("executionContextId", 0);
    for (auto& [frameId, f] : frames_) {
      // Context ids are compared only within the session: number 3 ending in one session must
      // leave a context 3 of another in place.
      if (f.session != event.session) continue;
      if (f.contextId == id) f.contextId = 0;
      if (f.worldContextId == id) f.worldContextId = 0;
    }
  } else if (m == "Runtime.executionContextsCleared") {
    for (auto& [frameId, f] : frames_) {
      if (f.session == event.session) f.contextId = f.worldContextId = 0;
    }
  } else if (m == "Target.detachedFromTarget") {
    const std::string gone = Str(p, "sessionId");
    std::vector<std::string> owned;
    for (const auto& [frameId, f] : frames_) {
      if (f.session == gone) owned.push_back(frameId);
    }
    for (const auto& id : owned) Forget(id);
  } else {
    return;
  }
  Changed();
}

void FrameRegistry::ApplyFrameTree(const std::string& session, const json& frameTree) {
  std::lock_guard lock(mutex_);
  // A stack of pointers into the caller's tree replaces recursion. Entries are updated in place,
  // so known context ids survive, and frames the tree does not list stay.
  std::vector<const json*> todo{&frameTree};
  while (!todo.empty()) {
    const json* node = todo.back();
    todo.pop_back();
    if (!node->is_object()) continue;
    const json& frame = node->contains("frame") ? (*node)["frame"] : json::object();
    const std::string id = Str(frame, "id");
    if (!id.empty()) {
      Frame& f = frames_[id];
      f.session = session;
      f.url = FrameUrl(frame);
      f.parentId = Str(frame, "parentId");
      if (f.parentId.empty()) mainFrame_ = id;
    }
    if (const auto kids = node->find("childFrames"); kids != node->end() && kids->is_array()) {
      for (const auto& kid : *kids) todo.push_back(&kid);
    }
  }
  Changed();
}

void FrameRegistry::SessionGone(const std::string& session) {
  // Sent through Apply as a made-up event so that both ways of losing a session share one path.
  // Apply takes the mutex, so it must not be held here.
  CdpEvent event{"Target.detachedFromTarget", json{{"sessionId", session}}, {}};
  Apply(event);
}

std::optional<FrameInfo> FrameRegistry::Find(const std::string& frameId) const {
  std::lock_guard lock(mutex_);
  const auto it = frames_.find(frameId);
  if (it == frames_.end()) return std::nullopt;
  const Frame& f = it->second;
  return FrameInfo{frameId, f.parentId, f.session, f.url, f.contextId, f.worldContextId, loading_.count(frameId) > 0};
}

std::string FrameRegistry::MainFrameId() const {
  std::lock_guard lock(mutex_);
  return mainFrame_;
}

std::string FrameRegistry::MainFrameUrl() const {
  std::lock_guard lock(mutex_);
  const auto it = frames_.find(mainFrame_);
  return it == frames_.end() ? std::string() : it->second.url;
}

std::vector<FrameInfo> FrameRegistry::Frames() const {
  std::lock_guard lock(mutex_);
  std::vector<FrameInfo> out;
  for (const auto& [id, f] : frames_) {
    out.push_back({id, f.parentId, f.session, f.url, f.contextId, f.worldContextId, loading_.count(id) > 0});
  }
  return out;
}

std::set<std::string> FrameRegistry::LoadingFrames() const {
  std::lock_guard lock(mutex_);
  return loading_;
}

bool FrameRegistry::AnyLoading() const {
  std::lock_guard lock(mutex_);
  return !loading_.empty();
}

std::uint64_t FrameRegistry::Version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

std::uint64_t FrameRegistry::WaitForChange(std::uint64_t seen,
                                           std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Ends at once when the version has already moved on. Read Version before the frames and pass it
  // here: if 7 was read and an event made it 8 meanwhile, the change is not missed. The mutex is
  // released while waiting, so Apply can run.
  changed_.wait_for(lock, timeout, [&] { return version_ != seen; });
  return version_;
}

}  // namespace browser
