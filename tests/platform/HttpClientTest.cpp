/*
 * Checks the HTTP client against live peers on the loopback address: a test builds an HttpRequest,
 * passes it to SendHttpRequest and looks at the status, body, headers and error that come back,
 * and in places at what the server recorded. The plain tests get a fresh server and folder each.
 * The HTTPS tests share one set of certificates and TLS fronts, and choose the trusted authority
 * through a global override that is reset after each test.
 */
#include "platform/HttpClient.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/platform/HttpTestSupport.h"
#include "tests/site/ForwardProxy.h"
#include "tests/support/TempDir.h"

namespace {

using platform::HttpRequest;
using platform::HttpResponse;
using platform::NetError;
using platform::SendHttpRequest;

// Binary mode keeps the bytes as they are. A file that cannot be opened gives "", the same as an
// empty one.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Leaves the method at its default, which the first test expects to reach the server as GET.
HttpRequest Get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Keeps a proxy named in the environment from standing between the client and the local servers.
  static void SetUpTestSuite() { setenv("no_proxy", "127.0.0.1,localhost", 1); }

  httptest::HttpTestServer server;
  testsupport::TempDir dir;
};

TEST_F(HttpClientTest, GetSendsHeadersAndReturnsStatusHeadersAndBody) {
  HttpRequest r = Get(server.Url("/hello"));
  // The empty string is a header line with nothing in it; the request must still go through with
  // it in the list.
  r.headers = {"X-Test: 1", ""};
  HttpResponse a = SendHttpRequest(r);
  ASSERT_TRUE(a.ok()) << a.errorText;
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "hello");
  // The server sends "X-Reply", so this also checks that the lookup ignores case; a header that is
  // absent gives "".
  EXPECT_EQ(a.Header("x-reply"), "yes");
  EXPECT_EQ(a.Header("Content-Length"), "5");
  EXPECT_EQ(a.Header("X-Missing"), "");
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].headers["x-test"], "1");
}

TEST_F(HttpClientTest, PostSendsTheBodyBytesAsGiven) {
  // NUL bytes, CR LF and more than 1 KB: sent by size, all at once.
  std::string body("a\0b\r\nc", 6);
  body += std::string(5000, 'z');
  HttpRequest r = Get(server.Url("/echo"));
  r.method = "POST";
  r.body = body;
  r.headers = {"Content-Type: application/octet-stream"};
  HttpResponse a = SendHttpRequest(r);
  ASSERT_TRUE(a.ok()) << a.errorText;
  EXPECT_EQ(a.body, body);
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].headers["content-type"], "application/octet-stream");
}

TEST_F(HttpClientTest, ABodyOverItsLimitFailsTheTransfer) {
  HttpRequest r = Get(server.Url("/echo"));
  r.method = "POST";
  r.body = std::string(5000, 'z');
  // One byte less than the echoed 5000. The second request below sets exactly 5000 and succeeds,
  // so the limit itself is still allowed.
  r.maxBody = 4999;
  HttpResponse a = SendHttpRequest(r);
  EXPECT_EQ(a.error, platform::NetError::kTransfer);
  EXPECT_EQ(a.errorText, "the response is larger than 4999 bytes");
  // Part of the body may be left in a failed response, but no more than the limit.
  EXPECT_LE(a.body.size(), 4999u);
  r.maxBody = 5000;
  a = SendHttpRequest(r);
  ASSERT_TRUE(a.ok()) << a.errorText;
  EXPECT_EQ(a.body, r.body);
}

TEST_F(HttpClientTest, StatusAndBodyOfTheLastAnswer) {
  struct Case {
    const char* path;
    long status;
    const char* body;
  } cases[] = {
      {"/missing", 404, "not here"},  // the body of an error status is kept here
      {"/redirect", 200, "hello"},    // redirects are followed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpResponse a = SendHttpRequest(Get(server.Url(c.path)));
    ASSERT_TRUE(a.ok()) << a.errorText;
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(a.Header("location"), "");  // headers of the final answer only
  }
}

TEST_F(HttpClientTest, RefusesOtherProtocolsAndRedirectLoops) {
  const std::string cases[] = {
      "file:///etc/hostname",
      server.Url("/redirect-file"),  // a redirect to file: is not followed
      server.Url("/redirect-loop"),
      "ftp://127.0.0.1:" + std::to_string(server.port()) + "/",
      "not a url",
  };
  for (const std::string& url : cases) {
    SCOPED_TRACE(url);
    HttpResponse a = SendHttpRequest(Get(url));
    EXPECT_EQ(a.error, NetError::kBadUrl);
    EXPECT_FALSE(a.errorText.empty());
    // Both file: cases name /etc/hostname, so this shows that the error text repeats neither that
    // path nor the file's name.
    EXPECT_EQ(a.errorText.find("hostname"), std::string::npos);
  }
}

