#pragma once
// Automatic payments of manual accounts ("##caenable" and its parameters) as the main
// window applies them: at start-up and at every day boundary. The payments due since an
// account item's last statistics day are stored (db AddScheduledAmountRows, which adds
// to the total only what it stored), and a login whose rows brought something worth
// telling is reported like a download with new data: its figures are reloaded, the
// notifications run for its line, and program event 101 goes out. A login whose rows
// could not be stored reports nothing; a login without a line gets its rows but no
// notification and no event.
#include <cstdint>
#include <vector>

#include "db/ProgramItems.h"
#include "db/StatRow.h"

class CStatsData;

class ScheduledAmountsHost {
 public:
  virtual ~ScheduledAmountsHost() = default;
  // Rows were stored for the login: reload its figures.
  virtual void AccountRowsAdded(std::int64_t accountId) = 0;
  // The account list's main line of the login; null when there is none.
  virtual CProgramItem* FindAccountLine(std::int64_t accountId) = 0;
  // The notifications of new data for the line (sound, pop-up, address, e-mail).
  virtual void NotifyJobResult(CProgramItem& line, const CStatRow& total) = 0;
};

// Something to tell: sales, rebills or the total amount is not 0.
bool IsNotifiableTotal(const CStatRow& total);

// The logins with an automatic-payment parameter, in the order the database returns.
std::vector<std::int64_t> LoadScheduledAmountAccounts(CStatsData& db);

// One login's payments up to `today`; returns whether it notified.
bool ApplyScheduledAmounts(CStatsData& db, int today, std::int64_t accountId,
                           ScheduledAmountsHost& host);
// Every login of LoadScheduledAmountAccounts; returns how many notified.
int ApplyAllScheduledAmounts(CStatsData& db, int today, ScheduledAmountsHost& host);
