#include "helper/Snapshot.h"

namespace helper {

std::string BuildSnapshot(const std::vector<SnapshotDocument>& documents, std::string_view logText,
                          const browser::BoundaryMaker& makeBoundary) {
  std::vector<browser::MhtPart> parts;
  browser::MhtPart top;
  top.body = documents.empty() ? std::string() : documents.front().html;
  top.body += "\r\n<hr>";
  top.body += logText;
  parts.push_back(std::move(top));
  for (std::size_t i = 1; i < documents.size(); ++i) {
    if (documents[i].reference.empty()) continue;
    browser::MhtPart frame;
    frame.body = documents[i].html;
    frame.location = documents[i].reference;
    parts.push_back(std::move(frame));
  }
  return browser::WriteMultipartRelated(parts, makeBoundary);
}

std::string SnapshotFallback(std::string_view step, std::string_view error, std::string_view logText) {
  std::string out = "MIME-Version: 1.0\r\nContent-Type: text/html;\r\n\r\nE:";
  out += step;
  out += ":";
  out += error;
  out += "<hr>\r\n";
  out += logText;
  return out;
}

}  // namespace helper
