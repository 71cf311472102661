#include "downloadwindow/Switches.h"

#include "db/Numbers.h"

namespace dlwin {

std::string ProcessSwitches::value(const std::string& name) const {
  const auto it = values.find(name);
  return it == values.end() ? std::string() : it->second;
}

std::int64_t ProcessSwitches::accountId() const { return ParseInt64Prefix(value("zbaid")); }

ProcessSwitches ParseProcessSwitches(const std::vector<std::string>& args) {
  ProcessSwitches out;
  for (const auto& arg : args) {
    std::size_t start = 0;
    while (start < arg.size() && start < 2 && arg[start] == '-') ++start;
    if (start == 0 || start == arg.size()) continue;  // not a switch, or only dashes
    const auto eq = arg.find('=', start);
    std::string name = arg.substr(start, eq == std::string::npos ? std::string::npos : eq - start);
    if (name.empty()) continue;
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    out.values[name] = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
  }
  return out;
}

}  // namespace dlwin
