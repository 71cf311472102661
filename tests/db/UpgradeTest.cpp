// The schema creator and the upgrade: every version reaches the current schema, each
// step is all-or-nothing, the version is read inside the lock, and the data steps do
// what they promise.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>

#include "db/AccParams.h"
#include "db/StatInfo.h"
#include "tests/db/OpenSupport.h"

using testsupport::DataFolder;
using testsupport::FakeUi;

namespace {

// Builds an SQLite blob literal, two hex digits per byte, so that scrambled values can stand in
// SQL text even when they hold quotes, zero bytes or invalid UTF-8. The bytes 01 41 give X'0141'.
std::string HexLiteral(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "X'";
  // The loop variable must be unsigned: with a signed char, a byte such as 0xC3 would be negative
  // and the shift would index before kDigits. Here it gives 12 and 3, so "C3".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out + "'";
}

// Today's date in the local time zone as a count of days since 1970-01-01, the form in which step
// 4 is expected to store pdate.
std::int64_t LocalToday() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the two corrections. sys_days then only
  // counts calendar days, with no zone shift: a local date of 2 January 1970 gives 1.
  return std::chrono::sys_days(std::chrono::year_month_day(
                                   std::chrono::year(tm.tm_year + 1900),
                                   std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                   std::chrono::day(static_cast<unsigned>(tm.tm_mday))))
      .time_since_epoch()
      .count();
}

// Every schema object as text: columns, indexes with their columns, foreign keys and
// triggers, table by table.
std::vector<std::string> SchemaDump(const DataFolder& data) {
  std::vector<std::string> dump;
  // Sorting by name makes two dumps comparable whatever order the tables were created in, which
  // differs between an upgraded file and a new one.
  for (const std::string& table : data.RawQuery(
           "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name")) {
    const std::string t = "'" + table + "'";
    // The row starts with cid, so a column in another position counts as a difference. ifnull is
    // needed because || with a NULL makes the whole text NULL.
    for (const std::string& row : data.RawQuery(
             "SELECT cid||' '||name||' '||type||' '||\"notnull\"||' '||ifnull(dflt_value,'-')||' '||pk "
             "FROM pragma_table_info(" + t + ")"))
      dump.push_back(table + " column " + row);
    // group_concat folds an index's columns into one line. The origin column separates CREATE
    // INDEX from the indexes SQLite makes itself for UNIQUE and PRIMARY KEY constraints.
    for (const std::string& row : data.RawQuery(
             "SELECT l.name||' '||l.\"unique\"||' '||l.origin||' '||group_concat(i.name) FROM "
             "pragma_index_list(" + t + ") l, pragma_index_info(l.name) i GROUP BY l.name ORDER BY l.name"))
      dump.push_back(table + " index " + row);
    // "to" is NULL when a foreign key names no parent column, so it needs the same ifnull guard as
    // the column defaults.
    for (const std::string& row : data.RawQuery(
             "SELECT \"table\"||' '||ifnull(\"from\",'-')||' '||ifnull(\"to\",'-')||' '||on_update||' '||"
             "on_delete FROM pragma_foreign_key_list(" + t + ")"))
      dump.push_back(table + " fk " + row);
  }
  // Triggers are compared by their full SQL text, so even a difference in spacing between the
  // creator and an upgrade step fails the test.
  for (const std::string& row : data.RawQuery(
           "SELECT name||' '||tbl_name||' '||sql FROM sqlite_master WHERE type='trigger' ORDER BY name"))
    dump.push_back("trigger " + row);
  return dump;
}

// Column names in table order. An unknown table gives an empty list rather than an error, so a
// missing table shows up as a failed comparison.
std::vector<std::string> Columns(const DataFolder& data, const std::string& table) {
  return data.RawQuery("SELECT name FROM pragma_table_info('" + table + "')");
}

// Reads the version from the file without CStatsData. The row must exist and begin with a number,
// since std::stoll throws on text such as 'abc'.
std::int64_t Version(const DataFolder& data) {
  return std::stoll(data.RawQuery("SELECT sivalue FROM statinfo WHERE statinfo_id=1")[0]);
}

