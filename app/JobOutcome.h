#pragma once
// How an account's last download ended, in words, for the row's tooltip, the status
// bar and the log. The words are the state's text (string table) with the job's result
// code, followed by the job's own text for it: the failure line the job wrote to its log
// file, or the main program's note on a child that ended without a report.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

struct JobOutcome {
  int state = 0;             // the owner line's final download state (-1, -2, -6, ...)
  int code = 0;              // the job's result code as reported (0 when none came)
  std::string text;          // the job's own text; may be empty
  bool started = true;       // false: no job started (its row could not be written)
  bool kept = true;          // false: the job ended with its outcome not kept (its row
                             // kJobResultNotKept): no failure, an outcome not known
};

// Only a failed, stopped or unreported end has an outcome worth telling.
bool IsFailedState(int state);

// "Download failed (code -51): <text>", "The download could not start: <text>" and the
// like, or that its outcome was not kept; "" for any other state.
std::string JobOutcomeText(const JobOutcome& outcome);

// The line of a job log that says why the job failed: the last failure description
// (the line that begins with download/Failures.h's kFailureMark), else the last
// non-empty line that is not one of the job's timing lines; trimmed, at most 600 bytes;
// "" when there is none.
std::string JobLogReason(std::string_view log);

// JobLogReason of the account's job log file (zblog_<id>.log); "" without one.
std::string LastJobLogLine(std::int64_t accountId, const std::filesystem::path& dataDir);
