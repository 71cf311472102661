// The generic test pages of the site: echo, slow answers, status codes, redirects,
// HTTP Basic, exports (CSV in three encodings, zip, JSON, attachments), pop-ups,
// dialogs, cookies and input targets. tests/site/README.md lists their parameters.
#include <brotli/encode.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tests/site/Site.h"

namespace testsite {

namespace {

// The whole value must be a decimal number, or the fallback is returned: "5x", "+5", " 5" and a
// number too big for long all count as bad input. Only a number that parses is clamped, so with
// limits 200 and 599 "700" gives 599, while "abc" gives the fallback, which is returned without
// clamping.
long ParamLong(const Request& req, std::string_view name, long fallback, long lo, long hi) {
  std::string v = req.param(name);
  long n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return fallback;
  return std::clamp(n, lo, hi);
}

// A 1x1 transparent PNG.
const unsigned char kPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// Only simple names reach page scripts.
std::string SafeName(const std::string& s, const char* fallback) {
  // Dialogs and InputTargets paste the result unescaped into single-quoted script strings, so one
  // quote, backslash or angle bracket turns the whole name down. Nothing is trimmed or replaced: a
  // name of 1 to 32 characters passes unchanged or the fallback is used.
  if (s.empty() || s.size() > 32) return fallback;
  // The cast matters because isalnum is undefined for negative values, which bytes above 0x7F have
  // where char is signed.
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return fallback;
  return s;
}

// The second row has a quoted field with a comma and doubled quotes, and the third has markup in a
// cell. Csv's sep=tab must leave that quoted comma alone.
const char kDefaultCsv[] =
    "Date,Clicks,Sales,Amount,Note\r\n"
    "2024-01-01,10,1,12.50,plain\r\n"
    "2024-01-02,20,2,25.00,\"comma, and \"\"quotes\"\"\"\r\n"
    "2024-01-03,30,3,37.50,\"<b>bold</b>\"\r\n";

// The texts cover each UTF-8 length that Utf16 handles: ASCII, a two-byte letter, the three-byte
// euro sign and a four-byte emoji, which needs two UTF-16 units.
const char kDefaultCsv16[] =
    "Date,Name,Amount\r\n"
    "2024-01-01,Caf\xC3\xA9,1.50\r\n"
    "2024-01-02,\xE2\x82\xAC sign,2.50\r\n"
    "2024-01-03,Smile \xF0\x9F\x98\x80,3.50\r\n";

// UTF-8 to UTF-16 code units (the texts here are valid UTF-8).
std::u16string Utf16(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    // The lead byte's high bits give the sequence length, and its low bits are the top of the code
    // point.
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c >> 5) == 6) {
      // Lead 110xxxxx carries five bits. C3 A9 starts as 0x03, and the loop below makes it (0x03
      // << 6) | 0x29 = 0xE9.
      cp = c & 0x1F;
      len = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F;
      len = 3;
    } else {
      cp = c & 0x07;
      len = 4;
    }
    // Each continuation byte adds six bits. The size check keeps a sequence cut off at the end
    // from reading past the text.
    for (int k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    // Code points from 0x10000 up need a surrogate pair holding ten bits each. For 0x1F600 the
    // remainder is 0xF600: its top bits 0x3D give 0xD83D and its low bits 0x200 give 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// Shifting instead of copying memory makes the result independent of the host's byte order. Unit
// 0x20AC becomes AC 20 in little endian and 20 AC in big endian. Units are not checked, so the
// lone surrogate from Csv16 passes through as it is.
std::string Utf16Bytes(const std::u16string& units, bool bigEndian) {
  std::string out;
  for (char16_t u : units) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

Response Index() {
  std::string body =
      "<h1>Zembo test site</h1>\n<h2>Affiliate programs</h2>\n<ul>\n";
  // The name is escaped for HTML but the key goes into the link as it stands, so keys must be
  // plain path segments.
  for (const Program& p : Programs())
    body += "<li><a href=\"/" + p.key + "/\">" + HtmlEscape(p.name) + "</a></li>\n";
  body += "</ul>\n<h2>Test pages</h2>\n<ul>\n";
  // This list is kept by hand, apart from the dispatch in GenericPage: a new page has to be added
  // in both places to be served and linked. The paths are not escaped, so they must not contain
  // characters special to HTML.
  for (const char* path :
       {"/echo", "/slow?ms=1000", "/xhr-slow", "/slow-image", "/status?code=500", "/status-image",
        "/redirect", "/basic", "/csv", "/csv16le", "/csv16be", "/zip2", "/json", "/attach",
        "/popup", "/dialogs", "/cookies", "/input"})
    body += std::string("<li><a href=\"") + path + "\">" + path + "</a></li>\n";
  body += "</ul>";
  return Response::Html(HtmlPage("Zembo test site", body));
}

Response Echo(const Request& req) {
  // A JSON object holds one value per name, so headers repeated under the same spelling are joined
  // in the order met: values "a" and "b" become "a, b".
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [k, v] : req.headers) {
    if (headers.contains(k))
      headers[k] = headers[k].get<std::string>() + ", " + v;
    else
      headers[k] = v;
  }
  nlohmann::json j = {{"method", req.method}, {"path", req.path},   {"query", req.query},
                      {"version", req.version}, {"headers", headers}, {"body", req.body}};
  // The replace handler is needed because dump throws on invalid UTF-8 by default, and a request
  // may carry any bytes in its body. Bad sequences come out as U+FFFD, so the echo of binary data
  // is not exact.
  return Response::Text(j.dump(1, ' ', false, nlohmann::json::error_handler_t::replace),
                        "application/json; charset=utf-8");
}

// A page whose own script keeps the renderer busy for N ms while the page loads (the
// parser waits behind it): the page answers no call meanwhile.
Response Busy(const Request& req) {
  // The default equals the upper limit, ten minutes. Turning the parsed number back into text
  // means that only digits reach the script.
  const std::string ms = std::to_string(ParamLong(req, "ms", 600000, 0, 600000));
  return Response::Html(HtmlPage("Busy", "<p id=\"before\">Before the busy script.</p>\n<script>"
                                         "for (const end = Date.now() + " + ms + "; Date.now() < end;) {}"
                                         "</script>\n<p id=\"after\">After it.</p>"));
}

Response Slow(const Request& req, PageContext& ctx) {
  const long ms = ParamLong(req, "ms", 1000, 0, 600000);
  // The wait comes before any part of the answer is built, so the client gets nothing until it
  // ends. When sleepFor returns false the answer is a 503, whatever type was asked for.
  if (!ctx.site.sleepFor(ms)) return Response::Text("stopped\n", "text/plain", 503);
  const std::string type = req.param("type");
  const std::string n = std::to_string(ms);
  // The explicit length is needed because the image contains zero bytes, at which a plain C string
  // would end.
  if (type == "png") return Response::Text(std::string(reinterpret_cast<const char*>(kPng), sizeof kPng), "image/png");
  if (type == "js") return Response::Text("window.slowLoaded = " + n + ";\n", "text/javascript");
  if (type == "css") return Response::Text("body { outline: 0; }\n", "text/css");
  if (type == "json") return Response::Text("{\"slow\":" + n + "}", "application/json");
  // A missing or unknown type ends up here, as an HTML page.
  return Response::Html(HtmlPage("Slow", "<p id=\"slow\">Answered after " + n + " ms.</p>"));
}

Response XhrSlow(const Request& req) {
  const std::string ms = std::to_string(ParamLong(req, "ms", 2000, 0, 600000));
  // The page itself answers at once and its load event does not wait for the request, so the page
  // counts as loaded while the status still says waiting. The loadend event follows success and
  // failure alike, so "done" means finished, not succeeded.
  return Response::Html(HtmlPage(
      "XHR slow",
      "<p id=\"status\">waiting</p>\n<script>\n"
      "var x = new XMLHttpRequest();\n"
      "x.open('GET', '/slow?type=json&ms=" + ms + "');\n"
      "x.onloadend = function () { document.getElementById('status').textContent = 'done'; "
      "document.title = 'done'; };\n"
      "x.send();\n</script>"));
}

Response SlowImage(const Request& req) {
  const std::string ms = std::to_string(ParamLong(req, "ms", 2000, 0, 600000));
  // Unlike the request in XhrSlow, an image in the markup holds back the window's load event,
  // while the marker text can be read before that. The &amp; in the source reaches the server as a
  // plain &.
  return Response::Html(HtmlPage(
      "Slow image", "<p id=\"marker\">A page with a slow image.</p>\n<img id=\"img\" alt=\"\" src=\"/slow?type=png&amp;ms=" + ms + "\">"));
}

Response Status(const Request& req) {
  // Codes below 200 are raised to 200, as an interim 1xx status could not end the exchange. 700
  // becomes 599, and text that is no number gives 500.
  const int code = static_cast<int>(ParamLong(req, "code", 500, 200, 599));
  // With empty=1 only the status is left to go by, as the answer has no body at all.
  if (req.param("empty") == "1") return Response::Text("", "text/html; charset=utf-8", code);
  const std::string text = std::to_string(code) + " " + ReasonPhrase(code);
  return Response::Html(HtmlPage(text, "<h1 id=\"status\">" + text + "</h1>"), code);
}

Response StatusImage(const Request& req) {
  // The range is the same as in Status, so the code written into the link is the one that comes
  // back. Even code=200 gives no picture, because /status answers with HTML or nothing.
  const std::string code = std::to_string(ParamLong(req, "code", 500, 200, 599));
  const std::string empty = req.param("empty") == "1" ? "&amp;empty=1" : "";
  return Response::Html(HtmlPage(
      "Failing image", "<p id=\"marker\">A page with a failing image.</p>\n<img id=\"img\" alt=\"\" src=\"/status?code=" +
                           code + empty + "\">"));
}

Response Redirect(const Request& req) {
  // The target is this same address, so the chain ends only when the client gives up.
  if (req.param("loop") == "1") return Response::Redirect("/redirect?loop=1");
  // A missing parameter means /echo, but one that is present and empty is refused below with a
  // 400.
  std::string to = req.hasParam("to") ? req.param("to") : "/echo";
  // Browsers read "//host" and "/\host" as another host, so a leading slash alone does not keep
  // the redirect on this site. The size test lets the plain "/" through.
  if (to.empty() || to[0] != '/' || (to.size() > 1 && (to[1] == '/' || to[1] == '\\')))
    return Response::Html(HtmlPage("Bad redirect", "<p>to must be a path on this site</p>"), 400);
  const int code = static_cast<int>(ParamLong(req, "code", 302, 300, 399));
  // Codes in the range that are not ordinary redirects are sent as 302. So 304 becomes 302, and so
  // does 150, which is first clamped to 300.
  const bool known = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
  return Response::Redirect(to, known ? code : 302);
}

Response Basic(const Request& req, PageContext& ctx) {
  // always=1 is tested first, so even the right credentials are then met with another 401.
  if (req.param("always") != "1" && DecodeBasic(req.header("Authorization")) == "basicuser:basicpass")
    return Response::Html(HtmlPage("Welcome", "<h1 id=\"welcome\">Welcome, basicuser</h1>"));
  return BasicChallenge(ctx, "Zembo test");
}

Response Csv(const Request& req) {
  // The steps below depend on their order: mib replaces the body, sep rewrites it, and compression
  // comes last because it must cover the final bytes.
  std::string body = req.hasParam("body") ? req.param("body") : kDefaultCsv;
  // N MiB of one character, commas unless `fill` names another (one line: with gzip=1 a
  // small answer that inflates).
  if (req.hasParam("mib")) {
    // Shifting by 20 turns MiB into bytes, so mib=2 gives 2097152 characters. A fill that is empty
    // or longer than one byte counts as a comma.
    const std::string fill = req.param("fill");
    body = std::string(static_cast<std::size_t>(ParamLong(req, "mib", 1, 1, 256)) << 20, fill.size() == 1 ? fill[0] : ',');
  }
  if (req.param("sep") == "tab") {
    // Commas outside quotes become tabs.
    bool quoted = false;
    // Flipping on every quote also copes with doubled quotes, since "" flips twice and leaves the
    // state as it was. In the default body the comma in "comma, and ..." therefore stays, while
    // those between fields become tabs.
    for (char& c : body) {
      if (c == '"') quoted = !quoted;
      if (c == ',' && !quoted) c = '\t';
    }
  }
  Response r = Response::Text(body, "text/csv; charset=utf-8");
  if (req.param("attach") == "1") r.add("Content-Disposition", "attachment; filename=\"stats.csv\"");
  if (req.param("gzip") == "1") {
    r.body = Encode(r.body, "gzip");
    r.add("Content-Encoding", "gzip");
  }
  // Labelled gzip, sent plain: an answer no browser can decode.
  if (req.param("gzip") == "bad") r.add("Content-Encoding", "gzip");
  return r;
}

Response Csv16(const Request& req, bool bigEndian) {
  std::u16string units = Utf16(kDefaultCsv16);
  // The unit is appended after the conversion because Utf16 works from valid UTF-8, which cannot
  // express it. A high surrogate followed by a comma has no partner, so a decoder must treat it as
  // an error or replace it.
  if (req.param("lone") == "1") {
    units += u"2024-01-04,Lone ";
    units += static_cast<char16_t>(0xD800);
    units += u",4.50\r\n";
  }
  // The mark goes in as a unit, before the split into bytes, so it takes the right order by
  // itself: FF FE for little endian, FE FF for big endian. It is there unless bom=0.
  if (req.param("bom") != "0") units.insert(units.begin(), static_cast<char16_t>(0xFEFF));
  std::string body = Utf16Bytes(units, bigEndian);
  // One extra byte after the last unit makes the length odd, so the text ends in half a unit.
  if (req.param("odd") == "1") body += 'A';
  Response r = Response::Text(body, bigEndian ? "text/csv; charset=utf-16be" : "text/csv; charset=utf-16le");
  if (req.param("attach") == "1") r.add("Content-Disposition", "attachment; filename=\"stats16.csv\"");
  return r;
}

Response Json(const Request& req) {
  const int status = static_cast<int>(ParamLong(req, "status", 200, 200, 599));
  // The given body is sent back without being parsed, so malformed JSON can be served too. An
  // empty body parameter gives an empty answer, not the default.
  std::string body = req.hasParam("body") ? req.param("body") : "{\"a\":1,\"b\":\"two\"}";
  return Response::Text(body, "application/json; charset=utf-8", status);
}

Response Popup(const Request& req) {
  // The via value tells the ways of opening apart in the target's address.
  std::string body =
      "<h1>Pop-ups</h1>\n"
      "<p><a id=\"link\" href=\"/popup-target?via=link\" target=\"_blank\">Open in a new window</a></p>\n"
      "<p><button id=\"open\" type=\"button\" onclick=\"window.open('/popup-target?via=open')\">"
      "window.open</button></p>\n";
  // This call runs while the page loads, with no click behind it, which is the case pop-up
  // blockers act on.
  if (req.param("auto") == "1") body += "<script>window.open('/popup-target?via=auto');</script>\n";
  return Response::Html(HtmlPage("Pop-ups", body));
}

Response Dialogs(const Request& req) {
  // An empty result means no dialog opens by itself. The name is not checked against the three
  // kinds: any other one, such as "foo", reaches the script's last branch and opens the prompt.
  const std::string onload = SafeName(req.param("onload"), "");
  // Each dialog blocks the script, so the result text and the /report request come only after it
  // is closed. The result is "done" for alert, "true" or "false" for confirm, and the text
  // entered, or "null" when cancelled, for prompt.
  std::string body =
      "<h1>Dialogs</h1>\n"
      "<button id=\"alert\" type=\"button\" onclick=\"runDialog('alert')\">alert</button>\n"
      "<button id=\"confirm\" type=\"button\" onclick=\"runDialog('confirm')\">confirm</button>\n"
      "<button id=\"prompt\" type=\"button\" onclick=\"runDialog('prompt')\">prompt</button>\n"
      "<p id=\"result\">none</p>\n<script>\n"
      "function runDialog(kind) {\n"
      "  var r;\n"
      "  if (kind === 'alert') { alert('Hello from the test site'); r = 'done'; }\n"
      "  else if (kind === 'confirm') r = String(confirm('Continue?'));\n"
      "  else r = String(prompt('Your name?', 'default'));\n"
      "  var text = kind + ':' + r;\n"
      "  document.getElementById('result').textContent = text;\n"
      "  fetch('/report?dialog=' + encodeURIComponent(kind) + '&result=' + encodeURIComponent(r));\n"
      "}\n";
  if (!onload.empty()) body += "window.addEventListener('load', function () { runDialog('" + onload + "'); });\n";
  body += "</script>";
  return Response::Html(HtmlPage("Dialogs", body));
}

Response Cookies(const Request& req) {
  // "Received" shows what this request carried, before the cookies set below, so a first visit
  // shows none of them there while the script already sees two. The HttpOnly one never shows in
  // the script's line, only under "Received" on later requests. The header is escaped because the
  // client chooses its text.
  Response r = Response::Html(HtmlPage(
      "Cookies",
      "<h1>Cookies</h1>\n<p>Received: <span id=\"received\">" + HtmlEscape(req.header("Cookie")) +
          "</span></p>\n<p>Script sees: <span id=\"script\"></span></p>\n"
          "<script>document.getElementById('script').textContent = document.cookie;</script>"));
  // Without an expiry this one lasts for the browser session, while the next is kept for 86400
  // seconds, one day.
  r.add("Set-Cookie", "zb_session=s1; Path=/");
  r.add("Set-Cookie", "zb_persist=p1; Path=/; Max-Age=86400");
  r.add("Set-Cookie", "zb_httponly=h1; Path=/; HttpOnly");
  return r;
}

// Input targets that report every key, click and input event to the page's log and,
// through /report, to the hit log.
std::string InputTargets(const std::string& frame, const std::string& prefix) {
  // The frame name goes unescaped into a script string, so callers pass a literal or a SafeName
  // result. Listening on the document in the capture phase covers every element in it, including
  // those the caller adds later, and runs before handlers on the targets. Events inside an iframe
  // do not reach the outer document, so each frame needs its own copy. With no-store, two equal
  // events, such as the same key twice, both reach the server instead of one being answered from
  // the cache.
  return "<input id=\"" + prefix + "text\" type=\"text\" autocomplete=\"off\">\n"
         "<button id=\"" + prefix + "button\" type=\"button\">Button</button>\n"
         "<pre id=\"" + prefix + "log\"></pre>\n<script>\n"
         "(function () {\n"
         "  var frame = '" + frame + "';\n"
         "  var log = document.getElementById('" + prefix + "log');\n"
         "  function report(ev) {\n"
         "    var t = ev.target && ev.target.id ? ev.target.id : (ev.target && ev.target.tagName ? ev.target.tagName.toLowerCase() : '');\n"
         "    var p = {frame: frame, type: ev.type, target: t, isTrusted: String(ev.isTrusted)};\n"
         "    if (ev.type.indexOf('key') === 0) { p.key = ev.key; p.code = ev.code; p.keyCode = String(ev.keyCode); }\n"
         "    if (ev.type === 'click') { p.x = String(ev.clientX); p.y = String(ev.clientY); }\n"
         "    if (ev.type === 'input') p.value = ev.target.value;\n"
         "    var q = new URLSearchParams(p).toString();\n"
         "    log.textContent += q + '\\n';\n"
         "    fetch('/report?' + q, {cache: 'no-store'}).catch(function () {});\n"
         "  }\n"
         "  ['keydown', 'keypress', 'keyup', 'click', 'input'].forEach(function (type) {\n"
         "    document.addEventListener(type, report, true);\n"
         "  });\n"
         "})();\n</script>\n";
}

Response Input(const Request& req) {
  // Both iframes load the same page, one from this origin and one from the other, and the name
  // parameter tells their reports apart. The tall spacer pushes the last two elements out of view,
  // so they need scrolling first, and the listeners of the top document report them as well.
  std::string body =
      "<h1>Input</h1>\n" + InputTargets("top", "") +
      "<iframe id=\"same\" name=\"same\" src=\"/input-frame?name=same\" width=\"480\" height=\"200\"></iframe>\n"
      "<iframe id=\"cross\" name=\"cross\" src=\"" + req.otherOrigin() +
      "/input-frame?name=cross\" width=\"480\" height=\"200\"></iframe>\n"
      "<div id=\"spacer\" style=\"height:3000px\"></div>\n"
      "<input id=\"below-text\" type=\"text\" autocomplete=\"off\">\n"
      "<button id=\"below\" type=\"button\">Below the fold</button>\n";
  return Response::Html(HtmlPage("Input", body));
}

Response InputFrame(const Request& req) {
  return Response::Html(HtmlPage("Input frame", InputTargets(SafeName(req.param("name"), "frame"), "")));
}

}  // namespace

// With finish the result is a complete stream. Without it the data is only flushed: a decoder can
// read all of it, but the stream has no end. An unknown coding or a failing library call throws
// runtime_error.
std::string Encode(const std::string& data, std::string_view coding, bool finish) {
  if (coding == "zstd") {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    if (!cctx) throw std::runtime_error("zstd failed");
    // The loop never enlarges the buffer, so it must hold the whole result from the start.
    std::string out(ZSTD_compressBound(data.size()) + 64, '\0');
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    ZSTD_outBuffer to{out.data(), out.size(), 0};
    std::size_t left = 0;
    do {
      // The return value is an error code or the number of bytes still waiting inside the encoder,
      // so zero means that everything is written out.
      left = ZSTD_compressStream2(cctx, &to, &in, finish ? ZSTD_e_end : ZSTD_e_flush);
    } while (!ZSTD_isError(left) && left != 0);
    // The context is freed before the error check, so the throw does not leak it.
    ZSTD_freeCCtx(cctx);
    if (ZSTD_isError(left)) throw std::runtime_error("zstd failed");
    out.resize(to.pos);
    return out;
  }
  if (coding == "br") {
    BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) throw std::runtime_error("brotli failed");
    BrotliEncoderSetParameter(state, BROTLI_PARAM_MODE, BROTLI_MODE_TEXT);
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
    std::size_t inLeft = data.size(), outLeft = out.size();
    const auto* in = reinterpret_cast<const uint8_t*>(data.data());
    auto* next = reinterpret_cast<uint8_t*>(out.data());
    const BrotliEncoderOperation op = finish ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_FLUSH;
    bool ok = true;
    do {
      // The call moves the pointers and lowers both counters itself, so the loop simply repeats it
      // until the input is used up and no output is held back.
      ok = BrotliEncoderCompressStream(state, op, &inLeft, &in, &outLeft, &next, nullptr);
    } while (ok && (inLeft > 0 || BrotliEncoderHasMoreOutput(state)));
    ok = ok && (!finish || BrotliEncoderIsFinished(state));
    BrotliEncoderDestroyInstance(state);
    if (!ok) throw std::runtime_error("brotli failed");
    // outLeft counts the unused bytes at the end, so the difference is the length written.
    out.resize(out.size() - outLeft);
    return out;
  }
  // gzip, zlib ("deflate") or raw deflate ("raw-deflate") framing of the same stream.
  const int windowBits = coding == "gzip" ? 15 + 16 : coding == "deflate" ? 15 : coding == "raw-deflate" ? -15 : 0;
  // Zero stands for a name that is not supported, and an empty one counts as such too.
  if (windowBits == 0) throw std::runtime_error("no coding " + std::string(coding));
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // The bound needs the stream to be initialised, as it depends on the framing. It holds for a
  // finishing call; the extra bytes leave room for the empty block that a sync flush appends.
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, finish ? Z_FINISH : Z_SYNC_FLUSH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Finishing must report Z_STREAM_END, as Z_OK would mean that the output did not fit. The check
  // follows deflateEnd so that the throw leaves no stream state behind.
  if (rc != (finish ? Z_STREAM_END : Z_OK)) throw std::runtime_error("deflate failed");
  return out;
}

