/*
 * Runs downloads as child processes, follows each through two pipes and a process watch, and
 * settles its [job] row, line states and failure text. StartJob puts a job into jobs_; its reports
 * pass through OnPipeReadable and HandleMessage to OnResultMessage or OnJobEnded, and a final one
 * posts OnJobFinished, where the job leaves jobs_ and the next may start. A message box can run
 * the event loop and a reload can replace lines, so after such calls jobs are found again by pid
 * and lines by Live or FindLine. Row writes the disk refuses wait in pendingRows_ for a retry
 * timer.
 */
#include "app/JobManager.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <variant>

#include "app/JobCommandLine.h"
#include "app/LogFile.h"
#include "app/MessageBox.h"
#include "app/ProgramEvents.h"
#include "browser/ChromiumProfile.h"
#include "db/AccParams.h"
#include "db/DayNumber.h"
#include "db/HelperJobBlocks.h"
#include "db/Payouts.h"
#include "db/StatInfo.h"
#include "db/StatsData.h"
#include "db/TextUtil.h"
#include "download/Failures.h"
#include "platform/JobFiles.h"

namespace {

// A line's state doubles as its progress: from this number up to just below kStateDone it is at
// work. ProgressStep keeps within that range, and OnJobFinished uses it to find rows left behind.
constexpr int kStateStarted = 25;
constexpr int kStateHelperPartDone = 50;
constexpr int kStopCode = -4;  // the download window's code for a stopped job
constexpr std::string_view kMhtHeader = "MIME-Version: 1.0\r\nContent-Type: text/html;\r\n\r\n";

bool LiveEntry(const CItemDesc& e) {
  return e.account.active != 0 && e.account.deleted == 0 && e.program.deleted == 0;
}

// The line itself or one of its sub-lines, two levels deep, with the account item.
CProgramItem* FindItemInTree(CProgramItem& line, std::int64_t accitemId) {
  if (line.info.account.accitem_id == accitemId) return &line;
  for (CProgramItem& sub : line.subItems) {
    if (sub.info.account.accitem_id == accitemId) return &sub;
    for (CProgramItem& leaf : sub.subItems)
      if (leaf.info.account.accitem_id == accitemId) return &leaf;
  }
  return nullptr;
}

bool HasRowWithNewData(const CProgramItem& row) {
  for (const CProgramItem& sub : row.subItems)
    if (sub.downloadState == kStateDoneWithData) return true;
  return false;
}

CStatRow ToStatRow(std::int64_t accitemId, const platform::ReportedRow& r) {
  CStatRow row(r.day);
  row.accitem_id = accitemId;
  for (int c = 0; c < kStatCounterCount; ++c) row.Counter(c) = r.counters[static_cast<std::size_t>(c)];
  return row;
}

// The summary takes a row only when the line counts (and its parent line too, for a
// sub-account).
bool Counts(const CProgramItem& line) {
  if (!line.info.counted) return false;
  if (!line.info.account.subVal.empty() && line.parent && !line.parent->info.counted) return false;
  return true;
}

std::string Hex(unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", value);
  return buf;
}

}  // namespace

// A child whose job is no longer recorded (an open job, or a job that finished before
// its process ended): kept until it exits, then reaped. A finished job's process holds
// its job slot until then, and what follows the job (a retry, the next start) runs
// when it has exited.
struct JobManager::Orphan {
  // Callbacks keep this number instead of a pointer or a pid: the entry may be gone when they run,
  // and the system can give a reaped pid to a new process.
  std::uint64_t id = 0;
  platform::ChildProcess process;
  platform::UniqueFd pipe1;
  platform::UniqueFd pipe2;
  Reactor::Handle exitWatch;
  // Set by Retire alone. endingJobs counts these entries and KillAllJobs kills them; a visible
  // window the user opened has false and is left running.
  bool holdsSlot = false;
  // Assigned by the caller after Adopt or Retire has returned. It is moved out and run after the
  // entry is erased, so it may start jobs and add entries itself.
  std::function<void()> onExit;
  Reactor::Handle killTimer;  // a finished job's process that does not end is killed
};

// A null `data` makes the manager create its own DbSchedulerData on `db`. ownData_ has to be
// initialised before scheduler_, whose initialiser dereferences it in that case.
JobManager::JobManager(JobView& view, Reactor& reactor, CStatsData& db,
                       const CStatInfoList& settings, JobEnvironment env, SchedulerData* data)
    : view_(view),
      reactor_(reactor),
      db_(db),
      settings_(settings),
      env_(std::move(env)),
      ownData_(data ? nullptr : std::make_unique<DbSchedulerData>(db)),
      scheduler_(data ? *data : *ownData_, settings) {
  DatabaseConnections().Register(this);
  // The accounts whose last job ended without its outcome kept say so.
  std::vector<CJobItem> rows;
  RunQuiet([&] { return LoadJobRows(db_, rows); });
  JobOutcome notKept;
  notKept.kept = false;
  for (const CJobItem& row : rows)
    if (row.result == kJobResultNotKept) failures_[row.account_id] = notKept;
  // Rows the last run held for this database: written now when the disk has room, else
  // retried. What did not read (logged) leaves the files.
  std::vector<std::string> refused;
  HeldJobRowsState held = ReadHeldJobRows(env_.heldRows, DatabaseNow(), db_.secretKey(), refused);
  for (const std::string& line : refused) WriteLog(line);
  pendingRows_ = std::move(held.rows);
  heldFor_ = std::move(held.database);
  heldSerial_ = held.serial;
  // heldSaved_ mirrors what the files hold. With nothing refused they already hold exactly these
  // rows, and the call below writes nothing.
  if (refused.empty()) heldSaved_ = pendingRows_;
  SaveHeldRows();
  if (pendingRows_.empty()) return;
  // Just the timer is started: no notice is set and no status goes to the view during
  // construction. EndRowTrouble therefore has to cope with a running timer and an empty notice.
  if (WriteHeldRows() > 0)
    rowRetry_ = reactor_.StartTimer(env_.schedulerPeriod, [this] { OnRowRetryTimer(); }, true);
}

JobManager::~JobManager() {
  DatabaseConnections().Unregister(this);
  // What the disk had no room for is written now when it has; the rest waits in the
  // file for the next start.
  WriteHeldRows();
  // Children still running are left to end on their own (their parent watch ends them
  // with us); the handles go before the reactor does.
  rowRetry_.Reset();
  for (auto& job : jobs_) {
    job->pipeWatch.Reset();
    job->exitWatch.Reset();
    job->writeWatch.Reset();
    job->killTimer.Reset();
    job->graceTimer.Reset();
  }
  for (Orphan& o : orphans_) {
    o.exitWatch.Reset();
    o.killTimer.Reset();
  }
}

// ---- lookups ----

int JobManager::FindRunningJob(pid_t pid) const {
  for (std::size_t i = 0; i < jobs_.size(); ++i)
    if (jobs_[i]->pid() == pid) return static_cast<int>(i);
  return -1;
}

int JobManager::FindRunningJobByAccount(std::int64_t accountId) const {
  for (std::size_t i = 0; i < jobs_.size(); ++i)
    if (jobs_[i]->accountId == accountId) return static_cast<int>(i);
  return -1;
}

bool JobManager::IsAccountRunning(std::int64_t accountId) const {
  return FindRunningJobByAccount(accountId) >= 0;
}

bool JobManager::IsLoginRunning(const std::string& loginKey) const {
  return std::any_of(jobs_.begin(), jobs_.end(),
                     [&](const auto& job) { return job->loginKey == loginKey; });
}

// The pointer survives a growing jobs_, which stores unique_ptrs, but not Retire of that job.
// Handlers call this again after anything that may have run other events.
CRunningJob* JobManager::Find(pid_t pid) {
  const int i = FindRunningJob(pid);
  return i < 0 ? nullptr : jobs_[static_cast<std::size_t>(i)].get();
}

// ---- line states ----

void JobManager::SetItemProgress(CProgramItem& line, int state) {
  line.SetDownloadState(state);
  view_.LineChanged(line);
}

// For a program with subacc 2 the first item's line and its direct sub-lines take the state,
// whether or not job.items lists them; otherwise the listed items do. Lines that Live no longer
// finds are passed over.
void JobManager::SetJobItemsState(const CRunningJob& job, int state) {
  if (job.items.empty()) return;
  const CItemDesc& first = job.items.front();
  if (first.program.subacc == 2) {
    CProgramItem* line = Live(first);
    if (!line) return;
    SetItemProgress(*line, state);
    for (CProgramItem& sub : line->subItems) SetItemProgress(sub, state);
    return;
  }
  for (const CItemDesc& item : job.items)
    if (CProgramItem* line = Live(item)) SetItemProgress(*line, state);
}

