// The page commands without a browser: reply texts, the code table, the order of the
// checks before any page call (against a page that counts calls), the option sets and
// template expansion of the patterns, the URI helper, script value conversion and
// snapshot masking; and page replies of every shape against every command (a page
// whose page functions answer what each case sets, the shapes a page script that
// replaced the built-ins can produce): a bad reply is -1 "bad page reply", an oversized
// table -1 "mtr"/"mtb", never a crash (the sanitizers watch every case).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "browser/CdpClient.h"
#include "download/TextFields.h"
#include "renderer/PagePatterns.h"
#include "renderer/Replies.h"
#include "renderer/Uri.h"
#include "renderer/PageCommandSet.h"

namespace {

using nlohmann::json;
using renderer::PagePattern;
using renderer::PatternKind;

// Joins the fields as the commands' arguments expect them, with the separator between fields and
// none at the end. An empty field still keeps its place: Fields({"div", ""}) gives "div\x04".
// Arguments of two parts use \x03 between the parts, either through `sep` or added by hand.
std::string Fields(std::initializer_list<std::string> fields, char sep = '\x04') {
  std::string out;
  bool first = true;
  for (const auto& f : fields) {
    // A flag rather than a test for an empty `out`, because the first field may itself be empty:
    // {"", "content"} must give "\x04content", and testing `out` would drop that leading separator
    // and shift the fields.
    if (!first) out.push_back(sep);
    first = false;
    out += f;
  }
  return out;
}

// A frame's document context `id` and the program's world `id + 100`, as Chromium
// announces them.
void AddContexts(browser::FrameRegistry& frames, const std::string& frame, int id, const std::string& session) {
  // The document's own context, marked as the default one. The tests pass 7 for "main" and 3 for
  // "child", so the ids of the two contexts announced here (7 and 107, 3 and 103) never collide.
  frames.Apply({"Runtime.executionContextCreated",
                {{"context", {{"id", id}, {"auxData", {{"frameId", frame}, {"isDefault", true}}}}}},
                session});
  // The isolated world is told apart by its name, browser::kPageWorld, and by isDefault being
  // false. Both events carry the same frame id and session, so the registry can file both contexts
  // under one frame.
  frames.Apply({"Runtime.executionContextCreated",
                {{"context", {{"id", id + 100}, {"name", browser::kPageWorld},
                              {"auxData", {{"frameId", frame}, {"isDefault", false}, {"type", "isolated"}}}}}},
                session});
}

// A page whose frame "main" has a script context and whose DevTools calls are counted;
// every call fails as a lost context would.
class CountingPage : public browser::PageChannel {
 public:
  // Sets up two of the three kinds of frame the cases name: "main" has its contexts, "dead" is
  // attached below it but never gets one. The third, "nowhere", is not announced at all. "main"
  // comes first because "dead" names it as its parent.
  CountingPage() {
    frames_.Apply({"Page.frameNavigated", {{"frame", {{"id", "main"}, {"url", "http://h/"}}}}, "s1"});
    AddContexts(frames_, "main", 7, "s1");
    frames_.Apply({"Page.frameAttached", {{"frameId", "dead"}, {"parentFrameId", "main"}}, "s1"});
  }
  const browser::FrameRegistry& frames() const override { return frames_; }
  // Records the method before throwing, so a test can tell a command that reached the page and
  // failed from one that was refused earlier. The error itself has to come back from Run as a
  // reply, not as an exception.
  json Call(std::string_view method, json, std::string_view) override {
    methods.emplace_back(method);
    throw browser::CdpError(browser::CdpError::Kind::Reply, "Cannot find context with specified id");
  }
  // Read after Run: empty means that the command was answered without touching the page.
  std::vector<std::string> methods;

