#pragma once
// The broken answers that both engines' job tests meet in a statistics range with the
// fixture program "broken-answers" (tests/fixtures/defs/failures; every failure branch
// there means "no data in this range"), and the failure line each ends the job with, the
// same in both engines: an address that never answers, loaded or clicked (the tests
// shorten the load time-out to kBrokenAnswerLoadSeconds), a read in a frame whose load
// failed, a click to an address that refuses the connection, and a click that leads the
// page to about:blank (a link to it, or the next page's own script). While a capture of
// CSV is on: an address that never answers, a report cut before its last chunk in a
// frame (the navigation meets the refusal), and a report the page's own script fetches:
// whole, the script draws it from the site's own answer and every day of the range is
// stored; cut (before its last chunk, or its gzip stream before its end) or answered
// 503, the read that misses it names that request and why; one that drips and never ends
// fails the load at its time-out; each asked of the site once.
// A read that misses what the page's script failed to fetch names that request and its
// error. A page without the table is "no data": the job is done.
#include <map>
#include <string>
#include <vector>

#include "db/TextUtil.h"
#include "tests/e2e/CapturedReports.h"
#include "tests/site/RawSite.h"
#include "tests/site/TestSite.h"

namespace e2e {

inline constexpr const char* kBrokenAnswerLoadSeconds = "40";

struct BrokenAnswer {
  const char* name;
  std::map<std::string, std::string> params;  // account parameters: page, frame, link
  int code;             // the download window's code; 0: the job is done
  std::string failure;  // the job log's failure line; empty when the job is done
  // A path of the raw site that the job asks for exactly once (a refused answer is not
  // fetched again); empty: not counted.
  std::string once = {};
  int daysWithClicks = 0;  // of the range, stored with raw clicks
};

inline std::vector<BrokenAnswer> BrokenAnswers(const testsite::TestSite& site, const testsite::RawSite& raw) {
  const std::string silent = raw.url("/silent");
  const std::string refused = "http://127.0.0.1:" + std::to_string(testsite::ClosedPort()) + "/frame";
  const std::string away = site.url("/pages/away");
  const std::string noAnswer =
      "\": the address did not answer within the load time-out: no page came, so there is none to read.";
  const std::string cut = raw.url("/coded.csv?coding=identity&body=rowend&send=open");
  const std::string cutRefused =
      "capture refused: its answer was cut off before its last chunk (" +
      std::to_string(testsite::ReportCsvCut(testsite::TodayUtc(), false).size()) + " bytes came) (" +
      QueryValuesMasked(cut) +
      ")\": the captured answer was not shown: its body or the page made of it would pass 64 MiB, a CSV line has "
      "more than 16,384 fields, it was cut off (before its announced length, its last chunk or the end of its "
      "compressed stream), it could not be decoded or converted, or it did not come to an end in time (the text "
      "says which).";
  const std::string whole = raw.url("/coded.csv?coding=gzip&body=whole&send=length&days=2");  // the range's
  const std::string gzipCut = raw.url("/coded.csv?coding=gzip&body=rowend&send=length");
  const std::string unavailable = site.url("/json?status=503");
  const std::string dripping = raw.url("/trickle.csv");
  const std::string notRead =
      "Failed: line 605 (OpReadStatistics), code -1 \"tables seen: 0\": no table of the document fits the step (its "
      "header rows, row and column counts, or header texts); the text gives how many tables the document has: ";
  const std::string blank =
      "Failed: line 604 (OpClickLink), code -1 \"about:blank\": a step led the page to about:blank, an empty page "
      "(a link to it, or the page's own script): there is nothing to read.";
  return {
      {"a navigation to an address that never answers", {{"page", silent}}, -8,
       "Failed: line 601 (OpNavigate), code -8 \"no answer: " + silent + noAnswer},
      {"a click to an address that never answers", {{"page", away + "?href=" + UrlEncode(silent)}, {"link", "silent"}},
       -8, "Failed: line 604 (OpClickLink), code -8 \"no answer: " + silent + noAnswer},
      {"a click to an address that refuses the connection",
       {{"page", away + "?href=" + UrlEncode(refused)}, {"link", "frame"}}, -1,
       "Failed: line 604 (OpClickLink), code -1 \"net::ERR_CONNECTION_REFUSED " + refused +
           "\": the site did not answer: connection refused (net::ERR_CONNECTION_REFUSED, " + refused + ")."},
      {"a read in a frame whose load failed", {{"page", away + "?frame=" + UrlEncode(refused)}, {"frame", "report"}},
       -1,
       "Failed: line 605 (OpReadStatistics), code -1 \"tables seen: 0\": the site did not answer: connection "
       "refused (net::ERR_CONNECTION_REFUSED, " + refused + ")."},
      {"a click on a link to about:blank", {{"page", away + "?href=about%3Ablank"}, {"link", "blank"}}, -1, blank},
      {"a click to a page that replaces itself with about:blank",
       {{"page", away + "?href=" + UrlEncode("/pages/away?replace=1")}, {"link", "replace"}}, -1, blank},
      {"a navigation to an address that never answers, while a capture is on",
       {{"page", silent}, {"capture", "text/csv"}}, -8,
       "Failed: line 601 (OpNavigate), code -8 \"no answer: " + silent + noAnswer},
      {"a report in a frame, cut before its last chunk, while a capture is on",
       {{"page", away + "?frame=" + UrlEncode(cut)}, {"frame", "report"}, {"capture", "text/csv"}}, -1,
       "Failed: line 601 (OpNavigate), code -1 \"" + cutRefused, "/coded.csv"},
      {"a report the page's script fetches, whole, while a capture is on",
       {{"page", away + "?draw=" + UrlEncode(whole)}, {"capture", "text/csv"}}, 0, "", "", 2},
      {"a report the page's script fetches, cut before its last chunk, while a capture is on",
       {{"page", away + "?draw=" + UrlEncode(cut)}, {"capture", "text/csv"}}, -1,
       notRead + "the browser's request for " + QueryValuesMasked(cut) +
           " failed: the site's answer was cut off before its last chunk (net::ERR_INCOMPLETE_CHUNKED_ENCODING).",
       "/coded.csv"},
      {"a report the page's script fetches, its gzip stream cut at a row end, while a capture is on",
       {{"page", away + "?draw=" + UrlEncode(gzipCut)}, {"capture", "text/csv"}}, -1,
       notRead + "the browser's request for " + QueryValuesMasked(gzipCut) +
           " failed: the site's answer could not be decoded (its compression is broken, or its compressed stream "
           "stops before its end: it was cut off) (net::ERR_CONTENT_DECODING_FAILED).",
       "/coded.csv"},
      {"a report the page's script fetches that drips and never ends",
       {{"page", away + "?draw=" + UrlEncode(dripping)}}, -8,
       "Failed: line 601 (OpNavigate), code -8 \"did not end: " + dripping +
           "\": an answer the page reads (a frame's document, or a request of the page's own script) did not come to "
           "an end within the load time-out: the page is not whole.",
       "/trickle.csv"},
      {"a report the page's script fetches, answered 503",
       {{"page", away + "?draw=" + UrlEncode(unavailable)}}, -1,
       notRead + "the site answered 503 Service Unavailable to the browser's request for " + unavailable + "."},
      {"a read that misses the report the page's script failed to fetch",
       {{"page", away + "?draw=" + UrlEncode(refused)}}, -1,
       "Failed: line 605 (OpReadStatistics), code -1 \"tables seen: 0\": no table of the document fits the step (its "
       "header rows, row and column counts, or header texts); the text gives how many tables the document has: the "
       "browser's request for " + refused + " failed: the site did not answer: connection refused "
       "(net::ERR_CONNECTION_REFUSED)."},
      {"a page without the table", {{"page", away}}, 0, ""},
  };
}

}  // namespace e2e
