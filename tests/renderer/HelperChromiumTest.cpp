// The page-helper script in a real Chromium: the plain-text golden cases, the text
// cursor, injection into every kind of frame before the page's own scripts, injection
// again when a page removed it, marks out of the page's reach, and program scripts in
// the page's own context.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/renderer/PageTestSupport.h"

namespace {

using nlohmann::json;
using pgtest::Fields;

TEST(pg_helper, GoldenPlainTextsAndTheTextCursor) {
  pgtest::PageFixture f;
  f.Go("/pages/blank");
  const std::pair<std::string, std::string> golden[] = {
      {"<div>a<br>b</div>", "a\nb"},
      {"<div><p>x</p><p>y</p></div>", "x\n\n\nyNEWLINE"},
      {"<table><tr><td>A</td><td>B</td></tr></table>", "\nAB\n"},
      {"<div>a <div>b</div> c</div>", "a \nb\n c"},
      {"<div>a<i>b</i>c</div>", "a\nb\nc"},
      {"<div><h1>T</h1>B</div>", "TB"},
      {"<div>a<div></div>b</div>", "ab"},
      {"<div><pre>l1\nl2</pre></div>", "l1 l2"},
      {"<div>x<script>var a=1;</script></div>", "xvar a=1;"},
      {"<div>Net \t sales</div>", "Net  sales"},
      {"<div><span style=\"white-space:pre\">x\ty\nz</span></div>", "x y z"},
      {"<span style=\"white-space:pre\">x\ty\nz</span>", ""},
      {"<div>a\u00a0 b</div>", "a\u00a0 b"},
  };
  for (const auto& [markup, text] : golden) {
    SCOPED_TRACE(markup);
    EXPECT_EQ(f.Eval("(function (m) { var c = document.getElementById('c'); c.innerHTML = m;"
                     " return _ZB_getPlainText(c.firstChild); })(" + json(markup).dump() + ")"),
              text);
  }

  // Table cells, some built by script: the markup is parsed anew unless that changes
  // nothing.
  const std::pair<std::string, std::string> cells[] = {
      {"c.innerHTML = '<table><tr><td>  1 234  </td></tr></table>'", "1 234"},
      {"c.innerHTML = '<table><tr><td>a &amp; b</td></tr></table>'", "a & b"},
      {"c.innerHTML = '<table><tr><td>x<br>y</td></tr></table>'", "x\ny"},
      {"c.innerHTML = '<table><tr><td></td></tr></table>'", ""},
      {"c.innerHTML = '<table><tr><td></td></tr></table>'; var d = c.querySelector('td');"
       " ['a', '   ', 'b'].forEach(function (t) { d.appendChild(document.createTextNode(t)); })",
       "a b"},
      {"c.innerHTML = '<table><tr><td></td></tr></table>'; c.querySelector('td').textContent = 'a\\rb'", "a b"},
  };
  for (const auto& [script, text] : cells) {
    SCOPED_TRACE(script);
    EXPECT_EQ(f.Eval("(function () { var c = document.getElementById('c'); " + script +
                     "; return _ZB_getPlainText(c.querySelector('td')); })()"),
              text);
  }

  f.Go("/pages/text");
  const std::string search =
      "(function () { var r = _ZB_MFT('Total'); return r ? 'true:' + document._ZB_MFT_E[document._ZB_MFT_I].id"
      " : 'false:' + ('_ZB_MFT_E' in document) + ('_ZB_MFT_I' in document); })()";
  EXPECT_EQ(f.Eval("_ZB_MGT('') === null"), true) << "no cursor before a search";
  EXPECT_EQ(f.Eval(search), "true:c1");
  EXPECT_EQ(f.Eval(search), "true:c2");
  EXPECT_EQ(f.Eval(search), "false:falsefalse") << "off the end: the cursor is gone";
  EXPECT_EQ(f.Eval(search), "true:c1") << "and the next search starts at the top";
  EXPECT_EQ(f.Eval("_ZB_MGT(0).id"), "t2") << "the next table after the first cell";
  EXPECT_EQ(f.Eval("_ZB_MGT('1').id"), "t1") << "and back to the one before";
  EXPECT_EQ(f.Eval("_ZB_MGT(' ').id"), "t2") << "a blank text compares equal to 0";
  EXPECT_EQ(f.Eval("_ZB_MGT(0)"), nullptr);
  EXPECT_EQ(f.Eval("document._ZB_MFT_I === document._ZB_MFT_E.length"), true);
  EXPECT_EQ(f.Eval("_ZB_MFT('no such text') + ':' + ('_ZB_MFT_E' in document)"), "false:false");
  EXPECT_EQ(f.Eval("(function () { try { _ZB_MFT('('); return 'no'; } catch (e) { return e.name; } })()"),
            "SyntaxError");
}

TEST(pg_helper, InjectedInEveryFrameBeforePageScriptsAndAgainWhenRemoved) {
  pgtest::PageFixture f;  // cross-origin frames run in processes of their own
  const std::string all = "function,function,function";
  const std::string probe = "document.documentElement.getAttribute('data-helper')";
  f.Go("/pages/helper");
  ASSERT_TRUE(dlwintest::Eventually([&] {
    return !f.FrameWhose("localhost").empty() && f.frames().Find(f.FrameWhose("localhost"))->contextId != 0;
  }));
  const std::string same = f.FrameWhose(f.site.url("/pages/helper-frame"));
  const std::string cross = f.FrameWhose("localhost");
  ASSERT_FALSE(same.empty());
  EXPECT_NE(f.frames().Find(cross)->session, f.b().chromium().pageSession());
  EXPECT_EQ(f.Eval(probe), all) << "main frame";
  EXPECT_EQ(f.Eval(probe, same), all) << "same-origin frame";
  EXPECT_EQ(f.Eval(probe, cross), all) << "cross-origin frame";

  EXPECT_EQ(f.Eval("document.documentElement.getAttribute('data-blank')"), "function")
      << "a frame a script makes, as soon as it exists";
  const std::string blank = f.FrameWhose("about:blank");
  ASSERT_FALSE(blank.empty());
  EXPECT_EQ(f.Raw(24, "Inside the blank", blank), R"({"r":{"err":0}})");
  EXPECT_EQ(f.Eval("typeof _ZB_getPlainText", blank), "function");

  // A page that removes its helper does not reach the page functions' own copy.
  f.Eval("window._ZB_getPlainText = undefined; window._ZB_MFT = 1;");
  EXPECT_EQ(f.Raw(24, "Helper probe"), R"({"r":{"err":0}})");
  // A world whose helper went gets it again with the next command that needs it.
  f.EvalInWorld("window._ZB_getPlainText = undefined; window._ZB_MFT = 1;", same);
  EXPECT_EQ(f.Raw(24, "In a frame", same), R"({"r":{"err":0}})");
  EXPECT_EQ(f.EvalInWorld("typeof _ZB_MFT + typeof _ZB_getPlainText", same), "functionfunction");
  f.EvalInWorld("window._ZB_MGT = null;", cross);
  EXPECT_EQ(f.Raw(24, "In a frame", cross), R"({"r":{"err":0}})");

  f.Go("/pages/helper-frame");
  EXPECT_EQ(f.Eval(probe), all) << "after a navigation";
}

TEST(pg_helper, MarksAndTheCurrentElementStayHidden) {
  pgtest::PageFixture f(false);
  f.Go("/pages/forms");
  EXPECT_EQ(f.Raw(2, ""), R"({"r":{"err":0}})");
  EXPECT_EQ(f.Raw(21, Fields({"input", "", "0", "0"}) + "\x03null"), R"({"r":{"err":0}})");
  const std::string marks =
      "Object.getOwnPropertyNames(document).filter(function (k) { return k.indexOf('___ZB') === 0; })"
      ".sort().join()";
  // The page's own script sees neither the marks nor the current element.
  EXPECT_EQ(f.Eval(marks), "");
  EXPECT_EQ(f.Eval("typeof window.__ZB_ce"), "undefined");
  // In the page functions' world they are there, and not enumerable.
  EXPECT_EQ(f.EvalInWorld(marks), "___ZB" + std::to_string(f.commands.markGeneration()) + "form," + "___ZB" +
                                      std::to_string(f.commands.markGeneration()) + "form_i");
  EXPECT_EQ(f.EvalInWorld("Object.keys(document).filter(function (k) { return k.indexOf('___ZB') === 0; }).length"),
            0);
  EXPECT_EQ(f.EvalInWorld("Object.keys(window).indexOf('__ZB_ce')"), -1);
  EXPECT_EQ(f.EvalInWorld("window.__ZB_ce.name"), "q");
  // Nor does a program's script, which runs beside the page's own.
  EXPECT_EQ(f.Raw(-1, "10\x04typeof window.__ZB_ce + ':' + " + marks), R"({"r":{"err":0},"d":"undefined:"})");

  // The page writing the same names changes neither the walk nor the current element.
  const std::string gen = std::to_string(f.commands.markGeneration());
  f.Eval("document.___ZB" + gen + "form = [document.body]; document.___ZB" + gen +
         "form_i = 99; window.__ZB_ce = document.body;");
  EXPECT_EQ(f.Raw(-1, "3"), R"({"r":{"err":0},"d":"<input name=\"q\">"})");
  EXPECT_EQ(f.Raw(2, ""), R"({"r":{"err":0}})") << "the second form";
  EXPECT_EQ(f.Raw(2, ""), R"({"r":{"err":-1,"msg":"forms seen: id \"f1\" action \")" + f.site.url("/pages/search.php") +
                             R"(\"; id \"f2\" action \")" + f.site.url("/pages/login.php?x=1") + R"(\""}})")
      << "past the last form";
}

