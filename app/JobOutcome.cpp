#include "app/JobOutcome.h"

#include "db/ProgramItems.h"
#include "db/ResString.h"
#include "db/TextUtil.h"
#include "download/Failures.h"
#include "platform/JobFiles.h"

namespace {

constexpr int kTextFailed = 24800;    // "Download failed (code %d)"
constexpr int kTextStopped = 24801;   // "Download stopped"
constexpr int kTextNoReport = 24802;  // "The download ended without a report"
constexpr int kTextNotStarted = 61323;  // "The download could not start"
constexpr int kTextNotKept = 24807;     // "The outcome of the download was not kept: ..."

std::string Trim(std::string s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// A failure description holds its sentence within this many bytes (its quoted texts
// are cut shorter); longer lines end in "...".
constexpr std::size_t kMaxReason = 600;

// At most kMaxReason bytes, "..." after a cut.
std::string Shorten(std::string line) {
  return line.size() > kMaxReason ? ToValidUtf8(line.substr(0, kMaxReason - 3)) + "..." : line;
}

std::string WithCode(int id, int code) {
  std::string text = LoadResString(id);
  const auto at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(code));
  return text;
}

}  // namespace

bool IsFailedState(int state) {
  return state == kStateFailed || state == kStateStopped || state == kStateNoReport;
}

std::string JobOutcomeText(const JobOutcome& outcome) {
  if (!outcome.kept) return LoadResString(kTextNotKept);
  std::string words;
  switch (outcome.state) {
    case kStateFailed: words = outcome.started ? WithCode(kTextFailed, outcome.code) : LoadResString(kTextNotStarted); break;
    case kStateStopped: words = LoadResString(kTextStopped); break;
    case kStateNoReport: words = LoadResString(kTextNoReport); break;
    default: return {};
  }
  const std::string text = Trim(outcome.text);
  if (!text.empty()) words += ": " + text;
  return words;
}

std::string JobLogReason(std::string_view log) {
  std::string fallback;
  std::size_t end = log.size();
  while (end > 0) {
    const std::size_t start = log.rfind('\n', end - 1);
    const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    std::string line = Trim(std::string(log.substr(from, end - from)));
    if (line.starts_with(kFailureMark)) return Shorten(std::move(line));
    // The timing lines the job appends at its end never say why it failed.
    if (fallback.empty() && !line.starts_with("times: ") && !line.starts_with("times total: ")) fallback = line;
    if (start == std::string_view::npos) break;
    end = start;
  }
  return Shorten(std::move(fallback));
}

std::string LastJobLogLine(std::int64_t accountId, const std::filesystem::path& dataDir) {
  const auto path = platform::GetJobLogPath(platform::kJobLog, accountId, dataDir);
  std::string log;
  if (path.empty() || ReadFileToString(log, path.string()) != 0) return {};
  return JobLogReason(log);
}
