// CMyPCRE: options, offsets, captures and the substitution of capture references.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/MyPCRE.h"

namespace {

using Strings = std::vector<std::string>;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct MatchCase {
  const char* name;
  std::string pattern;
  std::string subject;
  std::size_t offset;
  int result;  // > 0 match; 0 too many groups; < 0 expected negative (any)
  Strings captures;
  std::size_t start, end;  // checked for matches
};

// The whole match of 99 "a", then 99 groups of one "a".
Strings HundredCaptures() {
  Strings s(100, "a");
  s[0] = Repeat("a", 99);
  return s;
}

TEST(MyPCRE, MatchTable) {
  const MatchCase cases[] = {
      {"caret at every line", "^b", "a\nb", 0, 1, {"b"}, 2, 3},
      {"dollar before every line end", "a$", "a\nb", 0, 1, {"a"}, 0, 1},
      {"dot matches newline", "a.b", "a\nb", 0, 1, {"a\nb"}, 0, 3},
      {"newline is LF only", "^b", "a\rb", 0, -1, {}, 0, 0},
      {"unset group skipped", "(x)?(y)", "zy", 0, 3, {"y", "y"}, 1, 2},
      {"trailing unset group not counted", "(y)(x)?", "zy", 0, 2, {"y", "y"}, 1, 2},
      {"no match", "q", "abc", 0, -1, {}, 0, 0},
      {"bad pattern", "((", "((", 0, -1, {}, 0, 0},
      {"start offset, whole-subject positions", "b", "abab", 2, 1, {"b"}, 3, 4},
      {"offset past the end", "b", "ab", 3, -1, {}, 0, 0},
      {"more than 100 groups", Repeat("(a)", 120), Repeat("a", 120), 0, 0, {}, 0, 0},
      {"100 groups fit", Repeat("(a)", 99), Repeat("a", 99), 0, 100, HundredCaptures(), 0, 99},
      {"byte offsets in UTF-8", "\xC3\xA9(.)", "x\xC3\xA9\xC3\xA9y", 0, 2,
       {"\xC3\xA9\xC3\xA9", "\xC3\xA9"}, 1, 5},
      {"invalid UTF-8 does not stop matching", "b", "a\xFFz b", 0, 1, {"b"}, 4, 5},
      {"a start inside a character", "y", "x\xC3\xA9y", 2, 1, {"y"}, 3, 4},
      {"no match crosses invalid UTF-8", "a.b", "a\xFF" "b a\xC3\xA9" "b", 0, 1, {"a\xC3\xA9" "b"}, 4, 8},
      {"no Unicode properties for \\w", "\\w+", "\xC3\xA9" "a", 0, 1, {"a"}, 2, 3},
      {"pattern with invalid UTF-8 does not compile", "a\xFF", "a\xFF", 0, -1, {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMyPCRE re;
    re.Compile(c.pattern);
    const int rc = re.Match(c.subject, c.offset);
    if (c.result < 0) {
      EXPECT_LT(rc, 0);
    } else {
      EXPECT_EQ(rc, c.result);
    }
    EXPECT_EQ(re.captures(), c.captures);
    if (c.result > 0) {
      EXPECT_EQ(re.start(), c.start);
      EXPECT_EQ(re.end(), c.end);
    }
  }
}

// groups() by number, captures() compacted, with each capture's group number.
TEST(MyPCRE, GroupsKeepTheirNumbers) {
  struct Case {
    std::string pattern, subject;
    Strings groups;
    std::vector<int> captureGroups;
  };
  const Case cases[] = {
      {"(x)?(y)", "zy", {"y", "", "y"}, {0, 2}},
      {"(?:a=(\\d+)|b=(\\d+))", "b=7", {"b=7", "", "7"}, {0, 2}},
      {"(y)(x)?(z)?", "zy", {"y", "y", "", ""}, {0, 1}},
      {"y", "zy", {"y"}, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    CMyPCRE re;
    re.Compile(c.pattern);
    ASSERT_GT(re.Match(c.subject), 0);
    EXPECT_EQ(re.groups(), c.groups);
    ASSERT_EQ(re.captures().size(), c.captureGroups.size());
    for (std::size_t i = 0; i < c.captureGroups.size(); ++i) EXPECT_EQ(re.captureGroup(i), c.captureGroups[i]);
  }
  CMyPCRE re;
  re.Compile("(a)");
  ASSERT_LT(re.Match("b"), 0);
  EXPECT_TRUE(re.groups().empty());
}

TEST(MyPCRE, NoPatternFailsWithoutMatching) {
  CMyPCRE re;
  EXPECT_FALSE(re.HasPattern());
  EXPECT_LT(re.Match("anything"), 0);

  // A failed compile drops the previous pattern and the last match's captures.
  re.Compile("(n)");
  ASSERT_EQ(re.Match("anything"), 2);
  re.Compile("[");
  EXPECT_FALSE(re.HasPattern());
  EXPECT_LT(re.Match("anything"), 0);
  EXPECT_TRUE(re.captures().empty());
}

TEST(MyPCRE, FailedMatchEmptiesCapturesAndKeepsPositions) {
  CMyPCRE re;
  re.Compile("c(d)");
  ASSERT_EQ(re.Match("abcd"), 2);
  EXPECT_EQ(re.start(), 2u);
  EXPECT_EQ(re.Match("abcd", 3), -1);  // PCRE2_ERROR_NOMATCH
  EXPECT_TRUE(re.captures().empty());
  EXPECT_EQ(re.start(), 2u);
  EXPECT_EQ(re.end(), 4u);
}

// Captures of "(.)" x n over the first n characters of a fixed alphabet.
Strings MatchGroups(CMyPCRE& re, int n) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  re.Compile(Repeat("(.)", n));
  EXPECT_EQ(re.Match(alphabet.substr(0, n)), n + 1);
  return re.captures();
}

struct SubstituteCase {
  const char* name;
  std::string pattern, subject;  // sets the captures
  std::string text, expected;
};

TEST(MyPCRE, SubstituteCapturesTable) {
  const SubstituteCase cases[] = {
      {"every reference", "(a)(b)", "ab", "<\\0|\\1|\\2>", "<ab|a|b>"},
      {"repeated reference", "(a)", "a", "\\1\\1-\\1", "aa-a"},
      {"reference beyond the captures stays", "(a)(b)", "ab", "\\3 \\5", "\\3 \\5"},
      {"\\10 is capture 1 then 0", Repeat("(.)", 10), "abcdefghij", "\\10", "a0"},
      {"inserted text is not rescanned", "(.*)(Z)", "C:\\2xZ", "\\1", "C:\\2x"},
      {"backslash before a reference", "(a)", "a", "\\\\1", "\\a"},
      {"trailing backslash", "(a)", "a", "x\\", "x\\"},
      {"a group that did not take part is empty", "(x)?(y)", "zy", "[\\1][\\2]", "[][y]"},
      {"either branch keeps its number", "(?:a=(\\d+)|b=(\\d+))", "b=7", "\\1->\\2", "->7"},
      {"a trailing group that did not take part", "(y)(x)?", "zy", "<\\2>", "<>"},
      {"groups of the pattern only", "(y)(x)?", "zy", "\\3", "\\3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMyPCRE re;
    re.Compile(c.pattern);
    ASSERT_GT(re.Match(c.subject), 0);
    std::string text = c.text;
    EXPECT_EQ(re.SubstituteCaptures(text), static_cast<int>(re.groups().size()));
    EXPECT_EQ(text, c.expected);
  }
}

TEST(MyPCRE, SubstituteWithoutCapturesLeavesText) {
  CMyPCRE re;
  re.Compile("q");
  EXPECT_LT(re.Match("abc"), 0);
  std::string text = "\\0\\1";
  EXPECT_EQ(re.SubstituteCaptures(text), 0);
  EXPECT_EQ(text, "\\0\\1");
}

TEST(MyPCRE, SubstituteCaptures3TreatsEachText) {
  CMyPCRE re;
  re.Compile("(\\d+)-(\\\\1)");
  ASSERT_EQ(re.Match("id 42-\\1!"), 3);
  std::string a = "\\1", b = "x\\2y", c = "\\0";
  EXPECT_EQ(re.SubstituteCaptures3(a, b, c), 3);
  EXPECT_EQ(a, "42");
  EXPECT_EQ(b, "x\\1y");  // capture 2 is the text "\1": not replaced again
  EXPECT_EQ(c, "42-\\1");
}

TEST(MyPCRE, SubstituteCapturesAlpha3) {
  CMyPCRE re;
  re.Compile("(a)(\\\\b)");
  ASSERT_EQ(re.Match("a\\b"), 3);
  std::string t1 = "\\`", t2 = "[\\a][\\b]", t3 = "\\c \\1 \\";
  EXPECT_EQ(re.SubstituteCapturesAlpha3(t1, t2, t3), 3);
  EXPECT_EQ(t1, "a\\b");
  EXPECT_EQ(t2, "[a][\\b]");  // capture 2 is "\b": not replaced again
  EXPECT_EQ(t3, "\\c \\1 \\");
}

TEST(MyPCRE, AlphaReferencesBeyondAsciiAreCodePoints) {
  CMyPCRE re;
  const Strings caps = MatchGroups(re, 40);
  ASSERT_EQ(caps.size(), 41u);
  // Capture 31: code point 127; capture 32: U+0080 (C2 80); capture 40: U+0088.
  std::string t1 = "\\\x7F", t2 = "\\\xC2\x80", t3 = "\\\xC2\x88|\\\xC2";
  re.SubstituteCapturesAlpha3(t1, t2, t3);
  EXPECT_EQ(t1, caps[31]);
  EXPECT_EQ(t2, caps[32]);
  EXPECT_EQ(t3, caps[40] + "|\\\xC2");
}

// A search's step budget is the base plus, for each byte of the subject, one step for
// each item of the pattern: a lazy group that spans the subject fits however long it
// is; backtracking that grows faster than the subject does not, its starts counted
// together (PCRE2's own limit counts each start afresh). A pattern compiled without a
// budget, or too large to compile with the step counting, has none. With a budget,
// PCRE2's limit at one place grows with the subject too.
TEST(MyPCRE, StepBudgetGrowsWithTheSubject) {
  CMyPCRE re;
  re.SetLimits(0, 0, 1000);
  re.Compile("(.+?)Z");
  for (const std::size_t n : {100u, 2000u, 1'000'000u}) {
    EXPECT_EQ(re.Match(std::string(n, 'a') + "Z"), 2) << n;
    EXPECT_EQ(re.captures()[1].size(), n);
  }
  re.Compile("(.+?)(.+?)Z$");
  EXPECT_EQ(re.Match(std::string(100, 'a') + "Zb"), CMyPCRE::kMatchLimit) << "the starts count together";
  EXPECT_TRUE(re.stepBudgetSpent());
  EXPECT_GT(re.steps(), 1000u);
  re.SetLimits(0, 0, 0);
  EXPECT_EQ(re.Match(std::string(100, 'a') + "Zb"), CMyPCRE::kNoMatch) << "no budget";
  EXPECT_FALSE(re.stepBudgetSpent());
  re.Compile("(.+?)(.+?)Z$");
  re.SetLimits(0, 0, 1000);
  EXPECT_EQ(re.Match(std::string(100, 'a') + "Zb"), CMyPCRE::kNoMatch) << "compiled without a budget";

  re.SetLimits(0, 0, 1000);
  const std::string literal(20000, 'q');
  re.Compile(literal);
  ASSERT_TRUE(re.HasPattern()) << re.compileError();
  EXPECT_EQ(re.Match(literal), 1) << "compiled without the step counting";
  EXPECT_FALSE(re.stepBudgetSpent());

  const std::string longSubject = std::string(200'000, 'a') + "Z";
  re.SetLimits(1000, 0, 1000);
  re.Compile("(.*?)Z");
  EXPECT_EQ(re.Match(longSubject), 2) << "the limit at one place grows with the subject";
  re.SetLimits(1000, 0, 0);
  EXPECT_EQ(re.Match(longSubject), CMyPCRE::kMatchLimit) << "a fixed limit at one place";

  // PCRE2's limit at one start is no step budget.
  re.SetLimits(1000, 0, 1'000'000);
  re.Compile("(a|aa)+$");
  EXPECT_EQ(re.Match(std::string(40, 'a') + "b"), CMyPCRE::kMatchLimit);
  EXPECT_FALSE(re.stepBudgetSpent());
}

// "w0000|w0001|...": n words, each tried at every "w" of a subject.
std::string Words(int n) {
  std::string pattern = "(?:";
  for (int i = 0; i < n; ++i) pattern += (i ? "|w" : "w") + std::string(4 - std::to_string(i).size(), '0') + std::to_string(i);
  return pattern + ")";
}

// The time bound stops what the step budget lets run long: many alternatives tried at
// every place of a long subject, with the step counting (its budget grows with the
// pattern's items) and without it (a pattern too large for it has a callout where each
// match is tried, after leading settings, also for a subject that is not UTF-8). A
// search that reads its subject at a good pace is never stopped: its bound grows with
// how far it got.
TEST(MyPCRE, TimeBoundStopsSearchesThatDoNotGetFar) {
  struct Case {
    const char* name;
    std::string pattern;
    std::string subject;
    bool stopped;
  };
  const std::string ws(4 << 20, 'w');
  const Case cases[] = {
      {"300 words, counted", Words(300), ws, true},
      {"2,000 words, too large to count", Words(2000), ws, true},
      {"2,000 words after a leading setting", "(*NO_AUTO_POSSESS)" + Words(2000), ws, true},
      {"2,000 words on a text that is not UTF-8", Words(2000), "\xFF" + ws, true},
      {"a lazy group over 8 MiB", "(.*?)Z", std::string(8 << 20, 'a') + "Z", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMyPCRE re;
    re.SetLimits(0, 0, 1000, {std::chrono::milliseconds(100), std::chrono::milliseconds(500)});
    re.Compile(c.pattern);
    ASSERT_TRUE(re.HasPattern()) << re.compileError();
    const int rc = re.Match(c.subject);
    EXPECT_EQ(rc, c.stopped ? CMyPCRE::kMatchLimit : 2);
    EXPECT_EQ(re.timeSpent(), c.stopped);
    EXPECT_FALSE(re.stepBudgetSpent());
    if (c.stopped) EXPECT_GE(re.timeTaken(), std::chrono::milliseconds(100));
  }
}

// MatchNext goes on with the search on the same subject: its matches, its steps counted
// on (a loop that finds a match at every byte stays within the budget), nothing past
// the end; a subject with invalid UTF-8 goes on with matches that do not cross it.
TEST(MyPCRE, MatchNextGoesOnWithTheSearch) {
  CMyPCRE re;
  re.SetLimits(0, 0, 1000);
  re.Compile("<(\\d+)>");
  const std::string subject = "<1> <22> x <333>";
  Strings found;
  std::uint64_t steps = 0;
  for (int rc = re.Match(subject); rc > 0; rc = re.MatchNext(re.end())) {
    EXPECT_GT(re.steps(), steps) << "counted on";
    steps = re.steps();
    found.push_back(re.captures()[1]);
  }
  EXPECT_EQ(found, (Strings{"1", "22", "333"}));
  EXPECT_EQ(re.MatchNext(subject.size() + 1), CMyPCRE::kNoMatch);
  EXPECT_TRUE(re.captures().empty());
  ASSERT_EQ(re.Match(subject, 4), 2);
  EXPECT_EQ(re.MatchNext(0), 2) << "before where the search began";
  EXPECT_EQ(re.captures()[1], "1");

  const std::string many(50'000, 'a');
  re.Compile("a");
  std::size_t count = 0;
  for (int rc = re.Match(many); rc > 0; rc = re.MatchNext(re.end())) ++count;
  EXPECT_EQ(count, many.size());
  EXPECT_FALSE(re.stepBudgetSpent());

  re.Compile("[a-z]\\d");
  const std::string invalid = "a1 \xFF" "b2 c\xC3" "3 d4";
  found.clear();
  for (int rc = re.Match(invalid); rc > 0; rc = re.MatchNext(re.end())) found.push_back(re.captures()[0]);
  EXPECT_EQ(found, (Strings{"a1", "b2", "d4"}));
}

}  // namespace
