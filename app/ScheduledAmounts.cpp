/*
 * Stores the automatic payments due for each account that has the parameter, and reports the
 * accounts where they brought something. ApplyAllScheduledAmounts takes the whole account list
 * first and then handles one account at a time. The rows of an account add to one shared total,
 * which decides whether the host is called at all.
 */
#include "app/ScheduledAmounts.h"

#include "app/ProgramEvents.h"
#include "db/Accounts.h"
#include "db/Payouts.h"
#include "db/SqlText.h"
#include "db/StatsData.h"

bool IsNotifiableTotal(const CStatRow& total) {
  return total.salesNum != 0 || total.rebillNum != 0 || total.totalAmt != 0;
}

std::vector<std::int64_t> LoadScheduledAmountAccounts(CStatsData& db) {
  std::vector<std::int64_t> ids;
  QStatement st(&db,
                "SELECT  DISTINCT account_id FROM account WHERE accitem_id IN(SELECT accitem_id "
                "FROM accparam WHERE apname='##caenable')");
  // A statement that does not prepare gives an empty list, so nothing is applied.
  while (st.IsPrepared() && st.Step() == 1) {
    std::int64_t id = 0;
    st.GetInt64(0, id);
    ids.push_back(id);
  }
  return ids;
}

bool ApplyScheduledAmounts(CStatsData& db, int today, std::int64_t accountId,
                           ScheduledAmountsHost& host) {
  std::vector<CAccountItem> rows;
  LoadAccountRows(db, rows, MakeIdCondition("account_id", accountId));
  CStatRow total;
  for (const CAccountItem& row : rows) AddScheduledAmountRows(db, total, row.accitem_id, today);
  if (!IsNotifiableTotal(total)) return false;
  host.AccountRowsAdded(accountId);
  // Looked up after AccountRowsAdded, so the pointer is to the line as the reload left it.
  CProgramItem* line = host.FindAccountLine(accountId);
  if (!line) return false;
  const std::int64_t lineAccount = line->info.account.account_id;
  host.NotifyJobResult(*line, total);
  ProgramEvents().OnAccountDownloaded(lineAccount, kStateDoneWithData);
  return true;
}

int ApplyAllScheduledAmounts(CStatsData& db, int today, ScheduledAmountsHost& host) {
  int notified = 0;
  for (std::int64_t id : LoadScheduledAmountAccounts(db))
    if (ApplyScheduledAmounts(db, today, id, host)) ++notified;
  return notified;
}
