// The browser's network record as the engines read it: a watched request is found by
// its method and address, its body read as it came and its end taken once; the reader
// follows the browser's FIFO as it is written, and Sync waits for what was written.
#include "browser/NetLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "db/Base64.h"
#include "tests/site/Site.h"
#include "tests/support/TempDir.h"

namespace {

using browser::BodyDecoder;
using browser::NetLog;
using testsupport::TempDir;
using nlohmann::json;
using namespace std::chrono_literals;

// The numbers of a browser's log, as its first line gives them.
const std::string kConstants =
    R"({"constants":{"logEventTypes":{"REQUEST_ALIVE":2,"URL_REQUEST_START_JOB":136,)"
    R"("HTTP_STREAM_PARSER_READ_HEADERS":452,"HTTP_TRANSACTION_READ_RESPONSE_HEADERS":245,)"
    R"("URL_REQUEST_FILTERS_SET":154,"URL_REQUEST_JOB_BYTES_READ":149,"URL_REQUEST_JOB_FILTERED_BYTES_READ":150},)"
    R"("logSourceType":{"URL_REQUEST":1,"SOCKET":5},)"
    R"("netError":{"ERR_CONTENT_LENGTH_MISMATCH":-354,"ERR_INCOMPLETE_CHUNKED_ENCODING":-355}},)";
enum : int { kAlive = 2, kStartJob = 136, kReadHeaders = 452, kHeaders = 245, kFilters = 154, kRaw = 149, kDecoded = 150 };

// One event line as the browser writes it (its keys in that order).
std::string Event(int source, int type, int phase, json params = json::object(), int sourceType = 1) {
  json e = {{"params", std::move(params)},
            {"phase", phase},
            {"source", {{"id", source}, {"start_time", "1"}, {"type", sourceType}}},
            {"time", "2"},
            {"type", type}};
  if (e["params"].empty()) e.erase("params");
  return e.dump() + ",";
}
std::string Start(int source, const std::string& method, const std::string& url) {
  return Event(source, kStartJob, 1, {{"method", method}, {"url", url}});
}
std::string Headers(int source, std::vector<std::string> lines) {
  lines.insert(lines.begin(), "HTTP/1.1 200 OK");
  return Event(source, kHeaders, 0, {{"headers", lines}});
}
std::string Bytes(int source, int type, const std::string& bytes) {
  return Event(source, type, 0, {{"byte_count", bytes.size()}, {"bytes", Base64EncodeToString(bytes.data(), bytes.size())}});
}
std::string End(int source, int netError = 0) {
  return Event(source, kAlive, 2, netError ? json{{"net_error", netError}} : json::object());
}

void Read(NetLog& log, std::initializer_list<std::string> lines) {
  for (const std::string& line : lines) log.ReadLine(line);
}

TEST(NetLog, AWatchedRequestIsReadAsItCame) {
  TempDir dir;
  NetLog log(dir.path());
  const std::string gz = testsite::Encode("Date,Clicks\r\n2024-01-01,5\r\n", "gzip");
  log.ReadLine(kConstants);
  log.ReadLine(R"("events": [)");
  log.Watch("A", "GET", "http://h/r.csv");
  log.Watch("B", "POST", "http://h/r.csv");
  log.Watch("C", "GET", "http://h/a");
  log.Watch("D", "GET", "http://h/d");
  Read(log, {Start(10, "POST", "http://h/r.csv"), Start(11, "GET", "http://h/r.csv"),
             Start(12, "GET", "http://h/other"), Start(20, "GET", "http://h/a")});
  // A: a gzip answer whose stream stops before its end, its bytes in two reads.
  Read(log, {Headers(11, {"Content-Type: text/csv", "Content-Encoding: gzip", "Content-Length: 20"}),
             Event(11, kFilters, 0, {{"filters", "GZIP"}}), Bytes(11, kRaw, gz.substr(0, 10)),
             Bytes(11, kDecoded, "Date"), Bytes(11, kRaw, gz.substr(10, 10))});
  // Of another request, or of no request at all: none of A's.
  Read(log, {Headers(12, {"Content-Encoding: gzip"}), Bytes(12, kRaw, "xyz"), End(12),
             Event(11, kRaw, 0, {{"byte_count", 5}}, 5), "not a line of the log"});
  EXPECT_FALSE(log.Ended("A"));
  EXPECT_FALSE(log.Take("A")) << "not ended yet";
  log.ReadLine(End(11));
  ASSERT_TRUE(log.Ended("A"));
  const auto a = log.Take("A");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->rawBytes, 20u);
  EXPECT_EQ(a->contentEncoding, "gzip");
  EXPECT_EQ(a->coding, BodyDecoder::End::kCut);
  EXPECT_FALSE(log.Take("A")) << "taken once";

