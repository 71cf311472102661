#pragma once
// The request and response shapes the test site's pages work on, and the text helpers
// they share. A page is a plain function of a Request that returns a Response; the
// server glue (TestSite.cpp) turns CivetWeb's connection into one and back.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsite {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;   // "GET", "POST", ...
  std::string path;     // URL-decoded by the server: "/table/login"
  std::string query;    // raw text after '?', empty when there is none
  std::string version;  // "1.1"
  std::string body;     // the request body (bounded, see TestSite.cpp)
  Pairs headers;        // as received
  std::string host;     // host part of the Host header: "127.0.0.1", "localhost"
  int port = 0;         // port of the Host header: the one the client used (also via TLS)

  // Header value by case-insensitive name; empty when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // Query parameter, else a parameter of an application/x-www-form-urlencoded body.
  std::string param(std::string_view name) const;
  bool hasParam(std::string_view name) const;
  // Value of a cookie sent in the Cookie header; empty when absent.
  std::string cookie(std::string_view name) const;
  // "//localhost:<port>" when the request came to 127.0.0.1, else "//127.0.0.1:<port>":
  // the site's second origin, scheme-relative so it also works behind the TLS front.
  std::string otherOrigin() const;
};

struct Response {
  int status = 200;
  std::string contentType = "text/html; charset=utf-8";
  Pairs headers;  // extra headers (Set-Cookie, Location, ...)
  std::string body;

  static Response Html(std::string body, int status = 200);
  static Response Text(std::string body, std::string contentType, int status = 200);
  static Response Redirect(std::string location, int status = 302);
  Response& add(std::string name, std::string value);
};

// Escapes & < > " ' for HTML text and attribute values.
std::string HtmlEscape(std::string_view text);
// Percent-decoding; '+' becomes a space when plusIsSpace (form bodies and queries).
std::string UrlDecode(std::string_view text, bool plusIsSpace);
// Percent-encoding of everything but unreserved characters (RFC 3986).
std::string UrlEncode(std::string_view text);
// "a=1&b=x+y" -> {{"a","1"},{"b","x y"}}.
Pairs ParseForm(std::string_view text);
// A whole HTML document with the site's small style sheet; title is escaped, body is not.
std::string HtmlPage(std::string_view title, std::string_view body, std::string_view head = {});
// "OK", "Not Found", ...; "Status" for codes without a phrase here.
const char* ReasonPhrase(int status);
// "user:pass" from the value of an Authorization or Proxy-Authorization header
// ("Basic dXNlcjpwYXNz"); empty when it is not valid Basic.
std::string DecodeBasic(std::string_view headerValue);
// Case-insensitive ASCII comparison.
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace testsite
