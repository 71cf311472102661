#pragma once
// The download window's job: log in, download the statistics of the account item
// (date ranges, levels, sub-accounts), download payouts, report to the main program,
// save a page snapshot with the job trace and close the browser. The download program
// of each account item is read from its program's [engine] row (cached per account
// item for the job) and run line by line from fixed entry lines (10 and 50 login, 100
// sub-account list, 400 before the ranges, 500/600, 700/800 ... levels, 1000 payouts).
//
// Endings (what the controller hears, in order):
//   success            progress 50; the statistics run's reports; progress 75 when
//                      payouts run; the end of the item with 0
//   a run fails (c)    what was sent so far; the end of the item with c (-4 stopped)
//   exception          what was sent so far; the end with -6 (database) or -1 (other);
//                      its message goes into the trace
//   visible (zbopen)   nothing: the browser stays with the user after the login
//   outside the guard  (the account tree does not hold exactly one item, "#pcc", or the
//                      end report fails) no end report; logged, the browser is closed
// A fault of the browser or the page (IsBrowserFault: a page command not answered in
// time, a lost browser, a page that did not load or never answered, a page led to
// about:blank) or a table cell that did not read (EndsRun) ends its run whatever the
// line's failure step says, and fails the job also in the pass for tomorrow.
// Every database write of a job is one transaction that is rolled back when anything in
// it fails, so a failure leaves neither half a save nor an open transaction.
//
// Threads: the job body runs on the job thread started by OnBrowserCreated and joined
// by the destructor; RequestStop may come from any thread. The runs are public so that
// they can be driven one by one; they belong to the job thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/ProgramTree.h"
#include "download/BrowserRecords.h"
#include "download/Dialect.h"
#include "download/Failures.h"
#include "download/Program.h"
#include "download/StepData.h"
#include "jobrunner/ControllerProxy.h"
#include "jobrunner/Trace.h"
#include "jobrunner/ZemboBrowserBase.h"

class CStatsData;

// The data of one program run: dates, loop texts, entries, the current entry, the
// current table, collected payouts.
using StepContext = StepData;

struct JobRunnerOptions {
  std::int64_t accountItemId = 0;  // the job's account item (the pipe link's)
  bool visible = false;            // zbopen: the job runs in the window for the user
  bool showWork = false;           // zbsw: every trace line to `log`; no close at the end
  bool fullLog = false;            // zblog: the whole trace in the snapshot, cell dumps
  bool reportDifferences = false;  // zbtd: only the first range is downloaded
  std::filesystem::path snapshotPath;  // the job's snapshot file; empty: none is saved
  // The job's private log: trace lines with zbsw, the failure outside the guard.
  std::function<void(std::string_view line)> log;
};

// An entry of a step context made from an account row and its program item, and the
// program item an entry was made from.
StepEntry MakeStepEntry(const CAccountItem& account, const ProgramTreeItem& item);
const ProgramTreeItem& EntryItem(const StepEntry& entry);

// A parsed program and its range length ([engine].param), as the cache keeps it.
struct CachedProgram {
  CProgram program;
  std::int64_t rangeLength = 0;
  // The account parameters its capture and calculation steps store ("=NAME" targets):
  // they hold page text, which "{{=NAME}}" inserts as it stands.
  std::set<std::string, std::less<>> pageParams;
  std::string unreadable;  // the failure text of a program that does not read
};

class JobRunner {
 public:
  JobRunner(CStatsData& db, ControllerProxy& controller, JobRunnerOptions options);
  // Joins the job thread.
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // The browser options of the job's program (its first line, opcode 33), read before
  // the browser starts. Always true.
  bool PrepareJob(BrowserOptions& options);
  // The browser is ready: the job thread starts on it.
  void OnBrowserCreated(ZemboBrowserBase& browser);
  // The stop of the job: the next program line returns -4, and the browser's waits are
  // aborted.
  void RequestStop();
  bool stopRequested() const { return stop_; }
  // Waits for the job thread (if any).
  void Join();

