#include "jobrunner/JobRunner.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "db/DayNumber.h"
#include "db/Payouts.h"
#include "db/RowSql.h"
#include "db/StatsData.h"
#include "db/StatsQueries.h"
#include "download/Expand.h"
#include "download/Failures.h"
#include "download/LocalSteps.h"
#include "download/StatTable.h"
#include "download/TextFields.h"
#include "platform/JobTimes.h"

StepEntry MakeStepEntry(const CAccountItem& account, const ProgramTreeItem& item) {
  StepEntry entry;
  entry.account = account;
  entry.currency = item.program.currency;
  entry.subaccType = item.program.subacc;
  entry.item = &item;
  return entry;
}

const ProgramTreeItem& EntryItem(const StepEntry& entry) {
  return *static_cast<const ProgramTreeItem*>(entry.item);
}

namespace {

// The "=NAME" targets of OpCaptureVariable (third field) and OpCalc (first field).
std::set<std::string, std::less<>> StoredAccountParams(const CProgram& program) {
  std::set<std::string, std::less<>> names;
  for (const CProgramLine& line : program.lines) {
    if (line.opcode != 29 && line.opcode != 37) continue;
    std::string rest = line.argument;
    std::string target = CutField(rest, kCh4);
    if (line.opcode == 29) {
      target = CutField(rest, kCh4);
      target = CutField(rest, kCh4);
    }
    if (target.size() > 1 && target.front() == '=') names.insert(target.substr(1));
  }
  return names;
}

}  // namespace

// ---- the runner ----

JobRunner::JobRunner(CStatsData& db, ControllerProxy& controller, JobRunnerOptions options)
    : db_(db), controller_(controller), options_(std::move(options)) {}

JobRunner::~JobRunner() { Join(); }

void JobRunner::Join() {
  if (thread_.joinable()) thread_.join();
}

void JobRunner::OnBrowserCreated(ZemboBrowserBase& browser) {
  browser_ = &browser;
  thread_ = std::thread([this] { ThreadMain(); });
}

void JobRunner::RequestStop() {
  stop_ = true;
  if (ZemboBrowserBase* b = browser_.load()) b->Abort();
}

ZemboBrowserBase& JobRunner::browser() { return *browser_.load(); }

void JobRunner::Log(std::string_view line) {
  if (options_.log) options_.log(line);
  else std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

std::int64_t JobRunner::NowSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(CurrentTime().time_since_epoch()).count();
}

void JobRunner::WriteAllOrNothing(const std::function<bool()>& body) {
  if (!rowsql::RunInTransaction(db_, true, body))
    throw QDatabaseException(FormatDatabaseError(SQLITE_ABORT, "write rolled back", nullptr),
                             SQLITE_ABORT);
}

bool JobRunner::PrepareJob(BrowserOptions& options) {
  options = BrowserOptions();
  CAccountItem account;
  CSystemItem program;
  EngineProgram engine;
  if (!account.LoadById(db_, options_.accountItemId) || !program.LoadById(db_, account.system_id) ||
      !LoadEngineProgram(db_, program.engine_id, engine))
    return true;
  CProgram parsed;
  ParseProgram(engine.text, parsed, dialect());
  options = ReadBrowserOptions(parsed, dialect());
  return true;
}

// ---- the job body ----

void JobRunner::ThreadMain() {
  try {
    RunJob();
  } catch (const std::exception& e) {
    Log(std::string("job ended without a report: ") + e.what());
    if (ZemboBrowserBase* b = browser_.load()) b->CloseBrowser();
  } catch (...) {
    Log("job ended without a report");
    if (ZemboBrowserBase* b = browser_.load()) b->CloseBrowser();
  }
}

void JobRunner::TraceException(int code, const std::string& text) {
  if (trace_.empty()) {
    ProgramTraceRecord record;
    record.time = NowSeconds();
    trace_.push_back(std::move(record));
  }
  trace_.back().code = code;
  trace_.back().text = text;
  // An exception out of a line's operation names the line and its opcode.
  const int line = trace_.back().line > 0 ? trace_.back().line : -1;
  failure_ = {code, text, line, line > 0 ? lineOpcode_ : -1, {}, {}, {}, {}};
}

