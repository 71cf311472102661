#pragma once
// The main window's download jobs: the launcher (one child process per job, the
// download window "zembostats" or this program as a helper), the scheduler's commands,
// the children's reports, completion, retries and the watchdog.
//
// Everything runs on the UI thread through the Reactor. Each running child is watched
// by two sources: its pipe 2 (a non-blocking read end feeding a PipeFramer; messages
// are handled as they arrive) and its pidfd. A child counts as "ended without a
// report" (state -6, the "#PEC" page in its snapshot file) only once its pipe reached
// end of file and it has exited, and only when its final report never came; a pipe
// that stays open after the exit (a descendant kept it) is closed after a grace delay.
// A stop writes the job row's cancelTime (a helper also gets end of file on pipe 1 and
// SIGTERM) and kills the child's process group after the kill delay. The end of a job
// is handled in a later reactor pass, and every handler looks its job up again by
// process id after anything that may run a nested loop (message boxes).
//
// Rules that keep the flow sound:
// - a stop ends in state -2 (also the download window's code -4, and a child that ended
//   without its report after the stop), stamps the owner's jobEnd and is neither
//   retried nor rescheduled before the account's interval; a helper's row is settled
//   (result 1, end time) at the stop already;
// - a download window's row that the child left running (it could not write it) is
//   completed at the job's end;
// - job rows are read and written with the database quiet: no box ever holds the
//   reaping of a child or a SIGTERM. A row that cannot be written (a full disk) is held
//   (HeldJobRows.h: its newest value of each column, kept in files that outlive the
//   program, for the database it was held for and no other) and written again every scheduler period, with every other job-row write,
//   when the manager goes and at the next start; the cause shows in the status bar (JobStatus::notice: "disk
//   full: no space left in <folder>") and goes to the log once an episode, which ends
//   at the next job-row write that succeeds (with no row kept, a row inserted and taken
//   back every scheduler period tells). A job whose row cannot be inserted does not
//   start: its line fails and its outcome says it could not start, and why. A stop that
//   cannot be written into a download window's row is sent to it as SIGTERM;
// - a job's slot (setting 102) stays taken until its process has ended, also after
//   its final report; its retry or the next start follows then;
// - a start that fails shows one box, marks the line -1 (its interval then applies)
//   and ends the scheduler pass;
// - a download window that died without its final report gets result 1 and an end
//   time in its job row;
// - reported items and rows stay paired per entry; entries naming no line are skipped;
// - progress states stay within 25..99;
// - after a stop no further helper request is sent;
// - while the scheduler is held (a restore runs) it starts nothing, retries included;
// - the database is not replaced under a job: the manager is a ConnectionHolder that
//   lets go only once no job is on its list (a stopped one has ended, its row written
//   into the database it was started with).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/DatabaseReplace.h"
#include "app/HeldJobRows.h"
#include "app/JobOutcome.h"
#include "app/JobView.h"
#include "app/Reactor.h"
#include "app/Scheduler.h"
#include "db/Jobs.h"
#include "db/ProgramItems.h"
#include "db/StatRow.h"
#include "platform/JobMessages.h"
#include "platform/PipeMessage.h"
#include "platform/Process.h"

class CStatInfoList;
class CStatsData;

inline constexpr int kHelperJob = 0;          // this program with /wh
inline constexpr int kDownloadWindowJob = 1;  // zembostats

// Where the children come from and the delays of the watchdog.
struct JobEnvironment {
  std::filesystem::path dataDir;      // job files, and the children's current folder
  std::string downloadWindowExe;      // zembostats
  std::string helperExe;              // this program
  std::chrono::milliseconds killDelay{30000};   // stop -> kill
  std::chrono::milliseconds exitGrace{3000};    // exit -> pipe treated as ended
  std::chrono::milliseconds schedulerPeriod{5000};
  bool shiftHeldAtStart = false;      // log every job run
  std::function<bool()> shiftHeld;    // modifier keys now; null reads as not held
  std::function<bool()> ctrlHeld;
  std::function<std::int64_t()> sleepOffset;  // null: SleepOffsetMs
  // Where held job rows outlive the program (HeldJobRowsFiles); empty: nowhere. The
  // manager takes the rows held there for its database at its construction.
  HeldJobRowsPlaces heldRows;
};

// One running child and what the main window knows of its job.
struct CRunningJob {
  int engineKind = kHelperJob;
  CJobItem jobRow;
  std::int64_t accountId = 0;
  platform::UniqueFd pipe1;  // our write end; closed once the helper is told to close
  platform::UniqueFd pipe2;  // our read end; closed at end of file
  platform::ChildProcess process;
  bool finalReport = false;
  bool helperEnded = false;  // a result block arrived
  std::int64_t stopTime = 0; // seconds since 1970; 0 = no stop
  bool killed = false;       // the watchdog killed it
  CStatRow summary;          // reported rows, in the job's currency
  std::int64_t payoutSum = 0;
  std::int32_t firstDay = 0;
  int currency = 0;
  bool manual = false;
  bool open = false;
  bool payoutsPhase = false;
  bool newData = false;
  int resultCode = 0;        // the failure code reported (0: none came)
  std::string resultText;    // the main program's note on a child that died
  std::string loginKey;
  std::string name;          // the account's name, as its line shows it
  std::vector<CItemDesc> items;  // the lines the job works on, in report order

