/*
 * Runs script in one frame of the page and gives back its plain value. Both calls look the frame
 * up anew, since a navigation can replace its context, send to that frame's session and pass the
 * reply through one reader, which turns a script exception into a C++ one.
 */
#include "browser/PageCommands.h"

#include <stdexcept>

namespace browser {

using nlohmann::json;

namespace {

struct FrameContext {
  std::string session;
  int contextId = 0;
};

FrameContext ContextOf(const PageChannel& page, const std::string& frameId) {
  const auto frame = page.frames().Find(frameId);
  if (!frame || frame->contextId == 0) throw std::runtime_error("v8c");
  return {frame->session, frame->contextId};
}

json ValueOf(const json& reply) {
  if (const auto ex = reply.find("exceptionDetails"); ex != reply.end()) {
    std::string text = ex->value("text", "script error");
    // The text is often just "Uncaught"; the description, when it is a string, carries the error's
    // own message, so it wins.
    if (ex->contains("exception") && (*ex)["exception"].contains("description")) {
      const auto& d = (*ex)["exception"]["description"];
      if (d.is_string()) text = d.get<std::string>();
    }
    throw std::runtime_error(text);
  }
  const json& result = reply.contains("result") ? reply["result"] : json::object();
  // By-value replies leave out "value" for undefined, and also for numbers JSON cannot hold, such
  // as NaN: both become null.
  return result.contains("value") ? result["value"] : json();
}

}  // namespace

void PageChannel::Send(std::string_view method, json params, std::string_view session) {
  try {
    Call(method, std::move(params), session);
  } catch (...) {
  }
}

json PageChannel::Evaluate(const std::string& frameId, std::string_view expression) {
  const FrameContext c = ContextOf(*this, frameId);
  return ValueOf(Call("Runtime.evaluate",
                      {{"expression", expression}, {"contextId", c.contextId},
                       {"returnByValue", true}, {"awaitPromise", true}},
                      c.session));
}

json PageChannel::CallFunction(const std::string& frameId, std::string_view declaration,
                               const json& arguments) {
  const FrameContext c = ContextOf(*this, frameId);
  json args = json::array();
  // [1,"a"] becomes [{"value":1},{"value":"a"}], the protocol's argument form; a null `arguments`
  // passes none.
  for (const auto& a : arguments) args.push_back({{"value", a}});
  return ValueOf(Call("Runtime.callFunctionOn",
                      {{"functionDeclaration", declaration}, {"executionContextId", c.contextId},
                       {"arguments", args}, {"returnByValue", true}, {"awaitPromise", true}},
                      c.session));
}

}  // namespace browser
