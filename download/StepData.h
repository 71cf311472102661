#pragma once
// The data of one program run that the download language reads and changes: the date
// range, loop texts, the entries (account items downloaded together, each with its
// collected statistics rows), the current entry, the current table and row cursor, and
// the collected payout rows. The job runner's step context holds one and adds what only
// it uses (trace, browser, database).
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "db/Accounts.h"
#include "db/Payouts.h"
#include "db/StatRow.h"
#include "download/BrowserRecords.h"
#include "download/Dialect.h"

// One account item of a run: a copy of its account row (accitem_id negative for a
// sub-account found in this run and not saved yet), what the language reads of its
// program item, and its rows. `item` is the job runner's program item, carried along
// unread.
struct StepEntry {
  CAccountItem account;
  int currency = -2;    // the program item's currency index
  int subaccType = 0;   // the program's sub-account type (0 none, 1 listed, 2 user-defined)
  const void* item = nullptr;
  std::vector<CStatRow> collected;  // kept in ascending date order
  std::vector<CStatRow> stored;
  CStatRow totals;
};

struct StepData {
  StepData() = default;
  // `current` points into `entries` (or at an entry the caller keeps), so no copies.
  StepData(const StepData&) = delete;
  StepData& operator=(const StepData&) = delete;

  std::array<std::string, 3> loop;  // the variables i, j, k
  std::vector<TextTriple> found;    // entries offered by the site (opcodes 9 and 23)
  int startDay = 0;
  int dfrom = 0;
  int dto = 0;
  // A deque, so that appending a sub-account entry keeps `current` and other
  // references valid.
  std::deque<StepEntry> entries;
  StepEntry* current = nullptr;  // none in the login and sub-account list runs, line 400
  TableMatrix table;             // chosen by OpFindTable
  int rowCursor = 0;
  int lpDate = 0;
  // Collected payout rows: the steps fill pdate, pamount, pfee, pstart, pend, pcurr;
  // the job runner sets the account item, type and received flag when it saves them.
  std::vector<CPayoutItem> payouts;
  // The cell or page text of the last step that failed on one (as read, unmasked), for
  // the failure's description; for a table cell, where it stands (FailureInfo::cell).
  std::string involvedText;
  std::string involvedCell;
};

// Stores a built statistics row: account item id 0 into the current entry's collected
// rows, any other id into those of the first entry with that id; sorted insert without
// conversion (InsertStatRowSorted). An id no entry has: by the dialect (download window
// -1 "*MS1"). Id 0 without a current entry: -1, empty text.
BrowserResult AddStatRow(StepData& step, const CStatRow& row, const Dialect& dialect);
