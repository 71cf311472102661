#pragma once
// CEngineBase: the helper's download-program interpreter. It holds the programs of a
// job's items (one per item), the run's shared state (date range, i, j, the session
// id, collected rows per account, payouts, announced sub-accounts, the element grid),
// runs a program from an entry line line by line, expands each line's variables in the
// helper dialect, performs the opcodes that need no page itself and hands the others
// to its page operations (CEngineIE). Every run and line leaves a trace record, and
// the crash trace names the last program and lines.
//
// Codes: 0 success, -1 failure, -2 entry line missing, -3 normal end (a run returns 0),
// -4 stop, -7, -8, -9, -10 unsupported opcode, -11 a page call not answered in time, -49
// the page or browser gone, -50..-52 data errors, k > 0 the capture or cell that failed
// (see download/). A fault of the browser or the page, or a table cell that did not read
// (EndsRun), ends a run whatever the line's failure step says.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "db/Accounts.h"
#include "db/Payouts.h"
#include "db/StatRow.h"
#include "download/BrowserRecords.h"
#include "download/Dialect.h"
#include "download/Expand.h"
#include "download/Failures.h"
#include "download/Program.h"
#include "download/StepData.h"

class CStatsData;

namespace helper {

// One record of the run trace.
struct TraceRecord {
  std::int64_t programId = 0;
  std::int64_t time = 0;  // seconds since 1970
  int line = 0;           // -1 opens a program run; the job runner uses -2 and -3
  std::vector<std::string> variables;  // i and j when the line started
  int result = 0;
  std::string text;
};

// What may stop a running program (the parent died, the pipe closed, SIGTERM).
class StopSource {
 public:
  virtual ~StopSource() = default;
  // Waits up to `wait` for a stop or for `eventFd` (-1: none) to turn readable; true
  // when a stop is due.
  virtual bool WaitForStop(int eventFd, std::chrono::milliseconds wait) = 0;
};

// Today for the interpreter: the helper's clock (UTC - 12 h).
int HelperToday();

class CEngineBase {
 public:
  // The session text lives with the helper, so a sessid captured by one job is still
  // there for the next one.
  explicit CEngineBase(std::string& sessionText);
  virtual ~CEngineBase();
  CEngineBase(const CEngineBase&) = delete;
  CEngineBase& operator=(const CEngineBase&) = delete;

  // ---- set-up ----
  void SetDatabase(CStatsData* db) { db_ = db; }
  void SetStopSource(StopSource* stop) { stop_ = stop; }
  // Where a step's line for the job's log goes (a table that kept no row).
  void SetJobLogSink(std::function<void(std::string_view line)> sink) { jobLog_ = std::move(sink); }
  // Where the address of each navigation goes, before the navigation (the job's mask
  // learns its secret values).
  void SetAddressSink(std::function<void(std::string_view address)> sink) { addressSink_ = std::move(sink); }
  // Appends the parsed program of the next item. `pageText`: where the (expanded) text
  // holds page text, which no variable of a line's argument may start in.
  void LoadProgram(std::string_view text, const PageSpans& pageText = {});
  // Appends an account of the job (in item order).
  void AddAccount(const CAccountItem& account, int currency, int subacc);
  const std::vector<CProgram>& programs() const { return programs_; }

  // Runs the program of `item` from `entry`: 0 normal end, -2 no such entry line, -1
  // when a step leads to a line the program lacks (the trace names it), or the code the
  // program ended with.
  int RunProgram(int entry, const CSystemItem& program, int item);
  // One empty row list and zero counter per account.
  void ResetRows();
  // Stores a scraped row: id 0 in the current item's list, another id in that
  // account's (-52 when none has it); with `once` only the first row per account.
  int AddStatRow(const CStatRow& row, bool once);
  int AddStatRows(const std::vector<CStatRow>& rows, bool once);

  // ---- state the job runner reads and sets ----
  StepData& step() { return step_; }
  int rangeStart() const { return step_.dfrom; }
  int rangeEnd() const { return step_.dto; }
  void SetRange(int from, int to) {
    step_.dfrom = from;
    step_.dto = to;
  }
  int lastPayoutDay() const { return step_.lpDate; }
  void SetLastPayoutDay(int day) { step_.lpDate = day; }
  std::vector<CPayoutItem>& payouts() { return step_.payouts; }
  std::deque<StepEntry>& accounts() { return step_.entries; }
  std::vector<std::string>& subValues() { return subValues_; }
  std::vector<std::string>& subNames() { return subNames_; }
  std::vector<std::string>& subDisplayNames() { return subDisplayNames_; }
  std::vector<TraceRecord>& trace() { return trace_; }
  // The line that last ended a run with a failure (its cell or page text unmasked).
  const FailureInfo& lastFailure() const { return failure_; }
  // The run that ended with `code` ended with a fault of the browser or the page, or a
  // cell that did not read (EndsRun).
  bool EndedByFault(int code) const {
    return failure_.code == code && EndsRun(code, failure_.text, failure_.loadError, failure_.cell, failure_.trouble);
  }
  const std::string& lineLog() const { return lineLog_; }
  int currentItem() const { return currentItem_; }
  void SetCurrentItem(int item) { currentItem_ = item; }
  TableMatrix& elementGrid() { return grid_; }
  std::string& sessionText() { return sessionText_; }

