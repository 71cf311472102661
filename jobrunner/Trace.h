#pragma once
// The job trace: one record per executed program line, plus a header record per
// program run (line -1, text "dfrom-dto"), formatted for the page snapshot and the
// show-work log; and the mask that keeps the account's secrets out of those texts.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "download/SecretMask.h"

struct ProgramTraceRecord {
  std::int64_t programId = 0;  // 0 in a record the job body adds for an exception
  std::int64_t time = 0;       // seconds since 1970
  int line = 0;                // -1 for a run's header
  std::vector<std::string> sessid;  // sessid, sessid2, sessid3
  std::vector<std::string> loop;    // i, j, k
  int code = 0;
  std::string text;
};

// "<program> | <line> | HH:MM:SS | " (local time), "i:<i> | " ... for each non-empty
// loop text, "sid:<s> |T " "sid2:.." "sid3:.." for each non-empty sessid text, then
// "<code> |T <text> \r\n".
std::string FormatTraceRecord(const ProgramTraceRecord& record);

