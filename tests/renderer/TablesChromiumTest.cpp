// Reading pages in a real Chromium: tables of every span shape, "mtc", the shape test
// and transposition, FindText -> MoveTextCursor -> GetTable, SelectElement and its
// element table, GetText by kind, and the snapshot with one part per frame.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/renderer/PageTestSupport.h"

namespace {

using nlohmann::json;
using pgtest::Fields;
using ::testing::HasSubstr;
using ::testing::Not;

// A table request: fields 1 (least rows), 3 (least columns), 4 (most columns),
// 5 (transpose), 6 (source) and 7 (cell kind).
std::string Spec(int minRows, int minColumns, int maxColumns, int transpose, int source, int kind = 0) {
  return Fields({std::to_string(minRows), "0", std::to_string(minColumns), std::to_string(maxColumns),
                 std::to_string(transpose), std::to_string(source), std::to_string(kind), "0"});
}

// The table of a table reply with every cell in each position it covers, as rows of
// [text, html]; the reply itself when it holds no table.
json Grid(const std::string& reply) {
  const json r = json::parse(reply);
  if (!r.contains("d")) return "no table: " + reply;
  json rows = json::array();
  for (const auto& row : SpanTable::FromJson(r["d"]).Expand().rows) {
    rows.push_back(json::array());
    for (const TableCell& cell : row) rows.back().push_back(json::array({cell.text, cell.html}));
  }
  return rows;
}

// The plain texts of a table reply, row by row ("|" between cells, "/" between rows).
std::string Texts(const std::string& reply) {
  const json grid = Grid(reply);
  if (grid.is_string()) return grid.get<std::string>();
  std::string out;
  for (const auto& row : grid) {
    if (!out.empty()) out += "/";
    bool first = true;
    for (const auto& cell : row) {
      if (!first) out += "|";
      first = false;
      out += cell[0].get<std::string>();
    }
  }
  return out;
}

std::string Select(const std::string& columns, const std::string& tag, const std::string& element,
                   const std::string& row = "", const std::string& cell = "", const std::string& kind = "0",
                   const std::string& mode = "0") {
  return Fields({mode, columns}) + "\x03" + Fields({tag, element, row, cell, kind});
}

TEST(pg_tables, SpansShapesAndTheTableWalk) {
  pgtest::PageFixture f(false);
  f.Go("/pages/spans");
  const std::string first = f.Raw(-2, Spec(0, 0, 0, 0, 0));
  EXPECT_EQ(Grid(first).dump(), R"([[["S",""],["a1",""],["a2",""]],[["S",""],["b1",""],["b2",""]],)"
                                R"([["S",""],["c1",""],["c2",""]]])")
      << "rowSpan 3 stands in every row it covers";
  EXPECT_EQ(json::parse(first)["d"]["cells"][0], json::array({0, 0, 3, 1, "S", ""})) << "the reply holds it once";
  EXPECT_EQ(Texts(f.Raw(-2, Spec(0, 0, 0, 0, 0))), "1|2|3/wide|wide|clip") << "colSpan 2, and 5 clipped";
  EXPECT_EQ(Texts(f.Raw(-2, Spec(0, 0, 0, 0, 0))), "|p/q|r") << "rowSpan 0 fills no position";
  EXPECT_EQ(Texts(f.Raw(-2, Spec(0, 0, 0, 0, 0))), "a|a|b|c") << "colSpan 2/1/5 counts 4 columns";
  EXPECT_EQ(f.Raw(-2, Spec(0, 0, 0, 0, 0)), R"({"r":{"err":-1,"msg":"tables seen: 4"}})")
      << "the walk has run out: the document's tables";
  EXPECT_EQ(Texts(f.Raw(-2, Spec(0, 0, 0, 0, 0))), "S|a1|a2/S|b1|b2/S|c1|c2") << "and starts again";
  EXPECT_EQ(Texts(f.Raw(-2, Spec(0, 0, 0, 1, 0))), "1|wide/2|wide/3|clip") << "a colSpan transposed";

  f.Raw(19, "");
  EXPECT_EQ(Grid(f.Raw(-2, Spec(0, 0, 0, 0, 0, 2)))[0][0], json::array({"", "<td rowspan=\"3\">S</td>"}));
  EXPECT_EQ(Grid(f.Raw(-2, Spec(0, 0, 0, 0, 0, 3)))[1][1], json::array({"wide", "wide"}));
  EXPECT_EQ(Grid(f.Raw(-2, Spec(0, 0, 0, 0, 0, 1)))[0][1], json::array({"", "p"}));
  EXPECT_EQ(f.Raw(-2, Spec(0, 0, 0, 0, 7)), R"({"r":{"err":-1}})") << "no such source";

  // SelectElement with the tag "table" walks the same mark as GetTable.
  f.Raw(19, "");
  EXPECT_EQ(f.Raw(31, Select("0", "table", "id=\"cs\"")), R"({"r":{"err":0}})");
  EXPECT_EQ(Texts(f.Raw(-2, Spec(0, 0, 0, 0, 1))), "123|wideclip")
      << "the rows are the table's children (its tbody), the cells their children";
  EXPECT_EQ(Texts(f.Raw(-2, Spec(0, 0, 0, 0, 0))), "|p/q|r");

  f.Go("/pages/wide");
  EXPECT_EQ(f.Raw(-2, Spec(0, 0, 0, 0, 0)), R"({"r":{"err":-1,"msg":"mtc"}})") << "201 columns";
  TableMatrix wide;
  EXPECT_EQ(f.b().GetTable(wide, Spec(0, 0, 0, 0, 0)), (BrowserResult{0, ""}));
  EXPECT_EQ(wide.ColumnCount(), 200);
  EXPECT_EQ(wide.rows[0][199].text, "199");

  f.Go("/pages/shapes");
  EXPECT_EQ(f.Raw(-2, Spec(2, 5, 0, 0, 0)), R"({"r":{"err":-1,"msg":"tables seen: 2"}})")
      << "3x4 and 5x2 both too narrow";
  f.Raw(19, "");
  EXPECT_EQ(Texts(f.Raw(-2, Spec(2, 5, 0, 1, 0))), "r1|r2|r3|r4|r5/x1|x2|x3|x4|x5")
      << "the 3x4 table is passed over; the 5x2 one qualifies as 2x5 and is answered transposed";
  f.Raw(19, "");
  EXPECT_EQ(Texts(f.Raw(-2, Spec(0, 0, 3, 0, 0))), "r1|x1/r2|x2/r3|x3/r4|x4/r5|x5") << "at most 3 columns";
}

TEST(pg_tables, FindTextMoveTextCursorAndGetTable) {
  pgtest::PageFixture f(false);
  f.Go("/pages/search");
  const int g = f.commands.markGeneration();
  EXPECT_EQ(f.Raw(24, "Summary"), R"({"r":{"err":0}})");
  EXPECT_EQ(f.Raw(25, "0"), R"({"r":{"err":0}})");
  EXPECT_EQ(f.commands.markGeneration(), g + 2);
  EXPECT_EQ(Grid(f.Raw(-2, Spec(0, 0, 0, 0, 0, 3))).dump(),
            R"([[["Clicks","Clicks"],["10","10"]],[["Sales","Sales"],["2 000","2&nbsp;000"]]])")
      << "the no-break space becomes a space in the plain text only";

  EXPECT_EQ(f.Raw(24, "Inside"), R"({"r":{"err":0}})");
  EXPECT_EQ(f.Raw(25, "1"), R"({"r":{"err":0}})") << "from a cell back to its own table";
  EXPECT_EQ(Texts(f.Raw(-2, Spec(0, 0, 0, 0, 0))), "Inside cell|z");

  EXPECT_EQ(f.Raw(24, "no such words"), R"({"r":{"err":-1}})");
  const int before = f.commands.markGeneration();
  EXPECT_EQ(f.Raw(25, "0"), R"({"r":{"err":-1}})") << "no cursor after a search ran off the end";
  EXPECT_EQ(f.commands.markGeneration(), before) << "and the walks are not reset";
  EXPECT_EQ(f.Raw(24, "("), R"({"r":{"err":-1}})") << "a pattern the page cannot compile";
  EXPECT_EQ(f.Raw(24, "Report\x04ignored"), R"({"r":{"err":0}})");
}

TEST(pg_tables, SelectElementBuildsTheElementTable) {
  pgtest::PageFixture f(false);
  f.Go("/pages/elements");
  EXPECT_EQ(f.Raw(31, Select("0", "div", "class=\"list\"")), R"({"r":{"err":0}})");
  EXPECT_EQ(Texts(f.Raw(-2, Spec(0, 0, 0, 0, 1))), "a1|a2|a3/b1|b2|") << "shorter rows end in empty cells";
  EXPECT_EQ(Texts(f.Raw(-2, Spec(0, 0, 0, 1, 1))), "a1|b1/a2|b2/a3|");
  EXPECT_EQ(f.Raw(31, Select("0", "div", "class=\"list\"")), R"({"r":{"err":-1}})") << "the walk went past it";
  EXPECT_EQ(f.Raw(-2, Spec(0, 0, 0, 0, 1)), R"({"r":{"err":-1}})") << "and the element table was emptied";
  EXPECT_EQ(f.Raw(31, Select("2", "div", "CLASS=\"LIST\"")), R"({"r":{"err":0}})") << "caseless; the walk began again";
  EXPECT_EQ(Texts(f.Raw(-2, Spec(0, 0, 0, 0, 1))), "a1|a2/b1|b2") << "cells beyond the columns field are dropped";
  f.Raw(19, "");
  EXPECT_EQ(f.Raw(31, Select("0", "div", "id=\"list\"", "class=\"row\"", "<span", "2")), R"({"r":{"err":0}})");
  EXPECT_EQ(Grid(f.Raw(-2, Spec(0, 0, 0, 0, 1)))[1][1], json::array({"", "<span>b2</span>"}));
  EXPECT_EQ(f.Raw(31, Select("0", "div", "(", "", "", "0", "1")), R"({"r":{"err":-1}})") << "mode 1";
  EXPECT_EQ(f.Raw(31, Select("0", "div", "(")), R"({"r":{"err":-1,"msg":"Error in regular expression \"(\": missing closing parenthesis at offset 1"}})");
}