 private:
  browser::FrameRegistry frames_;
};

// One command with its whole expected reply text. `pageCalled` says whether the page was called at
// all, not how often.
struct Case {
  int code;
  std::string argument;
  std::string frame;
  std::string reply;
  bool pageCalled;
};

// The order of the checks shows in which error wins when an argument and a frame are both bad.
// Code -1 with "x" in "nowhere" must answer with the stoi message, not "v8c", so the number is
// read first; code 31 in mode "1" with the broken pattern "(" answers a bare -1, so the mode is
// checked before the pattern.
TEST(pagecmd_Dispatch, CodesErrorOrderAndReplies) {
  // For cases that expect `false`, a page call would be a failure even if the reply text were
  // right: CountingPage makes each call fail, so "v8c" alone would not show whether the frame
  // check or a lost context produced it.
  const Case cases[] = {
      // Refused codes, whatever the frame.
      {0, "", "main", R"({"r":{"err":-1,"msg":"UCMD"}})", false},
      {7, "", "main", R"({"r":{"err":-1,"msg":"UCMD"}})", false},
      {10, "", "nowhere", R"({"r":{"err":-1,"msg":"UCMD"}})", false},
      {12, "", "main", R"({"r":{"err":-1,"msg":"UCMD"}})", false},
      {32, "", "main", R"({"r":{"err":-1,"msg":"UCMD"}})", false},
      {-4, "", "main", R"({"r":{"err":-1,"msg":"UCMD"}})", false},
      {19, "anything", "nowhere", R"({"r":{"err":0}})", false},
      // Integer fields are read before the frame is entered.
      {-1, "x", "nowhere", R"({"r":{"err":-1,"msg":"invalid stoi argument"}})", false},
      {-1, "99999999999", "main", R"({"r":{"err":-1,"msg":"stoi argument out of range"}})", false},
      {23, Fields({"x", ""}, '\x03'), "main", R"({"r":{"err":-1,"msg":"invalid stoi argument"}})", false},
      {21, Fields({"a", "", "0", "0", "5", "y"}), "main", R"({"r":{"err":-1,"msg":"invalid stoi argument"}})", false},
      {3, Fields({"user", "v", "", "", "", "", "z"}), "main", R"({"r":{"err":-1,"msg":"invalid stoi argument"}})",
       false},
      {-2, Fields({"1", "x"}), "main", R"({"r":{"err":-1,"msg":"invalid stoi argument"}})", false},
      // The frame: unknown or without a context gives "v8c", with no page call.
      {-1, "0", "nowhere", R"({"r":{"err":-1,"msg":"v8c"}})", false},
      {-1, "5", "dead", R"({"r":{"err":-1,"msg":"v8c"}})", false},
      {24, "Total", "dead", R"({"r":{"err":-1,"msg":"v8c"}})", false},
      // SelectFrame starts at the main frame: an empty path needs no page at all.
      {1, "", "nowhere", R"({"r":{"err":0},"d":"main"})", false},
      {1, Fields({"", "content"}), "nowhere", R"({"r":{"err":0},"d":"main"})", false},
      // ... and a frame it cannot enter is no match, not "v8c".
      {1, "content", "nowhere", R"({"r":{"err":-1}})", true},
      // Typed input without a control answers at once.
      {3, Fields({"*", "secret"}) + "\x03#sendkeys", "main", R"({"r":{"err":-13,"msg":"{}"}})", false},
      {3, Fields({"*", "secret"}) + "\x03#sendinput", "main", R"({"r":{"err":-13,"msg":"{}"}})", false},
      // SelectElement: the mode first, then the patterns, then the frame.
      {31, Fields({"1", "0"}, '\x03') + Fields({"div", "("}), "nowhere", R"({"r":{"err":-1}})", false},
      {31, Fields({"0", "0"}, '\x03') + Fields({"div", "("}), "nowhere",
       R"({"r":{"err":-1,"msg":"Error in regular expression \"(\": missing closing parenthesis at offset 1"}})", false},
      // SelectOption and ClickLink compile before they enter the frame.
      {9, Fields({"acct", "("}), "nowhere", R"({"r":{"err":-1,"msg":"Error in regular expression \"(\": missing closing parenthesis at offset 1"}})", false},
      {6, Fields({"", "[a"}), "nowhere", R"({"r":{"err":-1,"msg":"Error in regular expression \"[a\": missing terminating ] for character class at offset 2"}})", false},
      // A context lost during the command is "v8c".
      {-1, "1", "main", R"({"r":{"err":-1,"msg":"v8c"}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code) + " argument \"" + c.argument + "\"");
    // A new command object and a new page for each case, so neither a selection nor a recorded
    // call carries over from the case before.
    renderer::ZemboBrowserCefRenderer commands("");
    CountingPage page;
    // Run must return the reply even when the page throws: in the last case the CdpError from Call
    // becomes "v8c".
    EXPECT_EQ(commands.Run(c.code, c.argument, c.frame, page), c.reply);
    EXPECT_EQ(!page.methods.empty(), c.pageCalled);
  }
}

// Code 19 raises the generation by one and ignores its argument, so two runs take it from 0 to 2.
// The number is part of the names of the marks left on the document, such as "___ZB2form", so a
// new generation does not meet the marks of an earlier one.
TEST(pagecmd_Dispatch, ResetSelectionCountsGenerations) {
  renderer::ZemboBrowserCefRenderer commands("");
  CountingPage page;
  EXPECT_EQ(commands.markGeneration(), 0);
  commands.Run(19, "", "main", page);
  commands.Run(19, "x", "main", page);
  EXPECT_EQ(commands.markGeneration(), 2);
  // The reset happens in the command object alone. That is why code 19 also succeeds for a frame
  // that does not exist.
  EXPECT_TRUE(page.methods.empty());
}

// These methods are called directly because no command code leads to them. The first two answer
// -10 with no message, whereas NotAvailable throws.
TEST(pagecmd_Dispatch, OperationsNoCodeReaches) {
  renderer::ZemboBrowserCefRenderer commands("");
  EXPECT_EQ(commands.ReadSelectOptions(""), (BrowserResult{-10, ""}));
  EXPECT_EQ(commands.WaitLoaded(5), (BrowserResult{-10, ""}));
  EXPECT_THROW(commands.NotAvailable(), std::logic_error);
  CountingPage page;
  // After the exception the same object must still take commands. The answer is "v8c" because
  // CountingPage fails the call.
  EXPECT_EQ(commands.Run(-1, "0", "main", page), R"({"r":{"err":-1,"msg":"v8c"}})");
}

// The reply is an "r" object with "err", a "msg" when there is a message, and a "d" when there is
// data.
TEST(pagecmd_Reply, Texts) {
  using renderer::ReplyText;
  // No data means no "d" member at all. The two cases with an empty array and an empty text show
  // that what counts is whether a value was given, not whether it is empty.
  EXPECT_EQ(ReplyText({0, ""}, std::nullopt), R"({"r":{"err":0}})");
  EXPECT_EQ(ReplyText({-1, "UCMD"}, std::nullopt), R"({"r":{"err":-1,"msg":"UCMD"}})");
  EXPECT_EQ(ReplyText({0, ""}, json::array()), R"({"r":{"err":0},"d":[]})");
  EXPECT_EQ(ReplyText({0, ""}, json("")), R"({"r":{"err":0},"d":""})");
  // A message that happens to be JSON stays a text: its quotes are escaped and it is not nested as
  // an object. Callers have to parse it a second time.
  EXPECT_EQ(ReplyText({-13, R"({"x":1,"y":2})"}, std::nullopt), R"({"r":{"err":-13,"msg":"{\"x\":1,\"y\":2}"}})");
  // Text that is not UTF-8 still makes valid JSON.
  EXPECT_EQ(ReplyText({0, ""}, json("a\xFF")), "{\"r\":{\"err\":0},\"d\":\"a\xEF\xBF\xBD\"}");
}

