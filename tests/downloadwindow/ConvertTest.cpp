// The download window's pure pieces, without a browser: the capture converter, the
// error pages, the MHT writer, the Navigate request, key events, switches, reading a
// page command's reply, and the URL helper.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "downloadwindow/CommandChannel.h"
#include "downloadwindow/ErrorPages.h"
#include "downloadwindow/KeyInput.h"
#include "downloadwindow/NavigateRequest.h"
#include "downloadwindow/Switches.h"
#include "browser/Capture.h"
#include "browser/Mht.h"
#include "browser/Url.h"
#include "tests/site/RawSite.h"
#include "tests/site/Site.h"

namespace {

using browser::CaptureSettings;
using browser::ConvertDownloadToHtml;
using ::testing::HasSubstr;
using ::testing::Not;

// Every case below passes the raw argument text through the real parser, so the tests cover its
// fields as well: content type, format and extra text, parted by \x04.
CaptureSettings Capture(const std::string& argument) { return browser::ParseCaptureSettings(argument); }

// Builds an archive in memory and returns its bytes. libzip writes into a buffer source, which is
// opened again after the archive is closed and copied into a string. No call's result is checked
// here, so a mistake shows up only as a failed conversion in the test that uses the bytes.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // libzip writes no file for an archive without entries: the bare end record.
  if (entries.empty()) return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  // The archive owns the source once opened, and zip_close drops that reference. The extra one
  // taken here keeps the buffer alive so that it can be read afterwards; it is given back by
  // zip_source_free.
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  for (const auto& [name, text] : entries) {
    // The last argument 0 tells libzip not to free the text, which is not copied either: it is
    // read when the archive is closed. The entries must therefore outlive zip_close, which they do
    // as the caller's argument.
    zip_source_t* s = zip_source_buffer(z, text.data(), text.size(), 0);
    zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
  }
  // The archive's bytes are written only here, so the source has nothing to read before this call.
  zip_close(z);
  zip_source_open(out);
  // The size is the offset at the end of the source. The seek back to the start matters, since a
  // read from the end would give no bytes.
  zip_source_seek(out, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(out, bytes.data(), size);
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&error);
  return bytes;
}

// ---- capture settings and the converter ----

TEST(Capture, SettingsFromTheArgument) {
  // The literal is split after \x04 because a hex escape takes every hex digit that follows:
  // "\x04csv" in one piece would begin with the character 0x4C. The separator of the extra field
  // is a backslash and a "t", two characters that the parser turns into one tab, and the blanks
  // around the type are dropped.
  const CaptureSettings tab = Capture(" text/csv \x04" "csv\x04\\t");
  EXPECT_EQ(tab.type, "text/csv");
  EXPECT_EQ(tab.format, "csv");
  EXPECT_EQ(tab.extra, "\t");
  EXPECT_TRUE(tab.on());
  EXPECT_FALSE(Capture("").on());
  EXPECT_FALSE(Capture("text/csv\x04").on()) << "an empty format switches capture off";
  EXPECT_EQ(Capture("*\x04json").extra, "") << "no \",\" default outside csv";

  // The type is compared without regard to case and without the parameters after ";". A "*" takes
  // any type, while settings that are off convert nothing, even with a matching body type.
  EXPECT_TRUE(browser::CaptureConverts(tab, "Text/CSV; charset=utf-8"));
  EXPECT_FALSE(browser::CaptureConverts(tab, "text/html"));
  EXPECT_TRUE(browser::CaptureConverts(Capture("*\x04json"), "application/octet-stream"));
  EXPECT_FALSE(browser::CaptureConverts(Capture(""), "text/csv"));
}

// One conversion and the exact page it must give. The body is a std::string because the UTF-16
// cases hold zero bytes, which would end a C string early.
struct ConvertCase {
  const char* name;
  std::string argument;
  std::string body;
  int status;
  std::string page;
};

