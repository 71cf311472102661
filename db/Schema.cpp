/*
 * Creates the SQLite schema and brings older files up to date. A new file gets the version 1
 * tables and then goes through the same upgrade steps as an old one, so there is a single route to
 * the current schema. The upgrade loop reads the version from setting 1, looks up the step for it,
 * and runs the step and the version change in one transaction. Steps report failure by returning
 * false or throwing, and leave the rollback to the loop. Each step relies on the tables and
 * columns that the ones before it left behind.
 */
#include "db/Schema.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

#include "db/AccParams.h"
#include "db/KeyProvider.h"
#include "db/Numbers.h"
#include "db/SqlText.h"
#include "db/StatInfo.h"
#include "db/StatsData.h"

namespace {

using StepFn = bool (*)(CStatsData&);

// Stops at the first statement that fails. The statements before it stay applied until the
// caller's transaction is rolled back, so this belongs inside one.
bool Run(CStatsData& db, std::initializer_list<std::string_view> statements) {
  for (std::string_view sql : statements) {
    if (!db.Execute(sql)) return false;
  }
  return true;
}

// Today's local date as a day number (days since 1970-01-01).
std::int64_t LocalToday() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the corrections. Going through the calendar
  // date gives the local day: local 1970-01-02 gives 1 whatever the time zone, whereas dividing
  // the time by 86400 would give the UTC day.
  const std::chrono::year_month_day ymd{std::chrono::year(tm.tm_year + 1900),
                                        std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                        std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
  return std::chrono::sys_days(ymd).time_since_epoch().count();
}

// Every parameter value again, in the stored form (scrambled; secrets sealed).
bool Step1(CStatsData& db) {
  // The rows are held in memory because the table is emptied before they are written back.
  std::vector<CAccParamItem> rows;
  {
    // The inner block ends the SELECT's lifetime before the DELETE touches the same table.
    QStatement st(&db, "SELECT [account_id],[apname],[apvalue] FROM [accparam]");
    if (!st.IsPrepared()) return false;
    for (;;) {
      const int r = st.Step();
      if (r < 0) return false;
      if (r == 0) break;
      CAccParamItem item;
      std::string value;
      // The version 1 column is called account_id but holds an item id; step 3 matches it against
      // account.accitem_id.
      int c = st.GetInt64(0, item.accitem_id);
      c = st.GetText(c, item.apname);
      st.GetBlob(c, value);
      item.SetValue(value, db.secretKey());
      rows.push_back(std::move(item));
    }
  }
  if (!db.Execute("DELETE FROM [accparam] WHERE 1")) return false;
  QStatement ins(&db, "INSERT INTO [accparam]([account_id],[apname],[apvalue]) VALUES (?,?,?)");
  if (!ins.IsPrepared()) return false;
  for (const CAccParamItem& item : rows) {
    item.Bind(ins);
    if (ins.Step() < 0) return false;
  }
  return true;
}

// groupacc has no foreign keys, so the two triggers remove memberships when a group or an account
// row is deleted. Adding the same pair twice leaves one row, because the primary key replaces on
// conflict.
bool Step2(CStatsData& db) {
  return Run(db, {
      "CREATE TABLE [group] ([group_id] integer PRIMARY KEY, [gname] TEXT NOT NULL ON CONFLICT "
      "REPLACE DEFAULT \"\"); ",
      "CREATE TRIGGER fkd_group_id BEFORE DELETE ON [group] FOR EACH ROW BEGIN DELETE from "
      "groupacc WHERE group_id = OLD.group_id; END;",
      "CREATE TABLE [groupacc] ([group_id] integer,[accitem_id] integer, CONSTRAINT "
      "[sqlite_autoindex_groupacc_1] PRIMARY KEY ([group_id], [accitem_id]) ON CONFLICT REPLACE);",
      "CREATE TRIGGER fkd_accitem_id BEFORE DELETE ON [account] FOR EACH ROW BEGIN DELETE from "
      "groupacc WHERE accitem_id = OLD.accitem_id; END; "});
}

// ALTER TABLE in SQLite cannot add a foreign key to an existing column, so accparam is renamed,
// created anew, filled and the old table dropped, in that order. The copy goes by column position,
// which puts the old account_id into accitem_id. Parameters whose account row no longer exists are
// left out, since they would break the new reference.
bool Step3(CStatsData& db) {
  return Run(db, {
      "CREATE TABLE [payout] ([payout_id] integer PRIMARY KEY,[accitem_id] int,[pdate] int,"
      "[pamount] int,[pfee] int,[pstart] int,[pend] int,[pnotes] text,\n"
      "CONSTRAINT [fkpa] FOREIGN KEY([accitem_id]) REFERENCES [account]([accitem_id]) ON DELETE "
      "CASCADE ON UPDATE CASCADE);",
      "CREATE INDEX [pidx] ON [payout] ([accitem_id], [pdate]);",
      "ALTER TABLE accparam RENAME TO ap_tmp;",
      "CREATE TABLE [accparam] ([accitem_id] INT CONSTRAINT [fkaccount] REFERENCES "
      "[account]([accitem_id]) ON DELETE CASCADE,\n"
      "[apname] text,[apvalue] BLOB,CONSTRAINT [appk] PRIMARY KEY ([accitem_id], [apname]));",
      "INSERT or ignore into accparam select * from ap_tmp where exists (select * from account "
      "where account.accitem_id=ap_tmp.account_id)",
      "DROP TABLE ap_tmp",
      "ALTER TABLE stats ADD COLUMN impressions int;",
      "CREATE INDEX [gnidx] ON [group] ([gname]);"});
}

// One received payout per item with "##paid": amount "##paid" - "##payfee", fee
// "##payfee", dated today (pcurr, added by step 8, then takes its default -2).
bool Step4(CStatsData& db) {
  // Both columns must exist before the INSERT below is prepared, because it names them.
  if (!Run(db, {"ALTER TABLE payout ADD COLUMN type int;",
                "ALTER TABLE payout ADD COLUMN received int DEFAULT 1;"})) {
    return false;
  }
  std::vector<CAccParamItem> paid;
  std::vector<CAccParamItem> fees;
  if (!LoadAccParamRows(db, paid, "apname=" + SqlQuote("##paid")) ||
      !LoadAccParamRows(db, fees, "apname=" + SqlQuote("##payfee"))) {
    return false;
  }
  // Fees by item id, so that each paid row can find its own fee whatever order the rows were
  // loaded in.
  std::map<std::int64_t, std::int64_t> feeOf;
  for (const CAccParamItem& row : fees) {
    feeOf[row.accitem_id] = ParseInt64Prefix(ScrambleAccParam(row.apvalue));
  }
  // Taken once, so all the payouts get the same date even if midnight passes during the loop.
  const std::int64_t today = LocalToday();
  QStatement ins(&db,
                 "INSERT INTO [payout]([accitem_id],[pdate],[pamount],[pfee],[pstart],[pend],"
                 "[pnotes],[type],[received]) VALUES (?,?,?,?,?,?,?,?,?)");
  if (!ins.IsPrepared()) return false;
  for (const CAccParamItem& row : paid) {
    const std::int64_t amount = ParseInt64Prefix(ScrambleAccParam(row.apvalue));
    // An item without a fee row counts as fee 0. With "##paid" 500 and "##payfee" 20 the payout
    // gets pamount 480 and pfee 20; without the fee row it gets 500 and 0.
    const std::int64_t fee = feeOf.count(row.accitem_id) ? feeOf[row.accitem_id] : 0;
    // Each bind returns the position for the next one, so these calls must keep the order of the
    // column list above.
    int i = ins.BindId(0, row.accitem_id);
    i = ins.BindInt64(i, today);
    i = ins.BindInt64(i, amount - fee);
    i = ins.BindInt64(i, fee);
    i = ins.BindInt64(i, 0);
    i = ins.BindInt64(i, 0);
    i = ins.BindText(i, "");
    i = ins.BindInt64(i, 0);
    ins.BindInt64(i, 1);
    if (ins.Step() < 0) return false;
  }
  return true;
}

// Thins out stats by deleting rows whose counters are all zero, except those on an item's first
// and last date. If an item has empty rows on days 10, 11 and 12 and no others, only day 11 goes.
// impressions is also tested for NULL because step 3 added it without a default, so older rows
// hold NULL there. In the other counters a NULL makes the comparison fail and the row stays.
bool Step5(CStatsData& db) {
  return Run(db, {
      "DELETE FROM stats WHERE rawhits=0 AND unhits=0 AND (impressions=0 OR impressions IS NULL ) "
      "AND totalamt=0 AND salesnum=0 AND rebillnum=0 AND points=0 AND refundnum=0 AND cbacknum=0 "
      "AND stats_id NOT IN (SELECT stats_id FROM stats s INNER JOIN (SELECT accitem_id,max(sdate) "
      "sdate FROM stats GROUP BY accitem_id) m on (s.accitem_id=m.accitem_id and s.sdate=m.sdate)) "
      "AND stats_id NOT IN (SELECT stats_id FROM stats s INNER JOIN (SELECT accitem_id,min(sdate) "
      "sdate FROM stats GROUP BY accitem_id) m on (s.accitem_id=m.accitem_id and s.sdate=m.sdate))"});
}

// SQLite accepts a NOT NULL column in ADD COLUMN only with a default that is not NULL; existing
// memberships read as 0.
bool Step6(CStatsData& db) {
  return Run(db, {"ALTER TABLE groupacc ADD COLUMN children int not null default 0"});
}

bool Step7(CStatsData& db) {
  return Run(db, {"CREATE INDEX[account_id_idx] ON [account] ([account_id])",
                  "CREATE INDEX[system_id_idx] ON [account] ([system_id])"});
}

bool Step8(CStatsData& db) {
  return Run(db, {"ALTER TABLE payout ADD COLUMN pcurr int default -2"});
}

// Events go with their item when foreign keys are enforced. The brackets around desc are needed
// because it is an SQL keyword. The constraint name fkpa also appears in payout, which SQLite
// allows.
bool Step9(CStatsData& db) {
  return Run(db, {
      "CREATE TABLE [event] ([event_id] integer PRIMARY KEY,[type] int,[accitem_id] int,"
      "[dateFrom] int,[dateTo] int,[color] int,[title] text,[desc] text,\n"
      "CONSTRAINT [fkpa] FOREIGN KEY([accitem_id]) REFERENCES [account]([accitem_id]) ON DELETE "
      "CASCADE ON UPDATE CASCADE);"});
}

// Changes nothing but must return true, so that the loop still writes version 11. A null entry in
// the map would instead end the upgrade at version 10.
bool Step10(CStatsData&) { return true; }

// There is no backfill: existing rows read NULL here, not 0.
bool Step11(CStatsData& db) {
  return Run(db, {"ALTER TABLE stats ADD COLUMN mtime INTEGER  DEFAULT  NULL "});
}

bool Step12(CStatsData& db) {
  return Run(db, {"ALTER TABLE stats ADD COLUMN regNum INTEGER  DEFAULT  NULL "});
}

// IF NOT EXISTS lets the step pass on a file that already has these tables. AUTOINCREMENT keeps
// the id of a deleted job from being given out again. job.account_id refers to account.accitem_id,
// so it holds an item id despite its name.
bool Step13(CStatsData& db) {
  return Run(db, {
      "CREATE TABLE  IF NOT EXISTS [job] ([job_id] INTEGER  NOT  NULL PRIMARY KEY AUTOINCREMENT "
      "DEFAULT 0,[account_id] INTEGER  NOT  NULL  CONSTRAINT [fkjacc] REFERENCES "
      "[account]([accitem_id]) ON DELETE  CASCADE ,[startTime] INTEGER  NOT  NULL ,[endTime] "
      "INTEGER ,[cancelTime] INTEGER ,[pid] INTEGER ,[result] INTEGER  NOT  NULL ,[retry] INTEGER  "
      "NOT  NULL )",
      "CREATE TABLE  IF NOT EXISTS [jobstats] ([job_id] INTEGER  NOT  NULL  CONSTRAINT [fkjob] "
      "REFERENCES [job]([job_id]) ON DELETE  CASCADE ,[accitem_id] INTEGER  NOT  NULL ,[rawHits] "
      "INTEGER  NOT  NULL ,[unHits] INTEGER  NOT  NULL ,[salesNum] INTEGER  NOT  NULL ,[rebillNum] "
      "INTEGER  NOT  NULL ,[refundNum] INTEGER  NOT  NULL ,[cbackNum] INTEGER  NOT  NULL ,[points] "
      "INTEGER  NOT  NULL ,[totalAmt] INTEGER  NOT  NULL ,[impressions] INTEGER  NOT  NULL "
      ",[regNum] INTEGER  NOT  NULL )"});
}

// jobstats exists only from step 13 on, so this cannot run earlier. Existing rows in both tables
// read 0.
bool Step14(CStatsData& db) {
  return Run(db, {"ALTER TABLE [stats] ADD COLUMN turnover int not null default 0",
                  "ALTER TABLE [jobstats] ADD COLUMN turnover int not null default 0"});
}

// Unlike turnover, these columns stay NULL in existing rows, so readers must expect NULL.
bool Step15(CStatsData& db) {
  return Run(db, {"ALTER TABLE [stats] ADD COLUMN salesAmt INTEGER  DEFAULT  NULL ",
                  "ALTER TABLE [stats] ADD COLUMN rebillAmt INTEGER  DEFAULT  NULL ",
                  "ALTER TABLE [jobstats] ADD COLUMN salesAmt INTEGER  DEFAULT  NULL ",
                  "ALTER TABLE [jobstats] ADD COLUMN rebillAmt INTEGER  DEFAULT  NULL "});
}

// The upgrade map: version -> the step that brings it to version + 1 (null: nothing due).
const std::map<std::int64_t, StepFn>& UpgradeMap() {
  // The null entries make 16 and 17 known versions that need no work, while a version absent from
  // the map is refused. A step put in at 16 would not run by default until kCurrentDbVersion is
  // raised too, since the version must be below the target.
  static const std::map<std::int64_t, StepFn> map = {
      {1, Step1},   {2, Step2},   {3, Step3},   {4, Step4},   {5, Step5},   {6, Step6},
      {7, Step7},   {8, Step8},   {9, Step9},   {10, Step10}, {11, Step11}, {12, Step12},
      {13, Step13}, {14, Step14}, {15, Step15}, {16, nullptr}, {17, nullptr}};
  return map;
}

std::string InvalidVersionText(std::int64_t v) {
  return "invalid db version " + FormatInt64(v) + " / " + FormatInt64(kHighestKnownDbVersion);
}

// SQLite keeps only the message of the latest call, so this must be read before a rollback runs
// its own statement.
std::string LastError(CStatsData& db) {
  return db.handle() ? sqlite3_errmsg(db.handle()) : std::string();
}

// What the upgrade does with a version: nothing, a step, or refuse it.
enum class Due { Nothing, Step, Invalid };

// The map is consulted before the target, so an unknown version is refused however low the target
// is. With target 16, version 4 gives Step, 16 gives Nothing and 18 gives Invalid.
Due WhatIsDue(std::int64_t v, std::int64_t target) {
  if (v == 0) return Due::Nothing;
  auto it = UpgradeMap().find(v);
  if (it == UpgradeMap().end()) return Due::Invalid;
  return it->second && v < target ? Due::Step : Due::Nothing;
}

// Swallows a database exception from the rollback so that the caller can still return the reason
// for the first failure.
void RollbackQuietly(CStatsData& db) {
  try {
    db.RollbackIfActive();
  } catch (const QDatabaseException&) {
  }
}

}  // namespace

