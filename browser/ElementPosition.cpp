/*
 * Turns an element into one point by asking the browser for its layout through the caller's
 * `call`, then climbs the parent chain in the frame registry and shifts the point wherever a frame
 * and its parent differ in session. The registry is only read, and a layout reply without the
 * expected shape ends the attempt with nothing.
 */
#include "browser/ElementPosition.h"

namespace browser {

using nlohmann::json;

namespace {

// The two numbers at `index` of a DevTools number array, when it has them.
std::optional<std::pair<double, double>> PointAt(const json& list, std::size_t index) {
  if (!list.is_array() || list.size() < index + 2 || !list[index].is_number() || !list[index + 1].is_number())
    return std::nullopt;
  return std::pair{list[index].get<double>(), list[index + 1].get<double>()};
}

}  // namespace

std::optional<std::pair<double, double>> ElementCentre(const FrameRegistry& frames, const std::string& frameId,
                                                       const std::string& session, const std::string& objectId,
                                                       const SessionCall& call) {
  call("DOM.scrollIntoViewIfNeeded", {{"objectId", objectId}}, session);
  const json reply = call("DOM.getContentQuads", {{"objectId", objectId}}, session);
  const auto quads = reply.find("quads");
  if (quads == reply.end() || !quads->is_array() || quads->empty()) return std::nullopt;
  double x = 0, y = 0;
  // A quad is eight numbers, x and y of four corners, so corner 2 is read at index 4. Corners
  // (10,20), (110,20), (110,60) and (10,60) add up in quarters to (60,40).
  for (std::size_t corner = 0; corner < 4; ++corner) {
    const auto point = PointAt((*quads)[0], 2 * corner);
    if (!point) return std::nullopt;
    x += point->first / 4;
    y += point->second / 4;
  }
  std::string child = frameId;
  for (auto frame = frames.Find(child); frame && !frame->parentId.empty(); frame = frames.Find(child)) {
    const auto parent = frames.Find(frame->parentId);
    if (!parent) break;
    // Frames of one session share a local root, so the quad already includes their offset and
    // adding it here would count it twice.
    if (parent->session != frame->session) {
      const json owner = call("DOM.getFrameOwner", {{"frameId", child}}, parent->session);
      const auto id = owner.find("backendNodeId");
      if (id == owner.end() || !id->is_number_integer()) return std::nullopt;
      const json node = {{"backendNodeId", *id}};
      // Scrolled first, since scrolling moves the box that is measured next.
      call("DOM.scrollIntoViewIfNeeded", node, parent->session);
      const json box = call("DOM.getBoxModel", node, parent->session);
      const auto model = box.find("model");
      if (model == box.end() || !model->is_object()) return std::nullopt;
      const auto origin = PointAt(model->value("content", json()), 0);
      if (!origin) return std::nullopt;
      x += origin->first;
      y += origin->second;
    }
    child = frame->parentId;
  }
  return std::pair{x, y};
}

}  // namespace browser
