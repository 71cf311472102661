// The mobile page (index.html, zbicons.png, loader.gif from the resources folder, where
// the synchronisation takes them) in the real headless Chromium, served on 127.0.0.1
// with a "zbdata.dat" that the real builder made from a fixture database: the accounts
// and totals per period, names as text (quotes, backslashes, markup), the chart, the
// payments, the images; then the encrypted file with a wrong and the right key, with
// WebCrypto and with the page's own AES (what a page on plain http has to use).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/MobileData.h"
#include "app/MobileSync.h"
#include "browser/Chromium.h"
#include "browser/ChromiumArgs.h"
#include "db/AccParams.h"
#include "db/Base64.h"
#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/Payouts.h"
#include "platform/Paths.h"
#include "tests/app/AppTestSupport.h"
#include "tests/db/OpenSupport.h"
#include "tests/e2e/PageServer.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using browser::Chromium;
using nlohmann::json;
using namespace std::chrono_literals;

// 2026-04-15 12:00 UTC.
constexpr std::int64_t kNowMs = 1776254400000;
// The non-ASCII letters make the test fail if page and builder turn the key into different bytes.
// The wrong key used below, "sesame", is its plain beginning.
constexpr const char* kKey = "sesame \xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87";  // "sesame ключ"

// The accounts of the list as "name=amount" lines, in page order.
constexpr const char* kListScript =
    "[...document.querySelectorAll('#accounts .row')].map(r =>"
    " r.querySelector('.name').firstChild.textContent + '=' + r.querySelector('.amount').textContent).join('|')";

