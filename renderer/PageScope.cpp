#include "renderer/PageScope.h"

#include <atomic>
#include <stdexcept>

#include "browser/CdpClient.h"

namespace renderer {

extern const char kPageFunctionsText[];

using nlohmann::json;

namespace {

// What a page function answers instead of running when the page-helper script is
// missing from its context.
constexpr const char* kHelperMissing = "\x01zb:helper";

// True in a context that lacks one of the page-helper script's three functions.
constexpr const char* kHelperAbsent =
    "typeof _ZB_getPlainText !== \"function\" || typeof _ZB_MFT !== \"function\" ||"
    " typeof _ZB_MGT !== \"function\"";

std::string NextGroup() {
  static std::atomic<unsigned long> counter{0};
  return "zb-page-command-" + std::to_string(++counter);
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

bool IsContextGone(std::string_view message) {
  for (std::string_view gone : {"Cannot find context with specified id", "Execution context was destroyed",
                                "Cannot find default execution context", "Could not find object with given id",
                                "Inspected target navigated or closed", "Execution context with given id not found"}) {
    if (message.find(gone) != std::string_view::npos) return true;
  }
  return false;
}

std::string PageFunctionDeclaration(std::string_view name, bool checkHelper) {
  std::string text = "function () {\n";
  text += kPageFunctionsText;
  text += "\n";
  if (checkHelper) {
    text += "if (";
    text += kHelperAbsent;
    text += ") return \"\\u0001zb:helper\";\n";
  }
  text += "return ";
  text += name;
  text += ".apply(this, arguments);\n}";
  return text;
}

std::string HelperWhenMissing(const std::string& helperScript) {
  // The script's declarations are global whether the block runs or not, so where the
  // functions are there nothing changes.
  return std::string("if (") + kHelperAbsent + ") {\n" + helperScript + "\n}";
}

std::string PageScope::ExceptionText(const json& details) {
  std::string text;
  const json& ex = details.contains("exception") ? details["exception"] : json::object();
  if (const auto d = ex.find("description"); d != ex.end() && d->is_string()) {
    text = FirstLine(d->get<std::string>());
  } else if (const auto v = ex.find("value"); v != ex.end() && !v->is_null()) {
    text = v->is_string() ? v->get<std::string>() : v->dump();
  } else if (const auto u = ex.find("unserializableValue"); u != ex.end() && u->is_string()) {
    text = u->get<std::string>();
  } else {
    text = FirstLine(details.value("text", ""));
    if (text.rfind("Uncaught", 0) == 0) return text;
  }
  return "Uncaught " + text;
}

PageScope::PageScope(browser::PageChannel& page, const std::string& frameId, const std::string& helperScript)
    : page_(page), frameId_(frameId), helperScript_(helperScript), group_(NextGroup()) {
  const auto frame = page_.frames().Find(frameId);
  if (!frame || frame->contextId == 0) throw std::runtime_error("v8c");
  session_ = frame->session;
  contextId_ = frame->contextId;
  worldId_ = frame->worldContextId;
}

int PageScope::World() {
  // A document that came before the world's script was registered has no world yet:
  // opened on first use (Chromium returns the same world on later calls for this document).
  if (worldId_ == 0) {
    const json reply = Call("Page.createIsolatedWorld", browser::PageWorldParams(frameId_));
    const auto id = reply.find("executionContextId");
    if (id == reply.end() || !id->is_number_integer()) throw std::runtime_error("v8c");
    worldId_ = id->get<int>();
  }
  return worldId_;
}

PageScope::~PageScope() {
  // Not waited for: after a click that navigates, the page holds the call until its new
  // document comes, and the objects go with the old one anyway.
  if (usedGroup_) page_.Send("Runtime.releaseObjectGroup", {{"objectGroup", group_}}, session_);
}

json PageScope::Run(json params) {
  try {
    return page_.Call("Runtime.callFunctionOn", std::move(params), session_);
  } catch (const browser::CdpError& e) {
    if (e.kind() == browser::CdpError::Kind::Reply && IsContextGone(e.what())) throw std::runtime_error("v8c");
    throw;
  }
}

json PageScope::Call(std::string_view method, json params) {
  try {
    return page_.Call(method, std::move(params), session_);
  } catch (const browser::CdpError& e) {
    if (e.kind() == browser::CdpError::Kind::Reply && IsContextGone(e.what())) throw std::runtime_error("v8c");
    throw;
  }
}

void PageScope::InjectHelper() {
  // A failed evaluation is ignored: the call that follows then reads "[null]" texts.
  Call("Runtime.evaluate", {{"expression", helperScript_}, {"contextId", World()}, {"silent", true}});
}

void PageScope::RestoreDocumentHelper() {
  // As above: a script that fails here fails again where the program calls it.
  Call("Runtime.evaluate",
       {{"expression", HelperWhenMissing(helperScript_)}, {"contextId", contextId_}, {"silent", true}});
}

json PageScope::Invoke(const std::string* objectId, std::string_view name, const json& callArgs, bool byValue,
                       bool needsHelper) {
  for (int attempt = 0;; ++attempt) {
    const bool check = needsHelper && attempt == 0;
    json params = {{"functionDeclaration", PageFunctionDeclaration(name, check)},
                   {"arguments", callArgs},
                   {"returnByValue", byValue},
                   {"objectGroup", group_}};
    if (objectId) {
      params["objectId"] = *objectId;
    } else {
      params["executionContextId"] = World();
    }
    json reply = Run(std::move(params));
    if (const auto ex = reply.find("exceptionDetails"); ex != reply.end()) {
      usedGroup_ = true;  // the exception object may be kept in the group
      throw std::runtime_error(ExceptionText(*ex));
    }
    json result = reply.contains("result") ? std::move(reply["result"]) : json::object();
    if (result.contains("objectId")) usedGroup_ = true;
    if (check && result.value("type", "") == "string" && result.value("value", "") == kHelperMissing) {
      InjectHelper();
      continue;
    }
    return result;
  }
}

namespace {

json ValueArgs(const json& args) {
  json out = json::array();
  for (const auto& a : args) out.push_back({{"value", a}});
  return out;
}

json ValueOf(const json& result) { return result.contains("value") ? result["value"] : json(); }

PageObject ObjectOf(const json& result) {
  PageObject o;
  if (const auto id = result.find("objectId"); id != result.end() && id->is_string()) o.id = id->get<std::string>();
  o.className = result.value("className", "");
  o.value = ValueOf(result);
  return o;
}

}  // namespace

json PageScope::Value(std::string_view name, const json& args, bool needsHelper) {
  return ValueOf(Invoke(nullptr, name, ValueArgs(args), true, needsHelper));
}

PageObject PageScope::Object(std::string_view name, const json& args, bool needsHelper) {
  return ObjectOf(Invoke(nullptr, name, ValueArgs(args), false, needsHelper));
}

json PageScope::ValueOn(const PageObject& self, std::string_view name, const json& args, bool needsHelper) {
  return ValueOf(Invoke(&self.id, name, ValueArgs(args), true, needsHelper));
}

PageObject PageScope::ObjectOn(const PageObject& self, std::string_view name, const json& args) {
  return ObjectOf(Invoke(&self.id, name, ValueArgs(args), false, false));
}

json PageScope::CallOn(const PageObject& self, std::string_view name, const json& callArgs) {
  return ValueOf(Invoke(&self.id, name, callArgs, true, false));
}

json PageScope::EvaluateRaw(const std::string& expression, bool inWorld) {
  if (!inWorld) RestoreDocumentHelper();
  usedGroup_ = true;  // the result or the exception object
  const json reply = Call("Runtime.evaluate", {{"expression", expression},
                                               {"contextId", inWorld ? World() : contextId_},
                                               {"returnByValue", false},
                                               {"objectGroup", group_}});
  if (const auto ex = reply.find("exceptionDetails"); ex != reply.end()) throw ScriptError(ExceptionText(*ex));
  return reply.contains("result") ? reply["result"] : json::object();
}

void CommitWalk(PageScope& scope, const PageObject& walk, int index) {
  scope.ValueOn(walk, "zbCommitWalk", json::array({index}));
}

void CommitWalkQuietly(PageScope& scope, const PageObject& walk, int index) noexcept {
  try {
    CommitWalk(scope, walk, index);
  } catch (...) {
  }
}

}  // namespace renderer
