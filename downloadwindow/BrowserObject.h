#pragma once
// The browser object of the download window: ZemboBrowserBase on one Chromium driven
// over its DevTools pipe. It runs navigation, waits, response capture, the URL filter,
// scripts, cookies, real input and snapshots itself, and hands page commands to the
// page-command layer through the command channel (CommandChannel.h).
//
// Handlers (on the driver's dispatch thread, never waiting for a reply):
//   - pop-ups are closed before they load and dialogs dismissed (PageSessions); the
//     document request of a pop-up that starts before it can be held fails;
//   - certificate errors are left to Chromium, which refuses the page;
//   - every paused request is answered once (FetchPause): blocked URLs fail
//     (documents as aborted, without an error page), a Navigate request gets its
//     method, body and headers, and the rest is the engines' shared request handling
//     (browser::CaptureRequests): captured answers converted or refused (a refusal
//     fails the Navigate), and every document and script request checked as the
//     browser received it: one that did not come whole fails as the browser's own
//     failure of it would (OnBrokenAnswer);
//   - a server's authentication challenge gets the site credentials only when its host
//     is the host of one of the site URLs, and only once per job; every other one is
//     cancelled; proxy challenges get the proxy credentials only, when a user is set;
//   - a document that fails to load is replaced by an error page (none for aborted).
//
// Operations run on the job thread, one at a time; Abort and CloseBrowser from any
// thread. Abort also stops a page load in progress (the page stays where it was), so
// nothing after a stop waits for a slow site. Every wait ends at once with -49 when the
// page's renderer or the browser dies. Waits for the page block on the browser's
// events (every 100 ms at most they look again), so a load is seen as soon as it ends.
// Each navigation, page command and wait is a span of the job's times
// (platform/JobTimes.h). Destroying the object shuts the browser down.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "downloadwindow/CommandChannel.h"
#include "downloadwindow/NavigateRequest.h"
#include "browser/Capture.h"
#include "browser/Chromium.h"
#include "browser/FetchPause.h"
#include "browser/PausedRequests.h"
#include "browser/PendingRequests.h"
#include "browser/PageCommands.h"
#include "browser/CaptureRequests.h"
#include "db/MyPCRE.h"
#include "download/SecretMask.h"
#include "jobrunner/ZemboBrowserBase.h"

namespace dlwin {

struct BrowserObjectOptions {
  bool showWork = false;          // zbsw: a green square marks every real click
  std::string proxyUser;          // proxy credentials (only for a proxy challenge)
  std::string proxyPassword;
  // "aurl" and "adminurl" of the program: the site credentials go only to their hosts.
  std::vector<std::string> siteUrls;
  // Texts written as "***" in page snapshots (account password and tokens); the site
  // and proxy passwords are added by the object itself.
  std::vector<std::string> secrets;
  std::chrono::milliseconds commandBudget{30000};  // page commands (-11 after it)
  std::filesystem::path jqueryFile;  // "#JQ"; empty: share/zembostats/jquery.min.js
  std::function<void(std::string_view)> log;  // job log lines; null: none
};

class ZemboBrowserCef final : public ZemboBrowserBase {
 public:
  // The browser must be ready (browser::Chromium's constructor returned).
  ZemboBrowserCef(std::unique_ptr<browser::Chromium> chromium, browser::PageCommands& commands,
                  BrowserObjectOptions options);
  ~ZemboBrowserCef() override;
  ZemboBrowserCef(const ZemboBrowserCef&) = delete;
  ZemboBrowserCef& operator=(const ZemboBrowserCef&) = delete;

