#pragma once
// The one masking of secrets for every text that leaves a job or the program (failure
// lines, and so the account's tooltip, page snapshots, traces, logs, problem reports).
// The rule, as SecretMask::Apply follows it:
// 1. The secrets of a text are the ones the mask was given (the account's password and
//    keys, secret values of the addresses the job went to) and the secret values the
//    text itself holds where they stand (SecretPlaces.h: an address's password, the
//    value of a secret name or label, from three characters, not a flag such as
//    "true"), also inside its data: addresses.
// 2. What a data: address holds in Base64 (DataAddresses.h) is decoded, masked by this
//    same rule and encoded again.
// 3. What stands in a secret place is masked where it stands, whatever its characters:
//    every value of an address (but a number or a date under a name that is not
//    secret), the value of a secret name or label.
// 4. Each secret is masked wherever else it stands as a whole (SecretMatcher.h), never
//    inside a word, in any form a page, an address or a script writes it
//    (TextEscapes.h): as it is; percent-encoded, a blank also as "+"; as HTML character
//    references, named or numeric, also escaped again up to four times ("&amp;amp;");
//    with the backslash escapes of a script or JSON string, also escaped again.
// A name is secret by its whole name or its words, never by a word that holds a secret
// word: "?keyword=summer", "?design=banner728" and "?author=JohnSmith" are masked in the
// address alone, and the page's "summer" stays.
//
// Every search reads the text once, whatever the number of secrets.
#include <string>
#include <string_view>
#include <vector>

class SecretMask {
 public:
  explicit SecretMask(const std::vector<std::string>& secrets = {}, std::string mask = "***");

  // False for an empty secret or one there already, which is ignored.
  bool Add(std::string_view secret);
  std::string Apply(std::string text) const;
  bool empty() const { return secrets_.empty(); }

 private:
  std::string mask_;
  std::vector<std::string> secrets_;
};

// The secret values that a text holds where they stand (rule 1 above), as a page shows
// them: what a job learns from an address it goes to, so that its lines and its page
// snapshot mask them wherever they stand.
std::vector<std::string> SecretValuesIn(std::string_view text);
