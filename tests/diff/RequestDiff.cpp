/*
 * Compares two request logs and returns the differences as text, empty when there are none.
 * CompareLogs() drops requests for foreign hosts and page icons, normalises the rest and groups
 * them under a key of listener, method, address and protocol. Within a group the n-th request of
 * one log is held against the n-th of the other: HeaderDifferences() aligns their headers, and the
 * bodies are compared as strings. KindOf() supplies the words that tell a reader which test step a
 * difference belongs to. The functions keep no state between calls.
 */
#include "tests/diff/RequestDiff.h"

#include <algorithm>
#include <map>
#include <regex>
#include <set>

namespace difftest {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// `name` must be given in lower case, as only the list's names are lowered. The result points into
// `headers`, so it lives no longer than that list, and is null when the name is absent.
const std::string* Find(const std::vector<Header>& headers, const std::string& name) {
  for (const auto& [n, v] : headers)
    if (Lower(n) == name) return &v;
  return nullptr;
}

// host:port the request was for.
std::string Authority(const LoggedRequest& r) {
  if (r.listener == "proxy") {
    if (const auto sep = r.target.find("://"); sep != std::string::npos)
      return r.target.substr(sep + 3, r.target.find('/', sep + 3) - sep - 3);
    return r.target;
  }
  if (const std::string* a = Find(r.pseudo, ":authority")) return *a;
  if (const std::string* h = Find(r.headers, "host")) return *h;
  return {};
}

// Without a colon rfind() gives npos, and substr() then returns the whole text.
std::string HostOf(const std::string& authority) { return authority.substr(0, authority.rfind(':')); }

std::string Path(const std::string& target) {
  if (const auto sep = target.find("://"); sep != std::string::npos) {
    const auto slash = target.find('/', sep + 3);
    return slash == std::string::npos ? "/" : target.substr(slash);
  }
  return target;
}

// "GET https://b.github.io:4711/api/cross?credentials=include (HTTP/2)"; the proxy's
// requests as it got them.
std::string Describe(const LoggedRequest& r) {
  if (r.listener == "proxy") return r.method + " " + r.target + " to the proxy";
  const std::string scheme = r.listener == "http" ? "http://" : "https://";
  return r.method + " " + scheme + Authority(r) + r.target + " (" + r.protocol + ")";
}

// Takes a zero-based index: 0 gives "first", 5 gives "6th".
std::string Ordinal(std::size_t i) {
  static const char* kWords[] = {"first", "second", "third", "fourth", "fifth"};
  return i < 5 ? kWords[i] : std::to_string(i + 1) + "th";
}

std::string Line(const Header& h) { return h.first + ": " + h.second; }

// Replaces the value of field `name` of a Digest header ("nonce", "cnonce", "response").
std::string ReplaceField(const std::string& value, const std::string& name) {
  static const std::string quoted = "=\"[^\"]*\"";
  // The name must follow the start, a space or a comma; otherwise "nonce" would also match inside
  // "cnonce". $1 puts that separator back, so ` nonce="n1"` becomes ` nonce="<nonce>"`.
  return std::regex_replace(value, std::regex("(^|[ ,])" + name + quoted), "$1" + name + "=\"<" + name + ">\"");
}

// The differences of two header lists, each naming the header.
std::vector<std::string> HeaderDifferences(const std::vector<Header>& a, const std::vector<Header>& b,
                                           const std::string& engineName) {
  // Longest common subsequence of the lines: what is left over on each side differs.
  const std::size_t n = a.size(), m = b.size();
  // lcs[i][j] is the length of the longest common subsequence of a from i on and b from j on. The
  // extra row and column of zeros stand for an exhausted list, and filling from the end lets the
  // walk below go forwards.
  std::vector<std::vector<int>> lcs(n + 1, std::vector<int>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
  std::vector<std::size_t> onlyA, onlyB;
  // Walks both lists in step and skips whichever line costs no common length; on a tie a's line
  // goes first. For a = H, X, Y and b = H, Y, X, H matches, the tie puts X in onlyA, Y matches,
  // and b's X is left for onlyB. The `j >= m` test must stay first, as it keeps j + 1 inside the
  // table.
  for (std::size_t i = 0, j = 0; i < n || j < m;) {
    if (i < n && j < m && a[i] == b[j]) {
      ++i, ++j;
    } else if (j >= m || (i < n && lcs[i + 1][j] >= lcs[i][j + 1])) {
      onlyA.push_back(i++);
    } else {
      onlyB.push_back(j++);
    }
  }
  std::vector<std::string> out;
  // Each leftover of b is paired at most once, so repeated header names are matched one to one and
  // the surplus is reported as present on one side only.
  std::vector<bool> usedB(onlyB.size(), false);
  for (std::size_t ia : onlyA) {
    const std::string name = Lower(a[ia].first);
    bool paired = false;
    for (std::size_t k = 0; k < onlyB.size() && !paired; ++k) {
      const Header& hb = b[onlyB[k]];
      // Names are paired without regard to case, but the lines themselves are compared exactly.
      // "Cookie" against "cookie" is thus one changed header, not one missing and one added.
      if (usedB[k] || Lower(hb.first) != name) continue;
      usedB[k] = paired = true;
      // Equal lines that the alignment still left over have only moved. In the H, X, Y example X
      // is reported as header 2 on one side and header 3 on the other.
      if (hb == a[ia]) {
        out.push_back("header \"" + a[ia].first + "\" in another place: header " + std::to_string(ia + 1) +
                      " from the browser alone, " + std::to_string(onlyB[k] + 1) + " from the " + engineName);
      } else {
        out.push_back("header \"" + a[ia].first + "\": the browser alone sent \"" + Line(a[ia]) + "\", the " +
                      engineName + " \"" + Line(hb) + "\"");
      }
    }
    if (!paired) out.push_back("header \"" + a[ia].first + "\" only from the browser alone: \"" + Line(a[ia]) + "\"");
  }
  for (std::size_t k = 0; k < onlyB.size(); ++k)
    if (!usedB[k]) out.push_back("header \"" + b[onlyB[k]].first + "\" only from the " + engineName + ": \"" +
                                 Line(b[onlyB[k]]) + "\"");
  return out;
}

std::string AllHeaders(const LoggedRequest& r) {
  std::string out;
  for (const Header& h : r.headers) out += "\n        " + Line(h);
  return out;
}

}  // namespace

// `mainHost` must come without a port, because HostOf() strips it from the request's side. Exact
// comparisons include the query, so "/landed" without its "?via=" falls through to "other
// request".
std::string KindOf(const LoggedRequest& r, const std::string& mainHost) {
  if (r.listener == "proxy") return "proxy asking Digest";
  const std::string path = Path(r.target);
  const bool main = HostOf(Authority(r)) == mainHost;
  const auto under = [&](const char* prefix) { return path.rfind(prefix, 0) == 0; };
  if (path == "/setup") return "navigation to the other site (its SameSite cookies set)";
  if (path == "/start") return "navigation";
  if (under("/basic/")) return main ? "Basic login" : "refused login (a host not the account's)";
  if (under("/digest/")) return "Digest login";
  if (under("/frame")) return "frame of another origin";
  // 22 is the length of "/api/same?credentials=" and 23 that of the cross-origin prefix below;
  // they must change with the prefixes. What is left is the credentials mode, such as "include".
  if (under("/api/same?credentials=")) return "same-origin fetch(), credentials " + path.substr(22);
  if (under("/api/cross?credentials=")) return "cross-origin fetch(), credentials " + path.substr(23);
  if (path == "/api/xhr") return "XHR";
  if (path == "/form/post") return "form POST";
  if (path == "/form/multipart") return "multipart form POST";
  if (path == "/r302" || path == "/landed?via=302") return "302 redirect";
  if (path == "/r307" || path == "/landed?via=307") return "307 redirect";
  if (under("/noref")) return "no-referrer page";
  if (path == "/landing" || path == "/api/after") return "click to the other site (SameSite Strict and Lax cookies)";
  if (path == "/plain" || path == "/api/plain") return "plain-HTTP host that is not loopback";
  if (path == "/report.csv") return "captured CSV document";
  return "other request (" + path + ")";
}

LoggedRequest Normalised(LoggedRequest r) {
  for (auto& [name, value] : r.headers) {
    const std::string n = Lower(name);
    if ((n == "authorization" || n == "proxy-authorization") && value.rfind("Digest ", 0) == 0) {
      for (const char* field : {"nonce", "cnonce", "response"}) value = ReplaceField(value, field);
      // nc is written without quotes, so ReplaceField() can't match it. In a plain Authorization
      // header the count is kept, and a different one is reported.
      if (n == "proxy-authorization") value = std::regex_replace(value, std::regex("(^|[ ,])nc=[0-9a-f]+"), "$1nc=<nc>");
    }
    if (n == "content-type" && value.rfind("multipart/form-data", 0) == 0) {
      const auto at = value.find("boundary=");
      if (at == std::string::npos) continue;
      // The body puts two dashes in front of the boundary, so "------WebKitFormBoundaryAAAA" with
      // the boundary "----WebKitFormBoundaryAAAA" becomes "--<boundary>".
      const std::string boundary = value.substr(at + 9);
      value = value.substr(0, at + 9) + "<boundary>";
      for (std::size_t pos = 0; (pos = r.body.find(boundary, pos)) != std::string::npos;)
        r.body.replace(pos, boundary.size(), "<boundary>");
    }
  }
  return r;
}

std::vector<std::string> OtherHosts(const std::vector<LoggedRequest>& log, const std::vector<std::string>& ownHosts) {
  std::vector<std::string> out;
  for (const LoggedRequest& r : log) {
    const std::string host = HostOf(Authority(r));
    if (std::find(ownHosts.begin(), ownHosts.end(), host) == ownHosts.end() &&
        std::find(out.begin(), out.end(), host) == out.end())
      out.push_back(host);
  }
  return out;
}

std::string CompareLogs(const std::vector<LoggedRequest>& alone, const std::vector<LoggedRequest>& engine,
                        const std::string& engineName, const std::vector<std::string>& ownHosts) {
  // `ownHosts` must not be empty, since front() of an empty vector is undefined.
  const std::string& mainHost = ownHosts.front();
  // By request, in the order each came; the keys in the order they first came.
  std::vector<std::string> keys;
  // The map sorts its keys, so `keys` holds the order for the report: first the requests of the
  // browser alone, then those only the engine sent.
  std::map<std::string, std::pair<std::vector<LoggedRequest>, std::vector<LoggedRequest>>> byKey;
  const auto add = [&](const LoggedRequest& r, bool fromAlone) {
    if (std::find(ownHosts.begin(), ownHosts.end(), HostOf(Authority(r))) == ownHosts.end()) return;
    if (Path(r.target) == "/favicon.ico") return;
    const std::string key = r.listener + " " + Describe(r);
    auto [it, fresh] = byKey.try_emplace(key);
    if (fresh) keys.push_back(key);
    auto& list = fromAlone ? it->second.first : it->second.second;
    LoggedRequest n = Normalised(r);
    const auto same = [&](const LoggedRequest& o) { return o.headers == n.headers && o.body == n.body; };
    // Has to come after normalising, or each CONNECT with a fresh nonce would look like a new
    // form. A repeat is dropped only when its own list holds an equal one, so no key is left with
    // two empty lists.
    if (r.method == "CONNECT" && std::any_of(list.begin(), list.end(), same)) return;
    list.push_back(std::move(n));
  };
  for (const LoggedRequest& r : alone) add(r, true);
  for (const LoggedRequest& r : engine) add(r, false);

  std::string out;
  // Over HTTP/2 the browser keeps one connection per site and credentials mode and sends
  // every request of them on it.
  std::set<int> connections[2];
  // Only how many distinct connection numbers occur matters: all requests on connection 7 equal
  // all on connection 1. Requests that `add` left out don't count.
  for (const auto& [key, lists] : byKey) {
    for (const LoggedRequest& r : lists.first)
      if (r.listener == "h2") connections[0].insert(r.conn);
    for (const LoggedRequest& r : lists.second)
      if (r.listener == "h2") connections[1].insert(r.conn);
  }
  if (connections[0].size() != connections[1].size())
    out += "HTTP/2 connections: the browser alone sent its requests on " + std::to_string(connections[0].size()) +
           ", the " + engineName + " on " + std::to_string(connections[1].size()) + "\n";
  for (const std::string& key : keys) {
    const auto& [a, b] = byKey[key];
    // Each key was made for a request that was then stored, so when a is empty b has a front.
    const LoggedRequest& first = a.empty() ? b.front() : a.front();
    const std::string kind = KindOf(first, mainHost);
    if (a.size() != b.size()) {
      out += "kind \"" + kind + "\": " + Describe(first) + " came " + std::to_string(a.size()) +
             " time(s) from the browser alone, " + std::to_string(b.size()) + " from the " + engineName + "\n";
      const auto& more = a.size() > b.size() ? a : b;
      // The surplus is taken by position: with 1 against 2, the second request of the longer list
      // is printed with all its headers. The pairs both sides have are still compared below.
      for (std::size_t i = std::min(a.size(), b.size()); i < more.size(); ++i)
        out += "    the " + Ordinal(i) + " of them, only from the " +
               (a.size() > b.size() ? std::string("browser alone") : engineName) + ":" + AllHeaders(more[i]) + "\n";
    }
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      std::vector<std::string> lines = HeaderDifferences(a[i].headers, b[i].headers, engineName);
      for (std::string& l : HeaderDifferences(a[i].pseudo, b[i].pseudo, engineName)) lines.push_back("pseudo-" + l);
      if (a[i].body != b[i].body)
        lines.push_back("body: the browser alone sent \"" + a[i].body + "\", the " + engineName + " \"" + b[i].body + "\"");
      for (const std::string& l : lines)
        out += "kind \"" + kind + "\": " + Describe(first) + " (the " + Ordinal(i) + "): " + l + "\n";
    }
  }
  return out;
}

}  // namespace difftest
