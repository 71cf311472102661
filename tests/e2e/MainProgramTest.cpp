// The whole program: the real `stats` started on a data folder with several accounts of
// the default definitions, on the display the test runs under. It downloads every due
// account at start-up through `zembostats` children and helpers (`stats /wh`), never more
// at once than setting 102 allows, and the rows land in stats.db; a helper killed in the
// middle of its job ends that job, and the close stops a helper that is still working. The test watches the children in /proc,
// reads stats.db through a read-only connection of its own while the program holds
// the file, checks the rows against the site's figures, then closes the main window
// as its close button does and expects a clean exit with no process left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "browser/Chromium.h"
#include "db/DayNumber.h"
#include "db/Jobs.h"
#include "db/Payouts.h"
#include "db/KeyProvider.h"
#include "db/QDatabase.h"
#include "db/StatInfo.h"
#include "db/StatsColumns.h"
#include "platform/JobFiles.h"
#include "tests/e2e/Expect.h"
#include "tests/e2e/Player.h"
#include "tests/e2e/Xvfb.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kJobsAtOnce = 2;  // setting 102 of the data folder

// One account per program shape of the default definitions, on both engines.
struct AccountCase {
  const char* site;        // the site's program key
  std::int64_t program;    // its main program; program + 1 is its sub-program
  const char* reportPath;  // the pages whose hits name the days asked for
  bool subAccounts;        // the statistics sit in sub-accounts the job makes
  bool requestPerSub;      // the site is asked once per sub-account (note "sub")
  bool apiKey;
  int login = 0;           // which of the site's demo accounts
  bool helper = false;     // the program runs on the helper engine
  int payouts = -1;        // 1: the site's payouts are stored; 0: none; -1: not checked
  const char* paydown = nullptr;  // the account parameter "##paydown"
};

constexpr AccountCase kAccounts[] = {
    {"table", 111, "/table/report", false, false, false},
    {"csvshop", 201, "/csvshop/export.csv", true, true, false},
    {"apishop", 301, "/apishop/stats.json", true, false, false},
    {"keyapi", 401, "/keyapi/v1/stats", false, false, true},
    // The helper engine: listed sub-accounts with payouts, the same with the payouts
    // phase turned off for the account, listed sub-accounts of a program without one.
    {"table", 701, "/table/report", true, true, false, 1, true, 1},
    {"table", 701, "/table/report", true, true, false, 1, true, 0, "0"},
    {"csvshop", 703, "/csvshop/export.csv", true, true, false, 1, true, 0},
};

// Helper-engine accounts whose reports the site holds back, on the site's other logins
// (the helper programs run one job per login at a time): one helper is killed as soon
// as it waits for its report, the other is stopped by the close.
constexpr const char* kHeldBack = "600000";
constexpr AccountCase kKilled = {"csvshop", 703, "/csvshop/export.csv", true, true, false, 0, true};
constexpr AccountCase kStopped = {"table", 701, "/table/report", true, true, false, 0, true};

const testsite::Account& Demo(const AccountCase& c) {
  return e2e::SiteProgram(c.site).accounts.at(static_cast<std::size_t>(c.login));
}

// The report hits of an account's login, without the held-back reports.
std::vector<testsite::Hit> HitsOf(const testsite::TestSite& site, const AccountCase& c) {
  std::vector<testsite::Hit> out;
  for (const testsite::Hit& h : site.hitsUnder(c.reportPath))
    if (h.note("account") == Demo(c).login && h.query.find(std::string("delay=") + kHeldBack) == std::string::npos)
      out.push_back(h);
  return out;
}

// ---- processes ----

// A file of /proc/<pid>/; what could be read before the process went.
std::string ReadProcFile(const fs::path& path) {
  std::string text;
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return text;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

// The parent pid of a process from /proc/<pid>/stat; -1 when it is gone.
pid_t ParentOf(const fs::path& proc) {
  const std::string stat = ReadProcFile(proc / "stat");
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream fields(stat.substr(paren + 1));
  std::string state;
  pid_t parent = -1;
  fields >> state >> parent;
  return state == "Z" ? -1 : parent;  // a zombie runs no job
}

std::vector<fs::path> Processes() {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos) out.push_back(it->path());
  }
  return out;
}

// The arguments of a process, as /proc/<pid>/cmdline holds them.
std::vector<std::string> CommandLine(const fs::path& proc) {
  std::vector<std::string> out;
  std::istringstream text(ReadProcFile(proc / "cmdline"));
  for (std::string arg; std::getline(text, arg, '\0');) out.push_back(arg);
  return out;
}

// The pids of the running job children of the main program `parent`: download windows
// (executable `window`) and helpers (the program itself with "/wh"); with `account`, only
// the helper of that account.
std::set<pid_t> JobChildren(pid_t parent, const fs::path& window, std::int64_t account = 0) {
  std::set<pid_t> out;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/" + std::to_string(parent) + "/exe", ec);
  for (const fs::path& proc : Processes()) {
    if (ParentOf(proc) != parent) continue;
    const fs::path target = fs::read_symlink(proc / "exe", ec);
    if (ec) continue;
    const std::vector<std::string> args = CommandLine(proc);
    const bool helper = fs::equivalent(target, self, ec) && args.size() >= 10 && args[1] == "/wh";
    if (account != 0 ? helper && args[9] == std::to_string(account) : helper || fs::equivalent(target, window, ec))
      out.insert(std::stoi(proc.filename().string()));
  }
  return out;
}

