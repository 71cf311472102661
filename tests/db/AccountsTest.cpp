// Account items, programs and the creation of accounts on the "records" definitions:
// 201 has sub-programs 202 (no display group), 203 (group 1 base), 204/205 (group 1
// level one), 206 (group 1 level two) and two deleted ones; 230 has 231 (no group) and
// 232/233 (group 2 at positions 1 and 2, no base).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "db/AccParams.h"
#include "db/Accounts.h"
#include "db/Archive.h"
#include "db/DayNumber.h"
#include "db/SqlText.h"
#include "db/StatRow.h"
#include "platform/Paths.h"
#include "tests/db/RecordsSupport.h"

// POSIX leaves this declaration to the program; SpawnWriter passes it on so that the child gets
// the same environment.
extern char** environ;

namespace {

using testsupport::RecordsTest;

class Accounts : public RecordsTest {
 protected:
  // The clock function outlives a test, so a fake one left in place would set the dates of the
  // tests that follow.
  void TearDown() override { SetNowFunction(nullptr); }

  // The login's items ordered by accitem_id.
  std::vector<CAccountItem> Login(std::int64_t accountId) {
    // A failed load is recorded as a test failure, yet the list is still returned, since ASSERT
    // cannot be used in a function that returns a value. The order matters to callers: they expect
    // the main item, whose accitem_id equals the account_id, at index 0.
    std::vector<CAccountItem> items;
    EXPECT_TRUE(LoadAccountRows(db_, items, MakeIdCondition("account_id", accountId) +
                                                " ORDER BY accitem_id"));
    return items;
  }
  // Sorted, so that comparisons do not depend on the order of insertion; a program with several
  // rows appears once per row.
  static std::vector<std::int64_t> Programs(const std::vector<CAccountItem>& items) {
    std::vector<std::int64_t> ids;
    for (const CAccountItem& i : items) ids.push_back(i.system_id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Keeps the set's own order, which the tests on groups check as well.
  static std::vector<std::string> Names(const ProgramSet& set) {
    std::vector<std::string> names;
    for (const CSystemItem& p : set) names.push_back(p.sname);
    return names;
  }
  int Count(const std::string& sql) { return db_.QueryInt(sql); }
};

// ---- the clock of uactivedate ----

std::chrono::system_clock::time_point g_now;
// A plain function, because its address is what SetNowFunction is given; a test picks the time by
// setting g_now before the code under test runs.
std::chrono::system_clock::time_point FakeNow() { return g_now; }

// Sets TZ for the scope and restores the previous value.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    const char* old = std::getenv("TZ");
    // An unset TZ and an empty one mean different things to the C library, so the flag is kept
    // apart from the text. The text is copied before setenv, which may invalidate the pointer from
    // getenv.
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    // Makes the C library take up the new TZ now, as not every local time function rereads it.
    tzset();
  }
  ~ScopedTz() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// A UTC time of a date (noon unless given).
std::chrono::system_clock::time_point UtcTime(int y, int m, int d, int hour = 12) {
  // Day numbers count from 1970-01-01: 20 March 2024 is 19802, so noon is 19802 * 86400 + 43200 =
  // 1710936000 seconds. The cast makes the product 64 bits wide; in 32 bits it would overflow from
  // day 24856 on, in 2038.
  return std::chrono::system_clock::time_point(std::chrono::seconds(
      static_cast<std::int64_t>(DateToDayNumber(y, m, d)) * 86400 + hour * 3600));
}

// ---- column lists and rows ----

TEST(AccountColumns, ListsWithAndWithoutPrefix) {
  EXPECT_EQ(MakeAccountColumnList(),
            "[account].[accitem_id],[account].[account_id],[account].[system_id],[account].[aname],"
            "[account].[active],[account].[uactivedate],[account].[subVal],[account].[subName],"
            "[account].[deleted]");
  EXPECT_EQ(MakeAccountColumnList(""),
            "[accitem_id],[account_id],[system_id],[aname],[active],[uactivedate],[subVal],"
            "[subName],[deleted]");
  EXPECT_EQ(MakeSystemColumnList(""),
            "[system_id],[psystem_id],[engine_id],[alias_id],[sname],[currency],[screen],[subacc],"
            "[stype],[sdate],[dperiod],[cdate],[adate],[sgroup_id],[deleted],[dgroup],[dgroupp],"
            "[dgroupn]");
  // The 29 characters are the first two names with their commas. A given prefix is used as it
  // stands, without brackets, and an empty one drops the dot too.
  EXPECT_EQ(MakeSystemColumnList("s").substr(0, 29), "s.[system_id],s.[psystem_id],");
}

TEST_F(Accounts, ProgramRowsReadEveryColumn) {
  CSystemItem p;
  ASSERT_TRUE(p.LoadById(db_, 201));
  EXPECT_EQ(p.sname, "Choice Program");
  EXPECT_EQ(p.engine_id, 9);
  EXPECT_EQ(p.currency, 1);
  EXPECT_EQ(p.stype, 1);
  EXPECT_EQ(p.sdate, 18000);
  EXPECT_EQ(p.cdate, 19000);
  EXPECT_EQ(p.adate, 19500);
  EXPECT_EQ(p.sgroup_id, 1);
  EXPECT_EQ(p.deleted, 0);

  ASSERT_TRUE(p.LoadById(db_, 203));
  EXPECT_EQ(p.psystem_id, 201);
  EXPECT_EQ(p.currency, -2);
  EXPECT_EQ(p.dgroup, 1);
  EXPECT_EQ(p.dgroupp, 0);
  EXPECT_EQ(p.dgroupn, "Kind");

  // A failed load must leave the record as it was, so a caller may go on using its old contents.
  const CSystemItem before = p;
  EXPECT_FALSE(p.LoadById(db_, 999));
  EXPECT_EQ(p, before);
  // A record starts out marked as deleted, so one that was not loaded does not pass for a live
  // program.
  EXPECT_EQ(CSystemItem().deleted, 1);

  std::vector<CSystemGroupItem> groups;
  ASSERT_TRUE(LoadSystemGroups(db_, groups));
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[2].sgname, "Gambling's \"best\"");
  // Emptied so that the size check below counts this load alone.
  groups.clear();
  ASSERT_TRUE(LoadSystemGroups(db_, groups, MakeIdCondition("sgroup_id", 2)));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].sgname, "Software");
}

