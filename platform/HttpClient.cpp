/*
 * Runs libcurl transfers with one common setup and turns their outcome into NetError values. The
 * CurlTransfer constructor sets the shared options, a client adds its own through handle(), and
 * Perform blocks until the transfer ends. In SendHttpRequest, libcurl calls OnHeader and OnBody
 * during Perform, and these fill the response or the output file through one HttpExchange. What
 * the exchange recorded then tells apart failures that libcurl reports with the same code.
 * Transfers share only the one-time initialisation and the CA bundle path.
 */
#include "platform/HttpClient.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>

namespace platform {

namespace {

std::mutex g_caMutex;
std::string g_caBundle;  // guarded by g_caMutex

// Every file of the program is written without following a link an attacker placed.
constexpr int kOutputFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal reads as many characters from b as a has. Only
  // A-Z are folded, whatever the locale.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Returns a view into the caller's text, which must outlive it. Line ends are dropped at the back
// only: " X: 1\r\n" becomes "X: 1".
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Owns a libcurl string list. libcurl does not copy a header list, so the object must live until
// Perform has returned.
class SList {
 public:
  ~SList() { curl_slist_free_all(list_); }
  void Append(const std::string& line) {
    // On failure the old list is still intact and still held by list_, so the destructor frees it
    // after the throw.
    curl_slist* next = curl_slist_append(list_, line.c_str());
    if (!next) throw std::bad_alloc();
    list_ = next;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// State of one HTTP exchange shared with libcurl's callbacks.
struct HttpExchange {
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  HttpResponse* response = nullptr;
  int fd = -1;
  int fileErrno = 0;  // set when the output file failed
  bool tooLarge = false;  // the body passed request->maxBody

  ~HttpExchange() {
    if (fd >= 0) ::close(fd);
  }

  // The status is asked for anew on each call because it changes from one answer to the next, as
  // in a redirect followed by a 200.
  bool Successful() const {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300;
  }

  // Called only once a 2xx status is known. Opening truncates, so an earlier open would empty an
  // existing file even when the server answers 404. Later calls reuse the descriptor.
  bool OpenFile() {
    if (fd >= 0) return true;
    fd = ::open(request->outputFile.c_str(), kOutputFlags, 0600);
    if (fd < 0) fileErrno = errno;
    return fd >= 0;
  }

  bool WriteFile(const char* data, std::size_t size) {
    while (size > 0) {
      // write may take only part of the block, say 10 of 16 bytes; the loop then goes on with the
      // other 6. An interrupted call is simply repeated.
      ssize_t n = ::write(fd, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        fileErrno = errno;
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // libcurl passes 1 as the second argument, so size is the byte count. Returning any other count
  // ends the transfer with CURLE_WRITE_ERROR. The body of an answer other than 2xx goes to memory
  // even when an output file is set, so the caller can read the server's explanation.
  static std::size_t OnBody(char* data, std::size_t, std::size_t size, void* self) {
    auto* ex = static_cast<HttpExchange*>(self);
    if (!ex->request->outputFile.empty() && ex->Successful()) {
      if (!ex->OpenFile() || !ex->WriteFile(data, size)) return 0;  // ends as a write error
      return size;
    }
    // Tested before appending, so the body never exceeds the limit: with maxBody 100 and 90 bytes
    // held, a block of 10 fits and one of 11 is refused.
    if (ex->request->maxBody > 0 && ex->response->body.size() + size > ex->request->maxBody) {
      ex->tooLarge = true;
      return 0;  // ends the transfer
    }
    ex->response->body.append(data, size);
    return size;
  }

  static std::size_t OnHeader(char* data, std::size_t, std::size_t size, void* self) {
    auto* ex = static_cast<HttpExchange*>(self);
    // libcurl hands over one header line per call, without a terminating NUL, so the length must
    // come from size.
    std::string_view line(data, size);
    // Each answer (redirects, 100 Continue, a challenge) starts with its status line:
    // keep the last.
    if (line.starts_with("HTTP/")) {
      ex->response->headers.clear();
      return size;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return size;
    ex->response->headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                       std::string(Trim(line.substr(colon + 1))));
    return size;
  }
};

}  // namespace

void InitNetwork() {
  static std::once_flag once;
  // If the initialisation throws, call_once does not count it as done, and the next call tries
  // again.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw std::runtime_error("curl_global_init failed");
  });
}

void SetCaBundleOverride(const std::filesystem::path& pemFile) {
  std::lock_guard lock(g_caMutex);
  g_caBundle = pemFile.string();
}

NetError ClassifyCurlError(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return NetError::kNone;
    // This is the code libcurl gives when OnProgress returns 1.
    case CURLE_ABORTED_BY_CALLBACK:
      return NetError::kCancelled;
    case CURLE_OPERATION_TIMEDOUT:
      return NetError::kTimeout;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return NetError::kCertificate;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
      return NetError::kConnect;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_TOO_MANY_REDIRECTS:
      return NetError::kBadUrl;
    // Also the result when OnBody refuses a block for its size; SendHttpRequest corrects the value
    // afterwards.
    case CURLE_WRITE_ERROR:
      return NetError::kLocalFile;
    default:
      return NetError::kTransfer;
  }
}

// Keeps a reference to the options, not a copy: they must outlive this object, since OnProgress
// reads cancel and progress through it during Perform.
CurlTransfer::CurlTransfer(const NetworkOptions& options, const char* protocols)
    : options_(options) {
  InitNetwork();
  {
    // Copied under the lock, so a later SetCaBundleOverride affects only transfers built after it.
    std::lock_guard lock(g_caMutex);
    caBundle_ = g_caBundle;
  }
  curl_ = curl_easy_init();
  if (!curl_) throw std::bad_alloc();
  CURL* c = curl_;
  // Keeps libcurl from using signals for its time-outs, which would not suit transfers on worker
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer_);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  // Redirects have a protocol list of their own; without this line libcurl's default list would
  // apply to them.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caBundle_.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, caBundle_.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeout.count()));
  if (!options.proxyHost.empty()) {
    std::string proxy = options.proxyHost;
    // With port 0 the host text goes through unchanged, so it may carry its own port.
    if (options.proxyPort > 0) proxy += ":" + std::to_string(options.proxyPort);
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());  // libcurl copies strings
    // A proxy given takes every host, whatever the environment's no_proxy says.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    if (!options.proxyUser.empty()) {
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, options.proxyUser.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, options.proxyPassword.c_str());
      // Lets libcurl choose among the methods the proxy offers instead of its default, Basic.
      curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
    }
  }
  // Progress calls are off by default in libcurl; without this line neither the cancel flag nor
  // the progress function would be looked at.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
}

