// The affiliate programs of the test site: their figures, days and payouts, and each
// program's pages walked through with libcurl as a download program would.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "tests/site/CurlClient.h"
#include "tests/site/Http.h"
#include "tests/site/Programs.h"
#include "tests/site/TestSite.h"

namespace testsite {
namespace {

// Checks the affiliate test site in two ways: by calling its formula functions directly, and by
// fetching its pages over HTTP and comparing them with those same functions. The page tests share
// a fixture that starts a site and holds one client, whose cookies carry a sign-in over to the
// later requests, so a test signs in before it asks for a report. Expected rows are built from the
// formula's figures in the site's own display format, then compared with cells cut out of the
// HTML, or with the CSV or JSON body. Many tests also read the site's log of hits, whose notes
// tell how the site understood the request. Keys handed to the lookup must name a program, since
// its result is dereferenced at once.
const Program& P(const char* key) { return *FindProgram(key); }

// ---- figures, days, payouts ----

TEST(StatsFormula, GoldenRowOfTheReadme) {
  // Table shop, account 1, sub-account 101, 2024-01-15: day 19737, seed 111, k 15.
  const Program& p = P("table");
  StatsRow r = StatsFor(p, p.accounts[0], p.subs[0], DaysFromCivil(2024, 1, 15));
  // The row is compared as a whole, so a change to the formula that moves just one of the eleven
  // figures fails here.
  StatsRow want;
  want.impressions = 1150;
  want.rawClicks = 115;
  want.uniqueClicks = 92;
  want.signups = 5;
  want.sales = 2;
  want.rebills = 1;
  want.refunds = 1;
  want.chargebacks = 2;
  want.salesAmountCents = 5990;
  want.rebillAmountCents = 1995;
  want.commissionCents = 3194;
  EXPECT_EQ(r, want);
}

// Sweeps 456 days, from 2023-12-01 up to but not including 2025-03-01, so the leap day of 2024 and
// two turns of the year are covered. A zero would be hard to tell from a figure that a reader of
// the page failed to find, so zero fails as well as a negative value.
TEST(StatsFormula, EveryFigureIsPositiveAndUniqueClicksNeverExceedRawClicks) {
  for (const Program& p : Programs())
    for (const Account& a : p.accounts)
      for (const SubAccount& s : p.subs)
        for (int64_t d = DaysFromCivil(2023, 12, 1); d < DaysFromCivil(2025, 3, 1); ++d) {
          StatsRow r = StatsFor(p, a, s, d);
          // ASSERT rather than EXPECT ends the test at the first bad figure; a broken formula
          // would otherwise print a failure for a great many combinations.
          for (int64_t v : {r.impressions, r.rawClicks, r.uniqueClicks, r.signups, r.sales, r.rebills, r.refunds,
                            r.chargebacks, r.salesAmountCents, r.rebillAmountCents, r.commissionCents})
            ASSERT_GT(v, 0) << p.key << " " << IsoDay(d);
          ASSERT_LE(r.uniqueClicks, r.rawClicks);
        }
}

// Holds the day fixed and changes one input per comparison: the account, then the sub-account,
// then the program. The last one passes the same account and sub-account to another program, so
// the program itself must enter the formula.
TEST(StatsFormula, AccountsAndSubAccountsGetDifferentFigures) {
  const Program& p = P("apishop");
  const int64_t d = DaysFromCivil(2024, 5, 1);
  EXPECT_NE(StatsFor(p, p.accounts[0], p.subs[0], d), StatsFor(p, p.accounts[1], p.subs[0], d));
  EXPECT_NE(StatsFor(p, p.accounts[0], p.subs[0], d), StatsFor(p, p.accounts[0], p.subs[1], d));
  EXPECT_NE(StatsFor(p, p.accounts[0], p.subs[0], d), StatsFor(P("table"), p.accounts[0], p.subs[0], d));
}

TEST(Days, ParsesOnlyValidIsoDays) {
  struct Case {
    const char* text;
    // Days since 1970-01-01, negative before it; an empty optional means that the text must be
    // refused. 2024-02-29 is 19782, which is 45 days after 2024-01-15 at 19737.
    std::optional<int64_t> days;
  } cases[] = {
      {"1970-01-01", 0},         {"2024-01-15", 19737},  {"2024-02-29", 19782}, {"1969-12-31", -1},
      {"2023-02-29", std::nullopt}, {"2024-13-01", std::nullopt}, {"2024-00-10", std::nullopt},
      {"2024-1-01", std::nullopt},  {"2024-01-1", std::nullopt},  {"20240115", std::nullopt},
      {"2024-01-15 ", std::nullopt}, {"abcd-ef-gh", std::nullopt}, {"", std::nullopt},
  };
  // The refused texts cover a leap day in a common year, months 0 and 13, missing zero padding,
  // missing dashes, a trailing space, letters and the empty string. Comparing optionals checks
  // both the refusal and the value.
  for (const Case& c : cases) EXPECT_EQ(ParseIsoDay(c.text), c.days) << c.text;
  // Round trip over the four-digit years. The step of 997 days keeps this to some 3,660 samples,
  // and as it is no multiple of a week, month or year, the samples fall on varied dates.
  for (int64_t d = DaysFromCivil(1, 1, 1); d <= DaysFromCivil(9999, 12, 31); d += 997) ASSERT_EQ(ParseIsoDay(IsoDay(d)), d) << IsoDay(d);
}

// Payouts fall on the fifth of a month, and the fifth counts from that day on. On 2024-03-04 the
// latest is still 2024-02-05, so six months back to back start at 2023-09-05; one day later the
// whole window moves on by a month.
TEST(Payouts, TheSixLatestFifthsUpToToday) {
  const Program& p = P("table");
  struct Case {
    int64_t today;
    const char* first;
    const char* last;
  } cases[] = {
      {DaysFromCivil(2024, 3, 4), "2023-09-05", "2024-02-05"},
      {DaysFromCivil(2024, 3, 5), "2023-10-05", "2024-03-05"},
      {DaysFromCivil(2024, 1, 31), "2023-08-05", "2024-01-05"},
  };
  for (const Case& c : cases) {
    std::vector<Payout> pays = PayoutsFor(p, p.accounts[0], c.today);
    // Must stop the test on failure, because front() and back() below are undefined on an empty
    // vector.
    ASSERT_EQ(pays.size(), 6u);
    EXPECT_EQ(IsoDay(pays.front().day), c.first);
    EXPECT_EQ(IsoDay(pays.back().day), c.last);
    for (const Payout& pay : pays) {
      // No payout is below 100.00, as amounts are held in cents.
      EXPECT_GE(pay.amountCents, 10000);
      EXPECT_EQ(pay.status, "Paid");
    }
  }
  // Same program and same day, so only the account can make the two amounts differ.
  EXPECT_NE(PayoutsFor(p, p.accounts[0], DaysFromCivil(2024, 3, 5)).back().amountCents,
            PayoutsFor(p, p.accounts[1], DaysFromCivil(2024, 3, 5)).back().amountCents);
}

// Amounts are whole cents: 5 must be padded to "0.05", and a negative amount keeps its minus sign
// in front of the dollar sign. Only the dollar form groups thousands, so 123456 gives "1234.56" in
// one and "$1,234.56" in the other.
TEST(Display, CountsAndAmounts) {
  EXPECT_EQ(GroupedCount(0), "0");
  EXPECT_EQ(GroupedCount(999), "999");
  EXPECT_EQ(GroupedCount(1000), "1,000");
  EXPECT_EQ(GroupedCount(1234567), "1,234,567");
  EXPECT_EQ(PlainAmount(5), "0.05");
  EXPECT_EQ(PlainAmount(123456), "1234.56");
  EXPECT_EQ(PlainAmount(-150), "-1.50");
  EXPECT_EQ(DollarAmount(123456), "$1,234.56");
  EXPECT_EQ(DollarAmount(-110), "-$1.10");
}

// ---- the programs' pages ----

// The cells of each row of the table with the given id, tags stripped.
std::vector<std::vector<std::string>> TableRows(const std::string& html, const std::string& id) {
  std::vector<std::vector<std::string>> rows;
  // The id has to be the first attribute of the table tag for this search to find it.
  size_t at = html.find("<table id=\"" + id + "\"");
  // An absent table gives no rows rather than a failure, which lets a test assert that an error
  // page has no report.
  if (at == std::string::npos) return rows;
  // Cuts at the first closing tag, so a table nested in this one would end it early. Without a
  // closing tag the length becomes huge and substr stops at the end of the page.
  const std::string table = html.substr(at, html.find("</table>", at) - at);
  // Static, so the patterns are compiled once. [\s\S] is used because a dot does not match line
  // breaks in this regex grammar, and the lazy *? ends a match at the nearest closing tag instead
  // of the last one.
  static const std::regex row("<tr[^>]*>([\\s\\S]*?)</tr>"), cell("<t[dh][^>]*>([\\s\\S]*?)</t[dh]>");
  for (auto r = std::sregex_iterator(table.begin(), table.end(), row); r != std::sregex_iterator(); ++r) {
    // Copied into a named string because the inner iterators point into the text they search,
    // which must outlive them.
    const std::string inner = (*r)[1];
    std::vector<std::string> cells;
    for (auto c = std::sregex_iterator(inner.begin(), inner.end(), cell); c != std::sregex_iterator(); ++c)
      cells.push_back((*c)[1]);
    // A merged cell appears only in the row where it is written, so rows under a rowspan come out
    // with fewer cells. Only the cell's own td or th tags are dropped; markup inside a cell stays
    // in its text.
    rows.push_back(cells);
  }
  return rows;
}

// Builds the twelve cells a page should show for one row: the date or label, eight grouped counts
// and three amounts. The order must follow the page's columns, as callers compare whole vectors.
// With dollars set, 123456 cents reads "$1,234.56", otherwise "1234.56".
std::vector<std::string> Cells(const std::string& date, const StatsRow& r, bool dollars) {
  auto money = [&](int64_t c) { return dollars ? DollarAmount(c) : PlainAmount(c); };
  return {date, GroupedCount(r.impressions), GroupedCount(r.rawClicks), GroupedCount(r.uniqueClicks),
          GroupedCount(r.signups), GroupedCount(r.sales), GroupedCount(r.rebills), GroupedCount(r.refunds),
          GroupedCount(r.chargebacks), money(r.salesAmountCents), money(r.rebillAmountCents),
          money(r.commissionCents)};
}

// Returns the first capture group of the first match, so the pattern needs a group. No match gives
// an empty string, the same as a group that matched nothing; callers that depend on a token or
// link check for empty first where it matters.
std::string Match(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? std::string(m[1]) : std::string();
}

// Rounds instead of truncating because a decimal amount is seldom exact in binary: 0.29 * 100
// comes out just under 29 and a plain cast would give 28.
int64_t Cents(const nlohmann::json& v) { return std::llround(v.get<double>() * 100); }

// GoogleTest builds a new fixture object for each test, so the client, and with it the signed-in
// state, does not carry over from one test to the next.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.start();
    // Read once so that the days in a test's requests and in its expected rows agree. If midnight
    // UTC passes meanwhile, the value is a day old but still names a day that the reports list.
    today_ = TodayUtc();
  }

