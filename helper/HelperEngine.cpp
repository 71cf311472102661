/*
 * Runs a program's steps against a browser page. DispatchOpcode wraps the base class's dispatch
 * and turns exceptions into result codes; steps such as Navigate and SubmitForm then wait in
 * WaitReady until the page is ready, stopped, crashed or out of time. Table, form and element
 * steps work as cursors that go on where the last one stopped, and ResetSelection puts them back
 * when the page is replaced. Arguments are cut field by field from a copy, so the order of the
 * cuts is the argument's format.
 */
#include "helper/HelperEngine.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>

#include "browser/Capture.h"
#include "browser/Chromium.h"
#include "browser/Url.h"
#include "db/DayNumber.h"
#include "db/MyPCRE.h"
#include "db/Numbers.h"
#include "db/TextUtil.h"
#include "download/NetErrors.h"
#include "download/Patterns.h"
#include "download/SelectLists.h"
#include "download/StatTable.h"
#include "download/TextFields.h"
#include "download/Values.h"
#include "helper/TableGrid.h"
#include "platform/JobTimes.h"

namespace helper {

namespace {

constexpr const Dialect& kDialect = kHelperDialect;
using Clock = std::chrono::steady_clock;

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

int IntField(std::string& rest) { return CutIntField(rest, kDialect.argumentInts); }

// A compiled program pattern: case-sensitive; one that does not compile throws
// PatternNotCompiled, an empty one matches everything.
class Pattern {
 public:
  explicit Pattern(std::string_view pattern) { CompilePattern(re_, pattern, false); }
  // The object keeps the captures of its last match, which callers read through re() right
  // afterwards; another call of Matches replaces them.
  bool Matches(std::string_view subject) { return MatchPattern(re_, subject); }
  CMyPCRE& re() { return re_; }

 private:
  CMyPCRE re_;
};

std::string Hex(unsigned code) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", code);
  return text;
}

// A fireEvent name ("onchange") as the DOM event it stands for ("change"); empty for
// a name without "on".
std::string DomEventName(const std::string& event) {
  // The prefix is matched in any letter case but the rest keeps its own, so "OnClick" gives
  // "Click". A bare "on" gives an empty name.
  if (event.size() <= 2 || !StartsNoCase(event, "on")) return {};
  return event.substr(2);
}

}  // namespace

std::string CombineUrl(const std::string& base, const std::string& relative) {
  // A relative part that is empty or starts with '0' counts as no address and gives the base
  // unchanged. One that cannot be resolved comes back as it was, so the caller still has to test
  // the result, as Navigate does.
  if (relative.empty() || relative.front() == '0') return base;
  const auto resolved = browser::ResolveUrl(base, relative);
  return resolved ? *resolved : relative;
}

bool IsAbsoluteUrl(std::string_view url) {
  return StartsNoCase(url, "http://") || StartsNoCase(url, "https://") || StartsNoCase(url, "file://");
}

// Fills tmpl with the captures of pattern and parses the outcome by format. Returns 0 when the
// text does not match, -1 when it matches but gives no date, otherwise the day number.
int ParseDateByRegex(const std::string& format, const std::string& pattern, const std::string& tmpl,
                     const std::string& text) {
  Pattern re(pattern);
  if (!re.Matches(text)) return 0;
  std::string filled = tmpl;
  re.re().SubstituteCaptures(filled);
  int day = 0;
  // A parse that succeeds with day 0 counts as a failure too, because 0 already means that the
  // text did not match.
  if (!ParseDateText(format, filled, 0, 0, 0, day) || day == 0) return -1;
  return day;
}

CEngineIE::CEngineIE(std::string& sessionText, BrowserPage& page, NetworkSettings& network)
    : CEngineBase(sessionText), page_(page), network_(network) {}

CEngineIE::~CEngineIE() = default;

// Starts from the top frame with no rows and a range of 0 to 0. A document in the interactive
// state is enough here, and the default load limit applies.
int CEngineIE::Attach() {
  page_.SelectTopFrame();
  ResetRows();
  SetRange(0, 0);
  return WaitReady(true, 0);
}

int CEngineIE::DispatchOpcode(CProgramLine& line, const std::string& argument, TraceRecord& record) {
  // Steps that only compute count as the program's own work; the others act on the page.
  static constexpr int kLocalSteps[] = {11, 15, 16, 26, 28, 32, 37, 38, 40};
  // Decides only the category under which the time is booked; the opcode runs the same way in both
  // cases.
  const bool local = std::find(std::begin(kLocalSteps), std::end(kLocalSteps), line.opcode) != std::end(kLocalSteps);
  platform::JobTimes::Span span(local ? platform::TimeCategory::kProgram : platform::TimeCategory::kPageCommand,
                                "line " + std::to_string(line.line) + " opcode " + std::to_string(line.opcode));
  bool timedOut = false;
  try {
    const int r = CEngineBase::DispatchOpcode(line, argument, record);
    // A step that loads pages whose document did not load, or that led the page to
    // about:blank, fails with the load's error.
    static constexpr int kLoadingSteps[] = {0, 5, 6, 20, 21};
    if (r == 0 && std::find(std::begin(kLoadingSteps), std::end(kLoadingSteps), line.opcode) != std::end(kLoadingSteps)) {
      // Looked at only after a step that reported success, so the load's error does not overwrite
      // the text of a step that failed by itself.
      if (const std::string error(LoadFault(DocumentLoadError())); !error.empty()) {
        stepText_ = error;
        return -1;
      }
    }
    return r;
  } catch (const PageError& e) {
    Log("!ce " + Hex(e.code()) + "\r\n");
    // What the guard alone knows of the failure goes into the line's text.
    if (e.kind() == PageError::Kind::TooLarge || e.kind() == PageError::Kind::TimedOut) stepText_ = e.what();
    timedOut = e.kind() == PageError::Kind::TimedOut;
  } catch (const std::exception& e) {
    // An exception that is not a PageError has no code of its own, so this fixed one is logged.
    Log("!ce " + Hex(0x80004005u) + "\r\n");
    // A pattern that its limits stopped, or one that does not compile, says so in the
    // line's text, as the download window's failure does.
    if (dynamic_cast<const PatternStopped*>(&e) || dynamic_cast<const PatternNotCompiled*>(&e)) stepText_ = e.what();
  }
  // An operation that failed because the page is gone ends like a wait on it.
  if (page_.Crashed()) {
    Log("Crashed:\r\n");
    return kPageCrashed;
  }
  // Reached only after an exception. The crash test comes first, so a page that is gone is not
  // reported as one that was slow.
  return timedOut ? kPageTimeoutCode : -1;
}

// ---- waits ----

int CEngineIE::PumpAndCheckStop(std::chrono::milliseconds wait) {
  // The wait listens to the browser's event descriptor as well as to the stop, so it can end
  // before its time. Without a stop source there is no wait.
  StopSource* stop = stopSource();
  const bool stopped = stop && stop->WaitForStop(page_.EventFd(), wait);
  // Events are drained whatever the outcome, and a stop outranks a crash: -4 is returned even if
  // the page is gone as well.
  page_.DrainEvents();
  if (stopped) return -4;
  if (page_.Crashed()) {
    Log("Crashed:\r\n");
    return kPageCrashed;
  }
  return 0;
}

// Hands the caller's code back after logging, so it can stand in a return statement: WaitReady
// passes -8 and Wait passes -1.
int CEngineIE::ReportTimeout(int code) {
  Log("Timeout:\r\n");
  Log(GetPendingRequests());
  return code;
}

