#pragma once
// The one masking of secrets for every text that leaves a job or the program (page
// snapshots, traces, logs, problem reports): every occurrence of a secret in any form a
// page, an address or a script holds it is replaced by the mask, longer forms first.
// Forms: as it stands; percent-encoded and form-encoded; HTML-escaped for text and for
// attributes (a no-break space as "&nbsp;"); escaped for a JSON string (UTF-8 kept, and
// every non-ASCII character as \uXXXX), each also with "/" as "\/"; escaped for a
// script string (EscapeScriptString) and for a single-quoted one.
#include <string>
#include <string_view>
#include <vector>

class SecretMask {
 public:
  explicit SecretMask(const std::vector<std::string>& secrets = {}, std::string mask = "***");

  void Add(std::string_view secret);  // an empty secret is ignored
  std::string Apply(std::string text) const;
  bool empty() const { return forms_.empty(); }

 private:
  std::string mask_;
  std::vector<std::string> forms_;
};
