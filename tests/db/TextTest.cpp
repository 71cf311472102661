/*
 * Checks text helpers against tables of input and expected output: cutting tokens, escaping, UTF-8
 * and UTF-16 conversion, file and line reading, id lists, numbers and string tables per language.
 * Most tests loop over a local case table and print the input when a case fails. Many literals
 * hold malformed bytes on purpose, because the repair of bad text is part of what is fixed here.
 * The file tests write their own input into a temporary folder. Time zone, string folder and
 * languages are settings of the whole process, so the tests that change them put them back for the
 * tests that follow.
 */
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "db/Numbers.h"
#include "db/ResString.h"
#include "db/TextUtil.h"
#include "platform/Paths.h"
#include "tests/support/TempDir.h"

namespace {

// The stream is closed on return, so the test can read the complete file right after the call.
void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// ---- Tokens ---------------------------------------------------------------

TEST(CutToken, ThreeCutsOfATrailingSeparatorText) {
  // Each cut returns the piece before the separator and leaves the rest in source. After "b" the
  // source is empty, just as it would be for "a|b", so a loop that runs until source is empty does
  // not see the last empty piece.
  std::string source = "a|b|";
  EXPECT_EQ(CutToken(source, '|'), "a");
  EXPECT_EQ(source, "b|");
  EXPECT_EQ(CutToken(source, '|'), "b");
  EXPECT_EQ(source, "");
  EXPECT_EQ(CutToken(source, '|'), "");
  EXPECT_EQ(source, "");
}

// One row for the three cut functions: token is the returned piece, rest is what must remain in
// the source.
struct CutCase {
  const char* source;
  const char* separator;
  const char* token;
  const char* rest;
};

TEST(CutToken, Table) {
  const CutCase cases[] = {
      {"abc", "|", "abc", ""},
      {"|x", "|", "", "x"},
      {"a||b", "|", "a", "|b"},  // an empty piece between two separators stays a piece
  };
  for (const auto& c : cases) {
    // The cut changes its argument, so each case works on a fresh copy.
    std::string source = c.source;
    EXPECT_EQ(CutToken(source, c.separator[0]), c.token) << c.source;
    EXPECT_EQ(source, c.rest) << c.source;
  }
}

TEST(CutTokenStr, Table) {
  // The separator must match as a whole: "x,y, z" is cut at the comma with the blank, not at the
  // first comma, and the colon in "C:" has no backslash before it.
  const CutCase cases[] = {
      {"x, y", ", ", "x", "y"},
      {"x,y, z", ", ", "x,y", "z"},
      {"C:\\a\\:b", "\\:", "C:\\a", "b"},
      {"none", ", ", "none", ""},
      {"abc", "", "abc", ""},  // an empty separator never occurs: no endless loops
  };
  for (const auto& c : cases) {
    std::string source = c.source;
    EXPECT_EQ(CutTokenStr(source, c.separator), c.token) << c.source;
    EXPECT_EQ(source, c.rest) << c.source;
  }
}

TEST(CutTokenAny, Table) {
  // The separator is a set of characters here. The earliest hit in the source wins, not the first
  // one in the set: "k;v=w" with "=;" is cut at the semicolon. Comparing single bytes would also
  // go wrong for é, whose second byte A9 is the second byte of ©.
  const CutCase cases[] = {
      {"k=v;w", ";=", "k", "v;w"},
      {"k;v=w", "=;", "k", "v=w"},
      {"a·b;c", ";·", "a", "b;c"},  // a two-byte separator is removed whole
      {"é·x", "\xC2\xA9", "é·x", ""},  // © shares its lead byte with ·: no false hit
      {"abc", "", "abc", ""},
  };
  for (const auto& c : cases) {
    std::string source = c.source;
    EXPECT_EQ(CutTokenAny(source, c.separator), c.token) << c.source;
    EXPECT_EQ(source, c.rest) << c.source;
  }
}

// ---- Encodings ------------------------------------------------------------

TEST(UrlEncode, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {" ", "+"},
      {"~", "%7E"},
      {"é", "%C3%A9"},
      {"a-._Z9", "a-._Z9"},
      {"a=b&c/d", "a%3Db%26c%2Fd"},
      {"\n\x7F", "%0A%7F"},
      {"", ""},
  };
  // In these cases a blank becomes a plus sign, and a character outside ASCII gives one escape per
  // UTF-8 byte, so é turns into two.
  for (const auto& [in, out] : cases) EXPECT_EQ(UrlEncode(in), out) << in;
}