std::string CEngineIE::GetPendingRequests() { return page_.PendingUrls(); }

std::string CEngineIE::DocumentLoadError() {
  // The top document's error comes first; a frame's is reported only when the top document has
  // none.
  std::string error = page_.TopLoadError();
  return error.empty() ? page_.FrameLoadError() : error;
}

// Returns 0 once the document is ready and no load is going on, else the code of a stop, a crash
// or a timeout. With seconds at 0 or less the default limit holds. acceptInteractive also takes a
// document that is parsed but still loads its images or other parts.
int CEngineIE::WaitReady(bool acceptInteractive, int seconds) {
  platform::JobTimes::Span span(platform::TimeCategory::kNavigation, "page ready");
  const auto limit = seconds > 0 ? std::chrono::seconds(seconds) : browser::LoadTimeLimit(kLoadTimeout);
  const auto start = Clock::now();
  // A document that has not answered for four times as long as a page call may take is
  // stuck (its own script keeps the renderer busy): the wait ends with the page call's
  // words. A heavy page that does end (its parse and layout) may keep a loaded machine's
  // renderer from answering for longer than one page call.
  constexpr auto kUnanswered = std::chrono::seconds(120);
  // Since when the document has not answered; kAnswering while it answers.
  constexpr Clock::time_point kAnswering = Clock::time_point::min();
  Clock::time_point unansweredSince = kAnswering;
  // While a load goes on, the document is asked only whether it answers, every few seconds.
  constexpr auto kBusyLook = std::chrono::seconds(5);
  Clock::time_point nextBusyLook = start;
  // The first pass looks without waiting, so a page that is ready costs nothing; each
  // later one waits for the browser's next event (at most 200 ms, so a stop or the end
  // of a navigation's grace is seen in time).
  for (std::chrono::milliseconds wait{0};; wait = std::chrono::milliseconds(200)) {
    if (const int r = PumpAndCheckStop(wait); r != 0) return r;
    if (Clock::now() - start > limit) {
      // The failure names what the load still waited for: the document whose address
      // never answered (there is no page to read), or the parts of a page that came.
      std::string where = page_.PendingUrls();
      if (where.empty()) {
        try {
          where = page_.LocationUrl();
        } catch (const PageError&) {
        }
      }
      const std::string unanswered = page_.UnansweredDocument();
      const std::string unfinished = page_.UnfinishedRead();
      // The most exact cause wins: a document that never answered, then a part that did not
      // finish, and only then the general text with the address.
      stepText_ = !unanswered.empty()  ? NoAnswerText(unanswered)
                  : !unfinished.empty() ? UnfinishedText(unfinished)
                                        : StillLoadingText(where);
      // No page came: the load is stopped, so that the page that is there answers again.
      if (!unanswered.empty()) page_.StopLoading();
      return ReportTimeout(-8);
    }
    // A document that is being replaced is not asked for its state, only whether it
    // answers, and not even that while the site has not answered the new one's request.
    const bool busy = page_.Busy();
    if (busy && page_.AwaitingTopResponse()) {
      // Waiting for the site's answer is not silence of the document, so the unanswered time
      // starts afresh.
      unansweredSince = kAnswering;
      continue;
    }
    if (busy && Clock::now() < nextBusyLook) continue;
    std::string state;
    // Taken before the call, so the time spent in a call that timed out counts as silence. At 30 s
    // a call, four silent calls in a row reach the 120 s; one answer between them starts the count
    // again.
    const auto asked = Clock::now();
    try {
      state = page_.ReadyState();
      unansweredSince = kAnswering;
    } catch (const PageError& e) {
      // No document yet: try again in the next pass.
      if (e.kind() != PageError::Kind::TimedOut) continue;
      if (unansweredSince == kAnswering) unansweredSince = asked;
      if (Clock::now() - unansweredSince < kUnanswered) continue;
      stepText_ = PageTimeoutText(static_cast<int>(kUnanswered.count()));
      Log("Timeout:\r\n");
      return kPageTimeoutCode;
    }
    if (busy) {
      // The document answered, but it is about to be replaced, so its state says nothing about the
      // new one. The next question waits 5 s.
      nextBusyLook = Clock::now() + kBusyLook;
      continue;
    }
    const bool ready = EqualsNoCase(state, "complete") || (acceptInteractive && EqualsNoCase(state, "interactive"));
    // A load that broke off leaves the browser's error page or the part that came, which
    // stays as it is: that is the page, whose error the next step meets.
    if (!ready && page_.TopLoadError().empty()) continue;
    // Asked a second time because a load may have begun while the state was read; returning 0 then
    // would hand the caller a document that is about to go.
    if (page_.Busy()) continue;
    return 0;
  }
}

// Cuts delay, mode and interval from the argument. Mode 0 sleeps for the whole delay; other modes
// end early when no request is pending. Mode 2 first lets the page settle for interval ms, then
// gives 0 when idle and a timeout when not. The remaining modes give -1 when idle and 0 when the
// delay has passed.
int CEngineIE::Wait(const std::string& argument) {
  std::string rest = argument;
  long long delay = IntField(rest);
  const int mode = IntField(rest);
  long long interval = IntField(rest);
  if (mode == 2 && interval == 0) interval = 1000;
  platform::JobTimes::Span span(mode == 0 ? platform::TimeCategory::kFixedWait : platform::TimeCategory::kPolledWait,
                                "program wait " + std::to_string(delay) + " ms, mode " + std::to_string(mode));
  const auto start = Clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  if (mode == 2) {
    platform::JobTimes::Span settle(platform::TimeCategory::kFixedWait,
                                    "program wait's settle time " + std::to_string(interval) + " ms");
    // Each sleep is cut to the time left plus 1 ms, so with 50 ms left it waits 51 and not 200,
    // and the loop ends just past the interval.
    while (elapsed() <= interval)
      if (const int r = PumpAndCheckStop(std::chrono::milliseconds(std::min<long long>(200, interval - elapsed() + 1)));
          r != 0)
        return r;
    // elapsed() still counts from the start of the step, so the settle time is added to the limit:
    // a delay of 5000 and an interval of 1000 end at 6000 ms.
    delay += interval;
  }
  for (;;) {
    if (mode != 0 && page_.PendingCount() == 0) return mode == 2 ? 0 : -1;
    const long long left = delay - elapsed();
    // When the delay has already passed, left is negative and the clamp makes this a look without
    // waiting.
    if (const int r = PumpAndCheckStop(std::chrono::milliseconds(std::clamp<long long>(left + 1, 0, 200))); r != 0)
      return r;
    if (elapsed() <= delay) continue;
    return mode == 2 ? ReportTimeout(-1) : 0;
  }
}

// Forgets the positions that belong to the old page. Clearing the two held flags is enough for the
// indexes, since EnsureTableList and SelectForm set them to -1 on their next use. currentElement_
// is not touched.
void CEngineIE::ResetSelection() {
  tablesHeld_ = false;
  formsHeld_ = false;
  page_.ResetTextCursor();
  nextCandidate_ = 0;
  grid_.rows.clear();
}

// ---- navigation and settings ----

