#pragma once
// Which files below a folder hold a text in their bytes (a secret that must be in none).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

// Calls each(path, bytes) for every regular file below `folder` (links not followed).
template <typename Each>
void ForEachFileBelow(const std::filesystem::path& folder, Each each) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    each(it->path(), std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
}

// The regular files below `folder` (links not followed) whose bytes hold `text`.
inline std::vector<std::string> FilesHolding(const std::filesystem::path& folder, const std::string& text) {
  std::vector<std::string> out;
  ForEachFileBelow(folder, [&](const std::filesystem::path& path, const std::string& bytes) {
    if (bytes.find(text) != std::string::npos) out.push_back(path.string());
  });
  return out;
}

}  // namespace testsupport