TEST_F(Accounts, RowWritersAndLoaders) {
  CAccountItem item;
  item.system_id = 201;
  item.aname = "It's \"mine\" \xc3\xa9";
  item.active = 1;
  item.uactivedate = 19754;
  item.subVal = "v'1";
  item.subName = "n";
  ASSERT_TRUE(InsertAccountRow(db_, item));
  ASSERT_NE(item.accitem_id, 0);
  // The account_id was not set, and it is stored as NULL. The comparison after the load shows that
  // NULL reads back as the record's default value.
  EXPECT_EQ(Column("SELECT account_id FROM account"), std::vector<std::string>{"NULL"});

  CAccountItem loaded;
  ASSERT_TRUE(loaded.LoadById(db_, item.accitem_id));
  EXPECT_EQ(loaded, item);

  // A main item repeats its own accitem_id as account_id, and that number is known only once the
  // insert has given it out; hence an insert followed by an update.
  item.account_id = item.accitem_id;
  item.deleted = 1;
  ASSERT_TRUE(UpdateAccountRow(db_, item));
  ASSERT_TRUE(loaded.LoadById(db_, item.accitem_id));
  EXPECT_EQ(loaded, item);

  // Missing rows: the loader leaves the record alone, the update reports false.
  const CAccountItem kept = loaded;
  // The table holds a single row, so the next id names none.
  EXPECT_FALSE(loaded.LoadById(db_, item.accitem_id + 1));
  EXPECT_EQ(loaded, kept);
  Exec("DELETE FROM account");
  EXPECT_FALSE(UpdateAccountRow(db_, item));
  EXPECT_FALSE(UpdateAccountRow(db_, CAccountItem{}));
  // A missing row is told by the return value alone, without a message to the user.
  EXPECT_EQ(ui_.calls(), 0u);
}

