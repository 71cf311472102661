#include "jobrunner/Trace.h"

#include <cstdio>
#include <ctime>

std::string FormatTraceRecord(const ProgramTraceRecord& record) {
  std::tm local{};
  const std::time_t t = static_cast<std::time_t>(record.time);
  localtime_r(&t, &local);
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);

  std::string out = std::to_string(record.programId) + " | " + std::to_string(record.line) + " | " +
                    clock + " | ";
  static constexpr const char* kLoopNames[] = {"i", "j", "k"};
  for (std::size_t i = 0; i < record.loop.size() && i < 3; ++i)
    if (!record.loop[i].empty()) out += std::string(kLoopNames[i]) + ":" + record.loop[i] + " | ";
  static constexpr const char* kSessNames[] = {"sid", "sid2", "sid3"};
  for (std::size_t i = 0; i < record.sessid.size() && i < 3; ++i)
    if (!record.sessid[i].empty()) out += std::string(kSessNames[i]) + ":" + record.sessid[i] + " |T ";
  out += std::to_string(record.code) + " |T " + record.text + " \r\n";
  return out;
}