// A process and everything below it.
std::set<pid_t> ProcessTree(pid_t root) {
  std::map<pid_t, pid_t> parents;
  for (const fs::path& proc : Processes()) parents[std::stoi(proc.filename().string())] = ParentOf(proc);
  std::set<pid_t> out = {root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : parents)
      if (out.count(parent) && out.insert(pid).second) grew = true;
  }
  return out;
}

bool Running(pid_t pid) { return ParentOf("/proc/" + std::to_string(pid)) != -1; }

// The pids of other processes whose environment names this data folder (the program,
// its job children and their browsers inherit $ZEMBO_HOME).
std::set<pid_t> ProcessesOfDataFolder(const fs::path& data) {
  const std::string needle = "ZEMBO_HOME=" + data.string() + '\0';
  std::set<pid_t> out;
  for (const fs::path& proc : Processes()) {
    const pid_t pid = std::stoi(proc.filename().string());
    if (pid == getpid()) continue;
    const std::string env = '\0' + ReadProcFile(proc / "environ");
    if (env.find('\0' + needle) != std::string::npos) out.insert(pid);
  }
  return out;
}

// Counts the main program's job children (download windows and helpers) every few
// milliseconds while it runs.
class ChildSampler {
 public:
  ChildSampler(pid_t parent, fs::path exe) : parent_(parent), exe_(std::move(exe)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const std::set<pid_t> now = JobChildren(parent_, exe_);
        {
          std::lock_guard lock(mutex_);
          max_ = std::max(max_, now.size());
          current_ = now.size();
          seen_.insert(now.begin(), now.end());
          if (now.size() > static_cast<std::size_t>(kJobsAtOnce)) {
            std::string pids;
            for (pid_t p : now) pids += " " + std::to_string(p);
            overLimit_.push_back(pids);
          }
        }
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  ~ChildSampler() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::size_t max() const {
    std::lock_guard lock(mutex_);
    return max_;
  }
  std::size_t current() const {
    std::lock_guard lock(mutex_);
    return current_;
  }
  std::size_t distinct() const {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }
  std::vector<std::string> overLimit() const {
    std::lock_guard lock(mutex_);
    return overLimit_;
  }

 private:
  const pid_t parent_;
  const fs::path exe_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::size_t max_ = 0, current_ = 0;
  std::set<pid_t> seen_;
  std::vector<std::string> overLimit_;
  std::thread thread_;
};

// ---- the database beside the running program ----

// A read-only connection to stats.db with the installation key. Every statement is
// finalized at once, so the reader never keeps a lock the program would wait for.
class ReadOnlyStats {
 public:
  ReadOnlyStats(const fs::path& data, const fs::path& configDir) {
    const bool opened =
        db_.Open((data / "stats.db").string(), SQLITE_OPEN_READONLY) && db_.Key(ReadInstallationKey(configDir));
    EXPECT_TRUE(opened) << "stats.db does not open read-only";
  }

  std::map<std::int64_t, CJobItem> JobsByAccount() {
    std::vector<CJobItem> rows;
    LoadJobRows(db_, rows);
    std::map<std::int64_t, CJobItem> out;
    for (const CJobItem& row : rows) out[row.account_id] = row;
    return out;
  }

  // The items holding an account's statistics: its sub-program's item, or the
  // sub-accounts (by their value) the job made.
  std::map<std::string, std::int64_t> StatsItems(std::int64_t account, const AccountCase& c) {
    std::map<std::string, std::int64_t> out;
    QStatement st(&db_, c.subAccounts ? "SELECT accitem_id, subVal FROM [account] WHERE account_id=? AND subVal<>''"
                                      : "SELECT accitem_id, '' FROM [account] WHERE account_id=? AND system_id=? "
                                        "AND (subVal IS NULL OR subVal='')");
    st.BindInt64(0, account);
    if (!c.subAccounts) st.BindInt64(1, c.program + 1);
    while (st.Step() == 1) {
      std::int64_t id = 0;
      std::string sub;
      st.GetText(st.GetInt64(0, id), sub);
      out[sub] = id;
    }
    return out;
  }

  std::map<int, CStatRow> StoredStats(std::int64_t accitemId) {
    std::map<int, CStatRow> out;
    QStatement st(&db_, "SELECT " + MakeStatsColumnList("") + " FROM [stats] WHERE accitem_id=?");
    st.BindInt64(0, accitemId);
    while (st.Step() == 1) {
      CStatRow row;
      row.Read(st);
      out[row.sDate] = row;
    }
    return out;
  }

  // Every [job] row of an account, oldest first.
  std::vector<CJobItem> JobsOf(std::int64_t account) {
    std::vector<CJobItem> rows, out;
    LoadJobRows(db_, rows);
    for (const CJobItem& row : rows)
      if (row.account_id == account) out.push_back(row);
    return out;
  }