TEST_F(Accounts, SaveAndReplaceAreAllOrNothing) {
  std::vector<CAccountItem> rows(3);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].account_id = 7;
    rows[i].system_id = 202;
    rows[i].subVal = "s" + std::to_string(i);
  }
  ASSERT_TRUE(SaveAccountRows(db_, rows, true));
  for (const CAccountItem& r : rows) EXPECT_NE(r.accitem_id, 0);

  // The third insert of a replacement fails: the old rows stay, nothing new is stored.
  Exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.account WHEN NEW.subVal='bad' "
       "BEGIN SELECT RAISE(ABORT,'refused'); END");
  // The copies differ from the stored rows in one value, the one the trigger refuses. ABORT undoes
  // just the failing statement, so the two inserts before it would stay if the function did not
  // roll back its transaction.
  std::vector<CAccountItem> replacement = {rows[0], rows[1], rows[2]};
  // An id of 0 marks a row as not stored yet; the save above gave out the real ones.
  for (CAccountItem& r : replacement) r.accitem_id = 0;
  replacement[2].subVal = "bad";
  EXPECT_FALSE(ReplaceAccountRows(db_, replacement, "account_id=7", true));
  EXPECT_FALSE(db_.InTransaction());
  EXPECT_EQ(Column("SELECT subVal FROM account ORDER BY accitem_id"),
            (std::vector<std::string>{"s0", "s1", "s2"}));
  // Unlike a missing row, a refused statement does reach the user.
  EXPECT_FALSE(ui_.questions.empty());

  replacement[2].subVal = "s9";
  // Zeroed again, as the failed attempt may have given ids to the rows it inserted before the
  // refusal.
  for (CAccountItem& r : replacement) r.accitem_id = 0;
  ASSERT_TRUE(ReplaceAccountRows(db_, replacement, "account_id=7", true));
  EXPECT_EQ(Column("SELECT subVal FROM account ORDER BY subVal"),
            (std::vector<std::string>{"s0", "s1", "s9"}));
  std::vector<CAccountItem> none;
  // Saving an empty list counts as success.
  EXPECT_TRUE(SaveAccountRows(db_, none, true));
}

// ---- the archive form ----

TEST(AccountArchive, AccountItemBytes) {
  CAccountItem item;
  item.accitem_id = 7;
  item.account_id = 7;
  item.system_id = 12;
  item.aname = "Ab";
  item.active = 1;
  item.uactivedate = 19754;
  item.subName = "\xc3\xa9";
  ArchiveWriter out;
  item.Serialize(out);
  // The length is given because the bytes contain nulls, at which a plain string constructor would
  // stop. Ids take eight bytes and the other numbers four, low byte first: 19754 is 0x4d2a and is
  // written 2a 4d 00 00. Text is written in two-byte units, so the single letter of subName, two
  // bytes in UTF-8, has a count of 1.
  const std::string want(
      "\x07\0\0\0\0\0\0\0\x07\0\0\0\0\0\0\0\x0c\0\0\0\0\0\0\0"
      "\xff\xfe\xff\x02\x41\x00\x62\x00\x01\0\0\0\x2a\x4d\0\0\xff\xfe\xff\x00\xff\xfe\xff\x01\xe9\x00"
      "\0\0\0\0",
      54);
  EXPECT_EQ(out.bytes(), want);

  CAccountItem back;
  ArchiveReader in(out.bytes());
  ASSERT_TRUE(back.Deserialize(in));
  // The reader must use up exactly what the writer produced, or the records after this one in a
  // longer archive would be read from the wrong place.
  EXPECT_TRUE(in.AtEnd());
  EXPECT_EQ(back, item);
}

