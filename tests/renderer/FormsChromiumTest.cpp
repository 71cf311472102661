// Acting on pages in a real Chromium against the test site on two loopback origins:
// forms chosen by their resolved address (base href included), filling every kind of
// control, hidden inputs and a password with a double quote and "&amp;" in it, form
// submission by button, image input and the form prototype, select options, links and
// element clicks, DOM events, stale element marks, and -13 answers whose real clicks
// land in a cross-origin frame and below the fold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/renderer/PageTestSupport.h"

namespace {

using nlohmann::json;
using pgtest::Fields;
using testsite::Hit;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Tests compare whole replies, so a match with kFail also says that the failure carried no
// message; one with a text such as "evt name" would not be equal.
constexpr const char* kOk = R"({"r":{"err":0}})";
constexpr const char* kFail = R"({"r":{"err":-1}})";

// A regular expression that matches the text literally.
std::string Quote(const std::string& text) {
  // Puts a backslash before every character that is not a letter or digit: "a.b?x=1" becomes
  // "a\.b\?x\=1". The cast is needed because std::isalnum is undefined for negative char values.
  std::string out;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The data part as compact JSON text, ready to compare with a literal. A reply without data comes
// back whole behind "no data: ", so that a failed expectation shows what was answered.
std::string Data(const std::string& reply) {
  const json r = json::parse(reply);
  return r.contains("d") ? r["d"].dump() : "no data: " + reply;
}

// The failure text of a reply that failed with -1; "" for any other reply.
std::string FailureText(const std::string& reply) {
  const json r = json::parse(reply)["r"];
  return r.value("err", 0) == -1 ? r.value("msg", "") : std::string();
}

// Appends the event name or typing command behind a \x03 separator. With an empty second argument
// the separator is left out too, so the step sees no event at all.
std::string FillArgs(std::initializer_list<std::string> fields, const std::string& after = "") {
  return Fields(fields) + (after.empty() ? "" : "\x03" + after);
}

// Step 2 selects the next form whose address fits the pattern, step 4 sets or adds an input in the
// selected form, and step 19 resets the walk. The replies do not say which form was chosen, so the
// test adds an input with a new name and asks the page which form it ended up in.
TEST(pg_forms, SelectFormByResolvedAddressAndStaleMarks) {
  pgtest::PageFixture f(false);
  f.Go("/pages/forms");
  const auto markedIn = [&](const std::string& marker) {
    // Yields 'none' when no control has that name, which keeps a missing marker apart from one in
    // the wrong form.
    return f.Eval("(function () { var e = document.querySelector('[name=" + marker +
                  "]'); return e ? e.form.id : 'none'; })()");
  };
  EXPECT_EQ(f.Raw(2, "login\\.php"), kOk);
  EXPECT_EQ(f.Raw(4, Fields({"m1", "1"})), kOk);
  EXPECT_EQ(markedIn("m1"), "f2") << "the second form posts to login.php?x=1";
  EXPECT_THAT(FailureText(f.Raw(2, "login\\.php")), StartsWith("forms seen: ")) << "the walk has passed it";
  EXPECT_EQ(f.Raw(2, "login\\.php"), kOk) << "and starts again";

  f.Raw(19, "");
  EXPECT_EQ(f.Raw(4, Fields({"m2", "1"})), kFail) << "after a reset there is no current form";
  // Anchored at both ends with the site's full address, so it fits only if the relative action was
  // resolved before matching.
  const std::string exact = "^" + Quote(f.site.url("/pages/login.php?x=1")) + "$";
  EXPECT_EQ(f.Raw(2, exact), kOk) << "the action resolved against the frame's address";
  EXPECT_EQ(f.Raw(19, ""), kOk);
  EXPECT_THAT(FailureText(f.Raw(2, "LOGIN")), StartsWith("forms seen: ")) << "case-sensitive";

  // The walk: the first form, the second, none, the first again.
  f.Raw(19, "");
  // An empty pattern fits any form, so this shows the bare order of the walk. The empty string
  // stands for the failure at the end of the list, after which the walk starts over at f1.
  for (const std::string expected : {"f1", "f2", "", "f1"}) {
    const std::string reply = f.Raw(2, "");
    if (expected.empty()) {
      EXPECT_THAT(FailureText(reply), StartsWith("forms seen: "));
      continue;
    }
    EXPECT_EQ(reply, kOk);
    f.Raw(4, Fields({"walk" + expected, "1"}));
    EXPECT_EQ(markedIn("walk" + expected), expected);
  }

  // A pattern that does not compile consumes the form it was to be tried on.
  f.Raw(19, "");
  // The broken pattern was to be tried on f1 and uses it up, which is why the next selection below
  // lands on f2 and not on f1.
  EXPECT_EQ(f.Raw(2, "("), R"({"r":{"err":-1,"msg":"Error in regular expression \"(\": missing closing parenthesis at offset 1"}})");
  EXPECT_EQ(f.Raw(2, ""), kOk);
  f.Raw(4, Fields({"after-error", "1"}));
  EXPECT_EQ(markedIn("after-error"), "f2");

  // A stale mark: the selected form's list has shrunk under it.
  f.Raw(19, "");
  // Selects f2, the second form, before every form is removed. The selection then points past the
  // end of an empty list, and the next step has to fail instead of using a form that is gone.
  ASSERT_EQ(f.Raw(2, "login"), kOk);
  f.Eval("document.querySelectorAll('form').forEach(function (x) { x.remove(); })");
  EXPECT_EQ(f.Raw(4, Fields({"ghost", "1"})), kFail) << "no current form past the end of the list";
  EXPECT_EQ(FailureText(f.Raw(9, "q")), "lists seen: none");

