// The browser object on a real headless Chromium against the test site, with stub page
// commands. Starting a browser costs time and memory, so each test starts one and runs
// a group of cases on it (SCOPED_TRACE names each).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/TextUtil.h"
#include "tests/downloadwindow/BrowserSupport.h"
#include "browser/Chromium.h"
#include "tests/site/ForwardProxy.h"
#include "tests/site/RawSite.h"
#include "tests/site/TestSite.h"
#include "tests/site/TlsFront.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using dlwintest::Eval;
using dlwintest::Eventually;
using dlwintest::Groups;
using nlohmann::json;
using testsite::Hit;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr char k4 = '\x04';

std::string Fields(std::initializer_list<std::string> fields) {
  std::string out;
  for (const auto& f : fields) {
    if (!out.empty()) out.push_back(k4);
    out += f;
  }
  return out;
}

std::string BodyText(dlwin::ZemboBrowserCef& b) {
  return Eval(b, "document.body ? document.body.innerText : ''").get<std::string>();
}

std::string MainUrl(dlwin::ZemboBrowserCef& b) { return b.chromium().frames().MainFrameUrl(); }

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(DlwinBrowser, NavigationChannelErrorPagesAndSnapshots) {
  testsupport::TempDir dir;
  testsite::TestSite site({.tls = true});
  site.start();
  testsite::MakeNssDb(dir / "home", site.tls().certs().ca.cert);
  dlwintest::StubPageCommands stub;
  dlwintest::BrowserSetup setup(dir.path());
  setup.options.commandBudget = 2s;
  auto browser = dlwintest::StartBrowser(setup, stub);
  dlwin::ZemboBrowserCef& b = *browser;

  {
    SCOPED_TRACE("GoBack before the first page");
    EXPECT_EQ(b.GoBack(""), (BrowserResult{-1, ""}));
  }
  {
    SCOPED_TRACE("GET data after a query, Accept and Referer");
    site.clearHits();
    const BrowserResult r = b.Navigate(Groups({site.url("/echo?x=1"), "0", Fields({"a", "1", "b", "x y"}),
                                               "Accept: text/csv\nReferer: " + site.url("/from")}));
    EXPECT_EQ(r, (BrowserResult{0, ""}));
    const auto hits = site.hitsUnder("/echo");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].method, "GET");
    EXPECT_EQ(hits[0].query, "x=1&a=1&b=x%20y");
    EXPECT_EQ(hits[0].accept, "text/csv");
    EXPECT_EQ(hits[0].referer, site.url("/from"));
    EXPECT_THAT(BodyText(b), HasSubstr("x=1&a=1&b=x%20y"));
  }
  {
    SCOPED_TRACE("a header line without \": \"");
    site.clearHits();
    EXPECT_EQ(b.Navigate(Groups({site.url("/echo?bad=1"), "0", "", "Accept:text/csv"})), (BrowserResult{-1, "h:"}));
    EXPECT_TRUE(site.hitsUnder("/echo").empty());
  }
  {
    SCOPED_TRACE("POST form data, a raw JSON body, and a POST that is redirected");
    site.clearHits();
    EXPECT_EQ(b.Navigate(Groups({site.url("/echo"), "1", Fields({"a", "1", "b", "x y&"})})).code, 0);
    EXPECT_EQ(b.Navigate(Groups({site.url("/echo"), "11", "{\"k\":[1]}", "Content-Type: application/json"})).code, 0);
    EXPECT_EQ(b.Navigate(Groups({site.url("/redirect?to=/echo%3Fafter%3D1&code=302"), "1", Fields({"p", "q"})})).code, 0);
    const auto hits = site.hitsUnder("/echo");
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].method, "POST");
    EXPECT_EQ(hits[0].body, "a=1&b=x%20y%26");
    EXPECT_EQ(hits[0].contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(hits[1].method, "POST");
    EXPECT_EQ(hits[1].body, "{\"k\":[1]}");
    EXPECT_EQ(hits[1].contentType, "application/json");
    EXPECT_EQ(hits[2].method, "GET") << "the redirect's request is the browser's own";
    EXPECT_EQ(hits[2].query, "after=1");
    const auto redirect = site.hitsUnder("/redirect");
    ASSERT_EQ(redirect.size(), 1u);
    EXPECT_EQ(redirect[0].body, "p=q");
  }
  {
    SCOPED_TRACE("a relative URL, and GoBack");
    EXPECT_EQ(b.Navigate(Groups({"echo?rel=1"})).code, 0);
    EXPECT_EQ(MainUrl(b), site.url("/echo?rel=1"));
    EXPECT_EQ(b.GoBack("").code, 0);
    EXPECT_EQ(MainUrl(b), site.url("/echo?after=1"));
  }
  {
    SCOPED_TRACE("page commands: text, table and its page mirror, frames");
    EXPECT_EQ(b.Navigate(Groups({"data:text/html,<title>T</title><table id=t><tr><td>a</td><td><b>b</b></td></tr></table>"})).code, 0);
    std::string text;
    EXPECT_EQ(b.GetText(text, "document.title"), (BrowserResult{0, ""}));
    EXPECT_EQ(text, "T");
    TableMatrix table;
    EXPECT_EQ(b.GetTable(table, "#t").code, 0);
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0][1], (TableCell{"b", "<b>b</b>"}));
    EXPECT_EQ(Eval(b, "window._ZB_tab.length"), 1);
    EXPECT_EQ(Eval(b, "window._ZB_tab[0]"), *ZbTabText(table)) << "the page's own context keeps the table";

    EXPECT_EQ(b.Navigate(Groups({site.url("/input")})).code, 0);
    EXPECT_EQ(b.SelectFrame("name=same").code, 0);
    EXPECT_NE(b.CurrentFrame(), b.chromium().frames().MainFrameId());
    EXPECT_EQ(b.GetText(text, "location.search"), (BrowserResult{0, ""}));
    EXPECT_EQ(text, "?name=same");
    EXPECT_EQ(b.GetText(text, "String(window.__zbHelper)").code, 0) << "page scripts reach frames";
    EXPECT_EQ(text, "1");
    EXPECT_EQ(b.SelectFrame("no-such-frame"), (BrowserResult{-1, ""}));
    EXPECT_EQ(b.Navigate(Groups({site.url("/echo")})).code, 0);
    EXPECT_EQ(b.CurrentFrame(), b.chromium().frames().MainFrameId()) << "a page load resets the frame";
  }
  {
    SCOPED_TRACE("error pages: refused, empty 500 document and image, escaping; an empty 404 stays empty");
    // A page that did not load fails its navigation with the browser's error; the error
    // page shows it.
    const std::string refused = "http://127.0.0.1:" + std::to_string(testsite::ClosedPort()) + "/x?a=1&copy=2";
    EXPECT_EQ(b.Navigate(Groups({refused})), (BrowserResult{-1, "net::ERR_CONNECTION_REFUSED " + refused}));
    EXPECT_EQ(BodyText(b), "Failed to load URL " + refused + " with error net::ERR_CONNECTION_REFUSED (-102).");
    // While the error page is the top document, a failing step learns why.
    EXPECT_EQ(b.TopLoadError(), "net::ERR_CONNECTION_REFUSED " + refused);
    // So does a submission (or a click) whose page did not load.
    EXPECT_EQ(b.Navigate(Groups({site.url("/echo")})).code, 0);
    EXPECT_EQ(b.SubmitForm("location.href = '" + refused + "'"),
              (BrowserResult{-1, "net::ERR_CONNECTION_REFUSED " + refused}));
    const std::string loop = site.url("/redirect?loop=1");
    const BrowserResult looped = b.Navigate(Groups({loop}));
    EXPECT_EQ(looped.code, -1);
    EXPECT_EQ(looped.text.rfind("net::ERR_TOO_MANY_REDIRECTS " + site.url("/redirect"), 0), 0u) << looped.text;
    EXPECT_EQ(b.TopLoadError().rfind("net::ERR_TOO_MANY_REDIRECTS " + site.url("/redirect"), 0), 0u)
        << b.TopLoadError();
    EXPECT_EQ(b.Navigate(Groups({site.url("/status?code=500&empty=1")})).code, 0);
    EXPECT_EQ(BodyText(b), "HTTP Error 500 - Internal Server Error");
    EXPECT_EQ(b.TopLoadError(), "") << "an HTTP error is the site's answer";
    EXPECT_EQ(b.Navigate(Groups({site.url("/status?code=404&empty=1")})).code, 0);
    EXPECT_EQ(BodyText(b), "") << "neither an error page of ours nor the browser's";
    EXPECT_EQ(b.Navigate(Groups({"data:text/html,<p id=marker>m</p><script src='" +
                                 site.url("/status?code=500&empty=1") + "'></script>"})).code, 0);
    EXPECT_EQ(Eval(b, "document.getElementById('marker') !== null"), true) << "a failing resource leaves the page";

    const std::string frameUrl = "http://127.0.0.1:" + std::to_string(testsite::ClosedPort()) + "/frame";
    EXPECT_EQ(b.Navigate(Groups({"data:text/html,<p id=marker>m</p><iframe src='" + frameUrl + "'></iframe>"})).code, 0);
    std::string sub;
    for (const auto& f : b.chromium().frames().Frames()) {
      if (!f.parentId.empty()) sub = f.id;
    }
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ(Eval(b, "document.body.innerText", sub),
              "Failed to load URL " + frameUrl + " with error net::ERR_CONNECTION_REFUSED (-102).");
    EXPECT_EQ(Eval(b, "document.getElementById('marker') !== null"), true);
    EXPECT_EQ(b.TopLoadError(), "") << "only a frame failed";
    // A step in a frame whose load failed learns why.
    EXPECT_EQ(b.Navigate(Groups({site.url("/pages/away?frame=" + UrlEncode(frameUrl))})).code, 0);
    EXPECT_EQ(b.FrameLoadError(), "");
    EXPECT_EQ(b.SelectFrame("chrome-error"), (BrowserResult{0, ""}));  // the stub's frame by its address
    EXPECT_EQ(b.FrameLoadError(), "net::ERR_CONNECTION_REFUSED " + frameUrl);
    EXPECT_EQ(b.DocumentLoadError(), "net::ERR_CONNECTION_REFUSED " + frameUrl);
    EXPECT_EQ(b.SelectFrame(""), (BrowserResult{0, ""}));
    EXPECT_EQ(b.FrameLoadError(), "");
  }
  {
    SCOPED_TRACE("certificates: the test CA's leaf loads, others are refused");
    EXPECT_EQ(b.Navigate(Groups({site.httpsUrl() + "/echo?tls=1"})).code, 0);
    EXPECT_THAT(BodyText(b), HasSubstr("tls=1"));
    site.clearHits();
    // The navigation that met a refused certificate fails with the error and address.
    const std::string self = site.httpsUrl(testsite::Leaf::SelfSigned) + "/echo?self=1";
    EXPECT_EQ(b.Navigate(Groups({self})), (BrowserResult{-1, "net::ERR_CERT_AUTHORITY_INVALID " + self}));
    EXPECT_THAT(BodyText(b), HasSubstr("net::ERR_CERT_AUTHORITY_INVALID (-202)"));
    const std::string wrong = site.httpsUrl(testsite::Leaf::WrongHost) + "/echo?wrong=1";
    EXPECT_EQ(b.Navigate(Groups({wrong})), (BrowserResult{-1, "net::ERR_CERT_COMMON_NAME_INVALID " + wrong}));
    EXPECT_THAT(BodyText(b), HasSubstr("net::ERR_CERT_COMMON_NAME_INVALID (-200)"));
    const std::string expired = site.httpsUrl(testsite::Leaf::Expired) + "/echo?expired=1";
    EXPECT_EQ(b.Navigate(Groups({expired})), (BrowserResult{-1, "net::ERR_CERT_DATE_INVALID " + expired}));
    EXPECT_THAT(BodyText(b), HasSubstr("net::ERR_CERT_DATE_INVALID (-201)"));
    EXPECT_TRUE(site.hitsUnder("/echo").empty()) << "no request passed a refused certificate";
  }
  {
    SCOPED_TRACE("certificates while a capture is on: the program's client trusts what the browser trusts");
    EXPECT_EQ(b.SetResponseCapture(Fields({"text/csv", "csv"})).code, 0);
    site.clearHits();
    EXPECT_EQ(b.Navigate(Groups({site.httpsUrl() + "/csv?tls=2"})).code, 0);
    EXPECT_EQ(Eval(b, "document.querySelectorAll('table tr').length"), 5);
    EXPECT_EQ(site.hitsUnder("/csv").size(), 1u) << "fetched once, by the program's client";
    const std::string self = site.httpsUrl(testsite::Leaf::SelfSigned) + "/csv?self=2";
    EXPECT_EQ(b.Navigate(Groups({self})), (BrowserResult{-1, "net::ERR_CERT_AUTHORITY_INVALID " + self}));
    EXPECT_TRUE(site.hitsUnder("/csv?self").empty());
    EXPECT_EQ(b.SetResponseCapture("").code, 0);
  }
  {
    SCOPED_TRACE("Wait: settle, then until no request is pending");
    EXPECT_EQ(b.Navigate(Groups({site.url("/xhr-slow?ms=1500")})).code, 0);
    // A plain wait lasts its time, whatever the page does meanwhile.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(b.Wait(Fields({"300"})), (BrowserResult{0, ""}));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));
    EXPECT_EQ(b.Wait(Fields({"3000", "2", "0"})), (BrowserResult{0, ""}));
    EXPECT_EQ(Eval(b, "document.title"), "done");
    EXPECT_EQ(b.GetPendingRequestUrls(), "");
    EXPECT_EQ(b.Wait(Fields({"3000", "1"})), (BrowserResult{-1, ""})) << "nothing pending";
    EXPECT_EQ(b.Wait(Fields({"150"})), (BrowserResult{0, ""}));
    // A cross-origin frame's document ends in the frame's own session: not pending.
    EXPECT_EQ(b.Navigate(Groups({site.url("/input")})).code, 0);
    EXPECT_EQ(b.Wait(Fields({"3000", "1"})), (BrowserResult{-1, ""})) << b.GetPendingRequestUrls();
  }
  {
    SCOPED_TRACE("ShowTextInPage and the snapshot");
    b.SetAuthCredentials("user", "s3cr&t pw");
    EXPECT_EQ(b.Navigate(Groups({site.url("/input")})).code, 0);
    const std::string special = "a'b\\c\r\nd\ne\rf</script>\"s3cr&t pw";
    b.ShowTextInPage("first");
    b.ShowTextInPage(special);
    EXPECT_EQ(Eval(b, "Array.from(document.querySelectorAll('pre')).filter(p => p.id == '$ZB$8w7dhn').length"), 1);
    EXPECT_EQ(Eval(b, "document.getElementById('$ZB$8w7dhn').textContent"), special);
    EXPECT_EQ(Eval(b, "getComputedStyle(document.getElementById('$ZB$8w7dhn')).whiteSpace"), "pre-wrap")
        << "a long failure line wraps";

    const fs::path snap = dir / "zblog_5.mht";
    b.SavePageAsMht(snap.string());
    struct stat st {};
    ASSERT_EQ(stat(snap.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string doc = ReadFile(snap);
    EXPECT_THAT(doc, HasSubstr("Content-Type: multipart/related; boundary="));
    EXPECT_THAT(doc, HasSubstr("Content-Location: " + site.url("/input")));
    EXPECT_THAT(doc, HasSubstr("Content-Location: " + site.otherOriginUrl() + "/input-frame?name=***"));
    EXPECT_THAT(doc, HasSubstr("new URLSearchParams(p).toString()")) << "what a script's key = value holds stays elsewhere";
    EXPECT_THAT(doc, Not(HasSubstr("s3cr&t pw")));
    EXPECT_THAT(doc, Not(HasSubstr("s3cr&amp;t pw")));
    EXPECT_THAT(doc, HasSubstr("***"));

    const fs::path failing = dir / "fail.mht";
    b.SavePageAsMht(failing.string());
    EXPECT_THAT(ReadFile(failing), HasSubstr("\r\n@SR -1 no snapshot</pre>\r\n--"));

    const fs::path target = dir / "target";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, dir / "link.mht");
    b.SavePageAsMht((dir / "link.mht").string());
    EXPECT_EQ(ReadFile(target), "keep") << "a planted link is not followed";
  }
  {
    SCOPED_TRACE("the command channel: replies, refusals, budget and late answers");
    EXPECT_EQ(b.FindText("not json").code, -1);
    EXPECT_EQ(b.FindText(R"({"r":{"err":-5,"msg":7}})"), (BrowserResult{-5, ""}));
    EXPECT_EQ(b.FindTable("x"), (BrowserResult{-1, "UCMD"}));
    EXPECT_EQ(b.ReadSelectOptions("x"), (BrowserResult{-10, ""}));
    EXPECT_EQ(b.DownloadToPage("x"), (BrowserResult{-10, ""}));
    EXPECT_EQ(b.ClearSiteCookies("x"), (BrowserResult{0, ""}));
    std::string text = "kept";
    EXPECT_EQ(b.GetText(text, "#bare").code, -1) << "a reply without data";
    std::vector<TextTriple> links = {{"v", "n", "d"}};
    EXPECT_EQ(b.CollectLinks("x", links).code, -1);
    EXPECT_EQ(links.size(), 1u);

    // The first answer comes after the budget (2 s); the next command must get its own.
    EXPECT_EQ(b.MoveTextCursor("new Promise(r => setTimeout(() => r('late'), 3000))"),
              (BrowserResult{-11, "the page did not answer within 2 seconds"}));
    EXPECT_EQ(b.GetText(text, "new Promise(r => setTimeout(() => r('next'), 1500))").code, 0);
    EXPECT_EQ(text, "next");
  }
  {
    SCOPED_TRACE("a load that does not end gives the wait time-out, naming what it waited for");
    // Started beside the job thread: Navigate itself would wait up to 300 s. An address
    // that does not answer: no page came, and the load is stopped.
    b.chromium().client().Post("Page.navigate", {{"url", site.url("/slow?ms=600000")}},
                               b.chromium().pageSession());
    EXPECT_EQ(b.WaitLoaded(2), (BrowserResult{-8, "no answer: " + site.url("/slow?ms=***")}));
    EXPECT_EQ(b.WaitLoaded(20), (BrowserResult{0, ""}));
    // A page that came and still loads a frame whose address does not answer: a part
    // the page reads, which never came to an end.
    b.chromium().client().Call("Page.navigate", {{"url", site.url("/pages/away?frame=%2Fslow%3Fms%3D600000")}},
                               b.chromium().pageSession());
    EXPECT_EQ(b.WaitLoaded(4), (BrowserResult{-8, "did not end: " + site.url("/slow?ms=***")}));
    b.chromium().client().Call("Page.stopLoading", json::object(), b.chromium().pageSession());
    EXPECT_EQ(b.WaitLoaded(20), (BrowserResult{0, ""}));
  }
  {
    SCOPED_TRACE("the renderer crashes: -49 with the URL, then at once; the snapshot holds the text");
    const std::string url = MainUrl(b);
    const BrowserResult crashed = b.SelectElement("x");
    EXPECT_EQ(crashed, (BrowserResult{-49, url})) << crashed.text;
    EXPECT_EQ(b.FindText(R"({"r":{"err":0}})"), (BrowserResult{-49, ""}));
    b.ShowTextInPage("trace after the crash");
    const fs::path snap = dir / "crashed.mht";
    b.SavePageAsMht(snap.string());
    const std::string doc = ReadFile(snap);
    EXPECT_THAT(doc, HasSubstr("\r\n\r\n<pre style=\"white-space:pre-wrap\">trace after the crash</pre>\r\n--"));
    EXPECT_EQ(doc.find("Content-Type: text/html"), doc.rfind("Content-Type: text/html")) << "one part";
  }
  {
    SCOPED_TRACE("Abort ends a wait");
    b.Abort();
    EXPECT_EQ(b.WaitLoaded(0), (BrowserResult{-4, ""}));
    EXPECT_EQ(b.Wait(Fields({"60000"})), (BrowserResult{-4, ""}));
  }
  site.stop();
}


