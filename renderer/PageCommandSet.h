#pragma once
// The page side of the download window's command channel: one object per job, called
// by the browser object with (code, argument, frame id) on the job thread.
//
// Run dispatches the command code, runs the command on the frame through a PageScope
// (PageScope.h) and answers the "result" text {"r":{"err":c[,"msg":t]}[,"d":data]}.
// Accepted codes: -3 snapshot, -2 GetTable, -1 GetText, 1 SelectFrame, 2 SelectForm,
// 3 FillForm, 4 AddHiddenInput, 5 SubmitForm, 6 ClickLink, 9 SelectOption,
// 19 ResetSelection, 21 ClickElement, 23 CollectLinks, 24 FindText, 25 MoveTextCursor,
// 31 SelectElement; any other code answers -1 "UCMD". A command's exception answers -1
// with its message ("v8c": the frame is unknown or has no script context).
//
// The element table (SelectElement, GetTable source 1) and the mark generation live as
// long as the object, across navigations; the walks, the text cursor and the current
// element live in the page.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/PageCommands.h"
#include "download/BrowserRecords.h"
#include "download/SecretMask.h"
#include "renderer/PageScope.h"

namespace renderer {

class ZemboBrowserCefRenderer final : public browser::PageCommands {
 public:
  // helperScript: the page-helper script (share/zembostats/page-helper.js); secrets:
  // texts a page snapshot shows as "***" in every form (SecretMask).
  explicit ZemboBrowserCefRenderer(std::string helperScript, std::vector<std::string> secrets = {});

  std::string Run(int code, const std::string& argument, const std::string& frameId,
                  browser::PageChannel& page) override;
  std::vector<std::string> Scripts() const override { return {HelperWhenMissing(helper_)}; }
  std::string WorldScript() const override { return helper_; }

  std::int32_t markGeneration() const { return mark_generation_; }
  const TableMatrix& elementTable() const { return table_; }

  // Operations of the browser command interface that no command code reaches: the
  // ones the browser process runs raise std::logic_error with an empty message;
  // ReadSelectOptions, NextTableRowStore, FindTable and WaitLoaded answer -10;
  // Abort, SetAuthCredentials and CloseBrowser do nothing.
  BrowserResult NotAvailable() const;  // throws std::logic_error("")
  BrowserResult ReadSelectOptions(const std::string&) const { return {-10, {}}; }
  BrowserResult NextTableRowStore(const std::string&) const { return {-10, {}}; }
  BrowserResult FindTable(const std::string&) const { return {-10, {}}; }
  BrowserResult WaitLoaded(int) const { return {-10, {}}; }
  // Looks up the current "table" mark of the frame and answers -1 in every case.
  BrowserResult NextTableRow(const std::string& argument, const std::string& frameId, browser::PageChannel& page);
  void Abort() {}
  void SetAuthCredentials(const std::string&, const std::string&) {}
  void CloseBrowser() {}

 private:
  BrowserResult Dispatch(int code, const std::string& argument, const std::string& frameId,
                         browser::PageChannel& page);

  // Text and frames (TextAndFrames.cpp). GetText's first field is the kind: 0 to 3 the
  // body's outer or inner markup, its text, the current element's markup; 4 the text of
  // the frames below the frame (FramesText); 10 a script's value.
  BrowserResult GetText(std::string& text, std::string argument, const std::string& frameId,
                        browser::PageChannel& page);
  BrowserResult ReadText(PageScope& scope, std::string& text, int kind, std::string rest);
  BrowserResult Snapshot(browser::PageChannel& page);
  BrowserResult SelectFrame(const std::string& argument, browser::PageChannel& page);

  // Tables and text search (Tables.cpp).
  // The table as its cells with their spans; "d" of code -2 is its JSON.
  BrowserResult GetTable(SpanTable& table, const std::string& argument, const std::string& frameId,
                         browser::PageChannel& page);
  BrowserResult FindText(const std::string& argument, const std::string& frameId, browser::PageChannel& page);
  BrowserResult MoveTextCursor(const std::string& argument, const std::string& frameId, browser::PageChannel& page);
  BrowserResult SelectElement(const std::string& argument, const std::string& frameId, browser::PageChannel& page);

  // Forms (Forms.cpp).
  BrowserResult SelectForm(const std::string& argument, const std::string& frameId, browser::PageChannel& page);
  BrowserResult AddHiddenInput(std::string argument, const std::string& frameId, browser::PageChannel& page);
  BrowserResult SubmitForm(std::string argument, const std::string& frameId, browser::PageChannel& page);
  BrowserResult SelectOption(std::string argument, const std::string& frameId, browser::PageChannel& page);
  BrowserResult FillForm(std::string argument, const std::string& frameId, browser::PageChannel& page);

  // Links and clicks (Links.cpp).
  BrowserResult CollectLinks(std::string argument, const std::string& frameId, browser::PageChannel& page);
  BrowserResult ClickElement(std::string argument, const std::string& frameId, browser::PageChannel& page);
  BrowserResult ClickLink(std::string argument, const std::string& frameId, browser::PageChannel& page);

  BrowserResult ResetSelection();
  // No items: -1 ""; else "d" := the flat list, 0.
  BrowserResult ReplyTextTriples(const std::vector<TextTriple>& items);
  std::int32_t Generation(int ahead = 0) const;

  TableMatrix table_;
  std::int32_t mark_generation_ = 0;
  std::optional<nlohmann::json> reply_data_;
  std::string helper_;
  SecretMask mask_;
};

// Fires event `name` ("on" + type) at the element (`target`, or candidate `index` of
// the peeked object `target`), clicking it afterwards when `click`: 0; -1 "evt name"
// for a name not starting with "on"; -1 "evx:" + the script error when the event
// cannot be made. The event text is program code, evaluated as the program wrote it.
BrowserResult DispatchDomEvent(PageScope& scope, const PageObject& target, int index, const std::string& name,
                               bool click);

// The point a real mouse click hits the element, in top-level viewport coordinates, as
// {"x":..,"y":..} (truncated): scrolled into view, the centre of its first content
// quad, plus the content-box origin of each owner iframe that runs out of process.
// "{}" when there is no element or it has no box.
std::string ElementCenterJson(PageScope& scope, const PageObject& element);

}  // namespace renderer
