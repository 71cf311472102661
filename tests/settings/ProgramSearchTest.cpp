// The program finder's search on the settings fixture definitions.
#include <gtest/gtest.h>

#include "settings/ProgramSearch.h"
#include "tests/settings/SettingsSupport.h"

namespace {

// Runs finder queries against the database that the fixture opens and compares the returned names,
// row fields and group names in order. The two Names helpers do the search and reduce its rows to
// names, so a test can state a whole result as one list. The last test leaves the search and
// drives the confirmation step, with the answers scripted in prompts_. GoogleTest builds a fresh
// fixture object for each test, so the account added in the date test does not carry over into the
// others.
class program_search : public testsupport::SettingsFixture {
 protected:
  // A failed search is recorded with EXPECT_TRUE because the ASSERT macros need a function
  // returning void; the names of whatever rows came back are still returned.
  std::vector<std::string> Names(const ProgramSearchQuery& q) {
    std::vector<ProgramSearchRow> rows;
    EXPECT_TRUE(SearchPrograms(db_, q, rows));
    std::vector<std::string> names;
    for (const ProgramSearchRow& r : rows) names.push_back(r.name);
    return names;
  }
  std::vector<std::string> Names(const std::string& text) {
    ProgramSearchQuery q;
    q.text = text;
    return Names(q);
  }
  using Names_t = std::vector<std::string>;
};

TEST_F(program_search, BlanksAreIgnoredExceptForExactNamePrograms) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"Alpha Net", {"Alpha Network"}},
      {"alphanetwork", {"Alpha Network"}},
      {"  alpha  ", {"Alpha Network"}},
      {"Exact Only", {"Exact Only"}},
      {"ExactOnly", {}},
      {"Exact", {}},
      {"O'Reilly", {"O'Reilly Partners"}},
      {"Web_Shop", {"Web_Shop"}},  // '_' is a character here, not a wildcard
      {"100%", {}},
      {"Income", {"Income"}},
  };
  // Web_Shop must come back alone although the fixture also has WebXShop, which a wildcard '_'
  // would match.
  for (const Case& c : cases) EXPECT_EQ(Names(c.text), c.names) << c.text;
}

TEST_F(program_search, RowsCarryAliasLinkAndState) {
  ProgramSearchQuery q;
  q.text = "Beta";
  std::vector<ProgramSearchRow> rows;
  ASSERT_TRUE(SearchPrograms(db_, q, rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "Beta Alias (Beta Network)");
  EXPECT_EQ(rows[0].systemId, 511);
  EXPECT_EQ(rows[1].name, "Beta Network");
  q.text = "Alpha";
  // The same vector still holds the two Beta rows, so a size of 1 also shows that a search
  // replaces old rows instead of appending.
  ASSERT_TRUE(SearchPrograms(db_, q, rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].rlink, "https://alpha.example/signup");
  EXPECT_EQ(rows[0].deleted, 0);
  q.text = "Shop";
  // Byte order would put 'X' (0x58) before '_' (0x5F); the expected order fits a comparison in
  // lower case, where 'x' is 0x78.
  EXPECT_EQ(Names(q), (Names_t{"Broken Shop", "Web_Shop", "WebXShop"}));  // removed programs never
}

TEST_F(program_search, AdultProgramsAndGroups) {
  ProgramSearchQuery q;
  const Names_t hidden = Names(q);
  EXPECT_EQ(std::count(hidden.begin(), hidden.end(), "Gamma Adult"), 0);
  q.showAdult = true;
  const Names_t all = Names(q);
  EXPECT_EQ(std::count(all.begin(), all.end(), "Gamma Adult"), 1);
  // The text is still empty and showAdult still set, so the group alone narrows this list.
  q.group = 3;
  EXPECT_EQ(Names(q), (Names_t{"Broken Shop", "Delta Cash", "O'Reilly Partners", "Web_Shop", "WebXShop"}));

  std::vector<std::string> groups;
  for (const CSystemGroupItem& g : LoadFinderGroups(db_, false)) groups.push_back(g.sgname);
  EXPECT_EQ(groups, (Names_t{"Networks", "Shops"}));
  groups.clear();
  for (const CSystemGroupItem& g : LoadFinderGroups(db_, true)) groups.push_back(g.sgname);
  EXPECT_EQ(groups, (Names_t{"Adult", "Networks", "Shops"}));
}

TEST_F(program_search, DateBoundOrderAndAddedPrograms) {
  ProgramSearchQuery q;
  q.addedAfter = 19450;  // leaves out the broken shop (added later, but broken)
  q.orderByDate = true;
  // By name, O'Reilly Partners would come second; its last place shows that the date decides.
  EXPECT_EQ(Names(q), (Names_t{"Delta Cash", "Web_Shop", "WebXShop", "O'Reilly Partners"}));
  q = {};
  q.text = "a";
  q.hideAdded = true;
  const Names_t before = Names(q);
  // Adding this account is the only change between the two searches, so exactly one name may
  // disappear.
  Account(501);
  const Names_t after = Names(q);
  EXPECT_EQ(std::count(before.begin(), before.end(), "Alpha Network"), 1);
  EXPECT_EQ(std::count(after.begin(), after.end(), "Alpha Network"), 0);
  EXPECT_EQ(after.size() + 1, before.size());
}

TEST_F(program_search, BestPartialMatch) {
  ProgramSearchQuery q;
  std::vector<ProgramSearchRow> rows;
  // Nothing matches the full text, so x, y and z are dropped from its end until "Delta" finds a
  // row; the text that matched is returned.
  q.text = "Deltaxyz";
  EXPECT_EQ(SearchBestMatch(db_, q, rows), "Delta");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Delta Cash");
  q.text = "Zzzz";
  EXPECT_EQ(SearchBestMatch(db_, q, rows), "Zzzz");  // no match down to two characters
  EXPECT_TRUE(rows.empty());
  q.text = "Webé";  // a character of two bytes is dropped whole
  EXPECT_EQ(SearchBestMatch(db_, q, rows), "Web");
  EXPECT_EQ(rows.size(), 2u);
}

TEST_F(program_search, BrokenProgramAsksAndStaysOpen) {
  std::vector<std::int64_t> reported;
  auto report = [&](std::int64_t id) { reported.push_back(id); };
  EXPECT_TRUE(ConfirmProgramChoice(db_, 501, prompts_, report));
  EXPECT_TRUE(prompts_.questions.empty());
  // Both calls for 540 return false, but only the first, answered yes, reports the id.
  prompts_.answers = {true, false};
  EXPECT_FALSE(ConfirmProgramChoice(db_, 540, prompts_, report));
  EXPECT_FALSE(ConfirmProgramChoice(db_, 540, prompts_, report));
  ASSERT_EQ(prompts_.questions.size(), 2u);
  EXPECT_EQ(prompts_.questions[0],
            "We need temporary account with stats to add/fix this program.\r\nDo you wish to send it to us?");
  EXPECT_EQ(reported, (std::vector<std::int64_t>{540}));
  EXPECT_FALSE(ConfirmProgramChoice(db_, 999, prompts_, report));  // no such program
}

}  // namespace
