#pragma once
// The two binary blocks of a helper job, each the body of one pipe message, written
// and read field by field over the archive stream (db/Archive.h):
//   HelperJobRequest (main -> helper): int32 item count n; n items, each the program
//     part (CSystemItem::Serialize) then the account part (CAccountItem::Serialize);
//     one byte, the payouts-phase flag (written 0/1, any non-zero byte reads as set).
//   HelperJobResult (helper -> main): int32 result code; the rows as
//     SerializeStatRows writes them (archive count, 128-byte images).
// Decoders never allocate for a count the bytes left cannot hold, and bytes after the
// last field are ignored. A request with a count below 1 decodes as an empty request
// and nothing after the count is read: it tells the helper to close.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/ProgramItems.h"
#include "db/StatRow.h"

// Result codes of a helper job.
inline constexpr std::int32_t kHelperJobDone = 100;
inline constexpr std::int32_t kHelperJobFailed = -1;
inline constexpr std::int32_t kHelperJobStopped = -2;

struct HelperJobRequest {
  std::vector<CItemDesc> items;  // program and account parts only; the rest stays default
  bool payouts = false;          // the payouts phase
};

struct HelperJobResult {
  std::int32_t code = 0;
  std::vector<CStatRow> rows;
};

std::string EncodeHelperJobRequest(const HelperJobRequest& request);
// False (out unchanged) when the block is short or a count or length does not fit.
bool DecodeHelperJobRequest(std::string_view body, HelperJobRequest& out);

std::string EncodeHelperJobResult(const HelperJobResult& result);
// False (out unchanged) when the block is short or its row count does not fit.
bool DecodeHelperJobResult(std::string_view body, HelperJobResult& out);
