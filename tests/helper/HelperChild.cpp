// The helper as the main program starts it, for the harness tests: `/wh ...` runs
// RunHelper. `--parent <account id>` plays a main program that starts the helper with
// its own pipe ends (fds 3 and 4) and then waits to be killed.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "app/JobCommandLine.h"
#include "helper/HelperMain.h"
#include "platform/Process.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--parent") {
    HelperArgs args;
    args.parentPid = static_cast<std::uint32_t>(::getpid());
    args.systemId = 1;
    args.accountId = std::atoi(argv[2]);
    platform::SpawnOptions spawn;
    spawn.argv = HelperCommandLine(argv[0], args);
    spawn.fds = {{platform::kChildReadFd, platform::kChildReadFd}, {platform::kChildWriteFd, platform::kChildWriteFd}};
    spawn.nullStdin = true;
    platform::ChildProcess helper;
    if (platform::Spawn(spawn, helper) != 0) return 1;
    ::close(platform::kChildReadFd);
    ::close(platform::kChildWriteFd);
    for (;;) ::pause();
  }
  return RunHelper(argc, argv);
}
