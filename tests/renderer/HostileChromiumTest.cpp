// Page commands on pages whose own script replaced the built-ins the page functions
// use (/pages/hostile): every command that reads the page through them answers -1,
// nothing crashes, and the browser reads a sound page afterwards.
#include <gtest/gtest.h>

#include "tests/renderer/PageTestSupport.h"

namespace {

using nlohmann::json;
using pgtest::Fields;

TEST(pg_hostile, PoisonedBuiltInsFailEveryCommand) {
  pgtest::PageFixture f(false);
  const std::pair<int, std::string> commands[] = {
      {-2, Fields({"0", "0", "0", "0", "0", "0", "0", "0"})},
      {-1, "0"},
      {-1, "2"},
      {-3, ""},
      {1, "inner"},
      {2, "target"},
      {3, Fields({"user", "v"})},
      {4, Fields({"n", "v"})},
      {5, Fields({"go", ""})},
      {6, Fields({"target", ""})},
      {9, Fields({"s", "", ""})},
      {21, Fields({"a", "", "0", "0", "0", "0"})},
      {23, "1\x03" + Fields({"", ""})},
      {31, Fields({"0", "0"}) + "\x03" + Fields({"table", ""})},
  };
  for (const char* poison : {"apply", "push"}) {
    f.Go(std::string("/pages/hostile?poison=") + poison);
    for (const auto& [code, argument] : commands) {
      SCOPED_TRACE(std::string(poison) + ": code " + std::to_string(code));
      const json reply = json::parse(f.Raw(code, argument));
      EXPECT_EQ(reply["r"]["err"], -1) << reply.dump();
      EXPECT_FALSE(reply.contains("d")) << reply.dump();
    }
    // The text search runs in the page-helper script, which the push poison leaves
    // working: found or not, but an answer.
    for (const auto& [code, argument] : {std::pair<int, std::string>{24, "One"}, {25, "next"}}) {
      const int err = json::parse(f.Raw(code, argument))["r"]["err"];
      EXPECT_TRUE(err == 0 || err == -1) << poison << ": code " << code;
    }
  }
  f.Go("/pages/spans");
  EXPECT_EQ(json::parse(f.Raw(-2, Fields({"0", "0", "0", "0", "0", "0", "0", "0"})))["r"]["err"], 0);
}

}  // namespace
