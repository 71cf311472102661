#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "db/EngineCode.h"
#include "db/QDatabase.h"
#include "download/Program.h"
#include "download/TextFields.h"
#include "tests/support/TempDir.h"

namespace {

const std::string R(1, kRecordSeparator);
const std::string F(1, kFieldSeparator);
const std::string A(1, kArgFieldSeparator);

std::string Record(const std::string& line, const std::string& op, const std::string& arg,
                   const std::string& ok, const std::string& fail) {
  return line + F + op + F + arg + F + ok + F + fail;
}

std::string ErrorOf(const std::string& text) {
  try {
    CProgram p;
    ParseProgram(text, p, kWindowDialect);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(ParseProgram, RecordsBecomeLines) {
  const std::string text = Record("10", "0", "http://x/", "1", "0") + R + Record("11", "11", "", "0", "0") + R;
  CProgram program;
  ParseProgram(text, program, kWindowDialect);
  ASSERT_EQ(program.lines.size(), 2u);
  EXPECT_EQ(program.lines[0], (CProgramLine{10, 0, "http://x/", 1, 0}));
  EXPECT_EQ(program.lines[1], (CProgramLine{11, 11, "", 0, 0}));
}

TEST(ParseProgram, ArgumentKeepsItsSeparatorsAndBlanks) {
  const std::string arg = " a" + A + "b\x03" "c ";
  CProgram program;
  ParseProgram(Record(" 5", "-3", arg, "+2", "-1"), program, kWindowDialect);
  ASSERT_EQ(program.lines.size(), 1u);
  EXPECT_EQ(program.lines[0], (CProgramLine{5, -3, arg, 2, -1}));
}

// The helper reads record numbers as the C runtime's wcstol: no digits 0, the int32
// limits for numbers beyond them; a short or empty record is a line of zeros.
TEST(ParseProgram, HelperReadsNumbersLeniently) {
  struct Case {
    std::string text;
    CProgramLine line;
  };
  const Case cases[] = {
      {Record(" 12", "0", "a", "1", "0"), {12, 0, "a", 1, 0}},
      {Record("x", "17", "", "0", "0"), {0, 17, "", 0, 0}},
      {Record("1", "42", "", "99999999999", "-99999999999"), {1, 42, "", 2147483647, -2147483647 - 1}},
      {"1" + F + "0", {1, 0, "", 0, 0}},
      {R, {0, 0, "", 0, 0}},
  };
  for (const Case& c : cases) {
    CProgram program;
    ParseProgram(c.text, program, kHelperDialect);
    ASSERT_EQ(program.lines.size(), 1u);
    EXPECT_EQ(program.lines[0], c.line);
  }
  // Two records with one number: the first is found.
  CProgram twice;
  ParseProgram(Record("10", "0", "first", "0", "0") + R + Record("10", "0", "second", "0", "0"), twice, kHelperDialect);
  EXPECT_EQ(twice.lines[static_cast<std::size_t>(twice.FindLine(10))].argument, "first");
}

TEST(ParseProgram, WindowRejectsMalformedNumbers) {
  struct Case {
    std::string text;
    std::string w;  // error text, "" = parses
  };
  const Case cases[] = {
      {Record("", "0", "", "0", "0"), "invalid stoi argument"},
      {Record("x", "0", "", "0", "0"), "invalid stoi argument"},
      {Record("1", "0", "", "0", "99999999999"), "stoi argument out of range"},
      {R + R, "invalid stoi argument"},     // an empty record
      {"1" + F + "0", "invalid stoi argument"},  // fewer than five fields
      {"", ""},
      {Record("1", "0", "", "0", "0") + F + "surplus", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.text), c.w) << c.text;
}

TEST(ParseProgram, FindLineTakesTheFirstOfEqualNumbers) {
  CProgram program;
  ParseProgram(Record("10", "0", "a", "1", "0") + R + Record("10", "0", "b", "1", "0"), program,
               kWindowDialect);
  EXPECT_EQ(program.FindLine(10), 0);
  EXPECT_EQ(program.FindLine(11), -1);
}

TEST(FormatProgram, IsTheInverseOfParsing) {
  CProgram program;
  program.lines = {{10, 0, "http://a/" + A + "x", 1, 0}, {11, 11, "", 0, 0}, {-5, 41, "\xC3\xA4", -2, 3}};
  CProgram back;
  ParseProgram(FormatProgram(program), back, kWindowDialect);
  EXPECT_EQ(back.lines, program.lines);
}

TEST(ReadBrowserOptions, OnlyAnOpcode33FirstRecord) {
  const std::string arg = "1" + A + "Agent/1.0" + A + "0" + A + "1";
  CProgram first;
  ParseProgram(Record("1", "33", arg, "1", "0") + R + Record("2", "0", "u", "1", "0"), first,
               kWindowDialect);
  EXPECT_EQ(ReadBrowserOptions(first, kWindowDialect), (BrowserOptions{true, "Agent/1.0", false, true}));

  CProgram second;
  ParseProgram(Record("2", "0", "u", "1", "0") + R + Record("1", "33", arg, "1", "0"), second,
               kWindowDialect);
  EXPECT_EQ(ReadBrowserOptions(second, kWindowDialect), BrowserOptions{});

  CProgram missing;  // missing fields read as 0 or empty
  ParseProgram(Record("1", "33", "1", "1", "0"), missing, kWindowDialect);
  EXPECT_EQ(ReadBrowserOptions(missing, kWindowDialect), (BrowserOptions{true, "", false, false}));

  CProgram bad;
  ParseProgram(Record("1", "33", "x", "1", "0"), bad, kWindowDialect);
  EXPECT_THROW(ReadBrowserOptions(bad, kWindowDialect), std::invalid_argument);
}

class LoadEngineProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.Open((dir_ / "edf.db").string(), 6));
    ASSERT_TRUE(db_.Execute(
        "CREATE TABLE [engine] ([engine_id] INTEGER PRIMARY KEY, [code] BLOB, [type] INTEGER, "
        "[param] INTEGER)"));
  }
  void Insert(std::int64_t id, const std::string& code, int type, int param) {
    QStatement st(&db_, "INSERT INTO [engine] VALUES (?,?,?,?)");
    st.BindBlob(st.BindInt64(0, id), code);
    st.BindInt64(3, param);
    st.BindInt64(2, type);
    ASSERT_EQ(st.Step(), 0);
  }
  testsupport::TempDir dir_;
  QDatabase db_{DbErrorPolicy::Throw};
};

