#pragma once
// CEngineWndBase: the helper's job runner, without a window. Each request from the
// main program (a HelperJobRequest block on pipe 1) is one job: the programs of its
// items are loaded and prepared, the entry is chosen by the first item (login, payouts,
// statistics, date ranges, sub-item levels), what the programs collected is saved
// (statistics rows, sub-accounts, payouts) and the result goes back on pipe 2: "8" and
// a HelperJobResult block with 100 (done), -1 (failed) or -2 (stopped) and one summary
// row per item. Progress goes as "3 done total".
//
// The engine and the browser belong to the concrete window (EngineWindow); the runner
// reaches them through CreateEngine, SavePageSnapshot, AppendJobLog, BrowserEndReason
// and the engine's operations.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/HelperJobBlocks.h"
#include "db/ProgramItems.h"
#include "db/StatRow.h"
#include "download/SecretMask.h"
#include "helper/EngineBase.h"

class CStatsData;

namespace helper {

// The pipes to the main program.
class HelperChannel {
 public:
  virtual ~HelperChannel() = default;
  // The next request's bytes; false when none comes (end of file, or a failed read whose
  // diagnostic is appended to log).
  virtual bool ReadRequest(std::string& body, std::string& log) = 0;
  // "3 done total".
  virtual void SendProgress(int done, int total) = 0;
  // "8", then the result block; false (diagnostic in log) when a write failed.
  virtual bool SendResult(const std::string& block, std::string& log) = 0;
};

// The fields of the "/wh" start that the runner uses.
struct HelperOptions {
  bool visible = false;  // the job runs in a browser window the user keeps
  bool logRun = false;   // full trace in the log, snapshot after every job
  int firstDay = 0;      // no statistics are stored before this day (0: none)
  std::int64_t accountId = 0;
};

class CEngineWndBase {
 public:
  // What the helper does after a request.
  enum class After { WaitForRequest, Close, KeepBrowserOpen };

  CEngineWndBase(CStatsData& db, HelperOptions options, HelperChannel& channel);
  virtual ~CEngineWndBase();
  CEngineWndBase(const CEngineWndBase&) = delete;
  CEngineWndBase& operator=(const CEngineWndBase&) = delete;

  // Reads and runs one request.
  After OnRunJobList();

  // Appends a line to the job's log text ("@" first: "{%M:%S} " local time before it);
  // cut at 65,536 characters. Returns the line.
  std::string Log(std::string_view text);
  const std::string& logText() const { return logText_; }
  const std::vector<CItemDesc>& items() const { return items_; }
  const std::vector<CStatRow>& resultRows() const { return resultRows_; }
  std::string& sessionText() { return sessionText_; }
  std::vector<TraceRecord>& trace() { return trace_; }

  // The job's account secrets (pass, apikey, auth_code, refresh_token) and the proxy
  // password, as "***" (also in their URL- and HTML-encoded forms).
  std::string MaskSecrets(std::string text) const;
  void AddSecret(std::string secret);
  // The secret values of an address the job goes to (SecretValuesIn) are masked from now
  // on in every line and the page snapshot, as learned values (SecretMask::Learn).
  void LearnAddress(std::string_view address);

  // ---- the engine window's part ----
  // Creates the job's engine over the browser and attaches it: 0, -8 when the first
  // page wait timed out, any other code fails the job.
  virtual int CreateEngine(std::string& sessionText) = 0;
  // Writes the job's page snapshot with the log text.
  virtual void SavePageSnapshot() = 0;
  // Appends to the job's log file (zblog_<id>.log), which the account list reads.
  virtual void AppendJobLog(std::string_view) {}
  // Why the job's browser was ended by the job (its memory ceiling); empty when not.
  virtual std::string BrowserEndReason() { return {}; }
  // The address of the page the job is on; empty when unknown.
  virtual std::string PageAddress() { return {}; }
  // The sub-item entry levels (500/600, 700/800, ...).
  virtual int RunSubItemLevels();

  // ---- entries (public for tests) ----
  int RunJobItems();
  int RunLoginEntry();
  int RunStatsEntry();
  int RunPayoutEntry();
  int RunRangeEntry(std::int64_t p);
  int SaveRangeRows(int rangeStart, int rangeEnd, std::int64_t p);
  bool SaveSubAccounts(const CItemDesc& item, const std::vector<std::string>& values,
                       const std::vector<std::string>& names,
                       const std::vector<std::string>& displayNames);

 protected:
  CEngineBase* engine() const { return engine_.get(); }
  void SetEngine(std::unique_ptr<CEngineBase> engine);
  CStatsData& db() { return db_; }
  const HelperOptions& options() const { return options_; }
  // "3 done total" (the total negated when asked).
  void PostProgress(bool negate);
  // The program's depth of re-download: max("@@edback", setting 163).
  int Depth(const CItemDesc& item);
  std::string TraceLine(const TraceRecord& record) const;
  // A failed job's log: the last trace lines and the failure in words, also appended
  // to the job's log file, where the failure line is the one the account list shows.
  void LogFailure(int code, std::string text = {});

 private:
  // Fills items_ and the payout flag from a decoded request.
  void Prepare(const HelperJobRequest& request);
  // Loads, expands and parses the programs of the items into the engine; false when one
  // cannot be loaded.
  bool LoadPrograms();
  bool CheckExchangeRates();

  CStatsData& db_;
  HelperOptions options_;
  HelperChannel& channel_;
  std::vector<CItemDesc> items_;
  std::string logText_;
  bool payoutFlag_ = false;
  std::vector<CStatRow> resultRows_;
  int done_ = 0;
  int total_ = 0;
  std::string sessionText_;
  std::vector<TraceRecord> trace_;
  std::unique_ptr<CEngineBase> engine_;
  std::int64_t engineParam_ = 0;  // [engine].param of the program loaded last
  SecretMask mask_;
  // The failure of a range save (its code and own words), for the failure line when it
  // ends the job; code 0 when none.
  FailureInfo saveFailure_;
};

}  // namespace helper
