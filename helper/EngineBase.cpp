#include "helper/EngineBase.h"

#include <ctime>

#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/StatsData.h"
#include "db/StatsQueries.h"
#include "db/TextUtil.h"
#include "download/Expand.h"
#include "download/Failures.h"
#include "download/LocalSteps.h"
#include "download/TextFields.h"
#include "helper/CrashTrace.h"

namespace helper {

namespace {

constexpr const Dialect& kDialect = kHelperDialect;
constexpr std::size_t kLogCut = 5120;  // characters of one log text

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(CurrentTime().time_since_epoch()).count();
}

}  // namespace

int HelperToday() { return kDialect.today(CurrentTime(), TodayUse::Variables); }

CEngineBase::CEngineBase(std::string& sessionText) : sessionText_(sessionText) {}

CEngineBase::~CEngineBase() = default;

void CEngineBase::LoadProgram(std::string_view text, const PageSpans& pageText) {
  CProgram program;
  std::vector<std::size_t> argumentAt;
  ParseProgram(text, program, kDialect, pageText.empty() ? nullptr : &argumentAt);
  std::vector<PageSpans> lines;
  for (std::size_t i = 0; i < argumentAt.size(); ++i)
    lines.push_back(PageSpansWithin(pageText, argumentAt[i], argumentAt[i] + program.lines[i].argument.size()));
  programs_.push_back(std::move(program));
  pageText_.push_back(std::move(lines));
}

void CEngineBase::AddAccount(const CAccountItem& account, int currency, int subacc) {
  StepEntry entry;
  entry.account = account;
  entry.currency = currency;
  entry.subaccType = subacc;
  step_.entries.push_back(std::move(entry));
  rowCounters_.push_back(0);
}

void CEngineBase::ResetRows() {
  for (StepEntry& entry : step_.entries) entry.collected.clear();
  rowCounters_.assign(step_.entries.size(), 0);
}

void CEngineBase::Log(std::string_view text) {
  if (!text.empty() && text.front() == '@') {
    text.remove_prefix(1);
    lineLog_ += LogClock(NowSeconds(), true);
  }
  lineLog_ += CutCodePoints(text, kLogCut);
}

int CEngineBase::AddStatRow(const CStatRow& row, bool once) {
  std::size_t index = 0;
  if (row.accitem_id != 0) {
    bool found = false;
    for (std::size_t i = 0; i < step_.entries.size() && !found; ++i) {
      if (step_.entries[i].account.accitem_id == row.accitem_id) {
        index = i;
        found = true;
      }
    }
    if (!found) return -52;
    if (rowCounters_.size() < step_.entries.size()) rowCounters_.resize(step_.entries.size(), 0);
    if (++rowCounters_[index] > 1 && once) return 0;
  } else {
    if (currentItem_ < 0 || static_cast<std::size_t>(currentItem_) >= step_.entries.size()) return -1;
    index = static_cast<std::size_t>(currentItem_);
  }
  AddOrMergeStatRow(step_.entries[index].collected, row, kAllCounters, -2, -2);
  return 0;
}

int CEngineBase::AddStatRows(const std::vector<CStatRow>& rows, bool once) {
  for (const CStatRow& row : rows)
    if (int r = AddStatRow(row, once); r != 0) return r;
  return 0;
}

