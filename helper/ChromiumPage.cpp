#include "helper/ChromiumPage.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "browser/Capture.h"
#include "browser/CdpJson.h"
#include "browser/ElementPosition.h"
#include "browser/Url.h"
#include "download/BrowserRecords.h"
#include "download/Failures.h"
#include "db/Base64.h"
#include "db/TextUtil.h"

namespace helper {

using browser::CdpEvent;
using browser::FetchPause;
using browser::HeaderValue;
using browser::Member;
using browser::Str;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

constexpr std::chrono::milliseconds kCallTimeout{30000};  // the longest a page call may take

// Helpers every page function gets (as Z): missing objects throw "ZB-MISSING", texts go
// out well formed, innerText with CR LF line ends, fields and lists as the engine
// counts them.
constexpr const char* kLibrary = R"JS(
const Z = {
  miss(what) { throw new Error('ZB-MISSING ' + what); },
  wf(s) { s = (s === null || s === undefined) ? '' : String(s); return s.toWellFormed ? s.toWellFormed() : s; },
  text(e) { return Z.wf(e.innerText).replace(/\r?\n/g, '\r\n'); },
  body() { const b = document.body; if (!b) Z.miss('body'); return b; },
  form(i) { const f = document.forms[i]; if (!f) Z.miss('form'); return f; },
  scope(i) { return i < 0 ? document : Z.form(i); },
  fields(i) {
    return Array.from(Z.scope(i).getElementsByTagName('*')).filter(e => /^(input|textarea|select)$/i.test(e.tagName));
  },
  field(i, k) { const e = Z.fields(i)[k]; if (!e) Z.miss('element'); return e; },
  selects(i) {
    return Array.from((i >= 0 ? Z.form(i) : document).getElementsByTagName('select'));
  },
  items(i) {
    const f = Z.form(i);
    return Array.from(document.querySelectorAll('input, button')).filter(e => e.form === f);
  },
  byTag(root, tag) { return Array.from((root || document).getElementsByTagName(tag)); },
  at(list, k) { const e = list[k]; if (!e) Z.miss('element'); return e; },
  fire(e, name) { e.dispatchEvent(new Event(name, {bubbles: true, cancelable: true})); },
  options(s) { return Array.from(s.options).map(o => ({value: Z.wf(o.value), text: Z.wf(o.text)})); },
};
)JS";

std::string Fn(const std::string& params, const std::string& body) {
  return "function(" + params + ") {" + kLibrary + body + "}";
}

// A script exception as the engine reports it.
[[noreturn]] void ThrowScriptError(const json& reply) {
  const json& details = Member(reply, "exceptionDetails");
  std::string text = Str(details, "text");
  const json& exception = Member(details, "exception");
  if (const std::string d = Str(exception, "description"); !d.empty()) text = d;
  if (text.find("ZB-MISSING") != std::string::npos) throw PageError(PageError::Kind::Missing, text);
  throw PageError(PageError::Kind::Other, text.empty() ? "script error" : text);
}

json ValueOf(const json& reply) {
  if (reply.contains("exceptionDetails")) ThrowScriptError(reply);
  const json& result = Member(reply, "result");
  return result.contains("value") ? result["value"] : json();
}

}  // namespace

// ---- construction ----

ChromiumPage::ChromiumPage(std::unique_ptr<browser::Chromium> chromium, NetworkSettings& network,
                           ChromiumPageOptions options)
    : chromium_(std::move(chromium)),
      client_(chromium_->client()),
      frames_(chromium_->frames()),
      network_(network),
      options_(std::move(options)),
      auth_(options_.proxyUser, options_.proxyPassword, true),
      eventFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      requests_(*chromium_, {.loadTimeout = browser::LoadTimeLimit(kLoadTimeout),
                             .allDocuments = true,
                             .logResponseStatus = false,
                             .log = [this](const std::string& line) { Log(line); },
                             .broken = [this](const browser::BrokenAnswer& a) { OnBrokenAnswer(a); },
                             .settled = [this] { Wake(); }}) {
  userAgent_ = options_.defaultUserAgent;
  SetSiteCredentials(options_.siteHosts, options_.siteUser, options_.sitePassword);
  subscription_ = client_.Subscribe("", [this](const CdpEvent& e) { OnEvent(e); });
  client_.SetPauseHandler([this](FetchPause p) { OnPause(std::move(p)); });
  ForEachSession([this](const std::string& session) {
    client_.Post("Page.setLifecycleEventsEnabled", {{"enabled", true}}, session);
  });
}

ChromiumPage::~ChromiumPage() {
  client_.SetPauseHandler(nullptr);
  client_.Unsubscribe(subscription_);
  requests_.Stop();  // a capture being read ends at once, pauses still queued answer by default
  chromium_.reset();  // Browser.close: requests in flight end with it
}

void ChromiumPage::Log(const std::string& line) const {
  if (options_.log) options_.log(line);
}

void ChromiumPage::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(eventFd_.get(), &one, sizeof one);
}

void ChromiumPage::DrainEvents() {
  std::uint64_t value = 0;
  [[maybe_unused]] ssize_t n = ::read(eventFd_.get(), &value, sizeof value);
}

void ChromiumPage::SetSiteCredentials(std::vector<std::string> hosts, std::string user, std::string password) {
  auth_.SetSiteHosts(hosts);
  auth_.SetSiteLogin(std::move(user), std::move(password));
}

bool ChromiumPage::Gone() { return client_.IsClosed() || chromium_->Exited(); }

bool ChromiumPage::Crashed() { return chromium_->sessions().Crashed() || Gone(); }

void ChromiumPage::ForEachSession(const std::function<void(const std::string&)>& fn) {
  for (const std::string& session : chromium_->sessions().FrameSessions()) fn(session);
}

// ---- calls into the page ----

std::string ChromiumPage::CurrentFrameId() const { return frame_.empty() ? frames_.MainFrameId() : frame_; }