int CEngineIE::Navigate(const std::string& argument) {
  // The argument holds the address, a mode number, form data and extra headers, in this order.
  // Failures before the load leave their text in navigationError_.
  std::string rest = argument;
  std::string url = CutField(rest, kCh3);
  // The span's name stops before the query or fragment, so their values are not in the time
  // record.
  platform::JobTimes::Span span(platform::TimeCategory::kNavigation, url.substr(0, url.find_first_of("?#")));
  navigationError_.clear();
  if (!IsAbsoluteUrl(url)) {
    // An address the current page does not complete (an empty site address on a new
    // page) fails the step, which names it.
    navigationError_ = UnusableAddressText(url);
    std::string location;
    try {
      location = page_.LocationUrl();
    } catch (const PageError&) {
      return -1;
    }
    // The failure text set above stands until the combined address proves absolute, so both
    // failing returns leave it in place.
    url = CombineUrl(location, url);
    if (!IsAbsoluteUrl(url)) return -1;
    navigationError_.clear();
  }
  // A web address without a host (a site address of "http://") loads nothing: the
  // browser would take the path's first word for the host.
  if (browser::IsWebAddressWithoutHost(url)) {
    navigationError_ = NoHostText(url);
    return -1;
  }
  // One number carries two choices: the last digit asks for a POST, the tens accept an interactive
  // document. So 0 is a GET, 1 a POST, 10 a GET that goes on at interactive, and 11 has both.
  const int mode = ReadIntField(CutField(rest, kCh3), kDialect.argumentInts);
  const bool post = mode % 10 != 0;
  const bool acceptInteractive = mode / 10 != 0;
  // Comes after the address checks, so a step refused for its address keeps the table, form and
  // element positions.
  ResetSelection();
  page_.SelectTopFrame();
  std::string formData = CutField(rest, kCh3);
  const std::string extraHeaders = CutField(rest, kCh3);

  std::string contentType;
  // The line break put in front lets a header on the first line be found in the same way as one
  // further down.
  const std::string headerText = "\r\n" + extraHeaders;
  if (const std::size_t at = headerText.find("\r\nContent-Type: "); at != std::string::npos) {
    // 16 is the length of the text searched for: 2 for the line break and 14 for the header name
    // with its colon and blank.
    const std::size_t from = at + 16;
    const std::size_t end = headerText.find("\r\n", from);
    contentType = headerText.substr(from, end == std::string::npos ? std::string::npos : end - from);
  }
  std::string body;
  if (contentType.empty() || contentType == "application/x-www-form-urlencoded") {
    // Names and values alternate in the form data: the fields a, 1, b, 2 become "a=1&b=2". With
    // another content type the data is sent as it stands.
    while (!formData.empty()) {
      const std::string name = CutField(formData, kCh4);
      const std::string value = CutField(formData, kCh4);
      if (!body.empty()) body += '&';
      body += UrlEncode(name) + "=" + UrlEncode(value);
    }
  } else {
    body = formData;
  }

  NavigateRequest request;
  request.url = url;
  // The data goes into the query for a GET and into the body for a POST. Empty data takes neither
  // branch, so request.post is not set even if the mode asks for a POST.
  if (!body.empty() && !post) request.url += "?" + body;
  if (!body.empty() && post) {
    request.post = true;
    request.body = body;
    // Added only when the extra headers name no content type, since those follow below and would
    // repeat it.
    if (contentType.empty()) request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  }
  std::string lines = extraHeaders;
  while (!lines.empty()) {
    std::string line = CutField(lines, '\n');
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    // A line without a name before its colon is dropped. The first colon splits the line, so
    // "X-Time: 10:30" keeps "10:30" whole as the value.
    if (colon == std::string::npos || colon == 0) continue;
    request.headers.emplace_back(line.substr(0, colon), std::string(TrimBlanks(line.substr(colon + 1))));
  }
  page_.Navigate(request);
  const int r = WaitReady(acceptInteractive, 0);
  // A refused certificate or capture fails the navigation that met it; the trace gets
  // its text.
  navigationError_ = page_.LoadError();
  // A load error turns a success into -1, while the code of a stop, crash or timeout is returned
  // as it is.
  return r == 0 && !navigationError_.empty() ? -1 : r;
}

int CEngineIE::GoBack(const std::string&) {
  // Announced before the action, because the old document is still complete and the wait could
  // otherwise take it for the new one.
  page_.ExpectNavigation();
  if (!page_.GoBack()) return -1;
  const int r = WaitReady(false, 0);
  // Runs whatever the wait returned, since the page may have changed by then. When there was
  // nothing to go back to, the positions are kept.
  ResetSelection();
  return r;
}

int CEngineIE::DownloadToPage(const std::string& argument) {
  std::string rest = argument;
  const std::string url = CutField(rest, kCh4);
  const std::string sepField = CutField(rest, kCh4);
  // Only the first character of the field is used, so ",;" gives a comma; an empty field means a
  // semicolon.
  const std::string separator = sepField.empty() ? std::string(";") : sepField.substr(0, 1);
  // Narrower than IsAbsoluteUrl: file addresses are refused, and so is an address without a host.
  if (!(StartsNoCase(url, "http://") || StartsNoCase(url, "https://")) || browser::UrlHost(url).empty())
    return -1;

  // The browser makes the request, as every request of a job (a POST with no body, with
  // its cookies, proxy and trust), and its answer, of any type and status, becomes the
  // table page as a capture of CSV makes it.
  navigationError_.clear();
  ResetSelection();
  page_.SelectTopFrame();
  // The program's own capture holds again however the load ends.
  struct KeptCapture {
    NetworkSettings& network;
    // Read when keep is created, so keep has to stand above the SetCapture call below. The
    // destructor then puts the setting back on each return and on an exception.
    const CaptureConfig kept = network.Capture();
    ~KeptCapture() { network.SetCapture(kept); }
  } keep{network_};
  network_.SetCapture({"*", "csv", separator, ""});
  NavigateRequest request;
  request.url = url;
  request.post = true;
  page_.Navigate(request);
  const int r = WaitReady(false, 0);
  if (r != 0) return r;
  // A transport error never fails the line: its text and the browser's error code become
  // the page, which the program's next line can test.
  std::string error = page_.LoadError();
  // The top document's error is asked only when the load itself reports none. The text is cut to
  // 254 bytes before the code is put on a line below it.
  if (error.empty()) error = page_.TopLoadError();
  if (!error.empty()) page_.WriteDocument(error.substr(0, 254) + "\r\n(" + std::to_string(NetErrorCode(error)) + ")");
  return 0;
}

int CEngineIE::SetUserAgent(const std::string& argument) {
  std::string rest = argument;
  // The two flags have opposite senses: a first field other than 0 turns scripts off, while a last
  // field other than 0 turns images on. Both are set or cleared, so nothing remains of an earlier
  // call.
  if (IntField(rest) != 0) dlFlags_ |= kDlNoScripts;
  else dlFlags_ &= ~kDlNoScripts;
  userAgent_ = CutField(rest, kCh4);
  if (IntField(rest) != 0) dlFlags_ |= kDlImages;
  else dlFlags_ &= ~kDlImages;
  page_.SetScriptsDisabled((dlFlags_ & kDlNoScripts) != 0);
  page_.SetUserAgent(userAgent_);
  page_.SetImagesAllowed((dlFlags_ & kDlImages) != 0);
  return 0;
}

int CEngineIE::SetSilent(const std::string& argument) {
  std::string rest = argument;
  // Here 0 sets the flag and another number clears it, the reverse of the fields in SetUserAgent.
  if (IntField(rest) == 0) dlFlags_ |= kDlSilent;
  else dlFlags_ &= ~kDlSilent;
  return 0;
}

int CEngineIE::SetResponseCapture(const std::string& argument) {
  network_.SetCapture(ParseCaptureArgument(argument, network_.Capture()));
  return 0;
}

