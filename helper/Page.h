#pragma once
// The document access of the helper's page engine (CEngineIE): what the engine reads
// from and does to the page, one call per batch. Every pattern of a download program
// is matched by the engine in C++; the page only lists and acts. ChromiumPage is the
// page of a real browser over the DevTools driver; tests use a scripted fake.
//
// Elements are addressed by the collection they were listed from and their index in
// it (the page lists it again for the action), and kept elements by an opaque handle.
// "Current frame" is the document the engine works on; the top document unless the
// engine entered a frame. Any failed access throws PageError: Missing for a missing
// document, body, element, window or frame document (the engine logs "!ce 80004003"),
// TooLarge for a table past the table caps (its text "mtr" or "mtb", as the download
// window's table commands answer) or a browser reply past what the job reads (its text
// says so), TimedOut for a call the page did not answer in time (PageTimeoutText), Other
// for everything else ("!ce 80004005" for all three).
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "download/FormButtons.h"

namespace helper {

// How long the helper waits for a page's load (a step's time-out when it names none).
inline constexpr std::chrono::seconds kLoadTimeout{600};

class PageError : public std::runtime_error {
 public:
  enum class Kind { Missing, Other, TooLarge, TimedOut };
  PageError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }
  // The error code the engine's guard logs.
  unsigned code() const { return kind_ == Kind::Missing ? 0x80004003u : 0x80004005u; }

 private:
  Kind kind_;
};

// A frame or iframe element of the current document.
struct FrameElement {
  std::string name;   // attribute as written
  std::string src;    // attribute as written
  std::string outer;  // outerHTML
};

// One cell of a page table, with what was asked of it.
struct PageCell {
  std::string text;   // innerText (CR LF line ends)
  std::string inner;  // innerHTML
  std::string outer;  // outerHTML
  int colSpan = 1;
  int rowSpan = 1;
};
using PageTable = std::vector<std::vector<PageCell>>;  // rows of their own cells
enum CellParts : unsigned { kCellText = 1, kCellInner = 2, kCellOuter = 4 };

// A link or anchor: href as the element resolves it.
struct LinkInfo {
  std::string href;
  std::string text;   // innerText
  std::string inner;  // innerHTML
};

// One descendant of an element, in document order (pre-order): `parent` is the index
// of its parent in the list (-1 for a child of the element itself), and the
// descendants of node i are the nodes i+1 .. end-1.
struct SubtreeNode {
  int parent = -1;
  int end = 0;
  std::string outer;
  std::string inner;
  std::string text;
};

struct OptionInfo {
  std::string value;
  std::string text;
};

// A form of the document: its address as the browser resolves its action (the action
// property), its name and id attributes as written.
struct FormInfo {
  std::string action;
  std::string name;
  std::string id;
};

// An INPUT, TEXTAREA or SELECT of a form or document.
struct FieldInfo {
  enum class Kind { Select, OptionButton, Input, Other };
  Kind kind = Kind::Other;
  std::string tag;    // lower case
  std::string name;   // the name attribute as written; empty when absent
  std::string id;
  std::string type;   // the input's type property (lower case)
  std::string outer;
  std::string value;  // value property (an option button's default "on")
  std::vector<OptionInfo> options;  // of a select
};

struct SelectInfo {
  std::string name;  // the name attribute; empty when absent
  std::vector<OptionInfo> options;
  std::string id;
};

// The request of a navigation.
struct NavigateRequest {
  std::string url;             // absolute
  bool post = false;
  std::string body;            // the POST body; empty: none
  std::vector<std::pair<std::string, std::string>> headers;  // extra header lines
};

// One document of the page snapshot: the top document first, then its frames (and
// theirs), each with its reference (frame src, or ":" and its name).
struct SnapshotDocument {
  std::string reference;
  std::string html;  // first head element's outerHTML, then the body's outerHTML
};

class BrowserPage {
 public:
  virtual ~BrowserPage() = default;

