// DOM events fired at an element, and the position of an element for a real click.
#include <cmath>

#include "browser/CdpClient.h"
#include "renderer/ZemboBrowserCefRenderer.h"

namespace renderer {

using nlohmann::json;

BrowserResult DispatchDomEvent(PageScope& scope, const PageObject& target, int index, const std::string& name,
                               bool click) {
  if (name.size() < 2 || name.compare(0, 2, "on") != 0) return {-1, "evt name"};
  // Program code: the type goes into the script as the program wrote it. Runtime.evaluate
  // is not subject to the page's content security policy. The event is made in the
  // page functions' world, which dispatches it.
  json event;
  try {
    event = scope.EvaluateRaw("new Event('" + name.substr(2) + "')", true);
  } catch (const ScriptError& e) {
    return {-1, std::string("evx:") + e.what()};
  }
  json eventArg;
  if (const auto id = event.find("objectId"); id != event.end()) {
    eventArg = {{"objectId", *id}};
  } else if (const auto u = event.find("unserializableValue"); u != event.end()) {
    eventArg = {{"unserializableValue", *u}};
  } else {
    eventArg = {{"value", event.value("value", json())}};
  }
  scope.CallOn(target, "zbDispatch", json::array({{{"value", index}}, eventArg, {{"value", click}}}));
  return {0, {}};
}

namespace {

// The quad's centre: the mean of its four corners.
std::pair<double, double> QuadCentre(const json& quad) {
  double x = 0, y = 0;
  for (int i = 0; i < 4; ++i) {
    x += quad[2 * i].get<double>();
    y += quad[2 * i + 1].get<double>();
  }
  return {x / 4, y / 4};
}

bool IsReplyError(const browser::CdpError& e) { return e.kind() == browser::CdpError::Kind::Reply; }

}  // namespace

std::string ElementCenterJson(PageScope& scope, const PageObject& element) {
  if (!element.isObject()) return "{}";
  json quads;
  try {
    scope.Call("DOM.scrollIntoViewIfNeeded", {{"objectId", element.id}});
    quads = scope.Call("DOM.getContentQuads", {{"objectId", element.id}});
  } catch (const browser::CdpError& e) {
    if (!IsReplyError(e)) throw;
    return "{}";  // no layout box (display: none, not rendered)
  }
  if (!quads.contains("quads") || !quads["quads"].is_array() || quads["quads"].empty()) return "{}";
  auto [x, y] = QuadCentre(quads["quads"][0]);

  // Content quads are in the coordinates of the frame's local root: every owner iframe
  // that lives in another process adds its content box origin.
  browser::PageChannel& page = scope.page();
  const auto& frames = page.frames();
  std::string child = scope.frameId();
  for (auto frame = frames.Find(child); frame && !frame->parentId.empty(); frame = frames.Find(child)) {
    const auto parent = frames.Find(frame->parentId);
    if (!parent) break;
    if (parent->session != frame->session) {
      try {
        const json owner = page.Call("DOM.getFrameOwner", {{"frameId", child}}, parent->session);
        const json node = {{"backendNodeId", owner["backendNodeId"]}};
        page.Call("DOM.scrollIntoViewIfNeeded", node, parent->session);
        const json box = page.Call("DOM.getBoxModel", node, parent->session);
        const json& content = box["model"]["content"];
        x += content[0].get<double>();
        y += content[1].get<double>();
      } catch (const browser::CdpError& e) {
        if (!IsReplyError(e)) throw;
        return "{}";  // the owner iframe has no box
      }
    }
    child = frame->parentId;
  }
  return json{{"x", static_cast<int>(std::trunc(x))}, {"y", static_cast<int>(std::trunc(y))}}.dump();
}

}  // namespace renderer
