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
// Besides the secrets it is given, every text loses what an address holds, whoever's it
// is (the names stay):
// - the password of "//user:password@host", with or without a scheme;
// - the value of every parameter of an address's query and fragment
//   ("?page=***&sort=***#access_token=***", "&amp;" and "\u0026" separate too);
// - the value of a parameter whose name (percent-decoded, in any case) holds token, key,
//   pass, pwd, secret, auth, sig, sess or sid, wherever "name=value" stands, also with
//   blanks around "=" ("?token = ***", "; PHPSESSID=***", "query": "sid=***");
// an authorization's scheme word is masked with the word after it ("auth=Bearer x").
// A password or a value of an address is masked wherever else it stands in the same
// text too, in every form above, when it is a password or its name says it is secret
// (from six characters), or when it looks like a key (eight characters or more, letters
// and digits): a page number or a date stays readable elsewhere, and so does what a
// script's "key = value" holds. The Base64 text of a
// "data:<type>;base64," address (with line breaks as "%0D%0A") is decoded, masked the
// same way and encoded again.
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
  std::string Masked(std::string text, int depth) const;

  struct Secret {
    std::string text;
    std::string pattern;  // its forms; empty when the text is not UTF-8
  };
  std::string mask_;
  std::vector<Secret> secrets_;  // longest first
};
