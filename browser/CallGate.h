#pragma once
// DevTools calls that a lost page or a shutdown can end early: Close() wakes every
// waiting call (CdpError Closed) and fails every later one at once. A worker's calls go
// through one, so that the end of a job never waits for them.
#include <chrono>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "browser/CdpClient.h"

namespace browser {

class CallGate {
 public:
  CallGate();
  void Close();
  bool IsClosed() const;
  // The call's result by `deadline`; throws CdpError (Reply, TooLarge, Timeout, Closed).
  nlohmann::json Call(CdpClient& client, std::string_view method, nlohmann::json params,
                      std::string_view session, std::chrono::steady_clock::time_point deadline);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace browser