// The parameter is the schema version the old file starts from.
class EveryVersion : public ::testing::TestWithParam<int> {};

TEST_P(EveryVersion, ReachesTheCurrentSchemaAndASecondOpenIsANoOp) {
  DataFolder current;
  current.Make();
  DataFolder old;
  old.Make(GetParam());

  FakeUi ui;
  CStatsData db(DbErrorPolicy::Report, &ui);
  ASSERT_EQ(db.Open(old.folder(), old.keys()), "");
  EXPECT_EQ(GetDbVersion(db), kCurrentDbVersion);
  db.Close();
  EXPECT_EQ(SchemaDump(old), SchemaDump(current));
  // A successful upgrade neither asks nor tells the user anything.
  EXPECT_EQ(ui.calls(), 0u);

  // Nothing is committed by the second open.
  sqlite3* observer = old.RawOpen();
  auto dataVersion = [&] {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(observer, "PRAGMA data_version", -1, &st, nullptr);
    sqlite3_step(st);
    const auto v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return v;
  };
  const auto before = dataVersion();
  ASSERT_EQ(db.Open(old.folder(), old.keys()), "");
  db.Close();
  EXPECT_EQ(dataVersion(), before);
  sqlite3_close(observer);
}

// Range excludes its end, so this runs versions 1 to 16. The last is already current and covers an
// open with no step to do.
INSTANTIATE_TEST_SUITE_P(Versions, EveryVersion, ::testing::Range(1, 17));

TEST(Upgrade, Version1ReachesTheCurrentOneInFifteenCommits) {
  DataFolder data;
  data.Make(1);
  CStatsData db;
  int hooks = 0;
  int commits = 0;
  // The connection exists only once Open is under way, so the first call of the upgrade hook is
  // where the commit counter can be installed, ahead of the first step's commit.
  db.SetUpgradeHook([&] {
    if (hooks++ == 0) {
      // The comma expression counts the commit and returns 0. A non-zero result would make SQLite
      // turn the commit into a rollback.
      sqlite3_commit_hook(
          db.handle(), [](void* n) { return ++*static_cast<int*>(n), 0; }, &commits);
    }
  });
  ASSERT_EQ(db.Open(data.folder(), data.keys()), "");
  EXPECT_EQ(hooks, 15);
  // One commit per step: a step that stored its version number apart from its changes would push
  // this above 15.
  EXPECT_EQ(commits, 15);
}

TEST(Upgrade, Version17OpensUnchangedAndAFileWithoutVersionIsUsedAsItIs) {
  // Three versions no step applies to: one above the current 16, no row at all, and text that is
  // not a number.
  for (const char* update : {"UPDATE statinfo SET sivalue='17' WHERE statinfo_id=1",
                             "DELETE FROM statinfo WHERE statinfo_id=1",
                             "UPDATE statinfo SET sivalue='abc' WHERE statinfo_id=1"}) {
    DataFolder data;
    // The tables are of version 3 whatever statinfo says, so a step run by mistake would change
    // the dump.
    data.Make(3);
    data.RawExec(update);
    const auto before = SchemaDump(data);
    CStatsData db;
    int hooks = 0;
    db.SetUpgradeHook([&] { ++hooks; });
    ASSERT_EQ(db.Open(data.folder(), data.keys()), "") << update;
    EXPECT_EQ(hooks, 0) << update;
    db.Close();
    EXPECT_EQ(SchemaDump(data), before) << update;
  }
}

