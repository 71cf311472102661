// What a database file holds, read from the file with the installation key, and which
// of its figures (statistics rows and payouts) no other file holds; the copies a
// restore deletes so that five stay.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/CopyWords.h"
#include "db/DayNumber.h"
#include "db/QDatabase.h"
#include "db/StatsData.h"
#include "tests/db/OpenSupport.h"
#include "tests/support/NamedPipes.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDay = 20800;  // the first day of the figures below

// A statistics row (or a payout) of account item `item` on kDay + `day`.
struct Figure {
  bool payout = false;
  std::int64_t item = 7;
  int day = 0;
  std::int64_t amount = 100;
  std::int64_t mtime = 1;  // when a download wrote the row
};
Figure Row(int day, std::int64_t amount = 100) { return {false, 7, day, amount}; }
Figure Payout(int day, std::int64_t amount = 100) { return {true, 7, day, amount}; }

const std::string kOtherKeyWords =
    "cannot be read with this installation's key (it was made with another key, or it is no database of Zembo Stats)";

class CopyFigures : public ::testing::Test {
 protected:
  void SetUp() override { data_.Make(); }

  // A database `name` in the data folder (a copy of the fixture's new stats.db) with
  // `accounts` logins and the figures. The first login is item 7, with a program item 8
  // of its own; the others are 9, 10...
  std::string Copy(const std::string& name, const std::vector<Figure>& figures, int accounts = 1) {
    const std::string path = data_.folder() + name;
    fs::copy_file(data_.db_path(), path);
    std::string sql = "BEGIN;";
    for (int i = 0; i < accounts; ++i) {
      const std::string id = std::to_string(i == 0 ? 7 : 8 + i);
      sql += "INSERT INTO account(accitem_id,account_id,system_id,aname) VALUES (" + id + "," + id + ",111,'Shop');";
      if (i == 0) sql += "INSERT INTO account(accitem_id,account_id,system_id) VALUES (8,7,111);";
    }
    for (const Figure& f : figures) {
      const std::string values =
          std::to_string(f.item) + "," + std::to_string(kDay + f.day) + "," + std::to_string(f.amount);
      sql += f.payout ? "INSERT INTO payout(accitem_id,pdate,pamount) VALUES(" + values + ");"
                      : "INSERT INTO stats(accitem_id,sDate,totalAmt,rawHits,mtime) VALUES(" + values + ",NULL," +
                            std::to_string(f.mtime) + ");";
    }
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_key_v2(db, "main", Key().data(), static_cast<int>(Key().size())), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, (sql + "COMMIT;").c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    return path;
  }
  // A database made with another installation's key.
  std::string ForeignCopy(const std::string& name) {
    testsupport::TempDir dir;
    const std::string folder = platform::FolderText(dir.path());
    EXPECT_EQ(CreateStatsDatabase(folder, testsupport::TestKeys('o')), "");
    fs::copy_file(folder + "stats.db", data_.folder() + name);
    return data_.folder() + name;
  }
  std::string Key() const { return data_.keys().DatabaseKey(); }
  // Runs sql on the database at path with the key.
  void Exec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_key_v2(db, "main", Key().data(), static_cast<int>(Key().size()));
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  testsupport::DataFolder data_;
};

