// CollectLinks (code 23), ClickElement (21) and ClickLink (6).
#include <stdexcept>

#include "download/TextFields.h"
#include "renderer/PagePatterns.h"
#include "renderer/PageReply.h"
#include "renderer/Uri.h"
#include "renderer/PageCommandSet.h"

namespace renderer {

using nlohmann::json;

namespace {

// RegexMatcher::Match: the match with every entry read (a group left out below the
// last one that took part throws "invalid string position").
std::optional<PatternMatch> MatchAll(PagePattern& re, std::string_view subject) {
  auto m = re.Search(subject);
  if (m) m->Entries();
  return m;
}

// Group 1 of a list match, percent-decoded ("+" a space after a "?"); bytes that are
// not UTF-8 read as "?".
std::string DecodedGroup1(const PatternMatch& m) {
  const auto& entries = m.Entries();
  if (entries.size() < 2) throw std::out_of_range("invalid vector subscript");
  return SanitizeUtf8(UriDecode(entries[1], true));
}

}  // namespace

BrowserResult ZemboBrowserCefRenderer::CollectLinks(std::string argument, const std::string& frameId,
                                                    browser::PageChannel& page) {
  const int mode = CutIntGroup(argument);
  std::string fields = CutField(argument, kCh3);
  PageScope scope(page, frameId, helper_);
  if (mode < 1 || mode > 4) return {-1, {}};
  std::string f[5];
  for (auto& field : f) field = CutField(fields, kCh4);
  std::vector<TextTriple> items;

  if (mode == 1) {
    PagePattern addressRe(f[0], PatternKind::Matcher);
    PagePattern textRe(f[1], PatternKind::Matcher);
    const json links = ReplyStrings(scope.Value("zbLinks", json::array(), true));
    if (links.size() % 2 != 0) throw BadReply();
    for (std::size_t i = 0; i + 1 < links.size(); i += 2) {
      const auto address = MatchAll(addressRe, ReplyString(links[i]));
      if (!address) continue;
      const auto text = MatchAll(textRe, ReplyString(links[i + 1]));
      if (!text) continue;
      const auto expand = [&](const std::string& t) {
        return ExpandCaptures(ExpandCaptures(t, *address, U'0'), *text, U'a');
      };
      items.push_back({expand(f[2]), expand(f[4]), expand(f[3])});
    }
    return ReplyTextTriples(items);
  }

  std::string text;
  if (BrowserResult r = ReadText(scope, text, mode == 4 ? 3 : 1, {}); r.code != 0) return r;
  if (mode == 2 || mode == 4) {
    PagePattern re(f[0], PatternKind::Matcher);
    re.ForEachMatch(text, [&](const PatternMatch& m) {
      m.Entries();
      items.push_back({ExpandCaptures(f[1], m, U'0'), ExpandCaptures(f[3], m, U'0'), ExpandCaptures(f[2], m, U'0')});
    });
    return ReplyTextTriples(items);
  }

  // Mode 3: two lists paired by position.
  PagePattern regionA(f[0], PatternKind::Matcher);
  PagePattern itemRe(f[1], PatternKind::Matcher);
  PagePattern regionB(f[2], PatternKind::Matcher);
  PagePattern valueRe(f[3], PatternKind::Matcher);
  const auto a = MatchAll(regionA, text);
  if (!a || a->count < 2) return {-1, {}};
  const std::string regionOfItems = a->Entries()[1];
  itemRe.ForEachMatch(regionOfItems, [&](const PatternMatch& m) { items.push_back({DecodedGroup1(m), {}, {}}); });
  const auto b = MatchAll(regionB, text);
  if (!b || b->count < 2) return {-1, {}};
  const std::string regionOfValues = b->Entries()[1];
  std::size_t k = 0;
  bool surplus = false;
  valueRe.ForEachMatch(regionOfValues, [&](const PatternMatch& m) {
    if (surplus) return;
    m.Entries();
    if (k >= items.size()) {
      surplus = true;
      return;
    }
    items[k].name = items[k].display = DecodedGroup1(m);
    ++k;
  });
  if (surplus) return {-1, {}};
  return ReplyTextTriples(items);
}

BrowserResult ZemboBrowserCefRenderer::ClickElement(std::string argument, const std::string& frameId,
                                                    browser::PageChannel& page) {
  std::string head = CutField(argument, kCh3);
  const std::string tag = CutField(head, kCh4);
  const std::string pattern = CutField(head, kCh4);
  int index = CutIntField(head);
  const int scopeKind = CutIntField(head);
  CutIntField(head);  // fields 5 and 6: read, not used
  CutIntField(head);
  const std::string action = CutField(argument, kCh4);
  PageScope scope(page, frameId, helper_);

  const PageObject candidates = scope.Object("zbClickCandidates", json::array({tag, scopeKind}));
  if (!candidates.isObject()) return {-1, {}};  // scope not 0 or 1, or no current element
  const json html = ReplyStrings(scope.ValueOn(candidates, "zbValue", json::array()));
  PagePattern re(pattern, PatternKind::Loose);
  int chosen = -1;
  for (std::size_t j = 0; j < html.size(); ++j) {
    if (!re.Matches(ReplyString(html[j]))) continue;
    if (index == 0) {
      chosen = static_cast<int>(j);
      break;
    }
    --index;
  }
  if (chosen < 0) {
    // A negative index takes the last candidate, matching or not.
    if (index >= 0 || html.empty()) return {-1, {}};
    chosen = static_cast<int>(html.size()) - 1;
  }

  if (action.empty()) {
    scope.ValueOn(candidates, "zbClickAct", json::array({chosen, false}));
    return ResetSelection();
  }
  if (action == "null") {
    scope.ValueOn(candidates, "zbClickAct", json::array({chosen, true}));
    return {0, {}};
  }
  if (action == "#sendclick") {
    const PageObject element = scope.ObjectOn(candidates, "zbPick", json::array({chosen}));
    return {-13, ElementCenterJson(scope, element)};
  }
  BrowserResult r = DispatchDomEvent(scope, candidates, chosen, action, true);
  if (r.code != 0) return r;
  return ResetSelection();
}

BrowserResult ZemboBrowserCefRenderer::ClickLink(std::string argument, const std::string& frameId,
                                                 browser::PageChannel& page) {
  const std::string addressPattern = CutField(argument, kCh4);
  const std::string markupPattern = CutField(argument, kCh4);
  PagePattern addressRe(addressPattern, PatternKind::Matcher);
  PagePattern markupRe(markupPattern, PatternKind::Matcher);
  PageScope scope(page, frameId, helper_);
  const PageObject walk = ReplyObject(scope.Object("zbLinkPeek", json::array({Generation()})));
  const json links = ReplyTuples(scope.ValueOn(walk, "zbValue", json::array()), 2);
  for (std::size_t j = 0; j < links.size(); ++j) {
    const int k = static_cast<int>(j);
    bool match = false;
    try {
      match = markupRe.Matches(ReplyString(links[j][0])) && addressRe.Matches(ReplyString(links[j][1]));
    } catch (...) {
      CommitWalkQuietly(scope, walk, k);
      throw;
    }
    if (match) {
      scope.ValueOn(walk, "zbCommitAndClick", json::array({k}));
      return {0, {}};
    }
  }
  CommitWalk(scope, walk, -1);
  return {-1, {}};
}

}  // namespace renderer