  // [payout] rows of an item: (day, amount) by day.
  std::vector<std::pair<int, std::int64_t>> Payouts(std::int64_t accitemId) {
    std::vector<CPayoutItem> rows;
    EXPECT_TRUE(LoadPayoutRows(rows, db_, "accitem_id=" + std::to_string(accitemId) + " ORDER BY pdate"));
    std::vector<std::pair<int, std::int64_t>> out;
    for (const CPayoutItem& r : rows) out.emplace_back(r.pdate, r.pamount);
    return out;
  }

  // [stats] rows of all items of an account.
  int StatsRowsOfAccount(std::int64_t account) {
    QStatement st(&db_, "SELECT COUNT(*) FROM [stats] WHERE accitem_id IN (SELECT accitem_id FROM [account] "
                        "WHERE account_id=?)");
    st.BindInt64(0, account);
    std::int64_t n = -1;
    if (st.Step() == 1) st.GetInt64(0, n);
    return static_cast<int>(n);
  }

  bool HasRows(std::int64_t account, const AccountCase& c) {
    for (const auto& [sub, item] : StatsItems(account, c))
      if (!StoredStats(item).empty()) return true;
    return false;
  }

 private:
  QDatabase db_;
};

std::string ReadText(const fs::path& path) { return e2e::ReadFile(path); }

// "log.txt" is UTF-16LE; its lines are ASCII enough to read with the zero bytes dropped.
std::string ReadLogTxt(const fs::path& path) {
  std::string out;
  for (char c : ReadText(path))
    if (c != '\0' && c != '\xFF' && c != '\xFE') out += c;
  return out;
}

// ---- the program on the display ----

// Starts `stats` on the data folder of the player, on the display, its output to
// `output`; false when it cannot be started.
bool StartStats(e2e::Player& p, const std::string& display, const fs::path& output, platform::ChildProcess& stats) {
  platform::UniqueFd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out.valid()) return false;
  platform::SpawnOptions spawn;
  spawn.argv = {ZEMBO_STATS_EXE};
  spawn.fds = {{out.get(), 1}, {out.get(), 2}};
  spawn.nullStdin = true;
  spawn.workDir = p.dir();
  spawn.environment = {{"DISPLAY", display},
                       {"WAYLAND_DISPLAY", ""},
                       {"GDK_BACKEND", "x11"},
                       {"NO_AT_BRIDGE", "1"},
                       {"GSETTINGS_BACKEND", "memory"}};
  return platform::Spawn(spawn, stats) == 0;
}

// Whatever fails, the program does not outlive the test.
struct Reaper {
  platform::ChildProcess& process;
  ~Reaper() {
    if (process.valid() && !process.PollExit()) {
      process.Signal(SIGKILL);
      process.WaitExit();
    }
  }
};

// The close button of the main window, asked again while the program is still busy
// (a request may go unanswered then, as a user would click again); the exit code, or
// nullopt when the program did not end. `requests` counts the requests.
std::optional<int> CloseStats(const std::string& display, platform::ChildProcess& stats, int& requests) {
  std::optional<int> exit;
  for (const auto until = Clock::now() + 90s; !exit && Clock::now() < until;) {
    const std::vector<unsigned long> windows = e2e::WindowsOfProcess(display, stats.pid());
    if (windows.empty() && requests == 0) {
      ADD_FAILURE() << "no window of stats";
      break;
    }
    ++requests;
    for (unsigned long w : windows) EXPECT_TRUE(e2e::AskToClose(display, w)) << w;
    exit = stats.WaitExitFor(20000);
  }
  return exit;
}

// The settings of the failure tests, then the database closed for the program: no retry
// of a failed job.
void SettingsForFailures(e2e::Player& p) {
  ASSERT_TRUE((CStatInfoItem{103, "1"}.Insert(p.db(), true)));
  ASSERT_TRUE((CStatInfoItem{109, "0"}.Insert(p.db(), true)));  // no retry of the failed job
  ASSERT_TRUE((CStatInfoItem{173, ""}.Insert(p.db(), true)));
  p.db().Close();
}

// Waits (180 s at most) until log.txt holds every one of the lines.
void WaitForLogLines(const fs::path& logTxt, const std::vector<std::string>& lines, platform::ChildProcess& stats,
                     const fs::path& output) {
  for (const auto until = Clock::now() + 180s;;) {
    const std::string log = ReadLogTxt(logTxt);
    if (std::all_of(lines.begin(), lines.end(), [&](const std::string& l) { return log.find(l) != std::string::npos; }))
      return;
    ASSERT_FALSE(stats.PollExit().has_value()) << "stats ended early\n" << ReadText(output);
    ASSERT_LT(Clock::now(), until) << "no failure lines in log.txt:\n" << log << "\n" << ReadText(output);
    std::this_thread::sleep_for(250ms);
  }
}

// The first account row focused (the status bar says when and why), the mouse on it
// (the tooltip); the screen saved as artifacts/<name>.
void ShowFirstRowTooltip(const std::string& display, platform::ChildProcess& stats, const std::string& name) {
  const std::vector<unsigned long> windows = e2e::WindowsOfProcess(display, stats.pid());
  ASSERT_FALSE(windows.empty());
  const std::string window = std::to_string(windows.front());
  EXPECT_TRUE(e2e::SendKeys(display, window, "Home"));  // the Income group
  EXPECT_TRUE(e2e::SendKeys(display, window, "Down"));  // the account
  e2e::RunTool({"/usr/bin/xdotool", "mousemove", "--window", window, "60", "200"}, display);
  e2e::RunTool({"/usr/bin/xdotool", "mousemove_relative", "5", "0"}, display);
  std::this_thread::sleep_for(2s);
  fs::create_directories(ZEMBO_ARTIFACT_DIR);
  EXPECT_TRUE(e2e::SaveScreenshot(display, (fs::path(ZEMBO_ARTIFACT_DIR) / name).string()));
}

