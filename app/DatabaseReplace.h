#pragma once
// Replacing a database file of the data folder while the program runs (restoring
// stats.db from a backup, installing new definitions zembo.edf).
//
// On Linux a rename succeeds while connections hold the old file, and their later
// writes would go to the unlinked file and be lost. So every other connection of this
// process is closed or paused first through the registry of connection holders, and
// other processes of this user that still have the file open (a job child that is
// ending) must let go too. While a worker is busy or such a process lives, the
// replacement waits through the context's waitBusy (a progress box with Cancel). A
// journal of the target after the wait is first left to SQLite's own recovery (the
// database is opened again, which rolls back a crashed writer's journal); one still
// there then (a write not finished) refuses the replacement just the same: a box says
// so and the program goes on with the old file. A damaged file that is kept
// (keepReplacedAs, keepDamaged) takes its journal along instead, so it can still be
// restored.
//
// The name is at every moment the old file or the new one, so a process killed
// anywhere leaves a database in place: the old file gets a second name first (a hard
// link: keepReplacedAs, or "<name>.bak", with its journal moved to that name's
// "-journal", so the new file never meets it), then the new file is renamed over the
// name. When the new one does not open, the old one is renamed back over it; once it
// has opened, "<name>.bak" and its journal are deleted. Links and moves never
// overwrite. When the file cannot be linked, the other processes of this program that
// hold it are ended (KillOtherInstances, logged) and it is tried once more after 5
// seconds. A start calls FinishInterruptedReplace first. The caller makes sure no job
// runs and verified a downloaded file.
#include <sys/types.h>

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
  // done now: the holder then starts no new work and is asked again (or told to go on
  // with ReopenDatabase).
  virtual bool ReleaseDatabase() = 0;
  // Opens the connection again (on the file now in place) and resumes; also called on a
  // holder that refused, when the replacement ends.
  virtual void ReopenDatabase() = 0;
  // What it is and how its hold ends, for a wait that names what holds the database
  // ("the exporter: it lets go once the export in progress has finished").
  virtual std::string HolderWords() const { return "a part of Zembo Stats that is still busy"; }
};

class ConnectionRegistry {
 public:
  void Register(ConnectionHolder* holder);
  void Unregister(ConnectionHolder* holder);
  // Asks every holder not released yet, in registration order; true when all have let
  // go. Holders that refused are asked again by the next call.
  bool ReleaseAll();
  // Reopens the holders released since the last ReopenAll and tells those asked but
  // not released to go on.
  void ReopenAll();
  // The words (HolderWords) of the holders that refused the last ReleaseAll.
  std::vector<std::string> Refusing();

 private:
  std::mutex mutex_;
  std::vector<ConnectionHolder*> holders_;
  std::vector<ConnectionHolder*> released_;
  std::vector<ConnectionHolder*> asked_;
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
  // Waits while holding() names what holds the database (a worker busy, a process that
  // has the file open; one line each, with how its hold ends), calling it now and then;
  // true once it returned "", false when the user cancelled or the wait gave up. Empty:
  // no wait, a busy worker refuses the replacement at once.
  std::function<bool(const std::function<std::string()>& holding)> waitBusy;
  // What the process `pid`, which has the file open, is and how its hold ends (a
  // download of this program); empty, or "" for a pid it does not know: the process's
  // number and program name.
  std::function<std::string(pid_t pid)> processWords;
  // Ends the other processes of this program before the second attempt to move the
  // file aside and waits for them; empty: KillOtherInstances, then 5 seconds.
  std::function<void()> endOtherInstances;
  // Not empty: the replaced file is kept under this bare name of the folder (the
  // database a restore replaced, or a damaged one the user may still want) instead of
  // being deleted; an existing file of that name is never replaced (the replacement then
  // fails as for a file that cannot be linked).
  std::string keepReplacedAs;
  // The kept file is damaged: a journal beside it is not left to SQLite's recovery but
  // goes with it as "<keepReplacedAs>-journal", so it can still be restored as it was.
  bool keepDamaged = false;
  // The installation's key file, which a restore never reads as a database.
  std::string keyFile;
  // Called once the replaced file has its second name (keepReplacedAs, "<name>.bak") and
  // before the new file takes the name: a restore deletes the replaced databases that go
  // then, so that a kill at any moment leaves no more of them than are kept.
  std::function<void()> beforeSwap;
  // No database is open to go on with (the restore offered at start-up, which closed
  // the damaged file, or for a file that is missing): a refusal says the file is still
  // held (text 61301; the start that runs next says whether the program goes on), a
  // failure does not open the old file again, and a missing file is simply replaced.
  bool startUp = false;
};

// Replaces folder + name (a bare file name: no '/', not "." or "..") by newFile, which
// must lie in the data folder; it becomes 0600. True when the new file is in place and
// the database is open again. While workers or other processes hold the database it
// waits (waitBusy); when they do not let go, or the target's journal is still there
// after the wait and SQLite's recovery (and the file is not kept), text 61297 names
// what holds it and says the file was not replaced, nothing changed and the program
// goes on (at start-up 61301).
// On other failures a box shows text 61223 and the reason ("Cannot delete
// <bak>", text 371, "#DUE1", "#DUE2" also when the database does not open again for
// the recovery, "#DUE3"), the database is opened again and the window is asked to close.
bool ReplaceDatabaseFile(const DatabaseReplaceContext& context, const std::string& newFile,
                         const std::string& name);

// The chosen file a restore copies into the data folder to check it, and the database
// it builds of that copy to take the place of stats.db.
inline constexpr const char* kRestoreTempName = "ddata.tmp";
inline constexpr const char* kRestoreBuiltName = "ddata.new.tmp";

// What a start finds of a replacement of folder + name that a kill stopped, before the
// file is opened: a second name of the file in place (the link made before the new file
// was renamed over it) is removed, its journal moved back beside the file; a missing
// file with a "<name>.bak" (an earlier version moved the file aside before the new one
// was in place) gets it back, with "<name>.bak-journal". Nothing is ever deleted that
// is not also in place. Returns one line for the log per file moved or removed.
std::vector<std::string> FinishInterruptedReplace(const std::string& folder, const std::string& name);

// What kills leave in the data folder `folder` that nothing needs, removed at a start
// before the database is opened (one main program runs per data folder, so nothing
// else writes there then): the restore's copies (kRestoreTempName and kRestoreBuiltName,
// with their journals); a
// second name of a database a restore replaced ("stats.replaced-*.db": an earlier
// version gave the file a second name before it removed the first; the shortest name
// stays); and a super-journal of stats.db ("stats.db-mjXXXXXX9XX", which SQLite writes
// for a transaction over several databases) that no journal names: neither the journals
// it lists nor a journal of the folder. A super-journal a journal names is SQLite's:
// without it, that journal would no longer be rolled back. Returns one line for the log
// per file removed.
std::vector<std::string> RemoveStaleLeftovers(const std::string& folder);
