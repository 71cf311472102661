// SelectForm (code 2), AddHiddenInput (4), SubmitForm (5), SelectOption (9) and
// FillForm (3).
#include <algorithm>

#include "download/Failures.h"
#include "download/FormButtons.h"
#include "download/SelectLists.h"
#include "download/TextFields.h"
#include "renderer/PagePatterns.h"
#include "renderer/PageReply.h"
#include "renderer/PageCommandSet.h"

namespace renderer {

using nlohmann::json;

namespace {

bool IsTypedInput(const std::string& after) { return after == "#sendkeys" || after == "#sendinput"; }

}  // namespace

BrowserResult ZemboBrowserCefRenderer::SelectForm(const std::string& argument, const std::string& frameId,
                                                  browser::PageChannel& page) {
  PageScope scope(page, frameId, helper_);
  const PageObject walk = ReplyObject(scope.Object("zbFormsPeek", json::array({Generation()})));
  const json actions = scope.ValueOn(walk, "zbValue", json::array());
  ReplyStrings(actions);
  std::optional<PagePattern> pattern;  // compiled when the first form is examined
  for (std::size_t j = 0; j < actions.size(); ++j) {
    const int k = static_cast<int>(j);
    try {
      if (!pattern) pattern.emplace(argument, PatternKind::Strict);
      if (pattern->Matches(ReplyString(actions[j]))) {
        CommitWalk(scope, walk, k);
        return {0, {}};
      }
    } catch (...) {
      CommitWalkQuietly(scope, walk, k);
      throw;
    }
  }
  CommitWalk(scope, walk, -1);
  const json seen = scope.Value("zbFormsSeen", json::array());
  std::vector<FormSeen> forms;
  for (const json& form : ReplyTuples(ReplyMember(seen, "forms"), 3))
    forms.push_back({ReplyString(form[0]), ReplyString(form[1]), ReplyString(form[2])});
  const int count = ReplyInt(ReplyMember(seen, "count"));
  return {-1, FormsSeenText(forms, static_cast<std::size_t>(std::max(count, 0)), ReplyInt(ReplyMember(seen, "status")))};
}

BrowserResult ZemboBrowserCefRenderer::AddHiddenInput(std::string argument, const std::string& frameId,
                                                      browser::PageChannel& page) {
  const std::string name = CutField(argument, kCh4);
  const std::string value = CutField(argument, kCh4);
  PageScope scope(page, frameId, helper_);
  const int r = ReplyInt(scope.Value("zbAddHiddenInput", json::array({Generation(), name, value})));
  if (r != 0 && r != -1) throw BadReply();
  return {r, {}};
}

BrowserResult ZemboBrowserCefRenderer::SubmitForm(std::string argument, const std::string& frameId,
                                                  browser::PageChannel& page) {
  std::string head = CutField(argument, kCh3);
  const std::string action = CutField(argument, kCh3);
  const std::string namePattern = CutField(head, kCh4);
  const std::string valuePattern = CutField(head, kCh4);
  const std::string imagePattern = CutField(head, kCh4);
  PageScope scope(page, frameId, helper_);
  const bool submitOnly = namePattern.empty() && valuePattern.empty();
  const PageObject walk = scope.Object("zbSubmitStart", json::array({Generation(), action, submitOnly}));
  if (!walk.isObject()) {
    if (walk.value == json("submitted")) return ResetSelection();
    if (walk.value == json("none")) return {-1, {}};  // no current form
    throw BadReply();
  }
  PagePattern nameRe(namePattern, PatternKind::Matcher);
  PagePattern valueRe(valuePattern, PatternKind::Matcher);
  std::optional<PagePattern> imageRe;
  const json controls = scope.ValueOn(walk, "zbValue", json::array());
  std::vector<FormButton> buttons;
  for (const json& c : ReplyTuples(controls, 9)) {
    buttons.push_back({ReplyString(c[0]), ReplyString(c[1]), ReplyString(c[2]), ReplyString(c[3]),
                       ReplyString(c[4]), ReplyString(c[5]), ReplyString(c[6]), ReplyString(c[7]),
                       ReplyString(c[8]) == "1"});
  }
  for (std::size_t j = 0; j < buttons.size(); ++j) {
    const int k = static_cast<int>(j);
    const FormButton& b = buttons[j];
    const ButtonKind kind = KindOfButton(b);
    bool click = false;
    try {
      if (Clickable(b) && nameRe.Matches(ButtonName(b)) && valueRe.Matches(ButtonValue(b))) {
        if (kind == ButtonKind::Image && !imageRe) imageRe.emplace(imagePattern, PatternKind::Matcher);
        click = kind == ButtonKind::Button || imageRe->Matches(b.alt.empty() ? b.src : b.alt);
      }
    } catch (...) {
      CommitWalkQuietly(scope, walk, k);
      throw;
    }
    if (click) {
      scope.ValueOn(walk, "zbCommitAndClick", json::array({k}));
      return ResetSelection();
    }
  }
  CommitWalk(scope, walk, -1);
  return {-1, ButtonsSeenText(buttons)};
}

BrowserResult ZemboBrowserCefRenderer::SelectOption(std::string argument, const std::string& frameId,
                                                    browser::PageChannel& page) {
  const std::string selectName = CutField(argument, kCh4);
  const std::string valuePattern = CutField(argument, kCh4);
  const std::string textPattern = CutField(argument, kCh4);
  const std::string extraTemplate = CutField(argument, kCh4);
  const std::string valueTemplate = CutField(argument, kCh4);
  const std::string textTemplate = CutField(argument, kCh4);
  PagePattern valueRe(valuePattern, PatternKind::Matcher);
  PagePattern textRe(textPattern, PatternKind::Matcher);
  PageScope scope(page, frameId, helper_);
  const json selects = scope.Value("zbSelectOptions", json::array({Generation()}));
  const json& options = ReplyList(ReplyMember(selects, "options"));
  std::vector<SelectList> lists;
  for (const json& l : ReplyTuples(ReplyMember(selects, "lists"), 2)) lists.push_back({ReplyString(l[0]), ReplyString(l[1])});
  if (options.size() != lists.size()) throw BadReply();
  const std::vector<bool> read = ListsNamed(lists, selectName);
  std::vector<TextTriple> items;
  for (std::size_t s = 0; s < lists.size(); ++s) {
    if (!read[s]) continue;
    for (const auto& option : ReplyTuples(options[s], 2)) {
      const std::string& v = ReplyString(option[0]);
      const auto valueMatch = valueRe.Search(v);
      if (!valueMatch) continue;
      const std::string& t = ReplyString(option[1]);
      const auto textMatch = textRe.Search(t);
      if (!textMatch) continue;
      TextTriple item;
      item.display = ExpandDecimal(extraTemplate, *textMatch);
      item.value = valueTemplate.empty() ? v : ExpandDecimal(valueTemplate, *valueMatch);
      item.name = textTemplate.empty() ? t : ExpandDecimal(textTemplate, *textMatch);
      items.push_back(std::move(item));
    }
  }
  if (items.empty()) return {-1, ListsSeenText(lists)};
  return ReplyTextTriples(items);
}

BrowserResult ZemboBrowserCefRenderer::FillForm(std::string argument, const std::string& frameId,
                                                browser::PageChannel& page) {
  std::string head = CutField(argument, kCh3);
  const std::string after = CutField(argument, kCh3);
  json fields = json::array();
  for (int i = 0; i < 6; ++i) fields.push_back(CutField(head, kCh4));
  for (int i = 0; i < 5; ++i) fields.push_back(CutIntField(head));
  PageScope scope(page, frameId, helper_);
  if (IsTypedInput(after) && fields[0] == json("*")) return {-13, "{}"};  // no control: typing only

  PageObject result;
  const std::string markupPattern = fields[5].get<std::string>();
  if (!markupPattern.empty()) {
    const PageObject candidates =
        ReplyObject(scope.Object("zbFillCandidates", json::array({Generation(), fields[0], fields[3]})));
    const json html = scope.ValueOn(candidates, "zbValue", json::array());
    PagePattern markupRe(markupPattern, PatternKind::Loose);
    json mask = json::array();
    for (const auto& h : ReplyList(html)) mask.push_back(!h.is_null() && markupRe.Matches(ReplyString(h)));
    result = scope.ObjectOn(candidates, "zbFillForm", json::array({Generation(), fields, after, mask}));
  } else {
    result = scope.Object("zbFillForm", json::array({Generation(), fields, after, nullptr}));
  }

  if (!result.isObject()) {
    // The page function's outcome as JSON text: {"c":code[,"m":text]}.
    const json r = json::parse(ReplyString(result.value), nullptr, false);
    const int code = ReplyInt(ReplyMember(r, "c"));
    const std::string message = r.contains("m") ? ReplyString(r["m"]) : std::string();
    if ((code != 0 && code != -1) || (message != "" && message != "*mo" && message != "v!=t")) throw BadReply();
    return {code, message};
  }
  // The control was changed (or is to be typed into): an event, or its position. The
  // page function hands out a control only for an event or typing.
  if (after.empty()) throw BadReply();
  if (IsTypedInput(after) && result.className != "HTMLSelectElement") {
    return {-13, ElementCenterJson(scope, result)};
  }
  return DispatchDomEvent(scope, result, -1, after, false);
}

}  // namespace renderer