  std::string url(const std::string& path) const { return site_.url(path); }
  Fetched get(const std::string& path, const FetchOptions& o = {}) { return client_.fetch(url(path), o); }

  // Signs in to an HTML program the way its pages ask for; returns the answer to the
  // sign-in (a redirect to the program's first page).
  Fetched login(const Program& p, const Account& a) {
    // The token comes from a page fetched just before, since the site refuses a post without a
    // token it handed out and takes each token once.
    if (p.key == "table") {
      const std::string token = Match(get("/table/login").body, "name=\"csrf\" value=\"([0-9a-f]+)\"");
      return client_.postForm(url("/table/login"), {{"csrf", token}, {"username", a.login}, {"password", a.password}});
    }
    // The programs name their form fields differently, so one shared set of fields would not sign
    // in here.
    if (p.key == "csvshop")
      return client_.postForm(url("/csvshop/login"), {{"user", a.login}, {"password", a.password}});
    if (p.key == "formshop")
      return client_.postForm(url("/formshop/login"), {{"login", a.login}, {"pass", a.password}});
    // frameshop: the frame of the second origin hands over a ticket.
    get("/frameshop/login");
    // Posted to the second origin, where the frame's form lives. The answer is a page whose script
    // holds the ticket, not a redirect.
    Fetched auth = client_.postForm(site_.otherOriginUrl() + "/frameshop/auth",
                                    {{"username", a.login}, {"password", a.password}});
    // The ticket is redeemed at the first origin, so that the session cookie is set for the host
    // that the later requests go to. After a failed sign-in the ticket is empty and the returned
    // answer is the site's refusal.
    return get("/frameshop/enter?ticket=" + Match(auth.body, "ticket: '([0-9a-f]+)'"));
  }

