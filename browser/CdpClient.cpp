/*
 * Sends DevTools commands to the browser and matches each reply to its call by id, while events
 * and callbacks run one after another on a dispatch thread. The transport's reader thread delivers
 * messages: a reply to a blocking Call wakes the waiting thread directly, and everything else is
 * queued for the dispatch thread. The pending calls, subscriptions and handlers are shared under
 * one mutex, and the queue has its own. A paused request travels through the queue as a
 * FetchPause, which answers by default when its handler does not.
 */
#include "browser/CdpClient.h"

#include <atomic>
#include <charconv>

#include "browser/CdpTransport.h"
#include "browser/FetchPause.h"

namespace browser {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxLogLine = 16384;

// Writes compact JSON on one line. Invalid UTF-8 in a string becomes U+FFFD; with the library's
// default handler dump would throw instead.
std::string Dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Bounds a log line by its first kMaxLogLine bytes and appends the full size: a line of 20000
// bytes keeps 16384 and ends in "... (20000 bytes)".
std::string Clip(std::string line) {
  if (line.size() > kMaxLogLine) {
    const std::size_t full = line.size();
    line.resize(kMaxLogLine);
    line += "... (" + std::to_string(full) + " bytes)";
  }
  return line;
}

// The logged form of an outgoing message: the parameters that carry secrets or typed
// text are replaced.
std::string LoggedRequest(const json& message) {
  const std::string method = message.value("method", "");
  if (method == "Fetch.continueWithAuth" || method == "Fetch.continueRequest" ||
      method == "Input.insertText" || method == "Input.dispatchKeyEvent") {
    // The hiding is done on a copy, because Send still writes the original message to the browser.
    json copy = message;
    copy["params"] = "(hidden)";
    return Dump(copy);
  }
  // Only the arguments are hidden here, so the log still shows which function was called.
  if (method == "Runtime.callFunctionOn" && message.contains("params") &&
      message["params"].contains("arguments")) {
    json copy = message;
    copy["params"]["arguments"] = "(hidden)";
    return Dump(copy);
  }
  return Dump(message);
}

// The defaults stay when the error is no object or a field is missing or of another type, so a
// malformed error still fails its call.
CdpError ErrorFromReply(const json& error) {
  std::string message = "DevTools error";
  int code = 0;
  if (error.is_object()) {
    if (auto it = error.find("message"); it != error.end() && it->is_string()) message = *it;
    if (auto it = error.find("code"); it != error.end() && it->is_number_integer()) code = it->get<int>();
  }
  return CdpError(CdpError::Kind::Reply, message, code);
}

CdpError ClosedError() { return CdpError(CdpError::Kind::Closed, "the browser is gone"); }

CdpError TooLargeError() {
  // Shifting right by 20 divides by 1048576, turning bytes into MiB.
  return CdpError(CdpError::Kind::TooLarge,
                  "the browser sent a reply larger than " + std::to_string(kMaxMessageBytes >> 20) + " MiB");
}

// The id at the start of a reply ({"id":<n>,...); -1 when the text does not start so.
int ReplyIdOf(std::string_view head) {
  // Only the head of a dropped message is at hand, so it cannot be parsed as JSON. A head of
  // {"id":42,"result" gives 42; one that starts with {"method" gives -1, as does a number too
  // large for an int.
  constexpr std::string_view kStart = "{\"id\":";
  if (!head.starts_with(kStart)) return -1;
  int id = -1;
  const char* first = head.data() + kStart.size();
  const auto [end, error] = std::from_chars(first, head.data() + head.size(), id);
  return error == std::errc() && end != first ? id : -1;
}

}  // namespace

// Gives a failure as a number: the caller picks the code for an error the browser replied with or
// a reply that was too large, while a time-out and a closed browser have fixed codes.
int CdpErrorCode(const CdpError& error, int replyCode) {
  switch (error.kind()) {
    case CdpError::Kind::Reply:
    case CdpError::Kind::TooLarge: return replyCode;
    case CdpError::Kind::Timeout: return -11;
    case CdpError::Kind::Closed: return -49;
  }
  return replyCode;
}

