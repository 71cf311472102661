/*
 * Replaces the browser with plain data, so that engine code written against BrowserPage can run
 * without one. Reading calls answer from the document that the current index selects;
 * SelectTopFrame and EnterFrame move that index, so the same call can give different results
 * before and after them. Acting calls mostly just append one line of text to a shared action list,
 * which a test compares, and leave the document's data as it was. Error fields and callbacks let a
 * test make chosen calls fail or change the page in the middle of a run. A second type stands in
 * for the stop source and keeps waits short while recording their requested length.
 */
#pragma once
// A scripted page for the engine tests: documents with their tables, links, forms,
// fields, frames and element lists set by the test, and a record of what the engine
// did ("navigate POST url body", "submit 0", ...). Frames are documents of their own.
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "helper/EngineBase.h"
#include "helper/Page.h"

namespace helpertest {

using namespace helper;

// Forms() hands out only action, name and id; the three lists are reached by form index through
// Fields, FormItems and Selects.
struct FakeForm {
  std::string action;
  std::string name;
  std::string id;
  std::vector<FieldInfo> fields;
  std::vector<FormButton> items;
  std::vector<SelectInfo> selects;
};

// The parts are independent of each other: nothing is parsed from bodyInner, so a test that needs
// markup, text and tables to agree has to set each of them.
struct FakeDocument {
  std::string url = "http://site.test/dir/page.html";
  int status = 200;  // of the response
  std::string readyState = "complete";
  bool hasBody = true;
  std::string bodyInner;
  std::string bodyText;
  std::vector<PageTable> tables;
  std::vector<LinkInfo> links;
  std::vector<LinkInfo> anchors;
  std::vector<FrameElement> frames;
  // Holds indexes into FakePage::documents, in the order of frames. EnterFrame checks its index
  // against this list, not against frames, so both need the same length.
  std::vector<int> frameDocuments;  // document index of each frame element
  std::vector<FakeForm> forms;
  std::vector<FieldInfo> fields;      // Fields(-1)
  std::vector<SelectInfo> looseSelects;  // Selects(-1)
  // Lists inside a kept element have their own key, made of the tag, " in " and the handle, such
  // as "td in table#0".
  std::map<std::string, std::vector<std::string>> elements;  // tag -> outerHTML
  std::map<std::string, std::vector<std::vector<SubtreeNode>>> subtrees;  // tag -> per element
  std::map<std::string, std::string> cookies;
  // FindText: the text the cursor searches; MoveTextCursor: the table indexes after
  // each found text position, in order.
  std::string cursorText;
  // Keep the offsets ascending: MoveTextCursor takes the first entry that fits, not the nearest
  // one.
  std::vector<std::pair<std::size_t, int>> tablesAfter;  // text offset -> table index
};

class FakePage : public BrowserPage {
 public:
  // One default document exists from the start, because doc() and the calls that use
  // documents.front() need a non-empty list.
  FakePage() { documents.emplace_back(); }

  std::vector<FakeDocument> documents;
  // Index into documents of the one that calls work on; 0 is the top document.
  int current = 0;
  bool busy = false;
  bool crashed = false;  // the renderer or the browser is gone
  // With 3, two checks pass and the third sets crashed, which then stays set.
  int crashAtCheck = 0;  // > 0: the page goes at that check of Crashed()
  int pending = 0;
  std::string pendingUrls;
  // Affects ReadyState, BodyInnerHtml and TableCount, and through these BodyOuterHtml and
  // ReadTable. The other calls still answer.
  bool unanswered = false;   // the document's calls time out (its script keeps the renderer busy)
  std::string topLoadError;  // TopLoadError()
  std::string frameLoadError;  // FrameLoadError() while a frame's document is current
  std::string unansweredDocument;  // UnansweredDocument()
  std::string tableListError;  // TableCount() fails with it (PageError::Kind::Other)
  std::vector<std::string> actions;
  std::map<std::string, std::string> kept;  // handle -> outerHTML
  std::vector<std::string> hostCookies;     // cookie hosts of the profile
  // Called for a navigation (the test may swap the document).
  std::function<void(FakePage&, const NavigateRequest&)> onNavigate;

