#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

extern char** environ;

namespace platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

int UniqueFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::Reset(int fd) {
  // Linux releases the descriptor even when close reports EINTR; never retry.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int MakePipe(Pipe& out) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  out.read.Reset(fds[0]);
  out.write.Reset(fds[1]);
  return 0;
}

int SetCloseOnExec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return errno;
  return 0;
}

int SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  return 0;
}

bool IsFifo(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

void IgnoreSigpipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

namespace {

// The eventfd of TerminationSignal; set before the handler is installed.
std::atomic<int> g_terminationFd{-1};

void OnTermination(int) {
  const int saved = errno;
  const std::uint64_t one = 1;
  if (::write(g_terminationFd.load(std::memory_order_relaxed), &one, sizeof one) < 0) {
    // Nothing can be done here; the count only needs to be above 0.
  }
  errno = saved;
}

}  // namespace

TerminationSignal::TerminationSignal() {
  static const int eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (eventFd < 0) return;
  g_terminationFd.store(eventFd);
  struct sigaction sa {};
  sa.sa_handler = OnTermination;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (::sigaction(SIGTERM, &sa, nullptr) == 0) fd_ = eventFd;
}

TerminationSignal::~TerminationSignal() {
  Finish();  // a signal of this object's time is not the next one's
}

bool TerminationSignal::Finish() {
  if (fd_ < 0) return false;
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  const bool came = Take();
  fd_ = -1;
  return came;
}

bool TerminationSignal::Take() {
  std::uint64_t count = 0;
  return fd_ >= 0 && ::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}

// ---- ChildProcess -----------------------------------------------------------

ChildProcess::~ChildProcess() {
  if (pidfd_.valid() && !exit_) PollExit();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), pidfd_(std::move(other.pidfd_)), exit_(other.exit_), leadsGroup_(other.leadsGroup_) {
  other.pid_ = -1;
  other.exit_.reset();
  other.leadsGroup_ = false;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pidfd_.valid() && !exit_) PollExit();
    pid_ = other.pid_;
    pidfd_ = std::move(other.pidfd_);
    exit_ = other.exit_;
    leadsGroup_ = other.leadsGroup_;
    other.pid_ = -1;
    other.exit_.reset();
    other.leadsGroup_ = false;
  }
  return *this;
}

int ChildProcess::Signal(int sig) const {
  if (!pidfd_.valid()) return EBADF;
  if (exit_) return ESRCH;  // reaped: the pid may belong to someone else by now
  return PidfdSignal(pidfd_.get(), sig);
}

std::optional<int> ChildProcess::PollExit() { return Wait(false); }
std::optional<int> ChildProcess::WaitExit() { return Wait(true); }

std::optional<int> ChildProcess::WaitExitFor(int ms) {
  if (exit_ || !pidfd_.valid()) return exit_;
  pollfd p{pidfd_.get(), POLLIN, 0};
  int rc;
  do rc = ::poll(&p, 1, ms);
  while (rc < 0 && errno == EINTR);
  return PollExit();
}

std::optional<int> ChildProcess::Wait(bool block) {
  if (exit_ || !pidfd_.valid()) return exit_;
  siginfo_t info{};
  int rc;
  if (leadsGroup_) {
    // Ended but not reaped: its pid still holds the group's id.
    do {
      rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
                    WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 || info.si_pid == 0) return std::nullopt;
    ::kill(-pid_, SIGKILL);
    info = {};
  }
  do {
    rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
                  WEXITED | (block ? 0 : WNOHANG));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 || info.si_pid == 0) return std::nullopt;  // failed, or still running
  exit_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  return exit_;
}

// ---- Spawning ---------------------------------------------------------------

namespace {

// posix_spawn's two attribute objects, destroyed on every path.
struct SpawnAttrs {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actionsMade = false;
  bool attrMade = false;
  ~SpawnAttrs() {
    if (actionsMade) posix_spawn_file_actions_destroy(&actions);
    if (attrMade) posix_spawnattr_destroy(&attr);
  }
};

int ReapNow(pid_t pid) {
  int rc;
  do rc = ::waitpid(pid, nullptr, 0);
  while (rc < 0 && errno == EINTR);
  return rc;
}

}  // namespace

