/*
 * Starts a command-line program with fork and execve and, if asked, waits for it. RunOrThrow fills
 * a SpawnSpec and calls RunToEnd, which calls Spawn and collects the child with waitpid; a caller
 * that uses Spawn directly gets the pid and has to do that waiting itself. Spawn throws for
 * failures up to and including fork, while a failure in the child can only show as exit status
 * 127.
 */
#include "tests/site/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testsite {

namespace {

// Closes the parent's descriptors on return and on throw alike. The child leaves by execve or
// _exit, so this destructor does not run there.
struct FdCloser {
  std::vector<int> fds;
  ~FdCloser() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
};

}  // namespace

pid_t Spawn(const SpawnSpec& spec) {
  if (spec.argv.empty()) throw std::runtime_error("Spawn: no program");
  FdCloser owned;
  int logFd = open(spec.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (logFd < 0) throw std::runtime_error("Spawn: cannot open " + spec.log.string());
  owned.fds.push_back(logFd);
  int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nullFd < 0) throw std::runtime_error("Spawn: cannot open /dev/null");
  owned.fds.push_back(nullFd);

  // Everything the child needs is made before fork: after it, only async-signal-safe
  // calls. The sources of the fd mapping are copied far above the targets first, so
  // one mapping never overwrites the source of another.
  std::vector<std::pair<int, int>> moves;
  int highest = 2;
  for (const auto& [ours, theirs] : spec.fds) {
    // The copy is close-on-exec, but dup2 clears that flag on the target, so only the target
    // survives execve.
    int high = fcntl(ours, F_DUPFD_CLOEXEC, 100);
    if (high < 0) throw std::runtime_error("Spawn: cannot duplicate fd");
    owned.fds.push_back(high);
    moves.emplace_back(high, theirs);
    if (theirs > highest) highest = theirs;
  }
  // Our environment without the variables the spec sets, then the spec's.
  std::vector<std::string> names;
  // The '=' stays in the name: "A=1" gives "A=", which does not match an inherited "AB=2".
  for (const std::string& e : spec.extraEnv) names.push_back(e.substr(0, e.find('=') + 1));
  if (spec.setListenPid) names.push_back("LISTEN_PID=");
  std::vector<std::string> envStore;
  for (char** e = environ; e && *e; ++e) {
    bool replaced = false;
    for (const std::string& n : names) replaced = replaced || std::strncmp(*e, n.c_str(), n.size()) == 0;
    if (!replaced) envStore.emplace_back(*e);
  }
  for (const std::string& e : spec.extraEnv) envStore.push_back(e);
  char listenPid[32] = "LISTEN_PID=";  // the digits are written in the child
  std::vector<char*> envp, argv;
  // Pointers are taken only once envStore is complete, since growing it could move the strings.
  for (std::string& e : envStore) envp.push_back(e.data());
  if (spec.setListenPid) envp.push_back(listenPid);
  envp.push_back(nullptr);
  std::vector<std::string> argStore = spec.argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("Spawn: fork failed: ") + std::strerror(errno));
  if (pid == 0) {
    // The getppid check catches a parent that ended before prctl took effect, when no signal would
    // come.
    if (spec.endWithParent && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (dup2(nullFd, 0) < 0 || dup2(logFd, 1) < 0 || dup2(logFd, 2) < 0) _exit(127);
    for (const auto& [from, to] : moves)
      if (dup2(from, to) < 0) _exit(127);
    close_range(static_cast<unsigned>(highest) + 1, ~0U, 0);
    if (spec.setListenPid) {
      char digits[16];
      int n = 0;
      // Digits come out last first: pid 472 gives "274", then is written backwards after the 11
      // characters of "LISTEN_PID=". Nothing here allocates memory.
      for (pid_t v = getpid(); v > 0 && n < 15; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
      char* p = listenPid + 11;
      while (n > 0) *p++ = digits[--n];
      *p = '\0';
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

int RunToEnd(const SpawnSpec& spec) {
  pid_t pid = Spawn(spec);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void RunOrThrow(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  SpawnSpec spec;
  spec.argv = argv;
  spec.log = log;
  int rc = RunToEnd(spec);
  if (rc == 0) return;
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  std::string tail = text.str();
  // The log is appended to, so this tail can include output of earlier runs.
  if (tail.size() > 2000) tail = tail.substr(tail.size() - 2000);
  throw std::runtime_error(argv[0] + " failed (" + std::to_string(rc) + "): " + tail);
}

}  // namespace testsite
