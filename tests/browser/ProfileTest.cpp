#include "browser/ChromiumProfile.h"

#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/ProcessTree.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using browser::ChromiumProfile;

unsigned Mode(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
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

// Pages as a site sent them (one that echoed a password too), the service workers sites
// registered, and the addresses a job went to stay out of the account's profile: its
// cache is a private folder of the job, gone with it; the caches and address stores an
// earlier version kept go at the next job, and what the browser wrote during a job goes
// with the object. Cookies stay.
TEST_F(ProfileTest, AnAccountProfileKeepsNoPageCacheAndNoAddress) {
  const fs::path account = data() / "profiles" / "5";
  const char* const stores[] = {"Default/Cache/Cache_Data/page", "Default/Code Cache/js/page", "Default/History",
                                "Default/History-journal", "Default/Top Sites", "Default/Favicons",
                                "Default/Sessions/Session_1", "Default/Sessions_Encrypted/Session_2",
                                "Default/Current Session", "segmentation_platform/ukm_db",
                                "Default/Service Worker/ScriptCache/script",
                                "Default/Service Worker/CacheStorage/origin/page"};
  const auto write = [&](const char* store) {
    fs::create_directories((account / store).parent_path());
    std::ofstream(account / store) << "http://h/?token=hunter2";
  };
  for (const char* store : stores) write(store);
  std::ofstream(account / "Default" / "Cookies") << "kept";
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
    for (const char* store : stores) EXPECT_FALSE(fs::exists(account / store)) << "before the job: " << store;
    std::ofstream(cache / "page") << "x";
    for (const char* store : stores) write(store);  // what the job's browser wrote
  }
  EXPECT_FALSE(fs::exists(cache));
  for (const char* store : stores) EXPECT_FALSE(fs::exists(account / store)) << "after the job: " << store;
  EXPECT_TRUE(fs::exists(account / "Default" / "Cookies"));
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

// A lock that names no browser on the profile is taken over: its process gone, a
// zombie (the browser of a job that timed out, not reaped yet), a process of ours that
// is not the browser (the number used again), one that names the profile but is not
// the browser's executable, a lock that names nobody. The account's profile is used and
// the lock is gone, so that the browser never acts on that process.
TEST_F(ProfileTest, AStaleLockIsTakenOver) {
  const fs::path account = data() / "profiles" / "7";
  const testsupport::HeldChild zombie({}, true);
  const testsupport::HeldChild sleeper({"/bin/sleep", "600"}, false);
  const testsupport::HeldChild namesTheProfile({"/bin/sh", "-c", "sleep 600", "sh", "--user-data-dir=" + account.string()},
                                               false);
  const std::pair<const char*, std::string> cases[] = {
      {"a process that is gone", testsupport::ProfileLockText(DeadPid())},
      {"a zombie", testsupport::ProfileLockText(zombie.pid())},
      {"a process that is not the browser", testsupport::ProfileLockText(sleeper.pid())},
      {"a process that names the profile but is no browser", testsupport::ProfileLockText(namesTheProfile.pid())},
      {"no number", std::string(testsupport::ProfileLockText(0)).erase(testsupport::ProfileLockText(0).size() - 1)},
  };
  for (const auto& [what, lock] : cases) {
    SCOPED_TRACE(what);
    fs::create_directories(account);
    fs::create_symlink(lock, account / "SingletonLock");
    fs::create_symlink("/tmp/nowhere/SingletonSocket", account / "SingletonSocket");
    ChromiumProfile p(data(), jobs(), 7, "1");
    EXPECT_FALSE(p.temporary());
    EXPECT_EQ(p.path(), account);
    EXPECT_EQ(p.heldBy(), "");
    EXPECT_FALSE(fs::is_symlink(account / "SingletonLock"));
    EXPECT_FALSE(fs::is_symlink(account / "SingletonSocket"));
  }
  EXPECT_EQ(kill(sleeper.pid(), 0), 0) << "the process the lock named is left alone";
}

// A lock of another computer (a data folder shared between computers) cannot be
// checked: the profile counts as held, and the holder says where and which file to
// remove once that computer no longer uses the folder.
TEST_F(ProfileTest, ALockOfAnotherComputerHoldsTheProfile) {
  const fs::path account = data() / "profiles" / "8";
  fs::create_directories(account);
  fs::create_symlink("elsewhere-" + testsupport::ProfileLockText(4242), account / "SingletonLock");
  ChromiumProfile p(data(), jobs(), 8, "1");
  EXPECT_TRUE(p.temporary());
  const std::string lock = testsupport::ProfileLockText(4242);
  EXPECT_EQ(p.heldBy(), "process 4242 on the computer \"elsewhere-" + lock.substr(0, lock.size() - 5) +
                           "\" (when that computer no longer uses this folder, remove its file SingletonLock)");
  EXPECT_EQ(browser::ProfileInUseText(data(), 8, p.heldBy()),
            "the account's browser profile " + account.string() + " is in use by " + p.heldBy());
  EXPECT_TRUE(fs::is_symlink(account / "SingletonLock"));
}

// Every profile the program makes has the browser's password saving and history off
// before the browser starts on it: a new one, an account profile of an earlier version (its other
// preferences kept), one whose preferences the browser could not read, a temporary one.
TEST_F(ProfileTest, EveryProfileHasPasswordSavingAndHistoryOff) {
  struct Case {
    const char* name;
    std::int64_t account;
    const char* cache;
    const char* before;  // Default/Preferences before the job; null: none
  } cases[] = {
      {"a new account profile", 11, "1", nullptr},
      {"an account profile of an earlier version", 12, "2",
       R"({"credentials_enable_service":true,"profile":{"name":"Shop","password_manager_leak_detection":true},)"
       R"("autofill":"x","intl":{"accept_languages":"de"},"history":{"saving_disabled":false}})"},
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
    EXPECT_EQ(prefs["history"].value("saving_disabled", false), true);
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

// The temporary folders of processes that died are swept at a job's start, each named in
// its log; those of a running process stay.
TEST_F(ProfileTest, StaleTemporaryProfilesAreSweptAndNamed) {
  fs::create_directories(jobs());
  const pid_t deadPid = DeadPid();
  const fs::path dead = jobs() / ("profile-" + std::to_string(deadPid) + "-abcdef");
  const fs::path deadCache = jobs() / ("cache-" + std::to_string(DeadPid()) + "-abcdef");
  const fs::path live = jobs() / ("profile-" + std::to_string(getppid()) + "-abcdef");
  const fs::path liveCache = jobs() / ("cache-" + std::to_string(getppid()) + "-abcdef");
  const fs::path other = jobs() / "zblog_5.mht";
  fs::create_directories(dead / "Default");
  fs::create_directories(deadCache / "Default");
  fs::create_directories(live);
  fs::create_directories(liveCache);
  std::ofstream(other) << "x";
  std::vector<std::string> lines;
  ChromiumProfile p(data(), jobs(), 5, "", [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(deadCache));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(liveCache));
  EXPECT_TRUE(fs::exists(other));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{browser::LeftFolderText(deadCache), browser::LeftFolderText(dead)}));
  EXPECT_EQ(browser::LeftFolderText(dead), "removed " + dead.string() + ": the temporary browser profile of job process " +
                                               std::to_string(deadPid) + ", which ended without removing it");
}

// The main program removes what a job's process left once it has reaped it: that
// process's folders only.
TEST_F(ProfileTest, AJobsFoldersGoWithItsProcess) {
  const pid_t ended = DeadPid();
  const fs::path profile = jobs() / ("profile-" + std::to_string(ended) + "-abcdef");
  const fs::path cache = jobs() / ("cache-" + std::to_string(ended) + "-ghijkl");
  const fs::path another = jobs() / ("profile-" + std::to_string(DeadPid()) + "-abcdef");
  for (const fs::path& folder : {profile, cache, another}) fs::create_directories(folder / "Default");
  std::vector<fs::path> removed = browser::RemoveJobProfiles(jobs(), ended);
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<fs::path>{cache, profile}));
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_TRUE(fs::exists(another));
}

}  // namespace
