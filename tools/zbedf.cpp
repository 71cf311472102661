// zbedf SRC_DIR -o FILE [--key K]: builds zembo.edf from a definitions source folder
// (docs/definitions-format.md), encrypted with K or the default definitions key.
// zbedf --check FILE [--key K]: reads a built zembo.edf whole (its pages and every
// download program) and names the damage it meets.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "db/Constants.h"
#include "tools/EdfBuilder.h"

int main(int argc, char** argv) {
  std::string source;
  std::string output;
  std::string checked;
  std::string key(zbconst::kDefaultDefinitionsKey);
  bool usage = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "-o" || arg == "--key" || arg == "--check") && i + 1 < argc) {
      (arg == "-o" ? output : arg == "--key" ? key : checked) = argv[++i];
    } else if (!arg.empty() && arg[0] != '-' && source.empty()) {
      source = arg;
    } else {
      usage = true;
    }
  }
  if (!checked.empty() && !usage && source.empty() && output.empty()) {
    const std::string problems = CheckDefinitionsFile(checked, key);
    if (problems.empty()) return 0;
    std::fprintf(stderr, "zbedf: %s does not read whole: %s\n", checked.c_str(), problems.c_str());
    return 1;
  }
  if (usage || source.empty() || output.empty()) {
    std::fprintf(stderr, "usage: zbedf SRC_DIR -o FILE [--key K]\n       zbedf --check FILE [--key K]\n");
    return 2;
  }
  std::vector<std::string> warnings;
  const std::string error = BuildDefinitions(source, output, key, &warnings);
  for (const std::string& warning : warnings) std::fprintf(stderr, "zbedf: warning: %s\n", warning.c_str());
  if (!error.empty()) {
    for (std::size_t at = 0; at < error.size();) {
      const std::size_t end = std::min(error.find('\n', at), error.size());
      std::fprintf(stderr, "zbedf: %s\n", error.substr(at, end - at).c_str());
      at = end + 1;
    }
    return 1;
  }
  return 0;
}
