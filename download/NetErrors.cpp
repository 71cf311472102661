/*
 * Turns Chromium's "net::ERR_..." texts into a numeric code or a plain sentence by way of one
 * constant table. NetErrorCode and NetErrorWords both search it through Find, and a miss is no
 * failure: each has a fallback answer. LoadErrorSentence builds on NetErrorWords and adds the raw
 * error and the address. The returned views point at string literals, so they stay valid for the
 * whole run.
 */
#include "download/NetErrors.h"

namespace {

// Names are kept without the prefix because Find strips it before comparing; a row entered with
// "net::ERR_" would never match.
struct NetError {
  std::string_view name;  // after "net::ERR_"
  int code;
  std::string_view words;
};

constexpr std::string_view kPrefix = "net::ERR_";
// Shared by two table rows and by the fallback in NetErrorWords, so certificate errors without
// words of their own read alike.
constexpr std::string_view kCertificate = "the browser refused the site's certificate (the error names why)";

// Chromium's net/base/net_error_list.h, the errors a page load meets.
constexpr NetError kNetErrors[] = {
    {"FAILED", -2, "the page could not be loaded"},
    {"ABORTED", -3, "the load was cancelled"},
    {"INVALID_ARGUMENT", -4, "the browser refused the request"},
    {"FILE_NOT_FOUND", -6, "the file does not exist"},
    {"TIMED_OUT", -7, "the site did not answer in time"},
    {"ACCESS_DENIED", -10, "the browser was denied access to the address"},
    {"BLOCKED_BY_CLIENT", -20, "the address is blocked by the program's URL filter (OpUrlFilter)"},
    {"CONNECTION_CLOSED", -100, "the site closed the connection without an answer"},
    {"CONNECTION_RESET", -101, "the site did not answer: the connection was reset"},
    {"CONNECTION_REFUSED", -102, "the site did not answer: connection refused"},
    {"CONNECTION_ABORTED", -103, "the site did not answer: the connection was aborted"},
    {"CONNECTION_FAILED", -104, "the site did not answer: the connection failed"},
    {"NAME_NOT_RESOLVED", -105, "the site's host name is not known (it does not resolve to an address)"},
    {"INTERNET_DISCONNECTED", -106, "this computer is not connected to a network"},
    {"SSL_PROTOCOL_ERROR", -107, "the secure connection to the site failed"},
    {"ADDRESS_UNREACHABLE", -109, "the site's address cannot be reached from this computer"},
    {"TUNNEL_CONNECTION_FAILED", -111, "the proxy did not open a connection to the site"},
    {"SSL_VERSION_OR_CIPHER_MISMATCH", -113,
     "the site's secure connection uses a protocol or cipher the browser does not accept"},
    {"CONNECTION_TIMED_OUT", -118, "the site did not answer: the connection timed out"},
    {"PROXY_CONNECTION_FAILED", -130, "the proxy did not answer"},
    {"NAME_RESOLUTION_FAILED", -137, "host names cannot be resolved (no name server answered)"},
    {"CERT_COMMON_NAME_INVALID", -200, "the site's certificate is made out for another host name than the address's"},
    {"CERT_DATE_INVALID", -201, "the site's certificate has expired or is not valid yet (or this computer's clock is wrong)"},
    {"CERT_AUTHORITY_INVALID", -202,
     "the site's certificate is signed by an authority the browser does not trust (see \"A site on a private "
     "certificate authority\" under \"Troubleshooting\" in the README)"},
    {"CERT_REVOKED", -206, kCertificate},
    {"CERT_INVALID", -207, kCertificate},
    {"INVALID_URL", -300, "the address is not a valid web address"},
    {"DISALLOWED_URL_SCHEME", -301, "the browser does not load addresses of that scheme"},
    {"UNKNOWN_URL_SCHEME", -302, "the browser does not know the address's scheme"},
    {"TOO_MANY_REDIRECTS", -310, "the site sends the browser round a loop of redirects (too many redirects)"},
    {"UNSAFE_REDIRECT", -311, "the site redirected to an address the browser refuses to follow"},
    {"UNSAFE_PORT", -312, "the browser refuses to load from that port"},
    {"INVALID_RESPONSE", -320, "the site's answer is not valid HTTP"},
    {"INVALID_CHUNKED_ENCODING", -321, "the site's answer came in broken chunks"},
    {"EMPTY_RESPONSE", -324, "the site closed the connection without an answer"},
    {"RESPONSE_HEADERS_TOO_BIG", -325, "the site's answer has more headers than a browser reads (over 256 KiB)"},
    {"CONTENT_DECODING_FAILED", -330,
     "the site's answer could not be decoded (its compression is broken, or its compressed stream stops before "
     "its end: it was cut off)"},
    {"RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH", -346,
     "the site's answer announces two different lengths, which a browser refuses"},
    {"RESPONSE_HEADERS_MULTIPLE_CONTENT_DISPOSITION", -349,
     "the site's answer has two different Content-Disposition headers, which a browser refuses"},
    {"RESPONSE_HEADERS_MULTIPLE_LOCATION", -350,
     "the site's answer names two different redirect addresses, which a browser refuses"},
    {"CONTENT_LENGTH_MISMATCH", -354, "the site's answer was cut off before its announced length"},
    {"INCOMPLETE_CHUNKED_ENCODING", -355, "the site's answer was cut off before its last chunk"},
    {"RESPONSE_HEADERS_TRUNCATED", -357, "the site's answer was cut off inside its headers"},
    {"HTTP_RESPONSE_CODE_FAILURE", -379, "the site answered with an HTTP error status and an empty page"},
};

// The entry of an error text ("net::ERR_NAME" or "net::ERR_NAME <address>"); null when
// the table lacks it.
const NetError* Find(std::string_view errorText) {
  // The prefix is required: "ERR_FAILED" alone counts as a miss, although FAILED is in the table.
  if (!errorText.starts_with(kPrefix)) return nullptr;
  std::string_view name = errorText.substr(kPrefix.size());
  // Without a space find gives npos and substr keeps the whole name, so "TIMED_OUT" and "TIMED_OUT
  // <address>" both come out as "TIMED_OUT".
  name = name.substr(0, name.find(' '));
  // The whole name must be equal, so CONNECTION_TIMED_OUT is not taken for TIMED_OUT. The order of
  // the rows matters only if a name were entered twice, when the first would win.
  for (const NetError& e : kNetErrors)
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace

int NetErrorCode(std::string_view errorText) {
  const NetError* e = Find(errorText);
  // The FAILED row has the code -2 as well, so the code alone does not tell a miss from a real
  // "net::ERR_FAILED".
  return e ? e->code : -2;
}

std::string_view NetErrorWords(std::string_view errorText) {
  // The table is asked before the prefix test below, so that CERT_DATE_INVALID and others with
  // their own row keep their more exact words; a certificate error without a row gets the shared
  // sentence.
  if (const NetError* e = Find(errorText)) return e->words;
  if (errorText.starts_with("net::ERR_CERT_")) return kCertificate;
  return "the page could not be loaded (the error names why)";
}

// Splits at the first space. Without one the whole text is the error and the address is left out:
// "net::ERR_FAILED" gives "the page could not be loaded (net::ERR_FAILED)".
std::string LoadErrorSentence(std::string_view loadError) {
  const std::size_t space = loadError.find(' ');
  const std::string_view error = loadError.substr(0, space);
  std::string out(NetErrorWords(error));
  out += " (" + std::string(error);
  // Everything after the first space counts as the address, including further spaces.
  if (space != std::string_view::npos) out += ", " + std::string(loadError.substr(space + 1));
  return out + ")";
}
