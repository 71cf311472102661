#pragma once
// The local test affiliate site: a CivetWeb server on 127.0.0.1 with a port the
// system picks (or a fixed one), "localhost" on the same port as its second origin,
// the generic test pages and the affiliate programs of Programs.h, a hit log, and on
// request an HTTPS front (stunnel, TlsFront.h). Tests start and stop it in-process:
//
//   testsite::TestSite site;            // or TestSite site({.tls = true});
//   site.start();                       // throws std::runtime_error on failure
//   curl(site.url("/table/login"));     // "http://127.0.0.1:<port>/table/login"
//   auto hits = site.hits();            // what reached the site, in order
//
// tests/site/README.md lists the pages, programs and credentials.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/site/TlsFront.h"

struct mg_context;  // CivetWeb

namespace testsite {

// One request as it reached the site (also those that came through the TLS front or
// the proxy). Logged on arrival, before the page answers.
struct Hit {
  std::string method;
  std::string path;     // URL-decoded by the server
  std::string query;    // raw
  std::string version;  // "1.1"
  std::string host;     // Host header as sent: "127.0.0.1:4711"
  std::string accept, referer, userAgent, cookie, contentType;
  bool authorization = false;       // an Authorization header was sent
  bool proxyAuthorization = false;  // a Proxy-Authorization header reached the site
  std::string body;                 // the request body
  // What the page noted about the request: for statistics pages "program", "account"
  // (login), "sub" (id or "all"), "from" and "to" (the days listed, YYYY-MM-DD, empty
  // when none), "days" (how many); "page" for paged tables.
  std::map<std::string, std::string> notes;

  // "GET /path?query HTTP/1.1"
  std::string requestLine() const;
  // notes[key], or empty.
  std::string note(const std::string& key) const;
};

struct SiteOptions {
  int port = 0;      // 0: the system picks one
  bool tls = false;  // also start the HTTPS front with fresh test certificates
  // Every HTML page's head opens JavaScript dialogs: an alert, a confirm and a prompt
  // as it loads, then an alert every 300 ms (kDialogScript).
  bool dialogs = false;
};

// The script SiteOptions::dialogs puts at the start of every HTML page's head. Before
// its dialogs it notes which of alert, confirm and prompt are still the browser's own,
// so that calling them opens a dialog: "GET /report?opened=<names>", a synchronous
// request that reaches the site before any of them is called.
inline constexpr const char* kDialogScript =
    "<script>(function(){var s=Function.prototype.toString,o=['alert','confirm','prompt'].filter("
    "function(n){return s.call(window[n]).indexOf('[native code]')>=0;});"
    "if(o.length)try{var x=new XMLHttpRequest();x.open('GET','/report?opened='+o.join(','),false);x.send();}"
    "catch(e){}})(); "
    "alert('Welcome!'); confirm('Stay signed in?'); prompt('Your name?','x'); "
    "setInterval(function(){alert('Still there?')},300);</script>";

class TestSite {
 public:
  explicit TestSite(SiteOptions options = {});
  ~TestSite();  // stops
  TestSite(const TestSite&) = delete;
  TestSite& operator=(const TestSite&) = delete;

  // Starts the server (and the HTTPS front). Throws std::runtime_error on failure.
  void start();
  // Stops the front and the server; pages that are still waiting (/slow) end at once.
  void stop();

  int port() const;
  // "http://127.0.0.1:<port>" and the second origin "http://localhost:<port>".
  std::string baseUrl() const;
  std::string otherOriginUrl() const;
  // baseUrl() + path.
  std::string url(std::string_view path) const;

  // HTTPS front (only with SiteOptions::tls): "https://127.0.0.1:<port of leaf>".
  const TlsFront& tls() const;
  std::string httpsUrl(Leaf leaf = Leaf::CaSigned) const;

  // The hit log, oldest first.
  std::vector<Hit> hits() const;
  void clearHits();
  // Hits whose path starts with prefix.
  std::vector<Hit> hitsUnder(std::string_view prefix) const;
  // The first hit (also one logged earlier) that matches, waiting at most `wait` for it.
  std::optional<Hit> waitForHit(const std::function<bool(const Hit&)>& match,
                                std::chrono::milliseconds wait) const;

  // The pages where kDialogScript found the browser's own dialogs: a line
  // "opened=<names> <page address>" for each; empty when none opened.
  std::string dialogsOpened() const;

  // How many 401 challenges /basic and the API shop have sent.
  int basicChallenges() const;

  // From now on, after `after` more report answers of the program (key "table", ...;
  // "*" for all), its report pages show a maintenance page instead of figures, as a
  // site that changed its pages would. A negative value mends it again.
  void breakReports(std::string_view program, int after);

  // From now on a Table shop session ends after `reports` report pages (/table/report):
  // the next report of that session sends the browser to the sign-in page, as a site
  // whose session expired does. 0 (the start): sessions never expire.
  void expireSessions(int reports);

  // While on, the Table shop's home page registers a service worker (/table/sw.js,
  // served only while on) that answers every report of a range with made-up figures
  // (7,777 of every count, $7,777.00 of every amount) without asking the site, and keeps
  // a page in the Cache Storage, as a site's own worker may.
  void offerServiceWorker(bool on);

  // From now on the Table shop's tables that its own script draws (/table/live,
  // /table/pager, /table/more) end as `end` says, as sites differ: the button that asks
  // for more days ends disabled (the start), taken away, or hidden and left enabled (a
  // click on it then draws the last days once more); with `totalFirst` the "Total" row
  // comes with the first days instead of after the last.
  enum class ButtonEnd { Disabled, Gone, Hidden };
  void drawTables(ButtonEnd end, bool totalFirst);

  struct State;  // shared with the pages

 private:
  SiteOptions options_;
  std::unique_ptr<State> state_;
  std::unique_ptr<TlsFront> tls_;
  mg_context* ctx_ = nullptr;
  int port_ = 0;
};

// A port of 127.0.0.1 that nothing listens on (the system's pick, bound and closed): a
// site that does not answer.
int ClosedPort();

// The forms /pages/form-actions lists in its <pre id="actions"> (its text, or a page
// text holding it): [id, address the browser resolved] per line "id address".
std::vector<std::pair<std::string, std::string>> FormActionLines(std::string_view text);

}  // namespace testsite