TEST(e2e_main_program, DownloadsEveryAccountWithTheConfiguredJobsAtOnceAndExitsCleanly) {
  const char* displayVar = std::getenv("DISPLAY");
  if (!displayVar || !*displayVar) GTEST_SKIP() << "no display (run under xvfb-run -a)";
  const std::string display = displayVar;

  e2e::Player p;
  const int today = static_cast<int>(testsite::TodayUtc());
  const int start = today - 10;

  // The data folder: the accounts, jobs at once, the automatic download at start-up.
  const auto add = [&](const AccountCase& c, const std::string& name) {
    const std::int64_t a = p.AddAccount(c.program, name, Demo(c).login, Demo(c).password, start);
    if (c.apiKey) p.SetParam(a, "apikey", Demo(c).apiKey);
    if (c.paydown) p.SetParam(a, "##paydown", c.paydown);
    return a;
  };
  std::map<const AccountCase*, std::int64_t> accounts;
  for (const AccountCase& c : kAccounts) accounts[&c] = add(c, e2e::SiteProgram(c.site).name);
  const std::int64_t killed = add(kKilled, "Killed helper");
  const std::int64_t stopped = add(kStopped, "Stopped helper");
  p.SetParam(killed, "delay", kHeldBack);
  p.SetParam(stopped, "delay", kHeldBack);
  ASSERT_TRUE((CStatInfoItem{102, std::to_string(kJobsAtOnce)}.Insert(p.db(), true)));
  ASSERT_TRUE((CStatInfoItem{103, "1"}.Insert(p.db(), true)));
  ASSERT_TRUE((CStatInfoItem{173, ""}.Insert(p.db(), true)));  // no rates fetched from the internet
  p.db().Close();  // from here on the program owns the file; the test only reads

  // The program on the test's display, its output kept for the failure texts.
  const fs::path output = p.dir() / "stats-output.txt";
  platform::ChildProcess stats;
  ASSERT_TRUE(StartStats(p, display, output, stats));
  ChildSampler sampler(stats.pid(), ZEMBOSTATS_EXE);
  Reaper reaper{stats};

  ReadOnlyStats db(p.data(), p.dir() / "config" / "zembostats");
  const auto diagnostics = [&] {
    std::ostringstream text;
    for (const auto& [account, row] : db.JobsByAccount())
      text << "job of account " << account << ": result " << row.result << ", end " << row.endTime << "\n";
    text << "stats output:\n" << ReadText(output) << "\nlog.txt:\n" << ReadLogTxt(p.data() / "log.txt");
    // The job logs the children left (a failed helper job writes its page there).
    std::error_code ec;
    for (fs::recursive_directory_iterator it(p.runtime(), ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec) && it->path().extension() == ".mht")
        text << "\n" << it->path().filename().string() << ":\n" << ReadText(it->path()).substr(0, 6000);
    return text.str();
  };
  const auto heldBack = [&](const AccountCase& c) {
    for (const testsite::Hit& h : p.site().hitsUnder(c.reportPath))
      if (h.query.find(std::string("delay=") + kHeldBack) != std::string::npos) return true;
    return false;
  };

  // A helper killed with SIGKILL in the middle of its job: the job ends (its row says
  // it failed), the helper's browser goes with it, and no row of it was written.
  for (const auto until = Clock::now() + 300s; !heldBack(kKilled);) {
    ASSERT_FALSE(stats.PollExit().has_value()) << "stats ended early\n" << diagnostics();
    ASSERT_LT(Clock::now(), until) << "the helper to kill did not ask for its report\n" << diagnostics();
    std::this_thread::sleep_for(250ms);
  }
  const std::set<pid_t> helper = JobChildren(stats.pid(), ZEMBOSTATS_EXE, killed);
  ASSERT_EQ(helper.size(), 1u) << diagnostics();
  const std::set<pid_t> tree = ProcessTree(*helper.begin());
  ASSERT_GT(tree.size(), 1u) << "the helper runs its browser";
  ASSERT_EQ(::kill(*helper.begin(), SIGKILL), 0);
  const auto killedJobEnded = [&] {
    const std::vector<CJobItem> rows = db.JobsOf(killed);
    return !rows.empty() && rows[0].endTime != 0;
  };
  for (const auto until = Clock::now() + 60s; !killedJobEnded();) {
    ASSERT_FALSE(stats.PollExit().has_value()) << "stats ended with its helper\n" << diagnostics();
    ASSERT_LT(Clock::now(), until) << "the killed helper's job did not end\n" << diagnostics();
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_EQ(db.JobsOf(killed).at(0).result, 1);
  EXPECT_EQ(db.StatsRowsOfAccount(killed), 0);
  std::set<pid_t> treeLeft;
  for (const auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(200ms)) {
    treeLeft.clear();
    for (pid_t pid : tree)
      if (Running(pid)) treeLeft.insert(pid);
    if (treeLeft.empty()) break;
  }
  EXPECT_TRUE(treeLeft.empty()) << "processes of the killed helper left: " << testing::PrintToString(treeLeft);

  // Every account's job ends and its rows are stored; the other held-back helper is
  // waiting for its first report.
  const auto deadline = Clock::now() + 300s;
  const auto allDone = [&] {
    const auto jobs = db.JobsByAccount();
    for (const auto& [c, a] : accounts) {
      const auto it = jobs.find(a);
      if (it == jobs.end() || it->second.result == 2 || it->second.endTime == 0 || !db.HasRows(a, *c)) return false;
    }
    return heldBack(kStopped);
  };
  const auto anyFailed = [&] {
    const auto jobs = db.JobsByAccount();
    for (const auto& [c, a] : accounts) {
      const auto it = jobs.find(a);
      if (c->helper && it != jobs.end() && it->second.result == 1 && it->second.endTime != 0) return true;
    }
    return false;
  };
  while (!allDone()) {
    ASSERT_FALSE(stats.PollExit().has_value()) << "stats ended early\n" << diagnostics();
    ASSERT_LT(Clock::now(), deadline) << "the downloads did not all end\n" << diagnostics();
    ASSERT_FALSE(anyFailed()) << "a download failed\n" << diagnostics();
    std::this_thread::sleep_for(250ms);
  }

  // Never more children than setting 102 allows; both slots used while jobs overlap
  // (the first pass of the scheduler starts two due accounts together).
  EXPECT_LE(sampler.max(), static_cast<std::size_t>(kJobsAtOnce));
  for (const std::string& pids : sampler.overLimit()) ADD_FAILURE() << "job children at once:" << pids;
  const auto jobs = db.JobsByAccount();
  bool overlapped = false;
  for (const auto& [a, x] : jobs)
    for (const auto& [b, y] : jobs) overlapped |= a < b && x.startTime < y.endTime && y.startTime < x.endTime;
  if (overlapped) {
    EXPECT_EQ(sampler.max(), static_cast<std::size_t>(kJobsAtOnce));
  }
  EXPECT_GE(sampler.distinct(), std::size(kAccounts) + 2) << "one child per job";
  RecordProperty("most_jobs_at_once", static_cast<int>(sampler.max()));
  RecordProperty("jobs_overlapped", overlapped ? "yes" : "no");

  // The rows against the site's figures, for exactly the days each job asked for,
  // read while the program still holds the file; each account was downloaded once.
  for (const auto& [c, a] : accounts) {
    SCOPED_TRACE(testing::Message() << c->site << " " << c->program << (c->paydown ? " ##paydown 0" : ""));
    EXPECT_EQ(db.JobsOf(a).size(), 1u) << "started again after it was downloaded\n" << diagnostics();
    EXPECT_EQ(jobs.at(a).result, 0) << diagnostics();
    const testsite::Program& shop = e2e::SiteProgram(c->site);
    const auto hits = HitsOf(p.site(), *c);
    const auto items = db.StatsItems(a, *c);
    EXPECT_EQ(items.size(), c->subAccounts ? shop.subs.size() : 1u);
    for (const auto& [subVal, item] : items) {
      const testsite::SubAccount* sub = c->subAccounts ? shop.findSub(subVal) : nullptr;
      ASSERT_EQ(sub != nullptr, c->subAccounts) << "unknown sub-account " << subVal;
      const std::set<int> asked = e2e::DaysAsked(hits, c->requestPerSub ? subVal : std::string());
      ASSERT_FALSE(asked.empty()) << subVal;
      EXPECT_EQ(*asked.begin(), start) << subVal;
      const auto stored = db.StoredStats(item);
      bool anyFigure = false;
      for (const auto& [day, row] : stored) anyFigure |= !e2e::AllZero(row);
      EXPECT_TRUE(anyFigure) << "no figure stored for " << subVal;
      const auto figures = [&](int d) {
        return sub ? testsite::StatsFor(shop, Demo(*c), *sub, d) : testsite::StatsForAll(shop, Demo(*c), d);
      };
      EXPECT_EQ(e2e::CompareStats(stored, asked, figures), "") << subVal;
    }
    if (c->payouts >= 0) {
      std::vector<std::pair<int, std::int64_t>> want;
      if (c->payouts == 1)
        for (const testsite::Payout& pay : testsite::PayoutsFor(shop, Demo(*c), testsite::TodayUtc()))
          want.emplace_back(static_cast<int>(pay.day), pay.amountCents * 100);
      EXPECT_EQ(db.Payouts(a), want);
    }
  }

  // The close button of the main window: the program ends by itself with code 0. A
  // request that arrives while the program is still busy with the last job's end may
  // go unanswered (rarely, under load): the close is asked for again, as a user would
  // click again, and the number of requests is recorded.
  int requests = 0;
  const std::optional<int> exit = CloseStats(display, stats, requests);
  RecordProperty("close_requests", requests);
  if (requests > 1) std::cerr << "note: stats ended after " << requests << " close requests\n";
  ASSERT_TRUE(exit.has_value()) << "stats did not end after " << requests << " close requests; "
                                << e2e::WindowsOfProcess(display, stats.pid()).size() << " windows still shown\n"
                                << diagnostics();
  EXPECT_EQ(*exit, 0) << diagnostics();
  sampler.Stop();

  // The helper in the middle of its report when the window closed: stopped, its job
  // row closed as failed, nothing of its report written.
  {
    ReadOnlyStats after(p.data(), p.dir() / "config" / "zembostats");
    const std::vector<CJobItem> rows = after.JobsOf(stopped);
    ASSERT_EQ(rows.size(), 1u) << diagnostics();
    EXPECT_EQ(rows[0].result, 1);
    EXPECT_NE(rows[0].endTime, 0);
    EXPECT_EQ(after.StatsRowsOfAccount(stopped), 0);
    EXPECT_FALSE(after.StatsItems(stopped, kStopped).empty()) << "its sub-accounts were listed before the report";
  }

  // Nothing of this data folder runs any more: no download window, no browser.
  std::set<pid_t> left = ProcessesOfDataFolder(p.data());
  for (auto until = Clock::now() + 10s; !left.empty() && Clock::now() < until; left = ProcessesOfDataFolder(p.data()))
    std::this_thread::sleep_for(200ms);
  for (pid_t pid : left) {
    std::error_code ec;
    ADD_FAILURE() << "process " << pid << " (" << fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec)
                  << ") outlived the program";
  }
  EXPECT_TRUE(p.NoProcessLeft()) << "a browser process outlived the program";
}

