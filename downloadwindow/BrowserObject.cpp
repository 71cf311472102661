#include "downloadwindow/BrowserObject.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>

#include "downloadwindow/ErrorPages.h"
#include "downloadwindow/KeyInput.h"
#include "browser/CdpJson.h"
#include "browser/Mht.h"
#include "browser/Url.h"
#include "db/TextUtil.h"
#include "download/Failures.h"
#include "download/Patterns.h"
#include "download/TextFields.h"
#include "platform/JobFiles.h"
#include "platform/JobTimes.h"
#include "platform/Paths.h"

namespace dlwin {

using browser::CdpError;
using browser::HeaderValue;
using browser::Member;
using browser::Str;
using browser::CdpEvent;
using browser::FetchPause;
using nlohmann::json;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using platform::JobTimes;
using platform::TimeCategory;

namespace {

// Codes of the page commands (the step's opcode, or the three reading commands).
enum : int {
  kCmdSnapshot = -3,
  kCmdReadTable = -2,
  kCmdReadText = -1,
  kCmdSelectFrame = 1,
  kCmdSelectForm = 2,
  kCmdFillForm = 3,
  kCmdAddHiddenInput = 4,
  kCmdSubmitForm = 5,
  kCmdClickLink = 6,
  kCmdFindTable = 7,
  kCmdSelectOption = 9,
  kCmdNextTableRowStore = 10,
  kCmdNextTableRow = 12,
  kCmdResetSelection = 19,
  kCmdClickElement = 21,
  kCmdCollectLinks = 23,
  kCmdFindText = 24,
  kCmdMoveTextCursor = 25,
  kCmdSelectElement = 31,
};

// The page command's name in the job's times.
const char* CommandName(int code) {
  switch (code) {
    case kCmdSnapshot: return "snapshot";
    case kCmdReadTable: return "read table";
    case kCmdReadText: return "read text";
    case kCmdSelectFrame: return "SelectFrame";
    case kCmdSelectForm: return "SelectForm";
    case kCmdFillForm: return "FillForm";
    case kCmdAddHiddenInput: return "AddHiddenInput";
    case kCmdSubmitForm: return "SubmitForm";
    case kCmdClickLink: return "ClickLink";
    case kCmdFindTable: return "FindTable";
    case kCmdSelectOption: return "SelectOption";
    case kCmdNextTableRowStore: return "NextTableRowStore";
    case kCmdNextTableRow: return "NextTableRow";
    case kCmdResetSelection: return "ResetSelection";
    case kCmdClickElement: return "ClickElement";
    case kCmdCollectLinks: return "CollectLinks";
    case kCmdFindText: return "FindText";
    case kCmdMoveTextCursor: return "MoveTextCursor";
    case kCmdSelectElement: return "SelectElement";
  }
  return "page command";
}

// A URL as the job's times name it: no query or fragment (they may carry a login).
std::string TimesUrl(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

constexpr milliseconds kCallTimeout{30000};
// How long after a click, a submission or a script the page counts as loading while no
// load has started: a navigation it caused may start late on a busy machine.
constexpr milliseconds kActionNavigationGrace{1000};
// How long an announced navigation may take to start loading (one the browser then
// drops, a blocked one, ends the wait here).
constexpr milliseconds kAnnouncedNavigationWait{30000};
// The load time-out of a step that finds its frame between two documents.
constexpr std::chrono::seconds kLoadTimeout{300};

constexpr const char* kShowTextFunction =
    "function(t) { var node = document.getElementById(\"$ZB$8w7dhn\");"
    " if (!node) { node = document.createElement(\"pre\"); node.id = \"$ZB$8w7dhn\";"
    " node.style.whiteSpace = \"pre-wrap\";"
    " document.body.appendChild(node); } else { node.innerHTML = \"\"; }"
    " node.appendChild(document.createTextNode(t)); }";

}  // namespace

// ---- construction --------------------------------------------------------------

ZemboBrowserCef::ZemboBrowserCef(std::unique_ptr<browser::Chromium> chromium,
                                 browser::PageCommands& commands, BrowserObjectOptions options)
    : chromium_(std::move(chromium)),
      client_(chromium_->client()),
      frames_(chromium_->frames()),
      options_(std::move(options)),
      channel_(client_, frames_, commands, options_.commandBudget),
      auth_(options_.proxyUser, options_.proxyPassword, false),
      errorPagesPending_(std::make_shared<std::atomic<int>>(0)),
      requests_(*chromium_, {.loadTimeout = browser::LoadTimeLimit(kLoadTimeout),
                             .allDocuments = false,
                             .logResponseStatus = true,
                             .log = [this](const std::string& line) { Log(line); },
                             .broken = [this](const browser::BrokenAnswer& a) { OnBrokenAnswer(a); },
                             .settled = [this] { Wake(); }}) {
  currentFrame_ = frames_.MainFrameId();
  auth_.SetSiteHosts(options_.siteUrls);
  for (const std::string& secret : options_.secrets) AddSecret(secret);
  AddSecret(options_.proxyPassword);
  subscription_ = client_.Subscribe("", [this](const CdpEvent& e) {
    OnEvent(e);
    Wake();
  });
  client_.SetPauseHandler([this](FetchPause p) { OnPause(std::move(p)); });
  client_.SetClosedHandler([this] { OnBrowserGone(); });
  chromium_->sessions().SetCrashHandler([this] { channel_.RendererGone(frames_.MainFrameUrl()); });
  // A link with target=_blank opens its window and requests its URL before the new
  // page can be held: every document request of the browser also pauses here, and
  // those of other pages fail (OnBrowserDocument).
  try {
    client_.Call("Fetch.enable",
                 {{"patterns", json::array({{{"urlPattern", "*"}, {"resourceType", "Document"},
                                             {"requestStage", "Request"}}})}},
                 {}, kCallTimeout);
  } catch (const CdpError& e) {
    Log(std::string("pop-up guard not set: ") + e.what());
  }
}

ZemboBrowserCef::~ZemboBrowserCef() {
  client_.SetPauseHandler(nullptr);
  client_.SetClosedHandler(nullptr);
  chromium_->sessions().SetCrashHandler(nullptr);
  client_.Unsubscribe(subscription_);  // returns once no handler of ours runs
  requests_.Stop();  // pauses still queued answer by default
  chromium_.reset();
}

void ZemboBrowserCef::Log(const std::string& line) const {
  if (options_.log) options_.log(line);
}

void ZemboBrowserCef::SetAuthSites(const std::vector<std::string>& urls) { auth_.SetSiteHosts(urls); }

void ZemboBrowserCef::AddSecret(std::string secret) {
  std::lock_guard lock(fetchMutex_);
  mask_.Add(secret);
}

void ZemboBrowserCef::LearnSecret(std::string value) {
  std::lock_guard lock(fetchMutex_);
  mask_.Learn(value);
}

std::string ZemboBrowserCef::PageAddress() { return frames_.MainFrameUrl(); }

std::string ZemboBrowserCef::MaskSecrets(std::string text) const {
  std::lock_guard lock(fetchMutex_);
  return mask_.Apply(std::move(text));
}

std::string ZemboBrowserCef::CurrentFrame() const {
  std::lock_guard lock(frameMutex_);
  return currentFrame_;
}

bool ZemboBrowserCef::WaitForClose(milliseconds timeout) {
  std::unique_lock lock(closeMutex_);
  return closeChanged_.wait_for(lock, timeout, [&] { return closeRequested_ || lost_; });
}

bool ZemboBrowserCef::BrowserLost() const {
  std::lock_guard lock(closeMutex_);
  return lost_;
}

json ZemboBrowserCef::PageCall(std::string_view method, json params) {
  return client_.Call(method, std::move(params), chromium_->pageSession(), kCallTimeout);
}

// ---- forwarded operations ---------------------------------------------------------

BrowserResult ZemboBrowserCef::Forward(int code, const std::string& argument) {
  JobTimes::Span span(code == kCmdSnapshot ? TimeCategory::kSnapshot : TimeCategory::kPageCommand, CommandName(code));
  const auto limit = Clock::now() + browser::LoadTimeLimit(kLoadTimeout);
  for (;;) {
    BrowserResult r = channel_.Forward(code, argument, CurrentFrame());
    // A frame without a script context while a navigation replaces its document: the
    // step waits for the new document (within the load time-out) and runs again.
    if (r.code != -1 || r.text != "v8c" || !Loading() || Clock::now() >= limit) return r;
    JobTimes::Span wait(TimeCategory::kNavigation, std::string("a document still loading for ") + CommandName(code));
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(limit - Clock::now()).count();
    if (BrowserResult loaded = WaitLoaded(static_cast<int>(std::max<std::int64_t>(1, left))); loaded.code != 0)
      return loaded;
  }
}

BrowserResult ZemboBrowserCef::GetTable(TableMatrix& table, std::string argument) {
  BrowserResult r = Forward(kCmdReadTable, argument);
  if (r.code != 0) return r;
  try {
    table = SpanTable::FromJson(channel_.data()).Expand();
  } catch (const std::exception& e) {
    return BrowserResult::FromException(e);
  }
  MirrorTable(table);
  return r;
}

BrowserResult ZemboBrowserCef::GetText(std::string& text, std::string argument) {
  BrowserResult r = Forward(kCmdReadText, argument);
  if (r.code != 0) return r;
  try {
    text = channel_.data().get<std::string>();
  } catch (const std::exception& e) {
    return BrowserResult::FromException(e);
  }
  return r;
}

BrowserResult ZemboBrowserCef::SelectFrame(std::string argument) {
  BrowserResult r = Forward(kCmdSelectFrame, argument);
  if (r.code != 0) return r;
  const json& d = channel_.data();
  std::string id;
  if (d.is_string()) {
    id = d.get<std::string>();
  } else if (d.is_number_integer()) {
    id = std::to_string(d.get<long long>());
  } else {
    throw std::runtime_error("SelectFrame: the frame id is not a string");
  }
  // A frame that has gone meanwhile: the current frame stays.
  if (!frames_.Find(id)) return {-1, {}};
  std::lock_guard lock(frameMutex_);
  currentFrame_ = id;
  return r;
}

BrowserResult ZemboBrowserCef::SelectElement(std::string argument) {
  return Forward(kCmdSelectElement, argument);
}
BrowserResult ZemboBrowserCef::MoveTextCursor(std::string argument) {
  return Forward(kCmdMoveTextCursor, argument);
}
BrowserResult ZemboBrowserCef::FindText(std::string argument) {
  return Forward(kCmdFindText, argument);
}

BrowserResult ZemboBrowserCef::CollectLinks(std::string argument, std::vector<TextTriple>& links) {
  BrowserResult r = Forward(kCmdCollectLinks, argument);
  if (r.code != 0) return r;
  BrowserResult list = AppendTextTriples(channel_.data(), links);
  return list.code != 0 ? list : r;
}

BrowserResult ZemboBrowserCef::SelectOption(std::string argument, std::vector<TextTriple>& options) {
  BrowserResult r = Forward(kCmdSelectOption, argument);
  if (r.code != 0) return r;
  BrowserResult list = AppendTextTriples(channel_.data(), options);
  return list.code != 0 ? list : r;
}

BrowserResult ZemboBrowserCef::ReadSelectOptions(std::string) { return {-10, {}}; }
BrowserResult ZemboBrowserCef::ClearSiteCookies(std::string) { return {0, {}}; }
BrowserResult ZemboBrowserCef::SetUserAgent(std::string) { return {-10, {}}; }
BrowserResult ZemboBrowserCef::SetSilent(std::string) { return {0, {}}; }
BrowserResult ZemboBrowserCef::DownloadToPage(std::string) { return {-10, {}}; }

BrowserResult ZemboBrowserCef::AddHiddenInput(std::string argument) {
  return Forward(kCmdAddHiddenInput, argument);
}
BrowserResult ZemboBrowserCef::NextTableRowStore(std::string argument) {
  return Forward(kCmdNextTableRowStore, argument);
}
BrowserResult ZemboBrowserCef::NextTableRow(std::string argument) {
  return Forward(kCmdNextTableRow, argument);
}
BrowserResult ZemboBrowserCef::FindTable(std::string argument) {
  return Forward(kCmdFindTable, argument);
}
BrowserResult ZemboBrowserCef::SelectForm(std::string argument) {
  return Forward(kCmdSelectForm, argument);
}

BrowserResult ZemboBrowserCef::ResetSelection() { return Forward(kCmdResetSelection, {}); }

void ZemboBrowserCef::BeginLoadingStep() {
  std::lock_guard lock(netMutex_);
  stepLoadError_.clear();
}

BrowserResult ZemboBrowserCef::EndLoadingStep(BrowserResult loaded) {
  if (loaded.code != 0 && loaded.code != kPageTimeoutCode) return loaded;
  {
    std::lock_guard lock(netMutex_);
    if (!stepLoadError_.empty()) return {-1, stepLoadError_};
  }
  if (loaded.code == 0 && TopLoadError() == kBlankPage) return {-1, std::string(kBlankPage)};
  return loaded;
}

BrowserResult ZemboBrowserCef::ActAndWait(const std::function<BrowserResult()>& action, const char* what) {
  BeginLoadingStep();
  ExpectNavigation(kActionNavigationGrace);
  std::uint64_t startsBefore;
  {
    std::lock_guard lock(loadMutex_);
    startsBefore = expectedFrom_;
  }
  const BrowserResult r = action();
  if (r.code != 0) {
    ExpectNavigation(milliseconds(0));  // the step ends here: no navigation to wait for
    // A command not answered while a load it started failed: the page was being replaced
    // by the error page, and the load's error is the cause.
    return r.code == kPageTimeoutCode ? EndLoadingStep(r) : r;
  }
  {
    // The grace runs from the action's end: on a busy machine the action itself may take
    // longer than the grace. A load that started during it still counts.
    std::lock_guard lock(loadMutex_);
    expectUntil_ = Clock::now() + kActionNavigationGrace;
  }
  JobTimes::Span span(TimeCategory::kNavigation, std::string("load after ") + what);
  BrowserResult loaded = WaitLoaded(0);
  {
    std::lock_guard lock(loadMutex_);
    if (loadStarts_ == startsBefore)
      span.SetCategory(TimeCategory::kPolledWait, std::string("no load after ") + what + ": grace for a late navigation");
  }
  return EndLoadingStep(loaded);
}

BrowserResult ZemboBrowserCef::ClickElement(std::string argument) {
  return ActAndWait([&] {
    BrowserResult r = Forward(kCmdClickElement, argument);
    if (r.code == -13) r = ClickAt(r.text, false);
    return r;
  }, "ClickElement");
}

BrowserResult ZemboBrowserCef::SubmitForm(std::string argument) {
  return ActAndWait([&] { return Forward(kCmdSubmitForm, argument); }, "SubmitForm");
}

BrowserResult ZemboBrowserCef::ClickLink(std::string argument) {
  BrowserResult r = ActAndWait([&] { return Forward(kCmdClickLink, argument); }, "ClickLink");
  // The selection starts over on the page the click led to, once it is there: DevTools
  // holds a call to a page whose new document has not come yet.
  if (r.code == 0) ResetSelection();
  return r;
}

BrowserResult ZemboBrowserCef::FillForm(std::string argument) {
  BrowserResult r = Forward(kCmdFillForm, argument);
  if (r.code != -13) return r;
  BrowserResult click = ClickAt(r.text, true);
  if (click.code != 0) return click;
  std::string rest = argument;
  std::string first = CutField(rest, kCh3);
  const std::string way = CutField(rest, kCh3);
  CutField(first, kCh4);
  const std::string text = CutField(first, kCh4);
  return way == "#sendinput" ? InsertText(text) : TypeKeys(text);
}

// ---- loading ----------------------------------------------------------------------

BrowserResult ZemboBrowserCef::PauseAndCheckAbort(milliseconds pause, std::optional<std::uint64_t> seen) {
  pause = std::clamp(pause, milliseconds(0), milliseconds(100));
  {
    std::unique_lock lock(wakeMutex_);
    wake_.wait_for(lock, pause, [&] { return abort_ || (seen && wakeCount_ != *seen); });
  }
  if (abort_) return {-4, {}};
  // A dead renderer or browser ends every wait at once: nothing will load any more.
  if (channel_.gone()) return {-49, {}};
  return {0, {}};
}

std::uint64_t ZemboBrowserCef::EventCount() const {
  std::lock_guard lock(wakeMutex_);
  return wakeCount_;
}

void ZemboBrowserCef::Wake() {
  {
    std::lock_guard lock(wakeMutex_);
    ++wakeCount_;
  }
  wake_.notify_all();
}

void ZemboBrowserCef::ExpectNavigation(milliseconds grace) {
  std::lock_guard lock(loadMutex_);
  expectedFrom_ = loadStarts_;
  expectUntil_ = Clock::now() + grace;
}

bool ZemboBrowserCef::Loading() const {
  // A page whose renderer has gone loads nothing more, whatever its last events said.
  if (channel_.gone()) return false;
  // So does one whose answers are still being checked.
  if (frames_.AnyLoading() || errorPagesPending_->load() > 0 || requests_.Settling()) return true;
  std::lock_guard lock(loadMutex_);
  const auto now = Clock::now();
  for (const auto& [frame, until] : announced_)
    if (now < until) return true;
  return loadStarts_ == expectedFrom_ && now < expectUntil_;
}

void ZemboBrowserCef::SyncEvents() {
  auto handled = std::make_shared<std::promise<void>>();
  std::future<void> done = handled->get_future();
  client_.Post("Browser.getVersion", json::object(), {},
               [handled](const browser::CdpReply&) { handled->set_value(); });
  done.wait_for(std::chrono::seconds(2));
}

BrowserResult ZemboBrowserCef::WaitLoaded(int timeoutSeconds) {
  const auto limit = timeoutSeconds == 0 ? browser::LoadTimeLimit(kLoadTimeout) : std::chrono::seconds(timeoutSeconds);
  const auto start = Clock::now();
  for (;;) {
    const std::uint64_t seen = EventCount();
    if (abort_) return {-4, {}};
    if (channel_.gone()) return {-49, {}};
    if (!Loading()) {
      // A dying renderer's load stops just before its crash notice arrives: let the
      // events already received run, then a gone renderer is a crash, not a load.
      SyncEvents();
      if (channel_.gone()) return {-49, {}};
      if (!Loading()) return {0, {}};
    }
    if (Clock::now() - start > limit) {
      // The failure names what the load still waited for: the document whose address
      // never answered (there is no page to read), or the parts of a page that came.
      const std::string main = frames_.MainFrameId();
      const std::string current = CurrentFrame();
      std::string unanswered, unfinished;
      {
        std::lock_guard lock(netMutex_);
        unanswered = pending_.UnansweredDocument(main);
        if (unanswered.empty() && current != main) unanswered = pending_.UnansweredDocument(current);
        unfinished = pending_.UnfinishedRead();
      }
      if (!unanswered.empty()) {
        // No page came: the load is stopped, so that the page that is there answers again
        // (DevTools holds the calls to a page until its new document comes).
        client_.Post("Page.stopLoading", json::object(), chromium_->pageSession());
        return {-8, NoAnswerText(unanswered)};
      }
      // An answer the page reads that never ended: the page is not whole.
      if (!unfinished.empty()) return {-8, UnfinishedText(unfinished)};
      std::string pending = GetPendingRequestUrls();
      if (pending.empty()) pending = frames_.MainFrameUrl();
      return {-8, StillLoadingText(pending)};
    }
    // Until the browser's next event (a load's end), or 100 ms for an abort or the end
    // of a navigation's grace.
    if (BrowserResult r = PauseAndCheckAbort(milliseconds(100), seen); r.code != 0) return r;
  }
}

BrowserResult ZemboBrowserCef::Navigate(std::string argument) {
  JobTimes::Span span(TimeCategory::kNavigation, {});
  if (BrowserResult r = WaitLoaded(0); r.code != 0) return r;
  NavigateParse parse = ParseNavigateArgument(argument, frames_.MainFrameUrl());
  if (parse.request) span.SetCategory(TimeCategory::kNavigation, TimesUrl(parse.request->url));
  ResetSelection();
  if (!parse.request) return {-1, parse.error};
  const NavigateRequest& request = *parse.request;
  requests_.SetNavigation(request.overridden() ? std::optional(browser::RequestOverride(
                                                     request.url, request.post, request.body, request.headers))
                                               : std::nullopt);
  {
    std::lock_guard lock(netMutex_);
    loadError_.clear();
  }
  BeginLoadingStep();
  ExpectNavigation(std::chrono::seconds(5));
  json params = {{"url", request.url}};
  if (!request.referrer.empty()) {
    params["referrer"] = request.referrer;
    params["referrerPolicy"] = "unsafeUrl";
  }
  // The reply comes with the response headers; failures show as error pages.
  client_.Post("Page.navigate", params, chromium_->pageSession(),
               [log = options_.log](const browser::CdpReply& reply) {
                 if (!log) return;
                 if (reply.error) {
                   log(std::string("Page.navigate failed: ") + reply.error->what());
                 } else if (reply.result.contains("errorText")) {
                   log("Page.navigate: " + Str(reply.result, "errorText"));
                 }
               });
  BrowserResult loaded = WaitLoaded(0);
  // A refused certificate or capture, or any load of the page that failed, fails the
  // navigation that met it (the page shows the error).
  {
    std::lock_guard lock(netMutex_);
    if (loaded.code == 0 && !loadError_.empty()) return {-1, loadError_};
  }
  return EndLoadingStep(loaded);
}

BrowserResult ZemboBrowserCef::Wait(std::string argument) {
  std::string rest = argument;
  long long delay = CutIntField(rest);
  const int mode = CutIntField(rest);
  long long interval = CutIntField(rest);
  if (mode == 2 && interval == 0) interval = 1000;
  JobTimes::Span span(mode == 0 ? TimeCategory::kFixedWait : TimeCategory::kPolledWait,
                      "program wait " + std::to_string(delay) + " ms, mode " + std::to_string(mode));
  const auto start = Clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  };
  // The rest of a fixed time, 100 ms at most at a time.
  const auto until = [&](long long end) { return milliseconds(std::clamp(end - elapsed() + 1, 0LL, 100LL)); };
  if (mode == 2) {
    JobTimes::Span settle(TimeCategory::kFixedWait, "program wait's settle time " + std::to_string(interval) + " ms");
    while (elapsed() <= interval) {
      if (BrowserResult r = PauseAndCheckAbort(until(interval)); r.code != 0) return r;
    }
    delay += interval;
  }
  for (;;) {
    const std::uint64_t seen = EventCount();
    if (mode != 0) {
      bool none;
      {
        std::lock_guard lock(netMutex_);
        none = pending_.Count() == 0;
      }
      if (none) return {mode == 2 ? 0 : -1, {}};
    }
    // Mode 0 pauses its full time; the others look again at each event of the browser.
    BrowserResult r = mode == 0 ? PauseAndCheckAbort(until(delay)) : PauseAndCheckAbort(until(delay), seen);
    if (r.code != 0) return r;
    if (elapsed() > delay) {
      if (mode == 2 && Loading()) return {-1, {}};
      return {0, {}};
    }
  }
}

std::string ZemboBrowserCef::GetPendingRequestUrls() {
  std::lock_guard lock(netMutex_);
  return pending_.UrlLines();
}

BrowserResult ZemboBrowserCef::GoBack(std::string) {
  JobTimes::Span span(TimeCategory::kNavigation, "back");
  try {
    const json history = PageCall("Page.getNavigationHistory", json::object());
    const int index = history.value("currentIndex", 0);
    const json& entries = Member(history, "entries");
    if (index <= 0 || !entries.is_array() || static_cast<std::size_t>(index) > entries.size()) {
      return {-1, {}};
    }
    BeginLoadingStep();
    ExpectNavigation(std::chrono::seconds(5));
    PageCall("Page.navigateToHistoryEntry", {{"entryId", entries[index - 1].value("id", 0)}});
  } catch (const CdpError& e) {
    return {browser::CdpErrorCode(e), e.what()};
  }
  ResetSelection();
  return EndLoadingStep(WaitLoaded(0));
}

// ---- capture and filter ---------------------------------------------------------

BrowserResult ZemboBrowserCef::SetResponseCapture(std::string argument) {
  browser::CaptureSettings settings = browser::ParseCaptureSettings(argument);
  std::lock_guard lock(fetchMutex_);
  capture_ = std::move(settings);
  return {0, {}};
}

BrowserResult ZemboBrowserCef::UpdateUrlFilter(std::string argument) {
  std::string rest = argument;
  const std::string command = CutField(rest, kCh4);
  if (command == "reset") {
    std::lock_guard lock(fetchMutex_);
    filters_.clear();
    return {0, {}};
  }
  if (command != "add") return {-1, {}};
  const std::string pattern = CutField(rest, kCh4);
  auto regex = std::make_unique<CMyPCRE>();
  SetPatternLimits(*regex);
  regex->Compile(pattern);
  if (!regex->HasPattern()) return {-1, regex->compileError()};
  std::lock_guard lock(fetchMutex_);
  filters_.push_back({pattern, std::move(regex)});
  return {0, {}};
}

bool ZemboBrowserCef::IsBlockedUrl(const std::string& url) {
  std::lock_guard lock(fetchMutex_);
  for (auto& f : filters_) {
    if (f.regex->Match(url) > 0) return true;
  }
  return false;
}

// ---- scripts, cookies, input --------------------------------------------------

void ZemboBrowserCef::RunInFrame(const std::string& frameId, std::string expression) {
  const auto frame = frames_.Find(frameId);
  json params = json::object();
  params["expression"] = std::move(expression);
  std::string session = chromium_->pageSession();
  if (frame) {
    session = frame->session;
    if (frame->contextId != 0) params["contextId"] = frame->contextId;
  }
  // Not awaited: the script's outcome is not observed, and a busy page must not hold
  // the job. Later calls to the same session run after it.
  client_.Post("Runtime.evaluate", params, session, [log = options_.log](const browser::CdpReply& r) {
    if (log && r.error) log(std::string("script not run: ") + r.error->what());
  });
}

void ZemboBrowserCef::MirrorTable(const TableMatrix& table) {
  const auto frame = frames_.Find(frames_.MainFrameId());
  if (!frame || frame->contextId == 0) return;  // no document to keep it
  std::optional<std::string> text = ZbTabText(table);
  if (!text) {
    Log("table not kept in the page: its text passes " + std::to_string(kMaxZbTabBytes >> 20) + " MiB");
    return;
  }
  // The text goes as an argument, not inside a script the page would have to compile.
  json arguments = json::array({json::object()});
  arguments[0]["value"] = std::move(*text);
  json params = {{"functionDeclaration", kZbTabAppend}, {"executionContextId", frame->contextId}};
  params["arguments"] = std::move(arguments);
  // Not awaited, as a program's script is not.
  client_.Post("Runtime.callFunctionOn", std::move(params), frame->session,
               [log = options_.log](const browser::CdpReply& r) {
                 if (log && r.error) log(std::string("table not kept in the page: ") + r.error->what());
               });
}

BrowserResult ZemboBrowserCef::RunScript(std::string argument) {
  if (argument == "#JQ") {
    if (jquery_.empty()) {
      const auto file = options_.jqueryFile.empty() ? platform::ResourceDir() / "jquery.min.js"
                                                    : options_.jqueryFile;
      if (int err = ReadFileToString(jquery_, file.string()); err != 0) {
        Log("jQuery not found: " + file.string());
      }
    }
    argument = jquery_;
  }
  // The script may navigate: the next wait waits for that load to start.
  JobTimes::Span span(TimeCategory::kPageCommand, "script");
  ExpectNavigation(kActionNavigationGrace);
  // The program's script may call the page-helper functions: the scripts every document
  // got first run again before it, and each does its work only where it went missing.
  for (const std::string& script : chromium_->sessions().DocumentScripts()) RunInFrame(CurrentFrame(), script);
  RunInFrame(CurrentFrame(), argument);
  return {0, {}};
}

BrowserResult ZemboBrowserCef::GetCookies(std::map<std::string, std::string>& cookies) {
  if (client_.OnDispatchThread()) throw std::logic_error("UI");
  JobTimes::Span span(TimeCategory::kPageCommand, "cookies");
  cookies.clear();
  json reply;
  try {
    reply = client_.Call("Storage.getCookies", json::object(), {}, kCallTimeout);
  } catch (const CdpError& e) {
    // A browser that refused is "#ccmerr"; one that did not answer or is gone says so.
    const int code = browser::CdpErrorCode(e);
    return {code, code == -1 ? std::string("#ccmerr") : std::string(e.what())};
  }
  const json& list = Member(reply, "cookies");
  if (list.is_array()) {
    for (const auto& c : list) cookies[Str(c, "name")] = Str(c, "value");
  }
  return {0, {}};
}

BrowserResult ZemboBrowserCef::ClickAt(const std::string& replyText, bool positionOptional) {
  const json pos = json::parse(replyText);
  if (!pos.is_object()) throw std::runtime_error("element position is not an object");
  if (!pos.contains("x")) {
    if (positionOptional) return {0, {}};
    return {-1, "No element pos"};
  }
  const int x = pos.at("x").get<int>();
  const int y = pos.at("y").get<int>();
  JobTimes::Span span(TimeCategory::kPageCommand, "real click");
  // The fixed pauses between a real click's mouse events.
  const auto pause = [this] {
    JobTimes::Span paused(TimeCategory::kFixedWait, "100 ms between mouse events");
    return PauseAndCheckAbort();
  };
  try {
    PageCall("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}});
    pause();
    PageCall("Input.dispatchMouseEvent", {{"type", "mousePressed"}, {"x", x}, {"y", y},
                                          {"button", "left"}, {"clickCount", 1}});
    pause();
    PageCall("Input.dispatchMouseEvent", {{"type", "mouseReleased"}, {"x", x}, {"y", y},
                                          {"button", "left"}, {"clickCount", 1}});
  } catch (const CdpError& e) {
    return {browser::CdpErrorCode(e), e.what()};
  }
  if (options_.showWork) {
    RunInFrame(frames_.MainFrameId(),
               "document.body.insertAdjacentHTML('afterbegin', '<div style=\"position: absolute; left:" +
                   std::to_string(x) + "px; top:" + std::to_string(y) +
                   "px; width:10px; height:10px; background-color: rgba(0,200,0,0.6); "
                   "z-index: 1000000\"> </div>')");
  }
  return pause();
}

BrowserResult ZemboBrowserCef::TypeKeys(const std::string& text) {
  JobTimes::Span span(TimeCategory::kPageCommand, "keys");
  const KeyPlan plan = PlanKeyEvents(text);
  try {
    for (const auto& e : plan.events) PageCall("Input.dispatchKeyEvent", e.Params());
  } catch (const CdpError& e) {
    return {browser::CdpErrorCode(e), e.what()};
  }
  if (!plan.badWord.empty()) return {-10, plan.badWord};
  return {0, {}};
}

BrowserResult ZemboBrowserCef::InsertText(const std::string& text) {
  JobTimes::Span span(TimeCategory::kPageCommand, "insert text");
  try {
    PageCall("Input.insertText", {{"text", text}});
  } catch (const CdpError& e) {
    return {browser::CdpErrorCode(e, -48), {}};
  }
  return {0, {}};
}

// ---- snapshot and text ----------------------------------------------------------

void ZemboBrowserCef::ShowTextInPage(std::string text) {
  shownText_ = text;
  if (channel_.gone()) return;
  const auto frame = frames_.Find(CurrentFrame());
  if (!frame || frame->contextId == 0) return;
  // The text is an argument, never part of the script's source.
  client_.Post("Runtime.callFunctionOn",
               {{"functionDeclaration", kShowTextFunction},
                {"executionContextId", frame->contextId},
                {"arguments", json::array({{{"value", text}}})}},
               frame->session, [log = options_.log](const browser::CdpReply& r) {
                 if (log && r.error) log(std::string("text not shown: ") + r.error->what());
               });
}

void ZemboBrowserCef::SavePageAsMht(std::string path) {
  JobTimes::Span span(TimeCategory::kSnapshot, "page snapshot");
  std::string document;
  if (channel_.gone()) {
    document = browser::BuildMhtDocument(shownText_);
  } else {
    BrowserResult r = Forward(kCmdSnapshot, path);
    if (r.code == 0 && channel_.data().is_string()) {
      document = channel_.data().get<std::string>();
    } else {
      if (r.code == 0) r = {-1, "the snapshot is not text"};
      document = browser::BuildMhtDocument(shownText_ + "\r\n@SR " + std::to_string(r.code) +
                                           " " + r.text);
    }
  }
  if (int err = platform::WriteJobFile(path, MaskSecrets(std::move(document))); err != 0) {
    Log("page snapshot not written: " + path + ": " + std::strerror(err));
  }
}

void ZemboBrowserCef::SetAuthCredentials(std::string user, std::string password) {
  AddSecret(password);
  auth_.SetSiteLogin(std::move(user), std::move(password));
}

void ZemboBrowserCef::Abort() {
  // A stopped job no longer waits for the page that is loading: the load is stopped,
  // so the page stays where it was. DevTools holds every call to a page whose
  // navigation has not committed yet, so the end of the job (its snapshot) would
  // otherwise wait as long as the site takes to answer.
  if (!abort_.exchange(true) && !channel_.gone())
    client_.Post("Page.stopLoading", json::object(), chromium_->pageSession());
  Wake();
}

std::string ZemboBrowserCef::EmptyText() { return {}; }

void ZemboBrowserCef::CloseBrowser() {
  {
    std::lock_guard lock(closeMutex_);
    closeRequested_ = true;
  }
  closeChanged_.notify_all();
}

// ---- events (dispatch thread) --------------------------------------------------

void ZemboBrowserCef::OnBrowserGone() {
  channel_.RendererGone(frames_.MainFrameUrl());
  {
    std::lock_guard lock(closeMutex_);
    lost_ = true;
  }
  closeChanged_.notify_all();
  Wake();
}

void ZemboBrowserCef::OnEvent(const CdpEvent& e) {
  const json& p = e.params;
  const std::string& m = e.method;
  std::optional<browser::PendingRequests::Request> ended;
  {
    std::lock_guard lock(netMutex_);
    ended = pending_.Apply(e);
  }
  requests_.OnNetworkEvent(e);
  if (m == "Network.loadingFailed") {
    if (ended && ended->document) OnDocumentFailed(*ended, Str(p, "errorText"));
  } else if (m == "Network.requestWillBeSent" && Str(p, "type") == "Document") {
    std::lock_guard lock(netMutex_);
    frameLoadErrors_.erase(Str(p, "frameId"));  // a new document of the frame
  } else if ((m == "Page.frameRequestedNavigation" && Str(p, "disposition") == "currentTab") ||
             (m == "Page.frameStartedNavigating" && Str(p, "navigationType") != "sameDocument")) {
    // A navigation of this page (a submission the renderer only now got to) counts as
    // a load from here, however long after the action it comes; until its load starts.
    std::lock_guard lock(loadMutex_);
    ++loadStarts_;
    announced_[Str(p, "frameId")] = Clock::now() + kAnnouncedNavigationWait;
  } else if (m == "Page.frameStartedLoading") {
    std::lock_guard lock(loadMutex_);
    ++loadStarts_;
    announced_.erase(Str(p, "frameId"));
  } else if (m == "Page.frameNavigatedWithinDocument" || m == "Page.frameDetached") {
    std::lock_guard lock(loadMutex_);
    announced_.erase(Str(p, "frameId"));
  } else if (m == "Page.frameNavigated") {
    const json& frame = Member(p, "frame");
    const std::string id = Str(frame, "id");
    const std::string url = Str(frame, "url");
    std::optional<std::pair<browser::PendingRequests::Request, std::string>> due;
    {
      std::lock_guard lock(netMutex_);
      if (Str(frame, "parentId").empty() && id == frames_.MainFrameId() && !url.starts_with(kBlankPage))
        topShownPage_ = true;
      // The browser's error page of a frame is in: ours may replace it now.
      if (const auto it = frameErrorPagesDue_.find(id); it != frameErrorPagesDue_.end()) {
        if (url.starts_with("chrome-error://")) due = std::move(it->second);
        frameErrorPagesDue_.erase(it);
      }
    }
    if (due) ShowErrorPage(due->first, due->second);
  } else if (m == "Page.frameStoppedLoading") {
    const std::string main = frames_.MainFrameId();
    if (!main.empty() && Str(p, "frameId") == main) {
      std::lock_guard lock(frameMutex_);
      currentFrame_ = main;
    }
  }
}

void ZemboBrowserCef::OnBrokenAnswer(const browser::BrokenAnswer& a) {
  {
    std::lock_guard lock(netMutex_);
    browser::NoteBrokenAnswer(a, loadError_, pending_);
  }
  // A document the browser showed as far as it came: its error page takes its place.
  if (a.type == "Document" && a.refusal.empty()) {
    browser::PendingRequests::Request doc;
    doc.session = a.session;
    doc.url = a.url;
    doc.frameId = a.frameId;
    doc.document = true;
    OnDocumentFailed(doc, a.fault.netError, true);
  }
  Wake();
}

void ZemboBrowserCef::OnDocumentFailed(const browser::PendingRequests::Request& doc,
                                       const std::string& errorText, bool arrived) {
  if (errorText == "net::ERR_ABORTED") return;  // stopped, blocked or a download
  const bool top = doc.session == chromium_->pageSession() && doc.frameId == frames_.MainFrameId();
  if (top) {
    std::lock_guard lock(netMutex_);
    if (errorText.starts_with("net::ERR_CERT_")) loadError_ = errorText + " " + doc.url;
    if (errorText != "net::ERR_HTTP_RESPONSE_CODE_FAILURE") stepLoadError_ = errorText + " " + doc.url;
  }
  if (errorText == "net::ERR_HTTP_RESPONSE_CODE_FAILURE") {
    // Chromium fails an empty answer of any error status (404 too). Only from 500 up
    // does the HTTP error replace it; below, the page is the empty answer it was.
    ShowErrorPage(doc, doc.status >= 500 ? HttpErrorPage(doc.status, doc.statusText) : std::string());
    return;
  }
  const std::string page = LoadErrorPage(doc.url, errorText);
  if (top) {
    // The frame reports the data URL with the line ends of its Base64 percent-encoded.
    std::string url;
    for (const char c : ErrorPageDataUrl(page)) url += c == '\r' ? "%0D" : c == '\n' ? "%0A" : std::string(1, c);
    std::lock_guard lock(netMutex_);
    topErrorPageUrl_ = std::move(url);
    topErrorPageError_ = errorText + " " + doc.url;
  } else if (!doc.frameId.empty()) {
    std::lock_guard lock(netMutex_);
    frameLoadErrors_[doc.frameId] = {doc.url, errorText + " " + doc.url};
  }
  ShowErrorPage(doc, page, arrived);
}

std::string ZemboBrowserCef::TopLoadError() {
  // Our error page, or the browser's own when it came after ours.
  const std::string url = frames_.MainFrameUrl();
  std::lock_guard lock(netMutex_);
  const bool errorPage = !url.empty() && (url == topErrorPageUrl_ || url.starts_with("chrome-error://"));
  if (errorPage) return topErrorPageError_;
  // The browser starts on about:blank; once a page was shown, about:blank is where a
  // step led it.
  if (topShownPage_ && url.starts_with(kBlankPage)) return std::string(kBlankPage);
  return {};
}

std::string ZemboBrowserCef::DocumentTrouble() {
  const std::string current = CurrentFrame();
  std::lock_guard lock(netMutex_);
  const browser::PendingRequests::Trouble t = pending_.TroubleOf(current, frames_.MainFrameId());
  return FetchTroubleText(t.status, t.statusText, t.url, t.failed);
}

std::string ZemboBrowserCef::FrameLoadError() {
  // A frame's error page (the browser's, whose content ours replaces) keeps the
  // browser's error address.
  const std::string current = CurrentFrame();
  if (current.empty() || current == frames_.MainFrameId()) return {};
  const auto frame = frames_.Find(current);
  if (!frame) return {};
  std::lock_guard lock(netMutex_);
  const auto it = frameLoadErrors_.find(current);
  if (it == frameLoadErrors_.end()) return {};
  const auto& [address, error] = it->second;
  return frame->url.starts_with("chrome-error://") || frame->url == address ? error : std::string();
}

void ZemboBrowserCef::ShowErrorPage(const browser::PendingRequests::Request& doc, const std::string& html,
                                    bool arrived) {
  const bool top = doc.frameId.empty() || doc.frameId == frames_.MainFrameId();
  std::string session = doc.session;
  if (!top) {
    // A frame first shows the browser's own error page, committed after the failure is
    // reported; ours then takes its content (or that of a document that arrived cut).
    // A navigation of the frame (to a data: address) may move it to another renderer
    // and, on a busy machine, never end.
    const auto frame = frames_.Find(doc.frameId);
    if (!frame || !(frame->url.starts_with("chrome-error://") || (arrived && frame->url == doc.url))) {
      std::lock_guard lock(netMutex_);
      frameErrorPagesDue_[doc.frameId] = {doc, html};
      return;
    }
    session = frame->session;
  }
  // Until the error page is there the page counts as loading, so a wait does not end in
  // between.
  errorPagesPending_->fetch_add(1);
  auto shown = [pending = errorPagesPending_, log = options_.log](const browser::CdpReply& r) {
    pending->fetch_sub(1);
    if (log && r.error) log(std::string("error page not shown: ") + r.error->what());
  };
  if (top) {
    json params = {{"url", ErrorPageDataUrl(html)}};
    if (!doc.frameId.empty()) params["frameId"] = doc.frameId;
    client_.Post("Page.navigate", std::move(params), session, std::move(shown));
  } else {
    client_.Post("Page.setDocumentContent", {{"frameId", doc.frameId}, {"html", html}}, session, std::move(shown));
  }
}

void ZemboBrowserCef::OnPause(FetchPause pause) {
  if (pause.session().empty()) return OnBrowserDocument(std::move(pause));
  if (pause.isAuth()) return auth_.Answer(std::move(pause));
  if (pause.isResponse()) return requests_.OnResponse(std::move(pause));
  const browser::PausedRequest r(pause);
  if (IsBlockedUrl(r.url)) {
    pause.Fail(r.type == "Document" ? "Aborted" : "BlockedByClient");
    return;
  }
  browser::CaptureRule rule;
  {
    std::lock_guard lock(fetchMutex_);
    if (capture_.on()) {
      rule.captures = [settings = capture_](std::string_view type) { return browser::CaptureConverts(settings, type); };
      rule.convert = [settings = capture_](std::string body, int status, std::string_view type) {
        return browser::ConvertDownloadToHtml(settings, std::move(body), status, type);
      };
    }
  }
  requests_.OnRequest(std::move(pause), rule, frames_.MainFrameId());
}

void ZemboBrowserCef::OnBrowserDocument(FetchPause pause) {
  const std::string frameId = Str(pause.params(), "frameId");
  if (!frameId.empty() && frames_.Find(frameId)) {
    pause.Continue();  // ours; its own session has handled it
    return;
  }
  // A frame not known (yet): a page that is a target of its own is a pop-up. The
  // question needs a reply, so the worker asks.
  auto held = std::make_shared<FetchPause>(std::move(pause));
  const std::string ourPage = frames_.MainFrameId();
  requests_.Post([this, held, frameId, ourPage] {
    try {
      const json info = requests_.Call("Target.getTargetInfo", {{"targetId", frameId}}, {});
      const json& target = Member(info, "targetInfo");
      if (Str(target, "type") == "page" && Str(target, "targetId") != ourPage) {
        Log("pop-up request refused: " + Str(Member(held->params(), "request"), "url"));
        held->Fail("Aborted");
        return;
      }
    } catch (const CdpError&) {
      // No target of that id: a frame of our page.
    }
    held->Continue();
  });
}

}  // namespace dlwin
