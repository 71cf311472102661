#pragma once
// Decisions of the main window that need no window: the start-up load's steps
// (the stored bottom page, the adult-programs question), the backups that run beside the
// window and must not end the program, the status bar's download display, the status pane's width, the
// close that waits for running jobs, and the bitmaps' size for the screen's DPI.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/DatabaseReplace.h"
#include "app/JobView.h"
#include "db/Backup.h"

class CStatInfoList;
class CStatsData;
class KeyProvider;

// ---- start-up load ----

// Setting 157: the bottom page to select; a number outside 1..pageCount-1 (or no
// number) keeps page 0.
int BottomPageFromSetting(std::string_view text, int pageCount);

// Setting 130 when it is 0 (not decided): 1 without a question when the database
// holds accounts of top-level programs, else the answer to text 164 (Yes 1, No 2);
// the setting is then stored. Returns whether it decided (and stored).
bool DecideAdultPrograms(CStatsData& db, CStatInfoList& settings);

// The window's backups (the copy of the hour, "Backup Stats") run one at a time on a
// worker thread with a connection of their own, so the window keeps answering while
// the database is checked and copied. Registered as a connection holder: a database
// replacement waits until a copy has ended, and none starts while the file is being
// replaced. Stop (and the destructor) ends a copy's waits for a busy database and waits
// for the thread.
class BackupRunner : public ConnectionHolder {
 public:
  // The copy on the worker's connection (BackupDatabase or BackupDatabaseTo, with the
  // retry given); it throws its failure.
  using Copy = std::function<void(CStatsData& db, const BackupRetry& retry)>;
  // On the worker once the copy has ended: "" or why it failed. It should only queue
  // the news to the UI thread.
  using Done = std::function<void(const std::string& error)>;

  BackupRunner();
  ~BackupRunner() override;
  BackupRunner(const BackupRunner&) = delete;
  BackupRunner& operator=(const BackupRunner&) = delete;

  // Opens stats.db of folder (trailing '/') with keys on the worker and runs copy;
  // false (nothing started) while a copy runs or the database is being replaced.
  bool Start(const std::string& folder, const KeyProvider& keys, Copy copy, Done done);
  bool running() const { return running_.load(); }
  void Stop();

  bool ReleaseDatabase() override;
  void ReopenDatabase() override { released_ = false; }
  std::string HolderWords() const override {
    return "the backup being made: it lets go once the copy is complete";
  }

 private:
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> cancel_{false};
  bool released_ = false;
};

// The copy on a connection of its own to stats.db of folder: "" or why it failed (the
// open's text, the copy's error).
std::string RunBackupCopy(const std::string& folder, const KeyProvider& keys, const BackupRunner::Copy& copy,
                          const BackupRetry& retry);

// The backup of the hour (and of the start-up load): BackupDatabase in mode setting 159.
// Its failure is written to "log.txt" and shown at most once per run; the caller goes
// on; the same failure again is not logged again until a backup succeeds.
class SafeBackup {
 public:
  // The outcome of one such backup ("": a copy was made or none was needed), on the UI
  // thread. Returns whether it succeeded.
  bool Report(const std::string& error);
  bool shown() const { return shown_; }

 private:
  bool shown_ = false;
  std::string lastLogged_;
};

// ---- status bar ----

// What the status bar shows about downloads (the progress field, the animation and
// their tip), and whether the mobile synchronisation is to start now.
struct JobStatusDisplay {
  int gaugeRange = 0;
  int gaugePosition = 0;
  bool showRunning = false;   // progress field (width 100) and animation shown
  bool changed = false;       // the running display appears or disappears now
  std::string tip;            // running jobs' names, one per line
  bool startSync = false;
};

class JobStatusPresenter {
 public:
  // syncOn: setting 135; lastSync: seconds of the last synchronisation (0 never);
  // intervalMinutes: setting 101.
  JobStatusDisplay Present(const JobStatus& status, std::int64_t nowSeconds, bool syncOn,
                           std::int64_t lastSync, int intervalMinutes);
  bool shown() const { return shown_; }

 private:
  bool shown_ = false;
};

// Status pane 1: the text's width plus a margin; collapsed (0) without text.
int StatusPaneWidth(bool hasText, int textWidth);

// ---- close ----

// The close of the main window: the preparation runs once; while jobs run a close that
// may be refused waits, and the window closes when the last job has finished; a close
// that cannot be refused stops and kills what runs and closes.
class CloseFlow {
 public:
  struct Steps {
    std::function<void()> prepare;      // timers killed, jobs stopped, layouts and settings stored
    std::function<bool()> jobsRunning;
    std::function<void()> killJobs;     // a forced close: the children go at once
  };
  explicit CloseFlow(Steps steps) : steps_(std::move(steps)) {}

  // true: close the window now; false: veto and wait for the last job.
  bool OnClose(bool canVeto);
  bool prepared() const { return prepared_; }
  bool waiting() const { return waiting_; }

 private:
  Steps steps_;
  bool prepared_ = false;
  bool waiting_ = false;
};

// ---- first size ----

struct FrameSize {
  int width = 0;
  int height = 0;
  bool operator==(const FrameSize&) const = default;
};

// The main window's size on a first start (nothing stored): about 64 % of the screen's
// width and 66 % of its height (1024 x 660 on 1600 x 1000), at least 640 x 420 and at
// most the screen.
FrameSize FirstFrameSize(int screenWidth, int screenHeight);
// The bottom pane's height when nothing was stored: a third of the window's height, at
// least the pane's minimum (what its pages need: the chart's own minimum height).
int DefaultBottomPaneHeight(int windowHeight, int minHeight);

// ---- bars ----

// The rows of the top dock for bars of the given widths, in their order, when nothing
// was stored: a bar goes right of the one before it while the row's width stays within
// `available`, else it starts the next row. The first bar of a row always fits.
std::vector<int> DefaultBarRows(const std::vector<int>& widths, int available);

// ---- bitmaps ----

// A bitmap's size at a screen DPI: twice from 192, 1.5 times from 144 (truncated),
// else unchanged.
struct PixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};
PixelSize ScaleForDpi(PixelSize size, int dpi);
