/*
 * Runs a CivetWeb server on the loopback address, logs what it is asked and answers from three
 * groups of pages. start() hands the shared State to CivetWeb, whose worker threads call
 * OnRequest; that builds a Request, logs a Hit, tries the page functions in turn and sends the
 * result through WriteResponse. Tests read the log and change the site's behaviour through
 * TestSite while requests are running. In State, hitMutex guards the log and mutex_ guards
 * sessions, tickets, form tokens and report counters. Ports and URLs are valid only after start(),
 * and stop() must end waiting pages before it waits for the workers.
 */
#include "tests/site/TestSite.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "platform/Random.h"
#include "tests/site/Site.h"

namespace testsite {

namespace {

// 8 MiB. Reading ends before the chunk that would pass it, and the request is answered with what
// was read so far.
constexpr size_t kMaxBody = 8 << 20;

// Gives two digits per byte, high half first: 16 bytes make 32 characters and 0xAF becomes "af".
// The loop variable is unsigned so that the shift cannot give a negative index.
std::string RandomHex(size_t bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string raw = platform::RandomBytes(bytes), out;
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// "127.0.0.1:4711" -> host "127.0.0.1", port 4711; "[::1]:80" -> "::1", 80.
void SplitHost(const std::string& value, int fallbackPort, std::string& host, int& port) {
  // Stays in force when the value has no port or one that does not parse.
  port = fallbackPort;
  size_t colon = std::string::npos;
  if (!value.empty() && value[0] == '[') {
    size_t close = value.find(']');
    // The host starts after the bracket, hence close - 1 characters: in "[::1]:80" the bracket
    // closes at 4, which gives the three of "::1". Without a closing bracket the rest of the value
    // is taken.
    host = value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && close + 1 < value.size() && value[close + 1] == ':')
      colon = close + 1;
  } else {
    colon = value.rfind(':');
    // Without a colon this is substr(0, npos), the whole value.
    host = value.substr(0, colon);
  }
  if (colon != std::string::npos) {
    int p = 0;
    auto [end, ec] = std::from_chars(value.data() + colon + 1, value.data() + value.size(), p);
    // All characters after the colon must be digits: "80x" or nothing at all keeps the fallback.
    if (ec == std::errc() && end == value.data() + value.size()) port = p;
  }
}

// Keeps the order of the log. The caller must hold hitMutex when it passes the live list.
std::string HitsJson(const std::vector<Hit>& hits) {
  nlohmann::json all = nlohmann::json::array();
  for (const Hit& h : hits) {
    all.push_back({{"method", h.method},
                   {"path", h.path},
                   {"query", h.query},
                   {"requestLine", h.requestLine()},
                   {"host", h.host},
                   {"accept", h.accept},
                   {"referer", h.referer},
                   {"userAgent", h.userAgent},
                   {"cookie", h.cookie},
                   {"authorization", h.authorization},
                   {"proxyAuthorization", h.proxyAuthorization},
                   {"notes", h.notes}});
  }
  // Request headers may hold bytes that are not UTF-8. The default handler would throw on them,
  // and OnRequest makes this call outside its try block.
  return all.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void WriteResponse(mg_connection* conn, const Request& req, const Response& resp) {
  // HTTP allows no body with these statuses, so the type and length headers are left out too.
  const bool bodyless = resp.status == 204 || resp.status == 304 || resp.status < 200;
  std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + ReasonPhrase(resp.status) + "\r\n";
  bool cacheControl = false;
  for (const auto& [k, v] : resp.headers) {
    out += k + ": " + v + "\r\n";
    cacheControl = cacheControl || EqualsNoCase(k, "Cache-Control");
  }
  if (!bodyless) {
    if (!resp.contentType.empty()) out += "Content-Type: " + resp.contentType + "\r\n";
    // On a connection that is kept open the client needs the length to know where the body ends.
    out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
  }
  // Every answer is fresh: tests count what reaches the site.
  if (!cacheControl) out += "Cache-Control: no-store\r\n";
  // CivetWeb closes the connection after a 401; say so.
  if (resp.status == 401) out += "Connection: close\r\n";
  out += "\r\n";
  // HEAD gets the same headers as GET, the length included, but no body.
  if (!bodyless && req.method != "HEAD") out += resp.body;
  mg_write(conn, out.data(), out.size());
}

// Runs on many worker threads at once. The nonzero return value tells CivetWeb that the request
// has been answered; with 0 it would go on to handle it itself.
int OnRequest(mg_connection* conn) {
  const mg_request_info* ri = mg_get_request_info(conn);
  // The pointer that start() gave to mg_start.
  auto* site = static_cast<TestSite::State*>(ri->user_data);

  Request req;
  // These fields can be null, and a std::string must not be built from a null pointer.
  req.method = ri->request_method ? ri->request_method : "";
  req.path = ri->local_uri_raw ? ri->local_uri_raw : (ri->request_uri ? ri->request_uri : "/");
  req.query = ri->query_string ? ri->query_string : "";
  req.version = ri->http_version ? ri->http_version : "";
  for (int i = 0; i < ri->num_headers; ++i)
    req.headers.emplace_back(ri->http_headers[i].name ? ri->http_headers[i].name : "",
                             ri->http_headers[i].value ? ri->http_headers[i].value : "");
  char buf[16384];
  for (int n; (n = mg_read(conn, buf, sizeof buf)) > 0;) {
    if (req.body.size() + static_cast<size_t>(n) > kMaxBody) break;
    req.body.append(buf, static_cast<size_t>(n));
  }
  // Needs the headers read above. The port the request came in on is used when the Host header
  // names none.
  SplitHost(req.header("Host"), ri->server_port, req.host, req.port);

  if (req.path == "/_hits") {  // the hit log itself, for the executable; not logged
    Response r;
    {
      // Copying and clearing happen under one lock, so a hit cannot arrive between them and be
      // lost. The answer is written after the lock is released, so a slow client does not hold up
      // logging.
      std::lock_guard lock(site->hitMutex);
      r = Response::Text(HitsJson(site->hits), "application/json; charset=utf-8");
      if (req.param("clear") == "1") site->clearHitsLocked();
    }
    WriteResponse(conn, req, r);
    return r.status;
  }

  Hit hit;
  hit.method = req.method;
  hit.path = req.path;
  hit.query = req.query;
  hit.version = req.version;
  hit.host = req.header("Host");
  hit.accept = req.header("Accept");
  hit.referer = req.header("Referer");
  hit.userAgent = req.header("User-Agent");
  hit.cookie = req.header("Cookie");
  hit.contentType = req.header("Content-Type");
  // Records only that the header is present; the credentials stay out of the log.
  hit.authorization = req.hasHeader("Authorization");
  hit.proxyAuthorization = req.hasHeader("Proxy-Authorization");
  hit.body = req.body;
  // Logged before the page is made, so a test can wait for a request whose page is still sleeping.
  // The index lets the page add notes to its own hit later.
  PageContext ctx{*site, site->logHit(std::move(hit))};

  Response resp;
  try {
    // The first function that returns a page wins, so the order decides when two of them know the
    // same path.
    std::optional<Response> page = GenericPage(req, ctx);
    if (!page) page = ProgramPage(req, ctx);
    if (!page) page = PageCommandPage(req, ctx);
    resp = page ? std::move(*page)
                : Response::Html(HtmlPage("Not found", "<h1>Not found</h1><p>" + HtmlEscape(req.path) +
                                                           "</p>"),
                                 404);
  } catch (const std::exception& e) {
    // An exception must not travel up into CivetWeb, which is C code, so it becomes a 500 page.
    resp = Response::Html(HtmlPage("Error", "<h1>Error</h1><p>" + HtmlEscape(e.what()) + "</p>"), 500);
  }
  // Done before WriteResponse, which takes Content-Length from the final body. Placed right after
  // the 6 characters of "<head>", the script comes ahead of the page's own scripts.
  if (site->dialogs && resp.contentType.rfind("text/html", 0) == 0) {
    const size_t head = resp.body.find("<head>");
    if (head != std::string::npos) resp.body.insert(head + 6, kDialogScript);
  }
  WriteResponse(conn, req, resp);
  return resp.status;
}

// The library is set up once per process, however many sites are started.
std::once_flag gLibraryOnce;

}  // namespace

// ---- Hit ----

std::string Hit::requestLine() const {
  // Built again from its parts; an empty query adds no question mark. The version is stored
  // without "HTTP/", as in "1.1".
  return method + " " + path + (query.empty() ? "" : "?" + query) + " HTTP/" + version;
}

// A key that was never noted gives the same empty string as an empty note.
std::string Hit::note(const std::string& key) const {
  auto it = notes.find(key);
  return it == notes.end() ? std::string() : it->second;
}

// ---- State ----

size_t TestSite::State::logHit(Hit hit) {
  std::lock_guard lock(hitMutex);
  hits.push_back(std::move(hit));
  hitAdded.notify_all();
  // The index counts from the first hit of this State and not from the last clear: with 3 cleared
  // and 2 in the list it is 4.
  return cleared + hits.size() - 1;
}

// The caller must hold hitMutex. Adding to cleared keeps the indexes already handed out from
// pointing at newer hits.
void TestSite::State::clearHitsLocked() {
  cleared += hits.size();
  hits.clear();
}

void TestSite::State::note(size_t index, const std::string& key, const std::string& value) {
  std::lock_guard lock(hitMutex);
  // With cleared at 3, index 4 is hits[1], while index 2 belongs to a hit that is gone and its
  // note is dropped.
  if (index >= cleared && index - cleared < hits.size()) hits[index - cleared].notes[key] = value;
  // Wakes waitForHit again, because its condition may look at notes.
  hitAdded.notify_all();
}

std::string TestSite::State::newSession(const Login& login) {
  std::string id = RandomHex(16);
  std::lock_guard lock(mutex_);
  sessions_[id] = login;
  return id;
}

// Returns a copy, so the caller can use it without the lock even if the session ends meanwhile.
std::optional<TestSite::State::Login> TestSite::State::session(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (id.empty() || it == sessions_.end()) return std::nullopt;
  return it->second;
}

void TestSite::State::endSession(const std::string& id) {
  std::lock_guard lock(mutex_);
  sessions_.erase(id);
}

std::string TestSite::State::newTicket(const Login& login) {
  std::string t = RandomHex(16);
  std::lock_guard lock(mutex_);
  tickets_[t] = login;
  return t;
}

// Finding and erasing under one lock makes a ticket good for one use, even when two requests bring
// it at the same time.
std::optional<TestSite::State::Login> TestSite::State::takeTicket(const std::string& ticket) {
  std::lock_guard lock(mutex_);
  auto it = tickets_.find(ticket);
  if (it == tickets_.end()) return std::nullopt;
  Login l = it->second;
  tickets_.erase(it);
  return l;
}

std::string TestSite::State::newFormToken() {
  std::string t = RandomHex(12);
  std::lock_guard lock(mutex_);
  formTokens_.insert(t);
  return t;
}

bool TestSite::State::takeFormToken(const std::string& token) {
  std::lock_guard lock(mutex_);
  // erase() returns 1 only the first time; an unknown or used token gives false.
  return formTokens_.erase(token) == 1;
}

// Counts the current report. With a limit of 2 the first two calls return false, and the third
// removes the session with its counter and returns true. A limit of zero or less turns this off.
bool TestSite::State::sessionExpires(const std::string& id) {
  const int limit = reportsPerSession;
  if (limit <= 0) return false;
  std::lock_guard lock(mutex_);
  if (++sessionReports_[id] <= limit) return false;
  sessionReports_.erase(id);
  sessions_.erase(id);
  return true;
}

// A negative number removes the rule, and 0 breaks the very next report.
void TestSite::State::breakReports(const std::string& program, int after) {
  std::lock_guard lock(mutex_);
  if (after < 0)
    breakAfter_.erase(program);
  else
    breakAfter_[program] = after;
}

bool TestSite::State::reportBroken(const Program& program) {
  std::lock_guard lock(mutex_);
  bool broken = false;
  // "*" is a rule for all programs. The loop does not stop at the first broken rule, so both
  // counters go down on each call. With a count of 2, two reports pass and the third and later
  // ones break.
  for (const std::string& key : {program.key, std::string("*")}) {
    auto it = breakAfter_.find(key);
    if (it == breakAfter_.end()) continue;
    if (it->second > 0)
      --it->second;
    else
      broken = true;
  }
  return broken;
}

// Sleeps in 5 ms steps so that stop() is noticed quickly. False means the site is stopping and the
// page should give up.
bool TestSite::State::sleepFor(long ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (stopping) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !stopping;
}

// ---- TestSite ----

TestSite::TestSite(SiteOptions options) : options_(options), state_(std::make_unique<State>()) {
  // Set before start() creates the worker threads that read it.
  state_->dialogs = options.dialogs;
  state_->zip2 = MakeZip2();
}

// The workers use State through a bare pointer, so they must have ended before the members are
// destroyed.
TestSite::~TestSite() { stop(); }

void TestSite::start() {
  if (ctx_) return;
  std::call_once(gLibraryOnce, [] { mg_init_library(0); });
  // Left true by an earlier stop(); without this reset, waiting pages would give up at once after
  // a restart.
  state_->stopping = false;
  const std::string ports = "127.0.0.1:" + std::to_string(options_.port);
  // Name and value pairs, ended by a null pointer. A sleeping page holds its thread all the while,
  // so there must be enough of them for other requests to get through.
  const char* opts[] = {"listening_ports", ports.c_str(),
                        "num_threads", "64",
                        "enable_keep_alive", "yes",
                        "keep_alive_timeout_ms", "500",
                        nullptr};
  mg_callbacks callbacks{};
  callbacks.begin_request = OnRequest;
  ctx_ = mg_start(&callbacks, state_.get(), opts);
  if (!ctx_) throw std::runtime_error("test site: cannot listen on " + ports);
  mg_server_port sp[4] = {};
  if (mg_get_server_ports(ctx_, 4, sp) < 1) {
    // The server is already running here, so it is shut down before the error leaves.
    stop();
    throw std::runtime_error("test site: no listening port");
  }
  // With port 0 in the options this is the port the system chose.
  port_ = sp[0].port;
  if (options_.tls) {
    try {
      // Comes last because it needs the real plain port. If it fails, the plain server is stopped
      // too, so no half-started site remains.
      tls_ = std::make_unique<TlsFront>(port_);
    } catch (...) {
      stop();
      throw;
    }
  }
}

void TestSite::stop() {
  tls_.reset();
  if (!ctx_) return;
  // Must be set before mg_stop, which waits for the workers: a page in sleepFor would otherwise
  // hold it for its full delay.
  state_->stopping = true;
  // CivetWeb's listener looks at its stop flag only between 2-s polls of the listening
  // socket; a connection wakes it at once.
  std::atomic<bool> stopped{false};
  // Connects again every 20 ms until mg_stop has returned, as a single connection could come
  // before the stop flag is set. The result of connect does not matter.
  std::thread waker([&stopped, port = port_] {
    while (!stopped) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(port));
      if (fd >= 0) {
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  mg_stop(ctx_);
  stopped = true;
  // The thread refers to the local flag, so it must end before this function returns.
  waker.join();
  ctx_ = nullptr;
}

int TestSite::port() const { return port_; }

std::string TestSite::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TestSite::otherOriginUrl() const { return "http://localhost:" + std::to_string(port_); }

std::string TestSite::url(std::string_view path) const { return baseUrl() + std::string(path); }

// Throws instead of using a null pointer when TLS is off; httpsUrl() goes through here and so does
// the same.
const TlsFront& TestSite::tls() const {
  if (!tls_) throw std::logic_error("test site: started without TLS");
  return *tls_;
}

std::string TestSite::httpsUrl(Leaf leaf) const {
  return "https://127.0.0.1:" + std::to_string(tls().port(leaf));
}

std::vector<Hit> TestSite::hits() const {
  std::lock_guard lock(state_->hitMutex);
  return state_->hits;
}

void TestSite::clearHits() {
  std::lock_guard lock(state_->hitMutex);
  state_->clearHitsLocked();
}

std::vector<Hit> TestSite::hitsUnder(std::string_view prefix) const {
  std::vector<Hit> out;
  std::lock_guard lock(state_->hitMutex);
  for (const Hit& h : state_->hits)
    if (h.path.compare(0, prefix.size(), prefix) == 0) out.push_back(h);
  return out;
}

std::string TestSite::dialogsOpened() const {
  std::string out;
  for (const Hit& h : hitsUnder("/report"))
    if (h.query.rfind("opened=", 0) == 0) out += h.query + " " + h.referer + "\n";
  return out;
}

// Hits already in the log count, and the first match in log order is returned, or nothing when the
// time runs out. The match function runs with hitMutex held, so it must not call hits() or other
// methods that lock it.
std::optional<Hit> TestSite::waitForHit(const std::function<bool(const Hit&)>& match,
                                        std::chrono::milliseconds wait) const {
  std::unique_lock lock(state_->hitMutex);
  std::optional<Hit> found;
  state_->hitAdded.wait_for(lock, wait, [&] {
    for (const Hit& h : state_->hits)
      if (match(h)) {
        found = h;
        return true;
      }
    return false;
  });
  return found;
}

int TestSite::basicChallenges() const { return state_->basicChallenges; }

void TestSite::offerServiceWorker(bool on) { state_->serviceWorker = on; }

void TestSite::expireSessions(int reports) { state_->reportsPerSession = reports; }

void TestSite::drawTables(ButtonEnd end, bool totalFirst) {
  state_->buttonEnd = end;
  state_->totalFirst = totalFirst;
}

void TestSite::breakReports(std::string_view program, int after) {
  state_->breakReports(std::string(program), after);
}

// Splits each line at its first space: "a b c" gives "a" and "b c". Lines with no space, or with
// one at the start, are skipped.
std::vector<std::pair<std::string, std::string>> FormActionLines(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    // Turns npos into the length when the last line has no newline; the min two lines down
    // likewise keeps the cut inside the text.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos && space > 0)
      out.emplace_back(std::string(line.substr(0, space)), std::string(line.substr(space + 1)));
  }
  return out;
}

// Binds to port 0 so that the system picks a free port, reads the number back and closes the
// socket. It never listens.
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The address holds the port in network byte order.
  return ntohs(a.sin_port);
}

}  // namespace testsite
