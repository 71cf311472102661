/*
 * Answers HTTPS requests made by the code under test. A request enters through the TLS front,
 * which passes it to CivetWeb's own port, where a worker thread runs Handle: it copies the
 * request, records it and sends back what `answer` returned. The test thread reads the record
 * through Requests() while workers may still be adding to it, so both sides take the same mutex.
 * The certificate override is set outside the object and cleared by the destructor, so services
 * should not overlap in time. FormField reads recorded upload bodies, and Zip makes a body to
 * serve.
 */
#pragma once
// A stand-in for the maker's web service: a CivetWeb server on 127.0.0.1 behind a TLS
// front (socat) with the test certificate authority trusted, answering each request
// with what the test's `answer` function returns and recording every request; and a
// zip archive of one file, as such a service serves it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/HttpClient.h"
#include "tests/platform/HttpTestSupport.h"
#include "tests/support/TempDir.h"

namespace apptest {

struct ServiceReply {
  int status = 200;
  std::string body;
};

class FakeService {
 public:
  using Answer = std::function<ServiceReply(const httptest::RecordedRequest&)>;

  explicit FakeService(const std::filesystem::path& work) : certs_(Folder(work / "certs")) {
    // The comma expression gives the static a value, so the library is initialised once per
    // process however many services are made.
    static const bool initialised = (mg_init_library(0), true);
    (void)initialised;
    // Port 0 lets the system choose a free port, so runs side by side do not collide.
    const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "4", "enable_keep_alive", "no",
                             nullptr};
    mg_callbacks callbacks{};
    ctx_ = mg_start(&callbacks, nullptr, options);
    if (!ctx_) throw std::runtime_error("CivetWeb did not start");
    mg_set_request_handler(ctx_, "/", &FakeService::Handle, this);
    mg_server_port ports[2];
    // The chosen port is known only after the start, and the front below needs it.
    if (mg_get_server_ports(ctx_, 2, ports) < 1) throw std::runtime_error("no port");
    port_ = ports[0].port;
    front_ = std::make_unique<httptest::TlsFront>(certs_, "server", port_);
    platform::SetCaBundleOverride(certs_.ca());
  }
  ~FakeService() {
    platform::SetCaBundleOverride({});
    front_.reset();
    // CivetWeb's listener sees the stop only when its poll returns; a connection wakes it.
    std::atomic<bool> stopped{false};
    // mg_stop returns only when the server's threads have ended, so it runs on its own thread
    // while this one keeps connecting. A handler still waiting inside `answer` holds up the
    // destructor.
    std::thread stopper([&] {
      mg_stop(ctx_);
      stopped = true;
    });
    while (!stopped) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<std::uint16_t>(port_));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // The result is ignored: once the listener has closed, the connection simply fails and the
      // loop ends at the next check.
      if (fd >= 0) {
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stopper.join();
  }

  // The service's base address, as setting 170 holds it.
  std::string BaseUrl() const { return front_->Url("/zb/"); }
  std::vector<httptest::RecordedRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Set this while no request is under way: Handle reads it under the mutex, but an assignment
  // takes no lock.
  Answer answer = [](const httptest::RecordedRequest&) { return ServiceReply{200, "1\n"}; };

 private:
  // Static because it runs in the initialiser of the first member, before the rest of the object
  // exists.
  static std::filesystem::path Folder(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    return dir;
  }
  static int Handle(mg_connection* conn, void* self) {
    auto* s = static_cast<FakeService*>(self);
    const mg_request_info* info = mg_get_request_info(conn);
    httptest::RecordedRequest r;
    // CivetWeb leaves the query null when the URL has none, and a std::string must not be built
    // from a null pointer.
    r.method = info->request_method ? info->request_method : "";
    r.path = info->local_uri ? info->local_uri : "";
    r.query = info->query_string ? info->query_string : "";
    for (int i = 0; i < info->num_headers; ++i) {
      std::string name = info->http_headers[i].name;
      // Header names are case-insensitive, so they are stored in lower case for lookup; a repeated
      // header keeps its last value.
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      r.headers[name] = info->http_headers[i].value;
    }
    char buf[8192];
    for (int n; (n = mg_read(conn, buf, sizeof buf)) > 0;) r.body.append(buf, static_cast<std::size_t>(n));
    ServiceReply reply;
    {
      std::lock_guard lock(s->mutex_);
      s->requests_.push_back(r);
      // Called with the mutex held, so answers run one at a time and an `answer` that calls
      // Requests() would deadlock.
      reply = s->answer(r);
    }
    mg_printf(conn, "HTTP/1.1 %d X\r\nContent-Type: text/plain\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n",
              reply.status, reply.body.size());
    // Written by length, not as a C string, so a zip archive with zero bytes arrives whole.
    mg_write(conn, reply.body.data(), reply.body.size());
    // A non-zero result tells CivetWeb the request was handled; 0 would make it go on to its own
    // handling.
    return reply.status;
  }

  httptest::TestCertificates certs_;
  mg_context* ctx_ = nullptr;
  int port_ = 0;
  std::unique_ptr<httptest::TlsFront> front_;
  mutable std::mutex mutex_;
  std::vector<httptest::RecordedRequest> requests_;
};

// The value of a text part of a multipart body; "<absent>" when there is none.
inline std::string FormField(const std::string& body, const std::string& name) {
  const std::string head = "name=\"" + name + "\"";
  std::size_t at = body.find(head);
  if (at == std::string::npos) return "<absent>";
  at = body.find("\r\n\r\n", at);
  if (at == std::string::npos) return "<absent>";
  at += 4;
  // The value ends at the next boundary: after the blank line, "12\r\n--B" gives "12". With no
  // boundary, substr clamps the length and the rest of the body is returned.
  const std::size_t end = body.find("\r\n--", at);
  return body.substr(at, end - at);
}

// A zip archive holding one file.
inline std::string Zip(const std::string& name, const std::string& text) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  // The archive takes over one reference to the source and zip_close drops it; this extra one
  // keeps the finished bytes readable until zip_source_free.
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  // The final 0 means libzip does not free the text. It reads it during zip_close, so the text
  // must live until then.
  zip_source_t* file = za ? zip_source_buffer(za, text.data(), text.size(), 0) : nullptr;
  const bool ok = file && zip_file_add(za, name.c_str(), file, ZIP_FL_ENC_UTF_8) >= 0 && zip_close(za) == 0;
  std::string out;
  if (ok && zip_source_open(src) == 0) {
    char buf[4096];
    for (zip_int64_t n; (n = zip_source_read(src, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    zip_source_close(src);
  }
  zip_source_free(src);
  zip_error_fini(&err);
  // A failed build marks the running test as failed but still returns, with an empty string.
  EXPECT_TRUE(ok);
  return out;
}

}  // namespace apptest
