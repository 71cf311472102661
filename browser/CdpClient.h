#pragma once
// DevTools client over the browser's pipe (CdpTransport).
//
// Calls: Call() sends one method with an integer id (and a session id in flatten
// mode) and blocks until its reply or its deadline. A call that times out forgets its
// id, so a reply that comes later is dropped and never taken by another call. Once
// the browser is gone (end of file on its pipe) every pending call fails at once and
// so does every later one. Post() sends without waiting; its reply, if asked for,
// arrives on the dispatch thread.
//
// Events and posted replies run on one dispatch thread, in the order they arrived.
// That thread must never wait for a reply (the reply would queue behind the waiting
// handler): Call() from it throws std::logic_error("UI"). Work that needs replies
// goes to Post() callbacks or to a worker thread.
//
// Fetch.requestPaused and Fetch.authRequired are handed to the pause handler as a
// FetchPause, which answers the browser exactly once (see FetchPause.h).
//
// A message longer than the transport reads (kMaxMessageBytes) is dropped as it
// arrives: a reply's call fails at once with a TooLarge error whose what() says "the
// browser sent a reply larger than 100 MiB", an event is logged. The events of
// Options::skippedEvents never reach a handler.
//
// The traffic log, when set, gets every message both ways, except the parameters of
// Fetch.continueWithAuth, Fetch.continueRequest (a form's POST body), Input.insertText
// and Input.dispatchKeyEvent and the arguments of Runtime.callFunctionOn, which carry
// passwords and typed text.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace browser {

class FetchPause;
class CdpTransport;

// A failed DevTools call.
class CdpError : public std::runtime_error {
 public:
  enum class Kind {
    Reply,    // the browser answered with an error; what() is its message
    Timeout,  // no reply before the deadline
    Closed,   // the browser is gone
    TooLarge, // the reply passed kMaxMessageBytes and was dropped unread
  };
  CdpError(Kind kind, const std::string& message, int protocolCode = 0)
      : std::runtime_error(message), kind_(kind), protocolCode_(protocolCode) {}
  Kind kind() const { return kind_; }
  int protocolCode() const { return protocolCode_; }  // the reply's error.code

 private:
  Kind kind_;
  int protocolCode_;
};

// The result code of the browser commands for a failed call: the browser's error or a
// reply too large to read gives replyCode (-1, or -48 for the DevTools methods that the
// command interface reports so), a time-out -11, a lost browser -49.
int CdpErrorCode(const CdpError& error, int replyCode = -1);

struct CdpEvent {
  std::string method;
  nlohmann::json params;  // an object
  std::string session;    // empty for the browser session
};

// The outcome of a posted call, as its callback sees it.
struct CdpReply {
  nlohmann::json result;          // the result object on success
  std::optional<CdpError> error;  // set on failure
  bool ok() const { return !error; }
};

class CdpClient {
 public:
  using LogFn = std::function<void(std::string_view line)>;
  using EventFn = std::function<void(const CdpEvent&)>;
  using ReplyFn = std::function<void(const CdpReply&)>;
  using PauseFn = std::function<void(FetchPause pause)>;

  struct Options {
    std::chrono::milliseconds defaultTimeout{30000};
    LogFn trafficLog;  // null: no traffic log
    LogFn log;         // faults: failing handlers, messages that are not JSON, late replies
    // Events that nothing here reads and that a page makes as large as it likes (what
    // it prints to its console, its uncaught exceptions): dropped as they arrive.
    std::vector<std::string> skippedEvents{"Runtime.consoleAPICalled", "Runtime.exceptionThrown"};
  };

  // Takes ownership of both fds: readFd is the browser's write end, writeFd its read end.
  CdpClient(int readFd, int writeFd, Options options);
  CdpClient(int readFd, int writeFd);
  // Stops both threads and closes the fds. Never destroy the client from a handler or
  // while another thread is inside Call().
  ~CdpClient();
  CdpClient(const CdpClient&) = delete;
  CdpClient& operator=(const CdpClient&) = delete;

  // Sends the method (in `session`; empty: the browser session) and waits for its
  // result, at most `timeout` (0: the client's default). Throws CdpError, or
  // std::logic_error("UI") on the dispatch thread.
  nlohmann::json Call(std::string_view method, nlohmann::json params = nlohmann::json::object(),
                      std::string_view session = {},
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

  // Sends the method without waiting. onReply, when given, runs on the dispatch thread
  // with the outcome (also when the browser is gone). Safe from any thread.
  void Post(std::string_view method, nlohmann::json params = nlohmann::json::object(),
            std::string_view session = {}, ReplyFn onReply = nullptr);

  // Handlers for one event method ("" for every event), run on the dispatch thread in
  // the order of subscription. Unsubscribe returns once the handler can no longer run
  // (when called from another thread than the dispatch thread).
  int Subscribe(std::string method, EventFn handler);
  void Unsubscribe(int id);

  // The one handler of paused requests and authentication challenges; without one,
  // every pause gets its default answer at once.
  void SetPauseHandler(PauseFn handler);

  // Runs on the dispatch thread once the browser is gone, after every pending reply.
  void SetClosedHandler(std::function<void()> handler);

  bool IsClosed() const;
  bool OnDispatchThread() const;

  // Runs fn on the dispatch thread after everything that arrived before it.
  void Enqueue(std::function<void()> fn);

  struct Core;  // shared with FetchPause, which may outlive the client

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace browser