  // The reference points into the vector, so it must not be held while documents are added. The
  // index is not checked here.
  FakeDocument& doc() { return documents[static_cast<std::size_t>(current)]; }
  // Never returns, which is why callers use it as a bounds check with no return after it.
  static void Missing(const std::string& what) { throw PageError(PageError::Kind::Missing, what); }
  FakeForm& form(int i) {
    if (i < 0 || i >= static_cast<int>(doc().forms.size())) Missing("form");
    return doc().forms[static_cast<std::size_t>(i)];
  }
  // A negative form means the fields outside any chosen form, taken from the document itself; any
  // other index goes through form() and its check.
  const std::vector<FieldInfo>& fieldsOf(int form) { return form < 0 ? doc().fields : this->form(form).fields; }

  void SelectTopFrame() override { current = 0; }
  std::vector<FrameElement> FrameElements() override { return doc().frames; }
  // The index counts the frames of the current document, so a nested frame is reached by one call
  // per level. The way back up is SelectTopFrame.
  void EnterFrame(int index) override {
    if (index < 0 || index >= static_cast<int>(doc().frameDocuments.size())) Missing("frame");
    current = doc().frameDocuments[static_cast<std::size_t>(index)];
  }
  // The frames below the current document, each document's own frames after it.
  std::vector<std::pair<std::string, std::string>> FrameTexts() override {
    std::vector<std::pair<std::string, std::string>> out;
    // Held in a std::function so that it can call itself. If document 0 has the frames 1 and 3,
    // and 1 has the frame 2, the order is 1, 2, 3. The frame lists must not form a loop, or the
    // recursion would not end.
    std::function<void(int)> add = [&](int index) {
      for (int child : documents[static_cast<std::size_t>(index)].frameDocuments) {
        const FakeDocument& d = documents[static_cast<std::size_t>(child)];
        out.emplace_back(d.url, d.bodyText);
        add(child);
      }
    };
    add(current);
    return out;
  }
  std::string DocumentUrl() override { return doc().url; }
  int DocumentStatus() override { return doc().status; }
  // Gives the top document's address even while a frame is current, unlike DocumentUrl.
  std::string LocationUrl() override { return documents.front().url; }
  std::string ReadyState() override {
    if (unanswered) throw PageError(PageError::Kind::TimedOut, "the page did not answer within 2 seconds");
    return doc().readyState;
  }
  std::string TopLoadError() override { return topLoadError; }
  std::string FrameLoadError() override { return current == 0 ? std::string() : frameLoadError; }
  std::string UnansweredDocument() override { return unansweredDocument; }
  bool Busy() override { return busy; }
  bool Crashed() override {
    // The first test keeps the counter from going below 0, so the switch happens at one check
    // only.
    if (crashAtCheck > 0 && --crashAtCheck == 0) crashed = true;
    return crashed;
  }

  void Navigate(const NavigateRequest& r) override {
    std::string text = std::string("navigate ") + (r.post ? "POST " : "GET ") + r.url;
    if (!r.body.empty()) text += " " + r.body;
    for (const auto& [name, value] : r.headers) text += " [" + name + ": " + value + "]";
    actions.push_back(text);
    if (onNavigate) onNavigate(*this, r);
  }
  bool GoBack() override {
    actions.push_back("back");
    return true;
  }
  // Replaces the body markup only; text, tables and other lists keep their values.
  void WriteDocument(const std::string& html) override {
    actions.push_back("write");
    doc().bodyInner = html;
  }
  void ExpectNavigation() override {}

  // Runs ahead of the checks in BodyInnerHtml, so it can set unanswered or swap the markup for the
  // very read that called it. BodyOuterHtml triggers it too.
  std::function<void(FakePage&)> onBodyRead;  // runs before each read of the body's markup
  std::string BodyInnerHtml() override {
    if (onBodyRead) onBodyRead(*this);
    if (unanswered) throw PageError(PageError::Kind::TimedOut, "the page did not answer within 30 seconds");
    if (!doc().hasBody) Missing("body");
    return doc().bodyInner;
  }
  std::string BodyOuterHtml() override { return "<body>" + BodyInnerHtml() + "</body>"; }
  std::string BodyText() override {
    if (!doc().hasBody) Missing("body");
    return doc().bodyText;
  }