  // ---- frames and the document ----
  virtual void SelectTopFrame() = 0;
  virtual std::vector<FrameElement> FrameElements() = 0;
  // The address and body text of each frame below the document, and of theirs, in
  // document order (at most 16).
  virtual std::vector<std::pair<std::string, std::string>> FrameTexts() { return {}; }
  // Makes the document of frame element `index` (of FrameElements) current.
  virtual void EnterFrame(int index) = 0;
  virtual std::string DocumentUrl() = 0;
  // The HTTP status of the response the document came with; 0 when unknown.
  virtual int DocumentStatus() { return 0; }
  // The top document's address.
  virtual std::string LocationUrl() = 0;
  virtual std::string ReadyState() = 0;
  // A navigation the engine started (or a navigating click) is still loading.
  virtual bool Busy() = 0;
  // The top document's request has not had its response yet: the site has not answered,
  // so the document there is not the one being loaded.
  virtual bool AwaitingTopResponse() { return false; }
  // The address of a document request of the top document or the current frame that has
  // had no response yet; empty when none.
  virtual std::string UnansweredDocument() { return {}; }
  // The URL of a request in flight whose answer the page reads (a document, a request of
  // the page's own script); empty when none.
  virtual std::string UnfinishedRead() { return {}; }
  // Stops the page's loads: the document that is there stays, and answers again (the
  // browser holds every call to a page until the document it waits for comes).
  virtual void StopLoading() {}
  // The page's renderer or the whole browser is gone: nothing on it answers any more.
  virtual bool Crashed() = 0;
  // An fd that turns readable when the browser reports something (the pump waits on
  // it); -1 when there is none. Reading it is the page's business.
  virtual int EventFd() { return -1; }
  virtual void DrainEvents() {}

  // ---- navigation ----
  virtual void Navigate(const NavigateRequest& request) = 0;
  // What fails the last Navigate: a certificate error of the top document
  // ("net::ERR_CERT_... URL") or a refused capture ("capture refused: ..."); empty when
  // it met neither.
  virtual std::string LoadError() { return {}; }
  // "<error text> <address>" of the top document's last failed load while the top
  // document is the browser's error page for it, or what came of that document before
  // its load broke off (a connection reset mid-page); kBlankPage (Failures.h) while a
  // step has led the top document to about:blank (a link to it, or the page's own
  // script) after it showed a page; empty otherwise.
  virtual std::string TopLoadError() { return {}; }
  // The same for the current frame (EnterFrame); empty at the top document.
  virtual std::string FrameLoadError() { return {}; }
  // What went wrong with what the current frame's document (else the top document)
  // fetched (FetchTroubleText); empty when nothing did.
  virtual std::string DocumentTrouble() { return {}; }
  // Back one history entry; false when there is none.
  virtual bool GoBack() = 0;
  // Replaces the current document's content.
  virtual void WriteDocument(const std::string& html) = 0;
  // The engine is about to click or submit: a navigation that follows counts as busy.
  virtual void ExpectNavigation() = 0;

  // ---- the body ----
  virtual std::string BodyInnerHtml() = 0;
  virtual std::string BodyOuterHtml() = 0;
  virtual std::string BodyText() = 0;

  // ---- tables (document.getElementsByTagName("table")) ----
  virtual int TableCount() = 0;
  virtual PageTable ReadTable(int index, unsigned parts) = 0;

  // ---- text cursor ----
  virtual bool HasTextCursor() = 0;
  virtual void ResetTextCursor() = 0;
  // Searches forward from the cursor's start (created at the body's start when there is
  // none), without case; true when found.
  virtual bool FindText(const std::string& text) = 0;
  // Moves the cursor's end to the next (forward) or previous TABLE start; the table's
  // index, -1 at the document's end.
  virtual int MoveTextCursor(bool forward) = 0;

