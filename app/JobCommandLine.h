#pragma once
// The command lines of the two job child kinds, as argv vectors (no shell, no
// quoting: every value is one element, whatever characters it holds).
//
// Download window: {<exe>, "-pn=<aname>", "-zbaid=<account_id>", "-p1=3", "-p2=4"}
//   then "--zblog=1", "--zbopen=1", "--zbtd=1", each only when it applies.
// Helper: {<exe>, "/wh", f1 ... f8}:
//   f1 parent pid, lowercase hex   f2 read fd, 8 upper-case hex digits
//   f3 write fd, as f2             f4 mode bits, decimal
//   f5 main window, as f2 (always 00000000 here)
//   f6 first day, lowercase hex of its 32 bits
//   f7 system_id, f8 account_id: decimal of the signed low 32 bits
// The helper parser is strict: argv[1] is "/wh" and argv[2..9] each parse whole (hex
// with an optional "0x"/"0X" in either case; decimal with an optional sign, in the
// int32 range); anything else is not a helper start. Later arguments are ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Process.h"

struct DownloadWindowArgs {
  std::string accountName;     // the account's aname, passed unchanged
  std::int64_t accountId = 0;
  bool log = false;            // Shift held at the start: log the run
  bool open = false;           // "Open in Browser"
  bool groupFilter = false;    // the scheduler's group filter is on
};

std::vector<std::string> DownloadWindowCommandLine(const std::string& executable,
                                                   const DownloadWindowArgs& args);

struct HelperArgs {
  enum : int { kOpenVisibly = 1, kLogRun = 2 };  // bits of mode

  std::uint32_t parentPid = 0;
  int readFd = platform::kChildReadFd;
  int writeFd = platform::kChildWriteFd;
  int mode = 0;
  std::uint32_t mainWindow = 0;
  std::int32_t firstDay = 0;
  std::int32_t systemId = 0;    // low 32 bits of the program's system_id
  std::int32_t accountId = 0;   // low 32 bits of the account_id

  bool operator==(const HelperArgs&) const = default;
};

std::vector<std::string> HelperCommandLine(const std::string& executable, const HelperArgs& args);

// The helper fields when argv is a helper start, else nullopt (a main-program start).
std::optional<HelperArgs> ParseHelperCommandLine(int argc, const char* const* argv);
