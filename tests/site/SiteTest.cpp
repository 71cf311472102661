// The test site's generic pages, its hit log and the zembo-testsite program, fetched
// with libcurl.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <zip.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "tests/site/CurlClient.h"
#include "tests/site/Process.h"
#include "tests/site/TestSite.h"
#include "tests/support/TempDir.h"

namespace testsite {
namespace {

using namespace std::chrono_literals;

// GoogleTest builds a new fixture for each test, so the hit log, the challenge count and the
// client's state start fresh every time. The exact counts expected below depend on that.
class SiteTest : public ::testing::Test {
 protected:
  // The port is known only once start() has returned, so no URL may be built before this. If the
  // site cannot listen, start() throws and the test fails here.
  void SetUp() override { site_.start(); }

  // The path is appended to the base URL as it is, so it must begin with a slash and any special
  // characters in its query must already be percent-encoded.
  Fetched get(const std::string& path, const FetchOptions& o = {}) { return client_.fetch(site_.url(path), o); }

  // Declared before the client so that it is destroyed after it: the client is gone by the time
  // the destructor stops the server.
  TestSite site_;
  CurlClient client_;
};

// ---- every generic page ----

struct EndpointCase {
  // Also picks the comparison: a path that begins with /csv16 has its expected text taken as three
  // raw bytes.
  const char* path;
  long status;
  const char* contentType;  // prefix; "" for none
  const char* contains;     // in the body; "" for an empty body
  // A case that sets this must set headerContains too, because the loop hands that pointer
  // straight to find().
  const char* header = nullptr;
  const char* headerContains = nullptr;
  const char* absent = nullptr;  // must not be in the body
};

// "{port}" in a case stands for the site's port.
std::string WithPort(std::string text, int port) {
  // The 6 is the length of "{port}". The number put in has no brace, so each pass removes one
  // placeholder and the loop ends. With port 4711, "//localhost:{port}/x" becomes
  // "//localhost:4711/x".
  for (size_t pos; (pos = text.find("{port}")) != std::string::npos;) text.replace(pos, 6, std::to_string(port));
  return text;
}

// One table drives all the checks, and a new page needs only a row. A row holds a single expected
// substring, which is why /input appears twice. Rows that use only the last field pass nullptr for
// the two header fields to reach it.
TEST_F(SiteTest, EveryGenericEndpointAnswersWithItsShape) {
  const EndpointCase cases[] = {
      {"/", 200, "text/html", "/table/"},
      {"/echo?x=1", 200, "application/json", "\"x=1\""},
      {"/slow?ms=10", 200, "text/html", "Answered after 10 ms"},
      {"/slow?ms=1&type=png", 200, "image/png", "PNG"},
      {"/slow?ms=1&type=json", 200, "application/json", "{\"slow\":1}"},
      {"/xhr-slow?ms=5", 200, "text/html", "'/slow?type=json&ms=5'"},
      {"/slow-image?ms=5", 200, "text/html", "src=\"/slow?type=png&amp;ms=5\""},
      {"/status?code=503", 503, "text/html", "503 Service Unavailable"},
      {"/status?code=500&empty=1", 500, "", ""},
      {"/status-image?code=500&empty=1", 200, "text/html", "src=\"/status?code=500&amp;empty=1\""},
      {"/redirect", 302, "text/html", "/echo", "Location", "/echo"},
      {"/redirect?to=/csv&code=301", 301, "text/html", "/csv", "Location", "/csv"},
      {"/redirect?loop=1", 302, "text/html", "loop", "Location", "/redirect?loop=1"},
      {"/redirect?to=//elsewhere.invalid/", 400, "text/html", "path on this site"},
      {"/basic", 401, "text/html", "Authorization required", "WWW-Authenticate", "Basic realm=\"Zembo test\""},
      {"/csv", 200, "text/csv", "2024-01-02,20,2,25.00,\"comma, and \"\"quotes\"\"\"\r\n"},
      {"/csv?sep=tab", 200, "text/csv", "2024-01-01\t10\t1\t12.50\tplain\r\n"},
      {"/csv?attach=1", 200, "text/csv", "Date,", "Content-Disposition", "attachment; filename=\"stats.csv\""},
      {"/csv?body=a%3Bb%0A1%3B2", 200, "text/csv", "a;b\n1;2"},
      {"/csv16le?attach=1", 200, "text/csv; charset=utf-16le", "D\0a", "Content-Disposition", "attachment"},
      {"/zip2", 200, "application/zip", "first.csv"},
      {"/json", 200, "application/json", "{\"a\":1,\"b\":\"two\"}"},
      {"/json?status=204", 204, "", ""},
      {"/json?status=500&body=%7B%7D", 500, "application/json", "{}"},
      {"/attach", 200, "application/json", "attachment", "Content-Disposition", "attachment; filename=\"data.json\""},
      {"/popup", 200, "text/html", "href=\"/popup-target?via=link\" target=\"_blank\"", nullptr, nullptr, "via=auto"},
      {"/popup?auto=1", 200, "text/html", "window.open('/popup-target?via=auto')"},
      {"/popup-target?via=open", 200, "text/html", "Pop-up target"},
      {"/dialogs?onload=confirm", 200, "text/html", "runDialog('confirm')"},
      {"/dialogs?onload=x')%3Balert(1)//", 200, "text/html", "runDialog(kind)", nullptr, nullptr, "alert(1)"},
      {"/cookies", 200, "text/html", "document.cookie", "Set-Cookie", "zb_session=s1"},
      {"/input", 200, "text/html", "src=\"//localhost:{port}/input-frame?name=cross\""},
      {"/input", 200, "text/html", "<button id=\"below\""},
      {"/input-frame?name=cross", 200, "text/html", "var frame = 'cross'"},
      {"/input-frame?name=a'b", 200, "text/html", "var frame = 'frame'"},
      {"/report?a=1", 204, "", ""},
      {"/no-such-page", 404, "text/html", "Not found"},
  };
  for (const EndpointCase& c : cases) {
    // Names the row in any failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.path);
    Fetched f = get(c.path);
    // Stops the whole test: after a failed transfer the status, headers and body say nothing about
    // the page.
    ASSERT_EQ(f.code, CURLE_OK);
    EXPECT_EQ(f.status, c.status);
    if (*c.contentType) {
      // rfind with position 0 is a prefix test, so "text/html" also accepts a type followed by a
      // charset.
      EXPECT_EQ(f.header("Content-Type").rfind(c.contentType, 0), 0u) << f.header("Content-Type");
    }
    // The UTF-16 case names bytes with a NUL inside: compare those bytes.
    const std::string want = std::string(c.path).rfind("/csv16", 0) == 0 ? std::string(c.contains, 3)
                                                                         : WithPort(c.contains, site_.port());
    // Needs its own branch because find("") succeeds on every body. For the UTF-16 row, want holds
    // the bytes 44 00 61, the start of "Date" in little-endian order; built from the bare pointer
    // it would end at the NUL.
    if (want.empty()) {
      EXPECT_EQ(f.body, "");
    } else {
      EXPECT_NE(f.body.find(want), std::string::npos) << f.body;
    }
    if (c.header) {
      EXPECT_NE(f.header(c.header).find(c.headerContains), std::string::npos) << f.header(c.header);
    }
    if (c.absent) {
      EXPECT_EQ(f.body.find(c.absent), std::string::npos);
    }
    // Checked for error statuses and empty answers as well, because a cached answer would never
    // reach the hit log.
    EXPECT_EQ(f.header("Cache-Control"), "no-store");
  }
}

// Pages may link by path or by "//host:port", which take the scheme of the page. An absolute URL
// would show up as one of the two scheme strings.
TEST_F(SiteTest, PagesReferenceNothingOutsideTheSite) {
  for (const char* path : {"/", "/xhr-slow", "/slow-image", "/status-image", "/popup", "/dialogs", "/cookies",
                           "/input", "/input-frame", "/table/login", "/csvshop/login", "/formshop/login",
                           "/frameshop/login", "/frameshop/loginbox", "/keyapi/"}) {
    SCOPED_TRACE(path);
    Fetched f = get(path);
    // "https:" does not contain "http:", so each scheme needs its own search.
    EXPECT_EQ(f.body.find("http:"), std::string::npos);
    EXPECT_EQ(f.body.find("https:"), std::string::npos);
  }
}

// Uses a method, a header and a body that libcurl would not send by itself, so the values can only
// come from this request.
TEST_F(SiteTest, EchoReturnsMethodQueryHeadersAndBody) {
  FetchOptions o;
  o.method = "PUT";
  // The line break has to be escaped in the JSON answer, or the parse below throws.
  o.body = "line one\nline two";
  o.headers = {"X-Test: yes", "Content-Type: text/plain"};
  Fetched f = get("/echo?a=1&b=%20", o);
  ASSERT_EQ(f.status, 200);
  nlohmann::json j = nlohmann::json::parse(f.body);
  EXPECT_EQ(j["method"], "PUT");
  EXPECT_EQ(j["path"], "/echo");
  // The query comes back as sent: %20 is not turned into a space.
  EXPECT_EQ(j["query"], "a=1&b=%20");
  EXPECT_EQ(j["headers"]["X-Test"], "yes");
  EXPECT_EQ(j["body"], "line one\nline two");
}

// The challenge count must rise with every 401, including the one that always=1 gives to the right
// credentials.
TEST_F(SiteTest, BasicCountsChallengesAndAcceptsOnlyItsCredentials) {
  struct Case {
    const char* path;
    const char* userPassword;
    long status;
  } cases[] = {
      {"/basic", "", 401},
      {"/basic", "basicuser:wrong", 401},
      {"/basic", "apidemo:api-pass-1", 401},
      {"/basic", "basicuser:basicpass", 200},
      {"/basic?always=1", "basicuser:basicpass", 401},
  };
  // Compared after each request, so a miscount shows up at the row that caused it. Over the five
  // rows the expected values are 1, 2, 3, 3 and 4.
  int challenges = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.userPassword);
    FetchOptions o;
    o.userPassword = c.userPassword;
    Fetched f = get(c.path, o);
    EXPECT_EQ(f.status, c.status);
    if (c.status == 401) ++challenges;
    EXPECT_EQ(site_.basicChallenges(), challenges);
  }
}