  // ---- the job body and its runs (job thread) ----
  void SetBrowser(ZemboBrowserBase& browser) { browser_ = &browser; }
  void RunJob();
  BrowserResult RunLogin(ProgramTreeItem& item, bool visible);
  BrowserResult RunStats(ProgramTreeItem& item);
  BrowserResult RunSubAccountList(ProgramTreeItem& item, bool& changed);
  BrowserResult RunRanges(const std::vector<ProgramTreeItem*>& group, int startDay, bool& changed);
  BrowserResult RunSubAccountLevels(StepContext& step);
  BrowserResult SaveRangeRows(StepContext& step, std::int64_t rangeLength);
  BrowserResult RunPayouts(ProgramTreeItem& item);
  void SaveJobSnapshot();

  // ---- the interpreter ----
  BrowserResult RunProgram(int entryLine, const CAccountItem& account, const ProgramTreeItem& item,
                           StepContext& step);
  BrowserResult RunLine(CachedProgram& program, int& line, const CAccountItem& account,
                        const ProgramTreeItem& item, StepContext& step);
  // The cached program of the account item (read and parsed on first use; no [engine]
  // row gives an empty program).
  CachedProgram& GetProgram(const CAccountItem& account, const ProgramTreeItem& item);

  const std::vector<ProgramTraceRecord>& trace() const { return trace_; }
  // A failed job's description in words (empty until a job failed), as the job log and
  // the snapshot show it.
  const std::string& failureText() const { return failureText_; }
  const std::array<std::string, 3>& sessid() const { return sessid_; }
  // The job's secrets (account "pass", "apikey", "auth_code", "refresh_token") are
  // masked in every trace text and dump; RunJob adds them.
  void AddSecret(std::string_view secret) { mask_.Add(secret); }
  // The secret values of an address the job goes to (SecretValuesIn) are masked from now
  // on in every line, dump and the page snapshot, as learned values (SecretMask::Learn).
  void LearnAddress(std::string_view address);
  // LearnAddress of the page's address, when it changed since the last time.
  void LearnPageAddress();

  static const Dialect& dialect() { return kWindowDialect; }

 private:
  void ThreadMain();
  ZemboBrowserBase& browser();
  void Log(std::string_view line);
  std::int64_t NowSeconds() const;
  void TraceException(int code, const std::string& text);

  // The statistics of one group of program items (RunStats' groups).
  BrowserResult RunGroup(std::vector<ProgramTreeItem*> group, int startDay);
  // The run that gave `r` ended with a fault of the browser or the page, or a cell that
  // did not read (EndsRun).
  bool EndedByFault(const BrowserResult& r) const;
  // Dispatches one expanded line.
  BrowserResult RunOpcode(CProgramLine& line, int lineNumber, const std::string& argument,
                          StepContext& step);

  // Page-matching and capture steps.
  BrowserResult MatchPageText(const std::string& argument, bool html, StepContext& step);
  BrowserResult MatchTextWithRegex(std::string_view pattern, std::string_view text);
  BrowserResult ExtractByRegex(const std::string& argument, StepContext& step);
  BrowserResult CaptureVariable(const std::string& argument, std::string_view unexpanded,
                                StepContext& step);
  BrowserResult SetVariable(std::string_view name, const std::string& value, StepContext& step,
                            std::string_view unexpandedName);
  // Runs body in BEGIN IMMEDIATE .. COMMIT; an exception, a false body or a failed
  // COMMIT rolls back (the exception passes on; the others throw QDatabaseException).
  void WriteAllOrNothing(const std::function<bool()>& body);
  // Stores an account parameter of the job's account item, in its own transaction.
  void StoreAccountParam(std::string_view name, const std::string& value);
  bool dumps() const { return options_.showWork || options_.fullLog; }

  CStatsData& db_;
  ControllerProxy& controller_;
  JobRunnerOptions options_;
  std::atomic<ZemboBrowserBase*> browser_{nullptr};
  std::atomic<bool> stop_{false};
  std::array<std::string, 3> sessid_;
  std::vector<ProgramTraceRecord> trace_;
  FailureInfo failure_;      // the line that last ended a run with a failure
  int lineOpcode_ = -1;      // the opcode of the line whose operation runs; -1 between lines
  std::string failureText_;  // a failed job's description (masked), for the log and snapshot
  std::map<std::int64_t, CachedProgram> cache_;
  SecretMask mask_;
  std::string learnedPage_;  // the page address LearnPageAddress learned last
  std::thread thread_;
};