// The state behind CdpClient, held by shared_ptr so that a FetchPause can keep a weak pointer and
// outlive the client. Where runMutex and mutex are both needed, runMutex comes first, as the
// dispatch thread holds it when DispatchEvent locks mutex.
struct CdpClient::Core : std::enable_shared_from_this<CdpClient::Core> {
  // Where a blocking Call waits for its outcome. Its fields are guarded by Core::mutex, which is
  // also the mutex the condition variable waits with.
  struct SyncSlot {
    bool done = false;
    json result;
    std::optional<CdpError> error;
    std::condition_variable cv;
  };
  // A call awaiting its reply. At most one of sync and async is set; with neither, an error reply
  // is only logged.
  struct Pending {
    std::shared_ptr<SyncSlot> sync;  // a blocking Call
    ReplyFn async;                   // a Post with a callback
    std::string method;              // for the log of a Post without one
  };
  // One event handler; an empty method matches every event. The shared pointer keeps the handler
  // alive for a dispatch that copied it before Unsubscribe removed it.
  struct Subscription {
    int id;
    std::string method;
    std::shared_ptr<EventFn> fn;
  };

  Options options;
  std::shared_ptr<CdpTransport> transport;

  mutable std::mutex mutex;  // everything below up to the dispatch queue
  bool closed = false;
  // Incremented before use, so ids start at 1. A new id for every call means a late reply cannot
  // reach a different call.
  int nextId = 0;
  std::unordered_map<int, Pending> pending;
  int nextSubscription = 0;
  std::vector<Subscription> subscriptions;
  std::shared_ptr<PauseFn> pauseHandler;
  std::shared_ptr<std::function<void()>> closedHandler;

  std::mutex queueMutex;
  std::condition_variable queueCv;
  std::deque<std::function<void()>> queue;
  bool stopping = false;
  std::mutex runMutex;  // held while one dispatch item runs
  std::thread dispatcher;

  void Log(std::string_view line) const {
    if (options.log) options.log(line);
  }
  void Traffic(std::string_view direction, const std::string& text) const {
    if (options.trafficLog) options.trafficLog(Clip(std::string(direction) + text));
  }

  bool OnDispatchThread() const { return std::this_thread::get_id() == dispatcher.get_id(); }

  void Enqueue(std::function<void()> fn) {
    {
      std::lock_guard lock(queueMutex);
      // Once stopping is set, new items are dropped, since no thread would run them.
      if (stopping) return;
      queue.push_back(std::move(fn));
    }
    queueCv.notify_one();
  }

  void DispatchLoop() {
    for (;;) {
      std::function<void()> item;
      {
        std::unique_lock lock(queueMutex);
        queueCv.wait(lock, [&] { return stopping || !queue.empty(); });
        // Checked before the queue, so items still waiting at a stop are discarded, not run.
        if (stopping) return;
        item = std::move(queue.front());
        queue.pop_front();
      }
      // Taken after queueMutex is released, so the running item can call Enqueue itself.
      // Unsubscribe waits on this mutex for the item to end.
      std::lock_guard run(runMutex);
      // An exception that left the thread function would terminate the process, so it ends here in
      // the log.
      try {
        item();
      } catch (const std::exception& e) {
        Log(std::string("DevTools handler failed: ") + e.what());
      } catch (...) {
        Log("DevTools handler failed");
      }
    }
  }