  BrowserResult GetTable(TableMatrix& table, std::string argument) override;
  BrowserResult GetText(std::string& text, std::string argument) override;
  BrowserResult SelectFrame(std::string argument) override;
  BrowserResult Wait(std::string argument) override;
  BrowserResult SelectElement(std::string argument) override;
  BrowserResult MoveTextCursor(std::string argument) override;
  BrowserResult FindText(std::string argument) override;
  BrowserResult CollectLinks(std::string argument, std::vector<TextTriple>& links) override;
  BrowserResult ReadSelectOptions(std::string argument) override;
  BrowserResult ClickElement(std::string argument) override;
  BrowserResult ClearSiteCookies(std::string argument) override;
  BrowserResult AddHiddenInput(std::string argument) override;
  BrowserResult NextTableRowStore(std::string argument) override;
  BrowserResult NextTableRow(std::string argument) override;
  BrowserResult FindTable(std::string argument) override;
  BrowserResult SelectOption(std::string argument, std::vector<TextTriple>& options) override;
  BrowserResult SubmitForm(std::string argument) override;
  BrowserResult Navigate(std::string argument) override;
  BrowserResult SetUserAgent(std::string argument) override;
  BrowserResult SetSilent(std::string argument) override;
  BrowserResult SetResponseCapture(std::string argument) override;
  BrowserResult UpdateUrlFilter(std::string argument) override;
  BrowserResult FillForm(std::string argument) override;
  BrowserResult SelectForm(std::string argument) override;
  BrowserResult ClickLink(std::string argument) override;
  BrowserResult DownloadToPage(std::string argument) override;
  BrowserResult GoBack(std::string argument) override;
  BrowserResult RunScript(std::string argument) override;
  BrowserResult WaitLoaded(int timeoutSeconds) override;
  BrowserResult GetCookies(std::map<std::string, std::string>& cookies) override;
  BrowserResult ResetSelection() override;
  std::string GetPendingRequestUrls() override;
  std::string EmptyText() override;
  void Abort() override;
  void ShowTextInPage(std::string text) override;
  void SavePageAsMht(std::string path) override;
  void SetAuthCredentials(std::string user, std::string password) override;
  void CloseBrowser() override;
  std::string EndReason() override { return chromium_->EndReason(); }
  std::string TopLoadError() override;
  std::string DocumentTrouble() override;
  std::string FrameLoadError() override;

  // The real click at the position in a -13 reply text ({"x":..,"y":..}, top-level
  // viewport coordinates, sent unchanged). Without "x": 0 when the position is
  // optional, else -1 "No element pos". A text that is not a JSON object throws.
  BrowserResult ClickAt(const std::string& replyText, bool positionOptional);
  // Key events of the text (KeyInput.h); -10 with the word for an unknown special key.
  BrowserResult TypeKeys(const std::string& text);
  // Input.insertText: 0, or -48 when the method fails.
  BrowserResult InsertText(const std::string& text);
  // A step that loads pages: forgets the failed loads before it; after its wait (`loaded`)
  // the top document's failed load, if any, is its result ({-1, "net::ERR_... URL"}),
  // also in place of a page command that the page did not answer meanwhile (-11: the
  // page was being replaced by the error page), and about:blank where it led the top
  // document there ({-1, kBlankPage}).
  void BeginLoadingStep();
  BrowserResult EndLoadingStep(BrowserResult loaded);
  // A command that may navigate is about to act: the next waits count the page as
  // loading until a load starts, for at most `grace`.
  void ExpectNavigation(std::chrono::milliseconds grace);
  // Runs a page action that may navigate (click, submission) and waits for the page,
  // a navigation that starts late included: one that started during the action, or
  // within the grace counted from the action's return (however long the action took);
  // a failed action waits for nothing. `what` names the action in the job's times.
  BrowserResult ActAndWait(const std::function<BrowserResult()>& action, const char* what);
  // A pause of `pause` (at most 100 ms), cut short by Abort, and with `seen` (an
  // EventCount) also by the next event of the browser; then -4 when Abort was called,
  // -49 once the renderer or the browser is gone.
  BrowserResult PauseAndCheckAbort(std::chrono::milliseconds pause = std::chrono::milliseconds(100),
                                   std::optional<std::uint64_t> seen = std::nullopt);
  // How many events the browser has sent (a wait's starting point).
  std::uint64_t EventCount() const;
  // True when a URL filter pattern matches somewhere in the URL.
  bool IsBlockedUrl(const std::string& url);

  // Site URLs for authentication (see BrowserObjectOptions::siteUrls).
  void SetAuthSites(const std::vector<std::string>& urls);
  // One more text to mask in snapshots: a given secret, and a value learned from an
  // address (SecretMask.h).
  void AddSecret(std::string secret);
  void LearnSecret(std::string value) override;
  std::string PageAddress() override;

  // The frame that page commands are aimed at (a DevTools frame id).
  std::string CurrentFrame() const;

  // Waits until CloseBrowser was called or the browser has gone, at most `timeout`;
  // true when either happened.
  bool WaitForClose(std::chrono::milliseconds timeout);
  // The browser process or its page has gone (crash, or the user closed the window).
  bool BrowserLost() const;

  browser::Chromium& chromium() { return *chromium_; }

 private:
  struct UrlFilter {
    std::string pattern;
    std::unique_ptr<CMyPCRE> regex;
  };

