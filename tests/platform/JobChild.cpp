// A stand-in job child for the launcher tests. It talks over fds 3 and 4 the way the
// real children do and reports what it sees, so the test can check what the launcher
// gave it. argv[1] chooses the part it plays:
//   report [args...]       reports argv, cwd, open fds, signal state and process
//                          group, then "ready"; reads ParentIdMessage and JobIdMessage,
//                          answers "parent <pid>", a progress and a result for the job
//                          id; then reads until end of file and exits 0
//   write-prefix <n>       writes the first n bytes of a framed 134-byte message and exits
//   spawn-swapped [args]   (fd 3 is a write end, fd 4 a read end) starts "report [args]"
//                          with its read end 4 and write end 3; exits with its code
//   orphan-parent <how>    starts "orphan <how> <own pid>" on its fds 3/4 and waits to
//                          be killed
//   orphan <how> <ppid>    watches its parent ("default": SIGTERM ends it; "ignore-term":
//                          SIGTERM ignored, the parent's pidfd ends it with code 7;
//                          "kill-group": KillGroupWithParent, with a sleeper started in
//                          its group), reports "watching <pid>[ <sleeper pid>]", then waits
//   idle [file]            opens the file when given (a data folder's database it
//                          holds), reports "idle <pid>", then waits to be killed
//   kill-others <file>     ends the other instances of its own executable that hold
//                          the file (KillOtherInstances), reports "killed <pid>..." and
//                          exits 0
//   leave-sleeper [end]    starts a sleeper in its own process group (a browser's zygote),
//                          reports "left <pid>", then exits 0, with "end" after
//                          EndOwnGroupMembers
//   term-folder <folder>   KillGroupWithParent with <folder> to remove at termination,
//                          starts a shell in its group that keeps writing into it (a
//                          browser on its profile), reports "watching <pid> <shell pid>",
//                          then waits for SIGTERM
//   death-signal           starts a sleeper in a process group of its own with the death
//                          signal SIGKILL from a thread that ends at once, reports
//                          "spawned <pid>", then waits to be killed
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/JobMessages.h"
#include "platform/PipeMessage.h"
#include "platform/Process.h"

namespace {

constexpr int kIn = platform::kChildReadFd;
constexpr int kOut = platform::kChildWriteFd;

void Send(const std::string& text) {
  std::string log;
  if (!platform::WritePipeMessage(kOut, text, log)) _exit(20);
}

std::string OpenFds() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return "?";
  const int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::string out;
  for (int fd : fds) out += (out.empty() ? "" : ",") + std::to_string(fd);
  return out;
}

const char* Disposition(int sig) {
  struct sigaction sa;
  sigaction(sig, nullptr, &sa);
  if (sa.sa_handler == SIG_DFL) return "default";
  if (sa.sa_handler == SIG_IGN) return "ignored";
  return "handled";
}

std::vector<std::string> Args(int argc, char** argv, int from) {
  return std::vector<std::string>(argv + from, argv + argc);
}

int Report(int argc, char** argv) {
  Send("argc " + std::to_string(argc));
  for (int i = 0; i < argc; ++i) Send(std::string("arg ") + argv[i]);
  Send("cwd " + std::filesystem::current_path().string());
  Send("fds " + OpenFds());
  sigset_t mask;
  sigemptyset(&mask);
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  bool blocked = false;
  for (int sig = 1; sig <= SIGRTMAX; ++sig) blocked = blocked || sigismember(&mask, sig) == 1;
  Send(std::string("sigmask ") + (blocked ? "set" : "empty"));
  Send(std::string("sigpipe ") + Disposition(SIGPIPE));
  Send(std::string("sigterm ") + Disposition(SIGTERM));
  Send(std::string("pgrp ") + (getpgrp() == getpid() ? "own" : "inherited"));
  Send("ready");

  std::string log, parent, job;
  if (platform::ReadPipeMessage(kIn, parent, log) != platform::PipeRead::kMessage) return 3;
  if (platform::ReadPipeMessage(kIn, job, log) != platform::PipeRead::kMessage) return 3;
  const auto parentId = platform::ParseIdMessage(parent);
  const auto jobId = platform::ParseIdMessage(job);
  if (!parentId || !jobId) return 4;
  Send("parent " + std::to_string(*parentId));
  platform::ProgressMessage progress;
  progress.done = 50;
  progress.total = 100;
  progress.accitemIds = {*jobId};
  Send(platform::FormatProgressMessage(progress));
  platform::ResultMessage result;
  result.entries.push_back({*jobId, std::nullopt});
  Send(platform::FormatResultMessage(result));

  std::string more;
  for (;;) {
    switch (platform::ReadPipeMessage(kIn, more, log)) {
      case platform::PipeRead::kMessage: continue;
      case platform::PipeRead::kEnd: return 0;
      case platform::PipeRead::kFailed: return 5;
    }
  }
}