  // Copies the matching handlers under the lock and calls them without it: they may call Subscribe
  // or Post, which lock the same non-recursive mutex.
  void DispatchEvent(const CdpEvent& event) {
    std::vector<std::shared_ptr<EventFn>> handlers;
    std::shared_ptr<PauseFn> pauseFn;
    {
      std::lock_guard lock(mutex);
      for (const auto& sub : subscriptions) {
        if (sub.method.empty() || sub.method == event.method) handlers.push_back(sub.fn);
      }
      pauseFn = pauseHandler;
    }
    for (const auto& fn : handlers) {
      // Each handler has its own try block, so one that throws keeps neither the others nor the
      // pause handler from running.
      try {
        (*fn)(event);
      } catch (const std::exception& e) {
        Log("DevTools handler for " + event.method + " failed: " + e.what());
      }
    }
    if (event.method == "Fetch.requestPaused" || event.method == "Fetch.authRequired") {
      // Built even when no pause handler is set: its destructor then answers, so the request does
      // not stay paused.
      FetchPause pause(weak_from_this(), event);
      if (pauseFn) {
        try {
          (*pauseFn)(std::move(pause));
        } catch (const std::exception& e) {
          Log("pause handler failed: " + std::string(e.what()));
        }
      }
      // An unanswered pause is answered by the guard's destructor.
    }
  }

  // Called on the reader thread.
  void OnMessage(json&& message) {
    if (options.trafficLog) Traffic("< ", Dump(message));
    const auto idIt = message.find("id");
    if (idIt != message.end()) {
      // Read the id before anything moves the message.
      const int id = idIt->is_number_integer() ? idIt->get<int>() : -1;
      Pending entry;
      {
        std::lock_guard lock(mutex);
        const auto it = pending.find(id);
        if (it == pending.end()) {
          Log("DevTools reply " + std::to_string(id) + " dropped: its call has ended");
          return;
        }
        // Looked up and removed under one lock, so a time-out or the closing of the connection
        // cannot take the same entry as well.
        entry = std::move(it->second);
        pending.erase(it);
      }
      std::optional<CdpError> error;
      // A reply with neither "error" nor "result" counts as a success with an empty object.
      json result = json::object();
      if (const auto err = message.find("error"); err != message.end()) {
        error = ErrorFromReply(*err);
      } else if (const auto res = message.find("result"); res != message.end()) {
        result = std::move(*res);
      }
      if (entry.sync) {
        {
          // Call tests done under this mutex. Setting it without the lock could fall between that
          // test and the wait, and the wake-up would be lost.
          std::lock_guard lock(mutex);
          entry.sync->done = true;
          entry.sync->result = std::move(result);
          entry.sync->error = std::move(error);
        }
        entry.sync->cv.notify_all();
      } else if (entry.async) {
        CdpReply reply{std::move(result), std::move(error)};
        // The callback runs on the dispatch thread, so a slow one does not hold up the reader.
        Enqueue([fn = std::move(entry.async), reply = std::move(reply)] { fn(reply); });
      } else if (error) {
        Log("DevTools " + entry.method + " failed: " + error->what());
      }
      return;
    }
    const auto methodIt = message.find("method");
    if (methodIt == message.end() || !methodIt->is_string()) {
      Log("DevTools message without id or method ignored");
      return;
    }
    CdpEvent event;
    event.method = methodIt->get<std::string>();
    if (auto p = message.find("params"); p != message.end() && p->is_object()) {
      event.params = std::move(*p);
    } else {
      // Handlers can rely on params being an object, whatever the message held.
      event.params = json::object();
    }
    if (auto s = message.find("sessionId"); s != message.end() && s->is_string()) {
      event.session = s->get<std::string>();
    }
    Enqueue([this, event = std::move(event)] { DispatchEvent(event); });
  }

  // Called on the reader thread for a message that was dropped as it arrived: a
  // reply's call fails with the reason, so the step that waits for it fails in words.
  void OnOversized(std::string_view head, std::size_t bytes) {
    const std::string what =
        " of " + std::to_string(bytes) + " bytes dropped: more than " + std::to_string(kMaxMessageBytes >> 20) + " MiB";
    // A negative id means the head is not that of a reply: no call is waiting for it, so a log
    // line is enough.
    const int id = ReplyIdOf(head);
    if (id < 0) {
      const std::string_view method = EventMethodOf(head);
      Log("DevTools event " + std::string(method.empty() ? "(unknown)" : method) + what);
      return;
    }
    Pending entry;
    {
      std::lock_guard lock(mutex);
      const auto it = pending.find(id);
      if (it == pending.end()) {
        Log("DevTools reply " + std::to_string(id) + what + "; its call has ended");
        return;
      }
      entry = std::move(it->second);
      pending.erase(it);
    }
    Log("DevTools reply " + std::to_string(id) + " (" + entry.method + ")" + what);
    Fail(std::move(entry), TooLargeError());
  }

