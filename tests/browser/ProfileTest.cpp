#include "browser/ChromiumProfile.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using browser::ChromiumProfile;

unsigned Mode(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

std::string Host() {
  char name[HOST_NAME_MAX + 1] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// A pid that no process has any more.
pid_t DeadPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

class ProfileTest : public ::testing::Test {
 protected:
  fs::path data() const { return dir_ / "data"; }
  fs::path jobs() const { return dir_ / "jobs"; }
  testsupport::TempDir dir_;
};

TEST_F(ProfileTest, AccountProfileIsPrivateAndKept) {
  const fs::path expected = data() / "profiles" / "5";
  {
    ChromiumProfile p(data(), jobs(), 5, "1");
    EXPECT_EQ(p.path(), expected);
    EXPECT_FALSE(p.temporary());
    EXPECT_TRUE(p.sessionCookiesFile().empty());
    EXPECT_EQ(Mode(expected), 0700u);
    EXPECT_EQ(Mode(data() / "profiles"), 0700u);
  }
  EXPECT_TRUE(fs::is_directory(expected));
  ChromiumProfile keepsCookies(data(), jobs(), 5, "2");
  EXPECT_EQ(keepsCookies.path(), expected);
  EXPECT_EQ(keepsCookies.sessionCookiesFile().parent_path(), expected);
}

TEST_F(ProfileTest, TemporaryProfileIsRemovedAfterTheJob) {
  fs::path path;
  {
    ChromiumProfile p(data(), jobs(), 5, "3");
    path = p.path();
    EXPECT_TRUE(p.temporary());
    EXPECT_EQ(path.parent_path(), jobs());
    EXPECT_EQ(path.filename().string().rfind("profile-" + std::to_string(getpid()) + "-", 0), 0u);
    EXPECT_EQ(Mode(path), 0700u);
    EXPECT_TRUE(p.sessionCookiesFile().empty());
    std::ofstream(path / "Cookies") << "x";
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(ProfileTest, ProfileHeldByALiveBrowserIsNotShared) {
  const fs::path account = data() / "profiles" / "7";
  fs::create_directories(account);
  fs::create_symlink(Host() + "-" + std::to_string(getppid()), account / "SingletonLock");
  {
    ChromiumProfile p(data(), jobs(), 7, "1");
    EXPECT_TRUE(p.temporary());
  }
  // A lock left by a browser that died is Chromium's to take over.
  fs::remove(account / "SingletonLock");
  fs::create_symlink(Host() + "-" + std::to_string(DeadPid()), account / "SingletonLock");
  ChromiumProfile p(data(), jobs(), 7, "1");
  EXPECT_EQ(p.path(), account);
}

TEST_F(ProfileTest, StaleTemporaryProfilesAreSwept) {
  fs::create_directories(jobs());
  const fs::path dead = jobs() / ("profile-" + std::to_string(DeadPid()) + "-abcdef");
  const fs::path live = jobs() / ("profile-" + std::to_string(getppid()) + "-abcdef");
  const fs::path other = jobs() / "zblog_5.mht";
  fs::create_directories(dead / "Default");
  fs::create_directories(live);
  std::ofstream(other) << "x";
  ChromiumProfile p(data(), jobs(), 5, "");
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace
