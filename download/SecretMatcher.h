#pragma once
// Finding secrets in a text for the secret mask (SecretMask.h): every secret at once,
// in one pass over the text whatever their number. A secret is found where it stands
// as a whole: one that starts (ends) with a letter or a digit is not found right after
// (before) another letter, digit or "_" of any script, so that a short secret ("x")
// never hides part of a word ("Text"). A blank and a "+" are one character to it: a
// form-encoded text writes one for the other.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "download/TextEscapes.h"

// Whether a code point is part of a word: ASCII letters and digits, "_", and the
// letters, marks and digits of other scripts (every code point from U+0080 on but the
// spaces, punctuation and symbols of Latin-1, of the general punctuation, symbol and
// arrow blocks, of CJK and full-width punctuation and the emoji, and U+FFFD, which
// stands for bytes that are no character).
bool IsWordCharacter(char32_t c);

class SecretMatcher {
 public:
  // `values` are found only where they stand as a whole value: after a "=" or ":" (with
  // blanks and a quote between), not followed by more of a number or date, and after
  // ":" followed by the value's end, not by more words ("?s=100", "sid: 100\r\n",
  // "\"s\":\"100\""; not "line 100", "Text involved: \"100 rows", nor "2026" of
  // "?from=2026-11-01"). A text in both lists is a secret.
  explicit SecretMatcher(const std::vector<std::string>& secrets, const std::vector<std::string>& values = {});

  // The spans of `text` that hold a secret standing whole, or a value standing as one
  // (at each place the longest one), sorted, overlapping ones joined.
  std::vector<TextSpan> Find(std::string_view text) const;

 private:
  struct Node {
    std::vector<std::pair<unsigned char, int>> next;  // sorted
    int fallback = 0;  // the longest proper suffix in the tree
    int output = 0;    // the longest proper suffix that is a secret, 0 for none
    int length = 0;    // the secret that ends here, 0 for none
    bool value = false;  // it is found only where it stands as a value
  };
  int Child(int node, unsigned char c) const;
  int AddChild(int node, unsigned char c);
  int Step(int node, unsigned char c) const;

  std::vector<Node> nodes_;
  std::array<int, 256> root_{};  // the root's children by byte, 0 for none
};