  // ---- links and elements ----
  virtual std::vector<LinkInfo> Links() = 0;    // document.links
  virtual std::vector<LinkInfo> Anchors() = 0;  // the A elements
  virtual void ClickAnchor(int index) = 0;
  // outerHTML of the elements with the tag, in the document or in a kept element.
  virtual std::vector<std::string> ElementsByTag(const std::string& tag,
                                                 const std::string* scope) = 0;
  // Clicks element `index` of that list (empty event), or fires the event on it.
  virtual void ActOnElement(const std::string& tag, const std::string* scope, int index,
                            const std::string& event) = 0;
  // A handle on element `index` of that list.
  virtual std::string KeepElement(const std::string& tag, const std::string* scope, int index) = 0;
  virtual std::string KeptElementOuterHtml(const std::string& handle) = 0;
  // The descendants of element `index` of ElementsByTag(tag, nullptr).
  virtual std::vector<SubtreeNode> ElementSubtree(const std::string& tag, int index) = 0;

  // ---- forms (form -1: the document) ----
  virtual std::vector<FormInfo> Forms() = 0;
  virtual std::vector<FieldInfo> Fields(int form) = 0;
  virtual void SetOptionsSelected(int form, int field, const std::vector<int>& options,
                                  bool selected) = 0;
  virtual void AddOption(int form, int field, const std::string& value, const std::string& text,
                         bool selected) = 0;
  virtual void SetChecked(int form, int field, bool checked) = 0;
  virtual void ClickField(int form, int field) = 0;
  // Sets the value and returns it as read back.
  virtual std::string SetFieldValue(int form, int field, const std::string& value) = 0;
  virtual void FireFieldEvent(int form, int field, const std::string& event) = 0;
  // Real input: a click in the field, up to 100 characters cleared, the text typed.
  virtual void TypeIntoField(int form, int field, const std::string& text) = 0;
  // Sets the value of the form's first hidden input of that name, or adds one.
  virtual void SetHiddenInput(int form, const std::string& name, const std::string& value) = 0;
  // The input and button elements whose form owner is the form, in document order
  // (FormButtons.h), as the buttons they may be; ClickFormItem counts the same.
  virtual std::vector<FormButton> FormItems(int form) = 0;
  // Sets the form's action; nullopt removes the attribute.
  virtual void SetFormAction(int form, const std::optional<std::string>& action) = 0;
  virtual void SubmitForm(int form) = 0;
  virtual void ClickFormItem(int form, int item) = 0;
  // Form >= 0: the form's selects; -1: every select of the document.
  virtual std::vector<SelectInfo> Selects(int form) = 0;
  virtual void SelectOptionAt(int form, int select, int option) = 0;

  // ---- cookies and scripts ----
  // The cookies of the current document's address (HttpOnly ones too), first of each
  // name.
  virtual std::map<std::string, std::string> Cookies() = 0;
  // Deletes the profile's cookies of every host that ends with `domain` (ASCII case
  // ignored); 0, or -1 when one could not be deleted or the store not read.
  virtual int DeleteCookies(const std::string& domain) = 0;
  // "name=value; ..." of the browser's cookies for an address (for DownloadToPage).
  virtual std::string CookieHeader(const std::string& url) = 0;
  virtual void RunScript(const std::string& script) = 0;

  // ---- browser settings ----
  virtual void SetUserAgent(const std::string& userAgent) = 0;  // empty: the default
  virtual void SetScriptsDisabled(bool disabled) = 0;
  virtual void SetImagesAllowed(bool allowed) = 0;

  // ---- requests in flight ----
  virtual int PendingCount() = 0;
  virtual std::string PendingUrls() = 0;  // joined by CR LF

  // ---- snapshot ----
  virtual std::vector<SnapshotDocument> SnapshotDocuments() = 0;
  // A JPEG picture of the whole top page (its full scroll size, not only what the
  // window shows); empty when the page has no size.
  virtual std::string PageJpeg() = 0;
  // Why the browser was ended by its job (its memory ceiling); empty when it was not.
  virtual std::string EndReason() { return {}; }
};

}  // namespace helper
