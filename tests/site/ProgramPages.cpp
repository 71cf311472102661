// The affiliate programs of the test site, each under its own path prefix, in the
// usual shapes of such sites: login forms (with a hidden token, plain, and inside a
// frame of the second origin), HTTP Basic and API-key APIs, statistics tables with
// merged cells, totals rows, several tables and paging, CSV exports, date-range
// forms, sub-account lists and payouts. The figures come from Programs.h.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "tests/site/Site.h"

namespace testsite {

namespace {

using Login = TestSite::State::Login;

// Ties one figure's heading and JSON key to its StatsRow member. The pointer to member lets one
// loop over kColumns read any figure as `row.*c.field`; `money` marks values held in cents, which
// are formatted as amounts instead of counts.
struct Column {
  const char* title;
  const char* jsonKey;
  int64_t StatsRow::*field;
  bool money;
};

// The order is part of every report's layout: header cells, table cells, CSV fields and JSON keys
// all come from loops over this array. The grouped headers rely on it too: the first 3 entries
// stand under Traffic, the next 5 under Conversions and the last 3 under Earnings. Adding or
// moving an entry therefore means changing the colspans in ReportTableStart, TableLiveReport and
// DrawnTableStart.
const Column kColumns[] = {
    {"Impressions", "impressions", &StatsRow::impressions, false},
    {"Raw clicks", "raw_clicks", &StatsRow::rawClicks, false},
    {"Unique clicks", "unique_clicks", &StatsRow::uniqueClicks, false},
    {"Signups", "signups", &StatsRow::signups, false},
    {"Sales", "sales", &StatsRow::sales, false},
    {"Rebills", "rebills", &StatsRow::rebills, false},
    {"Refunds", "refunds", &StatsRow::refunds, false},
    {"Chargebacks", "chargebacks", &StatsRow::chargebacks, false},
    {"Sales amount", "sales_amount", &StatsRow::salesAmountCents, true},
    {"Rebill amount", "rebill_amount", &StatsRow::rebillAmountCents, true},
    {"Commission", "commission", &StatsRow::commissionCents, true},
};

constexpr int kFormShopPageRows = 7;

// ---- ranges and notes ----

struct Range {
  // The defaults make a refused range an empty one, so a loop from `from` to `to` would run zero
  // times.
  int64_t from = 0, to = -1;  // the days listed; empty when to < from
  std::string error;          // why the request's range was refused
  // Both ends count: a range with from equal to to is 1 day.
  int64_t days() const { return to < from ? 0 : to - from + 1; }
};

// The days of [fromText, toText] a report lists: not after today, and not more than
// kReportHistoryDays before it.
Range ResolveRange(const std::string& fromText, const std::string& toText) {
  Range r;
  std::optional<int64_t> from = ParseIsoDay(fromText), to = ParseIsoDay(toText);
  // A single unreadable date refuses the whole range. The error text is also matched by
  // FormShopStats, which looks for "YYYY" in it.
  if (!from || !to) {
    r.error = "Please enter both dates as YYYY-MM-DD.";
    return r;
  }
  if (*from > *to) {
    r.error = "The start date is after the end date.";
    return r;
  }
  const int64_t today = TodayUtc();
  // Clamping can leave nothing without being an error. With today as day 20000, a request for
  // 20005 to 20010 becomes from 20005, to 20000: days() is 0, `error` stays empty and the reports
  // come out without day rows. A range that lies wholly before the history limit ends the same
  // way.
  r.from = std::max(*from, today - kReportHistoryDays);
  r.to = std::min(*to, today);
  return r;
}

// Records what a report really lists, after clamping, and not what the request asked for. Handlers
// that check reportBroken call this after that check, so a maintenance answer leaves no report
// notes. An empty range is noted as two empty dates and "0" days.
void NoteReport(PageContext& ctx, const Program& p, const Account& a, const std::string& sub,
                const Range& r) {
  ctx.note("program", p.key);
  ctx.note("account", a.login);
  ctx.note("sub", sub);
  ctx.note("from", r.days() ? IsoDay(r.from) : "");
  ctx.note("to", r.days() ? IsoDay(r.to) : "");
  ctx.note("days", std::to_string(r.days()));
}

// The figures of one sub-account, or of all when sub is null.
StatsRow Figures(const Program& p, const Account& a, const SubAccount* sub, int64_t day) {
  // A null `sub` means the sum of all sub-accounts, so callers have to refuse an unknown
  // sub-account before they get here; otherwise a mistyped id would silently show everybody's
  // figures.
  return sub ? StatsFor(p, a, *sub, day) : StatsForAll(p, a, day);
}

// Reads the wait a request asks for, in milliseconds. The whole text has to be a number: "12x", an
// empty text or a value too big for long gives 0. What parses is then clamped, so "-5" gives 0 and
// "900000" gives 600000, ten minutes.
long DelayMs(const Request& req) {
  std::string v = req.param("delay");
  long ms = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
  if (ec != std::errc() || end != v.data() + v.size()) return 0;
  return std::clamp(ms, 0L, 600000L);
}

// ---- HTML pieces ----

std::string Cell(const Column& c, const StatsRow& r, bool dollars) {
  // `dollars` matters for money columns only; counts take the grouped form in either case.
  const int64_t v = r.*c.field;
  return "<td>" + (c.money ? (dollars ? DollarAmount(v) : PlainAmount(v)) : GroupedCount(v)) + "</td>";
}

std::string HeaderCells() {
  std::string out;
  for (const Column& c : kColumns) out += std::string("<th>") + c.title + "</th>";
  return out;
}

// `reportPath` is the last part of the program's own report address: "report" for the table shop,
// "export" for the CSV shop and "stats" for the form and frame shops. CommonPage hands it through
// so that payouts and sub-accounts link back to the right page.
std::string Nav(const Program& p, const Account& a, const std::string& reportPath) {
  return "<p class=\"nav\">" + HtmlEscape(p.name) + " &middot; signed in as <b id=\"user\">" +
         HtmlEscape(a.login) + "</b> &middot; <a href=\"/" + p.key + "/" + reportPath +
         "\">Statistics</a> &middot; <a href=\"/" + p.key + "/subaccounts\">Sub-accounts</a> &middot; <a href=\"/" +
         p.key + "/payouts\">Payouts</a> &middot; <a id=\"logout\" href=\"/" + p.key + "/logout\">Log out</a></p>\n";
}

// With `withAll`, an empty selection marks the "all" option. Without it, as in the CSV shop, an
// empty selection marks no option, and the browser then shows the first sub-account as chosen.
std::string SubSelect(const Program& p, const std::string& selected, bool withAll) {
  std::string out = "<select name=\"sub\" id=\"sub\">";
  if (withAll)
    out += std::string("<option value=\"all\"") + (selected == "all" || selected.empty() ? " selected" : "") +
           ">All sub-accounts</option>";
  for (const SubAccount& s : p.subs)
    out += "<option value=\"" + HtmlEscape(s.id) + "\"" + (s.id == selected ? " selected" : "") + ">" +
           HtmlEscape(s.name) + "</option>";
  return out + "</select>";
}

std::string PayoutsTable(const Program& p, const Account& a, bool dollars) {
  std::string out =
      "<table id=\"payouts\">\n<tr><th>Date</th><th>Amount</th><th>Method</th><th>Status</th></tr>\n";
  for (const Payout& pay : PayoutsFor(p, a, TodayUtc()))
    out += "<tr><td>" + IsoDay(pay.day) + "</td><td>" +
           (dollars ? DollarAmount(pay.amountCents) : PlainAmount(pay.amountCents)) + "</td><td>" +
           pay.method + "</td><td>" + pay.status + "</td></tr>\n";
  return out + "</table>";
}

std::string SubAccountsTable(const Program& p) {
  std::string out = "<table id=\"subaccounts\">\n<tr><th>ID</th><th>Name</th></tr>\n";
  for (const SubAccount& s : p.subs)
    out += "<tr><td>" + HtmlEscape(s.id) + "</td><td>" + HtmlEscape(s.name) + "</td></tr>\n";
  return out + "</table>";
}

Response Maintenance(const Program& p) {
  return Response::Html(HtmlPage(p.name, "<h1>Reports are being updated</h1>\n"
                                         "<p id=\"maintenance\">Please come back later.</p>"));
}

// ---- sessions ----

std::string SessionCookieName(const Program& p) { return p.key + "_sid"; }

std::optional<Login> CurrentLogin(const Request& req, PageContext& ctx, const Program& p) {
  std::optional<Login> l = ctx.site.session(req.cookie(SessionCookieName(p)));
  // The site keeps sessions for several programs, and an id alone does not say which one it is
  // for. Comparing the program refuses an id that was issued by one program and sent under
  // another's cookie name.
  if (l && l->program != &p) return std::nullopt;
  return l;
}

// Signs the account in and sends the browser on to `next`. The cookie's path is "/<key>/", so
// `next` has to lie under that prefix, or the first page after the sign-in would not get the
// cookie. There is no Max-Age, which makes it a cookie for the browser session.
Response StartSession(PageContext& ctx, const Program& p, const Account& a, const std::string& next) {
  std::string id = ctx.site.newSession({&p, &a});
  Response r = Response::Redirect(next, 302);
  r.add("Set-Cookie", SessionCookieName(p) + "=" + id + "; Path=/" + p.key + "/; HttpOnly");
  return r;
}

Response EndSession(const Request& req, PageContext& ctx, const Program& p) {
  // Both sides are ended: the site's session, and the browser's cookie through Max-Age=0. A
  // browser drops a cookie only when name and path match the stored one, so the path here has to
  // stay the same as in StartSession.
  ctx.site.endSession(req.cookie(SessionCookieName(p)));
  Response r = Response::Redirect("/" + p.key + "/login");
  r.add("Set-Cookie", SessionCookieName(p) + "=; Path=/" + p.key + "/; Max-Age=0; HttpOnly");
  return r;
}

Response ToLogin(const Program& p) { return Response::Redirect("/" + p.key + "/login"); }

// Pages every HTML program has once signed in.
std::optional<Response> CommonPage(const std::string& page, const Program& p, const Account& a,
                                   const std::string& reportPath) {
  // The table shop shows payouts in the dollar form, the other programs in the plain one. Any
  // other page name falls through to nullopt, which the shops return as their own answer.
  if (page == "payouts")
    return Response::Html(HtmlPage(p.name + " - payouts",
                                   Nav(p, a, reportPath) + "<h1>Payouts</h1>\n" + PayoutsTable(p, a, p.key == "table")));
  if (page == "subaccounts")
    return Response::Html(HtmlPage(p.name + " - sub-accounts",
                                   Nav(p, a, reportPath) + "<h1>Sub-accounts</h1>\n" + SubAccountsTable(p)));
  return std::nullopt;
}

std::string ErrorParagraph(const std::string& error) {
  // No error gives no markup at all, so callers can add the result without testing first.
  return error.empty() ? std::string() : "<p class=\"error\" id=\"error\">" + HtmlEscape(error) + "</p>\n";
}

// ---- Table shop: hidden-token login, date-range report with merged header cells
// and a totals row, payouts ----

// A script string literal: quotes, backslashes, '<' and control characters escaped.
std::string ScriptString(const std::string& s) {
  std::string out = "\"";
  // The loop variable is unsigned on purpose: with a signed char, the bytes of UTF-8 text from
  // 0x80 up would be negative, count as below 0x20 and be escaped wrongly.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '<' || c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The consent layer of a sign-in page asked for with consent=1, as sites' consent
// scripts put one in: 300 ms after the page's load a layer (div#consent) covers the
// page, and its "Accept all" (button#accept) or "Reject all" (button#reject) sets the
// cookie table_consent and removes it.
constexpr char kConsentScript[] =
    "<script>\nwindow.addEventListener('load', function () {\n  setTimeout(function () {\n"
    "    var layer = document.createElement('div');\n    layer.id = 'consent';\n"
    "    layer.style.cssText = 'position:fixed;left:0;top:0;right:0;bottom:0;background:rgba(0,0,0,.6);z-index:9';\n"
    "    layer.innerHTML = '<div style=\"background:#fff;margin:4em auto;padding:1em;width:24em\">'\n"
    "      + '<p>We use cookies to run this site.</p>'\n"
    "      + '<button type=\"button\" id=\"accept\">Accept all</button> '\n"
    "      + '<button type=\"button\" id=\"reject\">Reject all</button></div>';\n"
    "    layer.addEventListener('click', function (e) {\n"
    "      if (e.target.tagName !== 'BUTTON') return;\n"
    "      document.cookie = 'table_consent=' + e.target.id + '; path=/table/';\n"
    "      layer.remove();\n    });\n"
    "    document.body.appendChild(layer);\n  }, 300);\n});\n</script>\n";

// `refusedPassword`: the password of a refused sign-in, which the page (as careless
// sites do) prints to the browser's console, in a page that browsers may keep.
// `consent`: the page has the consent layer, and its form signs in with consent=1, which
// the site refuses until the layer's cookie is sent.
Response TableLoginForm(PageContext& ctx, const Program& p, const std::string& error,
                        const std::string& refusedPassword = {}, bool consent = false) {
  // The scripts go after the form in the page. Each rendering asks the site for a new form token,
  // also the one that reports a refused sign-in, so the form shown after an error can be sent
  // again.
  std::string script;
  if (!refusedPassword.empty()) {
    script = "<script>\nconsole.log(\"sign-in refused, password \" + " + ScriptString(refusedPassword) +
             ");\nconsole.error(\"sign-in refused: \" + " + ScriptString(refusedPassword) + ");\n</script>\n";
  }
  if (consent) script += kConsentScript;
  Response page = Response::Html(HtmlPage(
      p.name + " - sign in",
      "<h1>" + HtmlEscape(p.name) + "</h1>\n" + ErrorParagraph(error) +
          "<form id=\"login\" method=\"post\" action=\"/table/login" + (consent ? "?consent=1" : "") + "\">\n"
          "<input type=\"hidden\" name=\"csrf\" value=\"" + ctx.site.newFormToken() + "\">\n"
          "<p><label>Username <input type=\"text\" name=\"username\" id=\"username\"></label></p>\n"
          "<p><label>Password <input type=\"password\" name=\"password\" id=\"password\"></label></p>\n"
          "<p><button type=\"submit\" id=\"submit\">Log in</button></p>\n</form>\n" + script));
  // Only the page that holds the refused password gets this header: the browser may reuse it for
  // 600 seconds, shared caches may not store it.
  if (!refusedPassword.empty()) page.add("Cache-Control", "private, max-age=600");
  return page;
}

// The report table's two header rows, its first column named `first`.
std::string ReportTableStart(const std::string& first) {
  // The first column spans both header rows, so the second row has just the 11 cells of
  // HeaderCells. Together that is 1 + 3 + 5 + 3 = 12 columns, which matches a data row of one
  // label and 11 figures.
  return "<table id=\"stats\">\n<tr><th rowspan=\"2\">" + first +
         "</th><th colspan=\"3\">Traffic</th><th colspan=\"5\">Conversions</th>"
         "<th colspan=\"3\">Earnings</th></tr>\n<tr>" + HeaderCells() + "</tr>\n";
}

// The form is drawn on each call, and the table is added only when the request names a range. An
// unknown sub-account or a refused range shows the form again with the error and no table; a
// broken report replaces the whole page.
Response TableReport(const Request& req, PageContext& ctx, const Program& p, const Account& a) {
  // A missing `sub` means all, but one that is present and empty does not: it is looked up like
  // any other id.
  const std::string subText = req.hasParam("sub") ? req.param("sub") : "all";
  const SubAccount* sub = subText == "all" ? nullptr : p.findSub(subText);
  std::string body = Nav(p, a, "report") + "<h1>Statistics</h1>\n";
  std::string error;
  std::string table;
  if (subText != "all" && !sub) {
    error = "Unknown sub-account.";
  } else if (req.hasParam("from") || req.hasParam("to")) {
    Range r = ResolveRange(req.param("from"), req.param("to"));
    error = r.error;
    if (error.empty()) {
      // The wait comes before the reportBroken check, so a maintenance page is delayed just as a
      // real report is.
      ctx.site.sleepFor(DelayMs(req));
      if (ctx.site.reportBroken(p)) return Maintenance(p);
      NoteReport(ctx, p, a, sub ? sub->id : "all", r);
      // by=month: one row per month ("YYYY-MM"), the sum of its days listed.
      const bool byMonth = req.param("by") == "month";
      table = ReportTableStart(byMonth ? "Month" : "Date");
      StatsRow total;
      // The outer loop has no step of its own; the inner one moves `d` on. It adds up days while
      // their label stays the same, and takes at least one because the label was made from `d`, so
      // the loop ends. By month, 2024-01-30 to 2024-02-02 gives two rows, "2024-01" and "2024-02",
      // of two days each. By day, each group is a single day.
      for (int64_t d = r.from; d <= r.to;) {
        const std::string label = byMonth ? IsoDay(d).substr(0, 7) : IsoDay(d);
        StatsRow row;
        for (; d <= r.to && (byMonth ? IsoDay(d).substr(0, 7) : IsoDay(d)) == label; ++d) row += Figures(p, a, sub, d);
        total += row;
        table += "<tr><td>" + label + "</td>";
        for (const Column& c : kColumns) table += Cell(c, row, true);
        table += "</tr>\n";
      }
      // The total row is written for an empty range too, so the table never ends at its header.
      table += "<tr class=\"total\"><td>Total</td>";
      for (const Column& c : kColumns) table += Cell(c, total, true);
      table += "</tr>\n</table>";
    }
  }
  // The date fields are filled with the request's own text, escaped, and not with the clamped
  // range. The user sees what was asked for, even when fewer days are listed.
  body += ErrorParagraph(error) +
          "<form id=\"range\" method=\"get\" action=\"/table/report\">\n"
          "<label>From <input type=\"date\" name=\"from\" id=\"from\" value=\"" + HtmlEscape(req.param("from")) + "\"></label>\n"
          "<label>To <input type=\"date\" name=\"to\" id=\"to\" value=\"" + HtmlEscape(req.param("to")) + "\"></label>\n"
          "<label>Sub-account " + SubSelect(p, subText, true) + "</label>\n"
          "<button type=\"submit\" id=\"show\">Show</button>\n</form>\n" + table;
  return Response::Html(HtmlPage(p.name + " - statistics", body));
}

// Declared here because TableLiveJson needs it before its definition among the JSON APIs below.
std::string JsonFigures(const StatsRow& row);

// How a script-drawn table's button for more days ends (TestSite::drawTables), as the
// page's script names it: "disabled", "gone" or "hidden".
std::string ButtonEndName(const PageContext& ctx) {
  // The three names are compared as strings in the page scripts, here and in EndScript, so they
  // have to change together.
  switch (ctx.site.buttonEnd.load()) {
    case TestSite::ButtonEnd::Gone: return "gone";
    case TestSite::ButtonEnd::Hidden: return "hidden";
    default: return "disabled";
  }
}

// The script statement that ends the button of that id, as `end` (a script variable)
// says: hidden and still enabled, taken away, or disabled.
std::string EndScript(const std::string& id) {
  // The result is a single if/else chain without a final semicolon, which the caller adds. That
  // lets it stand as the body of an if without braces, as in TablePagerReport. The script it goes
  // into has to define the variable `end`.
  const std::string button = "document.getElementById('" + id + "')";
  return "if (end == 'hidden') " + button + ".style.display = 'none'; else if (end == 'gone') " + button +
         ".remove(); else " + button + ".disabled = true";
}

// The button of a table whose days are all shown from the start, ended as the site ends it.
std::string EndButton(const PageContext& ctx, const std::string& id, const std::string& text) {
  // The counterpart of EndScript for markup: with only one page of days no click is needed to
  // reach the end, so the button has to start out in its ended state.
  switch (ctx.site.buttonEnd.load()) {
    case TestSite::ButtonEnd::Gone: return "";
    case TestSite::ButtonEnd::Hidden:
      return "<button type=\"button\" id=\"" + id + "\" style=\"display: none\">" + text + "</button>";
    default: return "<button type=\"button\" id=\"" + id + "\" disabled>" + text + "</button>";
  }
}

// The report drawn late, as sites whose own script fills the table do: the page holds
// table#stats with its header only; after the load its script asks
// /table/live.json for the rows and puts them in one at a time, `ms` apart (default 250),
// then the "Total" row (with TestSite::drawTables' total first, right after the first
// ten rows), and only then "#status" reads "N rows".
Response TableLiveReport(const Request& req, PageContext& ctx, const Program& p, const Account& a) {
  // The default holds only when `ms` is missing. A text that is not a number is read as 0 by atol
  // and draws the rows with no pause between them.
  const long ms = req.hasParam("ms") ? std::clamp(std::atol(req.param("ms").c_str()), 0L, 10000L) : 250L;
  // Two parallel script arrays in the order of kColumns: the script formats the value of keys[k]
  // as dollars when money[k] is true, so both have to be built in the same loop.
  std::string keys, money;
  for (const Column& c : kColumns) {
    keys += std::string(keys.empty() ? "" : ", ") + "'" + c.jsonKey + "'";
    money += std::string(money.empty() ? "" : ", ") + (c.money ? "true" : "false");
  }
  // `totalFirst` has three states in the script: true while an early total is still due, null once
  // it is drawn, and false when the total belongs at the end. The strict `=== false` keeps null
  // from drawing it twice. With 25 rows and the total first, rows 0 to 9 are drawn, then the
  // total, then row 10 and on; with 4 rows it comes after the fourth. `grouped` puts commas in the
  // whole part only, so "1234567.50" becomes "1,234,567.50".
  const std::string script =
      "<script>\n(function () {\n"
      "  var keys = [" + keys + "], money = [" + money + "];\n"
      "  function grouped(s) { var p = s.split('.'); p[0] = p[0].replace(/\\B(?=(\\d{3})+$)/g, ','); return p.join('.'); }\n"
      "  function add(label, r, cls) {\n"
      "    var tr = document.createElement('tr'), h = '<td>' + label + '</td>';\n"
      "    if (cls) tr.className = cls;\n"
      "    for (var k = 0; k < keys.length; k++)\n"
      "      h += '<td>' + (money[k] ? '$' + grouped(r[keys[k]].toFixed(2)) : grouped(String(r[keys[k]]))) + '</td>';\n"
      "    tr.innerHTML = h;\n"
      "    document.getElementById('stats').tBodies[0].appendChild(tr);\n"
      "  }\n"
      "  fetch('/table/live.json' + location.search).then(function (r) { return r.json(); }).then(function (d) {\n"
      "    var i = 0, totalFirst = " + (ctx.site.totalFirst ? "true" : "false") + ";\n"
      "    (function next() {\n"
      "      if (totalFirst && i == Math.min(10, d.rows.length)) { add('Total', d.total, 'total'); totalFirst = null; }\n"
      "      if (i < d.rows.length) { add(d.rows[i].date, d.rows[i]); i++; setTimeout(next, " + std::to_string(ms) + "); return; }\n"
      "      if (totalFirst === false) add('Total', d.total, 'total');\n"
      "      document.getElementById('status').textContent = d.rows.length + ' rows';\n"
      "    })();\n"
      "  });\n"
      "})();\n</script>";
  // This page neither checks nor notes the range. Its script passes its own query string on to
  // /table/live.json, and TableLiveJson reads the dates, the sub-account and the delay from there.
  return Response::Html(HtmlPage(
      p.name + " - statistics",
      Nav(p, a, "report") + "<h1>Statistics</h1>\n<p id=\"status\">Loading&hellip;</p>\n"
      "<table id=\"stats\">\n<tr><th rowspan=\"2\">Date</th><th colspan=\"3\">Traffic</th>"
      "<th colspan=\"5\">Conversions</th><th colspan=\"3\">Earnings</th></tr>\n<tr>" + HeaderCells() +
          "</tr>\n</table>\n" + script));
}

// The report a page at a time, redrawn in place as sites' own scripts page a table:
// table#stats holds `size` days (default 7, at most 100) and "#page" reads "Page N of K";
// "Next" (button#next, no link) draws the next days into the same table `ms` after its
// click (default 1200, at most 10000), as a script that asks the site for them does, and
// on the last page it is disabled, or as TestSite::drawTables says taken away, or hidden
// and left enabled (a click on it then draws the last page again). Nothing is loaded.
// The days of a report that its own script draws (/table/pager, /table/more): the
// request's sub-account and range, `size` days at a time (default `defaultSize`, at most
// 100) `ms` apart (default 1200, at most 10000), a row's markup for each day, their
// total, the first `size` rows' markup and every row as the items of a script array.
// Nothing for a bad request.
struct DrawnDays {
  long size = 0, ms = 0;
  std::vector<std::string> rows;
  StatsRow total;
  // Both hold the same row markup in different languages: `first` is plain HTML for the page's
  // table, while `all` is script source, each row a string literal, to be put between square
  // brackets.
  std::string first, all;
};
std::optional<DrawnDays> ReadDrawnDays(const Request& req, PageContext& ctx, const Program& p, const Account& a,
                                       long defaultSize) {
  const std::string subText = req.hasParam("sub") ? req.param("sub") : "all";
  const SubAccount* sub = subText == "all" ? nullptr : p.findSub(subText);
  const Range r = ResolveRange(req.param("from"), req.param("to"));
  // Returned before the wait and the notes, so a bad request is answered at once and leaves no
  // report notes.
  if ((subText != "all" && !sub) || !r.error.empty()) return std::nullopt;
  DrawnDays days;
  // The lower bound of 1 matters: TablePagerReport divides by this size, and atol turns a text
  // that is not a number into 0.
  days.size = req.hasParam("size") ? std::clamp(std::atol(req.param("size").c_str()), 1L, 100L) : defaultSize;
  days.ms = req.hasParam("ms") ? std::clamp(std::atol(req.param("ms").c_str()), 0L, 10000L) : 1200L;
  ctx.site.sleepFor(DelayMs(req));
  NoteReport(ctx, p, a, sub ? sub->id : "all", r);
  // All days of the range are worked out and sent with the page, whatever the page size. The
  // buttons only reveal rows the script already holds, which is why no further request is needed.
  for (int64_t d = r.from; d <= r.to; ++d) {
    const StatsRow figures = Figures(p, a, sub, d);
    days.total += figures;
    std::string row = "<tr><td>" + IsoDay(d) + "</td>";
    for (const Column& c : kColumns) row += Cell(c, figures, true);
    days.rows.push_back(row + "</tr>");
  }
  // With 20 days and a size of 7, `first` gets rows 0 to 6 and `all` gets all 20. The first rows
  // are in both, because the pager's script picks its pages by index from the full list.
  for (std::size_t k = 0; k < days.rows.size(); ++k) {
    if (static_cast<long>(k) < days.size) days.first += days.rows[k] + "\n";
    days.all += std::string(days.all.empty() ? "" : ",\n") + ScriptString(days.rows[k]);
  }
  return days;
}

// The answer for a request that ReadDrawnDays refused: the navigation and an error with status
// 400, without a table or a script.
Response BadDrawnReport(const Program& p, const Account& a) {
  return Response::Html(HtmlPage(p.name + " - statistics", Nav(p, a, "report") + ErrorParagraph("Bad request.")), 400);
}

// table#stats with its two header rows, then tbody#rows with the first days (still open).
std::string DrawnTableStart(const DrawnDays& days) {
  // The table body is left open so that the caller can close it and add a footer. It has its own
  // id because the scripts replace or extend the rows inside it and must leave the header alone.
  return "<table id=\"stats\">\n<thead><tr><th rowspan=\"2\">Date</th><th colspan=\"3\">Traffic</th>"
         "<th colspan=\"5\">Conversions</th><th colspan=\"3\">Earnings</th></tr>\n<tr>" + HeaderCells() +
         "</tr></thead>\n<tbody id=\"rows\">\n" + days.first;
}

// The first page is drawn by the server and later ones by the script, from the same row strings,
// so the two look alike. The button in the markup and the one the script looks up share the id
// "next".
Response TablePagerReport(const Request& req, PageContext& ctx, const Program& p, const Account& a) {
  const std::optional<DrawnDays> days = ReadDrawnDays(req, ctx, p, a, 7);
  if (!days) return BadDrawnReport(p, a);
  const long size = days->size;
  // Rounds up: 20 days at 7 a page give (20 + 6) / 7 = 3 pages. An empty range gives 0, which is
  // raised to 1 so that the page reads "Page 1 of 1".
  const long pages = std::max(1L, (static_cast<long>(days->rows.size()) + size - 1) / size);
  // `page` counts from 0, and `busy` drops clicks made while a redraw is pending, so fast clicks
  // do not skip pages. With 20 days in 3 pages, the second click sets page 2, draws slice(14, 21),
  // which holds the last 6 rows, and ends the button. Only a hidden button gets past the first
  // test after that; Math.min then keeps it on the last page.
  const std::string script =
      "<script>\n(function () {\n  var rows = [" + days->all + "], size = " + std::to_string(size) + ", pages = " +
      std::to_string(pages) + ", page = 0, busy = false, end = '" + ButtonEndName(ctx) + "';\n"
      "  var next = document.getElementById('next');\n"
      "  next.addEventListener('click', function () {\n"
      "    if (busy || (page + 1 >= pages && end != 'hidden')) return;\n"
      "    busy = true;\n"
      "    setTimeout(function () {\n"
      "      page = Math.min(page + 1, pages - 1);\n"
      "      document.getElementById('rows').innerHTML = rows.slice(page * size, (page + 1) * size).join('');\n"
      "      document.getElementById('page').textContent = 'Page ' + (page + 1) + ' of ' + pages;\n"
      "      if (page + 1 >= pages) " + EndScript("next") + ";\n"
      "      busy = false;\n"
      "    }, " + std::to_string(days->ms) + ");\n"
      "  });\n})();\n</script>";
  // The button starts enabled only when there is a second page to show; otherwise EndButton draws
  // it already ended.
  return Response::Html(HtmlPage(
      p.name + " - statistics",
      Nav(p, a, "report") + "<h1>Statistics</h1>\n<p id=\"page\">Page 1 of " + std::to_string(pages) + "</p>\n" +
          DrawnTableStart(*days) + "</tbody>\n</table>\n"
          "<p>" + (pages > 1 ? "<button type=\"button\" id=\"next\">Next</button>" : EndButton(ctx, "next", "Next")) +
          "</p>\n" + script));
}

// The report with a "Load more" button, as sites whose own script adds rows below the
// ones shown: table#stats holds the first `size` days (default 10, at most 100), and
// each click on "Load more" (button#more, no link) puts the next `size` days under them
// `ms` later (default 1200, at most 10000). Once every day is there the button is
// disabled, or as TestSite::drawTables says taken away, or hidden and left enabled (a
// click on it then adds the last days once more, as a careless site's does). The
// "Total" row comes with the last days, or with TestSite::drawTables' total first with
// the first ones. Nothing is loaded.
Response TableMoreReport(const Request& req, PageContext& ctx, const Program& p, const Account& a) {
  // The default here is 10 days, against 7 for the pager; the limits on a requested size are the
  // same.
  const std::optional<DrawnDays> days = ReadDrawnDays(req, ctx, p, a, 10);
  if (!days) return BadDrawnReport(p, a);
  const long size = days->size;
  const long count = static_cast<long>(days->rows.size());
  // The total covers the whole range and not just the rows shown so far. It is formatted here
  // once, and goes either into the page or into the script.
  std::string totalRow = "<tr class=\"total\"><td>Total</td>";
  for (const Column& c : kColumns) totalRow += Cell(c, days->total, true);
  totalRow += "</tr>";
  const bool more = count > size;
  // When all days fit in the first batch there is no click left to bring the total, so it has to
  // be in the page from the start, whatever the site's setting says.
  const bool totalFirst = ctx.site.totalFirst || !more;
  // With 25 days and a size of 10, `shown` goes 10, 20, 25; the second click adds slice(20, 30),
  // which is 5 rows, then the total, and ends the button. A hidden button clicked again starts at
  // 25 - 10 = 15 and repeats the last 10 rows, while `shown` stays 25. The `||` keeps a total that
  // is already in the footer, in which case the script's own `total` is empty.
  const std::string script =
      "<script>\n(function () {\n  var rows = [" + days->all + "], size = " + std::to_string(size) + ", shown = " +
      std::to_string(std::min(size, count)) + ", busy = false, end = '" +
      ButtonEndName(ctx) + "', total = " + (totalFirst ? std::string("''") : ScriptString(totalRow)) + ";\n"
      "  var more = document.getElementById('more');\n"
      "  more.addEventListener('click', function () {\n"
      "    if (busy || (shown >= rows.length && end != 'hidden')) return;\n"
      "    busy = true;\n"
      "    setTimeout(function () {\n"
      "      var from = shown < rows.length ? shown : Math.max(0, rows.length - size);\n"
      "      document.getElementById('rows').insertAdjacentHTML('beforeend', rows.slice(from, from + size).join(''));\n"
      "      shown = Math.max(shown, Math.min(from + size, rows.length));\n"
      "      if (shown >= rows.length) {\n"
      "        document.getElementById('total').innerHTML = document.getElementById('total').innerHTML || total;\n"
      "        " + EndScript("more") + ";\n"
      "      }\n"
      "      busy = false;\n"
      "    }, " + std::to_string(days->ms) + ");\n"
      "  });\n})();\n</script>";
  // The total sits in a tfoot and new rows go at the end of the tbody, so it stays below them even
  // when it was there first.
  return Response::Html(HtmlPage(
      p.name + " - statistics",
      Nav(p, a, "report") + "<h1>Statistics</h1>\n" + DrawnTableStart(*days) + "</tbody>\n<tfoot id=\"total\">" +
          (totalFirst ? totalRow : "") + "</tfoot>\n</table>\n<p>" +
          (more ? "<button type=\"button\" id=\"more\">Load more</button>" : EndButton(ctx, "more", "Load more")) +
          "</p>\n" + script));
}

// The rows of /table/live: {"rows": [{"date", figures...}], "total": {figures...}},
// amounts as plain numbers.
Response TableLiveJson(const Request& req, PageContext& ctx, const Program& p, const Account& a) {
  const std::string subText = req.hasParam("sub") ? req.param("sub") : "all";
  const SubAccount* sub = subText == "all" ? nullptr : p.findSub(subText);
  const Range r = ResolveRange(req.param("from"), req.param("to"));
  // The caller is a script, so a bad request gets a JSON body and status 400 rather than the HTML
  // error page.
  if ((subText != "all" && !sub) || !r.error.empty())
    return Response::Text("{\"error\":\"bad request\"}", "application/json; charset=utf-8", 400);
  ctx.site.sleepFor(DelayMs(req));
  NoteReport(ctx, p, a, sub ? sub->id : "all", r);
  std::string rows;
  StatsRow total;
  for (int64_t d = r.from; d <= r.to; ++d) {
    const StatsRow row = Figures(p, a, sub, d);
    total += row;
    // JsonFigures starts each figure with a comma, so "date" has to come before it. The total
    // carries a "date" of "Total" for the same reason.
    rows += std::string(rows.empty() ? "" : ",\n") + "{\"date\":\"" + IsoDay(d) + "\"" + JsonFigures(row) + "}";
  }
  return Response::Text("{\"rows\":[\n" + rows + "],\n\"total\":{\"date\":\"Total\"" + JsonFigures(total) + "}}",
                        "application/json; charset=utf-8");
}

// The service worker the home page registers while the site offers one
// (TestSite::offerServiceWorker): it answers every report of a range itself, each day's
// figures made up (7,777 of every count, $7,777.00 of every amount), and keeps a page in
// the Cache Storage as it installs.
Response TableWorker(const Program& p) {
  // Amounts are held in cents, so 777700 stands for 7,777.00, while counts take 7777 directly. The
  // same cells serve each day and the total row, so the made-up total is not the sum of its days.
  StatsRow madeUp;
  for (const Column& c : kColumns) madeUp.*c.field = c.money ? 777700 : 7777;
  std::string cells;
  for (const Column& c : kColumns) cells += Cell(c, madeUp, true);
  // The page is built once with a marker where the rows belong and then cut there, so the worker
  // can put its own rows between the halves. This relies on HtmlPage passing the marker through
  // unchanged.
  constexpr std::string_view kRows = "<!--rows-->";
  const std::string page =
      HtmlPage(p.name + " - statistics", "<h1>Statistics</h1>\n" + ReportTableStart("Date") + std::string(kRows) + "</table>");
  const std::size_t rows = page.find(kRows);
  // skipWaiting and clients.claim let the new worker take over pages that are already open,
  // without a reload. The fetch handler returns without respondWith for anything but a report with
  // `from`, which sends those requests to the network as usual. Days are stepped by 86400000 ms; a
  // date alone parses as UTC and toISOString prints UTC, so no clock change shifts them. The range
  // is not clamped to today here. The kept page is the report frame without rows.
  const std::string script =
      "const start = " + ScriptString(page.substr(0, rows)) + ", end = " +
      ScriptString(page.substr(rows + kRows.size())) + ", cells = " + ScriptString(cells) + ";\n"
      "self.addEventListener('install', e => {\n"
      "  self.skipWaiting();\n"
      "  e.waitUntil(caches.open('reports').then(c => c.put('/table/kept', new Response(start + end))));\n"
      "});\n"
      "self.addEventListener('activate', e => e.waitUntil(self.clients.claim()));\n"
      "self.addEventListener('fetch', e => {\n"
      "  const u = new URL(e.request.url);\n"
      "  if (u.pathname !== '/table/report' || !u.searchParams.has('from')) return;\n"
      "  let rows = '';\n"
      "  for (let d = Date.parse(u.searchParams.get('from')); d <= Date.parse(u.searchParams.get('to')); d += 86400000)\n"
      "    rows += '<tr><td>' + new Date(d).toISOString().slice(0, 10) + '</td>' + cells + '</tr>\\n';\n"
      "  rows += '<tr class=\"total\"><td>Total</td>' + cells + '</tr>\\n';\n"
      "  e.respondWith(new Response(start + rows + end, {headers: {'Content-Type': 'text/html; charset=utf-8'}}));\n"
      "});\n";
  Response r = Response::Text(script, "text/javascript; charset=utf-8");
  // Keeps the script out of the HTTP cache, so a later fetch asks the site again and notices when
  // the worker is no longer offered.
  r.add("Cache-Control", "no-store");
  return r;
}

std::optional<Response> TableShop(const Request& req, PageContext& ctx, const Program& p,
                                  const std::string& page) {
  if (page.empty() || page == "login") {
    const bool consent = req.param("consent") == "1";
    if (req.method == "POST") {
      // The token is checked first, so a stale form is reported as expired even when the password
      // is right. The consent and the account follow in that order, and each refusal draws a new
      // form that keeps the `consent` choice.
      if (!ctx.site.takeFormToken(req.param("csrf")))
        return TableLoginForm(ctx, p, "Your session has expired. Please log in again.", {}, consent);
      // Any value of the cookie will do: "accept" and "reject" both count as an answer, only a
      // missing or empty one is refused.
      if (consent && req.cookie("table_consent").empty())
        return TableLoginForm(ctx, p, "Please accept or reject cookies before you log in.", {}, consent);
      const Account* a = p.findLogin(req.param("username"), req.param("password"));
      if (!a) return TableLoginForm(ctx, p, "Invalid username or password.", req.param("password"), consent);
      return StartSession(ctx, p, *a, "/table/home");
    }
    // Only a GET sends a signed-in user on; a POST above always goes through the full sign-in and
    // starts a new session.
    if (std::optional<Login> l = CurrentLogin(req, ctx, p)) return Response::Redirect("/table/home");
    return TableLoginForm(ctx, p, "", {}, consent);
  }
  if (page == "logout") return EndSession(req, ctx, p);
  // Answered before the session check, so the worker script loads without a sign-in. While the
  // site offers none, the address gives no page.
  if (page == "sw.js") return ctx.site.serviceWorker ? std::optional<Response>(TableWorker(p)) : std::nullopt;
  // From here on a session is needed, so any page that must work signed out has to be handled
  // above.
  std::optional<Login> l = CurrentLogin(req, ctx, p);
  if (!l) return ToLogin(p);
  if (page == "home") {
    // Only the home page registers the worker, so a browser that never opens it gets the server's
    // real reports. The scope covers the pages of this shop alone.
    const std::string worker =
        ctx.site.serviceWorker
            ? "<script>navigator.serviceWorker.register('/table/sw.js', {scope: '/table/'});</script>\n"
            : "";
    return Response::Html(HtmlPage(p.name, Nav(p, *l->account, "report") + "<h1 id=\"welcome\">Welcome, " +
                                               HtmlEscape(l->account->login) + "</h1>\n" + worker));
  }
  if (page == "report") {
    // In this shop only "report" asks whether the session expires; the pages that draw their table
    // by script do not. The note tells an expired session apart from an ordinary missing one,
    // since both lead to the login page.
    if (ctx.site.sessionExpires(req.cookie(SessionCookieName(p)))) {
      ctx.note("session", "expired");
      return ToLogin(p);
    }
    return TableReport(req, ctx, p, *l->account);
  }
  if (page == "live") return TableLiveReport(req, ctx, p, *l->account);
  if (page == "pager") return TablePagerReport(req, ctx, p, *l->account);
  if (page == "more") return TableMoreReport(req, ctx, p, *l->account);
  if (page == "live.json") return TableLiveJson(req, ctx, p, *l->account);
  return CommonPage(page, p, *l->account, "report");
}

// ---- CSV shop: plain login, a <select> of sub-accounts, a per-sub-account CSV
// export sent as an attachment ----

Response CsvLoginForm(const Program& p, const std::string& error) {
  // The field names "user" and "password" are the ones CsvShop reads back. Unlike the table shop's
  // form, this one has no hidden token.
  return Response::Html(HtmlPage(
      p.name + " - sign in",
      "<h1>" + HtmlEscape(p.name) + "</h1>\n" + ErrorParagraph(error) +
          "<form id=\"login\" method=\"post\" action=\"/csvshop/login\">\n"
          "<p><label>User <input type=\"text\" name=\"user\" id=\"user\"></label></p>\n"
          "<p><label>Password <input type=\"password\" name=\"password\" id=\"password\"></label></p>\n"
          "<p><input type=\"submit\" id=\"submit\" value=\"Sign in\"></p>\n</form>"));
}

Response CsvExport(const Request& req, PageContext& ctx, const Program& p, const Account& a) {
  // There is no "all" here: an export is for one sub-account, and a missing id is refused like an
  // unknown one. When the dates are bad as well, the sub-account is the error reported.
  const SubAccount* sub = p.findSub(req.param("sub"));
  Range r = ResolveRange(req.param("from"), req.param("to"));
  if (!sub) return Response::Text("Unknown sub-account.\n", "text/plain; charset=utf-8", 400);
  if (!r.error.empty()) return Response::Text(r.error + "\n", "text/plain; charset=utf-8", 400);
  ctx.site.sleepFor(DelayMs(req));
  // The maintenance answer is an HTML page without the attachment header, so a client that expects
  // CSV has to be ready for it.
  if (ctx.site.reportBroken(p)) return Maintenance(p);
  NoteReport(ctx, p, a, sub->id, r);
  std::string csv = "Date";
  // Fields are written without quotes. That holds because no column title contains a comma, and
  // because counts use std::to_string: a grouped count such as 7,777 would split into two fields.
  for (const Column& c : kColumns) csv += std::string(",") + c.title;
  csv += "\r\n";
  for (int64_t d = r.from; d <= r.to; ++d) {
    StatsRow row = StatsFor(p, a, *sub, d);
    csv += IsoDay(d);
    for (const Column& c : kColumns)
      csv += "," + (c.money ? PlainAmount(row.*c.field) : std::to_string(row.*c.field));
    csv += "\r\n";
  }
  Response resp = Response::Text(csv, "text/csv; charset=utf-8");
  // The name uses the dates as requested, which ResolveRange has accepted by now, and not the
  // clamped ones. With an end date after today, the file holds fewer days than its name says.
  resp.add("Content-Disposition", "attachment; filename=\"stats-" + sub->id + "-" + req.param("from") +
                                      "-" + req.param("to") + ".csv\"");
  return resp;
}

std::optional<Response> CsvShop(const Request& req, PageContext& ctx, const Program& p,
                                const std::string& page) {
  if (page.empty() || page == "login") {
    if (req.method == "POST") {
      // The form shows again with an error when no account matches; a GET of this page shows it
      // too, even to a user who is already signed in.
      const Account* a = p.findLogin(req.param("user"), req.param("password"));
      if (!a) return CsvLoginForm(p, "Wrong user or password.");
      return StartSession(ctx, p, *a, "/csvshop/export");
    }
    return CsvLoginForm(p, "");
  }
  if (page == "logout") return EndSession(req, ctx, p);
  std::optional<Login> l = CurrentLogin(req, ctx, p);
  if (!l) return ToLogin(p);
  if (page == "export")
    return Response::Html(HtmlPage(
        p.name + " - export",
        Nav(p, *l->account, "export") + "<h1>Export statistics</h1>\n"
        "<form id=\"export\" method=\"get\" action=\"/csvshop/export.csv\">\n"
        "<label>Sub-account " + SubSelect(p, "", false) + "</label>\n"
        "<label>From <input type=\"date\" name=\"from\" id=\"from\"></label>\n"
        "<label>To <input type=\"date\" name=\"to\" id=\"to\"></label>\n"
        "<button type=\"submit\" id=\"download\">Download CSV</button>\n</form>"));
  if (page == "export.csv") return CsvExport(req, ctx, p, *l->account);
  return CommonPage(page, p, *l->account, "export");
}

// ---- JSON APIs: the API shop (HTTP Basic, one row per day and sub-account) and the
// key shop (an API key, one row per day) ----

std::string JsonString(const std::string& s) {
  // Unlike ScriptString, this leaves '<' as it is, since the text goes into a JSON body and not
  // into a script element. Control characters are not escaped either, so the text must not contain
  // them.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Each figure starts with a comma, so the result has to follow a first member inside the caller's
// braces, such as "date" or "day". Money values are written as bare numbers and not as strings.
std::string JsonFigures(const StatsRow& row) {
  std::string out;
  for (const Column& c : kColumns)
    out += std::string(",\"") + c.jsonKey + "\":" +
           (c.money ? PlainAmount(row.*c.field) : std::to_string(row.*c.field));
  return out;
}

std::string JsonPayouts(const Program& p, const Account& a) {
  std::string out = "[";
  for (const Payout& pay : PayoutsFor(p, a, TodayUtc())) {
    // The text starts with "[", so a length above 1 means an item is already there and a comma is
    // due.
    if (out.size() > 1) out += ",";
    out += "{\"date\":\"" + IsoDay(pay.day) + "\",\"amount\":" + PlainAmount(pay.amountCents) +
           ",\"method\":" + JsonString(pay.method) + ",\"status\":" + JsonString(pay.status) + "}";
  }
  return out + "]";
}

std::string JsonSubs(const Program& p) {
  std::string out = "[";
  for (const SubAccount& s : p.subs) {
    if (out.size() > 1) out += ",";
    out += "{\"id\":" + JsonString(s.id) + ",\"name\":" + JsonString(s.name) + "}";
  }
  return out + "]";
}

Response JsonAnswer(const std::string& body, int status = 200) {
  return Response::Text(body, "application/json; charset=utf-8", status);
}

// The status stays at the default 200, so a client has to look at the body to tell this from a
// report.
Response JsonMaintenance() { return JsonAnswer("{\"error\":\"maintenance\"}"); }

std::optional<Response> ApiShop(const Request& req, PageContext& ctx, const Program& p,
                                const std::string& page) {
  // No session or cookie is involved: each request has to carry the credentials, and the challenge
  // is sent for the start page as well.
  std::string userPass = DecodeBasic(req.header("Authorization"));
  // The split is at the first colon, so a password may contain more of them: "bob:a:b" gives "bob"
  // and "a:b". Without a colon no account is looked up and the challenge is sent.
  size_t colon = userPass.find(':');
  const Account* a = colon == std::string::npos
                         ? nullptr
                         : p.findLogin(userPass.substr(0, colon), userPass.substr(colon + 1));
  if (!a) return BasicChallenge(ctx, "API shop");
  if (page.empty())
    return Response::Html(HtmlPage(p.name, "<h1>API shop</h1><p>Signed in as <b id=\"user\">" +
                                               HtmlEscape(a->login) +
                                               "</b>. See stats.json, payouts.json, subaccounts.json.</p>"));
  if (page == "stats.json") {
    // Here a missing or empty `sub` means all sub-accounts; the word "all" has no special meaning
    // as it has in the table shop.
    const std::string subText = req.param("sub");
    const SubAccount* only = subText.empty() ? nullptr : p.findSub(subText);
    if (!subText.empty() && !only) return JsonAnswer("{\"error\":\"unknown subaccount\"}", 400);
    Range r = ResolveRange(req.param("from"), req.param("to"));
    if (!r.error.empty()) return JsonAnswer("{\"error\":\"invalid date range\"}", 400);
    ctx.site.sleepFor(DelayMs(req));
    if (ctx.site.reportBroken(p)) return JsonMaintenance();
    NoteReport(ctx, p, *a, only ? only->id : "all", r);
    std::string rows;
    // Days are the outer loop, so rows are sorted by date and then by sub-account: 3 days of 2
    // sub-accounts give 6 rows.
    for (int64_t d = r.from; d <= r.to; ++d)
      for (const SubAccount& s : p.subs) {
        // Compared by address, which relies on findSub returning a pointer into p.subs and not to
        // a copy.
        if (only && &s != only) continue;
        if (!rows.empty()) rows += ",\n";
        rows += "{\"date\":\"" + IsoDay(d) + "\",\"subaccount\":" + JsonString(s.id) +
                JsonFigures(StatsFor(p, *a, s, d)) + "}";
      }
    // The dates echoed are the requested ones. The rows may cover fewer days, because the range
    // was clamped.
    return JsonAnswer("{\"from\":" + JsonString(req.param("from")) + ",\"to\":" + JsonString(req.param("to")) +
                      ",\"currency\":\"USD\",\"rows\":[\n" + rows + "]}");
  }
  if (page == "payouts.json") return JsonAnswer("{\"payouts\":" + JsonPayouts(p, *a) + "}");
  if (page == "subaccounts.json") return JsonAnswer("{\"subaccounts\":" + JsonSubs(p) + "}");
  return std::nullopt;
}

std::optional<Response> KeyShop(const Request& req, PageContext& ctx, const Program& p,
                                const std::string& page) {
  // The help page comes before the key check, so it can be read without a key.
  if (page.empty())
    return Response::Html(HtmlPage(
        p.name, "<h1>Key shop API</h1>\n<p>Send your key as <code>apikey=</code> or in the "
                "<code>X-API-Key</code> header.</p>\n<ul><li>/keyapi/v1/stats?from=YYYY-MM-DD&amp;to=YYYY-MM-DD"
                "[&amp;sub=id]</li><li>/keyapi/v1/payouts</li><li>/keyapi/v1/subaccounts</li></ul>"));
  if (page.rfind("v1/", 0) != 0) return std::nullopt;
  // The header wins whenever it is present, even if it is empty; the query parameter is then not
  // looked at.
  const std::string key = req.hasHeader("X-API-Key") ? req.header("X-API-Key") : req.param("apikey");
  // The two failures differ in status: 401 when no key was sent, 403 when the key sent belongs to
  // no account.
  if (key.empty()) return JsonAnswer("{\"status\":\"error\",\"error\":\"missing api key\"}", 401);
  const Account* a = p.findApiKey(key);
  if (!a) return JsonAnswer("{\"status\":\"error\",\"error\":\"invalid api key\"}", 403);
  // Drops the "v1/" tested above, so "v1/stats" becomes "stats".
  const std::string call = page.substr(3);
  if (call == "stats") {
    const std::string subText = req.param("sub");
    const SubAccount* only = subText.empty() ? nullptr : p.findSub(subText);
    if (!subText.empty() && !only) return JsonAnswer("{\"status\":\"error\",\"error\":\"unknown sub\"}", 400);
    Range r = ResolveRange(req.param("from"), req.param("to"));
    if (!r.error.empty()) return JsonAnswer("{\"status\":\"error\",\"error\":\"invalid date range\"}", 400);
    ctx.site.sleepFor(DelayMs(req));
    if (ctx.site.reportBroken(p)) return JsonMaintenance();
    NoteReport(ctx, p, *a, only ? only->id : "all", r);
    std::string rows;
    // One row per day, in contrast to the API shop: without `sub`, Figures sums all sub-accounts
    // into that row.
    for (int64_t d = r.from; d <= r.to; ++d) {
      if (!rows.empty()) rows += ",\n";
      rows += "{\"day\":\"" + IsoDay(d) + "\"" + JsonFigures(Figures(p, *a, only, d)) + "}";
    }
    return JsonAnswer("{\"status\":\"ok\",\"data\":[\n" + rows + "]}");
  }
  if (call == "payouts") return JsonAnswer("{\"status\":\"ok\",\"data\":" + JsonPayouts(p, *a) + "}");
  if (call == "subaccounts") return JsonAnswer("{\"status\":\"ok\",\"data\":" + JsonSubs(p) + "}");
  return std::nullopt;
}

// ---- Form shop: plain login, a POST date-range form of selects, several tables on
// the result page (summary, paged daily table, per-sub-account table with merged
// cells) ----

Response FormLoginForm(const Program& p, const std::string& error) {
  return Response::Html(HtmlPage(
      p.name + " - sign in",
      "<h1>" + HtmlEscape(p.name) + "</h1>\n" + ErrorParagraph(error) +
          "<form id=\"login\" method=\"post\" action=\"/formshop/login\">\n"
          "<p><label>Login <input type=\"text\" name=\"login\" id=\"login-name\"></label></p>\n"
          "<p><label>Password <input type=\"password\" name=\"pass\" id=\"pass\"></label></p>\n"
          "<p><button type=\"submit\" id=\"submit\">Enter</button></p>\n</form>"));
}

// Makes three selects named after the prefix, so "f" gives fd, fm and fy, the names
// FormShopRangeText reads back. The day list runs to 31 for every month, which means a form can
// send a date such as 31 February.
std::string DateSelects(const std::string& prefix, int year, unsigned month, unsigned day, int firstYear,
                        int lastYear) {
  auto options = [](int from, int to, int selected) {
    std::string out;
    for (int v = from; v <= to; ++v)
      out += "<option value=\"" + std::to_string(v) + "\"" + (v == selected ? " selected" : "") + ">" +
             std::to_string(v) + "</option>";
    return out;
  };
  return "<select name=\"" + prefix + "d\" id=\"" + prefix + "d\">" + options(1, 31, static_cast<int>(day)) +
         "</select><select name=\"" + prefix + "m\" id=\"" + prefix + "m\">" +
         options(1, 12, static_cast<int>(month)) + "</select><select name=\"" + prefix + "y\" id=\"" + prefix +
         "y\">" + options(firstYear, lastYear, year) + "</select>";
}

// The range of a form shop request: the select fields (fd, fm, fy, td, tm, ty) of the
// form, or from/to of a paging link.
std::pair<std::string, std::string> FormShopRangeText(const Request& req) {
  // One of from/to is enough to choose this branch; the select fields are then ignored, even if
  // they were sent too.
  if (req.hasParam("from") || req.hasParam("to")) return {req.param("from"), req.param("to")};
  auto iso = [&](const std::string& p) {
    int y = 0, m = 0, d = 0;
    // Each part has to be a whole number by itself. One that is missing or has other characters in
    // it makes the whole date an empty text, which is then left to ResolveRange to judge.
    for (auto [name, out] : {std::pair{"y", &y}, std::pair{"m", &m}, std::pair{"d", &d}}) {
      std::string v = req.param(p + name);
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), *out);
      if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::string();
    }
    // The year bounds keep it at four digits, and the month and day are padded below 10: 2024, 3
    // and 5 become "2024-03-05". Whether the day exists in that month is not checked here, so
    // "2024-02-31" is passed on.
    if (y < 1000 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return std::string();
    std::string text = std::to_string(y) + "-" + (m < 10 ? "0" : "") + std::to_string(m) + "-" +
                       (d < 10 ? "0" : "") + std::to_string(d);
    return text;
  };
  return {iso("f"), iso("t")};
}

Response FormShopStats(const Request& req, PageContext& ctx, const Program& p, const Account& a) {
  const int64_t today = TodayUtc();
  int ty;
  unsigned tm, td;
  CivilFromDays(today, ty, tm, td);
  std::string body = Nav(p, a, "stats") + "<h1>Reports</h1>\n";
  // Tells a request for a report from a first visit: the form posts, the paging links send `from`,
  // and `fy` covers the select fields sent in a GET. Anything else shows the form alone.
  const bool asked = req.method == "POST" || req.hasParam("from") || req.hasParam("fy");
  const std::string subText = req.hasParam("sub") ? req.param("sub") : "all";
  const SubAccount* sub = subText == "all" ? nullptr : p.findSub(subText);
  std::string results, error;
  if (asked) {
    auto [fromText, toText] = FormShopRangeText(req);
    Range r = ResolveRange(fromText, toText);
    // An unknown sub-account replaces a date error. ResolveRange's advice on the date format makes
    // no sense for select fields, so the next line swaps it, recognising it by the "YYYY" in its
    // text.
    if (subText != "all" && !sub) r.error = "Unknown sub-account.";
    if (!r.error.empty() && r.error.find("YYYY") != std::string::npos) r.error = "Invalid date.";
    error = r.error;
    if (error.empty()) {
      ctx.site.sleepFor(DelayMs(req));
      if (ctx.site.reportBroken(p)) return Maintenance(p);
      // Rounds up: 30 days at 7 rows give (30 + 6) / 7 = 5 pages. An empty range gives 0, raised
      // to 1, which also keeps the clamp below valid.
      const int64_t pages = std::max<int64_t>(1, (r.days() + kFormShopPageRows - 1) / kFormShopPageRows);
      int64_t page = 1;
      std::string pageText = req.param("page");
      // The result is not checked because `page` keeps its 1 when the text is not a number or
      // overflows. A leading number counts, so "3abc" is page 3, and with 5 pages "99" is clamped
      // to 5.
      std::from_chars(pageText.data(), pageText.data() + pageText.size(), page);
      page = std::clamp<int64_t>(page, 1, pages);
      NoteReport(ctx, p, a, sub ? sub->id : "all", r);
      ctx.note("page", std::to_string(page));

      StatsRow total;
      // The summary covers the whole range, so it is the same on each page of the daily table.
      for (int64_t d = r.from; d <= r.to; ++d) total += Figures(p, a, sub, d);
      results += "<h2>Summary</h2>\n<table id=\"summary\" class=\"summary\">\n<tr>" + HeaderCells() + "</tr>\n<tr>";
      for (const Column& c : kColumns) results += Cell(c, total, false);
      results += "</tr>\n</table>\n";

      results += "<h2>Daily</h2>\n<table id=\"daily\" class=\"daily\">\n<tr><th>Date</th>" + HeaderCells() + "</tr>\n";
      // For page 5 of 30 days this is from + 28, and the loop stops at r.to after 2 rows.
      const int64_t first = r.from + (page - 1) * kFormShopPageRows;
      for (int64_t d = first; d <= r.to && d < first + kFormShopPageRows; ++d) {
        StatsRow row = Figures(p, a, sub, d);
        results += "<tr><td>" + IsoDay(d) + "</td>";
        for (const Column& c : kColumns) results += Cell(c, row, false);
        results += "</tr>\n";
      }
      results += "</table>\n";
      // The links carry the clamped dates, so the range and the page count stay the same from page
      // to page. They use from/to, which makes the next request count as asked for. "&amp;" is
      // needed because the text goes into an href attribute.
      const std::string link = "/formshop/stats?from=" + IsoDay(r.from) + "&amp;to=" + IsoDay(r.to) +
                               "&amp;sub=" + UrlEncode(subText) + "&amp;page=";
      results += "<p class=\"pager\">Page <span id=\"page\">" + std::to_string(page) + "</span> of <span id=\"pages\">" +
                 std::to_string(pages) + "</span>";
      if (page > 1) results += " <a id=\"prev\" href=\"" + link + std::to_string(page - 1) + "\">Previous</a>";
      if (page < pages) results += " <a id=\"next\" href=\"" + link + std::to_string(page + 1) + "\">Next</a>";
      results += "</p>\n";

      results += "<h2>By sub-account</h2>\n<table id=\"bysub\">\n<tr><th>Sub-account</th><th>Figure</th><th>Value</th></tr>\n";
      // Each sub-account takes two rows. Its name cell spans both, so the second row has only two
      // cells of its own. These sums cover the whole range too, not just the days of the current
      // page.
      for (const SubAccount& s : p.subs) {
        if (sub && &s != sub) continue;
        StatsRow st;
        for (int64_t d = r.from; d <= r.to; ++d) st += StatsFor(p, a, s, d);
        results += "<tr><th rowspan=\"2\">" + HtmlEscape(s.name) + "</th><td>Raw clicks</td><td>" +
                   std::to_string(st.rawClicks) + "</td></tr>\n<tr><td>Commission</td><td>" +
                   PlainAmount(st.commissionCents) + "</td></tr>\n";
      }
      results += "</table>";
    }
  }
  // The date selects go back to the first of this month and today after each report, over a choice
  // of three years; only the sub-account keeps the value that was asked for.
  body += ErrorParagraph(error) +
          "<form id=\"range\" method=\"post\" action=\"/formshop/stats\">\n"
          "<p>From " + DateSelects("f", ty, tm, 1, ty - 2, ty) + "</p>\n"
          "<p>To " + DateSelects("t", ty, tm, td, ty - 2, ty) + "</p>\n"
          "<p>Sub-account " + SubSelect(p, subText, true) + "</p>\n"
          "<p><button type=\"submit\" id=\"show\">Show report</button></p>\n</form>\n" + results;
  return Response::Html(HtmlPage(p.name + " - reports", body));
}

std::optional<Response> FormShop(const Request& req, PageContext& ctx, const Program& p,
                                 const std::string& page) {
  if (page.empty() || page == "login") {
    if (req.method == "POST") {
      const Account* a = p.findLogin(req.param("login"), req.param("pass"));
      if (!a) return FormLoginForm(p, "Login failed.");
      return StartSession(ctx, p, *a, "/formshop/stats");
    }
    return FormLoginForm(p, "");
  }
  if (page == "logout") return EndSession(req, ctx, p);
  std::optional<Login> l = CurrentLogin(req, ctx, p);
  if (!l) return ToLogin(p);
  if (page == "stats") return FormShopStats(req, ctx, p, *l->account);
  return CommonPage(page, p, *l->account, "stats");
}

// ---- Frame shop: the sign-in form lives in a frame of the second origin; it hands a
// one-time ticket to the top page with postMessage, and the top page trades it for
// its own session cookie ----

Response FrameTop(const Request& req, const Program& p, const std::string& error) {
  // The text has no scheme, so the frame loads with the one the page itself uses. The script has
  // to put location.protocol in front, because ev.origin is a full origin and is compared as a
  // string.
  const std::string other = req.otherOrigin();  // "//localhost:4711"
  // The handler ignores messages from other origins and those without a text ticket. It then moves
  // the top page itself to "enter", so the session cookie is set by the first origin and not
  // inside the frame.
  return Response::Html(HtmlPage(
      p.name + " - sign in",
      "<h1>" + HtmlEscape(p.name) + "</h1>\n" + ErrorParagraph(error) +
          "<iframe id=\"loginframe\" name=\"loginframe\" src=\"" + other +
          "/frameshop/loginbox\" width=\"460\" height=\"240\"></iframe>\n<script>\n"
          "var loginOrigin = location.protocol + '" + other + "';\n"
          "window.addEventListener('message', function (ev) {\n"
          "  if (ev.origin !== loginOrigin || !ev.data || typeof ev.data.ticket !== 'string') return;\n"
          "  location.href = '/frameshop/enter?ticket=' + encodeURIComponent(ev.data.ticket);\n"
          "});\n</script>"));
}

Response FrameLoginBox(const std::string& error) {
  // The form's address has no host, so it is posted to the second origin, and the answer, an error
  // or the ticket page, appears inside the frame.
  return Response::Html(HtmlPage(
      "Sign in", ErrorParagraph(error) +
                     "<form id=\"login\" method=\"post\" action=\"/frameshop/auth\">\n"
                     "<p><label>Username <input type=\"text\" name=\"username\" id=\"username\"></label></p>\n"
                     "<p><label>Password <input type=\"password\" name=\"password\" id=\"password\"></label></p>\n"
                     "<p><button type=\"submit\" id=\"submit\">Sign in</button></p>\n</form>"));
}

std::optional<Response> FrameShop(const Request& req, PageContext& ctx, const Program& p,
                                  const std::string& page) {
  if (page.empty() || page == "login")
    return FrameTop(req, p, req.param("error") == "ticket" ? "Your sign-in has expired. Please try again." : "");
  if (page == "loginbox") return FrameLoginBox("");
  if (page == "auth" && req.method == "POST") {
    const Account* a = p.findLogin(req.param("username"), req.param("password"));
    if (!a) return FrameLoginBox("Invalid username or password.");
    // A ticket is handed out instead of a cookie, because a cookie set here would belong to the
    // host of the frame's request and not to the top page's sign-in.
    const std::string ticket = ctx.site.newTicket({&p, a});
    // This request reached the second origin, so its otherOrigin() is the one of the top page.
    // Naming it as the target makes the browser drop the message when the parent is any other
    // site.
    return Response::Html(HtmlPage(
        "Signing in", "<p id=\"signing\">Signing in&hellip;</p>\n<script>\n"
                      "parent.postMessage({ticket: '" + ticket + "'}, location.protocol + '" +
                          req.otherOrigin() + "');\n</script>"));
  }
  if (page == "enter") {
    // This has to come before the session check below, since the session starts here. A ticket
    // that is unknown or was made for another program leads back to the login page with a message.
    std::optional<Login> l = ctx.site.takeTicket(req.param("ticket"));
    if (!l || l->program != &p) return Response::Redirect("/frameshop/login?error=ticket");
    return StartSession(ctx, p, *l->account, "/frameshop/stats");
  }
  if (page == "logout") return EndSession(req, ctx, p);
  std::optional<Login> l = CurrentLogin(req, ctx, p);
  if (!l) return ToLogin(p);
  const Account& a = *l->account;
  if (page == "stats") {
    std::string table, error;
    // This shop's report has no choice of sub-account and no total row: each day is the sum of all
    // sub-accounts.
    if (req.hasParam("from") || req.hasParam("to")) {
      Range r = ResolveRange(req.param("from"), req.param("to"));
      error = r.error;
      if (error.empty()) {
        ctx.site.sleepFor(DelayMs(req));
        if (ctx.site.reportBroken(p)) return Maintenance(p);
        NoteReport(ctx, p, a, "all", r);
        table = "<table id=\"stats\">\n<tr><th>Date</th>" + HeaderCells() + "</tr>\n";
        for (int64_t d = r.from; d <= r.to; ++d) {
          StatsRow row = StatsForAll(p, a, d);
          table += "<tr><td>" + IsoDay(d) + "</td>";
          for (const Column& c : kColumns) table += Cell(c, row, false);
          table += "</tr>\n";
        }
        table += "</table>";
      }
    }
    return Response::Html(HtmlPage(
        p.name + " - statistics",
        Nav(p, a, "stats") + "<h1>Statistics</h1>\n" + ErrorParagraph(error) +
            "<form id=\"range\" method=\"get\" action=\"/frameshop/stats\">\n"
            "<label>From <input type=\"date\" name=\"from\" id=\"from\"></label>\n"
            "<label>To <input type=\"date\" name=\"to\" id=\"to\"></label>\n"
            "<button type=\"submit\" id=\"show\">Show</button>\n</form>\n" + table));
  }
  return CommonPage(page, p, a, "stats");
}

}  // namespace

// Splits the path into program key and page and hands the request to that shop. "/table/report"
// gives "table" and "report"; "/keyapi/v1/stats" keeps its second slash in "v1/stats", which
// KeyShop expects. A bare "/table" is redirected to "/table/", since the session cookie's path
// ends in a slash and would not be sent without it. The result is nullopt for an unknown program
// or page; a new program needs a branch here as well as an entry that FindProgram can find.
std::optional<Response> ProgramPage(const Request& req, PageContext& ctx) {
  if (req.path.size() < 2 || req.path[0] != '/') return std::nullopt;
  const size_t slash = req.path.find('/', 1);
  const std::string key = req.path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const Program* p = FindProgram(key);
  if (!p) return std::nullopt;
  if (slash == std::string::npos) return Response::Redirect("/" + key + "/");
  const std::string page = req.path.substr(slash + 1);
  if (key == "table") return TableShop(req, ctx, *p, page);
  if (key == "csvshop") return CsvShop(req, ctx, *p, page);
  if (key == "apishop") return ApiShop(req, ctx, *p, page);
  if (key == "keyapi") return KeyShop(req, ctx, *p, page);
  if (key == "formshop") return FormShop(req, ctx, *p, page);
  if (key == "frameshop") return FrameShop(req, ctx, *p, page);
  return std::nullopt;
}

}  // namespace testsite