// A wrong password, on the download window and on the helper engine: each job fails at
// the login, the list shows the failed row with its reason (tooltip, status bar), and
// log.txt has one line for each saying why: the failure line of the job's log, as the
// tooltip shows it. The window with the row focused and its tooltip open is saved as
// artifacts/failed_login_row.png.
TEST(e2e_main_program, AFailedLoginSaysWhyInTheLogTheStatusBarAndTheRowTooltip) {
  const char* displayVar = std::getenv("DISPLAY");
  if (!displayVar || !*displayVar) GTEST_SKIP() << "no display (run under xvfb-run -a)";
  const std::string display = displayVar;

  e2e::Player p;
  const int today = static_cast<int>(testsite::TodayUtc());
  const std::int64_t a = p.AddAccount(111, "Table shop", Demo(kAccounts[0]).login, "not-the-password-4711", today - 10);
  const std::int64_t h = p.AddAccount(701, "Helper shop", Demo(kAccounts[4]).login, "not-the-password-4712", today - 10);
  SettingsForFailures(p);

  const fs::path output = p.dir() / "stats-output.txt";
  platform::ChildProcess stats;
  ASSERT_TRUE(StartStats(p, display, output, stats));
  Reaper reaper{stats};
  const fs::path logTxt = p.data() / "log.txt";
  // The tooltip's words: the state, then the job log's failure line.
  const std::string line = "Table shop [" + std::to_string(a) +
                           "]: Download failed (code -51): Failed: line 15 (OpMatchPageText), code -51: ";
  const std::string helperLine = "Helper shop [" + std::to_string(h) + "]: Download failed (code -1): Failed: line ";
  WaitForLogLines(logTxt, {line, helperLine}, stats, output);
  const std::string log = ReadLogTxt(logTxt);
  for (const std::string& l : {line, helperLine})
    EXPECT_EQ(log.find(l), log.rfind(l)) << "one line per failed job:\n" << log;
  EXPECT_EQ(log.find("not-the-password"), std::string::npos);
  EXPECT_EQ(log.find("times"), std::string::npos) << "a timing line as the reason:\n" << log;
  ReadOnlyStats db(p.data(), p.dir() / "config" / "zembostats");
  EXPECT_EQ(db.JobsByAccount()[a].result, 1);
  EXPECT_EQ(db.JobsByAccount()[h].result, 1);

  ShowFirstRowTooltip(display, stats, "failed_login_row.png");

  // "Error Result" shows the job's page snapshot in a visible window of the shipped
  // browser (the call the command makes): the login page with the site's complaint.
  const fs::path snapshot = p.jobs() / platform::JobLogFileName(platform::kJobSnapshot, a);
  ASSERT_TRUE(fs::exists(snapshot));
  platform::ChildProcess viewer;
  ASSERT_EQ(browser::OpenFileInChromium(snapshot, p.dir() / "viewer", viewer), 0);
  Reaper viewerReaper{viewer};
  std::vector<unsigned long> shown;
  for (const auto until = Clock::now() + 60s; shown.empty() && Clock::now() < until;) {
    std::this_thread::sleep_for(500ms);
    shown = e2e::WindowsOfProcess(display, viewer.pid());
  }
  EXPECT_FALSE(shown.empty()) << "no browser window shows the snapshot";
  std::this_thread::sleep_for(6s);  // the page drawn
  EXPECT_TRUE(e2e::SaveScreenshot(display, (fs::path(ZEMBO_ARTIFACT_DIR) / "error_result.png").string()));
  viewer.Signal(SIGTERM);
  EXPECT_TRUE(viewer.WaitExitFor(20000).has_value());

  int requests = 0;
  const std::optional<int> exit = CloseStats(display, stats, requests);
  ASSERT_TRUE(exit.has_value()) << ReadText(output);
  EXPECT_EQ(*exit, 0) << ReadText(output);
}