int CEngineBase::RunProgram(int entry, const CSystemItem& program, int item) {
  currentProgram_ = program;
  programCurrency_ = program.currency;
  if (item != currentItem_) {
    currentItem_ = item;
    ResetSelection();
  }
  step_.current = item >= 0 && static_cast<std::size_t>(item) < step_.entries.size()
                      ? &step_.entries[static_cast<std::size_t>(item)]
                      : nullptr;
  currentLine_ = entry;
  lineLog_.clear();
  ResetSelection();

  TraceRecord opening;
  opening.programId = program.system_id;
  opening.time = NowSeconds();
  opening.line = -1;
  opening.text = std::to_string(step_.dfrom) + "-" + std::to_string(step_.dto);
  trace_.push_back(std::move(opening));
  CrashTraceProgram(program.system_id);

  const std::size_t first = trace_.size();
  // The opcode of a line of the item's program; -1 when there is no such line.
  const auto opcodeAt = [this](int number) {
    if (currentItem_ < 0 || static_cast<std::size_t>(currentItem_) >= programs_.size()) return -1;
    const CProgram& p = programs_[static_cast<std::size_t>(currentItem_)];
    const int index = p.FindLine(number);
    return index < 0 ? -1 : p.lines[static_cast<std::size_t>(index)].opcode;
  };
  for (;;) {
    lineLog_.clear();
    TraceRecord record;
    record.programId = program.system_id;
    record.time = NowSeconds();
    record.line = currentLine_;
    record.variables = {step_.loop[0], step_.loop[1]};
    CrashTraceLine(currentLine_);
    trace_.push_back(std::move(record));
    step_.involvedText.clear();
    step_.involvedCell.clear();
    int r = RunLine(trace_.back());
    // A missing entry line gives -2 (the callers read it as "no such entry"); a jump to
    // a missing line fails the run with the line's number.
    if (r == -2 && trace_.size() - 1 != first && opcodeAt(currentLine_) < 0) {
      r = -1;
      trace_.back().text = MissingLineText(currentLine_, trace_[trace_.size() - 2].line);
      Log(trace_.back().text + "\r\n");
    }
    trace_.back().result = r;
    if (r == -3) return 0;
    if (r == 0) continue;
    // -2 from a step of another line ends the run normally; a missing entry line is
    // named, should the job fail with it.
    if (r == -2) {
      if (currentLine_ == entry) {
        failure_ = {r, {}, entry, -1, {}, {}, {}, {}};
        return -2;
      }
      trace_.pop_back();
      return 0;
    }
    const int opcode = opcodeAt(currentLine_);
    if (opcode == kOpMatchPageText && !step_.involvedText.empty()) step_.involvedText += InvolvedFramesText();
    failure_ = {r,  trace_.back().text, currentLine_, opcode, std::move(step_.involvedText), {}, DocumentLoadError(),
                std::move(step_.involvedCell), DocumentTrouble()};
    return r;
  }
}

int CEngineBase::RunLine(TraceRecord& record) {
  Log(">" + std::to_string(currentItem_) + "/" + std::to_string(currentLine_) + " ");
  if (currentItem_ < 0 || static_cast<std::size_t>(currentItem_) >= programs_.size()) {
    Log("+\r\n");
    return -2;
  }
  CProgram& program = programs_[static_cast<std::size_t>(currentItem_)];
  const int index = program.FindLine(currentLine_);
  if (index < 0) {
    Log("+\r\n");
    return -2;
  }
  // The stop sources are checked at every line start without waiting.
  if (const int r = PumpAndCheckStop(std::chrono::milliseconds(0)); r != 0) return r;

  CProgramLine& line = program.lines[static_cast<std::size_t>(index)];
  std::string argument = line.argument;
  sessid_[0] = sessionText_;
  bool valueFailed = false;
  VariableSource source{step_, sessid_, programCurrency_,
                        [this](std::map<std::string, std::string>& cookies) -> BrowserResult {
                          return {GetCookies(cookies), {}};
                        },
                        &valueFailed};
  const std::vector<PageSpans>& pageText = pageText_[static_cast<std::size_t>(currentItem_)];
  if (static_cast<std::size_t>(index) < pageText.size()) source.pageText = &pageText[static_cast<std::size_t>(index)];
  const BrowserResult expanded = ExpandVariables(argument, source, kDialect);
  if (expanded.code != 0) {
    if (valueFailed) Log("!p\r\n");
    return expanded.code;
  }

  stepText_.clear();
  const int r = DispatchOpcode(line, argument, record);
  if (r != 0 && record.text.empty()) record.text = stepText_;
  if (r == -4) {
    Log("S\r\n");
    return -4;
  }
  Log("<<" + std::to_string(r) + "\r\n");
  if (line.opcode == 11 || line.opcode == 15) return r != 0 ? r : -3;
  if (r != 0) {
    // A fault of the browser or the page, or a cell that did not read, is no answer of
    // the site: the run ends with it, whatever the line's failure step says.
    if (line.failure == 0 || EndsRun(r, record.text, DocumentLoadError(), step_.involvedCell, DocumentTrouble())) return r;
    currentLine_ += line.failure;
    return 0;
  }
  currentLine_ += line.success;
  return 0;
}

