#pragma once
// Starting the command-line tools the test site uses (openssl, certutil, stunnel4).
// Programs are given by absolute path, never looked up in $PATH; stdin is /dev/null,
// stdout and stderr are appended to a log file, the signal mask is empty and signals
// are at their defaults (zembo-testsite blocks SIGTERM for itself).
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testsite {

struct SpawnSpec {
  std::vector<std::string> argv;          // argv[0] is the absolute path of the program
  std::filesystem::path log;              // stdout and stderr, appended (0600)
  std::vector<std::string> extraEnv;      // "NAME=value" added to this process's environment
  std::vector<std::pair<int, int>> fds;   // {our fd, child's fd}: fds the child inherits
  bool setListenPid = false;              // LISTEN_PID=<the child's pid> (socket activation)
  bool endWithParent = false;             // SIGTERM when the spawning thread ends (PR_SET_PDEATHSIG)
};

// Starts the program; every other fd of ours stays closed in the child. Returns its pid;
// throws std::runtime_error when the log cannot be opened. An exec failure shows as
// exit status 127.
pid_t Spawn(const SpawnSpec& spec);

// Spawns and waits; returns the exit status, or -1 when it did not exit normally.
int RunToEnd(const SpawnSpec& spec);

// Runs the program and throws std::runtime_error with the log's tail unless it exits 0.
void RunOrThrow(const std::vector<std::string>& argv, const std::filesystem::path& log);

}  // namespace testsite
