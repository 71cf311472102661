#include "browser/ChromiumProfile.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

// Pages as a site sent them (one that echoed a password too) stay out of the account's
// profile: its cache is a private folder of the job, gone with it, and the caches an
// earlier version kept in the profile go at the next job.
TEST_F(ProfileTest, AnAccountProfileKeepsNoPageCache) {
  const fs::path account = data() / "profiles" / "5";
  for (const char* stale : {"Default/Cache/Cache_Data", "Default/Code Cache/js"}) {
    fs::create_directories(account / stale);
    std::ofstream(account / stale / "page") << "password=hunter2";
  }
  std::ofstream(account / "Cookies") << "kept";
  fs::path cache;
  {
    ChromiumProfile p(data(), jobs(), 5, "1");
    cache = p.cacheDir();
    EXPECT_EQ(cache.parent_path(), jobs());
    EXPECT_EQ(cache.filename().string().rfind("cache-" + std::to_string(getpid()) + "-", 0), 0u);
    EXPECT_EQ(Mode(cache), 0700u);
    EXPECT_EQ(p.cacheSwitch(), "--disk-cache-dir=" + cache.string());
    EXPECT_FALSE(fs::exists(account / "Default" / "Cache"));
    EXPECT_FALSE(fs::exists(account / "Default" / "Code Cache"));
    std::ofstream(cache / "page") << "x";
  }
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_TRUE(fs::exists(account / "Cookies"));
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
    EXPECT_EQ(p.cacheDir(), path);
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

// Every profile the program makes has the browser's password saving off before the
// browser starts on it: a new one, an account profile of an earlier version (its other
// preferences kept), one whose preferences the browser could not read, a temporary one.
TEST_F(ProfileTest, EveryProfileHasPasswordSavingOff) {
  struct Case {
    const char* name;
    std::int64_t account;
    const char* cache;
    const char* before;  // Default/Preferences before the job; null: none
  } cases[] = {
      {"a new account profile", 11, "1", nullptr},
      {"an account profile of an earlier version", 12, "2",
       R"({"credentials_enable_service":true,"profile":{"name":"Shop","password_manager_leak_detection":true},)"
       R"("autofill":"x","intl":{"accept_languages":"de"}})"},
      {"unreadable preferences", 13, "1", "{not json"},
      {"a temporary profile", 14, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path account = data() / "profiles" / std::to_string(c.account);
    if (c.before) {
      fs::create_directories(account / "Default");
      std::ofstream(account / "Default" / "Preferences") << c.before;
      // What the browser's own store saved when it was still on; the cookies stay.
      for (const char* file : {"Login Data", "Login Data-journal", "Login Data For Account", "Cookies"})
        std::ofstream(account / "Default" / file) << "saved";
    }
    ChromiumProfile p(data(), jobs(), c.account, c.cache);
    const fs::path file = p.path() / "Default" / "Preferences";
    std::ifstream in(file);
    const nlohmann::json prefs = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(prefs.is_object()) << file;
    EXPECT_EQ(prefs.value("credentials_enable_service", true), false);
    EXPECT_EQ(prefs.value("credentials_enable_autosignin", true), false);
    EXPECT_EQ(prefs["profile"].value("password_manager_leak_detection", true), false);
    EXPECT_EQ(prefs["autofill"].value("profile_enabled", true), false);
    EXPECT_EQ(prefs["autofill"].value("credit_card_enabled", true), false);
    EXPECT_EQ(Mode(file), 0600u);
    EXPECT_FALSE(fs::exists(file.parent_path() / "Preferences.zembo-new"));
    if (c.before) {
      for (const char* file : {"Login Data", "Login Data-journal", "Login Data For Account"})
        EXPECT_FALSE(fs::exists(account / "Default" / file)) << file;
      EXPECT_TRUE(fs::exists(account / "Default" / "Cookies"));
    }
    if (c.account == 12) {
      EXPECT_EQ(prefs["profile"].value("name", ""), "Shop");
      EXPECT_EQ(prefs["intl"].value("accept_languages", ""), "de");
    }
  }
}

TEST_F(ProfileTest, StaleTemporaryProfilesAreSwept) {
  fs::create_directories(jobs());
  const fs::path dead = jobs() / ("profile-" + std::to_string(DeadPid()) + "-abcdef");
  const fs::path deadCache = jobs() / ("cache-" + std::to_string(DeadPid()) + "-abcdef");
  const fs::path live = jobs() / ("profile-" + std::to_string(getppid()) + "-abcdef");
  const fs::path liveCache = jobs() / ("cache-" + std::to_string(getppid()) + "-abcdef");
  const fs::path other = jobs() / "zblog_5.mht";
  fs::create_directories(dead / "Default");
  fs::create_directories(deadCache / "Default");
  fs::create_directories(live);
  fs::create_directories(liveCache);
  std::ofstream(other) << "x";
  ChromiumProfile p(data(), jobs(), 5, "");
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(deadCache));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(liveCache));
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace
