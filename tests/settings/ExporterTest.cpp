// The SQL export against a real MariaDB server of the test's own (mariadbd on a Unix
// socket in a temporary folder, one per test program) through the MariaDB ODBC driver:
// the ODBC layer, the exported tables after first and later exports, deletions, running
// totals, a failing export that leaves the external rows as they were, and the exporter
// with its queue and worker on the data source "Zembo".
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "db/DayNumber.h"
#include "db/Groups.h"
#include "db/Payouts.h"
#include "db/StatsQueries.h"
#include "settings/Exporter.h"
#include "settings/Odbc.h"
#include "tests/settings/MariaDbServer.h"
#include "tests/settings/SettingsSupport.h"

namespace {

using testsupport::MariaDbServer;
using testsupport::SettingsFixture;

// One server for the whole program, and the data source "Zembo" (a user odbc.ini)
// pointing at a database of its own.
class ServerEnvironment : public ::testing::Environment {
 public:
  // Keeps a failure to start in error instead of failing here; the test fixtures check that text
  // first. On failure no odbc.ini is written and dsnDatabase stays empty.
  void SetUp() override {
    error = server.Start();
    if (!error.empty()) return;
    dsnDatabase = server.NewDatabase();
    const std::filesystem::path ini = config / "odbc.ini";
    std::ofstream(ini) << "[" << kExportDataSource << "]\nDriver=" << ZEMBO_MARIADB_ODBC_DRIVER
                       << "\nSERVER=localhost\nSOCKET=" << server.socket() << "\nUID=root\nDATABASE=" << dsnDatabase
                       << "\n";
    // The ODBC driver manager looks these variables up when it resolves a DSN, so they must be set
    // before a test connects by name. ODBCINI is the user's file, ODBCSYSINI the folder of the
    // system-wide ones; with both in the temporary folder, the machine's own data sources stay out
    // of the tests.
    setenv("ODBCINI", ini.c_str(), 1);
    setenv("ODBCSYSINI", config.path().c_str(), 1);
  }
  void TearDown() override { server.Stop(); }

  MariaDbServer server;
  std::string error;
  // The database behind the data source, shared by the tests that run CExporter; the other tests
  // get one of their own from NewDatabase().
  std::string dsnDatabase;
  testsupport::TempDir config;
};

// Registered during static initialisation, before main runs the tests. GoogleTest takes ownership
// and deletes the object, so this pointer must not be deleted.
ServerEnvironment* const environment =
    static_cast<ServerEnvironment*>(::testing::AddGlobalTestEnvironment(new ServerEnvironment));

// Every row of a query as its columns' texts joined by "|" ("NULL" for NULL).
std::vector<std::string> Query(odbc::Connection& db, const std::string& sql, int columns) {
  std::vector<std::string> rows;
  odbc::Statement st = db.Prepare(sql);
  st.Execute();
  while (st.Fetch()) {
    std::string row;
    // ODBC columns count from 1. The caller gives the number of columns, and it must not exceed
    // what the query selects.
    for (int c = 1; c <= columns; ++c) {
      if (c > 1) row += "|";
      // An empty text stays empty while NULL becomes a word, so "3||NULL|NULL" is id 3, an empty
      // text and two NULLs.
      row += st.GetText(c).value_or("NULL");
    }
    rows.push_back(row);
  }
  return rows;
}

// A fresh database per test lets SetUp create the same table each time. A fatal assertion in SetUp
// makes GoogleTest skip the test body, so no test runs against a missing server.
class odbc_layer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(environment->error, "");
    db_.Connect(environment->server.ConnectionString(environment->server.NewDatabase()));
    db_.Execute("CREATE TABLE t (id BIGINT PRIMARY KEY, txt TEXT, d DATE, ts DATETIME)");
  }
  odbc::Connection db_;
};

