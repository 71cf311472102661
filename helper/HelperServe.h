#pragma once
// The helper's start and request loop (RunHelper parses "/wh" and calls ServeHelper),
// and the pieces of its start that tests reach without a command line.
#include <optional>
#include <string>

#include "app/JobCommandLine.h"
#include "db/KeyProvider.h"

namespace helper {

// Serves one job's requests as RunHelper documents (0 normal end, 1 no start).
int ServeHelper(const HelperArgs& args, const KeyProvider& keys);

// A helper that cannot start says why on standard error and in the job's crash text,
// which the main program shows for a job that ended without a report.
void ReportStartFailure(const HelperArgs& args, const std::string& text);

// What the registry hook did on Windows: a browser emulation value chose a document
// mode of the old browser control, and Chromium has none. The value is only noted.
std::string InstallRegistryHooks(int type);

}  // namespace helper
