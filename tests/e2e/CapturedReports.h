#pragma once
// The CSV reports that both engines' capture tests read from the raw site's /coded.csv
// (tests/site/RawSite.h) with the fixture tests/fixtures/defs/captures, and what a job
// makes of each. The browser hands a captured body over decoded and says nothing of how
// it ended: what shows is refused at the navigation, a coded report cut before its end
// is read as far as it decoded, and one that decoded to nothing without a length reads
// as an empty report does (the browser gives the same for one it could not decode).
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
  kPart,     // done: some of the days, fewer raw clicks
  kRefused,  // failed at the navigation: "capture refused: <why> (<address>)"
  kEmpty,    // as an empty plain report reads
};

struct CapturedReport {
  const char* name;
  const char* query;  // of /coded.csv
  ReportRead read;
};

inline const CapturedReport kCapturedReports[] = {
    {"a whole gzip report", "coding=gzip&body=whole&send=length", ReportRead::kWhole},
    {"a gzip report cut in half", "coding=gzip&body=half&send=length", ReportRead::kPart},
    {"a gzip report cut in half, in chunks", "coding=gzip&body=half&send=chunked", ReportRead::kPart},
    {"a plain report cut off before its announced length", "coding=identity&body=whole&send=cut",
     ReportRead::kRefused},
    {"a short plain answer labelled gzip", "coding=gzip&body=plain&send=length", ReportRead::kRefused},
    {"an empty gzip report in chunks", "coding=gzip&body=empty&send=chunked", ReportRead::kEmpty},
    {"a short plain answer labelled gzip, in chunks", "coding=gzip&body=plain&send=chunked", ReportRead::kEmpty},
    {"an empty plain report", "coding=identity&body=empty&send=length", ReportRead::kEmpty},
};

inline void PrintTo(const CapturedReport& c, std::ostream* os) { *os << c.name; }

// Why a refused one is refused (the text after "capture refused: ").
inline std::string CapturedReportRefusal(const CapturedReport& c) {
  if (std::string_view(c.query).find("body=plain") != std::string_view::npos)
    return "its body, labelled gzip, could not be decoded (" +
           std::to_string(std::string_view(testsite::kPlainCsv).size()) + " bytes came)";
  const std::size_t bytes = testsite::ReportCsv(testsite::TodayUtc()).size();
  return "its answer ended after " + std::to_string(bytes / 2) + " of the " + std::to_string(bytes) +
         " bytes it announced";
}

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

// What the job made of `c` (its address `url`): whether it ended done, its failure
// line, and the days and raw clicks it stored.
inline void ExpectReportRead(const CapturedReport& c, const std::string& url, bool done, const std::string& reason,
                             int days, std::int64_t rawHits) {
  std::cout << c.name << ": " << (done ? "done, " : "failed, ") << days << " days, " << rawHits
            << " raw clicks stored (the report: " << testsite::kReportDays << " days, " << testsite::kReportRawHits
            << ")" << std::endl;
  SCOPED_TRACE(reason);
  EXPECT_EQ(done, c.read == ReportRead::kWhole || c.read == ReportRead::kPart);
  switch (c.read) {
    case ReportRead::kWhole:
      EXPECT_EQ(days, testsite::kReportDays);
      EXPECT_EQ(rawHits, testsite::kReportRawHits);
      break;
    case ReportRead::kPart:
      // The browser shows nothing of the cut: the part that decoded is read.
      EXPECT_GT(days, 0);
      EXPECT_LT(days, testsite::kReportDays);
      EXPECT_GT(rawHits, 0);
      EXPECT_LT(rawHits, testsite::kReportRawHits);
      break;
    case ReportRead::kRefused:
      EXPECT_EQ(reason.rfind("Failed: line 601 (OpNavigate), code -1 \"capture refused: " + CapturedReportRefusal(c) +
                                 " (" + QueryValuesMasked(url) + ")\": the captured answer was not shown: ",
                             0),
                0u);
      EXPECT_EQ(days, 0);
      break;
    case ReportRead::kEmpty:
      // An empty report has no header row: the step finds none of its columns, only the
      // column numbers of the captured table.
      EXPECT_EQ(reason.rfind("Failed: line 602 (OpReadStatistics), code -1 \"*F c=0", 0), 0u);
      EXPECT_NE(reason.find("\": the table lacks a required column"), std::string::npos);
      EXPECT_TRUE(reason.ends_with("Text involved: \"01 /\"")) << reason;
      EXPECT_EQ(days, 0);
      break;
  }
}

}  // namespace e2e
