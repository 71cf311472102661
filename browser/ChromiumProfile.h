#pragma once
// The profile folder (--user-data-dir) of one job's browser.
//   "@@cache" 1 or 2: <data folder>/profiles/<account item id>, mode 0700, kept across
//     jobs; with 2 the session cookies are kept too (sessionCookiesFile()).
//   Otherwise, or when a live browser holds the account profile (ProfileHolder, e.g.
//     the user opened the account in a browser during its job): a temporary folder
//     "profile-<pid>-XXXXXX" in the private job folder, removed with the object.
// The browser's page cache (HTTP and script caches, which hold pages as the site sent
// them, a page that echoed a password too) never stays in an account profile: it goes to
// cacheDir(), a temporary folder "cache-<pid>-XXXXXX" in the private job folder removed
// with the object (a temporary profile keeps it inside itself). An account profile keeps
// no address a job went to and no site's service worker: the stores of addresses
// (history, open tabs, icons, predictions; RemovePagesAndAddresses) and the service
// workers with their scripts and Cache Storage are removed before the browser starts and
// again with the object, as are the caches it held before and the passwords its browser
// saved before password saving was turned off ("Login Data"). Temporary profiles and cache
// folders of processes that died without removing theirs are swept first, each named to
// `log` (LeftFolderText).
// Either profile gets TurnOffSavedPagesAndPasswords before the browser starts on it.
// Destroy the object only after the browser has ended.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace browser {

class ChromiumProfile {
 public:
  // Throws std::system_error when no folder can be made.
  ChromiumProfile(const std::filesystem::path& dataDir, const std::filesystem::path& jobDir,
                  std::int64_t accountItemId, std::string_view cache,
                  const std::function<void(std::string_view)>& log = nullptr);
  ~ChromiumProfile();
  ChromiumProfile(const ChromiumProfile&) = delete;
  ChromiumProfile& operator=(const ChromiumProfile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool temporary() const { return temporary_; }
  // Who held the account profile when this job took a temporary one (ProfileHolder);
  // empty otherwise.
  const std::string& heldBy() const { return heldBy_; }
  const std::filesystem::path& cacheDir() const { return cacheDir_; }
  // "--disk-cache-dir=<cacheDir()>", the switch the browser needs for it.
  std::string cacheSwitch() const;
  // Where the session cookies are kept between jobs; empty when they are not.
  std::filesystem::path sessionCookiesFile() const;

 private:
  std::filesystem::path path_;
  std::filesystem::path cacheDir_;  // path_ for a temporary profile
  std::string heldBy_;
  bool temporary_ = false;
  bool persistCookies_ = false;
};

// The browser's own password saving (its offer to save, automatic sign-in, leak checks)
// and form autofill turned off in the profile's preferences ("Default/Preferences",
// merged: the browser's other preferences stay; 0600, replaced whole), so that an
// account's password never sits in the browser's own store; and its history saving
// (which its top sites and its page-use database are built on). A profile that already
// has them so is not written. Failures go to `log` only: the browser still starts.
void TurnOffSavedPagesAndPasswords(const std::filesystem::path& profileDir,
                                  const std::function<void(std::string_view)>& log = nullptr);

// Removes what a browser keeps of the addresses it went to (history, top sites, visited
// links, icons, address-bar predictions, the sessions kept for a restore, the page-use
// database), the service workers sites registered (with their scripts and Cache
// Storage), and the page caches and saved passwords of earlier versions. For a profile
// no browser runs on.
void RemovePagesAndAddresses(const std::filesystem::path& profileDir);

// Who holds the profile: the live browser on it named by its SingletonLock
// ("process 4242 (/usr/lib/chromium/chromium, started by process 4100 "stats"), the
// browser of another job or window of this account"), or
// "process 4242 on the computer "other" (when that computer no longer uses this folder,
// remove its file SingletonLock)" for a lock of another computer; empty when
// none does. A lock of this computer whose process is gone, a zombie, another user's,
// or not the browser's executable started on this profile (its number used again) is
// stale: it is removed (with the browser's socket and cookie links), so that the browser
// takes the profile over and never acts on that process.
std::string ProfileHolder(const std::filesystem::path& profileDir);

// "the account's browser profile <data folder>/profiles/<id> is in use by <holder>".
std::string ProfileInUseText(const std::filesystem::path& dataDir, std::int64_t accountItemId,
                             std::string_view holder);

// Removes the temporary profiles and cache folders in jobDir whose process no longer
// runs; the folders removed.
std::vector<std::filesystem::path> SweepStaleProfiles(const std::filesystem::path& jobDir);
// Removes the temporary profile and cache folder in jobDir of the job process `jobPid`,
// which has ended (however it ended: one killed or crashed cannot remove them itself);
// the folders removed.
std::vector<std::filesystem::path> RemoveJobProfiles(const std::filesystem::path& jobDir, pid_t jobPid);
// The log line of a removed folder: "removed <folder>: the temporary browser profile of
// job process 4242, which ended without removing it".
std::string LeftFolderText(const std::filesystem::path& folder);

}  // namespace browser