  // Watching.
  bool exited = false;
  bool pipeEnded = false;
  bool awaitingBlock = false;  // "8" arrived: the next message is the result block
  bool deathHandled = false;
  int handling = 0;       // handlers of this job running (a box may be open in one)
  bool recheck = false;   // the exit or the pipe's end waits for them
  platform::PipeFramer framer;
  platform::PipeSendQueue sendQueue;
  Reactor::Handle pipeWatch;
  Reactor::Handle exitWatch;
  Reactor::Handle writeWatch;
  Reactor::Handle killTimer;
  Reactor::Handle graceTimer;

  pid_t pid() const { return process.pid(); }
};

class JobManager : public RunningJobsInfo, public ConnectionHolder {
 public:
  // data: the scheduler's parameter source; null reads them from db.
  JobManager(JobView& view, Reactor& reactor, CStatsData& db, const CStatInfoList& settings,
             JobEnvironment env, SchedulerData* data = nullptr);
  ~JobManager() override;
  JobManager(const JobManager&) = delete;
  JobManager& operator=(const JobManager&) = delete;

  Scheduler& scheduler() { return scheduler_; }
  const std::vector<std::unique_ptr<CRunningJob>>& jobs() const { return jobs_; }
  // Processes of finished jobs that have not ended yet; each still takes a job slot.
  int endingJobs() const;
  // Processes of finished jobs that have not ended yet, with a slot or without.
  int endingProcesses() const { return static_cast<int>(orphans_.size()); }
  // What the process `pid` is when it is one of the jobs' (a running download, or one
  // that has finished and is ending) and how it ends, for a wait that names what holds
  // the database; "" for another process.
  std::string ProcessWords(pid_t pid) const;
  // The accounts of the running jobs that were not stopped, by name ("Foo, Bar"); ""
  // when none.
  std::string RunningNames() const;
  // Lets go of the database once no job is on the list; its words name each job there.
  bool ReleaseDatabase() override { return jobs_.empty(); }
  void ReopenDatabase() override {}
  std::string HolderWords() const override;

  // ---- launcher ----
  // Starts a job for a main line. 0 when the child runs, -1 when it could not start
  // (one box shown, the job row marked failed).
  int StartJob(CProgramItem& line, bool manual, bool open, bool log);
  // Takes the lines from `start` on into the job's items and writes one request.
  bool SendJobToHelper(CRunningJob& job, CProgramItem& start, bool keepStates, bool everyRow);
  // "Download Now" (open false) and "Open in Browser" on the focused line; both are
  // refused (text 61206) while the account downloads. Shift opens the program's site.
  void OpenOrDownloadNow(CProgramItem* focused, bool open);

  // ---- scheduler ----
  void RunScheduler();
  void StartDownloading(bool groupFilter, std::int64_t group = -1);
  void OnRefreshAll();
  // "Stop": the timer stops and every running job is cancelled.
  void StopAllJobs();
  void StartSchedulerTimer();
  void StopSchedulerTimer();
  bool schedulerArmed() const { return schedulerTimer_.active(); }
  // Held, the scheduler starts nothing (its passes, Start Downloading and the retries);
  // its timer keeps running, and the first pass after the hold starts what is due.
  void HoldScheduler(bool held) { schedulerHeld_ = held; }
  void OnSchedulerTimer();
  std::int64_t GetDueScore(std::int64_t now, const CProgramItem& line, bool checkLogin);
  // The start-up loader's order: appended to the queue, which is then enabled.
  void OnStartupLoaded(std::span<const std::int64_t> accountIds);

  // ---- jobs ----
  // Stops the running job of an account; false when none runs.
  bool CancelAccount(std::int64_t accountId);
  // Closing: stops every job; true when none runs (close now), else the window is
  // closed through JobView::CloseWindow when the last job has finished.
  bool RequestClose();
  // A close or a restore that cannot wait: every running child and every finished
  // job's process still ending is killed, each with its process group.
  void KillAllJobs();
  void UpdateJobStatus();

  int FindRunningJob(pid_t pid) const;
  int FindRunningJobByAccount(std::int64_t accountId) const;
  bool IsAccountRunning(std::int64_t accountId) const override;
  bool IsLoginRunning(const std::string& loginKey) const override;
  // How the account's last job ended when it failed, was stopped or did not report;
  // null otherwise (and while a new job of the account runs).
  const JobOutcome* LastFailure(std::int64_t accountId) const;
  // The failures are of accounts of a database that was replaced: the accounts of the
  // new one, which may have the same ids, have none yet.
  void ForgetFailures() { failures_.clear(); }

