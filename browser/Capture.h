#pragma once
// Response capture: statistics that sites deliver as downloads (CSV, zipped CSV, JSON,
// plain text) turned into HTML pages that page commands can read. A pure function of
// the capture settings, the body and the HTTP status, shared by both engines.
//
// Captured content is the site's own text placed into a page of the site's origin, so
// it is escaped: CSV cells have "<", ">", "&" escaped also inside quoted parts, and the
// script formats write "</" as "<\/" so a body cannot close the script element; the
// "string" format is a JSON string literal.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace browser {

struct CaptureSettings {
  std::string type;    // content type to convert, "*" for any; empty: capture off
  std::string format;  // "csv", "json" or "string", each optionally after "zip|"
  std::string extra;   // csv: the separator (its first byte; "," when empty);
                       // json and string: script text placed after the data
  bool on() const { return !type.empty(); }
};

// The argument of SetResponseCapture: type, format and extra at character 4. The type
// is trimmed of white space; an extra of exactly "\t" (backslash, t) is a TAB; an empty
// format switches capture off.
CaptureSettings ParseCaptureSettings(std::string_view argument);

// True when capture is on and a response with this Content-Type is converted: the
// type is "*", or both agree up to their first ";" (ASCII case ignored).
bool CaptureConverts(const CaptureSettings& settings, std::string_view contentType);

// The largest body, unzipped entry and page of a capture. A page grows while it is
// built (a CSV separator becomes "</td><td>", a column a header cell), so the
// converters stop as soon as the page passes the cap instead of building a page many
// times the body's size; its base64 then also fits in one DevTools message.
inline constexpr std::size_t kMaxCaptureBytes = std::size_t(64) << 20;
class CaptureTooLarge : public std::runtime_error {
 public:
  // what(): why, in words ("the answer is larger than 64 MiB").
  explicit CaptureTooLarge(const std::string& why) : std::runtime_error(why) {}
};
// The most fields a line of a CSV capture may have, as many columns as a spreadsheet
// holds. The page gives every column a header cell and the browser lays out every
// column: one line of a few MiB of separators (a small gzip answer) would otherwise be
// a page of millions of columns that takes the browser past its memory ceiling.
inline constexpr int kMaxCaptureColumns = 16384;
// Thrown while a capture is read or converted on a worker that is being stopped (its
// job ends): the work stops at once.
class CaptureStopped : public std::runtime_error {
 public:
  CaptureStopped() : std::runtime_error("the job stopped") {}
};
// Throw CaptureTooLarge when a body (or unzipped entry) / a page of `bytes` passes
// kMaxCaptureBytes, or a CSV line's fields pass kMaxCaptureColumns; the page check
// throws CaptureStopped once the worker that runs it is stopped.
void CheckCaptureBody(std::size_t bytes);
void CheckCapturePage(std::size_t bytes);
void CheckCaptureColumns(int columns);

// The text of a captured body as UTF-8, the same in both engines. The charset its
// Content-Type declares comes first (ISO-8859-2, Shift_JIS, ...; UTF-16 without a
// byte-order mark in the order it names), but for UTF-8 and windows-1252 with its
// subsets, which the bytes tell alike, and for a name iconv does not know. Then a UTF-16
// body (by its byte-order mark, or little-endian without one when every second byte is 0)
// decoded, a UTF-8 one without its mark (a broken byte of it as U+FFFD), and one that
// holds no UTF-8 character beyond ASCII and is not valid UTF-8 read as windows-1252 (the
// no-break space 0xA0 between groups of digits stays one).
std::string CapturedText(std::string body, std::string_view contentType = {});

// The page for a captured body of that Content-Type: "zip|" formats read the archive's
// first entry ("Zip empty" when it has none); the text becomes UTF-8 (CapturedText); then
// "csv" gives a table whose first row numbers the columns 01, 02, ..., "json" and
// "string" a page whose script sets `status` and `data`, any other format the text
// "MIT". Throws CaptureTooLarge when the body, the entry, the page or a CSV line's
// fields pass their bound, std::runtime_error for an archive that cannot be read.
std::string ConvertDownloadToHtml(const CaptureSettings& settings, std::string body, int status,
                                  std::string_view contentType = {});

// The CSV table page of a UTF-8 body (CaptureTooLarge as above).
std::string CsvToHtmlTable(std::string_view body, char separator);

}  // namespace browser
