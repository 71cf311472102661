#pragma once
// OAuth2 authorisation of an account ("Authorize" in the account properties): a small
// CivetWeb server on 127.0.0.1 at a port the system picks receives the browser's
// redirect. The authorisation address ("@@oauth2_url", "{port}" replaced) carries a
// random `state` (replacing "{state}", else appended as a query parameter); a redirect
// whose `state` differs is refused with 400 and never handed on. A redirect without a
// query (an icon request) gets 404. The code is taken from the redirect by the
// program's "@@oauth2_cb" expression and saved (sealed) with the account's parameters
// on OK; exchanging it for tokens is the download program's business.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct mg_context;
struct mg_connection;

class OAuth2RedirectServer {
 public:
  // Called on a server thread with the request's URI followed directly by its query
  // string (a copy the receiver owns); hand it to the UI thread.
  using Received = std::function<void(std::string received)>;

  explicit OAuth2RedirectServer(Received onRedirect);
  ~OAuth2RedirectServer();  // stops the server
  OAuth2RedirectServer(const OAuth2RedirectServer&) = delete;
  OAuth2RedirectServer& operator=(const OAuth2RedirectServer&) = delete;

  // Starts listening unless running; false when the server did not start (a later
  // call tries again). Each start draws a new state.
  bool Start();
  bool running() const { return ctx_ != nullptr; }
  // Stops the server; no callback runs after it returns.
  void Stop();
  // The listening port as decimal text; empty when there is none.
  const std::string& portText() const { return port_; }
  const std::string& state() const { return state_; }

 private:
  static int Handle(mg_connection* conn, void* self);
  int Serve(mg_connection* conn);

  Received onRedirect_;
  mg_context* ctx_ = nullptr;
  std::string port_;
  std::string state_;
};

// The address the browser opens: every "{port}" replaced by the port text, every
// "{state}" by the state, or "state=<state>" appended ('&' or '?'). Empty unless the
// result is an http:// or https:// address.
std::string BuildAuthorizationUrl(std::string_view urlTemplate, std::string_view port,
                                  std::string_view state);

// The value of the query parameter (percent-decoded); nullopt when absent.
std::optional<std::string> QueryParameter(std::string_view query, std::string_view name);

// Capture 1 of "@@oauth2_cb" (multi-line, dot matches all) in the received text;
// nullopt when the expression does not match or has no capture group.
std::optional<std::string> ExtractAuthCode(std::string_view pattern, std::string_view received);
