// Command lines of the job children: the helper's /wh fields written and parsed
// strictly, and the download window's switches with the name as one element.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/JobCommandLine.h"

namespace {

// Checks that the argument vectors built for child processes carry exact text, and that a helper's
// vector turns back into the same HelperArgs. Sample supplies the baseline values, and the tests
// change single fields from there to reach the limits. Parse adapts a string vector to the
// argc/argv form: its pointers borrow from args, which must outlive the call, and the closing null
// is not counted in argc. The download window's vector is only checked as written, with no parse
// step.
std::optional<HelperArgs> Parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return ParseHelperCommandLine(static_cast<int>(args.size()), argv.data());
}

// Fields not set here keep their defaults, which the expected line shows as 00000003, 00000004 and
// 00000000; changing a default breaks the literal lines below.
HelperArgs Sample() {
  HelperArgs a;
  a.parentPid = 8000;
  a.mode = HelperArgs::kLogRun;
  a.firstDay = 20000;
  a.systemId = 7;
  a.accountId = 42;
  return a;
}

TEST(HelperCommandLine, FieldsInTheirFixedForms) {
  EXPECT_EQ(HelperCommandLine("/opt/zs/bin/stats", Sample()),
            (std::vector<std::string>{"/opt/zs/bin/stats", "/wh", "1f40", "00000003", "00000004", "2",
                                      "00000000", "4e20", "7", "42"}));
  // The same bits print differently by field: firstDay -1 is written in hex as ffffffff, systemId
  // -1 in decimal as -1. 2147483648 is 2^31, which wraps to the lowest int32.
  HelperArgs wide = Sample();
  wide.parentPid = 0xFFFFFFFF;
  wide.firstDay = -1;
  wide.systemId = static_cast<std::int32_t>(0x1FFFFFFFFLL);  // low 32 bits of a 64-bit id
  wide.accountId = static_cast<std::int32_t>(2147483648LL);
  const auto argv = HelperCommandLine("stats", wide);
  EXPECT_EQ(argv[2], "ffffffff");
  EXPECT_EQ(argv[7], "ffffffff");
  EXPECT_EQ(argv[8], "-1");
  EXPECT_EQ(argv[9], "-2147483648");
}

TEST(HelperCommandLine, WrittenFieldsParseBack) {
  HelperArgs wide = Sample();
  wide.parentPid = 0xFFFFFFFF;
  wide.readFd = 0x7FFFFFFF;
  wide.mode = HelperArgs::kOpenVisibly | HelperArgs::kLogRun;
  wide.firstDay = -5;
  wide.systemId = INT32_MIN;
  wide.accountId = INT32_MAX;
  for (const HelperArgs& a : {Sample(), wide, HelperArgs()}) {
    const auto parsed = Parse(HelperCommandLine("stats", a));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, a);
  }
}

TEST(HelperCommandLine, OnlyAWholeHelperLineStartsAHelper) {
  const std::vector<std::string> good = {"stats", "/wh", "1f40", "00000003", "00000004", "2",
                                         "00000000", "4e20", "7", "42"};
  struct Case {
    const char* what;
    // Index 0 is the program name, which no case replaces, so it is free to mean "none".
    std::size_t field;     // index replaced, or 0 for none
    const char* value;
    bool helper;
  } cases[] = {
      {"as written", 0, nullptr, true},
      {"0x prefix", 3, "0x3", true},
      {"upper-case hex and 0X", 2, "0X1F40", true},
      {"signed decimal", 8, "+7", true},
      {"negative decimal", 9, "-42", true},
      {"not /wh", 1, "/wx", false},
      {"trailing letters in a decimal field", 5, "2x", false},
      {"glibc's (nil) for a null pointer", 6, "(nil)", false},
      {"empty field", 4, "", false},
      {"bare 0x", 3, "0x", false},
      {"hex beyond 32 bits", 2, "100000000", false},
      {"decimal beyond int32", 9, "2147483648", false},
      {"sign on a hex field", 2, "-1f40", false},
      {"fd beyond int", 3, "80000000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps one replaced field from leaking into the next.
    auto args = good;
    if (c.field != 0) args[c.field] = c.value;
    EXPECT_EQ(Parse(args).has_value(), c.helper);
  }
  auto parsed = Parse(good);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, Sample());

  auto seven = good;
  seven.pop_back();
  EXPECT_FALSE(Parse(seven));  // seven fields: a main-program start
  auto extra = good;
  extra.push_back("extra");
  EXPECT_TRUE(Parse(extra));   // later arguments are ignored
  // Here argv[1] is already the closing null.
  EXPECT_FALSE(Parse({"stats"}));
}

TEST(DownloadWindowCommandLine, NameIsOneElementAndSwitchesOnlyWhenTheyApply) {
  DownloadWindowArgs args;
  args.accountName = "-x \"Zo\xC3\xAB\" a";
  // 2^32 + 1: an id cut to 32 bits would be written as 1.
  args.accountId = 4294967297LL;
  EXPECT_EQ(DownloadWindowCommandLine("/opt/zs/bin/zembostats", args),
            (std::vector<std::string>{"/opt/zs/bin/zembostats", "-pn=-x \"Zo\xC3\xAB\" a",
                                      "-zbaid=4294967297", "-p1=3", "-p2=4"}));
  args.log = args.open = args.groupFilter = true;
  const auto all = DownloadWindowCommandLine("zembostats", args);
  // Skips the program and the four switches that were written with no flag set.
  EXPECT_EQ(std::vector<std::string>(all.begin() + 5, all.end()),
            (std::vector<std::string>{"--zblog=1", "--zbopen=1", "--zbtd=1"}));
  args.log = args.groupFilter = false;
  // A cleared flag drops its switch instead of writing =0, so --zbopen=1 is now last.
  EXPECT_EQ(DownloadWindowCommandLine("zembostats", args).back(), "--zbopen=1");
}

}  // namespace