int WritePrefix(int n) {
  std::string frame = platform::FramePipeMessage(std::string(134, 'x'));
  frame.resize(static_cast<std::size_t>(n));
  if (write(kOut, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return 20;
  return 0;
}

int Spawn(std::vector<std::string> argv, int childRead, int childWrite, platform::ChildProcess& child) {
  platform::SpawnRequest request;
  request.argv = std::move(argv);
  request.workDir = std::filesystem::current_path();
  request.childRead = childRead;
  request.childWrite = childWrite;
  return platform::SpawnChild(request, child);
}

int SpawnSwapped(int argc, char** argv) {
  std::vector<std::string> args = {argv[0], "report"};
  for (const std::string& a : Args(argc, argv, 2)) args.push_back(a);
  platform::ChildProcess child;
  if (Spawn(args, kOut, kIn, child) != 0) return 2;
  return child.WaitExit().value_or(9);
}

int OrphanParent(const char* exe, const char* how) {
  platform::ChildProcess child;
  if (Spawn({exe, "orphan", how, std::to_string(getpid())}, kIn, kOut, child) != 0) return 2;
  for (;;) pause();
}

int Orphan(const std::string& how, const char* ppidText) {
  if (how == "ignore-term") signal(SIGTERM, SIG_IGN);
  pid_t ppid = 0;
  std::from_chars(ppidText, ppidText + std::strlen(ppidText), ppid);
  platform::UniqueFd parent =
      how == "kill-group" ? platform::KillGroupWithParent(ppid) : platform::WatchParent(ppid, SIGTERM);
  if (!parent.valid()) {
    Send("watch-failed");
    return 1;
  }
  std::string watching = "watching " + std::to_string(getpid());
  if (how == "kill-group") {
    // A process of its group that knows nothing of the parent (a browser).
    platform::SpawnOptions sleeper;
    sleeper.argv = {"/bin/sleep", "1000"};
    platform::ChildProcess child;
    if (platform::Spawn(sleeper, child) != 0) return 2;
    watching += " " + std::to_string(child.pid());
  }
  Send(watching);
  pollfd p{parent.get(), POLLIN, 0};
  while (poll(&p, 1, -1) < 0) {
  }
  return 7;
}

int TermFolder(const std::string& folder) {
  if (!platform::KillGroupWithParent(getppid()).valid()) {
    Send("watch-failed");
    return 1;
  }
  platform::RemoveAtTermination(folder);
  platform::SpawnOptions writer;
  writer.argv = {"/bin/sh", "-c", "while :; do : > \"$0/written\"; sleep 0.01; done", folder};
  platform::ChildProcess child;
  if (platform::Spawn(writer, child) != 0) return 2;
  Send("watching " + std::to_string(getpid()) + " " + std::to_string(child.pid()));
  for (;;) pause();
}

int Idle(const char* file) {
  if (file && ::open(file, O_RDONLY | O_CLOEXEC) < 0) return 66;
  Send("idle " + std::to_string(getpid()));
  for (;;) pause();
}

int KillOthers(const char* file) {
  std::string pids;
  for (const pid_t pid : platform::KillOtherInstances(file)) pids += " " + std::to_string(pid);
  Send("killed" + pids);
  return 0;
}

int LeaveSleeper(bool end) {
  platform::SpawnOptions sleeper;
  sleeper.argv = {"/bin/sleep", "1000"};
  platform::ChildProcess child;
  if (platform::Spawn(sleeper, child) != 0) return 2;
  Send("left " + std::to_string(child.pid()));
  if (end) platform::EndOwnGroupMembers();
  return 0;
}

int DeathSignal() {
  platform::ChildProcess child;
  int err = -1;
  std::thread([&] {
    platform::SpawnOptions sleeper;
    sleeper.argv = {"/bin/sleep", "1000"};
    sleeper.newProcessGroup = true;
    sleeper.deathSignal = SIGKILL;
    err = platform::Spawn(sleeper, child);
  }).join();
  if (err != 0) return 2;
  Send("spawned " + std::to_string(child.pid()));
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string mode = argv[1];
  if (mode == "report") return Report(argc, argv);
  if (mode == "write-prefix" && argc == 3) return WritePrefix(std::atoi(argv[2]));
  if (mode == "spawn-swapped") return SpawnSwapped(argc, argv);
  if (mode == "orphan-parent" && argc == 3) return OrphanParent(argv[0], argv[2]);
  if (mode == "orphan" && argc == 4) return Orphan(argv[2], argv[3]);
  if (mode == "idle" && argc <= 3) return Idle(argc == 3 ? argv[2] : nullptr);
  if (mode == "kill-others" && argc == 3) return KillOthers(argv[2]);
  if (mode == "death-signal") return DeathSignal();
  if (mode == "term-folder" && argc == 3) return TermFolder(argv[2]);
  if (mode == "leave-sleeper" && argc <= 3) return LeaveSleeper(argc == 3 && std::string(argv[2]) == "end");
  return 64;
}