// Each kind of file says what it holds, or that it cannot be read and why, never
// numbers it did not read.
TEST_F(CopyFigures, ACopySaysWhatItHoldsOrThatItCannotBeRead) {
  std::ofstream(data_.folder() + "notes.txt") << "not a database";
  // Pages of its tables overwritten, as a disk that lost them leaves it.
  const std::string damaged = [&] {
    std::vector<Figure> many;
    for (int i = 0; i < 400; ++i) many.push_back(Row(i));
    const std::string path = Copy("damaged.db", many);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096);
    for (int i = 0; i < 4096 * 6; ++i) f.put(static_cast<char>((i * 131 + 7) & 0xff));
    return path;
  }();
  // A journal beside it that a read-only look cannot play back: the file is read as a
  // restore takes it, without the journal, which stays as it is.
  const std::string journaled = Copy("journaled.db", {Row(1)});
  std::ofstream(journaled + "-journal") << "its journal";
  // Days that are no days, and a value longer than any the program writes.
  const std::string textDay = Copy("textday.db", {Row(0)});
  Exec(textDay, "INSERT INTO stats(accitem_id,sDate,totalAmt) VALUES (7,'yesterday',5)");
  const std::string farDay = Copy("farday.db", {Row(0)});
  Exec(farDay, "INSERT INTO stats(accitem_id,sDate,totalAmt) VALUES (7,-7000000,5)");
  const std::string hugeDay = Copy("hugeday.db", {Row(0)});
  Exec(hugeDay, "INSERT INTO stats(accitem_id,sDate,totalAmt) VALUES (7,zeroblob(17 << 20) || '',5)");
  // Not of the program's own shape: never queried, whatever it would give. A view that
  // never ends would hold the read to its time.
  const std::string loopingView = Copy("loop.db", {Row(0)});
  Exec(loopingView,
       "DROP TABLE stats; CREATE VIEW stats AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) "
       "SELECT x AS stats_id, 7 AS accitem_id, " + std::to_string(kDay) + " AS sDate, x AS totalAmt FROM r");
  const std::string triggered = Copy("trigger.db", {Row(0)});
  Exec(triggered, "CREATE TRIGGER mine AFTER INSERT ON stats BEGIN DELETE FROM payout; END");
  const std::string foreignColumn = Copy("column.db", {Row(0)});
  Exec(foreignColumn, "ALTER TABLE stats ADD COLUMN secret TEXT");
  const std::string noDay = Copy("noday.db", {Payout(0)});
  Exec(noDay, "DROP TABLE payout; CREATE TABLE payout(payout_id INTEGER PRIMARY KEY, accitem_id int, pamount int)");
  testsupport::MakeNamedPipe(data_.folder() + "stats.261216.bak");
  fs::create_symlink("/dev/zero", data_.folder() + "stats.261215.bak");
  // The first page destroyed: the installation's own copy is damaged, another key's is
  // another key's.
  const std::string ownFirstPage = Copy("ownfirst.db", {Row(0), Row(1)});
  const std::string foreignFirstPage = ForeignCopy("foreignfirst.db");
  for (const std::string& path : {ownFirstPage, foreignFirstPage}) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    for (int i = 0; i < 4096; ++i) f.put(static_cast<char>((i * 37 + 11) & 0xff));
  }
  const struct {
    const char* what;
    std::string path;
    std::string words;
  } cases[] = {
      {"accounts only", Copy("a.db", {}, 2), "holds 2 accounts and no figures"},
      {"rows and a payout", Copy("b.db", {Row(0), Row(3), Row(1), Payout(2)}),
       "holds 1 account: 3 statistics rows up to " + FormatShortDate(kDay + 3) + " and 1 payout"},
      {"one row", Copy("c.db", {Row(0)}, 3),
       "holds 3 accounts: 1 statistics row up to " + FormatShortDate(kDay) + " and no payouts"},
      {"payouts only", Copy("d.db", {Payout(0), Payout(1)}), "holds 1 account: no statistics rows and 2 payouts"},
      {"nothing", Copy("n.db", {}, 0), "holds no accounts and no figures"},
      {"another installation's copy", ForeignCopy("e.db"), kOtherKeyWords},
      {"a text file", data_.folder() + "notes.txt", kOtherKeyWords},
      {"a file that is gone", data_.folder() + "gone.db", "cannot be read (unable to open database file)"},
      {"a damaged copy", damaged, "is damaged (database disk image is malformed), so a restore refuses it"},
      {"its first page destroyed", ownFirstPage,
       "is damaged (its first page, with the database header, does not read; its other pages read with the "
       "installation key), so a restore refuses it"},
      {"another key's, its first page destroyed", foreignFirstPage, kOtherKeyWords},
      {"a copy beside a journal", journaled,
       "holds 1 account: 1 statistics row up to " + FormatShortDate(kDay + 1) + " and no payouts"},
      {"a day that is a text", textDay, "cannot be read (its values are not days and figures)"},
      {"a day before 1900", farDay, "cannot be read (its values are not days and figures)"},
      {"a day of 17 MiB", hugeDay,
       "cannot be read (it holds a value of more than 16 MiB, which Zembo Stats never writes)"},
      {"a named pipe", data_.folder() + "stats.261216.bak", "cannot be read (it is a named pipe (FIFO), not a file)"},
      {"a link to a device", data_.folder() + "stats.261215.bak", "cannot be read (it is a device, not a file)"},
      {"a view that never ends", loopingView, "cannot be read (\"stats\" is a view, which Zembo Stats never makes)"},
      {"a trigger of its own", triggered, "cannot be read (it has a trigger \"mine\", which Zembo Stats never makes)"},
      {"a column of no layout", foreignColumn,
       "cannot be read (its table \"stats\" has a column \"secret\" of no Zembo Stats layout)"},
      {"a column every layout has missing", noDay, "cannot be read (its table \"payout\" lacks the column \"pdate\")"},
  };
  testsupport::WithoutWaitingOnPipes({data_.folder() + "stats.261216.bak"}, [&] {
    std::vector<std::string> paths;
    for (const auto& c : cases) {
      EXPECT_EQ(CopyContentsWords(ReadCopyContents(c.path, Key())), c.words) << c.what;
      paths.push_back(c.path);
    }
    // Read whole to be compared, each says the same.
    const CopiesCompared compared(paths, Key());
    for (std::size_t i = 0; i < paths.size(); ++i)
      EXPECT_EQ(CopyContentsWords(compared.contents(i)), cases[i].words) << cases[i].what << ", compared";
  });
  std::string journal;
  std::ifstream(journaled + "-journal") >> journal;
  EXPECT_EQ(journal, "its") << "the journal stays";
  EXPECT_TRUE(CopiesCompared({journaled}, Key()).contents(0).read);
  const CopyContents foreign = ReadCopyContents(data_.folder() + "e.db", Key());
  EXPECT_FALSE(foreign.read);
  EXPECT_EQ(foreign.accounts, 0);
}