int CEngineBase::DispatchOpcode(CProgramLine& line, const std::string& argument, TraceRecord& record) {
  switch (line.opcode) {
    case 0: {
      if (int r = WaitReady(true, 0); r != 0) return r;
      if (addressSink_) addressSink_(argument);
      const int r = Navigate(argument);
      if (r != 0 && !NavigationError().empty()) record.text = NavigationError();
      return r;
    }
    case 1: return SelectFrame(argument);
    case 2: return SelectForm(argument);
    case 3: return FillFormFields(argument);
    case 4: return AddHiddenInput(argument);
    case 5: {
      const int r = SubmitForm(argument);
      if (r == 0) ResetSelection();
      return r;
    }
    case 6: {
      if (int r = ClickLink(argument); r != 0) return r;
      ResetSelection();
      return WaitReady(false, 0);
    }
    case 7: return FindTable(argument);
    case 8: return ExtractByRegex(argument);
    case 9: return SelectOption(argument);
    case 10: return FindTableRow(argument, true);
    case 11: return ParseIntPrefix(argument);
    case 12: return FindTableRow(argument, false);
    case 13: return MatchPageText(argument);
    case 14: return ReadStatistics(argument, record);
    case 15: return EndIfRows(argument);
    case 16: {
      line.failure = 0;
      std::string rest = argument;
      const int target = CutIntField(rest, kDialect.argumentInts);
      if (target > 0) line.success = target - currentLine_;
      return line.success != 0 ? 0 : -1;
    }
    case 18: return MatchPageHtml(argument);
    case 19: ResetSelection(); return 0;
    case 20: return GoBack(argument);
    case 21: return ClickElement(argument);
    case 22: return ReadSelectOptions(argument);
    case 23: return CollectLinks(argument);
    case 24: return FindText(argument);
    case 25: return MoveTextCursor(argument);
    case 26: return SetPeriod(argument);
    case 27: {
      const int r = Wait(argument);
      if (r != 0) record.text = GetPendingRequests();
      return r;
    }
    case 28: return PeriodToDaily(argument);
    case 29: return CaptureVariable(argument);
    case 30: return DownloadToPage(argument);
    case 31: return SelectElement(argument);
    case 32: return KeepRowsInRange(argument);
    case 33: return SetUserAgent(argument);
    case 34: return SetSilent(argument);
    case 35: return SetResponseCapture(argument);
    case 36: return SetBlockedUrls(argument);
    case 37: return Calc(argument);
    case 38: return TrimPayouts();
    case 39: return ClearSiteCookies(argument);
    case 40: return MergePayouts();
    case 41: return RunScript(argument);
    default: return -10;  // 17 and every number outside 0-41
  }
}

// ---- opcodes of the interpreter ----

int CEngineBase::EndIfRows(const std::string& argument) {
  std::string rest = argument;
  const int minimum = CutIntField(rest, kDialect.argumentInts);
  if (currentItem_ < 0 || static_cast<std::size_t>(currentItem_) >= step_.entries.size()) return -1;
  const auto& rows = step_.entries[static_cast<std::size_t>(currentItem_)].collected;
  return static_cast<std::int64_t>(rows.size()) < minimum ? -1 : 0;
}

int CEngineBase::SetPeriod(const std::string& argument) {
  return ::SetPeriod(argument, step_, kDialect).code;
}

int CEngineBase::PeriodToDaily(const std::string& argument) {
  auto work = [&](std::size_t k) -> int {
    if (!db_) return -1;
    if (k >= step_.entries.size()) return -51;
    DatabaseStoredStats stored(*db_);
    return PeriodToDailyForItem(argument, step_.entries[k], step_, stored, kDialect).code;
  };
  if (currentProgram_.subacc == 2) {
    // A container of user-defined sub-accounts spreads the rows of its sub-accounts.
    if (currentItem_ != 0) return -1;
    for (std::size_t k = 1; k < step_.entries.size(); ++k)
      if (int r = work(k); r != 0) return r;
    return 0;
  }
  return currentItem_ < 0 ? -1 : work(static_cast<std::size_t>(currentItem_));
}

int CEngineBase::KeepRowsInRange(const std::string& argument) {
  return ::KeepRowsInRange(argument, step_, kDialect).code;
}

int CEngineBase::Calc(const std::string& argument) {
  sessid_[0] = sessionText_;
  VariableStore store{step_, sessid_, nullptr};
  const int r = ::Calc(argument, store, kDialect, {}).code;
  sessionText_ = sessid_[0];
  return r;
}

int CEngineBase::TrimPayouts() { return ::TrimPayouts(step_, kDialect).code; }

int CEngineBase::MergePayouts() { return ::MergePayouts(step_).code; }

int CEngineBase::SetVariable(const std::string& name, const std::string& value) {
  if (name.empty()) return 0;
  if (name == "i") step_.loop[0] = value;
  else if (name == "j") step_.loop[1] = value;
  else if (name == "sessid") sessionText_ = value;
  else return -1;
  return 0;
}

}  // namespace helper