void JobRunner::RunJob() {
  std::optional<platform::JobTimes::Span> loading(std::in_place, platform::TimeCategory::kDatabase,
                                                  "the job's accounts");
  ProgramTreeItem root;
  LoadProgramTree(db_, root, options_.accountItemId, -1);
  if (root.children.size() != 1) throw std::runtime_error("#pcc");
  ProgramTreeItem& item = root.children.front();
  const std::int64_t id = item.account.accitem_id;

  BrowserResult result{-12, {}};
  try {
    const std::int64_t accountId = item.account.account_id;
    for (const char* name : {"pass", "apikey", "auth_code", "refresh_token"})
      AddSecret(db_.GetAccParam(name, accountId));
    browser().SetAuthCredentials(db_.GetAccParam("login", accountId), db_.GetAccParam("pass", accountId));
    loading.reset();

    result = RunLogin(item, options_.visible);
    if (options_.visible) return;
    if (result.code == 0) {
      controller_.ReportProgress(id, 50, 100, false);
      result = RunStats(item);
    }
    if (result.code == 0 && IsPaydownActive(db_, item.program.system_id, id)) {
      controller_.ReportProgress(id, 75, 100, false);
      result = RunPayouts(item);
    }
  } catch (const QDatabaseException& e) {
    result = {-6, IsDiskFullError(e.code()) ? DiskFullText(db_.Folder()) : std::string(e.what())};
    TraceException(result.code, result.text);
  } catch (const std::exception& e) {
    result = BrowserResult::FromException(e);
    TraceException(result.code, result.text);
  }

  LearnPageAddress();
  if (result.code != 0) {
    FailureInfo failure = failure_.code == result.code && failure_.text == result.text
                              ? failure_
                              : FailureInfo{result.code, result.text, -1, -1, {}, {}, {}, {}};
    failure.browserEnd = browser().EndReason();
    // With the log switch a page match that failed leaves the page's text in Base64 as
    // its text, for the trace; the line quotes the page's text in words instead.
    if (failure.code == -51 && (failure.opcode == kOpMatchPageText || failure.opcode == kOpMatchPageHtml))
      failure.text.clear();
    failureText_ = mask_.Apply(DescribeFailure(failure, dialect(), &mask_));
    Log(failureText_);
  }
  controller_.ReportFinished(id, result.code);
  SaveJobSnapshot();
  if (!options_.showWork) browser().CloseBrowser();
}

void JobRunner::LearnAddress(std::string_view address) {
  for (std::string& value : SecretValuesIn(address))
    if (mask_.Learn(value)) browser().LearnSecret(std::move(value));
}

void JobRunner::LearnPageAddress() {
  // The page's own address (a redirect's, a click's) may hold what the page says.
  std::string address = browser().PageAddress();
  if (address == learnedPage_) return;
  LearnAddress(address);
  learnedPage_ = std::move(address);
}

void JobRunner::SaveJobSnapshot() {
  // A failed job keeps the lines that led to the failure.
  const std::size_t kept = failureText_.empty() ? 2 : kFailureTraceLines;
  if (!options_.showWork && !options_.fullLog && trace_.size() > kept)
    trace_.erase(trace_.begin(), trace_.end() - static_cast<std::ptrdiff_t>(kept));
  std::string text;
  for (const ProgramTraceRecord& record : trace_) text += FormatTraceRecord(record);
  if (!failureText_.empty()) text += failureText_ + "\r\n";
  browser().ShowTextInPage(mask_.Apply(std::move(text)));
  if (!options_.snapshotPath.empty()) browser().SavePageAsMht(options_.snapshotPath.string());
}

// ---- the interpreter ----

CachedProgram& JobRunner::GetProgram(const CAccountItem& account, const ProgramTreeItem& item) {
  auto it = cache_.find(account.accitem_id);
  if (it != cache_.end()) return it->second;
  CachedProgram entry;
  EngineProgram engine;
  if (LoadEngineProgram(db_, item.program.engine_id, engine)) {
    ParseProgram(engine.text, entry.program, dialect());
    entry.rangeLength = engine.param;
    entry.pageParams = StoredAccountParams(entry.program);
  }
  entry.unreadable = std::move(engine.unreadable);
  return cache_.emplace(account.accitem_id, std::move(entry)).first->second;
}

