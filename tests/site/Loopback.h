#pragma once
// A listening socket on 127.0.0.1 for the test site's raw servers (the proxy, the raw
// site): a port the system picks.
#include <stdexcept>
#include <string>

namespace testsite {

// The listening fd (close-on-exec, backlog 64) and its port; throws std::runtime_error
// with "<who>: cannot listen on 127.0.0.1".
int ListenOnLoopback(const std::string& who, int& port);

}  // namespace testsite
