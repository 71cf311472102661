/*
 * Runs CAsyncHttpRequest against a local server, with the parameterized tests going once over http
 * and once over https. A test configures the request, calls Start, which returns 0 when a worker
 * has been started, and then waits before it reads Response, ErrorText or Failure. The fixture
 * builds new peers for each test and makes their certificate authority known to the platform
 * layer, so request counts begin at zero. The /slow path holds its answer until it is released,
 * which lets tests act on a request that is surely running. The last test stands outside the
 * fixture because it needs that authority to be unknown.
 */
#include "db/AsyncHttpRequest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "db/MultipartForm.h"
#include "tests/platform/HttpTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using platform::NetError;

// Local HTTP server, plus an HTTPS front with certificates of a test authority.
struct Peers {
  // The order of these members is binding: certs needs the directory's path, and tls needs both
  // certs and the server's port. Destruction runs in reverse, so the front goes before the server
  // and the directory goes last.
  testsupport::TempDir dir;
  httptest::TestCertificates certs{dir.path()};
  httptest::HttpTestServer server;
  httptest::TlsFront tls{certs, "server", server.port()};
};

class AsyncHttpRequestTest : public ::testing::TestWithParam<bool> {
 protected:
  // Keeps a proxy configured in the environment from taking the requests meant for the local
  // server.
  static void SetUpTestSuite() { setenv("no_proxy", "127.0.0.1,localhost", 1); }
  void SetUp() override {
    peers = std::make_unique<Peers>();
    platform::SetCaBundleOverride(peers->certs.ca());
  }
  void TearDown() override {
    // The override is not tied to one request, so it is cleared here, before the directory holding
    // the certificates goes away; otherwise it would carry over into later tests.
    platform::SetCaBundleOverride({});
    peers.reset();
  }
  bool https() const { return GetParam(); }
  std::string Url(const char* path) const {
    return https() ? peers->tls.Url(path) : peers->server.Url(path);
  }
  httptest::HttpTestServer& server() { return peers->server; }

  // Runs the request to its end; the completion callback must have run exactly once.
  void RunToEnd(CAsyncHttpRequest& request) {
    // Shared with the callback: the worker may still be inside set_value when the
    // test goes on.
    auto done = std::make_shared<std::promise<void>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    std::future<void> finished = done->get_future();
    request.SetCompletion([done, calls] {
      // Counted before the promise is set, so the increment is visible once finished.wait()
      // returns.
      ++*calls;
      done->set_value();
    });
    ASSERT_EQ(request.Start(), 0);
    finished.wait();
    // The promise is set from inside the callback, when the worker may not be done yet. Without
    // this wait the IsBusy check below could see a run that is still ending.
    request.Wait();
    EXPECT_EQ(*calls, 1);
    EXPECT_FALSE(request.IsBusy());
  }

  std::unique_ptr<Peers> peers;
};

INSTANTIATE_TEST_SUITE_P(Schemes, AsyncHttpRequestTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "https" : "http"; });

// The order of the cases tests the reuse: the 404 must clear the earlier "hello", and the redirect
// that follows must clear the error text.
TEST_P(AsyncHttpRequestTest, AnswersByStatus) {
  struct Case {
    const char* path;
    const char* response;
    const char* error;
  } cases[] = {
      {"/hello", "hello", ""},
      {"/missing", "", "Error 404"},  // the error page's body is not the response
      {"/redirect", "hello", ""},
  };
  CAsyncHttpRequest request;  // one object, reused run after run
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    request.SetRequest(Url(c.path));
    RunToEnd(request);
    EXPECT_EQ(request.Response(), c.response);
    EXPECT_EQ(request.ErrorText(), c.error);
  }
}

TEST_P(AsyncHttpRequestTest, PostsTheMultipartBodyByteForByte) {
  // The function passed in supplies the boundary's digits, so the Content-Type header can be
  // compared with a fixed string.
  CMultipartForm form([] { return std::string("12345678901"); });
  form.AddField("a", "1");
  // The explicit length 3 keeps the zero byte; built from the literal alone, the string would end
  // after X.
  form.AddFile(std::string("X\0Y", 3), "f.txt");
  form.Finish();
  CAsyncHttpRequest request;
  request.SetRequest(Url("/echo"), form.GetContentTypeHeader());
  request.SetPost(true);
  request.SetBody(form.GetBody());
  RunToEnd(request);
  EXPECT_EQ(request.ErrorText(), "");
  EXPECT_EQ(request.Response(), form.GetBody());
  auto seen = server().Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  // The echo above proves the round trip; this checks what the server itself received.
  EXPECT_EQ(seen[0].body, form.GetBody());
  EXPECT_EQ(seen[0].headers["content-type"],
            "multipart/form-data; boundary=---------------------------12345678901");
}

// Bytes that arrived before the connection broke off must not show up as a response.
TEST_P(AsyncHttpRequestTest, ABodyCutShortIsAnErrorWithoutResponse) {
  CAsyncHttpRequest request;
  request.SetRequest(Url("/cut"));
  RunToEnd(request);
  EXPECT_EQ(request.Response(), "");
  EXPECT_NE(request.ErrorText(), "");
}