TEST_F(odbc_layer, BoundValuesArriveUnchanged) {
  // Holds what would break SQL put together as text (both quotes, a backslash, a comment mark) and
  // characters of two, three and four UTF-8 bytes; the emoji needs a four-byte character set on
  // the whole way.
  const std::string nasty = "O'Reilly \"q\" \\ '); DROP TABLE t; -- Ünïcödé ✓ 😀";
  odbc::Statement insert = db_.Prepare("INSERT INTO t VALUES (?,?,?,?)");
  // Larger than 2^53, so a detour through a double would lose the final 1.
  insert.BindInt64(1, 9000000000000000001LL);
  insert.BindText(2, nasty);
  insert.BindDate(3, {2024, 2, 29});
  insert.BindDateTime(4, {2023, 11, 14, 22, 13, 20});
  EXPECT_EQ(insert.Execute(), 1);
  insert.BindInt64(1, 2);
  insert.BindNull(2);
  insert.BindNull(3);
  insert.BindNull(4);
  insert.Execute();
  // Parameters 3 and 4 are not bound again: the expected NULLs of row 3 rest on bindings surviving
  // an Execute().
  insert.BindInt64(1, 3);
  insert.BindText(2, "");
  insert.Execute();

  EXPECT_EQ(Query(db_, "SELECT id,txt,d,ts FROM t ORDER BY id", 4),
            (std::vector<std::string>{"2|NULL|NULL|NULL", "3||NULL|NULL",
                                      "9000000000000000001|" + nasty + "|2024-02-29|2023-11-14 22:13:20"}));
  odbc::Statement read = db_.Prepare("SELECT id,d FROM t WHERE txt=?");
  read.BindText(1, nasty);
  read.Execute();
  ASSERT_TRUE(read.Fetch());
  EXPECT_EQ(read.GetInt64(1), 9000000000000000001LL);
  const std::optional<odbc::Date> d = read.GetDate(2);
  ASSERT_TRUE(d);
  // Folds the date into one number for a single comparison: 2024*10000 + 2*100 + 29 = 20240229.
  EXPECT_EQ(d->year * 10000 + d->month * 100 + d->day, 20240229);
  EXPECT_FALSE(read.Fetch());

  // A long text comes back whole.
  const std::string longText(5000, 'x');
  // 5000 letters and a two-byte "é" make 5002 bytes. A read that stops at its first bufferful, or
  // cuts the last character in two, shows up in the comparison.
  odbc::Statement update = db_.Prepare("UPDATE t SET txt=? WHERE id=2");
  update.BindText(1, longText + "é");
  EXPECT_EQ(update.Execute(), 1);
  EXPECT_EQ(Query(db_, "SELECT txt FROM t WHERE id=2", 1).at(0), longText + "é");
  // Execute returns the number of affected rows; matching none is a 0, not an error.
  EXPECT_EQ(db_.Execute("DELETE FROM t WHERE id=12345"), 0);
}

TEST_F(odbc_layer, RollbackKeepsNothingAndCommitKeepsAll) {
  db_.BeginTransaction();
  db_.Execute("INSERT INTO t (id) VALUES (1)");
  db_.Rollback();
  // Rollback must also end the transaction state, since the next BeginTransaction uses the same
  // connection.
  EXPECT_FALSE(db_.inTransaction());
  EXPECT_EQ(Query(db_, "SELECT COUNT(*) FROM t", 1).at(0), "0");
  db_.BeginTransaction();
  db_.Execute("INSERT INTO t (id) VALUES (1)");
  db_.Commit();
  db_.Execute("INSERT INTO t (id) VALUES (2)");  // autocommit again
  EXPECT_EQ(Query(db_, "SELECT COUNT(*) FROM t", 1).at(0), "2");
}

TEST_F(odbc_layer, FailuresThrowTheDriversText) {
  // Caught by hand because the text matters too: 42000 is the SQLSTATE for a syntax error, and the
  // message has to carry it.
  try {
    db_.Execute("SELEKT 1");
    FAIL() << "no error";
  } catch (const odbc::Error& e) {
    EXPECT_NE(std::string(e.what()).find("42000"), std::string::npos) << e.what();
  }
  odbc::Connection nowhere;
  EXPECT_THROW(nowhere.Connect("DRIVER=" ZEMBO_MARIADB_ODBC_DRIVER ";SERVER=localhost;SOCKET=/nonexistent/s;UID=root"),
               odbc::Error);
  // The connection attempt above failed, so using the object now must raise the layer's own error
  // type.
  EXPECT_THROW(nowhere.Execute("SELECT 1"), odbc::Error);
}

// Three days in a row, so a running total on one has its predecessor on the day before.
const int kDay1 = DateToDayNumber(2024, 3, 1);
const int kDay2 = DateToDayNumber(2024, 3, 2);
const int kDay3 = DateToDayNumber(2024, 3, 3);