ChromiumPage::Context ChromiumPage::FrameContext(const std::string& frameId) const {
  const std::string id = frameId.empty() ? CurrentFrameId() : frameId;
  const auto frame = frames_.Find(id);
  if (!frame || frame->contextId == 0) throw PageError(PageError::Kind::Missing, "no document");
  return {id, frame->session, frame->contextId, frame->worldContextId};
}

int ChromiumPage::WorldContext(const std::string& frameId) {
  const Context c = FrameContext(frameId);
  if (c.worldContextId != 0) return c.worldContextId;
  // The document came before the world's script was registered: opened here.
  const json reply = Cdp("Page.createIsolatedWorld", browser::PageWorldParams(c.frameId), c.session);
  const json& id = Member(reply, "executionContextId");
  if (!id.is_number_integer()) throw PageError(PageError::Kind::Missing, "no document");
  return id.get<int>();
}

json ChromiumPage::Cdp(std::string_view method, json params, const std::string& session,
                       std::chrono::milliseconds timeout) {
  // A dead renderer may never answer: fail at once rather than after the time-out.
  if (Crashed()) throw PageError(PageError::Kind::Other, "the page's renderer or browser is gone");
  const auto start = Clock::now();
  try {
    return client_.Call(method, std::move(params), session, timeout);
  } catch (const browser::CdpError& e) {
    const std::string what = e.what();
    if (e.kind() == browser::CdpError::Kind::TooLarge) throw PageError(PageError::Kind::TooLarge, what);
    if (e.kind() == browser::CdpError::Kind::Timeout) {
      Log(what);
      const auto waited = std::chrono::round<std::chrono::seconds>(Clock::now() - start);
      throw PageError(PageError::Kind::TimedOut, PageTimeoutText(static_cast<int>(waited.count())));
    }
    if (what.find("Cannot find context") != std::string::npos || what.find("No frame") != std::string::npos)
      throw PageError(PageError::Kind::Missing, what);
    throw PageError(PageError::Kind::Other, what);
  }
}

json ChromiumPage::Call(const std::string& body, json args, const std::string& frameId,
                        std::chrono::milliseconds timeout) {
  const Context c = FrameContext(frameId);
  const int world = WorldContext(c.frameId);
  json arguments = json::array();
  for (auto& a : args) arguments.push_back({{"value", a}});
  return ValueOf(Cdp("Runtime.callFunctionOn",
                     {{"functionDeclaration", body}, {"executionContextId", world},
                      {"arguments", arguments}, {"returnByValue", true}},
                     c.session, timeout));
}

json ChromiumPage::CallOn(const std::string& objectId, const std::string& body, json args) {
  json arguments = json::array();
  for (auto& a : args) arguments.push_back({{"value", a}});
  // The object's id names its context; its session is the current frame's or another
  // frame's, so the call goes to the session that answered for it.
  const std::string session = objectId.substr(0, objectId.find('|'));
  const std::string id = objectId.substr(objectId.find('|') + 1);
  return ValueOf(Cdp("Runtime.callFunctionOn",
                     {{"functionDeclaration", body}, {"objectId", id}, {"arguments", arguments},
                      {"returnByValue", true}},
                     session));
}

std::string ChromiumPage::CallForObject(const std::string& body, json args, const std::string& frameId) {
  const Context c = FrameContext(frameId);
  const int world = WorldContext(c.frameId);
  json arguments = json::array();
  for (auto& a : args) arguments.push_back({{"value", a}});
  const json reply = Cdp("Runtime.callFunctionOn",
                         {{"functionDeclaration", body}, {"executionContextId", world},
                          {"arguments", arguments}, {"returnByValue", false}},
                         c.session);
  if (reply.contains("exceptionDetails")) ThrowScriptError(reply);
  const std::string id = Str(Member(reply, "result"), "objectId");
  if (id.empty()) throw PageError(PageError::Kind::Missing, "no element");
  return c.session + "|" + id;
}

// ---- frames and the document ----

void ChromiumPage::SelectTopFrame() { frame_.clear(); }

std::vector<FrameElement> ChromiumPage::FrameElements() {
  const json list = Call(Fn("", "return Array.from(document.querySelectorAll('frame,iframe')).map(f => "
                                "({name: Z.wf(f.getAttribute('name')), src: Z.wf(f.getAttribute('src')), "
                                "outer: Z.wf(f.outerHTML)}));"),
                         json::array());
  std::vector<FrameElement> out;
  for (const auto& f : list) out.push_back({Str(f, "name"), Str(f, "src"), Str(f, "outer")});
  return out;
}

std::vector<std::pair<std::string, std::string>> ChromiumPage::FrameTexts() {
  constexpr std::size_t kFrames = 16;
  std::vector<std::pair<std::string, std::string>> out;
  WalkFrames(CurrentFrameId(), 0, [&](const std::string& frameId, const std::string&) {
    if (out.size() >= kFrames) return false;
    try {
      const json v = Call(Fn("", "return {url: Z.wf(document.URL), text: document.body ? Z.text(document.body) : ''};"),
                          json::array(), frameId);
      out.emplace_back(Str(v, "url"), Str(v, "text"));
    } catch (const PageError&) {
      return false;
    }
    return true;
  });
  return out;
}

void ChromiumPage::EnterFrame(int index) {
  const std::string handle = CallForObject(
      Fn("k", "return Z.at(document.querySelectorAll('frame,iframe'), k);"), json::array({index}));
  const std::string session = handle.substr(0, handle.find('|'));
  const json node = Cdp("DOM.describeNode", {{"objectId", handle.substr(handle.find('|') + 1)}}, session);
  const std::string frameId = Str(Member(node, "node"), "frameId");
  const auto frame = frames_.Find(frameId);
  if (frameId.empty() || !frame || frame->contextId == 0) throw PageError(PageError::Kind::Missing, "frame document");
  frame_ = frameId;
}