namespace {

// Runs `task` on a thread that lives as long as the process, with every signal blocked
// (a signal for the process never lands there). A child forked there has the process,
// not a short-lived caller thread, for the parent whose end its death signal follows.
// A process forked from this one (without exec) has none of its threads: it starts a
// thread of its own on first use.
struct ProcessThread {
  explicit ProcessThread(ProcessThread* before) : owner(::getpid()), previous(before) {}
  const pid_t owner;
  ProcessThread* const previous;  // a forked parent's, kept reachable
  std::mutex mutex;
  std::condition_variable changed;
  const std::function<void()>* task = nullptr;
  std::uint64_t posted = 0, done = 0;

  void Run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return task != nullptr; });
      const std::function<void()>* t = task;
      lock.unlock();
      (*t)();
      lock.lock();
      task = nullptr;
      ++done;
      changed.notify_all();
    }
  }
};

ProcessThread& TheProcessThread() {
  static std::atomic<ProcessThread*> current{nullptr};
  for (;;) {
    ProcessThread* seen = current.load();
    if (seen && seen->owner == ::getpid()) return *seen;
    auto* fresh = new ProcessThread(seen);  // never destroyed: its thread outlives every static
    if (!current.compare_exchange_strong(seen, fresh)) {
      delete fresh;
      continue;
    }
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread([fresh] { fresh->Run(); }).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return *fresh;
  }
}

void RunOnProcessThread(const std::function<void()>& task) {
  ProcessThread& runner = TheProcessThread();
  std::unique_lock lock(runner.mutex);
  runner.changed.wait(lock, [&] { return runner.task == nullptr; });
  runner.task = &task;
  const std::uint64_t ticket = ++runner.posted;
  runner.changed.notify_all();
  runner.changed.wait(lock, [&] { return runner.done >= ticket; });
}

// What a child forked with a death signal does before it runs the program: what
// posix_spawn's attributes do for the other children, with async-signal-safe calls only.
struct ForkPlan {
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const std::vector<std::pair<int, int>>* moves = nullptr;
  bool nullFds[3] = {false, false, false};  // fds 0, 1, 2 from /dev/null
  int highest = 2;                          // every fd above it is closed (but errorFd)
  const char* workDir = nullptr;
  bool newProcessGroup = false;
  int deathSignal = 0;
  pid_t parent = 0;
};

// The forked child's failure: its errno to the parent through `errorFd`, then the end.
[[noreturn]] void FailForkedChild(int errorFd, int err) {
  [[maybe_unused]] const ssize_t n = ::write(errorFd, &err, sizeof err);
  ::_exit(127);
}

[[noreturn]] void RunForkedChild(const ForkPlan& plan, int errorFd) {
  if (::prctl(PR_SET_PDEATHSIG, plan.deathSignal) != 0) FailForkedChild(errorFd, errno);
  if (::getppid() != plan.parent) ::_exit(127);  // the parent has ended already
  // Every signal at its default (the parent's handlers are not the program's); the mask
  // (all blocked, as the forking thread had it) is emptied right before the program runs.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &old) != 0) continue;
    if (old.sa_handler == SIG_DFL) continue;
    if (old.sa_handler == SIG_IGN && sig != SIGPIPE && sig != SIGTERM && sig != SIGCHLD) continue;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
  }
  if (plan.newProcessGroup && ::setpgid(0, 0) != 0) FailForkedChild(errorFd, errno);
  for (int target = 0; target < 3; ++target) {
    if (!plan.nullFds[target]) continue;
    const int fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
    if (fd < 0) FailForkedChild(errorFd, errno);
    if (fd != target) {
      if (::dup2(fd, target) < 0) FailForkedChild(errorFd, errno);
      ::close(fd);
    }
  }
  for (const auto& [from, to] : *plan.moves)
    if (::dup2(from, to) < 0) FailForkedChild(errorFd, errno);
  if (errorFd > plan.highest + 1) ::syscall(SYS_close_range, plan.highest + 1, errorFd - 1, 0);
  ::syscall(SYS_close_range, errorFd + 1, ~0U, 0);
  if (plan.workDir && ::chdir(plan.workDir) != 0) FailForkedChild(errorFd, errno);
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  ::execve(plan.argv[0], plan.argv, plan.envp);
  FailForkedChild(errorFd, errno);
}