// Helper accounts whose programs fail in a range save (a row dated outside the range)
// and at a form on an HTTP error page: the row's words (log.txt holds them as the
// tooltip shows them) give the job's own code once, the save's or the step's text and
// the sentence for it. The window with the first row's tooltip open is saved as
// artifacts/helper_failure_row.png.
TEST(e2e_main_program, AHelpersSaveAndFormFailuresSayWhyInTheRowTooltip) {
  const char* displayVar = std::getenv("DISPLAY");
  if (!displayVar || !*displayVar) GTEST_SKIP() << "no display (run under xvfb-run -a)";
  const std::string display = displayVar;

  e2e::PlayerOptions options;
  options.edf = ZEMBO_FAILURES_EDF;
  e2e::Player p(options);
  const int today = static_cast<int>(testsite::TodayUtc());
  const std::int64_t range = p.AddAccount(5, "Outside range", "someone", "some-pass-1", today - 3);
  const std::int64_t form = p.AddAccount(3, "Error page", "someone", "some-pass-2", today - 3);
  SettingsForFailures(p);

  const fs::path output = p.dir() / "stats-output.txt";
  platform::ChildProcess stats;
  ASSERT_TRUE(StartStats(p, display, output, stats));
  Reaper reaper{stats};
  const fs::path logTxt = p.data() / "log.txt";
  const std::string rangeLine = "Outside range [" + std::to_string(range) +
                                "]: Download failed (code -7): Failed: code -7 \"*SS(sd:" +
                                std::to_string(DateToDayNumber(2099, 12, 31)) +
                                " = 2099-12-31)\": a collected row is dated outside the range that was downloaded.";
  const std::string formLine = "Error page [" + std::to_string(form) +
                               "]: Download failed (code -1): Failed: line 11 (OpSelectForm), code -1 \"page "
                               "status 404; forms seen: none\": the page is an HTTP error page";
  WaitForLogLines(logTxt, {rangeLine, formLine}, stats, output);
  ShowFirstRowTooltip(display, stats, "helper_failure_row.png");

  int requests = 0;
  const std::optional<int> exit = CloseStats(display, stats, requests);
  ASSERT_TRUE(exit.has_value()) << ReadText(output);
  EXPECT_EQ(*exit, 0) << ReadText(output);
}

