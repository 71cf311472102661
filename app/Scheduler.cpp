/*
 * Chooses the account line whose download starts next and decides when the timer may start jobs at
 * all. PickNextJob tries the explicit queue, then scores the lines with GetDueScore, which rejects
 * a line that is running, shares its login key with a running job or has no live sub-line.
 * Intervals and login keys are cached in the Scheduler, so a changed parameter is not seen while
 * its entry stays there. Tick holds starts back after the machine slept.
 */
#include "app/Scheduler.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "db/Numbers.h"
#include "db/StatInfo.h"
#include "db/StatsData.h"

// ---- data ----

std::string DbSchedulerData::SysParam(std::int64_t systemId, std::string_view name) {
  return db_.GetSysParam(systemId, name);
}

std::string DbSchedulerData::AccParam(std::string_view name, std::int64_t accitemId) {
  return db_.GetAccParam(name, accitemId);
}

bool DbSchedulerData::IsGroupMember(std::int64_t groupId, std::int64_t accitemId) {
  QStatement& st = db_.GetCachedStatement(
      "SELECT 1 FROM [groupacc] WHERE [group_id]=? AND [accitem_id]=? LIMIT 1");
  if (!st.IsPrepared()) return false;
  // BindInt64 returns the next index, so the inner call binds the group and the outer one the
  // account item.
  st.BindInt64(st.BindInt64(0, groupId), accitemId);
  const bool member = st.Step() == 1;
  // The statement is cached and used again by the next call, so it is reset once the answer has
  // been taken.
  st.Reset();
  return member;
}

// ---- login host ----