  // Ends a call that will get no reply.
  void Fail(Pending entry, const CdpError& error) {
    // The same two routes as a normal reply: a blocking Call is woken here, a callback is queued.
    // A Post without a callback ends silently.
    if (entry.sync) {
      {
        std::lock_guard lock(mutex);
        entry.sync->done = true;
        entry.sync->error = error;
      }
      entry.sync->cv.notify_all();
    } else if (entry.async) {
      Enqueue([fn = std::move(entry.async), error] { fn(CdpReply{json::object(), error}); });
    }
  }

  // Called on the reader thread at end of file.
  void OnClosed() {
    std::unordered_map<int, Pending> failed;
    std::shared_ptr<std::function<void()>> onClosed;
    {
      std::lock_guard lock(mutex);
      // Setting closed and taking the pending calls under one lock leaves no gap: a Send has
      // either registered its call, which is failed below, or sees closed and refuses. The swap
      // also lets Fail lock the mutex again.
      closed = true;
      failed.swap(pending);
      onClosed = closedHandler;
    }
    for (auto& [id, entry] : failed) Fail(std::move(entry), ClosedError());
    // Queued after the failed callbacks, so those run before the closed handler.
    if (onClosed) Enqueue([onClosed] { (*onClosed)(); });
  }

  // Registers the call and sends it. False when the browser is gone; the
  // registration is then undone.
  bool Send(std::string_view method, json params, std::string_view session, Pending entry,
            int* idOut) {
    int id;
    std::shared_ptr<CdpTransport> link;
    {
      std::lock_guard lock(mutex);
      if (closed || !transport) return false;
      id = ++nextId;
      entry.method = method;
      // Registered before the message is written, because the reply can reach the reader thread
      // before Send returns.
      pending.emplace(id, std::move(entry));
      // The copied pointer keeps the transport alive while the message is written without the
      // mutex.
      link = transport;
    }
    if (idOut) *idOut = id;
    json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    // Left out for an empty session, so the command goes to the browser itself and not to an
    // attached target.
    if (!session.empty()) message["sessionId"] = session;
    if (options.trafficLog) Traffic("> ", LoggedRequest(message));
    if (link->Send(Dump(message))) return true;
    std::lock_guard lock(mutex);
    pending.erase(id);
    return false;
  }

  void Post(std::string_view method, json params, std::string_view session, ReplyFn onReply) {
    Pending entry;
    // Copied, not moved: if Send refuses, the callback is still needed for the closed error, which
    // is queued and not run inside Post.
    entry.async = onReply;
    if (!Send(method, std::move(params), session, std::move(entry), nullptr) && onReply) {
      Enqueue([onReply] { onReply(CdpReply{json::object(), ClosedError()}); });
    }
  }

  // Ends the dispatch thread after the item it is running, then the reader. What the reader still
  // delivers in between is dropped by Enqueue.
  void Stop() {
    {
      std::lock_guard lock(queueMutex);
      stopping = true;
    }
    queueCv.notify_all();
    if (dispatcher.joinable()) dispatcher.join();
    std::shared_ptr<CdpTransport> link;
    {
      std::lock_guard lock(mutex);
      // Copied so that StopReader runs without the mutex, which the reader's callbacks need to
      // finish.
      link = transport;
    }
    if (link) link->StopReader();
    std::lock_guard lock(mutex);
    closed = true;
  }
};

CdpClient::CdpClient(int readFd, int writeFd) : CdpClient(readFd, writeFd, Options{}) {}

