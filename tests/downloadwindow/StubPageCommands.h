#pragma once
// Page commands for the browser object's tests, standing in for the page-command layer
// (which the renderer folder builds). Each does just enough on the page, through the
// PageChannel, to exercise the command channel and the browser side of each command:
//   -1  evaluates the argument in the frame; a string answers as "d" ("#bare": no "d")
//   -2  reads the table the argument selects: each cell as a cell of its own (SpanTable)
//   -3  the MHT of every frame (each frame's outerHTML, its URL as location);
//       a path containing "fail" answers -1 "no snapshot"
//    1  the frame whose URL contains the argument ("" the main frame) as "d"
//    5  evaluates the argument and answers 0 once it has run (a submission that may
//       take its time)
//   3, 21  -13 with the centre of the element (first field) in top-level viewport
//       coordinates, scrolled into view, across frames
//   19  0
//   24  the argument itself is the reply text
//   25  evaluates the argument, a promise (to answer late)
//   31  crashes the page's renderer and waits
//   any other code: -1 "UCMD"
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/CdpClient.h"
#include "browser/Mht.h"
#include "browser/PageCommands.h"

namespace dlwintest {

inline std::string Reply(int code, const std::string& msg = {},
                         const nlohmann::json* data = nullptr) {
  nlohmann::json r = {{"err", code}};
  if (!msg.empty()) r["msg"] = msg;
  nlohmann::json root = {{"r", r}};
  if (data) root["d"] = *data;
  return root.dump();
}

class StubPageCommands : public browser::PageCommands {
 public:
  std::vector<std::string> Scripts() const override { return {"window.__zbHelper = 1;"}; }

  std::string Run(int code, const std::string& argument, const std::string& frameId,
                  browser::PageChannel& page) override {
    using nlohmann::json;
    try {
      switch (code) {
        case -1: {
          if (argument == "#bare") return Reply(0);
          const json v = page.Evaluate(frameId, argument);
          const json d = v.is_string() ? v : json(v.dump());
          return Reply(0, {}, &d);
        }
        case -2: {
          const json table = page.Evaluate(
              frameId, "(() => { const rows = Array.from(document.querySelector(" + json(argument).dump() +
                           ").rows); const cells = []; let columns = 0;"
                           " rows.forEach((r, i) => { columns = Math.max(columns, r.cells.length);"
                           " Array.from(r.cells).forEach((c, k) => cells.push([i, k, 1, 1, c.innerText, c.innerHTML])); });"
                           " return {rows: rows.length, columns, cells}; })()");
          return Reply(0, {}, &table);
        }
        case -3: {
          if (argument.find("fail") != std::string::npos) return Reply(-1, "no snapshot");
          std::vector<browser::MhtPart> parts;
          for (const auto& f : page.frames().Frames()) {
            browser::MhtPart part;
            part.body = page.Evaluate(f.id, "document.documentElement.outerHTML").get<std::string>();
            part.location = f.url;
            parts.push_back(std::move(part));
          }
          const json d = browser::WriteMultipartRelated(parts);
          return Reply(0, {}, &d);
        }
        case 1: {
          std::string id = page.frames().MainFrameId();
          if (!argument.empty()) {
            id.clear();
            for (const auto& f : page.frames().Frames()) {
              if (f.url.find(argument) != std::string::npos) id = f.id;
            }
          }
          if (id.empty()) return Reply(-1);
          const json d = id;
          return Reply(0, {}, &d);
        }
        case 3:
        case 21: {
          std::string selector = argument.substr(0, argument.find_first_of("\x03\x04"));
          const json pos = Position(page, frameId, selector);
          return Reply(-13, pos.dump());
        }
        case 5:
          page.Evaluate(frameId, argument);
          return Reply(0);
        case 19: return Reply(0);
        case 24: return argument;
        case 25: {
          const json v = page.Evaluate(frameId, argument);
          const json d = v.is_string() ? v : json(v.dump());
          return Reply(0, {}, &d);
        }
        case 31: {
          const auto main = page.frames().Find(page.frames().MainFrameId());
          page.Call("Page.crash", json::object(), main ? main->session : std::string());
          page.Evaluate(frameId, "new Promise(() => {})");
          return Reply(0);
        }
        default: return Reply(-1, "UCMD");
      }
    } catch (const std::exception& e) {
      return Reply(-1, e.what());
    }
  }

 private:
  // The element's centre in the top-level viewport: scrolled into view in its frame,
  // then each owner iframe's content box added on the way up.
  static nlohmann::json Position(browser::PageChannel& page, const std::string& frameId,
                                 const std::string& selector) {
    using nlohmann::json;
    const json inFrame = page.Evaluate(
        frameId, "(function(){ var e = document.querySelector(" + json(selector).dump() +
                     "); e.scrollIntoView({block: 'center'}); var r = e.getBoundingClientRect();"
                     " return [r.left + r.width / 2, r.top + r.height / 2]; })()");
    double x = inFrame[0].get<double>(), y = inFrame[1].get<double>();
    std::string child = frameId;
    for (auto frame = page.frames().Find(child); frame && !frame->parentId.empty();
         frame = page.frames().Find(child)) {
      const auto parent = page.frames().Find(frame->parentId);
      if (!parent) break;
      const json owner = page.Call("DOM.getFrameOwner", {{"frameId", child}}, parent->session);
      const json node = page.Call("DOM.resolveNode",
                                  {{"backendNodeId", owner["backendNodeId"]},
                                   {"executionContextId", parent->contextId}},
                                  parent->session);
      const json offset = page.Call(
          "Runtime.callFunctionOn",
          {{"objectId", node["object"]["objectId"]},
           {"functionDeclaration",
            "function() { var r = this.getBoundingClientRect(); var s = getComputedStyle(this);"
            " return [r.left + this.clientLeft + parseFloat(s.paddingLeft),"
            " r.top + this.clientTop + parseFloat(s.paddingTop)]; }"},
           {"returnByValue", true}},
          parent->session);
      x += offset["result"]["value"][0].get<double>();
      y += offset["result"]["value"][1].get<double>();
      child = frame->parentId;
    }
    return {{"x", static_cast<int>(x)}, {"y", static_cast<int>(y)}};
  }
};

}  // namespace dlwintest
