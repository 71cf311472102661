#pragma once
// The keys of the two database files, handed to the database layer through one
// interface: CStatsData::Open, CreateStatsDatabase, backup targets and the tools each
// take a KeyProvider; tests pass a FixedKeyProvider.
//
// The database key is the installation key: 32 random bytes made once per
// installation and kept as 64 hex digits plus a newline in the key file
// <config folder>/stats.key (folder 0700, file 0600). stats.db and its backups are
// unreadable without it. A key file or folder that other users may read is refused. The definitions key is a setting of the configuration
// profile ("DefinitionsKey"); zbconst::kDefaultDefinitionsKey when the profile has none.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

class KeyProvider {
 public:
  virtual ~KeyProvider() = default;
  // The key of stats.db and its backups (raw bytes, never empty).
  virtual std::string DatabaseKey() const = 0;
  // The key zembo.edf is encrypted with (raw bytes, never empty).
  virtual std::string DefinitionsKey() const = 0;
  // The file the database key was read from, for messages; "" when it has none.
  virtual std::string KeyFilePath() const { return {}; }
};

// Keys given by value: the main program and the tools pass the installation key
// (ObtainInstallationKey or ReadInstallationKey) and the profile's definitions key;
// tests pass their own.
class FixedKeyProvider : public KeyProvider {
 public:
  FixedKeyProvider(std::string databaseKey, std::string definitionsKey, std::string keyFile = {});
  std::string DatabaseKey() const override { return database_; }
  std::string DefinitionsKey() const override { return definitions_; }
  std::string KeyFilePath() const override { return keyFile_; }

 private:
  std::string database_;
  std::string definitions_;
  std::string keyFile_;
};

// A key file that is missing where it must exist, malformed, or cannot be made.
// what() names the file.
class KeyFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kKeyFileName = "stats.key";
// The configuration profile (the main program's wxFileConfig file) in the config folder.
inline constexpr std::string_view kProfileFileName = "ZemboStats.conf";

// The "DefinitionsKey" entry of the profile's root section, its quoting and backslash
// escapes undone; the project's default key when the file or the entry is missing or
// empty. Children read it this way without wx.
std::string ReadDefinitionsKey(const std::filesystem::path& configDir);

// Both keys for a job child or tool of an existing installation: the installation key
// (never made here; KeyFileError when missing or malformed) and the definitions key.
FixedKeyProvider ReadInstallationKeys(const std::filesystem::path& configDir);

// Reads the installation key of <configDir>/stats.key; KeyFileError when the file is
// missing, not a regular file (a folder, a named pipe, a symbolic link: the message
// says which, and nothing waits on a pipe), not exactly 64 hex digits (an optional
// final "\n" or "\r\n" allowed), or when the file or configDir grants any access to
// group or others (the message gives the chmod command that mends it).
std::string ReadInstallationKey(const std::filesystem::path& configDir);

// A key file chosen by the user (a backup's): the same format, any path (a link is
// followed), no mode rule; anything but a regular file is refused the same way.
std::string ReadKeyFile(const std::filesystem::path& file);

// The installation key for a start of the main program or zbdb: read when the key
// file exists; otherwise made once (temporary file with O_EXCL|O_NOFOLLOW, mode 0600,
// fsync, link() to the final name; a key another process linked first wins) in
// <configDir>, which is created with mode 0700 when missing. Refused (KeyFileError,
// no key made) when an encrypted stats.db already exists in dataDir: that file needs
// its own key (a plain one is encrypted with the new key at start-up).
std::string ObtainInstallationKey(const std::filesystem::path& configDir,
                                  const std::filesystem::path& dataDir);

