#pragma once
// One Chromium process driven over its DevTools pipe.
//
// The constructor starts /usr/lib/chromium/chromium itself (not the /usr/bin wrapper,
// which adds switches of its own) with --remote-debugging-pipe: the pipe ends are the
// child's fds 3 (it reads) and 4 (it writes), every fd from 5 up is closed in the
// child (the controller's own job pipes never reach it), stdin is /dev/null, stdout
// and stderr go to the log file or /dev/null. It stays in the controller's process
// group, ends by itself shortly after its pipe closes, and is killed when the
// controller's process ends (a death signal), so it never outlives the controller.
// Then it makes the browser ready:
//   auto-attach (paused, flatten) at the browser level; the initial about:blank page
//   attached and set up (PageSessions); downloads denied; session cookies restored;
// all within the start-up time-out (180 s: on a busy machine a start takes half a
// minute and more; a browser that cannot start fails at once), else the process is
// killed and the constructor throws std::runtime_error.
//
// Shutdown (also by the destructor): Browser.close, at most 5 s for the process to
// end, then SIGKILL; the process is always reaped.
//
// A thread of its own watches the browser from its start when there is a memory
// ceiling or an end descriptor. Once the browser is ready it sums the proportional set
// sizes of the browser and every process below it once per check period; past the
// ceiling it hands the reason to onMemoryLimit (on that thread) and kills the browser.
// Once the end descriptor turns readable it kills the browser too. Either way every
// wait of the job ends at once with the lost browser's result (a start that was still
// under way fails: "browser start ended: <reason>"). The browser also gets SIGKILL when
// this process ends, however it ends.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/CdpClient.h"
#include "browser/FrameRegistry.h"
#include "browser/NetLog.h"
#include "browser/PageSessions.h"
#include "platform/Process.h"

namespace browser {

class FilteredOutput;

inline constexpr const char* kChromiumPath = "/usr/lib/chromium/chromium";

// Read by test builds only (never by the release build users run): switches, one per
// line, appended by every launch, so that process-level tests keep the program under
// test off the network; program definitions never reach it.
inline constexpr const char* kTestSwitchesVariable = "ZEMBO_TEST_CHROMIUM_SWITCHES";

// The time-out of a job's page loads: `normal`; in test builds only, the seconds that
// this variable gives, so that a process-level test sees a load run out in seconds.
inline constexpr const char* kTestLoadSecondsVariable = "ZEMBO_TEST_LOAD_SECONDS";
std::chrono::seconds LoadTimeLimit(std::chrono::seconds normal);

struct LaunchOptions {
  std::string executable = kChromiumPath;
  std::vector<std::string> switches;      // BuildChromiumSwitches(...).args
  std::vector<std::string> testSwitches;  // tests only
  std::map<std::string, std::string> environment;  // variables set for the child only
  std::filesystem::path logFile;  // stdout and stderr (0600, appended); empty: /dev/null
  // With a log file: each line the browser writes passes through this before it reaches
  // the file (a thread of the launcher reads the browser's output from a pipe), so that
  // page text it logs can be masked; null: the browser writes to the file itself.
  std::function<std::string(std::string line)> logFilter;
  std::chrono::milliseconds startupTimeout{180000};
  // Fetch.enable patterns of every page and frame session.
  nlohmann::json fetchPatterns = nlohmann::json::array(
      {nlohmann::json{{"urlPattern", "*"}, {"requestStage", "Request"}}});
  std::vector<std::string> scripts;           // injected into every document
  std::string worldScript;                    // into every document's kPageWorld
  std::filesystem::path sessionCookiesFile;  // restored before ready when it exists
  CdpClient::Options client;                  // its log also gets the launcher's notes
  std::int64_t memoryLimitMb = 0;             // 0: no ceiling
  std::chrono::milliseconds memoryCheckPeriod{1000};
  std::function<void(const std::string& reason)> onMemoryLimit;
  // A descriptor that turns readable when the browser must end at once (a pidfd on the
  // job's main program); -1: none. `endReason` says why (EndReason, the log). Readable
  // already at the start: no browser is started.
  int endFd = -1;
  std::string endReason;
  // A private folder that goes with the job: the browser's network record (NetLog.h)
  // is read through a FIFO there. Empty: none.
  std::filesystem::path netLogFolder;
};

class Chromium {
 public:
  explicit Chromium(LaunchOptions options);
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  CdpClient& client() { return *client_; }
  FrameRegistry& frames() { return frames_; }
  PageSessions& sessions() { return *sessions_; }
  // The browser's network record; null without LaunchOptions::netLogFolder.
  NetLog* netLog() { return netLog_.get(); }
  std::string pageSession() const { return sessions_->PageSession(); }
  pid_t pid() const { return process_.pid(); }

  // Ends the browser (idempotent); returns once the process is reaped.
  void Shutdown();
  // The process has ended (it is reaped then).
  bool Exited();
  // Why this object ended the browser (the memory ceiling's reason, as onMemoryLimit got
  // it); empty when it did not.
  std::string EndReason();

  // Writes the browser's session cookies (Storage.getCookies, session only) as JSON to
  // a 0600 file, not following a link. False when the call or the write fails.
  bool SaveSessionCookies(const std::filesystem::path& file);

 private:
  void Start();
  void MakeReady(std::chrono::steady_clock::time_point deadline);
  void RestoreSessionCookies(std::chrono::steady_clock::time_point deadline);
  void Log(const std::string& line) const;
  void Watch();
  void StopWatch();

  LaunchOptions options_;
  std::unique_ptr<FilteredOutput> output_;  // with a logFilter
  platform::ChildProcess process_;
  std::mutex watchMutex_;
  std::string endReason_;        // under watchMutex_
  platform::UniqueFd watchWake_;  // written by StopWatch
  std::atomic<bool> ready_{false};
  std::thread watch_;
  FrameRegistry frames_;
  std::unique_ptr<NetLog> netLog_;
  std::unique_ptr<CdpClient> client_;
  std::unique_ptr<PageSessions> sessions_;
};

// The complete argv of a launch: program, switches, test switches (the option, and in
// test builds the variable), and the initial page about:blank.
std::vector<std::string> ChromiumArgv(const LaunchOptions& options);

// A plain visible Chromium window on one local file (a job's page snapshot), for the
// user to read: its own profile folder (its password saving off), no DevTools pipe, no
// sandbox only as root, the test switches of the environment appended. Its own process
// group, stdin and output on /dev/null. 0 with `out` holding the child, or the errno of the start.
int OpenFileInChromium(const std::filesystem::path& file, const std::filesystem::path& profileDir,
                       platform::ChildProcess& out, const std::string& executable = kChromiumPath);

// The major version that `<executable> --version` prints ("Chromium 156.0...": 156);
// 0 when it cannot be run or read.
int ChromiumMajorVersion(const std::string& executable = kChromiumPath);

// ChromiumMajorVersion, remembered in `cacheFile` ("<size> <modification time in ns>
// <major>" of the executable): a job runs the browser program only to ask after it
// changed. The file is written 0600, never through a link; without a usable file the
// browser program is asked every time.
int CachedChromiumMajorVersion(const std::filesystem::path& cacheFile,
                               const std::string& executable = kChromiumPath);

}  // namespace browser
