/*
 * Receives an OAuth2 redirect on a local web server and provides the text helpers around it. Start
 * draws the state and opens the port; the caller puts both into the address with
 * BuildAuthorizationUrl. When the browser returns, Serve checks the state on a server thread and
 * passes the request text to the callback, from which ExtractAuthCode can take the code. Stop ends
 * the server threads and must finish before the object goes away, because the request handler
 * holds a pointer to it.
 */
#include "settings/OAuth2.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "db/MyPCRE.h"
#include "platform/Random.h"

namespace {

// Each byte becomes two hex digits, high half first: 0xA7 gives "a7". The 16 bytes make 32
// characters that need no escaping in a URL.
std::string RandomState() {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : platform::RandomBytes(16)) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Collects the differences of all bytes instead of stopping at the first, so the time taken does
// not tell how much of a guess was right. Only a length mismatch returns early.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "a%20b+c" becomes "a b c". An incomplete or invalid escape such as "%4" or "%zz" is copied
// unchanged.
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The search continues behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty, or the loop would not end.
void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
    text.replace(at, what.size(), with);
}

// Wakes CivetWeb's listener, which sees a stop request only when its poll returns.
void Poke(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(fd);
}

}  // namespace

OAuth2RedirectServer::OAuth2RedirectServer(Received onRedirect) : onRedirect_(std::move(onRedirect)) {}

OAuth2RedirectServer::~OAuth2RedirectServer() { Stop(); }

bool OAuth2RedirectServer::Start() {
  if (ctx_) return true;
  mg_init_library(0);
  // Set before the server starts, so no server thread can read the state while it is being
  // written.
  state_ = RandomState();
  // Port 0 asks the system for a free port; the real number is read back after the start.
  const char* options[] = {"listening_ports", "127.0.0.1:0", nullptr};
  mg_callbacks callbacks{};
  ctx_ = mg_start(&callbacks, nullptr, options);
  if (!ctx_) {
    mg_exit_library();
    port_.clear();
    return false;
  }
  mg_set_request_handler(ctx_, "", &OAuth2RedirectServer::Handle, this);
  mg_server_port ports[4];
  const int n = mg_get_server_ports(ctx_, 4, ports);
  port_ = n >= 1 ? std::to_string(ports[0].port) : std::string();
  return true;
}

// mg_stop blocks until the server's threads have ended, so it runs on a helper thread while this
// one keeps waking the listener. Do not call this from the redirect callback: the server would
// wait for the very thread that is waiting for it.
void OAuth2RedirectServer::Stop() {
  if (!ctx_) return;
  const int port = port_.empty() ? 0 : std::stoi(port_);
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    mg_stop(ctx_);
    stopped = true;
  });
  while (!stopped) {
    if (port > 0) Poke(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stopper.join();
  mg_exit_library();
  // Cleared only after the join, since the helper thread reads ctx_.
  ctx_ = nullptr;
  port_.clear();
}

int OAuth2RedirectServer::Handle(mg_connection* conn, void* self) {
  return static_cast<OAuth2RedirectServer*>(self)->Serve(conn);
}

// The non-zero return value tells CivetWeb that the request has been answered. The callback is
// reached only after both the query and the state check have passed.
int OAuth2RedirectServer::Serve(mg_connection* conn) {
  const mg_request_info* info = mg_get_request_info(conn);
  if (!info->query_string || !*info->query_string) {
    mg_printf(conn, "HTTP/1.1 404 not Found\r\n\r\n");
    return 404;
  }
  const std::string query = info->query_string;
  const std::optional<std::string> state = QueryParameter(query, "state");
  if (!state || !SameText(*state, state_)) {
    mg_printf(conn,
              "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
              "<html><body>\n<h2>This answer does not belong to the authorization of Zembo Stats.</h2>\n"
              "</body></html>\n");
    return 400;
  }
  // The two parts are joined without a question mark: "/cb" with "code=1&state=ab" gives
  // "/cbcode=1&state=ab". The expression that extracts the code has to match this form.
  std::string received = info->request_uri ? info->request_uri : "";
  received += query;
  if (onRedirect_) onRedirect_(std::move(received));
  mg_printf(conn, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n");
  mg_printf(conn, "<html><body>\n");
  mg_printf(conn, "<h2>Please switch back to Zembo Stats.</h2>You can close this window.\n");
  mg_printf(conn, "</body></html>\n");
  return 200;
}

std::string BuildAuthorizationUrl(std::string_view urlTemplate, std::string_view port,
                                  std::string_view state) {
  std::string url(urlTemplate);
  ReplaceAll(url, "{port}", port);
  if (url.find("{state}") != std::string::npos) {
    ReplaceAll(url, "{state}", state);
  } else {
    // A fragment must stay at the end of a URL, so it is cut off and put back after the parameter:
    // "x?y=1#f" with state "s" becomes "x?y=1&state=s#f".
    const std::size_t hash = url.find('#');
    const std::string fragment = hash == std::string::npos ? std::string() : url.substr(hash);
    if (hash != std::string::npos) url.erase(hash);
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += "state=" + std::string(state) + fragment;
  }
  // Checked on the finished text. Authorize opens no browser when the result is empty.
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return {};
  return url;
}

// The first matching name wins. A name without "=" counts as present with an empty value: in
// "state&code=7", "state" gives an empty string, not nullopt.
std::optional<std::string> QueryParameter(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    if (PercentDecode(pair.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1));
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> ExtractAuthCode(std::string_view pattern, std::string_view received) {
  CMyPCRE re;
  re.Compile(pattern);
  // Entry 0 is the whole match, so at least two entries are needed before capture 1 can be read.
  if (!re.HasPattern() || re.Match(received) < 2 || re.captures().size() < 2) return std::nullopt;
  return re.captures()[1];
}
