#pragma once
// Two request logs of the same steps compared: one made by the browser alone, one by
// an engine. Requests are matched by listener, method, host and target, in the order
// each of them came; what two browser starts cannot send alike is normalised first.
#include <string>
#include <vector>

#include "tests/diff/LoggingServer.h"

namespace difftest {

// The request kind a request belongs to, in words ("cross-origin fetch, credentials
// include"), from its host and target.
std::string KindOf(const LoggedRequest& request, const std::string& mainHost);

// The request with what differs between any two browser starts replaced by a fixed
// text: a Digest answer's nonce (the server makes a new one for each challenge),
// cnonce and response (the client's random value and what follows from it), and a
// multipart form's boundary (random) in its Content-Type and body. Answers to the
// proxy's Digest challenge also lose their nonce count: the browser's own background
// requests (below) share the proxy's login and count with it.
LoggedRequest Normalised(LoggedRequest request);

// Empty when both logs hold the same requests (method, target, host, protocol, count),
// each with the same headers in the same order and the same body; else the
// differences, one line each, naming the kind, the request and the header.
// `engineName` names the engine's side in the text. Left out: requests for hosts not
// in `ownHosts` (the first is the main site's), which only the browser's own background
// services make (its update and time checks, which go out through a proxy), and the
// page icons (/favicon.ico), which the browser asks for after a page's load, so that
// whether it does before a run ends is a matter of timing. A proxy's
// CONNECT opens a connection, and how many the browser opens depends on timing: those
// are compared by their different forms, not counted.
// The hosts that requests of `log` named beyond `ownHosts`, each once, in order: through
// a proxy, what the browser's own background services called.
std::vector<std::string> OtherHosts(const std::vector<LoggedRequest>& log, const std::vector<std::string>& ownHosts);

std::string CompareLogs(const std::vector<LoggedRequest>& alone, const std::vector<LoggedRequest>& engine,
                        const std::string& engineName, const std::vector<std::string>& ownHosts);

}  // namespace difftest
