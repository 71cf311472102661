/*
 * Sends files held in memory to an FTP server, one libcurl transfer per file. For each file
 * FtpUpload has FtpFileUrl check and encode the address, sets the upload options on a new
 * CurlTransfer, and lets Read hand out the bytes while Perform runs. Since no handle is kept
 * between files, each one logs in anew and the time limits count per file. Files already sent stay
 * on the server when a later one fails.
 */
#include "platform/FtpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <exception>

namespace platform {

namespace {

bool HasControl(const std::string& text) {
  // Without the cast, bytes of UTF-8 text such as 0xC3 would be negative where char is signed, and
  // would count as control characters.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX, so names reach the server as they are.
std::string Encode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // A space (0x20) becomes %20, and the two UTF-8 bytes C3 A9 become %C3%A9.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Borrows the bytes, which must outlive the transfer. done never passes their size, so the
// subtraction in Read cannot wrap.
struct Reader {
  const std::string* bytes;
  std::size_t done = 0;
};

std::size_t Read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<Reader*>(user);
  // With a 16384-byte buffer, 40000 bytes go out as 16384, 16384 and 7232; a further call returns
  // 0, which libcurl takes as the end of the data.
  const std::size_t n = std::min(size * count, r->bytes->size() - r->done);
  std::memcpy(buffer, r->bytes->data() + r->done, n);
  r->done += n;
  return n;
}

}  // namespace

std::string FtpFileUrl(const FtpTarget& target, const std::string& remoteName) {
  if (target.host.empty() || HasControl(target.host) || HasControl(target.folder) ||
      remoteName.empty() || HasControl(remoteName) || remoteName.find('/') != std::string::npos)
    return {};
  std::string host = target.host;
  // A bare IPv6 address needs brackets, or its colons would run into the port: "::1" becomes
  // "[::1]:21".
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  const bool implicitTls = target.tls && target.port == 990;
  std::string url = std::string(implicitTls ? "ftps://" : "ftp://") + host + ":" +
                    std::to_string(target.port) + "/";
  // libcurl enters each folder of the path with its own CWD; "%2F" first makes the
  // first one absolute.
  if (!target.folder.empty() && target.folder.front() == '/') url += "%2F";
  // Walks the parts between slashes and drops empty ones: "/a//b" adds "a/" and "b/" after the
  // "%2F". An empty folder makes one pass and adds nothing.
  std::size_t start = 0;
  while (start <= target.folder.size()) {
    std::size_t end = target.folder.find('/', start);
    if (end == std::string::npos) end = target.folder.size();
    if (end > start) url += Encode(target.folder.substr(start, end - start)) + "/";
    start = end + 1;
  }
  return url + Encode(remoteName);
}

FtpResult FtpUpload(const FtpTarget& target, const std::vector<FtpFile>& files) {
  FtpResult result;
  for (const FtpFile& file : files) {
    const std::string url = FtpFileUrl(target, file.remoteName);
    if (url.empty()) {
      result.error = NetError::kBadUrl;
      result.errorText = "Invalid FTP address, folder or file name";
      return result;
    }
    try {
      CurlTransfer transfer(target.net, "ftp,ftps");
      CURL* c = transfer.handle();
      Reader reader{&file.bytes};
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      if (target.tls && target.port != 990)
        curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
      if (!target.user.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, target.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, target.password.c_str());
      }
      curl_easy_setopt(c, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
      curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);
      curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(file.bytes.size()));
      curl_easy_setopt(c, CURLOPT_READFUNCTION, &Read);
      curl_easy_setopt(c, CURLOPT_READDATA, &reader);
      const TransferResult done = transfer.Perform();
      if (!done.ok()) {
        result.error = done.error;
        result.errorText = done.errorText.empty() ? "FTP error" : done.errorText;
        return result;
      }
    } catch (const std::exception& e) {
      // The CurlTransfer constructor throws when libcurl cannot be set up; callers get that as a
      // result like other failures.
      result.error = NetError::kTransfer;
      result.errorText = e.what();
      return result;
    }
  }
  return result;
}

}  // namespace platform
