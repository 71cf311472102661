// Whole download jobs as the main program runs them: N accounts of one program of the
// test site, at most P jobs at once (a job counts until its process ends), each started
// and followed by the main program's JobManager: a download window (zembostats) or a
// helper (stats /wh, its requests, results and payouts phase), each with its Chromium.
// Prints every job's wall time (start to its final report, and to its exit), the peak
// memory of its processes (the sum of their proportional set sizes, so pages shared
// between Chromium's processes count once; sampled every 100 ms), the job's own pages
// (every page its processes map counted once, however many processes map it, also
// outside the job: its PSS when no other Chromium runs; needs root for the page frame
// numbers) and the job process's own resident set; then the totals: where the jobs' time
// went (the "times total" line of each job log, by category), and the processes of the
// job with the highest peak by role.
//
//   bench_jobs [--accounts N] [--parallel P] [--program KEY] [--days D] [--spans] [--no-memory]
//
// KEY is a test-site program (table, csvshop, apishop, keyapi, formshop, frameshop; on
// the helper engine tablehelper, csvhelper); accounts take the program's demo logins in
// turn; D is how many days back each account starts (its activation day); --spans prints
// each job's timed spans; --no-memory leaves the memory columns empty, so that reading
// the processes' pages (a good part of a core with several jobs at once) does not slow
// the jobs being timed. Everything lives in a temporary folder: its own stats.db with a
// key made for it, the default definitions, the job folder.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/JobManager.h"
#include "app/JobView.h"
#include "app/Reactor.h"
#include "db/AccParams.h"
#include "db/Accounts.h"
#include "db/Constants.h"
#include "db/DayNumber.h"
#include "db/KeyProvider.h"
#include "db/ProgramItems.h"
#include "db/Schema.h"
#include "db/StatInfo.h"
#include "db/StatsData.h"
#include "db/TextUtil.h"
#include "platform/DataPaths.h"
#include "platform/JobFiles.h"
#include "platform/JobTimes.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "tests/site/Programs.h"
#include "tests/site/TestSite.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  int accounts = 6;
  int parallel = 3;
  std::string program = "table";
  int days = 30;
  bool spans = false;
  bool memory = true;
};

// The default definitions' main program of each bench key, and the site program whose
// logins it uses.
struct BenchProgram {
  std::int64_t system;
  const char* site;
};
const BenchProgram* FindBenchProgram(const std::string& key) {
  static const std::map<std::string, BenchProgram> programs = {
      {"table", {111, "table"}},       {"csvshop", {201, "csvshop"}},   {"apishop", {301, "apishop"}},
      {"keyapi", {401, "keyapi"}},     {"formshop", {501, "formshop"}}, {"frameshop", {601, "frameshop"}},
      {"tablehelper", {701, "table"}}, {"csvhelper", {703, "csvshop"}}};
  const auto it = programs.find(key);
  return it == programs.end() ? nullptr : &it->second;
}

// The account list as the job code sees it, kept in step with the database as the main
// window keeps it: a reload adds the lines that are new (sub-accounts a job made) and
// keeps the lines, and their states, that exist.
class BenchView : public JobView {
 public:
  explicit BenchView(CStatsData& db) : db_(db) { Reload(); }

  std::vector<CProgramItem*> AccountLines() override {
    std::vector<CProgramItem*> out;
    for (CProgramItem& l : lines_) out.push_back(&l);
    return out;
  }
  CProgramItem* FindLine(std::int64_t accitemId) override {
    for (CProgramItem& l : lines_)
      if (CProgramItem* found = l.FindInTree(accitemId)) return found;
    return nullptr;
  }
  void LineChanged(CProgramItem&) override {}
  void ReloadAccount(std::int64_t, bool) override { Reload(); }
  void ResortAccountList() override {}
  void RefreshAccountStats(std::int64_t) override {}
  void NotifyJobResult(CProgramItem&, const CStatRow&) override {}
  void NotifyNewPayment(CProgramItem&, std::int64_t) override {}
  void ShowJobStatus(const JobStatus&) override {}
  void CloseWindow() override {}
  void OpenInBrowser(const std::string&) override {}