// A read is bounded by the work it does, never by a clock: the bound a file's size
// gives lets a sound file read whole, and a read past its bound ends and says so.
TEST_F(CopyFigures, AReadEndsAtItsWork) {
  std::vector<Figure> many;
  for (int i = 0; i < 3000; ++i) many.push_back(Row(i));
  const std::string copy = Copy("many.db", many);
  EXPECT_TRUE(ReadCopyContents(copy, Key()).read);
  CopyReadLimits limits;
  limits.work = 1000;
  const std::string past = "cannot be read (reading it took far more work than a file of its size needs)";
  EXPECT_EQ(CopyContentsWords(ReadCopyContents(copy, Key(), limits)), past);
  const CopiesCompared compared({copy}, Key(), nullptr, limits);
  EXPECT_EQ(CopyContentsWords(compared.contents(0)), past);
  EXPECT_FALSE(compared.compared(0));
  // The bound grows with the file, so that a sound file of any size reads.
  EXPECT_GT(StatementWorkBound(std::int64_t{437} << 20), StatementWorkBound(1 << 20) * 10);
}

// A comparison keeps the items of its files within its memory: a file whose items do
// not fit beside the others' is counted, not compared; what fits is compared as before.
// A file not compared is never put below a smaller one: holding more, it leads, with
// nothing said of what the others hold beyond it; holding less, the larger one leads.
TEST_F(CopyFigures, ACopyPastTheMemoryIsCountedNotComparedAndNeverRankedBelowASmallerOne) {
  std::vector<Figure> many;
  for (int i = 0; i < 3000; ++i) many.push_back(Row(i));
  const std::string big = Copy("big.db", many), small = Copy("small.db", {Row(0), Row(1)});
  CopyReadLimits limits;
  limits.itemMemory = 200 * 12;  // 200 items
  const CopiesCompared compared({big, small}, Key(), nullptr, limits);
  EXPECT_FALSE(compared.compared(0));
  ASSERT_TRUE(compared.contents(0).read) << "counted all the same";
  EXPECT_EQ(compared.contents(0).rows, 3000);
  EXPECT_TRUE(compared.compared(1));
  const CopiesCompared::Lead lead = compared.LeadAmong({0, 1});
  ASSERT_TRUE(lead.file.has_value());
  EXPECT_EQ(*lead.file, 0u) << "the larger copy leads, compared or not";
  EXPECT_FALSE(lead.compared);
  EXPECT_FALSE(lead.holdsAll);
  EXPECT_TRUE(lead.beyond.empty());
  EXPECT_FALSE(compared.OnlyIn(0, {1}).read) << "what it holds beyond the others is not known";
  // Two compared and one past the memory that holds less (its row ids, far apart, ask for
  // more room than there is): the larger compared one leads.
  const std::string middle = Copy("middle.db", {Row(0), Row(1), Row(2), Row(3)});
  const std::string sparse = Copy("sparse.db", {});
  Exec(sparse, "INSERT INTO stats(stats_id,accitem_id,sDate,totalAmt) VALUES (1000000,7," + std::to_string(kDay) + ",1)");
  limits.itemMemory = 30 * 12;
  const CopiesCompared three({middle, small, sparse}, Key(), nullptr, limits);
  ASSERT_TRUE(three.compared(0) && three.compared(1));
  ASSERT_FALSE(three.compared(2));
  const CopiesCompared::Lead second = three.LeadAmong({0, 1, 2});
  ASSERT_TRUE(second.file.has_value());
  EXPECT_EQ(*second.file, 0u);
  EXPECT_TRUE(second.compared && second.holdsAll);
  const CopiesCompared all({big, small}, Key());
  EXPECT_TRUE(all.compared(0) && all.compared(1));
  EXPECT_EQ(*all.LeadAmong({0, 1}).file, 0u);
  EXPECT_TRUE(all.LeadAmong({0, 1}).compared);
}