// ---- the README's run command ----

// The run command's binaries: the release preset's when they are built (./test.sh builds
// them), else this build's own.
std::string StartPreset() {
  std::error_code ec;
  return fs::exists(fs::path(ZEMBO_SOURCE_DIR) / "build/release/bin/stats", ec) ? "release" : "test";
}

// The first process whose executable is `exe` and whose environment names the data
// folder; 0 when none runs.
pid_t FindProgram(const fs::path& exe, const fs::path& data) {
  for (pid_t pid : ProcessesOfDataFolder(data)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec && fs::equivalent(target, exe, ec)) return pid;
  }
  return 0;
}

// ./start.sh as a user runs it, on a fresh data folder, with the demo site on a free
// port: it sets up and builds, starts the site and the program, the program makes the
// demo account and downloads it at start-up; a second ./start.sh meanwhile builds
// without configuring again, says the program runs and ends; the close button ends the program, the script and the site,
// and nothing is left behind: no process, no temporary file.
TEST(e2e_start_script, StartsOnAFreshDataFolderDownloadsTheDemoAccountAndQuitsCleanly) {
  const char* displayVar = std::getenv("DISPLAY");
  if (!displayVar || !*displayVar) GTEST_SKIP() << "no display (run under xvfb-run -a)";
  const std::string display = displayVar;
  const std::string preset = StartPreset();
  RecordProperty("preset", preset);
  const fs::path statsExe = fs::path(ZEMBO_SOURCE_DIR) / "build" / preset / "bin" / "stats";

  testsupport::TempDir dir;
  const fs::path data = dir / "data";  // made by the program
  for (const char* sub : {"config", "run", "home", "tmp"}) fs::create_directories(dir / sub);
  fs::permissions(dir / "run", fs::perms::owner_all);

  const auto startScript = [&](const fs::path& output, platform::ChildProcess& child) {
    platform::UniqueFd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(out.valid());
    platform::SpawnOptions spawn;
    spawn.argv = {"/bin/bash", (fs::path(ZEMBO_SOURCE_DIR) / "start.sh").string()};
    spawn.fds = {{out.get(), 1}, {out.get(), 2}};
    spawn.nullStdin = true;
    spawn.workDir = dir.path();
    spawn.environment = {{"ZEMBO_START_PRESET", preset},
                         {"ZEMBO_DEMO_PORT", "0"},
                         {"ZEMBO_HOME", data.string()},
                         {"XDG_CONFIG_HOME", (dir / "config").string()},
                         {"XDG_RUNTIME_DIR", (dir / "run").string()},
                         {"HOME", (dir / "home").string()},
                         {"TMPDIR", (dir / "tmp").string()},
                         {"DISPLAY", display},
                         {"WAYLAND_DISPLAY", ""},
                         {"GDK_BACKEND", "x11"},
                         {"NO_AT_BRIDGE", "1"},
                         {"GSETTINGS_BACKEND", "memory"}};
    ASSERT_EQ(platform::Spawn(spawn, child), 0);
  };

  const fs::path output = dir / "start-output.txt";
  platform::ChildProcess script;
  ASSERT_NO_FATAL_FAILURE(startScript(output, script));
  struct Reaper {
    platform::ChildProcess& process;
    fs::path data;
    ~Reaper() {
      for (pid_t pid : ProcessesOfDataFolder(data)) ::kill(pid, SIGKILL);
      if (process.valid() && !process.PollExit()) {
        process.Signal(SIGKILL);
        process.WaitExit();
      }
    }
  } reaper{script, data};
  const auto diagnostics = [&] {
    return "start.sh output:\n" + ReadText(output) + "\nlog.txt:\n" + ReadLogTxt(data / "log.txt");
  };

  // Set up, configured, built, started: the program adds the demo accounts at its
  // first start (the log says so), then downloads them at start-up.
  pid_t stats = 0;
  for (const auto until = Clock::now() + 180s; !stats || ReadLogTxt(data / "log.txt").find("Demo accounts added") ==
                                                              std::string::npos;) {
    ASSERT_FALSE(script.PollExit().has_value()) << "start.sh ended early\n" << diagnostics();
    ASSERT_LT(Clock::now(), until) << "the program did not start\n" << diagnostics();
    std::this_thread::sleep_for(250ms);
    if (!stats) stats = FindProgram(statsExe, data);
  }
  {
    // A log entry like any other: the time first, a line end after it.
    const std::string log = ReadLogTxt(data / "log.txt");
    const std::size_t at = log.find("| Demo accounts added for ");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_GE(at, 8u);
    EXPECT_EQ(log.substr(at - 8, 8).find_first_not_of("0123456789:"), std::string::npos) << log;
    EXPECT_NE(log.find("\r\n", at), std::string::npos) << log;
  }
  ReadOnlyStats db(data, dir / "config" / "zembostats");
  // The demo accounts: the table shop in the download window and on the helper engine.
  const AccountCase* const demos[] = {&kAccounts[0], &kAccounts[4]};
  std::map<std::int64_t, const AccountCase*> byAccount;
  const auto downloaded = [&] {
    const auto jobs = db.JobsByAccount();
    if (jobs.size() != std::size(demos)) return false;
    std::size_t i = 0;
    for (const auto& [id, row] : jobs) {
      byAccount[id] = demos[i++];  // the accounts were added in this order
      if (row.result == 2 || row.endTime == 0 || !db.HasRows(id, *byAccount[id])) return false;
    }
    return true;
  };
  for (const auto until = Clock::now() + 180s; !downloaded();) {
    ASSERT_FALSE(script.PollExit().has_value()) << "start.sh ended early\n" << diagnostics();
    ASSERT_LT(Clock::now(), until) << "the demo accounts were not downloaded\n" << diagnostics();
    std::this_thread::sleep_for(250ms);
  }
  for (const auto& [id, row] : db.JobsByAccount()) EXPECT_EQ(row.result, 0) << id << "\n" << diagnostics();

  // A second start while the first runs: it says so and ends, the first goes on.
  const fs::path secondOutput = dir / "second-output.txt";
  platform::ChildProcess second;
  ASSERT_NO_FATAL_FAILURE(startScript(secondOutput, second));
  const std::optional<int> secondExit = second.WaitExitFor(120000);
  ASSERT_TRUE(secondExit.has_value()) << "the second start.sh did not end\n" << ReadText(secondOutput);
  EXPECT_EQ(*secondExit, 0) << ReadText(secondOutput);
  EXPECT_NE(ReadText(secondOutput).find("Zembo Stats is already running on " + data.string()), std::string::npos)
      << ReadText(secondOutput);
  EXPECT_FALSE(script.PollExit().has_value()) << "the first start ended with the second\n" << diagnostics();
  // Nothing changed since the first start: the tree is built as it is, not configured again.
  EXPECT_EQ(ReadText(secondOutput).find("-- Configuring"), std::string::npos) << ReadText(secondOutput);

  // The close button: the program, then the script and its site end, with code 0.
  std::optional<int> exit;
  for (const auto until = Clock::now() + 90s; !exit && Clock::now() < until;) {
    for (unsigned long w : e2e::WindowsOfProcess(display, stats)) EXPECT_TRUE(e2e::AskToClose(display, w)) << w;
    exit = script.WaitExitFor(20000);
  }
  ASSERT_TRUE(exit.has_value()) << "start.sh did not end after the close button\n" << diagnostics();
  EXPECT_EQ(*exit, 0) << diagnostics();

  std::set<pid_t> left = ProcessesOfDataFolder(data);
  for (auto until = Clock::now() + 10s; !left.empty() && Clock::now() < until; left = ProcessesOfDataFolder(data))
    std::this_thread::sleep_for(200ms);
  for (pid_t pid : left) {
    std::error_code ec;
    ADD_FAILURE() << "process " << pid << " (" << fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec)
                  << ") outlived start.sh";
  }
  std::vector<std::string> tempFiles;
  for (const auto& entry : fs::directory_iterator(dir / "tmp")) tempFiles.push_back(entry.path().string());
  EXPECT_TRUE(tempFiles.empty()) << "left in $TMPDIR: " << testing::PrintToString(tempFiles);
}

}  // namespace