TEST(AccountArchive, RoundTripsAndShortBlocks) {
  CAccountItem item;
  // An id above 32 bits and a negative one show that the full signed 64-bit value survives.
  item.accitem_id = 1LL << 40;
  item.account_id = -3;
  item.system_id = 201;
  item.aname = "Say \"hi\" it's \xc3\xa9t\xc3\xa9";
  item.subVal = "'";
  item.deleted = 1;
  ArchiveWriter out;
  item.Serialize(out);
  CAccountItem back;
  ArchiveReader in(out.bytes());
  ASSERT_TRUE(back.Deserialize(in));
  EXPECT_EQ(back, item);

  // A block cut short leaves the record as it was.
  const std::string cut = out.bytes().substr(0, out.bytes().size() - 1);
  // One byte is missing from the last field, so the fields before it can still be read. The name
  // must stay "keep" all the same: a record is filled in after the whole block has been read, or
  // not at all.
  ArchiveReader shortIn(cut);
  CAccountItem untouched;
  untouched.aname = "keep";
  EXPECT_FALSE(untouched.Deserialize(shortIn));
  EXPECT_EQ(untouched.aname, "keep");

  CSystemItem program;
  program.system_id = 201;
  program.psystem_id = 5;
  program.engine_id = 9;
  program.alias_id = 1LL << 33;
  program.sname = "Caf\xc3\xa9 \"x\"";
  program.currency = -2;
  program.cdate = 19000;
  program.deleted = 0;
  program.dgroup = 4;
  program.dgroupp = 11;
  program.dgroupn = "sent";
  ArchiveWriter pout;
  program.Serialize(pout);

  // These values differ from the writer's on purpose, to show which side wins.
  CSystemItem loaded;
  loaded.dgroup = 1;
  loaded.dgroupp = 2;
  loaded.dgroupn = "mine";
  ArchiveReader pin(pout.bytes());
  ASSERT_TRUE(loaded.Deserialize(pin));
  EXPECT_TRUE(pin.AtEnd());
  // The display group does not travel with the program: 4, 11 and "sent" are ignored and the
  // reader keeps its 1, 2 and "mine", while the other fields come from the archive.
  CSystemItem want = program;
  want.dgroup = 1;
  want.dgroupp = 2;
  want.dgroupn = "mine";
  EXPECT_EQ(loaded, want);

  const std::string pcut = pout.bytes().substr(0, pout.bytes().size() - 2);
  ArchiveReader pshort(pcut);
  CSystemItem other;
  EXPECT_FALSE(other.Deserialize(pshort));
  EXPECT_EQ(other, CSystemItem{});
}

// ---- creating accounts ----

TEST_F(Accounts, AddAccountMakesTheLoginAndItsSubPrograms) {
  g_now = UtcTime(2024, 3, 20);
  SetNowFunction(&FakeNow);
  // The start day is worked out from the local date, so the zone is fixed along with the clock.
  ScopedTz tz("UTC");

  const std::int64_t id = AddAccount(db_, false, 0, "", 201);
  ASSERT_NE(id, 0);
  const std::vector<CAccountItem> items = Login(id);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].accitem_id, id);
  EXPECT_EQ(items[0].system_id, 201);
  EXPECT_EQ(items[0].aname, "Choice Program");
  // 20 March less 14 days is 6 March, and the item starts on the first of that month.
  EXPECT_EQ(items[0].uactivedate, DateToDayNumber(2024, 3, 1));
  // Of the live sub-programs, the one without a group and the base of group 1 are added; 204 to
  // 206 have to be chosen through ApplyDownloadType.
  EXPECT_EQ(Programs(items), (std::vector<std::int64_t>{201, 202, 203}));
  for (const CAccountItem& i : items) {
    EXPECT_EQ(i.account_id, id);
    EXPECT_EQ(i.active, 1);
    EXPECT_EQ(i.deleted, 0);
    // The start day belongs to the main item; sub-program items keep 0.
    if (i.system_id != 201) {
      EXPECT_EQ(i.uactivedate, 0);
    }
  }

  // Start day and name go to the main item; a group without a base adds no member.
  const std::int64_t grouped = AddAccount(db_, false, 19000, "Mine", 230);
  ASSERT_NE(grouped, 0);
  const std::vector<CAccountItem> g = Login(grouped);
  EXPECT_EQ(Programs(g), (std::vector<std::int64_t>{230, 231}));
  EXPECT_EQ(g[0].accitem_id, grouped);
  EXPECT_EQ(g[0].aname, "Mine");
  EXPECT_EQ(g[0].uactivedate, 19000);

  // "@@idisable": "1" makes the item inactive, "0" does not.
  const std::vector<CAccountItem> disabled = Login(AddAccount(db_, false, 0, "", 210));
  ASSERT_EQ(disabled.size(), 1u);
  EXPECT_EQ(disabled[0].active, 0);
  const std::vector<CAccountItem> expense = Login(AddAccount(db_, false, 0, "", 220));
  ASSERT_EQ(expense.size(), 2u);
  EXPECT_EQ(expense[0].active, 1);

  EXPECT_EQ(Count("SELECT count(*) FROM account WHERE system_id IS NULL OR account_id IS NULL"), 0);
  EXPECT_EQ(AddAccount(db_, false, 0, "", 999), 0);
  EXPECT_EQ(AddAccount(db_, false, 0, "", 0), 0);
  // The four accounts made 3 + 2 + 1 + 2 rows; the calls with the unknown program 999 and with 0
  // returned 0 and added none.
  EXPECT_EQ(Count("SELECT count(*) FROM account"), 8);
  EXPECT_EQ(ui_.calls(), 0u);
}