std::string ChromiumPage::DocumentUrl() { return Call(Fn("", "return Z.wf(document.URL);"), json::array()).get<std::string>(); }

int ChromiumPage::DocumentStatus() {
  const json v = Call(Fn("", "const e = performance.getEntriesByType('navigation')[0];"
                             "return e && typeof e.responseStatus === 'number' ? e.responseStatus : 0;"),
                      json::array());
  return v.is_number_integer() ? v.get<int>() : 0;
}

std::string ChromiumPage::LocationUrl() {
  const std::string url = frames_.MainFrameUrl();
  if (url.empty()) throw PageError(PageError::Kind::Missing, "no location");
  return url;
}

std::string ChromiumPage::ReadyState() {
  // Asked in every pass of a wait: a document that does not answer soon is not ready.
  return Call("function() { return document.readyState; }", json::array(), {}, std::chrono::milliseconds(2000))
      .get<std::string>();
}

void ChromiumPage::ExpectNavigation() {
  std::lock_guard lock(loadMutex_);
  expecting_ = true;
  expectedFrom_ = loadStarts_;
  expectedSince_ = Clock::now();
  expectGrace_ = std::chrono::milliseconds(500);
}

bool ChromiumPage::Busy() {
  // A page whose answers are still being checked is not ready.
  if (requests_.Settling()) return true;
  std::lock_guard lock(loadMutex_);
  if (!loadingFrames_.empty()) return true;
  if (!expecting_) return false;
  // A navigation the engine started counts from the moment it was started, so the
  // document before it is never taken for the new one.
  if (loadStarts_ == expectedFrom_ && Clock::now() - expectedSince_ < expectGrace_) return true;
  expecting_ = false;
  return false;
}

// ---- navigation ----

std::string ChromiumPage::LoadError() {
  std::lock_guard lock(netMutex_);
  return loadError_;
}

std::string ChromiumPage::TopLoadError() {
  // The browser shows its own error page in place of a document that did not load; a
  // document whose load broke off after it began stays, as far as it came.
  const std::string url = frames_.MainFrameUrl();
  std::lock_guard lock(netMutex_);
  if (url.starts_with("chrome-error://") || (!topLoadErrorUrl_.empty() && url == topLoadErrorUrl_))
    return topLoadError_;
  // The browser starts on about:blank; once a page was shown, about:blank is where a
  // step led it.
  if (topShownPage_ && url.starts_with(kBlankPage)) return std::string(kBlankPage);
  return {};
}

std::string ChromiumPage::DocumentTrouble() {
  std::lock_guard lock(netMutex_);
  const browser::PendingRequests::Trouble t = pending_.TroubleOf(frame_, frames_.MainFrameId());
  return FetchTroubleText(t.status, t.statusText, t.url, t.failed);
}

std::string ChromiumPage::FrameLoadError() {
  if (frame_.empty()) return {};
  const auto frame = frames_.Find(frame_);
  if (!frame) return {};
  std::lock_guard lock(netMutex_);
  const auto it = frameLoadErrors_.find(frame_);
  if (it == frameLoadErrors_.end()) return {};
  const auto& [address, error] = it->second;
  return frame->url.starts_with("chrome-error://") || frame->url == address ? error : std::string();
}

void ChromiumPage::Navigate(const NavigateRequest& request) {
  frame_.clear();
  {
    std::lock_guard lock(netMutex_);
    loadError_.clear();
  }
  requests_.SetNavigation(request.post || !request.headers.empty()
                              ? std::optional(browser::RequestOverride(request.url, request.post, request.body,
                                                                       request.headers))
                              : std::nullopt);
  {
    std::lock_guard lock(loadMutex_);
    expecting_ = true;
    expectedFrom_ = loadStarts_;
    expectedSince_ = Clock::now();
    expectGrace_ = std::chrono::milliseconds(5000);
  }
  client_.Post("Page.navigate", {{"url", request.url}}, chromium_->pageSession(),
               [log = options_.log](const browser::CdpReply& reply) {
                 if (!log) return;
                 if (reply.error) log(std::string("Page.navigate failed: ") + reply.error->what());
                 else if (reply.result.contains("errorText")) log("Page.navigate: " + Str(reply.result, "errorText"));
               });
}

bool ChromiumPage::GoBack() {
  const json history = Cdp("Page.getNavigationHistory", json::object(), chromium_->pageSession());
  const int index = history.value("currentIndex", 0);
  const json& entries = Member(history, "entries");
  if (index <= 0 || !entries.is_array() || static_cast<std::size_t>(index) > entries.size()) return false;
  frame_.clear();
  Cdp("Page.navigateToHistoryEntry", {{"entryId", entries[static_cast<std::size_t>(index - 1)].value("id", 0)}},
      chromium_->pageSession());
  return true;
}

void ChromiumPage::WriteDocument(const std::string& html) {
  const Context c = FrameContext({});
  Cdp("Page.setDocumentContent", {{"frameId", c.frameId}, {"html", html}}, c.session);
}

// ---- the body ----

std::string ChromiumPage::BodyInnerHtml() { return Call(Fn("", "return Z.wf(Z.body().innerHTML);"), json::array()); }
std::string ChromiumPage::BodyOuterHtml() { return Call(Fn("", "return Z.wf(Z.body().outerHTML);"), json::array()); }
std::string ChromiumPage::BodyText() { return Call(Fn("", "return Z.text(Z.body());"), json::array()); }

// ---- tables ----

int ChromiumPage::TableCount() {
  return Call(Fn("", "return document.getElementsByTagName('table').length;"), json::array()).get<int>();
}

