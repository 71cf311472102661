#pragma once
// Statistics files (.dat) of another desktop tool: a Java serialization stream (AC ED
// 00 05) whose block data (segments 77 <u8 length> or 7A <u32 length>) holds a 16-byte
// header and then big-endian day records (day since 2000-01-01, kind, value, and for
// kind 1 the flags, one 32-bit counter per flag and the total amount as a double).
//
// A file is read whole and checked whole before anything is stored: every length is
// checked against the bytes that are really there, and any error leaves the database
// unchanged. The rows of one import (one file, or all numbered files of a bulk import)
// go into the database in one transaction: all or nothing.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/StatRow.h"

class CStatsData;

inline constexpr unsigned char kStatsFileMagic[4] = {0xAC, 0xED, 0x00, 0x05};
// The programs whose lines import numbered files into sub-accounts.
inline constexpr std::int64_t kStatsFileBulkProgram = 1;
inline constexpr std::int64_t kStatsFileSubProgram = 2;

// True when the bytes begin with the magic.
bool IsStatsFile(std::string_view bytes);

// The payload: the data of the block segments from byte 4 on, in order. When fewer than
// 5 bytes remain at a segment boundary they are appended as they are and unwrapping
// stops. A tag other than 77 or 7A, or a segment longer than the bytes left, is "jsx".
bool UnwrapStatsPayload(std::string_view file, std::string& payload, std::string& error);

// The records of a payload (from byte 16) as rows without an account: sDate = day of
// 2000-01-01 + day, mtime = value; a day of 0 ends them. Errors: "r1" (kind other than
// 0 or 1), "pm/<flags>/<b>/<b>/<b>/<b>/<b>" (unknown flag bits, then up to five next
// payload bytes as signed numbers), "PI" (an integer cut short), "PD" (a double cut
// short, or one that is not a finite amount in range). The amount is stored in
// 1/10000, rounded to the nearest unit.
bool ReadStatsRecords(std::string_view payload, std::vector<CStatRow>& rows, std::string& error);

// A whole file: "file empty" for 9 bytes or fewer, "jsx" for a file without the magic,
// then UnwrapStatsPayload and ReadStatsRecords; the rows sorted by day.
bool ParseStatsFile(std::string_view file, std::vector<CStatRow>& rows, std::string& error);

// What of a file's rows goes into the database for an account whose stored days run
// from storedFirst to storedLast (0, 0: none): rows inside that range are skipped;
// of the others a zero row (all 13 counters 0) is left out when a later row follows it
// and at least one row was kept before it, so zero runs between days with figures are
// not stored while a zero row at either end is. Rows get the account item id.
struct StatsFilePlan {
  std::vector<CStatRow> insert;
  int skipped = 0;
};
StatsFilePlan PlanStatsFileRows(const std::vector<CStatRow>& sorted, int storedFirst, int storedLast,
                                std::int64_t accitemId);

struct StatsImportResult {
  std::string error;  // "" on success
  int saved = 0;      // rows inserted
  int skipped = 0;    // rows of days the account already had
};

// The import dialog's "Open File" for a statistics file: the target is the line that is
// selected in the account list. A line of a sub-program without sub-accounts, or with a
// sub-account value, takes the file itself ("CV" for a running-totals program); a line
// of program 1 takes, from the file's folder, every "<base> (<n>).dat" (n matching the
// part of a sub-account's subVal before its first "|", among the login's sub-accounts
// of program 2; others passed over; none at all is an error). Other lines import nothing. Everything is stored in
// one transaction after all files were read and checked ("ins" when storing fails).
StatsImportResult ImportStatsFiles(CStatsData& db, std::int64_t selectedAccItemId, const std::string& path);

// The texts the dialog shows: the summary on success, else path + ":S" + system id +
// ":" + the error.
std::string StatsImportDoneText(const StatsImportResult& result);
std::string StatsImportErrorText(const std::string& path, std::int64_t systemId, const std::string& error);
