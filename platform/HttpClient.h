#pragma once
// The program's one libcurl layer. Every transfer (HTTP(S) here; the FTP(S) and SMTP(S)
// clients build on CurlTransfer too) gets the same setup: certificates and host names
// always verified against the system's authorities, 30 s to connect and 120 s in all unless the caller gives other
// times, only the caller's protocols for the URL and for redirects, no signals, the
// proxy (credentials go to the proxy only), a progress/abort callback and libcurl's
// own error text. Transfers are synchronous; run them on a worker thread.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// curl_global_init, once per process; safe from any thread and any number of times.
// Call it on the main thread at start-up; every transfer calls it too.
void InitNetwork();

// Tests only: a PEM file of the certificate authorities to trust in place of the
// system store (an empty path goes back to the system store). Checks stay on.
void SetCaBundleOverride(const std::filesystem::path& pemFile);

// Why a transfer failed.
enum class NetError {
  kNone,
  kCancelled,    // the cancel flag or the progress callback stopped it
  kTimeout,      // the connect or the total time limit ran out
  kCertificate,  // the server's certificate or host name did not verify
  kConnect,      // name lookup, connection or TLS handshake failed
  kBadUrl,       // malformed URL, refused protocol (also on a redirect), redirect loop
  kLocalFile,    // the output file could not be opened or written
  kTransfer,     // anything else (connection closed mid-body, protocol error, ...)
};

struct TransferProgress {
  std::int64_t downloaded = 0, downloadTotal = 0;  // totals are 0 while unknown
  std::int64_t uploaded = 0, uploadTotal = 0;
};
// Called often while data moves and about once a second otherwise; false aborts.
using ProgressFn = std::function<bool(const TransferProgress&)>;

struct NetworkOptions {
  std::chrono::milliseconds connectTimeout{30000};
  std::chrono::milliseconds totalTimeout{120000};  // 0 = no limit
  // Empty host: libcurl's environment proxy settings (the system's configured access).
  std::string proxyHost;
  int proxyPort = 0;
  // The proxy's challenge (Basic, Digest or NTLM) is answered with these.
  std::string proxyUser, proxyPassword;
  ProgressFn progress;
  const std::atomic<bool>* cancel = nullptr;  // becomes true -> kCancelled
};

struct TransferResult {
  NetError error = NetError::kNone;
  CURLcode code = CURLE_OK;
  std::string errorText;  // libcurl's message (no URL); empty on success
  bool ok() const { return error == NetError::kNone; }
};

// One easy handle with the common setup applied. A client sets its own options on
// handle() and then calls Perform once. `protocols` is libcurl's list for the URL and
// for redirects ("http,https", "ftp,ftps", "smtp,smtps").
class CurlTransfer {
 public:
  CurlTransfer(const NetworkOptions& options, const char* protocols);
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  CURL* handle() const { return curl_; }
  TransferResult Perform();

 private:
  static int OnProgress(void* self, curl_off_t dlTotal, curl_off_t dlNow,
                        curl_off_t ulTotal, curl_off_t ulNow);

  CURL* curl_ = nullptr;
  const NetworkOptions& options_;
  std::string caBundle_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

// Maps a libcurl result to a NetError (CURLE_WRITE_ERROR counts as kLocalFile).
NetError ClassifyCurlError(CURLcode code);

struct HttpRequest {
  std::string method = "GET";        // GET, POST, HEAD, or any other verb
  std::string url;                   // http:// or https:// only
  std::vector<std::string> headers;  // "Name: value"; surrounding blanks and CR LF dropped
  std::string body;                  // sent with POST and other verbs that carry one
  bool followRedirects = true;       // at most 5, http and https only
  // When set, the body of a 2xx answer goes into this file (created mode 0600 or
  // truncated, never through a symbolic link) instead of HttpResponse::body.
  std::filesystem::path outputFile;
  // The most HttpResponse::body may hold; a longer answer fails the transfer
  // (kTransfer, "the response is larger than <n> bytes"). 0: no limit.
  std::size_t maxBody = 0;
  NetworkOptions net;
};

struct HttpResponse {
  long status = 0;  // of the last answer; 0 when none arrived
  std::vector<std::pair<std::string, std::string>> headers;  // of the last answer
  std::string body;  // whatever arrived, for any status
  NetError error = NetError::kNone;
  std::string errorText;
  CURLcode code = CURLE_OK;  // libcurl's result
  bool ok() const { return error == NetError::kNone; }  // the exchange completed
  // The first header of that name (case-insensitive); empty when missing.
  std::string Header(std::string_view name) const;
};

HttpResponse SendHttpRequest(const HttpRequest& request);

}  // namespace platform
