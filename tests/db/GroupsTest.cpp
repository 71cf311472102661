// The user's groups and memberships, and the time-line notes.
#include <gtest/gtest.h>

#include <array>

#include "db/Events.h"
#include "db/Groups.h"
#include "db/SqlText.h"
#include "tests/db/RecordsSupport.h"

namespace {

using testsupport::RecordsTest;

// Runs the group, membership and note functions against a real database from the RecordsTest
// fixture. SetUp adds four account items, numbered 1 to 4, for memberships and notes to refer to.
// Tests then build groups with NewGroup and Member, change them, and read the rows back to see
// what was stored. Several tests end by checking that ui_ got no call, so the refusals they
// provoke come back only as return values.
class Groups : public RecordsTest {
 protected:
  void SetUp() override {
    // Comes first, because the insert below needs the database that the base fixture prepares.
    RecordsTest::SetUp();
    Exec("INSERT INTO account(accitem_id,account_id,system_id) VALUES "
         "(1,1,201),(2,1,202),(3,3,230),(4,3,231)");
  }
  std::int64_t NewGroup(const std::string& name) {
    CGroupItem g;
    g.gname = name;
    // Fills in g.group_id. EXPECT is used because ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(InsertGroupRow(db_, g));
    EXPECT_NE(g.group_id, 0);
    return g.group_id;
  }
  void Member(std::int64_t group, std::int64_t item, int children = 0) {
    // A failing ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(InsertGroupAccRow(db_, CGroupAccItem{group, item, children}));
  }
};

TEST_F(Groups, GroupRowsByNameAndId) {
  const std::int64_t tom = NewGroup("Tom's \"best\"");
  const std::int64_t alpha = NewGroup("Alpha \xc3\xa9");
  EXPECT_EQ(FindGroupIdByName(db_, "Tom's \"best\""), tom);
  EXPECT_EQ(FindGroupIdByName(db_, "Alpha \xc3\xa9"), alpha);
  EXPECT_EQ(FindGroupIdByName(db_, "Tom"), 0);
  // Quotes in a name are plain data: this text would match a row if it were pasted into the SQL. A
  // part of a name, like "Tom" above, finds nothing either.
  EXPECT_EQ(FindGroupIdByName(db_, "' OR 1=1 --"), 0);

  CGroupItem renamed{alpha, "Zulu"};
  ASSERT_TRUE(renamed.Update(db_));
  EXPECT_EQ(FindGroupIdByName(db_, "Zulu"), alpha);
  // Id 0 marks a group not stored yet, and the id on the next line has no row. Update reports both
  // as failure instead of inserting.
  EXPECT_FALSE((CGroupItem{0, "x"}).Update(db_));
  EXPECT_FALSE((CGroupItem{alpha + 100, "x"}).Update(db_));

  std::vector<CGroupItem> rows;
  ASSERT_TRUE(LoadGroupRows(db_, rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].gname, "Tom's \"best\"");
  EXPECT_EQ(rows[1].gname, "Zulu");
  EXPECT_EQ(ui_.calls(), 0u);
}

TEST_F(Groups, MembershipsAndTheirOrder) {
  const std::int64_t b = NewGroup("b");
  const std::int64_t a = NewGroup("a");
  const std::int64_t big = 5000000000;  // beyond 32 bits
  CGroupItem c{big, "c"};
  ASSERT_TRUE(InsertGroupRow(db_, c));
  Member(b, 1);
  Member(a, 1, 1);
  Member(big, 1);
  Member(big, 3);
  Member(a, 1, 0);  // the same membership again replaces it

  // The order follows the names a, b, c, although b was created and joined first.
  EXPECT_EQ(LoadAccountGroupIds(db_, 1), (std::vector<std::int64_t>{a, b, big}));
  EXPECT_TRUE(LoadAccountGroupIds(db_, 2).empty());

  std::vector<CGroupAccItem> rows;
  ASSERT_TRUE(LoadGroupAccRowsWhere(db_, rows, "group_id=? ORDER BY accitem_id", big));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].accitem_id, 1);
  EXPECT_EQ(rows[1].accitem_id, 3);
  EXPECT_TRUE(rows[0].stored);
  rows.clear();
  ASSERT_TRUE(LoadGroupAccRows(db_, rows, MakeIdCondition("group_id", a)));
  ASSERT_EQ(rows.size(), 1u);
  // The second insert for the same group and item left one row with its own value, so the 1 from
  // the first is gone.
  EXPECT_EQ(rows[0].children, 0);

  // Deleting a group or an item removes its memberships.
  ASSERT_TRUE(DeleteGroupRow(db_, big));
  EXPECT_EQ(LoadAccountGroupIds(db_, 3), std::vector<std::int64_t>{});
  // Plain SQL, so the memberships of item 1 in a and b must be removed by the database itself, not
  // by a C++ function.
  Exec("DELETE FROM account WHERE accitem_id=1");
  rows.clear();
  ASSERT_TRUE(LoadGroupAccRows(db_, rows));
  EXPECT_TRUE(rows.empty());
}

