/*
 * Checks the helpers that cut fields off the front of a string and those that clean, encode or
 * trim text. The cutters shorten the string they are given, so within a test each expectation
 * depends on the calls before it. The other helpers are checked by their return value alone.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "download/TextFields.h"

namespace {

TEST(CutField, TakesFieldsInTurn) {
  std::string text = std::string("a") + kCh4 + "b";
  EXPECT_EQ(CutField(text, kCh4), "a");
  EXPECT_EQ(text, "b");
  EXPECT_EQ(CutField(text, kCh4), "b");
  EXPECT_EQ(text, "");
  // An exhausted text gives "" again, so an empty result alone does not tell an empty field from
  // the end.
  EXPECT_EQ(CutField(text, kCh4), "");
}

TEST(CutIntField, StrictTable) {
  struct Case {
    std::string field;
    int value;
    std::string error;  // what() of the exception, empty when none
  };
  // An empty field reads as 0, but one of blanks only throws. The smallest int is written as a
  // difference because 2147483648 does not fit an int.
  const Case cases[] = {
      {" 12ab", 12, ""},
      {"+7", 7, ""},
      {"-2147483648", -2147483647 - 1, ""},
      {"", 0, ""},
      {"   ", 0, "invalid stoi argument"},
      {"abc", 0, "invalid stoi argument"},
      {"-", 0, "invalid stoi argument"},
      {"2147483648", 0, "stoi argument out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("field '" + c.field + "'");
    std::string text = c.field + kCh4 + "rest";
    if (c.error.empty()) {
      EXPECT_EQ(CutIntField(text), c.value);
      EXPECT_EQ(text, "rest");
      continue;
    }
    try {
      CutIntField(text);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      // The exact wording is compared, so changing a message breaks this test.
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

TEST(CutIntField, LenientReadsNoDigitsAsZero) {
  std::string text = "abc";
  EXPECT_EQ(CutIntField(text, IntRule::Lenient), 0);
  text = "99999999999";
  // Lenient clamps a number that is too large to the int maximum, where the strict rule throws.
  EXPECT_EQ(CutIntField(text, IntRule::Lenient), 2147483647);
}

TEST(CutIntGroup, CutsAtCharacter3) {
  std::string text = std::string("5") + kCh3 + "6" + kCh4 + "7";
  EXPECT_EQ(CutIntGroup(text), 5);
  // Only the group is cut: the kCh4 stays in the text for a later field cut.
  EXPECT_EQ(text, std::string("6") + kCh4 + "7");
}

TEST(SanitizeUtf8, StrictlyValidPassesElseHighBytesBecomeQuestionMarks) {
  struct Case {
    std::string in;
    std::string out;
  };
  // One bad byte condemns the whole string: the valid ä before \xFF is lost too. Each high byte
  // gives one "?", so the length stays, and ASCII is kept.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA4", "\xC3\xA4"},                    // ä
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},    // U+1F600
      {"\xC3\xA4\xFF", "???"},                     // valid ä, then a bad byte
      {"\xE4", "?"},                               // Latin-1 ä
      {"a\xC0\xAF" "b", "a??b"},                   // overlong '/'
      {"\xED\xA0\x80", "???"},                     // encoded surrogate
      {"\xF4\x90\x80\x80", "????"},                // above U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeUtf8(c.in), c.out) << c.in;
}

TEST(PercentEncode, KeepsUnreservedOnly) {
  EXPECT_EQ(PercentEncode("a b&c/d"), "a%20b%26c%2Fd");
  EXPECT_EQ(PercentEncode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(PercentEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(PercentEncode("+=\n"), "%2B%3D%0A");
}

TEST(Base64Dump, LineBreaksAfterFullGroupsOnly) {
  // 54 bytes fill one line of 72 characters exactly: CR LF follows.
  const std::string dump54 = Base64Dump(std::string(54, 'a'));
  EXPECT_EQ(dump54.size(), 74u);
  EXPECT_EQ(dump54.substr(72), "\r\n");
  // 53 bytes: 72 characters whose last group is padded: no CR LF.
  const std::string dump53 = Base64Dump(std::string(53, 'a'));
  EXPECT_EQ(dump53.size(), 72u);
  EXPECT_EQ(dump53.back(), '=');
  // 55 bytes: a line, CR LF, then the padded group.
  const std::string dump55 = Base64Dump(std::string(55, 'a'));
  EXPECT_EQ(dump55.substr(72, 2), "\r\n");
  // 72 characters, 2 for CR LF and 4 for the group of the one byte left over make 78.
  EXPECT_EQ(dump55.size(), 78u);
  EXPECT_EQ(Base64Dump(""), "");
  EXPECT_EQ(Base64Dump("abc"), "YWJj");
}

TEST(TrimBlanks, AsciiWhiteSpaceAtBothEnds) {
  EXPECT_EQ(TrimBlanks(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimBlanks("   "), "");
}

}  // namespace