TEST_F(Accounts, AddAccountFailureLeavesNothing) {
  // Refuses a sub-program's row rather than the main item's, so that a half-made login would show
  // up as leftover rows.
  Exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.account WHEN NEW.system_id=203 "
       "BEGIN SELECT RAISE(ABORT,'refused'); END");
  EXPECT_EQ(AddAccount(db_, false, 0, "", 201), 0);
  EXPECT_FALSE(db_.InTransaction());
  EXPECT_EQ(Count("SELECT count(*) FROM account"), 0);

  // Inside the caller's transaction the caller decides; its rollback removes all.
  Exec("BEGIN IMMEDIATE");
  // With true, AddAccount works inside the transaction already open, as SQLite does not nest
  // BEGIN. On failure it returns 0 and leaves that transaction open.
  EXPECT_EQ(AddAccount(db_, true, 0, "", 201), 0);
  EXPECT_TRUE(db_.InTransaction());
  Exec("ROLLBACK");
  EXPECT_EQ(Count("SELECT count(*) FROM account"), 0);

  Exec("BEGIN IMMEDIATE");
  // The trigger is still there but does not fire: program 230 has no 203 among its sub-programs.
  const std::int64_t id = AddAccount(db_, true, 0, "", 230);
  EXPECT_NE(id, 0);
  Exec("COMMIT");
  EXPECT_EQ(Login(id).size(), 2u);
}

// "Add Program"'s account is a draft until its properties are accepted: a start after
// a kill with the properties open drops the draft (its items and parameters), never an
// account whose properties were accepted or any other.
TEST_F(Accounts, DraftsLeftByAKillGoAtTheNextStart) {
  // The three accounts cover the cases: one made without a draft, one accepted draft, one draft
  // left open.
  const std::int64_t other = AddAccount(db_, false, 0, "", 230);
  const std::int64_t kept = AddDraftAccount(db_, 201);
  ASSERT_NE(kept, 0);
  ASSERT_TRUE(SetAccParam(db_, "login", "me", false, kept));
  ASSERT_TRUE(KeepDraftAccount(db_, kept));
  const std::int64_t draft = AddDraftAccount(db_, 201);
  ASSERT_NE(draft, 0);
  EXPECT_EQ(Login(draft).size(), 3u);
  // The draft is already committed, so a kill at this point would leave it in the file; that is
  // why the next start has to drop it.
  EXPECT_FALSE(db_.InTransaction());

  ASSERT_TRUE(DropDraftAccounts(db_));
  EXPECT_TRUE(Login(draft).empty());
  EXPECT_EQ(Count("SELECT count(*) FROM accparam WHERE accitem_id=" + std::to_string(draft)), 0);
  EXPECT_EQ(Login(kept).size(), 3u);
  EXPECT_EQ(db_.GetAccParam("login", kept), "me");
  EXPECT_EQ(Login(other).size(), 2u);
  EXPECT_EQ(ui_.calls(), 0u);
}

