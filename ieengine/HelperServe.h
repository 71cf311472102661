#pragma once
// The helper's start and request loop (RunHelper parses "/wh" and calls ServeHelper),
// and the pieces of its start that tests reach without a command line.
#include <optional>
#include <string>

#include "app/JobCommandLine.h"
#include "db/KeyProvider.h"

namespace ieengine {

// Serves one job's requests as RunHelper documents (0 normal end, 1 no start).
int ServeHelper(const HelperArgs& args, const KeyProvider& keys);

// The "DefinitionsKey" value of the configuration profile text (its root section, the
// profile's escapes undone); nullopt when the text has none.
std::optional<std::string> ProfileDefinitionsKey(const std::string& profileText);

// The database keys of the configuration folder: the installation key file and the
// profile's definitions key (the project's default without one). Throws KeyFileError.
FixedKeyProvider ReadHelperKeys();

// What the registry hook did on Windows: a browser emulation value chose a document
// mode of the old browser control, and Chromium has none. The value is only noted.
std::string InstallRegistryHooks(int type);

}  // namespace ieengine