TEST(HtmlEscape, Table) {
  struct Case {
    const char* in;
    unsigned flags;
    const char* out;
  };
  // The flags combine with |. Without flags quotes are escaped but apostrophes and blanks stay;
  // kHtmlContent leaves quotes alone. With kHtmlBlanks even a single blank becomes &nbsp;, while
  // tabs and line ends stay.
  const Case cases[] = {
      {"a&b<c>\"d\"", 0, "a&amp;b&lt;c&gt;&quot;d&quot;"},
      {"a&b<c>\"d\"", kHtmlContent, "a&amp;b&lt;c&gt;\"d\""},
      {"it's a b", 0, "it's a b"},
      {"it's a  b", kHtmlApostrophe, "it&#39;s a  b"},
      {"it's a  b", kHtmlApostrophe | kHtmlBlanks, "it&#39;s&nbsp;a&nbsp;&nbsp;b"},
      {"&amp;", kHtmlBlanks, "&amp;amp;"},  // escaped again, never taken as an entity
      {"\xC2\xA0é\t\r\n", kHtmlApostrophe | kHtmlBlanks, "\xC2\xA0é\t\r\n"},
      {"", kHtmlApostrophe, ""},
  };
  for (const auto& [in, flags, out] : cases) EXPECT_EQ(HtmlEscape(in, flags), out) << in << " " << flags;
}

TEST(CutCodePoints, CutsAfterWholeCharacters) {
  // The count is in code points, the result in whole byte sequences: 2 of "é😀x" are 2 + 4 = 6
  // bytes. A count beyond the end gives the whole text, and a sequence that is cut short counts as
  // one.
  const std::tuple<std::string, std::size_t, std::string> cases[] = {
      {"abc", 2, "ab"},
      {"abc", 5, "abc"},
      {"é😀x", 2, "é😀"},
      {"é😀x", 0, ""},
      {"a\x80\x80" "b", 1, "a\x80\x80"},  // stray continuation bytes go with the byte before
      {"\xE2\x82x", 1, "\xE2\x82"},
      {"", 3, ""},
  };
  for (const auto& [in, count, out] : cases) EXPECT_EQ(CutCodePoints(in, count), out) << in << " " << count;
}

