#pragma once
// The text messages of the job pipes. Bodies are decimal numbers (a '-' for negative
// values) joined by single spaces, no terminator. The parsers split at any run of
// ASCII white space and read each token whole with from_chars; a token that is not a
// number of the field's width, a count beyond the tokens present, a hasRow other than
// 0 or 1, or tokens left over make the message invalid (nullopt, one reason in
// `error` for the caller's log line).
//
// Main program -> download window (pipe 1): ParentIdMessage (pid), JobIdMessage (job_id).
// Download window -> main (pipe 2), first number the kind:
//   ProgressMessage "0 done total reload count id..."
//   ResultMessage   "1 code count" then per entry "accitem_id hasRow [day c1..c13]"
// Helper -> main (pipe 2):
//   "3 done total"  progress; a negative total asks for a reload of the account's rows
//   "8"             the request ended; the next message on the pipe is the result block
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

std::string FormatParentIdMessage(std::int64_t pid);
std::string FormatJobIdMessage(std::int64_t jobId);
// The one decimal number of a ParentIdMessage or JobIdMessage.
std::optional<std::int64_t> ParseIdMessage(std::string_view body);

struct ProgressMessage {
  int done = 0;
  int total = 0;
  bool reload = false;                 // sent as 0/1; any non-zero number reads as 1
  std::vector<std::int64_t> accitemIds;
};

// One day of statistics as the pipe carries it: the day number and the 13 counters
// in the statistics-row order (rawHits ... rebillAmt).
struct ReportedRow {
  std::int32_t day = 0;
  std::array<std::int64_t, 13> counters{};
};

struct ResultEntry {
  std::int64_t accitemId = 0;
  std::optional<ReportedRow> row;      // hasRow 1
};

struct ResultMessage {
  int code = 0;
  std::vector<ResultEntry> entries;
};

std::string FormatProgressMessage(const ProgressMessage& message);
std::string FormatResultMessage(const ResultMessage& message);

using DownloadWindowReport = std::variant<ProgressMessage, ResultMessage>;
// A pipe-2 message of a download-window job (kind 0 or 1).
std::optional<DownloadWindowReport> ParseDownloadWindowReport(std::string_view body,
                                                              std::string& error);

struct HelperProgress {
  int done = 0;
  int total = 0;                       // negative: reload requested, |total| is the total
};
struct HelperEnded {};

std::string FormatHelperProgress(const HelperProgress& message);
std::string FormatHelperEnded();

using HelperNotice = std::variant<HelperProgress, HelperEnded>;
// A text message of a helper job (kind 3 or 8). Only call it where a text message is
// due: after "8" the next message is the binary result block, taken by position.
std::optional<HelperNotice> ParseHelperNotice(std::string_view body, std::string& error);

}  // namespace platform
