#include "browser/Chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "browser/ChromiumProfile.h"
#include "db/Numbers.h"
#include "db/TextUtil.h"
#include "platform/JobFiles.h"
#include "platform/JobTimes.h"

namespace browser {

using nlohmann::json;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

const json kAutoAttach = {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};

// Starts the browser program: stdin /dev/null, stdout and stderr to `output` (or
// /dev/null when -1), the DevTools pipe ends on 3 and 4 when given, every other
// descriptor closed; the caller's current directory and process group, its environment
// plus `environment`; killed when the caller's process ends. Throws std::system_error
// when the program cannot be started.
platform::ChildProcess SpawnBrowserProcess(
    const std::vector<std::string>& args, int cdpRead, int cdpWrite, int output,
    const std::map<std::string, std::string>& environment) {
  platform::SpawnOptions spawn;
  spawn.argv = args;
  spawn.nullStdin = true;
  spawn.nullStdout = output < 0;
  if (output >= 0) spawn.fds = {{output, 1}, {output, 2}};
  if (cdpRead >= 0 && cdpWrite >= 0) {
    spawn.fds.emplace_back(cdpRead, 3);
    spawn.fds.emplace_back(cdpWrite, 4);
  }
  spawn.environment = environment;
  // It never outlives the job process, even one that is killed or a browser that does
  // not read its pipe yet.
  spawn.deathSignal = SIGKILL;
  platform::ChildProcess child;
  if (int err = platform::Spawn(spawn, child); err != 0)
    throw std::system_error(err, std::generic_category(), args.front());
  return child;
}

milliseconds Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) throw CdpError(CdpError::Kind::Timeout, "browser start timed out");
  return left;
}

// Storage.getCookies gives Cookie objects; Storage.setCookies takes CookieParam ones.
json CookieParam(const json& cookie) {
  json param = json::object();
  for (const char* key : {"name", "value", "domain", "path", "secure", "httpOnly", "sameSite",
                          "priority", "sourceScheme", "sourcePort", "partitionKey"}) {
    if (cookie.contains(key)) param[key] = cookie[key];
  }
  return param;
}

}  // namespace

// The browser's stdout and stderr on their way to the log file: a thread reads them
// from a pipe and writes them line by line, each line through the filter. Stop, once
// the browser has ended, takes what is still readable and ends the thread (the
// browser's children may keep the pipe open a while longer).
class FilteredOutput {
 public:
  // Null when the pipes cannot be made (`file` is then left to the caller).
  static std::unique_ptr<FilteredOutput> Start(platform::UniqueFd& file,
                                               std::function<std::string(std::string)> filter) {
    std::unique_ptr<FilteredOutput> out(new FilteredOutput(std::move(filter)));
    if (platform::MakePipe(out->pipe_) != 0 || platform::MakePipe(out->stop_) != 0) return nullptr;
    out->file_ = std::move(file);
    out->thread_ = std::thread([o = out.get()] { o->Run(); });
    return out;
  }
  ~FilteredOutput() {
    stop_.write.Reset();
    if (thread_.joinable()) thread_.join();
  }
  // The browser's end of the pipe; closed here once the browser holds it.
  int writeEnd() const { return pipe_.write.get(); }
  void CloseWriteEnd() { pipe_.write.Reset(); }

 private:
  static constexpr std::size_t kMaxLine = 1 << 20;    // a longer run is cut into lines
  static constexpr std::size_t kMaxDrain = 4 << 20;   // read after the stop at most

  explicit FilteredOutput(std::function<std::string(std::string)> filter) : filter_(std::move(filter)) {}

