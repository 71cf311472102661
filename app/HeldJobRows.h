#pragma once
// Job-row writes the database refused (its disk full), held to be written later: per
// job, the newest value of each column not yet written. A later write of the same row
// joins its columns to the held ones, so an older value never follows a newer one.
//
// The held rows outlive the program in "held-job-rows" in the data folder (0600), which
// a logout or a reboot leaves as it is, and in a second copy beside the single-instance
// lock in the runtime folder (`$XDG_RUNTIME_DIR/zembostats/instance-<hash>.rows`), which
// is not on the data folder's disk, so a full data disk does not keep the rows from being
// written. Each file is replaced through a new file renamed over it at every change and
// removed when nothing is held; each names which write it is (a serial number), and the
// later of the two that reads is taken. The next start writes the rows as they were held;
// a row still running that no file names with a result is one whose outcome was not kept.
//
// Held rows belong to one database: the files name the identity of its file
// (DatabaseIdentity), and the rows are written only into the database of that identity,
// never into a restored one or one of a new data folder at the same path (they are
// dropped, and the log says which and why). Every line carries a check made with the
// installation key, so a line the program did not write (a hand-made one, another
// installation's) does not read.
//
// A file is read only when it is a regular file of this user that no one else may write,
// opened without following a link and without waiting (a FIFO at the name is refused at
// once), of at most 1 MiB. A line is taken only when it reads whole: eight decimal
// numbers in their ranges (columns of CJobItem::Column, a result held with its end time,
// 0 or 1; pid and retry within int) and its check. What is refused is said in log lines.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "db/Jobs.h"

class SecretKey;

struct HeldJobRow {
  CJobItem row;           // job_id, and the held columns' values
  unsigned columns = 0;   // CJobItem::Column bits still to be written

  friend bool operator==(const HeldJobRow&, const HeldJobRow&) = default;
};
using HeldJobRows = std::map<std::int64_t, HeldJobRow>;  // by job id

// Joins a write of `columns` of `row` to what is held for its job.
void HoldJobRow(HeldJobRows& held, const CJobItem& row, unsigned columns);

// Where the held rows of a data folder are kept: the data folder's file, and the spare in
// the runtime folder ("" when there is no private runtime folder).
struct HeldJobRowsPlaces {
  std::filesystem::path file;
  std::filesystem::path spare;
};
HeldJobRowsPlaces HeldJobRowsFiles(const std::filesystem::path& dataDir);

// The identity of the database file at `path`: its device, inode and, where the file
// system keeps it, the time it was made. Another file at the path (a restored copy, a new
// data folder) has another. "" when the file cannot be read.
std::string DatabaseIdentity(const std::string& path);

// What is held, for which database, and which write it is.
struct HeldJobRowsState {
  HeldJobRows rows;
  std::string database;      // DatabaseIdentity of the database the rows are for
  std::uint64_t serial = 0;  // counts the writes up
};

// The file's text: the format line, "database <identity> <serial> <check>", then a line
// per job: job id, columns, startTime, endTime, cancelTime, pid, result, retry in
// decimal, and the line's check.
std::string FormatHeldJobRows(const HeldJobRowsState& held, const SecretKey& key);

// One file as it reads: `found` when there is a file at the path at all; the rows of its
// lines that read; what was refused, in log lines (the whole file, or each line).
struct HeldJobRowsFile {
  bool found = false;
  bool read = false;  // the file is one the program wrote with this key
  HeldJobRowsState held;
  std::vector<std::string> refused;
};
HeldJobRowsFile ReadHeldJobRowsFile(const std::filesystem::path& file, const SecretKey& key);

// The rows held for the database of identity `database`: the later of the two files
// that reads (the data folder's when both are the same write). Rows held for another
// database are not taken. `log` gets a line for each file or line refused, and for rows
// of another database.
HeldJobRowsState ReadHeldJobRows(const HeldJobRowsPlaces& places, const std::string& database,
                                 const SecretKey& key, std::vector<std::string>& log);

// Writes both files (each a new file renamed over it), or removes both when nothing is
// held. True when one of them now holds this write (or, with nothing held, neither is
// there any more); a file that could not be written is as it was.
bool WriteHeldJobRows(const HeldJobRowsPlaces& places, const HeldJobRowsState& held, const SecretKey& key);
