/*
 * Formats a trace record as one line of text ending in CR LF, leaving out loop and session texts
 * that are empty.
 */
#include "jobrunner/Trace.h"

#include "db/TextUtil.h"

std::string FormatTraceRecord(const ProgramTraceRecord& record) {
  std::string out = std::to_string(record.programId) + " | " + std::to_string(record.line) + " | " +
                    LogClock(record.time) + " | ";
  static constexpr const char* kLoopNames[] = {"i", "j", "k"};
  // The name follows the position, so an empty first text and "2" in the second give "j:2". The
  // limit of 3 keeps longer vectors from reading past the names.
  for (std::size_t i = 0; i < record.loop.size() && i < 3; ++i)
    if (!record.loop[i].empty()) out += std::string(kLoopNames[i]) + ":" + record.loop[i] + " | ";
  static constexpr const char* kSessNames[] = {"sid", "sid2", "sid3"};
  for (std::size_t i = 0; i < record.sessid.size() && i < 3; ++i)
    if (!record.sessid[i].empty()) out += std::string(kSessNames[i]) + ":" + record.sessid[i] + " |T ";
  out += std::to_string(record.code) + " |T " + record.text + " \r\n";
  return out;
}