  // The page's own script cannot change how the action is read.
  f.Go("/pages/forms");
  // Eval runs in the page's own script world, where this replacement stays; if the step could see
  // it, the address would read 'evil' and the pattern would not fit.
  f.Eval("document.getElementById('f1').getAttribute = function () { return 'evil'; }");
  EXPECT_EQ(f.Raw(2, "search\\.php$"), kOk);
  f.Raw(4, Fields({"real-action", "1"}));
  EXPECT_EQ(markedIn("real-action"), "f1");
  // Nor can a getAttribute of the form's own in the page functions' world.
  f.Raw(19, "");
  // This time the property is set in the world the page functions run in, on the form itself.
  // Calling it there would throw, so the action has to be read without going through the form's
  // own property.
  f.EvalInWorld("document.getElementById('f1').getAttribute = 'not a function'");
  EXPECT_EQ(f.Raw(2, "search\\.php$"), kOk);
  f.Raw(4, Fields({"own-getter", "1"}));
  EXPECT_EQ(markedIn("own-getter"), "f1");

  f.Go("/pages/forms-base");
  // The full address on host h shows that the base element replaces the page's own address in the
  // resolution.
  EXPECT_EQ(f.Raw(2, "^http://h/a/b\\.php$"), kOk) << "resolved against the base element's href";
  f.Go("/pages/forms-badbase");
  EXPECT_EQ(f.Raw(2, "^$"), kOk) << "under a base that does not parse the browser resolves no address";
  f.Go("/pages/blank");
  // The same pattern gave a compile error above where a form existed. Here the plain list of forms
  // shows that compilation waits until there is a form to try.
  EXPECT_EQ(FailureText(f.Raw(2, "(")), "forms seen: none") << "without forms the pattern is never compiled";
}

// A form that is not found: the failure names the document's forms by id and address
// as the step matched them, and an HTTP error page by its status.
TEST(pg_forms, AFormNotFoundNamesTheFormsSeenAndAnErrorPage) {
  pgtest::PageFixture f(false);
  f.Go("/pages/forms");
  // Forms are listed in document order with resolved addresses. The ?x=1 of the second one stays
  // readable because its value is a number.
  EXPECT_EQ(FailureText(f.Raw(2, "/auth$")),
            "forms seen: id \"f1\" action \"" + f.site.url("/pages/search.php") + "\"; id \"f2\" action \"" +
                f.site.url("/pages/login.php?x=1") + "\"")
      << "a failure line masks the values of every address it names, but numbers and dates";
  f.Go("/status?code=404");
  // The status comes before the forms, so an error page is recognisable even though it has no form
  // to list.
  EXPECT_EQ(FailureText(f.Raw(2, "/auth$")), "page status 404; forms seen: none");
  f.Go("/pages/login");
  // Only the beginning is compared, because the page has further forms after these.
  EXPECT_THAT(FailureText(f.Raw(2, "/auth$")),
              StartsWith("forms seen: id \"login\" action \"" + f.site.url("/echo") + "\"; id \"proto\""));
}

// Every form's address, as the step matches it and lists it, is the address the browser
// resolved for the form (its action property, which the page lists itself): "#",
// empty and no action with the page's fragment, a query alone, spaces, dot segments,
// an upper-case absolute address with its default port, escapes, other schemes, a
// control named "action"; under a relative base element and one that does not parse.
TEST(pg_forms, FormAddressesAreTheBrowsersActions) {
  pgtest::PageFixture f(false);
  // The three variants are a page with query and fragment, one with a relative base, and one whose
  // base has port 99999. That is above the highest port, 65535, so this base does not parse.
  for (const std::string query : {"?k=1#frag", "?base=/x/y/", "?base=http://h:99999/"}) {
    SCOPED_TRACE(query);
    f.Go("/pages/form-actions" + query);
    // The page writes the id and the browser's action of its forms into one element; the helper
    // turns that text into pairs of id and address.
    const auto listed = testsite::FormActionLines(f.Eval("document.getElementById('actions').textContent").get<std::string>());
    // Guards the loop below: with an empty or cut-off list it would pass without having checked
    // much.
    ASSERT_GT(listed.size(), 20u);
    for (const auto& [id, address] : listed) {
      SCOPED_TRACE(id + " " + address);
      // Several forms can resolve to one address, and after a reset the step takes the first that
      // fits. With "?k=1#frag" the forms "empty" and "none" share an address, so looking for that
      // of "none" has to give "empty".
      const auto first = std::find_if(listed.begin(), listed.end(), [&](const auto& l) { return l.second == address; });
      f.Raw(19, "");
      EXPECT_EQ(f.Raw(2, "^" + Quote(address) + "$"), kOk);
      EXPECT_EQ(f.Raw(4, Fields({"mark", "1"})), kOk);
      // Finds the form that holds the mark and removes the mark in the same call. If it stayed,
      // the query of a later round could find it instead of the new one.
      EXPECT_EQ(f.Eval("(function () { var m = document.querySelector('[name=mark]'), id = m.form ? m.form.id : '';"
                       " m.remove(); return id; })()"),
                first->first);
    }
  }
  // What the browser resolves, as listed: the page's cases that once differed.
  f.Go("/pages/form-actions?k=1#frag");
  const auto listed = testsite::FormActionLines(f.Eval("document.getElementById('actions').textContent").get<std::string>());
  const std::string page = f.site.url("/pages/form-actions?k=1");
  // The loop above only compares the step with the page's list. These pairs are written out here,
  // so an error common to both would still show. For example, an action of "#" keeps the bare "#",
  // while an empty or absent one takes the page's fragment.
  const std::pair<std::string, std::string> known[] = {
      {"hash", page + "#"},
      {"empty", page + "#frag"},
      {"none", page + "#frag"},
      {"c0", f.site.url("/pages/form-actions?")},
      {"c1", f.site.url("/pages/spaced.php")},
      {"c3", f.site.url("/pages/0zero.php")},
      {"c4", f.site.url("/pages/a(1)!.php")},
      {"c5", "http://example.com/a/c"},
      {"shadow", f.site.url("/pages/shadowed.php")},
  };
  for (const auto& entry : known) EXPECT_NE(std::find(listed.begin(), listed.end(), entry), listed.end()) << entry.first;
  // Same address as page: the value of k is a number, and numbers are not masked in a failure
  // text.
  const std::string masked = f.site.url("/pages/form-actions?k=1");
  EXPECT_THAT(FailureText(f.Raw(2, "/nothing$")),
              StartsWith("forms seen: id \"hash\" action \"" + masked + "#\"; id \"empty\" action \"" + masked + "#frag\""));
}

