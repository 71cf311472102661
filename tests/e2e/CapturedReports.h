#pragma once
// The CSV reports that both engines' capture tests read from the raw site's /coded.csv
// (tests/site/RawSite.h) with the fixture tests/fixtures/defs/captures (programs 1 and 2
// in the download window, 3 and 4 in the helper; 5 to 8 the same with a program whose
// failed navigation means "no data"), and what a job makes of each. A report is read only when it came whole: one cut short in any coding
// or framing (before its announced length, without its last chunk, a compressed stream
// that stops before its end, at a row's end or inside a number) fails the navigation in
// words that say it was cut, and nothing of it is stored.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>

#include "tests/site/Programs.h"
#include "tests/site/RawSite.h"

namespace e2e {

enum class ReportRead {
  kWhole,    // done: every day and raw click of the report
  kRefused,  // failed at the navigation: "capture refused: <why> (<address>)"
  kEmpty,    // as an empty plain report reads
};

struct CapturedReport {
  const char* name;
  const char* query;  // of /coded.csv
  ReportRead read;
  const char* why = "";  // refused: the words of the refusal (after "capture refused: ")
  // Read by the program whose failed navigation means "no data" (its failure step ends
  // the run with 0): a cut report still fails the job, as its refusal fails the page's
  // load, a fault no failure step takes.
  bool noDataStep = false;
  std::int64_t rawHits = testsite::kReportRawHits;  // whole: the raw clicks it holds
};

inline const CapturedReport kCapturedReports[] = {
    {"a whole gzip report", "coding=gzip&body=whole&send=length", ReportRead::kWhole},
    {"a whole brotli report in chunks", "coding=br&body=whole&send=chunked", ReportRead::kWhole},
    {"a whole plain report in chunks", "coding=identity&body=whole&send=chunked", ReportRead::kWhole},
    {"a gzip report cut short of its announced length", "coding=gzip&body=whole&send=cut", ReportRead::kRefused,
     "its answer was cut off after "},
    {"a gzip report cut inside a number, announcing a longer length", "coding=gzip&body=number&send=longer",
     ReportRead::kRefused, "its answer was cut off after "},
    {"a brotli report cut in half", "coding=br&body=half&send=length", ReportRead::kRefused,
     "its answer was cut off: its br stream stops before its end ("},
    {"a gzip report cut inside a number, in chunks without the last", "coding=gzip&body=number&send=open",
     ReportRead::kRefused, "its answer was cut off before its last chunk ("},
    {"a gzip report without its end, cut at a row end", "coding=gzip&body=rowend&send=length", ReportRead::kRefused,
     "its answer was cut off: its gzip stream stops before its end ("},
    {"a gzip report cut in half", "coding=gzip&body=half&send=length", ReportRead::kRefused,
     "its answer was cut off: its gzip stream stops before its end ("},
    {"a plain report cut at a row end, in chunks without the last", "coding=identity&body=rowend&send=open",
     ReportRead::kRefused, "its answer was cut off before its last chunk ("},
    {"a plain report cut off before its announced length", "coding=identity&body=whole&send=cut",
     ReportRead::kRefused, "its answer was cut off after "},
    {"a gzip report cut inside a number, in chunks without the last, where a failed load means no data",
     "coding=gzip&body=number&send=open", ReportRead::kRefused, "its answer was cut off before its last chunk (", true},
    {"a short plain answer labelled gzip", "coding=gzip&body=plain&send=length", ReportRead::kRefused,
     "its body, labelled gzip, could not be decoded (45 bytes came)"},
    {"a short plain answer labelled gzip, in chunks", "coding=gzip&body=plain&send=chunked", ReportRead::kRefused,
     "its body, labelled gzip, could not be decoded (45 bytes came)"},
    {"an empty gzip report in chunks", "coding=gzip&body=empty&send=chunked", ReportRead::kEmpty},
    {"an empty plain report", "coding=identity&body=empty&send=length", ReportRead::kEmpty},
    // A report's text reads alike in both engines, whatever its encoding.
    {"a UTF-16 report with its byte-order mark", "coding=identity&body=utf16&send=length", ReportRead::kWhole},
    {"a gzip windows-1252 report with no-break spaces between groups", "coding=gzip&body=cp1252&send=chunked",
     ReportRead::kWhole, "", false, testsite::kReportRawHitsCp1252},
    // A charset that no byte tells, named in the Content-Type: the header reads.
    {"an ISO-8859-2 report, its charset named", "coding=identity&body=iso-8859-2&send=length", ReportRead::kWhole},
    {"a gzip Shift_JIS report, its charset named", "coding=gzip&body=shift_jis&send=chunked", ReportRead::kWhole},
};

inline void PrintTo(const CapturedReport& c, std::ostream* os) { *os << c.name; }

// `url` as a failure line quotes it: every query value masked, the names kept.
inline std::string QueryValuesMasked(const std::string& url) {
  const std::size_t query = url.find('?');
  if (query == std::string::npos) return url;
  std::string out = url.substr(0, query + 1);
  std::size_t at = query + 1;
  while (at <= url.size()) {
    const std::size_t end = std::min(url.find('&', at), url.size());
    const std::size_t eq = url.find('=', at);
    out += eq < end ? url.substr(at, eq + 1 - at) + "***" : url.substr(at, end - at);
    if (end == url.size()) break;
    out += '&';
    at = end + 1;
  }
  return out;
}

// How many requests for `path` (its start) reached the raw site.
inline long RequestsFor(const testsite::RawSite& raw, std::string_view path) {
  long n = 0;
  for (const std::string& line : raw.requests()) n += line.find(" " + std::string(path)) != std::string::npos;
  return n;
}

// What the job made of `c` (its address `url`): whether it ended done, its failure
// line, the rows it stored, and of them the days with raw clicks and their sum; a
// refused report was asked for once (`requests` of it reached the site; -1: not
// counted).
inline void ExpectReportRead(const CapturedReport& c, const std::string& url, bool done, const std::string& reason,
                             int rows, int days, std::int64_t rawHits, long requests = -1) {
  std::cout << c.name << ": " << (done ? "done, " : "failed, ") << rows << " rows, " << days << " days, " << rawHits
            << " raw clicks stored (the report: " << testsite::kReportDays << " days, " << c.rawHits
            << ")" << (done ? "" : "; " + reason) << std::endl;
  SCOPED_TRACE(reason);
  EXPECT_EQ(done, c.read == ReportRead::kWhole);
  switch (c.read) {
    case ReportRead::kWhole:
      EXPECT_EQ(days, testsite::kReportDays);
      EXPECT_EQ(rawHits, c.rawHits);
      // A day the report does not list: the range's last (tomorrow) is kept as a zero
      // row, one inside it (today) is not stored.
      EXPECT_EQ(rows, testsite::kReportDays + 1);
      break;
    case ReportRead::kRefused: {
      const std::string start = "Failed: line 601 (OpNavigate), code -1 \"capture refused: " + std::string(c.why);
      EXPECT_EQ(reason.rfind(start, 0), 0u);
      EXPECT_NE(reason.find(" (" + QueryValuesMasked(url) + ")\": the captured answer was not shown"),
                std::string::npos);
      EXPECT_EQ(rows, 0);  // nothing of it
      if (requests >= 0) {
        EXPECT_EQ(requests, 1) << "a refused answer is fetched once";
      }
      break;
    }
    case ReportRead::kEmpty:
      // An empty report has no header row: the step finds none of its columns, only the
      // column numbers of the captured table.
      EXPECT_EQ(reason.rfind("Failed: line 602 (OpReadStatistics), code -1 \"*F c=0", 0), 0u);
      EXPECT_NE(reason.find("\": the table lacks a required column"), std::string::npos);
      EXPECT_TRUE(reason.ends_with("Text involved: \"01 /\"")) << reason;
      EXPECT_EQ(rows, 0);
      break;
  }
}

}  // namespace e2e
