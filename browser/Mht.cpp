/*
 * Joins parts into one MIME document around a boundary drawn from a given or random maker; a plain
 * text takes the same path, wrapped by HtmlLines as a single part.
 */
#include "browser/Mht.h"

#include <stdexcept>

#include "db/TextUtil.h"
#include "platform/Random.h"

namespace browser {

namespace {

// A delimiter inside a part would end it early. The search is for the bare boundary without its
// dashes, which is stricter than needed.
bool Occurs(const std::vector<MhtPart>& parts, const std::string& boundary) {
  for (const auto& p : parts) {
    if (p.body.find(boundary) != std::string::npos ||
        p.location.find(boundary) != std::string::npos ||
        p.contentType.find(boundary) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Header values are single lines.
std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each CR and LF becomes its own space, so a value with a line break in it cannot start another
  // header; a CR LF pair leaves two spaces.
  for (char c : text) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
  return out;
}

}  // namespace

std::string RandomBoundary() {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "----=_ZemboPart_";
  for (unsigned char b : platform::RandomBytes(16)) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string WriteMultipartRelated(const std::vector<MhtPart>& parts,
                                  const BoundaryMaker& makeBoundary) {
  std::string boundary;
  for (int tries = 0;; ++tries) {
    // An empty candidate uses up a try as well, so a maker that keeps returning nothing ends here
    // and does not loop forever.
    if (tries == 16) throw std::runtime_error("no MIME boundary found");
    boundary = makeBoundary();
    if (!boundary.empty() && !Occurs(parts, boundary)) break;
  }
  std::string out = "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"" +
                    boundary + "\"\r\n\r\n";
  for (const auto& p : parts) {
    out += "--" + boundary + "\r\n";
    out += "Content-Type: " + OneLine(p.contentType) + "\r\n";
    if (!p.location.empty()) out += "Content-Location: " + OneLine(p.location) + "\r\n";
    out += "Content-Transfer-Encoding: binary\r\n\r\n";
    out += p.body;
    // This line end belongs to the delimiter that follows, so the body keeps its exact bytes.
    out += "\r\n";
  }
  out += "--" + boundary + "--\r\n";
  return out;
}

std::string HtmlLines(std::string_view text) {
  return "<pre style=\"white-space:pre-wrap\">" + HtmlEscape(text, kHtmlContent) + "</pre>";
}

std::string BuildMhtDocument(std::string_view text, const BoundaryMaker& makeBoundary) {
  MhtPart part;
  part.body = HtmlLines(text);
  return WriteMultipartRelated({part}, makeBoundary);
}

}  // namespace browser