// Walks the row and its sub-lines at any depth with an explicit stack. A line without an engine,
// or one inactive or deleted, keeps its state, but its sub-lines are still visited.
void JobManager::ResetDownloadState(CProgramItem& row) {
  std::vector<CProgramItem*> todo{&row};
  while (!todo.empty()) {
    CProgramItem* line = todo.back();
    todo.pop_back();
    if (line->info.program.engine_id != 0 && LiveEntry(line->info)) {
      SetItemProgress(*line, kStateIdle);
      line->jobStart = 0;
    }
    for (CProgramItem& sub : line->subItems) todo.push_back(&sub);
  }
}

void JobManager::ProgressStep(CRunningJob& job, int done, int total) {
  // Both figures are cut to signed 16 bits and a total of 0 or less counts as 1, which keeps the
  // division valid. Step 2 of 3 gives 25 + 150 / 3 = 75; step 3 of 3 would give 100 and is held at
  // 99, so a running job does not look done.
  const int d = static_cast<std::int16_t>(done);
  int t = static_cast<std::int16_t>(total);
  if (t <= 0) t = 1;
  const int progress = std::clamp(kStateStarted + d * 75 / t, kStateStarted, 99);
  SetJobItemsState(job, progress);
}

void JobManager::ReloadAccount(std::int64_t accountId) {
  view_.ReloadAccount(accountId, GetSettingInt(settings_, 161, 1) != 0);
}

// ---- launcher ----

std::string JobManager::ErrorCpText(int err) {
  const platform::MemoryFigures mem = platform::ReadMemoryFigures().value_or(platform::MemoryFigures{});
  std::string text = "Error CP" + std::to_string(err) + "\r\n";
  text += "FPh=" + std::to_string(mem.availableMb) + "MB, ";
  text += "FPa=" + std::to_string(mem.swapFreeMb) + "MB, ";
  text += "FVi=" + std::to_string(mem.commitFreeMb) + "MB\r\n";
  // A process whose memory cannot be read still gets its line, just without the wss figure. This
  // process comes first with id 0, then the jobs with the system_id of their first item.
  auto line = [&](std::int64_t id, pid_t pid) {
    text += "P(" + std::to_string(id) + ") ";
    if (auto rss = platform::ReadProcessRssMb(pid)) text += "wss=" + std::to_string(*rss) + "MB";
    text += "\r\n";
  };
  line(0, ::getpid());
  for (const auto& job : jobs_)
    line(job->items.empty() ? 0 : job->items.front().program.system_id, job->pid());
  return text;
}

// The row comes by value, so the stored row changes and the job's own copy does not. With job_id 0
// there is no row to write to.
void JobManager::MarkJobRowFailed(CJobItem row) {
  if (row.job_id == 0) return;
  row.result = 1;
  row.endTime = NowMilliseconds();
  WriteJobRow(row, CJobItem::kResult | CJobItem::kEndTime);
}

// ---- job rows ----

int JobManager::RunQuiet(const std::function<bool()>& work) {
  // Returns 0 for success, the database's error code for a failure, and -1 when the work failed
  // without one. Callers go by the sign: a positive code is held and retried, a negative one is
  // taken as a row that is gone. The quiet flag returns to its former value, so calls can be
  // nested.
  const bool wasQuiet = db_.quiet();
  db_.SetQuiet(true);
  db_.ClearLastError();
  const bool ok = work();
  const int code = db_.lastErrorCode();
  db_.SetQuiet(wasQuiet);
  if (ok) return 0;
  return code != 0 ? code : -1;
}

// Writes go by way of pendingRows_, so a row the disk refuses is already held when the attempt
// fails. heldFor_ speaks for the whole map and is therefore set only while the map is empty.
void JobManager::WriteJobRow(const CJobItem& row, unsigned columns) {
  DropRowsOfAnotherDatabase();
  if (pendingRows_.empty()) heldFor_ = DatabaseNow();
  HoldJobRow(pendingRows_, row, columns);
  RetryPendingRows();
}

// Tries each held row even after one was refused, and returns the first positive code, or 0 when
// no row was refused with one. Codes 13, 0 and -1 for three rows keep the first, erase the other
// two, return 13 and set wroteOne.
int JobManager::WriteHeldRows(bool* wroteOne) {
  DropRowsOfAnotherDatabase();
  int failure = 0;
  bool wrote = false;
  for (auto it = pendingRows_.begin(); it != pendingRows_.end();) {
    const HeldJobRow& held = it->second;
    const int rc = RunQuiet([&] { return held.row.UpdateColumns(db_, held.columns); });
    if (rc > 0) {  // still no room
      if (failure == 0) failure = rc;
      ++it;
      continue;
    }
    wrote = wrote || rc == 0;
    it = pendingRows_.erase(it);  // written, or the row is gone
  }
  SaveHeldRows();
  if (wroteOne) *wroteOne = wrote;
  return failure;
}

void JobManager::RetryPendingRows() {
  if (pendingRows_.empty()) return;
  bool wrote = false;
  // When the held rows are merely gone, rc is 0 but nothing was written. That proves no free room,
  // so the notice stays as it is.
  const int rc = WriteHeldRows(&wrote);
  if (rc > 0) RowTrouble(rc);
  else if (wrote) EndRowTrouble();  // the disk has room again
}

// Cancel updates its row directly, past the map, and reports it here. With result and cancel time
// held and the cancel time just written, the result stays held; a row left without columns is
// erased.
void JobManager::Written(std::int64_t jobId, unsigned columns) {
  DropRowsOfAnotherDatabase();
  const auto it = pendingRows_.find(jobId);
  if (it == pendingRows_.end()) return;
  // What was held of these columns is older than what was just written.
  it->second.columns &= ~columns;
  if (it->second.columns == 0) pendingRows_.erase(it);
  SaveHeldRows();
}

// With both file names empty nothing is saved. heldSaved_ changes after a successful write only,
// so a failed one is tried again at the next call, under a higher serial.
void JobManager::SaveHeldRows() {
  if (env_.heldRows.file.empty() && env_.heldRows.spare.empty()) return;
  if (heldSaved_ == pendingRows_) return;
  if (WriteHeldJobRows(env_.heldRows, {pendingRows_, heldFor_, ++heldSerial_}, db_.secretKey()))
    heldSaved_ = pendingRows_;
}

std::string JobManager::DatabaseNow() const {
  return db_.IsOpen() ? DatabaseIdentity(db_.Folder() + "/stats.db") : std::string();
}

void JobManager::DropRowsOfAnotherDatabase() {
  // While no database is open (a replacement runs) nothing is decided.
  if (pendingRows_.empty() || !db_.IsOpen()) return;
  const std::string now = DatabaseNow();
  if (now == heldFor_) return;
  std::string jobs;
  for (const auto& [id, row] : pendingRows_) jobs += (jobs.empty() ? "" : ", ") + std::to_string(id);
  WriteLog("Held job rows of job " + jobs + " dropped: they were held for another database (file " + heldFor_ +
           "), not for stats.db now (file " + (now.empty() ? "not read" : now) + ")");
  // Held rows are keyed by job_id, and the same number in another database can belong to a
  // different job.
  pendingRows_.clear();
  SaveHeldRows();
}

void JobManager::OnRowRetryTimer() {
  // Not inside another writer's transaction (a box of it may run this loop).
  if (db_.InTransaction()) return;
  if (!pendingRows_.empty()) {
    RetryPendingRows();
    return;
  }
  // No row waits (a job that could not start): a row written and taken back tells
  // whether the disk has room again.
  const int rc = RunQuiet([&] {
    // The rollback runs whatever happened before it, so the trial leaves neither a row nor an open
    // transaction. With an empty [account] table the SELECT yields nothing to insert, and the
    // trial still counts as good.
    const bool written = db_.Execute("BEGIN IMMEDIATE") &&
                         db_.Execute("INSERT INTO [job](account_id,startTime,result,retry) "
                                     "SELECT accitem_id,0,2,0 FROM [account] LIMIT 1");
    db_.RollbackIfActive();
    return written;
  });
  if (rc == 0) EndRowTrouble();
}

std::string JobManager::RowTroubleText(int code) const {
  return IsDiskFullError(code) ? DiskFullText(db_.Folder()) : db_.ErrorCause(code);
}

// An episode lasts from the first refused row until EndRowTrouble. Its notice is the text of the
// first code; a later code, even a different one, just makes sure that the retry timer runs.
void JobManager::RowTrouble(int code) {
  if (!rowRetry_.active())
    rowRetry_ = reactor_.StartTimer(env_.schedulerPeriod, [this] { OnRowRetryTimer(); }, true);
  if (!rowTrouble_.empty()) return;  // said once an episode
  rowTrouble_ = RowTroubleText(code);
  troubleLogged_ = WriteLog(rowTrouble_);
  UpdateJobStatus();
}