// The start day is the first of the month that holds the local date less 14 days. On 10 March that
// is 25 February, so 1 February; on 20 March it is 6 March, so 1 March. The last two cases share
// one instant: Los Angeles, still on 14 January, goes back to 31 December and gets 1 December,
// while UTC goes back to 1 January.
TEST_F(Accounts, NewItemStartsOnAMonthBeforeTheLocalDate) {
  struct Case {
    const char* tz;
    int y, m, d, hour;
    int want;
  };
  // 2024-03-14 12:00 UTC is 15 March in Auckland (15 - 14 = 1 March) and 14 March in
  // UTC (14 - 14 = 29 February); 2024-01-15 02:00 UTC is still 14 January in Los Angeles.
  const Case cases[] = {{"Pacific/Auckland", 2024, 3, 14, 12, 19783},
                        {"UTC", 2024, 3, 14, 12, 19754},
                        {"UTC", 2024, 3, 10, 12, DateToDayNumber(2024, 2, 1)},
                        {"UTC", 2024, 3, 20, 12, DateToDayNumber(2024, 3, 1)},
                        {"America/Los_Angeles", 2024, 1, 15, 2, DateToDayNumber(2023, 12, 1)},
                        {"UTC", 2024, 1, 15, 2, DateToDayNumber(2024, 1, 1)}};
  CSystemItem main, sub;
  ASSERT_TRUE(main.LoadById(db_, 201));
  ASSERT_TRUE(sub.LoadById(db_, 202));
  for (const Case& c : cases) {
    // Lives for one round of the loop, so the former zone is back before the next case sets its
    // own.
    ScopedTz tz(c.tz);
    g_now = UtcTime(c.y, c.m, c.d, c.hour);
    SetNowFunction(&FakeNow);
    std::vector<CAccountItem> items;
    // Each call appends one item to the list. The main program gets the start day; the sub-program
    // gets 0, with the account_id passed in and its own program's name.
    NewAccountItemForProgram(db_, items, main, 5);
    NewAccountItemForProgram(db_, items, sub, 5);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].uactivedate, c.want) << c.tz << " " << c.m << "/" << c.d;
    EXPECT_EQ(items[1].uactivedate, 0);
    EXPECT_EQ(items[1].account_id, 5);
    EXPECT_EQ(items[1].aname, "Choice \xe2\x80\x93 Extra");
  }
}

// Starts the helper program that lies next to this test and returns its pid, or -1 if it could not
// be started. The arguments are taken by value because argv needs writable strings.
pid_t SpawnWriter(std::vector<std::string> args) {
  std::string exe = (platform::ExecutableDir() / "db_records_writer").string();
  args.insert(args.begin(), exe);
  std::vector<char*> argv;
  // The pointers are taken after the insert above, which may move the strings; from here on args
  // must not change until posix_spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Stops a child that hangs (a guard, not a measurement).
int WaitOrKill(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs, and its pid once it has ended and
  // status is filled in.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Waits for the killed child so that no zombie stays. The status then reports a signal, so
      // the caller's check for a normal exit fails too.
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "child " << pid << " hung";
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

TEST_F(Accounts, AddAccountStaysWholeWhileAnotherProcessInserts) {
  const std::int64_t base = AddAccount(db_, false, 0, "", 230);
  ASSERT_NE(base, 0);
  // The two processes signal each other through files: the test waits for "ready" before it starts
  // and creates "stop" when it is done.
  const std::string ready = data_.folder() + "ready";
  const std::string stop = data_.folder() + "stop";
  // One limit covers both the wait for the child's start and the wait for its end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  const pid_t child = SpawnWriter({data_.folder(), std::to_string(base), ready, stop});
  ASSERT_GT(child, 0);
  while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(std::filesystem::exists(ready));

  std::vector<std::int64_t> ids;
  // While the child inserts into the same file, each call has to find the id of its own new row,
  // not that of a row the other process has just added.
  for (int n = 0; n < 200; ++n) ids.push_back(AddAccount(db_, false, 0, "", 201));
  // The temporary stream is closed at the end of the statement, so the file is there before the
  // wait begins.
  std::ofstream(stop).put('x');
  const int status = WaitOrKill(child, deadline);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // A set drops repeats, so equal sizes mean that no id was handed out twice.
  EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()).size(), ids.size());
  for (std::int64_t id : ids) {
    ASSERT_NE(id, 0);
    const std::vector<CAccountItem> items = Login(id);
    ASSERT_EQ(items.size(), 3u) << id;
    EXPECT_EQ(items[0].accitem_id, id);
    EXPECT_EQ(items[0].system_id, 201);
    EXPECT_EQ(Programs(items), (std::vector<std::int64_t>{201, 202, 203}));
  }
  EXPECT_EQ(Count("SELECT count(*) FROM account WHERE system_id IS NULL OR account_id IS NULL"), 0);
  // Proves that the child did write; without its rows the loop above would say nothing about two
  // writers at once.
  EXPECT_GT(Count("SELECT count(*) FROM account WHERE aname='child'"), 0);
  EXPECT_EQ(ui_.calls(), 0u);
}