TEST(LogClock, TraceClockAndLineStampInLocalTime) {
  const char* tz = std::getenv("TZ");
  // A copy is needed because setenv may invalidate the text that getenv returned; later tz serves
  // only to tell whether the variable was set.
  const std::string saved = tz ? tz : "";
  ::setenv("TZ", "UTC-2", 1);  // two hours east
  ::tzset();
  const std::int64_t t = 1700000000;  // 2023-11-14 22:13:20 UTC
  // 22:13:20 UTC plus two hours passes midnight, so the hour is 00. The second form keeps minutes
  // and seconds only.
  EXPECT_EQ(LogClock(t), "00:13:20");
  EXPECT_EQ(LogClock(t, true), "{13:20} ");
  EXPECT_EQ(LogClock(t + 3600 * 11 + 5), "11:13:25");
  // Restores the old zone, or its absence; tzset then makes the C library take it over.
  if (tz) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(ToValidUtf8, RepairsEachBadSequence) {
  // A character that is cut short gives one replacement, while bytes that cannot form a character
  // give one each. The surrogate form is different: its three bytes give a single one. Literals
  // such as "a\xFF" "b" are split because the b would otherwise be read as another hex digit.
  const std::pair<std::string, std::string> cases[] = {
      {"a\xFF" "b", "a\uFFFD" "b"},
      {"\xE2\x82", "\uFFFD"},                // cut short: one replacement
      {"\xE2\x82x", "\uFFFDx"},              // cut short by an ASCII byte, which stays
      {"\xC0\xAF", "\uFFFD\uFFFD"},          // overlong form: neither byte starts a character
      {"\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD"},            // an encoded lone surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\x80", "\uFFFD"},
      {"é😀\uFFFD", "é😀\uFFFD"},          // valid text, a real U+FFFD included, unchanged
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ToValidUtf8(in), out) << in;
}

TEST(CountCodePoints, CountsCharactersNotBytes) {
  EXPECT_EQ(CountCodePoints("é😀"), 2u);
  EXPECT_EQ(CountCodePoints(""), 0u);
  EXPECT_EQ(CountCodePoints("abc"), 3u);
  EXPECT_EQ(CountCodePoints("a\xE2\x82"), 2u);  // as ToValidUtf8 would give it
}

TEST(Utf16, RoundTripWithANonBmpCharacter) {
  const std::string text = "a😀é";
  const std::u16string units = Utf8ToUtf16(text);
  // 😀 is U+1F600. Less 0x10000 that is 0xF600, whose upper ten bits 0x3D give D83D and whose lower
  // ten bits 0x200 give DE00.
  EXPECT_EQ(units, (std::u16string{u'a', 0xD83D, 0xDE00, 0xE9}));
  EXPECT_EQ(Utf16ToUtf8(units), text);

  const std::string le = Utf8ToUtf16Le(text);
  // The length 8 is passed because the literal contains zero bytes. Each unit is stored low byte
  // first, so D83D becomes 3D D8.
  EXPECT_EQ(le, std::string("a\0\x3D\xD8\x00\xDE\xE9\0", 8));
  EXPECT_EQ(Utf16LeToUtf8(le), text);
}

TEST(Utf16, LoneSurrogatesAndBadBytesBecomeReplacements) {
  // Only the lone unit is replaced; the x after it is kept and not swallowed as its missing half.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD800, u'x'}), "\uFFFDx");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'x', 0xDC00}), "x\uFFFD");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDC00, 0xD800}), "\uFFFD\uFFFD");  // wrong order
  EXPECT_EQ(Utf8ToUtf16("a\xFF"), (std::u16string{u'a', 0xFFFD}));
  EXPECT_EQ(Utf16LeToUtf8(std::string("A\0B", 3)), "A\uFFFD");  // odd last byte
}

// ---- Files ----------------------------------------------------------------

TEST(ReadFileToString, FailuresReturnErrnoAndAppendNothing) {
  testsupport::TempDir dir;
  // The text already in out must survive a failure, since the function appends to it.
  std::string out = "kept";
  EXPECT_EQ(ReadFileToString(out, (dir / "missing").string()), ENOENT);
  EXPECT_EQ(out, "kept");
  // A folder opens, but its read fails: that is a failure, not an empty file.
  EXPECT_EQ(ReadFileToString(out, dir.path().string()), EISDIR);
  EXPECT_EQ(out, "kept");
}

TEST(ReadFileToString, AppendsAFileOfSeveralReads) {
  testsupport::TempDir dir;
  // Since 7 is odd, i * 7 runs through all 256 byte values, zero included. A reader that stops at
  // a zero byte or changes line ends would fail here.
  std::string content(10000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  WriteFile(dir / "f.bin", content);
  std::string out = "x";
  EXPECT_EQ(ReadFileToString(out, (dir / "f.bin").string()), 0);
  EXPECT_EQ(out, "x" + content);
}

TEST(ReadUtf8Line, SplitsLinesAndDropsOneCrBeforeLf) {
  testsupport::TempDir dir;
  // Only a CR directly before the LF is dropped, so "two\r\r\n" keeps one. "last\r" has no LF and
  // keeps its CR.
  WriteFile(dir / "lines.txt", "one\r\ntwo\r\r\n\nbad\xFF\nlast\r");
  std::FILE* f = std::fopen((dir / "lines.txt").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string line;
  const char* expected[] = {"one", "two\r", "", "bad\uFFFD", "last\r"};
  for (const char* e : expected) {
    // An empty line returns true with empty text, so only the return value tells it from the end
    // of the file.
    ASSERT_TRUE(ReadUtf8Line(f, line)) << e;
    EXPECT_EQ(line, e);
  }
  EXPECT_FALSE(ReadUtf8Line(f, line));
  EXPECT_EQ(line, "");
  std::fclose(f);
}

// ---- Id and text lists ----------------------------------------------------

TEST(IdTextList, ParsesFormatsAndRoundTrips) {
  // The first tab ends the id and later tabs belong to the text. Empty lines are skipped, a line
  // without a tab gives empty text, and of two lines with id 5 the later one wins.
  const auto list = ParseIdTextList("5\tfive\r\n\r\n-1\tall\r\n3\ta\tb\r\n7\r\n5\tFIVE");
  const std::map<std::int64_t, std::string> expected = {
      {-1, "all"}, {3, "a\tb"}, {5, "FIVE"}, {7, ""}};
  EXPECT_EQ(list, expected);
  // The map puts the ids in ascending order, negative ones first. An empty text still gets its
  // tab, so the input line "7" comes back as "7\t".
  EXPECT_EQ(FormatIdTextList(list), "-1\tall\r\n3\ta\tb\r\n5\tFIVE\r\n7\t\r\n");

  const std::map<std::int64_t, std::string> wide = {
      {INT64_MIN, "min"}, {0, ""}, {INT64_MAX, "max \xC3\xA9"}};
  EXPECT_EQ(ParseIdTextList(FormatIdTextList(wide)), wide);
  EXPECT_TRUE(ParseIdTextList("").empty());
  EXPECT_EQ(FormatIdTextList({}), "");
}

// ---- Numbers --------------------------------------------------------------

TEST(Numbers, PrefixParseReadsLikeWcstol) {
  struct Case {
    const char* text;
    int int_value;
    std::int64_t int64_value;
    std::size_t used;
  };
  // Parsing is decimal only, so "0x1F" ends after its zero. The used count includes leading blanks
  // and the sign: "  \t\n-17" uses 4 + 3 = 7. Without a digit it is 0, and a clamped number still
  // uses all its digits.
  const Case cases[] = {
      {"42", 42, 42, 2},
      {"  \t\n-17", -17, -17, 7},
      {"+8", 8, 8, 2},
      {"12abc", 12, 12, 2},
      {"", 0, 0, 0},
      {"abc", 0, 0, 0},
      {"-", 0, 0, 0},
      {" + 5", 0, 0, 0},  // no blank between the sign and the digits
      {"0x1F", 0, 0, 1},
      {"2147483647", INT_MAX, 2147483647, 10},
      {"2147483648", INT_MAX, 2147483648LL, 10},  // int clamps
      {"-2147483648", INT_MIN, -2147483648LL, 11},
      {"-2147483649", INT_MIN, -2147483649LL, 11},
      {"9223372036854775807", INT_MAX, INT64_MAX, 19},
      {"9223372036854775808", INT_MAX, INT64_MAX, 19},  // int64 clamps
      {"-9223372036854775808", INT_MIN, INT64_MIN, 20},
      {"-99999999999999999999999", INT_MIN, INT64_MIN, 24},  // beyond 64 bits
  };
  for (const auto& c : cases) {
    // The odd start value shows that used is written even when nothing was parsed.
    std::size_t used = 99;
    EXPECT_EQ(ParseIntPrefix(c.text, &used), c.int_value) << c.text;
    EXPECT_EQ(used, c.used) << c.text;
    EXPECT_EQ(ParseInt64Prefix(c.text), c.int64_value) << c.text;
  }
}

TEST(Numbers, StoiAndStollThrowTheRuntimeTexts) {
  // When only Stoi has an error text, value and pos still apply to Stoll, as for 2147483648. When
  // both have one, they are not looked at.
  struct Case {
    const char* text;
    const char* stoi_error;   // nullptr: no exception
    const char* stoll_error;
    long long value;
    std::size_t pos;
  };
  const Case cases[] = {
      {" -12abc", nullptr, nullptr, -12, 4},
      {"+7", nullptr, nullptr, 7, 2},
      {"", "invalid stoi argument", "invalid stoll argument", 0, 0},
      {"abc", "invalid stoi argument", "invalid stoll argument", 0, 0},
      {"2147483648", "stoi argument out of range", nullptr, 2147483648LL, 10},
      {"-2147483648", nullptr, nullptr, INT_MIN, 11},
      {"9223372036854775808", "stoi argument out of range", "stoll argument out of range", 0, 0},
      {"-9223372036854775808", "stoi argument out of range", nullptr, INT64_MIN, 20},
  };
  for (const auto& c : cases) {
    std::size_t pos = 99;
    if (c.stoi_error) {
      try {
        // Reaching the next line means that no exception came, which would otherwise pass
        // unnoticed.
        Stoi(c.text);
        ADD_FAILURE() << "Stoi did not throw: " << c.text;
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), c.stoi_error) << c.text;
      } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), c.stoi_error) << c.text;
      }
    } else {
      EXPECT_EQ(Stoi(c.text, &pos), c.value) << c.text;
      EXPECT_EQ(pos, c.pos) << c.text;
    }
    pos = 99;
    if (c.stoll_error) {
      try {
        Stoll(c.text);
        ADD_FAILURE() << "Stoll did not throw: " << c.text;
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), c.stoll_error) << c.text;
      } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), c.stoll_error) << c.text;
      }
    } else {
      EXPECT_EQ(Stoll(c.text, &pos), c.value) << c.text;
      EXPECT_EQ(pos, c.pos) << c.text;
    }
  }
  // The exception kinds, not just their texts.
  EXPECT_THROW(Stoi("x"), std::invalid_argument);
  EXPECT_THROW(Stoll("99999999999999999999"), std::out_of_range);
}

