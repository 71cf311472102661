// The page-matching and capture steps (opcodes 8, 13, 18, 29) and the variable store
// that the capture and calculation steps write.
#include <nlohmann/json.hpp>

#include "db/AccParams.h"
#include "db/MyPCRE.h"
#include "db/StatsData.h"
#include "download/LocalSteps.h"
#include "download/Patterns.h"
#include "download/TextFields.h"
#include "download/Values.h"
#include "jobrunner/JobRunner.h"

// The argument is the regex itself. A failed page read is returned unchanged; only a mismatch
// hands the page to step.involvedText. The move has to come after the match, because
// MatchTextWithRegex works on a view of the same string.
BrowserResult JobRunner::MatchPageText(const std::string& argument, bool html, StepContext& step) {
  std::string page;
  BrowserResult r = browser().GetText(page, html ? "0" : "2");
  if (r.code != 0) return r;
  r = MatchTextWithRegex(argument, page);
  if (r.code != 0) step.involvedText = std::move(page);
  return r;
}

// A match gives the default result with code 0, anything else gives -51. The dump goes through
// mask_ before it is encoded, since account secrets could no longer be found as plain text in
// Base64.
BrowserResult JobRunner::MatchTextWithRegex(std::string_view pattern, std::string_view text) {
  CMyPCRE re;
  CompilePattern(re, pattern, true);
  if (MatchPattern(re, text)) return {};
  return {-51, dumps() ? Base64Dump(mask_.Apply(std::string(text))) : std::string()};
}

// The argument holds the markers, then the source, then the mode. Modes 0 and 1 store statistics
// rows, 2 and 3 append payouts, and 4 rewrites the last payout. Modes 0 and 2 go through all
// matches, the others stop after the first. If a later match fails, what earlier matches stored in
// the step is not taken back here.
BrowserResult JobRunner::ExtractByRegex(const std::string& argument, StepContext& step) {
  const Dialect& d = dialect();
  std::string rest = argument;
  std::string markers = CutField(rest, kCh4);
  const int source = CutIntField(rest, d.argumentInts);
  const int mode = CutIntField(rest, d.argumentInts);
  if (source < 0 || source > 2 || mode < 0 || mode > 4) return {-1, {}};

  const std::string expression = BuildCaptureRegex(markers);
  CMyPCRE re;
  CompilePattern(re, expression, false);
  std::string page;
  BrowserResult r = browser().GetText(page, std::to_string(source + 1));
  if (r.code != 0) return r;
  // Mode 4 reads and writes step.payouts.back(), which is undefined on an empty vector, so this
  // check must stay ahead of the loop.
  if (mode == 4 && step.payouts.empty()) return {-50, {}};

  int matches = 0;
  for (bool found = MatchPattern(re, page); found;) {
    ++matches;
    CStatRow row;
    if (mode == 1) row.sDate = step.dfrom;
    // In mode 4 the captures are applied to a copy of the last payout, so fields they don't assign
    // keep their values, and a failed assignment leaves the stored payout as it was.
    CPayoutItem payout = mode == 4 ? step.payouts.back() : CPayoutItem();
    int failedGroup = 0;
    BrowserResult assigned = AssignCaptures(step, row, payout, markers, re, d, failedGroup);
    if (assigned.code != 0)
      return {assigned.code, std::to_string(failedGroup) + ":" + assigned.text};
    if (mode <= 1) {
      BrowserResult stored = AddStatRow(step, row, d);
      if (stored.code != 0) return stored;
    } else if (mode <= 3) {
      step.payouts.push_back(payout);
    } else {
      step.payouts.back() = payout;
    }
    if (mode == 1 || mode == 3 || mode == 4) break;
    found = MatchNextPattern(re, NextSearchOffset(page, re.start(), re.end()));
  }
  if (matches == 0) return {-1, "o=0"};
  return {};
}

// Modes 2 and 3 take the value from a script in the page, the other modes from a regex match whose
// captures fill the template. The unexpanded argument is cut by the same layout, so its third
// field lines up with the name.
BrowserResult JobRunner::CaptureVariable(const std::string& argument, std::string_view unexpanded,
                                         StepContext& step) {
  const Dialect& d = dialect();
  std::string rest = argument;
  const std::string pattern = CutField(rest, kCh4);
  const std::string tmpl = CutField(rest, kCh4);
  std::string name = CutField(rest, kCh4);
  const int mode = CutIntField(rest, d.argumentInts);
  std::string unexpandedRest(unexpanded);
  CutField(unexpandedRest, kCh4);
  CutField(unexpandedRest, kCh4);
  const std::string unexpandedName = CutField(unexpandedRest, kCh4);
  if (name.empty()) name = "sessid";

  std::string value;
  if (mode == 2 || mode == 3) {
    // The input's name goes into the script as a JSON string literal, so no quote in it
    // can end the selector.
    const std::string script =
        mode == 2 ? "document.querySelector(" + DumpJson(nlohmann::json("input[name='" + pattern + "'")) +
                        ").value"
                  : pattern;
    BrowserResult r = browser().GetText(value, std::string("10") + kCh4 + script);
    if (r.code != 0) return r;
    // An empty script result counts as a failure, while an empty value from the regex branch still
    // goes on to SetVariable.
    if (value.empty()) return {-1, {}};
  } else {
    std::string markers = pattern;
    const std::string expression = BuildCaptureRegex(markers);
    CMyPCRE re;
    CompilePattern(re, expression, true);
    std::string page;
    BrowserResult r = browser().GetText(page, mode != 0 ? "3" : "1");
    if (r.code != 0) return r;
    if (!MatchPattern(re, page)) return {-1, {}};
    value = tmpl;
    re.SubstituteCaptures(value);
  }
  return SetVariable(name, value, step, unexpandedName);
}

BrowserResult JobRunner::SetVariable(std::string_view name, const std::string& value,
                                     StepContext& step, std::string_view unexpandedName) {
  VariableStore store{step, sessid_, [this](std::string_view param, const std::string& text) {
                        StoreAccountParam(param, text);
                      }};
  // The leading :: is required: inside the class the plain name finds this member and hides the
  // free function that does the work.
  return ::SetVariable(name, value, store, dialect(), unexpandedName);
}

// The parameter is stored under options_.accountItemId, whichever entry the step is working on at
// the time.
void JobRunner::StoreAccountParam(std::string_view name, const std::string& value) {
  WriteAllOrNothing([&] { return SetAccParam(db_, name, value, false, options_.accountItemId); });
}