// ---- programs and display groups ----

TEST_F(Accounts, CountsOfMainPrograms) {
  const std::int64_t a = AddAccount(db_, false, 0, "", 201);
  AddAccount(db_, false, 0, "", 220);
  AddAccount(db_, false, 0, "", 230);
  CSystemItem program;
  ASSERT_TRUE(program.LoadById(db_, 201));
  // Adds two more rows of program 201 to the first login, so main programs now outnumber logins.
  ASSERT_TRUE(AddSubAccountRows(db_, 2, program, a));
  Exec("INSERT INTO stats(accitem_id,sDate) VALUES (1,1),(1,2)");

  EXPECT_EQ(CountMainProgramAccounts(db_), "5");
  EXPECT_EQ(CountMainProgramAccounts(db_, "m"), "1");
  EXPECT_EQ(CountMainProgramAccounts(db_, "it's"), "1");
  // The text is compared as a value. Were it read as part of the condition, OR 1=1 would match and
  // the count would be 5.
  EXPECT_EQ(CountMainProgramAccounts(db_, "\" OR 1=1 OR \""), "0");
  // Three main items and two sub-account rows make 5 rows of main programs; with the sub-programs'
  // rows, 3 + 2 + 2 + 2, the account table has 9; stats has 2.
  EXPECT_EQ(GetDatabaseCountsText(db_), "Programs: 5 / 9 / 2");

  // The program definitions are in the attached file, so the counts that need them turn to -1; the
  // other two read the main file and stay.
  Exec("DETACH sys");
  EXPECT_EQ(CountMainProgramAccounts(db_, "m"), "-1");
  EXPECT_EQ(GetDatabaseCountsText(db_), "Programs: -1 / 9 / 2");
}

TEST_F(Accounts, GroupChoicesInOrder) {
  auto names = [&](int dgroup, std::int64_t parent) {
    std::vector<std::vector<std::string>> out;
    for (const ProgramSet& s : LoadGroupProgramChoices(db_, dgroup, parent)) out.push_back(Names(s));
    return out;
  };
  using V = std::vector<std::vector<std::string>>;
  // The base stands alone or with C, not with A or B. That gives four choices without C (Base, A,
  // B, A and B) and the same four with it. The order is fixed:
  // ApplyDownloadTypeSwapsTheGroupsItems picks its choices by index.
  EXPECT_EQ(names(1, 201), (V{{"Base"},
                              {"A"},
                              {"B"},
                              {"A", "B"},
                              {"Base", "C"},
                              {"A", "C"},
                              {"B", "C"},
                              {"A", "B", "C"}}));
  // Without a base the two members give three choices: either one, or both.
  EXPECT_EQ(names(2, 230), (V{{"Grouped \xe2\x80\x93 First"},
                              {"Grouped \xe2\x80\x93 Second"},
                              {"Grouped \xe2\x80\x93 First", "Grouped \xe2\x80\x93 Second"}}));
  // The group and the parent must both match: 201 has no group 3, and group 1 belongs to another
  // program than 230.
  EXPECT_TRUE(names(3, 201).empty());
  EXPECT_TRUE(names(1, 230).empty());
}