  // Both ends count: from today_ - 6 to today_ is seven days.
  std::string range(int64_t from, int64_t to) const { return "from=" + IsoDay(from) + "&to=" + IsoDay(to); }

  // Declared before the client, so it is destroyed after it and outlives the client's use of it.
  TestSite site_;
  CurlClient client_;
  int64_t today_ = 0;
};

TEST_F(ProgramTest, TableShopNeedsItsHiddenTokenAndTheRightPassword) {
  const Account& a = P("table").accounts[0];
  const std::string token = Match(get("/table/login").body, "name=\"csrf\" value=\"([0-9a-f]+)\"");
  ASSERT_FALSE(token.empty());
  struct Case {
    const char* name;
    std::string csrf, password;
    const char* error;  // nullptr: signed in
  } cases[] = {
      {"no token", "", a.password, "Your session has expired"},
      {"made-up token", "0123456789abcdef01234567", a.password, "Your session has expired"},
      {"wrong password", token, "wrong", "Invalid username or password."},
      {"token used up", token, a.password, "Your session has expired"},
  };
  // The order of the cases matters. The third spends the real token on a wrong password, and the
  // fourth sends that same token with the right password and is refused, which shows that a failed
  // attempt uses the token up too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fetched f = client_.postForm(url("/table/login"), {{"csrf", c.csrf}, {"username", a.login}, {"password", c.password}});
    // A refused sign-in is the form again with a message and status 200, so the status alone does
    // not tell failure from an ordinary page; a successful one is a 302.
    EXPECT_EQ(f.status, 200);
    EXPECT_NE(f.body.find(c.error), std::string::npos);
    EXPECT_TRUE(f.all("Set-Cookie").empty());
  }
  // Works after the failures above because login() fetches a page with a new token.
  Fetched ok = login(P("table"), a);
  EXPECT_EQ(ok.status, 302);
  EXPECT_EQ(ok.header("Location"), "/table/home");
  // The session id is random, so the pattern checks its shape, 32 hex digits, and captures only
  // the attributes after it. The anchors make sure nothing else is in the header. The path
  // confines the cookie to this program's pages.
  EXPECT_EQ(Match(ok.header("Set-Cookie"), "^table_sid=[0-9a-f]{32}(; Path=/table/; HttpOnly)$"),
            "; Path=/table/; HttpOnly");
  EXPECT_NE(get("/table/home").body.find("Welcome, tabledemo"), std::string::npos);
}

// The sign-in behind a consent layer (consent=1): the page has the layer's script and a
// form that signs in with consent=1, which is refused until the layer's cookie comes.
TEST_F(ProgramTest, TableShopSignInBehindAConsentLayerNeedsItsCookie) {
  const Account& a = P("table").accounts[0];
  const Fetched page = get("/table/login?consent=1");
  EXPECT_NE(page.body.find("layer.id = 'consent'"), std::string::npos);
  EXPECT_NE(page.body.find("action=\"/table/login?consent=1\""), std::string::npos);
  // Fetches a token per attempt, as the refused first attempt may have spent its own. The body is
  // put together by hand to allow extra headers, and nothing in it is escaped, so the login and
  // password used here must not contain characters such as & or +.
  const auto signIn = [&](const std::vector<std::string>& headers) {
    const std::string token = Match(get("/table/login?consent=1").body, "name=\"csrf\" value=\"([0-9a-f]+)\"");
    FetchOptions o;
    o.body = "csrf=" + token + "&username=" + a.login + "&password=" + a.password;
    o.headers = headers;
    o.headers.push_back("Content-Type: application/x-www-form-urlencoded");
    return client_.fetch(url("/table/login?consent=1"), o);
  };
  const Fetched refused = signIn({});
  EXPECT_EQ(refused.status, 200);
  EXPECT_NE(refused.body.find("Please accept or reject cookies before you log in."), std::string::npos);
  EXPECT_TRUE(refused.all("Set-Cookie").empty());
  // The cookie is given as a header because the page's script, which does not run in this client,
  // would normally set it.
  const Fetched ok = signIn({"Cookie: table_consent=accept"});
  EXPECT_EQ(ok.status, 302);
  EXPECT_EQ(ok.header("Location"), "/table/home");
}