// Works with two databases: db_ is the program's own, filled by the helpers, and external_ looks
// into the one that target_ exports to. A test changes the first, calls Export and reads the
// second.
class sql_export : public SettingsFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(environment->error, "");
    SettingsFixture::SetUp();
    external_.Connect(environment->server.ConnectionString(environment->server.NewDatabase()));
    target_.folder = data_.folder();
    target_.keys = &data_.keys();
    // NewDatabase() was called inline above and would make another database if called again, so
    // the server is asked for the name of the one in use.
    target_.connection = environment->server.ConnectionString(Query(external_, "SELECT DATABASE()", 1).at(0));
  }

  // Checks what a log must contain after success and failure alike: it begins with the start line
  // and has a duration. These are EXPECTs because an ASSERT cannot be used in a function that
  // returns a value.
  ExportOutcome Export(std::int64_t account) {
    ExportOutcome out = ExportAccount(target_, account);
    EXPECT_EQ(out.log.rfind("**** Start: ", 0), 0u) << out.log;
    EXPECT_NE(out.log.find("--- Duration: "), std::string::npos) << out.log;
    return out;
  }
  std::vector<std::string> Ext(const std::string& sql, int columns) { return Query(external_, sql, columns); }

  std::int64_t SubAccount(std::int64_t main, std::int64_t program, const std::string& subVal, const std::string& name) {
    CAccountItem item;
    item.account_id = main;
    item.system_id = program;
    item.aname = name;
    item.subVal = subVal;
    item.active = 1;
    EXPECT_TRUE(InsertAccountRow(db_, item));
    return item.accitem_id;
  }
  // Finds a program's row by login and program number. Call it before SubAccount for the same
  // program: a sub-account shares both numbers, and the first row found might then be the wrong
  // one. With no match, at(0) throws.
  std::int64_t Item(std::int64_t main, std::int64_t program) {
    return std::stoll(data_.RawQuery("SELECT accitem_id FROM account WHERE account_id=" + std::to_string(main) +
                                     " AND system_id=" + std::to_string(program))
                          .at(0));
  }
  // Amounts are in ten-thousandths, so 12345 is exported as 1.2345. mtime is in Unix seconds, with
  // 0 for no time.
  void Stats(std::int64_t item, int day, std::int64_t total, std::int64_t raw = 0, std::int64_t unique = 0,
             std::int64_t mtime = 0, std::int64_t sales = 0) {
    CStatRow r(day);
    r.accitem_id = item;
    r.totalAmt = total;
    r.rawHits = raw;
    r.unHits = unique;
    r.mtime = mtime;
    r.salesNum = sales;
    ASSERT_TRUE(InsertStatsRows(db_, {r}, true));
  }
  // Amount and fee are in ten-thousandths: the fee of 2500 arrives as 0.2500. The start of the
  // period is left unset and arrives as NULL. The returned item can be changed and saved again
  // with true, as the failing export test does.
  CPayoutItem Payout(std::int64_t item, int day, std::int64_t amount, int currency) {
    CPayoutItem p;
    p.accitem_id = item;
    p.pdate = day;
    p.pamount = amount;
    p.pfee = 2500;
    p.pend = kDay2;
    p.pnotes = "Überweisung ✓";
    p.pcurr = currency;
    p.type = 1;
    p.received = 0;
    EXPECT_TRUE(p.Save(db_, false));
    return p;
  }
  std::int64_t Group(const std::string& name) {
    CGroupItem g;
    g.gname = name;
    EXPECT_TRUE(InsertGroupRow(db_, g));
    return g.group_id;
  }
  // With children 0 the membership is the account's own and is exported; with 1 it covers just the
  // sub-items and stays out of ZbGroupAcc.
  void Member(std::int64_t group, std::int64_t item, int children) {
    CGroupAccItem m;
    m.group_id = group;
    m.accitem_id = item;
    m.children = children;
    ASSERT_TRUE(InsertGroupAccRow(db_, m));
  }
  static std::string S(std::int64_t v) { return std::to_string(v); }

  odbc::Connection external_;
  ExportTarget target_;
};

// An account with a member program, a sub-account program and one sub-account, daily
// rows, two payouts and three groups (one membership only for its sub-items).
struct Sample {
  // The ids form a tree: main has parent 0, member and sites hang below main, and site hangs below
  // sites.
  std::int64_t main, member, sites, site;
  std::int64_t team, other, third;
};

