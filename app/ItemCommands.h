#pragma once
// The account list's commands on its selected lines, without windows: "Add Custom
// Data", "Reset Statistics", "Delete Program", "Error Result", "Stop Download", the
// statistics copied to the clipboard as text (totals or daily rows; tab-separated, or
// comma-separated with quoting), duplicating accounts, and the selection commands.
//
// Database changes of one command are one "BEGIN IMMEDIATE" transaction: a failing
// step rolls everything back and the list stays as it was. Questions and refusals are
// message boxes of the MessageBox service; the frame's parts come through
// ItemCommandsHost. UI thread only, on the process's connection.
#include <cstdint>
#include <string>

#include "app/AccountList.h"
#include "settings/AccountProperties.h"

class ItemCommandsHost {
 public:
  virtual ~ItemCommandsHost() = default;
  // Puts text on the clipboard; false when that failed.
  virtual bool CopyTextToClipboard(const std::string& text) = 0;
  // Stops the running job of the account; false when none runs.
  virtual bool CancelJob(std::int64_t accountId) = 0;
  // The account's newest job log file; "" when there is none.
  virtual std::string JobLogFile(std::int64_t accountId) = 0;
  // Shows a file with the desktop's viewer.
  virtual void OpenFile(const std::string& path) = 0;
  // The account properties dialog; true for OK, customItemCount set to the number of
  // custom sub-items chosen.
  virtual bool EditAccountProperties(const AccountPropertiesRequest& request, int& customItemCount) = 0;
  // Selects a page of the bottom tabs.
  virtual void SelectBottomPage(int page) = 0;
};

// A field of the comma layout: every '"' doubled and the whole enclosed in '"'; the
// tab layout takes the text as it is.
std::string QuoteField(const std::string& text, bool quoting);

class ItemCommands {
 public:
  ItemCommands(AccountList& list, CStatsData& db, CStatInfoList& settings, ItemCommandsHost& host);

  // A new income account (program 100), or an expenses account (102) when the focused
  // line is an expenses line; its properties are shown with one custom item, and more
  // items are added as chosen. Cancel removes the new rows. True when added.
  bool AddCustomData();
  // Asks text 61251; refused (61206) while a selected account downloads. Every leaf of
  // the selection loses its statistics and its start day. True when reset.
  bool ResetStatistics();
  // Deletes the selected lines (main accounts, manual lines, sub-accounts of programs
  // with user-defined sub-accounts; any sub-account with Shift and Ctrl) with their
  // statistics after the question 61209. True when deleted.
  bool DeleteSelected(bool shift, bool ctrl);
  // Opens the focused account's job log file; false when there is none.
  bool OpenErrorLog();
  // Stops the running jobs of the selected lines' accounts; returns how many.
  int StopDownload();
  // The clipboard text of "Copy Selected Stats" (daily false) or "Copy Selected Daily
  // Stats" (daily true): comma layout with quoting when `comma`, else tab layout.
  std::string SelectedStatsText(bool daily, bool comma);
  bool CopySelectedStats(bool daily, bool comma);
  // Copies every selected account (a main line: all its items) or item, with their
  // statistics, named "Copy of " + name. True when copied.
  bool CopyAccounts();
  // Ctrl+Shift+S: within each group the account rows by download state, highest
  // first, in their present order among equal states. The selected rows stay selected.
  void SortByState();
  // Ctrl+Shift+E: the shown account rows whose download failed become the selection.
  void SelectFailed();
  // Ctrl+Shift+T: the shown account rows not selected become the selection.
  void InvertSelection();

 private:
  bool AnySelectedRunning();
  std::string TotalsText(char separator, bool quoting);
  std::string DailyText(char separator, bool quoting);
  void SelectRows(std::vector<int> flat);

  AccountList& list_;
  CStatsData& db_;
  CStatInfoList& settings_;
  ItemCommandsHost& host_;
};