TEST(pg_tables, GetTextByKind) {
  pgtest::PageFixture f(false);
  f.Go("/pages/text");
  const auto text = [&](const std::string& argument) {
    const json r = json::parse(f.Raw(-1, argument));
    return r.contains("d") ? r["d"].get<std::string>() : "no text: " + r.dump();
  };
  EXPECT_THAT(text("2"), HasSubstr("a\r\nb c")) << "innerText with CR LF, the no-break space a space";
  EXPECT_THAT(text("2"), Not(HasSubstr("b\xC2\xA0")));
  EXPECT_EQ(text("").rfind("<body>", 0), 0u) << "an empty kind reads kind 0";
  EXPECT_EQ(text("1").rfind("\r\n<table id=\"t1\">", 0), 0u);
  EXPECT_EQ(f.Raw(-1, "3"), R"({"r":{"err":0},"d":""})") << "no current element yet";
  EXPECT_EQ(f.Raw(-1, "5"), R"({"r":{"err":-1}})");
  EXPECT_EQ(f.Raw(-1, "-1"), R"({"r":{"err":-1}})");

  const std::pair<std::string, std::string> scripts[] = {
      {"1+1", "2"},          {"1/2", "0.500000"}, {"1==1", "1"},      {"1==2", ""},
      {"2**31", "2147483648"}, {"2**32", "4294967296.000000"},       {"-0", "-0.000000"},
      {"1/0", "inf"},        {"'a\\nb'", "a\r\nb"}, {"'a\\r\\nb'", "a\r\r\nb"}, {"({})", ""},
      {"null", ""},          {"10n", ""},         {"[1,2]", ""},      {"'x\\u00a0y'", "x y"},
  };
  for (const auto& [script, expected] : scripts) EXPECT_EQ(text("10\x04" + script), expected) << script;
  EXPECT_EQ(f.Raw(-1, "10"), R"({"r":{"err":0},"d":""})");
  EXPECT_EQ(text("10\x04'only this'\x04'not this'"), "only this");
  EXPECT_EQ(f.Raw(-1, "10\x04nosuchname"),
            R"({"r":{"err":-1,"msg":"Uncaught ReferenceError: nosuchname is not defined"}})");
  EXPECT_EQ(f.Raw(-1, "10\x04throw 'plain'"), R"({"r":{"err":-1,"msg":"Uncaught plain"}})");

  EXPECT_EQ(f.Raw(21, Fields({"td", "Total", "1", "0"}) + "\x03null"), R"({"r":{"err":0}})");
  EXPECT_EQ(text("3"), "<td id=\"c2\">Total</td>") << "the current element";

  f.Go("/pages/frameset");
  for (const std::string kind : {"0", "1", "2"}) EXPECT_EQ(f.Raw(-1, kind), R"({"r":{"err":0},"d":""})") << kind;
}