TEST_F(sql_export, FirstExportWritesEveryTable) {
  Sample s{};
  s.main = Account(600);
  s.member = Item(s.main, 601);
  s.sites = Item(s.main, 602);
  s.site = SubAccount(s.main, 602, "s1", "Site One");
  ASSERT_TRUE(SetAccParam(db_, "##curr", "1", true, s.main));
  // A share in ten-thousandths: 9550 arrives as 0.9550, while the items without this parameter get
  // 1.0000.
  ASSERT_TRUE(SetAccParam(db_, "##totalpct", "9550", true, s.main));
  ASSERT_TRUE(SetAccParam(db_, "##notes", "it's \"noted\"", true, s.main));
  ASSERT_TRUE(SetAccParam(db_, "login", "bob", true, s.main));
  ASSERT_TRUE(SetAccParam(db_, "pass", "secret", true, s.main));
  // No unique hits here, so 100 raw hits give an estimated 85. The next row brings its own 8 and
  // keeps them.
  Stats(s.member, kDay1, 12345, 100, 0, 0);
  Stats(s.member, kDay2, -500, 10, 8, 1700000000);
  Stats(s.site, kDay1, 10000);
  const CPayoutItem p1 = Payout(s.main, kDay1, 1000000, -2);
  const CPayoutItem p2 = Payout(s.main, kDay2, 5000, 2);
  s.team = Group("Team");
  s.other = Group("Other");
  s.third = Group("Third");
  Member(s.team, s.main, 0);
  Member(s.third, s.main, 0);
  Member(s.other, s.main, 1);

  const ExportOutcome out = Export(s.main);
  ASSERT_TRUE(out.success) << out.log;
  // The log indents by depth: "*" for the login, " L" for its programs, "   L" for sub-accounts.
  // The login has no daily rows, so its line counts the two payouts.
  EXPECT_NE(out.log.find("*  Alpha Network --- NEW --- Payments: Rows updated: 2\r\n"), std::string::npos) << out.log;
  EXPECT_NE(out.log.find(" L Alpha Main --- NEW --- Rows updated: 2\r\n"), std::string::npos) << out.log;
  EXPECT_NE(out.log.find("   L Site One --- NEW --- Rows updated: 1\r\n"), std::string::npos) << out.log;

  EXPECT_EQ(Ext("SELECT program_id,parent_id,name,currency,stats_in_parent,totalamt_share,notes,notes2,login "
                "FROM ZbPrograms ORDER BY program_id", 9),
            (std::vector<std::string>{
                S(s.main) + "|0|Alpha Network|EUR|1|0.9550|it's \"noted\"||bob",
                S(s.member) + "|" + S(s.main) + "|Alpha Main|EUR|1|1.0000|||",
                S(s.sites) + "|" + S(s.main) + "|Alpha Sites|EUR|1|1.0000|||",
                S(s.site) + "|" + S(s.sites) + "|Site One|EUR|1|1.0000|||",
            }));
  // Missing unique hits are estimated (setting 104: 85 per 100); mtime 0 is no time.
  EXPECT_EQ(Ext("SELECT program_id,sdate,rawhits,unhits,totalamt,update_time_utc,import_time IS NOT NULL FROM ZbStats "
                "ORDER BY program_id,sdate", 7),
            (std::vector<std::string>{
                S(s.member) + "|2024-03-01|100|85|1.2345|NULL|1",
                S(s.member) + "|2024-03-02|10|8|-0.0500|2023-11-14 22:13:20|1",
                S(s.site) + "|2024-03-01|0|0|1.0000|NULL|1",
            }));
  EXPECT_EQ(Ext("SELECT payment_id,program_id,pdate,amount,fee,pstart,pend,notes,type,received,currency FROM "
                "ZbPayments ORDER BY payment_id", 11),
            (std::vector<std::string>{
                S(p1.payout_id) + "|" + S(s.main) + "|2024-03-01|100.0000|0.2500|NULL|2024-03-02|Überweisung ✓|1|0|EUR",
                S(p2.payout_id) + "|" + S(s.main) + "|2024-03-02|0.5000|0.2500|NULL|2024-03-02|Überweisung ✓|1|0|GBP",
            }));
  EXPECT_EQ(Ext("SELECT group_id,gname FROM ZbGroups ORDER BY group_id", 2),
            (std::vector<std::string>{S(s.team) + "|Team", S(s.other) + "|Other", S(s.third) + "|Third"}));
  // "Other" is missing here although the group itself was exported, because its membership has
  // children 1.
  EXPECT_EQ(Ext("SELECT group_id,program_id,children FROM ZbGroupAcc ORDER BY group_id", 3),
            (std::vector<std::string>{S(s.team) + "|" + S(s.main) + "|0", S(s.third) + "|" + S(s.main) + "|0"}));
  // The password never leaves the program.
  EXPECT_EQ(Ext("SELECT COUNT(*) FROM ZbPrograms WHERE CONCAT_WS('',name,notes,notes2,notes3,login) LIKE '%secret%'", 1)
                .at(0),
            "0");

  // Local changes reach the external tables at the next export.
  ASSERT_TRUE(DeleteStatRow(db_, kDay2, s.member));
  // Given as the last argument, the id removes this one item; further down, the first argument
  // removes the whole login.
  ASSERT_TRUE(DeleteAccountsAndStats(db_, 0, 0, s.site));
  ASSERT_TRUE(DeleteGroupRow(db_, s.team));
  CGroupItem renamed{s.other, "Other 2"};
  ASSERT_TRUE(renamed.Update(db_));
  ASSERT_TRUE(DeleteGroupAccRowsWhere(db_, "group_id=" + S(s.third)));
  data_.RawExec("UPDATE account SET aname='Alpha Renamed' WHERE accitem_id=" + S(s.main));

  const ExportOutcome again = Export(s.main);
  ASSERT_TRUE(again.success) << again.log;
  // The renamed group does not appear in this line; the ZbGroups query below shows that its new
  // name arrived.
  EXPECT_NE(again.log.find("Groups: del(Team{1},) upd()"), std::string::npos) << again.log;
  EXPECT_NE(again.log.find("Alpha Renamed --- name changed "), std::string::npos) << again.log;
  // Of the two exported days, the first is written again and counts as updated, and the second,
  // deleted here, is deleted there.
  EXPECT_NE(again.log.find("Alpha Main --- Rows updated: 1 deleted: 1\r\n"), std::string::npos) << again.log;
  // Two memberships had been exported and this counts one. Team's is gone too, as the empty table
  // below shows.
  EXPECT_NE(again.log.find("GA: del=1 up=0\r\n"), std::string::npos) << again.log;
  EXPECT_EQ(Ext("SELECT program_id,name FROM ZbPrograms ORDER BY program_id", 2),
            (std::vector<std::string>{S(s.main) + "|Alpha Renamed", S(s.member) + "|Alpha Main",
                                      S(s.sites) + "|Alpha Sites"}));
  EXPECT_EQ(Ext("SELECT program_id,sdate FROM ZbStats ORDER BY program_id,sdate", 2),
            (std::vector<std::string>{S(s.member) + "|2024-03-01"}));
  EXPECT_EQ(Ext("SELECT group_id,gname FROM ZbGroups ORDER BY group_id", 2),
            (std::vector<std::string>{S(s.other) + "|Other 2", S(s.third) + "|Third"}));
  EXPECT_TRUE(Ext("SELECT * FROM ZbGroupAcc", 3).empty());

  // An account deleted here is deleted there, with everything below it.
  Member(s.third, s.main, 0);
  // Puts a membership back into the emptied ZbGroupAcc; without it the zero count at the end would
  // prove nothing for that table.
  ASSERT_TRUE(Export(s.main).success);
  ASSERT_TRUE(DeleteAccountsAndStats(db_, s.main, 0, 0));
  const ExportOutcome gone = Export(s.main);
  ASSERT_TRUE(gone.success) << gone.log;
  EXPECT_NE(gone.log.find("Deleting Alpha Renamed (" + S(s.main) + ") ... ok\r\n"), std::string::npos) << gone.log;
  // ZbGroups is not in the list: the two remaining groups still exist here without the account.
  for (const char* table : {"ZbPrograms", "ZbStats", "ZbPayments", "ZbGroupAcc"})
    EXPECT_EQ(Ext(std::string("SELECT COUNT(*) FROM ") + table, 1).at(0), "0") << table;
}