// fork and exec on the process's own thread (RunOnProcessThread); 0 and `pid`, or the
// errno of the failure (the child then reaped).
int ForkWithDeathSignal(ForkPlan plan, pid_t& pid) {
  // The error pipe's write end sits above every target, where the child keeps it open
  // (close-on-exec) until the program runs or fails to.
  Pipe errors;
  if (int err = MakePipe(errors); err != 0) return err;
  UniqueFd errorFd(::fcntl(errors.write.get(), F_DUPFD_CLOEXEC, plan.highest + 1));
  if (!errorFd.valid()) return errno;
  errors.write.Reset();
  plan.parent = ::getpid();
  int result = 0;
  RunOnProcessThread([&] {
    pid = ::fork();
    if (pid == 0) RunForkedChild(plan, errorFd.get());
    if (pid < 0) result = errno;
  });
  errorFd.Reset();
  if (result != 0) return result;
  if (pid <= 0) return ECHILD;  // never a pid that would name a group or every process
  int childErr = 0;
  ssize_t n;
  do n = ::read(errors.read.get(), &childErr, sizeof childErr);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof childErr)) {
    ReapNow(pid);
    return childErr;
  }
  return 0;
}

}  // namespace

int Spawn(const SpawnOptions& options, ChildProcess& out) {
  if (options.argv.empty()) return EINVAL;

  // dup2 onto a target would overwrite a source still to be placed, and a dup2 of a fd
  // onto itself keeps its close-on-exec flag: every source goes above the targets
  // first. The copies are close-on-exec and die with this scope.
  int highest = 2;
  for (const auto& [ours, theirs] : options.fds) highest = std::max(highest, theirs);
  std::vector<UniqueFd> copies;
  std::vector<std::pair<int, int>> moves;
  for (const auto& [ours, theirs] : options.fds) {
    UniqueFd copy(::fcntl(ours, F_DUPFD_CLOEXEC, highest + 1));
    if (!copy.valid()) return errno;
    moves.emplace_back(copy.get(), theirs);
    copies.push_back(std::move(copy));
  }
  auto placed = [&](int target) {
    for (const auto& m : moves)
      if (m.second == target) return true;
    return false;
  };

  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool overridden = false;
    for (const auto& [n, v] : options.environment) overridden = overridden || n == name;
    if (!overridden) env.emplace_back(entry);
  }
  for (const auto& [name, value] : options.environment) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  argv.reserve(options.argv.size() + 1);
  for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::string workDir = options.workDir.string();

  pid_t pid = -1;
  if (options.deathSignal != 0) {
    ForkPlan plan;
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.moves = &moves;
    plan.nullFds[0] = options.nullStdin && !placed(0);
    plan.nullFds[1] = options.nullStdout && !placed(1);
    plan.nullFds[2] = options.nullStdout && !placed(2);
    plan.highest = highest;
    plan.workDir = workDir.empty() ? nullptr : workDir.c_str();
    plan.newProcessGroup = options.newProcessGroup;
    plan.deathSignal = options.deathSignal;
    if (int err = ForkWithDeathSignal(plan, pid); err != 0) return err;
  } else {
    SpawnAttrs a;
    int rc = posix_spawn_file_actions_init(&a.actions);
    if (rc != 0) return rc;
    a.actionsMade = true;
    rc = posix_spawnattr_init(&a.attr);
    if (rc != 0) return rc;
    a.attrMade = true;

    auto& fa = a.actions;
    if (options.nullStdin && !placed(0))
      rc = posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    for (int target : {1, 2}) {
      if (rc == 0 && options.nullStdout && !placed(target))
        rc = posix_spawn_file_actions_addopen(&fa, target, "/dev/null", O_WRONLY, 0);
    }
    for (const auto& [from, to] : moves)
      if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa, from, to);
    // Close-on-exec is the rule in every program; closing everything above the targets
    // also covers a descriptor some library opened without it.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa, highest + 1);
    if (rc == 0 && !workDir.empty())
      rc = posix_spawn_file_actions_addchdir_np(&fa, workDir.c_str());
    if (rc != 0) return rc;

    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);  // ignored here; an ignored disposition is inherited
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGCHLD);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newProcessGroup) flags |= POSIX_SPAWN_SETPGROUP;
    if ((rc = posix_spawnattr_setflags(&a.attr, flags)) != 0 ||
        (rc = posix_spawnattr_setsigmask(&a.attr, &empty)) != 0 ||
        (rc = posix_spawnattr_setsigdefault(&a.attr, &defaults)) != 0 ||
        (options.newProcessGroup && (rc = posix_spawnattr_setpgroup(&a.attr, 0)) != 0)) {
      return rc;
    }
    rc = ::posix_spawn(&pid, argv[0], &a.actions, &a.attr, argv.data(), envp.data());
    if (rc != 0) return rc;
  }

  // The child is ours and unreaped (nobody waits for -1), so its pid cannot be reused
  // before the pidfd is open.
  UniqueFd pidfd = pid > 0 ? PidfdOpen(pid) : UniqueFd();
  if (!pidfd.valid()) {
    const int err = pid > 0 ? errno : ECHILD;
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ReapNow(pid);
    }
    return err;
  }
  out = ChildProcess();
  out.pid_ = pid;
  out.pidfd_ = std::move(pidfd);
  out.leadsGroup_ = options.newProcessGroup;
  return 0;
}

