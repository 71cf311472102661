// The helper's pure pieces: the capture converters (byte-exact pages), the table grid,
// the snapshot document, the profile's definitions key and the crash trace.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "browser/Capture.h"
#include "db/TextUtil.h"
#include "helper/Capture.h"
#include "helper/CrashTrace.h"
#include "helper/HelperServe.h"
#include "helper/Snapshot.h"
#include "helper/TableGrid.h"
#include "tests/helper/FakePage.h"
#include "tests/support/TempDir.h"

namespace {

using namespace helper;

const std::string A(1, '\x04');

TEST(CsvToHtml, GoldenPage) {
  EXPECT_EQ(CsvToHtml("a,b\r\nc", ",", ""),
            "<HTML><head><meta charset=\"UTF-8\"></head>\r\n<body><table><tr><td>01</td><td>02</td></tr>\r\n"
            "<tr><td>a</td><td>b</td></tr>\r\n<tr><td>c</td></tr></table>\r\n</body></html>");
}

TEST(CsvToHtml, QuotedFieldsAndEscapes) {
  struct Case {
    std::string csv;
    std::string separator;
    std::string body;  // between the header row and the closing of the table
  };
  const Case cases[] = {
      // A doubled quote and a line break inside quotes; "<" escaped there too.
      {"\"a \"\"x\"\"\nb<\",c", ",", "<tr><td>a &quot;x&quot;<br>b&lt;</td><td>c</td></tr>"},
      {"x<y&z", ",", "<tr><td>x&lt;y&amp;z</td></tr>"},
      {"a\tb", "\t", "<tr><td>a</td><td>b</td></tr>"},
      {"a;b", ";;", "<tr><td>a;b</td></tr>"},      // a separator of two bytes is none
      {"  a,b \r\n\r\n", ",", "<tr><td>a</td><td>b</td></tr>"},  // trimmed
      {"\"open,b", ",", "<tr><td>open,b</td></tr>"},           // runs to the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csv);
    const std::string html = CsvToHtml(c.csv, c.separator, "");
    const std::size_t from = html.find("</tr>\r\n") + 7;
    const std::size_t to = html.find("</table>");
    EXPECT_EQ(html.substr(from, to - from), c.body);
  }
  EXPECT_NE(CsvToHtml("a", ",", "go();").find("</table>\r\n<script>go();</script></body></html>"), std::string::npos);
}

TEST(DataToHtml, QuotedAndRawData) {
  EXPECT_EQ(DataToHtml("a\"b\\c", "", true),
            "<HTML><head><script>var data=\"a\\\"b\\\\c\";\r\n</script></head><body></body></html>");
  // Line breaks and the line separators are escaped, so two lines still make a string.
  EXPECT_EQ(DataToHtml("a\r\nb\xE2\x80\xA8", "", true),
            "<HTML><head><script>var data=\"a\\r\\nb\\u2028\";\r\n</script></head><body></body></html>");
  // A body cannot close the script element.
  EXPECT_EQ(DataToHtml("{\"x\":\"</script><b>\"}", "go();", false),
            "<HTML><head><script>var data={\"x\":\"<\\/script><b>\"};\r\ngo();</script></head><body></body></html>");
}

TEST(ConvertCapturedBody, EncodingsAndMarks) {
  CaptureConfig csv{"text/csv", "csv", ",", ""};
  const std::string le = std::string("\xFF\xFE", 2) + Utf8ToUtf16Le("\xC3\xA9,b");
  EXPECT_NE(ConvertCapturedBody(csv, le).find("<td>\xC3\xA9</td><td>b</td>"), std::string::npos);
  std::string be = "\xFE\xFF";
  for (char c : std::string("x,y")) be += std::string("\0", 1) + c;
  EXPECT_NE(ConvertCapturedBody(csv, be).find("<td>x</td><td>y</td>"), std::string::npos);
  EXPECT_NE(ConvertCapturedBody(csv, Utf8ToUtf16Le("p,q")).find("<td>p</td><td>q</td>"), std::string::npos);
  EXPECT_NE(ConvertCapturedBody(csv, "\xEF\xBB\xBFm,n").find("<td>m</td><td>n</td>"), std::string::npos);
  CaptureConfig other{"*", "xml", "", ""};
  EXPECT_EQ(ConvertCapturedBody(other, "keep"), "keep");
}

// A page that would pass the capture limit is refused while it is built (escapes grow it
// far past the body), and so is a line of more fields than a page gets columns.
TEST(ConvertCapturedBody, PagesPastTheLimitAreRefused) {
  constexpr std::size_t kMiB = std::size_t(1) << 20;
  struct Case {
    const char* name;
    CaptureConfig config;
    std::string body;
    const char* refusal;  // "" converts
  };
  const Case cases[] = {
      {"20 MiB of \"<\"", {"text/csv", "csv", ",", ""}, std::string(20 * kMiB, '<'),
       "its page would be larger than 64 MiB"},
      {"40 MiB of backslashes as a string", {"*", "string", "", ""}, std::string(40 * kMiB, '\\'),
       "its page would be larger than 64 MiB"},
      {"one line of 16,385 fields", {"text/csv", "csv", ",", ""}, std::string(16384, ','),
       "a line has more than 16384 fields"},
      {"16,384 fields fit", {"text/csv", "csv", ",", ""}, std::string(16383, ',') + "\n1,2", ""},
      {"1 MiB of short lines", {"text/csv", "csv", ",", ""}, [] {
         std::string b;
         for (std::size_t i = 0; i < kMiB / 4; ++i) b += "a,b\n";
         return b;
       }(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      EXPECT_LE(ConvertCapturedBody(c.config, c.body).size(), browser::kMaxCaptureBytes);
      EXPECT_STREQ(c.refusal, "");
    } catch (const browser::CaptureTooLarge& e) {
      EXPECT_STREQ(e.what(), c.refusal);
    }
  }
}

TEST(Capture, SettingsAndMatching) {
  const CaptureConfig previous{"x", "csv", ";", ""};
  CaptureConfig c = ParseCaptureArgument(" Text/CSV " + A + "csv" + A + "" + A + "s()", previous);
  EXPECT_EQ(c.contentType, "Text/CSV");
  EXPECT_EQ(c.separator, ";");  // an empty separator keeps the old one
  EXPECT_EQ(c.script, "s()");
  EXPECT_TRUE(CaptureMatches(c, "text/csv; charset=utf-8"));
  EXPECT_FALSE(CaptureMatches(c, "text/html"));
  c = ParseCaptureArgument("text/csv" + A + "" + A + "\\t", previous);
  EXPECT_FALSE(c.on());  // no format: capture off
  EXPECT_EQ(c.separator, "\t");
  EXPECT_TRUE(CaptureMatches(CaptureConfig{"*", "json", "", ""}, "application/anything"));
}

TEST(NetworkSettings, BlockedUrls) {
  NetworkSettings settings;
  settings.AddBlocked("\\?track=");
  settings.AddBlocked("(");  // does not compile: matches nothing
  EXPECT_TRUE(settings.IsBlocked("http://x/a?track=1"));
  EXPECT_FALSE(settings.IsBlocked("http://x/track="));
  settings.ResetBlocked();
  EXPECT_FALSE(settings.IsBlocked("http://x/a?track=1"));
}

PageCell Cell(std::string text, int colSpan = 1, int rowSpan = 1) {
  return PageCell{text, "<i>" + text + "</i>", "<td>" + text + "</td>", colSpan, rowSpan};
}

TEST(TableGrid, WidthCountsTheLastCellAsOne) {
  EXPECT_EQ(GridWidth({{Cell("a", 5)}}), 1);
  EXPECT_EQ(GridWidth({{Cell("a", 2), Cell("b")}, {Cell("c"), Cell("d"), Cell("e")}}), 3);
  // A rowspan reaches into the next row's width.
  EXPECT_EQ(GridWidth({{Cell("a", 1, 2), Cell("b")}, {Cell("c"), Cell("d")}}), 3);
  EXPECT_EQ(GridWidth({}), 0);
}

// The grid of a table within the limits.
TableMatrix Grid(const PageTable& table, int mode, int width) {
  TableMatrix grid;
  const BrowserResult r = ReadTableGrid(table, mode, width, grid);
  EXPECT_EQ(r.code, 0) << r.text;
  return grid;
}

TEST(TableGrid, MergedCellsRepeatAndSpansAreCut) {
  const PageTable table = {{Cell("d", 1, 2), Cell("t", 2)}, {Cell("r"), Cell("u")}, {Cell("x"), Cell("y", 5)}};
  const TableMatrix grid = Grid(table, 3, GridWidth(table));
  ASSERT_EQ(grid.rows.size(), 3u);
  ASSERT_EQ(grid.ColumnCount(), 3);
  EXPECT_EQ(grid.rows[0][1].text, "t");
  EXPECT_EQ(grid.rows[0][2].text, "t");
  EXPECT_EQ(grid.rows[1][0].text, "d");
  EXPECT_EQ(grid.rows[1][0].html, "<i>d</i>");
  EXPECT_EQ(grid.rows[2][2].text, "y");
  EXPECT_EQ(Grid({{Cell("a", 5)}}, 0, 1).rows[0].size(), 1u);
  EXPECT_TRUE(Grid(table, 0, 201).rows.empty());  // wider than 200: never read
  EXPECT_EQ(Grid(table, 2, 3).rows[0][0].html, "<td>d</td>");
}

// A merged cell counts once per slot it covers, against the limits, before anything
// is copied: 100 KB of text spanning 1,000 rows and 10 columns would be a 1 GB grid.
TEST(TableGrid, MergedCellsCountOncePerSlotAgainstTheLimits) {
  const auto tall = [](std::size_t textBytes, int rows, int columns) {
    PageTable table(static_cast<std::size_t>(rows));
    table[0].push_back(Cell(std::string(textBytes, 'x'), columns, rows));
    table[0].push_back(Cell("end"));
    for (auto& row : table) {
      if (row.empty()) row.push_back(Cell("end"));
    }
    return table;
  };
  struct Case {
    std::size_t textBytes;
    int rows, columns, mode;
    const char* result;  // "" read, else the refusal
  };
  const Case cases[] = {
      {100'000, 1000, 10, 0, "mtb"},
      {100'000, 1000, 10, 1, "mtb"},  // the markup of mode 1 counts the same way
      {60, 1000, 10, 0, ""},          // 10,000 slots of small text fit
      {6'700, 1000, 10, 0, "mtb"},    // 67 MB of repeated text
      {0, 50000, 199, 0, "mtb"},      // the slots alone: 50,000 rows of 200 cells
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.textBytes) + " bytes over " + std::to_string(c.rows) + "x" +
                 std::to_string(c.columns) + " mode " + std::to_string(c.mode));
    const PageTable table = tall(c.textBytes, c.rows, c.columns);
    TableMatrix grid;
    grid.Assign(1, 1);
    const BrowserResult r = ReadTableGrid(table, c.mode, GridWidth(table), grid);
    EXPECT_EQ(r.text, c.result);
    if (*c.result) {
      EXPECT_EQ(r.code, -1);
      EXPECT_EQ(grid.rows.size(), 1u) << "a refused grid is left as it was";
    } else {
      ASSERT_EQ(grid.rows.size(), static_cast<std::size_t>(c.rows));
      EXPECT_EQ(grid.rows[static_cast<std::size_t>(c.rows) - 1][static_cast<std::size_t>(c.columns) - 1].text,
                std::string(c.textBytes, 'x'));
    }
  }
}

TEST(Snapshot, PartsAndFallback) {
  int n = 0;
  const browser::BoundaryMaker boundary = [&] { return "B" + std::to_string(n++); };
  const std::string mht = BuildSnapshot({{"", "<head><title>t</title></head><body>x</body>"},
                                         {"frame.html", "<body>f</body>"},
                                         {":menu", "<body>m</body>"}},
                                        "log line", boundary);
  EXPECT_NE(mht.find("<head><title>t</title></head><body>x</body>\r\n<hr><pre style=\"white-space:pre-wrap\">log line"),
            std::string::npos);
  EXPECT_NE(mht.find("Content-Location: frame.html"), std::string::npos);
  EXPECT_NE(mht.find("Content-Location: :menu"), std::string::npos);
  EXPECT_NE(BuildSnapshot({}, "only the\r\n<log>", boundary)
                .find("\r\n<hr><pre style=\"white-space:pre-wrap\">only the\r\n&lt;log&gt;</pre>"),
            std::string::npos)
      << "the log's lines stay lines";
  EXPECT_EQ(SnapshotFallback("B", "no writer", "", "L"),
            "MIME-Version: 1.0\r\nContent-Type: text/html;\r\n\r\nE:B:no writer<hr>\r\nL");
}

// The snapshot file, and when the document cannot be built (no boundary fits), the
// fallback with the page's picture beside it, named in the fallback's note; without a
// picture the note is empty. What is written is masked.
TEST(Snapshot, FileOrFallbackWithThePicture) {
  testsupport::TempDir dir;
  const std::filesystem::path path = dir / "zblog_7.mht";
  const std::filesystem::path picture = dir / "zblog_7.mht.jpg";
  const auto mask = [](std::string text) {
    for (std::size_t at; (at = text.find("pw-1")) != std::string::npos;) text.replace(at, 4, "***");
    return text;
  };
  const browser::BoundaryMaker clashing = [] { return "x"; };  // occurs in every body
  helpertest::FakePage page;
  page.jpeg = std::string("\xff\xd8\xff\xe0 picture", 12);
  const std::vector<SnapshotDocument> documents = {{"", "<body>x pw-1</body>"}};
  const auto read = [](const std::filesystem::path& file) {
    std::string text;
    ReadFileToString(text, file.string());
    return text;
  };

  ASSERT_EQ(WriteSnapshotFile(path, documents, &page, "log pw-1", mask), 0);
  EXPECT_NE(read(path).find("<body>x ***</body>\r\n<hr><pre style=\"white-space:pre-wrap\">log ***</pre>"),
            std::string::npos)
      << read(path);
  EXPECT_FALSE(std::filesystem::exists(picture)) << "a picture only when the document failed";

  ASSERT_EQ(WriteSnapshotFile(path, documents, &page, "log pw-1", mask, clashing), 0);
  EXPECT_EQ(read(path), "MIME-Version: 1.0\r\nContent-Type: text/html;\r\n\r\nE:GST:no MIME boundary found<br>" +
                            picture.string() + "<hr>\r\nlog ***");
  EXPECT_EQ(read(picture), page.jpeg);
  EXPECT_EQ(std::filesystem::status(picture).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  std::filesystem::remove(picture);
  page.jpeg.clear();  // a page without size: no picture, no note
  ASSERT_EQ(WriteSnapshotFile(path, documents, &page, "log", mask, clashing), 0);
  EXPECT_NE(read(path).find("E:GST:no MIME boundary found<hr>\r\nlog"), std::string::npos) << read(path);
  EXPECT_FALSE(std::filesystem::exists(picture));
  ASSERT_EQ(WriteSnapshotFile(path, documents, nullptr, "log", mask, clashing), 0);
  page.jpeg = "x";
  EXPECT_EQ(SavePageJpeg(dir / "missing-folder" / "zblog_7.mht", page), -1) << "an unwritable picture";
}

TEST(CrashTrace, KeepsTheLastBytes) {
  ClearCrashTrace();
  CrashTraceProgram(7);
  CrashTraceLine(10);
  CrashTraceLine(-2);
  EXPECT_EQ(CrashTraceText(), "\r\nP7,10,-2");
  for (int i = 0; i < 2000; ++i) CrashTraceLine(123456);
  EXPECT_EQ(CrashTraceText().size(), kCrashTraceBytes);
  EXPECT_EQ(CrashTraceText().substr(kCrashTraceBytes - 7), ",123456");
  ClearCrashTrace();
}

TEST(RegistryHook, IsANoteOnly) {
  EXPECT_EQ(InstallRegistryHooks(11001), "browser emulation 11001 ignored: no document modes");
}

}  // namespace