TEST_F(SiteTest, RedirectIsFollowedToTheFinalPage) {
  FetchOptions o;
  o.follow = true;
  // The target's own query is percent-encoded so that it stays inside the "to" value:
  // "/csv%3Fsep%3Dtab" decodes to "/csv?sep=tab".
  Fetched f = get("/redirect?to=/csv%3Fsep%3Dtab", o);
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.url, site_.url("/csv?sep=tab"));
  EXPECT_NE(f.body.find("2024-01-01\t10"), std::string::npos);
  // One hit for the redirect and one for its target.
  EXPECT_EQ(site_.hits().size(), 2u);
}

// Decodes UTF-16 (no BOM handling) to UTF-8; lone surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::string& bytes, bool bigEndian) {
  std::string out;
  // Reads the two bytes at i, so the caller must make sure that i + 1 is in range. The casts keep
  // bytes of 0x80 and above from turning negative. Little-endian AC 20 gives 0x20AC.
  auto unit = [&](size_t i) {
    unsigned char a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  // Appends one code point in one to four bytes: U+00E9 gives C3 A9, U+20AC gives E2 82 AC and
  // U+1F600 gives F0 9F 98 80.
  auto put = [&](uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  // The bound leaves out a last single byte, which the odd=1 case relies on.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t u = unit(i);
    // A high surrogate is joined only with a low one right after it. The size check comes first
    // because unit(i + 2) reads up to byte i + 3.
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) < 0xE000) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      put(0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00));
      // Together with the loop's own step this passes all four bytes of the pair.
      i += 2;
    } else {
      // Only the unpaired unit is replaced; the unit after it is decoded on its own in the next
      // pass.
      put(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
    }
  }
  return out;
}