TEST(pg_forms, HiddenInputsPasswordAndSubmission) {
  pgtest::PageFixture f(false);
  // Chosen to break if it passes through markup: the quote would end an attribute value, and
  // "&amp;" would be decoded to "&".
  const std::string password = "p\"&amp;q";
  // Waits up to 10 s for a request to /echo with exactly this query and returns it, so that the
  // caller can check the body; the result is empty on a timeout.
  const auto echoed = [&](const std::string& query) -> std::optional<Hit> {
    return f.site.waitForHit([&](const Hit& h) { return h.path == "/echo" && h.query == query; }, 10s);
  };

  f.Go("/pages/login");
  // The end anchor singles out the login form; the other forms picked on this page have addresses
  // that go on with a query.
  ASSERT_EQ(f.Raw(2, "/echo$"), kOk);
  EXPECT_EQ(f.Raw(3, Fields({"user", "demo"})), kOk);
  EXPECT_EQ(f.Raw(3, Fields({"pass", password})), kOk);
  EXPECT_EQ(f.Eval("document.getElementById('pass').value"), password);
  EXPECT_EQ(f.Raw(4, Fields({"extra", password})), kOk);
  // A new input is appended as the form's last child, so name, type and value can be read from
  // there.
  EXPECT_EQ(f.Eval("(function () { var e = document.getElementById('login').lastElementChild;"
                   " return [e.name, e.type, e.value]; })()"),
            json::array({"extra", "hidden", password}))
      << "the value reaches the form exactly";
  EXPECT_EQ(f.Raw(4, Fields({"token", "t2"})), kOk);
  EXPECT_EQ(f.Eval("document.querySelectorAll('[name=token]').length"), 1) << "an existing control is set";
  EXPECT_EQ(f.Raw(4, Fields({"", "no name"})), kOk);
  EXPECT_EQ(f.Eval("document.getElementById('unnamed').value"), "no name") << "the first control without a name";
  // The first call adds the input and the second finds it and sets it, hence one control with the
  // value 2 and not two controls.
  EXPECT_EQ(f.Raw(4, Fields({"more", "1"})), kOk);
  EXPECT_EQ(f.Raw(4, Fields({"more", "2"})), kOk);
  EXPECT_EQ(f.Eval("document.querySelectorAll('[name=more]').length + ':' + document.getElementsByName('more')[0].value"),
            "1:2")
      << "the added input is a control of the form";

  // Steps up to here may have caused requests; the recorded ones are cleared before each
  // submission so that the wait can only be met by the new one.
  f.site.clearHits();
  EXPECT_EQ(f.b().SubmitForm(Fields({"^go$"})), (BrowserResult{0, ""}));
  auto hit = echoed("");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->method, "POST");
  // The body is form-encoded: the quote is %22, the ampersand %26, the semicolon %3B and a space
  // "+". The pair go=Log+in is there only because the button itself was used, since a browser
  // leaves out buttons that did not cause the submission.
  for (const std::string part : {"user=demo", "pass=p%22%26amp%3Bq", "token=t2", "extra=p%22%26amp%3Bq", "go=Log+in"}) {
    EXPECT_THAT(hit->body, HasSubstr(part));
  }
  EXPECT_EQ(f.Raw(4, Fields({"late", "1"})), kFail) << "the submission forgot the form";

  // Image inputs: the image pattern on the alt text, else on the absolute src.
  f.Go("/pages/login");
  ASSERT_EQ(f.Raw(2, "/echo$"), kOk);
  f.site.clearHits();
  // The third field is the image pattern. img1 has no alt text, so "n=1$" is tried on its src;
  // img2 further down has the alt text "Enter", which is tried instead. The browser sends the
  // click position as img1.x, which tells the two apart.
  EXPECT_EQ(f.b().SubmitForm(Fields({"img", "", "n=1$"})), (BrowserResult{0, ""}));
  hit = echoed("");
  ASSERT_TRUE(hit);
  EXPECT_THAT(hit->body, HasSubstr("img1.x="));
  f.Go("/pages/login");
  ASSERT_EQ(f.Raw(2, "/echo$"), kOk);
  f.site.clearHits();
  EXPECT_EQ(f.b().SubmitForm(Fields({"img", "", "^Enter$"})), (BrowserResult{0, ""}));
  hit = echoed("");
  ASSERT_TRUE(hit);
  EXPECT_THAT(hit->body, HasSubstr("img2.x="));

  // No match: -1, and the new action stays.
  f.Go("/pages/login");
  ASSERT_EQ(f.Raw(2, "/echo$"), kOk);
  // The part behind \x03 is the new action. It is set before the buttons are searched, so it stays
  // on the form although no button fits and nothing is sent.
  EXPECT_EQ(FailureText(f.Raw(5, Fields({"nothing", "x"}) + "\x03/echo?via=kept")),
            "buttons seen: name \"go\" value \"Log in\"; name \"img1\" src \"" + f.site.url("/pages/img?n=1") +
                "\"; name \"img2\" src \"" + f.site.url("/pages/img?n=2") + "\" alt \"Enter\"");
  EXPECT_EQ(f.Eval("document.getElementById('login').getAttribute('action')"), "/echo?via=kept");
  EXPECT_EQ(f.Raw(5, Fields({"img", "", "("})), R"({"r":{"err":-1,"msg":"Error in regular expression \"(\": missing closing parenthesis at offset 1"}})");

  // The prototype's submit, even with a control named "submit".
  f.Go("/pages/login");
  ASSERT_EQ(f.Raw(2, "via=proto"), kOk);
  f.site.clearHits();
  // Without any button pattern the form is submitted by script. A control named "submit" hides the
  // form's own method of that name, so the method has to come from the prototype.
  EXPECT_EQ(f.b().SubmitForm(""), (BrowserResult{0, ""}));
  EXPECT_TRUE(echoed("via=proto"));

  // ":" removes the action: the form goes to the page's own address.
  f.Go("/pages/login");
  ASSERT_EQ(f.Raw(2, "via=action"), kOk);
  f.site.clearHits();
  // No button pattern and ":" as the new action. The hit has to be a POST, because loading the
  // page itself already requests the same path.
  EXPECT_EQ(f.b().SubmitForm("\x03:"), (BrowserResult{0, ""}));
  EXPECT_TRUE(f.site.waitForHit([](const Hit& h) { return h.path == "/pages/login" && h.method == "POST"; }, 10s));

  // A form the parser associates with controls that are not its descendants.
  f.Go("/pages/associated");
  ASSERT_EQ(f.Raw(2, "via=assoc"), kOk);
  f.site.clearHits();
  // The name pattern is anchored and names an image input that belongs to the form only by
  // association. A search among the form's descendants would miss it.
  EXPECT_EQ(f.b().SubmitForm(Fields({"^pimg$"})), (BrowserResult{0, ""})) << "its image input is in the walk";
  hit = echoed("via=assoc");
  ASSERT_TRUE(hit);
  EXPECT_THAT(hit->body, HasSubstr("pimg.x="));
  EXPECT_THAT(hit->body, HasSubstr("a=1"));
}

