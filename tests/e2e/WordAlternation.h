#pragma once
// The value pattern that both engines' bounds tests run over a page of 16 MiB of "x"
// (/pages/big?mib=16): a 2,000-word alternation, too large for PCRE2 to count its steps,
// whose words are all tried at every "x". Without a time bound it runs for minutes.
#include <string>

namespace e2e {

inline std::string WordAlternationPattern() {
  std::string pattern = "(?:x1000";
  for (int i = 1001; i < 3000; ++i) pattern += "|x" + std::to_string(i);
  return pattern + "){{!rawHits:i}}";
}

}  // namespace e2e