// The text has characters of two, three and four UTF-8 bytes, so the last one needs a surrogate
// pair in UTF-16. The lone=1 case adds a row whose unpaired surrogate decodes to EF BF BD.
TEST_F(SiteTest, Utf16CsvHasItsByteOrderAndTheUtf8Text) {
  const std::string text =
      "Date,Name,Amount\r\n2024-01-01,Caf\xC3\xA9,1.50\r\n2024-01-02,\xE2\x82\xAC sign,2.50\r\n"
      "2024-01-03,Smile \xF0\x9F\x98\x80,3.50\r\n";
  struct Case {
    const char* path;
    bool bigEndian;
    const char* bom;  // first two bytes, or "" for none
    std::string decoded;
    bool oddSize;
  } cases[] = {
      {"/csv16le", false, "\xFF\xFE", text, false},
      {"/csv16be", true, "\xFE\xFF", text, false},
      {"/csv16le?bom=0", false, "", text, false},
      {"/csv16be?odd=1", true, "\xFE\xFF", text, true},
      {"/csv16le?lone=1", false, "\xFF\xFE", text + "2024-01-04,Lone \xEF\xBF\xBD,4.50\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Fetched f = get(c.path);
    ASSERT_EQ(f.status, 200);
    EXPECT_EQ(f.body.size() % 2 == 1, c.oddSize);
    const size_t bomSize = std::string(c.bom).size();
    // For bom=0 this compares two empty strings. The decode below does the real check there, as a
    // byte order mark left in would come out as an extra U+FEFF.
    EXPECT_EQ(f.body.substr(0, bomSize), c.bom);
    EXPECT_EQ(Utf16ToUtf8(f.body.substr(bomSize), c.bigEndian), c.decoded);
  }
}

TEST_F(SiteTest, GzipCsvDecodesToThePlainCsv) {
  const std::string plain = get("/csv").body;
  FetchOptions o;
  // Makes the client unpack the body. The last fetch of this test leaves it off and so sees the
  // compressed bytes.
  o.decode = true;
  Fetched f = get("/csv?gzip=1", o);
  EXPECT_EQ(f.header("Content-Encoding"), "gzip");
  EXPECT_EQ(f.body, plain);
  EXPECT_NE(get("/csv?gzip=1").body, plain);  // on the wire it is compressed
}

TEST_F(SiteTest, Zip2HoldsTwoCsvEntries) {
  Fetched f = get("/zip2");
  ASSERT_EQ(f.status, 200);
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves the buffer with the caller: libzip neither copies nor frees it, so f.body must
  // live until the archive is discarded.
  zip_source_t* src = zip_source_buffer_create(f.body.data(), f.body.size(), 0, &err);
  ASSERT_NE(src, nullptr);
  // On success the archive owns the source, which is therefore not freed separately.
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  ASSERT_NE(za, nullptr) << zip_error_strerror(&err);
  ASSERT_EQ(zip_get_num_entries(za, 0), 2);
  EXPECT_STREQ(zip_get_name(za, 0, 0), "first.csv");
  EXPECT_STREQ(zip_get_name(za, 1, 0), "second.csv");
  zip_file_t* file = zip_fopen_index(za, 1, 0);
  ASSERT_NE(file, nullptr);
  char buf[256];
  // The entry is 26 bytes long, so one read into this buffer takes all of it.
  zip_int64_t n = zip_fread(file, buf, sizeof buf);
  zip_fclose(file);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "Date,Sales\r\n2024-01-01,2\r\n");
  // Closes the archive without trying to write it back.
  zip_discard(za);
  zip_error_fini(&err);
}

