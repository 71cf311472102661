// Job log files: names, the private folder and its checks, and files that refuse a
// planted link.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/JobFiles.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using platform::GetJobLogPath;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t ModeOf(const fs::path& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Sets or clears $XDG_RUNTIME_DIR for one test and restores it.
class ScopedRuntimeDir {
 public:
  explicit ScopedRuntimeDir(const std::optional<fs::path>& dir) {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    if (dir) setenv("XDG_RUNTIME_DIR", dir->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }
  ~ScopedRuntimeDir() {
    if (old_) setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }

 private:
  std::optional<std::string> old_;
};

TEST(JobLogFileName, LowThirtyTwoBitsAsSignedDecimal) {
  struct Case {
    std::int64_t id;
    int kind;
    const char* name;
  } cases[] = {
      {42, 0, "zblog_42.mht"},
      {42, 1, "zblog_42_err.txt"},
      {42, 2, "zblog_42_err.dmp"},
      {42, 3, "zblog_42.log"},
      {42, 4, "zblog_42.mht.jpg"},
      {4294967297LL, 0, "zblog_1.mht"},
      {2147483648LL, 3, "zblog_-2147483648.log"},
      {-1, 0, "zblog_-1.mht"},
      {42, 5, ""},
      {42, -1, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::JobLogFileName(c.kind, c.id), c.name) << c.id << " kind " << c.kind;
}

class JobFolderTest : public ::testing::Test {
 protected:
  testsupport::TempDir data_;
  testsupport::TempDir runtime_;
};

TEST_F(JobFolderTest, RuntimeFolderWhenItExistsElseTheDataFolder) {
  {
    ScopedRuntimeDir env(runtime_.path());
    const fs::path path = GetJobLogPath(0, 42, data_.path());
    EXPECT_EQ(path, runtime_.path() / "zembostats" / "jobs" / "zblog_42.mht");
    EXPECT_EQ(ModeOf(runtime_.path() / "zembostats"), 0700u);
    EXPECT_EQ(ModeOf(path.parent_path()), 0700u);
  }
  for (const std::optional<fs::path>& runtime :
       {std::optional<fs::path>(), std::optional<fs::path>(runtime_.path() / "missing")}) {
    ScopedRuntimeDir env(runtime);
    EXPECT_EQ(GetJobLogPath(3, 42, data_.path()), data_.path() / "jobs" / "zblog_42.log");
    EXPECT_EQ(ModeOf(data_.path() / "jobs"), 0700u);
  }
}

TEST_F(JobFolderTest, FolderNotPrivateGivesNoPath) {
  ScopedRuntimeDir env(std::nullopt);
  const fs::path jobs = data_.path() / "jobs";
  ASSERT_EQ(mkdir(jobs.c_str(), 0700), 0);
  ASSERT_EQ(chmod(jobs.c_str(), 0755), 0);
  EXPECT_EQ(GetJobLogPath(0, 42, data_.path()), fs::path());
  EXPECT_EQ(platform::FindJobLogFile(42, data_.path()), fs::path());

  // A link to a private folder is not the folder.
  ASSERT_EQ(rmdir(jobs.c_str()), 0);
  const fs::path elsewhere = data_.path() / "elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  fs::create_directory_symlink(elsewhere, jobs);
  EXPECT_EQ(GetJobLogPath(0, 42, data_.path()), fs::path());

  EXPECT_EQ(GetJobLogPath(0, 42, fs::path()), fs::path());  // no data folder
}

TEST_F(JobFolderTest, FilesAre0600AndTruncated) {
  ScopedRuntimeDir env(std::nullopt);
  const fs::path path = GetJobLogPath(3, 42, data_.path());
  ASSERT_FALSE(path.empty());
  const mode_t oldMask = umask(0);  // the mode must not depend on the umask
  EXPECT_EQ(platform::WriteJobFile(path, "first, longer text"), 0);
  umask(oldMask);
  EXPECT_EQ(platform::WriteJobFile(path, "second"), 0);
  EXPECT_EQ(ReadAll(path), "second");
  EXPECT_EQ(ModeOf(path), 0600u);
}

TEST_F(JobFolderTest, PlantedLinkIsRefusedAndItsTargetUntouched) {
  ScopedRuntimeDir env(std::nullopt);
  const fs::path path = GetJobLogPath(0, 42, data_.path());
  ASSERT_FALSE(path.empty());
  const fs::path target = data_.path() / "precious.txt";
  std::ofstream(target) << "keep me";
  fs::create_symlink(target, path);

  errno = 0;
  EXPECT_FALSE(platform::OpenJobFile(path).valid());
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(platform::WriteJobFile(path, "snapshot"), ELOOP);
  EXPECT_EQ(ReadAll(target), "keep me");
  // A link is not a log file either.
  EXPECT_EQ(platform::FindJobLogFile(42, data_.path()), fs::path());
}

TEST_F(JobFolderTest, FindJobLogFileTakesSnapshotThenCrashTextThenLog) {
  ScopedRuntimeDir env(std::nullopt);
  EXPECT_EQ(platform::FindJobLogFile(42, data_.path()), fs::path());
  const fs::path log = GetJobLogPath(3, 42, data_.path());
  const fs::path crash = GetJobLogPath(1, 42, data_.path());
  const fs::path dump = GetJobLogPath(2, 42, data_.path());
  const fs::path snapshot = GetJobLogPath(0, 42, data_.path());
  ASSERT_EQ(platform::WriteJobFile(dump, "d"), 0);
  EXPECT_EQ(platform::FindJobLogFile(42, data_.path()), fs::path());  // a dump alone is not one
  ASSERT_EQ(platform::WriteJobFile(log, "l"), 0);
  EXPECT_EQ(platform::FindJobLogFile(42, data_.path()), log);
  ASSERT_EQ(platform::WriteJobFile(crash, "c"), 0);
  EXPECT_EQ(platform::FindJobLogFile(42, data_.path()), crash);
  ASSERT_EQ(platform::WriteJobFile(snapshot, "s"), 0);
  EXPECT_EQ(platform::FindJobLogFile(42, data_.path()), snapshot);
  EXPECT_EQ(platform::FindJobLogFile(43, data_.path()), fs::path());
}

// A job's start deletes every file of the account's last job, the picture of its page
// too; other accounts' files stay, and a link is removed without touching its target.
TEST_F(JobFolderTest, DeleteJobFilesTakesEveryKindOfTheAccount) {
  ScopedRuntimeDir env(std::nullopt);
  const int kinds[] = {platform::kJobSnapshot, platform::kJobCrashText, platform::kJobCrashDump,
                       platform::kJobLog, platform::kJobSnapshotPicture};
  for (int kind : kinds) {
    ASSERT_EQ(platform::WriteJobFile(GetJobLogPath(kind, 42, data_.path()), "old"), 0);
    ASSERT_EQ(platform::WriteJobFile(GetJobLogPath(kind, 43, data_.path()), "other"), 0);
  }
  EXPECT_EQ(GetJobLogPath(platform::kJobSnapshotPicture, 42, data_.path()).string(),
            GetJobLogPath(platform::kJobSnapshot, 42, data_.path()).string() + ".jpg");
  const fs::path target = data_.path() / "precious.txt";
  std::ofstream(target) << "keep me";
  const fs::path picture = GetJobLogPath(platform::kJobSnapshotPicture, 44, data_.path());
  fs::create_symlink(target, picture);

  platform::DeleteJobFiles(42, data_.path());
  platform::DeleteJobFiles(44, data_.path());
  for (int kind : kinds) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(GetJobLogPath(kind, 42, data_.path())))) << kind;
    EXPECT_EQ(ReadAll(GetJobLogPath(kind, 43, data_.path())), "other") << kind;
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(picture)));
  EXPECT_EQ(ReadAll(target), "keep me");
}