  BrowserResult Forward(int code, const std::string& argument);
  // Runs `expression` in a frame's default context (the frame's session without one),
  // ignoring its outcome.
  void RunInFrame(const std::string& frameId, std::string expression);
  // Appends the read table's mirror to window._ZB_tab of the main frame (ZbTabText).
  void MirrorTable(const TableMatrix& table);
  void Log(const std::string& line) const;
  bool Loading() const;
  // Returns once the dispatch thread has handled every event that arrived before the
  // call (a posted no-op's reply queues behind them): one DevTools round trip.
  void SyncEvents();
  nlohmann::json PageCall(std::string_view method, nlohmann::json params);
  std::string MaskSecrets(std::string text) const;

  // Dispatch thread.
  void OnEvent(const browser::CdpEvent& event);
  void OnPause(browser::FetchPause pause);
  void OnBrowserDocument(browser::FetchPause pause);
  // A document that failed to load (`arrived`: the browser showed it as far as it came,
  // and the program found it cut).
  void OnDocumentFailed(const browser::PendingRequests::Request& doc, const std::string& errorText,
                        bool arrived = false);
  // Worker thread: an answer of the page that did not come whole.
  void OnBrokenAnswer(const browser::BrokenAnswer& answer);
  void ShowErrorPage(const browser::PendingRequests::Request& doc, const std::string& html, bool arrived = false);
  void OnBrowserGone();

  std::unique_ptr<browser::Chromium> chromium_;
  browser::CdpClient& client_;
  browser::FrameRegistry& frames_;
  BrowserObjectOptions options_;
  CommandChannel channel_;
  std::atomic<bool> abort_{false};
  int subscription_ = 0;

  mutable std::mutex frameMutex_;
  std::string currentFrame_;
  std::string shownText_;  // job thread only

  // Requests in flight (a failed document request gives its error page).
  mutable std::mutex netMutex_;
  browser::PendingRequests pending_;
  // What fails the Navigate that met it, since the last Navigate began: a certificate
  // error of the top document ("net::ERR_CERT_... URL"), or a refused capture.
  std::string loadError_;
  // The last error page shown for the top document: its address (the data URL as the
  // frame reports it) and the error it shows ("net::ERR_... URL").
  std::string topErrorPageUrl_, topErrorPageError_;
  // The address and error ("net::ERR_... URL") of each frame's last failed load, by
  // frame id.
  std::map<std::string, std::pair<std::string, std::string>> frameLoadErrors_;
  // The error pages of frames whose own (the browser's) has not come yet: the failed
  // request and the page's HTML, by frame id.
  std::map<std::string, std::pair<browser::PendingRequests::Request, std::string>> frameErrorPagesDue_;
  bool topShownPage_ = false;  // the top document has been a page other than about:blank
  // The top document's failed load ("net::ERR_... URL") since the step that loads pages
  // (Navigate, a click or submission, GoBack) began: that step fails with it.
  std::string stepLoadError_;

  // Capture, filter, authentication, secrets.
  mutable std::mutex fetchMutex_;
  browser::CaptureSettings capture_;
  std::vector<UrlFilter> filters_;
  browser::AuthCredentials auth_;
  SecretMask mask_;

  // Load starts, error pages on their way.
  mutable std::mutex loadMutex_;
  std::uint64_t loadStarts_ = 0;
  // An expected navigation: the page counts as loading until a load starts after
  // expectedFrom_ or expectUntil_ has passed.
  std::uint64_t expectedFrom_ = 0;
  std::chrono::steady_clock::time_point expectUntil_{};
  // Navigations the browser announced (requested or started) whose load has not
  // started yet, by frame: the page counts as loading until it does, at most until the
  // time kept here.
  std::map<std::string, std::chrono::steady_clock::time_point> announced_;
  std::shared_ptr<std::atomic<int>> errorPagesPending_;

  // Counts events, aborts and the browser's end; PauseAndCheckAbort waits on it.
  mutable std::mutex wakeMutex_;
  std::condition_variable wake_;
  std::uint64_t wakeCount_ = 0;
  void Wake();

  mutable std::mutex closeMutex_;
  std::condition_variable closeChanged_;
  bool closeRequested_ = false;
  bool lost_ = false;

  std::string jquery_;  // read on first use

  // The requests that go through the program, and the slow answers to paused requests;
  // declared last, so it stops first.
  browser::CaptureRequests requests_;
};

}  // namespace dlwin
