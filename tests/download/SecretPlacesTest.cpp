// Where a text holds a secret by where it stands: the names that make a value secret,
// the places found and the values a page shows them as.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "download/SecretPlaces.h"

namespace {

TEST(SecretPlaces, ANameIsSecretByItsWholeNameOrItsWords) {
  for (const char* name : {"token", "access_token", "api_key", "X-Api-Key", "apiKey", "APIKey", "apikey", "PHPSESSID",
                           "JSESSIONID", "sessionId", "ASP.NET_SessionId", "connect.sid", "client_secret", "Password",
                           "passwd", "pwd", "sig", "auth", "X-Auth-Token", "Proxy-Authorization", "key", "to%6Ben",
                           "refresh-token", "privateKey"})
    EXPECT_TRUE(IsSecretName(name)) << name;
  for (const char* name : {"keyword", "Keywords", "design", "author", "Author", "Sessions", "Signups", "monkey",
                           "passenger", "sidebar", "signup", "tokens", "page", "q", "", "country_code", "promoCode",
                           "codes", "hotpot"})
    EXPECT_FALSE(IsSecretName(name)) << name;
  for (const char* name : {"otp", "otp_code", "OTP", "code", "Code"}) EXPECT_TRUE(IsSecretName(name)) << name;
  // A label: the same, but for "key" and "code" alone, which name a table's column and a
  // status in JSON.
  for (const char* name : {"key", "Key", "code", "Code"}) EXPECT_FALSE(IsSecretLabel(name)) << name;
  for (const char* name : {"api_key", "X-Api-Key", "apiKey", "password", "token", "Authorization", "sid", "otp"})
    EXPECT_TRUE(IsSecretLabel(name)) << name;
}

// The text with every place masked, and the secret values as a page shows them.
struct Found {
  std::string masked;
  std::vector<std::string> values;
};
Found Find(const std::string& text) {
  std::vector<SecretPlace> places = FindSecretPlaces(text);
  std::sort(places.begin(), places.end(), [](const auto& a, const auto& b) { return a.span < b.span; });
  Found out;
  std::size_t copied = 0;
  for (const SecretPlace& place : places) {
    if (place.span.first < copied) continue;
    out.masked += text.substr(copied, place.span.first - copied) + "***";
    copied = place.span.second;
    if (place.secret)
      for (const std::string& value : ShownValues(place)) out.values.push_back(value);
  }
  out.masked += text.substr(copied);
  return out;
}

TEST(SecretPlaces, WhereValuesStandInSecret) {
  struct Case {
    std::string text;
    std::string masked;
    std::vector<std::string> values;  // the secret ones, as a page shows them
  };
  const Case cases[] = {
      // Addresses: every value where it stands (but a number or a date under a name that is
      // not secret); the values of secret names also elsewhere.
      {"?keyword=summer&design=banner728&author=JohnSmith", "?keyword=***&design=***&author=***", {}},
      {"/r?token=Tok1&PHPSESSID=Sess2&key=total&page=2#access_token=Frag3",
       "/r?token=***&PHPSESSID=***&key=***&page=2#access_token=***",
       {"Tok1", "Sess2", "total", "Frag3"}},
      {"http://u:p%40ss@h/", "http://u:***@h/", {"p@ss"}},
      {"?sid=a%2Bb+c", "?sid=***", {"a+b+c", "a+b c"}},
      {"?auth=Bearer%20t1", "?auth=***", {"t1", "Bearer t1"}},
      // A value of an attribute goes on over its line breaks; elsewhere a break ends it.
      {"<a href=\"/r?sid=Broken\nSecret55\">", "<a href=\"/r?sid=***\">", {"BrokenSecret55"}},
      {"<a href='/r?a=x1\r\n\t&amp;b=x2'>", "<a href='/r?a=***\r\n\t&amp;b=***'>", {}},
      {"?sid=abc\ndef", "?sid=***\ndef", {"abc"}},
      {"<a title=\"x\ny\" href=\"/r?sid=abc\">", "<a title=\"x\ny\" href=\"/r?sid=***\">", {"abc"}},
      // Elsewhere the values of secret names: a cookie, blanks around "=", a script's.
      {"Cookie: lang=en; JSESSIONID=abc123", "Cookie: lang=en; JSESSIONID=***", {"abc123"}},
      {"token = t3; x = 1", "token = ***; x = 1", {}},
      {"keyword=summer design=banner728", "keyword=summer design=banner728", {}},
      // Labels: the value whatever its characters, quoted or a word.
      {"Password: letmein", "Password: ***", {"letmein"}},
      {"X-Api-Key: abcdefghijklmnop\r\nAccept: */*", "X-Api-Key: ***\r\nAccept: */*", {"abcdefghijklmnop"}},
      {"{\"api_key\": abcdefghijk}", "{\"api_key\": ***}", {"abcdefghijk"}},
      {"{\"password\":\"p\\\"w\"}", "{\"password\":\"***\"}", {"p\"w"}},
      {"token: getToken()", "token: ***()", {}},             // a call's name: there only
      {"Password: Username: joe", "Password: Username: joe", {}},  // the next label is no value
      {"\"token\": {\"id_token\": \"abc\"}", "\"token\": {\"id_token\": \"***\"}", {"abc"}},  // an object: its members
      {"Keywords: cheap Author: Ann \"key\": \"clicks\"", "Keywords: cheap Author: Ann \"key\": \"clicks\"", {}},
      // An authorization's scheme word takes the credentials after it, also below it.
      {"Authorization: Bearer\n  NextLine66\nAccept: */*", "Authorization: ***\nAccept: */*",
       {"NextLine66", "Bearer\n  NextLine66"}},
      {"Authorization: Bearer\r\nContent-Type: text/html", "Authorization: ***\r\nContent-Type: text/html",
       {"Bearer"}},
      // An address percent-encoded in a text.
      {"next=%2Fr%3Fpage%3D2%26token%3DEnc88", "next=%2Fr%3Fpage%3D2%26token%3D***", {"Enc88"}},
      // A number of up to five digits or a date under a name that is not secret stays,
      // also before the punctuation of the sentence the address stands in; a longer one
      // goes, and so does any under a secret name.
      {"?page=2&from=2026-03-01&id=12345&s=123456", "?page=2&from=2026-03-01&id=12345&s=***", {}},
      {"for /e?ch=12&q3=5. /e?ch=12, /e?ch=12: /e?ch=12;", "for /e?ch=12&q3=5. /e?ch=12, /e?ch=12: /e?ch=12;", {}},
      {"(/e?q3=5...) \"/e?a=b.\" /e?n=5.&m=6,7", "(/e?q3=5...) \"/e?a=***.\" /e?n=***&m=***", {}},
      {"?otp=482913&code=123456&s=123456789", "?otp=***&code=***&s=***", {"482913", "123456"}},
      {"?token=abc. ?sid=100, ", "?token=***. ?sid=***, ", {"abc", "100"}},
  };
  for (const Case& c : cases) {
    const Found found = Find(c.text);
    EXPECT_EQ(found.masked, c.masked) << c.text;
    EXPECT_EQ(found.values, c.values) << c.text;
  }
}

}  // namespace