void JobManager::EndRowTrouble() {
  // Stopped before the notice is looked at, because the constructor can start this timer without
  // setting a notice.
  rowRetry_.Reset();
  if (rowTrouble_.empty()) return;
  // The log had no room for it then: it gets the line now.
  if (!troubleLogged_) WriteLog(rowTrouble_);
  rowTrouble_.clear();
  UpdateJobStatus();
}

// Returns 0 once the child runs and -1 otherwise. The order matters: the [job] row is committed
// first, then come the pipes, the child and its first messages, and last the watches and the entry
// in jobs_. A failure after the commit has to mark the row failed, since result 2 reads as a job
// still running.
int JobManager::StartJob(CProgramItem& line, bool manual, bool open, bool log) {
  const bool logRun = log || (!open && env_.shiftHeldAtStart);
  if (!open) ResetDownloadState(line);
  const CItemDesc& e = line.info;
  if (!open && line.IsTopLevelProgram()) platform::DeleteJobFiles(e.account.account_id, env_.dataDir);

  if (!open) failures_.erase(e.account.account_id);
  auto job = std::make_unique<CRunningJob>();
  job->accountId = e.account.account_id;
  const bool ctrl = env_.ctrlHeld && env_.ctrlHeld();
  // The two sides are equal without Ctrl for a program other than 1, and with Ctrl for program 1:
  // then the download window is used at once. In the other cases, and for a download, the
  // program's "@@chr" parameter decides.
  if (open && ctrl == (e.program.system_id == 1)) {
    job->engineKind = kDownloadWindowJob;
  } else {
    job->engineKind = db_.GetSysParam(e.program.system_id, "@@chr") == "1" ? kDownloadWindowJob
                                                                          : kHelperJob;
  }
  job->manual = manual;
  job->open = open;
  job->currency = e.program.currency;
  job->loginKey = scheduler_.GetLoginKey(line);
  job->name = e.account.aname;

  // The job row exists before the child starts: the account's old row is replaced.
  job->jobRow.account_id = e.account.account_id;
  job->jobRow.startTime = NowMilliseconds();
  job->jobRow.result = 2;
  RetryPendingRows();
  // Delete and insert share one transaction: when the insert or the commit fails, the rollback
  // gives the account its old row back.
  const int rowCode = RunQuiet([&] {
    bool rowOk = db_.Execute("BEGIN IMMEDIATE");
    rowOk = rowOk && db_.Execute("DELETE FROM [job] WHERE  (account_id=" +
                                 std::to_string(e.account.account_id) + ")");
    rowOk = rowOk && job->jobRow.InsertWithId(db_);
    rowOk = rowOk && db_.Execute("COMMIT");
    if (!rowOk) db_.RollbackIfActive();
    return rowOk;
  });
  if (rowCode != 0) {
    // No job without its row: the line and the status bar say why, no box waits.
    failures_[e.account.account_id] = JobOutcome{kStateFailed, 0, RowTroubleText(rowCode), false};
    if (!open) {
      line.jobEnd = NowMilliseconds();
      SetItemProgress(line, kStateFailed);
    }
    RowTrouble(rowCode);
    return -1;
  }
  // The insert shows that the disk has room. While other rows still wait the notice stays, because
  // their own writes have not gone through.
  if (pendingRows_.empty()) EndRowTrouble();

  // The latest of the program's sdate, those of the lines above it and the account's uactivedate
  // wins. With 45000, a parent's 45100 and 45050 the first day is 45100.
  int firstDay = e.program.sdate;
  for (const CProgramItem* p = line.parent; p; p = p->parent)
    firstDay = std::max(firstDay, p->info.program.sdate);
  firstDay = std::max(firstDay, e.account.uactivedate);
  job->firstDay = firstDay;

  if (!open) {
    // A sub-line may not be part of the first request and would otherwise show the times of an
    // earlier job until its turn comes.
    std::vector<CProgramItem*> todo{&line};
    while (!todo.empty()) {
      CProgramItem* l = todo.back();
      todo.pop_back();
      l->jobStart = 0;
      l->jobEnd = 0;
      for (CProgramItem& sub : l->subItems) todo.push_back(&sub);
    }
  }

  platform::Pipe toChild, fromChild;
  if (int err = platform::MakePipe(toChild); err != 0) {
    ShowMessageBox({}, ErrorCpText(err), MB_OK);
    MarkJobRowFailed(job->jobRow);
    return -1;
  }
  if (int err = platform::MakePipe(fromChild); err != 0) {
    ShowMessageBox({}, ErrorCpText(err), MB_OK);
    MarkJobRowFailed(job->jobRow);
    return -1;
  }
  // Just this process's two ends become non-blocking: a full or empty pipe must not stall the
  // event loop, while the child gets ordinary blocking descriptors.
  platform::SetNonBlocking(toChild.write.get());
  platform::SetNonBlocking(fromChild.read.get());

  platform::SpawnRequest request;
  if (job->engineKind == kDownloadWindowJob) {
    DownloadWindowArgs args;
    args.accountName = e.account.aname;
    args.accountId = e.account.account_id;
    args.log = logRun;
    args.open = open;
    args.groupFilter = scheduler_.groupFilter();
    request.argv = DownloadWindowCommandLine(env_.downloadWindowExe, args);
  } else {
    HelperArgs args;
    args.parentPid = static_cast<std::uint32_t>(::getpid());
    args.mode = (open ? HelperArgs::kOpenVisibly : 0) | (logRun ? HelperArgs::kLogRun : 0);
    args.firstDay = firstDay;
    args.systemId = static_cast<std::int32_t>(e.program.system_id);
    args.accountId = static_cast<std::int32_t>(e.account.account_id);
    request.argv = HelperCommandLine(env_.helperExe, args);
  }
  request.workDir = env_.dataDir;
  request.childRead = toChild.read.get();
  request.childWrite = fromChild.write.get();
  if (int err = platform::SpawnChild(request, job->process); err != 0) {
    ShowMessageBox({}, ErrorCpText(err), MB_OK);
    MarkJobRowFailed(job->jobRow);
    return -1;
  }
  // This process has to give up its copies of the child's ends. While it kept fromChild.write
  // open, pipe2 would not report its end after the child's exit; without toChild.read here, a
  // write to a dead child fails instead of filling the pipe.
  toChild.read.Reset();
  fromChild.write.Reset();
  job->pipe1 = std::move(toChild.write);
  job->pipe2 = std::move(fromChild.read);
  job->jobRow.pid = job->pid();

  if (job->engineKind == kDownloadWindowJob) {
    // The download window needs its parent's pid and the id of its [job] row before it can work
    // from that row. If either cannot be sent, the text shows the exit code in hex, followed by
    // (1) when the child had ended and (0) when no status was available.
    const bool sent = SendOnPipe1(*job, platform::FormatParentIdMessage(::getpid())) &&
                      SendOnPipe1(*job, platform::FormatJobIdMessage(job->jobRow.job_id));
    if (!sent) {
      const auto code = job->process.PollExit();
      const unsigned exitCode = static_cast<unsigned>(code.value_or(platform::kUnknownExitCode));
      const std::string text = e.account.aname + "\r\n#Error " + Hex(exitCode) + " (" +
                               (code ? "1" : "0") + ")\r\n";
      MarkJobRowFailed(job->jobRow);
      // Handed over instead of dropped, so that the exit watch can still reap the child. This
      // comes before the box, whose event loop may already see the exit.
      Adopt(std::move(job->process), std::move(job->pipe1), std::move(job->pipe2));
      ShowMessageBox({}, text, MB_OK);
      return -1;
    }
    if (!open) {
      line.jobStart = NowMilliseconds();
      SetItemProgress(line, kStateStarted);
    }
    job->items.push_back(e);
  } else {
    // Passing `open` twice makes a visible job leave the line states alone and take inactive rows
    // as well.
    SendJobToHelper(*job, line, open, open);
  }

  if (open) {
    // A visible job reports nothing and is not watched; its pipes stay open until it
    // ends. Its row is settled then as ended (result 0: opening the site is no download
    // and fails none), unless the child settled it or a later job replaced the row.
    if (Orphan* o = Adopt(std::move(job->process), std::move(job->pipe1), std::move(job->pipe2))) {
      o->onExit = [this, row = job->jobRow] {
        CJobItem stored;
        if (RunQuiet([&] { return stored.LoadById(db_, row.job_id); }) != 0 || stored.result != 2) return;
        CJobItem settled = row;
        settled.result = 0;
        settled.endTime = NowMilliseconds();
        WriteJobRow(settled, CJobItem::kResult | CJobItem::kEndTime);
      };
    }
    return 0;
  }
  // The callbacks carry the pid and not the job: one that runs after the job has left jobs_ finds
  // nothing and returns.
  const pid_t pid = job->pid();
  job->pipeWatch = reactor_.WatchReadable(job->pipe2.get(), [this, pid] { OnPipeReadable(pid); });
  job->exitWatch = reactor_.WatchReadable(job->process.pidfd(), [this, pid] { OnExited(pid); });
  jobs_.push_back(std::move(job));
  UpdateJobStatus();
  return 0;
}

