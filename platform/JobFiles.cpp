/*
 * Names, finds, copies, writes and deletes the files that jobs leave for an account. The lookups
 * start from JobFolder, which creates and checks the private folder again on each call and gives
 * an empty path when it is unusable; its callers then stop instead of trying another place.
 * Writing goes through OpenWithFlags and WriteAll, which turn a failure into an errno value.
 * Nothing is remembered between calls.
 */
#include "platform/JobFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "platform/DataPaths.h"

namespace platform {

namespace {

// Creates the folder 0700 when missing (a umask cannot widen that, but may narrow it,
// so a new folder is set to 0700 again). True when it is a real folder owned by us;
// with `strict` its mode must also be exactly 0700.
bool EnsureOwnFolder(const std::filesystem::path& path, bool strict) {
  // mkdir makes one level only, so a missing parent fails with ENOENT and the result is false. The
  // mode of an existing folder is not repaired: one with 0755 fails the strict check.
  if (::mkdir(path.c_str(), 0700) == 0) {
    ::chmod(path.c_str(), 0700);
  } else if (errno != EEXIST) {
    return false;
  }
  struct stat st;
  // lstat, not stat: a link to a folder must show as a link and fail the S_ISDIR test.
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return !strict || (st.st_mode & 0777) == 0700;
}

bool IsFolder(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string JobLogFileName(int kind, std::int64_t accountId) {
  const char* suffix = nullptr;
  switch (kind) {
    case kJobSnapshot: suffix = ".mht"; break;
    case kJobCrashText: suffix = "_err.txt"; break;
    case kJobCrashDump: suffix = "_err.dmp"; break;
    case kJobLog: suffix = ".log"; break;
    case kJobSnapshotPicture: suffix = ".mht.jpg"; break;
    default: return std::string();
  }
  // Keeps the low 32 bits and reads them as signed: 4294967295 becomes -1, as in zblog_-1.log. The
  // longest number, -2147483648, has 11 characters and fits num.
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(accountId & 0xFFFFFFFF));
  char num[16];
  const auto [end, ec] = std::to_chars(num, num + sizeof num, low);
  std::string name = "zblog_";
  name.append(num, end);
  name += suffix;
  return name;
}

std::filesystem::path JobFolder(const std::filesystem::path& dataDir) {
  const std::filesystem::path app = RuntimeDir();
  // Once the runtime folder's parent exists the choice is final: a failed check below gives an
  // empty path, not the data folder. Only jobs, which holds the files, must have mode 0700
  // exactly.
  if (!app.empty() && IsFolder(app.parent_path().c_str())) {
    if (!EnsureOwnFolder(app, false)) return {};
    const std::filesystem::path jobs = app / "jobs";
    return EnsureOwnFolder(jobs, true) ? jobs : std::filesystem::path();
  }
  if (dataDir.empty()) return {};
  const std::filesystem::path jobs = dataDir / "jobs";
  return EnsureOwnFolder(jobs, true) ? jobs : std::filesystem::path();
}

std::filesystem::path GetJobLogPath(int kind, std::int64_t accountId,
                                    const std::filesystem::path& dataDir) {
  const std::string name = JobLogFileName(kind, accountId);
  if (name.empty()) return {};
  const std::filesystem::path folder = JobFolder(dataDir);
  if (folder.empty()) return {};
  return folder / name;
}

std::filesystem::path FindJobLogFile(std::int64_t accountId,
                                     const std::filesystem::path& dataDir) {
  const std::filesystem::path folder = JobFolder(dataDir);
  if (folder.empty()) return {};
  // The order is the preference: a snapshot wins over crash text, and crash text over the plain
  // log.
  for (int kind : {kJobSnapshot, kJobCrashText, kJobLog}) {
    const std::filesystem::path path = folder / JobLogFileName(kind, accountId);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return {};
}

std::filesystem::path CopyJobLogForViewing(std::int64_t accountId, const std::filesystem::path& dataDir) {
  const std::filesystem::path source = FindJobLogFile(accountId, dataDir);
  if (source.empty()) return {};
  const std::filesystem::path viewed = source.parent_path() / "viewed";
  if (!EnsureOwnFolder(viewed, true)) return {};
  // The path may name something else by now than when FindJobLogFile looked, so the open refuses a
  // link again.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) return {};
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The copy is written only after the whole source was read, so a read error leaves an earlier
    // copy as it was.
    if (n < 0) return {};
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  // The copy keeps the source's name, so viewing the same file again overwrites the earlier copy.
  const std::filesystem::path copy = viewed / source.filename();
  return WriteJobFile(copy, bytes) == 0 ? copy : std::filesystem::path();
}

void RemoveViewedCopies(const std::filesystem::path& dataDir) {
  const std::filesystem::path folder = JobFolder(dataDir);
  if (folder.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder / "viewed", ignored);  // a link there goes, not what it names
}

void DeleteJobFiles(std::int64_t accountId, const std::filesystem::path& dataDir) {
  const std::filesystem::path folder = JobFolder(dataDir);
  if (folder.empty()) return;
  for (int kind : {kJobSnapshot, kJobCrashText, kJobCrashDump, kJobLog, kJobSnapshotPicture})
    ::unlink((folder / JobLogFileName(kind, accountId)).c_str());
}

namespace {

UniqueFd OpenWithFlags(const std::filesystem::path& path, int flags) {
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, 0600);
  while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

// Owns fd, so the early returns close it too. A write may take only part: of 10 bytes with 4
// taken, the next round sends the 6 from offset 4.
int WriteAll(UniqueFd fd, std::string_view bytes) {
  // Relies on errno still being the one from the failed open.
  if (!fd.valid()) return errno;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts. Release keeps
  // fd's destructor from closing the descriptor a second time.
  return ::close(fd.Release()) == 0 ? 0 : errno;
}

}  // namespace

UniqueFd OpenJobFile(const std::filesystem::path& path) { return OpenWithFlags(path, O_TRUNC); }

int WriteJobFile(const std::filesystem::path& path, std::string_view bytes) {
  return WriteAll(OpenJobFile(path), bytes);
}

int AppendJobFile(const std::filesystem::path& path, std::string_view bytes) {
  return WriteAll(OpenWithFlags(path, O_APPEND), bytes);
}

}  // namespace platform