int SpawnChild(const SpawnRequest& request, ChildProcess& out) {
  if (request.childRead < 0 || request.childWrite < 0) return EINVAL;
  SpawnOptions options;
  options.argv = request.argv;
  options.workDir = request.workDir;
  options.fds = {{request.childRead, kChildReadFd}, {request.childWrite, kChildWriteFd}};
  options.newProcessGroup = true;
  return Spawn(options, out);
}

// ---- Child side -------------------------------------------------------------

UniqueFd WatchParent(pid_t expectedParent, int deathSignal) {
  if (::prctl(PR_SET_PDEATHSIG, deathSignal) != 0) return UniqueFd();
  UniqueFd parent = PidfdOpen(expectedParent);
  if (!parent.valid()) return UniqueFd();
  // A parent that died before the prctl, or a pid reused by another process, shows
  // as a different parent: we were reparented.
  if (::getppid() != expectedParent) {
    errno = ESRCH;
    return UniqueFd();
  }
  return parent;
}

void EndOwnGroupMembers() {
  const pid_t self = ::getpid();
  if (::getpgrp() != self) return;
  DIR* dir = ::opendir("/proc");
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    pid_t pid = 0;
    const std::string_view name(entry->d_name);
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid == self) continue;
    // Opened before the check, so the signal never reaches a pid reused meanwhile.
    const UniqueFd process = PidfdOpen(pid);
    if (process.valid() && ::getpgid(pid) == self) PidfdSignal(process.get(), SIGKILL);
  }
  ::closedir(dir);
}

namespace {

// The folders a terminated job still removes (RemoveAtTermination). Never destroyed: the
// signal may come while the process is exiting.
struct TerminationFolders {
  std::mutex mutex;
  std::vector<std::filesystem::path> folders;
  std::function<void()> first;  // run before the group ends
};
TerminationFolders& Folders() {
  static TerminationFolders* folders = new TerminationFolders;
  return *folders;
}

std::atomic<int> g_groupEndFd{-1};
std::atomic<pid_t> g_groupEndTid{0};  // the thread that ends the group

void KillGroupAndSelf() {
  if (::getpgrp() == ::getpid()) ::kill(0, SIGKILL);
  ::kill(::getpid(), SIGKILL);
}

void KillGroupNow(int) { KillGroupAndSelf(); }

// The SIGTERM handler of KillGroupWithParent (async-signal-safe calls only): wakes the
// thread that ends the group, with an alarm that ends it anyway when that thread cannot
// (the process exiting meanwhile); without that thread it ends the group itself.
void KillOwnGroup(int) {
  const int saved = errno;
  const std::uint64_t one = 1;
  const int fd = g_groupEndFd.load(std::memory_order_relaxed);
  struct sigaction sa {};
  sa.sa_handler = KillGroupNow;
  sigemptyset(&sa.sa_mask);
  if (fd >= 0 && ::sigaction(SIGALRM, &sa, nullptr) == 0 &&
      ::write(fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one)) {
    ::alarm(2);
    // Any other thread waits here for the end, so that the process does not exit (the
    // parent's end wakes its own wait too) before the group is ended and the folders gone.
    if (static_cast<pid_t>(::syscall(SYS_gettid)) != g_groupEndTid.load(std::memory_order_relaxed)) {
      for (;;) ::pause();
    }
    errno = saved;
    return;
  }
  KillGroupAndSelf();
}

// The group's other processes (a browser still writing into its profile) end before
// the folders go, then the group and the process.
void EndGroupOnSignal(int fd) {
  g_groupEndTid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, -1) < 0) {
  }
  std::function<void()> first;
  {
    std::lock_guard lock(Folders().mutex);
    first = Folders().first;
  }
  if (first) first();
  EndOwnGroupMembers();
  {
    std::lock_guard lock(Folders().mutex);
    for (const std::filesystem::path& folder : Folders().folders) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  }
  KillGroupAndSelf();
}

}  // namespace