TEST(Upgrade, AFailingStepRollsBackAndKeepsEveryParameter) {
  DataFolder data;
  data.Make(3);
  // An accparam with a fourth column: step 3's "select *" copy fails.
  data.RawExec(
      "INSERT INTO account(accitem_id,account_id) VALUES (1,1),(2,2);"
      "ALTER TABLE accparam ADD COLUMN extra TEXT;"
      "INSERT INTO accparam(account_id,apname,apvalue) VALUES (1,'login','a'),(1,'pass','b'),(2,'login','c')");
  // Taken after the ALTER, so the extra column is part of what the rollback must bring back.
  const auto schema = SchemaDump(data);

  FakeUi ui;
  CStatsData db(DbErrorPolicy::Report, &ui);
  const std::string error = db.Open(data.folder(), data.keys());
  EXPECT_TRUE(error.starts_with("Invalid stats.dbupgrade db version 3: ")) << error;
  // SQLite's own message has to reach the caller behind the prefix that names the version.
  EXPECT_NE(error.find("3 columns but 4 values"), std::string::npos) << error;
  EXPECT_FALSE(db.IsOpen());
  EXPECT_TRUE(ui.questions.empty());  // the returned error is the one message, shown by the caller

  // The version must still be 3, so the next open starts again at the step that failed.
  EXPECT_EQ(Version(data), 3);
  EXPECT_EQ(SchemaDump(data), schema);
  EXPECT_EQ(data.RawQuery("SELECT count(*) FROM sqlite_master WHERE name='ap_tmp'")[0], "0");
  // The fields are joined without separators: account 1, 'login', 'a' reads "1logina".
  EXPECT_EQ(data.RawQuery("SELECT group_concat(account_id||apname||apvalue) FROM accparam"),
            std::vector<std::string>{"1logina,1passb,2loginc"});
  // Nothing stays locked.
  sqlite3* other = data.RawOpen();
  // BEGIN IMMEDIATE takes the write lock at once, so it would fail if the failed Open had left its
  // transaction open. db is still alive here, so Open itself must have let go.
  EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
}

TEST(Upgrade, AStepAnotherProcessDidMeanwhileIsNotRepeated) {
  DataFolder data;
  data.Make(4);
  data.RawExec("INSERT INTO account(accitem_id,account_id) VALUES (1,1),(2,2);"
               "INSERT INTO accparam VALUES (1,'##paid'," + HexLiteral(ScrambleAccParam("300")) + "),"
               "(2,'##paid'," + HexLiteral(ScrambleAccParam("400")) + ")");
  CStatsData b;
  bool raced = false;
  b.SetUpgradeHook([&] {
    // The hook may be called again for later steps; only the first call starts A.
    if (raced) return;
    raced = true;
    // B has read version 4; A opens and upgrades all the way before B goes on.
    CStatsData a;
    // Inside the lambda, ASSERT_EQ returns from the lambda only: a failure is recorded, but B's
    // Open still goes on.
    ASSERT_EQ(a.Open(data.folder(), data.keys()), "");
  });
  ASSERT_EQ(b.Open(data.folder(), data.keys()), "");
  EXPECT_TRUE(raced);
  EXPECT_EQ(GetDbVersion(b), kCurrentDbVersion);
  // Each item has exactly one payout, so B did not run step 4 again over A's result. Without a
  // ##payfee the amount is the whole ##paid.
  EXPECT_EQ(b.QueryText("SELECT group_concat(accitem_id||':'||pamount) FROM payout"), "1:300,2:400");
}

// ---- the data steps ----

TEST(Upgrade, Step1StoresParametersScrambledAndSecretsSealed) {
  DataFolder data;
  data.Make(1);
  data.RawExec(
      "INSERT INTO account(accitem_id,account_id) VALUES (1,1),(2,2);"
      "INSERT INTO accparam VALUES (1,'login','me'),(1,'pass','pw1'),(2,'##notes','M\xc3\xbcller'),"
      "(9,'login','gone with its account')");
  CStatsData db;
  ASSERT_EQ(db.Open(data.folder(), data.keys()), "");
  // Version 1 holds the values as plain text, so reading them back unchanged shows that the
  // conversion and GetAccParam agree, including on the UTF-8 bytes of the note below.
  EXPECT_EQ(db.GetAccParam("login", 1), "me");
  EXPECT_EQ(db.GetAccParam("pass", 1), "pw1");
  EXPECT_EQ(db.GetAccParam("##notes", 2), "M\xc3\xbcller");
  EXPECT_EQ(db.QueryInt("SELECT count(*) FROM accparam"), 3);  // step 3 dropped item 9's
  std::vector<CAccParamItem> rows;
  ASSERT_TRUE(LoadAccParamRows(db, rows, "apname='pass'"));
  // An ASSERT, because rows[0] below needs the row to exist.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(ScrambleAccParam(rows[0].apvalue)[0], '\x01');
}

