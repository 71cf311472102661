#pragma once
// The user's folders: the data folder (stats.db, zembo.edf, backups, logs), the
// configuration folder (the key file and the configuration profile) and the runtime
// folder (files that live only while the user is logged in).
#include <filesystem>
#include <string>
#include <system_error>

namespace platform {

// $ZEMBO_HOME when set and not empty, else $XDG_DATA_HOME/zembostats, else
// $HOME/.local/share/zembostats.
std::filesystem::path DataDir();

// $XDG_CONFIG_HOME/zembostats, else $HOME/.config/zembostats.
std::filesystem::path ConfigDir();

// $XDG_RUNTIME_DIR/zembostats when $XDG_RUNTIME_DIR is set and not empty (made by those
// who use it: the job files' folder "jobs", the single-instance files); else empty.
std::filesystem::path RuntimeDir();

// A folder as the database layer takes it: the path text with a trailing '/', so
// file paths are plain concatenation (folder + "stats.db").
std::string FolderText(const std::filesystem::path& dir);

// Creates the folder (and missing parents) when it does not exist; a folder this
// call creates gets mode 0700, an existing one of this user that others may open is
// set to 0700 (group and other bits cleared). False with ec set when it cannot be
// made, a non-folder has the name, or an existing folder that is not private belongs
// to another user (permission_denied).
bool EnsurePrivateDir(const std::filesystem::path& dir, std::error_code& ec);

// stat succeeds and the path is not a folder.
bool FileExists(const std::string& path);

// What a file of this mode is, when it is no regular file: "a folder", "a named pipe
// (FIFO)", "a socket", "a device", "something else"; "" for a regular file.
std::string NotAFileKind(unsigned mode);
// NotAFileKind of what path leads to (links followed, nothing opened); "" also when
// stat fails (the open that follows says why). A caller checks this before it opens a
// file it only reads, so that a named pipe or a device is never waited on.
std::string NotAFileKind(const std::string& path);

}  // namespace platform