int CEngineIE::SetBlockedUrls(const std::string& argument) {
  std::string rest = argument;
  const std::string command = CutField(rest, kCh4);
  // Commands are compared in any letter case; an unknown one returns -1 and changes nothing.
  if (EqualsNoCase(command, "reset")) {
    network_.ResetBlocked();
    return 0;
  }
  if (EqualsNoCase(command, "add")) {
    network_.AddBlocked(CutField(rest, kCh4));
    return 0;
  }
  return -1;
}

// ---- cookies and scripts ----

int CEngineIE::GetCookies(std::map<std::string, std::string>& cookies) {
  // The handlers turn a failure into a code in the same order as DispatchOpcode: a crash first,
  // then a timeout, then -1. When the read throws, the caller's map stays as it was.
  try {
    cookies = page_.Cookies();
    return 0;
  } catch (const PageError& e) {
    if (page_.Crashed()) return kPageCrashed;
    return e.kind() == PageError::Kind::TimedOut ? kPageTimeoutCode : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

int CEngineIE::DeleteCookies(const std::string& domain) { return page_.DeleteCookies(domain); }

int CEngineIE::ClearSiteCookies(const std::string& argument) {
  std::string rest = argument;
  const int mode = IntField(rest);
  const std::string target = CutField(rest, kCh4);
  if (mode == 0) return DeleteCookies(target);
  if (mode == 1) {
    const std::string host = browser::UrlHost(target);
    // Mode 1 takes an address and uses its host. Without this test an address that has no host
    // would be passed on as an empty domain.
    if (host.empty()) return -1;
    return DeleteCookies(host);
  }
  return -1;
}

int CEngineIE::RunScript(const std::string& argument) {
  std::string rest = argument;
  // The result is 0 whenever the call does not throw; nothing waits for a load the script may
  // start.
  page_.RunScript(CutField(rest, kCh4));
  return 0;
}

// ---- frames and matching ----

int CEngineIE::SelectFrame(const std::string& argument) {
  // Walks down from the top document, one selector for each level: "a" followed by "b" enters
  // frame b inside frame a. An empty argument leaves the top frame selected.
  page_.SelectTopFrame();
  std::string rest = argument;
  while (!rest.empty()) {
    const std::string selector = CutField(rest, kCh4);
    if (selector.empty()) break;
    const std::vector<FrameElement> frames = page_.FrameElements();
    int chosen = -1;
    // The first matching frame wins. "~" wants the exact src, "!" tries a pattern on the element's
    // markup, and a plain selector has to equal the name.
    for (std::size_t i = 0; i < frames.size() && chosen < 0; ++i) {
      bool match = false;
      if (selector.front() == '~') match = frames[i].src == selector.substr(1);
      else if (selector.front() == '!') match = Pattern(selector.substr(1)).Matches(frames[i].outer);
      else match = frames[i].name == selector;
      if (match) chosen = static_cast<int>(i);
    }
    if (chosen < 0) {
      // Names the frames of the level where the search failed. The page then goes back to the top
      // frame, so no half-walked path stays selected.
      std::vector<std::pair<std::string, std::string>> seen;
      for (const FrameElement& frame : frames) seen.emplace_back(frame.name, frame.src);
      stepText_ = FramesSeenText(seen);
      page_.SelectTopFrame();
      return -1;
    }
    page_.EnterFrame(chosen);
  }
  return WaitReady(false, 0);
}

std::string CEngineIE::InvolvedFramesText() {
  // A page error here gives an empty text, so describing the frames of a step does not raise a
  // failure of its own.
  try {
    return FramesText(page_.FrameTexts());
  } catch (const PageError&) {
    return {};
  }
}

int CEngineIE::MatchPageHtml(const std::string& argument) {
  std::string rest = argument;
  return Pattern(CutField(rest, kCh4)).Matches(page_.BodyOuterHtml()) ? 0 : -1;
}

int CEngineIE::MatchPageText(const std::string& argument) {
  std::string rest = argument;
  std::string page = page_.BodyText();
  if (Pattern(CutField(rest, kCh4)).Matches(page)) return 0;
  // The text that was searched is kept with the failure, so it can be compared with the pattern.
  step_.involvedText = std::move(page);
  return -1;
}

// ---- tables ----

void CEngineIE::EnsureTableList() {
  // A held position is left alone, so searches go on after the last table; only a fresh list
  // starts at -1, before the first one.
  if (tablesHeld_) return;
  tablesHeld_ = true;
  tableIndex_ = -1;
}

int CEngineIE::FindTable(const std::string& argument) {
  step_.table.rows.clear();
  EnsureTableList();
  // The shared ::FindTable gets its tables from this reader, which hands over the next one at each
  // call.
  const TableReader reader = [this](const std::string&, TableMatrix& table) -> BrowserResult {
    table.rows.clear();
    // The index moves on before the test, so the first call turns -1 into 0 and reads the first
    // table. With none left the reader fails with a text made from the table count.
    if (const int count = page_.TableCount(); ++tableIndex_ >= count) {
      tableIndex_ = std::max(tableIndex_, 0);
      return {-1, TablesSeenText(count)};
    }
    for (const auto& row : page_.ReadTable(tableIndex_, kCellText)) {
      table.rows.emplace_back();
      for (const PageCell& cell : row) table.rows.back().push_back({cell.text, {}});
    }
    return {};
  };
  const BrowserResult r = ::FindTable(argument, reader, step_, kDialect);
  stepText_ = r.text;
  return r.code;
}

// Matches the row under the cursor, cell by cell, against the argument's templates. Returns 0 when
// it fits, -1 when there is no such row, it has too many cells or it cannot be stored, and
// otherwise the number of the cell that failed, counted from 1: a misfit in cells[2] gives 3.
int CEngineIE::FindTableRow(const std::string& argument, bool store) {
  const auto& rows = step_.table.rows;
  if (rows.empty() || step_.rowCursor < 0 || step_.rowCursor >= static_cast<int>(rows.size())) return -1;
  const auto& cells = rows[static_cast<std::size_t>(step_.rowCursor)];
  CStatRow row;
  CPayoutItem payout;
  std::string templates = argument;
  std::size_t c = 0;
  for (; c < cells.size() && !templates.empty(); ++c) {
    const std::string pattern = CutField(templates, kCh3);
    if (AssignCellValues(step_, row, payout, pattern, cells[c].text, kDialect).code != 0) {
      step_.involvedText = cells[c].text;
      return static_cast<int>(c) + 1;
    }
  }
  // Templates may outnumber the cells, but a cell without a template fails the row.
  if (c < cells.size()) return -1;
  // Only a row that fits moves the cursor, so after a misfit the next step tries the same row. The
  // move comes before storing, and a failed store does not undo it.
  ++step_.rowCursor;
  if (!store) return 0;
  return AddStatRow(row, false) != 0 ? -1 : 0;
}

int CEngineIE::ReadStatistics(const std::string& argument, TraceRecord& record) {
  // Takes the next page table that fits the spec, or the grid left by SelectElement when the
  // source is 1. BuildStatRows gets a callback in options that writes the rows into the trace and
  // stores them.
  TableSpec spec;
  spec.Parse(argument, kDialect);
  TableReadOptions options;
  options.note = jobLog();
  options.line = record.line;
  options.storeRows = [&](const std::vector<CStatRow>& rows, bool once) -> BrowserResult {
    std::string log;
    for (const CStatRow& row : rows) {
      std::string account;
      // The name comes from the first entry with the row's id; an id of 0 or one without an entry
      // leaves the brackets empty.
      if (row.accitem_id != 0) {
        for (const StepEntry& entry : step_.entries) {
          if (entry.account.accitem_id != row.accitem_id) continue;
          account = std::to_string(row.accitem_id) + ":" + CutCodePoints(entry.account.aname, 100) + "|" +
                    CutCodePoints(entry.account.subVal, 100);
          break;
        }
      }
      log += FormatShortDate(row.sDate) + " [" + account + "] r=" + std::to_string(row.rawHits) +
             " u=" + std::to_string(row.unHits) + " s#=" + std::to_string(row.salesNum) +
             " t=" + std::to_string(row.totalAmt) + "\r\n";
    }
    record.text = log;
    if (AddStatRows(rows, once) != 0) {
      record.text = "*MS";
      return {-1, {}};
    }
    return {};
  };
  auto build = [&](TableMatrix grid) {
    BrowserResult r = BuildStatRows(spec, std::move(grid), step_, kDialect, options);
    // A failure without text leaves the record alone, so a row log already written there is kept.
    if (r.code != 0 && !r.text.empty()) record.text = r.text;
    return r.code;
  };

  if (spec.source() == 1) {
    // Works on a copy, because build consumes its grid and a later step may read grid_ again.
    TableMatrix grid = grid_;
    if (grid.rows.empty() || grid.rows.front().empty()) return -1;
    if (spec.transpose()) grid = grid.Transpose();
    return build(std::move(grid));
  }
  if (spec.source() != 0) return -1;
  int count = 0;
  try {
    EnsureTableList();
    count = page_.TableCount();
  } catch (const PageError& e) {
    // A page that did not answer, or is gone, is no page without a table list. The
    // failure keeps the page's own words.
    if (e.kind() == PageError::Kind::TimedOut || page_.Crashed()) throw;
    stepText_ = std::string("tables not listed: ") + e.what();
    return -50;
  }
  const int header = spec.headerRows();
  int result = -1;
  bool built = false;
  for (int index = tableIndex_ + 1; index < count; ++index) {
    // Follows each table looked at, also those skipped for their shape, so the next step starts
    // after the last one tried.
    tableIndex_ = index;
    // This first read asks for no cell parts; the contents are fetched further down, and only for
    // a table whose shape fits.
    const PageTable shape = page_.ReadTable(index, 0);
    const int width = GridWidth(shape);
    const int rows = static_cast<int>(shape.size());
    // A transposed table is judged by the shape it will have after turning. With 3 header rows, a
    // table of 2 rows and 5 columns is skipped as it stands but passes when transposed, since 5 is
    // then its height and 2 its width.
    if (!spec.transpose() ? rows < header : width < header) continue;
    const int n = spec.transpose() ? rows : width;
    if (n < spec.minColumns()) continue;
    // A maximum of 0 means no upper limit.
    if (spec.maxColumns() != 0 && n > spec.maxColumns()) continue;
    const PageTable table = page_.ReadTable(index, CellPartsOfMode(spec.cellKind()));
    TableMatrix grid;
    // A grid past the table limits (merged cells repeated) fails the line at once.
    if (BrowserResult r = ReadTableGrid(table, spec.cellKind(), GridWidth(table), grid); r.code != 0) {
      record.text = r.text;
      return r.code;
    }
    if (spec.transpose()) grid = grid.Transpose();
    built = true;
    result = build(std::move(grid));
    // A table of the right shape whose rows cannot be built does not end the search; if no later
    // one succeeds, the last such result is returned.
    if (result == 0) return 0;
  }
  if (!built) stepText_ = TablesSeenText(count);
  return result;
}

// ---- text ----

int CEngineIE::FindText(const std::string& argument) {
  std::string rest = argument;
  return page_.FindText(CutField(rest, kCh4)) ? 0 : -1;
}

int CEngineIE::MoveTextCursor(const std::string& argument) {
  if (!page_.HasTextCursor()) return -1;
  std::string rest = argument;
  const int direction = CutIntGroup(rest, kDialect.argumentInts);
  const int table = page_.MoveTextCursor(direction >= 0);
  if (table < 0) return -1;
  EnsureTableList();
  // The table cursor moves only forward, so a table already passed is refused. Searches begin at
  // tableIndex_ + 1, hence the minus one: for table 4 the index becomes 3 and table 4 is read
  // next.
  if (table < tableIndex_ + 1) return -1;
  tableIndex_ = table - 1;
  return 0;
}

int CEngineIE::ExtractByRegex(const std::string& argument) {
  std::string rest = argument;
  std::string markers = CutField(rest, kCh4);
  const std::string expression = BuildCaptureRegex(markers);
  const std::string source = CutField(rest, kCh4);
  std::string subject;
  // An empty source or "0" searches the body's markup, "1" its text, and "2" the element that
  // ClickElement kept for the action "null".
  if (source.empty() || source == "0") subject = page_.BodyInnerHtml();
  else if (source == "1") subject = page_.BodyText();
  else if (source == "2") {
    if (!currentElement_) return -1;
    subject = page_.KeptElementOuterHtml(*currentElement_);
  } else {
    return -1;
  }
  const int mode = IntField(rest);
  // Modes below 2 store statistics rows, the others fill payout items. Modes 0 and 2 take each
  // match in turn, the rest stop after the first. Mode 1 dates its row with step_.dfrom.
  const bool statistics = mode < 2;
  if (mode == 4 && step_.payouts.empty()) return -1;

  Pattern re(expression);
  bool matched = false;
  for (bool found = MatchPattern(re.re(), subject); found;) {
    matched = true;
    CStatRow row;
    if (mode == 1) row.sDate = step_.dfrom;
    // Mode 4 edits a copy of the last item, so what the captures do not set is kept, and the item
    // is replaced only after the captures were accepted.
    CPayoutItem payout = mode == 4 ? step_.payouts.back() : CPayoutItem();
    int failedGroup = 0;
    // Rows and items stored for earlier matches stay when a later match fails here.
    if (AssignCaptures(step_, row, payout, markers, re.re(), kDialect, failedGroup).code != 0) return failedGroup;
    if (statistics) {
      if (AddStatRow(row, false) != 0) return -1;
    } else if (mode == 4) {
      step_.payouts.back() = payout;
      break;
    } else {
      step_.payouts.push_back(payout);
    }
    if (mode != 0 && mode != 2) break;
    // Both ends of the match are needed: an empty match starts where it ends, and searching from
    // there again would find it for ever.
    found = MatchNextPattern(re.re(), NextSearchOffset(subject, re.re().start(), re.re().end()));
  }
  return matched ? 0 : -1;
}

int CEngineIE::CollectLinks(const std::string& argument) {
  std::string rest = argument;
  std::string head = CutField(rest, kCh3);
  const int mode = IntField(head);
  const int keep = IntField(head);
  // The three lists are filled side by side. With keep at 0 they start empty, otherwise entries
  // are added to the old ones. The size is noted after this, so the step succeeds only if it adds
  // a value itself.
  if (keep == 0) {
    subValues_.clear();
    subNames_.clear();
    subDisplayNames_.clear();
  }
  const std::size_t before = subValues_.size();
  std::string fields = CutField(rest, kCh3);
  if (mode == 1) {
    Pattern hrefRe(CutField(fields, kCh4));
    Pattern textRe(CutField(fields, kCh4));
    const std::string valueT = CutField(fields, kCh4);
    const std::string displayT = CutField(fields, kCh4);
    const std::string nameT = CutField(fields, kCh4);
    for (const LinkInfo& link : page_.Links()) {
      if (!hrefRe.Matches(link.href) || !textRe.Matches(link.text)) continue;
      std::string value = valueT, display = displayT, name = nameT;
      // The templates pass through two substitutions, first with the captures of the address and
      // then with those of the link text, so one template can use both.
      hrefRe.re().SubstituteCaptures3(value, display, name);
      textRe.re().SubstituteCapturesAlpha3(value, display, name);
      subValues_.push_back(value);
      subNames_.push_back(name);
      subDisplayNames_.push_back(display);
    }
  } else if (mode == 2 || mode == 4) {
    Pattern re(CutField(fields, kCh4));
    const std::string valueT = CutField(fields, kCh4);
    const std::string displayT = CutField(fields, kCh4);
    const std::string nameT = CutField(fields, kCh4);
    std::string text;
    // Modes 2 and 4 differ only in the text searched: the body's markup or the kept element.
    if (mode == 2) text = page_.BodyInnerHtml();
    else if (currentElement_) text = page_.KeptElementOuterHtml(*currentElement_);
    else return -1;
    for (bool found = MatchPattern(re.re(), text); found;) {
      std::string value = valueT, display = displayT, name = nameT;
      re.re().SubstituteCaptures3(value, display, name);
      subValues_.push_back(value);
      subNames_.push_back(name);
      subDisplayNames_.push_back(display);
      found = MatchNextPattern(re.re(), NextSearchOffset(text, re.re().start(), re.re().end()));
    }
  } else if (mode == 3) {
    const std::string text = page_.BodyInnerHtml();
    // Narrows the page to the first capture of the block pattern, then adds the decoded first
    // capture of each item in it, or an empty text if the item pattern has no group. A block
    // without items still counts as found; false means that there was no block or no capture for
    // it.
    auto items = [&](std::string blockPattern, std::string itemPattern,
                     const std::function<void(std::string)>& add) {
      Pattern block(blockPattern);
      if (!block.Matches(text) || block.re().captures().size() < 2) return false;
      const std::string inner = block.re().captures()[1];
      Pattern item(itemPattern);
      for (bool found = MatchPattern(item.re(), inner); found;) {
        const auto& groups = item.re().captures();
        add(UrlDecode(groups.size() > 1 ? groups[1] : std::string()));
        found = MatchNextPattern(item.re(), NextSearchOffset(inner, item.re().start(), item.re().end()));
      }
      return true;
    };
    const std::string block1 = CutField(fields, kCh4);
    const std::string item1 = CutField(fields, kCh4);
    const std::string block2 = CutField(fields, kCh4);
    const std::string item2 = CutField(fields, kCh4);
    if (!items(block1, item1, [&](std::string v) { subValues_.push_back(std::move(v)); })) return -1;
    if (!items(block2, item2, [&](std::string v) {
          subNames_.push_back(v);
          subDisplayNames_.push_back(std::move(v));
        }))
      return -1;
    // Values and names come from separate blocks and belong together by position, so lists of
    // unequal length fail the step. Kept entries are counted too, and those added so far are not
    // taken back.
    if (subNames_.size() != subValues_.size()) return -1;
  } else {
    return -1;
  }
  return subValues_.size() > before ? 0 : -1;
}

// ---- elements ----

int CEngineIE::SelectElement(const std::string& argument) {
  // Fills grid_ from the next element of the tag that matches: nodes of its subtree become rows,
  // and nodes inside a row become cells. ReadStatistics reads the grid as source 1.
  std::string rest = argument;
  std::string head = CutField(rest, kCh3);
  if (IntField(head) != 0) return -1;
  const int columnsWanted = IntField(head);
  const std::string tag = CutField(rest, kCh4);
  Pattern elementRe(CutField(rest, kCh4));
  const std::string rowPattern = CutField(rest, kCh4);
  const std::string cellPattern = CutField(rest, kCh4);
  const int contentMode = IntField(rest);
  Pattern rowRe(rowPattern);
  Pattern cellRe(cellPattern);

  const std::vector<std::string> candidates = page_.ElementsByTag(tag, nullptr);
  // Goes on after the element used last. A search that finds nothing leaves -1, which counts as 0
  // here, so the call after it starts from the beginning.
  for (std::size_t c = static_cast<std::size_t>(std::max(nextCandidate_, 0)); c < candidates.size(); ++c) {
    if (!elementRe.Matches(candidates[c])) continue;
    const std::vector<SubtreeNode> nodes = page_.ElementSubtree(tag, static_cast<int>(c));
    std::vector<int> rows;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      // Without a row pattern, the nodes that have no parent in the list are the rows.
      if (rowPattern.empty() ? nodes[i].parent == -1 : rowRe.Matches(nodes[i].outer))
        rows.push_back(static_cast<int>(i));
    }
    if (rows.empty()) continue;
    std::vector<std::vector<int>> cells;
    std::size_t widest = 0;
    for (int r : rows) {
      std::vector<int> found;
      // The nodes of a row's subtree follow it directly, up to its end: for r = 4 and end = 9 the
      // nodes 5 to 8 are tried. Without a cell pattern only the row's direct children become
      // cells.
      for (int i = r + 1; i < nodes[static_cast<std::size_t>(r)].end; ++i) {
        const SubtreeNode& node = nodes[static_cast<std::size_t>(i)];
        if (cellPattern.empty() ? node.parent == r : cellRe.Matches(node.outer)) found.push_back(i);
      }
      widest = std::max(widest, found.size());
      cells.push_back(std::move(found));
    }
    // Rows may differ in length. The widest sets the number of columns unless the argument does;
    // shorter rows leave cells unfilled at their end, longer ones are cut.
    const std::size_t columns = columnsWanted > 0 ? static_cast<std::size_t>(columnsWanted) : widest;
    if (columns < 1) continue;
    grid_.Assign(static_cast<int>(rows.size()), static_cast<int>(columns));
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t k = 0; k < cells[r].size() && k < columns; ++k) {
        const SubtreeNode& node = nodes[static_cast<std::size_t>(cells[r][k])];
        TableCell& cell = grid_.rows[r][k];
        switch (contentMode) {
          case 1: cell.html = node.inner; break;
          case 2: cell.html = node.outer; break;
          case 3: cell.text = node.text; cell.html = node.inner; break;
          default: cell.text = node.text; break;
        }
      }
    }
    nextCandidate_ = static_cast<int>(c) + 1;
    return 0;
  }
  nextCandidate_ = -1;
  grid_.rows.clear();
  return -1;
}