TEST(pg_tables, ATableOverTheRowLimitIsRefusedBeforeItIsRead) {
  pgtest::PageFixture f(false);
  f.Go("/pages/rows?n=" + std::to_string(kMaxTableRows + 1));
  EXPECT_EQ(f.Raw(-2, Spec(0, 0, 0, 0, 0)), R"({"r":{"err":-1,"msg":"mtr"}})");
  f.Go("/pages/rows?n=3");
  EXPECT_EQ(Texts(f.Raw(-2, Spec(0, 0, 0, 0, 0))), "0/1/2");
}

// A merged cell counts once for every position it covers, by its UTF-8 bytes: 100 KB of
// text, or 3,000 bytes of CJK text (1,000 UTF-16 units), over 5,000 rows and 10 columns
// would be a grid of 5 GB or 150 MB; the page refuses it before it builds its reply.
// Inside the limits the reply holds the cell once, with its span.
TEST(pg_tables, AMergedCellCountsInEveryPositionAgainstTheByteLimit) {
  pgtest::PageFixture f(false);
  f.Go("/pages/merged?rows=5000&cols=10&bytes=100000");
  EXPECT_EQ(f.Raw(-2, Spec(0, 0, 0, 0, 0)), R"({"r":{"err":-1,"msg":"mtb"}})");
  f.Go("/pages/merged?rows=5000&cols=10&bytes=3000&cjk=1");
  EXPECT_EQ(f.Raw(-2, Spec(0, 0, 0, 0, 0)), R"({"r":{"err":-1,"msg":"mtb"}})");
  f.Go("/pages/merged?rows=5000&cols=10&bytes=1000");
  const std::string reply = f.Raw(-2, Spec(0, 0, 0, 0, 0));
  EXPECT_LT(reply.size(), 200000u) << "the merged cell once, not in its 50,000 positions";
  const json grid = Grid(reply);
  ASSERT_EQ(grid.size(), 5000u) << reply.substr(0, 200);
  EXPECT_EQ(grid[4999].size(), 11u);
  EXPECT_EQ(grid[4999][9][0], std::string(1000, 'x'));
  EXPECT_EQ(grid[4999][10][0], "4999");
  f.Go("/pages/merged?rows=3&cols=2&bytes=3");
  EXPECT_EQ(Texts(f.Raw(-2, Spec(0, 0, 0, 0, 0))), "xxx|xxx|0/xxx|xxx|1/xxx|xxx|2");
}