// The input is a DevTools remote object: a "type" with a "value", or "unserializableValue" for
// numbers that JSON cannot hold, such as NaN and -0.
TEST(pagecmd_Reply, ScriptValuesAndLineEnds) {
  using renderer::ScriptValueText;
  // A whole number is written without decimals while it fits a signed or an unsigned 32-bit
  // integer, otherwise with six decimals: 4294967295 stays as it is, 4294967296 becomes
  // "4294967296.000000", and so does -2147483649 on the negative side. True is "1" and false is
  // empty; objects, null, undefined and bigint give an empty text as well.
  const std::pair<json, std::string> cases[] = {
      {{{"type", "number"}, {"value", 2}}, "2"},
      {{{"type", "number"}, {"value", -7}}, "-7"},
      {{{"type", "number"}, {"value", 0.5}}, "0.500000"},
      {{{"type", "number"}, {"value", 2147483648.0}}, "2147483648"},
      {{{"type", "number"}, {"value", 4294967295.0}}, "4294967295"},
      {{{"type", "number"}, {"value", 4294967296.0}}, "4294967296.000000"},
      {{{"type", "number"}, {"value", -2147483649.0}}, "-2147483649.000000"},
      {{{"type", "number"}, {"unserializableValue", "-0"}}, "-0.000000"},
      {{{"type", "number"}, {"unserializableValue", "Infinity"}}, "inf"},
      {{{"type", "number"}, {"unserializableValue", "-Infinity"}}, "-inf"},
      {{{"type", "number"}, {"unserializableValue", "NaN"}}, "nan"},
      {{{"type", "boolean"}, {"value", true}}, "1"},
      {{{"type", "boolean"}, {"value", false}}, ""},
      {{{"type", "string"}, {"value", "a\nb"}}, "a\nb"},
      {{{"type", "object"}, {"objectId", "1"}}, ""},
      {{{"type", "object"}, {"subtype", "null"}, {"value", nullptr}}, ""},
      {{{"type", "undefined"}}, ""},
      {{{"type", "bigint"}, {"unserializableValue", "10n"}}, ""},
  };
  for (const auto& [remote, text] : cases) EXPECT_EQ(ScriptValueText(remote), text) << remote.dump();
  // Each LF gets a CR in front without a look at what precedes it, so an existing CR LF turns into
  // CR CR LF. Converting a text twice therefore changes it again.
  EXPECT_EQ(renderer::LfToCrLf("a\nb\r\nc"), "a\r\nb\r\r\nc");
  // The literal is split after \xA0 because a hex escape takes in all hex digits that follow, and
  // would swallow the "000". The "ä" shows that other two-byte characters are left alone.
  EXPECT_EQ(renderer::NbspToSpace("2\xC2\xA0" "000 \xC3\xA4"), "2 000 \xC3\xA4");
}

// Pins down how the three kinds differ on the same kind of subject, so a change of options for one
// kind shows up here.
TEST(pagecmd_Patterns, OptionSets) {
  struct P {
    std::string pattern;
    PatternKind kind;
    std::string subject;
    bool match;
  };
  // Loose ignores case, lets ^ match after a line end and lets a dot match a line end. Matcher
  // does the last two but minds case. Strict does none of the three: on "a\nb" neither "a.b" nor
  // "^b" matches.
  const P cases[] = {
      {"id=.?inner", PatternKind::Loose, "<iframe ID=\"INNER\">", true},
      {"^b", PatternKind::Loose, "a\nb", true},
      {"a.b", PatternKind::Loose, "a\nb", true},
      {"Abc", PatternKind::Matcher, "abc", false},
      {"^b$", PatternKind::Matcher, "a\nb\nc", true},
      {"a.b", PatternKind::Matcher, "a\nb", true},
      {"a.b", PatternKind::Strict, "a\nb", false},
      {"^b", PatternKind::Strict, "a\nb", false},
      {"Login", PatternKind::Strict, "login", false},
      {"(*UTF)^b", PatternKind::Strict, "a\nb", false},
      {"", PatternKind::Strict, "", true},
      {"\\w", PatternKind::Matcher, "\xC3\xA4", false},  // no Unicode properties
      {"\xC3\x84", PatternKind::Loose, "\xC3\xA4", true},  // caseless folds non-ASCII letters
  };
  for (const auto& c : cases) {
    PagePattern re(c.pattern, c.kind);
    // Matches looks for the pattern anywhere in the subject, as the first case shows: "id=.?inner"
    // fits in the middle of the iframe tag. A pattern that must cover a whole line needs its own
    // anchors.
    EXPECT_EQ(re.Matches(c.subject), c.match) << c.pattern << " on " << c.subject;
  }
  // The error text must not depend on the kind, since it reaches callers word for word in replies.
  // Offset 2 is the end of "(a", where the closing parenthesis was looked for.
  for (auto kind : {PatternKind::Loose, PatternKind::Strict, PatternKind::Matcher}) {
    try {
      // Compiling happens in the constructor, so a bad pattern throws here and not at the first
      // search. This is what lets commands refuse a pattern before they enter the frame.
      PagePattern bad("(a", kind);
      ADD_FAILURE() << "compiled";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Error in regular expression \"(a\": missing closing parenthesis at offset 2");
    }
  }
}