int CEngineIE::ClickElement(const std::string& argument) {
  // Finds one element by tag, pattern and occurrence. The action "null" only keeps it for later
  // steps; an empty action or an event name acts on it and waits for the page.
  std::string rest = argument;
  std::string fields = CutField(rest, kCh3);
  const std::string action = CutField(rest, kCh4);
  const std::string tag = CutField(fields, kCh4);
  Pattern re(CutField(fields, kCh4));
  const int occurrence = IntField(fields);
  const int scope = IntField(fields);
  const bool acceptInteractive = IntField(fields) != 0;
  const int seconds = IntField(fields);
  if (scope == 1 && !currentElement_) return -1;
  const std::string* within = scope == 1 ? &*currentElement_ : nullptr;
  const std::vector<std::string> elements = page_.ElementsByTag(tag, within);
  int found = -1;
  for (int seen = 0, i = 0; i < static_cast<int>(elements.size()); ++i) {
    if (!re.Matches(elements[static_cast<std::size_t>(i)])) continue;
    // Counts from 0 among the matching elements only, so an occurrence of 2 picks the third match.
    if (seen++ == occurrence) {
      found = i;
      break;
    }
  }
  if (found < 0) return -1;
  if (action == "null") {
    // within may point into currentElement_, which is replaced only after the call has used it.
    // With scope 1, repeated steps can therefore narrow down from one kept element to another
    // inside it.
    currentElement_ = page_.KeepElement(tag, within, found);
    return 0;
  }
  if (action.empty()) {
    page_.ExpectNavigation();
    page_.ActOnElement(tag, within, found, {});
  } else {
    const std::string event = DomEventName(action);
    if (event.empty()) return -1;
    page_.ExpectNavigation();
    page_.ActOnElement(tag, within, found, event);
  }
  // Dropped before the wait, since the action may already have changed the page, and dropped even
  // if the wait then fails.
  ResetSelection();
  return WaitReady(acceptInteractive, seconds);
}