// The report redrawn in place: the first page's days, "Page 1 of K", and a "Next"
// button, disabled when there is one page.
TEST_F(ProgramTest, TableShopPagerDrawsTheFirstPageAndCountsThePages) {
  const Account& a = P("table").accounts[0];
  ASSERT_EQ(login(P("table"), a).status, 302);
  // Seven days in pages of three make pages of 3, 3 and 1. The first page holds today_ - 6 to
  // today_ - 4, so today_ - 3 is the first day that must not be in the table yet.
  const Fetched three = get("/table/pager?" + range(today_ - 6, today_) + "&sub=all&size=3");
  EXPECT_NE(three.body.find("<p id=\"page\">Page 1 of 3</p>"), std::string::npos);
  EXPECT_NE(three.body.find("<tr><td>" + IsoDay(today_ - 4) + "</td>"), std::string::npos);
  EXPECT_EQ(three.body.find("<tr><td>" + IsoDay(today_ - 3) + "</td>"), std::string::npos) << "drawn by the script";
  EXPECT_NE(three.body.find("\\u003ctd>" + IsoDay(today_)), std::string::npos) << "in the script";
  EXPECT_NE(three.body.find("<button type=\"button\" id=\"next\">Next</button>"), std::string::npos);
  // Without a size, two days fit on one page, which is the case with the button disabled.
  const Fetched one = get("/table/pager?" + range(today_ - 1, today_) + "&sub=all");
  EXPECT_NE(one.body.find("Page 1 of 1"), std::string::npos);
  EXPECT_NE(one.body.find("id=\"next\" disabled>"), std::string::npos);
}

// The report with "Load more": the first ten days and the button, the rest in the
// script, the "Total" row after the last days; as the site says, the "Total" row with the
// first ones, and with every day shown the button hidden and enabled, or gone.
TEST_F(ProgramTest, TableShopLoadMoreShowsTheFirstDaysAndEndsItsButtonAsTheSiteSays) {
  const Account& a = P("table").accounts[0];
  ASSERT_EQ(login(P("table"), a).status, 302);
  // Thirteen days: ten in the table, ending at today_ - 3, and three left for the script. The
  // other request has two days, so nothing is left to load.
  const std::string many = "/table/more?" + range(today_ - 12, today_) + "&sub=all";
  const std::string one = "/table/more?" + range(today_ - 1, today_) + "&sub=all";
  const Fetched first = get(many);
  EXPECT_NE(first.body.find("<tr><td>" + IsoDay(today_ - 3) + "</td>"), std::string::npos);
  EXPECT_EQ(first.body.find("<tr><td>" + IsoDay(today_ - 2) + "</td>"), std::string::npos) << "drawn by the script";
  EXPECT_NE(first.body.find("<button type=\"button\" id=\"more\">Load more</button>"), std::string::npos);
  EXPECT_NE(first.body.find("<tfoot id=\"total\"></tfoot>"), std::string::npos);
  EXPECT_NE(get(one).body.find("id=\"more\" disabled>"), std::string::npos);
  // Changes how the site draws from now on, so the pages are fetched again. The second argument
  // puts the "Total" row in with the first days instead of leaving the foot empty.
  site_.drawTables(TestSite::ButtonEnd::Hidden, true);
  EXPECT_NE(get(many).body.find("<tfoot id=\"total\"><tr class=\"total\"><td>Total</td>"), std::string::npos);
  EXPECT_NE(get(one).body.find("id=\"more\" style=\"display: none\">"), std::string::npos);
  site_.drawTables(TestSite::ButtonEnd::Gone, false);
  EXPECT_EQ(get(one).body.find("id=\"more\""), std::string::npos);
  // Returns to the drawing that the first checks of this test saw: a disabled button and the total
  // last.
  site_.drawTables(TestSite::ButtonEnd::Disabled, false);
}