PageTable ChromiumPage::ReadTable(int index, unsigned parts) {
  // The limits are kept while reading (a 100,000-row page never builds its reply) and
  // checked again here;
  // past them the reply is "mtr" or "mtb".
  const json rows = Call(Fn("k,p,maxRows,maxBytes,cellBytes",
                            "const t = Z.at(document.getElementsByTagName('table'), k);"
                            "if (t.rows.length > maxRows) return 'mtr';"
                            "let bytes = 0;"
                            "try {"
                            "  return Array.from(t.rows).map(r => Array.from(r.cells).map(c => {"
                            "    const cell = {s: c.colSpan, r: c.rowSpan,"
                            "      t: (p & 1) ? Z.text(c) : '', i: (p & 2) ? Z.wf(c.innerHTML) : '',"
                            "      o: (p & 4) ? Z.wf(c.outerHTML) : ''};"
                            "    bytes += cellBytes + cell.t.length + cell.i.length + cell.o.length;"
                            "    if (bytes > maxBytes) throw 'mtb';"
                            "    return cell;"
                            "  }));"
                            "} catch (e) { if (e === 'mtb') return e; throw e; }"),
                         json::array({index, parts, kMaxTableRows, kMaxTableBytes, sizeof(PageCell)}));
  if (rows.is_string()) throw PageError(PageError::Kind::TooLarge, rows.get<std::string>() == "mtb" ? "mtb" : "mtr");
  if (!rows.is_array()) throw PageError(PageError::Kind::Other, "bad table reply");
  if (rows.size() > kMaxTableRows) throw PageError(PageError::Kind::TooLarge, "mtr");
  PageTable table;
  for (const auto& row : rows) {
    table.emplace_back();
    for (const auto& c : row)
      table.back().push_back({Str(c, "t"), Str(c, "i"), Str(c, "o"), std::max(c.value("s", 1), 1),
                              std::max(c.value("r", 1), 1)});
  }
  return table;
}

// ---- text cursor ----

void ChromiumPage::ResetTextCursor() {
  if (!cursor_.empty()) {
    const std::string session = cursor_.substr(0, cursor_.find('|'));
    client_.Post("Runtime.releaseObject", {{"objectId", cursor_.substr(cursor_.find('|') + 1)}}, session);
  }
  cursor_.clear();
}

bool ChromiumPage::FindText(const std::string& text) {
  if (cursor_.empty()) {
    cursor_ = CallForObject(Fn("", "const r = document.createRange(); r.setStart(Z.body(), 0);"
                                   "r.collapse(true); return r;"),
                            json::array());
  }
  // Searches the text nodes after the range's start, without case.
  return CallOn(cursor_, Fn("needle",
                            "if (!needle) return true;"
                            "const doc = this.startContainer.ownerDocument || document;"
                            "const w = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);"
                            "const nodes = []; let all = '';"
                            "for (let n = w.nextNode(); n; n = w.nextNode()) {"
                            "  const c = this.comparePoint(n, n.length);"
                            "  if (c < 0) continue;"
                            "  let from = 0;"
                            "  if (this.comparePoint(n, 0) < 0) from = (n === this.startContainer) ? this.startOffset : 0;"
                            "  nodes.push({n, from, at: all.length}); all += n.data.substring(from); }"
                            "const k = all.toLowerCase().indexOf(String(needle).toLowerCase());"
                            "if (k < 0) return false;"
                            "const locate = (pos) => { for (let i = nodes.length - 1; i >= 0; --i)"
                            "  if (nodes[i].at <= pos) return [nodes[i].n, nodes[i].from + pos - nodes[i].at];"
                            "  return [nodes[0].n, nodes[0].from]; };"
                            "const s = locate(k), e = locate(k + needle.length - 1);"
                            "this.setStart(s[0], s[1]); this.setEnd(e[0], e[1] + 1); return true;"),
                json::array({text}))
      .get<bool>();
}

int ChromiumPage::MoveTextCursor(bool forward) {
  return CallOn(cursor_, Fn("forward",
                            "const doc = this.endContainer.ownerDocument || document;"
                            "const end = doc.createRange(); end.setStart(this.endContainer, this.endOffset);"
                            "end.collapse(true);"
                            "const tables = Array.from(doc.getElementsByTagName('table'));"
                            "const at = t => { const p = t.parentNode; return end.comparePoint(p, Array.prototype.indexOf.call(p.childNodes, t)); };"
                            "let k = -1;"
                            "if (forward) { k = tables.findIndex(t => at(t) >= 0); }"
                            "else { for (let i = 0; i < tables.length; ++i) if (at(tables[i]) < 0) k = i; }"
                            "if (k < 0) return -1;"
                            "const t = tables[k];"
                            "if (forward) this.setEnd(t, 0);"
                            "else { const p = t.parentNode; const i = Array.prototype.indexOf.call(p.childNodes, t);"
                            "       if (this.comparePoint(p, i) < 0) this.setStart(p, i); this.setEnd(p, i); }"
                            "return k;"),
                json::array({forward}))
      .get<int>();
}

// ---- links and elements ----

std::vector<LinkInfo> ChromiumPage::Links() {
  const json list = Call(Fn("", "return Array.from(document.links).map(a => ({href: Z.wf(a.href), "
                                "text: Z.text(a), inner: Z.wf(a.innerHTML)}));"),
                         json::array());
  std::vector<LinkInfo> out;
  for (const auto& l : list) out.push_back({Str(l, "href"), Str(l, "text"), Str(l, "inner")});
  return out;
}

std::vector<LinkInfo> ChromiumPage::Anchors() {
  const json list = Call(Fn("", "return Z.byTag(document, 'a').map(a => ({href: Z.wf(a.href), "
                                "text: Z.text(a), inner: Z.wf(a.innerHTML)}));"),
                         json::array());
  std::vector<LinkInfo> out;
  for (const auto& l : list) out.push_back({Str(l, "href"), Str(l, "text"), Str(l, "inner")});
  return out;
}

void ChromiumPage::ClickAnchor(int index) {
  Call(Fn("k", "Z.at(Z.byTag(document, 'a'), k).click();"), json::array({index}));
}