  int TableCount() override {
    if (unanswered) throw PageError(PageError::Kind::TimedOut, "the page did not answer within 30 seconds");
    if (!tableListError.empty()) throw PageError(PageError::Kind::Other, tableListError);
    return static_cast<int>(doc().tables.size());
  }
  PageTable ReadTable(int index, unsigned) override {
    // Calling TableCount here makes its errors apply to reads as well, and they come before the
    // missing-table and size errors.
    if (index < 0 || index >= TableCount()) Missing("table");
    if (!tooLarge.empty()) throw PageError(PageError::Kind::TooLarge, tooLarge);
    return doc().tables[static_cast<std::size_t>(index)];
  }
  std::string tooLarge;  // "mtr" or "mtb": every table is past the caps

  // Empty until the first FindText; from then on an offset into cursorText.
  std::optional<std::size_t> cursor;
  bool HasTextCursor() override { return cursor.has_value(); }
  void ResetTextCursor() override { cursor.reset(); }
  // Ignores case and leaves the cursor at the start of the match: "total" in "Name Total" gives 5.
  // The search begins at the cursor itself, so repeating it finds the same place. A failed search
  // keeps the cursor, but creates one at 0 if there was none.
  bool FindText(const std::string& text) override {
    if (!cursor) cursor = 0;
    std::string hay = doc().cursorText, needle = text;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : hay) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : needle) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = hay.find(needle, *cursor);
    if (at == std::string::npos) return false;
    cursor = at;
    return true;
  }
  // Needs a cursor from FindText. With the cursor at 5 and the entries (2, 0) and (9, 1), the
  // result is 1. The cursor itself does not move, and a backward move gives -1.
  int MoveTextCursor(bool forward) override {
    for (const auto& [offset, table] : doc().tablesAfter)
      if (forward && offset >= *cursor) return table;
    return -1;
  }

  std::vector<LinkInfo> Links() override { return doc().links; }
  std::vector<LinkInfo> Anchors() override { return doc().anchors; }
  void ClickAnchor(int index) override { actions.push_back("click anchor " + std::to_string(index)); }
  // A null scope means the whole document. A tag the test has not set gives an empty list, while a
  // scope that was not kept first is an error.
  std::vector<std::string> ElementsByTag(const std::string& tag, const std::string* scope) override {
    if (scope) {
      if (!kept.count(*scope)) throw PageError(PageError::Kind::Other, "stale");
      return doc().elements[tag + " in " + *scope];
    }
    return doc().elements[tag];
  }
  void ActOnElement(const std::string& tag, const std::string* scope, int index, const std::string& event) override {
    actions.push_back((event.empty() ? "click " : "fire " + event + " ") + tag + " " + std::to_string(index) +
                      (scope ? " in " + *scope : ""));
  }
  // The markup is copied, so later changes to the element lists do not reach it. The handle is
  // built from tag and index, such as "td#2"; keeping the same pair again replaces what it holds.
  // An index past the list throws std::out_of_range, not PageError.
  std::string KeepElement(const std::string& tag, const std::string* scope, int index) override {
    const std::vector<std::string> list = ElementsByTag(tag, scope);
    const std::string handle = tag + "#" + std::to_string(index);
    kept[handle] = list.at(static_cast<std::size_t>(index));
    return handle;
  }
  std::string KeptElementOuterHtml(const std::string& handle) override {
    if (!kept.count(handle)) throw PageError(PageError::Kind::Other, "stale");
    return kept[handle];
  }
  std::vector<SubtreeNode> ElementSubtree(const std::string& tag, int index) override {
    return doc().subtrees[tag].at(static_cast<std::size_t>(index));
  }

  std::vector<FormInfo> Forms() override {
    std::vector<FormInfo> out;
    for (const FakeForm& f : doc().forms) out.push_back({f.action, f.name, f.id});
    return out;
  }
  std::vector<FieldInfo> Fields(int form) override { return fieldsOf(form); }
  // Options 1 and 3 of field 2 in form 0 are recorded as "select 0/2 1 3 on". The field's data
  // does not change.
  void SetOptionsSelected(int form, int field, const std::vector<int>& options, bool selected) override {
    std::string text = "select " + std::to_string(form) + "/" + std::to_string(field);
    for (int o : options) text += " " + std::to_string(o);
    actions.push_back(text + (selected ? " on" : " off"));
  }
  void AddOption(int form, int field, const std::string& value, const std::string& text, bool selected) override {
    actions.push_back("add option " + std::to_string(form) + "/" + std::to_string(field) + " " + value + "=" + text +
                      (selected ? " on" : " off"));
  }
  void SetChecked(int form, int field, bool checked) override {
    actions.push_back("check " + std::to_string(form) + "/" + std::to_string(field) + (checked ? " on" : " off"));
  }
  void ClickField(int form, int field) override {
    actions.push_back("click field " + std::to_string(form) + "/" + std::to_string(field));
  }
  std::string readBackSuffix;  // a page that changes what it is given
  // The returned text is what the engine sees as read back; a non-empty suffix makes it differ
  // from the value given. Fields() still reports the old value.
  std::string SetFieldValue(int form, int field, const std::string& value) override {
    actions.push_back("set " + std::to_string(form) + "/" + std::to_string(field) + " " + value);
    return value + readBackSuffix;
  }
  void FireFieldEvent(int form, int field, const std::string& event) override {
    actions.push_back("fire " + event + " " + std::to_string(form) + "/" + std::to_string(field));
  }
  void TypeIntoField(int form, int field, const std::string& text) override {
    actions.push_back("type " + std::to_string(form) + "/" + std::to_string(field) + " " + text);
  }
  void SetHiddenInput(int form, const std::string& name, const std::string& value) override {
    // Called only for its bounds check, so a missing form throws before anything is recorded. The
    // parameter hides the method's name, hence this->.
    this->form(form);
    actions.push_back("hidden " + std::to_string(form) + " " + name + "=" + value);
  }
  std::vector<FormButton> FormItems(int form) override { return this->form(form).items; }
  // No value is recorded as "(removed)", which keeps it apart from an action set to an empty
  // string.
  void SetFormAction(int form, const std::optional<std::string>& action) override {
    actions.push_back("action " + std::to_string(form) + " " + (action ? *action : "(removed)"));
  }
  void SubmitForm(int form) override { actions.push_back("submit " + std::to_string(form)); }
  void ClickFormItem(int form, int item) override {
    actions.push_back("click item " + std::to_string(form) + "/" + std::to_string(item));
  }
  std::vector<SelectInfo> Selects(int form) override { return form < 0 ? doc().looseSelects : this->form(form).selects; }
  void SelectOptionAt(int form, int select, int option) override {
    actions.push_back("choose " + std::to_string(form) + "/" + std::to_string(select) + "/" + std::to_string(option));
  }

  std::map<std::string, std::string> Cookies() override { return doc().cookies; }
  // The record is the only effect: the cookies map keeps its entries and the result is 0.
  int DeleteCookies(const std::string& domain) override {
    actions.push_back("delete cookies " + domain);
    return 0;
  }
  std::string CookieHeader(const std::string&) override { return {}; }
  void RunScript(const std::string& script) override {
    // Any script containing "throw" fails, and leaves no entry in actions.
    if (script.find("throw") != std::string::npos) throw PageError(PageError::Kind::Other, "script error");
    actions.push_back("script " + script);
  }

  void SetUserAgent(const std::string& ua) override { actions.push_back("agent " + ua); }
  void SetScriptsDisabled(bool disabled) override { actions.push_back(disabled ? "no scripts" : "scripts"); }
  void SetImagesAllowed(bool allowed) override { actions.push_back(allowed ? "images" : "no images"); }

  int PendingCount() override { return pending; }
  std::string PendingUrls() override { return pendingUrls; }

  std::vector<SnapshotDocument> SnapshotDocuments() override {
    std::vector<SnapshotDocument> out;
    // Built from the top document whichever frame is current; frame documents are not added.
    out.push_back({{}, "<head></head><body>" + documents.front().bodyInner + "</body>"});
    return out;
  }
  std::string PageJpeg() override { return jpeg; }
  std::string EndReason() override { return endReason; }

  std::string jpeg;       // the picture PageJpeg gives
  std::string endReason;  // why the browser was ended
};

// A stop source that never waits long: tests run their waits on the clock only.
class TestStop : public StopSource {
 public:
  bool stop = false;
  int checks = 0;
  std::vector<long long> waits;  // the longest wait of each check, in ms
  std::function<void()> onCheck;
  // The callback runs before stop is read, so it can end the very check that called it. A wait
  // above zero sleeps for 1 ms whatever its length, which still lets real time pass for loops that
  // watch a clock; the full length is kept in waits.
  bool WaitForStop(int, std::chrono::milliseconds wait) override {
    ++checks;
    waits.push_back(wait.count());
    if (onCheck) onCheck();
    if (!stop && wait.count() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return stop;
  }
};

}  // namespace helpertest