int CEngineIE::ClickLink(const std::string& argument) {
  std::string rest = argument;
  Pattern hrefRe(CutField(rest, kCh4));
  Pattern markupRe(CutField(rest, kCh4));
  const std::vector<LinkInfo> anchors = page_.Anchors();
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    // The first anchor that matches in both markup and address is clicked. Unlike ClickElement,
    // this step neither waits for the page that follows nor resets the positions.
    if (!markupRe.Matches(anchors[i].inner) || !hrefRe.Matches(anchors[i].href)) continue;
    page_.ExpectNavigation();
    page_.ClickAnchor(static_cast<int>(i));
    return 0;
  }
  return -1;
}

int CEngineIE::CaptureVariable(const std::string& argument) {
  std::string rest = argument;
  std::string pattern = CutField(rest, kCh4);
  const std::string valueTemplate = CutField(rest, kCh4);
  std::string variable = CutField(rest, kCh4);
  if (variable.empty()) variable = "sessid";
  const std::string mode = CutField(rest, kCh4);
  if (mode == "2") {
    std::optional<std::string> found;
    for (const FieldInfo& field : page_.Fields(-1)) {
      if (field.tag != "input" || field.name != pattern) continue;
      if (field.value.empty()) return -50;
      // Several inputs may share the name as long as their values agree. An empty value gives -50,
      // two different ones -51, and no such input -1.
      if (found && *found != field.value) return -51;
      found = field.value;
    }
    if (!found) return -1;
    return SetVariable(variable, *found);
  }
  std::string subject;
  if (mode == "1") {
    if (!currentElement_) return -1;
    subject = page_.KeptElementOuterHtml(*currentElement_);
  } else {
    subject = page_.BodyInnerHtml();
  }
  Pattern re(BuildCaptureRegex(pattern));
  if (!re.Matches(subject)) return -1;
  std::string value = valueTemplate;
  re.re().SubstituteCaptures(value);
  return SetVariable(variable, value);
}

