#pragma once
// A fake main program for whole-job tests: it plays the launcher's side of a download
// job against the real zembostats, the real Chromium and the test site.
//
//   e2e::Player p;                                  // private folders, key, stats.db,
//                                                   // the default zembo.edf, the site
//   auto account = p.AddAccount(111, "Shop", "tabledemo", "table-pass-1", today - 10);
//   auto job = p.WriteJob(account);                 // [job] row, result 2
//   p.Start(account, job);                          // pipes, argv, ids on pipe 1
//   e2e::ChildRun run = p.Finish();                 // pipe 2 to its end, then the exit
//
// The child's environment is this process's, with the test's folders: $ZEMBO_HOME
// (data), $XDG_CONFIG_HOME (the key file), $XDG_RUNTIME_DIR (the private job folder),
// $HOME, and the browser test switches that keep Chromium on the loopback interface.
// They are set once, before the site's threads start.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/JobCommandLine.h"
#include "db/Jobs.h"
#include "db/KeyProvider.h"
#include "db/StatRow.h"
#include "db/StatsData.h"
#include "platform/JobMessages.h"
#include "platform/Process.h"
#include "tests/site/Programs.h"
#include "tests/site/TestSite.h"
#include "tests/support/TempDir.h"

namespace e2e {

// What a child did: every byte it wrote on pipe 2, the messages in order, and how it
// ended.
struct ChildRun {
  std::string bytes;
  std::vector<std::string> messages;
  bool cleanEnd = false;         // end of file at a message boundary
  std::optional<int> exitCode;   // nullopt: it had to be killed
};

struct PlayerOptions {
  bool startSite = true;
  testsite::SiteOptions site;  // how the test site plays (its pages' dialogs)
  std::filesystem::path edf;  // the definitions; empty: the default zembo.edf
  std::map<std::string, std::string> environment;  // more variables for the child
  // A stand-in main program (StandInParent.cpp) that starts zembostats and can be
  // killed; pid() is then its pid. Empty: the test process starts zembostats itself.
  std::filesystem::path standInParent;
};

class Player {
 public:
  explicit Player(PlayerOptions options = {});
  ~Player();  // kills a child that still runs, with its process group
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  testsite::TestSite& site() { return site_; }
  CStatsData& db() { return db_; }
  std::filesystem::path dir() const { return dir_.path(); }
  std::filesystem::path data() const { return dir_ / "data"; }
  std::filesystem::path runtime() const { return dir_ / "run"; }
  std::filesystem::path jobs() const { return runtime() / "zembostats" / "jobs"; }

  // An account of the program as the main program adds one (its main item and one
  // item per sub-program), active from startDay, with the account parameters
  // "login", "pass" (sealed like every password) and "site" (the test site).
  std::int64_t AddAccount(std::int64_t systemId, const std::string& name, const std::string& login,
                          const std::string& pass, int startDay);
  void SetParam(std::int64_t accountId, const std::string& name, const std::string& value);
  // The launcher's [job] row: the account's old row replaced, result 2, start time now.
  std::int64_t WriteJob(std::int64_t accountId);
  CJobItem Job(std::int64_t jobId);
  // The main program's stop: cancelTime written into the row.
  void Cancel(std::int64_t jobId);

  // Starts zembostats as the launcher does (argv of app/JobCommandLine.h plus extra
  // arguments), then writes the parent's pid and the job id on pipe 1.
  void Start(std::int64_t accountId, std::int64_t jobId, DownloadWindowArgs args = {},
             std::vector<std::string> extraArgs = {});
  // The next message on pipe 2, waiting at most `timeout`; nullopt at its end or on
  // the time-out.
  std::optional<std::string> NextMessage(std::chrono::milliseconds timeout);
  // Pipe 2 to its end (at most `bound`), then the child's exit (at most 30 s more);
  // a child that does not end is killed with its process group.
  ChildRun Finish(std::chrono::seconds bound = std::chrono::seconds(150));
  // The child and its process group die at once, as in a power cut; pipes closed.
  void Kill();
  // The main program's end of pipe 2 goes (as when the main program has died).
  void ClosePipe2() { fromChild_.Reset(); }
  pid_t pid() const { return child_.pid(); }
  bool running() { return child_.valid() && !child_.PollExit(); }

  // True once no process's command line mentions this test's folder (the browser's
  // profile lives in it); waits at most `wait` for stragglers.
  bool NoProcessLeft(std::chrono::milliseconds wait = std::chrono::seconds(10)) const;

  // The account item ids of the account's items, by program.
  std::map<std::int64_t, std::int64_t> ItemsByProgram(std::int64_t accountId);
  // Stored [stats] rows of an item, by day.
  std::map<int, CStatRow> StoredStats(std::int64_t accitemId);

 private:
  testsupport::TempDir dir_;
  std::filesystem::path standInParent_;
  std::string dbKey_;
  CStatsData db_;
  testsite::TestSite site_;
  platform::ChildProcess child_;
  platform::UniqueFd toChild_, fromChild_;
  ChildRun run_;
  std::string pending_;  // bytes read but not yet framed
};

// ---- what the site reported ----

// One site figure row as a statistics row of the day (amounts in 1/10000).
CStatRow ToStatRow(const testsite::StatsRow& figures, int day);
// The days of the hits under `path` (notes "from" and "to"), for sub-account `sub`
// ("" for any).
std::set<int> DaysAsked(const std::vector<testsite::Hit>& hits, const std::string& sub = {});
// The 13 counters equal (day, item and time not compared).
bool SameCounters(const CStatRow& a, const CStatRow& b);
bool AllZero(const CStatRow& row);
// The stored rows against the site: every asked day holds `expected(day)`; every other
// stored row is a zero row. An empty text when they match, else what differs.
std::string CompareStats(const std::map<int, CStatRow>& stored, const std::set<int>& asked,
                         const std::function<testsite::StatsRow(int)>& expected);

// A pipe-2 message by its text, parsed; fails the test when it does not parse.
platform::DownloadWindowReport Parse(const std::string& body);
std::string Framed(const std::vector<std::string>& bodies);

}  // namespace e2e