TEST_F(sql_export, RunningTotalsBecomeDailyValues) {
  const std::int64_t main = Account(610);
  const std::int64_t sales = Item(main, 611);
  // Program 611 reports running totals. Sales of 10, 15, 15 become 10, 5, 0 and amounts of 10, 15,
  // 15 become 10, 5, 0: the first day has no predecessor and keeps its whole total, and a day
  // without change still gets a row.
  Stats(sales, kDay1, 100000, 0, 0, 0, 10);
  Stats(sales, kDay2, 150000, 0, 0, 0, 15);
  Stats(sales, kDay3, 150000, 0, 0, 0, 15);
  ASSERT_TRUE(Export(main).success);
  EXPECT_EQ(Ext("SELECT sdate,salesnum,totalamt FROM ZbStats ORDER BY sdate", 3),
            (std::vector<std::string>{"2024-03-01|10|10.0000", "2024-03-02|5|5.0000", "2024-03-03|0|0.0000"}));
}

TEST_F(sql_export, AFailedExportLeavesTheExternalRowsAsTheyWere) {
  // The data source refuses every group membership: the last step of an export fails.
  external_.Execute(
      "CREATE TABLE ZbGroupAcc(group_id int(11) NOT NULL,program_id int(11) NOT NULL,children int(11) "
      "CHECK (children < 0),PRIMARY KEY(group_id,program_id))");
  const std::int64_t main = Account(600);
  const std::int64_t member = Item(main, 601);
  Stats(member, kDay1, 1);
  CPayoutItem p = Payout(main, kDay1, 100000, -2);
  // Succeeds despite the CHECK, because no membership exists yet. It sets the state that the
  // failing export has to leave untouched.
  ASSERT_TRUE(Export(main).success);

  // A new day, a changed payout and a new name are acceptable to the server; just the membership
  // added last, with children 0, breaks the CHECK. The earlier writes must therefore be undone
  // together.
  Stats(member, kDay2, 2);
  p.pamount = 1000000;
  ASSERT_TRUE(p.Save(db_, true));
  data_.RawExec("UPDATE account SET aname='Alpha Renamed' WHERE accitem_id=" + S(main));
  Member(Group("Team"), main, 0);
  const ExportOutcome failed = Export(main);
  EXPECT_FALSE(failed.success);
  EXPECT_NE(failed.log.find("Error: "), std::string::npos) << failed.log;
  EXPECT_NE(failed.log.find("\r\n--\r\n--- Duration: "), std::string::npos) << failed.log;
  EXPECT_EQ(Ext("SELECT program_id,sdate FROM ZbStats", 2), (std::vector<std::string>{S(member) + "|2024-03-01"}));
  EXPECT_EQ(Ext("SELECT name FROM ZbPrograms WHERE program_id=" + S(main), 1),
            (std::vector<std::string>{"Alpha Network"}));
  // Still the first amount, 100000 as 10.0000, and not the 100.0000 of the changed payout.
  EXPECT_EQ(Ext("SELECT amount FROM ZbPayments", 1), (std::vector<std::string>{"10.0000"}));
}