TEST(Upgrade, Step4MakesOnePayoutPerPaidItem) {
  DataFolder data;
  data.Make(4);
  // Item 1 has a paid sum and a fee, item 2 a fee only. Only item 1 gets a payout: pamount is
  // 1000000 - 50000 = 950000 and pfee is 50000.
  data.RawExec("INSERT INTO account(accitem_id,account_id) VALUES (1,1),(2,2);"
               "INSERT INTO accparam VALUES (1,'##paid'," + HexLiteral(ScrambleAccParam("1000000")) + "),"
               "(1,'##payfee'," + HexLiteral(ScrambleAccParam("50000")) + "),"
               "(2,'##payfee'," + HexLiteral(ScrambleAccParam("7")) + ")");
  CStatsData db;
  ASSERT_EQ(db.Open(data.folder(), data.keys()), "");
  // quote() tells an empty pnotes, shown as '', from a NULL, which would otherwise make the whole
  // line NULL.
  EXPECT_EQ(db.QueryText("SELECT group_concat(accitem_id||' '||pamount||' '||pfee||' '||pstart||' '||"
                         "pend||' '||type||' '||received||' '||pcurr||' '||quote(pnotes)) FROM payout"),
            "1 950000 50000 0 0 0 1 -2 ''");
  EXPECT_EQ(db.QueryText("SELECT pdate FROM payout"), std::to_string(LocalToday()));
}

TEST(Upgrade, Step5DeletesEmptyDaysButEachItemsFirstAndLast) {
  DataFolder data;
  data.Make(5);
  std::string rows;
  // Both items get days 1 to 5, all zero except day 3. Item 1 has NULL impressions there, which
  // still counts as empty; item 2 has one raw hit. So item 1 keeps days 1 and 5, item 2 keeps 1, 3
  // and 5.
  for (int day = 1; day <= 5; ++day) {
    rows += "(1," + std::to_string(day) + ",0,0,0,0,0,0,0,0," + (day == 3 ? "NULL" : "0") + "),";
    rows += "(2," + std::to_string(day) + "," + (day == 3 ? "1" : "0") + ",0,0,0,0,0,0,0,0),";
  }
  // Drops the comma after the last row, which would be a syntax error in VALUES.
  rows.pop_back();
  data.RawExec("INSERT INTO stats(accitem_id,sDate,rawHits,unHits,salesNum,rebillNum,refundNum,cbackNum,"
               "points,totalAmt,impressions) VALUES " + rows);
  CStatsData db;
  ASSERT_EQ(db.Open(data.folder(), data.keys()), "");
  EXPECT_EQ(db.QueryText("SELECT group_concat(accitem_id||':'||sDate) FROM "
                         "(SELECT * FROM stats ORDER BY accitem_id, sDate)"),
            "1:1,1:5,2:1,2:3,2:5");
}

// ---- the creator and the checklist ----

TEST(Creator, NeverReplacesAFileAndLeavesNothingBehindOnFailure) {
  DataFolder data;
  data.Create();
  const auto before = SchemaDump(data);
  // The file already exists, so a second creation must fail and leave its schema as it was.
  EXPECT_TRUE(CreateStatsDatabase(data.folder(), data.keys()).starts_with("Cannot create "));
  EXPECT_EQ(SchemaDump(data), before);
  // The values just outside the valid versions 1 to 16.
  for (std::int64_t bad : {0, 17}) {
    DataFolder empty;
    EXPECT_NE(CreateStatsDatabase(empty.folder(), empty.keys(), bad), "");
    // The folder must be completely empty, so a refused version leaves no partly made database
    // file either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(empty.folder()),
                            std::filesystem::directory_iterator()),
              0);
  }
}

