#pragma once
// The one masking of secrets for every text that leaves a job or the program (failure
// lines, and so the account's tooltip, page snapshots, traces, logs, problem reports).
// The rule, as SecretMask::Apply follows it:
// 1. The secrets of a text are the ones the mask was given (the account's password and
//    keys), the values it learned (secret values of the addresses the job went to) and
//    the secret values the text itself holds where they stand (SecretPlaces.h: an
//    address's password, the value of a secret name or label, from three characters,
//    not a flag such as "true"), also inside its data: addresses; these are learned too.
// 2. What a data: address holds in Base64 (DataAddresses.h) is decoded, masked by this
//    same rule and encoded again.
// 3. What stands in a secret place is masked where it stands, whatever its characters:
//    every value of an address (but a readable number or date under a name that is not
//    secret: ReadsAsNumberOrDate), the value of a secret name or label.
// 4. Each secret is masked wherever else it stands as a whole (SecretMatcher.h), never
//    inside a word, in any form a page, an address or a script writes it
//    (TextEscapes.h): as it is; percent-encoded, a blank also as "+"; as HTML character
//    references, named or numeric, also escaped again up to four times ("&amp;amp;");
//    with the backslash escapes of a script or JSON string, also escaped again.
// 5. But a learned value that reads as a number or date (ReadsAsNumberOrDate) is masked
//    only where it stands as a whole value (SecretMatcher.h: "?s=100", "sid: 100"): a
//    line's own numbers, counts and days stay ("line 100", "100 rows", "2026-11-01"
//    where "?sid=100&token=2026" was learned). A given secret is masked wherever it
//    stands.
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

  // A given secret, and a learned value (SecretValuesIn); false for an empty text or one
  // there already, which is ignored.
  bool Add(std::string_view secret);
  bool Learn(std::string_view value);
  std::string Apply(std::string text) const;
  bool empty() const { return secrets_.empty() && learned_.empty(); }

 private:
  std::string mask_;
  std::vector<std::string> secrets_, learned_;
};

// The secret values that a text holds where they stand (rule 1 above), as a page shows
// them: what a job learns (SecretMask::Learn) from an address it goes to, so that its
// lines and its page snapshot mask them wherever they stand (rule 5).
std::vector<std::string> SecretValuesIn(std::string_view text);