TEST_F(sql_export, AnItemBelowALoginExportsTheLoginAndDeletesNothing) {
  const std::int64_t main = Account(600);
  const std::int64_t member = Item(main, 601);
  ASSERT_TRUE(Export(main).success);
  // The id of a program below a login is no login id itself, and must not be taken for a deleted
  // account. The three rows are the login and its two programs.
  const ExportOutcome out = Export(member);
  ASSERT_TRUE(out.success) << out.log;
  EXPECT_EQ(out.log.find("Deleting"), std::string::npos) << out.log;
  EXPECT_EQ(Ext("SELECT COUNT(*) FROM ZbPrograms", 1).at(0), "3");
}

TEST_F(sql_export, NoDataSourceIsAFailedExport) {
  target_.connection = "DSN=NoSuchSource";
  const ExportOutcome out = Export(Account(600));
  EXPECT_FALSE(out.success);
  // IM002 is the driver manager's SQLSTATE for an unknown data source name. The failure comes back
  // as an outcome with a log, not as an exception.
  EXPECT_NE(out.log.find("Error: IM002"), std::string::npos) << out.log;
}

TEST_F(sql_export, TheExporterQueuesDownloadsOnceAndExportsToZembo) {
  const std::int64_t a = Account(600);
  const std::int64_t b = Account(630);
  const std::int64_t c = Account(620);
  // Declared outside the block so that they outlive the exporter, whose callback uses them, even
  // when an ASSERT leaves the block early.
  std::mutex mutex;
  std::condition_variable done;
  int finished = 0;
  std::vector<std::pair<std::string, bool>> results;
  {
    // Declared before the exporter, which gets its address, and so destroyed after it.
    ProgramEventsDisp events;
    CExporter exporter(&events);
    events.OnAccountDownloaded(a, 100);
    events.OnAccountDownloaded(a, 101);  // still waiting: not queued again
    events.OnAccountDownloaded(b, -1);   // failed downloads are not exported
    // 99 is refused like -1, while 100 and 101 above count as finished downloads.
    events.OnAccountDownloaded(b, 99);
    const std::set<std::int64_t> changed{c};
    events.OnAccountsChanged(&changed);
    // Started after the events, so the second one for the same account surely finds the first
    // still waiting; a running worker might have taken it already.
    exporter.Start(
        [&] {
          std::lock_guard lock(mutex);
          ++finished;
          done.notify_all();
        },
        data_.folder(), data_.keys());
    EXPECT_THROW(exporter.Start({}, data_.folder(), data_.keys()), std::logic_error);
    {
      std::unique_lock lock(mutex);
      // The predicate covers callbacks that came before the wait as well as spurious wake-ups.
      ASSERT_TRUE(done.wait_for(lock, std::chrono::minutes(2), [&] { return finished == 2; }));
    }
    // Results are taken until none is left. They come in queue order, the downloaded account first
    // and the changed one second.
    std::string log;
    bool ok = false;
    while (exporter.TakeResult(log, ok)) results.emplace_back(log, ok);
    EXPECT_EQ(exporter.state(), kExportSucceeded);
    EXPECT_EQ(exporter.succeeded(), 2);
    EXPECT_EQ(exporter.failed(), 0);
  }
  EXPECT_EQ(finished, 2);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].second) << results[0].first;
  EXPECT_NE(results[0].first.find("Alpha Network"), std::string::npos) << results[0].first;
  EXPECT_NE(results[1].first.find("Key Network"), std::string::npos) << results[1].first;

  // Connects directly to the database that the exporter reached through its data source. Filtering
  // on parent_id=0 leaves the logins, and b must be absent.
  odbc::Connection zembo;
  zembo.Connect(environment->server.ConnectionString(environment->dsnDatabase));
  EXPECT_EQ(Query(zembo, "SELECT program_id FROM ZbPrograms WHERE parent_id=0 ORDER BY program_id", 1),
            (std::vector<std::string>{S(a), S(c)}));
}