BrowserResult JobRunner::RunProgram(int entryLine, const CAccountItem& account,
                                    const ProgramTreeItem& item, StepContext& step) {
  CachedProgram& cached = GetProgram(account, item);
  // A program that does not read runs no line: the run ends with the damage in words.
  if (!cached.unreadable.empty()) {
    failure_ = {-1, cached.unreadable, -1, -1, {}, {}, {}, {}};
    return {-1, cached.unreadable};
  }
  browser().ResetSelection();

  ProgramTraceRecord header;
  header.programId = item.program.system_id;
  header.time = NowSeconds();
  header.line = -1;
  header.text = std::to_string(step.dfrom) + "-" + std::to_string(step.dto);
  trace_.push_back(std::move(header));

  int line = entryLine;
  const std::size_t first = trace_.size();
  for (;;) {
    ProgramTraceRecord record;
    record.programId = item.program.system_id;
    record.time = NowSeconds();
    record.line = line;
    record.sessid.assign(sessid_.begin(), sessid_.end());
    record.loop.assign(step.loop.begin(), step.loop.end());
    trace_.push_back(std::move(record));
    const std::size_t index = trace_.size() - 1;

    step.involvedText.clear();
    step.involvedCell.clear();
    BrowserResult r = RunLine(cached, line, account, item, step);
    LearnPageAddress();
    // A missing entry line gives -2 (the callers read it as "no such entry"); a jump to
    // a missing line fails the run with the line's number.
    const bool jumpedToNothing = r.code == -2 && index != first && cached.program.FindLine(line) < 0;
    if (jumpedToNothing) r = {-1, MissingLineText(line, trace_[index - 1].line)};
    trace_[index].code = r.code;
    trace_[index].text = r.text;
    if (options_.showWork) Log(mask_.Apply(FormatTraceRecord(trace_[index])));

    if (r.code == -3) return {};
    // -2 from a step of another line ends the run normally; a missing entry line is
    // named, should the job fail with it.
    if (r.code == -2 && line == entryLine) failure_ = {r.code, r.text, line, -1, {}, {}, {}, {}};
    if (r.code == -2) return line == entryLine ? r : BrowserResult{};
    if (r.code != 0) {
      const int found = cached.program.FindLine(line);
      const int opcode = found < 0 ? -1 : cached.program.lines[static_cast<std::size_t>(found)].opcode;
      if (opcode == kOpMatchPageText && !step.involvedText.empty()) {
        std::string frames;
        if (browser().GetText(frames, "4").code == 0) step.involvedText += frames;
      }
      failure_ = {r.code,
                  r.text,
                  line,
                  opcode,
                  std::move(step.involvedText),
                  {},
                  browser().DocumentLoadError(),
                  std::move(step.involvedCell),
                  browser().DocumentTrouble()};
      return r;
    }
  }
}

bool JobRunner::EndedByFault(const BrowserResult& r) const {
  return r.code != 0 && failure_.code == r.code && failure_.text == r.text &&
         EndsRun(failure_.code, failure_.text, failure_.loadError, failure_.cell, failure_.trouble);
}

BrowserResult JobRunner::RunLine(CachedProgram& cached, int& line, const CAccountItem& account,
                                 const ProgramTreeItem& item, StepContext& step) {
  if (stop_) return {-4, {}};
  const int index = cached.program.FindLine(line);
  if (index < 0) return {-2, {}};
  // The line's own work; its page commands, loads and waits are spans of their own.
  platform::JobTimes::Span span(platform::TimeCategory::kProgram, "line " + std::to_string(line));
  CProgramLine& programLine = cached.program.lines[static_cast<std::size_t>(index)];

  std::string argument = programLine.argument;
  JobPlaceholderSource source;
  source.subVal = SanitizeUtf8(account.subVal);
  source.subName = SanitizeUtf8(account.subName);
  source.accountParam = [&](std::string_view name) {
    return SanitizeUtf8(db_.GetAccParam(name, account.account_id));
  };
  source.fallbackParam = [&](std::string_view name) {
    return SanitizeUtf8(db_.GetAccParam(name, account.accitem_id));
  };
  source.programParam = [&](std::string_view name) {
    std::string value = db_.GetSysParam(item.program.system_id, name);
    if (value.empty() && item.program.psystem_id != 0)
      value = db_.GetSysParam(item.program.psystem_id, name);
    return SanitizeUtf8(value);
  };
  source.pageParam = [&cached](std::string_view name) { return cached.pageParams.contains(name); };
  PageSpans pageText;
  if (ExpandJobPlaceholders(argument, source, dialect(), &pageText) == ExpandStatus::TooLong)
    return {-1, std::string(kExpansionBoundText)};
  VariableSource variables{step, sessid_, item.program.currency,
                           [this](std::map<std::string, std::string>& cookies) {
                             return browser().GetCookies(cookies);
                           }};
  variables.pageText = &pageText;
  BrowserResult expanded = ExpandVariables(argument, variables, dialect());
  if (expanded.code != 0) return expanded;

  lineOpcode_ = programLine.opcode;
  BrowserResult r = RunOpcode(programLine, line, argument, step);
  lineOpcode_ = -1;
  if (r.code == -4) return r;
  // A fault of the browser or the page, or a cell that did not read, is no answer of the
  // site: the run ends with it, whatever the line's failure step says.
  if (EndsRun(r.code, r.text, browser().DocumentLoadError(), step.involvedCell, browser().DocumentTrouble())) return r;
  if (programLine.opcode == 11 || programLine.opcode == 15) {
    if (r.code == 0) r.code = -3;
    return r;
  }
  if (r.code == 0) {
    line += programLine.success;
    return r;
  }
  if (programLine.failure == 0) return r;
  line += programLine.failure;
  r.code = 0;
  return r;
}

