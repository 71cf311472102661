#pragma once
// The command line of the download window: switches "-name=value" or "--name=value"
// (the main program writes "-zbaid=..." and "--zblog=1" as separate arguments, no
// quotes). A flag is set only by the exact value "1". Other arguments are ignored.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dlwin {

struct ProcessSwitches {
  std::map<std::string, std::string> values;  // name (lower case) -> value

  bool any() const { return !values.empty(); }
  std::string value(const std::string& name) const;
  bool flag(const std::string& name) const { return value(name) == "1"; }

  // zbaid as a decimal number (its leading digits; 0 without any).
  std::int64_t accountId() const;
  bool open() const { return flag("zbopen"); }       // visible window for the user
  bool showWork() const { return flag("zbsw"); }     // show the work of a hidden job
  bool log() const { return flag("zblog"); }         // browser log and full trace
  bool differences() const { return flag("zbtd"); }  // report statistics differences
};

// args: the arguments after the program name.
ProcessSwitches ParseProcessSwitches(const std::vector<std::string>& args);

}  // namespace dlwin