// Entry 0 is the whole match and entry 1 the first group; here they are "id=42" and "42".
TEST(pagecmd_Patterns, ExpansionAndUnsetGroups) {
  PagePattern re("id=(\\d+)", PatternKind::Matcher);
  auto m = re.Search("page?id=42");
  ASSERT_TRUE(m);
  // The last argument is the character that stands for entry 0, and later entries take the
  // characters after it. From '0' they are \0 and \1.
  EXPECT_EQ(renderer::ExpandCaptures("sub?id=\\1 [\\0]", *m, U'0'), "sub?id=42 [id=42]");
  // Counting from 'a', \a and \b are the two entries. \c would be a third, which this match does
  // not have, so it stays in the text as written.
  EXPECT_EQ(renderer::ExpandCaptures("\\a|\\b|\\c", *m, U'a'), "id=42|42|\\c");
  // Text put in by entry 0 is searched again for entry 1.
  PagePattern refs("\\\\1(.)", PatternKind::Matcher);
  // The subject is a backslash, "1" and "Z", so entry 0 is "\1Z" and entry 1 is "Z". The template
  // "\0" first becomes "\1Z", then the "\1" that came in with it is replaced too, giving "ZZ".
  auto mr = refs.Search("\\1Z");
  ASSERT_TRUE(mr);
  EXPECT_EQ(renderer::ExpandCaptures("\\0", *mr, U'0'), "ZZ");
  PagePattern two("(\\d)", PatternKind::Matcher);
  auto md = two.Search("7");
  // With one group there is no entry 10: "\10" is read as entry 1 followed by a plain "0", hence
  // "70".
  EXPECT_EQ(renderer::ExpandDecimal("\\10|\\0", *md), "70|7");

  // A group left out below one that took part cannot be read.
  PagePattern optional("(a)?(b)", PatternKind::Matcher);
  auto mo = optional.Search("b");
  ASSERT_TRUE(mo);
  // The count goes up to the highest group that took part, here group 2, plus one for the whole
  // match. Group 1 is counted although it is unset.
  EXPECT_EQ(mo->count, 3);
  try {
    // An empty template is enough to throw: the entries are read before the template asks for any
    // of them. Patterns with an optional group ahead of a required one therefore fail whenever
    // that group is left out.
    renderer::ExpandDecimal("", *mo);
    ADD_FAILURE() << "expanded";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "invalid string position");
  }
  // A group left out at the end is no entry at all.
  PagePattern trailing("(b)(a)?", PatternKind::Matcher);
  auto mt = trailing.Search("b");
  // With the optional group last, the count stops before it. There is then no entry 2 to read,
  // nothing throws, and "\2" stays in the result.
  EXPECT_EQ(renderer::ExpandDecimal("\\1\\2", *mt), "b\\2");
}

// An empty match must move the search on, or it would find the same place forever.
TEST(pagecmd_Patterns, EveryMatchAdvancesPastEmptyOnes) {
  PagePattern re("x*", PatternKind::Matcher);
  std::vector<std::size_t> starts;
  // The subject is three bytes, a two-byte "ä" and "b", and x* matches emptily all along it. The
  // search moves by whole characters, so it never starts at byte 1 inside the "ä", and it still
  // tries the end: 0, 2, 3.
  re.ForEachMatch("\xC3\xA4" "b", [&](const renderer::PatternMatch& m) { starts.push_back(m.start); });
  EXPECT_EQ(starts, (std::vector<std::size_t>{0, 2, 3}));
  PagePattern cells("<td>(\\d+)</td>", PatternKind::Matcher);
  std::vector<std::string> found;
  // The middle cell does not fit and is passed over without ending the walk. Entries()[1] is the
  // first group, the digits without their tags.
  cells.ForEachMatch("<td>11</td><td>x</td><td>22</td>",
                     [&](const renderer::PatternMatch& m) { found.push_back(m.Entries()[1]); });
  EXPECT_EQ(found, (std::vector<std::string>{"11", "22"}));
}

