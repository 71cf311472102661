#include "app/StartupOrder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "app/Reactor.h"
#include "db/DayNumber.h"
#include "db/KeyProvider.h"
#include "db/ProgramItems.h"
#include "db/StatInfo.h"
#include "db/StatsData.h"

std::vector<std::int64_t> LoadAccountsByIncome(CStatsData& db) {
  CStatInfoList settings;
  settings.LoadWhere(db, "1");
  const int today = GetTodayDay(GetSettingInt(settings, 108, -8));
  const int mainCurrency = GetSettingInt(settings, 106, 0);
  const int hitPercent = GetSettingInt(settings, 104, 85);

  std::vector<CItemDesc> list;
  LoadProgramItems(db, list, false);

  struct Entry {
    std::int64_t accountId;
    std::int64_t amount;
  };
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const CItemDesc& e = list[i];
    if (!e.IsMainAccount() || !e.IsTopLevelProgram() || e.IsManualProgram() ||
        e.program.deleted != 0 || e.account.deleted != 0)
      continue;
    std::vector<CStatRow> rows;
    LoadSubAccountStats(db, rows, list, i, today - 31, today, hitPercent, true);
    CStatRow total(today);
    if (!rows.empty()) {
      // Amounts of every currency compare only in one currency.
      total.Add(rows.front(), kAllCounters, false, mainCurrency, e.program.currency);
    }
    // A loss ranks like an income of the same size.
    const std::int64_t amount = total.totalAmt == INT64_MIN ? INT64_MAX
                                : total.totalAmt < 0        ? -total.totalAmt
                                                            : total.totalAmt;
    entries.push_back({e.account.account_id, amount});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.amount > b.amount; });
  std::vector<std::int64_t> ids;
  for (const Entry& entry : entries) ids.push_back(entry.accountId);
  return ids;
}

StartupLoader::StartupLoader(Reactor& reactor, std::string folder, const KeyProvider& keys,
                             Deliver deliver)
    : thread_([&reactor, folder = std::move(folder),
               keys = FixedKeyProvider(keys.DatabaseKey(), keys.DefinitionsKey()),
               deliver = std::move(deliver)]() mutable {
        std::vector<std::int64_t> ids;
        {
          CStatsData db;
          if (db.Open(folder, keys).empty()) ids = LoadAccountsByIncome(db);
          db.Close();
        }
        reactor.CallAfter([deliver = std::move(deliver), ids = std::move(ids)]() mutable {
          deliver(std::move(ids));
        });
      }) {}

StartupLoader::~StartupLoader() {
  if (thread_.joinable()) thread_.join();
}
