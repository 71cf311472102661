#pragma once
// Where a real mouse click on an element lands: the centre of the element's first
// content quad in the coordinates of the page's top-level view. Content quads are in
// the coordinates of the frame's local root, so every owner frame element that lives in
// another process adds the origin of its content box. The element and those owners are
// scrolled into view on the way. Shared by both engines' trusted clicks and typing.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "browser/FrameRegistry.h"

namespace browser {

// One DevTools method in a session; its result. Errors pass through as the caller's
// channel throws them.
using SessionCall = std::function<nlohmann::json(std::string_view method, nlohmann::json params,
                                                 const std::string& session)>;

// The element `objectId` of frame `frameId` (reached in `session`): its centre, or
// nothing when it or an owner frame has no layout box in the replies.
std::optional<std::pair<double, double>> ElementCentre(const FrameRegistry& frames, const std::string& frameId,
                                                       const std::string& session, const std::string& objectId,
                                                       const SessionCall& call);

}  // namespace browser