TEST_F(ProgramTest, WrongPasswordsAreRefusedEverywhere) {
  struct Case {
    const char* path;
    std::vector<std::pair<std::string, std::string>> fields;
    const char* error;
  } cases[] = {
      {"/csvshop/login", {{"user", "csvdemo"}, {"password", "x"}}, "Wrong user or password."},
      {"/formshop/login", {{"login", "formdemo"}, {"pass", "x"}}, "Login failed."},
      {"/frameshop/auth", {{"username", "framedemo"}, {"password", "x"}}, "Invalid username or password."},
      // Another program's account is not this program's.
      {"/csvshop/login", {{"user", "tabledemo"}, {"password", "table-pass-1"}}, "Wrong user or password."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The frame's sign-in is posted to the first origin here; a wrong password is refused there as
    // well.
    Fetched f = client_.postForm(url(c.path), c.fields);
    EXPECT_EQ(f.status, 200);
    EXPECT_NE(f.body.find(c.error), std::string::npos);
    EXPECT_TRUE(f.all("Set-Cookie").empty());
  }
}

TEST_F(ProgramTest, SignedOutVisitorsAreSentToTheLogin) {
  for (const char* path : {"/table/home", "/table/report?from=2024-01-01&to=2024-01-02", "/table/payouts",
                           "/csvshop/export", "/csvshop/export.csv?sub=c-201&from=2024-01-01&to=2024-01-02",
                           "/formshop/stats", "/formshop/subaccounts", "/frameshop/stats", "/frameshop/payouts"}) {
    SCOPED_TRACE(path);
    Fetched f = get(path);
    EXPECT_EQ(f.status, 302);
    // The program's key is the first part of the path, so "/csvshop/export.csv?..." must lead to
    // "/csvshop/login".
    const std::string key = Match(path, "^/([a-z]+)/");
    EXPECT_EQ(f.header("Location"), "/" + key + "/login");
  }
  // A session of one program is no session of another.
  login(P("csvshop"), P("csvshop").accounts[0]);
  EXPECT_EQ(get("/table/home").status, 302);
}

TEST_F(ProgramTest, TableShopReportHasMergedHeaderCellsAndATotalsRow) {
  const Program& p = P("table");
  const Account& a = p.accounts[1];
  login(p, a);
  const int64_t from = today_ - 12, to = today_ - 10;
  // Runs once for all sub-accounts, shown by the null pointer, and once for the second one. The
  // cast is needed because the elements of a braced list in a range-for must have one type.
  for (const SubAccount* sub : {static_cast<const SubAccount*>(nullptr), &p.subs[1]}) {
    SCOPED_TRACE(sub ? sub->id : "all");
    Fetched f = get("/table/report?" + range(from, to) + "&sub=" + (sub ? sub->id : "all"));
    ASSERT_EQ(f.status, 200);
    EXPECT_NE(f.body.find("<th rowspan=\"2\">Date</th><th colspan=\"3\">Traffic</th>"), std::string::npos);
    auto rows = TableRows(f.body, "stats");
    // Two header rows because of the merged cells, three days and the total. It must hold before
    // the indexing below.
    ASSERT_EQ(rows.size(), 2u + 3u + 1u);
    StatsRow total;
    for (int64_t d = from; d <= to; ++d) {
      StatsRow want;
      if (sub)
        want = StatsFor(p, a, *sub, d);
      else
        for (const SubAccount& s : p.subs) want += StatsFor(p, a, s, d);
      total += want;
      EXPECT_EQ(rows[2 + (d - from)], Cells(IsoDay(d), want, true));
    }
    EXPECT_EQ(rows.back(), Cells("Total", total, true));

    // The last hit under this path is the request just made; the notes show the range and
    // sub-account the site worked with, not merely what the query said.
    Hit hit = site_.hitsUnder("/table/report").back();
    EXPECT_EQ(hit.note("program"), "table");
    EXPECT_EQ(hit.note("account"), "tabledemo2");
    EXPECT_EQ(hit.note("sub"), sub ? sub->id : "all");
    EXPECT_EQ(hit.note("from"), IsoDay(from));
    EXPECT_EQ(hit.note("to"), IsoDay(to));
    EXPECT_EQ(hit.note("days"), "3");
  }
}

// by=month: a row per month of the days listed (the last two days of a month, the whole
// next month and the first two days of the one after), then the total.
TEST_F(ProgramTest, TableShopReportByMonthSumsTheDaysListed) {
  const Program& p = P("table");
  const Account& a = p.accounts[0];
  login(p, a);
  // Keeps the year and month with their dashes, such as "2024-03-", and puts the first day after
  // them.
  const auto monthStart = [](int64_t day) { return *ParseIsoDay(IsoDay(day).substr(0, 8) + "01"); };
  // Adding 31 days to a first of the month lands on the 1st to 4th of the next month, whatever its
  // length, and monthStart brings that back to the 1st. With today at 2024-05-20, 70 days back is
  // 2024-03-11, so whole is 2024-03-01 and next is 2024-04-01. Going back 70 days keeps the range
  // clear of today.
  const int64_t whole = monthStart(today_ - 70), next = monthStart(whole + 31);
  // In the same example this is 2024-02-28 to 2024-04-02: 2 + 31 + 2 = 35 days in three rows. The
  // partial months show that only the days asked for are summed.
  const int64_t from = whole - 2, to = next + 1;
  Fetched f = get("/table/report?" + range(from, to) + "&sub=all&by=month");
  ASSERT_EQ(f.status, 200);
  EXPECT_NE(f.body.find("<th rowspan=\"2\">Month</th>"), std::string::npos);
  const auto rows = TableRows(f.body, "stats");
  ASSERT_EQ(rows.size(), 2u + 3u + 1u);
  StatsRow months[3], total;
  for (int64_t d = from; d <= to; ++d) {
    const StatsRow day = StatsForAll(p, a, d);
    // Puts the day in the first, middle or last month by comparing it with the two month starts.
    months[d < whole ? 0 : d < next ? 1 : 2] += day;
    total += day;
  }
  const int64_t firstDays[3] = {from, whole, next};
  for (int m = 0; m < 3; ++m) EXPECT_EQ(rows[2 + m], Cells(IsoDay(firstDays[m]).substr(0, 7), months[m], true));
  EXPECT_EQ(rows[5], Cells("Total", total, true));
  EXPECT_EQ(site_.hitsUnder("/table/report").back().note("days"), std::to_string(to - from + 1));
}

TEST_F(ProgramTest, ReportsListOnlyDaysOfTheSitesHistory) {
  login(P("table"), P("table").accounts[0]);
  struct Case {
    const char* query;
    const char* error;  // nullptr: listed
  } cases[] = {
      {"from=1990-01-01&to=2999-12-31", nullptr},
      {"from=2024-01-03&to=2024-01-02", "The start date is after the end date."},
      {"from=2024-02-30&to=2024-03-01", "Please enter both dates as YYYY-MM-DD."},
      {"from=2024-01-01", "Please enter both dates as YYYY-MM-DD."},
      {"from=2024-01-01&to=2024-01-02&sub=999", "Unknown sub-account."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // Signing in left hits of its own; without this the hit at index 0 would not be the report's.
    site_.clearHits();
    const int64_t before = TodayUtc();
    Fetched f = get(std::string("/table/report?") + c.query);
    const int64_t after = TodayUtc();
    Hit hit = site_.hits().at(0);
    if (c.error) {
      EXPECT_NE(f.body.find(c.error), std::string::npos);
      // A refused query leaves no notes, so notes on a hit mean that a report was really listed.
      EXPECT_TRUE(hit.notes.empty());
      EXPECT_TRUE(TableRows(f.body, "stats").empty());
      continue;
    }
    // Not after today and at most kReportHistoryDays before it (today read on both sides).
    EXPECT_TRUE(hit.note("to") == IsoDay(before) || hit.note("to") == IsoDay(after));
    // The wide range is cut to the history, and both ends count: a difference of 10 would be 11
    // listed days. Hence the extra 1 in the row count below, next to two header rows and the
    // total.
    EXPECT_EQ(*ParseIsoDay(hit.note("to")) - *ParseIsoDay(hit.note("from")), kReportHistoryDays);
    EXPECT_EQ(TableRows(f.body, "stats").size(), 2u + kReportHistoryDays + 1 + 1);
  }
}

TEST_F(ProgramTest, CsvShopExportsOneSubAccountAsAnAttachment) {
  const Program& p = P("csvshop");
  const Account& a = p.accounts[0];
  Fetched in = login(p, a);
  EXPECT_EQ(in.header("Location"), "/csvshop/export");
  Fetched page = get("/csvshop/export");
  EXPECT_NE(page.body.find("<select name=\"sub\" id=\"sub\"><option value=\"c-201\">Red banner</option>"
                           "<option value=\"c-202\">Green banner</option></select>"),
            std::string::npos);

  const int64_t from = today_ - 5, to = today_ - 4;
  Fetched f = get("/csvshop/export.csv?sub=c-202&" + range(from, to));
  ASSERT_EQ(f.status, 200);
  EXPECT_EQ(f.header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(f.header("Content-Disposition"),
            "attachment; filename=\"stats-c-202-" + IsoDay(from) + "-" + IsoDay(to) + ".csv\"");
  std::string want =
      "Date,Impressions,Raw clicks,Unique clicks,Signups,Sales,Rebills,Refunds,Chargebacks,Sales amount,"
      "Rebill amount,Commission\r\n";
  // Counts are written without thousands separators and amounts without a dollar sign, since a
  // grouped count such as "1,150" would split into two CSV fields.
  for (int64_t d = from; d <= to; ++d) {
    StatsRow r = StatsFor(p, a, p.subs[1], d);
    want += IsoDay(d);
    for (int64_t v : {r.impressions, r.rawClicks, r.uniqueClicks, r.signups, r.sales, r.rebills, r.refunds,
                      r.chargebacks})
      want += "," + std::to_string(v);
    want += "," + PlainAmount(r.salesAmountCents) + "," + PlainAmount(r.rebillAmountCents) + "," +
            PlainAmount(r.commissionCents) + "\r\n";
  }
  // Compares the whole body, so column order, line ends and the absence of a total row are all
  // checked.
  EXPECT_EQ(f.body, want);
  EXPECT_EQ(site_.hitsUnder("/csvshop/export.csv").back().note("sub"), "c-202");
  // A download has no page to show a message on, so an unknown sub-account is answered with a
  // status instead.
  EXPECT_EQ(get("/csvshop/export.csv?sub=nope&" + range(from, to)).status, 400);
}

TEST_F(ProgramTest, ApiShopAnswersJsonRowsPerDayAndSubAccount) {
  const Program& p = P("apishop");
  const Account& a = p.accounts[0];
  const std::string path = "/apishop/stats.json?" + range(today_ - 3, today_ - 2);
  FetchOptions wrong;
  wrong.userPassword = a.login + ":wrong";
  EXPECT_EQ(get(path).status, 401);
  EXPECT_EQ(get(path, wrong).status, 401);
  EXPECT_EQ(get(path).header("WWW-Authenticate"), "Basic realm=\"API shop\"");
  // The three requests above count one challenge apiece. A client that first asked without its
  // credentials and then repeated the request would raise the count.
  EXPECT_EQ(site_.basicChallenges(), 3);

  FetchOptions right;
  right.userPassword = a.login + ":" + a.password;
  Fetched f = get(path, right);
  ASSERT_EQ(f.status, 200);
  nlohmann::json j = nlohmann::json::parse(f.body);
  ASSERT_EQ(j["rows"].size(), 2u * p.subs.size());
  size_t i = 0;
  for (int64_t d = today_ - 3; d <= today_ - 2; ++d)
    for (const SubAccount& s : p.subs) {
      // Rows are ordered by day and, within a day, by the program's own order of sub-accounts; the
      // running index relies on both.
      const nlohmann::json& row = j["rows"][i++];
      StatsRow want = StatsFor(p, a, s, d);
      EXPECT_EQ(row["date"], IsoDay(d));
      EXPECT_EQ(row["subaccount"], s.id);
      EXPECT_EQ(row["raw_clicks"], want.rawClicks);
      EXPECT_EQ(row["chargebacks"], want.chargebacks);
      EXPECT_EQ(Cents(row["commission"]), want.commissionCents);
      EXPECT_EQ(Cents(row["sales_amount"]), want.salesAmountCents);
    }
  Hit hit = site_.hitsUnder("/apishop/stats.json").back();
  EXPECT_TRUE(hit.authorization);
  EXPECT_EQ(hit.note("account"), "apidemo");
  // Counts days, not rows: there is a row per sub-account for both days.
  EXPECT_EQ(hit.note("days"), "2");

  nlohmann::json subs = nlohmann::json::parse(get("/apishop/subaccounts.json", right).body);
  EXPECT_EQ(subs["subaccounts"][2]["id"], "gamma");
  EXPECT_EQ(get("/apishop/stats.json?from=x&to=y", right).status, 400);
}

TEST_F(ProgramTest, KeyShopTakesItsKeyAsParameterOrHeader) {
  const Program& p = P("keyapi");
  const Account& a = p.accounts[1];
  const std::string q = "/keyapi/v1/stats?" + range(today_ - 7, today_ - 6);
  EXPECT_EQ(get(q).status, 401);
  // A missing key gives 401 and a wrong one 403. Adding a letter to a real key makes a key that is
  // close but not valid, so a match on the beginning alone would be caught.
  EXPECT_EQ(get(q + "&apikey=" + p.accounts[0].apiKey + "x").status, 403);

  FetchOptions header;
  header.headers = {"X-API-Key: " + a.apiKey};
  // Both ways of passing the key must give the same data. The answers live in the braced list for
  // as long as the loop runs.
  for (const Fetched& f : {get(q + "&apikey=" + a.apiKey), get(q, header)}) {
    ASSERT_EQ(f.status, 200);
    nlohmann::json j = nlohmann::json::parse(f.body);
    EXPECT_EQ(j["status"], "ok");
    ASSERT_EQ(j["data"].size(), 2u);
    EXPECT_EQ(j["data"][1]["day"], IsoDay(today_ - 6));
    // Without a sub-account the row is the sum over all of them, one row per day, unlike the shop
    // that answers with a row per sub-account.
    EXPECT_EQ(j["data"][1]["impressions"], StatsForAll(p, a, today_ - 6).impressions);
    EXPECT_EQ(Cents(j["data"][1]["commission"]), StatsForAll(p, a, today_ - 6).commissionCents);
  }
  nlohmann::json one = nlohmann::json::parse(get(q + "&sub=app&apikey=" + a.apiKey).body);
  EXPECT_EQ(one["data"][0]["signups"], StatsFor(p, a, p.subs[1], today_ - 7).signups);
  EXPECT_EQ(site_.hitsUnder("/keyapi/v1/stats").back().note("sub"), "app");
  nlohmann::json pays = nlohmann::json::parse(get("/keyapi/v1/payouts", header).body);
  EXPECT_EQ(pays["data"].size(), 6u);
}

TEST_F(ProgramTest, FormShopPostsSelectsAndPagesItsDailyTable) {
  const Program& p = P("formshop");
  const Account& a = p.accounts[1];  // its password has & + @ and a space
  Fetched in = login(p, a);
  ASSERT_EQ(in.status, 302);
  EXPECT_EQ(in.header("Location"), "/formshop/stats");

  const int64_t from = today_ - 20, to = today_ - 11;  // 10 days: two pages of 7
  int fy, ty;
  unsigned fm, fd, tm, td;
  // The form takes day, month and year as separate selects, so the date is split and sent as plain
  // numbers without zero padding.
  CivilFromDays(from, fy, fm, fd);
  CivilFromDays(to, ty, tm, td);
  Fetched f = client_.postForm(url("/formshop/stats"),
                               {{"fd", std::to_string(fd)}, {"fm", std::to_string(fm)}, {"fy", std::to_string(fy)},
                                {"td", std::to_string(td)}, {"tm", std::to_string(tm)}, {"ty", std::to_string(ty)},
                                {"sub", "all"}});
  ASSERT_EQ(f.status, 200);
  StatsRow total;
  for (int64_t d = from; d <= to; ++d) total += StatsForAll(p, a, d);
  auto summary = TableRows(f.body, "summary");
  ASSERT_EQ(summary.size(), 2u);
  std::vector<std::string> want = Cells("", total, false);
  // The summary has no date column, so the placeholder label is taken off before the comparison.
  want.erase(want.begin());
  EXPECT_EQ(summary[1], want);

  auto daily = TableRows(f.body, "daily");
  // The first page has the header and seven days; the summary above it still covers all ten.
  ASSERT_EQ(daily.size(), 1u + 7u);
  EXPECT_EQ(daily[1], Cells(IsoDay(from), StatsForAll(p, a, from), false));
  EXPECT_NE(f.body.find("<span id=\"pages\">2</span>"), std::string::npos);
  const std::string next = Match(f.body, "<a id=\"next\" href=\"([^\"]+)\"");
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(f.body.find("id=\"prev\""), std::string::npos);

  std::string nextPath = next;
  // The link is read from raw HTML, where & is written as &amp;. Sent as it stands, the names of
  // the parameters after the first would be wrong, so it is decoded as a browser would do.
  for (size_t pos; (pos = nextPath.find("&amp;")) != std::string::npos;) nextPath.replace(pos, 5, "&");
  Fetched page2 = get(nextPath);
  auto daily2 = TableRows(page2.body, "daily");
  // The three days left over from ten, after seven on the first page, plus the header.
  ASSERT_EQ(daily2.size(), 1u + 3u);
  EXPECT_EQ(daily2.back(), Cells(IsoDay(to), StatsForAll(p, a, to), false));
  EXPECT_NE(page2.body.find("id=\"prev\""), std::string::npos);
  EXPECT_EQ(site_.hitsUnder("/formshop/stats").back().note("page"), "2");

  // Merged cells in the per-sub-account table.
  EXPECT_NE(f.body.find("<tr><th rowspan=\"2\">America</th><td>Raw clicks</td>"), std::string::npos);

  // Selects that make no date.
  Fetched bad = client_.postForm(url("/formshop/stats"), {{"fd", "30"}, {"fm", "2"}, {"fy", "2024"},
                                                          {"td", "1"}, {"tm", "3"}, {"ty", "2024"}});
  EXPECT_NE(bad.body.find("Invalid date."), std::string::npos);
}

TEST_F(ProgramTest, FrameShopSignsInThroughTheSecondOriginsFrame) {
  const Program& p = P("frameshop");
  const Account& a = p.accounts[0];
  const std::string port = std::to_string(site_.port());
  Fetched top = get("/frameshop/login");
  // The frame has the same port but another host name, and that alone makes it a different origin.
  // The address has no scheme, so it takes that of the page around it.
  EXPECT_NE(top.body.find("src=\"//localhost:" + port + "/frameshop/loginbox\""), std::string::npos);
  EXPECT_NE(top.body.find("var loginOrigin = location.protocol + '//localhost:" + port + "'"), std::string::npos);

  Fetched box = client_.fetch(site_.otherOriginUrl() + "/frameshop/loginbox");
  EXPECT_NE(box.body.find("action=\"/frameshop/auth\""), std::string::npos);
  Fetched auth = client_.postForm(site_.otherOriginUrl() + "/frameshop/auth",
                                  {{"username", a.login}, {"password", a.password}});
  // The ticket goes only to the top page's origin.
  EXPECT_NE(auth.body.find("location.protocol + '//127.0.0.1:" + port + "'"), std::string::npos);
  const std::string ticket = Match(auth.body, "ticket: '([0-9a-f]+)'");
  ASSERT_FALSE(ticket.empty());

  Fetched enter = get("/frameshop/enter?ticket=" + ticket);
  EXPECT_EQ(enter.status, 302);
  EXPECT_EQ(enter.header("Location"), "/frameshop/stats");
  EXPECT_NE(enter.header("Set-Cookie").find("HttpOnly"), std::string::npos);
  // A ticket is good once.
  EXPECT_EQ(get("/frameshop/enter?ticket=" + ticket).header("Location"), "/frameshop/login?error=ticket");

  // Still signed in: the refused second use of the ticket did not end the session that the first
  // use opened.
  Fetched stats = get("/frameshop/stats?" + range(today_ - 2, today_ - 2));
  auto rows = TableRows(stats.body, "stats");
  // A header and one day; this program's table has no total row.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], Cells(IsoDay(today_ - 2), StatsForAll(p, a, today_ - 2), false));
}

TEST_F(ProgramTest, PayoutAndSubAccountPagesListTheFormulaValues) {
  for (const char* key : {"table", "csvshop", "formshop", "frameshop"}) {
    SCOPED_TRACE(key);
    const Program& p = P(key);
    const Account& a = p.accounts[0];
    login(p, a);
    const bool dollars = p.key == "table";
    auto pays = TableRows(get("/" + p.key + "/payouts").body, "payouts");
    // Reads the day anew rather than taking today_, to be as near as possible to the day the page
    // itself was drawn on.
    std::vector<Payout> want = PayoutsFor(p, a, TodayUtc());
    ASSERT_EQ(pays.size(), 1u + want.size());
    // Only the table shop shows dollar amounts. The last row is compared because it holds the
    // latest payout, while the size check above covers how many there are.
    EXPECT_EQ(pays.back(), (std::vector<std::string>{IsoDay(want.back().day),
                                                     dollars ? DollarAmount(want.back().amountCents)
                                                             : PlainAmount(want.back().amountCents),
                                                     want.back().method, "Paid"}));
    auto subs = TableRows(get("/" + p.key + "/subaccounts").body, "subaccounts");
    ASSERT_EQ(subs.size(), 1u + p.subs.size());
    EXPECT_EQ(subs[1], (std::vector<std::string>{p.subs[0].id, p.subs[0].name}));
  }
}

TEST_F(ProgramTest, BrokenReportsShowTheMaintenancePageUntilMended) {
  login(P("table"), P("table").accounts[0]);
  const std::string report = "/table/report?" + range(today_ - 3, today_ - 3);
  const std::string api = "/keyapi/v1/stats?" + range(today_ - 3, today_ - 3) + "&apikey=" + P("keyapi").accounts[0].apiKey;

  // The number is how many more reports still come out well. The first request below uses up that
  // one and gets two header rows, a day and a total; the second gets the maintenance page.
  site_.breakReports("table", 1);
  EXPECT_EQ(TableRows(get(report).body, "stats").size(), 4u);
  EXPECT_NE(get(report).body.find("id=\"maintenance\""), std::string::npos);
  EXPECT_EQ(get(api).body.find("maintenance"), std::string::npos);  // another program

  // Breaks the reports of all programs, with none left to succeed. The key program answers in JSON
  // rather than with a page, so its readers get an error they can parse.
  site_.breakReports("*", 0);
  EXPECT_EQ(get(api).body, "{\"error\":\"maintenance\"}");

  // A count of -1 mends the reports; both the general setting and the table shop's own are taken
  // back.
  site_.breakReports("*", -1);
  site_.breakReports("table", -1);
  EXPECT_EQ(TableRows(get(report).body, "stats").size(), 4u);
}

TEST_F(ProgramTest, LogoutEndsTheSession) {
  login(P("formshop"), P("formshop").accounts[0]);
  // Shows that the session worked, so that the redirect after the logout can be put down to the
  // logout.
  EXPECT_EQ(get("/formshop/stats").status, 200);
  Fetched out = get("/formshop/logout");
  EXPECT_EQ(out.header("Location"), "/formshop/login");
  EXPECT_EQ(get("/formshop/stats").status, 302);
}

}  // namespace
}  // namespace testsite
