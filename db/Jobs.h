#pragma once
// Download job rows ([job] of stats.db), download programs ([engine] of zembo.edf) and
// the queries over the program definitions that the update and the launcher use.
//
// A job row is shared by processes: the main program writes its start and, to stop it,
// cancelTime; the child writes result and endTime. Writers change only their own
// columns (UpdateColumns), so no write puts back a stale value of another process's
// column. The full-row Update keeps a stop request already stored: a non-zero stored
// cancelTime is never replaced. Each write is one statement, never a transaction of
// its own. Single-row loaders use the statement cache of the connection they are given.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QDatabase;
class QStatement;

// The result of a job row still running when the main program started: its process ended
// with the last run, or the end it reported was held (a full disk) and is gone. Its
// outcome is not known, so it is no failure.
inline constexpr int kJobResultNotKept = 3;

// "[job].[job_id],[job].[account_id],...,[job].[retry]" (8 columns; empty prefix: bare).
std::string MakeJobColumnList(std::string_view prefix = "[job]");

struct CJobItem {
  std::int64_t job_id = 0;      // 0 = not stored
  std::int64_t account_id = 0;  // the login (its main item's accitem_id)
  std::int64_t startTime = 0;   // milliseconds since 1970 (NowMilliseconds)
  std::int64_t endTime = 0;     // milliseconds since 1970; 0 while running
  std::int64_t cancelTime = 0;  // stop request, seconds since 1970; 0 = none
  int pid = 0;                  // the child's process id
  int result = 0;               // 0 done, 1 failed, 2 while running, kJobResultNotKept
  int retry = 0;

  // Columns that UpdateColumns writes.
  enum Column : unsigned {
    kStartTime = 1u << 0,
    kEndTime = 1u << 1,
    kCancelTime = 1u << 2,
    kPid = 1u << 3,
    kResult = 1u << 4,
    kRetry = 1u << 5,
  };

  int Read(const QStatement& st, int col = 0);  // NULL reads as 0; returns col + 8
  // job_id and account_id 0 as NULL, the rest as numbers; returns 8.
  int Bind(QStatement& st) const;

  // The row of the id into this record; false (record unchanged) when there is none.
  bool LoadById(QDatabase& db, std::int64_t jobId);
  // INSERT of the 8 columns; with job_id 0 the row gets a new id, taken back.
  bool InsertWithId(QDatabase& db);
  // Writes the whole row, except that a stop request already stored stays (and is
  // taken into this record). False for job_id 0, on failure and when the row is gone.
  bool Update(QDatabase& db);
  // Writes only the named columns (Column bits) of the row; false for job_id 0 or no
  // columns, on failure and when the row is gone.
  bool UpdateColumns(QDatabase& db, unsigned columns) const;

  friend bool operator==(const CJobItem&, const CJobItem&) = default;
};

// Appends every [job] row.
bool LoadJobRows(QDatabase& db, std::vector<CJobItem>& rows);

// One download program; `code` still scrambled (DecodeEngineCode, db/EngineCode.h).
struct CEngineItem {
  std::int64_t engine_id = 0;
  std::string code;
  int type = 0;
  int param = 0;

  int Read(const QStatement& st, int col = 0);  // returns col + 4
  // The row of the id into this record; false (record unchanged) when there is none.
  bool LoadById(QDatabase& db, std::int64_t engineId);
};

// ---- definitions queries ----

// The later of the program's cdate and its sub-programs' latest cdate; 0 when there is
// no such program.
std::int64_t GetProgramChangeDay(QDatabase& db, std::int64_t systemId);
// The latest cdate of all programs; 0 when there are none.
std::int64_t GetLastDefinitionsChange(QDatabase& db);
// Live main programs added after `day`; those of program group 2 only with allGroups.
int CountNewPrograms(QDatabase& db, std::int64_t day, bool allGroups);
