#pragma once
// CEngineIE: the helper's page engine. It implements the page operations of
// CEngineBase on a BrowserPage and keeps what a download program selects step by step:
// the current document (the page's current frame), form collection and form index,
// the table collection and current table, the text cursor, the current element and
// where SelectElement resumes. Every pattern is matched here, in C++ (download/
// Patterns); the page only lists and acts.
//
// Every page operation runs inside the guard of DispatchOpcode: a PageError logs
// "!ce <code>\r\n" (80004003 for something missing, 80004005 otherwise) and the line
// fails with -1 (-11 for a page call the page did not answer in time); so does any other
// exception of an operation. Once the page's renderer or the browser is gone, such a
// line, every wait and the next line start give kPageCrashed instead. A step that loads
// pages (0, 5, 6, 20, 21) whose top document did not load fails with its error.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helper/Capture.h"
#include "helper/EngineBase.h"
#include "helper/Page.h"

namespace helper {

// What every wait and the next line start give once the page's renderer or the
// browser is gone (the download window's code for a lost renderer).
inline constexpr int kPageCrashed = -49;

// The ambient download-control flags of the browser host.
inline constexpr int kDlImages = 0x10;
inline constexpr int kDlNoScripts = 0x80;
inline constexpr int kDlSilent = 0x40000000;
inline constexpr int kDlStartFlags = 0x40000700;  // images are not loaded at start

// `base` + `relative` as the browser host combines them: a relative text that is empty
// or starts with "0" gives the base; otherwise the resolved address (the relative
// text itself when it does not resolve).
std::string CombineUrl(const std::string& base, const std::string& relative);

// "http://", "https://" or "file://" at the start, without case.
bool IsAbsoluteUrl(std::string_view url);

// A date of ReadSelectOptions' "regex" readers: the pattern must match the text (else
// day 0); "\N" in the template stands for group N; then ParseDateText by the format.
// -1 when the date does not read.
int ParseDateByRegex(const std::string& format, const std::string& pattern,
                     const std::string& tmpl, const std::string& text);

class CEngineIE : public CEngineBase {
 public:
  CEngineIE(std::string& sessionText, BrowserPage& page, NetworkSettings& network);
  ~CEngineIE() override;

  // Ready for a job: the top document, empty row lists, range 0-0, then WaitReady(1, 0).
  int Attach();
  // -1: document modes do not exist in this browser.
  int GetDocumentMode() const { return -1; }
  // The proxy and timeouts of DownloadToPage's own requests.
  int downloadControlFlags() const { return dlFlags_; }
  const std::string& userAgent() const { return userAgent_; }

  int DispatchOpcode(CProgramLine& line, const std::string& argument, TraceRecord& record) override;

  int ReadStatistics(const std::string& argument, TraceRecord& record) override;
  int SelectFrame(const std::string& argument) override;
  int Wait(const std::string& argument) override;
  int SelectElement(const std::string& argument) override;
  int CaptureVariable(const std::string& argument) override;
  int MoveTextCursor(const std::string& argument) override;
  int FindText(const std::string& argument) override;
  int CollectLinks(const std::string& argument) override;
  int ReadSelectOptions(const std::string& argument) override;
  int ClickElement(const std::string& argument) override;
  int MatchPageHtml(const std::string& argument) override;
  int ClearSiteCookies(const std::string& argument) override;
  int ExtractByRegex(const std::string& argument) override;
  int MatchPageText(const std::string& argument) override;
  int AddHiddenInput(const std::string& argument) override;
  int FindTableRow(const std::string& argument, bool store) override;
  int FindTable(const std::string& argument) override;
  int SelectOption(const std::string& argument) override;
  int SubmitForm(const std::string& argument) override;
  int Navigate(const std::string& argument) override;
  std::string NavigationError() const override { return navigationError_; }
  int SetUserAgent(const std::string& argument) override;
  int SetSilent(const std::string& argument) override;
  int SetResponseCapture(const std::string& argument) override;
  int SetBlockedUrls(const std::string& argument) override;
  int FillFormFields(const std::string& argument) override;
  int SelectForm(const std::string& argument) override;
  int ClickLink(const std::string& argument) override;
  int DownloadToPage(const std::string& argument) override;
  int GoBack(const std::string& argument) override;
  int RunScript(const std::string& argument) override;
  int WaitReady(bool acceptInteractive, int seconds) override;
  int GetCookies(std::map<std::string, std::string>& cookies) override;
  void ResetSelection() override;
  std::string GetPendingRequests() override;
  std::string InvolvedFramesText() override;
  std::string DocumentLoadError() override;
  std::string DocumentTrouble() override { return page_.DocumentTrouble(); }
  int PumpAndCheckStop(std::chrono::milliseconds wait) override;
  // 0, or -1 when a cookie could not be deleted or the store not read.
  int DeleteCookies(const std::string& domain);

 private:
  // Logs "Timeout:\r\n" and the pending requests; returns code.
  int ReportTimeout(int code);
  void EnsureTableList();
  // The current form's index, or -1 when there is no form collection or the index
  // is outside it.
  int CurrentForm();
  int FireEventOn(const std::string& event, const std::function<void(const std::string&)>& fire);

  BrowserPage& page_;
  NetworkSettings& network_;
  int dlFlags_ = kDlStartFlags;
  std::string userAgent_;
  std::string navigationError_;

  bool formsHeld_ = false;
  int formIndex_ = -1;
  bool tablesHeld_ = false;
  int tableIndex_ = -1;
  std::optional<std::string> currentElement_;
  int nextCandidate_ = 0;
};

}  // namespace helper
