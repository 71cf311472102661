/*
 * Serves canned and deliberately broken HTTP answers from a plain loopback socket, so that
 * framing, coding and timing are exactly what the code writes. An accept thread gives each
 * connection a thread of its own, which reads one request head, logs it and answers by path. The
 * report builders make the CSV bodies, and the coded answers wrap them in a content coding and a
 * length or chunk framing. One mutex guards the connection list and the logs. Stopping sets a flag
 * and makes an eventfd readable, which wakes the accept loop and every connection that is waiting.
 */
#include "tests/site/RawSite.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <zlib.h>

#include "db/DayNumber.h"
#include "db/TextUtil.h"
#include "tests/site/Loopback.h"
#include "tests/site/Site.h"

namespace testsite {

// Lives in conns_ until its thread has been joined. The descriptor is closed after that join, by
// the accept loop or stop(), except for /reset, where the thread closes it itself and leaves -1 so
// that nobody closes it twice.
struct RawSite::Conn {
  int client = -1;  // under the site's mutex once the thread runs; -1 after a reset
  std::atomic<bool> done{false};
  std::thread thread;
};

namespace {

bool SendAll(int fd, const std::string& s) {
  for (std::size_t at = 0; at < s.size();) {
    // send may take part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
    // error return; otherwise SIGPIPE would end the whole test process.
    const ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// 3 KB of a page's start: enough for the browser to show a document.
std::string PageStart(const std::string& title) {
  std::string html = "<!DOCTYPE html><html><head><title>" + title + "</title></head><body><h1>" + title +
                     "</h1><p id=\"start\">The start of a long page.</p>\n";
  while (html.size() < 3072) html += "<p>More of the page is on its way.</p>\n";
  return html;
}

// The value of `name` in the request's query ("" when absent).
std::string Param(const std::string& query, const std::string& name) {
  for (std::size_t at = 0; at < query.size();) {
    // Without a further '&' find gives npos, which min turns into the end of the query. For body
    // in "coding=br&body=half" the first pair ends at 9, the next starts at 10 and gives "half".
    // Values are not percent-decoded, and the first match wins.
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string pair = query.substr(at, end - at);
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return {};
}

// The answer of /coded.csv (see the header); nullopt for parameters it does not know.
std::optional<std::string> CodedAnswer(const std::string& query) {
  const std::string coding = Param(query, "coding"), body = Param(query, "body"), send = Param(query, "send");
  // The label follows this flag alone, so body=plain goes out uncoded under a Content-Encoding
  // header.
  const bool coded = coding != "identity";
  if (coded && coding != "gzip" && coding != "deflate" && coding != "raw-deflate" && coding != "br" && coding != "zstd")
    return std::nullopt;
  std::string data;
  if (body == "plain") {
    data = kPlainCsv;
  } else if (body == "whole" || body == "half" || body == "empty") {
    data = body == "empty" ? std::string() : ReportCsv(TodayUtc());
    // A missing days reads as 0 and leaves the report whole, as does anything outside 1 to 19.
    if (const int days = std::atoi(Param(query, "days").c_str()); days > 0 && days < kReportDays && body == "whole") {
      // Its header and the rows of its last days.
      const std::size_t header = data.find("\r\n") + 2;
      std::size_t from = data.size();
      // Each step moves from to the start of the row before it. Searching from from - 3 skips that
      // row's own line end, which starts at from - 2, and finds the one before. With days=1, 20
      // steps leave the last 20 rows, and the erase drops the other 380.
      for (int rows = 0; rows < days * 20; ++rows) from = data.rfind("\r\n", from - 3) + 2;
      data.erase(header, from - header);
    }
    if (coded) data = Encode(data, coding);
    // Cut after coding, so the client gets a compressed stream that breaks off halfway.
    if (body == "half") data.resize(data.size() / 2);
  } else if (body == "utf16" || body == "cp1252") {
    data = body == "utf16" ? ReportCsvUtf16(TodayUtc()) : ReportCsvCp1252(TodayUtc());
    if (coded) data = Encode(data, coding);
  } else if (body == "iso-8859-2" || body == "shift_jis") {
    data = ReportCsvCharset(TodayUtc(), body);
    if (coded) data = Encode(data, coding);
  } else if (body == "rowend" || body == "number") {
    data = ReportCsvCut(TodayUtc(), body == "number");
    if (coded) data = Encode(data, coding, false);
  } else {
    return std::nullopt;
  }
  const bool html = Param(query, "type") == "html";
  if (html && (body == "whole" || body == "rowend")) {
    // The same days as an HTML table (a report page rather than a download).
    std::string table = "<table>";
    std::string rows = body == "whole" ? ReportCsv(TodayUtc()) : ReportCsvCut(TodayUtc(), false);
    for (std::size_t at = 0; at < rows.size();) {
      const std::size_t end = rows.find("\r\n", at);
      std::string row = rows.substr(at, end - at);
      // Replaces the first comma alone, which is enough for two columns; the CSV's header line
      // becomes an ordinary row as well.
      std::string cells = "<tr><td>" + row.replace(row.find(','), 1, "</td><td>") + "</td></tr>\n";
      table += cells;
      at = end + 2;
    }
    data = PageStart("Report") + table + (body == "whole" ? "</table></body></html>" : "");
    // Replaces the data built above. With rowend both the closing tags and the end of the
    // compressed stream are left out.
    if (coded) data = Encode(data, coding, body == "whole");
  }
  const std::string charset = body == "iso-8859-2" ? "ISO-8859-2" : body == "shift_jis" ? "Shift_JIS" : "utf-8";
  // Any page may read it, as a site's own reports are read by its pages' scripts.
  std::string head = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + (html ? "text/html" : "text/csv") +
                     "; charset=" + charset + "\r\nConnection: close\r\nCache-Control: no-store\r\n"
                     "Access-Control-Allow-Origin: *\r\n";
  if (coded) head += "Content-Encoding: " + std::string(coding == "raw-deflate" ? "deflate" : coding) + "\r\n";
  char size[24];
  if (send == "twolengths") {
    // What came, and (after it) a length that says it is whole at half as much again.
    return head + "Content-Length: " + std::to_string(data.size() + data.size() / 2) + "\r\nContent-Length: " +
           std::to_string(data.size()) + "\r\n\r\n" + data;
  }
  if (send == "length" || send == "cut" || send == "longer") {
    // For 100 bytes, longer announces 151 and sends 100, while cut announces 100 and sends 50. The
    // extra 1 keeps longer untrue even for an empty body.
    std::snprintf(size, sizeof size, "%zu", data.size() + (send == "longer" ? data.size() / 2 + 1 : 0));
    return head + "Content-Length: " + size + "\r\n\r\n" + (send == "cut" ? data.substr(0, data.size() / 2) : data);
  }
  if (send != "chunked" && send != "open") return std::nullopt;
  // Chunk sizes are hexadecimal, and the whole body goes out as one chunk. An empty body writes no
  // chunk here, because a chunk of size 0 would mark the end, which send=open must leave out.
  std::snprintf(size, sizeof size, "%zx", data.size());
  return head + "Transfer-Encoding: chunked\r\n\r\n" + (data.empty() ? "" : size + std::string("\r\n") + data + "\r\n") +
         (send == "open" ? "" : "0\r\n\r\n");
}

// The answer of /inflating.csv?gib=N (1 to 8): text/csv, gzip-coded with its length,
// that inflates to N GiB of commas. Its deflate stream is one compressed MiB repeated
// (each flushed whole, so that it stands alone), then an empty last block and the
// trailer: a few MB sent, made without holding what it inflates to.
void SendInflating(int fd, int gib) {
  const std::string mib(std::size_t(1) << 20, ',');
  // Negative window bits give a raw deflate stream, as the gzip header and trailer are written by
  // hand below.
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string block(deflateBound(&z, mib.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(mib.data()));
  z.avail_in = static_cast<uInt>(mib.size());
  z.next_out = reinterpret_cast<Bytef*>(block.data());
  z.avail_out = static_cast<uInt>(block.size());
  // A full flush ends on a byte boundary and forgets earlier data, so copies of this block can
  // follow one another and still inflate correctly. The buffer has room for the result in a single
  // call.
  deflate(&z, Z_FULL_FLUSH);
  block.resize(z.total_out);
  deflateEnd(&z);
  const std::size_t pieces = static_cast<std::size_t>(gib) << 10;
  const uLong mibCrc = crc32(0, reinterpret_cast<const Bytef*>(mib.data()), static_cast<uInt>(mib.size()));
  uLong crc = 0;
  // Combines the CRC of one MiB with itself once per piece, giving the checksum of the whole
  // content without running over gigabytes.
  for (std::size_t i = 0; i < pieces; ++i) crc = crc32_combine(crc, mibCrc, static_cast<z_off_t>(mib.size()));
  std::string tail("\x03\0", 2);
  // For gib=4 this wraps to 0, and for gib=5 to the size of 1 GiB.
  const std::uint32_t size = static_cast<std::uint32_t>(pieces << 20);  // modulo 2^32, as gzip keeps it
  for (const std::uint32_t v : {static_cast<std::uint32_t>(crc), size})
    for (int b = 0; b < 4; ++b) tail.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
  const std::string head("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
  char length[24];
  std::snprintf(length, sizeof length, "%zu", head.size() + pieces * block.size() + tail.size());
  if (!SendAll(fd, std::string("HTTP/1.1 200 OK\r\nContent-Type: text/csv; charset=utf-8\r\nContent-Encoding: gzip\r\n"
                               "Connection: close\r\nCache-Control: no-store\r\nContent-Length: ") +
                       length + "\r\n\r\n" + head))
    return;
  std::string run;
  for (int i = 0; i < 64; ++i) run += block;
  // Sends 64 blocks at a time to save calls; 1 GiB is 1024 pieces, so 16 sends. A failed send
  // gives up, as when the client leaves or stop() shuts the socket down.
  for (std::size_t sent = 0; sent < pieces; sent += 64)
    if (!SendAll(fd, run.substr(0, std::min<std::size_t>(64, pieces - sent) * block.size()))) return;
  SendAll(fd, tail);
}

}  // namespace

// Row 0 is dated today - 20 with 100 clicks and row 399 is dated today - 1 with 499. The other
// builders and the cuts search for the CRLF line ends written here.
std::string ReportCsv(std::int64_t today) {
  std::string csv = "Date,Raw clicks\r\n";
  for (int i = 0; i < kReportDays * 20; ++i) {
    const CalendarDate date = DayNumberToDate(static_cast<int>(today - kReportDays + i / 20));
    char row[48];
    std::snprintf(row, sizeof row, "%04d-%02d-%02d,%d\r\n", date.year, date.month, date.day, 100 + i);
    csv += row;
  }
  return csv;
}

std::string ReportCsvUtf16(std::int64_t today) { return "\xFF\xFE" + Utf8ToUtf16Le(ReportCsv(today)); }

std::string ReportCsvCp1252(std::int64_t today) {
  const std::string csv = ReportCsv(today);
  std::string out = "Date,Raw clicks,Caf\xE9\r\n";
  for (std::size_t at = csv.find("\r\n") + 2; at < csv.size();) {
    const std::size_t comma = csv.find(',', at), end = csv.find("\r\n", at);
    // Puts "1" and a no-break space before the count, so 100 becomes 1100 written with a thousands
    // separator.
    out += csv.substr(at, comma + 1 - at) + "1\xA0" + csv.substr(comma + 1, end - comma - 1) + ",\x80\r\n";
    at = end + 2;
  }
  return out;
}

// The header literals are split because a hex escape swallows every hex digit after it: the c of
// "cia" would otherwise join \xEA. Any charset other than iso-8859-2 gets the Shift_JIS header.
std::string ReportCsvCharset(std::int64_t today, const std::string& charset) {
  const std::string csv = ReportCsv(today);
  // "Kliknięcia" in ISO-8859-2 (ę is byte EA), "クリック数" in Shift_JIS.
  const std::string header = charset == "iso-8859-2" ? "Klikni\xEA" "cia" : "\x83N\x83\x8A\x83" "b\x83N\x90\x94";
  return "Date," + header + csv.substr(csv.find("\r\n"));
}

std::string ReportCsvCut(std::int64_t today, bool insideNumber) {
  std::string csv = ReportCsv(today);
  std::size_t end = 0;
  // Passes 201 line ends, the header's and those of 200 rows. The last row kept ends in 299, and
  // dropping 3 bytes removes its CRLF and final digit, leaving "29".
  for (int line = 0; line <= kReportCutRows; ++line) end = csv.find("\r\n", end) + 2;
  csv.resize(insideNumber ? end - 3 : end);
  return csv;
}

RawSite::RawSite() = default;

RawSite::~RawSite() { stop(); }

std::string RawSite::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

std::vector<std::string> RawSite::requests() const {
  // Returns a copy made under the lock, since connection threads may be appending meanwhile.
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> RawSite::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

// Does nothing when already running. The request logs are kept across a stop and a new start.
void RawSite::start() {
  if (listenFd_ >= 0) return;
  listenFd_ = ListenOnLoopback("raw site", port_);
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  // Cleared before the thread starts, or the accept loop would end at once after a restart.
  stopping_ = false;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void RawSite::stop() {
  if (listenFd_ < 0) return;
  // Set before the eventfd is written, so that a thread woken by it already sees the flag.
  stopping_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
  // Joined first, so that no connection can be added while the list is taken down below.
  acceptThread_.join();
  std::list<std::unique_ptr<Conn>> conns;
  {
    std::lock_guard lock(mutex_);
    for (auto& c : conns_)
      if (c->client >= 0) shutdown(c->client, SHUT_RDWR);
    // Moved out so that the joins run without the mutex; a connection thread may still need it to
    // log its request or to reset, and would otherwise deadlock with this one.
    conns.swap(conns_);
  }
  for (auto& c : conns) {
    c->thread.join();
    if (c->client >= 0) close(c->client);
  }
  // Closed last, because connection threads poll wakeFd_ until they are joined.
  close(listenFd_);
  close(wakeFd_);
  listenFd_ = wakeFd_ = -1;
}

bool RawSite::Held(int ms) const {
  pollfd wake{wakeFd_, POLLIN, 0};
  // Nothing reads the eventfd, so once written it stays readable and wakes every waiter, including
  // those that start waiting later. With ms at -1 the wait has no time limit.
  poll(&wake, 1, ms);
  return stopping_;
}

void RawSite::AcceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents || stopping_) return;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Held until the new thread is stored in its Conn. Joining under the lock cannot deadlock,
    // because done is set after Serve has returned and no longer needs the mutex. Ended
    // connections stay in the list until the next one arrives or stop() runs.
    std::lock_guard lock(mutex_);
    // Connections that ended are reaped.
    for (auto it = conns_.begin(); it != conns_.end();) {
      if (!(*it)->done) {
        ++it;
        continue;
      }
      (*it)->thread.join();
      if ((*it)->client >= 0) close((*it)->client);
      it = conns_.erase(it);
    }
    auto conn = std::make_unique<Conn>();
    conn->client = fd;
    // The list holds pointers, so the Conn keeps its address while other entries come and go, and
    // the thread can safely refer to it.
    Conn* raw = conn.get();
    conns_.push_back(std::move(conn));
    raw->thread = std::thread([this, raw] {
      Serve(*raw);
      raw->done = true;
    });
  }
}

void RawSite::Serve(Conn& conn) {
  std::string head;
  char buf[4096];
  // Reads up to the blank line or about 64 KB. A client that closes before that is neither logged
  // nor answered.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const ssize_t n = recv(conn.client, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  const std::string line = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(line);
    heads_.push_back(head.substr(0, head.find("\r\n\r\n")));
  }
  const std::size_t from = line.find(' ') + 1;
  // For "GET /coded.csv?body=half HTTP/1.1" from is 4 and the target ends at the next space; the
  // query is then cut off, leaving "/coded.csv".
  std::string path = line.substr(from, line.find(' ', from) - from);
  path = path.substr(0, path.find('?'));

  if (path == "/stall" || path == "/reset") {
    if (!SendAll(conn.client, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 200000\r\n"
                              "Cache-Control: no-store\r\n\r\n" + PageStart(path == "/stall" ? "Stalled" : "Reset")))
      return;
    if (path == "/stall") {
      Held(-1);
      return;
    }
    Held(500);  // the browser has read the start
    // Closing and setting -1 happen under one lock, so stop() cannot shut down a descriptor number
    // that has since been given to something else.
    std::lock_guard lock(mutex_);
    // Lingering for zero seconds makes close send a reset instead of an orderly end.
    const linger reset{1, 0};
    setsockopt(conn.client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(conn.client);
    conn.client = -1;
    return;
  }
  if (path == "/trickle.csv") {
    if (!SendAll(conn.client, "HTTP/1.1 200 OK\r\nContent-Type: text/csv; charset=utf-8\r\nConnection: close\r\n"
                              "Cache-Control: no-store\r\nAccess-Control-Allow-Origin: *\r\n\r\nDate,Clicks\r\n"))
      return;
    for (int day = 1; !Held(1000); ++day) {
      char row[64];
      // The day runs from 01 to 28 and starts over, so the date stays valid however long this
      // runs; the first line is 2024-01-02 with 1 click.
      std::snprintf(row, sizeof row, "2024-01-%02d,%d\r\n", day % 28 + 1, day);
      if (!SendAll(conn.client, row)) return;
    }
    return;
  }
  if (path == "/inflating.csv") {
    const std::size_t q = line.find('?');
    const int gib = q == std::string::npos ? 0 : std::atoi(Param(line.substr(q + 1, line.find(' ', q) - q - 1), "gib").c_str());
    // Any other value falls through to the silent wait at the end.
    if (gib >= 1 && gib <= 8) {
      SendInflating(conn.client, gib);
      // The descriptor itself is closed only when the connection is reaped, so this is what tells
      // the client that the answer has ended.
      shutdown(conn.client, SHUT_WR);
      Held(2000);
      return;
    }
  }
  const std::size_t q0 = line.find('?');
  const std::string query = q0 == std::string::npos ? std::string() : line.substr(q0 + 1, line.find(' ', q0) - q0 - 1);
  // At least 1, since a missing ms reads as 0 and would not wait, and a negative one would make
  // Held wait until the stop.
  const int ms = std::max(1, std::atoi(Param(query, "ms").c_str()));
  if (path == "/manyheaders" || path == "/longheader") {
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n";
    if (path == "/manyheaders") {
      for (int i = 0; i < 100000; ++i) answer += "X-" + std::to_string(i) + ": 1\r\n";
    } else {
      answer += "X-Long: " + std::string(10 << 20, 'a') + "\r\n";
    }
    answer += "Content-Length: 5\r\n\r\nhello";
    SendAll(conn.client, answer);
    shutdown(conn.client, SHUT_WR);
    Held(2000);
    return;
  }
  if (path == "/cutheaders") {
    // A status line and headers, then the connection closes before the blank line.
    SendAll(conn.client, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\n");
    shutdown(conn.client, SHUT_WR);
    Held(2000);
    return;
  }
  if (path == "/dribble.csv" || path == "/dribbleheaders") {
    // A whole short CSV, a byte every `ms` milliseconds: its body (/dribble.csv) or
    // its headers and then its body (/dribbleheaders).
    const std::string csv = "Date,Clicks\r\n2024-01-01,5\r\n";
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\nContent-Length: " +
                             std::to_string(csv.size()) + "\r\nConnection: close\r\n\r\n";
    std::string slow = csv;
    if (path == "/dribble.csv") {
      if (!SendAll(conn.client, head)) return;
    } else {
      slow = head + csv;
    }
    for (const char c : slow) {
      // Sends each byte in a call of its own after the pause, and gives up on a stop or when the
      // client has gone.
      if (Held(ms) || !SendAll(conn.client, std::string(1, c))) return;
    }
    shutdown(conn.client, SHUT_WR);
    Held(2000);
    return;
  }
  if (path == "/coded.csv") {
    const std::size_t q = line.find('?');
    const std::optional<std::string> answer =
        q == std::string::npos ? std::nullopt : CodedAnswer(line.substr(q + 1, line.find(' ', q) - q - 1));
    if (answer) {
      SendAll(conn.client, *answer);
      shutdown(conn.client, SHUT_WR);
      Held(2000);  // the browser reads to the end before the close
      return;
    }
  }
  // Also reached by /coded.csv with parameters it does not know. The connection stays open until
  // stop().
  Held(-1);  // silent
}

}  // namespace testsite