// Program scripts (a kind-10 text and RunScript) run in the page's own script context:
// they see the page's variables and the page-helper functions, which come back before a
// program's script when the page removed them.
TEST(pg_helper, ProgramScriptsSeeThePageAndItsHelper) {
  pgtest::PageFixture f(false);
  f.Go("/pages/clicks");
  std::string text;
  ASSERT_EQ(f.b().GetText(text, "10\x04__clicks.push('k10'); __clicks.join() + ':' + typeof _ZB_getPlainText +"
                                " typeof _ZB_MFT + typeof _ZB_MGT").code, 0);
  EXPECT_EQ(text, "k10:functionfunctionfunction");

  const std::string remove = "window._ZB_getPlainText = undefined; window._ZB_MFT = 1; window._ZB_MGT = null;";
  f.Eval(remove);
  ASSERT_EQ(f.b().GetText(text, "10\x04_ZB_getPlainText(document.getElementById('b3')) + typeof _ZB_MFT +"
                                " typeof _ZB_MGT").code, 0);
  EXPECT_EQ(text, "Threefunctionfunction");

  f.Eval(remove);
  ASSERT_EQ(f.b().RunScript("__clicks.push(_ZB_getPlainText(document.getElementById('b1')) + typeof _ZB_MFT)").code, 0);
  EXPECT_TRUE(dlwintest::Eventually([&] { return f.Eval("__clicks.join()") == "k10,Onefunction"; }))
      << f.Eval("__clicks.join()");
  EXPECT_EQ(f.Eval("typeof _ZB_MGT"), "function");
  EXPECT_EQ(f.EvalInWorld("typeof __clicks"), "undefined") << "the page functions' world has none of it";
}

}  // namespace