// The cells' plain texts of the table the page shows.
std::vector<std::vector<std::string>> TableTexts(dlwin::ZemboBrowserCef& b) {
  TableMatrix table;
  EXPECT_EQ(b.GetTable(table, "table").code, 0);
  std::vector<std::vector<std::string>> out;
  for (const auto& row : table.rows) {
    out.emplace_back();
    for (const auto& cell : row) out.back().push_back(cell.text);
  }
  return out;
}

TEST(DlwinBrowser, CaptureFilterCookiesAuthDialogsAndPopups) {
  testsupport::TempDir dir;
  testsite::TestSite site;
  site.start();
  dlwintest::StubPageCommands stub;
  auto browser = dlwintest::StartBrowser(dlwintest::BrowserSetup(dir.path()), stub);
  dlwin::ZemboBrowserCef& b = *browser;
  using Row = std::vector<std::string>;

  {
    SCOPED_TRACE("a CSV capture becomes a table page");
    EXPECT_EQ(b.SetResponseCapture(Fields({"text/csv", "csv", "\\t"})), (BrowserResult{0, ""}));
    EXPECT_EQ(b.Navigate(Groups({site.url("/csv?sep=tab&attach=1")})).code, 0);
    const auto rows = TableTexts(b);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (Row{"01", "02", "03", "04", "05"}));
    EXPECT_EQ(rows[1], (Row{"Date", "Clicks", "Sales", "Amount", "Note"}));
    EXPECT_EQ(rows[3][4], "comma, and \"quotes\"");
    EXPECT_EQ(rows[4][4], "<b>bold</b>") << "markup in a quoted field stays text";
    EXPECT_EQ(Eval(b, "document.querySelectorAll('td b').length"), 0);
  }
  {
    SCOPED_TRACE("gzip, UTF-16 and a redirect before the CSV");
    EXPECT_EQ(b.SetResponseCapture(Fields({"*", "csv"})).code, 0);
    EXPECT_EQ(b.Navigate(Groups({site.url("/csv?gzip=1")})).code, 0);
    EXPECT_EQ(TableTexts(b).size(), 5u);
    EXPECT_EQ(b.Navigate(Groups({site.url("/csv16le")})).code, 0);
    auto rows = TableTexts(b);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[2][1], "Caf\xC3\xA9");
    EXPECT_EQ(b.Navigate(Groups({site.url("/csv16be?odd=1&lone=1")})).code, 0);
    rows = TableTexts(b);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[2][1], "Caf\xC3\xA9");
    EXPECT_EQ(b.Navigate(Groups({site.url("/redirect?to=/csv")})).code, 0);
    EXPECT_EQ(MainUrl(b), site.url("/csv"));
    EXPECT_EQ(TableTexts(b).size(), 5u);
  }
  {
    SCOPED_TRACE("zip: the first file; JSON with 204 and a script after the data");
    EXPECT_EQ(b.SetResponseCapture(Fields({"application/zip", "zip|csv"})).code, 0);
    EXPECT_EQ(b.Navigate(Groups({site.url("/zip2")})).code, 0);
    EXPECT_THAT(BodyText(b), Not(HasSubstr("second")));
    EXPECT_EQ(b.SetResponseCapture(Fields({"*", "json", "window.seen = data.b;"})).code, 0);
    EXPECT_EQ(b.Navigate(Groups({site.url("/json")})).code, 0);
    // `status` is the window's own property, which keeps text.
    EXPECT_EQ(Eval(b, "[status, data.a, window.seen]"), json::array({"200", 1, "two"}));
    EXPECT_EQ(b.Navigate(Groups({site.url("/json?status=204")})).code, 0);
    EXPECT_EQ(Eval(b, "[status, data]"), json::array({"204", ""}));
    EXPECT_EQ(b.SetResponseCapture(Fields({"*", "string"})).code, 0);
    EXPECT_EQ(b.Navigate(Groups({site.url("/csv?body=a%0A%22%3C%2Fscript%3E%5C")})).code, 0);
    EXPECT_EQ(Eval(b, "data"), "a\n\"</script>\\");
  }
  {
    SCOPED_TRACE("a report page cut or malformed: the browser's error, never shown as far as it came");
    testsite::RawSite raw;
    raw.start();
    EXPECT_EQ(b.SetResponseCapture(Fields({"text/csv", "csv"})).code, 0);
    // The browser fails the first three itself; the others it took as whole, and the
    // program's check of what it received fails them with the error the browser gives
    // such an answer (over HTTPS, for headers cut).
    const std::pair<std::string, std::string> cases[] = {
        {"/coded.csv?coding=identity&body=whole&send=open&type=html", "net::ERR_INCOMPLETE_CHUNKED_ENCODING"},
        {"/coded.csv?coding=identity&body=rowend&send=twolengths&type=html",
         "net::ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH"},
        {"/longheader", "net::ERR_RESPONSE_HEADERS_TOO_BIG"},
        {"/coded.csv?coding=gzip&body=rowend&send=length&type=html", "net::ERR_CONTENT_DECODING_FAILED"},
        {"/coded.csv?coding=br&body=half&send=length&type=html", "net::ERR_CONTENT_DECODING_FAILED"},
        {"/cutheaders", "net::ERR_RESPONSE_HEADERS_TRUNCATED"}};
    for (const auto& [path, error] : cases) {
      const std::string url = raw.url(path);
      EXPECT_EQ(b.Navigate(Groups({url})), (BrowserResult{-1, error + " " + url}));
      EXPECT_THAT(BodyText(b), Not(HasSubstr("Raw clicks"))) << "the page that came cut is not there to read";
    }
    const auto requests = raw.requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const std::string& line) { return line.find("/favicon.ico") == std::string::npos; }),
              static_cast<long>(std::size(cases)))
        << "each went out once";
  }
  {
    SCOPED_TRACE("a converter that fails: the navigation fails with its reason");
    EXPECT_EQ(b.SetResponseCapture(Fields({"*", "zip|csv"})).code, 0);
    const BrowserResult r = b.Navigate(Groups({site.url("/csv")}));
    EXPECT_EQ(r.code, -1);
    EXPECT_THAT(r.text, HasSubstr("capture refused: zip: "));
    EXPECT_THAT(r.text, HasSubstr(site.url("/csv")));
  }
  {
    SCOPED_TRACE("capture off: an attachment asked for with Accept is shown");
    EXPECT_EQ(b.SetResponseCapture("").code, 0);
    site.clearHits();
    EXPECT_EQ(b.Navigate(Groups({site.url("/attach"), "0", "", "Accept: application/json"})).code, 0);
    EXPECT_EQ(MainUrl(b), site.url("/attach"));
    EXPECT_THAT(BodyText(b), HasSubstr("\"file\":\"attachment\""));
    ASSERT_EQ(site.hitsUnder("/attach").size(), 1u);
    EXPECT_EQ(site.hitsUnder("/attach")[0].accept, "application/json");
  }
  {
    SCOPED_TRACE("the URL filter: a blocked URL never reaches the site");
    EXPECT_EQ(b.UpdateUrlFilter(Fields({"add", "^http://localhost:"})), (BrowserResult{0, ""}));
    EXPECT_EQ(b.UpdateUrlFilter(Fields({"add", "("})).code, -1);
    EXPECT_EQ(b.UpdateUrlFilter("remove").code, -1);
    EXPECT_EQ(b.Navigate(Groups({site.url("/echo?page=1")})).code, 0);
    site.clearHits();
    EXPECT_EQ(b.Navigate(Groups({site.otherOriginUrl() + "/echo?blocked=1"})).code, 0);
    EXPECT_EQ(MainUrl(b), site.url("/echo?page=1")) << "no error page either";
    EXPECT_EQ(b.Navigate(Groups({site.url("/input")})).code, 0);
    for (const auto& h : site.hits()) {
      EXPECT_EQ(h.host.rfind("localhost", 0), std::string::npos) << h.requestLine();
    }
    EXPECT_EQ(b.UpdateUrlFilter("reset"), (BrowserResult{0, ""}));
    EXPECT_EQ(b.Navigate(Groups({site.otherOriginUrl() + "/echo?blocked=2"})).code, 0);
    EXPECT_EQ(site.hitsUnder("/echo").size(), 1u);
  }
  {
    SCOPED_TRACE("cookies, HttpOnly too");
    EXPECT_EQ(b.Navigate(Groups({site.url("/cookies")})).code, 0);
    std::map<std::string, std::string> cookies = {{"stale", "x"}};
    EXPECT_EQ(b.GetCookies(cookies), (BrowserResult{0, ""}));
    EXPECT_EQ(cookies.count("stale"), 0u);
    EXPECT_EQ(cookies["zb_session"], "s1");
    EXPECT_EQ(cookies["zb_persist"], "p1");
    EXPECT_EQ(cookies["zb_httponly"], "h1");
  }
  {
    SCOPED_TRACE("#JQ");
    EXPECT_EQ(b.RunScript("#JQ"), (BrowserResult{0, ""}));
    EXPECT_EQ(Eval(b, "jQuery.fn.jquery"), "3.6.1");
  }
  {
    SCOPED_TRACE("dialogs: confirm is false, nothing stalls");
    EXPECT_EQ(b.Navigate(Groups({site.url("/dialogs?onload=confirm")})).code, 0);
    EXPECT_TRUE(Eventually([&] { return Eval(b, "document.getElementById('result').textContent") == "confirm:false"; }));
    EXPECT_EQ(b.RunScript("runDialog('alert')").code, 0);
    EXPECT_TRUE(Eventually([&] { return Eval(b, "document.getElementById('result').textContent") == "alert:done"; }));
  }
  {
    SCOPED_TRACE("pop-ups never reach the network");
    site.clearHits();
    EXPECT_EQ(b.Navigate(Groups({site.url("/popup?auto=1")})).code, 0);
    EXPECT_EQ(b.ClickElement("#link").code, 0);
    EXPECT_EQ(b.ClickElement("#open").code, 0);
    EXPECT_EQ(b.Navigate(Groups({site.url("/echo?after=popups")})).code, 0);
    for (const auto& h : site.hitsUnder("/popup-target")) ADD_FAILURE() << h.requestLine();
    EXPECT_EQ(b.chromium().frames().Frames().size(), 1u);
  }
  {
    SCOPED_TRACE("site credentials: only to the site's host, only once");
    b.SetAuthSites({site.url("/table/login")});
    b.SetAuthCredentials("basicuser", "basicpass");
    site.clearHits();
    EXPECT_EQ(b.Navigate(Groups({site.otherOriginUrl() + "/basic"})).code, 0);
    EXPECT_THAT(BodyText(b), HasSubstr("Authorization required"));
    for (const auto& h : site.hitsUnder("/basic")) EXPECT_FALSE(h.authorization) << "another host";
    EXPECT_EQ(b.Navigate(Groups({site.url("/basic")})).code, 0);
    EXPECT_EQ(Eval(b, "document.getElementById('welcome') !== null"), true);
    const int challenges = site.basicChallenges();
    EXPECT_EQ(b.Navigate(Groups({site.url("/basic?always=1")})).code, 0);
    EXPECT_THAT(BodyText(b), HasSubstr("Authorization required")) << "the second challenge is not answered";
    EXPECT_EQ(site.basicChallenges(), challenges + 1);
  }
  site.stop();
}