// The form's submit buttons are what HTML counts as such: a <button> is one as a submit
// input is (of no type or an unknown one too), found by its name, name and value, text
// (the value of one without a value) and id (the name of one without a name), and so
// are the buttons and images joined to the form by form= from outside it. A reset
// button, a <button type=button>, an input of type button and a button joined to
// another form are none: a pattern that fits only them sends nothing and lists the
// form's submit buttons.
TEST(pg_forms, SubmitFormFindsTheFormsSubmitButtons) {
  pgtest::PageFixture f(false);
  struct Case {
    const char* what;
    std::initializer_list<std::string> patterns;
    const char* via;  // the button whose address the form went to; nullptr: none fits
  };
  // The patterns are for name or id, then value or text, then image. Each button leads to an
  // address of its own, so the query received tells which one was used, not merely that the form
  // was sent.
  const Case cases[] = {
      {"by name", {"^b1$"}, "via=b1"},
      {"by name and value", {"^b1$", "^v1$"}, "via=b1"},
      {"by its text, without a type", {"", "^Second button$"}, "via=b2"},
      {"by id", {"^b3$"}, "via=b3"},
      {"by id and text", {"^b3$", "^Third$"}, "via=b3"},
      {"of an unknown type", {"^b4$"}, "via=b4"},
      {"a submit input", {"^go$", "^Go$"}, "via=go"},
      {"joined by form= from outside", {"^b6$", "^Outside$"}, "via=b6"},
      {"an image joined by form=", {"^oimg$", "", "^Out$"}, "via=oimg"},
      {"not by its text when it has a value", {"", "^First$"}, nullptr},
      {"not a reset button", {"^r1$"}, nullptr},
      {"not a <button type=button>", {"^t1$"}, nullptr},
      {"not an input of type button", {"^t2$"}, nullptr},
      {"not one joined to another form", {"^b5$"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Loaded again for each row, because a submission leaves the page and also drops the selected
    // form.
    f.Go("/pages/buttons");
    ASSERT_EQ(f.Raw(2, "via=form"), kOk);
    f.site.clearHits();
    const BrowserResult r = f.b().SubmitForm(Fields(c.patterns));
    if (!c.via) {
      // The whole list is compared, so it also proves that r1, t1, t2 and b5 are missing from it.
      // An id is shown only for b3, which has no name.
      EXPECT_EQ(r, (BrowserResult{-1, "buttons seen: name \"b1\" value \"v1\"; name \"b2\" value \"Second button\"; "
                                      "id \"b3\" value \"Third\"; name \"b4\" value \"Fourth\"; name \"go\" value "
                                      "\"Go\"; name \"b6\" value \"Outside\"; name \"oimg\" src \"" +
                                          f.site.url("/pages/img?n=4") + "\" alt \"Out\""}));
      EXPECT_TRUE(f.site.hitsUnder("/echo").empty());
      continue;
    }
    EXPECT_EQ(r, (BrowserResult{0, ""}));
    const auto hit = f.site.waitForHit([&](const Hit& h) { return h.path == "/echo" && h.query == c.via; }, 10s);
    ASSERT_TRUE(hit);
    // The form's own field arrives too, so the button submitted this form's data and did not just
    // open an address.
    EXPECT_THAT(hit->body, HasSubstr("user=u"));
  }
}

// A disabled button (its own attribute, or a disabled fieldset's) is no button to click:
// a pattern that fits only disabled ones sends nothing and lists them, marked; one that
// also fits an enabled button clicks that one.
TEST(pg_forms, SubmitFormNeverTakesADisabledButton) {
  pgtest::PageFixture f(false);
  struct Case {
    const char* what;
    std::initializer_list<std::string> patterns;
    const char* via;  // nullptr: none fits
  };
  // "^d" fits d1, d2 and dgo. The first two come earlier in the document but are disabled, so the
  // search has to go on to dgo instead of stopping at the first fit.
  const Case cases[] = {
      {"a disabled <button>", {"^d1$"}, nullptr},
      {"a submit input in a disabled fieldset", {"^d2$"}, nullptr},
      {"the enabled one of those the pattern fits", {"^d"}, "via=dgo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f.Go("/pages/buttons");
    ASSERT_EQ(f.Raw(2, "via=df"), kOk);
    f.site.clearHits();
    const BrowserResult r = f.b().SubmitForm(Fields(c.patterns));
    if (!c.via) {
      EXPECT_EQ(r, (BrowserResult{-1, "buttons seen: name \"d1\" value \"dv\" (disabled); name \"d2\" value \"Gone\" "
                                      "(disabled); name \"dgo\" value \"Go\""}));
      EXPECT_TRUE(f.site.hitsUnder("/echo").empty());
      continue;
    }
    EXPECT_EQ(r, (BrowserResult{0, ""}));
    EXPECT_TRUE(f.site.waitForHit([&](const Hit& h) { return h.path == "/echo" && h.query == c.via; }, 10s));
  }
}

// As the calls below use them, the fields of step 3 are name, value, option text or check state,
// id, type and a markup pattern. Then come every match, deselect, add a missing option, controls
// to skip and options to skip. Fields left off at the end count as not given.
TEST(pg_forms, FillFormControlsAndEvents) {
  pgtest::PageFixture f(false);
  f.Go("/pages/controls");
  const auto value = [&](const std::string& id) {
    return f.Eval("document.getElementById('" + id + "').value").get<std::string>();
  };
  EXPECT_EQ(f.Raw(3, Fields({"user", "before any form"})), kOk) << "without a form: the document's controls";
  ASSERT_EQ(f.Raw(2, "/echo$"), kOk);
  EXPECT_EQ(f.Raw(3, Fields({"user", "demo"})), kOk);
  EXPECT_EQ(value("u1"), "demo");

  EXPECT_EQ(f.Raw(3, FillArgs({"evt", "x"}, "onchange")), kOk);
  // The last part is the event's bubbles flag. One entry in the log means that no ancestor's
  // listener saw the event.
  EXPECT_EQ(f.Eval("window.__log.join()"), "el:change:false") << "fired at the control only";
  // An event name has to start with "on". The check comes after the value is set, so a refused
  // name does not undo the change.
  EXPECT_EQ(f.Raw(3, FillArgs({"evt", "y"}, "change")), R"({"r":{"err":-1,"msg":"evt name"}})");
  EXPECT_EQ(value("evt"), "y") << "the change stays made";
  EXPECT_THAT(f.Raw(3, FillArgs({"evt", "w"}, "onx')")), StartsWith(R"({"r":{"err":-1,"msg":"evx:Uncaught SyntaxError)"));
  // Three event names were given and only the first one fired.
  EXPECT_EQ(f.Eval("window.__log.length"), 1);

  EXPECT_EQ(f.Raw(3, Fields({"single", "2"})), kOk);
  EXPECT_EQ(value("single"), "2");
  EXPECT_EQ(f.Raw(3, Fields({"single", "", "One"})), kOk);
  EXPECT_EQ(value("single"), "1");
  // No option has the value 9 and the add flag is not set, so the step fails and leaves the list
  // alone; the next call sets the flag and gets a third option.
  EXPECT_EQ(f.Raw(3, Fields({"single", "9"})), R"({"r":{"err":-1,"msg":"*mo"}})");
  EXPECT_EQ(f.Raw(3, Fields({"single", "9", "Nine", "", "", "", "0", "0", "1"})), kOk);
  EXPECT_EQ(f.Eval("(function () { var s = document.getElementById('single');"
                   " return s.value + ':' + s.options[s.selectedIndex].text + ':' + s.length; })()"),
            "9:Nine:3")
      << "an added option, selected";
  // The seventh field asks for every match and the last one skips one option. Without patterns all
  // options fit, so the first is passed over and b and c are selected.
  EXPECT_EQ(f.Raw(3, Fields({"multi", "", "", "", "", "", "1", "0", "0", "0", "1"})), kOk);
  EXPECT_EQ(f.Eval("Array.from(document.getElementById('multi').selectedOptions).map(function (o) {"
                   " return o.value; }).join()"),
            "b,c")
      << "every matching option after the skipped one";
  EXPECT_EQ(f.Raw(3, Fields({"multi", "c", "", "", "", "", "0", "1"})), kOk);
  EXPECT_EQ(f.Eval("document.getElementById('multi').options[2].selected"), false) << "deselected";

  // Two controls share the name; skipping one makes the second the target, and the first has to
  // stay empty.
  EXPECT_EQ(f.Raw(3, Fields({"dup", "second", "", "", "", "", "0", "0", "0", "1"})), kOk);
  EXPECT_EQ(value("d1") + "|" + value("d2"), "|second") << "one control skipped";
  EXPECT_EQ(f.Raw(3, Fields({"", "by id", "", "byid2"})), kOk);
  EXPECT_EQ(value("byid2"), "by id");

  // For a check box the value is a condition for finding it, while the third field gives the state
  // to set.
  EXPECT_EQ(f.Raw(3, Fields({"cb", "on", "1"})), kOk);
  EXPECT_EQ(f.Eval("document.getElementById('cb').checked"), true);
  EXPECT_EQ(f.Raw(3, Fields({"cb", "on", "0"})), kOk);
  EXPECT_EQ(f.Eval("document.getElementById('cb').checked"), false);
  EXPECT_EQ(f.Raw(3, Fields({"cb", "", "1"})), kFail) << "its value is \"on\"";
  // Radio buttons share a name, so the value decides which one is checked.
  EXPECT_EQ(f.Raw(3, Fields({"r", "b"})), kOk);
  EXPECT_EQ(f.Eval("document.querySelector('[name=r]:checked').id"), "rb");

  // A number input turns text that is not a number into an empty value. The step reads the value
  // back and reports the difference from what it was told to set.
  EXPECT_EQ(f.Raw(3, Fields({"num", "abc"})), R"({"r":{"err":-1,"msg":"v!=t"}})");
  EXPECT_EQ(value("num"), "");
  EXPECT_EQ(f.Raw(3, Fields({"short", "12345"})), kOk);
  EXPECT_EQ(value("short"), "12345") << "maxlength binds typing, not scripts";
  EXPECT_EQ(f.Raw(3, Fields({"upper", "u", "", "", "text"})), kOk) << "the type attribute, caseless";
  EXPECT_EQ(f.Raw(3, Fields({"notype", "n", "", "", "text"})), kFail) << "no type attribute";
  EXPECT_EQ(f.Raw(3, Fields({"", "m", "", "", "", "value=\"abc\""})), kOk);
  EXPECT_EQ(value("mark"), "m") << "a lower-case markup pattern on upper-case markup";
  EXPECT_EQ(f.Raw(3, Fields({"", "m", "", "", "", "("})), R"({"r":{"err":-1,"msg":"Error in regular expression \"(\": missing closing parenthesis at offset 1"}})");
  EXPECT_EQ(f.Raw(3, Fields({"ta", "line 1\nline 2"})), kOk);
  EXPECT_EQ(value("ta"), "line 1\nline 2");
  EXPECT_EQ(f.Raw(3, Fields({"nothing", "x"})), kFail);

  // Typed input: the control's position, its value untouched.
  const json typed = json::parse(f.Raw(3, FillArgs({"user", "typed"}, "#sendkeys")));
  EXPECT_EQ(typed["r"]["err"], -13);
  const json pos = json::parse(typed["r"]["msg"].get<std::string>());
  EXPECT_TRUE(pos.contains("x") && pos.contains("y")) << typed.dump();
  EXPECT_EQ(value("u1"), "demo");
  // With "*" as the name the answer holds an empty object, so there is no position to click before
  // typing.
  EXPECT_EQ(f.Raw(3, FillArgs({"*", "typed"}, "#sendinput")), R"({"r":{"err":-13,"msg":"{}"}})");
  EXPECT_EQ(f.Raw(3, FillArgs({"single", "2"}, "#sendkeys")), R"({"r":{"err":-1,"msg":"evt name"}})")
      << "a select takes no typing";
}

// The data is a flat list of three strings per option: value, text and an extra one. The fields
// are the list's name or id, a value pattern, a text pattern, and then templates for the extra
// string, the value and the text.
TEST(pg_forms, SelectOptionLists) {
  pgtest::PageFixture f(false);
  f.Go("/pages/options");
  EXPECT_EQ(Data(f.Raw(9, "acct")),
            R"(["101","Main site","","102","Blog","","NoValue","NoValue","","201","Outside",""])")
      << "an option without a value has its text as its value";
  EXPECT_EQ(Data(f.Raw(9, "two")), R"(["1","first-1","","2","second-2",""])") << "two selects of one name";
  // Makes one option's value unreadable. Eval places the getter in the page's world, where the
  // step does not meet it; EvalInWorld places it where the step reads.
  const std::string unreadable =
      "Object.defineProperty(document.querySelector('[name=two] option'), 'value',"
      " {get: function () { throw new Error('unreadable'); }})";
  f.Eval(unreadable);
  EXPECT_EQ(Data(f.Raw(9, "two")), R"(["1","first-1","","2","second-2",""])") << "out of the page's reach";
  f.EvalInWorld(unreadable);
  EXPECT_EQ(Data(f.Raw(9, "two")), R"(["[null]","first-1","","2","second-2",""])")
      << "a getter that throws reads \"[null]\"";
  // "\1" in the value template is the value pattern's group, while "\0" in the extra template is
  // the text pattern's match, empty here, which leaves the bare "x". NoValue has no digits and
  // drops out.
  EXPECT_EQ(Data(f.Raw(9, Fields({"acct", "(\\d+)", "", "x\\0", "prefix\\1"}))),
            R"(["prefix101","Main site","x","prefix102","Blog","x","prefix201","Outside","x"])");
  // Needs two words in the text, so "Main site" is the only option that fits; its first word
  // becomes the text and its second the extra string.
  EXPECT_EQ(Data(f.Raw(9, Fields({"acct", "", "(\\w+) (\\w+)", "\\2", "", "\\1"}))), R"(["101","Main","site"])");
  EXPECT_EQ(f.Raw(9, Fields({"acct", "", "(x)?(Main)"})), R"({"r":{"err":-1,"msg":"invalid string position"}})")
      << "an optional group left out, even with empty templates";
  EXPECT_EQ(Data(f.Raw(9, Fields({"acct", "(x)?(\\d+)"}))),
            R"(["101","Main site","","102","Blog","","201","Outside",""])")
      << "the value pattern's groups are read only for a value template";
  EXPECT_EQ(f.Raw(9, Fields({"acct", "(x)?(\\d+)", "", "", "\\2"})),
            R"({"r":{"err":-1,"msg":"invalid string position"}})");
  // A list with only an id is named by its id; a name comes first: "two" is the name of
  // two lists, and the id of a third that is not read.
  EXPECT_EQ(Data(f.Raw(9, Fields({"site", "", "", "", "", ""}))), R"(["s-1","Site one","","s-2","Site two",""])");
  EXPECT_EQ(Data(f.Raw(9, "period")), R"(["9","by-id-9",""])");
  // Still "[null]", because the getter set through EvalInWorld stays on the option for the rest of
  // the test.
  EXPECT_EQ(Data(f.Raw(9, "two")), R"(["[null]","first-1","","2","second-2",""])");
  // Collecting nothing, the step lists the lists it saw there.
  const std::string seen = "lists seen: name \"acct\"; name \"acct\"; name \"two\"; name \"two\"; id \"site\"; "
                           "name \"period\" id \"two\"";
  EXPECT_EQ(FailureText(f.Raw(9, "none")), seen);
  EXPECT_EQ(FailureText(f.Raw(9, Fields({"site", "x"}))), seen) << "a list, but no option that fits";
  EXPECT_EQ(f.Raw(9, Fields({"acct", "("})), R"({"r":{"err":-1,"msg":"Error in regular expression \"(\": missing closing parenthesis at offset 1"}})");
  // From here a form is selected, and the list with "Outside", which is not in it, is no longer
  // read.
  ASSERT_EQ(f.Raw(2, ""), kOk);
  EXPECT_EQ(Data(f.Raw(9, "acct")), R"(["101","Main site","","102","Blog","","NoValue","NoValue",""])")
      << "the current form limits the selects";
  EXPECT_EQ(FailureText(f.Raw(9, "site")), "lists seen: name \"acct\"") << "the form's lists";
  EXPECT_EQ(f.Eval("document.querySelector('select').selectedIndex"), 0) << "nothing was selected";
}

