#pragma once
// Start-up of the main program up to its window, the maintenance runs and the
// shutdown. main() has already ignored SIGPIPE, started the network layer, branched to
// the helper for "/wh" and passed the single-instance check (app/SingleInstance.h);
// the window build calls InitInstance from wxApp::OnInit, creates the frame when it
// returns true, and calls ExitInstance from OnExit.
//
// The program's files live in two folders: the data folder (the
// database, definitions, backups, "log.txt", "zembo.log") and the resources folder
// beside the executable ("files.lst", templates, the default definitions).
//
// Switches count only as whole arguments: "/resetcurr", "/reindex", "/del" (each a
// maintenance run that ends the process; "/resetcurr" wins over "/reindex"), and
// "/nodownload" (no automatic download in this run). The switch stays beside the
// settings list, never in it: whatever stores the list (Options' OK, a definitions
// update) stores the user's own setting 103.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/DatabaseReplace.h"
#include "db/KeyProvider.h"
#include "db/StatInfo.h"
#include "db/StatsData.h"

struct AppFolders {
  std::filesystem::path dataDir;
  std::filesystem::path resourceDir;
  std::filesystem::path configDir;
};
// DataDir(), ResourceDir() and ConfigDir().
AppFolders DefaultAppFolders();

struct StartSwitches {
  bool resetCurrencies = false;  // "/resetcurr"
  bool reindex = false;          // "/reindex"
  bool deleteSubAccounts = false;  // "/del"
  bool noDownload = false;       // "/nodownload"
};
// argv[1..] compared whole.
StartSwitches ParseStartSwitches(int argc, const char* const* argv);

// The database sink of the main program: errors as boxes (caption "Error"), log lines
// to "log.txt". Boxes only on the thread that made it, and not once LogOnly was called;
// otherwise the text is logged (a question answers No).
class AppDatabaseUi : public DatabaseUi {
 public:
  AppDatabaseUi() : uiThread_(std::this_thread::get_id()) {}
  void ShowError(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  void CopyToClipboard(const std::string& text) override;
  void Log(const std::string& line) override;
  void LogOnly() { logOnly_ = true; }

 private:
  bool Boxes() const { return !logOnly_ && std::this_thread::get_id() == uiThread_; }
  std::thread::id uiThread_;
  std::atomic<bool> logOnly_{false};
};

// The text of the box for an exception that reached the event loop: event type as m,
// the fields that have no counterpart 0, the exception's text and type name.
std::string FormatLoopExceptionText(int eventType, const std::string& what,
                                    const std::string& typeName);

// What the start found of the copies kept in the data folder, for the restore it offers:
// the bare name of the one it leads to (the one that holds the most), and each listed
// one's line as its question said it.
struct KeptCopiesSeen {
  std::string lead;
  std::map<std::string, std::string> lines;
};

class StatsApp {
 public:
  StatsApp(AppFolders folders, StartSwitches switches);
  ~StatsApp();
  StatsApp(const StatsApp&) = delete;
  StatsApp& operator=(const StatsApp&) = delete;

  // Keys in place of the installation key and the profile's definitions key (tests).
  void SetKeys(std::unique_ptr<KeyProvider> keys) { keys_ = std::move(keys); }

  // The steps up to the main window: "log.txt" first (made once a run, before anything
  // can end the start), profile, keys (a key problem is logged too), a replacement a
  // kill stopped finished (FinishInterruptedReplace, logged), and the database (a new
  // installation is set up, unless a database a restore set aside is beside the missing
  // one: then a box offers the restore), a quick check of the database
  // (a damaged one is named in a box that offers a restore; one with a journal beside
  // it is checked on a copy of both and, damaged, not opened at all, so the journal
  // stays with it), a plain database backed up and encrypted, the maintenance runs,
  // currencies, settings, the installation check, the rows and temporary browser
  // profiles the last run left (every process ended at once), and the group accounts.
  // The restore is offered once a run.
  // True: create the window now; false: the process ends with exitCode().
  bool InitInstance();
  // InitInstance returned false because the user answered Yes to the box that offers
  // the restore (text 61292, or 61302 for a missing database): the database is closed
  // and nothing has read it since the quick check. The caller runs the restore, then
  // calls InitInstance again, also when the user declined it (a database that opens is
  // then used as it is, without a second question; one still missing or not opened ends
  // the start with a box that says so, 61373 or 61372, also logged). No to the offer
  // goes on with a database that opens and ends the start otherwise (logged, as the
  // question says).
  bool restoreAtStart() const { return restoreAtStart_; }
  // The kept copies as the question that offered the restore listed them: the one it
  // leads to (its dialog selects it) and each one's line.
  const KeptCopiesSeen& keptCopiesSeen() const { return seen_; }
  // The program ends on SIGTERM: no box may wait for an answer, so database errors go
  // to the log from now on.
  void EndWithoutBoxes() { ui_.LogOnly(); }
  // Closes the database. Safe to call twice.
  void ExitInstance();
  int exitCode() const { return exitCode_; }