 private:
  CProgramItem& Child(CProgramItem& parent, const CItemDesc& e) {
    CProgramItem* line = parent.FindSubItem(e.account.accitem_id);
    return line ? *line : parent.AddSubItem(CProgramItem(e));
  }
  void Reload() {
    std::vector<CItemDesc> records;
    LoadProgramItems(db_, records, false);
    CProgramItem* account = nullptr;
    CProgramItem* subProgram = nullptr;
    for (const CItemDesc& e : records) {
      if (e.IsMainAccount()) {
        account = FindLine(e.account.accitem_id);
        if (!account) account = &lines_.emplace_back(e);
        subProgram = nullptr;
      } else if (!account) {
      } else if (e.LacksSubAccountValue()) {
        subProgram = &Child(*account, e);
      } else if (e.account.subVal.empty()) {
        Child(*account, e);
        subProgram = nullptr;
      } else if (subProgram) {
        Child(*subProgram, e);
      }
    }
  }
  CStatsData& db_;
  std::list<CProgramItem> lines_;
};

// The kB of the distinct pages that the processes map (the page frame numbers of their
// present pages in /proc/<pid>/pagemap); 0 when the numbers are hidden (not root).
// Mappings without access are address space held in reserve and are skipped.
long OwnPagesKb(const std::vector<platform::ProcessPss>& processes) {
  std::vector<std::uint64_t> frames, entries(16384);
  for (const auto& p : processes) {
    const std::string dir = "/proc/" + std::to_string(p.pid);
    std::string maps;
    if (ReadFileToString(maps, dir + "/maps") != 0) continue;
    platform::UniqueFd pagemap(::open((dir + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC));
    if (!pagemap.valid()) continue;
    for (std::size_t pos = 0; pos < maps.size();) {
      std::size_t eol = maps.find('\n', pos);
      if (eol == std::string::npos) eol = maps.size();
      const std::string_view line(maps.data() + pos, eol - pos);
      pos = eol + 1;
      // "start-end perms offset dev inode path"
      char* rest = nullptr;
      const std::uint64_t start = std::strtoull(line.data(), &rest, 16) / 4096;
      if (*rest != '-') continue;
      const std::uint64_t end = std::strtoull(rest + 1, &rest, 16) / 4096;
      if (std::string_view(rest).substr(0, 5) == " ---p" || line.find("[vsyscall]") != std::string_view::npos)
        continue;
      for (std::uint64_t page = start; page < end; page += entries.size()) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(end - page, entries.size()));
        const auto bytes = static_cast<ssize_t>(count * sizeof(std::uint64_t));
        if (::pread(pagemap.get(), entries.data(), static_cast<std::size_t>(bytes),
                    static_cast<off_t>(page * sizeof(std::uint64_t))) != bytes)
          break;
        for (std::size_t k = 0; k < count; ++k) {
          const std::uint64_t frame = entries[k] & ((1ULL << 55) - 1);
          if ((entries[k] >> 63) != 0 && frame != 0) frames.push_back(frame);
        }
      }
    }
  }
  std::sort(frames.begin(), frames.end());
  return static_cast<long>(std::unique(frames.begin(), frames.end()) - frames.begin()) * 4;
}

struct Job {
  int index = 0;
  std::int64_t account = 0;
  pid_t pid = 0;
  Clock::time_point start;
  double seconds = 0;
  double reportSeconds = 0;  // start to the final report
  long peakPssKb = 0;
  long peakOwnKb = 0;  // OwnPagesKb
  int samples = 0;
  long peakControllerKb = 0;  // VmRSS of the job process itself
  std::map<std::string, std::pair<long, int>> peakRoles;  // role: kB, processes
  std::optional<platform::TimeTotals> times;  // from the job log
  std::optional<int> endState;  // the account line's state at the final report
};

