#pragma once
// Which account downloads next. The scheduler serves the explicit queue first (the
// start-up order, "Add Program"), then the account whose download is most overdue:
// never-downloaded accounts first, then the one whose last job ended longest ago. It
// never picks an account that already runs, or one that would log in with the login of
// a running job (the login key). Scores are 64-bit, so they stay positive after 2038.
//
// It works on the account list's lines (CProgramItem trees, main accounts at the top)
// and reads parameters through SchedulerData; the caller supplies the time, so tests
// run it against a fake clock and a fake item model.
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "db/ProgramItems.h"

class CStatInfoList;
class CStatsData;

// Account and program parameters and group memberships the scheduler reads.
class SchedulerData {
 public:
  virtual ~SchedulerData() = default;
  virtual std::string SysParam(std::int64_t systemId, std::string_view name) = 0;
  virtual std::string AccParam(std::string_view name, std::int64_t accitemId) = 0;
  virtual bool IsGroupMember(std::int64_t groupId, std::int64_t accitemId) = 0;
};

// SchedulerData on a connection of the UI thread.
class DbSchedulerData : public SchedulerData {
 public:
  explicit DbSchedulerData(CStatsData& db) : db_(db) {}
  std::string SysParam(std::int64_t systemId, std::string_view name) override;
  std::string AccParam(std::string_view name, std::int64_t accitemId) override;
  bool IsGroupMember(std::int64_t groupId, std::int64_t accitemId) override;

 private:
  CStatsData& db_;
};

// What the scheduler needs to know of the running jobs.
class RunningJobsInfo {
 public:
  virtual ~RunningJobsInfo() = default;
  virtual bool IsAccountRunning(std::int64_t accountId) const = 0;
  virtual bool IsLoginRunning(const std::string& loginKey) const = 0;
};

// Scores: below 0 not downloadable now; 1 for a check without time; kNeverDownloaded
// for an account without a last end; else kNeverDownloaded - 1 - jobEnd / 1000.
inline constexpr std::int64_t kNeverDownloaded = std::numeric_limits<std::int64_t>::max();

// The host of a URL given with an explicit "scheme://": an IP address or a host without
// a dot whole, else its last two labels, lower-cased. Any other text is returned as it is.
std::string NormaliseLoginHost(std::string_view text);

// The top-level line above a line (the line itself at the top).
CProgramItem& OwnerLine(CProgramItem& line);

// The next line below `row` to download: among row's sub-lines (unless its program has
// subacc 2), leaving out `skip`, the first in state 0 (any state with everyRow) whose
// account is active and neither account nor program is deleted; when none and row is
// not top-level, the same one level up, skipping row. Null when none.
CProgramItem* FindDownloadableChild(CProgramItem& row, bool everyRow, const CProgramItem* skip);

class Scheduler {
 public:
  Scheduler(SchedulerData& data, const CStatInfoList& settings) : data_(data), settings_(settings) {}

  // The login key of a main line, cached per account item.
  std::string GetLoginKey(const CProgramItem& line);
  // The due score of a line at `now` (milliseconds; 0 = no time).
  std::int64_t GetDueScore(std::int64_t now, const CProgramItem& line, bool checkLogin,
                           const RunningJobsInfo& jobs);
  // The line to start next among the main lines in list order; null when none.
  CProgramItem* PickNextJob(std::span<CProgramItem* const> lines, const RunningJobsInfo& jobs,
                            std::int64_t now);

  // ---- the explicit queue (front first) ----
  std::deque<std::int64_t>& queue() { return queue_; }
  bool queueEnabled() const { return queueEnabled_; }
  // The start-up loader's order: appended at the back, then the queue is enabled.
  void AppendLoaded(std::span<const std::int64_t> accountIds);
  // A new account ("Add Program"); ignored until the queue is enabled.
  void PushFront(std::int64_t accountId);

  // ---- group filter ----
  void SetGroupFilter(bool on, std::int64_t group = -1) {
    groupFilter_ = on;
    if (on) filterGroup_ = group;
  }
  bool groupFilter() const { return groupFilter_; }

  // ---- resume hold-off ----
  // One tick of the scheduler timer: sleepOffsetMs is CLOCK_BOOTTIME - CLOCK_MONOTONIC;
  // its growth by more than 2 s since the last tick means the machine slept, which
  // holds job starts off for 20 s. True when the scheduler should run now.
  bool Tick(std::int64_t nowSeconds, std::int64_t sleepOffsetMs);
  void SetHoldOff(std::int64_t untilSeconds) { holdOff_ = untilSeconds; }
  std::int64_t holdOff() const { return holdOff_; }

  // Drops the cached interval and login keys of an account (its properties changed).
  void ForgetAccount(std::int64_t accountId);

 private:
  int IntervalMinutes(const CProgramItem& line);

  SchedulerData& data_;
  const CStatInfoList& settings_;
  std::deque<std::int64_t> queue_;
  bool queueEnabled_ = false;
  bool groupFilter_ = false;
  std::int64_t filterGroup_ = -1;
  std::int64_t holdOff_ = 0;
  std::int64_t lastSleepOffset_ = -1;
  std::map<std::int64_t, int> intervals_;         // account_id -> minutes
  std::map<std::int64_t, std::string> loginKeys_;  // accitem_id -> key
};

// The current CLOCK_BOOTTIME - CLOCK_MONOTONIC in milliseconds.
std::int64_t SleepOffsetMs();
