#include "bench/TotalsFixture.h"

#include <memory>

#include "db/Constants.h"
#include "db/Numbers.h"
#include "db/Schema.h"
#include "db/StatRow.h"
#include "db/StatsData.h"
#include "platform/DataPaths.h"
#include "tests/support/TempDir.h"
#include "tools/EdfBuilder.h"

namespace benchdata {

namespace {

struct Fixture {
  testsupport::TempDir dir;
  std::string folder;
};

}  // namespace

FixedKeyProvider Keys() {
  return FixedKeyProvider(std::string(32, 'b'), std::string(zbconst::kDefaultDefinitionsKey));
}

const std::string& TotalsFolder() {
  static const std::unique_ptr<Fixture> fixture = [] {
    auto f = std::make_unique<Fixture>();
    f->folder = platform::FolderText(f->dir.path());
    const FixedKeyProvider keys = Keys();
    if (!CreateStatsDatabase(f->folder, keys).empty() ||
        !BuildDefinitions(ZEMBO_BENCH_DEFS, f->folder + "zembo.edf", keys.DefinitionsKey()).empty())
      return f;
    CStatsData db;
    if (!db.Open(f->folder, keys).empty()) return f;
    db.Execute("BEGIN IMMEDIATE");
    for (int i = 1; i <= kLogins; ++i) {
      const std::string main = FormatInt64(2 * i - 1);
      db.Execute("INSERT INTO account(accitem_id,account_id,system_id,aname,active,subVal,deleted)"
                 " VALUES (" + main + "," + main + ",301,'login " + main + "',1,'',0),(" +
                 FormatInt64(2 * i) + "," + main + ",302,'member',1,'',0)");
      for (int d = kFirstDay; d <= kLastDay; ++d) {
        CStatRow r(d);
        r.accitem_id = 2 * i;
        r.mtime = 1700000000 + d;
        r.rawHits = (i * 31 + d * 7) % 1000;
        r.unHits = r.rawHits / 2;
        r.salesNum = d % 5;
        r.impressions = 10 * r.rawHits;
        r.totalAmt = (d % 11 == 0 ? -1 : 1) * (i + d) * 100;
        r.Insert(db);
      }
    }
    db.Execute("COMMIT");
    return f;
  }();
  return fixture->folder;
}

}  // namespace benchdata