// A missing row and a failed read both give 0, which the upgrade takes as nothing to do.
std::int64_t GetDbVersion(CStatsData& db) {
  CStatInfoItem item;
  if (!item.LoadWhere(db, "statinfo_id=1")) return 0;
  return ParseInt64Prefix(item.sivalue);
}

bool SetDbVersion(CStatsData& db, std::int64_t version) {
  CStatInfoList list;
  list.Set(1, FormatInt64(version));
  // The false keeps SaveStatInfoList from issuing its own BEGIN, which SQLite rejects inside an
  // open transaction.
  return SaveStatInfoList(list, db, "statinfo_id=1", false);
}

// Moves one version per pass. From 14 to 16 it runs Step14 and commits 15, runs Step15 and commits
// 16, then finds nothing due on the third pass and returns "". If Step15 failed, the file would
// stay at 15.
std::string UpgradeSchema(CStatsData& db, std::int64_t target,
                          const std::function<void()>& hook) {
  try {
    for (;;) {
      // This first look is made without the write lock, so a file that is already current is
      // neither locked for writing nor reported to the hook.
      std::int64_t v = GetDbVersion(db);
      Due due = WhatIsDue(v, target);
      if (due == Due::Invalid) return InvalidVersionText(v);
      if (due == Due::Nothing) return {};

      if (hook) hook();
      // IMMEDIATE takes the write lock at once, so no other connection can change the version
      // between the second read and the commit.
      if (!db.Execute("BEGIN IMMEDIATE")) {
        std::string reason = "begin db version " + FormatInt64(v) + ": " + LastError(db);
        RollbackQuietly(db);
        return reason;
      }
      // Read again inside the lock: another process may have done this step already.
      v = GetDbVersion(db);
      due = WhatIsDue(v, target);
      // Another process may have finished the upgrade, which counts as success here. If it got
      // only part of the way, v now names the next step and the work goes on from there.
      if (due != Due::Step) {
        RollbackQuietly(db);
        return due == Due::Invalid ? InvalidVersionText(v) : std::string();
      }
      // at() finds an entry that is not null, because WhatIsDue has just returned Step for this
      // same v.
      if (!UpgradeMap().at(v)(db)) {
        std::string reason = "upgrade db version " + FormatInt64(v) + ": " + LastError(db);
        RollbackQuietly(db);
        return reason;
      }
      // Written in the step's own transaction, so an interruption leaves both the step and its
      // version number in the file, or neither.
      if (!SetDbVersion(db, v + 1)) {
        RollbackQuietly(db);
        return "#ssi";
      }
      if (!db.Execute("COMMIT")) {
        RollbackQuietly(db);
        return "cmt db version " + FormatInt64(v);
      }
    }
  } catch (const std::exception& e) {
    RollbackQuietly(db);
    return e.what();
  }
}

