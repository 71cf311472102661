// HTTPS through the stunnel front with test certificates, the NSS database for
// Chromium, and the forward proxy with Basic proxy credentials.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/site/CurlClient.h"
#include "tests/site/ForwardProxy.h"
#include "tests/site/Process.h"
#include "tests/site/TestSite.h"
#include "tests/support/TempDir.h"

namespace testsite {
namespace {

// Copies the file through its stream buffer. A path that cannot be opened gives an empty string,
// so the caller's search fails there rather than here.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each leaf is served on a port of its own, so a case picks its certificate by the port it fetches
// from. The CA file stays the same throughout, which leaves the leaf as what decides between
// CURLE_OK and a failed verification.
TEST(TlsFront, OnlyTheCaSignedLeafIsTrusted) {
  TestSite site({.tls = true});
  site.start();
  const std::string ca = site.tls().certs().ca.cert.string();
  struct Case {
    Leaf leaf;
    const char* host;
    CURLcode code;
  } cases[] = {
      {Leaf::CaSigned, "127.0.0.1", CURLE_OK},
      {Leaf::CaSigned, "localhost", CURLE_OK},
      {Leaf::SelfSigned, "127.0.0.1", CURLE_PEER_FAILED_VERIFICATION},
      {Leaf::Expired, "127.0.0.1", CURLE_PEER_FAILED_VERIFICATION},
      {Leaf::WrongHost, "127.0.0.1", CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(LeafName(c.leaf)) + " " + c.host);
    // The checks below count hits, so each case starts from an empty log; a hit left by an earlier
    // success would fail the cases that expect none.
    site.clearHits();
    CurlClient client;
    FetchOptions o;
    o.caFile = ca;
    const std::string port = std::to_string(site.tls().port(c.leaf));
    Fetched f = client.fetch("https://" + std::string(c.host) + ":" + port + "/echo", o);
    EXPECT_EQ(f.code, c.code);
    // A refused certificate ends the fetch in the handshake, before any request is sent, so the
    // log must be empty and there is no status to check.
    if (c.code != CURLE_OK) {
      EXPECT_TRUE(site.hits().empty());
      continue;
    }
    EXPECT_EQ(f.status, 200);
    // The request came through the front: its Host names the front's port.
    ASSERT_EQ(site.hits().size(), 1u);
    EXPECT_EQ(site.hits()[0].host, std::string(c.host) + ":" + port);
  }
}

// The frame's address has no scheme and so takes the page's https. It names localhost with the
// CA-signed leaf's port, a host that leaf is also valid for.
TEST(TlsFront, PagesBehindTheFrontPointTheirSecondOriginAtTheFront) {
  TestSite site({.tls = true});
  site.start();
  CurlClient client;
  FetchOptions o;
  o.caFile = site.tls().certs().ca.cert.string();
  Fetched f = client.fetch(site.httpsUrl() + "/input", o);
  ASSERT_EQ(f.code, CURLE_OK);
  EXPECT_NE(f.body.find("src=\"//localhost:" + std::to_string(site.tls().port(Leaf::CaSigned)) + "/input-frame"),
            std::string::npos);
  site.stop();
}

// certutil lists each nickname with three trust fields, for TLS, e-mail and code signing. "C,,"
// therefore means a CA trusted to issue TLS server certificates and nothing else.
TEST(TlsFront, NssDatabaseTrustsTheTestCa) {
  testsupport::TempDir dir;
  TestCerts certs = MakeTestCerts(dir / "certs");
  MakeNssDb(dir / "home", certs.ca.cert);
  SpawnSpec spec;
  // The sql: prefix selects the SQLite form of the database, and .pki/nssdb under the home
  // directory is where Chromium looks for it on Linux.
  spec.argv = {"/usr/bin/certutil", "-d", "sql:" + (dir / "home" / ".pki" / "nssdb").string(), "-L"};
  spec.log = dir / "list.txt";
  ASSERT_EQ(RunToEnd(spec), 0);
  const std::string list = ReadAll(spec.log);
  EXPECT_NE(list.find("Zembo Test CA"), std::string::npos) << list;
  EXPECT_NE(list.find("C,,"), std::string::npos) << list;
}

// googletest builds a new fixture for each test, so the hit logs and the challenge count start
// afresh, which the exact counts below rely on. Members go in reverse order: the proxy ends before
// the site it forwards to.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.start();
    proxy_.start();
  }

