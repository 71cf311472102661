#pragma once
// Job-row writes the database refused (its disk full), held to be written later: per
// job, the newest value of each column not yet written. A later write of the same row
// joins its columns to the held ones, so an older value never follows a newer one.
//
// The held rows outlive the program in a small file beside the single-instance lock
// (`$XDG_RUNTIME_DIR/zembostats/instance-<hash>.rows`, else in the data folder): the
// runtime folder is not on the data folder's disk, so a full data disk does not keep
// the file from being written. It is replaced through a new file renamed over it at
// every change, and removed when nothing is held. The next start writes the rows from
// it as they were held; a row it names with a result is not taken for one that lost its
// process. After a reboot the runtime folder is empty, and such a row is settled as one
// whose process ended without a report.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "db/Jobs.h"

struct HeldJobRow {
  CJobItem row;           // job_id, and the held columns' values
  unsigned columns = 0;   // CJobItem::Column bits still to be written
};
using HeldJobRows = std::map<std::int64_t, HeldJobRow>;  // by job id

// Joins a write of `columns` of `row` to what is held for its job.
void HoldJobRow(HeldJobRows& held, const CJobItem& row, unsigned columns);

// The held rows of the data folder: "" when there is no private folder for them.
std::filesystem::path HeldJobRowsFile(const std::filesystem::path& dataDir);

// The file's text: a first line naming the format, then a line per job: job id, columns,
// startTime, endTime, cancelTime, pid, result, retry, in decimal.
std::string FormatHeldJobRows(const HeldJobRows& held);
// Lines that do not read are skipped; a missing file or another format holds nothing.
HeldJobRows ReadHeldJobRows(const std::filesystem::path& file);
// Writes the file (a new file renamed over it), or removes it when nothing is held.
// False when that failed; the file then is as it was.
bool WriteHeldJobRows(const std::filesystem::path& file, const HeldJobRows& held);