TEST_F(HttpClientTest, ConnectionRefused) {
  // A bound socket that does not listen: connections to it are refused.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname then reports.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  HttpResponse a =
      SendHttpRequest(Get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/"));
  // Closed after the request, not before: while the socket holds the port, no other program can
  // start listening there and accept the connection.
  close(fd);
  EXPECT_EQ(a.error, NetError::kConnect);
  EXPECT_EQ(a.status, 0);
}

TEST_F(HttpClientTest, AServerThatClosesMidBodyIsAFailure) {
  // The server announces 100 bytes and sends 10. The headers arrived whole, so the status is still
  // 200 although the transfer failed.
  HttpResponse a = SendHttpRequest(Get(server.Url("/cut")));
  EXPECT_FALSE(a.ok());
  EXPECT_EQ(a.error, NetError::kTransfer);
  EXPECT_EQ(a.status, 200);
  EXPECT_FALSE(a.errorText.empty());
}

TEST_F(HttpClientTest, TotalTimeLimitEndsASilentServer) {
  HttpRequest r = Get(server.Url("/slow"));
  // The server holds back its answer to /slow until the fixture is destroyed, so this limit is
  // what ends the request.
  r.net.totalTimeout = std::chrono::milliseconds(200);
  HttpResponse a = SendHttpRequest(r);
  EXPECT_EQ(a.error, NetError::kTimeout);
  EXPECT_FALSE(a.errorText.empty());
}

TEST_F(HttpClientTest, CancelFlagEndsARunningRequest) {
  std::atomic<bool> cancel{false};
  // Waits until the server has recorded the request, so the flag is raised while the client is
  // waiting for the answer and not before it has connected. The wait gives up after 30 seconds, so
  // the join below cannot hang on it.
  std::thread canceller([&] {
    server.WaitForRequests("/slow");
    cancel = true;
  });
  HttpRequest r = Get(server.Url("/slow"));
  r.net.cancel = &cancel;
  HttpResponse a = SendHttpRequest(r);
  canceller.join();
  EXPECT_EQ(a.error, NetError::kCancelled);
  EXPECT_TRUE(a.body.empty());
}

TEST_F(HttpClientTest, ProgressReportsTheDownloadAndCanAbortIt) {
  const std::string big = httptest::HttpTestServer::BigBody();
  std::int64_t lastDone = 0, total = 0;
  HttpRequest r = Get(server.Url("/big"));
  // Returning true lets the transfer go on. The last call must have seen the whole body, and the
  // total comes from the Content-Length the server sends.
  r.net.progress = [&](const platform::TransferProgress& p) {
    lastDone = p.downloaded;
    total = p.downloadTotal;
    return true;
  };
  HttpResponse a = SendHttpRequest(r);
  ASSERT_TRUE(a.ok()) << a.errorText;
  EXPECT_EQ(a.body, big);
  EXPECT_EQ(total, static_cast<std::int64_t>(big.size()));
  EXPECT_EQ(lastDone, static_cast<std::int64_t>(big.size()));

  // Returns false as soon as some bytes have come in, which ends the request as cancelled and not
  // as a transfer error.
  r.net.progress = [](const platform::TransferProgress& p) { return p.downloaded == 0; };
  a = SendHttpRequest(r);
  EXPECT_EQ(a.error, NetError::kCancelled);
}

TEST_F(HttpClientTest, OutputFileTakesTheBodyOfASuccessfulAnswerOnly) {
  HttpRequest r = Get(server.Url("/big"));
  r.outputFile = dir / "download.bin";
  HttpResponse a = SendHttpRequest(r);
  ASSERT_TRUE(a.ok()) << a.errorText;
  // The body went to the file, so the response does not hold a second copy.
  EXPECT_TRUE(a.body.empty());
  EXPECT_EQ(ReadFile(r.outputFile), httptest::HttpTestServer::BigBody());
  struct stat st {};
  ASSERT_EQ(stat(r.outputFile.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An error answer leaves the file alone and keeps its body in the response.
  r.url = server.Url("/missing");
  r.outputFile = dir / "missing.bin";
  a = SendHttpRequest(r);
  ASSERT_TRUE(a.ok()) << a.errorText;
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "not here");
  EXPECT_FALSE(std::filesystem::exists(r.outputFile));
}

TEST_F(HttpClientTest, OutputFileIsNeverWrittenThroughALink) {
  // The link points to an existing file whose text must survive: the client has to fail with a
  // local file error instead of following the link.
  std::ofstream(dir / "target") << "keep";
  std::filesystem::create_symlink(dir / "target", dir / "link");
  HttpRequest r = Get(server.Url("/hello"));
  r.outputFile = dir / "link";
  HttpResponse a = SendHttpRequest(r);
  EXPECT_EQ(a.error, NetError::kLocalFile);
  EXPECT_FALSE(a.errorText.empty());
  EXPECT_EQ(ReadFile(dir / "target"), "keep");
}

// HTTPS through a socat TLS front with certificates of a test authority.
class HttpsClientTest : public ::testing::Test {
 protected:
  // The order of the members matters. The certificates need the folder, and each front needs the
  // certificates and the server's port. Destruction runs the other way, so the fronts end before
  // the server and the folder goes last.
  struct Peers {
    testsupport::TempDir dir;
    httptest::TestCertificates certs{dir.path()};
    httptest::HttpTestServer server;
    httptest::TlsFront good{certs, "server", server.port()};
    httptest::TlsFront otherHost{certs, "otherhost", server.port()};
    httptest::TlsFront selfSigned{certs, "selfsigned", server.port()};
  };
  static void SetUpTestSuite() {
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    // Built once for the suite, because it runs openssl several times and starts three socat
    // programs.
    peers = std::make_unique<Peers>();
  }
  static void TearDownTestSuite() { peers.reset(); }
  // The override outlives a test, so it is cleared here even when an assertion has ended the test
  // early.
  void TearDown() override { platform::SetCaBundleOverride({}); }

  static std::unique_ptr<Peers> peers;
};
std::unique_ptr<HttpsClientTest::Peers> HttpsClientTest::peers;

TEST_F(HttpsClientTest, CertificatesAndHostNamesAreVerified) {
  // Each failing row has one or two reasons to fail: the authority is not trusted, or the
  // certificate names another host. The row that succeeds shows that the front itself works.
  struct Case {
    const char* name;
    const httptest::TlsFront& front;
    bool trustTestCa;
    bool succeeds;
  } cases[] = {
      {"unknown authority", peers->good, false, false},
      {"test authority trusted", peers->good, true, true},
      {"certificate for another host", peers->otherHost, true, false},
      {"self-signed", peers->selfSigned, true, false},
      {"self-signed, system store", peers->selfSigned, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty path removes the override, which leaves the system's own store to decide.
    platform::SetCaBundleOverride(c.trustTestCa ? peers->certs.ca() : std::filesystem::path());
    HttpResponse a = SendHttpRequest(Get(c.front.Url("/hello")));
    if (c.succeeds) {
      ASSERT_TRUE(a.ok()) << a.errorText;
      EXPECT_EQ(a.status, 200);
      EXPECT_EQ(a.body, "hello");
    } else {
      EXPECT_EQ(a.error, NetError::kCertificate) << a.errorText;
      // Nothing of the answer may come through when the certificate is refused.
      EXPECT_TRUE(a.body.empty());
    }
  }
}

// An HTTPS site through a proxy that asks for Digest or NTLM: the tunnel's challenge is
// answered with the proxy's credentials, as the browser answers it.
TEST_F(HttpsClientTest, AProxyThatAsksForDigestOrNtlmTunnelsToAnHttpsSite) {
  using Challenge = testsite::ForwardProxy::Challenge;
  platform::SetCaBundleOverride(peers->certs.ca());
  for (const Challenge challenge : {Challenge::Digest, Challenge::Ntlm}) {
    SCOPED_TRACE(challenge == Challenge::Digest ? "Digest" : "NTLM");
    testsite::ForwardProxy proxy("pu", "pp", challenge);
    proxy.start();
    HttpRequest r = Get(peers->good.Url("/hello"));
    r.net.proxyHost = "127.0.0.1";
    r.net.proxyPort = proxy.port();
    r.net.proxyUser = "pu";
    r.net.proxyPassword = "pp";
    const HttpResponse a = SendHttpRequest(r);
    EXPECT_TRUE(a.ok()) << a.errorText;
    EXPECT_EQ(a.body, "hello");
    int tunnels = 0;
    // The bool adds 0 or 1. Attempts the proxy did not accept, such as one answered with a
    // challenge, are left out, so a single tunnel is expected however many rounds the login takes.
    for (const auto& hit : proxy.hits()) tunnels += hit.accepted && hit.requestLine.starts_with("CONNECT ");
    EXPECT_EQ(tunnels, 1);
  }
}

}  // namespace

