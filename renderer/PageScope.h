#pragma once
// The DOM-access layer of the page commands: one PageScope per command and frame. It
// calls the page functions (js/page-functions.js, by name) in the frame's
// browser::kPageWorld with Runtime.callFunctionOn, page data and program texts only as
// arguments; every remote object it hands out belongs to one object group, released
// when the scope ends. The world shares the document's DOM but not its script: a page
// that replaces built-ins (Array.prototype.push, JSON, ...) does not reach the page
// functions, nor their element marks. Program scripts run in the document's own context,
// which has the page-helper script too (programs may call its functions).
//
// "v8c" (std::runtime_error): the frame is unknown or has no script context, or the
// context goes while the command runs. A page function that needs the page-helper
// script and finds it missing (a document that missed the injection) has the script
// evaluated in the world once and is called again; before a program's script the
// document's own context gets it again where it went missing (HelperWhenMissing).
// Time-outs and a lost page (browser::CdpError) pass through.
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "browser/PageCommands.h"

namespace renderer {

// A remote object of the running command (an element, a peeked walk, an event).
struct PageObject {
  std::string id;         // Runtime objectId; empty for a primitive
  nlohmann::json value;   // the value of a primitive (a string, a number...)
  std::string className;  // "HTMLSelectElement", ...
  bool isObject() const { return !id.empty(); }
};

// A script that threw: "Uncaught " + the first line of its exception's description.
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PageScope {
 public:
  // Enters the frame: "v8c" when it is unknown or has no default context.
  PageScope(browser::PageChannel& page, const std::string& frameId, const std::string& helperScript);
  ~PageScope();
  PageScope(const PageScope&) = delete;
  PageScope& operator=(const PageScope&) = delete;

  // Page function `name` with `args` (a JSON array), its result by value.
  nlohmann::json Value(std::string_view name, const nlohmann::json& args, bool needsHelper = false);
  // The same with its result as a remote object.
  PageObject Object(std::string_view name, const nlohmann::json& args, bool needsHelper = false);
  // The same with `self` as this.
  nlohmann::json ValueOn(const PageObject& self, std::string_view name, const nlohmann::json& args,
                         bool needsHelper = false);
  PageObject ObjectOn(const PageObject& self, std::string_view name, const nlohmann::json& args);
  // With `self` as this and `callArgs` as they go to DevTools (a JSON array of
  // {"value": ...} or {"objectId": ...}), for remote objects among the arguments.
  nlohmann::json CallOn(const PageObject& self, std::string_view name, const nlohmann::json& callArgs);

  // Runtime.evaluate of program code in the document's own context (after the
  // page-helper script where it went missing there), or with `inWorld` in the page
  // functions' world (for objects handed to them): the result as a remote object
  // (returnByValue false). Throws ScriptError when the script throws.
  nlohmann::json EvaluateRaw(const std::string& expression, bool inWorld = false);

  // A DevTools method in the frame's session (DOM.* and the like).
  nlohmann::json Call(std::string_view method, nlohmann::json params);

  const std::string& frameId() const { return frameId_; }
  const std::string& session() const { return session_; }
  int contextId() const { return contextId_; }  // the document's own context
  browser::PageChannel& page() { return page_; }

  // "Uncaught " + the first line of the exception's description (or its value).
  static std::string ExceptionText(const nlohmann::json& exceptionDetails);

 private:
  nlohmann::json Invoke(const std::string* objectId, std::string_view name, const nlohmann::json& callArgs,
                        bool byValue, bool needsHelper);
  nlohmann::json Run(nlohmann::json params);  // Runtime.callFunctionOn
  void InjectHelper();           // into the world
  void RestoreDocumentHelper();  // into the document's own context, where it is missing
  int World();  // the page functions' context, opened when the document has none yet

  browser::PageChannel& page_;
  std::string frameId_;
  std::string session_;
  int contextId_ = 0;
  int worldId_ = 0;  // the page functions' context
  const std::string& helperScript_;
  std::string group_;
  bool usedGroup_ = false;
};

// A walk peeked by a page function (zbPeek): commits element `index` of its candidates
// (the walk goes on after it), or -1: the walk ran out.
void CommitWalk(PageScope& scope, const PageObject& walk, int index);
// The same after an exception while examining element `index`: a failure of its own is
// dropped, so the exception that led here is the one reported.
void CommitWalkQuietly(PageScope& scope, const PageObject& walk, int index) noexcept;

// The functions' text with the one to call: `function(){ <all page functions> return
// <name>.apply(this, arguments); }`, and the variant that first checks for the helper.
std::string PageFunctionDeclaration(std::string_view name, bool checkHelper);

// The page-helper script as every document's own context gets it: it runs only where one
// of its functions is missing (the page replaced it, or the document missed the
// injection), so it can run again at any time.
std::string HelperWhenMissing(const std::string& helperScript);

// DevTools error texts that mean the frame's context has gone.
bool IsContextGone(std::string_view message);

}  // namespace renderer
