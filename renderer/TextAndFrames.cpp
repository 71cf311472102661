// GetText (code -1), the page snapshot (-3) and SelectFrame (1).
#include <map>
#include <stdexcept>

#include "browser/Mht.h"
#include "download/Failures.h"
#include "download/TextFields.h"
#include "renderer/PagePatterns.h"
#include "renderer/PageReply.h"
#include "renderer/Replies.h"
#include "renderer/PageCommandSet.h"

namespace renderer {

using nlohmann::json;

namespace {

// The frame and the frames below it, each before its own, in the order the page lists
// them; empty when the registry does not know the frame.
std::vector<browser::FrameInfo> FramesInOrder(browser::PageChannel& page, const std::string& rootId) {
  // Equal keys in a multimap keep their insertion order, so siblings stay in the order Frames()
  // gives them. A frame whose parent chain does not lead to the root stays in this map and is
  // never reached.
  std::multimap<std::string, browser::FrameInfo> children;
  std::optional<browser::FrameInfo> root;
  for (auto& f : page.frames().Frames()) {
    if (f.id == rootId) {
      root = f;
    } else {
      children.emplace(f.parentId, f);
    }
  }
  if (!root) return {};
  std::vector<browser::FrameInfo> order;
  // A stack makes the walk depth-first: a root with children A and B, where A holds A1, gives
  // root, A, A1, B.
  std::vector<browser::FrameInfo> todo{*root};
  while (!todo.empty()) {
    browser::FrameInfo f = std::move(todo.back());
    todo.pop_back();
    const auto [first, last] = children.equal_range(f.id);
    std::vector<browser::FrameInfo> kids;
    for (auto it = first; it != last; ++it) kids.push_back(it->second);
    // Pushed in reverse, because the last one pushed is the next one taken; the first child must
    // end up on top.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) todo.push_back(*it);
    order.push_back(std::move(f));
  }
  return order;
}

}  // namespace

// The argument starts with the kind, and CutIntField takes it off, so what remains belongs to that
// kind. Kind 4 is handled here because it needs a scope for each frame; the other kinds work in
// one scope through ReadText.
BrowserResult ZemboBrowserCefRenderer::GetText(std::string& text, std::string argument, const std::string& frameId,
                                               browser::PageChannel& page) {
  const int kind = CutIntField(argument);
  if (kind == 4) {
    // The text of the frames below the frame (a frame without a document is left out).
    constexpr std::size_t kFrames = 16;
    std::vector<std::pair<std::string, std::string>> texts;
    const std::vector<browser::FrameInfo> order =
        FramesInOrder(page, frameId.empty() ? page.frames().MainFrameId() : frameId);
    // Starts at 1 because order[0] is the frame itself. The limit counts collected texts, so a
    // frame that throws or gives no string does not use up one of the 16 places.
    for (std::size_t i = 1; i < order.size() && texts.size() < kFrames; ++i) {
      try {
        PageScope scope(page, order[i].id, helper_);
        const json v = scope.Value("zbGetText", json::array({2}));
        if (v.is_string()) texts.emplace_back(order[i].url, NbspToSpace(LfToCrLf(ReplyString(v))));
      } catch (const std::exception&) {
      }
    }
    text = FramesText(texts);
    return {0, {}};
  }
  PageScope scope(page, frameId, helper_);
  return ReadText(scope, text, kind, std::move(argument));
}

// Kinds 0 to 3 ask the page function, and a null reply leaves text as the caller passed it. Kind
// 10 runs the first field of rest as a script; a ScriptError becomes code -1 with its message,
// while other exceptions pass to the caller. Any other kind, 4 included, gives -1 without a
// message.
BrowserResult ZemboBrowserCefRenderer::ReadText(PageScope& scope, std::string& text, int kind, std::string rest) {
  if (kind >= 0 && kind <= 3) {
    const json v = scope.Value("zbGetText", json::array({kind}));
    if (!v.is_null()) text = ReplyString(v);
  } else if (kind == 10) {
    const std::string script = CutField(rest, kCh4);
    try {
      text = ScriptValueText(scope.EvaluateRaw(script));
    } catch (const ScriptError& e) {
      return {-1, e.what()};
    }
  } else {
    return {-1, {}};
  }
  text = NbspToSpace(LfToCrLf(text));
  return {0, {}};
}

// The result goes to reply_data_, not into the returned value. The main frame is the first part,
// and its descendants follow in FramesInOrder's order.
BrowserResult ZemboBrowserCefRenderer::Snapshot(browser::PageChannel& page) {
  const std::string main = page.frames().MainFrameId();
  PageScope mainScope(page, main, helper_);  // "v8c" without the main frame's context

  const std::vector<browser::FrameInfo> order = FramesInOrder(page, main);
  if (order.empty()) throw std::runtime_error("v8c");

  std::vector<browser::MhtPart> parts;
  for (const auto& f : order) {
    PageScope scope(page, f.id, helper_);  // any frame without a context fails the whole
    const json html = scope.Value("zbSnapshotHtml", json::array());
    browser::MhtPart part;
    // A null reply still makes a part, with an empty body, so the frame's address stays in the
    // snapshot.
    part.body = html.is_null() ? std::string() : ReplyString(html);
    part.location = f.url;
    parts.push_back(std::move(part));
  }
  // Masked as one text: a value an address of one part holds goes in every part.
  reply_data_ = mask_.Apply(browser::WriteMultipartRelated(parts));
  return {0, {}};
}

// Walks from the main frame down, one kCh4-separated step per level; the frame found by a step is
// where the next one searches. A step is "~" with an exact src, "!" with a loose pattern for the
// markup, or else an exact name. An empty path selects the main frame, and reply_data_ is written
// only on success.
BrowserResult ZemboBrowserCefRenderer::SelectFrame(const std::string& argument, browser::PageChannel& page) {
  std::string path = argument;
  std::string current = page.frames().MainFrameId();
  try {
    while (!path.empty()) {
      const std::string step = CutField(path, kCh4);
      if (step.empty()) break;  // the path ends at its first empty step
      PageScope scope(page, current, helper_);
      const bool byMarkup = step[0] == '!';
      // The list is held as a page object so that the index chosen from its values picks from that
      // same list in zbPick below.
      const PageObject list = ReplyObject(scope.Object("zbFrameElements", json::array({byMarkup})));
      const json v = ReplyTuples(scope.ValueOn(list, "zbValue", json::array()), 3);
      std::optional<PagePattern> markup;
      if (byMarkup) markup.emplace(std::string_view(step).substr(1), PatternKind::Loose);
      int chosen = -1;
      // The first match in list order wins, so later frames with the same name or src are not
      // considered.
      for (std::size_t j = 0; j < v.size() && chosen < 0; ++j) {
        const std::string& name = ReplyString(v[j][0]);
        const std::string& src = ReplyString(v[j][1]);
        bool match = false;
        if (step[0] == '~') {
          match = src == std::string_view(step).substr(1);
        } else if (byMarkup) {
          match = markup->Matches(ReplyString(v[j][2]));
        } else {
          match = name == step;
        }
        if (match) chosen = static_cast<int>(j);
      }
      if (chosen < 0) {
        // The failure message is built from the name and src of the frames that were there to
        // choose from.
        std::vector<std::pair<std::string, std::string>> seen;
        for (const json& frame : v) seen.emplace_back(ReplyString(frame[0]), ReplyString(frame[1]));
        return {-1, FramesSeenText(seen)};
      }
      const PageObject element = scope.ObjectOn(list, "zbPick", json::array({chosen}));
      // The element only stands for the frame in its parent's document; describeNode gives the id
      // of the frame it owns, which the registry must know with a live context.
      const json node = scope.Call("DOM.describeNode", {{"objectId", element.id}});
      const std::string child = node.contains("node") ? node["node"].value("frameId", "") : std::string();
      const auto frame = child.empty() ? std::nullopt : page.frames().Find(child);
      if (!frame || frame->contextId == 0) return {-1, {}};
      current = child;
    }
  } catch (const std::runtime_error& e) {
    // A frame on the path without a script context is no match here.
    if (std::string_view(e.what()) == "v8c") return {-1, {}};
    throw;
  }
  reply_data_ = current;
  return {0, {}};
}

}  // namespace renderer