// A figure is held elsewhere when another file has it with every value equal, NULLs
// too; the time a download wrote it does not count, its account item and day do. The
// others together may hold a copy's figures, and a file that does not read holds none.
TEST_F(CopyFigures, WhatOnlyOneFileHolds) {
  const std::string foreign = ForeignCopy("foreign.db");
  Figure rewritten = Row(1);
  rewritten.mtime = 99;
  Figure otherItem = Row(1);
  otherItem.item = 8;
  const struct {
    const char* what;
    std::vector<Figure> copy;
    std::vector<std::vector<Figure>> others;
    std::int64_t rows, payouts;
    int first, last;  // days after kDay of what only the copy holds
  } cases[] = {
      {"all in one other", {Row(0), Row(1), Payout(1)}, {{Row(0), Row(1), Row(2), Payout(1)}}, 0, 0, 0, 0},
      {"spread over two others", {Row(0), Row(1), Payout(1)}, {{Row(0)}, {Row(1), Payout(1)}}, 0, 0, 0, 0},
      {"no figures, its accounts in another", {}, {{}}, 0, 0, 0, 0},
      {"written again by a later download", {Row(1)}, {{rewritten}}, 0, 0, 0, 0},
      {"an amount changed", {Row(0), Row(1, 250)}, {{Row(0), Row(1)}}, 1, 0, 1, 1},
      {"another account's row", {Row(1)}, {{otherItem}}, 1, 0, 1, 1},
      {"a payout of another amount", {Row(0), Payout(4, 7)}, {{Row(0), Payout(4)}}, 0, 1, 4, 4},
      {"held nowhere", {Row(2), Row(5), Payout(9)}, {{}, {}}, 2, 1, 2, 9},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> files = {Copy("copy" + std::to_string(++n) + ".db", c.copy), foreign,
                                      data_.folder() + "gone.db"};
    for (const auto& figures : c.others) files.push_back(Copy("other" + std::to_string(++n) + ".db", figures));
    std::vector<std::size_t> others;
    for (std::size_t i = 1; i < files.size(); ++i) others.push_back(i);
    const HeldItems only = CopiesCompared(files, Key()).OnlyIn(0, others);
    ASSERT_TRUE(only.read);
    EXPECT_EQ(only.count[kHeldRow], c.rows);
    EXPECT_EQ(only.count[kHeldPayout], c.payouts);
    EXPECT_EQ(only.firstDay, c.rows + c.payouts ? kDay + c.first : 0);
    EXPECT_EQ(only.lastDay, c.rows + c.payouts ? kDay + c.last : 0);
    EXPECT_EQ(only.none(), c.rows + c.payouts == 0);
  }
  const HeldItems unread = CopiesCompared({foreign, Copy("empty.db", {})}, Key()).OnlyIn(0, {1});
  EXPECT_FALSE(unread.read);
  EXPECT_FALSE(unread.none()) << "what a file that does not read holds is not known to be elsewhere";

  HeldItems words;
  words.read = true;
  words.count[kHeldRow] = 96;
  words.count[kHeldPayout] = 12;
  words.firstDay = kDay;
  words.lastDay = kDay + 44;
  EXPECT_EQ(HeldItemsWords(words), "96 statistics rows and 12 payouts from " + FormatShortDate(kDay) + " to " +
                                       FormatShortDate(kDay + 44));
  words.count[kHeldRow] = 0;
  words.count[kHeldPayout] = 1;
  words.lastDay = kDay;
  EXPECT_EQ(HeldItemsWords(words), "1 payout of " + FormatShortDate(kDay));
}

