#pragma once
// The one masking of secrets for every text that leaves a job or the program (page
// snapshots, traces, logs, problem reports): every occurrence of a secret in any form a
// page, an address or a script holds it is replaced by the mask. Each character of the
// secret may stand in any of its forms, with hexadecimal digits in either case:
// as it is; percent-encoded byte by byte ("%2b", "%C3%A9"), a space also as "+"; an
// HTML character reference, named (any name of HTML's table: "&eacute;", "&commat;",
// "&fjlig;" for two characters, an older name without its ";") or numeric ("&#64;",
// "&#x40;"), also escaped again, up to four escapings deep ("&amp;amp;eacute;",
// "&amp;#64;"); a backslash escape of a script or JSON
// string ("\u0026", a surrogate pair beyond U+FFFF, "\x26", "\"" and "\/" for
// punctuation), escaped again up to three times ("\\\"").
//
// Besides the secrets it is given, every text loses what it holds in secret by where it
// stands, whoever's it is (the names stay):
// - the password of "//user:password@host", with or without a scheme;
// - every value of an address's query and fragment ("?page=***&sort=***#state=***";
//   "&amp;" and "\u0026" separate too, and an address percent-encoded in a text,
//   "%3Ftoken%3D***", is read as one);
// - the value of a parameter whose name (percent-decoded, in any case) holds token, key,
//   pass, pwd, secret, auth, sig, sess or sid, wherever "name=value" stands, also with
//   blanks around "=" ("?token = ***", "; PHPSESSID=***", "query": "sid=***");
// - the value of a "name: value" whose name, "-" and "_" left out, ends in token,
//   password, secret, apikey, authorization, sessionid, signature and the like, or is
//   pass, sid, sig or session: a header line ("X-Api-Key: ***", "Authorization: ***"),
//   a JSON or script member ("password":"***"); a word there only when it holds a digit.
// An authorization's scheme word is masked with the word after it ("auth=Bearer x").
// A secret value, a password or the value of a secret name (from six characters), is
// masked wherever else it stands in the same text too, in every form above; the other
// values of an address, and what a script's "key = value" or a call "key=f(x)" holds,
// only where they stand, so that a page's words and numbers stay readable. The Base64
// text of a "data:<type>;base64," address (with line breaks, also as "%0D%0A") is
// decoded, masked the same way and encoded again.
//
// Every search reads the text once, whatever the number of secrets.
#include <string>
#include <string_view>
#include <vector>

class SecretMask {
 public:
  explicit SecretMask(const std::vector<std::string>& secrets = {}, std::string mask = "***");

  void Add(std::string_view secret);  // an empty secret is ignored
  std::string Apply(std::string text) const;
  bool empty() const { return secrets_.empty(); }

 private:
  std::string mask_;
  std::vector<std::string> secrets_;
};