namespace {

bool HasExplicitScheme(std::string_view text) {
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(sep), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

bool IsIpLiteral(const std::string& host) {
  if (!host.empty() && host.front() == '[') return true;  // IPv6
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

}  // namespace

std::string NormaliseLoginHost(std::string_view text) {
  if (!HasExplicitScheme(text)) return std::string(text);
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return std::string(text);
  const std::string copy(text);
  // CURLU_NON_SUPPORT_SCHEME lets libcurl parse schemes it cannot transfer; only the host is
  // wanted here.
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return copy;
  char* part = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK || !part) return copy;
  std::string host(part);
  curl_free(part);
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (IsIpLiteral(host)) return host;
  const std::size_t last = host.rfind('.');
  if (last == std::string::npos) return host;
  // For a dot at index 0, last - 1 would wrap around to the largest size_t.
  if (last == 0) return host;
  const std::size_t before = host.rfind('.', last - 1);
  return before == std::string::npos ? host : host.substr(before + 1);
}

// ---- lines ----

namespace {

bool Live(const CItemDesc& e) {
  return e.account.active != 0 && e.account.deleted == 0 && e.program.deleted == 0;
}

}  // namespace

CProgramItem& OwnerLine(CProgramItem& line) {
  CProgramItem* p = &line;
  while (p->parent) p = p->parent;
  return *p;
}

CProgramItem* FindDownloadableChild(CProgramItem& row, bool everyRow, const CProgramItem* skip) {
  CProgramItem* current = &row;
  for (;;) {
    if (current->info.program.subacc != 2) {
      for (CProgramItem& sub : current->subItems) {
        if (&sub == skip) continue;
        if ((everyRow || sub.downloadState == kStateIdle) && Live(sub.info)) return &sub;
      }
      if (current->IsTopLevelProgram()) return nullptr;
    }
    if (!current->parent) return nullptr;
    // One level up, the branch just searched is left out, so the climb does not offer the row it
    // came from.
    skip = current;
    current = current->parent;
  }
}

// ---- scheduler ----

std::string Scheduler::GetLoginKey(const CProgramItem& line) {
  const CItemDesc& e = line.info;
  auto it = loginKeys_.find(e.account.accitem_id);
  // An empty key is not taken from the cache: the parameters are read again, so a value filled in
  // later is found.
  if (it != loginKeys_.end() && !it->second.empty()) return it->second;
  std::string key;
  const std::string name = data_.SysParam(e.program.system_id, "@@idparam");
  if (!name.empty()) {
    key = NormaliseLoginHost(data_.AccParam(name, e.account.accitem_id));
  } else {
    const std::string admin = data_.SysParam(e.program.system_id, "adminurl");
    // Without an address the program's system serves as the key, such as "@12" for system 12, so
    // its accounts count as one login.
    key = !admin.empty() ? NormaliseLoginHost(admin)
                         : "@" + std::to_string(static_cast<std::int32_t>(e.program.system_id));
  }
  loginKeys_[e.account.accitem_id] = key;
  return key;
}

int Scheduler::IntervalMinutes(const CProgramItem& line) {
  const std::int64_t accountId = line.info.account.account_id;
  auto it = intervals_.find(accountId);
  int minutes = 0;
  if (it != intervals_.end()) {
    minutes = it->second;
  } else {
    minutes = ParseIntPrefix(data_.AccParam("##dint", line.info.account.accitem_id));
    intervals_[accountId] = minutes;
  }
  // The cache keeps the account's own value, even 0. Setting 101 is read afresh whenever that
  // value is below 1, so a change to it applies at once.
  if (minutes < 1) minutes = GetSettingInt(settings_, 101, 240);
  return minutes;
}

std::int64_t Scheduler::GetDueScore(std::int64_t now, const CProgramItem& line, bool checkLogin,
                                    const RunningJobsInfo& jobs) {
  const CItemDesc& e = line.info;
  if (!line.IsTopLevelProgram() || !Live(e) || e.program.engine_id == 0) return -1;
  if (jobs.IsAccountRunning(e.account.account_id)) return -1;
  if (checkLogin && jobs.IsLoginRunning(GetLoginKey(line))) return -1;
  if (!FindDownloadableChild(const_cast<CProgramItem&>(line), true, nullptr)) return -1;
  if (now == 0) return 1;
  if (line.jobEnd == 0) return kNeverDownloaded;
  // Whole minutes, rounded down: with an interval of 240, a job that ended 239 minutes and 59
  // seconds ago is not due yet.
  const std::int64_t minutesSince = (now - line.jobEnd) / 60000;
  if (minutesSince < IntervalMinutes(line)) return -1;
  // An earlier end subtracts less and scores higher: ends at 1000 s and 5000 s give
  // kNeverDownloaded - 1001 and kNeverDownloaded - 5001, so the first one wins.
  return kNeverDownloaded - 1 - line.jobEnd / 1000;
}

CProgramItem* Scheduler::PickNextJob(std::span<CProgramItem* const> lines,
                                     const RunningJobsInfo& jobs, std::int64_t now) {
  // Each id is popped before it is tested, so one that has no line or cannot start now is dropped,
  // not retried. Passing time 0 lets a queued account start before its interval is over. While the
  // group filter is on, the queue is left untouched.
  while (queueEnabled_ && !queue_.empty() && !groupFilter_) {
    const std::int64_t id = queue_.front();
    queue_.pop_front();
    for (CProgramItem* line : lines) {
      if (line->info.IsMainAccount() && line->info.account.account_id == id) {
        if (GetDueScore(0, *line, true, jobs) >= 0) return line;
        break;
      }
    }
  }
  const int retries = GetSettingInt(settings_, 109, 1);
  CProgramItem* best = nullptr;
  std::int64_t bestScore = -1;
  for (CProgramItem* line : lines) {
    if (retries < 0 &&
        (line->downloadState == kStateFailed || line->downloadState == kStateNoReport))
      continue;
    if (groupFilter_ && filterGroup_ != -1 &&
        !data_.IsGroupMember(filterGroup_, line->info.account.account_id))
      continue;
    const std::int64_t score = GetDueScore(now, *line, true, jobs);
    // No score can be higher, so the search ends at the first such line.
    if (score == kNeverDownloaded) return line;
    // The strict comparison keeps the earlier line of the list when two scores are equal.
    if (score > bestScore) {
      best = line;
      bestScore = score;
    }
  }
  return bestScore >= 1 ? best : nullptr;
}

void Scheduler::AppendLoaded(std::span<const std::int64_t> accountIds) {
  queue_.insert(queue_.end(), accountIds.begin(), accountIds.end());
  queueEnabled_ = true;
}

void Scheduler::PushFront(std::int64_t accountId) {
  if (queueEnabled_) queue_.push_front(accountId);
}

bool Scheduler::Tick(std::int64_t nowSeconds, std::int64_t sleepOffsetMs) {
  // The first tick has nothing to compare with (-1). If growth is seen at second 100, holdOff_
  // becomes 120; ticks up to and including 120 return false, and 121 runs again.
  if (lastSleepOffset_ >= 0 && sleepOffsetMs - lastSleepOffset_ > 2000) holdOff_ = nowSeconds + 20;
  lastSleepOffset_ = sleepOffsetMs;
  if (holdOff_ != 0 && nowSeconds <= holdOff_) return false;
  holdOff_ = 0;
  return true;
}

void Scheduler::ForgetAccount(std::int64_t accountId) {
  intervals_.erase(accountId);
  loginKeys_.erase(accountId);
}

std::int64_t SleepOffsetMs() {
  timespec boot{}, mono{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  clock_gettime(CLOCK_MONOTONIC, &mono);
  // The nanosecond part may be negative and still adds up: 10.1 s and 7.9 s give 3000 - 800 = 2200
  // ms.
  return (static_cast<std::int64_t>(boot.tv_sec) - mono.tv_sec) * 1000 +
         (static_cast<std::int64_t>(boot.tv_nsec) - mono.tv_nsec) / 1000000;
}