// Of the copies, the oldest one whose items the files that stay also hold goes; only
// when none is held elsewhere, the oldest goes, with what only it held. A copy with no
// figures that alone holds an account stays. A copy that has gone holds nothing for the
// next choice, and one that does not read is kept.
TEST_F(CopyFigures, TheCopyToGoIsTheOldestWhoseFiguresStayElsewhere) {
  const std::vector<Figure> demo = {Row(0), Row(1)};
  const std::string mine = Copy("mine.db", {Row(0), Row(1), Row(2), Row(3), Payout(3)});
  const std::string foreign = ForeignCopy("foreign.db");
  const std::string demo1 = Copy("demo1.db", demo), demo2 = Copy("demo2.db", demo), demo3 = Copy("demo3.db", demo);
  const std::string empty = Copy("empty.db", {});
  const std::string current = Copy("current.db", demo);
  const std::string other1 = Copy("other1.db", {Row(7)}), other2 = Copy("other2.db", {Row(8)});
  const std::string lonely = Copy("lonely.db", {}, 2);  // an account of its own, no figures

  struct Go {
    std::string path;
    std::int64_t onlyRows;
  };
  const struct {
    const char* what;
    std::vector<std::string> candidates;  // oldest first
    std::vector<std::string> staying;
    std::size_t count;
    std::vector<Go> goes;
  } cases[] = {
      {"the oldest alone holds its figures", {mine, demo1, demo2, empty}, {current}, 1, {{demo1, 0}}},
      {"a copy with no figures", {mine, empty, demo1}, {}, 1, {{empty, 0}}},
      {"held by the database that stays", {mine, demo1}, {current}, 2, {{demo1, 0}, {mine, 2}}},
      {"none held elsewhere", {other1, mine, other2}, {current}, 1, {{other1, 1}}},
      {"a twin that went holds nothing", {other1, demo1, demo2}, {}, 2, {{demo1, 0}, {other1, 1}}},
      {"one that does not read stays", {foreign, demo1}, {current}, 1, {{demo1, 0}}},
      {"unless none is held elsewhere and it is the oldest", {foreign, other1}, {}, 1, {{foreign, -1}}},
      {"nothing to delete", {mine, demo1}, {}, 0, {}},
      {"the only file with an account, and no figures", {lonely, demo1, demo2}, {current}, 1, {{demo1, 0}}},
      {"its account goes only when each holds its own", {lonely, other1}, {}, 1, {{lonely, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::vector<CopyToGo>> chosen = ChooseCopiesToGo(c.candidates, c.staying, c.count, Key());
    ASSERT_TRUE(chosen.has_value());
    const std::vector<CopyToGo>& goes = *chosen;
    ASSERT_EQ(goes.size(), c.goes.size());
    for (std::size_t i = 0; i < goes.size(); ++i) {
      EXPECT_EQ(goes[i].path, c.goes[i].path);
      if (c.goes[i].onlyRows < 0) {
        EXPECT_FALSE(goes[i].only.read);
      } else {
        EXPECT_EQ(goes[i].only.count[kHeldRow], c.goes[i].onlyRows);
        if (goes[i].path != lonely)
          EXPECT_EQ(goes[i].only.none(), c.goes[i].onlyRows == 0 && goes[i].only.count[kHeldPayout] == 0);
      }
    }
  }
  const auto lonelyGoes = ChooseCopiesToGo({lonely, other1}, {}, 1, Key());
  ASSERT_TRUE(lonelyGoes.has_value());
  EXPECT_EQ(HeldItemsWords(lonelyGoes->front().only), "1 account") << "said in the question";
  EXPECT_FALSE(ChooseCopiesToGo({mine, demo1}, {current}, 1, Key(), [](double) { return false; }).has_value())
      << "stopped, none goes";
}

// Files compared item by item: what each holds that others do not (accounts, their
// settings, groups, notes, statistics rows and payouts), and the file to lead a user to:
// the one that takes in every other's items, else the one that holds the most, with
// what each other one holds beyond it. Files that do not read are passed over.
TEST_F(CopyFigures, TheCopyThatHoldsTheMostLeads) {
  auto rows = [](int first, int last) {
    std::vector<Figure> figures;
    for (int day = first; day <= last; ++day) figures.push_back(Row(day));
    return figures;
  };
  int n = 0;
  auto copy = [&](const std::vector<Figure>& figures, const std::string& sql = {}) {
    const std::string path = Copy("lead" + std::to_string(++n) + ".db", figures);
    if (!sql.empty()) Exec(path, sql);
    return path;
  };
  const std::string foreign = ForeignCopy("leadforeign.db");
  const std::string big = copy(rows(0, 9));
  const std::string small = copy(rows(0, 4));
  const std::string paid = copy(rows(0, 4), "INSERT INTO payout(accitem_id,pdate,pamount) VALUES (7," +
                                                std::to_string(kDay + 20) + ",300)");
  const std::string loginA = copy(rows(0, 2), "INSERT INTO accparam VALUES (7,'login','a')");
  const std::string loginB = copy(rows(0, 2), "INSERT INTO accparam VALUES (7,'login','b')");
  const std::string noted = copy(rows(0, 9), "INSERT INTO event(type,accitem_id,dateFrom,title) VALUES (1,7," +
                                                  std::to_string(kDay) + ",'launch')");
  const std::string grouped = copy(rows(0, 9), "INSERT INTO [group](group_id,gname) VALUES (3,'Mine');"
                                                "INSERT INTO groupacc(group_id,accitem_id) VALUES (3,7)");
  const std::string otherAccount = copy(rows(0, 4), "INSERT INTO account(accitem_id,account_id,system_id,aname)"
                                                    " VALUES (30,30,111,'Only here')");
  // A file of an older layout: a column it lacks counts with the value its upgrade gives.
  const std::string older = copy(rows(0, 4), "ALTER TABLE stats DROP COLUMN turnover");

  const struct {
    const char* what;
    std::vector<std::string> files;
    std::size_t lead;  // index in files
    bool holdsAll;
    std::vector<std::pair<std::size_t, std::string>> beyond;
  } cases[] = {
      {"one takes in the others", {small, big}, 1, true, {}},
      {"twins: the first", {big, copy(rows(0, 9))}, 0, true, {}},
      {"a payout only the smaller holds", {paid, big}, 1, false,
       {{0, "1 payout of " + FormatShortDate(kDay + 20)}}},
      {"a login changed", {loginA, loginB}, 0, false, {{1, "1 account setting"}}},
      {"a note", {big, noted}, 1, true, {}},
      {"a group", {grouped, small}, 0, true, {}},
      {"an account only the smaller holds", {big, otherAccount}, 0, false, {{1, "1 account"}}},
      {"an older layout", {older, small}, 0, true, {}},
      {"one that does not read is passed over", {foreign, small}, 1, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CopiesCompared compared(c.files, Key());
    ASSERT_FALSE(compared.cancelled());
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < c.files.size(); ++i) all.push_back(i);
    const CopiesCompared::Lead lead = compared.LeadAmong(all);
    ASSERT_TRUE(lead.file.has_value());
    EXPECT_EQ(*lead.file, c.lead);
    EXPECT_EQ(lead.holdsAll, c.holdsAll);
    std::vector<std::pair<std::size_t, std::string>> beyond;
    for (const auto& [file, held] : lead.beyond) beyond.emplace_back(file, HeldItemsWords(held));
    EXPECT_EQ(beyond, c.beyond);
  }
  // Counted on the way as ReadCopyContents counts them.
  const CopiesCompared compared({paid, foreign}, Key());
  EXPECT_EQ(CopyContentsWords(compared.contents(0)), CopyContentsWords(ReadCopyContents(paid, Key())));
  EXPECT_EQ(CopyContentsWords(compared.contents(1)), kOtherKeyWords);
  EXPECT_FALSE(compared.LeadAmong({1}).file.has_value());
  // Stopped by its progress, nothing is read.
  const CopiesCompared stopped({big, small}, Key(), [](double) { return false; });
  EXPECT_TRUE(stopped.cancelled());

  HeldItems words;
  words.read = true;
  words.count = {1, 2, 3, 2, 1, 96, 12};
  words.firstDay = kDay;
  words.lastDay = kDay + 44;
  EXPECT_EQ(HeldItemsWords(words), "1 account, 2 sub-programs, 3 account settings, 2 group entries, 1 note, 96 "
                                   "statistics rows and "
                                   "12 payouts from " + FormatShortDate(kDay) + " to " + FormatShortDate(kDay + 44));
}

}  // namespace
