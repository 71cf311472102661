// Page commands on pages whose own script replaced built-ins and DOM methods
// (/pages/hostile): the page functions run in the program's own world, so every command
// answers exactly as on the same page with nothing replaced, nothing crashes, and the
// browser reads a sound page afterwards.
#include <gtest/gtest.h>

#include "tests/renderer/PageTestSupport.h"

namespace {

using nlohmann::json;
using pgtest::Fields;

struct Command {
  int code;
  std::string argument;
  bool navigates;  // run on a fresh load of the page
  bool sameData;   // the reply's data does not depend on the page's script or load
};

const Command kCommands[] = {
    {-2, Fields({"0", "0", "0", "0", "0", "0", "0", "0"}), false, true},
    {-1, "0", false, false},  // the body's markup holds the page's script
    {-1, "2", false, true},
    {-3, "", false, false},  // the snapshot holds the page's address and script
    {1, "inner", false, false},  // a frame id of this load
    {2, "target", false, true},
    {3, Fields({"user", "v"}), false, true},
    {4, Fields({"n", "v"}), false, true},
    {9, Fields({"s", "", ""}), false, true},
    {23, "1\x03" + Fields({"", ""}), false, true},
    {31, Fields({"0", "0"}) + "\x03" + Fields({"table", ""}), false, true},
    {24, "One", false, true},
    {25, "next", false, true},
    {5, Fields({"go", ""}), true, true},
    {6, Fields({"target", ""}), true, true},
    {21, Fields({"a", "", "0", "0", "0", "0"}), true, true},
};

std::vector<json> RunAll(pgtest::PageFixture& f, const std::string& poison) {
  const std::string page = "/pages/hostile?poison=" + poison;
  f.Go(page);
  std::vector<json> replies;
  for (const Command& c : kCommands) {
    if (c.navigates) f.Go(page);
    json reply = json::parse(f.Raw(c.code, c.argument));
    if (!c.sameData) reply.erase("d");
    replies.push_back(std::move(reply));
  }
  return replies;
}

TEST(pg_hostile, PoisonedBuiltInsDoNotReachThePageFunctions) {
  pgtest::PageFixture f(false);
  const std::vector<json> clean = RunAll(f, "none");
  // The sound page answers: the comparison below is not between two failures.
  ASSERT_EQ(clean[0]["r"]["err"], 0) << clean[0].dump();
  EXPECT_EQ(clean[0]["d"], json::parse(R"({"cells":[[0,0,1,1,"a",""],[0,1,1,1,"b",""]],"columns":2,"rows":1})"));
  for (const char* poison : {"apply", "push", "dom"}) {
    const std::vector<json> replies = RunAll(f, poison);
    ASSERT_EQ(replies.size(), clean.size());
    for (std::size_t i = 0; i < clean.size(); ++i) {
      EXPECT_EQ(replies[i], clean[i]) << poison << ": code " << kCommands[i].code;
    }
  }
  f.Go("/pages/spans");
  EXPECT_EQ(json::parse(f.Raw(-2, Fields({"0", "0", "0", "0", "0", "0", "0", "0"})))["r"]["err"], 0);
}

}  // namespace
