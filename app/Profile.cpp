/*
 * Reads the start-up values from the configuration folder. The definitions key is fetched before
 * the file test, so it is filled in even when there is no profile file.
 */
#include "app/Profile.h"

#include <wx/fileconf.h>

#include "db/KeyProvider.h"

std::filesystem::path ProfilePath(const std::filesystem::path& configDir) {
  return configDir / kProfileFileName;
}

StartupProfile ReadStartupProfile(const std::filesystem::path& configDir) {
  StartupProfile profile;
  profile.definitionsKey = ReadDefinitionsKey(configDir);
  std::error_code ec;
  const std::filesystem::path path = ProfilePath(configDir);
  // With the error code, a folder that cannot be read counts as a missing file instead of
  // throwing.
  if (!std::filesystem::is_regular_file(path, ec)) return profile;
  wxFileConfig config("ZemboStats", wxEmptyString, wxString::FromUTF8(path.string()),
                      wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  long lang = 1033;
  if (config.Read("/lang", &lang, 1033L)) profile.language = static_cast<int>(lang);
  return profile;
}
