/*
 * Turns raw query, form, cookie and header text into lookups and builds the responses that pages
 * return. Request::param and hasParam parse the query, then if need be the body, anew on each call
 * through ParseForm, so a change to either field shows at once. Header names are matched through
 * EqualsNoCase, parameter and cookie names exactly, and the first match wins throughout. No
 * function keeps state between calls.
 */
#include "tests/site/Http.h"

#include <cctype>

#include "db/Base64.h"
#include "db/TextUtil.h"

namespace testsite {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A substring search, so a type with a suffix such as "; charset=utf-8" still counts. The value
// itself is matched case-sensitively.
bool IsFormBody(const Request& r) {
  return r.header("Content-Type").find("application/x-www-form-urlencoded") != std::string::npos;
}

// The pointer refers into pairs and dies with it, so a caller that reads the value must keep the
// list alive.
const std::string* FindPair(const Pairs& pairs, std::string_view name) {
  for (const auto& [k, v] : pairs)
    if (k == name) return &v;
  return nullptr;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // tolower is undefined for negative values other than EOF, so bytes from 0x80 up have to pass
  // through unsigned char.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// An absent header and one with an empty value look the same here; hasHeader tells them apart.
std::string Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualsNoCase(k, name)) return v;
  return {};
}

bool Request::hasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualsNoCase(k, name)) return true;
  return false;
}

std::string Request::param(std::string_view name) const {
  Pairs q = ParseForm(query);
  // A name in the query hides the same name in the body, even when its query value is empty.
  if (const std::string* v = FindPair(q, name)) return *v;
  if (IsFormBody(*this)) {
    Pairs b = ParseForm(body);
    if (const std::string* v = FindPair(b, name)) return *v;
  }
  return {};
}

bool Request::hasParam(std::string_view name) const {
  // The parsed list is a temporary that lives until the condition is evaluated, long enough for a
  // null test.
  if (FindPair(ParseForm(query), name)) return true;
  return IsFormBody(*this) && FindPair(ParseForm(body), name);
}

std::string Request::cookie(std::string_view name) const {
  std::string all = header("Cookie");
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find(';', pos);
    if (end == std::string::npos) end = all.size();
    std::string_view item(all.data() + pos, end - pos);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    size_t eq = item.find('=');
    // Without the npos check, eq + 1 would wrap to 0 and an item lacking "=" could be returned
    // whole. In "a=1; b=2" the second item is " b=2", which matches only once its blank is
    // stripped.
    if (eq != std::string_view::npos && item.substr(0, eq) == name) return std::string(item.substr(eq + 1));
    pos = end + 1;
  }
  return {};
}

std::string Request::otherOrigin() const {
  return std::string(host == "127.0.0.1" ? "//localhost:" : "//127.0.0.1:") + std::to_string(port);
}

Response Response::Html(std::string body, int status) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Response Response::Text(std::string body, std::string contentType, int status) {
  Response r;
  r.status = status;
  r.contentType = std::move(contentType);
  r.body = std::move(body);
  return r;
}

Response Response::Redirect(std::string location, int status) {
  Response r = Html(HtmlPage("Moved", "<p>Moved to <a href=\"" + HtmlEscape(location) + "\">" +
                                          HtmlEscape(location) + "</a></p>"),
                    status);
  // Moved only here, because the page body above still needs the text.
  r.add("Location", std::move(location));
  return r;
}

Response& Response::add(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// The leading :: selects the global function; an unqualified name would find this one first.
std::string HtmlEscape(std::string_view text) { return ::HtmlEscape(text, kHtmlApostrophe); }

std::string UrlDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // An incomplete or non-hex escape is kept as it stands: "%4" and "%zz" come out unchanged.
    if (c == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        // Skips the plus rule, so "%2B" gives a real "+" even when plusIsSpace is set.
        continue;
      }
    }
    out += (c == '+' && plusIsSpace) ? ' ' : c;
  }
  return out;
}

std::string UrlEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that the shift below yields an index from 0 to 15: byte 0xC3 becomes "%C3".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Pairs ParseForm(std::string_view text) {
  Pairs out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('&', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(pos, end - pos);
    if (!item.empty()) {
      // Splitting comes before decoding, so "%26" and "%3D" stay part of the text. Only the first
      // "=" separates: "a=b=c" gives {"a","b=c"}, and a bare "a" gets an empty value.
      size_t eq = item.find('=');
      if (eq == std::string_view::npos)
        out.emplace_back(UrlDecode(item, true), std::string());
      else
        out.emplace_back(UrlDecode(item.substr(0, eq), true), UrlDecode(item.substr(eq + 1), true));
    }
    pos = end + 1;
  }
  return out;
}

std::string HtmlPage(std::string_view title, std::string_view body, std::string_view head) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>";
  out += HtmlEscape(title);
  out +=
      "</title>\n<style>body{font-family:sans-serif;margin:1em}table{border-collapse:collapse;"
      "margin:.5em 0}td,th{border:1px solid #888;padding:2px 6px}td{text-align:right}"
      ".error{color:#a00}</style>\n";
  // Goes in unescaped like body, so callers escape whatever they embed.
  out += head;
  out += "</head><body>\n";
  out += body;
  out += "\n</body></html>\n";
  return out;
}

std::string DecodeBasic(std::string_view value) {
  if (value.size() < 6 || !EqualsNoCase(value.substr(0, 6), "Basic ")) return {};
  std::string b64(value.substr(6));
  std::string out(b64.size(), '\0');
  // Passed in as the buffer's capacity and used afterwards as the decoded length; 12 characters
  // without padding shrink to 9 bytes.
  size_t size = out.size();
  if (!CBase64::Decode(b64.c_str(), reinterpret_cast<unsigned char*>(out.data()), &size)) return {};
  out.resize(size);
  return out;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

}  // namespace testsite
