#pragma once
// The helper's page snapshot: a MIME HTML document (browser/Mht.h) whose first part is
// the top document (its first head element, its body) followed by "\r\n<hr>" and the
// job's log text as lines (HtmlLines), and one related part per frame, referenced by its src (or ":" and its
// name). Without a document the first part holds the log alone. When the document
// cannot be built or written, a JPEG picture of the page is tried and the fallback
// text names the step that failed, the picture's path when there is one, and keeps the
// log.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/Mht.h"
#include "helper/Page.h"

namespace helper {

std::string BuildSnapshot(const std::vector<SnapshotDocument>& documents, std::string_view logText,
                          const browser::BoundaryMaker& makeBoundary = browser::RandomBoundary);

// "MIME-Version: 1.0\r\nContent-Type: text/html;\r\n\r\nE:<step>:<error><note><hr>\r\n" + log.
std::string SnapshotFallback(std::string_view step, std::string_view error, std::string_view note,
                             std::string_view logText);

// The picture of the page written as a job file at `path` with ".jpg" appended: 0, or
// -1 when the page has no size, cannot be drawn or the file cannot be written.
int SavePageJpeg(const std::filesystem::path& path, BrowserPage& page);

// Writes the snapshot job file at `path` (its text passed through `mask` first):
// the MIME HTML document, or the fallback with "<br>" + path + ".jpg" as its note when
// SavePageJpeg could take the page (page may be null: no picture). 0 when either was
// written, else the errno of the fallback's failed write.
int WriteSnapshotFile(const std::filesystem::path& path, const std::vector<SnapshotDocument>& documents,
                      BrowserPage* page, std::string_view logText,
                      const std::function<std::string(std::string)>& mask,
                      const browser::BoundaryMaker& makeBoundary = browser::RandomBoundary);

}  // namespace helper