  void Run() {
    std::string pending;
    char buffer[4096];
    bool stopping = false;
    std::size_t drained = 0;
    for (;;) {
      pollfd fds[2] = {{pipe_.read.get(), POLLIN, 0}, {stop_.read.get(), POLLIN, 0}};
      const int rc = ::poll(fds, stopping ? 1 : 2, stopping ? 0 : -1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0) break;  // stopping and nothing left to read, or poll failed
      if (!stopping && fds[1].revents != 0) {
        stopping = true;
        continue;
      }
      const ssize_t n = ::read(pipe_.read.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // every writer has gone
      pending.append(buffer, static_cast<std::size_t>(n));
      WriteLines(pending, false);
      if (stopping && (drained += static_cast<std::size_t>(n)) > kMaxDrain) break;
    }
    WriteLines(pending, true);
  }

  // Writes the complete lines of `pending` (all of it with `all`) and keeps the rest.
  void WriteLines(std::string& pending, bool all) {
    std::size_t from = 0;
    for (;;) {
      const std::size_t end = pending.find('\n', from);
      if (end == std::string::npos && !(all && from < pending.size()) && pending.size() - from <= kMaxLine) break;
      const std::size_t cut = end == std::string::npos ? std::min(pending.size(), from + kMaxLine) : end;
      std::string line = filter_(pending.substr(from, cut - from)) + '\n';
      for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(file_.get(), line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      from = end == std::string::npos ? cut : end + 1;
    }
    pending.erase(0, from);
  }

  std::function<std::string(std::string)> filter_;
  platform::Pipe pipe_;
  platform::Pipe stop_;
  platform::UniqueFd file_;
  std::thread thread_;
};

std::vector<std::string> ChromiumArgv(const LaunchOptions& options) {
  std::vector<std::string> argv{options.executable};
  argv.insert(argv.end(), options.switches.begin(), options.switches.end());
  argv.insert(argv.end(), options.testSwitches.begin(), options.testSwitches.end());
#ifdef ZEMBO_TEST_SWITCHES_HOOK
  if (const char* extra = std::getenv(kTestSwitchesVariable)) {
    std::string rest(extra);
    while (!rest.empty()) {
      std::string line = CutToken(rest, '\n');
      if (!line.empty()) argv.push_back(line);
    }
  }
#endif
  argv.push_back("about:blank");
  return argv;
}

std::chrono::seconds LoadTimeLimit(std::chrono::seconds normal) {
#ifdef ZEMBO_TEST_SWITCHES_HOOK
  if (const char* text = std::getenv(kTestLoadSecondsVariable)) {
    const long seconds = std::strtol(text, nullptr, 10);
    if (seconds > 0) return std::chrono::seconds(seconds);
  }
#endif
  return normal;
}

int OpenFileInChromium(const std::filesystem::path& file, const std::filesystem::path& profileDir,
                       platform::ChildProcess& out, const std::string& executable) {
  LaunchOptions options;
  options.executable = executable;
  options.switches = {"--user-data-dir=" + profileDir.string(), "--no-first-run",
                      "--no-default-browser-check", "--disable-background-networking",
                      "--disable-component-update", "--disable-sync", "--password-store=basic",
                      "--new-window"};
  if (::geteuid() == 0) options.switches.push_back("--no-sandbox");
  TurnOffSavedPagesAndPasswords(profileDir);
  std::vector<std::string> argv = ChromiumArgv(options);
  argv.back() = std::filesystem::absolute(file).string();  // a path: Chromium opens it as a file
  platform::SpawnOptions spawn;
  spawn.argv = std::move(argv);
  spawn.nullStdin = true;
  spawn.nullStdout = true;
  spawn.newProcessGroup = true;
  return platform::Spawn(spawn, out);
}

Chromium::Chromium(LaunchOptions options) : options_(std::move(options)) { Start(); }

Chromium::~Chromium() { Shutdown(); }

void Chromium::Log(const std::string& line) const {
  if (options_.client.log) options_.client.log(line);
}

void Chromium::Start() {
  const auto deadline = Clock::now() + options_.startupTimeout;
  platform::IgnoreSigpipe();
  if (options_.endFd >= 0) {
    // Ended before it started (a stop, or the main program gone while the job process
    // set up): no browser is started at all.
    pollfd end{options_.endFd, POLLIN, 0};
    if (::poll(&end, 1, 0) > 0 && (end.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const std::string reason = options_.endReason.empty() ? std::string("the browser was ended") : options_.endReason;
      Log(reason);
      throw std::runtime_error("browser start ended: " + reason);
    }
  }

  if (!options_.netLogFolder.empty()) {
    netLog_ = std::make_unique<NetLog>(options_.netLogFolder);
    for (std::string& sw : netLog_->Switches()) options_.switches.push_back(std::move(sw));
  }
  platform::Pipe toBrowser, fromBrowser;
  if (int err = platform::MakePipe(toBrowser); err != 0) {
    throw std::system_error(err, std::generic_category(), "pipe");
  }
  if (int err = platform::MakePipe(fromBrowser); err != 0) {
    throw std::system_error(err, std::generic_category(), "pipe");
  }
  platform::UniqueFd logFd;
  if (!options_.logFile.empty()) {
    logFd.Reset(open(options_.logFile.c_str(),
                     O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!logFd.valid()) {
      Log("browser log " + options_.logFile.string() + " not opened: " + std::strerror(errno));
    }
  }
  if (logFd.valid() && options_.logFilter) output_ = FilteredOutput::Start(logFd, options_.logFilter);
  try {
    process_ = SpawnBrowserProcess(ChromiumArgv(options_), toBrowser.read.get(), fromBrowser.write.get(),
                                   output_ ? output_->writeEnd() : logFd.get(), options_.environment);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("browser start failed: ") + e.what());
  }
  if (output_) output_->CloseWriteEnd();
  toBrowser.read.Reset();
  fromBrowser.write.Reset();
  if (options_.memoryLimitMb > 0 || options_.endFd >= 0) {
    watchWake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!watchWake_.valid()) {
      const int err = errno;
      process_.Signal(SIGKILL);
      process_.WaitExit();
      throw std::runtime_error(std::string("browser start failed: ") + std::strerror(err));
    }
    watch_ = std::thread([this] { Watch(); });
  }

  try {
    client_ = std::make_unique<CdpClient>(fromBrowser.read.Release(), toBrowser.write.Release(),
                                          options_.client);
    sessions_ = std::make_unique<PageSessions>(*client_, frames_, options_.fetchPatterns,
                                               options_.client.log);
    MakeReady(deadline);
  } catch (const std::exception& e) {
    sessions_.reset();
    client_.reset();
    StopWatch();
    process_.Signal(SIGKILL);
    process_.WaitExit();
    const std::string ended = EndReason();
    if (!ended.empty()) throw std::runtime_error("browser start ended: " + ended);
    const bool timedOut = Clock::now() >= deadline;
    throw std::runtime_error(timedOut ? std::string("browser start timed out")
                                      : std::string("browser start failed: ") + e.what());
  }
  ready_ = true;
}

void Chromium::Watch() {
  const bool memory = options_.memoryLimitMb > 0;
  auto nextCheck = Clock::now() + options_.memoryCheckPeriod;
  for (;;) {
    pollfd fds[2] = {{watchWake_.get(), POLLIN, 0}, {options_.endFd, POLLIN, 0}};
    const int wait = memory ? static_cast<int>(std::max<std::int64_t>(
                                  0, std::chrono::duration_cast<milliseconds>(nextCheck - Clock::now()).count()))
                            : -1;
    const int rc = ::poll(fds, options_.endFd >= 0 ? 2 : 1, wait);
    if (rc < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;  // StopWatch
    std::string reason;
    bool overMemory = false;
    if (options_.endFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      reason = options_.endReason.empty() ? std::string("the browser was ended") : options_.endReason;
    } else if (memory && Clock::now() >= nextCheck) {
      nextCheck = Clock::now() + options_.memoryCheckPeriod;
      if (!ready_) continue;  // the ceiling counts from the browser's ready state on
      const std::int64_t usedMb = platform::ProcessTreePssKb(process_.pid()) / 1024;
      if (usedMb <= options_.memoryLimitMb) continue;
      reason = "the browser used " + std::to_string(usedMb) + " MB, more than the job's limit of " +
               std::to_string(options_.memoryLimitMb) + " MB: it was ended";
      overMemory = true;
    } else {
      continue;
    }
    {
      std::lock_guard lock(watchMutex_);
      endReason_ = reason;
    }
    Log(reason);
    if (overMemory && options_.onMemoryLimit) options_.onMemoryLimit(reason);
    process_.Signal(SIGKILL);  // reaped by whoever joins this thread first
    return;
  }
}

std::string Chromium::EndReason() {
  std::lock_guard lock(watchMutex_);
  return endReason_;
}

void Chromium::StopWatch() {
  if (!watch_.joinable()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(watchWake_.get(), &one, sizeof one);
  watch_.join();
}

void Chromium::MakeReady(Clock::time_point deadline) {
  // The initial page (about:blank) may appear a moment after the pipe answers.
  std::optional<platform::JobTimes::Span> span(std::in_place, platform::TimeCategory::kBrowserStart,
                                               "the browser's first answer");
  std::string pageTarget;
  for (;;) {
    const json r = client_->Call("Target.getTargets", json::object(), {}, Remaining(deadline));
    for (const auto& info : r.value("targetInfos", json::array())) {
      if (info.value("type", "") == "page") {
        pageTarget = info.value("targetId", "");
        break;
      }
    }
    if (!pageTarget.empty()) break;
    Remaining(deadline);
    platform::JobTimes::Span span(platform::TimeCategory::kPolledWait, "browser start: no page yet");
    std::this_thread::sleep_for(milliseconds(50));
  }
  span.emplace(platform::TimeCategory::kBrowserStart, "the page attached and set up");
  sessions_->ExpectPage(pageTarget);
  for (const auto& script : options_.scripts) sessions_->AddScript(script);
  sessions_->AddScript(options_.worldScript, true);

  client_->Call("Target.setAutoAttach", kAutoAttach, {}, Remaining(deadline));
  // Auto-attach brings the existing page too; attach it by hand if it did not.
  std::string session = sessions_->WaitForPage(std::min(Remaining(deadline), milliseconds(2000)));
  if (session.empty()) {
    client_->Call("Target.attachToTarget", {{"targetId", pageTarget}, {"flatten", true}},
                  {}, Remaining(deadline));
    session = sessions_->WaitForPage(Remaining(deadline));
    if (session.empty()) throw CdpError(CdpError::Kind::Timeout, "browser start timed out");
  }

  span.emplace(platform::TimeCategory::kBrowserStart, "downloads, cookies, frames");
  client_->Call("Browser.setDownloadBehavior", {{"behavior", "deny"}}, {}, Remaining(deadline));
  RestoreSessionCookies(deadline);

  // The page's set-up was posted before this call, and a session's messages are
  // handled in order: its reply means the page is set up.
  const json tree = client_->Call("Page.getFrameTree", json::object(),
                                  session, Remaining(deadline));
  frames_.ApplyFrameTree(session, tree.value("frameTree", json::object()));
}

void Chromium::RestoreSessionCookies(Clock::time_point deadline) {
  if (options_.sessionCookiesFile.empty()) return;
  std::string text;
  if (ReadFileToString(text, options_.sessionCookiesFile.string()) != 0) return;
  const json saved = json::parse(text, nullptr, false);
  if (!saved.is_array()) {
    Log("session cookies file unreadable: " + options_.sessionCookiesFile.string());
    return;
  }
  json cookies = json::array();
  for (const auto& cookie : saved) {
    if (cookie.is_object()) cookies.push_back(CookieParam(cookie));
  }
  if (cookies.empty()) return;
  try {
    client_->Call("Storage.setCookies", {{"cookies", cookies}}, {}, Remaining(deadline));
  } catch (const CdpError& e) {
    if (e.kind() != CdpError::Kind::Reply) throw;
    Log(std::string("session cookies not restored: ") + e.what());
  }
}

bool Chromium::SaveSessionCookies(const std::filesystem::path& file) {
  try {
    const json r = client_->Call("Storage.getCookies");
    json session = json::array();
    for (const auto& cookie : r.value("cookies", json::array())) {
      if (cookie.value("session", false)) session.push_back(cookie);
    }
    const int err = platform::WriteJobFile(file, session.dump(-1, ' ', false, json::error_handler_t::replace));
    if (err != 0) Log("session cookies not saved: " + std::string(std::strerror(err)));
    return err == 0;
  } catch (const std::exception& e) {
    Log(std::string("session cookies not saved: ") + e.what());
    return false;
  }
}

bool Chromium::Exited() { return !process_.valid() || process_.PollExit().has_value(); }

void Chromium::Shutdown() {
  StopWatch();
  if (!client_ && (!process_.valid() || process_.PollExit())) return;
  if (client_ && !client_->IsClosed()) {
    try {
      client_->Call("Browser.close", json::object(), {}, milliseconds(2000));
    } catch (const std::exception&) {
      // Gone already, or not answering: the pipe's end and SIGKILL below end it.
    }
  }
  sessions_.reset();
  client_.reset();  // closes the pipe: Chromium also ends by itself when it sees that
  if (process_.valid() && !process_.WaitExitFor(5000)) {
    process_.Signal(SIGKILL);
    process_.WaitExit();
  }
  output_.reset();  // the browser's last lines
}

int CachedChromiumMajorVersion(const std::filesystem::path& cacheFile, const std::string& executable) {
  struct stat st {};
  if (cacheFile.empty() || ::stat(executable.c_str(), &st) != 0) return ChromiumMajorVersion(executable);
  const std::string key = std::to_string(st.st_size) + ' ' +
                          std::to_string(static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec);
  std::string text;
  if (ReadFileToString(text, cacheFile.string()) == 0 && text.rfind(key + ' ', 0) == 0) {
    if (const int major = ParseIntPrefix(std::string_view(text).substr(key.size() + 1)); major > 0) return major;
  }
  const int major = ChromiumMajorVersion(executable);
  if (major > 0) platform::WriteJobFile(cacheFile, key + ' ' + std::to_string(major) + '\n');
  return major;
}

int ChromiumMajorVersion(const std::string& executable) {
  platform::Pipe out;
  if (platform::MakePipe(out) != 0) return 0;
  platform::ChildProcess child;
  try {
    child = SpawnBrowserProcess({executable, "--version"}, -1, -1, out.write.get(), {});
  } catch (const std::exception&) {
    return 0;
  }
  out.write.Reset();
  std::string text;
  const auto end = Clock::now() + milliseconds(10000);
  char buf[256];
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{out.read.get(), POLLIN, 0};
    const int rc = poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    const ssize_t n = read(out.read.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  child.Signal(SIGKILL);  // does nothing to a process that already ended
  child.WaitExit();
  // "Chromium 156.0.8078.149": the first number.
  const auto digit = text.find_first_of("0123456789");
  if (digit == std::string::npos) return 0;
  return ParseIntPrefix(std::string_view(text).substr(digit));
}

}  // namespace browser
