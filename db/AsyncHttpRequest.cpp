#include "db/AsyncHttpRequest.h"

#include <exception>
#include <system_error>

namespace {

// Joins a finished worker, or lets it go when called from that worker itself (from
// its completion callback), which touches nothing of the request after that.
void Retire(std::thread& t) {
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id()) t.detach();
  else t.join();
}

}  // namespace

CAsyncHttpRequest::~CAsyncHttpRequest() {
  Cancel();
  Retire(thread_);
}

void CAsyncHttpRequest::SetRequest(std::string url, std::string_view headers) {
  url_ = std::move(url);
  headers_.clear();
  while (!headers.empty()) {
    std::size_t end = headers.find('\n');
    std::string_view line = headers.substr(0, end);
    headers.remove_prefix(end == std::string_view::npos ? headers.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) headers_.emplace_back(line);
  }
  post_ = false;
  body_.clear();
  response_.clear();
  errorText_.clear();
  status_ = 0;
  failure_ = platform::NetError::kNone;
}

void CAsyncHttpRequest::SetProxy(std::string host, int port, std::string user,
                                 std::string password) {
  net_.proxyHost = std::move(host);
  net_.proxyPort = port;
  net_.proxyUser = std::move(user);
  net_.proxyPassword = std::move(password);
}

void CAsyncHttpRequest::SetTimeouts(std::chrono::milliseconds connect,
                                    std::chrono::milliseconds total) {
  net_.connectTimeout = connect;
  net_.totalTimeout = total;
}

// Taken on the caller's thread, so two quick Starts can never launch two workers.
bool CAsyncHttpRequest::Claim() {
  if (busy_.exchange(true)) return false;
  Retire(thread_);
  cancel_ = false;
  return true;
}

int CAsyncHttpRequest::Start() {
  if (!Claim()) return -1;
  try {
    // The worker reports idle under this lock, so nobody sees the run end (and goes on
    // to join or destroy the request) before thread_ holds it. A Start from the
    // completion callback runs on the previous worker, beside the owner's thread.
    std::lock_guard lock(mutex_);
    thread_ = std::thread(&CAsyncHttpRequest::Worker, this, nullptr);
  } catch (const std::system_error& e) {
    errorText_ = e.what();
    busy_ = false;
    return -1;
  }
  return 0;
}

int CAsyncHttpRequest::StartDetached(std::shared_ptr<CAsyncHttpRequest> request) {
  CAsyncHttpRequest* r = request.get();
  if (!r->Claim()) return -1;
  try {
    std::thread(&CAsyncHttpRequest::Worker, r, std::move(request)).detach();
  } catch (const std::system_error& e) {
    r->errorText_ = e.what();
    r->busy_ = false;
    return -1;
  }
  return 0;
}

void CAsyncHttpRequest::Wait() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !busy_; });
}

void CAsyncHttpRequest::Run() {
  response_.clear();
  errorText_.clear();
  status_ = 0;
  failure_ = platform::NetError::kNone;
  try {
    platform::HttpRequest request;
    request.method = post_ ? "POST" : "GET";
    request.url = url_;
    request.headers = headers_;
    request.body = body_;
    request.net = net_;
    request.net.cancel = &cancel_;
    platform::HttpResponse answer = platform::SendHttpRequest(request);
    status_ = answer.status;
    failure_ = answer.error;
    if (!answer.ok()) {
      errorText_ = std::move(answer.errorText);  // a cut-off body is a failure too
    } else if (answer.status == 200) {
      response_ = std::move(answer.body);
    } else {
      errorText_ = "Error " + std::to_string(answer.status);
    }
  } catch (const std::exception& e) {
    failure_ = platform::NetError::kTransfer;
    errorText_ = e.what();
  }
}

void CAsyncHttpRequest::Worker(std::shared_ptr<CAsyncHttpRequest> keepAlive) {
  Run();
  Completion done = completion_;
  {
    std::lock_guard lock(mutex_);
    busy_ = false;  // from here on a new Start may reuse the request
  }
  idle_.notify_all();
  if (done) done();
  keepAlive.reset();  // the self-deleting form: may delete the request
}
