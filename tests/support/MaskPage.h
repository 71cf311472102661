#pragma once
// The job of the failures fixture's program "mask-words" against the test site's
// /pages/mask: the account's address holds a token, a session, a key and a fragment's
// token, and the page says the session and the token in its text beside the words that
// other addresses of the page hold, labelled secrets and a data: address. What no file,
// failure line or tooltip may hold, and what they must still show.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/AddressSecrets.h"

namespace testsupport {

inline constexpr const char* kMaskPageQuery =
    "?token=TokSecret1&PHPSESSID=SessSecret2&key=total&page=2#access_token=FragSecret3";

// The secrets: the address's, the page's labelled ones (a password, an API key, a bearer
// token on its own line, an unquoted JSON value), a session value broken over a line in
// a link (its part after the break), and the one a data: address holds.
inline const std::vector<std::string>& MaskPageSecrets() {
  static const std::vector<std::string> secrets = {
      "TokSecret1", "SessSecret2", "FragSecret3", "letmein",  "abcdefghijklmnop",
      "NextLineToken66", "abcdefghijk", "Secret55", "DataSecret77"};
  return secrets;
}

// The page's text as the failure line and the snapshot show it.
inline constexpr const char* kMaskPageSaid = "session ***; fragment ***";

// The tooltip of the job's failure line, the job's page snapshot and every file below
// `folder`: no secret in any of them (in clear, as written, in UTF-16, in Base64); the
// page's words that other addresses hold (in the tooltip and in the snapshot's table)
// and the line's own words ("Text involved", the account's password being "x") stay.
inline void ExpectMaskedPage(const std::string& tooltip, const std::string& snapshot,
                             const std::filesystem::path& folder) {
  EXPECT_NE(tooltip.find(". Text involved: \"" + std::string(kMaskPageSaid)), std::string::npos) << tooltip;
  EXPECT_NE(snapshot.find(kMaskPageSaid), std::string::npos) << snapshot;
  for (const std::string word : {"summer", "banner728", "JohnSmith"}) {
    EXPECT_NE(tooltip.find(word), std::string::npos) << word << ": " << tooltip;
    EXPECT_NE(snapshot.find("<td>" + word + "</td>"), std::string::npos) << word << ": " << snapshot;
  }
  for (const std::string& secret : MaskPageSecrets()) {
    EXPECT_EQ(tooltip.find(secret), std::string::npos) << secret << ": " << tooltip;
    EXPECT_EQ(FilesHoldingSecret(folder, secret), std::vector<std::string>{}) << secret;
  }
}

}  // namespace testsupport
