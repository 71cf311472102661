#pragma once
// The one masking of secrets for every text that leaves a job or the program (page
// snapshots, traces, logs, problem reports): every occurrence of a secret in any form a
// page, an address or a script holds it is replaced by the mask. Each character of the
// secret may stand in any of its forms, with hexadecimal digits in either case:
// as it is; percent-encoded byte by byte ("%2b", "%C3%A9"), a space also as "+"; an
// HTML character reference ("&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&nbsp;",
// "&#38;", "&#x26;"); a backslash escape of a script or JSON string ("\u0026", a
// surrogate pair beyond U+FFFF, "\x26", "\"" and "\/" for punctuation), escaped again up
// to three times ("\\\"").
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