TEST(DlwinBrowser, TrustedClicksAndKeysAlsoInFrames) {
  testsupport::TempDir dir;
  testsite::TestSite site;
  site.start();
  dlwintest::StubPageCommands stub;
  dlwintest::BrowserSetup setup(dir.path());
  setup.outOfProcessFrames = true;
  auto browser = dlwintest::StartBrowser(setup, stub);
  dlwin::ZemboBrowserCef& b = *browser;
  ASSERT_EQ(b.Navigate(Groups({site.url("/input")})).code, 0);

  // The page reports every event through /report: frame, type, target, isTrusted, key...
  const auto reported = [&](std::initializer_list<std::string> parts) {
    return site.waitForHit(
        [&](const Hit& h) {
          if (h.path != "/report") return false;
          for (const auto& p : parts) {
            if (("&" + h.query + "&").find("&" + p + "&") == std::string::npos) return false;
          }
          return true;
        },
        10s).has_value();
  };
  const auto value = [&](const std::string& frameId) {
    return Eval(b, "document.getElementById('text').value", frameId).get<std::string>();
  };

  {
    SCOPED_TRACE("a trusted click and typed keys in the page");
    EXPECT_EQ(b.ClickElement("#button"), (BrowserResult{0, ""}));
    EXPECT_TRUE(reported({"frame=top", "type=click", "target=button", "isTrusted=true"}));
    EXPECT_EQ(b.FillForm(Groups({Fields({"#text", "a("}), "#sendkeys"})), (BrowserResult{0, ""}));
    EXPECT_TRUE(reported({"frame=top", "type=keydown", "isTrusted=true", "key=a", "code=KeyA", "keyCode=65"}));
    EXPECT_TRUE(reported({"frame=top", "type=keydown", "isTrusted=true", "key=%28", "code=Digit9", "keyCode=57"}));
    EXPECT_EQ(value(""), "a(");
  }
  {
    SCOPED_TRACE("clear, insert, an unknown special key");
    b.RunScript("document.getElementById('text').value = 'abc'");
    EXPECT_EQ(b.FillForm(Fields({"#text", "\x07" "clear\x07xy"})), (BrowserResult{0, ""}));
    EXPECT_EQ(value(""), "xy");
    EXPECT_EQ(b.FillForm(Groups({Fields({"#text", " inserted"}), "#sendinput"})), (BrowserResult{0, ""}));
    EXPECT_THAT(value(""), HasSubstr("inserted"));
    EXPECT_EQ(b.FillForm(Fields({"#text", "\x07home\x07"})), (BrowserResult{-10, "home"}));
  }
  {
    SCOPED_TRACE("a same-origin frame");
    EXPECT_EQ(b.SelectFrame("name=same").code, 0);
    EXPECT_EQ(b.ClickElement("#button").code, 0);
    EXPECT_TRUE(reported({"frame=same", "type=click", "target=button", "isTrusted=true"}));
    EXPECT_EQ(b.FillForm(Fields({"#text", "s"})).code, 0);
    EXPECT_EQ(value(b.CurrentFrame()), "s");
  }
  {
    SCOPED_TRACE("a cross-origin frame in a process of its own");
    EXPECT_EQ(b.SelectFrame("name=cross").code, 0);
    const auto frame = b.chromium().frames().Find(b.CurrentFrame());
    ASSERT_TRUE(frame);
    EXPECT_NE(frame->session, b.chromium().pageSession());
    EXPECT_EQ(b.ClickElement("#button").code, 0);
    EXPECT_TRUE(reported({"frame=cross", "type=click", "target=button", "isTrusted=true"}));
    EXPECT_EQ(b.FillForm(Fields({"#text", "z"})).code, 0);
    EXPECT_TRUE(reported({"frame=cross", "type=keydown", "isTrusted=true", "code=KeyZ"}));
    EXPECT_EQ(value(b.CurrentFrame()), "z");
  }
  {
    SCOPED_TRACE("below the fold");
    EXPECT_EQ(b.SelectFrame("").code, 0);
    EXPECT_EQ(b.ClickElement("#below").code, 0);
    EXPECT_TRUE(reported({"frame=top", "type=click", "target=below", "isTrusted=true"}));
  }
  {
    SCOPED_TRACE("a reply without a position");
    EXPECT_EQ(b.ClickAt("{}", false), (BrowserResult{-1, "No element pos"}));
    EXPECT_EQ(b.ClickAt("{}", true), (BrowserResult{0, ""}));
    EXPECT_THROW(b.ClickAt("[1]", true), std::exception);
  }
  {
    SCOPED_TRACE("a click or a script whose navigation starts late: the job waits for the new page");
    EXPECT_EQ(b.SelectFrame("").code, 0);
    b.RunScript("document.getElementById('button').onclick = () => "
                "setTimeout(() => { location.href = '/echo?late=click'; }, 400);");
    EXPECT_EQ(b.WaitLoaded(0).code, 0);
    EXPECT_EQ(b.ClickElement("#button").code, 0);
    EXPECT_THAT(MainUrl(b), HasSubstr("late=click"));
    EXPECT_EQ(b.RunScript("setTimeout(() => { location.href = '/echo?late=script'; }, 400);").code, 0);
    EXPECT_EQ(b.WaitLoaded(0).code, 0);
    EXPECT_THAT(MainUrl(b), HasSubstr("late=script"));
  }
  {
    SCOPED_TRACE("a submission that itself takes longer than the grace, then navigates late");
    EXPECT_EQ(b.SubmitForm("(() => { const end = Date.now() + 1500; while (Date.now() < end) {}"
                           " setTimeout(() => { location.href = '/echo?late=slow'; }, 300); })()"),
              (BrowserResult{0, ""}));
    EXPECT_THAT(MainUrl(b), HasSubstr("late=slow")) << "the grace was spent before the command returned";
  }
  site.stop();
}


