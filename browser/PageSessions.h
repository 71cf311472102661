#pragma once
// The DevTools sessions of the driver's one page. Auto-attach (with "wait for the
// debugger" and flatten) brings every new target in paused:
//   - the page itself (adopted by target id) and its out-of-process iframes get their
//     domains (Page, Runtime, Network, Inspector), service workers bypassed (no site's
//     worker answers a request of theirs, nor of their dedicated workers, which a
//     document no worker controls does not hand one), Fetch with the current patterns,
//     auto-attach for their own children and the registered scripts, and only then
//     Runtime.runIfWaitingForDebugger;
//   - shared and service workers get Fetch and run (a dedicated worker's requests
//     pause in its page's session), other targets just run;
//   - any other page (a pop-up) is closed before it runs, so its URL never reaches
//     the network, and only then released (its opener waits for it).
// JavaScript dialogs are answered at once on the dispatch thread: dismissed, and
// "beforeunload" accepted (the page is left); in the session that announced them, and
// through the page's own session when that one cannot. Every event also goes to the frame
// registry. The page counts as crashed after Inspector.targetCrashed in its session,
// when its session ends, or when the browser is gone.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/CdpClient.h"
#include "browser/FrameRegistry.h"

namespace browser {

// A document script that answers the page's dialogs without opening them, before any
// script of the page runs (an open dialog holds its page's load): alert returns at
// once, confirm gives `accept`, prompt its default text when `accept`, else null (as
// dismissed). A dialog it does not reach (beforeunload) opens and is answered above.
std::string DialogAnswerScript(bool accept);

class PageSessions {
 public:
  // fetchPatterns: the patterns of Fetch.enable (empty array: Fetch stays off);
  // authentication challenges are always handed to the pause handler with Fetch on.
  // `frames` must outlive the client: replies to this object's calls update it.
  PageSessions(CdpClient& client, FrameRegistry& frames, nlohmann::json fetchPatterns,
               CdpClient::LogFn log = nullptr);
  ~PageSessions();
  PageSessions(const PageSessions&) = delete;
  PageSessions& operator=(const PageSessions&) = delete;

  // The page target that is ours; must be set before auto-attach brings it.
  void ExpectPage(const std::string& targetId);
  // Waits until the expected page is attached and set up; its session, or empty.
  std::string WaitForPage(std::chrono::milliseconds timeout);
  std::string PageSession() const;

  // Page.addScriptToEvaluateOnNewDocument in the page and every frame session, now
  // and in every session that comes later; in the document's own script context, or
  // with `inPageWorld` in the program's isolated world (kPageWorld), which that makes
  // in every document even when the source is empty.
  void AddScript(std::string source, bool inPageWorld = false);
  // The sources added for the documents' own script context, in order.
  std::vector<std::string> DocumentScripts() const;
  // New Fetch patterns for every session (an empty array turns Fetch off).
  void SetFetchPatterns(nlohmann::json patterns);

  bool Crashed() const;
  // Called on the dispatch thread when the page's renderer crashes or its session
  // ends (not for the browser's own end: CdpClient::SetClosedHandler says that).
  // Setting another handler (or none) waits for a running call to return.
  void SetCrashHandler(std::function<void()> handler);
  // Sessions of the page and its frames (not workers).
  std::vector<std::string> FrameSessions() const;

 private:
  struct Target {
    std::string targetId;
    std::string type;
  };
  void OnEvent(const CdpEvent& event);
  void OnAttached(const CdpEvent& event);
  void SetUpFrameSession(const std::string& session);  // with mutex_ held
  void PostFetch(const std::string& session);            // with mutex_ held
  void Log(const std::string& line) const {
    if (log_) log_(line);
  }

  CdpClient& client_;
  FrameRegistry& frames_;
  CdpClient::LogFn log_;
  int subscription_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable pageReady_;
  std::string pageTarget_;
  std::string pageSession_;
  std::map<std::string, Target> sessions_;
  std::vector<std::pair<std::string, bool>> scripts_;  // source, in the page world
  nlohmann::json fetchPatterns_;
  std::atomic<bool> crashed_{false};
  std::mutex handlerMutex_;
  std::function<void()> crashHandler_;
  void OnCrash();
};

}  // namespace browser
