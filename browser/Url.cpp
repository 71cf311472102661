/*
 * Wraps libcurl's URL handle in an owning pointer and builds the helpers on two private functions:
 * Parse fills a handle from text, GetPart copies a piece out of it. Text that libcurl refuses has
 * its own result in each helper: the input unchanged, a plain cut at the fragment, an empty string
 * or nullopt. HasUrlScheme and IsWebAddressWithoutHost scan the characters themselves and don't
 * use the parser.
 */
#include "browser/Url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include <memory>

namespace browser {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Accepts schemes libcurl has no support for, and encodes characters such as spaces instead of
// refusing them.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

// A part the URL lacks gives nullopt. libcurl allocates the text, so it is copied and then
// released with curl_free.
std::optional<std::string> GetPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

UrlHandle Parse(std::string_view url) {
  UrlHandle u(curl_url());
  if (!u) return nullptr;
  // A string_view need not end in a null character, which libcurl expects.
  const std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), kParseFlags) != CURLUE_OK) return nullptr;
  return u;
}

}  // namespace

bool HasUrlScheme(std::string_view url) {
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  // Stops at the first character a scheme can't hold: "a/b:c" fails at the slash, before its
  // colon.
  for (std::size_t i = 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

std::optional<std::string> ResolveUrl(std::string_view base, std::string_view reference) {
  if (HasUrlScheme(reference)) {
    // Schemes without a host (data:, about:, javascript:) stay as they are.
    UrlHandle u = Parse(reference);
    if (!u) return std::string(reference);
    return GetPart(u.get(), CURLUPART_URL).value_or(std::string(reference));
  }
  UrlHandle u = Parse(base);
  if (!u) return std::nullopt;
  if (reference.empty() || reference.front() == '#') {
    // The base's own address with the reference's fragment (RFC 3986 5.2.2), which
    // libcurl gets wrong: it drops the last path segment and the query.
    curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
    const std::optional<std::string> own = GetPart(u.get(), CURLUPART_URL);
    if (!own || reference.size() <= 1) return own;
    return *own + std::string(reference);
  }
  const std::string ref(reference);
  // Setting a relative URL on a handle that holds one resolves it (RFC 3986).
  if (curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), kParseFlags) != CURLUE_OK) return std::nullopt;
  return GetPart(u.get(), CURLUPART_URL);
}

std::string UrlWithoutFragment(std::string_view url) {
  std::string out;
  if (UrlHandle u = Parse(url)) {
    curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
    if (auto host = GetPart(u.get(), CURLUPART_HOST)) {
      for (char& c : *host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      curl_url_set(u.get(), CURLUPART_HOST, host->c_str(), 0);
    }
    out = GetPart(u.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT).value_or(std::string(url));
  } else {
    // Without a '#', find returns npos and the whole text is kept.
    out = std::string(url.substr(0, url.find('#')));
  }
  // Percent escapes in one case, as the browser writes them.
  for (std::size_t i = 0; i + 2 < out.size(); ++i) {
    if (out[i] != '%') continue;
    for (std::size_t k = i + 1; k <= i + 2; ++k) out[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[k])));
  }
  return out;
}

std::string UrlHost(std::string_view url) {
  UrlHandle u = Parse(url);
  if (!u) return {};
  std::string host = GetPart(u.get(), CURLUPART_HOST).value_or("");
  // An IPv6 host comes with its brackets: "[::1]" becomes "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return host;
}

bool IsWebAddressWithoutHost(std::string_view url) {
  std::size_t from = 0;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.size() >= scheme.size() && std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        }))
      from = scheme.size();
  }
  if (from == 0) return false;
  // The authority ends at the first slash, question mark, hash or backslash, which browsers read
  // as a slash in web addresses. With none of them, substr clamps the length to the end of the
  // text.
  std::string_view authority = url.substr(from, url.find_first_of("/?#\\", from) - from);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A bracketed host contains colons itself, so it is judged by length: "[" and "[]" hold no
  // address.
  if (authority.starts_with('[')) return authority.size() <= 2;
  return authority.substr(0, authority.find(':')).empty();
}

}  // namespace browser
