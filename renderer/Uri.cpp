#include "renderer/Uri.h"

#include <stdexcept>
#include <vector>

namespace renderer {

namespace {

[[noreturn]] void BadSyntax() { throw std::runtime_error("Bad URI syntax"); }

constexpr std::string_view kIllegal = "%<>{}|\\\"^`!*'()$,[]";

std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void Encode(std::string_view text, std::string_view reserved, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(ch);
    } else if (c <= 0x20 || c >= 0x7F || kIllegal.find(ch) != std::string_view::npos ||
               reserved.find(ch) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

// Segments of a path; empty ones are dropped.
void PathSegments(std::string_view path, std::vector<std::string>& segments) {
  std::string seg;
  for (char c : path) {
    if (c == '/') {
      if (!seg.empty()) segments.push_back(std::move(seg));
      seg.clear();
    } else {
      seg.push_back(c);
    }
  }
  if (!seg.empty()) segments.push_back(std::move(seg));
}

unsigned WellKnownPort(const std::string& scheme) {
  static const std::pair<const char*, unsigned> kPorts[] = {
      {"ftp", 21},    {"ssh", 22},   {"telnet", 23}, {"smtp", 25},  {"dns", 53},
      {"http", 80},   {"ws", 80},    {"nntp", 119},  {"imap", 143}, {"ldap", 389},
      {"https", 443}, {"wss", 443},  {"rtsp", 554},  {"sip", 5060}, {"sips", 5061},
      {"xmpp", 5222}};
  for (const auto& [name, port] : kPorts) {
    if (scheme == name) return port;
  }
  return 0;
}

}  // namespace

std::string UriDecode(std::string_view text, bool plusAsSpace) {
  std::string out;
  out.reserve(text.size());
  bool inQuery = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '?') inQuery = true;
    if (inQuery && plusAsSpace && c == '+') {
      c = ' ';
    } else if (c == '%') {
      if (i + 2 >= text.size()) BadSyntax();
      const int hi = HexDigit(text[i + 1]);
      const int lo = HexDigit(text[i + 2]);
      if (hi < 0 || lo < 0) BadSyntax();
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    out.push_back(c);
  }
  return out;
}

Uri::Uri(std::string_view text) { Parse(text); }

void Uri::SetScheme(std::string scheme) {
  scheme_ = LowerAscii(std::move(scheme));
  if (port_ == 0) port_ = WellKnownPort(scheme_);
}

void Uri::Parse(std::string_view text) {
  if (text.empty()) return;
  if (text.size() >= 2 && text[0] == '/' && text[1] == '/') {
    // A network-path reference ("//host/path"): an authority without a scheme.
    text.remove_prefix(2);
    const std::size_t end = std::min(text.find_first_of("/?#"), text.size());
    ParseAuthority(text.substr(0, end));
    ParsePathEtc(text.substr(end));
    return;
  }
  const char first = text[0];
  if (first != '/' && first != '.' && first != '?' && first != '#') {
    const std::size_t stop = text.find_first_of(":?#/");
    if (stop != std::string_view::npos && text[stop] == ':') {
      std::string_view rest = text.substr(stop + 1);
      if (rest.empty()) BadSyntax();  // "scheme:" with nothing after it
      SetScheme(std::string(text.substr(0, stop)));
      if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
        rest.remove_prefix(2);
        const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
        ParseAuthority(rest.substr(0, end));
        rest.remove_prefix(end);
      }
      ParsePathEtc(rest);
      return;
    }
  }
  ParsePathEtc(text);
}