// A test builds a data file from the fixture database, serves it beside the page's files under /m/
// and drives a headless browser: Open() and SubmitKey() act, Settled() waits for the state the
// page sets on its body, and Eval() reads what is shown.
class MobilePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldTz_ = std::getenv("TZ") ? std::getenv("TZ") : "";
    setenv("TZ", "UTC", 1);
    tzset();
    CurrencyTables t;
    t.currencies = {{0, 0, "USD", "$", 1.0}, {1, 0, "EUR", "EUR ", 1.1}};
    t.rates.baseDay = DateToDayNumber(2020, 1, 1);
    t.rates.rows = {{1.1}};
    PublishCurrencyTables(t);
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
    job_ = MakeMobileSyncJob(data_.folder(), data_.keys(), {}, {}, platform::ResourceDir());
    for (const auto& [id, value] : {std::pair{106, "0"}, {108, "0"}, {104, "0"}, {134, "0"}})
      job_.settings.Set(id, value);
    // Must follow the making of the job, because Fill() also sets job_.states and the assignment
    // above would throw them away. A fatal failure in here keeps the test body from running.
    Fill();
  }
  void TearDown() override {
    PublishCurrencyTables({});
    if (oldTz_.empty()) unsetenv("TZ");
    else setenv("TZ", oldTz_.c_str(), 1);
    tzset();
  }

  void Account(std::int64_t item, std::int64_t account, std::int64_t program, const std::string& name) {
    QStatement st(&db_, "INSERT INTO account(accitem_id,account_id,system_id,aname,active) VALUES (?,?,?,?,1)");
    st.BindInt64(0, item);
    st.BindInt64(1, account);
    st.BindInt64(2, program);
    st.BindText(3, name);
    ASSERT_EQ(st.Step(), 0);
  }
  void Stats(std::int64_t item, int day, std::int64_t total, std::int64_t sales, std::int64_t raw) {
    CStatRow r(day);
    r.accitem_id = item;
    r.totalAmt = total;
    r.salesNum = sales;
    r.rawHits = raw;
    ASSERT_TRUE(r.Insert(db_));
  }
  // An income program (USD) with figures yesterday, an expense program with figures
  // today, an income program kept in EUR, named with markup, with figures today; one
  // expected payment.
  void Fill() {
    Account(1000, 1000, 301, "O'Neil");
    Account(1001, 1000, 302, "");
    Account(2000, 2000, 331, "Ads\\Costs");
    Account(2001, 2000, 332, "");
    Account(3000, 3000, 321, "<b>x</b>");
    Account(3001, 3000, 322, "");
    // The value is the id of EUR above. The list then shows this line as EUR 10.00, while Income
    // counts it as 11.00.
    ASSERT_TRUE(SetAccParam(db_, "##curr", "1", true, 3000));
    Stats(1001, T - 1, 50000, 1, 20);
    Stats(2001, T, 30000, 2, 10);
    Stats(3001, T, 100000, 0, 0);
    CPayoutItem p;
    p.accitem_id = 1000;
    p.pdate = T + 5;
    p.pamount = 123456;
    p.type = 1;
    p.received = 0;
    ASSERT_TRUE(p.Insert(db_, false));
    job_.states = {{1000, 101}, {2000, -1}};
  }

  // The page's files as the synchronisation uploads them, and the data file.
  std::map<std::string, std::string> Site(const std::string& dataFile) {
    std::map<std::string, std::string> site{{"/m/zbdata.dat", dataFile}};
    for (const char* name : {"index.html", "zbicons.png", "loader.gif"}) {
      std::ifstream in(job_.pageDir / name, std::ios::binary);
      // A missing file is reported but still served, with an empty body, so the test goes on.
      EXPECT_TRUE(in) << (job_.pageDir / name);
      site["/m/" + std::string(name)] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return site;
  }

  std::unique_ptr<Chromium> Browser() {
    browser::BrowserJobSettings settings;
    settings.images = true;
    settings.chromeMajor = browser::ChromiumMajorVersion();
    settings.euid = geteuid();
    browser::LaunchOptions o;
    o.switches = browser::BuildChromiumSwitches(settings, (dir_ / "profile").string()).args;
    o.testSwitches = {"--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1"};
    auto c = std::make_unique<Chromium>(o);
    // A phone-sized window and a fixed number format.
    c->client().Call("Emulation.setDeviceMetricsOverride",
                     {{"width", 390}, {"height", 1000}, {"deviceScaleFactor", 1}, {"mobile", true}},
                     c->pageSession());
    c->client().Call("Emulation.setLocaleOverride", {{"locale", "en-US"}}, c->pageSession());
    return c;
  }

  // Runs a script in the page and returns its value. A promise is waited for, and a script that
  // throws becomes a C++ exception. A result without a value, such as undefined, comes back as
  // null. Scripts run for their effect end in "; 0", so that they return a plain number and not a
  // page object.
  json Eval(Chromium& c, const std::string& expression) {
    const json r = c.client().Call("Runtime.evaluate",
                                   {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
                                   c.pageSession());
    if (r.contains("exceptionDetails")) throw std::runtime_error("script failed: " + r.dump());
    return r["result"].value("value", json());
  }

  // Waits until the page has settled (ready, asking for the key, or an error); its state.
  std::string Settled(Chromium& c) {
    const auto settled = [](const std::string& s) { return s == "ready" || s == "key" || s == "error"; };
    // Polls every 50 ms for up to 20 seconds. On a timeout the last state seen is returned, so the
    // caller's comparison fails and shows where the page stopped.
    const auto end = std::chrono::steady_clock::now() + 20s;
    std::string state;
    while (std::chrono::steady_clock::now() < end) {
      try {
        const json v = Eval(c, "document.body ? document.body.dataset.state : ''");
        state = v.is_string() ? v.get<std::string>() : "";
      } catch (const std::exception&) {
        state.clear();  // between documents
      }
      if (settled(state)) return state;
      std::this_thread::sleep_for(50ms);
    }
    return state;
  }

  // If the old document still answers after the navigate call, "left" is not a settled state and
  // the polling goes on. A second visit to the same address, as in the key test, needs this: the
  // old "ready" would end the wait at once.
  std::string Open(Chromium& c, const std::string& url) {
    Eval(c, "document.body && (document.body.dataset.state = 'left'); 0");  // not taken for the new page
    c.client().Call("Page.navigate", {{"url", url}}, c.pageSession());
    return Settled(c);
  }

  // The key is passed as a JSON string, which also serves as a script literal, so quotes in it
  // cannot break the script. requestSubmit() fires the form's submit event, which submit() would
  // skip. The page has to leave "key" while it handles that event, since Settled() accepts a "key"
  // found at its first poll.
  std::string SubmitKey(Chromium& c, const std::string& key) {
    Eval(c, "document.getElementById('key').value = " + json(key).dump() +
                "; document.getElementById('keyform').requestSubmit(); 0");
    return Settled(c);
  }

  // innerText is the text as laid out: table cells are parted by tabs and blocks by line breaks,
  // which the expected texts count on. A selector that matches nothing makes Eval() throw.
  std::string Text(Chromium& c, const std::string& selector = "body") {
    return Eval(c, "document.querySelector(" + json(selector).dump() + ").innerText").get<std::string>();
  }

  void Screenshot(Chromium& c, const std::string& name) {
    const json shot = c.client().Call("Page.captureScreenshot", {{"format", "png"}}, c.pageSession());
    const std::string b64 = shot.value("data", "");
    // Base64 uses four characters for three bytes, so its length is room enough. Decode() takes
    // the room in size and leaves the decoded length there; only that much is written.
    std::string png(b64.size(), '\0');
    std::size_t size = png.size();
    ASSERT_TRUE(CBase64::Decode(b64.c_str(), reinterpret_cast<unsigned char*>(png.data()), &size));
    const fs::path dir = ZEMBO_ARTIFACT_DIR;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write(png.data(), static_cast<std::streamsize>(size));
  }

  static inline const int T = DateToDayNumber(2026, 4, 15);
  std::string oldTz_;
  apptest::FixedClock clock_{kNowMs};
  testsupport::TempDir dir_;
  testsupport::DataFolder data_;
  testsupport::FakeUi ui_;
  // Declared after data_ and ui_, so it is destroyed before the folder of its files and the object
  // it points to.
  CStatsData db_{DbErrorPolicy::Report, &ui_};
  MobileSyncJob job_;
};

TEST_F(MobilePageTest, ShowsThePlainFile) {
  const std::string file = BuildMobileDataFile(db_, job_, -1);
  ASSERT_EQ(file.find("estats"), std::string::npos);
  e2e::PageServer server(Site(file));
  // Created after the server, so the browser is gone before the server stops.
  auto c = Browser();
  ASSERT_EQ(Open(*c, server.baseUrl() + "/m/index.html"), "ready") << Text(*c);

  {
    SCOPED_TRACE("the accounts under their groups, today and yesterday");
    // The page opens on Today. O'Neil has figures only yesterday and shows $0.00. Income is 10.00
    // EUR at 1.1, and Total adds the expenses to it: 11.00 + 3.00 = 14.00.
    EXPECT_EQ(Eval(*c, kListScript),
              "Income=$11.00|O'Neil=$0.00|<b>x</b>=EUR 10.00|Expenses=$3.00|Ads\\Costs=$3.00|Total=$14.00");
    Eval(*c, "[...document.querySelectorAll('#periods button')].find(b => b.textContent == 'Yesterday').click(); 0");
    EXPECT_EQ(Eval(*c, kListScript),
              "Income=$5.00|O'Neil=$5.00|<b>x</b>=EUR 0.00|Expenses=$0.00|Ads\\Costs=$0.00|Total=$5.00");
    EXPECT_NE(Text(*c, "#accounts").find("1 sale"), std::string::npos);
  }
  {
    SCOPED_TRACE("a name with markup is text");
    // Had the name been inserted as HTML, there would be a b element here and the brackets would
    // be missing from the text.
    EXPECT_EQ(Eval(*c, "document.querySelectorAll('main b').length"), 0);
    EXPECT_NE(Text(*c).find("<b>x</b>"), std::string::npos);
  }
  {
    SCOPED_TRACE("all seven periods of a line");
    // A click on a line opens a table of its periods. This Week is today's 14.00 plus yesterday's
    // 5.00.
    Eval(*c, "[...document.querySelectorAll('#accounts .row')].find(r => r.textContent.startsWith('Total')).click(); 0");
    const std::string detail = Text(*c, "#accounts table");
    for (const char* part : {"Tomorrow", "Today\t$14.00", "Yesterday\t$5.00", "This Week\t$19.00", "Last Month\t$0.00"})
      EXPECT_NE(detail.find(part), std::string::npos) << part << " in " << detail;
  }
  {
    SCOPED_TRACE("the chart and the payments");
    // One bar for each day of tsdata, 2026-03-15 to 2026-04-16, days without figures included.
    EXPECT_EQ(Eval(*c, "document.querySelectorAll('#chart rect').length"), 33);
    EXPECT_EQ(Text(*c, "#payments"), "4/20/2026\nO'Neil\n$12.35");
  }
  {
    SCOPED_TRACE("the images");
    for (const auto& [name, size] : {std::pair{"zbicons.png", "448x32"}, {"loader.gif", "32x32"}}) {
      // Eval() waits for the promise, which settles once the image has loaded; a failed load gives
      // "error" instead of leaving the promise open.
      EXPECT_EQ(Eval(*c, std::string("new Promise(r => { const i = new Image();") +
                             " i.onload = () => r(i.naturalWidth + 'x' + i.naturalHeight);" +
                             " i.onerror = () => r('error'); i.src = '" + name + "'; })"),
                size);
    }
  }
  // The line clicked before stands right in front of its table. This click and the one on Today
  // only prepare the picture.
  Eval(*c, "document.querySelector('#accounts table').previousSibling.click(); 0");
  Eval(*c, "[...document.querySelectorAll('#periods button')].find(b => b.textContent == 'Today').click(); 0");
  Screenshot(*c, "mobile_page.png");
}

TEST_F(MobilePageTest, AsksForTheKeyOfAnEncryptedFile) {
  job_.settings.Set(136, kKey);
  const std::string file = BuildMobileDataFile(db_, job_, -1);
  ASSERT_EQ(file.rfind("dataver=1;\r\nestats='", 0), 0u);
  e2e::PageServer server(Site(file));
  auto c = Browser();
  const std::string url = server.baseUrl() + "/m/index.html";
  ASSERT_EQ(Open(*c, url), "key") << Text(*c);
  ASSERT_EQ(Eval(*c, "!!(window.crypto && crypto.subtle)"), true);  // 127.0.0.1 is a secure origin

  // After a wrong key the page is back in the state "key", so the next try needs no reload.
  EXPECT_EQ(SubmitKey(*c, "sesame"), "key");
  EXPECT_NE(Text(*c).find("Wrong key"), std::string::npos) << Text(*c);
  Screenshot(*c, "mobile_page_key.png");

  ASSERT_EQ(SubmitKey(*c, kKey), "ready") << Text(*c);
  const std::string expected =
      "Income=$11.00|O'Neil=$0.00|<b>x</b>=EUR 10.00|Expenses=$3.00|Ads\\Costs=$3.00|Total=$14.00";
  EXPECT_EQ(Eval(*c, kListScript), expected);

  // A page on plain http has no WebCrypto: the same file with the page's own AES.
  c->sessions().AddScript("Object.defineProperty(Crypto.prototype, 'subtle', {get() { return undefined; }});");
  // The script was added before this visit, so it takes effect ahead of the page's own code. The
  // page asks for the key again; the one from the first visit is not carried over.
  ASSERT_EQ(Open(*c, url), "key");
  // Without this check an override that had no effect would go unnoticed, and the rest would only
  // repeat the WebCrypto run.
  ASSERT_EQ(Eval(*c, "!!(window.crypto && crypto.subtle)"), false);
  EXPECT_EQ(SubmitKey(*c, "sesame"), "key");
  ASSERT_EQ(SubmitKey(*c, kKey), "ready") << Text(*c);
  EXPECT_EQ(Eval(*c, kListScript), expected);
}

}  // namespace
