#pragma once
// The helper's page on a real Chromium driven over its DevTools pipe (browser/). Page
// reads and actions are short scripts run in the current frame's browser::kPageWorld
// (the document's DOM without its script, so a page cannot replace the built-ins they
// use), one batched JSON reply each; kept elements and the text cursor are remote
// objects. Program scripts run in the document's own context.
//
// Besides the page, it is the browser host of the helper (on the driver's thread):
//   - every request passes the URL filter (a match fails it, BlockedByClient) and,
//     while images are off, Image and Media requests fail too;
//   - "Accept-Language: en-US" goes with the requests of every session;
//   - documents lose Content-Disposition (attachments are shown), and documents of the
//     captured type become HTML pages (Capture.h), converted on a worker thread; every
//     document and script request is checked as the browser received it
//     (browser::CaptureRequests), and one that did not come whole fails as the
//     browser's own failure of it would;
//   - a Navigate request gets its method, body and headers by request interception;
//   - the requests in flight are counted, over all frames;
//   - a server's authentication challenge gets the account's credentials only when
//     its host is one of the account's site hosts, once; a proxy challenge gets the
//     proxy credentials; every other challenge is cancelled;
//   - pop-ups are closed before they load (PageSessions), and page dialogs never
//     open: alert does nothing, confirm answers true, prompt its default text.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/CaptureRequests.h"
#include "browser/Chromium.h"
#include "browser/FetchPause.h"
#include "browser/PausedRequests.h"
#include "browser/PendingRequests.h"
#include "helper/Capture.h"
#include "helper/Page.h"
#include "platform/Process.h"

namespace helper {

struct ChromiumPageOptions {
  std::vector<std::string> siteHosts;  // hosts that may get the account's credentials
  std::string siteUser, sitePassword;
  std::string proxyUser, proxyPassword;
  std::string defaultUserAgent;  // the launcher's; empty: the browser's own
  std::function<void(std::string_view)> log;
};

class ChromiumPage : public BrowserPage {
 public:
  // The browser must be ready (its constructor returned).
  ChromiumPage(std::unique_ptr<browser::Chromium> chromium, NetworkSettings& network,
               ChromiumPageOptions options);
  ~ChromiumPage() override;
  ChromiumPage(const ChromiumPage&) = delete;
  ChromiumPage& operator=(const ChromiumPage&) = delete;

  browser::Chromium& chromium() { return *chromium_; }
  // Credentials for server challenges (set per job).
  void SetSiteCredentials(std::vector<std::string> hosts, std::string user, std::string password);
  // The browser process ended (a visible window closed by the user, or a crash).
  bool Gone();

  void SelectTopFrame() override;
  std::vector<FrameElement> FrameElements() override;
  std::vector<std::pair<std::string, std::string>> FrameTexts() override;
  void EnterFrame(int index) override;
  std::string DocumentUrl() override;
  int DocumentStatus() override;
  std::string LocationUrl() override;
  std::string ReadyState() override;
  bool Busy() override;
  bool AwaitingTopResponse() override;
  std::string UnansweredDocument() override;
  std::string UnfinishedRead() override;
  void StopLoading() override;
  bool Crashed() override;
  int EventFd() override { return eventFd_.get(); }
  void DrainEvents() override;

  void Navigate(const NavigateRequest& request) override;
  std::string LoadError() override;
  std::string TopLoadError() override;
  std::string FrameLoadError() override;
  std::string DocumentTrouble() override;
  bool GoBack() override;
  void WriteDocument(const std::string& html) override;
  void ExpectNavigation() override;

  std::string BodyInnerHtml() override;
  std::string BodyOuterHtml() override;
  std::string BodyText() override;

  int TableCount() override;
  PageTable ReadTable(int index, unsigned parts) override;

  bool HasTextCursor() override { return !cursor_.empty(); }
  void ResetTextCursor() override;
  bool FindText(const std::string& text) override;
  int MoveTextCursor(bool forward) override;

  std::vector<LinkInfo> Links() override;
  std::vector<LinkInfo> Anchors() override;
  void ClickAnchor(int index) override;
  std::vector<std::string> ElementsByTag(const std::string& tag, const std::string* scope) override;
  void ActOnElement(const std::string& tag, const std::string* scope, int index,
                    const std::string& event) override;
  std::string KeepElement(const std::string& tag, const std::string* scope, int index) override;
  std::string KeptElementOuterHtml(const std::string& handle) override;
  std::vector<SubtreeNode> ElementSubtree(const std::string& tag, int index) override;