// Step 23 collects triples of strings. Its first argument, before \x03, is the mode: 1 reads
// links, 2 matches over the page, 3 pairs two lists and 4 reads the current element. Steps 6 and
// 21 click a link and an element.
TEST(pg_forms, LinksClicksAndEvents) {
  pgtest::PageFixture f(false);
  f.Go("/pages/links");
  const std::string c3 = "\x03";
  // The fields are a pattern for href, one for the text, and templates for the first, third and
  // second string. "\1" comes from the href match and "\a" is what the text pattern matched, here
  // the whole "Shop".
  EXPECT_EQ(Data(f.Raw(23, "1" + c3 + Fields({"id=(\\d+)", ".+", "\\1", "\\a", "sub?id=\\1"}))),
            R"(["42","sub?id=42","Shop"])");
  EXPECT_EQ(Data(f.Raw(23, "1" + c3 + Fields({"id=(\\d+)", "", "\\1", "[\\a]", "x"}))), R"(["42","x","[]"])")
      << "an empty text pattern matches the empty text at the start";
  EXPECT_EQ(Data(f.Raw(23, "1" + c3 + Fields({"^target", "", "\\0"}))), R"(["target","",""])")
      << "the href attribute as written";
  // One triple for each match; this mode fills only the first string.
  EXPECT_EQ(Data(f.Raw(23, "2" + c3 + Fields({"<td>(\\d+)</td>", "\\1"}))), R"(["11","","","22","",""])");
  const std::string listA = "<select id=\"la\">(.*?)</select>";
  const std::string item = "value=\"([^\"]*)\"";
  const std::string value = "<li>([^<]*)</li>";
  // The first and third patterns cut out the two lists, the second and fourth take group 1 of each
  // entry. Entries are then paired by position: the first item "a b" goes with the first value
  // "v1", which fills both remaining strings.
  EXPECT_EQ(Data(f.Raw(23, "3" + c3 + Fields({listA, item, "<ul id=\"lb\">(.*?)</ul>", value}))),
            R"(["a b","v1","v1","x+y","v2","v2","q?w e","v3","v3"])")
      << "decoded; \"+\" is a space only after a \"?\"";
  EXPECT_EQ(f.Raw(23, "3" + c3 + Fields({listA, item, "<ul id=\"lc\">(.*?)</ul>", value})), kFail)
      << "more values than items";
  // The item pattern matches but has no group to take the item from, which is an error and not an
  // empty item.
  EXPECT_EQ(f.Raw(23, "3" + c3 + Fields({listA, "value=\"[^\"]*\"", "<ul id=\"lb\">(.*?)</ul>", value})),
            R"({"r":{"err":-1,"msg":"invalid vector subscript"}})");
  EXPECT_EQ(f.Raw(23, "3" + c3 + Fields({"<select id=\"lbad\">(.*?)</select>", item, "(x)", "(x)"})),
            R"({"r":{"err":-1,"msg":"Bad URI syntax"}})");
  // The literals are split before the b because a \x escape takes every hexadecimal digit that
  // follows, and b is one.
  EXPECT_EQ(Data(f.Raw(23, "3" + c3 + Fields({"<select id=\"lff\">(.*?)</select>", item, "<b id=\"ab\">(.*?)</b>",
                                               "(.+)"}))),
            "[\"?\",\"\xC3\xA4" "b\",\"\xC3\xA4" "b\"]");
  EXPECT_EQ(f.Raw(23, "3" + c3 + Fields({"no such list", item, "(x)", "(x)"})), kFail);
  EXPECT_EQ(f.Raw(23, "5" + c3 + Fields({"(x)"})), kFail);
  EXPECT_EQ(f.Raw(23, "1" + c3 + Fields({"("})), R"({"r":{"err":-1,"msg":"Error in regular expression \"(\": missing closing parenthesis at offset 1"}})");

  // Mode 4 reads the current element.
  ASSERT_EQ(f.Raw(21, Fields({"b", "id=\"ab\"", "0", "0"}) + "\x03null"), kOk);
  const json empties = json::parse(f.Raw(23, "4" + c3 + Fields({"x*", "\\0"})));
  // Three strings per match and 17 + 1 = 18 matches make 54. Matching has to move on by whole code
  // points after an empty match, or it would loop forever or stop inside a character.
  EXPECT_EQ(empties["d"].size(), 3u * 18u) << "an empty match at each of the 17 code points and at the end";
  EXPECT_EQ(f.Raw(23, "4" + c3 + Fields({"(a)?(b)", "\\2"})), R"({"r":{"err":-1,"msg":"invalid string position"}})");

  // ClickLink: the "A" walk.
  EXPECT_EQ(f.Raw(6, ""), kOk) << "the first a element, without an href";
  EXPECT_EQ(f.Eval("window.__anchorClicks"), 1);
  EXPECT_EQ(f.Raw(6, Fields({"nothing"})), kFail);
  EXPECT_EQ(f.Raw(6, Fields({"", "["})), R"({"r":{"err":-1,"msg":"Error in regular expression \"[\": missing terminating ] for character class at offset 1"}})");
  // The target's text is read right after the call, so ClickLink may return only when the new page
  // is there.
  EXPECT_EQ(f.b().ClickLink(Fields({"^" + Quote(f.site.url("/pages/target?k=1")) + "$"})), (BrowserResult{0, ""}))
      << "a relative href matched in its absolute form";
  EXPECT_EQ(f.Eval("document.getElementById('target').textContent"), "Target 1");
  f.Go("/pages/links");
  // The second field is tried on the link's markup, which is how a link without any text can be
  // found.
  EXPECT_EQ(f.b().ClickLink(Fields({"", "<img"})), (BrowserResult{0, ""})) << "the link that wraps an image";
  EXPECT_EQ(f.Eval("document.getElementById('target').textContent"), "Target img");
  f.Go("/pages/blank");
  EXPECT_EQ(f.Raw(6, ""), kFail) << "a page without links";

  // ClickElement.
  f.Go("/pages/clicks");
  // Returns the clicks recorded so far and empties the record, so each expectation sees only what
  // happened since the previous one.
  const auto clicks = [&] {
    const std::string list = f.Eval("window.__clicks.join()").get<std::string>();
    f.Eval("window.__clicks = []");
    return list;
  };
  int g = f.commands.markGeneration();
  // Tag, markup pattern, index counted from 0 and scope; index 2 is the third button.
  EXPECT_EQ(f.Raw(21, Fields({"button", "", "2", "0"})), kOk);
  EXPECT_EQ(clicks(), "b3");
  EXPECT_EQ(f.commands.markGeneration(), g + 1) << "a click resets the walks";
  // The pattern fits no button, yet b3 is clicked: with a negative index the last element of the
  // tag is taken whatever the pattern says. A tag without elements still fails, as checked below.
  EXPECT_EQ(f.Raw(21, Fields({"button", "no such", "-1", "0"})), kOk);
  EXPECT_EQ(clicks(), "b3") << "a negative index takes the last candidate";
  EXPECT_EQ(f.Raw(21, Fields({"button", "", "3", "0"})), kFail);
  EXPECT_EQ(f.Raw(21, Fields({"nosuch", "", "-1", "0"})), kFail);
  EXPECT_EQ(f.Raw(21, Fields({"button", "", "0", "1"})), kFail) << "scope 1 without a current element";
  // A plain failure without a message shows that the unusable scope was noticed before the broken
  // pattern was compiled; the next line, with a usable scope, gets the compile error.
  EXPECT_EQ(f.Raw(21, Fields({"button", "(", "0", "2"})), kFail) << "the scope before the pattern";
  EXPECT_EQ(f.Raw(21, Fields({"button", "(", "0", "0"})), R"({"r":{"err":-1,"msg":"Error in regular expression \"(\": missing closing parenthesis at offset 1"}})");
  g = f.commands.markGeneration();
  // Only selects the element: no click is recorded and the mark generation stays as it was. The
  // pattern also shows that markup is matched without regard to case.
  EXPECT_EQ(f.Raw(21, Fields({"div", "ID=\"BOX\"", "0", "0"}) + "\x03null"), kOk);
  EXPECT_EQ(f.commands.markGeneration(), g);
  EXPECT_EQ(clicks(), "");
  EXPECT_EQ(f.Raw(21, Fields({"button", "", "1", "1"})), kOk);
  EXPECT_EQ(clicks(), "b2") << "candidates inside the current element";
  EXPECT_EQ(f.Raw(21, Fields({"button", "One", "0", "0"}) + "\x03onchange"), kOk);
  EXPECT_EQ(clicks(), "b1:change:false,b1") << "the event, not bubbling, then the click";
  EXPECT_EQ(f.Raw(21, Fields({"button", "One", "0", "0"}) + "\x03on"), kOk);
  EXPECT_EQ(clicks(), "b1:empty,b1") << "\"on\" alone fires an event of the empty type";
  // The literal is split because the c of "change" would otherwise be read as a further digit of
  // the \x escape.
  EXPECT_EQ(f.Raw(21, Fields({"button", "One", "0", "0"}) + "\x03" "change"), R"({"r":{"err":-1,"msg":"evt name"}})");
  EXPECT_EQ(clicks(), "") << "nothing clicked";
}