void RemoveAtTermination(const std::filesystem::path& folder, bool remove) {
  std::lock_guard lock(Folders().mutex);
  std::vector<std::filesystem::path>& list = Folders().folders;
  list.erase(std::remove(list.begin(), list.end(), folder), list.end());
  if (remove) list.push_back(folder);
}

UniqueFd KillGroupWithParent(pid_t expectedParent, std::function<void()> first) {
  {
    std::lock_guard lock(Folders().mutex);
    Folders().first = std::move(first);
  }
  static const int eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (eventFd >= 0 && g_groupEndFd.exchange(eventFd) < 0) std::thread(EndGroupOnSignal, eventFd).detach();
  struct sigaction sa {};
  sa.sa_handler = KillOwnGroup;
  sigemptyset(&sa.sa_mask);
  if (::sigaction(SIGTERM, &sa, nullptr) != 0) return UniqueFd();
  return WatchParent(expectedParent, SIGTERM);
}

UniqueFd PidfdOpen(pid_t pid) {
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

int PidfdSignal(int pidfd, int sig) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0 ? 0 : errno;
}

bool PidfdEnded(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  int rc;
  do rc = ::poll(&p, 1, 0);
  while (rc < 0 && errno == EINTR);
  return rc > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

// ---- Other processes --------------------------------------------------------

std::vector<pid_t> OtherUserProcesses() {
  std::vector<pid_t> pids;
  DIR* dir = ::opendir("/proc");
  if (!dir) return pids;
  const pid_t self = ::getpid();
  const uid_t uid = ::getuid();
  while (const dirent* entry = ::readdir(dir)) {
    pid_t pid = 0;
    const std::string_view name(entry->d_name);
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid == self) continue;
    struct stat owner {};
    if (::fstatat(::dirfd(dir), entry->d_name, &owner, 0) == 0 && owner.st_uid == uid) pids.push_back(pid);
  }
  ::closedir(dir);
  return pids;
}

namespace {

// True when one of the process's fd links names the file dev/ino.
bool HoldsFile(pid_t pid, dev_t dev, ino_t ino) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (!dir) return false;
  bool holds = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && st.st_dev == dev && st.st_ino == ino) {
      holds = true;
      break;
    }
  }
  ::closedir(dir);
  return holds;
}

}  // namespace

std::vector<pid_t> ProcessesHoldingFile(const std::filesystem::path& path) {
  std::vector<pid_t> pids;
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return pids;
  for (const pid_t pid : OtherUserProcesses())
    if (HoldsFile(pid, file.st_dev, file.st_ino)) pids.push_back(pid);
  return pids;
}

std::vector<pid_t> KillOtherInstances(const std::filesystem::path& heldFile, const std::filesystem::path& executable) {
  std::vector<pid_t> killed;
  struct stat program {};
  struct stat file {};
  if (::stat(executable.c_str(), &program) != 0 || ::stat(heldFile.c_str(), &file) != 0) return killed;
  for (const pid_t pid : OtherUserProcesses()) {
    const UniqueFd process = PidfdOpen(pid);
    if (!process.valid()) continue;
    // Checked after the pidfd exists: if the pid now names another process, the pidfd
    // names one that has ended and the signal fails.
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat owner {};
    struct stat exe {};
    if (::stat(proc.c_str(), &owner) != 0 || owner.st_uid != ::getuid() ||
        ::stat((proc + "/exe").c_str(), &exe) != 0 || exe.st_dev != program.st_dev ||
        exe.st_ino != program.st_ino || !HoldsFile(pid, file.st_dev, file.st_ino))
      continue;
    if (PidfdSignal(process.get(), SIGKILL) == 0) killed.push_back(pid);
  }
  return killed;
}