TEST_P(AsyncHttpRequestTest, SecondStartWhileRunningIsRefused) {
  CAsyncHttpRequest request;
  request.SetRequest(Url("/slow"));
  ASSERT_EQ(request.Start(), 0);
  EXPECT_EQ(request.Start(), -1);  // at once, before the worker has done anything
  ASSERT_TRUE(server().WaitForRequests("/slow"));
  EXPECT_EQ(request.Start(), -1);
  EXPECT_TRUE(request.IsBusy());
  // Must come before Wait, which would otherwise sit on an answer that is still held back.
  server().ReleaseSlow();
  request.Wait();
  EXPECT_EQ(request.Response(), "late");
  EXPECT_EQ(server().CountFor("/slow"), 1);
}

TEST_P(AsyncHttpRequestTest, CancelEndsTheRun) {
  CAsyncHttpRequest request;
  request.SetRequest(Url("/slow"));
  ASSERT_EQ(request.Start(), 0);
  // Waiting until the server has the request makes Cancel hit a transfer under way, not one that
  // has yet to begin.
  ASSERT_TRUE(server().WaitForRequests("/slow"));
  request.Cancel();
  request.Wait();
  EXPECT_EQ(request.Failure(), NetError::kCancelled);
  EXPECT_NE(request.ErrorText(), "");
  EXPECT_EQ(request.Response(), "");
}

TEST_P(AsyncHttpRequestTest, TimeLimitEndsASilentServer) {
  CAsyncHttpRequest request;
  request.SetRequest(Url("/slow"));
  // /slow is not released here, so the run can end only through a limit. RunToEnd also checks that
  // a timed-out run still reports completion exactly once.
  request.SetTimeouts(std::chrono::seconds(30), std::chrono::milliseconds(300));
  RunToEnd(request);
  EXPECT_EQ(request.Failure(), NetError::kTimeout);
  EXPECT_NE(request.ErrorText(), "");
}

TEST_P(AsyncHttpRequestTest, DestroyingARunningRequestCancelsAndWaits) {
  auto request = std::make_unique<CAsyncHttpRequest>();
  bool notified = false;
  request->SetCompletion([&] { notified = true; });
  request->SetRequest(Url("/slow"));
  ASSERT_EQ(request->Start(), 0);
  ASSERT_TRUE(server().WaitForRequests("/slow"));
  // The callback writes to a local variable by reference, so the destructor must not return before
  // the worker is finished. Completion is reported for a cancelled run too.
  request.reset();
  EXPECT_TRUE(notified);  // the worker finished before the object went away
}

// Start returns -1 while a run is active, so the 0 expected inside the callback shows that the
// first run no longer counts as active by then. The callback stays set for the second run, where
// runs is 2 and the promise ends the test.
TEST_P(AsyncHttpRequestTest, CompletionMayStartTheNextRun) {
  auto second = std::make_shared<std::promise<void>>();
  std::future<void> finished = second->get_future();
  int runs = 0;
  CAsyncHttpRequest request;
  const std::string next = Url("/missing");
  request.SetCompletion([&request, &runs, second, next] {
    if (++runs == 1) {
      request.SetRequest(next);
      EXPECT_EQ(request.Start(), 0);
    } else {
      second->set_value();
    }
  });
  request.SetRequest(Url("/hello"));
  ASSERT_EQ(request.Start(), 0);
  finished.wait();
  request.Wait();
  EXPECT_EQ(request.ErrorText(), "Error 404");
  EXPECT_EQ(server().CountFor("/hello"), 1);
  EXPECT_EQ(server().CountFor("/missing"), 1);
}

TEST_P(AsyncHttpRequestTest, DetachedRequestDeletesItselfWhenDone) {
  auto request = std::make_shared<CAsyncHttpRequest>();
  std::weak_ptr<CAsyncHttpRequest> watch = request;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // The callback captures only the promise. Holding the request's shared_ptr here would make the
  // object keep itself alive, and the loop below would not end.
  request->SetCompletion([done] { done->set_value(); });
  request->SetRequest(Url("/hello"));
  // Moving hands over the test's only strong reference; watch observes the object without
  // prolonging its life.
  ASSERT_EQ(CAsyncHttpRequest::StartDetached(std::move(request)), 0);
  finished.wait();
  // The worker drops the last reference right after the callback.
  while (!watch.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(server().CountFor("/hello"), 1);
}

TEST(AsyncHttpsRequest, UntrustedCertificateIsRefused) {
  // The fixture's suite setup does not run for a plain TEST, so the variable is set again here.
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  Peers peers;  // no CA override: the system store does not know the test authority
  CAsyncHttpRequest request;
  request.SetRequest(peers.tls.Url("/hello"));
  ASSERT_EQ(request.Start(), 0);
  request.Wait();
  EXPECT_EQ(request.Failure(), NetError::kCertificate);
  EXPECT_NE(request.ErrorText(), "");
  EXPECT_EQ(request.Response(), "");
  // The refusal comes during the TLS handshake, so no HTTP request gets through to the server
  // behind the front.
  EXPECT_EQ(peers.server.CountFor("/hello"), 0);
}

}  // namespace
