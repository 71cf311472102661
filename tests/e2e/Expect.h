#pragma once
// Expected pipe texts of whole jobs and small readers of the job files.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/JobMessages.h"
#include "tests/site/Programs.h"

namespace e2e {

// "0 done total changed n ids..."
inline std::string Progress(int done, int total, bool changed, const std::vector<std::int64_t>& ids) {
  platform::ProgressMessage m;
  m.done = done;
  m.total = total;
  m.reload = changed;
  m.accitemIds = ids;
  return platform::FormatProgressMessage(m);
}

// "1 code 1 id 0": the end of an item.
inline std::string End(int code, std::int64_t id) {
  return "1 " + std::to_string(code) + " 1 " + std::to_string(id) + " 0";
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Permission bits of a file (not following a link); -1 when it does not exist.
inline int FileMode(const std::filesystem::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

inline const testsite::Program& SiteProgram(const char* key) { return *testsite::FindProgram(key); }

}  // namespace e2e