// The page commands' patterns run under the program patterns' limits: backtracking that
// grows faster than the page is stopped in words, a search over every match of a long
// page (one budget for them all) and a lazy group over it are not.
TEST(pagecmd_Patterns, BoundedAsProgramPatternsAre) {
  // Four lazy groups in a row can split the text in a number of ways that grows far faster than
  // its length, and each split is tried before the search gives up.
  PagePattern slow("(.+?)(.+?)(.+?)(.+?)XY", PatternKind::Matcher);
  try {
    // The text has no X, so no split can succeed and the search would run through them all. The
    // limit has to end it with PatternStopped, which is not the same as finding no match.
    slow.Search(std::string(2000, 'a') + "Y");
    ADD_FAILURE() << "not stopped";
  } catch (const PatternStopped& e) {
    // The step count is left open, so the limit can be tuned without touching the test. The 2001
    // bytes are the 2000 letters and the "Y".
    EXPECT_THAT(e.what(), ::testing::MatchesRegex("pattern stopped after [0-9]+ steps on a text of 2001 bytes"));
  }
  // Each cell holds the page's length so far, so its content is all digits and matches \d+. At up
  // to 16 bytes a cell, 3 MiB (3145728 bytes) comes to a little over 200,000 cells, which is where
  // the bound below comes from.
  std::string page;
  while (page.size() < (3u << 20)) page += "<td>" + std::to_string(page.size()) + "</td>";
  PagePattern cells("<td>(\\d+)</td>", PatternKind::Matcher);
  std::size_t found = 0;
  // All these matches draw on one budget, so the limit has to leave room for a long run of cheap
  // matches and not just for a single one.
  cells.ForEachMatch(page, [&](const renderer::PatternMatch&) { ++found; });
  EXPECT_GT(found, 200'000u);
  PagePattern lazy("(.*?)Total: ([\\d.]+)", PatternKind::Loose);
  // The first group has to grow over the whole 3 MiB, one character at a time, before "Total: "
  // fits. That cost grows with the page's length, not faster, and must stay within the limit.
  const auto total = lazy.Search(page + "Total: 1234.56");
  ASSERT_TRUE(total);
  EXPECT_EQ(total->Entries()[2], "1234.56");
}

// Covers the decoding with the second argument set to true; the other setting is not tested here.
TEST(pagecmd_Uri, ListValueDecoding) {
  using renderer::UriDecode;
  EXPECT_EQ(UriDecode("a%20b", true), "a b");
  EXPECT_EQ(UriDecode("a+b", true), "a+b");
  // A plus sign turns into a space only after a question mark: the "+" of "a+b" stays, the one in
  // "q?w+e" does not.
  EXPECT_EQ(UriDecode("q?w+e", true), "q?w e");
  // %FF decodes to a single byte that is not valid UTF-8. UriDecode hands it on as it is, and
  // SanitizeUtf8 puts the "?" in its place.
  EXPECT_EQ(SanitizeUtf8(UriDecode("%FF", true)), "?");
  EXPECT_EQ(UriDecode("caf%c3%a9", true), "caf\xC3\xA9");
  // An escape that is cut short or has a non-hex digit throws instead of being copied through, so
  // callers must be ready for the exception.
  EXPECT_THROW(UriDecode("%4", true), std::runtime_error);
  EXPECT_THROW(UriDecode("%G0", true), std::runtime_error);
}

// A page of two frames whose page functions all answer the same markup; the child
// frame has no script context unless asked.
class SnapshotPage : public browser::PageChannel {
 public:
  // The frames sit in different sessions, s1 and s2, as frames in separate processes do. Without
  // `childContext` the child is still known to the registry, but no script can run in it.
  explicit SnapshotPage(bool childContext) {
    frames_.Apply({"Page.frameNavigated", {{"frame", {{"id", "main"}, {"url", "http://h/p#top"}}}}, "s1"});
    frames_.Apply({"Page.frameNavigated",
                   {{"frame", {{"id", "child"}, {"parentId", "main"}, {"url", "http://other/f?pw=s%20cret&sig=Key12345abc"}}}},
                   "s2"});
    AddContexts(frames_, "main", 7, "s1");
    if (childContext) {
      AddContexts(frames_, "child", 3, "s2");
    }
  }
  const browser::FrameRegistry& frames() const override { return frames_; }
  // Logs the method with its session, so a test can check both the order of the calls and where
  // each was sent. A snapshot needs just Runtime.callFunctionOn; anything else ends the test with
  // a logic_error.
  json Call(std::string_view method, json, std::string_view session) override {
    calls.push_back(std::string(method) + "@" + std::string(session));
    if (method != "Runtime.callFunctionOn") throw std::logic_error("unexpected " + std::string(method));
    // Both frames return both secret values, and the session name tells the parts apart. The main
    // frame's part thus holds a value that is found only in the child's address.
    return {{"result", {{"type", "string"}, {"value", "<html>s cret in " + std::string(session) + " Key12345abc</html>"}}}};
  }
  std::vector<std::string> calls;

 private:
  browser::FrameRegistry frames_;
};

TEST(pagecmd_Snapshot, OnePartPerFrameOrNoneAtAll) {
  // Only "s cret" is given as a secret. "Key12345abc" is not, so its masking must come from the
  // `sig` parameter in the child frame's address.
  renderer::ZemboBrowserCefRenderer commands("", {"s cret"});
  SnapshotPage page(true);
  // The frame argument names no frame and the snapshot still works, since it takes in all frames
  // of the page.
  const json r = json::parse(commands.Run(-3, "", "anything", page));
  ASSERT_EQ(r["r"], json({{"err", 0}}));
  const std::string doc = r["d"].get<std::string>();
  EXPECT_THAT(doc, ::testing::HasSubstr("Content-Location: http://h/p#top\r\n"));
  // In the address `pw` holds the given secret in its percent-encoded form and `sig` the value
  // found there. The parameter names stay readable. The main frame's address above keeps its
  // fragment.
  EXPECT_THAT(doc, ::testing::HasSubstr("Content-Location: http://other/f?pw=***&sig=***\r\n"));
  EXPECT_LT(doc.find("*** in s1"), doc.find("*** in s2")) << "the main frame first";
  EXPECT_EQ(doc.find("Key12345abc"), std::string::npos) << "a frame's secret address value, in every part: " << doc;
  // One call per frame, in frame order, sent to the session that the frame belongs to.
  EXPECT_EQ(page.calls, (std::vector<std::string>{"Runtime.callFunctionOn@s1", "Runtime.callFunctionOn@s2"}));

  SnapshotPage noContext(false);
  EXPECT_EQ(commands.Run(-3, "", "main", noContext), R"({"r":{"err":-1,"msg":"v8c"}})")
      << "a frame without a script context fails the whole snapshot";
}

// One secret can stand in a page in several spellings. The first secret appears with its quote and
// ampersand as entities, with the ampersand and angle brackets as entities, percent-encoded, and
// raw; the second with its space as "+" and as "%20".
TEST(pagecmd_Snapshot, SecretsMaskedInEveryForm) {
  const std::vector<std::string> secrets = {"p\"&q<1>", "a b"};
  const std::string page =
      "<input value=\"p&quot;&amp;q<1>\"><p>p\"&amp;q&lt;1&gt;</p>"
      "<a href=\"/x?pw=p%22%26q%3C1%3E&u=a+b&v=a%20b\">raw p\"&q<1></a>";
  // Each spelling is replaced as a whole by "***" while the markup around it stays intact, so the
  // masked page can still be read as HTML.
  EXPECT_EQ(SecretMask(secrets).Apply(page),
            "<input value=\"***\"><p>***</p><a href=\"/x?pw=***&u=***&v=***\">raw ***</a>");
  // A mask without secrets returns the text unchanged.
  EXPECT_EQ(SecretMask().Apply("nothing here"), "nothing here");
}

// Frame "main" with a script context; each page function answers replies[name] (by
// value, or as a remote object when that is asked and the reply is no primitive);
// functions without a reply answer null, or a remote object.
class ScriptedPage : public browser::PageChannel {
 public:
  // Takes its own copy of the replies, so a test can change them between two commands on the same
  // page.
  explicit ScriptedPage(std::map<std::string, json> r) : replies(std::move(r)) {
    frames_.Apply({"Page.frameNavigated", {{"frame", {{"id", "main"}, {"url", "http://h/"}}}}, "s1"});
    AddContexts(frames_, "main", 7, "s1");
  }
  const browser::FrameRegistry& frames() const override { return frames_; }
  json Call(std::string_view method, json params, std::string_view) override {
    // Other DevTools calls, which commands make along the way, get an empty object, so a case has
    // to script just the page functions it is about.
    if (method != "Runtime.callFunctionOn") return json::object();
    const std::string text = params["functionDeclaration"];
    // The function's name is cut out of the declaration text: it stands between the last
    // ".apply(this" and the "return " before it. "return zbGetTable.apply(this" gives
    // "zbGetTable"; the 7 below is the length of "return ". If the commands word this call
    // differently, no reply is found for any name.
    const auto end = text.rfind(".apply(this");
    const auto start = text.rfind("return ", end) + 7;
    const std::string name = text.substr(start, end - start);
    const auto it = replies.find(name);
    const json reply = it == replies.end() ? json() : it->second;
    // When the command wants a handle, an object, a list or an unscripted function gets one. A
    // scripted text or number is sent as a value even then, which is how the cases "the walk is no
    // object" and "the list is no object" deliver a wrong reply.
    if (!params["returnByValue"].get<bool>() && (it == replies.end() || reply.is_object() || reply.is_array())) {
      return {{"result", {{"type", "object"}, {"objectId", "obj-" + name}, {"className", "Object"}}}};
    }
    return {{"result", {{"type", reply.is_string() ? "string" : "object"}, {"value", reply}}}};
  }
  // Keyed by page function name. Public because a test replaces an entry between two commands.
  std::map<std::string, json> replies;

 private:
  browser::FrameRegistry frames_;
};

// The answer to a reply of the wrong shape. It has its own message so that it is not mistaken for
// a command that found nothing.
const char* const kBad = R"({"r":{"err":-1,"msg":"bad page reply"}})";
// A bare failure without a message: a sound reply that there is no such table (null), and whatever
// FindText and MoveTextCursor do not recognize.
const char* const kFail = R"({"r":{"err":-1}})";

// A cell of an element table is a list of two texts; the second is left empty here.
json Cell(const std::string& text) { return json::array({text, ""}); }

// A page table's reply: its cells with the block of positions each covers.
json SpanCell(int row, int column, int rows, int columns, const std::string& text) {
  // Row and column count from 0, followed by how many rows and columns the cell covers:
  // SpanCell(0, 1, 1, 2, "a") lies in row 0 over columns 1 and 2.
  return json::array({row, column, rows, columns, text, ""});
}
// The size is stated apart from the cells and is not checked against them, so a case can build a
// table whose cells do not fit it.
json SpanReply(int rows, int columns, std::vector<json> cells) {
  return {{"rows", rows}, {"columns", columns}, {"cells", json(std::move(cells))}};
}

// `replies` maps page function names to what they answer, and `what` names the case in a failure.
// The whole reply text is compared, so a wrong code and a wrong message both show.
struct ReplyCase {
  const char* what;
  int code;
  std::string argument;
  std::map<std::string, json> replies;
  std::string expected;
};

// GetTable from the page, plain cells; SelectElement "div" with `columns` (0: count).
const std::string kTable = Fields({"0", "0", "0", "0", "0", "0", "0", "0"});
// Mode "0", then the columns, then the pattern "div" with an empty second field: Element("2") is
// "0\x042\x03div\x04".
std::string Element(const std::string& columns) { return Fields({"0", columns}) + "\x03" + Fields({"div", ""}); }

// What a page function answers is checked before it is used, including its codes and messages.
// FillForm's -1 with "*mo" is passed on, but the same code with "page text" becomes "bad page
// reply", so a page cannot put words of its own into a reply.
TEST(pagecmd_Replies, EveryCommandRefusesBadShapes) {
  // Three cells, one more than the two columns asked for in the "longer than its columns" case.
  const json row3 = json::array({Cell("a"), Cell("b"), Cell("c")});
  // Holds one link, as a pair of its markup and its address.
  const json twoLinks = json::array({json::array({"<b>x</b>", "http://h/x"})});
  // The size cases sit just past the limits: 201 columns give "mtc" and 50001 rows give "mtr". The
  // merged cell stays within both, but its 2000 bytes count for each of its 5000 x 10 positions,
  // which makes 100 million bytes and gives "mtb". For an element table, 2147483647 columns still
  // fit an int and are refused as too large, while 1e12 does not fit and is a bad reply.
  const ReplyCase cases[] = {
      // GetTable (-2)
      {"table: a number", -2, kTable, {{"zbGetTable", 5}}, kBad},
      {"table: a text other than the refusals", -2, kTable, {{"zbGetTable", "v8c"}}, kBad},
      {"table: none left", -2, kTable, {{"zbGetTable", nullptr}}, kFail},
      {"table: 201 columns refused", -2, kTable, {{"zbGetTable", "mtc"}}, R"({"r":{"err":-1,"msg":"mtc"}})"},
      {"table: a cell of one text", -2, kTable, {{"zbGetTable", SpanReply(1, 1, {json::array({0, 0, 1, 1, "a"})})}},
       kBad},
      {"table: a cell of numbers", -2, kTable, {{"zbGetTable", SpanReply(1, 1, {json::array({0, 0, 1, 1, 1, 2})})}},
       kBad},
      {"table: rows as text", -2, kTable, {{"zbGetTable", {{"rows", "1"}, {"columns", 1}, {"cells", json::array()}}}},
       kBad},
      {"table: a cell outside the table", -2, kTable, {{"zbGetTable", SpanReply(1, 1, {SpanCell(0, 1, 1, 1, "a")})}},
       kBad},
      {"table: a span past the last row", -2, kTable, {{"zbGetTable", SpanReply(2, 1, {SpanCell(1, 0, 2, 1, "a")})}},
       kBad},
      {"table: cells with their spans, LF as CR LF", -2, kTable,
       {{"zbGetTable", SpanReply(2, 3, {SpanCell(0, 0, 2, 1, "m\n"), SpanCell(0, 1, 1, 2, "a"), SpanCell(1, 2, 1, 1, "b")})}},
       R"({"r":{"err":0},"d":{"cells":[[0,0,2,1,"m\r\n",""],[0,1,1,2,"a",""],[1,2,1,1,"b",""]],"columns":3,"rows":2}})"},
      {"table: more columns than a page table has", -2, kTable, {{"zbGetTable", SpanReply(1, 201, {})}},
       R"({"r":{"err":-1,"msg":"mtc"}})"},
      {"table: too many rows", -2, kTable, {{"zbGetTable", SpanReply(50001, 1, {})}}, R"({"r":{"err":-1,"msg":"mtr"}})"},
      {"table: a merged cell too large for the positions it covers", -2, kTable,
       {{"zbGetTable", SpanReply(5000, 10, {SpanCell(0, 0, 5000, 10, std::string(2000, 'x'))})}},
       R"({"r":{"err":-1,"msg":"mtb"}})"},
      // SelectElement (31): the element table sized from the reply.
      {"element: a row longer than its columns", 31, Element("2"),
       {{"zbCandidateHtml", json::array({"<div>"})},
        {"zbReadElementTable", {{"columns", 2}, {"rows", json::array({row3, row3})}}}},
       R"({"r":{"err":0}})"},
      {"element: columns other than asked", 31, Element("2"),
       {{"zbCandidateHtml", json::array({"<div>"})}, {"zbReadElementTable", {{"columns", 1}, {"rows", json::array({row3})}}}},
       kBad},
      {"element: no columns member", 31, Element("0"),
       {{"zbCandidateHtml", json::array({"<div>"})}, {"zbReadElementTable", {{"rows", json::array({row3})}}}}, kBad},
      {"element: no rows member", 31, Element("0"),
       {{"zbCandidateHtml", json::array({"<div>"})}, {"zbReadElementTable", {{"columns", 3}}}}, kBad},
      {"element: columns as text", 31, Element("0"),
       {{"zbCandidateHtml", json::array({"<div>"})}, {"zbReadElementTable", {{"columns", "3"}, {"rows", json::array()}}}},
       kBad},
      {"element: columns past every limit", 31, Element("0"),
       {{"zbCandidateHtml", json::array({"<div>"})},
        {"zbReadElementTable", {{"columns", 2147483647}, {"rows", json::array({row3})}}}},
       R"({"r":{"err":-1,"msg":"mtb"}})"},
      {"element: columns past int", 31, Element("0"),
       {{"zbCandidateHtml", json::array({"<div>"})},
        {"zbReadElementTable", {{"columns", 1e12}, {"rows", json::array({row3})}}}},
       kBad},
      {"element: more candidates than asked", 31, Element("0"),
       {{"zbCandidateHtml", json(std::vector<json>(5, "<div>"))}}, kBad},
      {"element: a candidate that is no text", 31, Element("0"), {{"zbCandidateHtml", json::array({7})}}, kBad},
      {"element: the walk is no object", 31, Element("0"), {{"zbWalkPeek", "w"}}, kBad},
      // SelectForm (2): the addresses of the forms ahead.
      {"form: addresses a text", 2, "", {{"zbValue", "http://h/"}}, kBad},
      {"form: an address that is no text", 2, "", {{"zbValue", json::array({nullptr})}}, kBad},
      {"form: addresses an object", 2, "", {{"zbValue", json::object()}}, kBad},
      {"form: sound reply", 2, "go", {{"zbValue", json::array({"http://h/go"})}}, R"({"r":{"err":0}})"},
      {"form: none fits, forms seen no list", 2, "x",
       {{"zbValue", json::array({"http://h/go"})}, {"zbFormsSeen", {{"forms", 3}, {"count", 1}, {"status", 200}}}},
       kBad},
      {"form: none fits, a status that is no number", 2, "x",
       {{"zbValue", json::array()},
        {"zbFormsSeen", {{"forms", json::array()}, {"count", 0}, {"status", "404"}}}},
       kBad},
      {"form: none fits, sound", 2, "x",
       {{"zbValue", json::array({"http://h/go"})},
        {"zbFormsSeen", {{"forms", json::array({json::array({"n", "i", "http://h/go"})})}, {"count", 1}, {"status", 404}}}},
       R"({"r":{"err":-1,"msg":"page status 404; forms seen: name \"n\" id \"i\" action \"http://h/go\""}})"},
      // FillForm (3)
      {"fill: not JSON", 3, Fields({"user", "v"}), {{"zbFillForm", "{c:0"}}, kBad},
      {"fill: code as text", 3, Fields({"user", "v"}), {{"zbFillForm", R"({"c":"0"})"}}, kBad},
      {"fill: a code of its own", 3, Fields({"user", "v"}), {{"zbFillForm", R"({"c":-48})"}}, kBad},
      {"fill: a message of its own", 3, Fields({"user", "v"}), {{"zbFillForm", R"({"c":-1,"m":"page text"})"}},
       kBad},
      {"fill: no code", 3, Fields({"user", "v"}), {{"zbFillForm", "[]"}}, kBad},
      {"fill: a number", 3, Fields({"user", "v"}), {{"zbFillForm", 0}}, kBad},
      {"fill: sound refusal", 3, Fields({"user", "v"}), {{"zbFillForm", R"({"c":-1,"m":"*mo"})"}},
       R"({"r":{"err":-1,"msg":"*mo"}})"},
      {"fill: candidates no list", 3, Fields({"user", "v", "", "", "", "<input"}), {{"zbValue", "x"}}, kBad},
      // AddHiddenInput (4)
      {"hidden: text", 4, Fields({"n", "v"}), {{"zbAddHiddenInput", "0"}}, kBad},
      {"hidden: a code of its own", 4, Fields({"n", "v"}), {{"zbAddHiddenInput", 7}}, kBad},
      // SubmitForm (5)
      {"submit: a number", 5, Fields({"go", ""}), {{"zbSubmitStart", 42}}, kBad},
      {"submit: a text of its own", 5, Fields({"go", ""}), {{"zbSubmitStart", "done"}}, kBad},
      {"submit: an input of four", 5, Fields({"go", ""}),
       {{"zbValue", json::array({json::array({"submit", "go", "", ""})})}}, kBad},
      {"submit: an input of numbers", 5, Fields({"go", ""}),
       {{"zbValue", json::array({json::array({1, 2, 3, 4, 5})})}}, kBad},
      // ClickLink (6)
      {"link: a pair short", 6, Fields({"", ""}), {{"zbValue", json::array({json::array({"<b>"})})}}, kBad},
      {"link: no list", 6, Fields({"", ""}), {{"zbValue", 3}}, kBad},
      {"link: sound", 6, Fields({"/x", "x"}), {{"zbValue", twoLinks}}, R"({"r":{"err":0}})"},
      // SelectOption (9)
      {"options: a list short", 9, Fields({"s", "", ""}),
       {{"zbSelectOptions", {{"lists", json::array({json::array({"s"})})}, {"options", json::array({json::array()})}}}},
       kBad},
      {"options: a name of numbers", 9, Fields({"s", "", ""}),
       {{"zbSelectOptions", {{"lists", json::array({json::array({1, ""})})}, {"options", json::array({json::array()})}}}},
       kBad},
      {"options: fewer option lists than lists", 9, Fields({"s", "", ""}),
       {{"zbSelectOptions", {{"lists", json::array({json::array({"s", ""})})}, {"options", json::array()}}}}, kBad},
      {"options: options no list", 9, Fields({"s", "", ""}),
       {{"zbSelectOptions", {{"lists", json::array({json::array({"s", ""})})}, {"options", json::array({3})}}}}, kBad},
      {"options: one text", 9, Fields({"s", "", ""}),
       {{"zbSelectOptions", {{"lists", json::array({json::array({"s", ""})})},
                             {"options", json::array({json::array({json::array({"v"})})})}}}},
       kBad},
      {"options: numbers", 9, Fields({"s", "", ""}),
       {{"zbSelectOptions", {{"lists", json::array({json::array({"s", ""})})},
                             {"options", json::array({json::array({json::array({1, 2})})})}}}},
       kBad},
      {"options: an array", 9, Fields({"s", "", ""}), {{"zbSelectOptions", json::array()}}, kBad},
      // ClickElement (21)
      {"click: a candidate that is no text", 21, Fields({"a", "", "0", "0", "0", "0"}), {{"zbValue", json::array({1})}},
       kBad},
      // CollectLinks (23), mode 1
      {"links: an odd list", 23, Fields({"1", ""}, '\x03'), {{"zbLinks", json::array({"a"})}}, kBad},
      {"links: numbers", 23, Fields({"1", ""}, '\x03'), {{"zbLinks", json::array({1, 2})}}, kBad},
      // GetText (-1) and CollectLinks over text
      {"text: a number", -1, "1", {{"zbGetText", 5}}, kBad},
      {"text: a list", -1, "2", {{"zbGetText", json::array({"a"})}}, kBad},
      {"text: none", -1, "3", {{"zbGetText", nullptr}}, R"({"r":{"err":0},"d":""})"},
      {"links over text: an object", 23, Fields({"2", "a"}, '\x03'), {{"zbGetText", json::object()}}, kBad},
      // Snapshot (-3)
      {"snapshot: an object", -3, "", {{"zbSnapshotHtml", json::object()}}, kBad},
      // SelectFrame (1)
      {"frame: a pair", 1, "inner", {{"zbValue", json::array({json::array({"inner", "x"})})}}, kBad},
      {"frame: the list is no object", 1, "inner", {{"zbFrameElements", 0}}, kBad},
      // FindText (24) and MoveTextCursor (25): anything but their answers fails.
      {"find: a text", 24, "x", {{"zbFindText", "true"}}, kFail},
      {"cursor: an object", 25, "next", {{"zbMoveTextCursor", json::object()}}, kFail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // New for each case, so a table or form selected in one case cannot change the answer of the
    // next.
    renderer::ZemboBrowserCefRenderer commands("");
    ScriptedPage page(c.replies);
    EXPECT_EQ(commands.Run(c.code, c.argument, "main", page), c.expected);
  }
}

