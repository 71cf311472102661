#include "app/Profile.h"

#include <wx/fileconf.h>

#include "db/Constants.h"

std::filesystem::path ProfilePath(const std::filesystem::path& configDir) {
  return configDir / "ZemboStats.conf";
}

StartupProfile ReadStartupProfile(const std::filesystem::path& configDir) {
  StartupProfile profile;
  profile.definitionsKey = std::string(zbconst::kDefaultDefinitionsKey);
  std::error_code ec;
  const std::filesystem::path path = ProfilePath(configDir);
  if (!std::filesystem::is_regular_file(path, ec)) return profile;
  wxFileConfig config("ZemboStats", wxEmptyString, wxString::FromUTF8(path.string()),
                      wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  long lang = 1033;
  if (config.Read("/lang", &lang, 1033L)) profile.language = static_cast<int>(lang);
  wxString key;
  if (config.Read("/DefinitionsKey", &key) && !key.empty())
    profile.definitionsKey = key.utf8_string();
  return profile;
}