TEST(pg_forms, RealClicksLandInCrossOriginFramesAndBelowTheFold) {
  pgtest::PageFixture f(true);
  const auto reported = [&](std::initializer_list<std::string> parts) {
    return f.site
        .waitForHit(
            [&](const Hit& h) {
              if (h.path != "/report") return false;
              for (const auto& p : parts) {
                // An "&" at both ends of the query makes every parameter match as a whole, so
                // "type=click" does not fit a longer value that begins the same way.
                if (("&" + h.query + "&").find("&" + p + "&") == std::string::npos) return false;
              }
              return true;
            },
            10s)
        .has_value();
  };

  f.Go("/pages/blank");
  // The centre is 10.7 + 5 / 2 = 13.2 across and 20.2 + 3 / 2 = 21.7 down. The expected 13 and 21
  // show that fractions are cut off, since rounding would give 22.
  f.Eval("document.getElementById('c').innerHTML = '<div id=\"g\" style=\"position:absolute;left:10.7px;"
         "top:20.2px;width:5px;height:3px\"></div>'");
  EXPECT_EQ(f.Raw(21, Fields({"div", "^<div id=\"g\"", "0", "0"}) + "\x03#sendclick"),
            R"({"r":{"err":-13,"msg":"{\"x\":13,\"y\":21}"}})");
  f.Eval("document.getElementById('g').style.display = 'none'");
  EXPECT_EQ(f.Raw(21, Fields({"div", "^<div id=\"g\"", "0", "0"}) + "\x03#sendclick"), R"({"r":{"err":-13,"msg":"{}"}})")
      << "no box";

  f.Go("/input");
  // The frame loads on its own, so the test waits until it is known and has a script context. The
  // name check comes first because Find is only dereferenced for a frame that was found.
  ASSERT_TRUE(dlwintest::Eventually([&] {
    const std::string cross = f.FrameWhose("name=cross");
    return !cross.empty() && f.frames().Find(cross)->contextId != 0;
  }));
  // Raw would stop at the -13 answer; ClickElement goes on to make the real click and reports 0.
  // The browser sets isTrusted only for real input, so the report proves that no script made the
  // click. This button is below the visible part, so it has to be brought into view first.
  EXPECT_EQ(f.b().ClickElement(Fields({"button", "id=\"below\"", "0", "0"}) + "\x03#sendclick"), (BrowserResult{0, ""}));
  EXPECT_TRUE(reported({"frame=top", "type=click", "target=below", "isTrusted=true"}));

  ASSERT_EQ(f.b().SelectFrame("cross").code, 0);
  // Makes sure that the frame really has a session apart from the page's. If both shared one, the
  // click below would not test the harder case, where a position inside the frame has to be
  // carried over to the page.
  EXPECT_NE(f.frames().Find(f.b().CurrentFrame())->session, f.b().chromium().pageSession());
  EXPECT_EQ(f.b().ClickElement(Fields({"button", "", "0", "0"}) + "\x03#sendclick"), (BrowserResult{0, ""}));
  EXPECT_TRUE(reported({"frame=cross", "type=click", "target=button", "isTrusted=true"}));
  EXPECT_EQ(f.b().FillForm(FillArgs({"", "typed", "", "text"}, "#sendinput")), (BrowserResult{0, ""}));
  // Read in the selected frame, so it shows that the typed text arrived there and not in a control
  // of the top page.
  EXPECT_EQ(f.Eval("document.getElementById('text').value", f.b().CurrentFrame()), "typed");

  // The same click in a second frame, named "same", checks that moving from one frame to another
  // leaves no position or session of the previous one in use.
  ASSERT_EQ(f.b().SelectFrame("same").code, 0);
  EXPECT_EQ(f.b().ClickElement(Fields({"button", "", "0", "0"}) + "\x03#sendclick"), (BrowserResult{0, ""}));
  EXPECT_TRUE(reported({"frame=same", "type=click", "target=button", "isTrusted=true"}));
}

}  // namespace
