#pragma once
// The page side of the download window's command channel. The browser object hands
// each page command ("fwd": a command code, its argument text and the id of the
// current frame) to PageCommands::Run, which works on the page through a PageChannel
// and answers the "result" JSON text:
//   {"r":{"err":<code>[,"msg":<text>]}[,"d":<reply data>]}
// The browser object reads that text as the command channel's reply, so a malformed
// one ends the command with -1. Commands run on the job thread, one at a time.
//
// A PageChannel's calls share the command's time budget. When the budget runs out or
// the page's renderer goes, the pending call and every later one of the command throw
// CdpError (Timeout or Closed), and the browser object answers -11 or -49 whatever
// the command then returns; a reply that comes too late is dropped.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/FrameRegistry.h"

namespace browser {

class PageChannel {
 public:
  virtual ~PageChannel() = default;

  // The page's frames as the driver knows them now (ids are DevTools frame ids).
  virtual const FrameRegistry& frames() const = 0;
  // One DevTools method in `session`, within the command's budget; its result.
  // Throws CdpError.
  virtual nlohmann::json Call(std::string_view method, nlohmann::json params,
                              std::string_view session) = 0;
  // A clean-up method in `session` whose answer nobody needs: sent, not waited for (a
  // page whose new document has not come yet holds every call until it comes). The
  // default calls it and drops its answer or failure. Never throws.
  virtual void Send(std::string_view method, nlohmann::json params, std::string_view session);

  // Runtime.evaluate of the expression in the frame's default script context, by
  // value, promises awaited; the value (null for undefined). Throws
  // std::runtime_error("v8c") when the frame is unknown or has no script context, and
  // std::runtime_error with the script's exception text when it throws.
  nlohmann::json Evaluate(const std::string& frameId, std::string_view expression);
  // Runtime.callFunctionOn of `declaration` with `arguments` (JSON values) in the
  // frame's default context; the value as Evaluate.
  nlohmann::json CallFunction(const std::string& frameId, std::string_view declaration,
                              const nlohmann::json& arguments);
};

class PageCommands {
 public:
  virtual ~PageCommands() = default;
  // Runs command `code` with `argument` on the frame `frameId`; the "result" JSON text.
  virtual std::string Run(int code, const std::string& argument, const std::string& frameId,
                          PageChannel& page) = 0;
  // Scripts that every document of the page gets before its own (the page helper). The
  // browser object runs them again before a program's own script (to restore what the
  // page removed), so running one again must do no harm.
  virtual std::vector<std::string> Scripts() const { return {}; }
  // The script of every document's kPageWorld, where the page functions run.
  virtual std::string WorldScript() const { return {}; }
};

}  // namespace browser