CdpClient::CdpClient(int readFd, int writeFd, Options options) : core_(std::make_shared<Core>()) {
  Core* core = core_.get();
  core->options = std::move(options);
  CdpTransport::Callbacks callbacks;
  // The callbacks hold a plain pointer because Core owns the transport that keeps them; a
  // shared_ptr would be a cycle that never frees Core.
  callbacks.onMessage = [core](json&& message) { core->OnMessage(std::move(message)); };
  callbacks.onBadMessage = [core](std::string_view text, std::string_view error) {
    core->Log("DevTools message ignored (" + std::string(error) + "): " +
              Clip(std::string(text)));
  };
  callbacks.onClosed = [core] { core->OnClosed(); };
  callbacks.onOversized = [core](std::string_view head, std::size_t bytes) { core->OnOversized(head, bytes); };
  callbacks.skippedEvents = core->options.skippedEvents;
  core->transport = std::make_shared<CdpTransport>(readFd, writeFd, std::move(callbacks));
  core->dispatcher = std::thread([core] { core->DispatchLoop(); });
  // Started last: its callbacks use the transport and the dispatcher, which must both be set by
  // then.
  core->transport->Start();
}

CdpClient::~CdpClient() { core_->Stop(); }

json CdpClient::Call(std::string_view method, json params, std::string_view session,
                     std::chrono::milliseconds timeout) {
  // Waiting here would hold up every queued event and paused request until the reply or the
  // time-out, so it is refused at once.
  if (core_->OnDispatchThread()) throw std::logic_error("UI");
  auto slot = std::make_shared<Core::SyncSlot>();
  // Zero or a negative time-out selects the default from the options.
  if (timeout.count() <= 0) timeout = core_->options.defaultTimeout;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int id = 0;
  Core::Pending entry;
  entry.sync = slot;
  if (!core_->Send(method, std::move(params), session, std::move(entry), &id)) {
    throw ClosedError();
  }
  std::unique_lock lock(core_->mutex);
  // The wait releases the mutex so the reader can fill the slot. The condition is tested first, so
  // a reply that came before this lock is not missed.
  if (!slot->cv.wait_until(lock, deadline, [&] { return slot->done; })) {
    // Forget the id: a reply that still comes is dropped, never given to another call.
    core_->pending.erase(id);
    // Unlocked before logging, so the caller's log function does not run under the mutex.
    lock.unlock();
    core_->Log("DevTools call " + std::string(method) + " timed out");
    throw CdpError(CdpError::Kind::Timeout, "DevTools call timed out: " + std::string(method));
  }
  if (slot->error) throw *slot->error;
  return std::move(slot->result);
}

void CdpClient::Post(std::string_view method, json params, std::string_view session,
                     ReplyFn onReply) {
  core_->Post(method, std::move(params), session, std::move(onReply));
}

// Returns the id that Unsubscribe takes. The handler runs on the dispatch thread and sees events
// dispatched from now on, including ones already queued.
int CdpClient::Subscribe(std::string method, EventFn handler) {
  std::lock_guard lock(core_->mutex);
  const int id = ++core_->nextSubscription;
  core_->subscriptions.push_back(
      {id, std::move(method), std::make_shared<EventFn>(std::move(handler))});
  return id;
}

void CdpClient::Unsubscribe(int id) {
  {
    // Released before the wait below: the dispatch thread holds runMutex while it locks this
    // mutex, so holding both in the other order could deadlock. A handler that unsubscribes on the
    // dispatch thread skips the wait, as its own thread already holds runMutex.
    std::lock_guard lock(core_->mutex);
    auto& subs = core_->subscriptions;
    for (auto it = subs.begin(); it != subs.end(); ++it) {
      if (it->id == id) {
        subs.erase(it);
        break;
      }
    }
  }
  // Wait for a dispatch item that may still be running the handler.
  if (!core_->OnDispatchThread()) std::lock_guard run(core_->runMutex);
}

void CdpClient::SetPauseHandler(PauseFn handler) {
  std::lock_guard lock(core_->mutex);
  // An empty handler is stored as null; pauses then get the default answer of FetchPause.
  core_->pauseHandler = handler ? std::make_shared<PauseFn>(std::move(handler)) : nullptr;
}

