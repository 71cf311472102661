#pragma once
// One paused request (Fetch.requestPaused) or authentication challenge
// (Fetch.authRequired), answered exactly once. A page waits for every pause, so a
// pause that is never answered hangs it: when the guard is destroyed unanswered (the
// handler forgot, or threw), it answers by default, continuing the request, or
// cancelling the challenge. Answers are posted, never awaited, so the guard may be
// answered and dropped on the dispatch thread; it is movable, so slow work can take it
// to a worker. A second answer is a programming error (std::logic_error). After the
// browser is gone, answers do nothing.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "browser/CdpClient.h"

namespace browser {

class FetchPause {
 public:
  FetchPause(std::weak_ptr<CdpClient::Core> client, CdpEvent event);
  FetchPause(FetchPause&& other) noexcept;
  FetchPause& operator=(FetchPause&&) = delete;
  FetchPause(const FetchPause&) = delete;
  ~FetchPause();

  bool isAuth() const { return auth_; }  // Fetch.authRequired
  // At the Response stage (the event carries a response status or an error).
  bool isResponse() const;
  const std::string& requestId() const { return requestId_; }
  const std::string& session() const { return event_.session; }
  const nlohmann::json& params() const { return event_.params; }
  bool answered() const { return answered_; }

  // Each sends its Fetch method with requestId added to `fields`; onReply (dispatch
  // thread) reports whether the browser took the answer.
  void Continue(nlohmann::json fields = nlohmann::json::object(),
                CdpClient::ReplyFn onReply = nullptr);  // continueRequest
  void Fail(const std::string& errorReason, CdpClient::ReplyFn onReply = nullptr);  // failRequest
  void Fulfill(nlohmann::json fields, CdpClient::ReplyFn onReply = nullptr);       // fulfillRequest
  void ContinueResponse(nlohmann::json fields = nlohmann::json::object(),
                        CdpClient::ReplyFn onReply = nullptr);  // continueResponse
  // continueWithAuth; response is "Default", "CancelAuth" or "ProvideCredentials".
  void Auth(const std::string& response, const std::string& user = {},
            const std::string& password = {}, CdpClient::ReplyFn onReply = nullptr);

 private:
  void Answer(const char* method, nlohmann::json fields, CdpClient::ReplyFn onReply);

  std::weak_ptr<CdpClient::Core> client_;
  CdpEvent event_;
  std::string requestId_;
  bool auth_ = false;
  bool answered_ = false;
};

}  // namespace browser