TEST_F(SiteTest, CookiesSetsSessionPersistentAndHttpOnlyCookies) {
  Fetched f = get("/cookies");
  // Each cookie comes in its own Set-Cookie header, so all() is needed to see the three of them.
  std::vector<std::string> set = f.all("Set-Cookie");
  ASSERT_EQ(set.size(), 3u);
  // Prefixes include the "=" so that one name cannot match a longer one. An absent cookie gives an
  // empty string.
  auto find = [&](const std::string& prefix) {
    for (const std::string& s : set)
      if (s.rfind(prefix, 0) == 0) return s;
    return std::string();
  };
  // Without Max-Age a browser keeps the cookie only for its session; the persistent one below gets
  // 86400 seconds, one day.
  EXPECT_EQ(find("zb_session=").find("Max-Age"), std::string::npos);
  EXPECT_EQ(find("zb_session=").find("HttpOnly"), std::string::npos);
  EXPECT_NE(find("zb_persist=").find("Max-Age=86400"), std::string::npos);
  EXPECT_NE(find("zb_httponly=").find("HttpOnly"), std::string::npos);
  // Asks again through the same client. libcurl runs no script, so all three pairs, the HttpOnly
  // one included, must be in the page text itself.
  Fetched again = get("/cookies");
  for (const char* c : {"zb_session=s1", "zb_persist=p1", "zb_httponly=h1"})
    EXPECT_NE(again.body.find(c), std::string::npos) << c;
}

// ---- hit log ----

TEST_F(SiteTest, HitLogRecordsRequestLineHeadersAndAuthorization) {
  FetchOptions o;
  o.headers = {"Accept: text/csv", "Referer: http://127.0.0.1/from", "User-Agent: ZemboTest/1.0"};
  o.userPassword = "someone:secret";
  get("/echo?q=1&r=%2F", o);
  get("/csv");

  // A copy, so the later requests and clearHits() do not change it.
  std::vector<Hit> hits = site_.hits();
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].requestLine(), "GET /echo?q=1&r=%2F HTTP/1.1");
  EXPECT_EQ(hits[0].accept, "text/csv");
  EXPECT_EQ(hits[0].referer, "http://127.0.0.1/from");
  EXPECT_EQ(hits[0].userAgent, "ZemboTest/1.0");
  EXPECT_EQ(hits[0].host, "127.0.0.1:" + std::to_string(site_.port()));
  // The log tells only whether the header was there, not what it held.
  EXPECT_TRUE(hits[0].authorization);
  EXPECT_FALSE(hits[1].authorization);
  EXPECT_EQ(site_.hitsUnder("/csv").size(), 1u);
  // The hit is already logged, so a zero wait is enough: the log is searched before any waiting.
  // The next line has to use up its whole 10 ms.
  EXPECT_TRUE(site_.waitForHit([](const Hit& h) { return h.path == "/csv"; }, 0ms));
  EXPECT_FALSE(site_.waitForHit([](const Hit& h) { return h.path == "/never"; }, 10ms));

  // The program's view of the log: JSON, and not logged itself.
  nlohmann::json j = nlohmann::json::parse(get("/_hits").body);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["requestLine"], "GET /echo?q=1&r=%2F HTTP/1.1");
  EXPECT_EQ(j[0]["authorization"], true);
  // Still two, because /_hits is answered before the logging step.
  EXPECT_EQ(site_.hits().size(), 2u);

  site_.clearHits();
  EXPECT_TRUE(site_.hits().empty());
  get("/echo");
  EXPECT_EQ(site_.hits().size(), 1u);
}