std::string MakeZip2() {
  static const char kFirst[] = "Date,Clicks\r\n2024-01-01,10\r\n";
  static const char kSecond[] = "Date,Sales\r\n2024-01-01,2\r\n";
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!src) throw std::runtime_error("zip_source_buffer_create failed");
  // Closing the archive gives up its reference to the source. The extra one taken here keeps the
  // buffer alive so that the finished bytes can be read back.
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  bool ok = za != nullptr;
  for (auto [name, text] : {std::pair{"first.csv", kFirst}, std::pair{"second.csv", kSecond}}) {
    if (!ok) break;
    // The final 0 tells libzip not to free the text. It reads the data only when the archive is
    // closed, so the text must live until then, which the static arrays do.
    zip_source_t* s = zip_source_buffer(za, text, std::strlen(text), 0);
    ok = s && zip_file_add(za, name, s, ZIP_FL_ENC_UTF_8) >= 0;
    // After a successful add the archive owns the source, and freeing it here would free it twice.
    // Only a failed add leaves it to this function.
    if (!ok && s) zip_source_free(s);
  }
  // Closing is what writes the archive into the source, so there is nothing to read before it
  // succeeds.
  ok = ok && zip_close(za) == 0;
  std::string out;
  if (ok && zip_source_open(src) == 0) {
    char buf[4096];
    // A read gives 0 at the end and -1 on an error, and either one stops the loop.
    for (zip_int64_t n; (n = zip_source_read(src, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    zip_source_close(src);
  }
  // This drops the reference taken by zip_source_keep, after the last read.
  zip_source_free(src);
  zip_error_fini(&err);
  if (!ok || out.empty()) throw std::runtime_error("cannot make the /zip2 archive");
  return out;
}

// Paths must match exactly, so "/echo/" is not "/echo". An empty optional means that the path is
// none of these pages and leaves the answer to the caller.
std::optional<Response> GenericPage(const Request& req, PageContext& ctx) {
  const std::string& p = req.path;
  if (p == "/") return Index();
  if (p == "/echo") return Echo(req);
  if (p == "/slow") return Slow(req, ctx);
  if (p == "/busy") return Busy(req);
  if (p == "/xhr-slow") return XhrSlow(req);
  if (p == "/slow-image") return SlowImage(req);
  if (p == "/status") return Status(req);
  if (p == "/status-image") return StatusImage(req);
  if (p == "/redirect") return Redirect(req);
  if (p == "/basic") return Basic(req, ctx);
  if (p == "/csv") return Csv(req);
  if (p == "/csv16le") return Csv16(req, false);
  if (p == "/csv16be") return Csv16(req, true);
  if (p == "/zip2") {
    Response r = Response::Text(ctx.site.zip2, "application/zip");
    if (req.param("attach") == "1") r.add("Content-Disposition", "attachment; filename=\"two.zip\"");
    return r;
  }
  if (p == "/json") return Json(req);
  if (p == "/attach") {
    Response r = Response::Text("{\"file\":\"attachment\",\"values\":[1,2,3]}", "application/json");
    r.add("Content-Disposition", "attachment; filename=\"data.json\"");
    return r;
  }
  if (p == "/popup") return Popup(req);
  if (p == "/popup-target")
    return Response::Html(HtmlPage("Pop-up target", "<h1 id=\"target\">Pop-up target</h1>"));
  if (p == "/dialogs") return Dialogs(req);
  if (p == "/cookies") return Cookies(req);
  if (p == "/input") return Input(req);
  if (p == "/input-frame") return InputFrame(req);
  // The pages' scripts send their events here and need no content back, hence a 204 without a body
  // or type.
  if (p == "/report") return Response::Text("", "", 204);
  return std::nullopt;
}

Response BasicChallenge(PageContext& ctx, const std::string& realm) {
  // The counter is shared by the whole site and goes up with each challenge built, whichever page
  // asked for it.
  ++ctx.site.basicChallenges;
  Response r = Response::Html(HtmlPage("Authorization required", "<h1>Authorization required</h1>"), 401);
  // The realm is placed between quotes without escaping, so callers must pass one free of quotes
  // and backslashes.
  r.add("WWW-Authenticate", "Basic realm=\"" + realm + "\"");
  return r;
}

}  // namespace testsite
