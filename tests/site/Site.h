#pragma once
// Internal to tests/site: the state a running site shares between CivetWeb's worker
// threads, and the two page tables (generic test pages, affiliate programs).
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/site/Http.h"
#include "tests/site/Programs.h"
#include "tests/site/TestSite.h"

namespace testsite {

struct TestSite::State {
  std::atomic<bool> stopping{false};
  bool dialogs = false;  // SiteOptions::dialogs
  std::atomic<bool> serviceWorker{false};  // TestSite::offerServiceWorker
  std::atomic<TestSite::ButtonEnd> buttonEnd{TestSite::ButtonEnd::Disabled};  // TestSite::drawTables
  std::atomic<bool> totalFirst{false};                                          // TestSite::drawTables
  std::atomic<int> basicChallenges{0};
  std::string zip2;  // the body of /zip2, made once

  // ---- hit log ----
  mutable std::mutex hitMutex;
  mutable std::condition_variable hitAdded;
  std::vector<Hit> hits;
  size_t cleared = 0;  // hits dropped by clearing so far: a hit's number is cleared + index
  // Logs the hit and returns its number for note().
  size_t logHit(Hit hit);
  void clearHitsLocked();
  void note(size_t index, const std::string& key, const std::string& value);

  // ---- logins ----
  struct Login {
    const Program* program;
    const Account* account;
  };
  // A new random session id (or one-time ticket) for the account.
  std::string newSession(const Login& login);
  std::optional<Login> session(const std::string& id) const;
  void endSession(const std::string& id);
  std::string newTicket(const Login& login);
  std::optional<Login> takeTicket(const std::string& ticket);  // single use
  std::string newFormToken();
  bool takeFormToken(const std::string& token);  // single use

  // ---- sessions that expire ----
  std::atomic<int> reportsPerSession{0};  // TestSite::expireSessions; 0: never
  // Counts a report answer of the session; true when the session has had its reports
  // and has just ended.
  bool sessionExpires(const std::string& id);

  // ---- broken reports ----
  void breakReports(const std::string& program, int after);
  // Counts one report answer of the program; true when it must show the maintenance page.
  bool reportBroken(const Program& program);

  // Sleeps ms milliseconds in small steps; false when the site stopped meanwhile.
  bool sleepFor(long ms) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Login> sessions_, tickets_;
  std::set<std::string> formTokens_;
  std::map<std::string, int> breakAfter_;  // program key or "*" -> good answers left
  std::map<std::string, int> sessionReports_;  // session id -> report answers it had
};

// What a page gets besides the request: the site and its own hit, for notes.
struct PageContext {
  TestSite::State& site;
  size_t hit;
  void note(const std::string& key, const std::string& value) { site.note(hit, key, value); }
};

// Generic test pages (/echo, /slow, ...); nullopt when the path is not one of them.
std::optional<Response> GenericPage(const Request& req, PageContext& ctx);
// Affiliate programs (/table/..., /csvshop/..., ...); nullopt when not one of them.
std::optional<Response> ProgramPage(const Request& req, PageContext& ctx);
// Fixture pages of the page commands (/pages/...); nullopt when not one of them.
std::optional<Response> PageCommandPage(const Request& req, PageContext& ctx);
// A 401 answer with a Basic challenge for realm; counted in basicChallenges.
Response BasicChallenge(PageContext& ctx, const std::string& realm);
// The zip of /zip2 (two CSV entries), made with libzip.
std::string MakeZip2();
// data compressed for a Content-Encoding: "gzip", "deflate" (zlib), "raw-deflate" (the
// deflate stream without zlib's frame, which browsers also take for "deflate"), "br", "zstd".
// Without `finish` the stream is flushed to the end of `data` and left open (no last
// block, no gzip trailer, no last brotli meta-block), as a site cut off mid-stream sends it.
std::string Encode(const std::string& data, std::string_view coding, bool finish = true);

}  // namespace testsite
