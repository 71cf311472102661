#pragma once
// The helper's page snapshot: a MIME HTML document (browser/Mht.h) whose first part is
// the top document (its first head element, its body) followed by "\r\n<hr>" and the
// job's log text, and one related part per frame, referenced by its src (or ":" and its
// name). Without a document the first part holds the log alone. When the document
// cannot be built, the fallback text names the step that failed and keeps the log.
#include <string>
#include <string_view>
#include <vector>

#include "browser/Mht.h"
#include "helper/Page.h"

namespace helper {

std::string BuildSnapshot(const std::vector<SnapshotDocument>& documents, std::string_view logText,
                          const browser::BoundaryMaker& makeBoundary = browser::RandomBoundary);

// "MIME-Version: 1.0\r\nContent-Type: text/html;\r\n\r\nE:<step>:<error><hr>\r\n" + log.
std::string SnapshotFallback(std::string_view step, std::string_view error, std::string_view logText);

}  // namespace helper
