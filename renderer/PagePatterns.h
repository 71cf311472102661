#pragma once
// The regular expressions of the page commands, on the program's one PCRE2 wrapper
// (CMyPCRE: UTF, newline LF, no Unicode properties). Three option sets:
//   Loose    caseless, multi-line, dot-all  SelectFrame "!", SelectElement,
//                                            ClickElement, FillForm's markup pattern
//   Strict   neither multi-line nor dot-all  SelectForm
//   Matcher  multi-line, dot-all             CollectLinks, SubmitForm, SelectOption,
//                                            ClickLink
// Matches run under the limits of the download programs' patterns (download/Patterns.h):
// a search stopped by them throws PatternStopped, which says so in words. A pattern that
// does not compile throws std::runtime_error("Error in regular expression \"<pattern>\":
// <PCRE2's message>"), a match that fails otherwise inside PCRE2 the same without them.
//
// A match has entries: 0 the whole match, i group i, up to the highest group that took
// part. Reading the entries of a match in which a group below that one did not take
// part throws std::out_of_range("invalid string position").
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/MyPCRE.h"
#include "download/Patterns.h"

namespace renderer {

enum class PatternKind { Loose, Strict, Matcher };

struct PatternMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  int count = 0;                      // entries: highest group that took part + 1
  std::vector<std::string> captured;  // the entries that took part, in order

  // Every entry; throws "invalid string position" when a group inside is unset.
  const std::vector<std::string>& Entries() const;
};

class PagePattern {
 public:
  PagePattern(std::string_view pattern, PatternKind kind);
  // Searches `subject`; nullopt when it does not match.
  std::optional<PatternMatch> Search(std::string_view subject) { return Result(re_.Match(subject)); }
  bool Matches(std::string_view subject) { return Search(subject).has_value(); }

  // Every match from offset 0, each search starting at the end of the previous match;
  // after an empty match the next search starts one code point later. One search: its
  // steps count together.
  template <typename Fn>
  void ForEachMatch(std::string_view subject, Fn&& fn) {
    for (auto m = Search(subject); m; m = Result(re_.MatchNext(NextSearchOffset(subject, m->start, m->end)))) fn(*m);
  }

 private:
  std::optional<PatternMatch> Result(int rc);
  CMyPCRE re_;
};

// Replaces, for i = 0, 1, ... in that order, every backslash followed by the code
// point `base` + i with entry i; text put in by one entry is searched by the later
// ones. RegexMatcher's templates: base '0' ("\0" whole match, "\1" group 1, ...) and
// base 'a' ("\a" whole match, "\b" group 1, ...).
std::string ExpandCaptures(std::string text, const PatternMatch& match, char32_t base);
// The same with a backslash followed by the decimal digits of i ("\10" reads as entry 1
// and then "0" when there is an entry 1): SelectOption's templates.
std::string ExpandDecimal(std::string text, const PatternMatch& match);

}  // namespace renderer
