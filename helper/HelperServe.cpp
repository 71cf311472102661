#include "helper/HelperServe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include "browser/Chromium.h"
#include "browser/ChromiumArgs.h"
#include "browser/ChromiumProfile.h"
#include "browser/PageSessions.h"
#include "db/Accounts.h"
#include "db/Constants.h"
#include "db/Currency.h"
#include "db/Groups.h"
#include "db/Jobs.h"
#include "db/KeyProvider.h"
#include "db/StatsData.h"
#include "db/TextUtil.h"
#include "download/SecretMask.h"
#include "helper/ChromiumPage.h"
#include "helper/CrashTrace.h"
#include "helper/EngineWindow.h"
#include "platform/DataPaths.h"
#include "platform/HttpClient.h"
#include "platform/JobFiles.h"
#include "platform/JobMessages.h"
#include "platform/JobTimes.h"
#include "platform/PipeMessage.h"
#include "platform/Process.h"

namespace helper {

namespace {

// What the helper says on its standard error, which `stats` shows on its terminal, is
// masked as a job's log is: the passwords the helper holds (the proxy's, each job's
// site login) and whatever addresses and header lines hold in secret.
std::mutex noteMutex;
SecretMask noteMask;

void NoteSecret(const std::string& secret) {
  std::lock_guard lock(noteMutex);
  noteMask.Add(secret);
}

void Note(const std::string& line) {
  std::string masked;
  {
    std::lock_guard lock(noteMutex);
    masked = noteMask.Apply(line);
  }
  std::fprintf(stderr, "[helper] %s\n", masked.c_str());
}

// The helper's stop sources: end of file on pipe 1 (polled with no events, so a request
// waiting there is never taken), SIGTERM (through a signalfd) and the parent's end.
// A stop, once seen, stays.
class HelperStop : public StopSource {
 public:
  HelperStop(int requestFd, int signalFd, int parentFd)
      : requestFd_(requestFd), signalFd_(signalFd), parentFd_(parentFd) {}

  bool WaitForStop(int eventFd, std::chrono::milliseconds wait) override {
    if (stopped_) return true;
    pollfd fds[4] = {{requestFd_, 0, 0}, {signalFd_, POLLIN, 0}, {parentFd_, POLLIN, 0}, {eventFd, POLLIN, 0}};
    const nfds_t count = eventFd >= 0 ? 4 : 3;
    int rc;
    do rc = ::poll(fds, count, static_cast<int>(wait.count()));
    while (rc < 0 && errno == EINTR);
    if (rc <= 0) return false;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) stopped_ = true;
    if (fds[1].revents & POLLIN) stopped_ = true;
    if (fds[2].revents & (POLLIN | POLLHUP)) stopped_ = true;
    return stopped_;
  }
  bool stopped() const { return stopped_; }

