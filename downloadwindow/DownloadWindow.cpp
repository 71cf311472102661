#include "downloadwindow/DownloadWindow.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "downloadwindow/CrashText.h"
#include "downloadwindow/JobLog.h"
#include "downloadwindow/WebUi.h"
#include "downloadwindow/BrowserObject.h"
#include "browser/ChromiumProfile.h"
#include "browser/PageSessions.h"
#include "db/Currency.h"
#include "download/Failures.h"
#include "db/KeyProvider.h"
#include "db/StatsData.h"
#include "platform/DataPaths.h"
#include "platform/JobFiles.h"
#include "platform/JobTimes.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace dlwin {

namespace {

// Headed modes need a display: an X11 or a Wayland one.
bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

using platform::JobTimes;
using platform::TimeCategory;

// The failure line of a job whose browser did not start, as the account list reads it.
std::string BrowserStartFailure(std::string_view reason) {
  return std::string(kFailureMark) + "code -1: the browser did not start: " + std::string(reason) + ".";
}

constexpr int kStopCode = -4;  // a stopped job's code

// The descriptor is readable (a stop came); false for -1.
bool Readable(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

int RunProcess(const ProcessSwitches& switches, DownloadWindowHost& host) {
  JobTimes& times = JobTimes::Process();
  times.AddSinceProcessStart(TimeCategory::kProcessStart, "exec to main");
  std::optional<JobTimes::Span> startUp(std::in_place, TimeCategory::kProcessStart, "database, pipe link, job");
  const std::filesystem::path dataDir = platform::DataDir();
  CStatsData db(DbErrorPolicy::Throw);
  db.Open(platform::FolderText(dataDir), host.Keys());
  LoadCurrencies(db);
  if (const std::string rates = db.ReadSetting(153); !rates.empty()) LoadSavedExchangeRates(rates);

  if (!host.InitPipeLink(db, switches)) return -3;
  host.CreateJobRunner(db, switches);
  host.StartWatchdog();

  const std::int64_t accountId = switches.accountId();
  const std::filesystem::path jobDir = platform::JobFolder(dataDir);
  const bool logging = switches.log() || switches.showWork();
  JobLog jobLog(platform::GetJobLogPath(platform::kJobLog, accountId, dataDir), logging);
  const auto log = [&jobLog](std::string_view line) { jobLog.Write(line); };

  if ((switches.open() || switches.showWork()) && !HasDisplay()) {
    jobLog.Notice("no display");
    host.Shutdown();
    return 0;
  }

  // Web-UI mode: ZB.ApiUrl in every page instead of the page commands.
  std::optional<WebUiPageCommands> webUi;
  if (const std::string zbpn = switches.value("zbpn"); !zbpn.empty()) {
    if (const auto port = ParseWebUiPort(zbpn)) {
      webUi.emplace(*port);
    } else {
      jobLog.Notice("zbpn refused: \"" + zbpn + "\" is not a port from 1 to 65535");
    }
  }
  browser::PageCommands& pageCommands = webUi ? static_cast<browser::PageCommands&>(*webUi) : host.PageCommands();

  JobBrowserSetup setup = host.BrowserSetup();
  for (const std::string& secret : setup.secrets) jobLog.AddSecret(secret);
  browser::BrowserJobSettings& settings = setup.settings;
  settings.open = switches.open();
  settings.showWork = switches.showWork();
  settings.log = switches.log();
  settings.euid = geteuid();
  settings.memoryLimitMb = browser::JobMemoryLimitMb(db.ReadSettingInt(browser::kSettingJobMemoryLimit));
  startUp.reset();
  {
    JobTimes::Span span(TimeCategory::kBrowserStart, "version");
    settings.chromeMajor = browser::CachedChromiumMajorVersion(jobDir.empty() ? jobDir : jobDir / "chromium-version");
  }

  // A job stopped before its browser is ready ends as stopped, without a browser.
  const auto endStopped = [&] {
    jobLog.Notice(DescribeFailure(FailureInfo{kStopCode, {}, -1, -1, {}, {}, {}, {}}, kWindowDialect));
    host.FailJob(kStopCode);
    host.Shutdown();
    return 0;
  };
  // The stop's descriptor for the browser's start alone (the start watches one for the
  // browser's whole life): an epoll set that holds it until the browser is ready, so that
  // a later stop ends the job and not its browser. It outlives the browser.
  platform::UniqueFd startStop;
  if (host.StopFd() >= 0) {
    startStop.Reset(::epoll_create1(EPOLL_CLOEXEC));
    epoll_event e{};
    e.events = EPOLLIN;
    if (startStop.valid() && ::epoll_ctl(startStop.get(), EPOLL_CTL_ADD, host.StopFd(), &e) != 0) startStop.Reset();
  }
  std::unique_ptr<browser::ChromiumProfile> profile;
  // Destroyed after the browser and before its profile, on every way out: what the
  // browser left in the job's process group (its zygotes and helpers, still writing
  // into the profile) ends before the profile is removed.
  struct EndBrowserLeftovers {
    ~EndBrowserLeftovers() { platform::EndOwnGroupMembers(); }
  } endLeftovers;
  std::unique_ptr<ZemboBrowserCef> browserObject;
  try {
    std::optional<JobTimes::Span> span(std::in_place, TimeCategory::kBrowserStart, "profile");
    // What the profile says (a folder a dead job left, removed) is kept whatever the switches.
    profile = std::make_unique<browser::ChromiumProfile>(dataDir, jobDir, accountId, settings.cache,
                                                         [&jobLog](std::string_view line) { jobLog.Notice(line); });
    if (!profile->heldBy().empty())
      jobLog.Notice(browser::ProfileInUseText(dataDir, accountId, profile->heldBy()) + "; this job uses a temporary one");
    browser::ChromiumSwitches chromiumSwitches = browser::BuildChromiumSwitches(settings, profile->path().string());
    jobLog.AddSecret(chromiumSwitches.proxyPassword);
    for (const auto& note : chromiumSwitches.notes) jobLog.Notice(note);

    browser::LaunchOptions launch;
    launch.switches = std::move(chromiumSwitches.args);
    launch.switches.push_back(profile->cacheSwitch());
    launch.netLogFolder = profile->cacheDir();
    if (logging) {
      // The browser logs what pages print to their console: the job's secrets masked.
      launch.logFile = platform::GetJobLogPath(platform::kJobLog, accountId, dataDir);
      launch.logFilter = [&jobLog](std::string line) { return jobLog.Mask(std::move(line)); };
    }
    // Page dialogs answer as dismissed, without opening: an open one would hold the load.
    launch.scripts = pageCommands.Scripts();
    launch.scripts.insert(launch.scripts.begin(), browser::DialogAnswerScript(false));
    launch.worldScript = pageCommands.WorldScript();
    launch.sessionCookiesFile = profile->sessionCookiesFile();
    launch.memoryLimitMb = settings.memoryLimitMb;
    launch.onMemoryLimit = [&jobLog](const std::string& reason) { jobLog.Notice(reason); };
    if (jobLog.on()) launch.client.log = log;
    launch.endFd = startStop.get();
    launch.endReason = "the job was stopped";
    host.AdjustLaunch(launch);
    if (Readable(host.StopFd())) return endStopped();
    span.emplace(TimeCategory::kBrowserStart, "start to ready");
    auto chromium = std::make_unique<browser::Chromium>(std::move(launch));
    if (startStop.valid()) ::epoll_ctl(startStop.get(), EPOLL_CTL_DEL, host.StopFd(), nullptr);
    span.emplace(TimeCategory::kBrowserStart, "browser object");

    BrowserObjectOptions options;
    options.showWork = switches.showWork();
    options.proxyUser = chromiumSwitches.proxyUser;
    options.proxyPassword = chromiumSwitches.proxyPassword;
    options.siteUrls = setup.siteUrls;
    options.secrets = setup.secrets;
    if (jobLog.on()) options.log = log;
    browserObject = std::make_unique<ZemboBrowserCef>(std::move(chromium), pageCommands, options);
  } catch (const std::invalid_argument& e) {
    // A proxy address that names no proxy: never run the job without the user's proxy.
    jobLog.Notice(e.what());
    host.FailJob(-1);
    host.Shutdown();
    return 0;
  } catch (const std::exception& e) {
    if (Readable(host.StopFd())) return endStopped();
    // The browser never became ready: the job fails with the reason, which its log keeps
    // for the account's row whatever the switches. A browser that ended at its start
    // because another one took the account's profile first names that one.
    std::string reason = e.what();
    if (profile && !profile->temporary()) {
      if (const std::string holder = browser::ProfileHolder(profile->path()); !holder.empty())
        reason = browser::ProfileInUseText(dataDir, accountId, holder);
    }
    jobLog.Notice(BrowserStartFailure(reason));
    host.FailJob(-1);
    host.Shutdown();
    return 0;
  }

  host.OnBrowserCreated(*browserObject);
  while (!browserObject->WaitForClose(std::chrono::hours(1))) {
  }
  {
    JobTimes::Span span(TimeCategory::kShutdown, "job thread and watchdog");
    if (browserObject->BrowserLost() && (switches.open() || switches.showWork())) host.StopJobRunner();
    host.Shutdown();
  }
  if (!browserObject->BrowserLost() && browser::PersistsSessionCookies(settings.cache) &&
      !profile->sessionCookiesFile().empty()) {
    JobTimes::Span span(TimeCategory::kShutdown, "session cookies");
    browserObject->chromium().SaveSessionCookies(profile->sessionCookiesFile());
  }
  {
    JobTimes::Span span(TimeCategory::kShutdown, "browser end");
    browserObject.reset();
    platform::EndOwnGroupMembers();
  }
  {
    JobTimes::Span span(TimeCategory::kShutdown, "profile");
    profile.reset();  // a temporary profile goes with the browser
  }
  jobLog.Notice(times.Breakdown());
  return 0;
}

}  // namespace

int SpawnMainProgram(const std::filesystem::path& folder) {
  platform::SpawnOptions spawn;
  spawn.argv = {(folder / "stats").string()};
  spawn.newProcessGroup = true;
  platform::ChildProcess child;
  return platform::Spawn(spawn, child);
}

int DownloadWindowMain(int argc, const char* const* argv, DownloadWindowHost& host) {
  platform::IgnoreSigpipe();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const ProcessSwitches switches = ParseProcessSwitches(args);
  if (!switches.any()) {
    SpawnMainProgram(platform::ExecutableDir());
    return 0;
  }
  InstallCrashHandlers(platform::GetJobLogPath(platform::kJobCrashText, switches.accountId(),
                                               platform::DataDir()));
  try {
    return RunProcess(switches, host);
  } catch (const std::exception& e) {
    WriteCrashWhat(e.what());
    return 0;
  }
}

}  // namespace dlwin