TEST(DlwinBrowser, AKilledRendererOrBrowserEndsEveryWaitAtOnce) {
  testsupport::TempDir dir;
  testsite::TestSite site;
  site.start();
  dlwintest::StubPageCommands stub;
  for (const bool wholeBrowser : {false, true}) {
    SCOPED_TRACE(wholeBrowser ? "the browser" : "the renderers");
    dlwintest::BrowserSetup setup(dir / (wholeBrowser ? "browser" : "renderers"));
    auto browser = dlwintest::StartBrowser(setup, stub);
    dlwin::ZemboBrowserCef& b = *browser;
    ASSERT_EQ(b.Navigate(Groups({site.url("/echo")})).code, 0);
    // A page that answers in ten minutes; the job waits for it (up to 300 s).
    const std::string query = std::string("ms=600000&n=") + (wholeBrowser ? "2" : "1");
    b.chromium().client().Post("Page.navigate", {{"url", site.url("/slow?" + query)}}, b.chromium().pageSession());
    ASSERT_TRUE(site.waitForHit([&](const Hit& h) { return h.path == "/slow" && h.query == query; }, 60s));
    BrowserResult waited{1, {}};
    std::thread job([&] { waited = b.WaitLoaded(0); });
    const pid_t browserPid = b.chromium().pid();
    const auto victims = wholeBrowser ? std::vector<pid_t>{browserPid}
                                      : testsupport::DescendantsWith(browserPid, "--type=renderer");
    EXPECT_FALSE(victims.empty());
    for (const pid_t pid : victims) kill(pid, SIGKILL);
    job.join();
    EXPECT_EQ(waited.code, -49);
    EXPECT_EQ(b.Wait(Fields({"600000"})).code, -49) << "a plain wait ends at once too";
  }
  site.stop();
}