 private:
  int requestFd_, signalFd_, parentFd_;
  bool stopped_ = false;
};

class PipeChannel : public HelperChannel {
 public:
  PipeChannel(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {}
  bool ReadRequest(std::string& body, std::string& log) override {
    return platform::ReadPipeMessage(readFd_, body, log) == platform::PipeRead::kMessage;
  }
  void SendProgress(int done, int total) override {
    std::string log;
    if (!platform::WritePipeMessage(writeFd_, platform::FormatHelperProgress({done, total}), log)) Note(log);
  }
  bool SendResult(const std::string& block, std::string& log) override {
    return platform::WritePipeMessage(writeFd_, platform::FormatHelperEnded(), log) &&
           platform::WritePipeMessage(writeFd_, block, log);
  }

 private:
  int readFd_, writeFd_;
};

class HelperUi : public DatabaseUi {
 public:
  void ShowError(const std::string& text) override { Note(text); }
  bool AskYesNo(const std::string& text) override {
    Note(text);
    return false;
  }
  void CopyToClipboard(const std::string&) override {}
  void Log(const std::string& line) override { Note(line); }
};

bool FdOpen(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

// One descriptor over the stop sources, for the browser's start (which watches one):
// readable once SIGTERM is pending, pipe 1 has ended or the parent has ended. Invalid
// when it cannot be made (the start then watches the parent alone). Once the browser is
// ready only the parent's end stays in it: a later stop ends the job, not its browser.
platform::UniqueFd StopSourcesFd(int requestFd, int signalFd, int parentFd) {
  platform::UniqueFd set(::epoll_create1(EPOLL_CLOEXEC));
  if (!set.valid()) return set;
  // Pipe 1 counts by its end alone (a request waiting there is no stop): no events
  // asked, hang-up and error always come.
  const std::pair<int, std::uint32_t> sources[] = {{requestFd, 0}, {signalFd, EPOLLIN}, {parentFd, EPOLLIN}};
  for (const auto& [fd, events] : sources) {
    epoll_event e{};
    e.events = events;
    e.data.fd = fd;
    if (::epoll_ctl(set.get(), EPOLL_CTL_ADD, fd, &e) != 0) return platform::UniqueFd();
  }
  return set;
}

// Appends a line to the crash text file (start failures the main program reports).
void CrashText(const std::filesystem::path& path, const std::string& text) {
  if (!path.empty()) platform::AppendJobFile(path, text + "\r\n");
}

}  // namespace

void ReportStartFailure(const HelperArgs& args, const std::string& text) {
  Note(text);
  CrashText(platform::GetJobLogPath(platform::kJobCrashText, args.accountId, platform::DataDir()), text);
}

namespace {

// The browser of the helper. Null when it cannot start; the jobs then fail.
struct Browser {
  std::unique_ptr<browser::ChromiumProfile> profile;
  std::unique_ptr<ChromiumPage> page;
  std::string proxyPassword;  // masked in every snapshot
  std::string error;  // why there is no page
};

// `endFd` turns readable when the job is stopped or the main program has ended: a
// hidden job's browser is ended then (also one still starting), and with it every wait
// on it (a user's visible window stays).
Browser StartBrowser(CStatsData& db, const HelperArgs& args, const std::filesystem::path& dataDir,
                     NetworkSettings& network, int endFd) {
  using platform::JobTimes;
  using platform::TimeCategory;
  Browser out;
  const bool visible = (args.mode & HelperArgs::kOpenVisibly) != 0;
  try {
    std::optional<JobTimes::Span> span(std::in_place, TimeCategory::kBrowserStart, "profile");
    const std::filesystem::path jobDir = platform::JobFolder(dataDir);
    // What the profile says (a folder a dead job left, removed) goes to the job's log too.
    const std::filesystem::path jobLog = platform::GetJobLogPath(platform::kJobLog, args.accountId, dataDir);
    out.profile = std::make_unique<browser::ChromiumProfile>(
        dataDir, jobDir, args.accountId, "1", [&jobLog](std::string_view line) {
          Note(std::string(line));
          if (!jobLog.empty()) platform::AppendJobFile(jobLog, std::string(line) + "\r\n");
        });
    if (out.profile->temporary()) {
      // The account's profile is held by another browser (another job of the account, a
      // visible run still open): never let that one take the start over. The job's
      // failure line names the profile and its holder.
      out.error = "browser not started: " + browser::ProfileInUseText(dataDir, args.accountId, out.profile->heldBy());
      Note(out.error);
      out.profile.reset();
      return out;
    }
    CAccountItem account;
    account.LoadById(db, args.accountId);
    browser::BrowserJobSettings settings;
    settings.open = visible;
    settings.accountName = account.aname;
    settings.images = true;  // images are turned off by request (SetUserAgent)
    settings.languages = "en-US";  // the helper's pages are asked for in US English
    span.emplace(TimeCategory::kBrowserStart, "version");
    settings.chromeMajor = browser::CachedChromiumMajorVersion(jobDir.empty() ? jobDir : jobDir / "chromium-version");
    span.emplace(TimeCategory::kBrowserStart, "start to ready");
    settings.euid = ::geteuid();
    settings.memoryLimitMb = browser::JobMemoryLimitMb(db.ReadSettingInt(browser::kSettingJobMemoryLimit));
    std::string proxyText;
    if (!visible) {
      proxyText = browser::GetGroupProxyUrl(db.ReadSetting(158), LoadAccountGroupIds(db, args.accountId));
    }
    // An unusable proxy address throws: the jobs fail rather than go without the
    // user's proxy (the error names the fault, never the address's credentials).
    settings.proxy = proxyText;
    const browser::ChromiumSwitches switches = browser::BuildChromiumSwitches(settings, out.profile->path().string());
    NoteSecret(switches.proxyPassword);
    out.proxyPassword = switches.proxyPassword;
    browser::LaunchOptions launch;
    launch.switches = switches.args;
    launch.switches.push_back(out.profile->cacheSwitch());
    launch.netLogFolder = out.profile->cacheDir();
    launch.scripts = {browser::DialogAnswerScript(true)};
    launch.client.log = [](std::string_view line) { Note(std::string(line)); };
    launch.memoryLimitMb = settings.memoryLimitMb;
    launch.onMemoryLimit = [](const std::string& reason) { Note(reason); };
    if (!visible) {
      launch.endFd = endFd;
      launch.endReason = "the job was stopped";
    }
    ChromiumPageOptions pageOptions;
    pageOptions.proxyUser = switches.proxyUser;
    pageOptions.proxyPassword = switches.proxyPassword;
    if (!visible) pageOptions.defaultUserAgent = browser::DefaultUserAgent(settings.chromeMajor);
    pageOptions.log = [](std::string_view line) { Note(std::string(line)); };
    out.page = std::make_unique<ChromiumPage>(std::make_unique<browser::Chromium>(launch), network, pageOptions);
  } catch (const std::exception& e) {
    out.error = std::string("browser not started: ") + e.what();
    // A browser that ended at its start because another one took the profile first (two
    // jobs of the account at once): the failure names that one.
    if (out.profile && !out.profile->temporary()) {
      if (const std::string holder = browser::ProfileHolder(out.profile->path()); !holder.empty())
        out.error = "browser not started: " + browser::ProfileInUseText(dataDir, args.accountId, holder);
    }
    Note(out.error);
    out.page.reset();
  }
  return out;
}

}  // namespace

int ServeHelper(const HelperArgs& args, const KeyProvider& keys) {
  using platform::JobTimes;
  using platform::TimeCategory;
  JobTimes::Process().AddSinceProcessStart(TimeCategory::kProcessStart, "exec to main");
  std::optional<JobTimes::Span> startUp(std::in_place, TimeCategory::kProcessStart, "database, pipes");
  platform::IgnoreSigpipe();
  // SIGTERM is read from a signalfd: blocked before any thread exists, so every thread
  // (the browser driver's too) inherits the mask.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  platform::UniqueFd signalFdHolder(::signalfd(-1, &term, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signalFdHolder.valid()) return 1;
  const int signalFd = signalFdHolder.get();
  // SIGTERM (the parent's end sends it too) ends whatever statement the job is in.
  SetStatementStop(signalFd);

  platform::UniqueFd parent = platform::WatchParent(static_cast<pid_t>(args.parentPid), SIGTERM);
  if (!parent.valid()) return 1;
  if (!FdOpen(args.readFd) || !FdOpen(args.writeFd)) return 1;

  const std::filesystem::path dataDir = platform::DataDir();
  const std::filesystem::path crashPath = platform::GetJobLogPath(platform::kJobCrashText, args.accountId, dataDir);
  InstallCrashHandler(crashPath.string());
  platform::InitNetwork();

  HelperUi ui;
  CStatsData db(DbErrorPolicy::Report, &ui);
  if (const std::string error = db.Open(platform::FolderText(dataDir), keys); !error.empty()) {
    ReportStartFailure(args, error);
    return 1;
  }
  LoadCurrencies(db);
  if (const std::string rates = db.ReadSetting(153); !rates.empty()) LoadSavedExchangeRates(rates);
  CSystemItem program;
  CEngineItem engineRow;
  if (program.LoadById(db, args.systemId)) engineRow.LoadById(db, program.engine_id);
  Note(InstallRegistryHooks(engineRow.type));

  NetworkSettings network;
  startUp.reset();
  const platform::UniqueFd stopSources = StopSourcesFd(args.readFd, signalFd, parent.get());
  Browser browser =
      StartBrowser(db, args, dataDir, network, stopSources.valid() ? stopSources.get() : parent.get());
  if (stopSources.valid()) {
    ::epoll_ctl(stopSources.get(), EPOLL_CTL_DEL, args.readFd, nullptr);
    ::epoll_ctl(stopSources.get(), EPOLL_CTL_DEL, signalFd, nullptr);
  }
  HelperStop stop(args.readFd, signalFd, parent.get());
  PipeChannel channel(args.readFd, args.writeFd);
  EngineWindowOptions options;
  options.helper.visible = (args.mode & HelperArgs::kOpenVisibly) != 0;
  options.helper.logRun = (args.mode & HelperArgs::kLogRun) != 0;
  options.helper.firstDay = args.firstDay;
  options.helper.accountId = args.accountId;
  options.dataDir = dataDir;
  options.secrets = {browser.proxyPassword};
  options.browserError = browser.error;
  ChromiumPage* page = browser.page.get();
  if (page) {
    options.credentials = [page](std::vector<std::string> hosts, std::string user, std::string password) {
      NoteSecret(password);
      page->SetSiteCredentials(std::move(hosts), std::move(user), std::move(password));
    };
  }
  {
    EngineWindow window(db, channel, page, network, &stop, options);
    for (;;) {
      // Idle: a request, end of file on pipe 1, SIGTERM or the parent's end.
      pollfd fds[3] = {{args.readFd, POLLIN, 0}, {signalFd, POLLIN, 0}, {parent.get(), POLLIN, 0}};
      int rc;
      do rc = ::poll(fds, 3, -1);
      while (rc < 0 && errno == EINTR);
      if (rc < 0 || fds[1].revents || fds[2].revents) break;
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const CEngineWndBase::After after = window.OnRunJobList();
      if (after == CEngineWndBase::After::WaitForRequest) continue;
      if (after == CEngineWndBase::After::KeepBrowserOpen && page) {
        // The user's window: kept until the user closes it; neither the parent's end nor
        // its death signal counts any more.
        while (!page->Gone()) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
      break;
    }
  }
  {
    JobTimes::Span span(TimeCategory::kShutdown, "browser end");
    browser.page.reset();
    // What the browser left in the helper's process group (zygotes of a browser that
    // was still starting) ends with it, also when no parent is left to end the group.
    platform::EndOwnGroupMembers();
  }
  {
    JobTimes::Span span(TimeCategory::kShutdown, "profile");
    browser.profile.reset();
  }
  // The job's times, for its log (appended, private like every job file); the addresses
  // they name lose what they hold in secret.
  const std::string times = SecretMask().Apply(JobTimes::Process().Breakdown());
  const std::filesystem::path log = platform::GetJobLogPath(platform::kJobLog, args.accountId, dataDir);
  if (!log.empty()) platform::AppendJobFile(log, times);
  return 0;
}

std::string InstallRegistryHooks(int type) {
  return "browser emulation " + std::to_string(type) + " ignored: no document modes";
}


}  // namespace helper

