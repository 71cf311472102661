#pragma once
// Response capture and the URL filter of the helper's browser. Download programs set
// them (SetResponseCapture, SetBlockedUrls); the browser's request handler reads them
// on the driver's thread, so they live in a locked NetworkSettings. Captured responses
// of the chosen type become HTML pages: CSV a table, JSON or text a script variable.
//
// The page converters are the helper's own, byte for byte as its programs expect, with
// site text escaped: "<", ">" and "&" inside quoted CSV fields too, and "</" written as
// "<\/" in script data (the same value), so a body can never close the script. A page
// that passes browser::kMaxCaptureBytes while it is built, or a CSV line of more than
// browser::kMaxCaptureColumns fields, is refused with browser::CaptureTooLarge
// (browser/Capture.h).
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CMyPCRE;

namespace helper {

struct CaptureConfig {
  std::string contentType;  // compared without case; "*" any; empty: capture off
  std::string format;       // "csv", "json", "string"; other texts leave bodies as they are
  std::string separator;    // csv: the field separator (used when one byte long); json and
                            // string: script text after the data
  std::string script;       // csv: script text after the table
  bool on() const { return !contentType.empty(); }
};

// The argument of SetResponseCapture: type (trimmed) ch4 format ch4 separator ch4
// script. An empty format turns capture off; an empty separator keeps `previous`'s;
// "\t" (backslash, t) is a TAB.
CaptureConfig ParseCaptureArgument(std::string_view argument, const CaptureConfig& previous);

// True when capture is on and the MIME type (without parameters, any case) is the
// configured one, or the configured one is "*".
bool CaptureMatches(const CaptureConfig& config, std::string_view mimeType);

// The page of a captured body of that Content-Type: its text as UTF-8
// (browser::CapturedText), then the format's converter.
std::string ConvertCapturedBody(const CaptureConfig& config, std::string body, std::string_view contentType = {});

std::string CsvToHtml(std::string_view text, std::string_view separator, std::string_view script);
std::string DataToHtml(std::string_view text, std::string_view extra, bool quoted);

// Process-wide settings of the helper's browser, shared with the request handler.
class NetworkSettings {
 public:
  NetworkSettings();
  ~NetworkSettings();

  void SetCapture(CaptureConfig config);
  CaptureConfig Capture() const;

  void ResetBlocked();
  void AddBlocked(const std::string& pattern);
  // The first pattern that matches the URL blocks it; a pattern that does not compile
  // matches nothing.
  bool IsBlocked(const std::string& url) const;

 private:
  mutable std::mutex mutex_;
  CaptureConfig capture_;
  std::vector<std::shared_ptr<CMyPCRE>> blocked_;
};

}  // namespace helper