void Uri::ParseAuthority(std::string_view authority) {
  std::string userInfo, part;
  for (char c : authority) {
    if (c == '@') {
      userInfo = part;
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) {
    std::string host;
    std::size_t i = 0;
    if (part[0] == '[') {
      const std::size_t close = part.find(']');
      if (close == std::string::npos) BadSyntax();  // unterminated IPv6 address
      host = part.substr(1, close - 1);
      i = close + 1;
    } else {
      i = std::min(part.find(':'), part.size());
      host = part.substr(0, i);
    }
    if (i < part.size() && part[i] == ':') {
      const std::string port = part.substr(i + 1);
      if (!port.empty()) {
        unsigned long value = 0;
        for (char c : port) {
          if (c < '0' || c > '9' || value > 65535) BadSyntax();
          value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value < 1 || value > 65535) BadSyntax();
        port_ = static_cast<unsigned>(value);
      } else {
        port_ = 0;
      }
    }
    host_ = LowerAscii(std::move(host));
  }
  userInfo_ = std::move(userInfo);
}

void Uri::ParsePathEtc(std::string_view rest) {
  if (rest.empty()) return;
  if (rest[0] != '?' && rest[0] != '#') {
    const std::size_t end = std::min(rest.find_first_of("?#"), rest.size());
    path_ = UriDecode(rest.substr(0, end), false);
    rest.remove_prefix(end);
  }
  if (!rest.empty() && rest[0] == '?') {
    rest.remove_prefix(1);
    const std::size_t end = std::min(rest.find('#'), rest.size());
    query_ = std::string(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  if (!rest.empty() && rest[0] == '#') fragment_ = UriDecode(rest.substr(1), false);
}

namespace {

std::string BuildPath(const std::vector<std::string>& segments, bool leadingSlash, bool trailingSlash,
                      bool noScheme) {
  std::string path;
  bool first = true;
  for (const auto& s : segments) {
    if (first) {
      first = false;
      if (leadingSlash) {
        path.push_back('/');
      } else if (noScheme && s.find(':') != std::string::npos) {
        path += "./";  // a first segment with ":" must not read as a scheme
      }
    } else {
      path.push_back('/');
    }
    path += s;
  }
  if (trailingSlash) path.push_back('/');
  return path;
}

}  // namespace

void Uri::RemoveDotSegments() {
  if (path_.empty()) return;
  const bool leadingSlash = path_.front() == '/';
  const bool trailingSlash = path_.back() == '/';
  std::vector<std::string> segments, normalized;
  PathSegments(path_, segments);
  for (const auto& s : segments) {
    if (s == "..") {
      if (!normalized.empty()) {
        if (normalized.back() == "..") {
          normalized.push_back(s);
        } else {
          normalized.pop_back();
        }
      }
    } else if (s != ".") {
      normalized.push_back(s);
    }
  }
  path_ = BuildPath(normalized, leadingSlash, trailingSlash, scheme_.empty());
}

void Uri::MergePath(const std::string& path) {
  std::vector<std::string> segments, normalized;
  bool leadingSlash = false;
  if (!path_.empty()) {
    PathSegments(path_, segments);
    const bool endsWithSlash = path_.back() == '/';
    if (!endsWithSlash && !segments.empty()) segments.pop_back();
    leadingSlash = path_.front() == '/';
  }
  PathSegments(path, segments);
  leadingSlash = leadingSlash || (!path.empty() && path.front() == '/');
  const bool hasTrailingSlash = !path.empty() && path.back() == '/';
  bool addTrailingSlash = false;
  for (const auto& s : segments) {
    if (s == "..") {
      addTrailingSlash = true;
      if (!normalized.empty()) normalized.pop_back();
    } else if (s != ".") {
      addTrailingSlash = false;
      normalized.push_back(s);
    } else {
      addTrailingSlash = true;
    }
  }
  path_ = BuildPath(normalized, leadingSlash, hasTrailingSlash || addTrailingSlash, scheme_.empty());
}

void Uri::Resolve(std::string_view reference) {
  const Uri rel(reference);
  if (!rel.scheme_.empty()) {
    scheme_ = rel.scheme_;
    userInfo_ = rel.userInfo_;
    host_ = rel.host_;
    port_ = rel.port_;
    path_ = rel.path_;
    query_ = rel.query_;
    RemoveDotSegments();
  } else if (!rel.host_.empty()) {
    userInfo_ = rel.userInfo_;
    host_ = rel.host_;
    port_ = rel.port_;
    path_ = rel.path_;
    query_ = rel.query_;
    RemoveDotSegments();
  } else if (rel.path_.empty()) {
    if (!rel.query_.empty()) query_ = rel.query_;
  } else {
    if (rel.path_.front() == '/') {
      path_ = rel.path_;
      RemoveDotSegments();
    } else {
      MergePath(rel.path_);
    }
    query_ = rel.query_;
  }
  fragment_ = rel.fragment_;
}

bool Uri::IsWellKnownPort() const { return port_ == WellKnownPort(scheme_); }

std::string Uri::Authority() const {
  std::string auth;
  if (!userInfo_.empty()) {
    auth += userInfo_;
    auth.push_back('@');
  }
  if (host_.find(':') != std::string::npos) {
    auth += "[" + host_ + "]";
  } else {
    auth += host_;
  }
  if (port_ != 0 && !IsWellKnownPort()) auth += ":" + std::to_string(port_);
  return auth;
}

std::string Uri::ToString() const {
  std::string out;
  if (scheme_.empty()) {
    Encode(path_, "?#", out);
  } else {
    out = scheme_ + ":";
    const std::string auth = Authority();
    if (!auth.empty() || scheme_ == "file") out += "//" + auth;
    if (!path_.empty()) {
      if (!auth.empty() && path_.front() != '/') out.push_back('/');
      Encode(path_, "?#", out);
    } else if (!query_.empty() || !fragment_.empty()) {
      out.push_back('/');
    }
  }
  if (!query_.empty()) out += "?" + query_;
  if (!fragment_.empty()) {
    out.push_back('#');
    Encode(fragment_, "", out);
  }
  return out;
}

}  // namespace renderer
