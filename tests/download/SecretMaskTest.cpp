// The secret mask over the forms in which a failed-login page echoes a password: the
// refilled field, the page's scripts and its addresses.
#include <gtest/gtest.h>

#include <string>

#include "db/Base64.h"
#include "download/SecretMask.h"

namespace {

TEST(SecretMask, EveryFormAPageEchoes) {
  const std::string secret = "Pw&<1>\"+\xC3\xA9";  // Pw&<1>"+é
  const SecretMask mask({secret});
  const std::pair<const char*, std::string> forms[] = {
      {"as it stands", secret},
      {"attribute, < and > escaped too", "Pw&amp;&lt;1&gt;&quot;+\xC3\xA9"},
      {"HTML text", "Pw&amp;&lt;1&gt;\"+\xC3\xA9"},
      {"character references", "Pw&#38;&#60;1&#x3E;&#034;&#43;&#233;"},
      {"JSON, \\u in lower case", "Pw\\u0026\\u003c1\\u003e\\u0022+\\u00e9"},
      {"JSON, \\u in upper case", "Pw\\u0026\\u003C1\\u003E\\u0022+\\u00E9"},
      {"JSON", "Pw&<1>\\\"+\xC3\xA9"},
      {"JSON in a script string", "Pw&<1>\\\\\\\"+\xC3\xA9"},
      {"percent-encoded", "Pw%26%3C1%3E%22%2B%C3%A9"},
      {"percent-encoded in lower case", "Pw%26%3c1%3e%22%2b%c3%a9"},
      {"\\x escapes", "Pw\\x26\\x3c1\\x3E\\x22\\x2b\\xe9"},
      {"forms mixed", "Pw\\u0026&lt;1%3e\\x22+\xC3\xA9"},
  };
  for (const auto& [what, form] : forms) {
    EXPECT_EQ(mask.Apply("<input value=\"" + form + "\">"), "<input value=\"***\">") << what;
  }

  // Other texts stay as they are.
  for (const std::string other : {"Pw&<1>\"+e", "Pw&<2>\"+\xC3\xA9", "Pw&<1>", "a\\u0026b %2b &lt; \\\\\\"})
    EXPECT_EQ(mask.Apply(other), other);
}

TEST(SecretMask, EdgesSpacesCharactersBeyondTheBasicPlaneAndBrokenText) {
  const SecretMask mask({"a b\xF0\x9F\x99\x82", "ab", "abcd", std::string("x\xFFy"), "z&"});
  const std::pair<std::string, std::string> cases[] = {
      {"a+b%F0%9F%99%82", "***"},                 // form-encoded
      {"a b\\ud83d\\ude42", "***"},               // JSON, a surrogate pair
      {"abcd ab", "*** ***"},                     // the longer secret first
      {"x\xFFy x%FFy", "*** ***"},                // not UTF-8: as it stands, percent-encoded
      {"\xFE" "ab\xC3", "\xFE***\xC3"},          // in broken UTF-8
      {"z&amp; z&#38;.", "*** ***."},             // a last character's whole reference
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mask.Apply(in), out) << in;
  EXPECT_TRUE(SecretMask({""}).empty());
  EXPECT_EQ(SecretMask().Apply("as is"), "as is");
}

// Any of HTML's named references stands for its character, an older name also without
// its ";", and text escaped again (a page that escapes what is already escaped) is read
// through every escaping, each reference in its own depth.
TEST(SecretMask, NamedReferencesAndTextEscapedAgain) {
  const std::string secret = "p\xC3\xA9@+ss";  // pé@+ss
  // fjord𝔄; 100€“ok
  const SecretMask mask({secret, "fjord\xF0\x9D\x94\x84", "a&amp;b", "100\xE2\x82\xAC\xE2\x80\x9Cok"});
  const std::pair<const char*, std::string> forms[] = {
      {"&eacute;", "p&eacute;@+ss"},
      {"&commat;", "p\xC3\xA9&commat;+ss"},
      {"&plus;", "p\xC3\xA9@&plus;ss"},
      {"every character named", "&#112;&eacute;&commat;&plus;&#x73;&#X73;"},
      {"an older name without its ;", "p&eacute@+ss"},
      {"escaped twice", "p&amp;eacute;&amp;commat;&amp;plus;ss"},
      {"escaped three times", "p&amp;amp;eacute;@+ss"},
      {"escaped four times", "p&amp;amp;amp;eacute;@+ss"},
      {"numeric escaped again", "p&amp;#233;&#38;#x40;&#x26;plus;ss"},
      {"numeric without ;", "p&#233@&#43ss"},
      {"a reference in a JSON string", "p&eacute;\\u0040+ss"},
      {"an escaped JSON escape", "p&amp;eacute;\\\\u0040%2Bss"},
      {"a name for two characters", "&fjlig;ord&Afr;"},
      {"a name beyond the basic plane, numeric too", "fjord&#x1D504;"},
      {"a secret that holds a reference's text, escaped", "a&amp;amp;b"},
      {"the same as it stands", "a&amp;b"},
      {"numbers 128-159 read as Windows-1252", "100&#128;&#x93;ok"},
      {"the euro sign's own number", "100&#8364;&#147;ok"},
  };
  for (const auto& [what, form] : forms) {
    EXPECT_EQ(mask.Apply("<script>s = \"" + form + "\";</script>"), "<script>s = \"***\";</script>") << what;
  }

  // Only the references that make up the secret go; the text around stays as it was.
  const std::pair<std::string, std::string> cases[] = {
      {"x&amp;p&amp;eacute;&commat;+ss&lt;", "x&amp;***&lt;"},
      {"&eacute;&amp;amp;p&eacute;@+ss&amp;amp;", "&eacute;&amp;amp;***&amp;amp;"},
      {"p&eacute;@+sx p&eacute;@ &pe;@+ss &notasecret; &amp;amp;amp;amp;amp;", ""},
      {"p&amp;amp;amp;amp;eacute;@+ss", ""},  // past four escapings
      {"a&b a&amp;c", ""},
      {"100&#129;&#x93;ok", ""},  // 129 is unassigned there: not the euro sign
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mask.Apply(in), out.empty() ? in : out) << in;
}

// What an address holds in secret is masked whoever's it is, also with no secret given:
// a failure line quotes the site address of the account, a page's links hold tokens.
// Every value of a query or a fragment goes, whatever its name, but a number or a date
// under a name that is not secret; elsewhere (a cookie's
// "; name=", blanks around "=", a query echoed without its "?") the values of names
// that say they are secret.
TEST(SecretMask, AnAddressesPasswordAndParameterValuesAreMasked) {
  const std::pair<std::string, std::string> cases[] = {
      {"(net::ERR_CONNECTION_REFUSED, http://zuser:UrlSecret99@127.0.0.1:4711/table/login)",
       "(net::ERR_CONNECTION_REFUSED, http://zuser:***@127.0.0.1:4711/table/login)"},
      {"https://u:p@ss:w@host/", "https://u:***@host/"},  // to the last "@" of the authority
      {"ftp://:secret@host", "ftp://:***@host"},
      {"see //user:secret@host/x", "see //user:***@host/x"},  // no scheme
      {"http://host:8080/a?b=c@d", "http://host:8080/a?b=***"},  // a port, no user
      {"http://h/x?token=UrlSecret99)", "http://h/x?token=***)"},
      {"http://h/x?page=2&ACCESS_TOKEN=abc&sort=up#top", "http://h/x?page=2&ACCESS_TOKEN=***&sort=***#top"},
      {"http://h/p#access_token=UrlSecret99&state=s1", "http://h/p#access_token=***&state=***"},
      {"http://h/p#/route?code=c1", "http://h/p#/route?code=***"},
      {"<a href=\"/r?a=x1&amp;api_key=k1&amp;b=2\">", "<a href=\"/r?a=***&amp;api_key=***&amp;b=2\">"},
      {"{\"u\":\"/r?a=x1\\u0026sid=s2\"}", "{\"u\":\"/r?a=***\\u0026sid=***\"}"},  // JSON
      {"?PHPSESSID=p1 ?sid=p2 ?to%6Ben=p3 ?password=p4 ?client_secret=p5",
       "?PHPSESSID=*** ?sid=*** ?to%6Ben=*** ?password=*** ?client_secret=***"},
      {"?tok=a;b ?x=a b", "?tok=*** ?x=*** b"},  // a value to the next parameter
      {"?Authorization=Bearer%20t1 ?Authorization=Bearer t2 ?auth=Basic dTpw",
       "?Authorization=*** ?Authorization=*** ?auth=***"},
      {"?token = t3 and ; sessionid = t4; lang=en", "?token = *** and ; sessionid = ***; lang=en"},
      {"Cookie: lang=en; JSESSIONID=abc123; to%6Ben=t5", "Cookie: lang=en; JSESSIONID=***; to%6Ben=***"},
      {"http://h/a;jsessionid=j1?x=y", "http://h/a;jsessionid=***?x=***"},
      {"{\"query\": \"token=t6&x=y\"} user=joe&password=pw", "{\"query\": \"token=***&x=***\"} user=joe&password=***"},
      {"? page = 2, what? a=b", "? page = 2, what? a=b"},  // blanks: an address has none
      {"?token=&next=z", "?token=&next=***"},  // an empty value: nothing to mask
      // A number (an id, a page) or a date under a name that is not secret stays, so a
      // failure line says which page and dates failed; under a secret name it goes.
      {"http://h/export.csv?ch=12&fd=2026-03-01&td=2026-03-31&sub=shop7",
       "http://h/export.csv?ch=12&fd=2026-03-01&td=2026-03-31&sub=***"},
      {"?sub=web&from=01.03.2026&to=3%2F31%2F2026&p=3", "?sub=***&from=01.03.2026&to=3%2F31%2F2026&p=3"},
      {"?pin=12345&sid=2026-03-01&id=1234567890&v=1.2.3.4&d=2026-03&x=12-3.4",
       "?pin=***&sid=***&id=***&v=***&d=2026-03&x=***"},
      {"?a=-1&b=12345-2026-01-01&c=1/2/3/4&d=12345.6", "?a=***&b=***&c=***&d=***"},
      {"no address: the password is wrong", "no address: the password is wrong"},
  };
  const SecretMask none;
  for (const auto& [in, out] : cases) EXPECT_EQ(none.Apply(in), out) << in;
  // With the account's secrets as well.
  EXPECT_EQ(SecretMask({"Pw1"}).Apply("login Pw1 at http://u:x@h/?key=Pw1"), "login *** at http://u:***@h/?key=***");
}

// A secret value (a password, the value of a secret name; three characters or more, not a
// flag) is
// masked wherever else the text holds it, in any form; any other value of an address
// only in the address, so that the page's words, numbers and dates stay.
TEST(SecretMask, ASecretValueIsMaskedEverywhereInTheText) {
  const std::pair<std::string, std::string> cases[] = {
      {"Failed: http://h/?token=UrlSecret99 (UrlSecret99, %55rlSecret99, Url&#83;ecret99)",
       "Failed: http://h/?token=*** (***, ***, ***)"},
      {"<a href=\"/r?x=abcd1234efgh\">abcd1234efgh</a>", "<a href=\"/r?x=***\">abcd1234efgh</a>"},
      {"<a href=\"/r?sid=abcd1234efgh\">abcd1234efgh</a>", "<a href=\"/r?sid=***\">***</a>"},
      {"//u:pw1234@h/ said pw1234", "//u:***@h/ said ***"},
      {"?sid=a%2Bb%20cd a+b cd", "?sid=*** ***"},
      {"?sid=a+bcde a+bcde", "?sid=*** ***"},
      {"?page=2&from=2024-01-01&q=monthly page 2 of 2024-01-01, monthly",
       "?page=2&from=2024-01-01&q=*** page 2 of 2024-01-01, monthly"},
      {"?session=true true", "?session=*** true"},  // a flag: no secret to mask elsewhere
      {"?auth=1 code -1", "?auth=*** code -1"},
      // A short secret value is masked wherever it stands as a whole token.
      {"?token=abc12 abc12 xabc12 abc123", "?token=*** *** xabc12 abc123"},
      {"?pin=12345 PIN: 12345, 123456", "?pin=*** PIN: ***, 123456"},
      {"?sid=Qx7Zp <b>Qx7Zp</b>", "?sid=*** <b>***</b>"},
      {"p.keyCode = String(k); s = String(x)", "p.keyCode = ***(k); s = String(x)"},  // a script's, not an address's
  };
  const SecretMask none;
  for (const auto& [in, out] : cases) EXPECT_EQ(none.Apply(in), out) << in;
}

// What a data: address holds in Base64 (the error page that a failed load shows, as a
// snapshot's Content-Location gives it, line breaks percent-encoded) is masked as the
// text around it: its addresses' values, a value masked outside it, and the reverse.
TEST(SecretMask, ADataAddressIsMaskedInsideItsBase64) {
  const auto b64 = [](const std::string& s) { return Base64EncodeToString(s.data(), s.size()); };
  const std::string page =
      "<h2>Failed to load URL http://u:PassSecret5@h/?token=UrlSecret99&amp;x=1#frag_sig=FragSecret7 with error</h2>";
  std::string encoded = b64(page);
  encoded.insert(72, "%0D%0A");
  const SecretMask mask({"Account-Pw1"});
  const std::string masked = mask.Apply("Content-Location: data:text/html;base64," + encoded +
                                        "\r\n\r\nUrlSecret99 and Account-Pw1\r\n<p>" +
                                        b64("said Account-Pw1") + "</p><img src=\"data:text/plain;base64," +
                                        b64("Account-Pw1 FragSecret7") + "\">");
  const std::string prefix = "Content-Location: data:text/html;base64,";
  ASSERT_EQ(masked.rfind(prefix, 0), 0u) << masked;
  const std::size_t end = masked.find("\r\n");
  const auto inside = Base64DecodeToString(masked.substr(prefix.size(), end - prefix.size()));
  ASSERT_TRUE(inside) << masked;
  EXPECT_EQ(*inside, "<h2>Failed to load URL http://u:***@h/?token=***&amp;x=1#frag_sig=*** with error</h2>");
  EXPECT_EQ(masked.substr(end), "\r\n\r\n*** and ***\r\n<p>" + b64("said Account-Pw1") +
                                    "</p><img src=\"data:text/plain;base64," + b64("*** ***") + "\">")
      << "Base64 outside a data: address is no address";
  EXPECT_EQ(mask.Apply("data:text/html;base64,not*base64 ?a=b"), "data:text/html;base64,not*base64 ?a=***");
  // A blank in the type, as a page writes its character set.
  EXPECT_EQ(mask.Apply("<img src=\"data:text/plain; charset=utf-8;base64," + b64("sid=DataSecret77 Account-Pw1") +
                       "\">"),
            "<img src=\"data:text/plain; charset=utf-8;base64," + b64("sid=*** ***") + "\">");
  // Markup may break an address's Base64 over lines, which the address drops.
  std::string wrapped = b64("said Account-Pw1 to the site");
  wrapped.insert(8, "\r\n");
  wrapped.insert(20, "\n\t");
  EXPECT_EQ(mask.Apply("<img src=\"data:text/plain;base64," + wrapped + "\">\r\nnext"),
            "<img src=\"data:text/plain;base64," + b64("said *** to the site") + "\">\r\nnext");
}

// What a text holds in secret by where it stands, and what stays: a page's words and
// numbers that an address's other values repeat, its labels, a script's members.
TEST(SecretMask, SecretsByWhereTheyStandAndThePageTextThatStays) {
  const std::pair<std::string, std::string> cases[] = {
      // An address's other values go in the address only.
      {"http://h/r?sub=shop12345 the site shop12345", "http://h/r?sub=*** the site shop12345"},
      {"http://h/r?n=x12 the total is x12", "http://h/r?n=*** the total is x12"},
      {"[h=1&sb=sbv] (?x=y)", "[h=1&sb=***] (?x=***)"},
      // A secret name's value, in the page's text too, and its repeats.
      {"sid=SessTextSecret99 <td>SessTextSecret99</td>", "sid=*** <td>***</td>"},
      {"token: SessTokSecret44<br><td>SessTokSecret44</td>", "token: ***<br><td>***</td>"},
      // Header lines.
      {"Authorization: Bearer BearerSecret55\r\nX-Api-Key: ApiKeySecret66\r\nAccept: */*\r\n[BearerSecret55]",
       "Authorization: ***\r\nX-Api-Key: ***\r\nAccept: */*\r\n[***]"},
      {"X-Auth-Token: a1b2c3\r\nProxy-Authorization: Basic dTpwYXNz", "X-Auth-Token: ***\r\nProxy-Authorization: ***"},
      {"auth: a1b2c3 sig: 0f9e8d PHPSESSID: 77aa", "auth: *** sig: *** PHPSESSID: ***"},
      // JSON and script members, JSON inside a script string.
      {"{\"user\":\"joe\",\"password\":\"Json Pass\\\"7\"} Json Pass\"7",
       "{\"user\":\"joe\",\"password\":\"***\"} ***"},
      {"s = '{\\\"access_token\\\":\\\"JsonTok88\\\"}'", "s = '{\\\"access_token\\\":\\\"***\\\"}'"},
      {"var c = {apiKey: 'AIza123abc', token: getToken(), key: k}", "var c = {apiKey: '***', token: ***(), key: k}"},
      // An address percent-encoded in a text (in a parameter, in a script).
      {"next=%2Fr%3Fpage%3D2%26token%3DEncSecret88 then EncSecret88",
       "next=%2Fr%3Fpage%3D2%26token%3D*** then ***"},
      {"go('http%3A%2F%2Fu%3AEncPass77%40h%2F')", "go('http%3A%2F%2Fu%3A***%40h%2F')"},
      // Labels of a page stay; a secret label's word goes whatever its characters.
      {"Sessions: 1234 Signups: 56 Keywords: cheap Password: letmein Author: Ann",
       "Sessions: 1234 Signups: 56 Keywords: cheap Password: *** Author: Ann"},
      {"[{\"key\": \"clicks\", \"value\": 12}] clicks", "[{\"key\": \"clicks\", \"value\": 12}] clicks"},
  };
  const SecretMask none;
  for (const auto& [in, out] : cases) EXPECT_EQ(none.Apply(in), out) << in;
}

// A name is secret by its whole name or its words: a value under a name that merely
// holds a secret word is masked in its address only, so the page's words stay. A secret
// value is masked elsewhere as a whole, never inside a word.
TEST(SecretMask, ThePagesWordsStay) {
  const std::pair<std::string, std::string> cases[] = {
      {"<a href=\"/p?keyword=summer&amp;design=banner728&amp;author=JohnSmith\">"
       "<td>summer</td><td>banner728</td><td>JohnSmith</td>",
       "<a href=\"/p?keyword=***&amp;design=***&amp;author=***\"><td>summer</td><td>banner728</td><td>JohnSmith</td>"},
      {"keyword=summer: summer; sidebar=left128 left128", "keyword=summer: summer; sidebar=left128 left128"},
      {"?sid=Sess12345 Sess12345 xSess12345 Sess123456 Sess12345_2", "?sid=*** *** xSess12345 Sess123456 Sess12345_2"},
      {"Password: letmein; letmein2 letmein.", "Password: ***; letmein2 ***."},
  };
  const SecretMask none;
  for (const auto& [in, out] : cases) EXPECT_EQ(none.Apply(in), out) << in;

  // A password of one letter goes where it stands as a word, never from a word.
  const SecretMask x({"x"});
  EXPECT_EQ(x.Apply("Failed: line 11 (OpMatchPageText). Text involved: \"x\", header texts, next x."),
            "Failed: line 11 (OpMatchPageText). Text involved: \"***\", header texts, next ***.");
  EXPECT_EQ(x.Apply("value=\"x\" %78 &#120; \\x78 x+y"), "value=\"***\" *** *** *** ***+y");
}

// The secret values of an address a job went to (SecretValuesIn) are masked in a text
// that does not hold the address: a failure line that quotes the page, a page snapshot.
TEST(SecretMask, WhatAJobLearnsFromAnAddress) {
  const std::string address =
      "http://h/mask?token=TokSecret1&PHPSESSID=SessSecret2&key=to&page=2#access_token=FragSecret3";
  EXPECT_EQ(SecretValuesIn(address), (std::vector<std::string>{"FragSecret3", "SessSecret2", "TokSecret1"}));
  EXPECT_EQ(SecretValuesIn("http://u:Pw%2B9xy@h/?keyword=summer&x=1 Authorization: Bearer BearTok55"),
            (std::vector<std::string>{"BearTok55", "Bearer BearTok55", "Pw+9xy"}));
  EXPECT_TRUE(SecretValuesIn("?page=2&sid=ab&session=TRUE no secrets here").empty());
  EXPECT_EQ(SecretValuesIn("?page=2&sid=abc&token=abc12"), (std::vector<std::string>{"abc", "abc12"}));

  SecretMask mask({"x"});
  for (const std::string& value : SecretValuesIn(address)) mask.Add(value);
  EXPECT_EQ(mask.Apply("session SessSecret2; fragment FragSecret3; token TokSecret1; to 2; Text involved"),
            "session ***; fragment ***; token ***; to 2; Text involved");
  // The same page as a snapshot that holds the address: one rule.
  EXPECT_EQ(SecretMask({"x"}).Apply("Content-Location: " + address + "\r\n\r\n<p>session SessSecret2; fragment "
                                    "FragSecret3; total 2</p>"),
            "Content-Location: http://h/mask?token=***&PHPSESSID=***&key=***&page=2#access_token=***\r\n\r\n"
            "<p>session ***; fragment ***; total 2</p>");
}

// Secrets go and the rest shows, both ways. A value is judged by what its name says: a
// one-time code, a sign-in's code and a session go whatever their shape; under a name
// that says nothing, a number of up to five digits or a date stays (a page, a channel,
// a count, the dates of an export) and a longer number goes. A number learned from an
// address ("?sid=100&token=2026") goes where it stands as a value (an address's query, a
// form body, a header, a script's or JSON member), never from a line's own words; a
// given secret goes wherever it stands, a number too.
TEST(SecretMask, SecretsGoAndTheRestShowsBothWays) {
  SecretMask job({"1234"});
  for (const std::string& value : SecretValuesIn("http://h/report?sid=100&token=2026")) job.Learn(value);
  const std::pair<std::string, std::string> cases[] = {
      // Secret by name, whatever the shape; longer numbers under other names.
      {"?otp=482913&code=123456&s=123456789", "?otp=***&code=***&s=***"},
      {"?page=2&ch=12&from=2026-11-01&q=shoes&s=123456789", "?page=2&ch=12&from=2026-11-01&q=***&s=***"},
      {"?token=abc12 abc12 ?pin=12345 PIN: 12345", "?token=*** *** ?pin=*** PIN: ***"},
      // A one-time code learned from its address is no readable number: it goes anywhere.
      {"?otp=482913 then code 482913 expired", "?otp=*** then code *** expired"},
      // The line's own numbers, counts and days stay.
      {"Failed: line 100 (OpMatchPageText), code -51: the page did not match. Text involved: \"100 rows, day "
       "2026-11-01\"",
       ""},
      // A failed export's line: its channel, dates and last value stay, also before the
      // sentence's punctuation; its session and token go.
      {"the site answered 404 Not Found for http://h/e.csv?sid=100&token=2026&ch=12&fd=2026-11-01&q3=5.",
       "the site answered 404 Not Found for http://h/e.csv?sid=***&token=***&ch=12&fd=2026-11-01&q3=5."},
      {"still loading: http://h/e?ch=12&q3=5, http://h/f?ch=12: x", ""},
      // The learned numbers where they stand as values, under any name.
      {"/r?s=100&y=2026&d=2026-11-01 a=1&b=100 X-Session: 100\r\n{\"n\":\"2026\"}",
       "/r?s=***&y=***&d=2026-11-01 a=1&b=*** X-Session: ***\r\n{\"n\":\"***\"}"},
      // A given secret goes wherever it stands.
      {"?p=1234 line 1234, Text involved: \"1234\"", "?p=*** line ***, Text involved: \"***\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(job.Apply(in), out.empty() ? in : out) << in;
  // The same rule for a number a text learns from itself.
  EXPECT_EQ(SecretMask().Apply("?sid=100&token=2026: line 100, 100 rows, day 2026-11-01"),
            "?sid=***&token=***: line 100, 100 rows, day 2026-11-01");
}

// Many secret values in one text: each is masked wherever it stands, and the given
// secrets too.
TEST(SecretMask, ManySecretValuesInOneText) {
  std::string text = "the password is Account-Pw1\n";
  for (int i = 0; i < 3000; ++i) text += "<a href=\"/r?sid=SessionValue" + std::to_string(100000 + i) + "\">x</a>\n";
  for (int i = 0; i < 3000; ++i) text += "<td>SessionValue" + std::to_string(100000 + i) + "</td>\n";
  const std::string masked = SecretMask({"Account-Pw1"}).Apply(text);
  EXPECT_EQ(masked.find("SessionValue"), std::string::npos);
  EXPECT_EQ(masked.find("Account-Pw1"), std::string::npos);
  EXPECT_EQ(masked.rfind("<td>***</td>\n"), masked.size() - 13);
}

// A run of backslashes costs each start a bounded look, not the rest of the run; a text
// of many parameters, separators or data: addresses is read once.
TEST(SecretMask, LongRunsOfEscapesAndSeparatorsStayCheap) {
  const SecretMask mask({"\\\"q"});
  std::string text(200'000, '\\');
  text += "\\\"q";
  const std::string masked = mask.Apply(text);
  EXPECT_EQ(masked.substr(masked.size() - 3), "***");

  std::string parameters;
  for (int i = 0; i < 100'000; ++i) parameters += "&a=b";
  EXPECT_EQ(SecretMask().Apply("?" + parameters.substr(1)).size(), parameters.size() + 2 * 100'000);
  for (const char* run : {"?", "&", "//a:", "data:text/html;base64,", "data:", "%3D", "token: "}) {
    std::string repeated;
    while (repeated.size() < 1'000'000) repeated += run;
    EXPECT_EQ(SecretMask().Apply(repeated), repeated) << run;
  }
}

}  // namespace

