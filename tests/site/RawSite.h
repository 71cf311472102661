#pragma once
// Answers the HTTP server of the test site cannot give (the reports any page may read,
// Access-Control-Allow-Origin: *): a server that stalls, trickles,
// resets the connection or never answers, and a body labelled compressed but sent plain
// in chunks. A raw listener on 127.0.0.1 (a port the system picks); each connection
// reads one request and answers by its path:
//
//   /stall             a page announced as 200,000 bytes: 3 KB of it, then nothing
//   /reset             the same 3 KB, then the connection is reset (RST)
//   /trickle.csv       text/csv without a length: one line a second, never ending
//   /coded.csv         a CSV report labelled with a content coding, whole or broken
//                      (below)
//   /inflating.csv?gib=N  text/csv, gzip-coded with its length (a few MB), that
//                      inflates to N GiB of commas (N from 1 to 8)
//   /manyheaders       a page with 100,000 headers
//   /longheader        a page with a header line of 10 MB
//   /cutheaders        a status line and headers, the connection closed before the
//                      blank line that ends them
//   /dribble.csv?ms=N  a whole 30-byte CSV with its length, its body a byte every N ms
//   /dribbleheaders?ms=N  the same, its headers too a byte every N ms
//   any other path     no answer at all (a port that accepts and stays silent)
//
// /coded.csv?coding=C&body=B&send=S[&type=html]. C: gzip, deflate, raw-deflate
// (labelled deflate), br, zstd, or identity (not coded, not labelled). B: whole (ReportCsv() coded), half (the
// first half of its coded bytes), empty (an empty body coded), plain (kPlainCsv, not
// coded whatever the label), rowend and number (ReportCsvCut() coded and flushed there,
// the stream left open: no last block, no gzip trailer, no last brotli meta-block),
// utf16 (ReportCsvUtf16() coded), cp1252 (ReportCsvCp1252() coded), iso-8859-2 and
// shift_jis (ReportCsvCharset() coded, the charset named in the Content-Type; every other
// body is labelled UTF-8, as careless sites label any text). S:
// length (Content-Length of what is sent), chunked, cut (announces the body's length,
// sends its first half and closes the connection), longer (sends the body, announcing
// half as much again, and closes), open (in chunks without the last one, then closes),
// twolengths (two Content-Length headers: half as much again, then what is sent).
// type=html: with B whole or rowend, the report's rows as an HTML page (text/html).
// days=N: with B whole, only the report's last N days (from 1 to 19).
//
// stop() (and the destructor) ends every connection still held.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsite {

// The report of /coded.csv: a header ("Date,Raw clicks") and 400 rows, 20 a day for the
// 20 days before `today` (a day number, oldest first); the i-th row (from 0) has 100 + i
// raw clicks, 119,800 in all.
std::string ReportCsv(std::int64_t today);
inline constexpr int kReportDays = 20;
inline constexpr std::int64_t kReportRawHits = 119800;
// The report cut after its first kReportCutRows rows (10 days): at that row's end, or
// with `insideNumber` before the last digit of its raw clicks ("...,29" of "...,299").
inline constexpr int kReportCutRows = 200;
std::string ReportCsvCut(std::int64_t today, bool insideNumber);
// The report in UTF-16LE with its byte-order mark.
std::string ReportCsvUtf16(std::int64_t today);
// The report in windows-1252: each raw-click count 1000 higher, written with a no-break
// space (byte A0) after its thousands ("1\xA0" "100"), and a third column "Café" of
// euro signs (byte 80); kReportRawHitsCp1252 in all.
std::string ReportCsvCp1252(std::int64_t today);
inline constexpr std::int64_t kReportRawHitsCp1252 = kReportRawHits + 1000 * kReportDays * 20;
// The report in a charset that no byte tells: "iso-8859-2" with its raw-clicks column
// named "Kliknięcia", "shift_jis" with it named "クリック数", as its charset writes them.
std::string ReportCsvCharset(std::int64_t today, const std::string& charset);
// A short plain report (two rows, under 64 bytes).
inline constexpr const char* kPlainCsv = "Date,Raw clicks\r\n2024-01-01,5\r\n2024-01-02,7\r\n";

class RawSite {
 public:
  RawSite();
  ~RawSite();
  RawSite(const RawSite&) = delete;
  RawSite& operator=(const RawSite&) = delete;

  void start();  // throws std::runtime_error
  void stop();
  int port() const { return port_; }
  std::string url(const std::string& path) const;  // "http://127.0.0.1:<port>" + path
  // The request lines that arrived, in order; their heads (line and headers, without
  // the blank line).
  std::vector<std::string> requests() const;
  std::vector<std::string> heads() const;

 private:
  struct Conn;
  void AcceptLoop();
  void Serve(Conn& conn);
  // Waits up to ms for the stop; true when stopping.
  bool Held(int ms) const;

  int listenFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::list<std::unique_ptr<Conn>> conns_;
  std::vector<std::string> requests_;
  std::vector<std::string> heads_;
};

}  // namespace testsite