std::vector<std::string> ChromiumPage::ElementsByTag(const std::string& tag, const std::string* scope) {
  const std::string body = "return Z.byTag(this === undefined || this === window ? document : this, tag)"
                           ".map(e => Z.wf(e.outerHTML));";
  const json list = scope ? CallOn(*scope, Fn("tag", body), json::array({tag}))
                          : Call(Fn("tag", body), json::array({tag}));
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.is_string() ? e.get<std::string>() : std::string());
  return out;
}

void ChromiumPage::ActOnElement(const std::string& tag, const std::string* scope, int index,
                                const std::string& event) {
  const std::string body = "const e = Z.at(Z.byTag(this === undefined || this === window ? document : this, tag), k);"
                           "if (ev) Z.fire(e, ev); else e.click();";
  if (scope) CallOn(*scope, Fn("tag,k,ev", body), json::array({tag, index, event}));
  else Call(Fn("tag,k,ev", body), json::array({tag, index, event}));
}

std::string ChromiumPage::KeepElement(const std::string& tag, const std::string* scope, int index) {
  if (!scope) return CallForObject(Fn("tag,k", "return Z.at(Z.byTag(document, tag), k);"), json::array({tag, index}));
  const std::string session = scope->substr(0, scope->find('|'));
  const json reply = Cdp("Runtime.callFunctionOn",
                         {{"functionDeclaration", Fn("tag,k", "return Z.at(Z.byTag(this, tag), k);")},
                          {"objectId", scope->substr(scope->find('|') + 1)},
                          {"arguments", json::array({{{"value", tag}}, {{"value", index}}})},
                          {"returnByValue", false}},
                         session);
  if (reply.contains("exceptionDetails")) ThrowScriptError(reply);
  const std::string id = Str(Member(reply, "result"), "objectId");
  if (id.empty()) throw PageError(PageError::Kind::Missing, "no element");
  return session + "|" + id;
}

std::string ChromiumPage::KeptElementOuterHtml(const std::string& handle) {
  return CallOn(handle, Fn("", "return Z.wf(this.outerHTML);"), json::array());
}

std::vector<SubtreeNode> ChromiumPage::ElementSubtree(const std::string& tag, int index) {
  const json list = Call(Fn("tag,k", "const root = Z.at(Z.byTag(document, tag), k); const out = [];"
                                     "const walk = (el, parent) => { for (const c of el.children) {"
                                     "  const i = out.length;"
                                     "  out.push({p: parent, e: 0, o: Z.wf(c.outerHTML), i: Z.wf(c.innerHTML), t: Z.text(c)});"
                                     "  walk(c, i); out[i].e = out.length; } };"
                                     "walk(root, -1); return out;"),
                         json::array({tag, index}));
  std::vector<SubtreeNode> out;
  for (const auto& n : list) out.push_back({n.value("p", -1), n.value("e", 0), Str(n, "o"), Str(n, "i"), Str(n, "t")});
  return out;
}

// ---- forms ----

std::vector<FormInfo> ChromiumPage::Forms() {
  // The action property through the prototype's getter: a control named "action"
  // would hide it.
  const json list = Call(Fn("", "const action = Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, 'action').get;"
                                "return Array.from(document.forms).map(f => ({action: Z.wf(action.call(f)),"
                                " name: Z.wf(f.getAttribute('name')), id: Z.wf(f.getAttribute('id'))}));"),
                         json::array());
  std::vector<FormInfo> out;
  for (const auto& f : list) out.push_back({Str(f, "action"), Str(f, "name"), Str(f, "id")});
  return out;
}

std::vector<FieldInfo> ChromiumPage::Fields(int form) {
  const json list = Call(Fn("f", "return Z.fields(f).map(e => {"
                                 "  const tag = e.tagName.toLowerCase();"
                                 "  const type = tag === 'textarea' ? 'textarea' : String(e.type || '').toLowerCase();"
                                 "  const kind = tag === 'select' ? 0 : (tag === 'input' && (type === 'checkbox' || type === 'radio')) ? 1 : 2;"
                                 "  return {kind, tag, name: Z.wf(e.getAttribute('name')), id: Z.wf(e.id), type,"
                                 "    outer: Z.wf(e.outerHTML), value: Z.wf(e.value),"
                                 "    options: tag === 'select' ? Z.options(e) : []}; });"),
                         json::array({form}));
  std::vector<FieldInfo> out;
  for (const auto& f : list) {
    FieldInfo info;
    const int kind = f.value("kind", 3);
    info.kind = kind == 0 ? FieldInfo::Kind::Select
                          : kind == 1 ? FieldInfo::Kind::OptionButton : FieldInfo::Kind::Input;
    info.tag = Str(f, "tag");
    info.name = Str(f, "name");
    info.id = Str(f, "id");
    info.type = Str(f, "type");
    info.outer = Str(f, "outer");
    info.value = Str(f, "value");
    for (const auto& o : Member(f, "options")) info.options.push_back({Str(o, "value"), Str(o, "text")});
    out.push_back(std::move(info));
  }
  return out;
}

void ChromiumPage::SetOptionsSelected(int form, int field, const std::vector<int>& options, bool selected) {
  Call(Fn("f,k,list,sel", "const e = Z.field(f, k); for (const i of list) Z.at(e.options, i).selected = sel;"),
       json::array({form, field, options, selected}));
}

void ChromiumPage::AddOption(int form, int field, const std::string& value, const std::string& text, bool selected) {
  Call(Fn("f,k,v,t,sel", "const e = Z.field(f, k); const o = document.createElement('option');"
                         "o.value = v; o.text = t; e.add(o); o.selected = sel;"),
       json::array({form, field, value, text, selected}));
}

void ChromiumPage::SetChecked(int form, int field, bool checked) {
  Call(Fn("f,k,c", "Z.field(f, k).checked = c;"), json::array({form, field, checked}));
}

