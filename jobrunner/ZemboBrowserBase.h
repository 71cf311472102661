#pragma once
// The browser command interface of the download window: the job runner drives the
// browser only through these 38 operations, one download-program step at a time, from
// its job thread. Abort may come from another thread while an operation waits;
// CloseBrowser is safe from any thread.
//
// Arguments are the UTF-8 text of the program step after placeholder expansion, with
// fields separated by character 4 and lists by character 3; each is taken by value.
// Result codes: 0 success; -1 failure (text = message); -4 stopped by Abort; -8 still
// loading at the load time-out (text: "still loading: ..." for a page that came, "no
// answer: ..." for an address that never answered); -10 not supported; -11 no page answer in time; -12
// nothing set yet; -13 the page asks for a real click (handled inside the browser,
// never returned); -48 a DevTools method failed; -49 the page's renderer is gone
// (text = URL of the main frame while a command waited, else empty).
#include <map>
#include <string>
#include <vector>

#include "download/BrowserRecords.h"

class ZemboBrowserBase {
 public:
  virtual ~ZemboBrowserBase() = default;

  virtual BrowserResult GetTable(TableMatrix& table, std::string argument) = 0;            // 1
  virtual BrowserResult GetText(std::string& text, std::string argument) = 0;              // 2
  virtual BrowserResult SelectFrame(std::string argument) = 0;                             // 3
  virtual BrowserResult Wait(std::string argument) = 0;                                    // 4
  virtual BrowserResult SelectElement(std::string argument) = 0;                           // 5
  virtual BrowserResult MoveTextCursor(std::string argument) = 0;                          // 6
  virtual BrowserResult FindText(std::string argument) = 0;                                // 7
  // Appends the reply's triples; the vector is not cleared first.
  virtual BrowserResult CollectLinks(std::string argument, std::vector<TextTriple>& links) = 0;  // 8
  virtual BrowserResult ReadSelectOptions(std::string argument) = 0;                       // 9
  virtual BrowserResult ClickElement(std::string argument) = 0;                            // 10
  virtual BrowserResult ClearSiteCookies(std::string argument) = 0;                        // 11
  virtual BrowserResult AddHiddenInput(std::string argument) = 0;                          // 12
  virtual BrowserResult NextTableRowStore(std::string argument) = 0;                       // 13
  virtual BrowserResult NextTableRow(std::string argument) = 0;                            // 14
  virtual BrowserResult FindTable(std::string argument) = 0;                               // 15
  // Appends the reply's triples; the vector is not cleared first.
  virtual BrowserResult SelectOption(std::string argument, std::vector<TextTriple>& options) = 0;  // 16
  virtual BrowserResult SubmitForm(std::string argument) = 0;                              // 17
  virtual BrowserResult Navigate(std::string argument) = 0;                                // 18
  virtual BrowserResult SetUserAgent(std::string argument) = 0;                            // 19
  virtual BrowserResult SetSilent(std::string argument) = 0;                               // 20
  virtual BrowserResult SetResponseCapture(std::string argument) = 0;                      // 21
  virtual BrowserResult UpdateUrlFilter(std::string argument) = 0;                         // 22
  virtual BrowserResult FillForm(std::string argument) = 0;                                // 23
  virtual BrowserResult SelectForm(std::string argument) = 0;                              // 24
  virtual BrowserResult ClickLink(std::string argument) = 0;                               // 25
  virtual BrowserResult DownloadToPage(std::string argument) = 0;                          // 26
  virtual BrowserResult GoBack(std::string argument) = 0;                                  // 27
  virtual BrowserResult RunScript(std::string argument) = 0;                               // 28
  // Waits while the page loads; timeoutSeconds 0 means 300.
  virtual BrowserResult WaitLoaded(int timeoutSeconds) = 0;                                // 29
  // All cookies of the browser, name -> value (a name on several sites keeps one value).
  virtual BrowserResult GetCookies(std::map<std::string, std::string>& cookies) = 0;       // 30
  virtual BrowserResult ResetSelection() = 0;                                              // 31
  // URLs of the requests still in flight, joined by CR LF.
  virtual std::string GetPendingRequestUrls() = 0;                                         // 32
  virtual std::string EmptyText() = 0;                                                     // 33
  virtual void Abort() = 0;                                                                // 34
  virtual void ShowTextInPage(std::string text) = 0;                                       // 35
  virtual void SavePageAsMht(std::string path) = 0;                                        // 36
  virtual void SetAuthCredentials(std::string user, std::string password) = 0;             // 37
  virtual void CloseBrowser() = 0;                                                         // 38

  // Why the job's own watch ended the browser (its memory ceiling); empty when it did not.
  virtual std::string EndReason() { return {}; }
  // "<error text> <address>" while the top document is the error page of a load that
  // failed (the site did not answer, a redirect loop, ...), kBlankPage (Failures.h) while
  // a step has led it to about:blank; empty otherwise.
  virtual std::string TopLoadError() { return {}; }
  // The address of the top document (without its fragment); empty when unknown.
  virtual std::string PageAddress() { return {}; }
  // One more value learned from an address (SecretMask::Learn), which the page snapshot
  // (SavePageAsMht) masks.
  virtual void LearnSecret(std::string) {}
  // The same for the frame OpSelectFrame chose; empty while the steps act on the top
  // document.
  virtual std::string FrameLoadError() { return {}; }
  // The load error of the document the steps act on: the top document's, else the
  // chosen frame's.
  std::string DocumentLoadError() {
    std::string error = TopLoadError();
    return error.empty() ? FrameLoadError() : error;
  }
  // What went wrong with what the document the steps act on (the chosen frame's, else
  // the top document) fetched (FetchTroubleText); empty when nothing did.
  virtual std::string DocumentTrouble() { return {}; }
};