// Pins the schema to literal lists. The upgrade tests only compare a file with another one made by
// the test support, so a mistake common to both would pass there.
TEST(Creator, TheCurrentSchemaMatchesTheChecklist) {
  DataFolder data;
  data.Create();
  using V = std::vector<std::string>;
  EXPECT_EQ(Columns(data, "account"),
            (V{"accitem_id", "account_id", "system_id", "aname", "active", "uactivedate", "subVal",
               "subName", "deleted"}));
  EXPECT_EQ(Columns(data, "stats"),
            (V{"stats_id", "accitem_id", "sDate", "rawHits", "unHits", "salesNum", "rebillNum",
               "refundNum", "cbackNum", "points", "totalAmt", "impressions", "mtime", "regNum",
               "turnover", "salesAmt", "rebillAmt"}));
  EXPECT_EQ(Columns(data, "statinfo"), (V{"statinfo_id", "sivalue"}));
  // The first column is accitem_id here, while a version 3 file still calls it account_id, as the
  // insert in the failing-step test shows.
  EXPECT_EQ(Columns(data, "accparam"), (V{"accitem_id", "apname", "apvalue"}));
  EXPECT_EQ(Columns(data, "group"), (V{"group_id", "gname"}));
  EXPECT_EQ(Columns(data, "groupacc"), (V{"group_id", "accitem_id", "children"}));
  EXPECT_EQ(Columns(data, "payout"),
            (V{"payout_id", "accitem_id", "pdate", "pamount", "pfee", "pstart", "pend", "pnotes",
               "type", "received", "pcurr"}));
  EXPECT_EQ(Columns(data, "event"),
            (V{"event_id", "type", "accitem_id", "dateFrom", "dateTo", "color", "title", "desc"}));
  EXPECT_EQ(Columns(data, "job"),
            (V{"job_id", "account_id", "startTime", "endTime", "cancelTime", "pid", "result", "retry"}));
  EXPECT_EQ(Columns(data, "jobstats"),
            (V{"job_id", "accitem_id", "rawHits", "unHits", "salesNum", "rebillNum", "refundNum",
               "cbackNum", "points", "totalAmt", "impressions", "regNum", "turnover", "salesAmt",
               "rebillAmt"}));
  // The sqlite_autoindex_ names belong to indexes SQLite makes for constraints, so only the
  // explicitly created ones are listed.
  EXPECT_EQ(data.RawQuery("SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE "
                          "'sqlite_autoindex_%' ORDER BY name"),
            (V{"account_id_idx", "gnidx", "pidx", "stats_item_date_idx", "system_id_idx"}));
  EXPECT_EQ(data.RawQuery("SELECT name FROM sqlite_master WHERE type='trigger' ORDER BY name"),
            (V{"fkd_accitem_id", "fkd_group_id"}));
  // Joins each table to its own foreign keys. stats and groupacc also have an accitem_id but
  // declare no foreign key, so they are absent from the list.
  EXPECT_EQ(data.RawQuery("SELECT m.name||'>'||f.\"table\"||' '||f.on_delete FROM sqlite_master m, "
                          "pragma_foreign_key_list(m.name) f WHERE m.type='table' ORDER BY m.name"),
            (V{"accparam>account CASCADE", "event>account CASCADE", "job>account CASCADE",
               "jobstats>job CASCADE", "payout>account CASCADE"}));
  // The comparison covers the whole table: a new file holds the version row and nothing else.
  EXPECT_EQ(data.RawQuery("SELECT sivalue FROM statinfo"), V{"16"});
  // The default equals the pcurr that step 4 gives to the payouts it makes.
  EXPECT_EQ(data.RawQuery("SELECT dflt_value FROM pragma_table_info('payout') WHERE name='pcurr'"),
            V{"-2"});
}

}  // namespace