// Fills job.items with the lines of one request and sends them on pipe1. The search begins at
// `start` and goes on through its later siblings, or the later account lines for a top line: rows
// with the same screen number join, others are passed over. From siblings with screens 3, 4 and 3
// the first and third can join one request; screen 0 is sent alone. False means that the request
// could not be sent.
bool JobManager::SendJobToHelper(CRunningJob& job, CProgramItem& start, bool keepStates,
                                 bool everyRow) {
  job.items.clear();
  const int group = start.info.program.screen;
  const std::int64_t now = NowMilliseconds();
  std::vector<CProgramItem*> rows;
  if (start.parent) {
    for (CProgramItem& sibling : start.parent->subItems) rows.push_back(&sibling);
  } else {
    rows = view_.AccountLines();
  }
  auto it = std::find(rows.begin(), rows.end(), &start);
  // A start line that the collected rows do not contain is sent by itself.
  if (it == rows.end()) {
    rows = {&start};
    it = rows.begin();
  }
  for (; it != rows.end(); ++it) {
    CProgramItem& row = **it;
    const CItemDesc& e = row.info;
    // everyRow lifts the test of the active flag and no other. A top-level line passes even when
    // it is marked deleted; an engine_id of 0 keeps any row out.
    const bool take = e.program.screen == group && (e.account.active != 0 || everyRow) &&
                      ((e.program.deleted == 0 && e.account.deleted == 0) || row.IsTopLevelProgram()) &&
                      e.program.engine_id != 0;
    if (take) {
      // A line's job starts once: its payouts phase (and a visible job) keep the start.
      if (!keepStates) row.jobStart = now;
      job.items.push_back(e);
      if (!keepStates) SetItemProgress(row, kStateStarted);
      // The sub-lines follow their line without the tests above. This order has to stay:
      // OnJobEnded pairs the result rows with job.items by index.
      if (row.LacksSubAccountValue() && e.program.subacc == 2) {
        for (CProgramItem& child : row.subItems) {
          if (!keepStates) child.jobStart = now;
          job.items.push_back(child.info);
        }
      }
    }
    // Ends the search after this row whether or not it was taken. Without it a request could run
    // on past a line that stands for a set of sub-accounts.
    if (row.LacksSubAccountValue() || group == 0) break;
  }
  HelperJobRequest request;
  request.items = job.items;
  request.payouts = job.payoutsPhase;
  return SendOnPipe1(job, EncodeHelperJobRequest(request));
}

// True means sent or queued, not yet read by the child. False means that pipe1 is closed, either
// before the call or because the write failed.
bool JobManager::SendOnPipe1(CRunningJob& job, const std::string& body) {
  if (!job.pipe1.valid()) return false;
  job.sendQueue.Push(body);
  if (job.sendQueue.Flush(job.pipe1.get()) != 0) {
    ClosePipe1(job);
    return false;
  }
  // What the pipe did not take stays in the queue, and FlushPipe1 goes on when there is room. One
  // watch serves all queued messages.
  if (!job.sendQueue.empty() && !job.writeWatch.active()) {
    const pid_t pid = job.pid();
    job.writeWatch = reactor_.WatchWritable(job.pipe1.get(), [this, pid] { FlushPipe1(pid); });
  }
  return true;
}

void JobManager::FlushPipe1(pid_t pid) {
  CRunningJob* job = Find(pid);
  if (!job || !job->pipe1.valid()) return;
  if (job->sendQueue.Flush(job->pipe1.get()) != 0) {
    ClosePipe1(*job);
  } else if (job->sendQueue.empty()) {
    // A pipe with room reports writable again and again, so the watch goes as soon as the queue is
    // empty; SendOnPipe1 sets a new one when needed.
    job->writeWatch.Reset();
  }
}

void JobManager::ClosePipe1(CRunningJob& job) {
  // The watch refers to the descriptor closed next, so it goes first.
  job.writeWatch.Reset();
  job.pipe1.Reset();
}

void JobManager::OpenOrDownloadNow(CProgramItem* focused, bool open) {
  if (!focused) return;
  CProgramItem& item = OwnerLine(*focused);
  const bool shift = env_.shiftHeld && env_.shiftHeld();
  // With Shift, opening shows the program's address in the browser: no job starts and no [job] row
  // changes, and with both parameters empty nothing happens. For a download the same key asks for
  // a logged run instead.
  if (open && shift) {
    std::string url = db_.GetSysParam(item.info.program.system_id, "adminurl");
    if (url.empty()) url = db_.GetSysParam(item.info.program.system_id, "aurl");
    if (!url.empty()) view_.OpenInBrowser(url);
    return;
  }
  // Every job replaces the account's [job] row, which a running download would read
  // as its cancel: neither a download nor a visible window starts while one runs.
  if (IsAccountRunning(item.info.account.account_id)) {
    ShowMessageRes(61206, kCaptionError, MB_ICONERROR);
    return;
  }
  if (open) {
    StartJob(item, true, true, false);
    return;
  }
  // A score of 0 or less ends the request without a message.
  if (GetDueScore(0, item, true) <= 0) return;
  StartJob(item, true, false, shift);
}

// ---- scheduler ----

std::int64_t JobManager::GetDueScore(std::int64_t now, const CProgramItem& line, bool checkLogin) {
  return scheduler_.GetDueScore(now, line, checkLogin, *this);
}

int JobManager::StartScheduledJob(CProgramItem& line) {
  // Kept for the time after StartJob, which can open a box; the line may have been replaced by
  // then, so it is looked up by this id.
  const std::int64_t id = line.info.account.accitem_id;
  const int rc = StartJob(line, false, false, false);
  if (rc != 0) {
    // One box per failed start: the line is marked failed and waits for its interval.
    if (CProgramItem* l = view_.FindLine(id)) {
      SetItemProgress(*l, kStateFailed);
      l->jobEnd = NowMilliseconds();
    }
  }
  return rc;
}

int JobManager::endingJobs() const {
  return static_cast<int>(
      std::count_if(orphans_.begin(), orphans_.end(), [](const Orphan& o) { return o.holdsSlot; }));
}

std::string JobManager::ProcessWords(pid_t pid) const {
  const std::string process = " (process " + std::to_string(pid) + ")";
  // Rounded up to whole seconds, so the text does not promise too little: a delay of 4500 ms gives
  // (4500 + 999) / 1000 = 5.
  const std::string within = std::to_string((env_.killDelay.count() + 999) / 1000) + " seconds";
  for (const auto& job : jobs_) {
    if (job->pid() != pid) continue;
    if (job->stopTime != 0) return "the download of " + job->name + process + ", stopped: it ends within " + within;
    return "the download of " + job->name + process + ", running";
  }
  for (const Orphan& o : orphans_)
    if (o.process.pid() == pid) return "a download that has finished and is ending" + process + ": it ends within " + within;
  return {};
}

std::string JobManager::RunningNames() const {
  std::string names;
  for (const auto& job : jobs_)
    if (job->stopTime == 0) names += (names.empty() ? "" : ", ") + job->name;
  return names;
}

std::string JobManager::HolderWords() const {
  std::string words;
  for (const auto& job : jobs_) words += (words.empty() ? "" : "\r\n") + ProcessWords(job->pid());
  return words;
}

void JobManager::RunScheduler() {
  if (schedulerHeld_) return;
  // Running jobs and finished ones whose process still ends both take a slot. With setting 102 at
  // 6, four running and two ending leave no room. Lines are fetched anew in each round, because a
  // start can change the list.
  while (static_cast<int>(jobs_.size()) + endingJobs() < GetSettingInt(settings_, 102, 6)) {
    const std::vector<CProgramItem*> lines = view_.AccountLines();
    CProgramItem* next = scheduler_.PickNextJob(lines, *this, NowMilliseconds());
    if (!next) return;
    // One failed start ends the round. A cause that hits all lines alike, such as a full disk,
    // would otherwise mark one after another as failed.
    if (StartScheduledJob(*next) != 0) return;
  }
}

void JobManager::StartDownloading(bool groupFilter, std::int64_t group) {
  scheduler_.SetGroupFilter(groupFilter, group);
  for (CProgramItem* line : view_.AccountLines()) {
    std::vector<CProgramItem*> todo{line};
    while (!todo.empty()) {
      CProgramItem* l = todo.back();
      todo.pop_back();
      // Without an end time a stopped line no longer has to wait for its interval.
      if (l->downloadState == kStateStopped) l->jobEnd = 0;
      for (CProgramItem& sub : l->subItems) todo.push_back(&sub);
    }
  }
  // Lifted here because ScheduleAfterJob lets the scheduler go on after a job only while the
  // hold-off is 0.
  scheduler_.SetHoldOff(0);
  RunScheduler();
  StartSchedulerTimer();
}