 private:
  struct Orphan;

  CRunningJob* Find(pid_t pid);
  CProgramItem* Live(const CItemDesc& item) { return view_.FindLine(item.account.accitem_id); }
  void SetItemProgress(CProgramItem& line, int state);
  void SetJobItemsState(const CRunningJob& job, int state);
  void ResetDownloadState(CProgramItem& row);
  void ProgressStep(CRunningJob& job, int done, int total);
  void ReloadAccount(std::int64_t accountId);
  CProgramItem* ItemForReport(const CRunningJob& job, std::int64_t accitemId);
  int StartScheduledJob(CProgramItem& line);
  bool SendOnPipe1(CRunningJob& job, const std::string& body);
  void FlushPipe1(pid_t pid);
  void ClosePipe1(CRunningJob& job);
  void Cancel(CRunningJob& job);
  void Kill(CRunningJob& job);
  void PostFinished(CRunningJob& job);
  // Takes the job off the list; its process, when it still runs, is adopted holding
  // the job's slot (returned), else reaped at once (null).
  Orphan* Retire(std::size_t index);
  Orphan* Adopt(platform::ChildProcess process, platform::UniqueFd pipe1, platform::UniqueFd pipe2);
  // After a job's process has been reaped: the temporary browser profile and cache
  // folder it left (killed, crashed: it could not remove them) are removed and logged.
  void RemoveLeftProfiles(pid_t pid);
  // After a scheduled job's end: its retry, or the scheduler's next pass.
  void ScheduleAfterJob(std::int64_t ownerId);
  void MarkJobRowFailed(CJobItem row);
  // Job rows. RunQuiet: 0 when work succeeded, else the code of the database error,
  // or -1 when it failed without one (no such row).
  int RunQuiet(const std::function<bool()>& work);
  // Holds the columns of the row with what is held for it, then writes every held row.
  void WriteJobRow(const CJobItem& row, unsigned columns);
  // Writes every held row (each row written or gone is let go) and keeps the file; the
  // first failure's code, 0 when none failed; wroteOne: a row was written. Says nothing:
  // also for the constructor and the destructor.
  int WriteHeldRows(bool* wroteOne = nullptr);
  // WriteHeldRows, then the status: a failure is said, the end of the trouble too.
  void RetryPendingRows();
  // A write of these columns of the job's row succeeded outside WriteJobRow.
  void Written(std::int64_t jobId, unsigned columns);
  void SaveHeldRows();
  // The identity of the database open now (DatabaseIdentity); "" when none is open.
  std::string DatabaseNow() const;
  // Held rows of a database that is no longer the one open (a restore replaced it) are
  // dropped, logged: they are never written into another one.
  void DropRowsOfAnotherDatabase();
  void OnRowRetryTimer();
  // What a failed row write met, in words: "disk full: no space left in <folder>", else
  // the database's cause.
  std::string RowTroubleText(int code) const;
  void RowTrouble(int code);
  void EndRowTrouble();
  std::string ErrorCpText(int err);

  // Sources.
  void OnPipeReadable(pid_t pid);
  void OnExited(pid_t pid);
  void OnKillTimer(pid_t pid);
  void Leave(pid_t pid);
  void EndPipe(pid_t pid, platform::PipeStatus status, const std::string& log);
  void DrainAfterExit(pid_t pid);
  void CheckEnded(pid_t pid);
  void WriteDeathPage(CRunningJob& job);

  // Reports.
  void HandleMessage(pid_t pid, const std::string& body);
  void OnProgressMessage(pid_t pid, const platform::ProgressMessage& message);
  void OnResultMessage(pid_t pid, const platform::ResultMessage& message);
  void OnJobEnded(pid_t pid, const std::string* block);
  void FinishWithCode(CRunningJob& job, int code);
  void OnJobFinished(pid_t pid);

  JobView& view_;
  Reactor& reactor_;
  CStatsData& db_;
  const CStatInfoList& settings_;
  JobEnvironment env_;
  std::unique_ptr<SchedulerData> ownData_;
  Scheduler scheduler_;
  std::vector<std::unique_ptr<CRunningJob>> jobs_;
  std::list<Orphan> orphans_;
  std::uint64_t nextOrphan_ = 1;
  Reactor::Handle schedulerTimer_;
  bool schedulerHeld_ = false;
  bool closeRequested_ = false;
  std::map<std::int64_t, JobOutcome> failures_;  // by owner account id
  HeldJobRows pendingRows_;  // to be written again
  std::string heldFor_;      // DatabaseIdentity of the database they are for
  std::uint64_t heldSerial_ = 0;          // the last write of their files
  std::optional<HeldJobRows> heldSaved_;  // what their files hold; none: not known
  Reactor::Handle rowRetry_;
  std::string rowTrouble_;  // why job rows cannot be written; "" when they can
  bool troubleLogged_ = false;
};