TEST(pg_tables, AnEndlessScriptEndsWithTheBudgetAndThePageAnswersAgain) {
  pgtest::PageFixture f(false, {}, std::chrono::seconds(2));
  f.Go("/pages/text");
  std::string text;
  EXPECT_EQ(f.b().GetText(text, "10\x04" "while (true) {}"),
            (BrowserResult{-11, "the page did not answer within 2 seconds"}));
  EXPECT_EQ(f.b().GetText(text, "10\x04" "1+1"), (BrowserResult{0, ""}));
  EXPECT_EQ(text, "2");
}

TEST(pg_tables, SnapshotHasOnePartPerFrameAndMasksSecrets) {
  pgtest::PageFixture f(true, {"hunter2\"&"});
  f.Go("/pages/frames#frag");
  ASSERT_TRUE(dlwintest::Eventually([&] {
    const std::string inner = f.FrameWhose("n=inner");
    return !inner.empty() && f.frames().Find(inner)->contextId != 0 && !f.FrameWhose("n=rel").empty() &&
           f.frames().Find(f.FrameWhose("n=rel"))->contextId != 0;
  }));
  f.Eval("document.getElementById('who').setAttribute('data-pw', 'hunter2\"&');"
         " document.getElementById('who').textContent = 'pw hunter2\"&';");
  const json r = json::parse(f.Raw(-3, "/ignored/path.mht"));
  ASSERT_EQ(r["r"], json({{"err", 0}}));
  const std::string doc = r["d"].get<std::string>();
  std::size_t parts = 0;
  for (std::size_t at = doc.find("Content-Location: "); at != std::string::npos;
       at = doc.find("Content-Location: ", at + 1)) {
    ++parts;
  }
  EXPECT_EQ(parts, 4u) << "the page, the middle frame, the cross-origin frame inside it and its sibling";
  EXPECT_LT(doc.find("Content-Location: " + f.site.url("/pages/frames#frag")),
            doc.find("Content-Location: " + f.site.url("/pages/frames-mid")))
      << "the main frame first, with its fragment";
  EXPECT_THAT(doc, HasSubstr("Content-Location: " + f.site.otherOriginUrl() + "/pages/frames-leaf?n=***"));
  EXPECT_THAT(doc, HasSubstr("Gr\xC3\xBC\xC3\x9F" "e")) << "UTF-8 unchanged";
  EXPECT_THAT(doc, Not(HasSubstr("hunter2")));
  EXPECT_THAT(doc, HasSubstr("data-pw=\"***\""));
}

