#pragma once
// What the main window provides to the job code: the account list's lines (the item
// model of the tree grid) and the reactions that belong to the window. The job code
// changes a line's state itself (CProgramItem::SetDownloadState) and then calls
// LineChanged; it never keeps a line pointer across a call into the view, because a
// reload may rebuild the lines.
#include <cstdint>
#include <string>
#include <vector>

#include "db/ProgramItems.h"
#include "db/StatRow.h"

// What the status bar shows about downloads.
struct JobStatus {
  int active = 0;   // main lines with an active, undeleted account of an undeleted program
  int due = 0;      // main lines that could start now (due score >= 0, login not checked)
  int running = 0;  // running jobs
  // The account names of the running jobs' first items, one per job in start order.
  std::vector<std::string> runningNames;
  // Why job rows cannot be written ("disk full: no space left in <folder>"), for as
  // long as it lasts; "" otherwise.
  std::string notice;
};

class JobView {
 public:
  virtual ~JobView() = default;

  // The main-account lines in the list's current order.
  virtual std::vector<CProgramItem*> AccountLines() = 0;
  // The line of an account item anywhere in the tree; null when there is none.
  virtual CProgramItem* FindLine(std::int64_t accitemId) = 0;
  // A line's download state or progress changed: repaint it.
  virtual void LineChanged(CProgramItem& line) = 0;
  // Reloads the account's lines from the database (rebuilt; refilled with figures when
  // `refill`). Lines of the account may be replaced.
  virtual void ReloadAccount(std::int64_t accountId, bool refill) = 0;
  // Sorts the list again by its current sort order.
  virtual void ResortAccountList() = 0;
  // New rows of the account item are in the database: reload its figures (setting 161
  // on) or mark the refresh command (off).
  virtual void RefreshAccountStats(std::int64_t accitemId) = 0;
  // A job ended: notifications for its new data (pop-up, sound, mail, URL).
  virtual void NotifyJobResult(CProgramItem& owner, const CStatRow& summary) = 0;
  // A payouts phase found new payouts: the new-payment pop-up for the line.
  virtual void NotifyNewPayment(CProgramItem& line, std::int64_t amount) = 0;
  // After every job start and end. When no job runs any more and the running display
  // was shown, the window hides it and starts the mobile synchronisation when due.
  virtual void ShowJobStatus(const JobStatus& status) = 0;
  // Closing was requested and the last job has finished: close the window now.
  virtual void CloseWindow() = 0;
  // "Open in Browser" with Shift held: the program's site in the desktop browser.
  virtual void OpenInBrowser(const std::string& url) = 0;
};