CurlTransfer::~CurlTransfer() { curl_easy_cleanup(curl_); }

int CurlTransfer::OnProgress(void* self, curl_off_t dlTotal, curl_off_t dlNow,
                             curl_off_t ulTotal, curl_off_t ulNow) {
  auto* t = static_cast<CurlTransfer*>(self);
  // The flag is tested first, so the progress function is not called again once the flag is seen
  // set.
  if (t->options_.cancel && t->options_.cancel->load()) return 1;
  if (t->options_.progress &&
      !t->options_.progress(TransferProgress{dlNow, dlTotal, ulNow, ulTotal}))
    return 1;
  return 0;
}

TransferResult CurlTransfer::Perform() {
  // libcurl does not fill the buffer for every error. Cleared here, an empty buffer means that the
  // general text for the code is used.
  errorBuffer_[0] = '\0';
  CURLcode code = curl_easy_perform(curl_);
  TransferResult result;
  result.error = ClassifyCurlError(code);
  result.code = code;
  if (code != CURLE_OK)
    result.errorText = errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(code);
  return result;
}

std::string HttpResponse::Header(std::string_view name) const {
  // A missing header and one with an empty value give the same result; a caller that must tell
  // them apart has to search headers itself.
  for (const auto& [key, value] : headers)
    if (EqualsNoCase(key, name)) return value;
  return {};
}

HttpResponse SendHttpRequest(const HttpRequest& request) {
  HttpResponse response;
  CurlTransfer transfer(request.net, "http,https");
  CURL* c = transfer.handle();
  HttpExchange exchange{c, &request, &response};

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  if (request.followRedirects) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  }

  bool hasBody = false;
  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Tells libcurl to expect no body. As a mere custom verb, HEAD would leave it waiting for the
    // announced bytes, which never come.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method == "POST") curl_easy_setopt(c, CURLOPT_POST, 1L);
    else curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // A POST has a body even when it is empty, so its length of 0 is sent. Other verbs carry one
    // only when it holds bytes, and a body given with GET or HEAD is not sent.
    hasBody = request.method == "POST" || !request.body.empty();
  }
  if (hasBody) {
    // Bodies are bytes: pass the size, never rely on a terminating NUL.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // libcurl keeps only the pointer, so request.body must stay unchanged until Perform returns.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  }

  SList headers;
  // Set when the caller gives an Expect header, which is then left alone. Otherwise "Expect:" with
  // no value makes libcurl leave the header out.
  bool hasExpect = false;
  for (const std::string& line : request.headers) {
    std::string_view h = Trim(line);  // a trailing CR LF would end the header block early
    if (h.empty()) continue;
    if (EqualsNoCase(Trim(h.substr(0, h.find(':'))), "Expect")) hasExpect = true;
    headers.Append(std::string(h));
  }
  // Send the body at once instead of waiting for "100 Continue", which servers may never send.
  if (hasBody && !hasExpect) headers.Append("Expect:");
  if (headers.get()) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &HttpExchange::OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &HttpExchange::OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &exchange);

  TransferResult result = transfer.Perform();
  // Read after failures too, so an answer that broke off in its body still reports its status.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  // A 2xx answer without a body still yields the (empty) output file.
  if (result.ok() && !request.outputFile.empty() && exchange.Successful() &&
      !exchange.OpenFile()) {
    // OpenFile has stored errno, so the block below adds the message.
    result.error = NetError::kLocalFile;
  }
  // A file failure and an oversized body both end as CURLE_WRITE_ERROR, which ClassifyCurlError
  // maps to kLocalFile. These two fields tell them apart, so they are tested before the error
  // value itself.
  if (exchange.fileErrno != 0) {
    result.error = NetError::kLocalFile;
    result.errorText = "Cannot write " + request.outputFile.filename().string() + ": " +
                       std::generic_category().message(exchange.fileErrno);
  } else if (exchange.tooLarge) {
    result.error = NetError::kTransfer;
    result.errorText = "the response is larger than " + std::to_string(request.maxBody) + " bytes";
  } else if (result.error == NetError::kLocalFile) {
    result.error = NetError::kTransfer;  // a write error that is not the file's
  }
  response.error = result.error;
  response.errorText = std::move(result.errorText);
  // Holds libcurl's own result, which can differ from error: when only the opening of an empty
  // output file failed, code is CURLE_OK and error is kLocalFile.
  response.code = result.code;
  return response;
}

}  // namespace platform