// What a capture shares with the helper: each request fetched on its own, so a frame
// or an address whose server never answers holds no other navigation, and the load
// time-out (20 s here) ends it; a captured answer refused is fetched once; a document's HTTP error
// status is named whichever way its answer came (the browser's fetch, or the program's
// while a capture is on).
TEST(DlwinBrowser, ARequestThatNeverAnswersHoldsNoOtherAndAStatusIsNamed) {
  // The load time-out of the steps and of the requests alike (this test's process only).
  ::setenv(browser::kTestLoadSecondsVariable, "20", 1);
  testsupport::TempDir dir;
  testsite::TestSite site;
  site.start();
  testsite::RawSite raw;
  raw.start();
  dlwintest::StubPageCommands stub;
  auto browser = dlwintest::StartBrowser(dlwintest::BrowserSetup(dir.path()), stub);
  dlwin::ZemboBrowserCef& b = *browser;
  {
    SCOPED_TRACE("a document's error status, fetched by the browser and by the program");
    const std::string url = site.url("/json?status=403");
    const std::string named = "the site answered 403 Forbidden for " + site.url("/json?status=403");
    EXPECT_EQ(b.Navigate(Groups({url})).code, 0);
    EXPECT_EQ(b.DocumentTrouble(), named);
    EXPECT_EQ(b.SetResponseCapture(Fields({"text/csv", "csv"})).code, 0);
    EXPECT_EQ(b.Navigate(Groups({site.url("/echo")})).code, 0);
    EXPECT_EQ(b.DocumentTrouble(), "") << "a new document starts afresh";
    EXPECT_EQ(b.Navigate(Groups({url})).code, 0);
    EXPECT_EQ(b.DocumentTrouble(), named);
  }
  {
    SCOPED_TRACE("a refused capture is fetched once");
    const std::string cut = raw.url("/coded.csv?coding=identity&body=rowend&send=open");
    const BrowserResult r = b.Navigate(Groups({cut}));
    EXPECT_EQ(r.code, -1);
    EXPECT_THAT(r.text, HasSubstr("capture refused: its answer was cut off before its last chunk"));
    const auto requests = raw.requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const std::string& line) { return line.find("/coded.csv") != std::string::npos; }),
              1);
  }
  {
    SCOPED_TRACE("a frame that never answers beside the page, then another page");
    const BrowserResult silent = b.Navigate(Groups({site.url("/pages/away?frame=" + UrlEncode(raw.url("/silent")))}));
    EXPECT_EQ(silent, (BrowserResult{-8, "did not end: " + raw.url("/silent")}));
    b.chromium().client().Call("Page.stopLoading", json::object(), b.chromium().pageSession());
    EXPECT_EQ(b.WaitLoaded(20), (BrowserResult{0, ""}));
    // The frame's request still waits for its server; the next page's is fetched beside it.
    const std::string good = site.url("/pages/away?href=x");
    EXPECT_EQ(b.Navigate(Groups({good})), (BrowserResult{0, ""}));
    EXPECT_EQ(MainUrl(b), good);
  }
  {
    SCOPED_TRACE("an address that never answers ends within the load time-out");
    EXPECT_EQ(b.Navigate(Groups({raw.url("/silent")})), (BrowserResult{-8, "no answer: " + raw.url("/silent")}));
    EXPECT_EQ(b.Navigate(Groups({site.url("/echo")})), (BrowserResult{0, ""}));
  }
}