// ---- forms ----

int CEngineIE::CurrentForm() {
  // The result -1 stands both for no form held and for a held index that the page no longer has;
  // callers that must tell them apart look at formsHeld_ first. The forms are counted anew because
  // the page may have changed since SelectForm.
  if (!formsHeld_) return -1;
  const int count = static_cast<int>(page_.Forms().size());
  return formIndex_ >= 0 && formIndex_ < count ? formIndex_ : -1;
}

int CEngineIE::SelectForm(const std::string& argument) {
  const std::vector<FormInfo> forms = page_.Forms();
  // The index is set back only when no position is held, so repeating the step with the same
  // pattern reaches the next matching form.
  if (!formsHeld_) {
    formsHeld_ = true;
    formIndex_ = -1;
  }
  Pattern re(argument);
  for (;;) {
    // The index stops at the number of forms: with 2 forms it stays at 2 however often the step is
    // repeated, and CurrentForm then gives -1.
    if (formIndex_ < static_cast<int>(forms.size())) ++formIndex_;
    if (formIndex_ >= static_cast<int>(forms.size())) break;
    if (re.Matches(forms[static_cast<std::size_t>(formIndex_)].action)) return 0;
  }
  std::vector<FormSeen> seen;
  for (const FormInfo& form : forms) seen.push_back({form.name, form.id, form.action});
  stepText_ = FormsSeenText(seen, forms.size(), page_.DocumentStatus());
  return -1;
}

int CEngineIE::FireEventOn(const std::string& event, const std::function<void(const std::string&)>& fire) {
  // No event is a success. A name without "on" fails the step, although the callers have changed
  // the field by then.
  if (event.empty()) return 0;
  const std::string name = DomEventName(event);
  if (name.empty()) return -1;
  fire(name);
  return 0;
}

int CEngineIE::FillFormFields(const std::string& argument) {
  // Works on the first field that passes the tests of name, id and markup, where an empty test
  // lets a field through. The kind of the field decides how value and optionText are used.
  std::string rest = argument;
  std::string spec = CutField(rest, kCh3);
  const std::string event = CutField(rest, kCh3);
  const std::string name = CutField(spec, kCh4);
  const std::string value = CutField(spec, kCh4);
  const std::string optionText = CutField(spec, kCh4);
  const std::string id = CutField(spec, kCh4);
  const std::string type = CutField(spec, kCh4);
  const std::string markup = CutField(spec, kCh4);
  const bool allOptions = IntField(spec) != 0;
  const bool deselect = IntField(spec) != 0;
  const bool addOption = IntField(spec) != 0;
  int elementSkip = IntField(spec);
  const int optionSkipStart = IntField(spec);

  int form = -1;
  if (formsHeld_) {
    // Without a held form, -1 means the fields of the whole document. A held form that is gone has
    // to fail here, or the same -1 would reach fields outside it.
    form = CurrentForm();
    if (form < 0) return -1;
  }
  Pattern markupRe(markup);
  const std::vector<FieldInfo> fields = page_.Fields(form);
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const FieldInfo& field = fields[k];
    const int index = static_cast<int>(k);
    if (!name.empty() && field.name != name) continue;
    if (!id.empty() && field.id != id) continue;
    if (!markup.empty() && !markupRe.Matches(field.outer)) continue;
    auto fire = [&](const std::string& dom) { page_.FireFieldEvent(form, index, dom); };
    switch (field.kind) {
      case FieldInfo::Kind::Select: {
        // Counts down over the fields that got this far: with a skip of 2, two are passed over and
        // the third is used. The kinds share one counter.
        if (--elementSkip >= 0) continue;
        int optionSkip = optionSkipStart;
        std::vector<int> chosen;
        for (std::size_t o = 0; o < field.options.size(); ++o) {
          if (!value.empty() && field.options[o].value != value) continue;
          if (!optionText.empty() && field.options[o].text != optionText) continue;
          if (--optionSkip >= 0) continue;
          chosen.push_back(static_cast<int>(o));
          if (!allOptions) break;
        }
        // A list without a fitting option ends the step, by adding the option or by failing; later
        // lists are not tried.
        if (chosen.empty()) {
          if (!addOption) return -1;
          page_.AddOption(form, index, value, optionText, !deselect);
        } else {
          page_.SetOptionsSelected(form, index, chosen, !deselect);
        }
        return FireEventOn(event, fire);
      }
      case FieldInfo::Kind::OptionButton: {
        // Buttons of one group share a name, so the value tells them apart, and a mismatch moves
        // on to the next field.
        if (field.value != value) continue;
        if (!type.empty() && !EqualsNoCase(field.type, type)) continue;
        if (--elementSkip >= 0) continue;
        // For a checkbox optionText is read as a number: 0 clears it, another number checks it.
        // Other buttons are clicked, and the event field is not used for either.
        if (field.type == "checkbox") page_.SetChecked(form, index, ParseIntPrefix(optionText) != 0);
        else page_.ClickField(form, index);
        return 0;
      }
      case FieldInfo::Kind::Input: {
        if (!type.empty() && !EqualsNoCase(field.type, type)) continue;
        if (--elementSkip >= 0) continue;
        if (event == "#sendkeys") {
          page_.TypeIntoField(form, index, value);
          return 0;
        }
        // The value is read back, and a field that altered it fails the step before an event is
        // fired.
        if (page_.SetFieldValue(form, index, value) != value) return -1;
        return FireEventOn(event, fire);
      }
      case FieldInfo::Kind::Other:
        // A field of another kind that passed the tests ends the search instead of being skipped.
        return -1;
    }
  }
  return -1;
}