  std::vector<FormInfo> Forms() override;
  std::vector<FieldInfo> Fields(int form) override;
  void SetOptionsSelected(int form, int field, const std::vector<int>& options, bool selected) override;
  void AddOption(int form, int field, const std::string& value, const std::string& text,
                 bool selected) override;
  void SetChecked(int form, int field, bool checked) override;
  void ClickField(int form, int field) override;
  std::string SetFieldValue(int form, int field, const std::string& value) override;
  void FireFieldEvent(int form, int field, const std::string& event) override;
  void TypeIntoField(int form, int field, const std::string& text) override;
  void SetHiddenInput(int form, const std::string& name, const std::string& value) override;
  std::vector<FormButton> FormItems(int form) override;
  void SetFormAction(int form, const std::optional<std::string>& action) override;
  void SubmitForm(int form) override;
  void ClickFormItem(int form, int item) override;
  std::vector<SelectInfo> Selects(int form) override;
  void SelectOptionAt(int form, int select, int option) override;

  std::map<std::string, std::string> Cookies() override;
  int DeleteCookies(const std::string& domain) override;
  std::string CookieHeader(const std::string& url) override;
  void RunScript(const std::string& script) override;

  void SetUserAgent(const std::string& userAgent) override;
  void SetScriptsDisabled(bool disabled) override;
  void SetImagesAllowed(bool allowed) override;

  int PendingCount() override;
  std::string PendingUrls() override;

  std::vector<SnapshotDocument> SnapshotDocuments() override;
  std::string PageJpeg() override;
  std::string EndReason() override { return chromium_->EndReason(); }

 private:
  struct Context {
    std::string frameId;
    std::string session;
    int contextId = 0;       // the document's own context (program scripts)
    int worldContextId = 0;  // browser::kPageWorld (the page operations); 0 while none
  };

  Context FrameContext(const std::string& frameId) const;
  int WorldContext(const std::string& frameId);  // the frame's kPageWorld, opened when missing
  std::string CurrentFrameId() const;
  // Runs a function of the page script library in a frame (current when empty);
  // its value. Throws PageError.
  nlohmann::json Call(const std::string& body, nlohmann::json args, const std::string& frameId = {},
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));
  // The same on a remote object as `this`.
  nlohmann::json CallOn(const std::string& objectId, const std::string& body, nlohmann::json args);
  // Runs a function that returns an object; its remote object id.
  std::string CallForObject(const std::string& body, nlohmann::json args, const std::string& frameId = {});
  nlohmann::json Cdp(std::string_view method, nlohmann::json params, const std::string& session,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));
  void ForEachSession(const std::function<void(const std::string&)>& fn);
  // Visits the frames below a frame in document order, each with its element's src (or
  // ":" and its name; "" with neither); a frame's own frames follow it when `visit`
  // returns true. Eight levels deep at most.
  using FrameVisit = std::function<bool(const std::string& frameId, const std::string& reference)>;
  void WalkFrames(const std::string& frameId, int depth, const FrameVisit& visit);
  void Log(const std::string& line) const;
  void Wake();

  // Driver thread.
  void OnEvent(const browser::CdpEvent& event);
  void OnPause(browser::FetchPause pause);
  // Worker thread: an answer of the page that did not come whole.
  void OnBrokenAnswer(const browser::BrokenAnswer& answer);

  std::unique_ptr<browser::Chromium> chromium_;
  browser::CdpClient& client_;
  browser::FrameRegistry& frames_;
  NetworkSettings& network_;
  ChromiumPageOptions options_;
  browser::AuthCredentials auth_;
  platform::UniqueFd eventFd_;
  int subscription_ = 0;

  std::string frame_;   // current frame; empty: the main frame
  std::string cursor_;  // the text cursor's range object
  std::string cursorFrame_;

  // Frames between the start of a load and their load event (or the end of loading):
  // requests a page makes after its load event do not keep it busy.
  mutable std::mutex loadMutex_;
  std::set<std::string> loadingFrames_;
  std::uint64_t loadStarts_ = 0;
  std::uint64_t expectedFrom_ = 0;
  bool expecting_ = false;
  std::chrono::steady_clock::time_point expectedSince_;
  std::chrono::milliseconds expectGrace_{500};

  // Network state (driver thread writes, engine reads).
  mutable std::mutex netMutex_;
  std::string loadError_;  // since the last Navigate (Page::LoadError)
  std::string topLoadError_;  // the top document's last failed load ("net::ERR_... URL")
  std::string topLoadErrorUrl_;  // its address
  // The same of each frame's document, by frame id.
  std::map<std::string, std::pair<std::string, std::string>> frameLoadErrors_;
  bool topShownPage_ = false;  // the top document has been a page other than about:blank
  browser::PendingRequests pending_;
  bool imagesAllowed_ = false;
  std::string userAgent_;
  bool scriptsDisabled_ = false;

  // The requests that go through the program and the slow answers to paused requests
  // (the engines' shared handling); the page's end stops it first.
  browser::CaptureRequests requests_;
};

}  // namespace helper
