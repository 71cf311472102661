#pragma once
// Page snapshots as MHT: a MIME multipart/related document with one text part per
// page or frame, its bytes as they are (UTF-8 unchanged), CR LF line ends. The parts
// are "binary": the browser that shows a snapshot reads a 7bit or 8bit part as lines
// and joins them without their line ends, so the lines of a <pre> would run together.
//
//   MIME-Version: 1.0
//   Content-Type: multipart/related; boundary="B"
//
//   --B
//   Content-Type: text/html; charset="utf-8"
//   Content-Location: <address>          (only when the part has one)
//   Content-Transfer-Encoding: binary
//
//   <body>
//   --B--
//
// The boundary is random and checked not to occur in any body; tests inject their
// own maker.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace browser {

inline constexpr const char* kHtmlUtf8 = "text/html; charset=\"utf-8\"";

struct MhtPart {
  std::string body;
  std::string location;                 // Content-Location; empty: no such header
  std::string contentType = kHtmlUtf8;
};

// Returns a candidate boundary (without the leading "--").
using BoundaryMaker = std::function<std::string()>;
// "----=_ZemboPart_" and 32 random hex digits.
std::string RandomBoundary();

// The document of the parts. Candidates that occur in a body (or in a header) are
// replaced by the next one the maker gives; after 16 such candidates it throws
// std::runtime_error.
std::string WriteMultipartRelated(const std::vector<MhtPart>& parts,
                                  const BoundaryMaker& makeBoundary = RandomBoundary);

// A text as HTML that shows its lines: a <pre> that wraps a long line, the text escaped.
std::string HtmlLines(std::string_view text);

// The one-part document of a text (HtmlLines): the snapshot when the page cannot give
// one.
std::string BuildMhtDocument(std::string_view text,
                             const BoundaryMaker& makeBoundary = RandomBoundary);

}  // namespace browser
