#pragma once
// CAsyncHttpRequest: one HTTP(S) request run on its own worker thread (through
// platform::SendHttpRequest, so certificates are always verified and only http and
// https are followed).
//
// Set it up (SetRequest, then the setters), Start it, and read the results once the
// completion callback has run. While a run is going on the worker owns the request:
// only Cancel, Wait and IsBusy may be called. The callback runs on the worker thread
// after the request is idle again; it should only hand the news on (queue an event
// to the window that owns the request) and must not wait for the request.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/HttpClient.h"

class CAsyncHttpRequest {
 public:
  using Completion = std::function<void()>;

  CAsyncHttpRequest() = default;
  // Cancels a run and waits for its worker.
  ~CAsyncHttpRequest();
  CAsyncHttpRequest(const CAsyncHttpRequest&) = delete;
  CAsyncHttpRequest& operator=(const CAsyncHttpRequest&) = delete;

  // A GET of url with the header text ("Name: value" lines separated by CR LF; empty
  // lines are dropped). Empties the body, the response and the error text.
  void SetRequest(std::string url, std::string_view headers = {});
  void SetPost(bool post) { post_ = post; }
  void SetBody(std::string body) { body_ = std::move(body); }
  // Credentials, when given, go to the proxy only.
  void SetProxy(std::string host, int port, std::string user = {}, std::string password = {});
  // Defaults: 30 s to connect, 120 s in all.
  void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total);
  void SetCompletion(Completion done) { completion_ = std::move(done); }

  // 0: the worker started; -1: a run is going on (or no thread could be made).
  int Start();
  // The self-deleting form: the worker keeps `request` alive until it has finished.
  static int StartDetached(std::shared_ptr<CAsyncHttpRequest> request);
  // Makes a run end soon as cancelled; nothing when idle.
  void Cancel() { cancel_ = true; }
  // Returns when no run is going on (the completion callback may still be running).
  void Wait();
  bool IsBusy() const { return busy_; }

  // The body of a 200 answer; empty otherwise.
  const std::string& Response() const { return response_; }
  // Empty on a 200 answer; "Error <status>" for another status; otherwise libcurl's
  // text of the failure.
  const std::string& ErrorText() const { return errorText_; }
  long Status() const { return status_; }
  platform::NetError Failure() const { return failure_; }

 private:
  bool Claim();
  void Run();
  void Worker(std::shared_ptr<CAsyncHttpRequest> keepAlive);

  std::string url_;
  std::vector<std::string> headers_;
  std::string body_;
  bool post_ = false;
  platform::NetworkOptions net_;
  Completion completion_;

  std::string response_;
  std::string errorText_;
  long status_ = 0;
  platform::NetError failure_ = platform::NetError::kNone;

  std::atomic<bool> busy_{false};
  std::atomic<bool> cancel_{false};
  std::mutex mutex_;
  std::condition_variable idle_;
  std::thread thread_;  // the owned form's last worker, joined before the next
};