void ChromiumPage::ClickField(int form, int field) {
  Call(Fn("f,k", "Z.field(f, k).click();"), json::array({form, field}));
}

std::string ChromiumPage::SetFieldValue(int form, int field, const std::string& value) {
  return Call(Fn("f,k,v", "const e = Z.field(f, k); e.value = v; return Z.wf(e.value);"),
              json::array({form, field, value}));
}

void ChromiumPage::FireFieldEvent(int form, int field, const std::string& event) {
  Call(Fn("f,k,ev", "Z.fire(Z.field(f, k), ev);"), json::array({form, field, event}));
}

void ChromiumPage::TypeIntoField(int form, int field, const std::string& text) {
  const std::string handle = CallForObject(Fn("f,k", "return Z.field(f, k);"), json::array({form, field}));
  // The keys go to the session of the field's frame: sent to the page, they would go
  // to whichever frame the browser last knew as focused, which for a frame in another
  // process may still be the top one just after the click.
  const std::string session = handle.substr(0, handle.find('|'));
  const auto centre = browser::ElementCentre(
      frames_, CurrentFrameId(), session, handle.substr(handle.find('|') + 1),
      [this](std::string_view method, json params, const std::string& session) {
        return Cdp(method, std::move(params), session);
      });
  if (!centre) throw PageError(PageError::Kind::Missing, "no position");
  const auto [x, y] = *centre;
  const std::string page = chromium_->pageSession();
  Cdp("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}}, page);
  Cdp("Input.dispatchMouseEvent",
      {{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}}, page);
  Cdp("Input.dispatchMouseEvent",
      {{"type", "mouseReleased"}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}}, page);
  for (int i = 0; i < 100; ++i) {
    for (const auto& [key, code] : {std::pair{"Delete", 46}, std::pair{"Backspace", 8}}) {
      Cdp("Input.dispatchKeyEvent",
          {{"type", "rawKeyDown"}, {"key", key}, {"code", key}, {"windowsVirtualKeyCode", code}}, session);
      Cdp("Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", key}, {"code", key}, {"windowsVirtualKeyCode", code}},
          session);
    }
  }
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    Cdp("Input.dispatchKeyEvent", {{"type", "char"}, {"text", text.substr(i, n)}}, session);
    i += n;
  }
}

void ChromiumPage::SetHiddenInput(int form, const std::string& name, const std::string& value) {
  Call(Fn("f,n,v", "const form = Z.form(f);"
                   "for (const e of form.elements) if (e.tagName === 'INPUT' && e.type === 'hidden' && e.name === n) {"
                   "  e.value = v; return; }"
                   "const i = document.createElement('input');"
                   "i.setAttribute('type', 'hidden'); i.setAttribute('name', n); i.setAttribute('value', v);"
                   "form.appendChild(i);"),
       json::array({form, name, value}));
}

std::vector<FormButton> ChromiumPage::FormItems(int form) {
  const json list = Call(Fn("f", "return Z.items(f).map(e => {"
                                 "  const tag = e.tagName.toLowerCase();"
                                 "  return {tag, type: String(e.type).toLowerCase(), name: Z.wf(e.name), id: Z.wf(e.id),"
                                 "    value: Z.wf(e.value), src: Z.wf(e.src), alt: Z.wf(e.alt),"
                                 "    text: tag === 'button' ? Z.wf(e.textContent) : '', disabled: e.matches(':disabled')}; });"),
                         json::array({form}));
  std::vector<FormButton> out;
  for (const auto& e : list) {
    out.push_back({Str(e, "tag"), Str(e, "type"), Str(e, "name"), Str(e, "id"), Str(e, "value"), Str(e, "src"),
                   Str(e, "alt"), Str(e, "text"), Member(e, "disabled") == json(true)});
  }
  return out;
}

void ChromiumPage::SetFormAction(int form, const std::optional<std::string>& action) {
  if (action) Call(Fn("f,a", "Z.form(f).setAttribute('action', a);"), json::array({form, *action}));
  else Call(Fn("f", "Z.form(f).removeAttribute('action');"), json::array({form}));
}

void ChromiumPage::SubmitForm(int form) {
  // The prototype's submit: a field named "submit" must not shadow it.
  Call(Fn("f", "HTMLFormElement.prototype.submit.call(Z.form(f));"), json::array({form}));
}

void ChromiumPage::ClickFormItem(int form, int item) {
  Call(Fn("f,k", "Z.at(Z.items(f), k).click();"), json::array({form, item}));
}

std::vector<SelectInfo> ChromiumPage::Selects(int form) {
  const json list =
      Call(Fn("f", "return Z.selects(f).map(s => ({name: Z.wf(s.name), id: Z.wf(s.id), options: Z.options(s)}));"),
           json::array({form}));
  std::vector<SelectInfo> out;
  for (const auto& s : list) {
    SelectInfo info;
    info.name = Str(s, "name");
    info.id = Str(s, "id");
    for (const auto& o : Member(s, "options")) info.options.push_back({Str(o, "value"), Str(o, "text")});
    out.push_back(std::move(info));
  }
  return out;
}

void ChromiumPage::SelectOptionAt(int form, int select, int option) {
  Call(Fn("f,s,o", "Z.at(Z.at(Z.selects(f), s).options, o).selected = true;"), json::array({form, select, option}));
}

// ---- cookies and scripts ----

std::map<std::string, std::string> ChromiumPage::Cookies() {
  const Context c = FrameContext({});
  const std::string url = DocumentUrl();
  const json reply = Cdp("Network.getCookies", {{"urls", json::array({url})}}, c.session);
  std::map<std::string, std::string> out;
  for (const auto& cookie : Member(reply, "cookies")) out.emplace(Str(cookie, "name"), Str(cookie, "value"));
  return out;
}

