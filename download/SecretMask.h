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
// Besides the secrets it is given, every text loses what an address holds in secret,
// whoever's it is: the password of "scheme://user:password@host" and the value of a
// query or cookie parameter whose name holds token, key, pass, pwd, secret, auth, sig or
// session, in any case ("?access_token=***&page=2", "; PHPSESSION=***").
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
  struct Secret {
    std::string text;
    std::string pattern;  // its forms; empty when the text is not UTF-8
  };
  std::string mask_;
  std::vector<Secret> secrets_;  // longest first
};