TEST(Capture, ConvertsToPages) {
  // The numbered header row for three columns and the opening of the first data cell, so a case
  // goes on directly with that cell's text.
  const std::string kHead = "<body><table><tr><td>01</td><td>02</td><td>03</td></tr>\r\n<tr><td>";
  // In csv, rows are not padded: "d" stays one cell under a two-column header, and the line end at
  // the very end adds no row. In the script formats "</" becomes "<\/", so a body cannot close the
  // script element early, and an empty json body becomes '' to keep the assignment valid. The
  // bodies with zero bytes give their length: the 7 bytes FF FE, 61 00, 00 D8, 62 are the mark, an
  // "a", a lone surrogate and half a unit, and the last two become one U+FFFD apiece.
  const ConvertCase cases[] = {
      {"tab csv", "text/csv\x04" "csv\x04\\t", "a\tb\n1\t2", 200,
       "<body><table><tr><td>01</td><td>02</td></tr>\r\n<tr><td>a</td><td>b</td></tr>\r\n"
       "<tr><td>1</td><td>2</td></tr></table></body>"},
      {"quoted comma and quotes", "*\x04" "csv", "1,\"a,\"\"q\"\"\",z", 200,
       kHead + "1</td><td>a,&quot;q&quot;</td><td>z</td></tr></table></body>"},
      {"markup escaped, also quoted", "*\x04" "csv", "<i>,\"<b>&\",x", 200,
       kHead + "&lt;i&gt;</td><td>&lt;b&gt;&amp;</td><td>x</td></tr></table></body>"},
      {"line break in quotes; CR LF and CR lines; trimmed", "*\x04" "csv", "  \"a\nb\",c\r\nd\re\r\n", 200,
       "<body><table><tr><td>01</td><td>02</td></tr>\r\n<tr><td>a<br>b</td><td>c</td></tr>\r\n"
       "<tr><td>d</td></tr>\r\n<tr><td>e</td></tr></table></body>"},
      {"json 204", "*\x04json", "{\"a\":1}", 204,
       "<HTML><head><script>var status = 204;\r\nvar data = {\"a\":1};\r\n</script></head><body></body></html>"},
      {"json empty body", "*\x04json", "", 200,
       "<HTML><head><script>var status = 200;\r\nvar data = '';\r\n</script></head><body></body></html>"},
      {"json extra and </script>", "*\x04json\x04go();", "{\"s\":\"</script><b>\"}", 200,
       "<HTML><head><script>var status = 200;\r\nvar data = {\"s\":\"<\\/script><b>\"};\r\ngo();"
       "</script></head><body></body></html>"},
      {"string is a JSON literal", "*\x04string", "a\\b\"c\nd</x>", 200,
       "<HTML><head><script>var status = 200;\r\nvar data = \"a\\\\b\\\"c\\nd<\\/x>\";\r\n"
       "</script></head><body></body></html>"},
      {"unknown format", "*\x04xml", "<a/>", 200, "MIT"},
      {"utf-16le csv", "*\x04" "csv", std::string("\xFF\xFE" "a\0,\0\xE9\0", 8), 200,
       "<body><table><tr><td>01</td><td>02</td></tr>\r\n<tr><td>a</td><td>\xC3\xA9</td></tr></table></body>"},
      {"utf-16be csv", "*\x04" "csv", std::string("\xFE\xFF\0a\0,\0b", 8), 200,
       "<body><table><tr><td>01</td><td>02</td></tr>\r\n<tr><td>a</td><td>b</td></tr></table></body>"},
      {"odd byte and lone surrogate", "*\x04" "csv", std::string("\xFF\xFE" "a\0\x00\xD8" "b", 7), 200,
       "<body><table><tr><td>01</td></tr>\r\n<tr><td>a\xEF\xBF\xBD\xEF\xBF\xBD</td></tr></table></body>"},
      {"zip: the first entry only", "*\x04zip|csv", Zip({{"first.csv", "x,y"}, {"second.csv", "no"}}), 200,
       "<body><table><tr><td>01</td><td>02</td></tr>\r\n<tr><td>x</td><td>y</td></tr></table></body>"},
      {"empty zip", "*\x04zip|csv", Zip({}), 200, "Zip empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConvertDownloadToHtml(Capture(c.argument), c.body, c.status), c.page);
  }
}

TEST(Capture, ManyColumnsAreNumberedAndTheWidestLineCounts) {
  // The first line has one field and the second eleven (b to l), so the header must run to 11.
  // Numbers below ten have a leading zero, as "09" before "10" shows.
  const std::string page = browser::CsvToHtmlTable("a\nb,c,d,e,f,g,h,i,j,k,l", ',');
  EXPECT_THAT(page, HasSubstr("<td>09</td><td>10</td><td>11</td></tr>"));
}

TEST(Capture, RefusesWhatIsTooLargeOrUnreadable) {
  // Bytes that are no archive throw, unlike an archive without entries, which gives a page saying
  // so.
  EXPECT_THROW(ConvertDownloadToHtml(Capture("*\x04zip|csv"), "not a zip", 200), std::runtime_error);
  // A body within the limit whose page would grow past it is refused while the page is
  // built (a "<" becomes "&lt;", a quote two bytes of escape), never built whole, and so
  // is a line of more fields than a page gets columns.
  constexpr std::size_t kMiB = std::size_t(1) << 20;
  struct Case {
    const char* name;
    const char* argument;
    std::string body;
    const char* refusal;  // "" converts
  };
  // The sizes sit just past the point where the page outgrows the limit: 20 MiB of "<" at four
  // bytes apiece is 80 MiB, and 33 MiB of quotes at two bytes is 66 MiB, though both bodies are
  // below 64 MiB. Fields are one more than commas, so 16,384 commas are refused and 16,383 fit.
  // The zip entry is one repeated letter and packs very small, so the limit has to hold for the
  // unpacked text.
  const Case cases[] = {
      {"a body past the limit", "*\x04" "csv", std::string(browser::kMaxCaptureBytes + 1, 'a'),
       "the answer is larger than 64 MiB"},
      {"20 MiB of \"<\"", "*\x04" "csv", std::string(20 * kMiB, '<'), "its page would be larger than 64 MiB"},
      {"one line of 16,385 fields", "*\x04" "csv", std::string(16384, ','), "a line has more than 16384 fields"},
      {"16,384 fields fit", "*\x04" "csv", std::string(16383, ',') + "\n1,2", ""},
      {"33 MiB of quotes as a string", "*\x04string", std::string(33 * kMiB, '"'),
       "its page would be larger than 64 MiB"},
      {"a zip entry past the limit", "*\x04zip|csv", Zip({{"big.csv", std::string(browser::kMaxCaptureBytes + 1, 'a')}}),
       "the answer is larger than 64 MiB"},
      {"1 MiB of short lines fit", "*\x04" "csv", [] {
         std::string b;
         // A line of 4 bytes becomes a row of 31, so 1 MiB of them makes a page of about 7.75 MiB:
         // many rows are fine as long as the page stays below the limit.
         for (std::size_t i = 0; i < kMiB / 4; ++i) b += "a,b\n";
         return b;
       }(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const std::string page = ConvertDownloadToHtml(Capture(c.argument), c.body, 200);
      // Reached only when the conversion returned, so a case that should have been refused fails
      // here. The other way round, a refusal of a case that should convert fails in the handler,
      // since its message is not empty.
      EXPECT_STREQ(c.refusal, "");
      EXPECT_LE(page.size(), browser::kMaxCaptureBytes);
    } catch (const browser::CaptureTooLarge& e) {
      EXPECT_STREQ(e.what(), c.refusal);
    }
  }
}

// A captured body's text as UTF-8, the same for both engines: a byte-order mark read and
// dropped, UTF-16 without one, and a text that is no UTF-8 read as windows-1252; a UTF-8
// text with a broken byte stays UTF-8.
TEST(Capture, CapturedTextIsReadAlikeWhateverItsEncoding) {
  // The byte 0x80 tells windows-1252, where it is the euro sign, from ISO-8859-1, where it is a
  // control character. "D\0,\0" has no mark and is known as UTF-16 by its zero bytes. In the
  // "\xFF" case the valid two-byte sequence before it keeps the text UTF-8, so only the bad byte
  // is replaced.
  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\xBB\xBF" "Date,Clicks", "Date,Clicks"},
      {std::string("\xFF\xFE" "D\0,\0" "1\0\xA0\0" "2\0", 12), "D,1\xC2\xA0" "2"},
      {std::string("\xFE\xFF\0D\0,", 6), "D,"},
      {std::string("D\0,\0", 4), "D,"},
      {"2024-01-01,1\xA0" "121,Caf\xE9 \x80", "2024-01-01,1\xC2\xA0" "121,Caf\xC3\xA9 \xE2\x82\xAC"},
      {"Caf\xC3\xA9 \xFF", "Caf\xC3\xA9 \xEF\xBF\xBD"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& [body, text] : cases) EXPECT_EQ(browser::CapturedText(body), text) << body;
}

// The charset a Content-Type declares comes first (ISO-8859-2, Shift_JIS; UTF-16 without
// a mark in the order it names); one the bytes tell alike (UTF-8, windows-1252 and its
// subsets), one iconv does not know and a text that is no charset name leave the text to
// its mark and its bytes. A byte the charset does not read becomes U+FFFD.
TEST(Capture, CapturedTextIsReadInTheCharsetItsContentTypeDeclares) {
  struct Case {
    const char* contentType;
    std::string body;
    std::string text;
  };
  // 0xEA is U+0119 in ISO-8859-2 but U+00EA in windows-1252, so the last case proves that a
  // parameter other than charset is ignored. The Shift_JIS text has the plain letters "N" and "b"
  // as second bytes of characters, which must not be read on their own, and a first byte with
  // nothing after it becomes one U+FFFD. A declared utf-8 does not bind: "Caf\xE9" is invalid as
  // UTF-8 and is read as windows-1252.
  const Case cases[] = {
      {"text/csv; charset=ISO-8859-2", "Date,Klikni\xEA" "cia", "Date,Klikni\xC4\x99" "cia"},
      {"text/csv;charset=\"iso-8859-2\"", "\xEA", "\xC4\x99"},
      {"text/csv; charset=Shift_JIS", "\x83N\x83\x8A\x83" "b\x83N\x90\x94",
       "\xE3\x82\xAF\xE3\x83\xAA\xE3\x83\x83\xE3\x82\xAF\xE6\x95\xB0"},
      {"text/csv; charset=Shift_JIS", "a\x83", "a\xEF\xBF\xBD"},
      {"text/csv; charset=utf-16be", std::string("\0D\0,", 4), "D,"},
      {"text/csv; charset=utf-16", std::string("\xFE\xFF\0D", 4), "D"},
      {"text/csv; charset=utf-8", "Caf\xE9", "Caf\xC3\xA9"},
      {"text/csv; charset=ISO-8859-1", "Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"text/csv; charset=ISO-8859-1", "Caf\xE9 \x80", "Caf\xC3\xA9 \xE2\x82\xAC"},
      {"text/csv; charset=x-no-such-charset", "Caf\xE9", "Caf\xC3\xA9"},
      {"text/csv; charset=../../tmp/x", "Caf\xE9", "Caf\xC3\xA9"},
      {"text/csv; format=ISO-8859-2", "\xEA", "\xC3\xAA"},
  };
  for (const Case& c : cases) EXPECT_EQ(browser::CapturedText(c.body, c.contentType), c.text) << c.contentType;
}

// The "string" format escapes its body a piece at a time: a character is never split
// between two pieces, so the literal is the one of the whole body.
TEST(Capture, StringLiteralOfALargeBodyKeepsItsCharacters) {
  // The repeated pattern is 11 bytes long, with characters of two, three and four bytes and two
  // that need escaping. As 11 is odd, cuts at a fixed power-of-two size would meet the pattern at
  // changing places, inside characters too. The body grows to at least 1.5 MiB.
  std::string body;
  while (body.size() < (std::size_t(3) << 19)) body += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"\n";
  body += std::string("\xFF", 1);  // an invalid byte at the end is replaced
  const std::string page = ConvertDownloadToHtml(Capture("*\x04string"), body, 200);
  // The expected literal is made from the whole body in one go. The replace handler is needed
  // because the default one throws on the invalid last byte. The body holds no "</", so the
  // converter's extra escape of it cannot make the two differ.
  const std::string literal = nlohmann::json(body).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Comparing positions keeps a failure from printing megabytes of text.
  EXPECT_NE(page.find("var data = " + literal + ";"), std::string::npos);
}

// ---- error pages ----

TEST(ErrorPages, TextsCodesAndDataUrl) {
  EXPECT_EQ(dlwin::LoadErrorPage("http://127.0.0.1:45678/x", "net::ERR_CONNECTION_REFUSED"),
            "<html><body bgcolor=\"white\"><h2>Failed to load URL http://127.0.0.1:45678/x with error "
            "net::ERR_CONNECTION_REFUSED (-102).</h2></body></html>");
  EXPECT_THAT(dlwin::LoadErrorPage("http://h/?a=1&copy=2<b>\"", "net::ERR_X"),
              HasSubstr("http://h/?a=1&amp;copy=2&lt;b&gt;&quot; with error net::ERR_X (-2)."));
  EXPECT_EQ(dlwin::HttpErrorPage(500, "Internal Server Error"), "HTTP Error 500 - Internal Server Error");

  // CR LF after every 72 Base64 characters, also at the very end.
  std::string x18;
  // Three "x" encode to "eHh4", so 54 of them make 18 groups, exactly one full line of 72
  // characters.
  for (int i = 0; i < 18; ++i) x18 += "eHh4";
  EXPECT_EQ(dlwin::ErrorPageDataUrl(std::string(54, 'x')), "data:text/html;base64," + x18 + "\r\n");
  const std::string url60 = dlwin::ErrorPageDataUrl(std::string(60, 'x'));
  // The prefix "data:text/html;base64," is 22 characters long, so the first line break stands at
  // 22 + 72. The 60 bytes encode to 80 characters, and the remaining 8 are no full line and get no
  // break: 22 + 80 + 2.
  EXPECT_EQ(url60.substr(22 + 72, 2), "\r\n");
  EXPECT_EQ(url60.size(), 22u + 80u + 2u);
  EXPECT_EQ(dlwin::ErrorPageDataUrl("hi"), "data:text/html;base64,aGk=");
}

// ---- MHT ----

// A text's lines stay lines: its part is sent as it is ("binary"), and the text is a <pre>.
TEST(Mht, OnePartDocumentWithAFixedBoundary) {
  // The boundary comes from a function the caller passes, which makes the whole document
  // predictable here. "B" is accepted because the comparison is by case: the body holds only a
  // small "b".
  EXPECT_EQ(browser::BuildMhtDocument("text \xC3\xA9\r\nFailed: <b>", [] { return std::string("B"); }),
            "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"B\"\r\n\r\n"
            "--B\r\nContent-Type: text/html; charset=\"utf-8\"\r\nContent-Transfer-Encoding: binary\r\n\r\n"
            "<pre style=\"white-space:pre-wrap\">text \xC3\xA9\r\nFailed: &lt;b&gt;</pre>\r\n--B--\r\n");
}

TEST(Mht, PartsWithLocationsAndABoundaryThatIsNotInTheBody) {
  int calls = 0;
  const std::vector<std::string> candidates = {"AA", "BB", "CC"};
  // "AA" occurs in the first body and is passed over. "BB" is taken at the second call, as "B B"
  // does not contain it. The line break in the first location becomes two blanks, otherwise "X: y"
  // would become a header line of its own.
  const std::string doc = browser::WriteMultipartRelated(
      {{"<html>AA</html>", "http://a/\r\nX: y", browser::kHtmlUtf8}, {"<html>B B</html>", "http://b/", browser::kHtmlUtf8}},
      [&] { return candidates.at(calls++); });
  EXPECT_EQ(calls, 2) << "AA occurs in a body";
  EXPECT_THAT(doc, HasSubstr("boundary=\"BB\""));
  EXPECT_THAT(doc, HasSubstr("--BB\r\nContent-Type: text/html; charset=\"utf-8\"\r\nContent-Location: http://a/  X: y\r\n"));
  EXPECT_THAT(doc, HasSubstr("<html>B B</html>\r\n--BB--\r\n"));
  browser::MhtPart a;
  a.body = "A";
  // A source that offers nothing but a boundary found in the body must end in an exception, not in
  // an endless search.
  EXPECT_THROW(browser::WriteMultipartRelated({a}, [] { return std::string("A"); }), std::runtime_error);
  const std::string random = browser::RandomBoundary();
  EXPECT_NE(random, browser::RandomBoundary());
}

// ---- Navigate requests ----

std::string Arg(std::initializer_list<std::string> groups) {
  std::string out;
  for (const auto& g : groups) {
    // The separator is added only once there is text before it, so an empty first group must stand
    // alone. Empty groups further on keep their place, as in {"/echo", "0", "", headers}.
    if (!out.empty()) out.push_back('\x03');
    out += g;
  }
  return out;
}

TEST(NavigateRequest, MethodDataAndHeaders) {
  const std::string base = "http://127.0.0.1:4711/deep/path/page.html?x=1";
  // The groups of an argument are address, mode, data and headers. Modes 0 and 10 give a GET, 1
  // and 11 a POST. Data is a run of names and values parted by \x04: with GET it joins the address
  // after "?" or "&", with POST it is the body, and both are percent-encoded, so a blank becomes
  // %20. The JSON body, which comes with its own Content-Type, goes out unchanged.
  struct Case {
    const char* name;
    std::string argument;
    std::string url;
    bool post;
    std::string body;
  } cases[] = {
      {"relative URL", Arg({"next.html"}), "http://127.0.0.1:4711/deep/path/next.html", false, ""},
      {"GET data joins a query with &", Arg({"/echo?x=1", "0", "a\x04" "1\x04" "b\x04x y"}),
       "http://127.0.0.1:4711/echo?x=1&a=1&b=x%20y", false, ""},
      {"GET data starts a query", Arg({"/echo", "10", "a\x04" "1"}), "http://127.0.0.1:4711/echo?a=1", false, ""},
      {"POST mode 1", Arg({"/echo", "1", "n\x04" "\xC3\xA9&="}), "http://127.0.0.1:4711/echo", true, "n=%C3%A9%26%3D"},
      {"POST mode 11", Arg({"/echo", "11"}), "http://127.0.0.1:4711/echo", true, ""},
      {"raw body", Arg({"/api", "1", "{\"a\":1}", "Content-Type: application/json"}),
       "http://127.0.0.1:4711/api", true, "{\"a\":1}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const dlwin::NavigateParse p = dlwin::ParseNavigateArgument(c.argument, base);
    // Stops the test here, because the lines below read through the request.
    ASSERT_TRUE(p.request);
    EXPECT_EQ(p.request->url, c.url);
    EXPECT_EQ(p.request->post, c.post);
    EXPECT_EQ(p.request->body, c.body);
  }

  // Form data sent without a Content-Type header gets the form type by itself.
  const auto form = dlwin::ParseNavigateArgument(Arg({"/echo", "1", "a\x04" "1"}), base);
  EXPECT_EQ(form.request->headers,
            (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/x-www-form-urlencoded"}}));

  // Lines may end in CR LF or LF, and blank ones are skipped. Referer leaves the list and becomes
  // the referrer. Names are compared without regard to case and the later line wins with its own
  // spelling, so "X-A: 1" gives way to "x-a: 2".
  const auto headers = dlwin::ParseNavigateArgument(
      Arg({"/echo", "0", "", "Accept: text/csv\r\nReferer: http://r/\nX-A: 1\n\nx-a: 2"}), base);
  ASSERT_TRUE(headers.request);
  EXPECT_EQ(headers.request->referrer, "http://r/");
  EXPECT_EQ(headers.request->headers,
            (std::vector<std::pair<std::string, std::string>>{{"Accept", "text/csv"}, {"x-a", "2"}}));
  EXPECT_TRUE(headers.request->overridden());

  // A header line needs a blank after its colon. Without it there is no request, and the error
  // text is "h:".
  const auto bad = dlwin::ParseNavigateArgument(Arg({"/echo", "0", "", "X-A:1"}), base);
  EXPECT_FALSE(bad.request);
  EXPECT_EQ(bad.error, "h:");
  // A mode that is no number throws, whereas a bad header or address is reported in the error
  // field.
  EXPECT_THROW(dlwin::ParseNavigateArgument(Arg({"/echo", "x"}), base), std::invalid_argument);
  EXPECT_FALSE(dlwin::ParseNavigateArgument(Arg({"/echo"}), base).request->overridden());

  // A program's first page on an empty site address: nothing completes "/table/login"
  // or "", and the step names the address.
  for (const char* url : {"/table/login", "", "example.com/login"}) {
    // "about:blank" cannot serve as a base, so an address without a scheme cannot be completed;
    // "example.com/login" counts as such a relative one.
    const auto unusable = dlwin::ParseNavigateArgument(Arg({url}), "about:blank");
    EXPECT_FALSE(unusable.request) << url;
    EXPECT_EQ(unusable.error, "no web address: \"" + std::string(url) + "\"");
  }
  // A site address of "http://" alone: the address names no host, which the step says
  // (the browser would take the path's first word for one).
  for (const char* url : {"http:///table/login", "https://"}) {
    const auto hostless = dlwin::ParseNavigateArgument(Arg({url}), "about:blank");
    EXPECT_FALSE(hostless.request) << url;
    EXPECT_EQ(hostless.error, "no host in the address: \"" + std::string(url) + "\"");
  }
  // A fragment alone keeps the page's address and query.
  EXPECT_EQ(dlwin::ParseNavigateArgument(Arg({"#top"}), base).request->url, base + "#top");
}

// ---- key events ----

TEST(KeyInput, CharactersBecomeTriplesWithUsLayoutCodes) {
  // A word between two \x07 stands for a special key, so this is three keys: "a", "(" and Enter,
  // with three events for each.
  const dlwin::KeyPlan plan = dlwin::PlanKeyEvents("a(\x07return\x07");
  ASSERT_EQ(plan.events.size(), 9u);
  // "(" is typed with the 9 key in the US layout, so it has that key's code, 57 and "Digit9", but
  // its own character as key and text. No event for Shift is planned.
  const struct {
    int vk;
    const char* key;
    const char* code;
    const char* text;
  } expected[] = {{65, "a", "KeyA", "a"}, {57, "(", "Digit9", "("}, {13, "Enter", "Enter", "\r"}};
  // The events of key i stand at 3i, 3i + 1 and 3i + 2: down, character, up.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(plan.events[3 * i].type, "rawKeyDown");
    EXPECT_EQ(plan.events[3 * i + 1].type, "char");
    EXPECT_EQ(plan.events[3 * i + 2].type, "keyUp");
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(plan.events[3 * i + k].virtualKey, expected[i].vk);
      EXPECT_EQ(plan.events[3 * i + k].key, expected[i].key);
      EXPECT_EQ(plan.events[3 * i + k].code, expected[i].code);
    }
    EXPECT_EQ(plan.events[3 * i + 1].text, expected[i].text);
  }
  EXPECT_EQ(plan.events[1].Params()["text"], "a");
  // Only the character event is checked to carry the text; the key-down before it must leave the
  // field out altogether, not send it empty.
  EXPECT_FALSE(plan.events[0].Params().contains("text"));

  EXPECT_EQ(dlwin::VirtualKeyOf(U'-'), 109);
  EXPECT_EQ(dlwin::VirtualKeyOf(U'"'), 222);
  EXPECT_EQ(dlwin::VirtualKeyOf(U'Q'), 81);
  // A character that has no key in the US layout gets its code point as key code.
  EXPECT_EQ(dlwin::VirtualKeyOf(U'\u00e9'), 0xE9);
}

TEST(KeyInput, SpecialWords) {
  const dlwin::KeyPlan clear = dlwin::PlanKeyEvents("\x07" "clear\x07x");
  // "clear" makes 400 events, down and up without a character event, beginning with key 37 and
  // then key 46. The "x" adds three at 400 to 402, so its character event is number 401.
  ASSERT_EQ(clear.events.size(), 403u);
  EXPECT_EQ(clear.events[0].virtualKey, 37);
  EXPECT_EQ(clear.events[1].type, "keyUp");
  EXPECT_EQ(clear.events[2].virtualKey, 46);
  EXPECT_EQ(clear.events[401].text, "x");
  EXPECT_EQ(dlwin::PlanKeyEvents("\x07tab\x07").events[0].code, "Tab");

  // Planning stops at an unknown word and reports it, and the "b" after it is dropped. A word
  // without its closing \x07 throws instead.
  const dlwin::KeyPlan bad = dlwin::PlanKeyEvents("a\x07home\x07" "b");
  EXPECT_EQ(bad.badWord, "home");
  EXPECT_EQ(bad.events.size(), 3u) << "what came before the word is typed";
  EXPECT_THROW(dlwin::PlanKeyEvents("a\x07" "clear"), std::invalid_argument);
}

// ---- switches ----

TEST(Switches, BothFormsAndExactFlags) {
  // A switch may begin with one or two dashes and is cut at its first "=", so the value of "pn"
  // keeps the second one. A flag is on only with the value "1": "true", "2" and an empty value
  // leave it off. Arguments that are no switch are passed over.
  const dlwin::ProcessSwitches s = dlwin::ParseProcessSwitches(
      {"-pn=Name = x", "-zbaid=5", "--zblog=1", "--zbopen=true", "-zbsw=2", "--zbtd=", "stray", "-", "--"});
  EXPECT_TRUE(s.any());
  EXPECT_EQ(s.accountId(), 5);
  EXPECT_EQ(s.value("pn"), "Name = x");
  EXPECT_TRUE(s.log());
  EXPECT_FALSE(s.open());
  EXPECT_FALSE(s.showWork());
  EXPECT_FALSE(s.differences());
  EXPECT_EQ(dlwin::ParseProcessSwitches({"--zbaid=5"}).accountId(), 5);
  // An account that is no number reads as 0, the same as none given.
  EXPECT_EQ(dlwin::ParseProcessSwitches({"--zbaid=x5"}).accountId(), 0);
  EXPECT_FALSE(dlwin::ParseProcessSwitches({}).any());
  EXPECT_FALSE(dlwin::ParseProcessSwitches({"stats", "-"}).any());
}

// ---- replies of page commands ----

TEST(CommandReply, ReadsCodeTextAndData) {
  // A reply holds the code and message under "r" and the data under "d". Message and data may be
  // missing, which gives an empty text and a null.
  const auto ok = dlwin::ReadCommandReply(R"({"r":{"err":0,"msg":"m"},"d":["x"]})");
  EXPECT_EQ(ok.result, (BrowserResult{0, "m"}));
  EXPECT_EQ(ok.data, nlohmann::json::array({"x"}));
  const auto bare = dlwin::ReadCommandReply(R"({"r":{"err":0}})");
  EXPECT_EQ(bare.result, (BrowserResult{0, ""}));
  EXPECT_TRUE(bare.data.is_null());
  // A message of the wrong type is dropped, but the code still counts.
  EXPECT_EQ(dlwin::ReadCommandReply(R"({"r":{"err":-13,"msg":7}})").result, (BrowserResult{-13, ""}));
  // Without a numeric "err" a reply cannot be used. It gives code -1 with a text, so the caller
  // has something to report, and nothing is thrown.
  for (const char* bad : {"not json", "[]", R"({"d":1})", R"({"r":1})", R"({"r":{"msg":"x"}})", R"({"r":{"err":"0"}})"}) {
    SCOPED_TRACE(bad);
    const auto r = dlwin::ReadCommandReply(bad);
    EXPECT_EQ(r.result.code, -1);
    EXPECT_FALSE(r.result.text.empty());
  }
}

// ---- URLs ----

TEST(Url, ResolveHostAndRequestForm) {
  // The base has a query and a fragment so that the cases show which parts a relative address
  // keeps: "?q=2" replaces the query and keeps the path, and "../a b" goes up from /deep/path/ to
  // /deep/.
  const std::string base = "http://127.0.0.1:4711/deep/path/page.html?x=1#y";
  EXPECT_EQ(browser::ResolveUrl(base, "../a b").value(), "http://127.0.0.1:4711/deep/a%20b");
  EXPECT_EQ(browser::ResolveUrl(base, "?q=2").value(), "http://127.0.0.1:4711/deep/path/page.html?q=2");
  EXPECT_EQ(browser::ResolveUrl(base, "//localhost:5/p").value(), "http://localhost:5/p");
  // A complete address needs nothing from its base, so even "about:blank" will do; a relative one
  // gives no value there.
  EXPECT_EQ(browser::ResolveUrl("about:blank", "data:text/html,x").value(), "data:text/html,x");
  EXPECT_FALSE(browser::ResolveUrl("about:blank", "x.html"));
  // A form's action "#" or "" is the page's own address, "#z" that with its fragment.
  EXPECT_EQ(browser::ResolveUrl(base, "#").value(), "http://127.0.0.1:4711/deep/path/page.html?x=1");
  EXPECT_EQ(browser::ResolveUrl(base, "").value(), "http://127.0.0.1:4711/deep/path/page.html?x=1");
  EXPECT_EQ(browser::ResolveUrl(base, "#z").value(), "http://127.0.0.1:4711/deep/path/page.html?x=1#z");
  EXPECT_FALSE(browser::ResolveUrl("about:blank", "#"));
  EXPECT_EQ(browser::UrlHost("http://LocalHost:9/"), "localhost");
  // The host comes without its port and, for IPv6, without the brackets. Text that is no address
  // gives an empty host.
  EXPECT_EQ(browser::UrlHost("https://[::1]:8/x"), "::1");
  EXPECT_EQ(browser::UrlHost("nonsense"), "");
  // Both sides go through the function, so the test asks only that they agree: case of scheme and
  // host, the default port 80 and the case of percent escapes must not make two addresses differ.
  EXPECT_EQ(browser::UrlWithoutFragment("HTTP://Ex.COM:80/a%c3%a9?q#f"),
            browser::UrlWithoutFragment("http://ex.com/a%C3%A9?q"));
}

}  // namespace
