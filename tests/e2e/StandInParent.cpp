// A stand-in main program for the tests whose main program dies: it starts the program
// on its command line as the launcher starts a job child (its own fds 3 and 4 become the
// child's, in a process group of the child's own), then waits to be killed.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Process.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  platform::SpawnRequest request;
  request.argv.assign(argv + 1, argv + argc);
  request.workDir = std::filesystem::current_path();
  request.childRead = platform::kChildReadFd;
  request.childWrite = platform::kChildWriteFd;
  platform::ChildProcess child;
  if (platform::SpawnChild(request, child) != 0) return 1;
  ::close(platform::kChildReadFd);
  ::close(platform::kChildWriteFd);
  for (;;) ::pause();
}
