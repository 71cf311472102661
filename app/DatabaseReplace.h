#pragma once
// Replacing a database file of the data folder while the program runs (restoring
// stats.db from a backup, installing new definitions zembo.edf).
//
// On Linux a rename succeeds while connections hold the old file, and their later
// writes would go to the unlinked file and be lost. So every other connection of this
// process is closed or paused first through the registry of connection holders, a hot
// journal of the target (a crashed child's) refuses the swap, and moves never
// overwrite (renameat2 RENAME_NOREPLACE). The old file stays as "<name>.bak" until the
// new one has opened. The caller makes sure no job runs and verified a downloaded file.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// A part of the program that keeps its own connection (a worker thread, the exporter,
// the mobile synchronisation). Release and Reopen are called on the UI thread.
class ConnectionHolder {
 public:
  virtual ~ConnectionHolder() = default;
  // Closes the connection, or pauses the work that uses it; false when that cannot be
  // done now (the swap is refused then).
  virtual bool ReleaseDatabase() = 0;
  // Opens the connection again (on the file now in place) and resumes.
  virtual void ReopenDatabase() = 0;
};

class ConnectionRegistry {
 public:
  void Register(ConnectionHolder* holder);
  void Unregister(ConnectionHolder* holder);
  // Releases every holder in registration order; on the first refusal the ones already
  // released are reopened and false is returned.
  bool ReleaseAll();
  // Reopens the holders released by the last ReleaseAll.
  void ReopenAll();

 private:
  std::mutex mutex_;
  std::vector<ConnectionHolder*> holders_;
  std::vector<ConnectionHolder*> released_;
};

// The process's registry.
ConnectionRegistry& DatabaseConnections();

// What the replacement acts on.
struct DatabaseReplaceContext {
  std::string folder;                      // the data folder, with a trailing '/'
  std::function<void()> closeDatabase;     // closes the process's own connection
  std::function<bool()> openDatabase;      // opens it again; true on success (shows its own box)
  std::function<int()> addMissingGroupAccounts;  // 0 on success
  std::function<void()> closeWindow;       // the program closes after a failed replacement
  ConnectionRegistry* connections = nullptr;     // null: DatabaseConnections()
};

// Replaces folder + name (a bare file name: no '/', not "." or "..") by newFile, which
// must lie in the data folder; it becomes 0600. True when the new file is in place and
// the database is open again. On failure a box shows text 61223 and the reason
// ("Cannot delete <bak>", text 371, "#DUE1", "#DUE2", "#DUE3"), the database is opened
// again and the window is asked to close.
bool ReplaceDatabaseFile(const DatabaseReplaceContext& context, const std::string& newFile,
                         const std::string& name);
