#include "downloadwindow/PipeLink.h"

#include <climits>
#include <stdexcept>

#include "db/Accounts.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/RowSql.h"
#include "db/StatsData.h"
#include "platform/JobTimes.h"
#include "platform/JobMessages.h"
#include "platform/PipeMessage.h"
#include "platform/Process.h"

namespace dlwin {

namespace {

// A switch value that is no fd number reads as no fd (every read and write fails).
int AsFd(long long value) { return value >= 0 && value <= INT_MAX ? static_cast<int>(value) : -1; }

[[noreturn]] void ThrowPipeError(std::string log) {
  while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
  throw std::runtime_error(log);
}

}  // namespace

bool ControllerProxyWinZB::Init(std::string_view p1, std::string_view p2) {
  readFd_ = AsFd(Stoll(p1));
  writeFd_ = AsFd(Stoll(p2));
  // Neither end may reach Chromium or anything else started from here on.
  if (readFd_ >= 0) platform::SetCloseOnExec(readFd_);
  if (writeFd_ >= 0) platform::SetCloseOnExec(writeFd_);
  platform::IgnoreSigpipe();

  parentPid_ = ParseInt64Prefix(ReadMessage());
  const std::int64_t jobId = ParseInt64Prefix(ReadMessage());

  CJobItem job;
  if (!job.LoadById(db_, jobId)) return false;
  CAccountItem account;
  if (!account.LoadById(db_, job.account_id)) return false;
  job_ = job;
  jobId_ = job.job_id;
  accountItemId_ = job.account_id;
  systemId_ = account.system_id;
  return true;
}

std::string ControllerProxyWinZB::ReadMessage() {
  std::string body;
  std::string log;
  switch (platform::ReadPipeMessage(readFd_, body, log)) {
    case platform::PipeRead::kMessage:
      return body;
    case platform::PipeRead::kEnd:
      ThrowPipeError("!RPM#1(0)(0)");
    case platform::PipeRead::kFailed:
      break;
  }
  ThrowPipeError(std::move(log));
}

void ControllerProxyWinZB::WriteMessage(std::string_view body) {
  platform::JobTimes::Span span(platform::TimeCategory::kReport, "message to the main program");
  std::string log;
  if (!platform::WritePipeMessage(writeFd_, body, log)) ThrowPipeError(std::move(log));
}

void ControllerProxyWinZB::ReportProgress(std::int64_t accitemId, int done, int total,
                                          bool changed) {
  platform::ProgressMessage message;
  message.done = done;
  message.total = total;
  message.reload = changed;
  message.accitemIds.push_back(accitemId);
  WriteMessage(platform::FormatProgressMessage(message));
}

void ControllerProxyWinZB::ReportProgressList(const std::vector<std::int64_t>& accitemIds,
                                              int done, int total) {
  platform::ProgressMessage message;
  message.done = done;
  message.total = total;
  message.accitemIds = accitemIds;
  WriteMessage(platform::FormatProgressMessage(message));
}

void ControllerProxyWinZB::ReportFinished(std::int64_t accitemId, int code) {
  if (accitemId == accountItemId_) {
    job_.result = code != 0 ? 1 : 0;
    job_.endTime = NowMilliseconds();
    // Only the job's own columns: a cancelTime the main program stored stays.
    platform::JobTimes::Span span(platform::TimeCategory::kReport, "the job's row");
    try {
      rowsql::RunInTransaction(db_, true, [&] {
        return job_.UpdateColumns(db_, CJobItem::kResult | CJobItem::kEndTime);
      });
    } catch (const QDatabaseException&) {
      // A database that cannot be written (its disk full) must not keep the end from the
      // main program, which then completes the row itself.
    }
  }
  platform::ResultMessage message;
  message.code = code;
  message.entries.push_back({accitemId, std::nullopt});
  WriteMessage(platform::FormatResultMessage(message));
  if (accitemId == accountItemId_) finished_ = true;
}

void ControllerProxyWinZB::ReportStats(const std::vector<StatsReportItem>& items, int code) {
  platform::ResultMessage message;
  message.code = code;
  message.entries.reserve(items.size());
  for (const StatsReportItem& item : items) {
    platform::ReportedRow row;
    row.day = item.row.sDate;
    for (int c = 0; c < kStatCounterCount; ++c)
      row.counters[static_cast<std::size_t>(c)] = item.row.Counter(c);
    message.entries.push_back({item.accitemId, row});
  }
  WriteMessage(platform::FormatResultMessage(message));
}

bool ControllerProxyWinZB::IsCancelled(QDatabase& db) {
  CJobItem row;
  if (!row.LoadById(db, jobId_)) return true;
  return row.cancelTime != 0;
}

}  // namespace dlwin