  // Opens the process's connection; a failure shows its text in a box. True on success.
  bool OpenDatabase();
  // What ReplaceDatabaseFile acts on for this program: its data folder, key file and
  // connection; closeWindow asks the main window to close after a failed replacement. While the
  // database found damaged at start-up is in place, a restore keeps it as
  // "stats.damaged-YYMMDD.db" (or "-2", "-3"... before ".db") instead of deleting it,
  // with a journal left beside it as that name's "-journal" (keepDamaged).
  DatabaseReplaceContext ReplaceContext(std::function<void()> closeWindow);
  // Lists the files of "files.lst" missing from the resources folder (the list file's
  // own path when it is missing) and shows them in one box; returns the list.
  std::string CheckInstallation();

  CStatsData& db() { return db_; }
  CStatInfoList& settings() { return settings_; }
  const KeyProvider& keys() const { return *keys_; }
  const AppFolders& folders() const { return folders_; }
  const StartSwitches& switches() const { return switches_; }
  // The data folder as the database layer takes it (trailing '/').
  const std::string& folder() const { return folder_; }

 private:
  bool ObtainKeys();
  bool PrepareNewInstallation();
  // OpenDatabase at start-up; a file too damaged to open, or damaged beside a journal,
  // offers the restore. Any other failure (damaged definitions among them) is logged,
  // then shown.
  bool OpenAtStart();
  // The damage of stats.db as SQLite's recovery of the journal beside it would leave
  // it, found on a copy of the file, its journal and the definitions in a folder of
  // the data folder ("journalcheck.tmp"), removed afterwards; "" when the copy opens
  // sound (or no copy could be made: logged).
  std::string DamageBesideJournal();
  // False when PRAGMA quick_check finds damage (logged, box shown, answer kept).
  bool CheckDamage();
  // Text 61292 with the problem, then what No does: start on the file that opened
  // (61370), or close and leave the file as it is (61371).
  std::string DamagedText(const std::string& problem, bool opened);
  // The restore offered for a damaged stats.db that is not opened; ending with 61372.
  void OfferUnopenedRestore(const std::string& problem);
  // The text as a Yes/No question about a restore; the answer is kept. `ending`: why
  // the start ends when the file stays (empty when the start goes on with it), logged
  // after No, and shown and logged when the restore was offered before in this run.
  void OfferRestore(const std::string& text, const std::string& ending);
  // Sets the log's path, creates "log.txt" once a run and writes the lines kept for it.
  void StartLog();
  // The bare names of the databases a restore set aside in the data folder
  // ("stats.db.bak", "stats.replaced-*.db", "stats.damaged-*.db"), ", " between them; ""
  // when there is none.
  std::string KeptDatabases() const;
  // The copies kept in the data folder (db/OwnFiles.h KeptCopies), one line each with
  // its kind, last change and what it holds, every one read once with the key within
  // the bounds of a read (db/CopyFigures.h, a progress box while they are read): first
  // the one that holds the most (the lead: it says whether it holds everything the
  // others hold, "of the copies that could be read" when one could not), then the most
  // recent (at most 12, then how many more); a damaged one says that a restore refuses
  // it. When no copy holds everything, a line for each other copy says what it holds
  // that the lead does not; a line names the copies read but not compared (past the
  // memory of a comparison). Cancelled, nothing is read again: the copies not read say
  // so, and none is led to.
  std::string KeptCopiesText();
  // Running [job] rows end with their outcome not kept (kJobResultNotKept), except
  // those whose end is held for this database; held rows that do not read or are
  // another database's leave their files; dead processes' temporary profiles go. Each
  // is logged.
  void SettleLastRun();
  // On a new installation with $ZEMBO_DEMO_SITE set (./start.sh runs the local test
  // site there): one account of the default definitions' table shop on the site's
  // demo login, so a new user sees a real download.
  void AddDemoAccount();
  void ResetCurrencies();
  void DeleteSubAccountsRun();

  AppFolders folders_;
  StartSwitches switches_;
  std::string folder_;
  int language_ = 1033;
  std::unique_ptr<KeyProvider> keys_;
  AppDatabaseUi ui_;
  CStatsData db_;
  CStatInfoList settings_;
  int exitCode_ = 0;
  bool newInstallation_ = false;
  bool restoreAtStart_ = false;
  bool restoreOffered_ = false;  // the box that offers the restore was shown this run
  bool logCreated_ = false;
  bool damaged_ = false;  // the file in place is the one found damaged at start-up
  std::vector<std::string> recovered_;  // for the log, once it is created
  KeptCopiesSeen seen_;
};
