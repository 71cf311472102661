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

// The words of a refused capture whose answer did not come whole; every such refusal
// begins "its answer was cut off".
inline constexpr std::string_view kCutOff = "its answer was cut off";
// An answer whose connection ended before its announced length ("its answer was cut
// off after 3208 of the 6417 bytes it announced"), before its last chunk ("its answer
// was cut off before its last chunk (3217 bytes came)"), or otherwise before its end
// (`transferError`, the client's words: "its answer was cut off: <words> (12 bytes
// came)"). `received` counts the bytes as they came (before any decoding).
std::string CutOffText(std::string_view contentLength, bool chunked, std::size_t received,
                       std::string_view transferError);

// Throws std::runtime_error, in words, for a body the browser handed over that shows it
// is not whole; `bodyBytes` is what was read of an answer with these Content-Encoding
// and Content-Length headers. The browser hands over a body decoded and says nothing of
// how it ended, so:
// - a body it passes as it came (no coding, or one it does not know, "identity" too)
//   that is shorter than its announced length was cut off (CutOffText);
// - a body it decodes (gzip, x-gzip, deflate, br, zstd) that decoded to nothing though
//   its announced length is not one an empty body takes in that coding is one it could
//   not decode: "its body, labelled gzip, could not be decoded (144 bytes came)".
// Only the bytes as they came show more (DecodeAnswerBody): documents a capture takes
// are read that way (FetchCapturedDocument); this check is for answers the browser
// fetched itself.
void CheckCaptureComplete(std::string_view contentEncoding, std::string_view contentLength, std::size_t bodyBytes);

// The body of an answer as its bytes came (`raw`, with its Content-Encoding codings
// applied in that order) decoded as the browser decodes it: gzip and x-gzip (members
// one after another too), deflate (zlib's frame, or raw deflate as browsers also take
// it), br and zstd. With no coding, "identity", or a coding not among these, the bytes
// are the body, as the browser passes them. With `whole`, every coding must
// reach the end of its stream, else std::runtime_error in words: "its answer was cut
// off: its gzip stream stops before its end (414 bytes came)"; without, what decoded
// so far is the body. Bytes that are not of the coding throw "its body, labelled gzip,
// could not be decoded (144 bytes came)"; a body that decodes past kMaxCaptureBytes throws CaptureTooLarge, and a
// stopping worker CaptureStopped.
std::string DecodeAnswerBody(std::string_view contentEncoding, std::string raw, bool whole);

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
