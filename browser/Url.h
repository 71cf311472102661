#pragma once
// URL helpers on libcurl's URL parser: resolving a link against a base, and the parts
// the browser compares (host, URL without fragment). Nothing here touches the network.
#include <optional>
#include <string>
#include <string_view>

namespace browser {

// True when the text starts with a scheme ("http:", "data:", ...).
bool HasUrlScheme(std::string_view url);

// `reference` resolved against `base` as a browser does (relative paths, "..",
// "//host/..", "?query" alone; "" and "#" the base without its fragment, "#x" the base
// with that one); an absolute reference comes back in normal form, or
// unchanged for a scheme without a host (data:, about:). nullopt when a relative
// reference or its base cannot be parsed.
std::optional<std::string> ResolveUrl(std::string_view base, std::string_view reference);

// The URL in normal form without its fragment ("#..."), percent escapes in upper
// case: two URLs that request the same resource compare equal in this form.
std::string UrlWithoutFragment(std::string_view url);

// The host of a URL in lower case, without port or brackets; empty when there is none.
std::string UrlHost(std::string_view url);

// An http:// or https:// address (any case) whose authority names no host ("http://",
// "http:///login", "https://user@:8080/"): the browser would read a path's first word as
// its host. The text is looked at as written, so a host libcurl refuses still counts.
bool IsWebAddressWithoutHost(std::string_view url);

}  // namespace browser
