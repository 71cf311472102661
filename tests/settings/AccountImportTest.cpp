// The account import without its window: the text format, the program key of a Name,
// matching against the exchange fixture's programs, and the import itself on a fixture
// database (groups, API keys, aliases, currencies, update mode, all or nothing).
#include <gtest/gtest.h>

#include "db/DayNumber.h"
#include "db/AccParams.h"
#include "db/Groups.h"
#include "db/QDatabase.h"
#include "settings/AccountImport.h"
#include "tests/settings/SettingsSupport.h"

namespace {

using testsupport::SettingsFixture;

// The unknown word "extra" gets no constant but still takes position 3, so Group must be found at
// 4; counting just the known columns would read "x" as the group. The header is not a data line,
// and the closing line break adds no empty one, which leaves one line.
TEST(account_import_text, HeaderLineNamesTheColumnsInAnyOrderAndCase) {
  const ImportText t = ParseAccountImportText("login,password,name,extra,group\r\nbob,pw,Alpha Network,x,G1;G2\r\n");
  ASSERT_TRUE(t.columns.header);
  EXPECT_EQ(t.columns.pos[kImportLogin], 0);
  EXPECT_EQ(t.columns.pos[kImportPassword], 1);
  EXPECT_EQ(t.columns.pos[kImportName], 2);
  EXPECT_EQ(t.columns.pos[kImportGroup], 4);
  EXPECT_FALSE(t.columns.Has(kImportNotes));
  ASSERT_EQ(t.lines.size(), 1u);
  EXPECT_EQ(t.lines[0].Get(kImportName), "Alpha Network");
  EXPECT_EQ(t.lines[0].Get(kImportLogin), "bob");
  EXPECT_EQ(t.lines[0].Get(kImportGroup), "G1;G2");
  // Has asks about the column for the whole text, Given about the field in one line; both must be
  // false when the header lacks the column.
  EXPECT_FALSE(t.lines[0].Given(kImportNotes));
}

// Without a header the order is Name, Login, Password. The text holds an empty line between two
// lone carriage returns, one line feed, and a last line with no line end at all; three lines must
// come out, with the blanks around the fields removed.
TEST(account_import_text, WithoutHeaderTheFirstLineIsDataAndLineEndsMayMix) {
  const ImportText t = ParseAccountImportText("  Alpha Network , bob , pw \r\rGamma.com,ann\nDup Shop,x,y,z");
  EXPECT_FALSE(t.columns.header);
  ASSERT_EQ(t.lines.size(), 3u);
  EXPECT_EQ(t.lines[0].Get(kImportName), "Alpha Network");
  EXPECT_EQ(t.lines[0].Get(kImportLogin), "bob");
  EXPECT_EQ(t.lines[0].Get(kImportPassword), "pw");
  EXPECT_TRUE(t.lines[1].Given(kImportLogin));
  EXPECT_FALSE(t.lines[1].Given(kImportPassword));  // a short line lacks the field
  EXPECT_EQ(t.lines[2].Get(kImportPassword), "y");   // columns past the three are ignored
}

TEST(account_import_text, ProgramKeyOfAName) {
  const struct {
    const char* name;
    const char* key;
  } cases[] = {
      {"https://www.Gamma.com/login/page", "gamma.com"},
      {"http://gamma.com", "gamma.com"},
      {"WWW.GAMMA.COM", "gamma.com"},
      {"Dup Shop", "dupshop"},
      {"shop.www.example", "shop.www.example"},  // only a leading "www." goes
      {"", ""},
  };
  // The name is added to the message because one loop covers the whole table and a failure would
  // otherwise not say which entry it was.
  for (const auto& c : cases) EXPECT_EQ(NormalizeImportProgramName(c.name), c.key) << c.name;
}

// Fourteen days come off first, then the day is set to the first of that month. 10 March 2024 goes
// back to 25 February, giving 1 February; 20 March goes back to 6 March, giving 1 March; 5 January
// goes back into December of the previous year.
TEST(account_import_text, StartDayIsTheFirstOfTheMonthTwoWeeksBack) {
  EXPECT_EQ(DefaultImportStartDay(DateToDayNumber(2024, 3, 10)), DateToDayNumber(2024, 2, 1));
  EXPECT_EQ(DefaultImportStartDay(DateToDayNumber(2024, 3, 20)), DateToDayNumber(2024, 3, 1));
  EXPECT_EQ(DefaultImportStartDay(DateToDayNumber(2024, 1, 5)), DateToDayNumber(2023, 12, 1));
}

class account_import : public SettingsFixture {
 protected:
  // Joins the two steps of matching, name to key and key to program, and drops the display name.
  // The result is 0 when no program matches or when more than one does.
  std::int64_t Resolve(const std::string& name) {
    std::string display;
    return ResolveImportProgram(db_, NormalizeImportProgramName(name), display);
  }
  // A main account is the row whose item id equals its account id; the rows of its sub-programs
  // carry the same account id under item ids of their own. Sorting by id gives at(0) a fixed
  // meaning in the tests below.
  std::vector<std::int64_t> MainAccounts(std::int64_t program) {
    return Ids("SELECT accitem_id FROM account WHERE accitem_id=account_id AND system_id=" + std::to_string(program) +
               " ORDER BY accitem_id");
  }
  // std::stoll throws on text that is not a number, so a query used here must yield whole numbers
  // and no NULL.
  std::vector<std::int64_t> Ids(const std::string& sql) {
    std::vector<std::int64_t> out;
    for (const std::string& s : data_.RawQuery(sql)) out.push_back(std::stoll(s));
    return out;
  }
  // Returns the group names sorted, each closed by ";", so that one comparison covers both the
  // names and their number: a doubled membership would read "Team;Team;".
  std::string GroupNames(std::int64_t account) {
    std::string out;
    for (const std::string& s : data_.RawQuery("SELECT gname FROM groupacc JOIN [group] USING(group_id) WHERE accitem_id=" +
                                               std::to_string(account) + " ORDER BY gname"))
      out += s + ";";
    return out;
  }
};

// Program 0 stands for "not resolved", whatever the reason: ambiguous, a sub-program, deleted or
// unknown. The row then waits for a choice by hand instead of going to a guessed program.
TEST_F(account_import, NamesResolveToExactlyOneLiveTopLevelProgram) {
  const struct {
    const char* name;
    std::int64_t program;
  } cases[] = {
      {"Alpha Network", 600},
      {"alphanetwork", 600},
      {"https://www.GAMMA.com/signup", 650},
      {"Dup Shop", 0},       // "Dup Shop" and "DupShop" differ only in blanks
      {"Alpha Main", 0},     // a sub-program
      {"Old Shop", 0},       // deleted
      {"100%_Shop", 660},    // '%' and '_' match only themselves
      {"100%%Shop", 0},
      {"Alpha", 0},          // no partial matches
  };
  for (const auto& c : cases) EXPECT_EQ(Resolve(c.name), c.program) << c.name;
  std::string display;
  // An alias resolves to its own id, 631, and its display name adds the program behind it in
  // brackets. Changing to that program's id is left to the import.
  EXPECT_EQ(ResolveImportProgram(db_, "betaalias", display), 631);
  EXPECT_EQ(display, "Beta Alias (Beta Network)");
}

// An ambiguous name still makes a row, so AddRows counts 2 although just one is resolved.
// ChooseProgram takes the row's index from 0 and must set both the target and the name shown for
// it.
TEST_F(account_import, RowsShowTheirProgramOrASelectButton) {
  AccountImport logic(db_, false);
  EXPECT_EQ(logic.AddRows("Alpha Network,bob,pw\nDup Shop,ann,pw2\n"), 2u);
  ASSERT_EQ(logic.rows().size(), 2u);
  EXPECT_EQ(logic.rows()[0].target, 600);
  EXPECT_EQ(logic.rows()[0].targetName, "Alpha Network");
  EXPECT_FALSE(logic.rows()[1].Resolved());
  logic.ChooseProgram(1, 641);
  EXPECT_EQ(logic.rows()[1].target, 641);
  EXPECT_EQ(logic.rows()[1].targetName, "DupShop");
}

// One list covers the kinds of row that the import treats differently: a plain program, one that
// signs in with an API key, an alias with a fixed currency, and an unknown name.
TEST_F(account_import, ImportCreatesAccountsWithCredentialsNotesCurrencyAndGroups) {
  CGroupItem existing;
  existing.gname = "Chosen";
  ASSERT_TRUE(InsertGroupRow(db_, existing));
  AccountImport logic(db_, false);
  logic.AddRows(
      "Name,Login,Password,Notes,Currency,Group,DisplayName\n"
      "Alpha Network,bob,secret,first note,gbp,Team A;Team B,Bob's Alpha\n"
      "Key Network,ignored login,KEY-123,,,,\n"
      "Beta Alias,carl,pw3,,GBP,,\n"
      "Unknown Program,dan,pw4,,,,\n"
      "Key Network,,KEY-9,,XYZ,,\n"
      "Beta Alias,erin,pw5,,XYZ,,\n");
  EXPECT_TRUE(logic.HasColumn(kImportNotes));
  // What the preview marks as not imported, and the import's words for it.
  using R = ImportSkipReason;
  // One inner list for each row, in the order of the text. The last row shows which check comes
  // first: its program has a fixed currency, yet XYZ is reported as unknown, not as fixed. The
  // unresolved fourth row reports nothing here.
  const std::vector<std::vector<ImportSkip>> notApplied = {
      {}, {{kImportLogin, R::kLoginOfApiKey}}, {{kImportCurrency, R::kFixedCurrency}}, {},
      {{kImportCurrency, R::kUnknownCurrency}}, {{kImportCurrency, R::kUnknownCurrency}}};
  for (std::size_t row = 0; row < notApplied.size(); ++row) EXPECT_EQ(logic.NotApplied(row), notApplied[row]) << row;
  const int start = DateToDayNumber(2024, 2, 1);
  // The group passed here is added to the groups named in the row, which is why "Chosen" appears
  // next to "Team A" and "Team B" below.
  ASSERT_TRUE(logic.Import(existing.group_id, start));
  // Six rows less the unresolved one. A value that could not be applied does not keep its row from
  // being imported.
  EXPECT_EQ(logic.added(), 5);
  EXPECT_EQ(ImportSkippedText(logic.skipped()),
            "Some values of the list were not imported:\r\n"
            "Key Network: the login \"ignored login\" was not stored: the program signs in with its API key alone "
            "(the Password column).\r\n"
            "Beta Alias: the currency GBP was not applied: the program's figures are always in EUR.\r\n"
            "Key Network: the currency XYZ was not applied: no currency has this code.\r\n"
            "Beta Alias: the currency XYZ was not applied: no currency has this code.");

  const std::vector<std::int64_t> alpha = MainAccounts(600);
  ASSERT_EQ(alpha.size(), 1u);
  const std::int64_t a = alpha[0];
  EXPECT_EQ(Param(a, "login"), "bob");
  EXPECT_EQ(Param(a, "pass"), "secret");
  EXPECT_EQ(Param(a, "##notes"), "first note");
  EXPECT_EQ(Param(a, "##curr"), "2");  // "gbp" found without regard to case
  EXPECT_EQ(GroupNames(a), "Chosen;Team A;Team B;");
  EXPECT_EQ(data_.RawQuery("SELECT aname||'|'||uactivedate FROM account WHERE accitem_id=" + std::to_string(a))[0],
            "Bob's Alpha|" + std::to_string(start));
  EXPECT_EQ(Programs(a), (std::vector<std::int64_t>{600, 601, 602}));  // with its sub-programs

  // Two rows name this program, so at(0) picks the account with the lower id, the one with
  // KEY-123. Its Password column must land in "apikey", with no row left for "login" or "pass".
  const std::int64_t k = MainAccounts(620).at(0);
  EXPECT_EQ(Param(k, "apikey"), "KEY-123");
  EXPECT_FALSE(HasParamRow(k, "login"));
  EXPECT_FALSE(HasParamRow(k, "pass"));

  // An alias makes an account of the program it stands for, named after the alias;
  // the program's fixed currency takes no "##curr".
  const std::int64_t b = MainAccounts(630).at(0);
  EXPECT_EQ(data_.RawQuery("SELECT aname FROM account WHERE accitem_id=" + std::to_string(b))[0], "Beta Alias");
  EXPECT_FALSE(HasParamRow(b, "##curr"));
  EXPECT_TRUE(MainAccounts(631).empty());
}

// Imported lines bring no site address: the accounts whose program asks for one are
// named after the import, until it is entered.
TEST_F(account_import, AccountsStillNeedingTheirSiteAddressAreNamed) {
  // Only the first entry makes its program ask: type 1 with a label. An empty label shows no field
  // and type 4 is read-only, so neither program may appear in the result.
  const struct {
    std::int64_t program;
    int type;
    const char* label;
  } params[] = {{650, 1, "Site address|Where it runs"}, {620, 1, ""}, {630, 4, "Site address"}};
  for (const auto& p : params) {
    QStatement st(&db_, "INSERT INTO sys.sysparam(system_id,spname,spvalue,sptype,splabel) VALUES (?,'site','',?,?)");
    st.BindInt64(0, p.program);
    st.BindInt64(1, p.type);
    st.BindText(2, p.label);
    ASSERT_EQ(st.Step(), 0);
  }
  AccountImport logic(db_, true);
  logic.AddRows(
      "Name,Login,Password,DisplayName\n"
      "Gamma.com,ann,pw,Ann's Gamma\n"
      "Gamma.com,bob,pw,\n"
      "Key Network,carl,KEY,\n"
      "Beta Network,dan,pw,\n"
      "Alpha Network,eve,pw,\n");
  // Group -1 adds no membership of its own. Update mode finds no account yet, so the five rows are
  // all added.
  ASSERT_TRUE(logic.Import(-1, 0));
  EXPECT_EQ(logic.added(), 5);
  // An account is named by its DisplayName where the row gives one, otherwise by its program,
  // hence "Gamma.com" for the second.
  EXPECT_EQ(logic.needingSiteAddress(), (std::vector<std::string>{"Ann's Gamma", "Gamma.com"}));

  // Once it has one, importing the account again (update mode) names it no more.
  const std::int64_t ann = Ids("SELECT accitem_id FROM account WHERE aname='Ann''s Gamma'").at(0);
  ASSERT_TRUE(SetAccParam(db_, "site", "https://gamma.example", true, ann));
  AccountImport again(db_, true);
  again.AddRows("Name,Login,Password,DisplayName\nGamma.com,ann,pw2,Ann's Gamma\n");
  ASSERT_TRUE(again.rows()[0].update);
  ASSERT_TRUE(again.Import(-1, 0));
  EXPECT_TRUE(again.needingSiteAddress().empty());
}

// "Team;Team; " holds a repeated name and a blank one; they must come down to a single group. The
// second import then meets a group and a membership that already exist and must reuse both.
TEST_F(account_import, TheSameGroupLineTwiceMakesOneMembershipAndOneGroup) {
  AccountImport logic(db_, true);  // update mode: the second run finds the account
  logic.AddRows("Name,Login,Password,Group\nAlpha Network,bob,pw,Team;Team; \n");
  ASSERT_TRUE(logic.Import(-1, 0));
  AccountImport again(db_, true);
  again.AddRows("Name,Login,Password,Group\nAlpha Network,bob,pw,Team\n");
  ASSERT_TRUE(again.rows()[0].update);
  ASSERT_TRUE(again.Import(-1, 0));
  const std::int64_t a = MainAccounts(600).at(0);
  EXPECT_EQ(GroupNames(a), "Team;");
  EXPECT_EQ(data_.RawQuery("SELECT COUNT(*) FROM [group]")[0], "1");
}

// Both accounts belong to one program, so only the login tells them apart. For a row that updates,
// target holds the account's id, while for a new one it holds the program's id; code that reads
// target must look at update first.
TEST_F(account_import, UpdateModeChangesTheMatchingAccountsCredentials) {
  const std::int64_t first = Account(600);
  const std::int64_t second = Account(600);
  ASSERT_TRUE(SetAccParam(db_, "login", "bob", true, first));
  ASSERT_TRUE(SetAccParam(db_, "login", "ann", true, second));
  AccountImport logic(db_, true);
  logic.AddRows("Alpha Network,ann,new password\nAlpha Network,zoe,pw\n");
  ASSERT_EQ(logic.rows().size(), 2u);
  EXPECT_TRUE(logic.rows()[0].update);
  EXPECT_EQ(logic.rows()[0].target, second);
  EXPECT_FALSE(logic.rows()[1].update);  // no account with that login: a new one
  EXPECT_EQ(logic.rows()[1].target, 600);
  ASSERT_TRUE(logic.Import(-1, 0));
  EXPECT_EQ(logic.updated(), 1);
  EXPECT_EQ(logic.added(), 1);
  EXPECT_EQ(Param(second, "pass"), "new password");
  // The other account had no password and still has none, so the new one went to the matching
  // login alone.
  EXPECT_EQ(Param(first, "pass"), "");
  EXPECT_EQ(MainAccounts(600).size(), 3u);
}

// The first row could be imported by itself, so empty tables afterwards show that the bad second
// row took the good one's writes back too. The transaction must also be closed, or later work on
// this connection would run inside it.
TEST_F(account_import, AFailingRowRollsBackTheWholeImport) {
  AccountImport logic(db_, false);
  logic.AddRows("Alpha Network,bob,pw,,\nDup Shop,ann,pw\n");
  logic.ChooseProgram(1, 99999);  // a program that does not exist
  EXPECT_FALSE(logic.Import(-1, 0));
  EXPECT_EQ(data_.RawQuery("SELECT COUNT(*) FROM account")[0], "0");
  EXPECT_EQ(data_.RawQuery("SELECT COUNT(*) FROM accparam")[0], "0");
  EXPECT_FALSE(db_.InTransaction());
}

// An unresolved row is passed over without failing the import, unlike a row whose chosen program
// does not exist, which undoes everything.
TEST_F(account_import, UnresolvedRowsAreSkipped) {
  AccountImport logic(db_, false);
  logic.AddRows("Nobody Knows,bob,pw\nGamma.com,ann,pw\n");
  ASSERT_TRUE(logic.Import(-1, 0));
  EXPECT_EQ(logic.added(), 1);
  EXPECT_EQ(data_.RawQuery("SELECT COUNT(*) FROM account")[0], "1");
}

}  // namespace
