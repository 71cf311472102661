// Failures in words: the sentence table (tags before codes, the two engines' own codes)
// and the one-line description of a failed job.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "download/Failures.h"
#include "download/NetErrors.h"
#include "download/SecretMask.h"

namespace {

TEST(Failures, SentencesByTagThenByCodeInEachEngine) {
  struct Case {
    int code;
    const char* text;
    const Dialect* dialect;
    const char* sentence;  // a piece of it
  };
  const Case cases[] = {
      {-1, "v8c", &kWindowDialect, "no script context"},
      {-1, "*F c=0", &kWindowDialect, "lacks a required column"},
      {-53, "*F c=3", &kWindowDialect, "lacks a required column"},
      {-1, "{} *P c=2,5", &kWindowDialect, "did not read by its column's value pattern"},
      {-1, "*P c=2,5 {{x}} abc", &kHelperDialect, "did not read by its column's value pattern"},
      {-1, " *SS(20000>19999) ", &kWindowDialect, "empty or starts after tomorrow"},
      {-7, " *SS(sd:19000) ", &kWindowDialect, "outside the range"},
      {-7, "", &kHelperDialect, "removed every row"},
      {-52, "**D:[0]Blog/102/Blog ***", &kHelperDialect, "stored for the account already"},
      {-1, "forms seen: none", &kWindowDialect, "no form of the document has an address"},
      {-1, "buttons seen: none", &kHelperDialect, "no button of the current form"},
      {-1, "page status 404; forms seen: none", &kHelperDialect, "HTTP error page"},
      {-1, "line 12 not found (jump from line 11)", &kWindowDialect, "does not have"},
      {-1, "net::ERR_CERT_AUTHORITY_INVALID https://x/", &kWindowDialect, "private certificate authority"},
      {-1, "net::ERR_CERT_AUTHORITY_INVALID https://x/", &kHelperDialect, "private certificate authority"},
      {-1, "net::ERR_CERT_DATE_INVALID https://x/", &kHelperDialect, "has expired or is not valid yet"},
      {-1, "net::ERR_CERT_COMMON_NAME_INVALID https://x/", &kWindowDialect, "for another host name"},
      {-1, "net::ERR_CERT_REVOKED https://x/", &kWindowDialect, "refused the site's certificate"},
      {-1, "frames seen: \"menu\"", &kHelperDialect, "no frame of the document"},
      {-1, "tables seen: 0", &kWindowDialect, "no table of the document fits"},
      {-1, "mtr", &kHelperDialect, "more than 50,000 rows"},
      {-1, "mtb", &kWindowDialect, "larger than 64 MiB"},
      {-1, "mtc", &kWindowDialect, "more than 200 columns"},
      {-1, "the browser sent a reply larger than 100 MiB", &kHelperDialect, "more than a job reads from its browser"},
      {-11, "the page did not answer within 30 seconds", &kHelperDialect, "did not answer the step's command in time"},
      {-11, "the page did not answer within 30 seconds", &kWindowDialect, "did not answer the step's command in time"},
      {-11, "", &kHelperDialect, "did not answer a command in time"},
      {-1, "no web address: \"/table/login\"", &kWindowDialect, "site address may be empty or wrong"},
      {-1, "no web address: \"\"", &kHelperDialect, "site address may be empty or wrong"},
      {-1, "net::ERR_CONNECTION_REFUSED", &kHelperDialect, "the site did not answer: connection refused"},
      {-1, "capture refused: a line has more than 16384 fields (http://h/x)", &kWindowDialect, "was not shown"},
      {-1, "#eini", &kHelperDialect, "browser did not start"},
      {-1, "pattern stopped after 1000213 steps on a text of 4000 bytes", &kHelperDialect, "tried too many ways"},
      {-1, "pattern stopped after 1000213 steps on a text of 4000 bytes", &kWindowDialect, "tried too many ways"},
      {-1, "pattern stopped after 0.1 s on a text of 16777216 bytes", &kWindowDialect, "many alternatives"},
      {-49, "", &kWindowDialect, "renderer process or the whole browser ended"},
      {-49, "", &kHelperDialect, "renderer process or the whole browser ended"},
      {-1, "m-5", &kWindowDialect, "unrelated currencies"},
      {-1, "No element pos", &kWindowDialect, "the page does not show it"},
      {-1, "something else", &kWindowDialect, "the step failed"},
      {-51, "", &kWindowDialect, "did not match the pattern"},
      {-51, "", &kHelperDialect, "no account"},
      {3, "", &kHelperDialect, "capture group or cell"},
      {-4, "", &kHelperDialect, "stopped"},
      {-12, "", &kWindowDialect, "no item of the account"},
      {-999, "", &kWindowDialect, "failed with this code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.text + " " + std::string(c.dialect->name));
    EXPECT_NE(std::string(FailureSentence(c.code, c.text, *c.dialect)).find(c.sentence), std::string::npos)
        << FailureSentence(c.code, c.text, *c.dialect);
  }
  // The helper's page match fails with -1, said as the window says its -51; other steps'
  // -1 stays the general sentence.
  EXPECT_EQ(FailureSentence(-1, "", kHelperDialect, kOpMatchPageText), FailureSentence(-51, "", kWindowDialect));
  EXPECT_EQ(FailureSentence(-1, "", kHelperDialect, kOpMatchPageHtml), FailureSentence(-51, "", kWindowDialect));
  EXPECT_EQ(FailureSentence(-1, "", kHelperDialect, 2), FailureSentence(-1, "", kHelperDialect));
  EXPECT_EQ(FailureSentence(-1, "", kWindowDialect, kOpMatchPageText), FailureSentence(-1, "", kWindowDialect));
  EXPECT_EQ(UnusableAddressText("/table/login"), "no web address: \"/table/login\"");
  // Only an unknown authority is told to trust one.
  for (const char* other : {"net::ERR_CERT_DATE_INVALID", "net::ERR_CERT_COMMON_NAME_INVALID", "net::ERR_CERT_REVOKED"})
    EXPECT_EQ(std::string(FailureSentence(-1, other, kWindowDialect)).find("authority"), std::string::npos) << other;
}

// The browser's network errors: Chromium's codes (for the window's error page) and words.
TEST(Failures, NetErrorsHaveTheirCodesAndWords) {
  const std::pair<const char*, int> codes[] = {
      {"net::ERR_ABORTED", -3}, {"net::ERR_TIMED_OUT", -7}, {"net::ERR_BLOCKED_BY_CLIENT", -20},
      {"net::ERR_CONNECTION_RESET", -101}, {"net::ERR_NAME_NOT_RESOLVED", -105},
      {"net::ERR_CERT_COMMON_NAME_INVALID", -200}, {"net::ERR_CERT_DATE_INVALID", -201},
      {"net::ERR_CERT_AUTHORITY_INVALID", -202}, {"net::ERR_TOO_MANY_REDIRECTS", -310},
      {"net::ERR_UNSAFE_PORT", -312}, {"net::ERR_EMPTY_RESPONSE", -324},
      {"net::ERR_HTTP_RESPONSE_CODE_FAILURE", -379}, {"net::ERR_SOMETHING_NEW", -2}, {"", -2}};
  for (const auto& [text, code] : codes) EXPECT_EQ(NetErrorCode(text), code) << text;

  const std::pair<const char*, const char*> words[] = {
      {"net::ERR_CONNECTION_REFUSED", "the site did not answer: connection refused"},
      {"net::ERR_TOO_MANY_REDIRECTS", "a loop of redirects"},
      {"net::ERR_NAME_NOT_RESOLVED", "host name is not known"},
      {"net::ERR_CERT_REVOKED https://x/", "refused the site's certificate"},
      {"net::ERR_CERT_SOMETHING_NEW https://x/", "refused the site's certificate"},
      {"net::ERR_SOMETHING_NEW", "could not be loaded"},
  };
  for (const auto& [text, piece] : words)
    EXPECT_NE(std::string(NetErrorWords(text)).find(piece), std::string::npos) << text << ": " << NetErrorWords(text);

  EXPECT_EQ(LoadErrorSentence("net::ERR_CONNECTION_REFUSED http://127.0.0.1:9/table/login"),
            "the site did not answer: connection refused (net::ERR_CONNECTION_REFUSED, "
            "http://127.0.0.1:9/table/login)");
  EXPECT_EQ(LoadErrorSentence("net::ERR_FAILED"), "the page could not be loaded (net::ERR_FAILED)");
}

// An untrusted authority's words point to the README's steps by names the README has: an
// entry of its "Troubleshooting" section.
TEST(Failures, AnUntrustedAuthorityPointsToTheReadmesSteps) {
  const std::string words(NetErrorWords("net::ERR_CERT_AUTHORITY_INVALID https://x/"));
  const std::string entry = "A site on a private certificate authority";
  ASSERT_NE(words.find("(see \"" + entry + "\" under \"Troubleshooting\" in the README)"), std::string::npos) << words;
  std::ifstream in(std::filesystem::path(ZEMBO_SOURCE_DIR) / "README.md");
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t section = readme.find("\n## Troubleshooting\n");
  ASSERT_NE(section, std::string::npos);
  const std::size_t at = readme.find("\n- **" + entry + "**", section);
  EXPECT_LT(at, readme.find("\n## ", section + 1)) << "the entry stands in the section";
}

TEST(Failures, WhatTheStepSawAsItsText) {
  EXPECT_EQ(FramesSeenText({{"main", "a.html"}, {"", "/pages/b?x=1"}, {"", ""}}),
            "frames seen: \"main\", \"~/pages/b?x=1\", \"~\"");
  EXPECT_EQ(FramesSeenText({}), "frames seen: none");
  EXPECT_EQ(TablesSeenText(3), "tables seen: 3");

  // The forms: name and id when they have them, the address always (its values
  // masked); at most eight; an error page's status first.
  const std::vector<FormSeen> two = {{"login", "f1", "http://h/login"}, {"", "", "http://h/find?q=x1&p=1"}};
  EXPECT_EQ(FormsSeenText(two, 2, 200),
            "forms seen: name \"login\" id \"f1\" action \"http://h/login\"; action \"http://h/find?q=***&p=1\"");
  EXPECT_EQ(FormsSeenText({}, 0, 404), "page status 404; forms seen: none");
  EXPECT_EQ(FormsSeenText({}, 0, 0), "forms seen: none");
  const std::vector<FormSeen> many(12, FormSeen{"", std::string(150, 'i'), "a"});
  const std::string listed = FormsSeenText(many, 60, 0);
  EXPECT_TRUE(listed.ends_with("; id \"" + std::string(100, 'i') + "...\" action \"a\" (60 forms in all)")) << listed;
  EXPECT_EQ(std::count(listed.begin(), listed.end(), ';'), 7);

  // The buttons: name and id when they have them, what the value part was matched
  // against (an image's src and alt); only submit buttons and images; at most eight.
  const auto button = [](std::string tag, std::string type, std::string name, std::string id, std::string value,
                         std::string text = {}) {
    return FormButton{std::move(tag), std::move(type), std::move(name), std::move(id), std::move(value), {}, {},
                      std::move(text)};
  };
  FormButton image = button("input", "image", "img", "", "");
  image.src = "http://h/go.png";
  image.alt = "Go";
  const std::vector<FormButton> form = {button("input", "text", "user", "", "u"), button("button", "submit", "", "b3", "", " Send\n now "),
                                        button("button", "reset", "r", "", ""), button("button", "button", "t", "", ""),
                                        image};
  EXPECT_EQ(ButtonsSeenText(form),
            "buttons seen: id \"b3\" value \"Send now\"; name \"img\" src \"http://h/go.png\" alt \"Go\"");
  EXPECT_EQ(ButtonsSeenText({button("input", "text", "user", "", "u"), button("p", "submit", "x", "", "")}),
            "buttons seen: none");
  // A disabled one is listed, marked: it is no button to click.
  FormButton off = button("button", "submit", "go", "", "Log in");
  off.disabled = true;
  EXPECT_EQ(ButtonsSeenText({off, button("input", "submit", "send", "", "Send")}),
            "buttons seen: name \"go\" value \"Log in\" (disabled); name \"send\" value \"Send\"");
  const std::string buttons =
      ButtonsSeenText(std::vector<FormButton>(12, button("input", "submit", std::string(150, 'n'), "", "v")));
  EXPECT_TRUE(buttons.ends_with("; name \"" + std::string(100, 'n') + "...\" value \"v\" (12 buttons in all)")) << buttons;
  EXPECT_EQ(std::count(buttons.begin(), buttons.end(), ';'), 7);

  // The frames' text: each frame's address, then its text, cut.
  EXPECT_EQ(FramesText({{"http://o/box", "Invalid password.\r\nSign in"}, {"about:blank", ""}}),
            "\r\n[frame http://o/box]\r\nInvalid password.\r\nSign in\r\n[frame about:blank]\r\n");
  const std::string long_ = FramesText({{"u", std::string(2500, 'x')}});
  EXPECT_TRUE(long_.ends_with(std::string(2000, 'x') + "...")) << long_.size();
  EXPECT_EQ(FramesText(std::vector<std::pair<std::string, std::string>>(20, {"u", "t"})).size(),
            16 * std::string("\r\n[frame u]\r\nt").size());
}

// With the job's mask, the step's text and the text involved are masked before they
// are cut: the cut leaves no part of a secret.
TEST(Failures, ADescriptionMasksItsTextsBeforeItCutsThem) {
  const SecretMask mask({"s3cret"});
  const FailureInfo f{-1, std::string(196, 'x') + " s3cret", 12, 13, std::string(296, 'y') + " s3cret", {}, {}, {}};
  const std::string line = DescribeFailure(f, kWindowDialect, &mask);
  EXPECT_EQ(line.find("s3c"), std::string::npos) << line;
  EXPECT_NE(line.find(std::string(196, 'x') + " ***\""), std::string::npos) << line;
  EXPECT_NE(line.find(std::string(296, 'y') + " ***\""), std::string::npos) << line;
}

// The line's texts are masked as one text: a secret value that one of them holds (the
// step's address, a frame's address) goes in the others too.
TEST(Failures, ADescriptionMasksItsTextsAsOne) {
  const SecretMask mask({"s3cret"});
  const FailureInfo f{-1, "http://h/home?sid=SessSecret2&page=2", 12, 13, "session SessSecret2, page 2", {}, {}, {}};
  EXPECT_EQ(mask.Apply(DescribeFailure(f, kWindowDialect, &mask)).find("SessSecret2"), std::string::npos);
  EXPECT_EQ(FramesText({{"http://h/box?token=FrameSecret4", "your token FrameSecret4 is wrong"}}),
            "\r\n[frame http://h/box?token=***]\r\nyour token *** is wrong");
}

// A failed export's line as the engines write it: the job's mask (its password, the
// values learned from the export's address) over the described failure. The address's
// session, token and one-time code go, in the page's text too; the line's own number,
// the channel, the dates, the status and the page's counts and days stay.
TEST(Failures, AFailedExportsLineKeepsItsNumbers) {
  const std::string address = "http://h/status?code=404&sid=212&token=2026&otp=482913&ch=12&fd=2026-11-01&q3=5";
  SecretMask mask({"not-the-password"});
  for (const std::string& value : SecretValuesIn(address)) mask.Learn(value);
  FailureInfo f{-51, "", 212, kOpMatchPageText, "212 rows, day 2026-11-01, channel 12; one-time code 482913", {}, {}, {}};
  f.trouble = FetchTroubleText(404, "", address, {});
  EXPECT_EQ(mask.Apply(DescribeFailure(f, kWindowDialect, &mask)),
            "Failed: line 212 (OpMatchPageText), code -51: the page did not match the pattern of OpMatchPageText or "
            "OpMatchPageHtml: the site answered 404 Not Found for "
            "http://h/status?code=***&sid=***&token=***&otp=***&ch=12&fd=2026-11-01&q3=5. Text involved: \"212 rows, "
            "day 2026-11-01, channel 12; one-time code ***\"");
}

// An address that a failure text cuts is masked first, so that the cut leaves no part
// of a secret: in each text the password of one address straddles its cut.
TEST(Failures, AnAddressIsMaskedBeforeItIsCut) {
  for (const std::size_t user : {85u, 185u}) {
    const std::string address = "http://" + std::string(user, 'u') + ":CutPassword77@h/p?x=1";
    SCOPED_TRACE(address);
    FormButton image{"input", "image", "img", "", "", {}, {}, {}};
    image.src = address;
    const std::string texts[] = {UnusableAddressText(address),
                                 NoHostText(address),
                                 StillLoadingText(address),
                                 FramesText({{address, "text"}}),
                                 FormsSeenText({{"f", "", address}}, 1, 200),
                                 ButtonsSeenText({image})};
    for (const std::string& text : texts) EXPECT_EQ(text.find("CutPass"), std::string::npos) << text;
  }
}

// What is a fault of the browser or the page, never the program's answer: a page call
// that timed out, a lost browser, a load that failed (the step's own text or the page's),
// an address that never answered, a page led to about:blank; not an empty answer of an
// HTTP error status, a load the program's filter blocked, a page that came and still
// loads a part, nor anything else. A cell that did not read ends the run as well.
TEST(Failures, FaultsOfTheBrowserOrThePage) {
  struct Case {
    int code;
    const char* text;
    const char* loadError;
    bool fault;
    bool endsRun;  // whatever the failure step says
  };
  const Case cases[] = {
      {-11, "the page did not answer within 30 seconds", "", true, true},
      {-11, "", "", true, true},
      {-49, "http://h/x", "", true, true},
      {-1, "net::ERR_CONNECTION_REFUSED http://h/x", "", true, true},
      {-1, " net::ERR_CERT_DATE_INVALID https://h/", "", true, true},
      {-1, "forms seen: none", "net::ERR_CONNECTION_RESET http://h/x", true, true},
      {-53, "{} *P c=1,2", "net::ERR_NAME_NOT_RESOLVED http://h/x", true, true},
      {-1, "tables seen: 0", "net::ERR_HTTP_RESPONSE_CODE_FAILURE http://h/x", false, false},
      {-1, "net::ERR_ABORTED http://h/x", "", false, false},
      {-1, "tables seen: 0", "net::ERR_BLOCKED_BY_CLIENT http://h/x", false, false},
      {-1, "tables seen: 0", "", false, false},
      // No fault of the browser, but a broken answer: never "no data".
      {-1, "capture refused: its answer was cut off after 4 of the 9 bytes it announced (http://h/x)", "", false, true},
      {-8, "still loading: http://h/x", "", false, false},
      {-8, "did not end: http://h/report.csv", "", true, true},
      {-8, "no answer: http://h/x", "", true, true},
      {-8, " no answer: http://h/x", "", true, true},
      {-1, "no answer: http://h/x", "", false, false},
      {-1, "about:blank", "", true, true},
      {-1, "tables seen: 0", "about:blank", true, true},
      {-1, "tables seen: 0", "about:blank#x", false, false},
      {-51, "", "", false, false},
      {0, "", "net::ERR_CONNECTION_REFUSED http://h/x", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.text + " | " + c.loadError);
    EXPECT_EQ(IsBrowserFault(c.code, c.text, c.loadError), c.fault);
    EXPECT_EQ(EndsRun(c.code, c.text, c.loadError, ""), c.endsRun);
  }
  const std::string cell = "the cell of 2026-03-02 under \"Raw clicks\" (column entry 1, {{!rawHits:i}})";
  EXPECT_TRUE(EndsRun(-53, "{} *P c=1,2", "", cell));
  EXPECT_TRUE(EndsRun(-1, "*P c=1,2 {{{{!rawHits:i}}}} x", "", cell));
  EXPECT_TRUE(EndsRun(-1, "*F c=0;{} *P c=1,2;tables seen: 2", "", cell));
  EXPECT_FALSE(EndsRun(0, "", "", cell)) << "a later table of the read built";
  EXPECT_FALSE(EndsRun(-1, "*F c=1", "", ""));
  EXPECT_EQ(NoAnswerText("http://u:Pw1@h/report?token=T"), "no answer: http://u:***@h/report?token=***");
}

// The failure lines of the broken answers that end a run whatever the failure step.
TEST(Failures, BrokenAnswersSayTheirCause) {
  const std::string cell = "the cell of 2026-03-02 under \"Raw clicks\" (column entry 1, {{!rawHits:i}})";
  struct Case {
    FailureInfo failure;
    const Dialect* dialect;
    std::string line;
  };
  const Case cases[] = {
      {{-8, "no answer: http://h/report", 600, 0, {}, {}, {}, {}}, &kWindowDialect,
       "Failed: line 600 (OpNavigate), code -8 \"no answer: http://h/report\": the address did not answer within "
       "the load time-out: no page came, so there is none to read."},
      {{-8, "still loading: http://h/a.css", 602, 21, {}, {}, {}, {}}, &kHelperDialect,
       "Failed: line 602 (OpClickElement), code -8 \"still loading: http://h/a.css\": the page was still loading "
       "when the load time-out ran out."},
      {{-1, "about:blank", 602, 6, {}, {}, "about:blank", {}}, &kHelperDialect,
       "Failed: line 602 (OpClickLink), code -1 \"about:blank\": a step led the page to about:blank, an empty page "
       "(a link to it, or the page's own script): there is nothing to read."},
      {{-1, "tables seen: 0", 603, 14, {}, {}, "about:blank", {}}, &kWindowDialect,
       "Failed: line 603 (OpReadStatistics), code -1 \"tables seen: 0\": a step led the page to about:blank, an "
       "empty page (a link to it, or the page's own script): there is nothing to read."},
      // Read in a frame whose load failed: the frame's error.
      {{-1, "tables seen: 0", 603, 14, {}, {}, "net::ERR_CONNECTION_REFUSED http://h:9/frame", {}}, &kHelperDialect,
       "Failed: line 603 (OpReadStatistics), code -1 \"tables seen: 0\": the site did not answer: connection "
       "refused (net::ERR_CONNECTION_REFUSED, http://h:9/frame)."},
      // A page command not answered while the page was the error page of a load.
      {{-11, "the page did not answer within 30 seconds", 602, 6, {}, {}, "net::ERR_CONNECTION_REFUSED http://h:9/x",
        {}},
       &kWindowDialect,
       "Failed: line 602 (OpClickLink), code -11 \"the page did not answer within 30 seconds\": the site did not "
       "answer: connection refused (net::ERR_CONNECTION_REFUSED, http://h:9/x)."},
      // A cell after a table that lacked a column: the cell's sentence.
      {{-53, "*F c=0;{} *P c=1,2", 601, 14, "n/a", {}, {}, cell}, &kWindowDialect,
       "Failed: line 601 (OpReadStatistics), code -53 \"*F c=0;{} *P c=1,2\": a cell did not read by its "
       "column's value pattern (\"*P c=column,row\"): " + cell + ". Text involved: \"n/a\""},
      {{-50, "tables not listed: Cannot find context with specified id", 601, 14, {}, {}, {}, {}}, &kHelperDialect,
       "Failed: line 601 (OpReadStatistics), code -50 \"tables not listed: Cannot find context with specified "
       "id\": the page's tables could not be listed: the page failed the call (its words in the text)."},
      {{-50, "", 12, 28, {}, {}, {}, {}}, &kHelperDialect,
       "Failed: line 12 (OpPeriodToDaily), code -50: a date variable with a negative day, OpPeriodToDaily mode 2 "
       "without exactly one row, or OpCaptureVariable mode 2 over an input of that name with an empty value."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(DescribeFailure(c.failure, *c.dialect), c.line);
  }
}

TEST(Failures, DescriptionNamesLineOpcodeCodeTextAndWhatWasInvolved) {
  FailureInfo f{-1, "*F c=0", 602, 14, "Date | Sales", {}, {}, {}};
  EXPECT_EQ(DescribeFailure(f, kWindowDialect),
            "Failed: line 602 (OpReadStatistics), code -1 \"*F c=0\": the table lacks a required column: the "
            "header pattern of column entry N (after \"c=\") matched none of the table's header cells (the "
            "text involved). Text involved: \"Date | Sales\"");
  EXPECT_EQ(DescribeFailure(f, kWindowDialect).rfind(kFailureMark, 0), 0u);
  // A browser the job's memory ceiling ended says so before the text involved.
  FailureInfo m{-49, "", 110, 27, "Loading", "the browser used 1700 MB, more than the job's limit of 1536 MB: it was ended", {}, {}};
  EXPECT_EQ(DescribeFailure(m, kHelperDialect),
            "Failed: line 110 (OpWait), code -49: the page's renderer process or the whole browser ended: the "
            "browser used 1700 MB, more than the job's limit of 1536 MB: it was ended. Text involved: \"Loading\"");
  // Without a line (a save or an exception) and with a long page: the text is cut.
  FailureInfo g{-51, "", -1, -1, std::string(400, 'x') + "\xc3\xa4", {}, {}, {}};
  const std::string d = DescribeFailure(g, kWindowDialect);
  EXPECT_EQ(d.rfind("Failed: code -51: the page did not match", 0), 0u) << d;
  EXPECT_NE(d.find("\"" + std::string(300, 'x') + "...\""), std::string::npos) << d;
  // A page text over several lines stays on the description's one line.
  FailureInfo h{-51, "", 10, -1, "Please\r\n  Log in\n", {}, {}, {}};
  EXPECT_NE(DescribeFailure(h, kWindowDialect).find("Text involved: \"Please Log in\""), std::string::npos)
      << DescribeFailure(h, kWindowDialect);
  EXPECT_EQ(MissingLineText(195, 190), "line 195 not found (jump from line 190)");

  // A step that failed on the browser's load-error page says the page's error, whatever
  // the step met there.
  FailureInfo e{-1, "forms seen: none", 11, 2, {}, {}, "net::ERR_CONNECTION_REFUSED http://127.0.0.1:9/table/login", {}};
  EXPECT_EQ(DescribeFailure(e, kHelperDialect),
            "Failed: line 11 (OpSelectForm), code -1 \"forms seen: none\": the site did not answer: connection "
            "refused (net::ERR_CONNECTION_REFUSED, http://127.0.0.1:9/table/login).");
  // A navigation's failure is its own, also when the page shows the browser's error.
  FailureInfo n{-1, "capture refused: a line has more than 16384 fields (http://h/x)", 11, 0, {}, {},
                "net::ERR_FAILED http://h/x", {}};
  EXPECT_NE(DescribeFailure(n, kWindowDialect).find("the captured answer was not shown"), std::string::npos)
      << DescribeFailure(n, kWindowDialect);
  // A stop on the error page is a stop.
  FailureInfo s{-4, "", 12, 3, {}, {}, "net::ERR_CONNECTION_REFUSED http://h/x", {}};
  EXPECT_EQ(DescribeFailure(s, kWindowDialect), "Failed: line 12 (OpFillForm), code -4: the job was stopped.");
  // A cell that did not read: where it stands follows the sentence.
  FailureInfo c{-53, "{} *P c=1,2", 601, 14, "n/a", {}, {},
                "the cell of 2026-03-02 under \"Raw clicks\" (column entry 1, {{!rawHits:i}})"};
  EXPECT_EQ(DescribeFailure(c, kWindowDialect),
            "Failed: line 601 (OpReadStatistics), code -53 \"{} *P c=1,2\": a cell did not read by its column's "
            "value pattern (\"*P c=column,row\"): the cell of 2026-03-02 under \"Raw clicks\" (column entry 1, "
            "{{!rawHits:i}}). Text involved: \"n/a\"");
  // A row outside its range: its day number with the date.
  EXPECT_EQ(DescribeFailure({-7, " *SS(sd:47481) ", -1, -1, {}, {}, {}, {}}, kHelperDialect),
            "Failed: code -7 \"*SS(sd:47481 = 2099-12-31)\": a collected row is dated outside the range that was "
            "downloaded.");

  // The code a description names, which the main program shows for a helper's job.
  EXPECT_EQ(DescribedFailureCode(DescribeFailure(f, kWindowDialect)), -1);
  EXPECT_EQ(DescribedFailureCode(DescribeFailure({-7, " *SS(sd:1) ", -1, -1, {}, {}, {}, {}}, kHelperDialect)), -7);
  EXPECT_EQ(DescribedFailureCode(DescribeFailure(m, kHelperDialect)), -49);
  EXPECT_EQ(DescribedFailureCode("Download failed (code -1)"), 0);
  EXPECT_EQ(DescribedFailureCode("Failed: something else"), 0);
}

}  // namespace

// A step that did not find what it looked for names what went wrong with what its
// document fetched: the document's own HTTP error status (with the reason phrase an
// HTTP/2 answer leaves out), a request the browser failed with its error, a refused
// capture in its own words; a navigation's failure and a stop say only their own. A
// refused capture or a failed request ends the run (a broken answer, never "no data"); a
// status alone is the site's answer, named only.
TEST(Failures, AStepThatFoundNothingNamesWhatItsDocumentFetchedWrong) {
  const std::string refusal =
      "capture refused: its answer was cut off before its last chunk (12 bytes came) (http://h/r.csv)";
  EXPECT_EQ(FetchTroubleText(403, "Forbidden", "http://h/report?token=T1", {}),
            "the site answered 403 Forbidden for http://h/report?token=***");
  EXPECT_EQ(FetchTroubleText(503, "", "http://h/report", {}), "the site answered 503 Service Unavailable for http://h/report");
  EXPECT_EQ(FetchTroubleText(0, "", "", {{"http://h/data.csv", "net::ERR_CONNECTION_RESET"}, {"http://h/r.csv", refusal}}),
            "the browser's request for http://h/data.csv failed: the site did not answer: the connection was reset "
            "(net::ERR_CONNECTION_RESET); " + refusal);
  EXPECT_EQ(FetchTroubleText(0, "", "", {}), "");
  // The site's error status to a page script's request, its phrase filled in where an
  // HTTP/2 answer leaves it out.
  EXPECT_EQ(FetchTroubleText(0, "", "", {{"http://h/d.csv", "HTTP 503 "}, {"http://h/e.csv", "HTTP 403 Nope"}}),
            "the site answered 503 Service Unavailable to the browser's request for http://h/d.csv; the site "
            "answered 403 Nope to the browser's request for http://h/e.csv");

  const std::string forbidden = FetchTroubleText(403, "Forbidden", "http://h/report", {});
  struct Case {
    FailureInfo failure;
    std::string line;
    bool endsRun;
  };
  const Case cases[] = {
      {{-1, "tables seen: 0", 604, 14, {}, {}, {}, {}, forbidden},
       "Failed: line 604 (OpReadStatistics), code -1 \"tables seen: 0\": no table of the document fits the step (its "
       "header rows, row and column counts, or header texts); the text gives how many tables the document has: the "
       "site answered 403 Forbidden for http://h/report.",
       false},
      {{-1, "tables seen: 0", 604, 14, {}, {}, {}, {}, refusal},
       "Failed: line 604 (OpReadStatistics), code -1 \"tables seen: 0\": no table of the document fits the step (its "
       "header rows, row and column counts, or header texts); the text gives how many tables the document has: " +
           refusal + ".",
       true},
      {{-1, "tables seen: 0", 604, 14, {}, {}, {}, {},
        FetchTroubleText(0, "", "", {{"http://h/data.csv", "net::ERR_CONNECTION_RESET"}})},
       "Failed: line 604 (OpReadStatistics), code -1 \"tables seen: 0\": no table of the document fits the step (its "
       "header rows, row and column counts, or header texts); the text gives how many tables the document has: the "
       "browser's request for http://h/data.csv failed: the site did not answer: the connection was reset "
       "(net::ERR_CONNECTION_RESET).",
       true},
      // A page script's request the site refused: never "no data".
      {{-1, "tables seen: 0", 604, 14, {}, {}, {}, {}, FetchTroubleText(0, "", "", {{"http://h/d.csv", "HTTP 503 "}})},
       "Failed: line 604 (OpReadStatistics), code -1 \"tables seen: 0\": no table of the document fits the step (its "
       "header rows, row and column counts, or header texts); the text gives how many tables the document has: the "
       "site answered 503 Service Unavailable to the browser's request for http://h/d.csv.",
       true},
      // In a frame whose load the refusal failed: the frame's error, then the refusal.
      {{-1, "tables seen: 0", 604, 14, {}, {}, "net::ERR_FAILED http://h/r.csv", {}, refusal},
       "Failed: line 604 (OpReadStatistics), code -1 \"tables seen: 0\": the page could not be loaded "
       "(net::ERR_FAILED, http://h/r.csv): " + refusal + ".",
       true},
      {{-1, "capture refused: its answer was cut off (http://h/r.csv)", 601, 0, {}, {}, {}, {}, forbidden},
       "Failed: line 601 (OpNavigate), code -1 \"capture refused: its answer was cut off (http://h/r.csv)\": the "
       "captured answer was not shown: its body or the page made of it would pass 64 MiB, a CSV line has more than "
       "16,384 fields, it was cut off (before its announced length, its last chunk or the end of its compressed "
       "stream), it could not be decoded or converted, or it did not come to an end in time (the text says which).",
       true},
      {{-4, "", 604, 14, {}, {}, {}, {}, refusal}, "Failed: line 604 (OpReadStatistics), code -4: the job was stopped.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(DescribeFailure(c.failure, kWindowDialect), c.line);
    EXPECT_EQ(DescribeFailure(c.failure, kHelperDialect), c.line);
    EXPECT_EQ(EndsRun(c.failure.code, c.failure.text, c.failure.loadError, c.failure.cell, c.failure.trouble),
              c.endsRun);
  }
}