BrowserResult JobRunner::RunOpcode(CProgramLine& programLine, int lineNumber,
                                   const std::string& arg, StepContext& step) {
  const Dialect& d = dialect();
  ZemboBrowserBase& b = browser();
  const TableReader readTable = [&b](const std::string& request, TableMatrix& table) {
    return b.GetTable(table, request);
  };
  switch (programLine.opcode) {
    case 0:
      LearnAddress(arg);
      return b.Navigate(arg);
    case 1: return b.SelectFrame(arg);
    case 2: return b.SelectForm(arg);
    case 3: return b.FillForm(arg);
    case 4: return b.AddHiddenInput(arg);
    case 5: return b.SubmitForm(arg);
    case 6: return b.ClickLink(arg);
    case 7: return FindTable(arg, readTable, step, d);
    case 8: return ExtractByRegex(arg, step);
    case 9: return b.SelectOption(arg, step.found);
    case 10: return NextTableRow(arg, true, step, d);
    case 11: return {ReadIntField(arg, d.argumentInts), {}};
    case 12: return NextTableRow(arg, false, step, d);
    case 13: return MatchPageText(arg, false, step);
    case 14: {
      TableReadOptions options;
      options.dump = dumps();
      options.mask = [this](std::string_view text) { return mask_.Apply(std::string(text)); };
      options.note = [this](std::string_view text) { Log(text); };
      options.line = lineNumber;
      return ReadStatistics(arg, readTable, step, d, options);
    }
    case 15: {
      std::string rest = arg;
      const int wanted = CutIntField(rest, d.argumentInts);
      if (!step.current) return {-1, {}};
      const bool enough = wanted <= 0 || step.current->collected.size() >= static_cast<std::size_t>(wanted);
      return enough ? BrowserResult{} : BrowserResult{-1, {}};
    }
    case 16: {
      std::string rest = arg;
      const int target = CutIntField(rest, d.argumentInts);
      // The rewrite stays in the cached program for the account item's later runs.
      if (target > 0) programLine.success = target - lineNumber;
      programLine.failure = 0;
      return programLine.success != 0 ? BrowserResult{} : BrowserResult{-1, {}};
    }
    case 18: return MatchPageText(arg, true, step);
    case 19: return b.ResetSelection();
    case 20: return b.GoBack(arg);
    case 21: return b.ClickElement(arg);
    case 22: return b.ReadSelectOptions(arg);
    case 23: return b.CollectLinks(arg, step.found);
    case 24: return b.FindText(arg);
    case 25: return b.MoveTextCursor(arg);
    case 26: return SetPeriod(arg, step, d);
    case 27: {
      BrowserResult r = b.Wait(arg);
      if (r.code != 0) r.text = b.GetPendingRequestUrls();
      return r;
    }
    case 28: {
      DatabaseStoredStats stored(db_);
      return PeriodToDaily(arg, step, stored, d);
    }
    case 29: return CaptureVariable(arg, programLine.argument, step);
    case 30: return b.DownloadToPage(arg);
    case 31: return b.SelectElement(arg);
    case 32: return KeepRowsInRange(arg, step, d);
    case 33: return b.SetUserAgent(arg);
    case 34: return b.SetSilent(arg);
    case 35: return b.SetResponseCapture(arg);
    case 36: return options_.visible ? BrowserResult{} : b.UpdateUrlFilter(arg);
    case 37: {
      VariableStore store{step, sessid_,
                          [this](std::string_view name, const std::string& value) {
                            StoreAccountParam(name, value);
                          }};
      return Calc(arg, store, d, programLine.argument);
    }
    case 38: return TrimPayouts(step, d);
    case 39: return b.ClearSiteCookies(arg);
    case 40: return MergePayouts(step);
    case 41: return b.RunScript(arg);
    default: return {-10, {}};  // 17, above 41
  }
}
