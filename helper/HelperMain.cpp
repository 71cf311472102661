#include "helper/HelperMain.h"

#include <unistd.h>

#include "app/JobCommandLine.h"
#include "db/KeyProvider.h"
#include "helper/HelperServe.h"
#include "platform/DataPaths.h"

int RunHelper(int argc, char** argv, const KeyProvider& keys) {
  const auto args = ParseHelperCommandLine(argc, argv);
  if (!args) return 2;
  const int rc = helper::ServeHelper(*args, keys);
  ::close(args->readFd);
  ::close(args->writeFd);
  return rc;
}

int RunHelper(int argc, char** argv) {
  const auto args = ParseHelperCommandLine(argc, argv);
  if (!args) return 2;
  try {
    const FixedKeyProvider keys = ReadInstallationKeys(platform::ConfigDir());
    return RunHelper(argc, argv, keys);
  } catch (const std::exception& e) {
    helper::ReportStartFailure(*args, e.what());
    return 1;
  }
}