TEST_F(LoadEngineProgramTest, UnscramblesAndRoundTrips) {
  CProgram program;
  program.lines = {{10, 0, "https://example.test/login", 1, 0}, {11, 11, "", 0, 0}};
  const std::string text = FormatProgram(program);
  Insert(4242, EncodeEngineCode(text, 4242), 1, 7);
  EngineProgram loaded;
  ASSERT_TRUE(LoadEngineProgram(db_, 4242, loaded));
  EXPECT_EQ(loaded.text, text);
  EXPECT_EQ(loaded.type, 1);
  EXPECT_EQ(loaded.param, 7);
  CProgram back;
  ParseProgram(loaded.text, back, kWindowDialect);
  EXPECT_EQ(back.lines, program.lines);
}

TEST_F(LoadEngineProgramTest, MissingRowGivesAnEmptyProgram) {
  EngineProgram loaded;
  EXPECT_FALSE(LoadEngineProgram(db_, 99, loaded));
  EXPECT_EQ(loaded.text, "");
  CProgram program;
  ParseProgram(loaded.text, program, kWindowDialect);
  EXPECT_EQ(program.FindLine(10), -1);
}

TEST_F(LoadEngineProgramTest, InvalidUtf8IsSanitised) {
  Insert(5, EncodeEngineCode("1" + F + "0" + F + "\xC3\xA4\xFF" + F + "0" + F + "0", 5), 0, 0);
  EngineProgram loaded;
  ASSERT_TRUE(LoadEngineProgram(db_, 5, loaded));
  EXPECT_EQ(loaded.text, "1" + F + "0" + F + "???" + F + "0" + F + "0");
}

TEST_F(LoadEngineProgramTest, ShortCodeIsEmpty) {
  Insert(6, "Z1", 0, 0);
  EngineProgram loaded;
  ASSERT_TRUE(LoadEngineProgram(db_, 6, loaded));
  EXPECT_EQ(loaded.text, "");
}

}  // namespace