void JobManager::OnRefreshAll() {
  for (CProgramItem* line : view_.AccountLines()) {
    const CItemDesc& e = line->info;
    // An account whose job runs is passed over: a reset would wipe the progress its line shows
    // while the child goes on.
    if (!LiveEntry(e) || e.program.engine_id == 0 || IsAccountRunning(e.account.account_id))
      continue;
    ResetDownloadState(*line);
    line->jobEnd = 0;
  }
  StartDownloading(false);
}

void JobManager::StopAllJobs() {
  StopSchedulerTimer();
  // The pids are copied first, so that no iterator into jobs_ is held while Cancel runs.
  std::vector<pid_t> pids;
  for (const auto& job : jobs_) pids.push_back(job->pid());
  for (pid_t pid : pids)
    if (CRunningJob* job = Find(pid)) Cancel(*job);
}

void JobManager::StartSchedulerTimer() {
  if (schedulerTimer_.active()) return;
  schedulerTimer_ = reactor_.StartTimer(env_.schedulerPeriod, [this] { OnSchedulerTimer(); }, true);
}

void JobManager::StopSchedulerTimer() { schedulerTimer_.Reset(); }

void JobManager::OnSchedulerTimer() {
  const std::int64_t offset = env_.sleepOffset ? env_.sleepOffset() : SleepOffsetMs();
  if (scheduler_.Tick(NowMilliseconds() / 1000, offset)) RunScheduler();
}

void JobManager::OnStartupLoaded(std::span<const std::int64_t> accountIds) {
  scheduler_.AppendLoaded(accountIds);
}

// ---- stop and kill ----

bool JobManager::CancelAccount(std::int64_t accountId) {
  const int i = FindRunningJobByAccount(accountId);
  if (i < 0) return false;
  Cancel(*jobs_[static_cast<std::size_t>(i)]);
  return true;
}

void JobManager::Cancel(CRunningJob& job) {
  CJobItem row;
  // The child may have changed its row since the start, so the stored one is taken as the base for
  // the update. If it cannot be read, the copy in memory serves.
  if (RunQuiet([&] { return row.LoadById(db_, job.jobRow.job_id); }) == 0) job.jobRow = row;
  // stopTime and cancelTime count seconds; startTime and endTime of the same row count
  // milliseconds.
  const std::int64_t now = NowMilliseconds() / 1000;
  job.stopTime = now;
  job.jobRow.cancelTime = now;
  unsigned columns = CJobItem::kCancelTime;
  if (job.engineKind == kHelperJob) {
    // The main program completes a helper's row: settled as stopped now, so that no
    // later failure leaves it running; the job's end writes it again.
    job.jobRow.result = 1;
    job.jobRow.endTime = NowMilliseconds();
    columns |= CJobItem::kResult | CJobItem::kEndTime;
  }
  RetryPendingRows();
  // A positive code holds the stop for later, 0 clears older held values of these columns, and a
  // negative one leaves nothing to write.
  const int rc = RunQuiet([&] { return job.jobRow.Update(db_); });
  if (rc > 0) WriteJobRow(job.jobRow, columns);  // held for later
  else if (rc == 0) Written(job.jobRow.job_id, columns);
  // A download window reads its stop from the row: one that cannot be written is sent
  // as the signal both engines also take for a stop.
  if (job.engineKind == kHelperJob || rc > 0) {
    if (job.engineKind == kHelperJob) ClosePipe1(job);
    if (!job.exited) job.process.Signal(SIGTERM);
  }
  // The delay counts from the first stop; asking again while the timer runs does not extend it.
  if (!job.killTimer.active() && !job.exited) {
    const pid_t pid = job.pid();
    job.killTimer = reactor_.StartTimer(env_.killDelay, [this, pid] { OnKillTimer(pid); });
  }
}

void JobManager::Kill(CRunningJob& job) {
  // The child leads its own process group; browsers it started go with it. The group
  // cannot be reused before we reap the child.
  job.process.Signal(SIGKILL);
  ::kill(-job.pid(), SIGKILL);
}

void JobManager::OnKillTimer(pid_t pid) {
  CRunningJob* job = Find(pid);
  // The kill does not end the job here: it stays in jobs_ until its exit and the end of its pipe
  // are seen. `killed` later lets WriteDeathPage tell this kill from another SIGKILL.
  if (!job || job->exited || job->killed) return;
  Kill(*job);
  job->killed = true;
  const auto path = platform::GetJobLogPath(platform::kJobSnapshot, job->accountId, env_.dataDir);
  if (!path.empty()) platform::WriteJobFile(path, std::string(kMhtHeader) + "terminated");
}

// True when nothing runs and the window may close at once. Otherwise closeRequested_ makes
// OnJobFinished close it when the last job has left jobs_.
bool JobManager::RequestClose() {
  closeRequested_ = true;
  StopAllJobs();
  return jobs_.empty();
}

void JobManager::KillAllJobs() {
  for (auto& job : jobs_) {
    if (job->exited || job->killed) continue;
    Kill(*job);
    job->killed = true;
  }
  for (Orphan& o : orphans_) {
    if (!o.holdsSlot) continue;  // a window the user opened stays
    o.process.Signal(SIGKILL);
    ::kill(-o.process.pid(), SIGKILL);
  }
}

// ---- sources ----

void JobManager::OnPipeReadable(pid_t pid) {
  CRunningJob* job = Find(pid);
  if (!job || !job->pipe2.valid()) return;
  // While this count is above 0, an exit of the process is just noted in `recheck`, because a
  // handler's box can run the reactor and re-enter this code. Each increase needs its Leave,
  // unless the job is gone by then.
  ++job->handling;
  std::string log;
  const platform::PipeStatus status = platform::PumpPipe(job->pipe2.get(), job->framer, log);
  // One read can bring several messages. The job is looked up before each, since a box opened for
  // the one before may have let it finish and be removed.
  for (;;) {
    job = Find(pid);
    if (!job) return;
    std::string body;
    if (!job->framer.Next(body)) break;
    if (job->finalReport) continue;  // nothing counts after the final report
    HandleMessage(pid, body);
  }
  // The end of the pipe comes after the messages already read, so a result written just before the
  // exit still counts.
  if (status != platform::PipeStatus::kOpen) EndPipe(pid, status, log);
  Leave(pid);
}

void JobManager::Leave(pid_t pid) {
  CRunningJob* job = Find(pid);
  // The count drops inside this condition, so the order of its tests matters: the outermost
  // handler alone brings it to 0, and it goes on only if something was noted meanwhile.
  if (!job || --job->handling > 0 || !job->recheck) return;
  // What happened to the process while a handler of the job had a box open.
  job->recheck = false;
  // The exit came while the pipe was still open, so the child's last words are read first. A
  // running grace timer shows that this has been done already.
  if (job->exited && !job->pipeEnded && !job->graceTimer.active()) {
    DrainAfterExit(pid);
  } else {
    CheckEnded(pid);
  }
}

// Reached from the readable pipe or from the grace timer; pipeEnded lets the later one pass
// without effect. Setting `recheck` here makes the closing Leave go on to CheckEnded.
void JobManager::EndPipe(pid_t pid, platform::PipeStatus status, const std::string& log) {
  CRunningJob* job = Find(pid);
  if (!job || job->pipeEnded) return;
  ++job->handling;
  job->pipeWatch.Reset();
  job->graceTimer.Reset();
  job->pipe2.Reset();
  job->pipeEnded = true;
  job->recheck = true;
  if (status == platform::PipeStatus::kFailed) {
    // A broken stream cannot be read on; a child still writing into it is stopped.
    if (!job->exited) Kill(*job);
    if (job->awaitingBlock) {
      job->awaitingBlock = false;
      ShowMessage("TD:\r\n" + log, kCaptionError, MB_ICONERROR);
    }
  }
  Leave(pid);
}

void JobManager::OnExited(pid_t pid) {
  CRunningJob* job = Find(pid);
  if (!job) return;
  // A pidfd stays readable once its process has ended, so a watch left in place would fire without
  // pause.
  job->exitWatch.Reset();
  job->exited = true;
  job->killTimer.Reset();
  if (job->handling > 0) {
    // A handler of this job is inside a box: it picks the exit up when it is done.
    job->recheck = true;
    return;
  }
  DrainAfterExit(pid);
}

void JobManager::DrainAfterExit(pid_t pid) {
  CRunningJob* job = Find(pid);
  if (!job) return;
  if (!job->pipeEnded) {
    OnPipeReadable(pid);  // what the child wrote before it ended comes first
    job = Find(pid);
    if (!job) return;
    if (!job->pipeEnded) {
      // A descendant still holds the write end: give it a moment, then stop waiting.
      job->graceTimer = reactor_.StartTimer(env_.exitGrace, [this, pid] {
        EndPipe(pid, platform::PipeStatus::kEnded, {});
      });
      return;
    }
  }
  CheckEnded(pid);
}