std::string ChromiumPage::CookieHeader(const std::string& url) {
  const json reply = Cdp("Network.getCookies", {{"urls", json::array({url})}}, chromium_->pageSession());
  std::string out;
  for (const auto& cookie : Member(reply, "cookies")) {
    if (!out.empty()) out += "; ";
    out += Str(cookie, "name") + "=" + Str(cookie, "value");
  }
  return out;
}

int ChromiumPage::DeleteCookies(const std::string& domain) {
  json all;
  try {
    all = Cdp("Storage.getCookies", json::object(), {});
  } catch (const PageError&) {
    return -1;
  }
  bool failed = false;
  for (const auto& cookie : Member(all, "cookies")) {
    std::string host = Str(cookie, "domain");
    if (!host.empty() && host.front() == '.') host.erase(0, 1);
    // A plain suffix of the host name, without case (so "example.com" also takes
    // "www.example.com"); an empty domain takes every cookie.
    if (host.size() < domain.size() || !EqualsNoCase(host.substr(host.size() - domain.size()), domain)) continue;
    try {
      Cdp("Network.deleteCookies",
          {{"name", Str(cookie, "name")}, {"domain", Str(cookie, "domain")}, {"path", Str(cookie, "path")}},
          chromium_->pageSession());
    } catch (const PageError&) {
      failed = true;
    }
  }
  return failed ? -1 : 0;
}

void ChromiumPage::RunScript(const std::string& script) {
  const Context c = FrameContext({});
  const json reply = Cdp("Runtime.evaluate", {{"expression", script}, {"contextId", c.contextId}}, c.session);
  if (reply.contains("exceptionDetails")) ThrowScriptError(reply);
}

// ---- browser settings ----

void ChromiumPage::SetUserAgent(const std::string& userAgent) {
  const std::string agent = userAgent.empty() ? options_.defaultUserAgent : userAgent;
  {
    std::lock_guard lock(netMutex_);
    userAgent_ = agent;
  }
  if (agent.empty()) return;
  ForEachSession([&](const std::string& session) {
    client_.Post("Network.setUserAgentOverride", {{"userAgent", agent}}, session);
  });
}

void ChromiumPage::SetScriptsDisabled(bool disabled) {
  {
    std::lock_guard lock(netMutex_);
    scriptsDisabled_ = disabled;
  }
  ForEachSession([&](const std::string& session) {
    client_.Post("Emulation.setScriptExecutionDisabled", {{"value", disabled}}, session);
  });
}

void ChromiumPage::SetImagesAllowed(bool allowed) {
  std::lock_guard lock(netMutex_);
  imagesAllowed_ = allowed;
}

// ---- requests in flight ----

bool ChromiumPage::AwaitingTopResponse() {
  const std::string main = frames_.MainFrameId();
  std::lock_guard lock(netMutex_);
  return pending_.DocumentAwaitsResponse(main);
}

void ChromiumPage::StopLoading() { client_.Post("Page.stopLoading", json::object(), chromium_->pageSession()); }

std::string ChromiumPage::UnansweredDocument() {
  const std::string main = frames_.MainFrameId();
  std::lock_guard lock(netMutex_);
  std::string url = pending_.UnansweredDocument(main);
  if (url.empty() && !frame_.empty()) url = pending_.UnansweredDocument(frame_);
  return url;
}

std::string ChromiumPage::UnfinishedRead() {
  std::lock_guard lock(netMutex_);
  return pending_.UnfinishedRead();
}

int ChromiumPage::PendingCount() {
  std::lock_guard lock(netMutex_);
  return static_cast<int>(pending_.Count());
}

std::string ChromiumPage::PendingUrls() {
  std::lock_guard lock(netMutex_);
  return pending_.UrlLines();
}

// ---- snapshot ----

void ChromiumPage::WalkFrames(const std::string& frameId, int depth, const FrameVisit& visit) {
  if (depth > 8) return;
  const std::string listBody =
      "const a = Array.from(document.getElementsByTagName('iframe'))"
      ".concat(Array.from(document.getElementsByTagName('frame')));"
      "return a.map(f => ({src: Z.wf(f.getAttribute('src')), name: Z.wf(f.getAttribute('name'))}));";
  const std::string elementBody =
      "const a = Array.from(document.getElementsByTagName('iframe'))"
      ".concat(Array.from(document.getElementsByTagName('frame'))); return Z.at(a, k);";
  json list;
  try {
    list = Call(Fn("", listBody), json::array(), frameId);
  } catch (const PageError&) {
    return;
  }
  for (std::size_t k = 0; k < list.size(); ++k) {
    std::string ref = Str(list[k], "src");
    if (ref.empty()) ref = ":" + Str(list[k], "name");
    if (ref == ":") ref.clear();
    try {
      const std::string handle = CallForObject(Fn("k", elementBody), json::array({k}), frameId);
      const json node = Cdp("DOM.describeNode", {{"objectId", handle.substr(handle.find('|') + 1)}},
                            handle.substr(0, handle.find('|')));
      const std::string child = Str(Member(node, "node"), "frameId");
      if (!child.empty() && visit(child, ref)) WalkFrames(child, depth + 1, visit);
    } catch (const PageError&) {
    }
  }
}

std::vector<SnapshotDocument> ChromiumPage::SnapshotDocuments() {
  std::vector<SnapshotDocument> out;
  const std::string pageBody =
      "const h = document.getElementsByTagName('head')[0];"
      "return (h ? Z.wf(h.outerHTML) : '') + (document.body ? Z.wf(document.body.outerHTML) : '');";
  const auto add = [&](const std::string& frameId, const std::string& reference) {
    try {
      out.push_back({reference, Call(Fn("", pageBody), json::array(), frameId).get<std::string>()});
    } catch (const PageError&) {
      return false;
    }
    return true;
  };
  if (add(frames_.MainFrameId(), {})) {
    WalkFrames(frames_.MainFrameId(), 0,
               [&](const std::string& frameId, const std::string& reference) {
                 return !reference.empty() && add(frameId, reference);
               });
  }
  return out;
}