// Follows one element table from the page's reply into the stored table, out again through
// GetTable, and away when the next selection fails.
TEST(pagecmd_Replies, ElementTableDropsCellsPastItsColumns) {
  renderer::ZemboBrowserCefRenderer commands("");
  // Four cells against two columns: "c" and "d" are dropped. The second row has just "e" and is
  // filled up with an empty cell, so stored rows all have the same width.
  const json row = json::array({Cell("a"), Cell("b"), Cell("c"), Cell("d")});
  ScriptedPage page({{"zbCandidateHtml", json::array({"<div>"})},
                     {"zbReadElementTable", {{"columns", 2}, {"rows", json::array({row, json::array({Cell("e")})})}}}});
  ASSERT_EQ(commands.Run(31, Element("2"), "main", page), R"({"r":{"err":0}})");
  EXPECT_EQ(commands.elementTable().rows,
            (std::vector<std::vector<TableCell>>{{{"a", ""}, {"b", ""}}, {{"e", ""}, {"", ""}}}));
  // The "1" in the sixth field makes GetTable read the stored element table. The page has no reply
  // scripted for zbGetTable, so the cells can come from nowhere else. They come out as single
  // cells, each covering one row and one column.
  EXPECT_EQ(commands.Run(-2, Fields({"0", "0", "0", "0", "0", "1"}), "main", page),
            R"({"r":{"err":0},"d":{"cells":[[0,0,1,1,"a",""],[0,1,1,1,"b",""],[1,0,1,1,"e",""],[1,1,1,1,"",""]],)"
            R"("columns":2,"rows":2}})");

  // Too large a table leaves no element table behind.
  page.replies["zbReadElementTable"] = "mtr";
  // The same command object is used on purpose: it still holds the table from the first selection,
  // so the check below shows that a failed selection clears the old table instead of leaving it to
  // be read as the new one.
  EXPECT_EQ(commands.Run(31, Element("2"), "main", page), R"({"r":{"err":-1,"msg":"mtr"}})");
  EXPECT_TRUE(commands.elementTable().rows.empty());
}

}  // namespace