void JobManager::CheckEnded(pid_t pid) {
  CRunningJob* job = Find(pid);
  // This is the way out for a child that ended without a final report. Exit and pipe end may come
  // in either order, and the later one gets past this test. With finalReport set OnJobFinished is
  // already posted, and deathHandled keeps the handling to one pass.
  if (!job || !job->exited || !job->pipeEnded || job->finalReport || job->deathHandled) return;
  if (job->handling > 0) {
    job->recheck = true;
    return;
  }
  job->deathHandled = true;
  WriteDeathPage(*job);
  // A stopped job's words are the stop's, not the "#PEC" of a child that died (its
  // snapshot keeps that).
  if (job->stopTime != 0) job->resultText.clear();
  if (job->engineKind == kDownloadWindowJob) {
    // The child could not write its end into the job row: the failure is kept there.
    CJobItem row;
    if (RunQuiet([&] { return row.LoadById(db_, job->jobRow.job_id); }) != 0) row = job->jobRow;
    MarkJobRowFailed(row);
  }
  OnJobEnded(pid, nullptr);
}

void JobManager::WriteDeathPage(CRunningJob& job) {
  const std::optional<int> status = job.process.PollExit();
  // Used while no exit status can be had, which gives "#PEC 0xddee (0)". An exit with 139 gives
  // "#PEC 0x8b (1)". Our own kill, seen as 128 + SIGKILL, is shown as 0xffffffff; the same status
  // without our kill keeps its number.
  unsigned code = 0xDDEE;
  if (status) {
    code = (job.killed && *status == 128 + SIGKILL) ? 0xFFFFFFFFu : static_cast<unsigned>(*status);
  }
  const std::int64_t accountId = job.items.empty() ? job.accountId : job.items.front().account.account_id;
  const auto dump = platform::GetJobLogPath(platform::kJobCrashDump, accountId, env_.dataDir);
  std::error_code ec;
  const bool haveDump = !dump.empty() && std::filesystem::exists(dump, ec);
  job.resultText = "#PEC 0x" + Hex(code) + " (" + (status ? "1" : "0") + ")";
  std::string text = job.resultText + "\r\n" +
                     (haveDump ? dump.string() : std::string("no DMP")) + "\r\n";
  std::string jobLog;
  const auto logPath = platform::GetJobLogPath(platform::kJobLog, accountId, env_.dataDir);
  // The page is written even without a readable job log; "***" then stands in its place.
  if (logPath.empty() || ReadFileToString(jobLog, logPath.string()) != 0) jobLog = "***";
  const auto page = platform::GetJobLogPath(platform::kJobSnapshot, accountId, env_.dataDir);
  if (!page.empty()) platform::WriteJobFile(page, std::string(kMhtHeader) + text + jobLog);
}

// ---- reports ----

void JobManager::HandleMessage(pid_t pid, const std::string& body) {
  CRunningJob* job = Find(pid);
  if (!job) return;
  std::string error;
  if (job->engineKind == kDownloadWindowJob) {
    const auto report = platform::ParseDownloadWindowReport(body, error);
    if (!report) return;  // an unreadable report is dropped
    if (const auto* progress = std::get_if<platform::ProgressMessage>(&*report)) {
      OnProgressMessage(pid, *progress);
    } else {
      OnResultMessage(pid, std::get<platform::ResultMessage>(*report));
    }
    return;
  }
  // A helper first sends a notice that its result follows, and the next body is that block, not
  // another notice. The flag has to fall before OnJobEnded, which can send the next request and so
  // bring new notices.
  if (job->awaitingBlock) {
    job->awaitingBlock = false;
    OnJobEnded(pid, &body);
    return;
  }
  const auto notice = platform::ParseHelperNotice(body, error);
  if (!notice) return;
  if (const auto* progress = std::get_if<platform::HelperProgress>(&*notice)) {
    int total = static_cast<std::int16_t>(progress->total);
    // A negative total asks for a reload of the account's lines first; its amount is still the
    // total. Step 1 of -4 reloads and then shows 25 + 75 / 4 = 43.
    if (total < 0) {
      ReloadAccount(job->accountId);
      job = Find(pid);
      if (!job) return;
      total = -total;
    }
    ProgressStep(*job, progress->done, total);
  } else {
    job->awaitingBlock = true;
  }
}

CProgramItem* JobManager::ItemForReport(const CRunningJob& job, std::int64_t accitemId) {
  // Ids are looked for below the job's own account line only, so an id from another account finds
  // nothing.
  CProgramItem* owner = view_.FindLine(job.accountId);
  if (!owner) return nullptr;
  return FindItemInTree(*owner, accitemId);
}

void JobManager::OnProgressMessage(pid_t pid, const platform::ProgressMessage& message) {
  CRunningJob* job = Find(pid);
  if (!job) return;
  if (message.reload) {
    ReloadAccount(job->accountId);
    job = Find(pid);
    if (!job) return;
  }
  std::vector<CItemDesc> items;
  for (std::int64_t id : message.accitemIds) {
    if (CProgramItem* line = ItemForReport(*job, id)) items.push_back(line->info);
  }
  // The lines named by the message replace the job's items: they take the progress, and later
  // steps treat the first of them as the line at work. With no known line the progress is shown
  // nowhere.
  job->items = std::move(items);
  ProgressStep(*job, message.done, message.total);
}

void JobManager::OnResultMessage(pid_t pid, const platform::ResultMessage& message) {
  CRunningJob* job = Find(pid);
  if (!job) return;
  // Items and rows stay paired per entry; an entry that names no line goes with its row.
  struct Entry {
    CItemDesc item;
    std::optional<CStatRow> row;
  };
  std::vector<Entry> entries;
  for (const platform::ResultEntry& r : message.entries) {
    CProgramItem* line = ItemForReport(*job, r.accitemId);
    if (!line) {
      WriteLog("Job report names an unknown account item " + std::to_string(r.accitemId));
      continue;
    }
    Entry entry{line->info, std::nullopt};
    if (r.row) entry.row = ToStatRow(r.accitemId, *r.row);
    entries.push_back(std::move(entry));
  }
  job->items.clear();
  for (const Entry& entry : entries) job->items.push_back(entry.item);
  if (!message.entries.empty() && message.entries.front().accitemId == job->accountId) {
    view_.RefreshAccountStats(job->accountId);
    job = Find(pid);
    if (!job) return;
  }

  const bool hasRows = std::any_of(entries.begin(), entries.end(),
                                   [](const Entry& entry) { return entry.row.has_value(); });
  CProgramItem* first = job->items.empty() ? nullptr : Live(job->items.front());
  // Codes 0 and 1 are good ends and others are failures, with kStopCode shown as stopped. The job
  // ends here only if its first item is a top-level line; a failed sub-line gets its state, and
  // further messages may follow.
  if (message.code != 0 && message.code != 1) {
    job->resultCode = message.code;
    SetJobItemsState(*job, message.code == kStopCode ? kStateStopped : kStateFailed);
    first = job->items.empty() ? nullptr : Live(job->items.front());
    if (first && first->IsTopLevelProgram()) PostFinished(*job);
    return;
  }
  // Without rows, a message on a top-level line is the last of a successful job, and its state
  // comes from the summary gathered so far. On a sub-line the code tells: 1 with new data, 0
  // without.
  if (!hasRows) {
    if (first && first->IsTopLevelProgram()) {
      SetJobItemsState(*job, job->summary.totalAmt > 0 ? kStateDoneWithData : kStateDone);
      PostFinished(*job);
    } else {
      SetJobItemsState(*job, message.code == 1 ? kStateDoneWithData : kStateDone);
    }
    return;
  }
  // Rows feed the summary and the line states but do not finish the job; that takes another
  // message or the end of the child.
  bool anyPositive = false;
  for (const Entry& entry : entries) {
    if (!entry.row) continue;
    CProgramItem* line = Live(entry.item);
    if (!line) continue;
    if (Counts(*line))
      job->summary.Add(*entry.row, kAllCounters, false, job->currency, line->info.program.currency);
    const bool positive = entry.row->totalAmt > 0;
    if (positive) {
      job->newData = true;
      anyPositive = true;
    }
    SetItemProgress(*line, positive ? kStateDoneWithData : kStateDone);
  }
  // A line lacking a sub-account value stands for the rows together: one positive row is enough to
  // show new data, whatever state its own row gave it above.
  first = job->items.empty() ? nullptr : Live(job->items.front());
  if (first && first->LacksSubAccountValue())
    SetItemProgress(*first, anyPositive ? kStateDoneWithData : kStateDone);
}

void JobManager::PostFinished(CRunningJob& job) {
  // Set at once, so that later messages and the child's exit no longer count. The removal itself
  // is posted, because callers still use the job after this call and OnJobFinished destroys it.
  job.finalReport = true;
  const pid_t pid = job.pid();
  reactor_.CallAfter([this, pid] { OnJobFinished(pid); });
}

