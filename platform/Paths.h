#pragma once
// Where the program's files are: the folder of the running executable and the
// read-only resources installed beside it (<prefix>/share/zembostats).
#include <filesystem>

namespace platform {

// Folder of the running executable (from /proc/self/exe).
std::filesystem::path ExecutableDir();

// <executable folder>/../share/zembostats; $ZEMBO_SHARE_DIR overrides it.
std::filesystem::path ResourceDir();

}  // namespace platform