TEST_F(sql_export, TheExporterPausesForADatabaseReplacementOnlyBetweenExports) {
  const std::int64_t a = Account(600);
  const std::int64_t b = Account(620);
  ConnectionRegistry registry;
  std::mutex mutex;
  std::condition_variable done;
  int finished = 0;
  // Starts as true so that the check below fails unless the callback really saw a refused release.
  bool releasedDuringExport = true;
  // Without an event dispatcher, work arrives through Enqueue alone. The registry is declared
  // first and so outlives the exporter.
  CExporter exporter(nullptr, &registry);
  exporter.Enqueue(a);
  exporter.Start(
      [&] {
        const bool released = registry.ReleaseAll();  // the export still holds its connection
        std::lock_guard lock(mutex);
        // Just the first export is judged; the callback runs again after the reopening and must
        // not overwrite the answer.
        if (finished == 0) releasedDuringExport = released;
        ++finished;
        done.notify_all();
      },
      data_.folder(), data_.keys());
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::minutes(2), [&] { return finished == 1; }));
  }
  EXPECT_FALSE(releasedDuringExport);
  // Once the worker is idle the exporter lets go; what is queued meanwhile waits for
  // the database to come back.
  bool released = false;
  // The callback comes while the export is still finishing, so the worker needs a moment to become
  // idle. Polls up to 500 times at 10 ms, about five seconds.
  for (int i = 0; i < 500 && !released; ++i) {
    released = registry.ReleaseAll();
    if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(released);
  // Queued between release and reopening: the export must neither be lost nor need another push
  // once ReopenAll is called.
  exporter.Enqueue(b);
  registry.ReopenAll();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::minutes(2), [&] { return finished == 2; }));
  }
  EXPECT_EQ(exporter.succeeded(), 2);
}

}  // namespace