int CEngineIE::AddHiddenInput(const std::string& argument) {
  if (!formsHeld_) return -1;
  const int form = CurrentForm();
  // No form held is a plain -1, but a held form that is gone throws, so DispatchOpcode logs the
  // error's code.
  if (form < 0) throw PageError(PageError::Kind::Missing, "no current form");
  std::string rest = argument;
  const std::string name = CutField(rest, kCh4);
  const std::string value = CutField(rest, kCh4);
  page_.SetHiddenInput(form, name, value);
  return 0;
}

int CEngineIE::SubmitForm(const std::string& argument) {
  std::string rest = argument;
  std::string spec = CutField(rest, kCh3);
  const std::string action = CutField(rest, kCh3);
  if (!formsHeld_) return -1;
  const int form = CurrentForm();
  if (form < 0) return -1;
  // An empty field leaves the form's action alone and ":" passes no value for it. This happens
  // before the search for a button, so the change stays even if none is found.
  if (action == ":") page_.SetFormAction(form, std::nullopt);
  else if (!action.empty()) page_.SetFormAction(form, action);
  const std::string namePattern = CutField(spec, kCh4);
  const std::string valuePattern = CutField(spec, kCh4);
  const std::string altPattern = CutField(spec, kCh4);
  bool submitted = false;
  // The form is submitted directly unless a name or value pattern asks for a button; the third
  // pattern alone does not.
  if (namePattern.empty() && valuePattern.empty()) {
    page_.ExpectNavigation();
    page_.SubmitForm(form);
    submitted = true;
  } else {
    Pattern nameRe(namePattern), valueRe(valuePattern), altRe(altPattern);
    const std::vector<FormButton> items = page_.FormItems(form);
    for (std::size_t i = 0; i < items.size() && !submitted; ++i) {
      const FormButton& item = items[i];
      const ButtonKind kind = KindOfButton(item);
      // The alt text is tested only for items that are not of the Button kind.
      const bool hit = Clickable(item) && nameRe.Matches(ButtonName(item)) &&
                       valueRe.Matches(ButtonValue(item)) && (kind == ButtonKind::Button || altRe.Matches(item.alt));
      if (!hit) continue;
      page_.ExpectNavigation();
      page_.ClickFormItem(form, static_cast<int>(i));
      submitted = true;
    }
    if (!submitted) stepText_ = ButtonsSeenText(items);
  }
  // Must follow the submit or click, which need the frame that holds the form; it also runs when
  // no button was found.
  page_.SelectTopFrame();
  if (!submitted) return -1;
  return WaitReady(false, 0);
}

int CEngineIE::SelectOption(const std::string& argument) {
  // Emptied on each call, so unlike CollectLinks this step does not add to earlier entries. It
  // reads options and selects none on the page.
  subValues_.clear();
  subNames_.clear();
  subDisplayNames_.clear();
  std::string rest = argument;
  const std::string selectName = CutField(rest, kCh4);
  Pattern valueRe(CutField(rest, kCh4));
  Pattern textRe(CutField(rest, kCh4));
  const std::string displayT = CutField(rest, kCh4);
  const std::string valueT = CutField(rest, kCh4);
  const std::string nameT = CutField(rest, kCh4);
  // Without a form, every list of the document, inside a form or not.
  const int form = formsHeld_ ? CurrentForm() : -1;
  if (formsHeld_ && form < 0) return -1;
  const std::vector<SelectInfo> selects = page_.Selects(form);
  std::vector<SelectList> lists;
  for (const SelectInfo& select : selects) lists.push_back({select.name, select.id});
  const std::vector<bool> read = ListsNamed(lists, selectName);
  for (std::size_t s = 0; s < selects.size(); ++s) {
    if (!read[s]) continue;
    for (const OptionInfo& option : selects[s].options) {
      if (!valueRe.Matches(option.value) || !textRe.Matches(option.text)) continue;
      std::string display = displayT;
      // Display text and name take their captures from the option's text, the value takes them
      // from the option's value.
      textRe.re().SubstituteCaptures(display);
      subDisplayNames_.push_back(display);
      if (!valueT.empty()) {
        std::string value = valueT;
        valueRe.re().SubstituteCaptures(value);
        subValues_.push_back(value);
      }
      if (!nameT.empty()) {
        std::string name = nameT;
        textRe.re().SubstituteCaptures(name);
        subNames_.push_back(name);
      }
    }
  }
  if (!subValues_.empty()) return 0;
  stepText_ = ListsSeenText(lists);
  return -1;
}

int CEngineIE::ReadSelectOptions(const std::string& argument) {
  std::string rest = argument;
  if (CutIntGroup(rest, kDialect.argumentInts) != 0) return -1;
  Pattern nameRe(CutField(rest, kCh3));
  std::string fromSpec = CutField(rest, kCh3);
  std::string toSpec = CutField(rest, kCh3);
  const int fromReader = IntField(fromSpec);
  const int toReader = IntField(toSpec);
  const int form = CurrentForm();
  // Needs a form chosen by SelectForm, where SelectOption would read the whole document.
  if (form < 0) return -1;
  auto dateOf = [](int reader, const std::string& fields, const OptionInfo& option) {
    std::string rest = fields;
    const std::string format = CutField(rest, kCh4);
    // Readers 0 and 3 use the option's value, the others its visible text. Readers 3 and 4 cut the
    // date out with a pattern, the others parse the text whole.
    const std::string& text = reader == 0 || reader == 3 ? option.value : option.text;
    if (reader == 3 || reader == 4) {
      const std::string pattern = CutField(rest, kCh4);
      const std::string tmpl = CutField(rest, kCh4);
      return ParseDateByRegex(format, pattern, tmpl, text);
    }
    int day = 0;
    if (!ParseDateText(format, text, 0, 0, 0, day) || day == 0) return -1;
    return day;
  };
  const std::vector<SelectInfo> selects = page_.Selects(form);
  for (std::size_t s = 0; s < selects.size(); ++s) {
    if (!nameRe.Matches(selects[s].name)) continue;
    for (std::size_t o = 0; o < selects[s].options.size(); ++o) {
      const OptionInfo& option = selects[s].options[o];
      int from = 0;
      if (fromReader != 2) {
        from = dateOf(fromReader, fromSpec, option);
        // The range has to hold step_.dfrom: for day 100, an option from 90 to 110 fits, while 101
        // to 131 and 60 to 99 are passed over. A start of 0, from a pattern that did not match, is
        // let through here.
        if (from < 0 || from > step_.dfrom) continue;
      }
      if (toReader == 2) return -1;
      const int to = dateOf(toReader, toSpec, option);
      if (to < 0 || to < step_.dfrom) continue;
      if (fromReader == 2 || from > to) return -1;
      // Both indexes count all lists of the form and all options of the list, not just the
      // matching ones.
      page_.SelectOptionAt(form, static_cast<int>(s), static_cast<int>(o));
      // The range becomes that of the chosen option, so it may begin before the day that was asked
      // for.
      SetRange(from, to);
      return 0;
    }
  }
  return -1;
}

}  // namespace helper
