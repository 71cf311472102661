#pragma once
// Per-job files (page snapshot, crash text and dump, plain log), shared by all three
// programs. They live in a private folder of the user, never in the shared /tmp:
// $XDG_RUNTIME_DIR/zembostats/jobs when $XDG_RUNTIME_DIR is set and is a folder, else
// jobs/ in the data folder. The folder is created 0700 and used only while it is a
// real folder (not a link) owned by this user with mode 0700; otherwise there is no
// path ("no file"). Files are opened 0600 with O_NOFOLLOW, so a planted link fails.
//
// Names carry the low 32 bits of the account id as a signed decimal number:
//   kind 0 "zblog_%d.mht", 1 "zblog_%d_err.txt", 2 "zblog_%d_err.dmp", 3 "zblog_%d.log",
//   4 "zblog_%d.mht.jpg" (the picture of the page when the snapshot could not be made).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Process.h"

namespace platform {

enum JobLogKind : int {
  kJobSnapshot = 0,
  kJobCrashText = 1,
  kJobCrashDump = 2,
  kJobLog = 3,
  kJobSnapshotPicture = 4,
};

// The file name of a kind; empty for any other kind.
std::string JobLogFileName(int kind, std::int64_t accountId);

// The job folder for the data folder, created when missing; empty when it cannot be
// created or fails the checks above. The data folder itself is not created here.
std::filesystem::path JobFolder(const std::filesystem::path& dataDir);

// Job folder / file name; empty for an unknown kind or an unusable folder.
std::filesystem::path GetJobLogPath(int kind, std::int64_t accountId,
                                    const std::filesystem::path& dataDir);

// The first existing file among kinds 0, 1 and 3; empty when none exists.
std::filesystem::path FindJobLogFile(std::int64_t accountId,
                                     const std::filesystem::path& dataDir);

// A copy of the account's job log file (FindJobLogFile) in the job folder's "viewed/",
// for a window that shows it: the start of the account's next download deletes its job
// files, which must not take the page from under that window. Empty when there is no
// file (the next download has taken it) or it could not be copied.
std::filesystem::path CopyJobLogForViewing(std::int64_t accountId, const std::filesystem::path& dataDir);
// Removes those copies ("viewed/" and all in it): the main program's start does (a
// run that ended left them) and its window's end (its viewers end with it).
void RemoveViewedCopies(const std::filesystem::path& dataDir);

// Deletes the job files of every kind of an account (a link at a file's path is
// removed, never followed): a job's start leaves nothing of the account's last job.
void DeleteJobFiles(std::int64_t accountId, const std::filesystem::path& dataDir);

// Opens a job file for writing: O_WRONLY|O_CREAT|O_TRUNC|O_NOFOLLOW|O_CLOEXEC, mode
// 0600. Invalid with errno set on failure (ELOOP for a link at the path).
UniqueFd OpenJobFile(const std::filesystem::path& path);

// Writes the whole file through OpenJobFile; 0, or the errno of the failure.
int WriteJobFile(const std::filesystem::path& path, std::string_view bytes);

// Appends to a job file (created 0600 when missing, never through a link); 0, or the
// errno of the failure.
int AppendJobFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform
