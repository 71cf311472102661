#pragma once
// Child processes of the job system. The main program starts each job child with
// posix_spawn from an argv vector (never a shell); the child holds exactly fds 0-4,
// its two pipe ends at 3 (read) and 4 (write). Every child is watched and reaped
// through its pidfd, never with waitpid(-1). A child watches its parent with
// PR_SET_PDEATHSIG and a pidfd, so it ends when the parent dies.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// An owned file descriptor; -1 when empty. Closes on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release();              // gives up ownership; returns the fd
  void Reset(int fd = -1);    // closes the held fd, then holds fd

 private:
  int fd_ = -1;
};

// One pipe; both ends close-on-exec (pipe2 with O_CLOEXEC).
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};
// 0, or the errno of pipe2.
int MakePipe(Pipe& out);

// fcntl helpers: 0 or errno.
int SetCloseOnExec(int fd);
int SetNonBlocking(int fd);
// True when fd is open and a FIFO (a pipe end).
bool IsFifo(int fd);

// SIGPIPE ignored for the whole process: a write to a closed pipe fails with EPIPE
// instead of killing the process. Every program of the job system calls it at start.
void IgnoreSigpipe();

// SIGTERM as an event of the event loop: while an object lives, the signal no longer
// ends the process; its handler only writes to an eventfd (async-signal-safe), which
// then reads as readable. The eventfd is the process's one, made on first use and never
// closed, so a handler still running elsewhere never writes to a reused fd. One object
// at a time; the default action comes back when it is destroyed.
class TerminationSignal {
 public:
  TerminationSignal();
  ~TerminationSignal();
  TerminationSignal(const TerminationSignal&) = delete;
  TerminationSignal& operator=(const TerminationSignal&) = delete;

  // -1 when it could not be set up: the signal then keeps its default action.
  int fd() const { return fd_; }
  // Reads the fd empty; true when the signal came since the last call.
  bool Take();
  // Gives the signal its default action back, then Take: no signal of this object's
  // time is lost, and none after it is caught. The object watches nothing afterwards.
  bool Finish();

 private:
  int fd_ = -1;
};

// Where a job child finds its two pipe ends.
inline constexpr int kChildReadFd = 3;   // pipe 1, main program -> child
inline constexpr int kChildWriteFd = 4;  // pipe 2, child -> main program

// Exit code reported when a child's status is not known (still running, or not
// waitable), as the launcher's diagnostics print it.
inline constexpr int kUnknownExitCode = 0xAAEE;

struct SpawnOptions;

// A started child: its pid and a pidfd on it. Movable; the destructor closes the
// pidfd and reaps the child when it has already ended. A child that still runs must
// be reaped later by whoever takes the object over (the main program's reaper list).
// A child that leads a process group of its own takes the group with it: once it has
// ended, whatever is left in the group (a browser's zygotes) is killed before it is
// reaped, while the group's id cannot name anyone else.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;

  bool valid() const { return pidfd_.valid(); }
  pid_t pid() const { return pid_; }
  // Readable (POLLIN) once the child has ended: the event loop's exit source.
  int pidfd() const { return pidfd_.get(); }

  // Sends sig through the pidfd; 0 or errno (ESRCH once the child was reaped).
  int Signal(int sig) const;
  // Reaps the child when it has ended, without blocking. The exit code, or 128 + the
  // signal number for a child ended by a signal; nullopt while it runs or when
  // waitid fails. Once reaped, the same value is returned every time.
  std::optional<int> PollExit();
  // Blocks until the child ends and reaps it; the value as PollExit.
  std::optional<int> WaitExit();
  // Waits at most `ms` milliseconds for the child to end; the value as PollExit.
  std::optional<int> WaitExitFor(int ms);
  // PollExit's value, or kUnknownExitCode.
  int ExitCodeOrUnknown() { return PollExit().value_or(kUnknownExitCode); }

 private:
  friend int Spawn(const SpawnOptions&, ChildProcess&);
  std::optional<int> Wait(bool block);

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  std::optional<int> exit_;
  bool leadsGroup_ = false;
};

// Any child process: what it inherits and where it runs.
struct SpawnOptions {
  std::vector<std::string> argv;                 // argv[0] is the absolute path executed
  std::filesystem::path workDir;                 // empty: the caller's current directory
  std::vector<std::pair<int, int>> fds;          // {our fd, the child's fd}
  bool nullStdin = false;                        // fd 0 from /dev/null (unless in fds)
  bool nullStdout = false;                       // fds 1 and 2 to /dev/null (unless in fds)
  bool newProcessGroup = false;                  // a process group of its own
  std::map<std::string, std::string> environment;  // overrides; the rest is inherited
  // Not 0: the signal the child gets when this process ends, however it ends (SIGKILL
  // too). The child is forked on a thread that lives as long as the process, so the end
  // of the thread that called Spawn does not count; a child whose parent ended before
  // it could ask for the signal ends at once.
  int deathSignal = 0;
};