TEST_F(Groups, SaveGroupMembersIsAllOrNothing) {
  const std::int64_t g = NewGroup("g");
  Member(g, 1);
  Member(g, 2);
  // Lets item 3 in and refuses item 4, so the save fails halfway, after it has begun to replace
  // the members.
  Exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.groupacc WHEN NEW.accitem_id=4 "
       "BEGIN SELECT RAISE(ABORT,'refused'); END");
  const std::string condition = MakeIdCondition("group_id", g);
  std::vector<CGroupAccItem> next = {{g, 3, 1}, {g, 4, 0}};
  EXPECT_FALSE(SaveGroupMembers(db_, next, condition));
  // The failed save must also end its transaction, or later writes would join it. The rows read
  // next are still the old items 1 and 2.
  EXPECT_FALSE(db_.InTransaction());
  std::vector<CGroupAccItem> rows;
  ASSERT_TRUE(LoadGroupAccRows(db_, rows, condition + " ORDER BY accitem_id"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].accitem_id, 2);

  // With 2 in place of 4 the trigger stays quiet. Item 1 is not in the new list, so the save
  // removes it.
  next[1].accitem_id = 2;
  ASSERT_TRUE(SaveGroupMembers(db_, next, condition));
  rows.clear();
  ASSERT_TRUE(LoadGroupAccRows(db_, rows, condition + " ORDER BY accitem_id"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].accitem_id, 2);
  EXPECT_EQ(rows[1].accitem_id, 3);
  EXPECT_EQ(rows[1].children, 1);
}

// ---- notes ----

TEST(EventColumns, List) {
  // The type field of CEventItem has no column here, which is why a note reads back with type 0.
  EXPECT_EQ(MakeEventColumnList(),
            "[event].[event_id],[event].[accitem_id],[event].[dateFrom],[event].[dateTo],"
            "[event].[color],[event].[title],[event].[desc]");
  EXPECT_EQ(MakeEventColumnList(""),
            "[event_id],[accitem_id],[dateFrom],[dateTo],[color],[title],[desc]");
}

TEST_F(Groups, NotesRoundTrip) {
  CEventItem note;
  note.accitem_id = 1;
  note.type = 7;  // not stored
  note.dateFrom = 19783;
  note.dateTo = 19790;
  // The largest 32-bit value has to be stored as 4294967295; passed through a signed int it would
  // become -1.
  note.color = 0xFFFFFFFF;
  note.title = "It's a \"sale\"";
  // The literal is split after \x9f because a hex escape takes in every hex digit that follows,
  // and the e would become part of it.
  note.desc = "Gr\xc3\xbc\xc3\x9f""e \xe2\x82\xac\nline 2";
  ASSERT_TRUE(InsertEventRow(db_, note));
  ASSERT_NE(note.event_id, 0);
  EXPECT_EQ(Column("SELECT color FROM event"), std::vector<std::string>{"4294967295"});
  EXPECT_EQ(Column("SELECT type FROM event"), std::vector<std::string>{"NULL"});

  std::vector<CEventItem> rows;
  ASSERT_TRUE(LoadEventRows(db_, rows));
  ASSERT_EQ(rows.size(), 1u);
  CEventItem want = note;
  want.type = 0;
  EXPECT_EQ(rows[0], want);

  note.color = 0x00336699;
  note.dateTo = 19800;
  ASSERT_TRUE(UpdateEventRow(db_, note));
  rows.clear();
  ASSERT_TRUE(LoadEventRows(db_, rows, MakeIdCondition("event_id", note.event_id)));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].color, 0x00336699u);
  EXPECT_EQ(rows[0].dateTo, 19800);

  ASSERT_TRUE(DeleteEventRow(db_, note.event_id));
  // The row has just been deleted, so the update changes nothing and says so.
  EXPECT_FALSE(UpdateEventRow(db_, note));
  EXPECT_FALSE(UpdateEventRow(db_, CEventItem{}));
  EXPECT_EQ(ui_.calls(), 0u);
}

TEST_F(Groups, NotesOfSeveralItems) {
  for (std::int64_t item : {1, 2, 3, 4, 2}) {
    CEventItem note;
    note.accitem_id = item;
    note.dateFrom = static_cast<int>(20000 - item);
    note.dateTo = note.dateFrom + 1;
    note.title = "n" + std::to_string(item);
    ASSERT_TRUE(InsertEventRow(db_, note));
  }
  std::vector<CEventItem> rows;
  // An empty list must give a valid condition that matches no row, not one that matches every
  // note.
  ASSERT_TRUE(LoadEventRows(db_, rows, MakeAccItemIdInList({}) + " ORDER BY dateFrom"));
  EXPECT_TRUE(rows.empty());

  const std::array<std::int64_t, 3> ids{1, 2, 4};
  ASSERT_TRUE(LoadEventRows(db_, rows, MakeAccItemIdInList(ids) + " ORDER BY dateFrom"));
  std::vector<std::string> titles;
  for (const CEventItem& r : rows) titles.push_back(r.title);
  // dateFrom is 20000 minus the item, so higher items come first: 19996, 19998 twice, 19999. Item
  // 3 has a note but is not in the list.
  EXPECT_EQ(titles, (std::vector<std::string>{"n4", "n2", "n2", "n1"}));
  EXPECT_EQ(ui_.calls(), 0u);
}

}  // namespace