// The window that shows an account's last result shows a copy: the account's next
// download, which deletes the files as it starts, does not take the page from it. A
// result already gone gives no copy (the window then says why).
TEST_F(JobFolderTest, TheViewedResultOutlivesTheNextDownloadsStart) {
  ScopedRuntimeDir env(std::nullopt);
  EXPECT_EQ(platform::CopyJobLogForViewing(42, data_.path()), fs::path()) << "no result yet";
  ASSERT_EQ(platform::WriteJobFile(GetJobLogPath(platform::kJobSnapshot, 42, data_.path()), "the last page"), 0);
  const fs::path copy = platform::CopyJobLogForViewing(42, data_.path());
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(copy.filename(), "zblog_42.mht") << "the name tells the viewer what it is";
  EXPECT_EQ(ModeOf(copy), 0600u);
  EXPECT_EQ(ModeOf(copy.parent_path()), 0700u);
  platform::DeleteJobFiles(42, data_.path());  // the next download starts
  EXPECT_EQ(ReadAll(copy), "the last page");
  EXPECT_EQ(platform::CopyJobLogForViewing(42, data_.path()), fs::path()) << "the result went with the start";
  // The next result viewed replaces the copy.
  ASSERT_EQ(platform::WriteJobFile(GetJobLogPath(platform::kJobLog, 42, data_.path()), "the new log"), 0);
  const fs::path next = platform::CopyJobLogForViewing(42, data_.path());
  EXPECT_EQ(ReadAll(next), "the new log");
  // The copies go with the window that shows them; a link placed there goes, not what
  // it names.
  fs::create_symlink(data_.path() / "elsewhere", next.parent_path() / "link");
  ASSERT_EQ(platform::WriteJobFile(data_.path() / "elsewhere", "keep me"), 0);
  platform::RemoveViewedCopies(data_.path());
  EXPECT_FALSE(fs::exists(fs::symlink_status(next.parent_path())));
  EXPECT_EQ(ReadAll(data_.path() / "elsewhere"), "keep me");
  EXPECT_TRUE(fs::exists(GetJobLogPath(platform::kJobLog, 42, data_.path()))) << "the job files stay";
}

}  // namespace