// ---- Memory figures ---------------------------------------------------------

namespace {

// The number of kB on the line "<key>:   <n> kB" of a /proc text; nullopt when absent.
std::optional<std::int64_t> FindKb(std::string_view text, std::string_view key) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':')
      continue;
    std::size_t i = key.size() + 1;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(line.data() + i, line.data() + line.size(), value);
    if (ec != std::errc() || ptr == line.data() + i) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::optional<std::string> ReadProcFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(buf, static_cast<std::size_t>(got));
  }
}

}  // namespace

std::optional<MemoryFigures> ParseMeminfo(std::string_view text) {
  const auto available = FindKb(text, "MemAvailable");
  const auto swapFree = FindKb(text, "SwapFree");
  const auto commitLimit = FindKb(text, "CommitLimit");
  const auto committed = FindKb(text, "Committed_AS");
  if (!available || !swapFree || !commitLimit || !committed) return std::nullopt;
  MemoryFigures m;
  m.availableMb = *available / 1024;
  m.swapFreeMb = *swapFree / 1024;
  m.commitFreeMb = (*commitLimit - *committed) / 1024;
  return m;
}

std::optional<MemoryFigures> ReadMemoryFigures() {
  const auto text = ReadProcFile("/proc/meminfo");
  if (!text) return std::nullopt;
  return ParseMeminfo(*text);
}

std::int64_t ProcessTreePssKb(pid_t root) {
  std::int64_t total = 0;
  for (const ProcessPss& p : ProcessTreePss(root)) total += p.pssKb;
  return total;
}

std::vector<ProcessPss> ProcessTreePss(pid_t root) {
  // Parent of every process, from /proc/<pid>/stat ("pid (name) state ppid ...").
  std::map<pid_t, pid_t> parentOf;
  if (DIR* dir = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(dir)) {
      pid_t pid = 0;
      const std::string_view name(entry->d_name);
      const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
      if (ec != std::errc() || end != name.data() + name.size()) continue;
      const auto stat = ReadProcFile("/proc/" + std::string(name) + "/stat");
      if (!stat) continue;
      const auto close = stat->rfind(')');
      if (close == std::string::npos || close + 4 >= stat->size()) continue;
      pid_t ppid = 0;
      std::from_chars(stat->data() + close + 4, stat->data() + stat->size(), ppid);
      parentOf[pid] = ppid;
    }
    ::closedir(dir);
  }
  std::vector<ProcessPss> out;
  for (const auto& [pid, parent] : parentOf) {
    bool below = pid == root;
    for (pid_t p = parent; !below && p > 1;) {
      below = p == root;
      const auto it = parentOf.find(p);
      p = it == parentOf.end() ? 0 : it->second;
    }
    if (!below) continue;
    const auto text = ReadProcFile("/proc/" + std::to_string(pid) + "/smaps_rollup");
    if (!text) continue;
    ProcessPss p;
    p.pid = pid;
    p.pssKb = FindKb(*text, "Pss").value_or(0);
    // The command line's arguments: NUL-separated, or one text with spaces once the
    // browser has rewritten its process title.
    const std::string args = ReadProcFile("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
    for (std::size_t pos = 0; pos < args.size();) {
      std::size_t end = args.find_first_of(std::string_view("\0 ", 2), pos);
      if (end == std::string::npos) end = args.size();
      const std::string_view arg(args.data() + pos, end - pos);
      for (const std::string_view key : {std::string_view("--type="), std::string_view("--utility-sub-type=")}) {
        if (arg.substr(0, key.size()) != key) continue;
        if (!p.role.empty()) p.role += ' ';
        p.role += arg.substr(key.size());
      }
      pos = end + 1;
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<std::int64_t> ReadProcessRssMb(pid_t pid) {
  const auto text = ReadProcFile("/proc/" + std::to_string(pid) + "/status");
  if (!text) return std::nullopt;
  const auto kb = FindKb(*text, "VmRSS");
  if (!kb) return std::nullopt;
  return *kb / 1024;
}

}  // namespace platform