// The text of the frames below the current frame (a failed page-text step's text
// involved): each frame's address and text, the frames of the other origin too.
TEST(pg_tables, TheTextOfTheFramesBelow) {
  pgtest::PageFixture f(true);
  f.Go("/pages/frames");
  ASSERT_TRUE(dlwintest::Eventually([&] {
    const std::string inner = f.FrameWhose("n=inner");
    return !inner.empty() && f.frames().Find(inner)->contextId != 0 && !f.FrameWhose("n=rel").empty() &&
           f.frames().Find(f.FrameWhose("n=rel"))->contextId != 0;
  }));
  const json r = json::parse(f.Raw(-1, "4", f.frames().MainFrameId()));
  ASSERT_EQ(r["r"], json({{"err", 0}}));
  const std::string text = r["d"].get<std::string>();
  const std::size_t mid = text.find("\r\n[frame " + f.site.url("/pages/frames-mid") + "]\r\nmiddle");
  // The frames' addresses with their values masked.
  const std::size_t inner = text.find("[frame " + f.site.otherOriginUrl() + "/pages/frames-leaf?n=***]\r\nleaf inner");
  const std::size_t rel = text.find("[frame " + f.site.url("/pages/frames-leaf?n=***") + "]\r\nleaf rel");
  EXPECT_EQ(mid, 0u) << text;
  // Sibling frames come in the order the browser announced them, which a frame of the
  // other origin (its own process) does not keep.
  EXPECT_NE(inner, std::string::npos) << text;
  EXPECT_NE(rel, std::string::npos) << text;
  EXPECT_EQ(text.find("top"), std::string::npos) << "not the frame's own text";
  // From a frame without frames of its own: nothing.
  const json leaf = json::parse(f.Raw(-1, "4", f.FrameWhose("n=rel")));
  EXPECT_EQ(leaf["d"], "");
}

TEST(pg_tables, FramesAndTheirLoss) {
  pgtest::PageFixture f(true);
  f.Go("/pages/frames");
  ASSERT_TRUE(dlwintest::Eventually([&] {
    const std::string inner = f.FrameWhose("n=inner");
    return !inner.empty() && f.frames().Find(inner)->contextId != 0;
  }));
  const std::string main = f.frames().MainFrameId();
  const auto frameOf = [&](const std::string& path) {
    const json r = json::parse(f.Raw(1, path));
    return r.contains("d") ? r["d"].get<std::string>() : "failed: " + r.dump();
  };
  EXPECT_EQ(frameOf(""), main);
  const std::string content = frameOf("content");
  EXPECT_EQ(content, f.FrameWhose("/pages/frames-mid"));
  EXPECT_EQ(frameOf(Fields({"content", "!id=.?inner"})), f.FrameWhose("n=inner")) << "into the other origin";
  EXPECT_EQ(frameOf(Fields({"content", "!ID=\"INNER"})), f.FrameWhose("n=inner")) << "caseless";
  EXPECT_EQ(frameOf(Fields({"content", "~frames-leaf?n=rel"})), f.FrameWhose("n=rel"))
      << "the src attribute as written";
  // No match: the frames of the document where the path stopped.
  EXPECT_EQ(f.Raw(1, Fields({"content", "~" + f.site.url("/pages/frames-leaf?n=rel")})),
            R"({"r":{"err":-1,"msg":"frames seen: \"innerframe\", \"rel\""}})");
  EXPECT_EQ(f.Raw(1, "nothing"), R"({"r":{"err":-1,"msg":"frames seen: \"content\""}})");
  EXPECT_EQ(frameOf(Fields({"content", "", "nothing"})), content) << "the path ends at an empty step";
  EXPECT_EQ(f.Raw(1, Fields({"content", "!("})), R"({"r":{"err":-1,"msg":"Error in regular expression \"(\": missing closing parenthesis at offset 1"}})");

  ASSERT_EQ(f.b().SelectFrame(Fields({"content", "innerframe"})).code, 0);
  EXPECT_EQ(f.Raw(-1, "10\x04" "document.getElementById('who').textContent"), R"({"r":{"err":0},"d":"leaf inner"})");
  ASSERT_EQ(f.b().SelectFrame("content").code, 0);
  f.Eval("document.getElementById('content').remove()");
  ASSERT_TRUE(dlwintest::Eventually([&] {
    const auto gone = f.frames().Find(content);
    return !gone || gone->contextId == 0;
  }));
  EXPECT_EQ(f.Raw(-1, "0"), R"({"r":{"err":-1,"msg":"v8c"}})") << "the current frame is gone";
  EXPECT_EQ(f.Raw(1, ""), R"({"r":{"err":0},"d":")" + main + "\"}") << "SelectFrame still starts at the top";
}

}  // namespace