// Starts a child: each listed fd placed at its child fd (sources that collide with
// targets are handled), every other fd above the highest target (and above 2) closed,
// empty signal mask, SIGPIPE/SIGTERM/SIGCHLD at their default. 0 and `out` set, or
// the errno of the failure (ENOENT for a missing executable); no fd of the caller is
// leaked either way.
int Spawn(const SpawnOptions& options, ChildProcess& out);

struct SpawnRequest {
  std::vector<std::string> argv;     // argv[0] is the absolute path that is executed
  std::filesystem::path workDir;     // the child's current directory
  int childRead = -1;                // becomes the child's kChildReadFd
  int childWrite = -1;               // becomes the child's kChildWriteFd
};

// Starts a job child: Spawn with the two pipe ends at fds 3 and 4, current directory
// workDir, a process group of its own, the environment inherited. The caller closes
// its copies of the child's pipe ends afterwards.
int SpawnChild(const SpawnRequest& request, ChildProcess& out);

// In a child: asks for `deathSignal` when the parent (the thread that spawned us)
// ends, and returns a pidfd on the parent that turns readable when it ends. Fails
// (invalid fd, errno set; ESRCH when the parent is not or no longer expectedParent)
// unless getppid() is expectedParent after both are in place, which closes the race
// with a parent that died before the call. Job children pass SIGTERM.
UniqueFd WatchParent(pid_t expectedParent, int deathSignal);

// In a child that leads its process group: kills (SIGKILL) every other process of the
// group, what its browser left behind, before the child itself ends. Does nothing in a
// process that leads no group (it shares its starter's).
void EndOwnGroupMembers();

// WatchParent for a job child that ends at once with its parent (the download
// window): the death signal SIGTERM kills the child's whole process group, itself and
// the browser it started (only itself when it leads no group of its own), so neither
// outlives the main program even when the browser stopped reading its pipe. A thread of
// its own does that on the signal: it first runs `first` (a job stops and says so; it
// has until the 2-second backstop), then kills the group's other processes and removes
// the folders named to RemoveAtTermination.
UniqueFd KillGroupWithParent(pid_t expectedParent, std::function<void()> first = nullptr);
// Names a folder (a job's temporary browser profile) that a SIGTERM through
// KillGroupWithParent removes before the process ends; `remove` false takes it back.
void RemoveAtTermination(const std::filesystem::path& folder, bool remove = true);

// pidfd_open and pidfd_send_signal (Debian 12's <sys/pidfd.h> lacks C linkage for
// C++, so these go through syscall). Invalid fd / errno on failure.
UniqueFd PidfdOpen(pid_t pid);
int PidfdSignal(int pidfd, int sig);  // 0 or errno
// True when the process behind a pidfd has ended (poll without waiting).
bool PidfdEnded(int pidfd);

// The processes of this user (the owner of /proc/<pid>) other than this one.
std::vector<pid_t> OtherUserProcesses();

// The processes of this user other than this one that have the file at `path` open
// (an fd link in /proc/<pid>/fd to the same device and inode).
std::vector<pid_t> ProcessesHoldingFile(const std::filesystem::path& path);

// Ends every process of this user, other than this one, whose executable is the file
// `executable` (the same device and inode as /proc/<pid>/exe: a hard link to it counts,
// a copy or another program of the same name never does) and that has `heldFile` open
// (as ProcessesHoldingFile): the same program on another data folder holds nothing of
// ours and goes on. No process can be given another's exit code here, so each is ended
// with SIGKILL, the unconditional end. Each is signalled through a pidfd opened before
// it is checked, so a pid reused meanwhile is never hit. Returns the pids signalled;
// none when heldFile is missing.
std::vector<pid_t> KillOtherInstances(const std::filesystem::path& heldFile,
                                      const std::filesystem::path& executable = "/proc/self/exe");

// Memory figures for the "Error CP" text, in MB (kB / 1024) from /proc/meminfo:
// MemAvailable, SwapFree, and CommitLimit - Committed_AS (negative when overcommitted).
struct MemoryFigures {
  std::int64_t availableMb = 0;
  std::int64_t swapFreeMb = 0;
  std::int64_t commitFreeMb = 0;
};
// From the text of /proc/meminfo; nullopt when a line is missing or unreadable.
std::optional<MemoryFigures> ParseMeminfo(std::string_view text);
std::optional<MemoryFigures> ReadMemoryFigures();
// VmRSS of a process in MB (from /proc/<pid>/status); nullopt when unreadable.
std::optional<std::int64_t> ReadProcessRssMb(pid_t pid);
// The proportional set sizes ("Pss:" of /proc/<pid>/smaps_rollup) in kB of `root` and
// every process below it, summed: pages shared between them count once. 0 when root
// is gone.
std::int64_t ProcessTreePssKb(pid_t root);
// The same processes one by one: pid, PSS in kB and the browser's role of the process
// (the value of its --type switch, with its --utility-sub-type; empty without one).
struct ProcessPss {
  pid_t pid = 0;
  std::int64_t pssKb = 0;
  std::string role;
};
std::vector<ProcessPss> ProcessTreePss(pid_t root);

}  // namespace platform
