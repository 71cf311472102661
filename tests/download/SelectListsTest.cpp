// The lists OpSelectOption reads, chosen alike by both engines: by name, or where no
// list has that name, by id; and the lists a step that collected nothing names.
#include <gtest/gtest.h>

#include <vector>

#include "download/Failures.h"
#include "download/SelectLists.h"

namespace {

TEST(SelectLists, ByNameOrElseById) {
  const std::vector<SelectList> lists = {{"acct", "a1"}, {"", "site"}, {"two", ""}, {"period", "two"}, {"", ""}};
  struct Case {
    const char* field;
    std::vector<bool> read;
  };
  const Case cases[] = {
      {"acct", {true, false, false, false, false}},
      {"site", {false, true, false, false, false}},   // a list with only an id
      {"two", {false, false, true, false, false}},    // a name comes first: not the list of id "two"
      {"a1", {true, false, false, false, false}},     // the id of a list that has a name too
      {"", {false, true, false, false, true}},        // the lists without a name, never by an empty id
      {"none", {false, false, false, false, false}},
      {"Acct", {false, false, false, false, false}},  // exact, case and all
  };
  for (const Case& c : cases) EXPECT_EQ(ListsNamed(lists, c.field), c.read) << c.field;
}

TEST(SelectLists, TheListsSeen) {
  EXPECT_EQ(ListsSeenText({}), "lists seen: none");
  EXPECT_EQ(ListsSeenText({{"sub", "sub"}, {"", "site"}, {"", ""}}),
            "lists seen: name \"sub\" id \"sub\"; id \"site\"; no name or id");
  std::vector<SelectList> many(9, SelectList{"l", ""});
  EXPECT_EQ(ListsSeenText(many), "lists seen: name \"l\"; name \"l\"; name \"l\"; name \"l\"; name \"l\"; name \"l\"; name \"l\"; "
                                     "name \"l\" (9 lists in all)");
}

}  // namespace
