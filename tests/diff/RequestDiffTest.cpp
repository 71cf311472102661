// The comparison of two request logs: what it reports and what it lets pass, without a
// browser. Each case changes one request of a log and names the words the report must
// hold (none: the logs count as equal).
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <ostream>
#include <string>
#include <vector>

#include "tests/diff/RequestDiff.h"

namespace {

using difftest::LoggedRequest;

// Host is put first, so the caller's first header has index 1. The cases below change headers by
// these positions.
LoggedRequest Request(std::string target, std::vector<difftest::Header> headers, std::string method = "GET") {
  LoggedRequest r;
  r.listener = "https";
  r.protocol = "HTTP/1.1";
  r.method = std::move(method);
  r.target = std::move(target);
  r.headers = {{"Host", "a.github.io:4711"}};
  for (auto& h : headers) r.headers.push_back(std::move(h));
  return r;
}

// Proxy-Authorization is the last header, at index 2. One case edits it there and another removes
// it with pop_back().
LoggedRequest Connect(const std::string& credentials) {
  LoggedRequest r;
  r.listener = "proxy";
  r.protocol = "HTTP/1.1";
  r.method = "CONNECT";
  r.target = "b.github.io:4711";
  r.headers = {{"Host", r.target}, {"Proxy-Connection", "keep-alive"}, {"Proxy-Authorization", credentials}};
  return r;
}

// The Host header stays and no pseudo headers are added, so the comparison gets the host from its
// fallback to "host". Sharing connection 1 makes the log count as one HTTP/2 connection.
LoggedRequest OverHttp2(LoggedRequest r) {
  r.listener = "h2";
  r.protocol = "HTTP/2";
  r.conn = 1;
  return r;
}

// The cases address these requests by position: 0 navigation, 1 Digest login, 2 multipart form, 3
// cross-origin fetch, 4 CONNECT, 5 and 6 HTTP/2. A new request belongs at the end, or the indexes
// in the cases must move with it.
std::vector<LoggedRequest> Log() {
  return {
      Request("/start", {{"Connection", "keep-alive"}, {"Accept-Encoding", "gzip, deflate, br, zstd"}}),
      Request("/digest/page", {{"Authorization", "Digest username=\"u\", realm=\"r\", nonce=\"n1\", uri=\"/digest/page\", "
                                                 "response=\"abc\", qop=auth, nc=00000001, cnonce=\"c1\""}}),
      Request("/form/multipart", {{"Content-Type", "multipart/form-data; boundary=----WebKitFormBoundaryAAAA"}}, "POST"),
      Request("/api/cross?credentials=include", {{"Sec-Fetch-Site", "cross-site"}, {"Cookie", "c_none=n1"}}),
      Connect("Digest username=\"p\", realm=\"x\", nonce=\"n5\", uri=\"b.github.io:4711\", response=\"r\", "
              "nc=00000003, cnonce=\"c5\""),
      OverHttp2(Request("/api/same?credentials=include", {{"cookie", "c_strict=s1"}})),
      OverHttp2(Request("/api/xhr", {{"cookie", "c_strict=s1"}})),
  };
}

// `change` is applied to the engine's copy of the log only. Each text in `reported` is searched
// for on its own, so their order says nothing about the report's.
struct Case {
  const char* name;
  std::function<void(std::vector<LoggedRequest>&)> change;
  std::vector<std::string> reported;  // empty: no difference
};

const Case kCases[] = {
    {"the same log", [](auto&) {}, {}},
    {"another nonce, cnonce and response",
     [](auto& log) {
       // Only the three normalised fields change here. nc stays at 00000001, as a change to it in
       // this header would be reported.
       log[1].headers[1].second = "Digest username=\"u\", realm=\"r\", nonce=\"n2\", uri=\"/digest/page\", "
                                  "response=\"def\", qop=auth, nc=00000001, cnonce=\"c2\"";
     },
     {}},
    {"another boundary, in the header and the body",
     [](auto& log) {
       // Header and body have to change together: the boundary cut from the header is what gets
       // replaced in the body. Both sides then hold "--<boundary>" and a line break.
       log[2].headers[1].second = "multipart/form-data; boundary=----WebKitFormBoundaryBBBB";
       log[2].body = "------WebKitFormBoundaryBBBB\r\n";
     },
     {}},
    {"another nonce count",
     [](auto& log) {
       // The counterpart to the proxy case further down: the count in Authorization is compared,
       // the one in Proxy-Authorization is replaced.
       log[1].headers[1].second = "Digest username=\"u\", realm=\"r\", nonce=\"n1\", uri=\"/digest/page\", "
                                  "response=\"abc\", qop=auth, nc=00000002, cnonce=\"c1\"";
     },
     {"Digest login", "header \"Authorization\"", "nc=00000002"}},
    {"another value",
     [](auto& log) { log[3].headers[1].second = "same-site"; },
     {"cross-origin fetch(), credentials include", "header \"Sec-Fetch-Site\"", "\"Sec-Fetch-Site: same-site\""}},
    {"another cookie",
     [](auto& log) { log[3].headers[2].second = "c_none=n1; c_strict=s1"; },
     {"header \"Cookie\"", "c_strict=s1"}},
    {"a header more",
     [](auto& log) { log[0].headers.emplace_back("Authorization", "Basic ZGlmZg=="); },
     {"kind \"navigation\"", "header \"Authorization\" only from the engine"}},
    {"a header less",
     [](auto& log) { log[0].headers.pop_back(); },
     {"header \"Accept-Encoding\" only from the browser alone"}},
    {"two headers swapped",
     [](auto& log) { std::swap(log[0].headers[1], log[0].headers[2]); },
     {"in another place"}},
    {"a request twice",
     [](auto& log) { log.push_back(log[1]); },
     {"Digest login", "came 1 time(s) from the browser alone, 2 from the engine"}},
    {"a request missing",
     [](auto& log) { log.erase(log.begin() + 3); },
     {"came 1 time(s) from the browser alone, 0 from the engine"}},
    {"a request for a host of the browser's own services",
     [](auto& log) {
       // The copy keeps the path of a known request, so it is the changed Host alone that gets it
       // left out; with the old one it would be reported as a second navigation.
       log.push_back(log[0]);
       log.back().headers[0].second = "clients2.google.com";
     },
     {}},
    {"a request on an HTTP/2 connection of its own",
     [](auto& log) { log[6].conn = 2; },
     {"HTTP/2 connections: the browser alone sent its requests on 1, the engine on 2"}},
    {"another HTTP/2 connection for all",
     [](auto& log) { log[5].conn = log[6].conn = 7; },
     {}},
    {"a page icon more", [](auto& log) { log.push_back(Request("/favicon.ico", {})); }, {}},
    {"another nonce count to the proxy",
     [](auto& log) { log[4].headers[2].second = std::regex_replace(log[4].headers[2].second, std::regex("nc=00000003"), "nc=00000009"); },
     {}},
    {"one more CONNECT of the same form", [](auto& log) { log.push_back(log[4]); }, {}},
    {"a CONNECT of another form",
     [](auto& log) {
       // Without its credentials the copy no longer equals the stored CONNECT, so it is kept as a
       // second form and the counts are 1 and 2. The unchanged copy in the case before is dropped
       // instead.
       log.push_back(log[4]);
       log.back().headers.pop_back();
     },
     {"proxy asking Digest", "CONNECT b.github.io:4711 to the proxy came 1 time(s) from the browser alone, 2 from the engine"}},
    {"another method",
     [](auto& log) { log[2].method = "GET"; },
     {"POST https://a.github.io:4711/form/multipart", "GET https://a.github.io:4711/form/multipart"}},
    {"another body",
     [](auto& log) { log[2].body = "x"; },
     {"multipart form POST", "body:"}},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name when a
// test fails; without it the struct would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RequestDiff : public ::testing::TestWithParam<Case> {};

TEST_P(RequestDiff, ReportsWhatDiffersAndNothingElse) {
  std::vector<LoggedRequest> alone = Log();
  // Request() sets no body, so it is given here, before the copy, to be the same on both sides
  // until a case changes it.
  alone[2].body = "------WebKitFormBoundaryAAAA\r\n";
  std::vector<LoggedRequest> engine = alone;
  GetParam().change(engine);
  // The first host is the main site's, and both must be listed: the CONNECT is for b.github.io and
  // would otherwise be left out, which would make its cases meaningless. The name "engine" is part
  // of the texts the cases expect.
  const std::string report = difftest::CompareLogs(alone, engine, "engine", {"a.github.io", "b.github.io"});
  // An empty `reported` demands an empty report. With expected words, further lines in the report
  // don't fail the test.
  if (GetParam().reported.empty()) {
    EXPECT_EQ(report, "");
  }
  for (const std::string& words : GetParam().reported)
    EXPECT_NE(report.find(words), std::string::npos) << "no \"" << words << "\" in:\n" << report;
}

// The case names hold spaces and commas, which GoogleTest doesn't accept in test names, so the
// index is used. Inserting a case renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, RequestDiff, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

}  // namespace
