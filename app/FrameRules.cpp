/*
 * Turns plain facts such as counts, sizes and stored settings into decisions for the main window,
 * and runs its database backups on a worker thread. Start launches RunBackupCopy, which opens a
 * connection, runs the copy and closes again; the callback then receives the error text. The
 * worker shares only the atomics running_ and cancel_ with the runner's other methods. Start and
 * ReleaseDatabase refuse each other, so a copy and a database replacement do not overlap.
 */
#include "app/FrameRules.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "app/LogFile.h"
#include "app/MessageBox.h"
#include "db/Backup.h"
#include "db/KeyProvider.h"
#include "db/StatInfo.h"
#include "db/StatsData.h"

namespace {

constexpr int kSettingAdultPrograms = 130;
constexpr int kTextAdultQuestion = 164;

}  // namespace

int BottomPageFromSetting(std::string_view text, int pageCount) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  int page = 0;
  // from_chars skips no blanks, hence the loop above, and stops at the first non-digit, so "2x"
  // gives 2. A number too large for an int sets ec and ends as page 0.
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), page);
  (void)ptr;
  if (ec != std::errc() || page < 1 || page >= pageCount) return 0;
  return page;
}

bool DecideAdultPrograms(CStatsData& db, CStatInfoList& settings) {
  if (GetSettingInt(settings, kSettingAdultPrograms, 0) != 0) return false;
  const int accounts = db.QueryInt(
      "SELECT  COUNT(*) FROM account WHERE system_id IN(SELECT system_id FROM system WHERE "
      "psystem_id=0)");
  int value = 1;
  if (accounts <= 0)
    value = ShowMessageRes(kTextAdultQuestion, kCaptionProgram, MB_YESNO | MB_ICONQUESTION) == IDYES ? 1 : 2;
  SetSettingInt64(settings, kSettingAdultPrograms, value);
  // Only this setting is stored: the list may hold changes of this run that are not
  // the user's to store yet.
  CStatInfoList decided;
  decided.Set(kSettingAdultPrograms, std::to_string(value));
  SaveStatInfoList(decided, db, "statinfo_id=130", true);
  return true;
}

BackupRunner::BackupRunner() { DatabaseConnections().Register(this); }

BackupRunner::~BackupRunner() {
  Stop();
  DatabaseConnections().Unregister(this);
}

std::string RunBackupCopy(const std::string& folder, const KeyProvider& keys, const BackupRunner::Copy& copy,
                          const BackupRetry& retry) {
  // The connection's own reports are kept: the copy's error says what failed.
  DeferredDatabaseUi reports;
  CStatsData db(DbErrorPolicy::Report, &reports);
  std::string error = db.Open(folder, keys);
  if (error.empty()) {
    try {
      copy(db, retry);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  // Closed before returning, because the worker clears running_ right after this call and
  // ReleaseDatabase then lets a replacement go on.
  db.Close();
  return error;
}

bool BackupRunner::Start(const std::string& folder, const KeyProvider& keys, Copy copy, Done done) {
  if (released_ || running_.load()) return false;
  // Assigning to a std::thread that is still joinable would terminate the program, so the ended
  // one is joined first.
  if (thread_.joinable()) thread_.join();  // the previous copy has ended
  cancel_.store(false);
  running_.store(true);
  FixedKeyProvider own(keys.DatabaseKey(), keys.DefinitionsKey(), keys.KeyFilePath());
  thread_ = std::thread([this, folder, own = std::move(own), copy = std::move(copy), done = std::move(done)] {
    BackupRetry retry;
    retry.cancel = &cancel_;
    const std::string error = RunBackupCopy(folder, own, copy, retry);
    // The connection is closed: a replacement may go on once the news is queued.
    running_.store(false);
    if (done && !cancel_.load()) done(error);
  });
  return true;
}

// The worker sees cancel_ through its retry and skips a callback it has not begun. One already
// begun is waited for by the join, so a callback must not wait for the thread that calls Stop.
void BackupRunner::Stop() {
  cancel_.store(true);
  if (thread_.joinable()) thread_.join();
  running_.store(false);
}

bool BackupRunner::ReleaseDatabase() {
  if (running_.load()) return false;
  released_ = true;
  return true;
}

// For failures A, A, B the log gets A and B, and only the first A is shown. A success clears
// lastLogged_ but not shown_, so a later A is logged again without a message.
bool SafeBackup::Report(const std::string& error) {
  if (error.empty()) {
    lastLogged_.clear();
    return true;
  }
  // The same failure every hour is logged once; it is shown once per run.
  if (error != lastLogged_) {
    WriteLog(error);
    lastLogged_ = error;
  }
  if (!shown_) {
    shown_ = true;
    ShowMessage(error, kCaptionError, MB_ICONERROR);
  }
  return false;
}

JobStatusDisplay JobStatusPresenter::Present(const JobStatus& status, std::int64_t nowSeconds,
                                             bool syncOn, std::int64_t lastSync,
                                             int intervalMinutes) {
  JobStatusDisplay d;
  d.gaugeRange = std::max(0, status.active);
  d.gaugePosition = std::clamp(status.active - status.due - status.running, 0, d.gaugeRange);
  if (status.running > 0) {
    d.showRunning = true;
    d.changed = !shown_;
    shown_ = true;
    for (std::size_t i = 0; i < status.runningNames.size(); ++i) {
      if (i) d.tip += "\r\n";
      d.tip += status.runningNames[i];
    }
    return d;
  }
  // Reached only with nothing running, so the sync is considered once, when the last job has
  // ended. With 30 minutes, 1800 seconds since the last one are not enough and 1801 are.
  if (shown_) {
    shown_ = false;
    d.changed = true;
    d.startSync = syncOn && (lastSync == 0 ||
                             nowSeconds - lastSync > static_cast<std::int64_t>(intervalMinutes) * 60);
  }
  return d;
}

int StatusPaneWidth(bool hasText, int textWidth) { return hasText ? textWidth + 12 : 0; }

// After a veto it has to be called again once the jobs have ended. prepared_ is set before
// prepare() runs, so a nested close does not repeat the preparation.
bool CloseFlow::OnClose(bool canVeto) {
  if (!prepared_) {
    prepared_ = true;
    steps_.prepare();
  }
  if (!steps_.jobsRunning()) {
    waiting_ = false;
    return true;
  }
  if (canVeto) {
    waiting_ = true;
    return false;
  }
  steps_.killJobs();
  waiting_ = false;
  return true;
}

FrameSize FirstFrameSize(int screenWidth, int screenHeight) {
  const int width = std::max(640, screenWidth * 64 / 100);
  const int height = std::max(420, screenHeight * 66 / 100);
  return {std::min(width, std::max(screenWidth, 1)), std::min(height, std::max(screenHeight, 1))};
}

int DefaultBottomPaneHeight(int windowHeight, int minHeight) { return std::max(minHeight, windowHeight / 3); }

std::vector<int> DefaultBarRows(const std::vector<int>& widths, int available) {
  std::vector<int> rows;
  int row = 0, used = 0;
  for (int width : widths) {
    // Widths 300, 300 and 500 with 700 available give rows 0, 0 and 1. Testing used keeps an
    // overwide bar from leaving an empty row before it.
    if (used > 0 && used + width > available) {
      ++row;
      used = 0;
    }
    rows.push_back(row);
    used += width;
  }
  return rows;
}

PixelSize ScaleForDpi(PixelSize size, int dpi) {
  if (dpi >= 192) return {size.width * 2, size.height * 2};
  if (dpi >= 144) return {size.width * 3 / 2, size.height * 3 / 2};
  return size;
}
