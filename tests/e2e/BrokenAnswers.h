#pragma once
// The broken answers that both engines' job tests meet in a statistics range with the
// fixture program "broken-answers" (tests/fixtures/defs/failures; every failure branch
// there means "no data in this range"), and the failure line each ends the job with, the
// same in both engines: an address that never answers, loaded or clicked (the tests
// shorten the load time-out to kBrokenAnswerLoadSeconds), a read in a frame whose load
// failed, a click to an address that refuses the connection, and a click that leads the
// page to about:blank (a link to it, or the next page's own script). A page without the
// table is "no data": the job is done.
#include <map>
#include <string>
#include <vector>

#include "db/TextUtil.h"
#include "tests/site/RawSite.h"
#include "tests/site/TestSite.h"

namespace e2e {

inline constexpr const char* kBrokenAnswerLoadSeconds = "40";

struct BrokenAnswer {
  const char* name;
  std::map<std::string, std::string> params;  // account parameters: page, frame, link
  int code;             // the download window's code; 0: the job is done
  std::string failure;  // the job log's failure line; empty when the job is done
};

inline std::vector<BrokenAnswer> BrokenAnswers(const testsite::TestSite& site, const testsite::RawSite& raw) {
  const std::string silent = raw.url("/silent");
  const std::string refused = "http://127.0.0.1:" + std::to_string(testsite::ClosedPort()) + "/frame";
  const std::string away = site.url("/pages/away");
  const std::string noAnswer =
      "\": the address did not answer within the load time-out: no page came, so there is none to read.";
  const std::string blank =
      "Failed: line 603 (OpClickLink), code -1 \"about:blank\": a step led the page to about:blank, an empty page "
      "(a link to it, or the page's own script): there is nothing to read.";
  return {
      {"a navigation to an address that never answers", {{"page", silent}}, -8,
       "Failed: line 600 (OpNavigate), code -8 \"no answer: " + silent + noAnswer},
      {"a click to an address that never answers", {{"page", away + "?href=" + UrlEncode(silent)}, {"link", "silent"}},
       -8, "Failed: line 603 (OpClickLink), code -8 \"no answer: " + silent + noAnswer},
      {"a click to an address that refuses the connection",
       {{"page", away + "?href=" + UrlEncode(refused)}, {"link", "frame"}}, -1,
       "Failed: line 603 (OpClickLink), code -1 \"net::ERR_CONNECTION_REFUSED " + refused +
           "\": the site did not answer: connection refused (net::ERR_CONNECTION_REFUSED, " + refused + ")."},
      {"a read in a frame whose load failed", {{"page", away + "?frame=" + UrlEncode(refused)}, {"frame", "report"}},
       -1,
       "Failed: line 604 (OpReadStatistics), code -1 \"tables seen: 0\": the site did not answer: connection "
       "refused (net::ERR_CONNECTION_REFUSED, " + refused + ")."},
      {"a click on a link to about:blank", {{"page", away + "?href=about%3Ablank"}, {"link", "blank"}}, -1, blank},
      {"a click to a page that replaces itself with about:blank",
       {{"page", away + "?href=" + UrlEncode("/pages/away?replace=1")}, {"link", "replace"}}, -1, blank},
      {"a page without the table", {{"page", away}}, 0, ""},
  };
}

}  // namespace e2e