TEST(Numbers, Formatting) {
  EXPECT_EQ(FormatInt64(0), "0");
  EXPECT_EQ(FormatInt64(-12), "-12");
  // The smallest value has no positive counterpart in 64 bits, so formatting it by negation would
  // overflow.
  EXPECT_EQ(FormatInt64(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(FormatInt64(INT64_MAX), "9223372036854775807");
  EXPECT_EQ(IntToString(INT_MIN), "-2147483648");
  EXPECT_EQ(IntToString(1234567), "1234567");  // no grouping, whatever the locale
}

// ---- String tables --------------------------------------------------------

// Two small tables: German (7) as the current language, English (1033) as fallback.
class ResStringTest : public ::testing::Test {
 protected:
  // The files are named after the language number. The German one has CRLF line ends and faulty
  // lines, the English one starts with a byte order mark and has plain LF, so both forms are read.
  void SetUp() override {
    WriteFile(dir_ / "7.txt",
              "# test table\r\n"
              "1\tEins\r\n"
              "\r\n"
              "   \r\n"
              "3\tZeile\\r\\nzwei\\tTab \\\\ Ende \\q\r\n"
              "4\tzuerst\r\n"
              "4\tdann\r\n"
              "x5\tbad id\r\n"
              "6 no tab\r\n");
    WriteFile(dir_ / "1033.txt", "\xEF\xBB\xBF" "1\tOne\n2\tTwo only in English\n");
    SetResStringFolder(dir_.path());
    SetResStringLanguages(7, 1033);
  }
  // Must run before dir_ is destroyed with the fixture, since the settings would otherwise name a
  // deleted folder. ShippedEnglishTable needs these defaults as well.
  void TearDown() override {
    SetResStringFolder(platform::ResourceDir() / "strings");
    SetResStringLanguages(1033, 1033);
  }
  testsupport::TempDir dir_;
};

TEST_F(ResStringTest, CurrentLanguageThenFallbackThenEmpty) {
  // Id 1 is in both tables and the current language wins; an id found in neither gives empty text.
  EXPECT_EQ(LoadResString(1), "Eins");
  EXPECT_EQ(LoadResString(2), "Two only in English");
  EXPECT_EQ(LoadResString(99), "");
  std::string text = "old";
  SetResString(text, 2);
  EXPECT_EQ(text, "Two only in English");
}

TEST_F(ResStringTest, EscapesCommentsAndBadLines) {
  // The file holds a backslash and a letter for each escape. The unknown \q is kept with its
  // backslash.
  EXPECT_EQ(LoadResString(3), "Zeile\r\nzwei\tTab \\ Ende \\q");
  // Id 4 appears twice and the later line wins. The lines for 5 and 6 are skipped as malformed,
  // and the English table has neither.
  EXPECT_EQ(LoadResString(4), "dann");
  EXPECT_EQ(LoadResString(5), "");
  EXPECT_EQ(LoadResString(6), "");
}

TEST_F(ResStringTest, ChangingLanguageReloads) {
  EXPECT_EQ(LoadResString(1), "Eins");
  // The roles are swapped: id 1 now comes from the English table, and id 4, which only the German
  // one has, is found as the fallback.
  SetResStringLanguages(1033, 7);
  EXPECT_EQ(LoadResString(1), "One");
  EXPECT_EQ(LoadResString(4), "dann");
  SetResStringLanguages(1031, 1033);  // no table for the current language
  EXPECT_EQ(LoadResString(1), "One");
}

TEST(ResString, ShippedEnglishTable) {
  EXPECT_EQ(LoadResString(61207), "Error");
}

}  // namespace