  // B: the POST of the same address, chunked without its last chunk.
  Read(log, {Headers(10, {"Transfer-Encoding: chunked"}), Bytes(10, kDecoded, "abc"), End(10, -355)});
  const auto b = log.Take("B");
  ASSERT_TRUE(b);
  EXPECT_EQ(browser::FaultOf(*b)->words, "its answer was cut off before its last chunk (3 bytes came)");

  // C: redirected; its request goes on from the same source, and its new address's
  // watch (the redirect's pause) changes nothing. The redirect's answer is not its.
  Read(log, {Headers(20, {"Location: /b", "Content-Length: 99"}), Start(20, "GET", "http://h/b")});
  log.Watch("C", "GET", "http://h/b");
  Read(log, {Headers(20, {"Content-Length: 5"}), Bytes(20, kDecoded, "hello"), End(20)});
  const auto c = log.Take("C");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->rawBytes, 5u);
  EXPECT_FALSE(browser::FaultOf(*c));

  // D: its header block closed before its blank line, taken as an empty answer.
  Read(log, {Start(30, "GET", "http://h/d"), Event(30, kReadHeaders, 1), Event(30, kReadHeaders, 2),
             Event(30, kReadHeaders, 1), Event(30, kReadHeaders, 2, {{"net_error", -100}}),
             Headers(30, {"Content-Type: text/html"}), End(30)});
  const auto d = log.Take("D");
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->headersCut);

  // A watch forgotten before its request went out binds nothing.
  log.Watch("E", "GET", "http://h/e");
  log.Forget("E");
  Read(log, {Start(40, "GET", "http://h/e"), End(40, -354)});
  EXPECT_FALSE(log.Take("E"));
}

// Sync waits for the line that names its address; it gives up when the request cannot
// be made, or at its deadline.
TEST(NetLog, SyncWaitsUntilTheLogIsReadThatFar) {
  TempDir dir;
  NetLog log(dir.path());
  log.ReadLine(kConstants);
  EXPECT_TRUE(log.Sync(
      [&](const std::string& address) {
        EXPECT_TRUE(address.starts_with("http://127.0.0.1:9/")) << address;
        log.ReadLine(Event(99, kAlive, 1, {{"url", address}}));
      },
      std::chrono::steady_clock::now() + 30s));
  EXPECT_FALSE(log.Sync([](const std::string&) { throw std::runtime_error("the page is gone"); },
                        std::chrono::steady_clock::now() + 30s));
  EXPECT_FALSE(log.Sync([](const std::string&) {}, std::chrono::steady_clock::now() + 200ms));
}

// The browser writes into the FIFO in pieces that split lines anywhere; the reader
// follows, and once the browser has closed it, Sync no longer waits.
TEST(NetLog, TheFifoIsReadAsTheBrowserWritesIt) {
  TempDir dir;
  NetLog log(dir.path());
  const std::string path = log.Switches().at(0).substr(std::string("--log-net-log=").size());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  log.Watch("A", "GET", "http://h/x");
  const std::string text = kConstants + "\n\"events\": [\n" + Start(1, "GET", "http://h/x") + "\n" +
                           Headers(1, {"Content-Length: 9"}) + "\n" + Bytes(1, kDecoded, "abc") + "\n" + End(1, -354) +
                           "\n";
  for (std::size_t at = 0; at < text.size(); at += 7) {
    const std::string piece = text.substr(at, 7);
    ASSERT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
  }
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!log.Ended("A") && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  const auto a = log.Take("A");
  ASSERT_TRUE(a);
  EXPECT_EQ(browser::FaultOf(*a)->words, "its answer was cut off after 3 of the 9 bytes it announced");
  ::close(fd);
  EXPECT_FALSE(log.Sync([](const std::string&) {}, std::chrono::steady_clock::now() + 60s)) << "the browser is gone";
}

}  // namespace
