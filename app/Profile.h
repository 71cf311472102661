#pragma once
// The configuration profile (window layout, language, the definitions key):
// a wxFileConfig file "ZemboStats.conf" in the configuration folder, beside the key
// file. Start-up reads the user-interface language ("lang" in the root section,
// default 1033) and the definitions key ("DefinitionsKey", default the project's).
#include <filesystem>
#include <string>

std::filesystem::path ProfilePath(const std::filesystem::path& configDir);

struct StartupProfile {
  int language = 1033;
  std::string definitionsKey;
};

// The values of the profile; the defaults when it is missing or unreadable.
StartupProfile ReadStartupProfile(const std::filesystem::path& configDir);
