/*
 * Checks the multipart/form-data body byte for byte, with boundaries made predictable by a digit
 * source handed to the form. Parts are added in order, Finish writes the closing line, and the
 * body, boundary and header are then read back. The boundary can change while parts are added, so
 * body and header agree only when both are read after the last part.
 */
#include "db/MultipartForm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <regex>
#include <string>
#include <vector>

namespace {

// Digits handed out in order; the last one repeats.
CMultipartForm::DigitSource Digits(std::vector<std::string> list) {
  // The counter is shared by all copies of the returned function, so a copy goes on where the
  // other stopped. The list must not be empty, as size() - 1 would wrap around.
  auto next = std::make_shared<std::size_t>(0);
  return [list, next] {
    std::string d = list[std::min(*next, list.size() - 1)];
    ++*next;
    return d;
  };
}

// 27 dashes and 11 digits. Delimiter lines put two more dashes in front, hence 29 in the golden
// body.
const std::string kBoundary = "---------------------------12345678901";

// The CRLF after the value belongs to the framing, not to the value.
std::string FieldPart(const std::string& boundary, const std::string& name,
                      const std::string& value) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
         "\"\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + value + "\r\n";
}

TEST(MultipartForm, GoldenBody) {
  CMultipartForm form(Digits({"12345678901"}));
  form.AddField("a", "1");
  form.AddFile("XY", "f.txt");
  form.Finish();
  const std::string golden =
      "-----------------------------12345678901\r\n"
      "Content-Disposition: form-data; name=\"a\"\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "\r\n"
      "1\r\n"
      "-----------------------------12345678901\r\n"
      "Content-Disposition: form-data; name=\"erf\"; filename=\"f.txt\"\r\n"
      "Content-Type: application/octet-stream\r\n"
      "\r\n"
      "XY\r\n"
      "-----------------------------12345678901--\r\n";
  EXPECT_EQ(form.GetBody(), golden);
  // 130 bytes for the field, 150 for the file and 44 for the closing line.
  EXPECT_EQ(form.GetBody().size(), 324u);
  EXPECT_EQ(form.GetBoundary(), kBoundary);
  EXPECT_EQ(form.GetContentTypeHeader(),
            "Content-Type: multipart/form-data; boundary=" + kBoundary + "\r\n");
}

TEST(MultipartForm, NumbersAndFileNames) {
  CMultipartForm form(Digits({"12345678901"}));
  // The smallest value has no positive counterpart in 64 bits, so formatting it by negating first
  // would overflow.
  form.AddFieldInt64("n", std::numeric_limits<std::int64_t>::min());
  // The explicit length keeps the NUL byte; from a plain literal the content would be empty.
  form.AddFile(std::string("\0\xff", 2));  // no file name: no filename attribute
  // The path is cut to its base name; quotes and line breaks cannot leave the value.
  form.AddFile("x", "/home/u/jobs/zb\"log\r\n.mht");
  const std::string& body = form.GetBody();
  // Searching from position 2 skips the delimiter that opens the body and finds the next one,
  // which cuts out the first part.
  EXPECT_EQ(body.substr(0, body.find("--" + kBoundary, 2)),
            FieldPart(kBoundary, "n", "-9223372036854775808"));
  EXPECT_NE(body.find("name=\"erf\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                      std::string("\0\xff", 2) + "\r\n"),
            std::string::npos);
  // The quote, the carriage return and the line feed each become one underscore.
  EXPECT_NE(body.find("name=\"erf\"; filename=\"zb_log__.mht\"\r\n"), std::string::npos);
  EXPECT_EQ(body.find("/home"), std::string::npos);
}

TEST(MultipartForm, APartHoldingTheBoundaryGetsANewOneForTheWholeBody) {
  const std::string first = "---------------------------11111111111";
  const std::string second = "---------------------------22222222222";
  struct Case {
    const char* name;
    // When false, a part is already in the body under the first boundary, so its delimiter has to
    // change too.
    bool clashInFirstPart;
  } cases[] = {{"clash in the first part", true}, {"clash in a later part", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMultipartForm form(Digits({"11111111111", "22222222222"}));
    // A page snapshot that tries to end the body and add a field of its own.
    const std::string hostile = "x\r\n--" + first + "--\r\n--" + first + "\r\ninjected";
    form.AddField("a", c.clashInFirstPart ? hostile : "1");
    form.AddField("b", c.clashInFirstPart ? "1" : hostile);
    form.Finish();
    EXPECT_EQ(form.GetBoundary(), second);
    // The clashing text itself stays unaltered; only the delimiters around it use the second
    // boundary.
    EXPECT_EQ(form.GetBody(), FieldPart(second, "a", c.clashInFirstPart ? hostile : "1") +
                                  FieldPart(second, "b", c.clashInFirstPart ? "1" : hostile) +
                                  "--" + second + "--\r\n");
    EXPECT_EQ(form.GetContentTypeHeader(),
              "Content-Type: multipart/form-data; boundary=" + second + "\r\n");
  }
}

TEST(MultipartForm, RandomBoundariesAndReset) {
  const std::regex shape("-{27}[0-9]{11}");
  CMultipartForm a, b;
  EXPECT_TRUE(std::regex_match(a.GetBoundary(), shape)) << a.GetBoundary();
  // Equal with probability 1e-11.
  EXPECT_NE(a.GetBoundary(), b.GetBoundary());

  a.AddField("a", "1");
  std::string before = a.GetBoundary();
  a.Reset();
  EXPECT_EQ(a.GetBody(), "");
  // Reset draws a new boundary as well as emptying the body.
  EXPECT_NE(a.GetBoundary(), before);
  a.Finish();
  // With no parts, Finish writes just the closing line.
  EXPECT_EQ(a.GetBody(), "--" + a.GetBoundary() + "--\r\n");
}

}  // namespace
