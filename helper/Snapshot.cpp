/*
 * Turns the captured documents and the job's log into one snapshot file, and still leaves the log
 * on disk when that fails. WriteSnapshotFile drives the rest: it builds, masks and writes the full
 * document, and an exception or a write error leads to the picture attempt and the short text at
 * the same path. Nothing is kept between calls.
 */
#include "helper/Snapshot.h"

#include <cstring>

#include "platform/JobFiles.h"

namespace helper {

std::string BuildSnapshot(const std::vector<SnapshotDocument>& documents, std::string_view logText,
                          const browser::BoundaryMaker& makeBoundary) {
  std::vector<browser::MhtPart> parts;
  browser::MhtPart top;
  top.body = documents.empty() ? std::string() : documents.front().html;
  top.body += "\r\n<hr>";
  top.body += browser::HtmlLines(logText);
  parts.push_back(std::move(top));
  // Starts at 1 because the top document is already in the first part; with no documents the loop
  // does not run. A frame without a reference is left out.
  for (std::size_t i = 1; i < documents.size(); ++i) {
    if (documents[i].reference.empty()) continue;
    browser::MhtPart frame;
    frame.body = documents[i].html;
    frame.location = documents[i].reference;
    parts.push_back(std::move(frame));
  }
  return browser::WriteMultipartRelated(parts, makeBoundary);
}

std::string SnapshotFallback(std::string_view step, std::string_view error, std::string_view note,
                             std::string_view logText) {
  std::string out = "MIME-Version: 1.0\r\nContent-Type: text/html;\r\n\r\nE:";
  out += step;
  out += ":";
  out += error;
  out += note;
  out += "<hr>\r\n";
  out += logText;
  return out;
}

int SavePageJpeg(const std::filesystem::path& path, BrowserPage& page) {
  std::string jpeg;
  try {
    jpeg = page.PageJpeg();
  } catch (const std::exception&) {
    return -1;
  }
  if (jpeg.empty()) return -1;
  std::filesystem::path picture = path;
  // Appends instead of replacing the extension, so "a.mht" gives "a.mht.jpg", the name the
  // fallback's note shows.
  picture += ".jpg";
  return platform::WriteJobFile(picture, jpeg) == 0 ? 0 : -1;
}

int WriteSnapshotFile(const std::filesystem::path& path, const std::vector<SnapshotDocument>& documents,
                      BrowserPage* page, std::string_view logText,
                      const std::function<std::string(std::string)>& mask,
                      const browser::BoundaryMaker& makeBoundary) {
  std::string error;
  try {
    const int err = platform::WriteJobFile(path, mask(BuildSnapshot(documents, logText, makeBoundary)));
    if (err == 0) return 0;
    // Copied at once, since later calls may reuse strerror's buffer.
    error = std::strerror(err);
  } catch (const std::exception& e) {
    error = e.what();
  }
  std::string note;
  if (page && SavePageJpeg(path, *page) == 0) note = "<br>" + path.string() + ".jpg";
  return platform::WriteJobFile(path, mask(SnapshotFallback("GST", error, note, logText)));
}

}  // namespace helper
