#pragma once
// The profile folder (--user-data-dir) of one job's browser.
//   "@@cache" 1 or 2: <data folder>/profiles/<account item id>, mode 0700, kept across
//     jobs; with 2 the session cookies are kept too (sessionCookiesFile()).
//   Otherwise, or when a live browser holds the account profile (its SingletonLock,
//     e.g. the user opened the account in a browser during its job): a temporary
//     folder "profile-<pid>-XXXXXX" in the private job folder, removed with the object.
// The browser's page cache (HTTP and script caches, which hold pages as the site sent
// them, a page that echoed a password too) never stays in an account profile: it goes to
// cacheDir(), a temporary folder "cache-<pid>-XXXXXX" in the private job folder removed
// with the object (a temporary profile keeps it inside itself); the caches an account
// profile held before are removed, and so are the passwords its browser saved before
// password saving was turned off ("Login Data"). Temporary profiles and cache folders of processes
// that died without removing theirs are swept first.
// Either profile gets TurnOffPasswordSaving before the browser starts on it.
// Destroy the object only after the browser has ended.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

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
  const std::filesystem::path& cacheDir() const { return cacheDir_; }
  // "--disk-cache-dir=<cacheDir()>", the switch the browser needs for it.
  std::string cacheSwitch() const;
  // Where the session cookies are kept between jobs; empty when they are not.
  std::filesystem::path sessionCookiesFile() const;

 private:
  std::filesystem::path path_;
  std::filesystem::path cacheDir_;  // path_ for a temporary profile
  bool temporary_ = false;
  bool persistCookies_ = false;
};

// The browser's own password saving (its offer to save, automatic sign-in, leak checks)
// and form autofill turned off in the profile's preferences ("Default/Preferences",
// merged: the browser's other preferences stay; 0600, replaced whole), so that an
// account's password never sits in the browser's own store. A profile that already
// has them off is not written. Failures go to `log` only: the browser still starts.
void TurnOffPasswordSaving(const std::filesystem::path& profileDir,
                           const std::function<void(std::string_view)>& log = nullptr);

// True when the profile's SingletonLock names a live process on this host.
bool ProfileInUse(const std::filesystem::path& profileDir);

// Removes the temporary profiles and cache folders in jobDir whose process no longer
// runs.
void SweepStaleProfiles(const std::filesystem::path& jobDir);

}  // namespace browser
