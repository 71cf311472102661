#include "downloadwindow/JobHost.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "browser/ChromiumArgs.h"
#include "db/Constants.h"
#include "db/Groups.h"
#include "db/StatsData.h"
#include "download/Program.h"
#include "platform/DataPaths.h"
#include "platform/JobFiles.h"
#include "renderer/RendererCommands.h"

namespace dlwin {

namespace {

// wxFileConfig's value form: a value that begins with '"' is quoted to the last '"';
// backslash escapes \n \r \t \\ \" anywhere.
}  // namespace

JobHost::JobHost() : stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

JobHost::~JobHost() { Shutdown(); }

const KeyProvider& JobHost::Keys() {
  if (!keys_) {
    keys_.emplace(ReadInstallationKeys(platform::ConfigDir()));
  }
  return *keys_;
}

bool JobHost::InitPipeLink(CStatsData& db, const ProcessSwitches& switches) {
  db_ = &db;
  link_ = std::make_unique<ControllerProxyWinZB>(db);
  if (!link_->Init(switches.value("p1"), switches.value("p2"))) return false;
  // SIGTERM (a stop from outside, or the main program's end) stops the job as a stop of
  // the main program does, and lets it say so before its browser ends.
  parent_ = platform::KillGroupWithParent(static_cast<pid_t>(link_->parentPid()), [this] {
    StopJobRunner();
    for (int i = 0; i < 150 && !link_->finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  if (!parent_.valid()) throw std::runtime_error("the main program has ended");
  return true;
}

void JobHost::CreateJobRunner(CStatsData& db, const ProcessSwitches& switches) {
  const std::filesystem::path dataDir = platform::DataDir();
  const std::int64_t id = link_->accountItemId();
  log_ = std::make_unique<JobLog>(platform::GetJobLogPath(platform::kJobLog, id, dataDir),
                                  switches.log() || switches.showWork());
  for (const std::string& secret : Secrets()) log_->AddSecret(secret);
  JobRunnerOptions options;
  options.accountItemId = id;
  options.visible = switches.open();
  options.showWork = switches.showWork();
  options.fullLog = switches.log();
  options.reportDifferences = switches.differences();
  options.snapshotPath = platform::GetJobLogPath(platform::kJobSnapshot, id, dataDir);
  options.log = [log = log_.get()](std::string_view line) { log->Notice(line); };
  auto runner = std::make_unique<JobRunner>(db, *link_, std::move(options));
  std::lock_guard lock(mutex_);
  runner_ = std::move(runner);
}

void JobHost::StartWatchdog() {
  WatchdogOptions options;
  options.folder = platform::FolderText(platform::DataDir());
  options.log = [log = log_.get()](std::string_view line) { log->Notice(line); };
  watchdog_ = std::make_unique<Watchdog>(*link_, Keys(), [this] { StopJobRunner(); }, std::move(options));
  watchdog_->Start();
}

JobBrowserSetup JobHost::BrowserSetup() {
  JobBrowserSetup setup;
  browser::BrowserJobSettings& s = setup.settings;
  BrowserOptions options;
  runner_->PrepareJob(options);
  s.userAgent = options.userAgent;
  s.images = options.images;
  s.remoteFonts = options.remoteFonts;

  CAccountItem account;
  account.LoadById(*db_, link_->accountItemId());
  s.accountName = account.aname;
  const std::int64_t program = link_->systemId();
  s.cache = db_->GetSysParam(program, "@@cache");
  s.chroptset = db_->GetSysParam(program, "@@chroptset");
  s.chroptdel = db_->GetSysParam(program, "@@chroptdel");
  for (const char* name : {"aurl", "adminurl"}) {
    if (std::string url = db_->GetSysParam(program, name); !url.empty()) setup.siteUrls.push_back(std::move(url));
  }
  s.proxy = browser::GetGroupProxyUrl(db_->ReadSetting(158), LoadAccountGroupIds(*db_, account.accitem_id));
  setup.secrets = Secrets();
  return setup;
}

std::vector<std::string> JobHost::Secrets() {
  CAccountItem account;
  account.LoadById(*db_, link_->accountItemId());
  std::vector<std::string> secrets;
  for (const char* name : {"pass", "apikey", "auth_code", "refresh_token"}) {
    if (std::string secret = db_->GetAccParam(name, account.account_id); !secret.empty())
      secrets.push_back(std::move(secret));
  }
  return secrets;
}

browser::PageCommands& JobHost::PageCommands() {
  if (!commands_) {
    renderer::RendererOptions options;
    options.secrets = Secrets();
    commands_ = MakeRendererPageCommands(std::move(options));
  }
  return *commands_;
}

void JobHost::OnBrowserCreated(ZemboBrowserBase& browser) {
  std::lock_guard lock(mutex_);
  if (runner_) runner_->OnBrowserCreated(browser);
}

void JobHost::FailJob(int code) {
  if (link_) link_->ReportFinished(link_->accountItemId(), code);
}

void JobHost::StopJobRunner() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(stopFd_.get(), &one, sizeof one);
  std::lock_guard lock(mutex_);
  if (runner_) runner_->RequestStop();  // also aborts the browser's waits once it exists
}

void JobHost::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    runner_.reset();  // joins the job thread, which never takes the mutex
  }
  if (watchdog_) watchdog_->Stop();
}

}  // namespace dlwin
