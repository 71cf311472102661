#pragma once
// The export to an external SQL database (MySQL/MariaDB dialect) through ODBC: after
// each download the account's programs, daily statistics, payments, groups and group
// memberships are copied into the tables ZbPrograms, ZbStats, ZbPayments, ZbGroups and
// ZbGroupAcc of the data source.
//
// CExporter is a program-events sink: downloads that end in state 100 or 101 queue the
// account (once while it waits). A worker thread exports one account at a time, each
// with its own stats.db connection and its own ODBC connection, the account's rows in
// one external transaction (a failed export commits nothing). Every export leaves a
// log text and an outcome in the result queue, and the frame is told through the
// callback given to Start. Outside text goes to the data source only as bound
// parameters; statements are assembled only from fixed text and decimal ids.
//
// While stats.db is being replaced the exporter is a paused connection holder: it
// refuses to pause during an export, and resumes its queue when the file is back.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "app/DatabaseReplace.h"
#include "app/ProgramEvents.h"
#include "db/KeyProvider.h"

// The data source the main window exports to.
inline constexpr char kExportDataSource[] = "Zembo";

// Where one export reads and writes.
struct ExportTarget {
  std::string folder;      // the data folder holding stats.db and zembo.edf
  const KeyProvider* keys = nullptr;
  std::string connection;  // the ODBC connection string ("DSN=" + data source name)
};

struct ExportOutcome {
  bool success = false;
  std::string log;
};

// Exports one login (its account_id; an item id below a login stands for that login) on
// the calling thread: the whole algorithm with its log ("**** Start: ..." to
// "--- Duration: ..."). A login without items here is deleted there. Never throws.
ExportOutcome ExportAccount(const ExportTarget& target, std::int64_t accountId);

// The last-outcome values (the export button's state).
enum ExportState : int { kExportIdle = 0, kExportSucceeded = 1, kExportFailed = 2 };

class CExporter : public ProgramEventsSink, public ConnectionHolder {
 public:
  // Registers with `events` and `connections` (each when given) until destroyed.
  explicit CExporter(ProgramEventsDisp* events = nullptr, ConnectionRegistry* connections = nullptr);
  // Stops the worker after the export it is running; queued ids are dropped.
  ~CExporter() override;
  CExporter(const CExporter&) = delete;
  CExporter& operator=(const CExporter&) = delete;

  // Starts the worker once (std::logic_error on a second call). onDone runs on the
  // worker thread after each result was stored (the frame queues itself a notice and
  // calls TakeResult). The keys are copied; the connection is "DSN=" + dataSource.
  void Start(std::function<void()> onDone, std::string folder, const KeyProvider& keys,
             std::string dataSource = kExportDataSource);

  // Appends the login unless it is already waiting (ids <= 0 are ignored).
  void Enqueue(std::int64_t accountId);
  // The oldest finished export; false when there is none.
  bool TakeResult(std::string& log, bool& success);

  // ExportState of the last finished export.
  int state() const { return state_.load(); }
  int succeeded() const;
  int failed() const;

  // Downloads ending in 100 or 101 queue the account.
  void OnAccountDownloaded(std::int64_t accountId, int state) override;
  // change: a const std::set<std::int64_t>* of login ids (null is ignored); each is queued.
  void OnAccountsChanged(const void* change) override;

  // Pauses the queue; false while an export runs (it holds a connection and finishes
  // first; no new one starts until ReopenDatabase).
  bool ReleaseDatabase() override;
  // Resumes the queue.
  void ReopenDatabase() override;
  std::string HolderWords() const override {
    return "the exporter: it lets go once the export in progress has finished";
  }

 private:
  void Run();

  ProgramEventsDisp* events_;
  ConnectionRegistry* connections_;
  std::unique_ptr<FixedKeyProvider> keys_;
  ExportTarget target_;
  std::function<void()> onDone_;

  std::mutex queueMutex_;
  std::condition_variable wake_;
  std::deque<std::int64_t> queue_;
  bool stop_ = true;  // cleared when the worker starts
  bool paused_ = false;
  bool busy_ = false;  // an export runs

  mutable std::mutex resultMutex_;
  std::deque<ExportOutcome> results_;
  int succeeded_ = 0;
  int failed_ = 0;
  std::atomic<int> state_{kExportIdle};

  std::thread worker_;
};