void CdpClient::SetClosedHandler(std::function<void()> handler) {
  auto fn = handler ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
  bool alreadyClosed;
  {
    std::lock_guard lock(core_->mutex);
    // Stored and compared with closed under one lock: a close that comes later finds the handler,
    // and an earlier one is seen here, so the handler is queued in either case.
    core_->closedHandler = fn;
    alreadyClosed = core_->closed;
  }
  if (alreadyClosed && fn) core_->Enqueue([fn] { (*fn)(); });
}

bool CdpClient::IsClosed() const {
  std::lock_guard lock(core_->mutex);
  return core_->closed;
}

bool CdpClient::OnDispatchThread() const { return core_->OnDispatchThread(); }

void CdpClient::Enqueue(std::function<void()> fn) { core_->Enqueue(std::move(fn)); }

// FetchPause ----------------------------------------------------------------------

FetchPause::FetchPause(std::weak_ptr<CdpClient::Core> client, CdpEvent event)
    : client_(std::move(client)), event_(std::move(event)) {
  // Remembered because the two kinds of pause need different commands as their default answer.
  auth_ = event_.method == "Fetch.authRequired";
  if (auto it = event_.params.find("requestId"); it != event_.params.end() && it->is_string()) {
    requestId_ = it->get<std::string>();
  }
}

FetchPause::FetchPause(FetchPause&& other) noexcept
    : client_(std::move(other.client_)),
      event_(std::move(other.event_)),
      requestId_(std::move(other.requestId_)),
      auth_(other.auth_),
      answered_(other.answered_) {
  other.answered_ = true;  // the moved-from guard answers nothing
}

// The default answer of a pause nobody answered: a login prompt is cancelled, any other pause
// continues unchanged. Exceptions are swallowed, since one leaving a destructor would terminate
// the process.
FetchPause::~FetchPause() {
  if (answered_) return;
  try {
    if (auth_) {
      Auth("CancelAuth");
    } else {
      Continue();
    }
  } catch (...) {
  }
}

// The browser sends a status code or an error reason only at the response stage; a pause at the
// request stage has neither.
bool FetchPause::isResponse() const {
  return event_.params.contains("responseStatusCode") ||
         event_.params.contains("responseErrorReason");
}

void FetchPause::Answer(const char* method, json fields, CdpClient::ReplyFn onReply) {
  if (answered_) throw std::logic_error(std::string("pause answered twice: ") + method);
  // Set before the command is posted, so if posting throws, the destructor does not try a second
  // answer.
  answered_ = true;
  // Lets callers pass null for no extra fields: adding a key to an array or a string would throw.
  if (!fields.is_object()) fields = json::object();
  fields["requestId"] = requestId_;
  // When the client is already gone nothing is sent, and onReply is not called.
  if (auto core = client_.lock()) {
    core->Post(method, std::move(fields), event_.session, std::move(onReply));
  }
}

void FetchPause::Continue(json fields, CdpClient::ReplyFn onReply) {
  Answer("Fetch.continueRequest", std::move(fields), std::move(onReply));
}

void FetchPause::Fail(const std::string& errorReason, CdpClient::ReplyFn onReply) {
  Answer("Fetch.failRequest", json{{"errorReason", errorReason}}, std::move(onReply));
}

void FetchPause::Fulfill(json fields, CdpClient::ReplyFn onReply) {
  Answer("Fetch.fulfillRequest", std::move(fields), std::move(onReply));
}

void FetchPause::ContinueResponse(json fields, CdpClient::ReplyFn onReply) {
  Answer("Fetch.continueResponse", std::move(fields), std::move(onReply));
}

void FetchPause::Auth(const std::string& response, const std::string& user,
                      const std::string& password, CdpClient::ReplyFn onReply) {
  json challenge = {{"response", response}};
  // Name and password are sent only with this response; for "CancelAuth" they are ignored even
  // when given.
  if (response == "ProvideCredentials") {
    challenge["username"] = user;
    challenge["password"] = password;
  }
  Answer("Fetch.continueWithAuth", json{{"authChallengeResponse", challenge}}, std::move(onReply));
}

}  // namespace browser