  Fetched viaProxy(const std::string& url, const std::string& credentials, const std::string& caFile = {}) {
    FetchOptions o;
    o.proxy = proxy_.url();
    o.proxyUserPassword = credentials;
    o.caFile = caFile;
    return client_.fetch(url, o);
  }

  TestSite site_{{.tls = true}};
  ForwardProxy proxy_{"puser", "ppass"};
  CurlClient client_;
};

TEST_F(ProxyTest, AsksForItsCredentialsBeforeContactingTheSite) {
  struct Case {
    const char* credentials;
    bool sent;
  } cases[] = {{"", false}, {"puser:wrong", true}, {"basicuser:basicpass", true}};
  // Counts along with the proxy: each refused fetch must add exactly one challenge, so the
  // expected totals are 1, 2 and 3.
  int challenges = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.credentials);
    Fetched f = viaProxy(site_.url("/echo"), c.credentials);
    EXPECT_EQ(f.status, 407);
    EXPECT_EQ(f.header("Proxy-Authenticate"), "Basic realm=\"Zembo test proxy\"");
    EXPECT_EQ(proxy_.challenges(), ++challenges);
    EXPECT_EQ(proxy_.hits().back().credentialsSent, c.sent);
    EXPECT_FALSE(proxy_.hits().back().accepted);
  }
  EXPECT_TRUE(site_.hits().empty());
}

TEST_F(ProxyTest, ForwardsWithoutPassingItsCredentialsOn) {
  // The proxy must log the request line with the absolute URL, while the site must receive the
  // same request with the path and query alone.
  for (const std::string& url : {site_.url("/echo?via=proxy"), site_.otherOriginUrl() + "/echo?via=proxy"}) {
    SCOPED_TRACE(url);
    site_.clearHits();
    Fetched f = viaProxy(url, "puser:ppass");
    ASSERT_EQ(f.code, CURLE_OK);
    EXPECT_EQ(f.status, 200);
    EXPECT_NE(f.body.find("\"via=proxy\""), std::string::npos);
    EXPECT_EQ(f.body.find("Proxy-Authorization"), std::string::npos);
    ASSERT_EQ(site_.hits().size(), 1u);
    EXPECT_EQ(site_.hits()[0].requestLine(), "GET /echo?via=proxy HTTP/1.1");
    EXPECT_FALSE(site_.hits()[0].proxyAuthorization);
    EXPECT_EQ(proxy_.hits().back().requestLine, "GET " + url + " HTTP/1.1");
    EXPECT_TRUE(proxy_.hits().back().accepted);
  }
}

TEST_F(ProxyTest, TunnelsHttpsToTheFront) {
  Fetched f = viaProxy(site_.httpsUrl() + "/echo", "puser:ppass", site_.tls().certs().ca.cert.string());
  ASSERT_EQ(f.code, CURLE_OK);
  EXPECT_EQ(f.status, 200);
  // rfind from position 0 is a prefix test. The proxy sees the CONNECT line and not the request
  // for /echo, which travels inside the TLS connection and shows up in the site's log.
  EXPECT_EQ(proxy_.hits().back().requestLine.rfind("CONNECT 127.0.0.1:", 0), 0u);
  EXPECT_EQ(site_.hits().size(), 1u);
}

TEST_F(ProxyTest, ReachesNothingButLoopback) {
  for (const char* url : {"http://192.0.2.1/", "http://example.invalid:8080/x"}) {
    SCOPED_TRACE(url);
    Fetched f = viaProxy(url, "puser:ppass");
    EXPECT_EQ(f.status, 403);
    // Accepted credentials together with a 403 show that the destination was refused, not the
    // login.
    EXPECT_TRUE(proxy_.hits().back().accepted);
  }
}

TEST_F(ProxyTest, StopEndsOpenConnections) {
  Fetched slow;
  // The thread has its own client and writes slow, which is read after the join. The fetch would
  // last ten minutes, so it can end early only through the stop.
  std::thread t([&] {
    CurlClient c;
    FetchOptions o;
    o.proxy = proxy_.url();
    o.proxyUserPassword = "puser:ppass";
    slow = c.fetch(site_.url("/slow?ms=600000"), o);
  });
  // Not an ASSERT: the thread must be joined either way, and the stop ends its fetch.
  EXPECT_TRUE(site_.waitForHit([](const Hit& h) { return h.path == "/slow"; }, std::chrono::seconds(10)));
  proxy_.stop();
  t.join();
  EXPECT_NE(slow.code, CURLE_OK);
}

}  // namespace
}  // namespace testsite