// The code is used directly as the state of the job's lines and of the lines above the first one.
// A caller holding kHelperJobDone has to turn it into a line state before.
void JobManager::FinishWithCode(CRunningJob& job, int code) {
  SetJobItemsState(job, code);
  CProgramItem* first = job.items.empty() ? nullptr : Live(job.items.front());
  if (first)
    for (CProgramItem* p = first->parent; p; p = p->parent) SetItemProgress(*p, code);
  PostFinished(job);
  if (job.payoutsPhase && first) view_.RefreshAccountStats(first->info.account.accitem_id);
}

// Takes a helper's result block, or null for a child of either kind that ended without a final
// report. A helper job passes here once for each part: a good block leads to the next request, to
// the payouts phase or to the end, while other codes finish the job.
void JobManager::OnJobEnded(pid_t pid, const std::string* block) {
  CRunningJob* job = Find(pid);
  if (!job) return;
  HelperJobResult result;
  // A child that ended without its report after the user's stop (killed after the
  // kill delay, or ended while its browser started) is a stopped job.
  int code = job->stopTime != 0 ? kStateStopped : kStateNoReport;
  if (block) {
    job->helperEnded = true;
    if (DecodeHelperJobResult(*block, result)) {
      code = result.code;
    } else {
      // An undecodable block leaves `code` at its starting value, so the job does not count as
      // done. The text lists the bytes in hex, 16 to a row, and Yes copies it to the clipboard.
      const CItemDesc* first = job->items.empty() ? nullptr : &job->items.front();
      std::string text = (first ? first->program.sname : std::string()) + ": sid=" +
                         std::to_string(first ? static_cast<std::int32_t>(first->program.system_id) : 0) +
                         ", l=" + std::to_string(block->size());
      for (std::size_t i = 0; i < block->size(); ++i) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "%02x,", static_cast<unsigned char>((*block)[i]));
        if (i % 16 == 0) text += "\r\n";
        text += byte;
      }
      if (ShowMessage(text, kCaptionError, MB_YESNO | MB_ICONERROR) == IDYES)
        GetMessageBoxService().CopyToClipboard(text);
      job = Find(pid);
      if (!job) return;
    }
  }

  CProgramItem* first = job->items.empty() ? nullptr : Live(job->items.front());
  if (!first) {
    // The lines are gone (the list was reloaded): the job ends with its code.
    FinishWithCode(*job, code == kHelperJobDone ? kStateDone : code);
    return;
  }

  if (code == kHelperJobDone && job->payoutsPhase) {
    ClosePipe1(*job);
    PostFinished(*job);
    SetJobItemsState(*job, job->newData ? kStateDoneWithData : kStateDone);
    first = Live(job->items.front());
    if (!first) return;
    first->jobEnd = NowMilliseconds();  // the job ends with its payouts, not with its statistics
    const CItemDesc e = first->info;
    // payoutSum was noted just before the payouts request, so the difference is what came in
    // since: 250 before and 300 now make 50.
    const std::int64_t newPayouts = GetPayoutTotal(db_, e.account.account_id) - job->payoutSum;
    const int popups = GetSettingInt(settings_, 114, 1);
    // The notice needs a changed total, the account's "##notify" at 0, and settings 114 and 148
    // both non-zero. Setting 148 falls back to the value of 114 when it is not set.
    if (newPayouts != 0 && db_.GetAccParamInt64("##notify", 0, e.account.accitem_id) == 0 &&
        popups != 0 && GetSettingInt(settings_, 148, popups) != 0) {
      view_.NotifyNewPayment(*first, newPayouts);
    }
    view_.RefreshAccountStats(e.account.accitem_id);
    return;
  }

  if (code != kHelperJobDone) {
    job->resultCode = code;
    FinishWithCode(*job, code);
    return;
  }

  // A part of the job is done: record its rows, then the next request or the end.
  CProgramItem* next = FindDownloadableChild(*first, false, nullptr);
  // Id and program are kept as plain numbers, since the calls below can replace the lines; the
  // next line is found again by its id before it is used.
  const std::int64_t nextId = next ? next->info.account.accitem_id : 0;
  const std::int64_t nextSystem = next ? next->info.program.system_id : 0;
  const bool lacks = first->LacksSubAccountValue();
  const bool hasSubValue = !first->info.account.subVal.empty();
  const bool ordinary = !hasSubValue && !lacks;
  bool anyPositive = false;
  int lastState = kStateDone;
  // A head line sent alone is judged by what follows: half done while a sub-line is still to come,
  // done otherwise. Its result rows are not looked at.
  if ((first->IsTopLevelProgram() || lacks) && job->items.size() < 2) {
    SetJobItemsState(*job, next ? kStateHelperPartDone : kStateDone);
  } else if (result.rows.size() < job->items.size()) {
    // Rows and items belong together by index, so with too few rows none is recorded and the job
    // ends as failed. Surplus rows would be ignored.
    const CProgramItem& owner = OwnerLine(*first);
    const std::string text = "Err $JDDC *" + owner.info.program.sname + "; " +
                             std::to_string(static_cast<std::int32_t>(first->info.program.system_id)) +
                             "," + std::to_string(job->items.size()) + "," +
                             std::to_string(result.rows.size());
    SetItemProgress(*first, kStateFailed);
    ClosePipe1(*job);
    PostFinished(*job);
    ShowMessage(text, kCaptionError, MB_ICONWARNING);
    return;
  } else {
    for (std::size_t i = 0; i < job->items.size(); ++i) {
      CProgramItem* line = Live(job->items[i]);
      // A line that has gone loses its row, but the index moves on, so the pairs after it stay
      // right.
      if (!line) continue;
      const CStatRow& row = result.rows[i];
      if (Counts(*line))
        job->summary.Add(row, kAllCounters, false, job->currency, line->info.program.currency);
      const bool positive = row.totalAmt > 0;
      if (positive) {
        job->newData = true;
        anyPositive = true;
      }
      lastState = positive ? kStateDoneWithData : kStateDone;
      SetItemProgress(*line, lastState);
    }
    first = Live(job->items.front());
    if (!first) return;
    if (lacks) SetItemProgress(*first, anyPositive ? kStateDoneWithData : kStateDone);
  }

  first = Live(job->items.front());
  if (!first) return;
  const bool sameProgram = nextId != 0 && nextSystem == first->info.program.system_id;
  // Entered when nothing follows, or when the next line has another system_id and the line just
  // done either has a sub-account value or lacks one. While more lines of the same program follow,
  // the parent's state is left alone.
  if (!(nextId != 0 && (ordinary || sameProgram))) {
    if (lacks && first->info.program.subacc == 1) SetJobItemsState(*job, kStateDone);
    if (hasSubValue && first->parent) {
      CProgramItem& parent = *first->parent;
      // A part that brought nothing does not hide what a sibling brought before: one sub-line with
      // new data still makes the parent show it.
      SetItemProgress(parent, !anyPositive && HasRowWithNewData(parent) ? kStateDoneWithData
                                                                         : lastState);
    }
  }

  if (job->stopTime != 0) {
    // Stopped while this part ran: no further request.
    FinishWithCode(*job, kStateStopped);
    return;
  }
  first = Live(job->items.front());
  if (!first) return;
  next = nextId != 0 ? view_.FindLine(nextId) : nullptr;
  if (next) {
    // The same child goes on with the next line. job.items is filled anew, while summary and
    // newData keep adding up over the parts.
    SendJobToHelper(*job, *next, false, false);
    return;
  }
  CProgramItem& owner = OwnerLine(*first);
  if (IsPaydownActive(db_, owner.info.program.system_id, owner.info.account.accitem_id)) {
    // Noted before the request is sent, so that the new payouts can be told apart afterwards. The
    // request keeps the line states, as the statistics are already finished.
    job->payoutSum = GetPayoutTotal(db_, owner.info.account.account_id);
    job->payoutsPhase = true;
    SendJobToHelper(*job, owner, true, false);
    return;
  }
  // The job's result is read from the owning account's line: it ends done even when the
  // last part was a sub-account below a sub-account program's line.
  CProgramItem& parentRow = first->parent ? *first->parent : owner;
  const std::int64_t ownerId = owner.info.account.account_id;
  const int endState = job->newData ? kStateDoneWithData : kStateDone;
  SetItemProgress(parentRow, endState);
  if (&parentRow != &owner) SetItemProgress(owner, endState);
  // No further request follows; closing the pipe lets the helper see that as end of file.
  ClosePipe1(*job);
  PostFinished(*job);
  view_.RefreshAccountStats(ownerId);
}

