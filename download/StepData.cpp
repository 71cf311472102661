/*
 * Routes a finished statistics row to the collected list of one entry and inserts it there in date
 * order; the list is settled first, so a row that finds no entry leaves the step unchanged.
 */
#include "download/StepData.h"

BrowserResult AddStatRow(StepData& step, const CStatRow& row, const Dialect& dialect) {
  std::vector<CStatRow>* target = nullptr;
  if (row.accitem_id == 0) {
    if (!step.current) return {-1, {}};
    target = &step.current->collected;
  } else {
    for (StepEntry& entry : step.entries) {
      if (entry.account.accitem_id == row.accitem_id) {
        target = &entry.collected;
        break;
      }
    }
    if (!target)
      return dialect.unknownAccount == UnknownAccount::MissingEntry ? BrowserResult{-1, "*MS1"}
                                                                    : BrowserResult{-52, {}};
  }
  InsertStatRowSorted(*target, row, -2, -2, kAllCounters);
  return {};
}