// ---- the creator ----

namespace {

// These tables must keep their version 1 shape, because the steps build on it. If impressions were
// added to stats here, for example, the ALTER TABLE in step 3 would fail on a duplicate column.
// The version is written last, inside the caller's transaction.
bool CreateBaseTables(CStatsData& db) {
  return Run(db, {
             "CREATE TABLE [account] ([accitem_id] INTEGER PRIMARY KEY, [account_id] INTEGER, "
             "[system_id] INTEGER, [aname] TEXT, [active] INTEGER, [uactivedate] INTEGER, "
             "[subVal] TEXT, [subName] TEXT, [deleted] INTEGER)",
             "CREATE TABLE [stats] ([stats_id] INTEGER PRIMARY KEY, [accitem_id] INTEGER, "
             "[sDate] INTEGER, [rawHits] INTEGER, [unHits] INTEGER, [salesNum] INTEGER, "
             "[rebillNum] INTEGER, [refundNum] INTEGER, [cbackNum] INTEGER, [points] INTEGER, "
             "[totalAmt] INTEGER)",
             // No upgrade step indexes [stats]; the per-item sums and the range statement
             // need it.
             "CREATE INDEX [stats_item_date_idx] ON [stats] ([accitem_id], [sDate])",
             "CREATE TABLE [statinfo] ([statinfo_id] INTEGER PRIMARY KEY, [sivalue] BLOB)",
             "CREATE TABLE [accparam] ([account_id] INTEGER, [apname] TEXT, [apvalue] BLOB, "
             "PRIMARY KEY([account_id], [apname]))"}) &&
         SetDbVersion(db, 1);
}

}  // namespace