TEST_F(Accounts, ApplyDownloadTypeSwapsTheGroupsItems) {
  const std::int64_t id = AddAccount(db_, false, 0, "", 201);
  ASSERT_NE(id, 0);
  auto itemOf = [&](std::int64_t system) {
    return Column("SELECT accitem_id FROM account WHERE account_id=" + std::to_string(id) +
                  " AND system_id=" + std::to_string(system));
  };
  const std::string base = itemOf(203).at(0), extra = itemOf(202).at(0);
  // One statistics row for the base, which the choice will remove, and one for 202, which is in no
  // group and must keep its own.
  Exec("INSERT INTO stats(accitem_id,sDate,rawHits) VALUES (" + base + ",1,1),(" + extra + ",1,1)");

  const std::vector<ProgramSet> choices = LoadGroupProgramChoices(db_, 1, 201);
  ASSERT_EQ(choices.size(), 8u);
  const ProgramSet& ac = choices[5];  // {A, C}
  ASSERT_EQ(Names(ac), (std::vector<std::string>{"A", "C"}));

  // A failing insert changes nothing: the base stays with its statistics.
  Exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.account WHEN NEW.system_id=206 "
       "BEGIN SELECT RAISE(ABORT,'refused'); END");
  // The refused program is C, the second of the set, so the call fails with part of its work
  // possibly done; that has to be undone.
  EXPECT_FALSE(ApplyDownloadType(db_, ac, id, 1));
  EXPECT_FALSE(db_.InTransaction());
  EXPECT_EQ(Programs(Login(id)), (std::vector<std::int64_t>{201, 202, 203}));
  EXPECT_EQ(Count("SELECT count(*) FROM stats"), 2);
  Exec("DROP TRIGGER refuse");

  ASSERT_TRUE(ApplyDownloadType(db_, ac, id, 1));
  EXPECT_EQ(Programs(Login(id)), (std::vector<std::int64_t>{201, 202, 204, 206}));
  // The base's statistics went with its item, while those of 202 stayed.
  EXPECT_EQ(Column("SELECT accitem_id FROM stats"), std::vector<std::string>{extra});
  for (const CAccountItem& i : Login(id)) EXPECT_EQ(i.account_id, id);

  const int rows = Count("SELECT count(*) FROM account");
  // Applying the choice already in force adds no second set of rows.
  ASSERT_TRUE(ApplyDownloadType(db_, ac, id, 1));
  EXPECT_EQ(Count("SELECT count(*) FROM account"), rows);

  // Going back to the base removes A and C and adds an item for 203 again.
  ASSERT_TRUE(ApplyDownloadType(db_, choices[0], id, 1));
  EXPECT_EQ(Programs(Login(id)), (std::vector<std::int64_t>{201, 202, 203}));
  // An account id of 0 names no login and is refused.
  EXPECT_FALSE(ApplyDownloadType(db_, choices[0], 0, 1));
}

TEST_F(Accounts, MissingGroupItemsAreAddedOnce) {
  // Login 10 has only its main item (and a sub-account row of the main program);
  // login 20 already has the group's second member.
  Exec("INSERT INTO account(accitem_id,account_id,system_id,aname,active,subVal,deleted) VALUES "
       "(10,10,230,'a',1,'',0),(11,10,230,'a sub',1,'s1',0),(20,20,230,'b',1,'',0),"
       "(21,20,233,'b2',1,'',0)");
  // This function returns 0 on success, unlike its neighbours, which return true.
  ASSERT_EQ(AddMissingGroupAccounts(db_, false), 0);
  // Login 10 gets 231 and the group's first member, 232. The second 230 is its sub-account row,
  // which brings no further sub-programs.
  EXPECT_EQ(Programs(Login(10)), (std::vector<std::int64_t>{230, 230, 231, 232}));
  // Having 233 is enough for the group to count as present, so 232 is not added; 231, outside the
  // group, still is.
  EXPECT_EQ(Programs(Login(20)), (std::vector<std::int64_t>{230, 231, 233}));

  const int rows = Count("SELECT count(*) FROM account");
  ASSERT_EQ(AddMissingGroupAccounts(db_, true), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM account"), rows);
  // The connection still reads both files after VACUUM.
  CSystemItem p;
  EXPECT_TRUE(p.LoadById(db_, 231));
  EXPECT_EQ(ui_.calls(), 0u);
}

TEST_F(Accounts, CollectsTheLoginsGroupPrograms) {
  // Login 1 holds C ahead of two rows of A, besides a main program, a deleted one and one without
  // a group; the 205 belongs to login 2.
  Exec("INSERT INTO account(accitem_id,account_id,system_id) VALUES "
       "(1,1,201),(2,1,206),(3,1,204),(4,1,204),(5,1,208),(6,1,202),(7,2,205)");
  ProgramSet set;
  CollectAccountProgramsInGroup(db_, set, 1, false, 1);
  // The two rows of 204 give A once, and A comes before C although C's row has the lower id: the
  // order is the set's own.
  EXPECT_EQ(Names(set), (std::vector<std::string>{"A", "C"}));  // 208 is deleted
  ProgramSet first;
  // With true the search ends at the first match in row order, which is C in row 2.
  CollectAccountProgramsInGroup(db_, first, 1, true, 1);
  EXPECT_EQ(Names(first), std::vector<std::string>{"C"});
}

}  // namespace