  // Appends to the line log; "@" first puts "{%M:%S} " (local time) before the text.
  // The log is cut at 5,120 characters.
  void Log(std::string_view text);

  // ---- page operations (CEngineIE) ----
  virtual int ReadStatistics(const std::string& argument, TraceRecord& record) = 0;
  virtual int SelectFrame(const std::string& argument) = 0;
  virtual int Wait(const std::string& argument) = 0;
  virtual int SelectElement(const std::string& argument) = 0;
  virtual int CaptureVariable(const std::string& argument) = 0;
  virtual int MoveTextCursor(const std::string& argument) = 0;
  virtual int FindText(const std::string& argument) = 0;
  virtual int CollectLinks(const std::string& argument) = 0;
  virtual int ReadSelectOptions(const std::string& argument) = 0;
  virtual int ClickElement(const std::string& argument) = 0;
  virtual int MatchPageHtml(const std::string& argument) = 0;
  virtual int ClearSiteCookies(const std::string& argument) = 0;
  virtual int ExtractByRegex(const std::string& argument) = 0;
  virtual int MatchPageText(const std::string& argument) = 0;
  virtual int AddHiddenInput(const std::string& argument) = 0;
  virtual int FindTableRow(const std::string& argument, bool store) = 0;
  virtual int FindTable(const std::string& argument) = 0;
  virtual int SelectOption(const std::string& argument) = 0;
  virtual int SubmitForm(const std::string& argument) = 0;
  virtual int Navigate(const std::string& argument) = 0;
  // The failure text of the last Navigate (a refused certificate, an address that is
  // not one), empty when none.
  virtual std::string NavigationError() const { return {}; }
  virtual int SetUserAgent(const std::string& argument) = 0;
  virtual int SetSilent(const std::string& argument) = 0;
  virtual int SetResponseCapture(const std::string& argument) = 0;
  virtual int SetBlockedUrls(const std::string& argument) = 0;
  virtual int FillFormFields(const std::string& argument) = 0;
  virtual int SelectForm(const std::string& argument) = 0;
  virtual int ClickLink(const std::string& argument) = 0;
  virtual int DownloadToPage(const std::string& argument) = 0;
  virtual int GoBack(const std::string& argument) = 0;
  virtual int RunScript(const std::string& argument) = 0;
  virtual int WaitReady(bool acceptInteractive, int seconds) = 0;
  // The cookies of the current document (name -> value); non-zero on failure.
  virtual int GetCookies(std::map<std::string, std::string>& cookies) = 0;
  virtual void ResetSelection() = 0;
  virtual std::string GetPendingRequests() = 0;
  // The text of the current document's frames (FramesText), for the text involved in a
  // failed OpMatchPageText that ends the run; "" when there is none.
  virtual std::string InvolvedFramesText() { return {}; }
  // "<error text> <address>" while the document the steps act on (the top document, or
  // the frame OpSelectFrame chose) is the browser's load-error page, kBlankPage while a
  // step has led the top document to about:blank; "" otherwise (FailureInfo::loadError).
  virtual std::string DocumentLoadError() { return {}; }
  // What went wrong with what that document fetched (FailureInfo::trouble).
  virtual std::string DocumentTrouble() { return {}; }
  // 0 to go on, -4 to stop, kPageCrashed when the page is gone (waits up to `wait` for
  // browser events).
  virtual int PumpAndCheckStop(std::chrono::milliseconds wait) = 0;

  // Runs the line's opcode with its expanded argument (the page engine guards it).
  virtual int DispatchOpcode(CProgramLine& line, const std::string& argument, TraceRecord& record);

 protected:
  // Opcodes the interpreter performs itself.
  int EndIfRows(const std::string& argument);
  int SetPeriod(const std::string& argument);
  int PeriodToDaily(const std::string& argument);
  int KeepRowsInRange(const std::string& argument);
  int Calc(const std::string& argument);
  int TrimPayouts();
  int MergePayouts();
  // i, j or sessid (exact names); "" does nothing; any other name -1.
  int SetVariable(const std::string& name, const std::string& value);

  CStatsData* db() const { return db_; }
  StopSource* stopSource() const { return stop_; }
  const std::function<void(std::string_view line)>& jobLog() const { return jobLog_; }

  StepData step_;
  // What a failing page operation saw, for its line's trace text (the frames seen, a
  // table over the caps); cleared before each line.
  std::string stepText_;
  std::vector<int> rowCounters_;
  std::vector<std::string> subValues_;
  std::vector<std::string> subNames_;
  std::vector<std::string> subDisplayNames_;
  TableMatrix grid_;

 private:
  int RunLine(TraceRecord& record);

  CStatsData* db_ = nullptr;
  StopSource* stop_ = nullptr;
  std::function<void(std::string_view line)> jobLog_;
  std::function<void(std::string_view address)> addressSink_;
  std::string lineLog_;
  std::vector<TraceRecord> trace_;
  FailureInfo failure_;
  int currentLine_ = 0;
  std::string& sessionText_;
  std::array<std::string, 3> sessid_;  // the store the shared routines take; [0] mirrors sessionText_
  CSystemItem currentProgram_;
  int programCurrency_ = -1;
  std::vector<CProgram> programs_;
  // Per program, per line: the page text in the line's argument (empty when none).
  std::vector<std::vector<PageSpans>> pageText_;
  int currentItem_ = -1;
};

}  // namespace helper
