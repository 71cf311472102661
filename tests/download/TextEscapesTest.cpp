// Reading the escapes of scripts, addresses and HTML once, and finding the bytes of the
// text that a decoded byte came from.
#include <gtest/gtest.h>

#include <string>

#include "download/HtmlReferences.h"
#include "download/TextEscapes.h"

namespace {

TEST(TextEscapes, ScriptAndAddressEscapesAreReadOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"a%2b%2B%C3%a9", "a++\xC3\xA9"},                        // percent, byte by byte, either case
      {"100% %4 %zz", "100% %4 %zz"},                          // a "%" without two digits stays
      {"\\u0026\\u00E9\\ud83d\\ude42", "&\xC3\xA9\xF0\x9F\x99\x82"},  // \u, a surrogate pair
      {"\\udc00 \\ud83d", "\\udc00 \\ud83d"},                  // a half pair stays
      {"\\x26\\x3C\\x3", "&<\\x3"},
      {"a\\nb\\r\\tc", "a\nb\r\tc"},
      {"\\\"\\/\\'", "\"/'"},                                  // punctuation
      {"\\\\\\\"q", "\"q"},                                     // a string's escape escaped again
      {"\\\\\\\\d \\d", "\\\\d \\d"},                          // before a letter: two for one
      {std::string(9, '\\') + "\"", "\\\""},                   // at most seven escape one
      {"%255C", "%5C"},                                        // once
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(ReadEscapes(text).text(), decoded) << text;

  EXPECT_EQ(ReadPercentEscapes("a%3Db+c%5Cu0026").text(), "a=b+c\\u0026");
  EXPECT_EQ(ReadCharacterReferences("x&amp;amp;y &lt; &nosuch; &#64").text(), "x&amp;y < &nosuch; @");
  EXPECT_FALSE(ReadEscapes("nothing to read").decoded());
  EXPECT_FALSE(ReadCharacterReferences("a & b").decoded());
}

// A span of the decoded text maps to the whole escapes it came from.
TEST(TextEscapes, TheSourceOfADecodedSpan) {
  const DecodedText unescaped = ReadEscapes("a%C3%A9b\\u0026c");  // "aéb&c"
  ASSERT_EQ(unescaped.text(), "a\xC3\xA9" "b&c");
  const std::pair<TextSpan, TextSpan> spans[] = {
      {{0, 1}, {0, 1}},    // as it stands
      {{1, 2}, {1, 4}},    // a byte of a character: its own escape
      {{1, 3}, {1, 7}},    // the character: both escapes
      {{2, 4}, {4, 8}},    // from inside a character on
      {{4, 5}, {8, 14}},   // "\u0026"
      {{3, 6}, {7, 15}},
  };
  for (const auto& [span, source] : spans) EXPECT_EQ(unescaped.Source(span), source) << span.first;

  const DecodedText references = ReadCharacterReferences("p&amp;q&eacute;");  // "p&qé"
  EXPECT_EQ(references.Source({1, 2}), (TextSpan{1, 6}));
  EXPECT_EQ(references.Source({3, 5}), (TextSpan{7, 15}));
  EXPECT_EQ(references.Source({4, 5}), (TextSpan{7, 15}));
}

// One reference as a browser reads it: its length and characters.
TEST(HtmlReferences, OneReferenceAsABrowserReadsIt) {
  struct Case {
    std::string text;
    std::size_t length;
    std::string chars;
  };
  const Case cases[] = {
      {"&amp;", 5, "&"},
      {"&eacute;x", 8, "\xC3\xA9"},
      {"&eacute", 7, "\xC3\xA9"},             // an older name without its ";"
      {"&eacutex", 7, "\xC3\xA9"},            // the longest older name that fits
      {"&notit;", 4, "\xC2\xAC"},             // "&not" and then "it;"
      {"&notin;", 7, "\xE2\x88\x89"},
      {"&fjlig;", 7, "fj"},                   // two characters
      {"&Afr;", 5, "\xF0\x9D\x94\x84"},       // beyond the basic plane
      {"&commat;", 8, "@"},                   // a newer name needs its ";"
      {"&commat", 0, ""},
      {"&#64;", 5, "@"},
      {"&#x40", 5, "@"},                      // numeric without ";"
      {"&#X40;", 6, "@"},
      {"&#128;", 6, "\xE2\x82\xAC"},          // 128-159: Windows-1252
      {"&#x93;", 6, "\xE2\x80\x9C"},
      {"&#129;", 6, "\xC2\x81"},              // unassigned there: as it is
      {"&#0;", 4, "\xEF\xBF\xBD"},
      {"&#xD800;", 8, "\xEF\xBF\xBD"},
      {"&#99999999;", 11, "\xEF\xBF\xBD"},
      {"&#;", 0, ""},
      {"&#x;", 0, ""},
      {"&nosuch;", 0, ""},
      {"&", 0, ""},
  };
  for (const Case& c : cases) {
    std::string chars;
    EXPECT_EQ(ReadHtmlReference(c.text, 0, chars), c.length) << c.text;
    EXPECT_EQ(chars, c.chars) << c.text;
  }
}

}  // namespace
