// Fixture pages for the download window's page commands (/pages/...): text and the
// page-helper script, tables of every span shape, frames nested on two origins, forms
// with a base address, image inputs, radio groups, multiple selects and a form the
// parser associates with its controls, links and clickable elements.
// tests/site/README.md lists them.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "tests/site/Site.h"

namespace testsite {

namespace {

// Written into the page's root element before any page script: which helper functions
// the document had when its own first script ran.
const char kHelperProbe[] =
    "<script>document.documentElement.setAttribute('data-helper', typeof _ZB_getPlainText + ','"
    " + typeof _ZB_MFT + ',' + typeof _ZB_MGT);</script>\n";

Response Helper(const Request& req) {
  const std::string body =
      "<p id=\"top\">Helper probe</p>\n"
      "<iframe id=\"same\" name=\"same\" src=\"/pages/helper-frame\"></iframe>\n"
      "<iframe id=\"cross\" name=\"cross\" src=\"" + req.otherOrigin() + "/pages/helper-frame\"></iframe>\n"
      "<script>\n"
      "  var f = document.createElement('iframe');\n"
      "  f.id = 'blankframe';\n"
      "  f.name = 'blankframe';\n"
      "  document.body.appendChild(f);\n"
      "  document.documentElement.setAttribute('data-blank', typeof f.contentWindow._ZB_getPlainText);\n"
      "  f.contentDocument.body.innerHTML = '<p id=\"inblank\">Inside the blank frame</p>';\n"
      "</script>\n";
  return Response::Html(HtmlPage("Helper", body, kHelperProbe));
}

const char kText[] =
    "<table id=\"t1\"><tr><td id=\"c1\">Total</td><td>1</td></tr></table>\n"
    "<div id=\"d2\"><table id=\"t2\"><tr><td id=\"c2\">Total</td><td>2</td></tr></table></div>\n"
    "<p id=\"lines\">a<br>b&nbsp;c</p>\n";

const char kFrameset[] =
    "<!DOCTYPE html>\n<html><head><title>Frameset</title></head>\n"
    "<frameset cols=\"50%,50%\"><frame name=\"left\" src=\"/pages/blank\"><frame name=\"right\" "
    "src=\"/pages/blank\"></frameset></html>\n";

const char kSpans[] =
    "<table id=\"rs3\"><tr><td rowspan=\"3\">S</td><td>a1</td><td>a2</td></tr>"
    "<tr><td>b1</td><td>b2</td></tr><tr><td>c1</td><td>c2</td></tr></table>\n"
    "<table id=\"cs\"><tr><td>1</td><td>2</td><td>3</td></tr>"
    "<tr><td colspan=\"2\">wide</td><td colspan=\"5\">clip</td></tr></table>\n"
    "<table id=\"rs0\"><tr><td rowspan=\"0\">Z</td><td>p</td></tr><tr><td>q</td><td>r</td></tr></table>\n"
    "<table id=\"cc\"><tr><td colspan=\"2\">a</td><td>b</td><td colspan=\"5\">c</td></tr></table>\n";

std::string WideTable(int columns) {
  std::string t = "<table id=\"w" + std::to_string(columns) + "\"><tr>";
  for (int c = 0; c < columns; ++c) t += "<td>" + std::to_string(c) + "</td>";
  return t + "</tr></table>\n";
}

const char kShapes[] =
    "<table id=\"s34\"><tr><td>1</td><td>2</td><td>3</td><td>4</td></tr>"
    "<tr><td>5</td><td>6</td><td>7</td><td>8</td></tr>"
    "<tr><td>9</td><td>10</td><td>11</td><td>12</td></tr></table>\n"
    "<table id=\"s52\"><tr><td>r1</td><td>x1</td></tr><tr><td>r2</td><td>x2</td></tr>"
    "<tr><td>r3</td><td>x3</td></tr><tr><td>r4</td><td>x4</td></tr><tr><td>r5</td><td>x5</td></tr></table>\n";

const char kSearch[] =
    "<h2>Report</h2>\n"
    "<table id=\"before\"><tr><td>x</td><td>y</td></tr></table>\n"
    "<h2>Summary of sales</h2>\n"
    "<table id=\"sum\"><tr><td>Clicks</td><td>10</td></tr><tr><td>Sales</td><td>2&nbsp;000</td></tr></table>\n"
    "<table id=\"after\"><tr><td id=\"inside\">Inside cell</td><td>z</td></tr></table>\n";

const char kElements[] =
    "<div class=\"list\" id=\"list\">\n"
    "  <div class=\"row\"><span>a1</span><span>a2</span><span>a3</span></div>\n"
    "  <div class=\"row\"><span>b1</span><span>b2</span></div>\n"
    "</div>\n"
    "<div class=\"other\"><p>not a list</p></div>\n";

Response Frames(const Request&) {
  return Response::Html(HtmlPage(
      "Frames", "<p id=\"who\">top</p>\n<iframe name=\"content\" id=\"content\" src=\"/pages/frames-mid\" "
                "width=\"600\" height=\"400\"></iframe>\n"));
}

Response FramesMid(const Request& req) {
  return Response::Html(HtmlPage(
      "Frames (middle)",
      "<p id=\"who\">middle</p>\n"
      "<iframe id=\"inner\" name=\"innerframe\" src=\"" + req.otherOrigin() +
          "/pages/frames-leaf?n=inner\" width=\"400\" height=\"150\"></iframe>\n"
          "<iframe name=\"rel\" src=\"frames-leaf?n=rel\" width=\"400\" height=\"150\"></iframe>\n"));
}

Response FramesLeaf(const Request& req) {
  const std::string n = req.param("n") == "inner" ? "inner" : "rel";
  return Response::Html(HtmlPage("Frames (leaf)", "<p id=\"who\">leaf " + n + "</p>\n"
                                                  "<table><tr><td>leaf " + n + "</td></tr></table>\n"
                                                  "<p>Gr\xC3\xBC\xC3\x9F" "e</p>\n"));
}

const char kForms[] =
    "<form id=\"f1\" action=\"search.php\"><input name=\"q\"></form>\n"
    "<form id=\"f2\" action=\"login.php?x=1\"><input name=\"user\"></form>\n";

// Forms whose actions the document resolves: "#" (with the Table shop's sign-in
// fields), empty, a query alone, a relative path and none, then one form "c<i>" for each
// action of kActionCases. With only=hash the first form alone. With base=ADDRESS a base
// element of that href comes first. The page's own script lists each form's id and its
// action property (the address the browser resolved) in <pre id="actions">, one "id
// address" line each.
const char kSignInForm[] =
    "<form id=\"hash\" action=\"#\"><input name=\"username\"><input type=\"password\" name=\"password\">"
    "<input type=\"submit\" value=\"Sign in\"></form>\n";
const char kFormActions[] =
    "<form id=\"empty\" action=\"\"><input name=\"q\"></form>\n"
    "<form id=\"query\" action=\"?x=1\"><input name=\"q\"></form>\n"
    "<form id=\"relative\" action=\"sub/send.php\"><input name=\"q\"></form>\n"
    "<form id=\"none\"><input name=\"q\"></form>\n";
const char* const kActionCases[] = {
    "?", "  spaced.php  ", "\ttab.php\n", "0zero.php", "a(1)!.php", "http://Example.COM:80/a/./b/../c",
    "sub/../send.php", "../up.php", "/a/b/../../../c", "//other.test/p", "a b.php", "\xC3\xA9t\xC3\xA9.php",
    "?q=a b&r=\xC3\xA9", "{x}|^`.php", "a\\b.php", "#frag2", "HTTPS://H.test:443/%7e/x?q=%7e#f", "http://h:99999/",
    "http://[::1]:8080/p", "javascript:void(0)", "mailto:x@y"};
const char kActionList[] =
    "<pre id=\"actions\"></pre>\n<script>(function () {\n"
    "  var get = Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, 'action').get, out = [];\n"
    "  for (var i = 0; i < document.forms.length; i++) out.push(document.forms[i].id + ' ' + get.call(document.forms[i]));\n"
    "  document.getElementById('actions').textContent = out.join('\\n');\n"
    "})();</script>\n";

Response FormActions(const Request& req) {
  const std::string head = req.hasParam("base") ? "<base href=\"" + HtmlEscape(req.param("base")) + "\">\n" : "";
  std::string body = kSignInForm;
  if (req.param("only") != "hash") {
    body += kFormActions;
    int i = 0;
    for (const char* action : kActionCases) {
      body += "<form id=\"c" + std::to_string(i++) + "\" action=\"" + HtmlEscape(action) + "\"><input name=\"q\"></form>\n";
    }
    // A control named "action" hides the form's action property from a plain read.
    body += "<form id=\"shadow\" action=\"shadowed.php\"><input name=\"action\" value=\"x\"></form>\n";
  }
  return Response::Html(HtmlPage("Form actions", body + kActionList, head));
}

const char kFormsBase[] = "<form id=\"fb\" action=\"b.php\"><input name=\"q\"></form>\n";

const char kLogin[] =
    "<form id=\"login\" action=\"/echo\" method=\"post\">\n"
    "  <input id=\"unnamed\" value=\"u0\">\n"
    "  <input type=\"text\" name=\"user\" id=\"user\">\n"
    "  <input type=\"password\" name=\"pass\" id=\"pass\">\n"
    "  <input type=\"hidden\" name=\"token\" value=\"t1\">\n"
    "  <input type=\"submit\" name=\"go\" value=\"Log in\">\n"
    "  <input type=\"image\" name=\"img1\" src=\"/pages/img?n=1\" alt=\"\">\n"
    "  <input type=\"image\" name=\"img2\" src=\"/pages/img?n=2\" alt=\"Enter\">\n"
    "</form>\n"
    "<form id=\"proto\" action=\"/echo?via=proto\" method=\"post\"><input name=\"submit\" value=\"x\"></form>\n"
    "<form id=\"noaction\" action=\"/echo?via=action\" method=\"post\"><input name=\"k\" value=\"v\"></form>\n";

// Buttons of every kind, each submit button sending the form to /echo?via=<its name or
// id>: <button>s by name and value, by name and text (no type), by id and text, of an
// unknown type (a submit button, as HTML says); a reset <button>, a <button type=button>
// and an input of type button (none of them submits); a submit input; a <button> and an
// image outside the form joined to it by form=, and a <button> inside it joined to
// another form.
const char kButtons[] =
    "<form id=\"bf\" action=\"/echo?via=form\" method=\"post\">\n"
    "  <input name=\"user\" value=\"u\">\n"
    "  <button type=\"submit\" name=\"b1\" value=\"v1\" formaction=\"/echo?via=b1\">First</button>\n"
    "  <button name=\"b2\" formaction=\"/echo?via=b2\">\n    Second\n    button\n  </button>\n"
    "  <button type=\"submit\" id=\"b3\" formaction=\"/echo?via=b3\">Third</button>\n"
    "  <button type=\"reset\" name=\"r1\">Clear</button>\n"
    "  <button type=\"button\" name=\"t1\" formaction=\"/echo?via=t1\">Plain</button>\n"
    "  <input type=\"button\" name=\"t2\" value=\"Plain\" formaction=\"/echo?via=t2\">\n"
    "  <button type=\"bogus\" name=\"b4\" formaction=\"/echo?via=b4\">Fourth</button>\n"
    "  <button form=\"other\" name=\"b5\" formaction=\"/echo?via=b5\">Elsewhere</button>\n"
    "  <input type=\"submit\" name=\"go\" value=\"Go\" formaction=\"/echo?via=go\">\n"
    "</form>\n"
    "<form id=\"other\" action=\"/echo?via=other\" method=\"post\"><input name=\"o\" value=\"1\"></form>\n"
    "<button form=\"bf\" name=\"b6\" formaction=\"/echo?via=b6\">Outside</button>\n"
    "<input type=\"image\" form=\"bf\" name=\"oimg\" src=\"/pages/img?n=4\" alt=\"Out\" formaction=\"/echo?via=oimg\">\n"
    "<form id=\"df\" action=\"/echo?via=df\" method=\"post\">\n"
    "  <input name=\"user\" value=\"u\">\n"
    "  <button name=\"d1\" value=\"dv\" disabled formaction=\"/echo?via=d1\">Off</button>\n"
    "  <fieldset disabled><input type=\"submit\" name=\"d2\" value=\"Gone\" formaction=\"/echo?via=d2\"></fieldset>\n"
    "  <input type=\"submit\" name=\"dgo\" value=\"Go\" formaction=\"/echo?via=dgo\">\n"
    "</form>\n";

const char kAssociated[] =
    "<table id=\"holder\"><form id=\"pf\" action=\"/echo?via=assoc\" method=\"post\"><tr><td>"
    "<input name=\"a\" value=\"1\"><input type=\"image\" name=\"pimg\" src=\"/pages/img?n=3\">"
    "<input type=\"submit\" name=\"ps\" value=\"Go\"></td></tr></form></table>\n";

const char kControls[] =
    "<form id=\"cf\" action=\"/echo\" method=\"post\">\n"
    "  <input name=\"user\" id=\"u1\">\n"
    "  <input name=\"dup\" id=\"d1\"><input name=\"dup\" id=\"d2\">\n"
    "  <input id=\"byid1\"><input id=\"byid2\">\n"
    "  <select name=\"single\" id=\"single\"><option value=\"1\">One</option><option value=\"2\">Two</option></select>\n"
    "  <select name=\"multi\" id=\"multi\" multiple><option value=\"a\">A</option><option value=\"b\">B</option>"
    "<option value=\"c\">C</option></select>\n"
    "  <input type=\"checkbox\" name=\"cb\" id=\"cb\">\n"
    "  <input type=\"radio\" name=\"r\" id=\"ra\" value=\"a\"><input type=\"radio\" name=\"r\" id=\"rb\" value=\"b\">"
    "<input type=\"radio\" name=\"r\" id=\"rc\" value=\"c\">\n"
    "  <input type=\"number\" name=\"num\" id=\"num\">\n"
    "  <input type=\"text\" name=\"short\" id=\"short\" maxlength=\"3\">\n"
    "  <input type=\"TEXT\" name=\"upper\" id=\"upper\">\n"
    "  <input name=\"notype\" id=\"notype\">\n"
    "  <input name=\"mark\" id=\"mark\" value=\"ABC\">\n"
    "  <input name=\"evt\" id=\"evt\">\n"
    "  <textarea name=\"ta\" id=\"ta\"></textarea>\n"
    "</form>\n"
    "<script>\n"
    "  window.__log = [];\n"
    "  document.getElementById('evt').addEventListener('change', function (e) {\n"
    "    window.__log.push('el:' + e.type + ':' + e.bubbles); });\n"
    "  document.getElementById('cf').addEventListener('change', function (e) {\n"
    "    window.__log.push('form:' + e.target.id); });\n"
    "</script>\n";

const char kOptions[] =
    "<form id=\"of\" action=\"/echo\"><select name=\"acct\"><option value=\"101\">Main site</option>"
    "<option value=\"102\">Blog</option><option>NoValue</option></select></form>\n"
    "<select name=\"acct\"><option value=\"201\">Outside</option></select>\n"
    "<select name=\"two\"><option value=\"1\">first-1</option></select>\n"
    "<select name=\"two\"><option value=\"2\">second-2</option></select>\n"
    "<select id=\"site\"><option value=\"s-1\">Site one</option><option value=\"s-2\">Site two</option></select>\n"
    "<select name=\"period\" id=\"two\"><option value=\"9\">by-id-9</option></select>\n";

// Option texts and a value with entities in the markup: the browser's option text and
// value are the decoded characters.
const char kEntityOptions[] =
    "<select name=\"site\"><option value=\"s1\">Tom &amp; Jerry</option>"
    "<option value=\"s2\">Caf&eacute; &lt;Nord&gt;</option>"
    "<option value=\"s3?a=1&amp;b=2\">&quot;Sun&quot;&nbsp;&amp;&nbsp;Sea</option></select>\n";

const char kLinks[] =
    "<a id=\"nohref\" onclick=\"window.__anchorClicks = (window.__anchorClicks || 0) + 1\">first anchor</a>\n"
    "<a href=\"page?id=42\">Shop</a>\n"
    "<a href=\"/pages/target?k=img\"><img src=\"/pages/img?n=9\" alt=\"pic\"></a>\n"
    "<a href=\"target?k=1\">Target</a>\n"
    "<table><tr><td>11</td><td>22</td></tr></table>\n"
    "<select id=\"la\"><option value=\"a%20b\">A</option><option value=\"x+y\">X</option>"
    "<option value=\"q?w+e\">Q</option></select>\n"
    "<ul id=\"lb\"><li>v1</li><li>v2</li><li>v3</li></ul>\n"
    "<ul id=\"lc\"><li>w1</li><li>w2</li><li>w3</li><li>w4</li></ul>\n"
    "<select id=\"lbad\"><option value=\"%4\">bad</option></select>\n"
    "<select id=\"lff\"><option value=\"%FF\">ff</option></select>\n"
    "<b id=\"ab\">\xC3\xA4" "b</b>\n";

// A page whose address holds secrets (a session, a fragment's token) says them in its
// text, beside words that other addresses of the page hold under names that only
// contain a secret word (keyword, design, author), a link whose session value breaks
// over a line, labelled secrets (a password, an API key, a bearer token on its own
// line, an unquoted JSON value) and a data: address with a blank in its type.
const char kMask[] =
    "<p id=\"said\">session SessSecret2; fragment FragSecret3</p>\n"
    "<table id=\"words\"><tr><td>summer</td><td>banner728</td><td>JohnSmith</td></tr></table>\n"
    "<p><a href=\"/pages/mask?keyword=summer&amp;design=banner728&amp;author=JohnSmith\">more like this</a>\n"
    "<a href=\"/pages/mask?sid=Broken\nSecret55\">next</a></p>\n"
    "<pre id=\"labels\">Password: letmein\nX-Api-Key: abcdefghijklmnop\nAuthorization: Bearer\n  NextLineToken66\n"
    "{\"api_key\": abcdefghijk}</pre>\n"
    "<img alt=\"\" src=\"data:text/plain; charset=utf-8;base64,c2lkPURhdGFTZWNyZXQ3Nw==\">\n";

const char kClicks[] =
    "<div id=\"box\"><button id=\"b1\">One</button><button id=\"b2\">Two</button></div>\n"
    "<button id=\"b3\">Three</button>\n"
    "<script>\n"
    "  window.__clicks = [];\n"
    "  document.querySelectorAll('button').forEach(function (b) {\n"
    "    b.addEventListener('click', function () { window.__clicks.push(b.id); });\n"
    "    b.addEventListener('change', function (e) { window.__clicks.push(b.id + ':change:' + e.bubbles); });\n"
    "    b.addEventListener('', function () { window.__clicks.push(b.id + ':empty'); });\n"
    "  });\n"
    "  document.body.addEventListener('change', function () { window.__clicks.push('body:change'); });\n"
    "</script>\n";

// A page whose own script, run after the page-helper script, replaces built-ins the
// page functions use, so they answer replies of the wrong shape: "apply" makes every
// function call answer an object of its own; "push" makes every list hold a number and
// an object besides what is pushed, and every text read a number.
std::string Hostile(const Request& req) {
  const std::string which = req.param("poison");
  std::string poison;
  if (which == "apply") {
    poison = "Function.prototype.apply = function () { return {rows: 5, columns: 1e12}; };\n";
  } else if (which == "push") {
    poison = "Array.prototype.push = function (x) { this[this.length] = 7; this[this.length] = {evil: x};"
             " return this.length; };\n"
             "String.prototype.toWellFormed = function () { return 5; };\n";
  } else if (which == "dom") {
    poison = "Object.defineProperty = function () { throw new Error('no'); };\n"
             "JSON.stringify = function () { return '{}'; };\n"
             "Function.prototype.call = function () { return 'evil'; };\n"
             "Element.prototype.getAttribute = function () { return 'evil'; };\n"
             "document.getElementsByTagName = function () { return [document.body, 1, 'x']; };\n"
             "Object.defineProperty(HTMLTableElement.prototype, 'rows', {get: function () { return 7; }});\n";
  }
  return "<table id=\"t\"><tr><td>a</td><td>b</td></tr></table>\n"
         "<form action=\"/pages/target\"><input name=\"user\"><select name=\"s\"><option value=\"1\">One</option>"
         "</select><input type=\"submit\" name=\"go\" value=\"Go\"></form>\n"
         "<a href=\"/pages/target?k=1\">one</a>\n"
         "<iframe name=\"inner\" src=\"/pages/blank\"></iframe>\n"
         "<script>\n" + poison + "</script>\n";
}

// A 1x1 transparent GIF.
const char kGif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                    "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";

}  // namespace

std::optional<Response> PageCommandPage(const Request& req, PageContext&) {
  const std::string& p = req.path;
  if (p.rfind("/pages/", 0) != 0) return std::nullopt;
  const std::string name = p.substr(7);
  const auto page = [](const char* title, std::string body) { return Response::Html(HtmlPage(title, body)); };
  if (name == "blank") return page("Blank", "<div id=\"c\"></div>");
  if (name == "helper") return Helper(req);
  if (name == "helper-frame") return Response::Html(HtmlPage("Helper frame", "<p id=\"inframe\">In a frame</p>", kHelperProbe));
  if (name == "text") return page("Text", kText);
  if (name == "frameset") return Response::Html(kFrameset);
  if (name == "spans") return page("Spans", kSpans);
  if (name == "rows") {
    // One table of n one-cell rows (at most a million).
    const long n = std::clamp(std::atol(req.param("n").c_str()), 0L, 1000000L);
    std::string table = "<table id=\"rows\">";
    table.reserve(static_cast<std::size_t>(n) * 24 + 32);
    for (long i = 0; i < n; ++i) table += "<tr><td>" + std::to_string(i) + "</td></tr>";
    return page("Rows", table + "</table>");
  }
  if (name == "merged") {
    // One table of n rows whose first cell spans them all and `cols` columns with
    // `bytes` of text (with cjk=1 a CJK character, 3 bytes, where else an "x"); every
    // row ends with a cell of its own. With log=N the page first prints N MiB to its
    // console in one console.log.
    const long n = std::clamp(std::atol(req.param("rows").c_str()), 1L, 50000L);
    const long cols = std::clamp(std::atol(req.param("cols").c_str()), 1L, 200L);
    const long bytes = std::clamp(std::atol(req.param("bytes").c_str()), 0L, 10000000L);
    const long log = std::clamp(std::atol(req.param("log").c_str()), 0L, 1024L);
    std::string text;
    if (req.param("cjk") == "1") {
      for (long i = 0; i + 3 <= bytes; i += 3) text += "\xE8\xA1\xA8";  // U+8868
    } else {
      text.assign(static_cast<std::size_t>(bytes), 'x');
    }
    std::string table = "<table id=\"merged\"><tr><td rowspan=\"" + std::to_string(n) + "\" colspan=\"" +
                        std::to_string(cols) + "\">" + text + "</td><td>0</td></tr>";
    for (long i = 1; i < n; ++i) table += "<tr><td>" + std::to_string(i) + "</td></tr>";
    table += "</table>";
    if (log > 0) table += "<script>console.log('x'.repeat(" + std::to_string(log) + " * 1048576));</script>";
    return page("Merged", table);
  }
  if (name == "big") {
    // A hidden paragraph (no layout) of `mib` MiB of one character, "x" or the one of
    // code `code`, which its own script writes (DevTools writes a control character as
    // six bytes).
    const long mib = std::clamp(std::atol(req.param("mib").c_str()), 1L, 256L);
    const long code = std::clamp(req.hasParam("code") ? std::atol(req.param("code").c_str()) : 120L, 1L, 0xD7FFL);
    return page("Big", "<p id=\"big\" hidden>0</p><script>document.getElementById('big').textContent = String.fromCharCode(" +
                           std::to_string(code) + ").repeat(" + std::to_string(mib) + " * 1048576);</script>");
  }
  if (name == "total") {
    // About `mib` MiB (at most 64) of day lines in a hidden block (no layout), and then
    // the total: "Total: 1234.56".
    const long mib = std::clamp(std::atol(req.param("mib").c_str()), 1L, 64L);
    const std::size_t bytes = static_cast<std::size_t>(mib) << 20;
    std::string lines;
    lines.reserve(bytes + 64);
    while (lines.size() < bytes) lines += "12/31/2024   Total visits: 1,234\n";
    return page("Total", "<pre id=\"days\" hidden>" + lines + "</pre>\n<p id=\"total\">Total: 1234.56</p>");
  }
  if (name == "days") {
    // A table of the days from..to (YYYY-MM-DD, at most 100 days): "Date", "Raw clicks"
    // (10 + the day's place) and "Amount" (the same and ",50", or the decimal separator
    // `sep` and "50"), the second day's "Raw clicks" the text `odd` when it is given and
    // its "Amount" the text `money` when it is not empty, then a "Total" row.
    const auto from = ParseIsoDay(req.param("from")), to = ParseIsoDay(req.param("to"));
    const std::string cents = (req.param("sep").empty() ? std::string(",") : HtmlEscape(req.param("sep"))) + "50";
    std::string table = "<table id=\"days\"><tr><th>Date</th><th>Raw clicks</th><th>Amount</th></tr>";
    long total = 0;
    for (int64_t d = from.value_or(0), i = 0; from && to && d <= *to && i < 100; ++d, ++i) {
      const bool odd = i == 1 && req.hasParam("odd");
      const bool money = i == 1 && !req.param("money").empty();
      total += odd ? 0 : 10 + i;
      table += "<tr><td>" + IsoDay(d) + "</td><td>" + (odd ? HtmlEscape(req.param("odd")) : std::to_string(10 + i)) +
               "</td><td>" + (money ? HtmlEscape(req.param("money")) : std::to_string(10 + i) + cents) + "</td></tr>";
    }
    return page("Days", table + "<tr><td>Total</td><td>" + std::to_string(total) + "</td><td></td></tr></table>");
  }
  if (name == "away") {
    // Ways off the page: a link to `href` (#away), a frame "report" of `frame`, and with
    // replace=1 a page whose own script replaces it with about:blank; and a report that
    // the page's own script fetches from `draw` as it loads and draws as it came: a table
    // of its lines, split at each comma, as text (a CSV report, as a site's own script
    // reads it).
    std::string body = "<p id=\"here\">Here</p>\n";
    if (req.hasParam("href")) body += "<a id=\"away\" href=\"" + HtmlEscape(req.param("href")) + "\">Next</a>\n";
    if (req.hasParam("frame"))
      body += "<iframe name=\"report\" src=\"" + HtmlEscape(req.param("frame")) + "\"></iframe>\n";
    if (req.hasParam("draw"))
      body += "<div id=\"drawn\" data-src=\"" + HtmlEscape(req.param("draw")) +
              "\"></div>\n<script>(function () { var d = document.getElementById('drawn'); var x = new "
              "XMLHttpRequest(); x.open('GET', d.getAttribute('data-src'), false); try { x.send(); if (x.status != "
              "200) return; var t = document.createElement('table'); x.responseText.split(/\\r?\\n/).forEach("
              "function (l) { if (!l) return; var r = t.insertRow(); l.split(',').forEach(function (f) { "
              "r.insertCell().textContent = f; }); }); d.appendChild(t); } catch (e) {} })();</script>\n";
    if (req.param("replace") == "1") body += "<script>location.replace('about:blank');</script>\n";
    return page("Away", body);
  }
  if (name == "wide") return page("Wide", WideTable(201) + WideTable(200));
  if (name == "shapes") return page("Shapes", kShapes);
  if (name == "search") return page("Search", kSearch);
  if (name == "elements") return page("Elements", kElements);
  if (name == "frames") return Frames(req);
  if (name == "frames-mid") return FramesMid(req);
  if (name == "frames-leaf") return FramesLeaf(req);
  if (name == "forms") return page("Forms", kForms);
  if (name == "form-actions") return FormActions(req);
  if (name == "stall") {
    // `after` ms after its load (default 0) the page's own script waits for a
    // synchronous request to /slow, so its renderer answers nothing for `ms` (default
    // 40,000) milliseconds. With form=1 it has the sign-in form of /pages/form-actions.
    const auto number = [&](const char* key, long fallback) {
      return req.hasParam(key) ? std::clamp(std::atol(req.param(key).c_str()), 0L, 600000L) : fallback;
    };
    return page("Stall", std::string(req.param("form") == "1" ? "<form id=\"hash\" action=\"#\"><input name=\"username\">"
                                                                 "<input type=\"password\" name=\"password\"></form>\n"
                                                               : "") +
                             "<p id=\"stall\">This page stalls its renderer.</p>\n<script>addEventListener('load', "
                             "function () { setTimeout(function () { var x = new XMLHttpRequest(); x.open('GET', "
                             "'/slow?ms=" + std::to_string(number("ms", 40000)) + "', false); try { x.send(); } "
                             "catch (e) {} }, " + std::to_string(number("after", 0)) + "); });</script>");
  }
  if (name == "forms-base")
    return Response::Html(HtmlPage("Forms with a base", kFormsBase, "<base href=\"http://h/a/\">\n"));
  if (name == "forms-badbase")
    return Response::Html(HtmlPage("Forms with a bad base", kFormsBase, "<base href=\"http://h:99999/\">\n"));
  if (name == "login") return page("Login", kLogin);
  if (name == "buttons") return page("Buttons", kButtons);
  if (name == "associated") return page("Associated controls", kAssociated);
  if (name == "controls") return page("Controls", kControls);
  if (name == "options") return page("Options", kOptions);
  if (name == "entity-options") return page("Entity options", kEntityOptions);
  if (name == "links") return page("Links", kLinks);
  if (name == "mask") return page("Mask", kMask);
  if (name == "target") return page("Target", "<h1 id=\"target\">Target " + HtmlEscape(req.param("k")) + "</h1>");
  if (name == "clicks") return page("Clicks", kClicks);
  if (name == "hostile") return page("Hostile", Hostile(req));
  if (name == "img") return Response::Text(std::string(kGif, sizeof kGif - 1), "image/gif");
  return std::nullopt;
}

}  // namespace testsite