TEST_F(SiteTest, SecondOriginIsTheSameServer) {
  Fetched f = client_.fetch(site_.otherOriginUrl() + "/input");
  ASSERT_EQ(f.status, 200);
  // Seen from localhost, the other origin is 127.0.0.1.
  EXPECT_NE(f.body.find("src=\"//127.0.0.1:" + std::to_string(site_.port()) + "/input-frame?name=cross\""),
            std::string::npos);
  EXPECT_EQ(site_.hits().at(0).host, "localhost:" + std::to_string(site_.port()));
}

// Shows that stop() does not have to sit out a page that would take ten minutes.
TEST_F(SiteTest, SlowPageEndsWhenTheSiteStops) {
  Fetched slow;
  std::thread t([&] {
    // The thread has a client of its own and does not share client_ with the test's thread.
    CurlClient c;
    slow = c.fetch(site_.url("/slow?ms=600000"));
  });
  // Not an ASSERT: the thread must be joined either way, and the stop ends its fetch.
  EXPECT_TRUE(site_.waitForHit([](const Hit& h) { return h.path == "/slow"; }, 10s));
  // By now the request is in the log, so the stop meets it under way rather than before it
  // arrived.
  site_.stop();
  // Must come before slow is read: until the join the other thread may still be writing it.
  t.join();
  // The page gave up its wait; whatever reached the client, it is not a late page.
  EXPECT_EQ(slow.body.find("Answered after 600000 ms"), std::string::npos);
}

// ---- the program ----

TEST(TestSiteProgram, PrintsItsAddressesAndServesUntilTerminated) {
  testsupport::TempDir dir;
  SpawnSpec spec;
  // Port 0 lets the system choose a free port, so the address has to be read from the program's
  // output.
  spec.argv = {ZEMBO_TESTSITE_EXE, "--port", "0"};
  spec.log = dir / "out.txt";
  pid_t pid = Spawn(spec);

  std::string out;
  // Rereads the whole output every 5 ms, for at least 10 s in all before giving up. The newline is
  // part of the search so that a half-written line does not count.
  for (int i = 0; i < 2000 && out.find("ready\n") == std::string::npos; ++i) {
    std::this_thread::sleep_for(5ms);
    std::ifstream in(spec.log);
    std::stringstream s;
    s << in.rdbuf();
    out = s.str();
  }
  ASSERT_NE(out.find("ready\n"), std::string::npos) << out;
  const size_t at = out.find("http ");
  ASSERT_NE(at, std::string::npos);
  const std::string base = out.substr(at + 5, out.find('\n', at) - at - 5);
  EXPECT_EQ(base.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_NE(out.find("second-origin http://localhost:"), std::string::npos);

  CurlClient client;
  EXPECT_EQ(client.fetch(base + "/echo").status, 200);
  // From outside the process /_hits is the way to the log. It does not log itself, so /echo is the
  // only entry.
  nlohmann::json hits = nlohmann::json::parse(client.fetch(base + "/_hits").body);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["path"], "/echo");

  kill(pid, SIGTERM);
  int status = 0;
  // Collects the child so that it does not stay a zombie, and fetches its status.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // False if the signal itself killed the program: it has to handle SIGTERM and exit with 0.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A port that is no number, a port above 65535 and an unknown option must each end the program
// with status 2 instead of starting a server.
TEST(TestSiteProgram, RefusesBadArguments) {
  testsupport::TempDir dir;
  // The first element spells out its type because bare braces have none from which the list's type
  // could be deduced.
  for (std::vector<std::string> args : {std::vector<std::string>{"--port", "x"}, {"--port", "70000"}, {"--nope"}}) {
    SpawnSpec spec;
    spec.argv = {ZEMBO_TESTSITE_EXE};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.log = dir / "out.txt";
    EXPECT_EQ(RunToEnd(spec), 2) << args[0];
  }
}

}  // namespace
}  // namespace testsite
