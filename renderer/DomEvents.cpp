// DOM events fired at an element, and the position of an element for a real click.
#include <cmath>

#include "browser/CdpClient.h"
#include "browser/ElementPosition.h"
#include "renderer/PageCommandSet.h"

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

std::string ElementCenterJson(PageScope& scope, const PageObject& element) {
  if (!element.isObject()) return "{}";
  browser::PageChannel& page = scope.page();
  std::optional<std::pair<double, double>> centre;
  try {
    centre = browser::ElementCentre(page.frames(), scope.frameId(), scope.session(), element.id,
                                    [&](std::string_view method, json params, const std::string& session) {
                                      // The element's own session maps a lost context to "v8c".
                                      return session == scope.session() ? scope.Call(method, std::move(params))
                                                                        : page.Call(method, std::move(params), session);
                                    });
  } catch (const browser::CdpError& e) {
    if (e.kind() != browser::CdpError::Kind::Reply) throw;
    // no layout box (display: none, not rendered), or an owner frame without one
  }
  if (!centre) return "{}";
  return json{{"x", static_cast<int>(std::trunc(centre->first))}, {"y", static_cast<int>(std::trunc(centre->second))}}
      .dump();
}

}  // namespace renderer
