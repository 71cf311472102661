// Finding secrets where they stand whole: never inside a word of any script, the
// longest first, a blank and a "+" alike.
#include <gtest/gtest.h>

#include <string>

#include "download/SecretMatcher.h"

namespace {

// The text with each span found between "[" and "]".
std::string Marked(const SecretMatcher& matcher, const std::string& text) {
  std::string out;
  std::size_t copied = 0;
  for (const auto& [from, to] : matcher.Find(text)) {
    out += text.substr(copied, from - copied) + "[" + text.substr(from, to - from) + "]";
    copied = to;
  }
  return out + text.substr(copied);
}

TEST(SecretMatcher, ASecretIsFoundWhereItStandsWhole) {
  const SecretMatcher matcher({"x", "Pw1", "abc", "abcdef", "bcd", "a b", "-y", "\xC3\xA9t\xC3\xA9", "p@ss"});
  const std::pair<std::string, std::string> cases[] = {
      {"Text involved; header texts", "Text involved; header texts"},  // never inside a word
      {"x (x) x.", "[x] ([x]) [x]."},
      {"x_1 1x x1", "x_1 1x x1"},                 // "_" and digits are part of a word
      {"Pw1 Pw12 aPw1", "[Pw1] Pw12 aPw1"},
      {"abcdef abcdefg", "[abcdef] abcdefg"},     // the longest that stands whole
      {"abc-def", "[abc]-def"},
      {"abcd abc bcd", "abcd [abc] [bcd]"},       // neither stands whole in "abcd"
      {"a b a+b ab", "[a b] [a+b] ab"},           // a blank and a "+" alike
      {"-y Te-yt Te-y", "[-y] Te-yt Te[-y]"},     // a secret's own "-" may follow a word
      {"x@p@ss p@ssx", "[x]@[p@ss] p@ssx"},
      {"\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9s", "[\xC3\xA9t\xC3\xA9] \xC3\xA9t\xC3\xA9s"},  // été, étés
      {"\xD0\x96x x\xE2\x82\xAC \xC2\xABx\xC2\xBB", "\xD0\x96x [x]\xE2\x82\xAC \xC2\xAB[x]\xC2\xBB"},  // Жx x€ «x»
      {"\xE4\xB8\xADx \xF0\x9F\x99\x82x", "\xE4\xB8\xADx \xF0\x9F\x99\x82[x]"},  // 中x, an emoji
      {"\xFFx x\xC3", "\xFF[x] [x]\xC3"},         // bytes that are no character
  };
  for (const auto& [text, marked] : cases) EXPECT_EQ(Marked(matcher, text), marked) << text;
  EXPECT_TRUE(SecretMatcher({}).Find("anything").empty());
  EXPECT_TRUE(SecretMatcher({""}).Find("anything").empty());
}

// A value is found only where it stands as a whole value: after "=" or ":" (blanks and a
// quote between), not followed by more of a number or date, and after ":" not followed by
// more words; a text that is also a secret is found wherever it stands.
TEST(SecretMatcher, AValueIsFoundWhereItStandsAsAValue) {
  const SecretMatcher matcher({"777"}, {"100", "2026", "777"});
  const std::pair<std::string, std::string> cases[] = {
      {"?s=100&y=2026 a=100", "?s=[100]&y=[2026] a=[100]"},
      {"X-Session: 100\r\nsid:100", "X-Session: [100]\r\nsid:[100]"},
      {"{\"n\": \"100\", \"m\":2026} s = '100' v=\\\"100\\\"", "{\"n\": \"[100]\", \"m\":[2026]} s = '[100]' v=\\\"[100]\\\""},
      {"Failed: line 100 (OpX), code -1: 100 rows, day 2026-11-01", ""},
      {"?from=2026-11-01&n=100.5&t=100:30 i:100 | Text involved: \"100 rows\"", ""},
      {"line 777, 777 rows", "line [777], [777] rows"},
  };
  for (const auto& [text, marked] : cases) EXPECT_EQ(Marked(matcher, text), marked.empty() ? text : marked) << text;
}

TEST(SecretMatcher, WordCharacters) {
  for (const char32_t c : {U'a', U'Z', U'0', U'_', U'\u00E9', U'\u0416', U'\u4E2D', U'\u0301'})
    EXPECT_TRUE(IsWordCharacter(c)) << static_cast<unsigned>(c);
  for (const char32_t c : {U' ', U'-', U'+', U'.', U'\u00A0', U'\u00AB', U'\u00D7', U'\u2019', U'\u20AC', U'\u3001',
                           U'\uFF0C', U'\uFFFD', U'\U0001F642'})
    EXPECT_FALSE(IsWordCharacter(c)) << static_cast<unsigned>(c);
}

// Many secrets at once; each one found wherever it stands whole.
TEST(SecretMatcher, ManySecretsInOnePass) {
  std::vector<std::string> secrets;
  std::string text, marked;
  for (int i = 0; i < 5000; ++i) {
    secrets.push_back("Value" + std::to_string(100000 + i));
    text += "<td>" + secrets.back() + "</td><td>x" + secrets.back() + "</td>";
    marked += "<td>[" + secrets.back() + "]</td><td>x" + secrets.back() + "</td>";
  }
  EXPECT_EQ(Marked(SecretMatcher(secrets), text), marked);
}

}  // namespace
