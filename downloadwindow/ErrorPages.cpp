#include "downloadwindow/ErrorPages.h"

#include <string>
#include <utility>

#include "db/Base64.h"
#include "db/TextUtil.h"

namespace dlwin {

namespace {

// Chromium's net/base/net_error_list.h, the errors a page load meets.
constexpr std::pair<std::string_view, int> kNetErrors[] = {
    {"FAILED", -2},
    {"ABORTED", -3},
    {"INVALID_ARGUMENT", -4},
    {"FILE_NOT_FOUND", -6},
    {"TIMED_OUT", -7},
    {"ACCESS_DENIED", -10},
    {"BLOCKED_BY_CLIENT", -20},
    {"CONNECTION_CLOSED", -100},
    {"CONNECTION_RESET", -101},
    {"CONNECTION_REFUSED", -102},
    {"CONNECTION_ABORTED", -103},
    {"CONNECTION_FAILED", -104},
    {"NAME_NOT_RESOLVED", -105},
    {"INTERNET_DISCONNECTED", -106},
    {"SSL_PROTOCOL_ERROR", -107},
    {"ADDRESS_UNREACHABLE", -109},
    {"TUNNEL_CONNECTION_FAILED", -111},
    {"SSL_VERSION_OR_CIPHER_MISMATCH", -113},
    {"CONNECTION_TIMED_OUT", -118},
    {"PROXY_CONNECTION_FAILED", -130},
    {"NAME_RESOLUTION_FAILED", -137},
    {"CERT_COMMON_NAME_INVALID", -200},
    {"CERT_DATE_INVALID", -201},
    {"CERT_AUTHORITY_INVALID", -202},
    {"CERT_REVOKED", -206},
    {"CERT_INVALID", -207},
    {"INVALID_URL", -300},
    {"DISALLOWED_URL_SCHEME", -301},
    {"UNKNOWN_URL_SCHEME", -302},
    {"TOO_MANY_REDIRECTS", -310},
    {"UNSAFE_REDIRECT", -311},
    {"UNSAFE_PORT", -312},
    {"INVALID_RESPONSE", -320},
    {"EMPTY_RESPONSE", -324},
    {"CONTENT_DECODING_FAILED", -330},
    {"HTTP_RESPONSE_CODE_FAILURE", -379},
};

}  // namespace

int NetErrorCode(std::string_view errorText) {
  constexpr std::string_view kPrefix = "net::ERR_";
  if (errorText.substr(0, kPrefix.size()) != kPrefix) return -2;
  const std::string_view name = errorText.substr(kPrefix.size());
  for (const auto& [n, code] : kNetErrors) {
    if (n == name) return code;
  }
  return -2;
}

std::string LoadErrorPage(std::string_view url, std::string_view errorText) {
  return "<html><body bgcolor=\"white\"><h2>Failed to load URL " + HtmlEscape(url) +
         " with error " + HtmlEscape(errorText) + " (" + std::to_string(NetErrorCode(errorText)) +
         ").</h2></body></html>";
}

std::string HttpErrorPage(int status, std::string_view statusText) {
  return HtmlEscape("HTTP Error " + std::to_string(status) + " - " + std::string(statusText));
}

std::string ErrorPageDataUrl(std::string_view html) {
  const std::string b64 = Base64EncodeToString(html.data(), html.size());
  std::string out = "data:text/html;base64,";
  out.reserve(out.size() + b64.size() + b64.size() / 36 + 2);
  for (std::size_t i = 0; i < b64.size(); i += 72) {
    out.append(b64, i, 72);
    if (i + 72 <= b64.size()) out += "\r\n";
  }
  return out;
}

}  // namespace dlwin