TEST(DlwinBrowser, ProxyCredentialsOnlyToTheProxy) {
  testsupport::TempDir dir;
  testsite::TestSite site;
  site.start();
  testsite::ForwardProxy proxy("puser", "pp@ss");
  proxy.start();
  dlwintest::StubPageCommands stub;
  dlwintest::BrowserSetup setup(dir.path());
  setup.proxy = "http://puser:pp%40ss@127.0.0.1:" + std::to_string(proxy.port());
  auto browser = dlwintest::StartBrowser(setup, stub);
  dlwin::ZemboBrowserCef& b = *browser;
  b.SetAuthSites({site.url("/")});
  b.SetAuthCredentials("basicuser", "basicpass");

  EXPECT_EQ(b.Navigate(Groups({site.url("/echo?via=proxy")})).code, 0);
  EXPECT_THAT(BodyText(b), HasSubstr("via=proxy"));
  EXPECT_EQ(b.Navigate(Groups({site.url("/basic")})).code, 0);
  EXPECT_EQ(Eval(b, "document.getElementById('welcome') !== null"), true);

  bool accepted = false;
  for (const auto& h : proxy.hits()) {
    accepted = accepted || (h.accepted && h.requestLine.find("/echo?via=proxy") != std::string::npos);
    if (h.credentialsSent) {
      EXPECT_TRUE(h.accepted) << "only the proxy's own credentials: " << h.requestLine;
    }
  }
  EXPECT_TRUE(accepted);
  EXPECT_GE(proxy.challenges(), 1);
  for (const auto& h : site.hits()) EXPECT_FALSE(h.proxyAuthorization) << h.requestLine();
  site.stop();
}

}  // namespace
