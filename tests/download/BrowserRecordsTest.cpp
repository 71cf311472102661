/*
 * Checks the conversions between the records of a browser download and their text forms: results
 * and merged-cell tables as JSON, a table argument read into a column specification, a flat reply
 * list cut into triples, and a matrix packed as Base64. The SpanTable test sends a table through
 * JSON and then compares the expanded grid, so that the written form, the spans and the expansion
 * are checked together. Specification cases run against the window and the helper dialect, which
 * treat bad numbers and blanks in patterns differently. The tests share no state beyond the two
 * constant separators and the matrix builder.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "db/Base64.h"
#include "download/BrowserRecords.h"
#include "download/TextFields.h"
#include "tests/download/DialectColumns.h"

namespace {

using downloadtest::Columns;
using nlohmann::json;

// A parts the words of one group and G parts the groups of a table argument. The first group holds
// the numbers; each later group is a column's index, its name and then its patterns.
const std::string A(1, kCh4);
const std::string G(1, kCh3);

TEST(BrowserResult, JsonForm) {
  EXPECT_EQ(DumpJson(BrowserResult{0, ""}.ToJson()), R"({"err":0})");
  EXPECT_EQ(DumpJson(BrowserResult{-1, "UCMD"}.ToJson()), R"({"err":-1,"msg":"UCMD"})");
  // Invalid UTF-8 in the text still gives valid JSON.
  const std::string text = DumpJson(BrowserResult{-1, "a\xFF" "b"}.ToJson());
  // That the parse succeeds is part of the check, since the library's parser throws on invalid
  // UTF-8. The byte FF comes back as U+FFFD, which is EF BF BD in UTF-8.
  const json back = json::parse(text);
  EXPECT_EQ(back["msg"].get<std::string>(), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(BrowserResult::FromException(std::runtime_error("boom")), (BrowserResult{-1, "boom"}));
}

// The html of each cell differs from its text, so comparing whole cells also notices html that was
// lost or moved.
TableMatrix Matrix(std::initializer_list<std::initializer_list<const char*>> rows) {
  TableMatrix m;
  for (auto row : rows) {
    m.rows.emplace_back();
    for (const char* text : row) m.rows.back().push_back({text, std::string("<i>") + text + "</i>"});
  }
  return m;
}

// A merged cell crosses the command channel once, and stands in every position it
// covers once expanded; transposing swaps its spans too.
TEST(SpanTable, JsonExpandAndTranspose) {
  SpanTable t;
  t.rows = 3;
  t.columns = 3;
  // A cell gives its row, column, rows spanned and columns spanned, then its content: S fills
  // column 0 of three rows, w fills columns 1 and 2 of row 0, and z stands alone in the last
  // corner.
  t.cells = {{0, 0, 3, 1, {"S", "<i>S</i>"}}, {0, 1, 1, 2, {"w", ""}}, {2, 2, 1, 1, {"z", ""}}};
  const std::string text = DumpJson(t.ToJson());
  EXPECT_EQ(text, R"({"cells":[[0,0,3,1,"S","<i>S</i>"],[0,1,1,2,"w",""],[2,2,1,1,"z",""]],"columns":3,"rows":3})");
  const SpanTable back = SpanTable::FromJson(json::parse(text));
  EXPECT_EQ(DumpJson(back.ToJson()), text);
  const auto texts = [](const TableMatrix& m) {
    std::string out;
    for (const auto& row : m.rows) {
      for (const TableCell& c : row) out += c.text.empty() ? "." : c.text;
      out += "/";
    }
    return out;
  };
  EXPECT_EQ(texts(back.Expand()), "Sww/S../S.z/") << "a position no cell covers stays empty";
  EXPECT_EQ(back.Expand().rows[2][0].html, "<i>S</i>");
  EXPECT_EQ(texts(back.Transpose().Expand()), "SSS/w../w.z/");
  // S has 1 byte of text and 8 of html in three positions, w has 1 byte in two, z has 1 byte in
  // one. The nine cell objects are counted too, also those no cell covers.
  EXPECT_EQ(back.ExpandedBytes(), 9 * sizeof(TableCell) + 3 * 9 + 2 * 1 + 1);
  EXPECT_EQ(texts(SpanTable::FromMatrix(back.Expand()).Expand()), "Sww/S../S.z/");
  // FromMatrix does not merge equal neighbours again: nine positions give nine cells.
  EXPECT_EQ(SpanTable::FromMatrix(back.Expand()).cells.size(), 9u);
}

TEST(SpanTable, FromJsonRefusesMalformedTables) {
  // After the wrong shapes and types come range errors: a column outside the table, a cell at row
  // 1 that spans two of two rows, a span of 0, a negative column, a fraction, and 2147483648, one
  // more than a 32-bit int holds.
  for (const char* text : {R"([])", R"({"rows":1,"columns":1})", R"({"rows":"1","columns":1,"cells":[]})",
                           R"({"rows":-1,"columns":1,"cells":[]})", R"({"rows":1,"columns":1,"cells":{}})",
                           R"({"rows":1,"columns":1,"cells":[[0,0,1,1,"a"]]})",
                           R"({"rows":1,"columns":1,"cells":[[0,0,1,1,"a",2]]})",
                           R"({"rows":1,"columns":1,"cells":[[0,1,1,1,"a",""]]})",
                           R"({"rows":2,"columns":1,"cells":[[1,0,2,1,"a",""]]})",
                           R"({"rows":1,"columns":1,"cells":[[0,0,0,1,"a",""]]})",
                           R"({"rows":1,"columns":1,"cells":[[0,-1,1,1,"a",""]]})",
                           R"({"rows":1,"columns":1,"cells":[[0,0,1,1.5,"a",""]]})",
                           R"({"rows":1,"columns":1,"cells":[[0,0,1,2147483648,"a",""]]})"}) {
    EXPECT_ANY_THROW(SpanTable::FromJson(json::parse(text))) << text;
  }
}

TEST(TableMatrix, AssignColumnCountAndTranspose) {
  TableMatrix m;
  EXPECT_EQ(m.ColumnCount(), 0);
  m.Assign(2, 3);
  EXPECT_EQ(m.rows.size(), 2u);
  EXPECT_EQ(m.ColumnCount(), 3);

  const TableMatrix src = Matrix({{"11", "12", "13"}, {"21", "22", "23"}});
  const TableMatrix t = src.Transpose();
  ASSERT_EQ(t.rows.size(), 3u);
  for (int c = 0; c < 3; ++c) {
    ASSERT_EQ(t.rows[c].size(), 2u);
    for (int r = 0; r < 2; ++r) EXPECT_EQ(t.rows[c][r], src.rows[r][c]);
  }
  // Ragged: cells a row lacks are empty; cells beyond the first row's count are not read.
  const TableMatrix ragged = Matrix({{"a", "b"}, {"c"}, {"d", "e", "f"}}).Transpose();
  ASSERT_EQ(ragged.rows.size(), 2u);
  EXPECT_EQ(ragged.rows[1][0].text, "b");
  EXPECT_EQ(ragged.rows[1][1], TableCell{});
  EXPECT_EQ(ragged.rows[1][2].text, "e");
}

TEST(TakeCellFormat, Prefixes) {
  std::string t = "{{t}}x";
  // The prefix is cut from the text in place, and its letter wins over the default given as second
  // argument.
  EXPECT_EQ(TakeCellFormat(t, 1), 0);
  EXPECT_EQ(t, "x");
  std::string h = "{{h}}y";
  EXPECT_EQ(TakeCellFormat(h, 0), 1);
  EXPECT_EQ(h, "y");
  std::string none = "z{{h}}";
  // A prefix counts at the very start only; elsewhere the default is returned and the text stays
  // whole.
  EXPECT_EQ(TakeCellFormat(none, 1), 1);
  EXPECT_EQ(none, "z{{h}}");
}

TEST(TableSpec, GoldenExample) {
  // The six separators after "3" enclose five empty words, which become numbers 2 to 6 and read as
  // 0, so the last "1" is number 7, the tail rows. Two header rows give the column two patterns.
  const std::string arg = "2" + A + "3" + A + A + A + A + A + A + "1" + G + "0" + A + "{{h}}date" + A + " a " + A + "b";
  TableSpec spec;
  ASSERT_TRUE(spec.Parse(arg, kWindowDialect));
  EXPECT_EQ(spec.headerRows(), 2);
  EXPECT_EQ(spec.rowMode(), 3);
  for (int i = 2; i < 7; ++i) EXPECT_EQ(spec.numbers[i], 0);
  EXPECT_EQ(spec.tailRows(), 1);
  ASSERT_EQ(spec.columns.size(), 1u);
  EXPECT_EQ(spec.columns[0].column, 0);
  EXPECT_EQ(spec.columns[0].name, "date");
  EXPECT_EQ(spec.columns[0].cellFormat, 1);
  EXPECT_EQ(spec.columns[0].patterns, (std::vector<std::string>{"a", "b"}));
}

TEST(TableSpec, Table) {
  struct Want {
    bool ok;
    int rowMode;
    std::vector<int> formats;
    std::vector<std::vector<std::string>> patterns;
  };
  struct Case {
    std::string arg;
    Want w;
    Want h;
  };
  const Case cases[] = {
      // Three patterns per column, one given: the rest are empty.
      {"3" + G + "1" + A + "n" + A + "p", {true, 0, {0}, {{"p", "", ""}}}, {true, 0, {0}, {{"p", "", ""}}}},
      // "{{t}}" keeps plain text in an HTML table; no prefix takes the table's default.
      {"0" + A + A + A + A + A + A + "1" + G + "0" + A + "{{t}}x" + G + "1" + A + "y",
       {true, 0, {0, 1}, {{}, {}}}, {true, 0, {0, 1}, {{}, {}}}},
      {"", {true, 0, {}, {}}, {true, 0, {}, {}}},
      {"1" + A + "-1", {true, -1, {}, {}}, {true, -1, {}, {}}},
      {"10001", {false, 0, {}, {}}, {false, 0, {}, {}}},
      // The helper reads words as 0 where the window throws.
      {"1" + A + "x", {false, 0, {}, {}}, {true, 0, {}, {}}},
      // Header patterns: the window trims them, the helper uses them as written.
      {"2" + G + "1" + A + "n" + A + " Date " + A + "\tSales\t",
       {true, 0, {0}, {{"Date", "Sales"}}}, {true, 0, {0}, {{" Date ", "\tSales\t"}}}},
  };
  for (const auto& column : Columns<Case>()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.arg);
      const Want& want = c.*column.expected;
      TableSpec spec;
      bool ok = false;
      // A thrown invalid_argument counts as a refusal here, just like a false result; the test of
      // throws below tells the two apart.
      try {
        ok = spec.Parse(c.arg, *column.dialect);
      } catch (const std::invalid_argument&) {
        ok = false;
      }
      ASSERT_EQ(ok, want.ok);
      if (!want.ok) continue;
      EXPECT_EQ(spec.rowMode(), want.rowMode);
      ASSERT_EQ(spec.columns.size(), want.formats.size());
      for (std::size_t i = 0; i < spec.columns.size(); ++i) {
        EXPECT_EQ(spec.columns[i].cellFormat, want.formats[i]);
        EXPECT_EQ(spec.columns[i].patterns, want.patterns[i]);
      }
    }
  }
}

TEST(TableSpec, HelperReadsANinthNumber) {
  TableSpec spec;
  ASSERT_TRUE(spec.Parse("1" + A + A + A + A + A + A + A + A + "1", kHelperDialect));
  EXPECT_EQ(spec.numbers[8], 1);
  // The same spec is parsed again on purpose: the 1 that the helper left in the ninth place must
  // be reset, not carried over.
  ASSERT_TRUE(spec.Parse("1" + A + A + A + A + A + A + A + A + "1", kWindowDialect));
  EXPECT_EQ(spec.numbers[8], 0);  // the window reads eight
}

TEST(TableSpec, NumbersThatAreNoNumbersThrowInTheWindow) {
  TableSpec spec;
  EXPECT_THROW(spec.Parse("x", kWindowDialect), std::invalid_argument);
  EXPECT_THROW(spec.Parse("1" + G + "col", kWindowDialect), std::invalid_argument);
}

TEST(TextTriples, ListReplies) {
  // The list starts with an entry to show that triples are appended. Four strings give one whole
  // triple, which is kept, and the leftover "w" makes the result -1.
  std::vector<TextTriple> out{{"keep", "", ""}};
  EXPECT_EQ(AppendTextTriples(json::parse(R"(["v","n","d","w"])"), out).code, -1);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], (TextTriple{"v", "n", "d"}));

  std::vector<TextTriple> six;
  EXPECT_EQ(AppendTextTriples(json::parse(R"(["a","b","c","d","e","f"])"), six), BrowserResult{});
  EXPECT_EQ(six.size(), 2u);
  std::vector<TextTriple> bad;
  // A member that is no string spoils its triple, so nothing is appended.
  EXPECT_EQ(AppendTextTriples(json::parse(R"(["a",1,"c"])"), bad).code, -1);
  EXPECT_TRUE(bad.empty());
  EXPECT_EQ(AppendTextTriples(json::parse(R"({"a":1})"), bad).code, -1);
}

TEST(ZbTab, MirrorText) {
  TableMatrix m;
  m.rows = {{{"1", "<b>1</b>"}, {"a b", "a b"}}};
  // Each cell is its html, byte 4, its text and byte 4, and each row ends with byte 3. Here that
  // makes 20 bytes, so 28 characters with one "=" at the end.
  EXPECT_EQ(ZbTabText(m), "PGI+MTwvYj4EMQRhIGIEYSBiBAM=");
  // Long tables stay on one line.
  TableMatrix big;
  big.rows.assign(50, {{"text text text", "<td>html html</td>"}});
  EXPECT_EQ(ZbTabText(big)->find('\n'), std::string::npos);
  // Encoded a piece at a time: the same text as the whole table's Base64.
  TableMatrix merged;
  // A row takes 3 * (10 + 1 + 1001 + 1) + 1 = 3040 bytes, which is no multiple of three. Pieces
  // cut at cells or rows and encoded on their own would put padding inside the text.
  merged.rows.assign(40, std::vector<TableCell>(3, {std::string(1001, 'x'), "<b>\xE8\xA1\xA8</b>"}));
  std::string whole;
  for (const auto& row : merged.rows) {
    for (const TableCell& c : row) whole += c.html + "\x04" + c.text + "\x04";
    whole += "\x03";
  }
  EXPECT_EQ(ZbTabText(merged), Base64EncodeToString(whole.data(), whole.size()));
  // A table past the mirror's bound has none; one at it has.
  TableMatrix at;
  // Two cell marks and one row mark add 3 bytes, so this table has exactly the bound's size before
  // encoding, and one more character passes it.
  at.rows.assign(1, std::vector<TableCell>(1, {std::string(kMaxZbTabBytes - 3, 'x'), ""}));
  EXPECT_TRUE(ZbTabText(at));
  at.rows[0][0].text += 'x';
  EXPECT_FALSE(ZbTabText(at));
}

}  // namespace
