// SelectForm (code 2), AddHiddenInput (4), SubmitForm (5), SelectOption (9) and
// FillForm (3).
#include "download/TextFields.h"
#include "renderer/PagePatterns.h"
#include "renderer/Uri.h"
#include "renderer/ZemboBrowserCefRenderer.h"

namespace renderer {

using nlohmann::json;

namespace {

bool IsTypedInput(const std::string& after) { return after == "#sendkeys" || after == "#sendinput"; }

}  // namespace

BrowserResult ZemboBrowserCefRenderer::SelectForm(const std::string& argument, const std::string& frameId,
                                                  browser::PageChannel& page) {
  PageScope scope(page, frameId, helper_);
  const PageObject walk = scope.Object("zbFormsPeek", json::array({Generation()}));
  const json v = scope.ValueOn(walk, "zbValue", json::array());
  const Uri base(v["base"].is_string() ? v["base"].get<std::string>() : v["url"].get<std::string>());
  const json& actions = v["actions"];
  std::optional<PagePattern> pattern;  // compiled when the first form is examined
  for (std::size_t j = 0; j < actions.size(); ++j) {
    const int k = static_cast<int>(j);
    try {
      Uri address = base;
      address.Resolve(actions[j].get<std::string>());
      if (!pattern) pattern.emplace(argument, PatternKind::Strict);
      if (pattern->Matches(address.ToString())) {
        CommitWalk(scope, walk, k);
        return {0, {}};
      }
    } catch (...) {
      CommitWalkQuietly(scope, walk, k);
      throw;
    }
  }
  CommitWalk(scope, walk, -1);
  return {-1, {}};
}

BrowserResult ZemboBrowserCefRenderer::AddHiddenInput(std::string argument, const std::string& frameId,
                                                      browser::PageChannel& page) {
  const std::string name = CutField(argument, kCh4);
  const std::string value = CutField(argument, kCh4);
  PageScope scope(page, frameId, helper_);
  const json r = scope.Value("zbAddHiddenInput", json::array({Generation(), name, value}));
  return {r.is_number_integer() ? r.get<int>() : -1, {}};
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
    return {-1, {}};  // no current form
  }
  PagePattern nameRe(namePattern, PatternKind::Matcher);
  PagePattern valueRe(valuePattern, PatternKind::Matcher);
  std::optional<PagePattern> imageRe;
  const json inputs = scope.ValueOn(walk, "zbValue", json::array());
  for (std::size_t j = 0; j < inputs.size(); ++j) {
    const int k = static_cast<int>(j);
    const json& in = inputs[j];
    const std::string type = in[0].get<std::string>();  // ASCII lower case
    const std::string name = in[1].get<std::string>();
    const std::string value = in[2].get<std::string>();
    const std::string src = in[3].get<std::string>();
    const std::string alt = in[4].get<std::string>();
    bool click = false;
    try {
      if (type == "submit" || type == "button") {
        click = nameRe.Matches(name) && valueRe.Matches(value);
      } else if (type == "image" && nameRe.Matches(name) && valueRe.Matches(src)) {
        if (!imageRe) imageRe.emplace(imagePattern, PatternKind::Matcher);
        click = imageRe->Matches(alt.empty() ? src : alt);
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
  return {-1, {}};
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
  const json options = scope.Value("zbSelectOptions", json::array({Generation(), selectName}));
  std::vector<TextTriple> items;
  for (const auto& option : options) {
    const std::string v = option[0].get<std::string>();
    const auto valueMatch = valueRe.Search(v);
    if (!valueMatch) continue;
    const std::string t = option[1].get<std::string>();
    const auto textMatch = textRe.Search(t);
    if (!textMatch) continue;
    TextTriple item;
    item.display = ExpandDecimal(extraTemplate, *textMatch);
    item.value = valueTemplate.empty() ? v : ExpandDecimal(valueTemplate, *valueMatch);
    item.name = textTemplate.empty() ? t : ExpandDecimal(textTemplate, *textMatch);
    items.push_back(std::move(item));
  }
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
    const PageObject candidates = scope.Object(
        "zbFillCandidates", json::array({Generation(), fields[0], fields[3]}));
    const json html = scope.ValueOn(candidates, "zbValue", json::array());
    PagePattern markupRe(markupPattern, PatternKind::Loose);
    json mask = json::array();
    for (const auto& h : html) mask.push_back(h.is_string() && markupRe.Matches(h.get<std::string>()));
    result = scope.ObjectOn(candidates, "zbFillForm", json::array({Generation(), fields, after, mask}));
  } else {
    result = scope.Object("zbFillForm", json::array({Generation(), fields, after, nullptr}));
  }

  if (!result.isObject()) {
    const json r = json::parse(result.value.get<std::string>());
    return {r.value("c", -1), r.value("m", "")};
  }
  // The control was changed (or is to be typed into): an event, or its position.
  if (IsTypedInput(after) && result.className != "HTMLSelectElement") {
    return {-13, ElementCenterJson(scope, result)};
  }
  return DispatchDomEvent(scope, result, -1, after, false);
}

}  // namespace renderer