// A job that did not end done keeps its files (log, snapshot, crash text) outside the
// bench's temporary folder, which goes at the end: copied to a folder of their own under
// $TMPDIR, whose path is returned ("" when nothing could be kept).
std::string KeepFailedJobFiles(std::int64_t account, int index, const fs::path& data) {
  std::error_code ec;
  const fs::path kept = fs::temp_directory_path(ec) / ("bench_jobs-" + std::to_string(::getpid()) + "-job" +
                                                       std::to_string(index));
  if (ec || !fs::create_directories(kept, ec)) return {};
  fs::permissions(kept, fs::perms::owner_all, ec);
  bool any = false;
  for (const platform::JobLogKind kind : {platform::kJobLog, platform::kJobSnapshot, platform::kJobCrashText}) {
    const fs::path file = platform::GetJobLogPath(kind, account, data);
    if (!file.empty() && fs::copy_file(file, kept / file.filename(), ec)) any = true;
  }
  return any ? kept.string() : std::string();
}

bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--accounts") o.accounts = std::atoi(next().c_str());
    else if (a == "--parallel") o.parallel = std::atoi(next().c_str());
    else if (a == "--program") o.program = next();
    else if (a == "--days") o.days = std::atoi(next().c_str());
    else if (a == "--spans") o.spans = true;
    else if (a == "--no-memory") o.memory = false;
    else return false;
  }
  return o.accounts > 0 && o.parallel > 0 && o.days >= 0 && FindBenchProgram(o.program) != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: bench_jobs [--accounts N] [--parallel P] [--program "
                 "table|csvshop|apishop|keyapi|formshop|frameshop|tablehelper|csvhelper] [--days D] [--spans] [--no-memory]\n");
    return 2;
  }
  platform::IgnoreSigpipe();
  const fs::path exe = platform::ExecutableDir() / "zembostats", helper = platform::ExecutableDir() / "stats";
  const fs::path edf = platform::ResourceDir() / "zembo.edf";
  for (const fs::path& needed : {exe, helper, edf}) {
    if (!fs::exists(needed)) {
      std::fprintf(stderr, "bench_jobs: %s is missing (build the whole project)\n", needed.c_str());
      return 1;
    }
  }

  testsupport::TempDir dir;
  const fs::path data = dir / "data", run = dir / "run";
  for (const fs::path& p : {data, run, dir / "config", dir / "home"}) fs::create_directories(p);
  fs::permissions(run, fs::perms::owner_all);
  setenv("ZEMBO_HOME", data.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  setenv("HOME", (dir / "home").c_str(), 1);
  const FixedKeyProvider keys(ObtainInstallationKey(dir / "config" / "zembostats", data),
                              std::string(zbconst::kDefaultDefinitionsKey));
  const std::string folder = platform::FolderText(data);
  if (const std::string e = CreateStatsDatabase(folder, keys); !e.empty()) {
    std::fprintf(stderr, "bench_jobs: stats.db: %s\n", e.c_str());
    return 1;
  }
  fs::copy_file(edf, data / "zembo.edf");
  CStatsData db;
  if (const std::string e = db.Open(folder, keys); !e.empty()) {
    std::fprintf(stderr, "bench_jobs: open: %s\n", e.c_str());
    return 1;
  }

  testsite::TestSite site;
  site.start();
  const BenchProgram& bench = *FindBenchProgram(o.program);
  const testsite::Program& program = *testsite::FindProgram(bench.site);
  const int startDay = static_cast<int>(testsite::TodayUtc()) - o.days;
  std::deque<std::int64_t> queue;
  for (int i = 0; i < o.accounts; ++i) {
    const testsite::Account& login = program.accounts[static_cast<std::size_t>(i) % program.accounts.size()];
    const std::int64_t id =
        AddAccount(db, false, startDay, "Bench " + std::to_string(i + 1), bench.system);
    if (id == 0) {
      std::fprintf(stderr, "bench_jobs: the account was not made\n");
      return 1;
    }
    SetAccParam(db, "login", login.login, true, id);
    SetAccParam(db, "pass", login.password, true, id);
    SetAccParam(db, "site", site.baseUrl(), true, id);
    if (!login.apiKey.empty()) SetAccParam(db, "apikey", login.apiKey, true, id);
    queue.push_back(id);
  }

  CStatInfoList settings;
  LoadSettings(settings, db);
  BenchView view(db);
  Reactor reactor;
  JobEnvironment env;
  env.dataDir = data;
  env.downloadWindowExe = exe.string();
  env.helperExe = helper.string();
  JobManager manager(view, reactor, db, settings, env);

  std::printf("program %s (%lld), %d accounts from %d days back, %d jobs at once\n", program.name.c_str(),
              static_cast<long long>(bench.system), o.accounts, o.days, o.parallel);
  std::printf("%4s %8s %9s %9s %10s %10s %11s %5s\n", "job", "account", "report s", "exit s", "peak PSS",
              "own pages", "controller", "end");

  std::vector<std::unique_ptr<Job>> running, done;
  const auto benchStart = Clock::now();
  int started = 0;
  auto lastSample = Clock::now() - std::chrono::seconds(1);
  // A job holds its place until its process has ended, also after its final report, as
  // the main program's scheduler counts its slots.
  while (!queue.empty() || !running.empty()) {
    while (!queue.empty() && static_cast<int>(running.size()) < o.parallel) {
      auto job = std::make_unique<Job>();
      job->index = ++started;
      job->account = queue.front();
      queue.pop_front();
      CProgramItem* line = view.FindLine(job->account);
      job->start = Clock::now();
      if (!line || manager.StartJob(*line, true, false, false) != 0) {
        std::fprintf(stderr, "bench_jobs: the job of account %lld did not start\n",
                     static_cast<long long>(job->account));
        return 1;
      }
      const int index = manager.FindRunningJobByAccount(job->account);
      if (index < 0) {
        std::fprintf(stderr, "bench_jobs: the job of account %lld ended at once\n",
                     static_cast<long long>(job->account));
        return 1;
      }
      job->pid = manager.jobs()[static_cast<std::size_t>(index)]->pid();
      running.push_back(std::move(job));
    }

    reactor.RunOnce(100);

    const bool sample = o.memory && Clock::now() - lastSample >= std::chrono::milliseconds(100);
    if (sample) lastSample = Clock::now();
    for (auto it = running.begin(); it != running.end();) {
      Job& job = **it;
      if (!job.endState) {
        const int index = manager.FindRunningJob(job.pid);
        if (index < 0 || manager.jobs()[static_cast<std::size_t>(index)]->finalReport) {
          const CProgramItem* line = view.FindLine(job.account);
          job.endState = line ? line->downloadState : kStateFailed;
          job.reportSeconds = std::chrono::duration<double>(Clock::now() - job.start).count();
        }
      }
      if (sample) {
        const std::vector<platform::ProcessPss> tree = platform::ProcessTreePss(job.pid);
        long pss = 0;
        for (const auto& p : tree) pss += static_cast<long>(p.pssKb);
        // The own pages cost the bench about 75 ms of a core: at a new peak of PSS (the
        // same pages mapped) and every half second.
        if (pss > job.peakPssKb || ++job.samples % 5 == 0) job.peakOwnKb = std::max(job.peakOwnKb, OwnPagesKb(tree));
        if (pss > job.peakPssKb) {
          job.peakPssKb = pss;
          job.peakRoles.clear();
          for (const auto& p : tree) {
            const std::string role = p.pid == job.pid ? "controller" : p.role.empty() ? "browser" : p.role;
            job.peakRoles[role].first += static_cast<long>(p.pssKb);
            ++job.peakRoles[role].second;
          }
        }
        if (const auto rss = platform::ReadProcessRssMb(job.pid))
          job.peakControllerKb = std::max(job.peakControllerKb, static_cast<long>(*rss) * 1024);
      }
      // The manager reaps its children: a process that is gone has exited.
      if (job.endState && ::kill(job.pid, 0) != 0 && errno == ESRCH) {
        job.seconds = std::chrono::duration<double>(Clock::now() - job.start).count();
        std::string log;
        if (ReadFileToString(log, platform::GetJobLogPath(platform::kJobLog, job.account, data).string()) == 0)
          job.times = platform::ParseTimesTotal(log);
        if (o.spans) {
          for (std::size_t pos = log.find("times: "); pos != std::string::npos; pos = log.find("\ntimes: ", pos + 1)) {
            if (log[pos] == '\n') ++pos;
            std::printf("  %s\n", log.substr(pos, log.find('\n', pos) - pos).c_str());
          }
        }
        std::printf("%4d %8lld %9.2f %9.2f %7.0f MB %7.0f MB %8.0f MB %5d\n", job.index,
                    static_cast<long long>(job.account), job.reportSeconds, job.seconds, job.peakPssKb / 1024.0,
                    job.peakOwnKb / 1024.0, job.peakControllerKb / 1024.0, *job.endState);
        if (*job.endState != kStateDone && *job.endState != kStateDoneWithData) {
          const std::string kept = KeepFailedJobFiles(job.account, job.index, data);
          std::printf("     job %d did not end done: %s\n", job.index,
                      kept.empty() ? "its files could not be kept" : ("its files are kept in " + kept).c_str());
        }
        std::fflush(stdout);
        done.push_back(std::move(*it));
        it = running.erase(it);
      } else {
        ++it;
      }
    }
  }

  const double total = std::chrono::duration<double>(Clock::now() - benchStart).count();
  std::vector<double> walls, reports;
  long peak = 0, peakOwn = 0, controller = 0;
  const Job* peakJob = nullptr;
  int failed = 0, timed = 0;
  platform::TimeTotals times{};
  for (const auto& job : done) {
    walls.push_back(job->seconds);
    reports.push_back(job->reportSeconds);
    if (!peakJob || job->peakPssKb > peak) peakJob = job.get();
    peak = std::max(peak, job->peakPssKb);
    peakOwn = std::max(peakOwn, job->peakOwnKb);
    if (job->times) {
      ++timed;
      for (std::size_t i = 0; i < times.size(); ++i) {
        times[i].ms += (*job->times)[i].ms;
        times[i].count += (*job->times)[i].count;
      }
    }
    controller = std::max(controller, job->peakControllerKb);
    failed += !job->endState || (*job->endState != kStateDone && *job->endState != kStateDoneWithData);
  }
  std::sort(walls.begin(), walls.end());
  std::sort(reports.begin(), reports.end());
  std::printf("jobs %zu (%d not done), all done in %.1f s; per job to the final report: median %.2f s, "
              "max %.2f s; to the exit: median %.2f s, max %.2f s; peak PSS of one job %.0f MB, its own pages %.0f MB "
              "(the controller, zembostats or stats /wh, alone: %.0f MB RSS)\n",
              done.size(), failed, total, reports[reports.size() / 2], reports.back(), walls[walls.size() / 2],
              walls.back(), peak / 1024.0, peakOwn / 1024.0, controller / 1024.0);
  if (peakJob) {
    std::printf("processes of the job with the highest peak, at that peak:");
    for (const auto& [role, figures] : peakJob->peakRoles)
      std::printf(" %s %.0f MB (%d);", role.c_str(), figures.first / 1024.0, figures.second);
    std::printf("\n");
  }
  if (timed > 0) {
    std::printf("where the time went, mean per job of %d (ms, spans):", timed);
    double sum = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
      sum += times[i].ms;
      std::printf(" %s %.0f (%.1f);", platform::TimeCategoryName(static_cast<platform::TimeCategory>(i)),
                  times[i].ms / timed, static_cast<double>(times[i].count) / timed);
    }
    double mean = 0;
    for (const auto& job : done) mean += job->seconds;
    mean = mean * 1000 / static_cast<double>(done.size());
    const double site = (times[static_cast<std::size_t>(platform::TimeCategory::kBrowserStart)].ms +
                         times[static_cast<std::size_t>(platform::TimeCategory::kNavigation)].ms) /
                        timed;
    std::printf(" untimed %.0f\nmean job to the exit %.0f ms = %.2f x (browser start + page loads %.0f ms)\n",
                mean - sum / timed, mean, site > 0 ? mean / site : 0.0, site);
  }
  return failed == 0 ? 0 : 3;
}