std::string ChromiumPage::PageJpeg() {
  const auto top = frames_.Find(frames_.MainFrameId());
  if (!top) throw PageError(PageError::Kind::Missing, "no document");
  const json metrics = Cdp("Page.getLayoutMetrics", json::object(), top->session);
  const json& size = Member(metrics, "cssContentSize");
  const double width = size.is_object() ? size.value("width", 0.0) : 0.0;
  const double height = size.is_object() ? size.value("height", 0.0) : 0.0;
  if (width < 1 || height < 1) return {};
  // Chromium draws at most this many pixels a side in one picture: a longer page is cut.
  constexpr double kMaxSide = 16384;
  const json shot = Cdp("Page.captureScreenshot",
                        {{"format", "jpeg"},
                         {"captureBeyondViewport", true},
                         {"clip", {{"x", 0}, {"y", 0}, {"width", std::min(width, kMaxSide)},
                                   {"height", std::min(height, kMaxSide)}, {"scale", 1}}}},
                        top->session);
  std::optional<std::string> jpeg = Base64DecodeToString(Str(shot, "data"));
  if (!jpeg || jpeg->empty()) throw PageError(PageError::Kind::Other, "no picture of the page");
  return std::move(*jpeg);
}

// ---- driver thread ----

void ChromiumPage::OnEvent(const CdpEvent& e) {
  const json& p = e.params;
  const std::string& m = e.method;
  requests_.OnNetworkEvent(e);
  {
    std::lock_guard lock(netMutex_);
    const std::optional<browser::PendingRequests::Request> ended = pending_.Apply(e);
    // A refused certificate of the top document fails the Navigate that met it; any
    // failed load of it is what its error page, or the part of it that came, shows. A
    // new top document's request forgets the failure.
    const std::string error = m == "Network.loadingFailed" ? Str(p, "errorText") : std::string();
    const std::string main = frames_.MainFrameId();
    if (ended && ended->document && !error.empty() && error != "net::ERR_ABORTED") {
      if (ended->frameId == main) {
        if (error.starts_with("net::ERR_CERT_")) loadError_ = error + " " + ended->url;
        topLoadError_ = error + " " + ended->url;
        topLoadErrorUrl_ = ended->url;
      } else {
        frameLoadErrors_[ended->frameId] = {ended->url, error + " " + ended->url};
      }
    } else if (m == "Network.requestWillBeSent" && Str(p, "type") == "Document") {
      if (Str(p, "frameId") == main) {
        topLoadError_.clear();
        topLoadErrorUrl_.clear();
      } else {
        frameLoadErrors_.erase(Str(p, "frameId"));
      }
    } else if (m == "Page.frameNavigated" && Str(Member(p, "frame"), "id") == main &&
               !Str(Member(p, "frame"), "url").starts_with(kBlankPage)) {
      topShownPage_ = true;
    }
  }
  if (m == "Page.frameStartedLoading") {
    std::lock_guard lock(loadMutex_);
    ++loadStarts_;
    loadingFrames_.insert(Str(p, "frameId"));
  } else if (m == "Page.frameStoppedLoading" || m == "Page.frameDetached" ||
             (m == "Page.lifecycleEvent" && Str(p, "name") == "load")) {
    std::lock_guard lock(loadMutex_);
    loadingFrames_.erase(Str(p, "frameId"));
  } else if (m == "Target.attachedToTarget") {
    const std::string session = Str(p, "sessionId");
    const std::string type = Str(Member(p, "targetInfo"), "type");
    if (!session.empty() && (type == "iframe" || type == "page")) {
      client_.Post("Page.setLifecycleEventsEnabled", {{"enabled", true}}, session);
      std::string agent;
      bool noScripts = false;
      {
        std::lock_guard lock(netMutex_);
        agent = userAgent_;
        noScripts = scriptsDisabled_;
      }
      if (!agent.empty() && agent != options_.defaultUserAgent)
        client_.Post("Network.setUserAgentOverride", {{"userAgent", agent}}, session);
      if (noScripts) client_.Post("Emulation.setScriptExecutionDisabled", {{"value", true}}, session);
    }
  }
  Wake();
}

void ChromiumPage::OnBrokenAnswer(const browser::BrokenAnswer& a) {
  {
    // A cut document is a failed load of its frame: the page stays as far as it came,
    // as after the browser's own failure of it.
    std::lock_guard lock(netMutex_);
    const std::string failure = browser::NoteBrokenAnswer(a, loadError_, pending_);
    if (a.type == "Document" && a.refusal.empty()) {
      if (a.frameId == frames_.MainFrameId()) {
        topLoadError_ = failure;
        topLoadErrorUrl_ = a.url;
      } else {
        frameLoadErrors_[a.frameId] = {a.url, failure};
      }
    }
  }
  Wake();
}

void ChromiumPage::OnPause(FetchPause pause) {
  if (pause.isAuth()) return auth_.Answer(std::move(pause));
  if (pause.isResponse()) return requests_.OnResponse(std::move(pause));
  const browser::PausedRequest r(pause);
  if (network_.IsBlocked(r.url)) {
    pause.Fail("BlockedByClient");
    return;
  }
  {
    std::lock_guard lock(netMutex_);
    if (!imagesAllowed_ && (r.type == "Image" || r.type == "Media")) {
      pause.Fail("BlockedByClient");
      return;
    }
  }
  browser::CaptureRule rule;
  if (CaptureConfig capture = network_.Capture(); capture.on()) {
    rule.captures = [capture](std::string_view type) { return CaptureMatches(capture, type); };
    rule.convert = [capture](std::string body, int, std::string_view type) {
      return ConvertCapturedBody(capture, std::move(body), type);
    };
  }
  requests_.OnRequest(std::move(pause), rule, frames_.MainFrameId());
}

}  // namespace helper
