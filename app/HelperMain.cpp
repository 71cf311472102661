/*
 * Runs a child process that answers job requests from a pipe until the pipe, the parent or SIGTERM
 * ends it. HelperMain first ties itself to the parent, then fixes the crash path and installs the
 * handlers that use it, opens the database, and waits on pipe and parent together. Errors before
 * the loop go through HelperUi::Report to standard error and the crash text. The exit code is 1
 * for a failure and 0 for an ordinary end.
 */
#include "app/HelperMain.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "app/Profile.h"
#include "db/Accounts.h"
#include "db/HelperJobBlocks.h"
#include "db/Jobs.h"
#include "db/KeyProvider.h"
#include "db/StatsData.h"
#include "platform/DataPaths.h"
#include "platform/JobFiles.h"
#include "platform/JobMessages.h"
#include "platform/PipeMessage.h"
#include "platform/Process.h"

namespace {

// Set up before any handler can run; read only by the handlers.
char g_crashPath[4096];
// The type a handler may write while the main loop reads it.
volatile sig_atomic_t g_stop = 0;

// Also runs inside a signal handler, so it uses plain system calls and no allocation. With an
// empty path it does nothing.
void AppendCrashText(const char* text) {
  if (!g_crashPath[0]) return;
  const int fd = ::open(g_crashPath, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t n = ::write(fd, text, std::strlen(text));
  ::close(fd);
}

// Positions 14 and 15 are the two zeros of the text: signal 11 gives "11", signal 8 gives "08".
// The default action is then restored and the signal raised again, so the process still ends by
// it.
void OnCrash(int sig) {
  char text[] = "Crash: signal 00\r\n";
  text[14] = static_cast<char>('0' + (sig / 10) % 10);
  text[15] = static_cast<char>('0' + sig % 10);
  AppendCrashText(text);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void OnTerm(int) { g_stop = 1; }

class HelperUi : public DatabaseUi {
 public:
  void ShowError(const std::string& text) override { Report(text); }
  // Nobody is there to answer, so the question is recorded and taken as no.
  bool AskYesNo(const std::string& text) override {
    Report(text);
    return false;
  }
  void CopyToClipboard(const std::string&) override {}
  void Log(const std::string& line) override { std::cerr << line << '\n'; }

  static void Report(const std::string& text) {
    std::cerr << text << '\n';
    AppendCrashText((text + "\r\n").c_str());
  }
};

}  // namespace

int HelperMain(const HelperArgs& args) {
  platform::UniqueFd parent = platform::WatchParent(static_cast<pid_t>(args.parentPid), SIGTERM);
  if (!parent.valid()) return 1;

  const std::filesystem::path dataDir = platform::DataDir();
  const std::string crash = platform::GetJobLogPath(platform::kJobCrashText, args.accountId, dataDir).string();
  // A path too long for the buffer leaves it empty, which switches the crash text off. Copied
  // before the handlers are installed, as they read it.
  if (crash.size() < sizeof g_crashPath) std::memcpy(g_crashPath, crash.c_str(), crash.size() + 1);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(sig, OnCrash);
  struct sigaction term {};
  term.sa_handler = OnTerm;  // no SA_RESTART: a wait ends with EINTR
  sigaction(SIGTERM, &term, nullptr);

  // Declared before the database, which keeps a pointer to it, so it is destroyed after it.
  HelperUi ui;
  CStatsData db(DbErrorPolicy::Report, &ui);
  try {
    const FixedKeyProvider keys(ReadInstallationKey(platform::ConfigDir()),
                                ReadStartupProfile(platform::ConfigDir()).definitionsKey);
    const std::string error = db.Open(platform::FolderText(dataDir), keys);
    if (!error.empty()) {
      HelperUi::Report(error);
      return 1;
    }
  } catch (const std::exception& e) {
    HelperUi::Report(e.what());
    return 1;
  }
  CSystemItem program;
  CEngineItem engine;
  if (program.LoadById(db, args.systemId)) engine.LoadById(db, program.engine_id);

  std::string log;
  for (;;) {
    if (g_stop) return 0;
    pollfd fds[2] = {{args.readFd, POLLIN, 0}, {parent.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      // SIGTERM interrupts the wait; going round again reaches the test of g_stop.
      if (errno == EINTR) continue;
      return 1;
    }
    // Looked at before the request, so no job is begun for a parent that is gone.
    if (fds[1].revents) return 0;  // the main program has ended
    if (!fds[0].revents) continue;
    std::string body;
    // End of file and a failed read both end the helper without an error code.
    if (platform::ReadPipeMessage(args.readFd, body, log) != platform::PipeRead::kMessage) return 0;
    HelperJobRequest request;
    if (!DecodeHelperJobRequest(body, request) || request.items.empty()) return 0;
    HelperJobResult result;
    result.code = kHelperJobFailed;  // no engine in this build yet
    // The reader gets the ended message first and the result block second.
    if (!platform::WritePipeMessage(args.writeFd, platform::FormatHelperEnded(), log) ||
        !platform::WritePipeMessage(args.writeFd, EncodeHelperJobResult(result), log))
      return 1;
  }
}