void JobManager::OnJobFinished(pid_t pid) {
  const int index = FindRunningJob(pid);
  if (index < 0) return;
  CRunningJob& job = *jobs_[static_cast<std::size_t>(index)];
  CProgramItem* first = job.items.empty() ? nullptr : Live(job.items.front());
  // Items may be empty or their lines gone after a reload; the account id then still leads to the
  // owning line, if the list has one.
  CProgramItem* owner = first ? &OwnerLine(*first) : view_.FindLine(job.accountId);
  const std::int64_t ownerId = owner ? owner->info.account.accitem_id : job.accountId;
  if (owner && owner->downloadState == kStateStopped) {
    // A stopped account waits for its interval like any other that ended.
    owner->jobEnd = NowMilliseconds();
  }
  if (owner && IsFailedState(owner->downloadState) && !job.open) {
    // A row still shown at work (the sub-row the job was on as it failed or was
    // stopped) takes the job's end: no download runs for it any more.
    std::vector<CProgramItem*> todo{owner};
    while (!todo.empty()) {
      CProgramItem* line = todo.back();
      todo.pop_back();
      if (line->downloadState >= kStateStarted && line->downloadState < kStateDone)
        SetItemProgress(*line, owner->downloadState);
      for (CProgramItem& sub : line->subItems) todo.push_back(&sub);
    }
  }
  // A helper's row is completed here; a download window writes its own, and one that
  // could not (its disk full) left it running: completed here too.
  CJobItem stored;
  if (job.engineKind == kHelperJob ||
      (RunQuiet([&] { return stored.LoadById(db_, job.jobRow.job_id); }) == 0 && stored.result == 2)) {
    // Both done states give result 0 and anything else 1. An owner that is no longer in the list
    // counts as failed.
    const int state = owner ? owner->downloadState : kStateFailed;
    job.jobRow.result = (state == kStateDone || state == kStateDoneWithData) ? 0 : 1;
    job.jobRow.endTime = NowMilliseconds();
    WriteJobRow(job.jobRow, CJobItem::kResult | CJobItem::kEndTime);
  }
  if (owner && IsFailedState(owner->downloadState) && !job.open) {
    JobOutcome outcome{owner->downloadState, job.resultCode, job.resultText};
    // A job without words of its own, such as a stopped one whose text CheckEnded cleared, is
    // described by the last line of its log.
    if (outcome.text.empty()) outcome.text = LastJobLogLine(job.accountId, env_.dataDir);
    // A helper answers only that its job failed: the code is the one its failure line names.
    if (job.engineKind == kHelperJob && outcome.state == kStateFailed) {
      if (const int code = DescribedFailureCode(outcome.text); code != 0) outcome.code = code;
    }
    WriteLog(owner->info.account.aname + " [" + std::to_string(ownerId) + "]: " + JobOutcomeText(outcome));
    failures_[ownerId] = std::move(outcome);
  }
  // Copied because the view calls below may let the job leave jobs_. The reference `job` is not
  // used from here on, and the index is searched again by pid.
  const bool manual = job.manual;
  const CStatRow summary = job.summary;
  view_.ResortAccountList();
  if (CProgramItem* o = view_.FindLine(ownerId)) view_.NotifyJobResult(*o, summary);

  const int again = FindRunningJob(pid);
  Orphan* ending = again >= 0 ? Retire(static_cast<std::size_t>(again)) : nullptr;
  UpdateJobStatus();

  // A job the user started by hand brings neither a retry nor a next start.
  if (!manual) {
    // The retry or the next start takes the job's slot once its process has ended.
    if (ending) {
      ending->onExit = [this, ownerId] { ScheduleAfterJob(ownerId); };
    } else {
      ScheduleAfterJob(ownerId);
    }
  }
  if (closeRequested_ && jobs_.empty()) view_.CloseWindow();
  const CProgramItem* o = view_.FindLine(ownerId);
  ProgramEvents().OnAccountDownloaded(ownerId, o ? o->downloadState : kStateFailed);
}

void JobManager::ScheduleAfterJob(std::int64_t ownerId) {
  // Asked again at this point, since the call may come long after the job, when its process has
  // ended.
  if (!schedulerArmed() || schedulerHeld_) return;
  CProgramItem* o = view_.FindLine(ownerId);
  // With setting 109 at 1 the first failure finds a count of 0 and is retried; the second finds 1
  // and goes to the scheduler, after which the count returns to 0. The increment stands last, so
  // it is reached only for a failed line that is not running. Stopped lines are not retried.
  if (o && o->downloadState == kStateFailed && !IsAccountRunning(ownerId) &&
      o->retryCount++ < GetSettingInt(settings_, 109, 1)) {
    StartScheduledJob(*o);
  } else if (scheduler_.holdOff() == 0) {
    RunScheduler();
    if (CProgramItem* l = view_.FindLine(ownerId)) l->retryCount = 0;
  }
}

// Null while the account downloads, so an old failure is not shown for the new run. The pointer
// leads into failures_ and holds until that entry is replaced or erased.
const JobOutcome* JobManager::LastFailure(std::int64_t accountId) const {
  if (IsAccountRunning(accountId)) return nullptr;
  const auto it = failures_.find(accountId);
  return it == failures_.end() ? nullptr : &it->second;
}

JobManager::Orphan* JobManager::Retire(std::size_t index) {
  // Taken out of jobs_ first, so the job no longer counts as running. Its watches and timers go
  // before the descriptors they refer to, and its pipes close when this function returns.
  std::unique_ptr<CRunningJob> job = std::move(jobs_[index]);
  jobs_.erase(jobs_.begin() + static_cast<std::ptrdiff_t>(index));
  job->pipeWatch.Reset();
  job->exitWatch.Reset();
  job->writeWatch.Reset();
  job->killTimer.Reset();
  job->graceTimer.Reset();
  if (job->exited || !job->process.valid()) {
    const pid_t pid = job->process.pid();
    // The profile folders go once the exit is confirmed, since a browser still running could be
    // using them. The pid is read before, as it names those folders.
    if (job->process.PollExit()) RemoveLeftProfiles(pid);
    return nullptr;
  }
  // The job is over but its process still ends (its browser closing): it keeps its
  // slot until it does, and is killed with its process group after the kill delay.
  Orphan* o = Adopt(std::move(job->process), platform::UniqueFd(), platform::UniqueFd());
  o->holdsSlot = true;
  const pid_t pid = o->process.pid();
  const std::uint64_t id = o->id;
  o->killTimer = reactor_.StartTimer(env_.killDelay, [this, pid, id] {
    for (Orphan& x : orphans_) {
      if (x.id != id) continue;
      x.process.Signal(SIGKILL);
      ::kill(-pid, SIGKILL);
    }
  });
  return o;
}

void JobManager::RemoveLeftProfiles(pid_t pid) {
  for (const std::filesystem::path& left : browser::RemoveJobProfiles(platform::JobFolder(env_.dataDir), pid))
    WriteLog(browser::LeftFolderText(left));
}

JobManager::Orphan* JobManager::Adopt(platform::ChildProcess process, platform::UniqueFd pipe1,
                                      platform::UniqueFd pipe2) {
  if (!process.valid()) return nullptr;
  Orphan& o = orphans_.emplace_back();
  o.id = nextOrphan_++;
  o.process = std::move(process);
  o.pipe1 = std::move(pipe1);
  o.pipe2 = std::move(pipe2);
  const std::uint64_t id = o.id;
  o.exitWatch = reactor_.WatchReadable(o.process.pidfd(), [this, id] {
    for (auto it = orphans_.begin(); it != orphans_.end(); ++it) {
      if (it->id != id) continue;
      it->exitWatch.Reset();
      it->killTimer.Reset();
      // Whatever is needed later is taken out before erase destroys the entry. onExit runs after
      // it, when endingJobs no longer counts this process and the freed slot can be used.
      const pid_t pid = it->process.pid();
      const bool reaped = it->process.PollExit().has_value();
      const std::function<void()> then = std::move(it->onExit);
      orphans_.erase(it);
      if (reaped) RemoveLeftProfiles(pid);
      if (then) then();
      UpdateJobStatus();  // what waited for the process (Backup Stats, Restore Stats) is offered again
      return;
    }
  });
  return &o;
}

void JobManager::UpdateJobStatus() {
  JobStatus status;
  const std::int64_t now = NowMilliseconds();
  // Account lines are counted here and not their sub-lines. A score of 0 already counts as due,
  // and the login check is left out.
  for (CProgramItem* line : view_.AccountLines()) {
    if (LiveEntry(line->info)) ++status.active;
    if (GetDueScore(now, *line, false) >= 0) ++status.due;
  }
  status.running = static_cast<int>(jobs_.size());
  status.notice = rowTrouble_;
  // A job without items adds an empty name, so the list keeps one entry for each running job.
  for (const auto& job : jobs_)
    status.runningNames.push_back(job->items.empty() ? std::string() : job->items.front().account.aname);
  view_.ShowJobStatus(status);
}