std::string CreateSchemaFile(const std::string& path, const KeyProvider& keys, std::int64_t version, bool encrypted) {
  // Checked before anything is opened, so a bad version does not create a file.
  if (version < 1 || version > kCurrentDbVersion) return "no schema version " + FormatInt64(version);
  std::string reason;
  CStatsData db(DbErrorPolicy::Throw);
  try {
    db.SetKeys(keys);
    if (!db.QDatabase::Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) {
      reason = "cannot open " + path;
    } else if (encrypted && (db.databaseKey().empty() || !db.Key(db.databaseKey()))) {
      reason = "cannot set the key";
    } else if (!db.Execute("PRAGMA foreign_keys = ON") || !db.Execute("BEGIN IMMEDIATE") ||
               !CreateBaseTables(db) || !db.Execute("COMMIT")) {
      reason = "creating the base tables failed";
    } else {
      // Runs after the COMMIT above, since the upgrade begins its own transactions.
      reason = UpgradeSchema(db, version);
    }
  } catch (const std::exception& e) {
    reason = e.what();
  }
  // Reached after a caught exception too, so the connection is closed before the caller links or
  // removes the file.
  db.Close();
  return reason;
}

std::string CreateStatsDatabase(const std::string& folder, const KeyProvider& keys,
                                std::int64_t version, bool encrypted) {
  // The name is appended directly, so folder must end with a separator: "/data/" gives
  // "/data/stats.db".
  const std::string path = folder + "stats.db";
  const std::string fail = "Cannot create " + path + ": ";
  if (version < 1 || version > kCurrentDbVersion)
    return fail + "no schema version " + FormatInt64(version);
  // Gives an early, clear answer; the link below still decides if the file appears later.
  if (::access(path.c_str(), F_OK) == 0) return fail + "the file exists";

  // The temporary file sits in the same folder because a hard link cannot cross file systems.
  std::string temp = folder + "stats.db.XXXXXX";
  // mkstemp replaces the X's with a unique suffix and creates an empty file, which SQLite accepts
  // as a new database.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail + std::generic_category().message(errno);
  ::close(fd);

  // A failure does not return at once, because the temporary file and its journal still have to be
  // removed below.
  std::string reason = CreateSchemaFile(temp, keys, version, encrypted);
  // link() never replaces a stats.db that appeared meanwhile.
  if (reason.empty() && ::link(temp.c_str(), path.c_str()) != 0)
    reason = std::generic_category().message(errno);
  ::unlink(temp.c_str());
  ::unlink((temp + "-journal").c_str());
  // After a successful link both names led to the same file, so removing the temporary one left
  // stats.db in place.
  return reason.empty() ? std::string() : fail + reason;
}
