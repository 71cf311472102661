#pragma once
// The program's one regular-expression object, on PCRE2 (8-bit, UTF mode).
//
// Patterns compile with multi-line, dot-matches-all and UTF, newline LF, no Unicode
// properties for \w, \d and friends. Invalid UTF-8 in a subject does not stop matching:
// no match crosses an invalid sequence. A pattern that does not compile leaves the object
// without a pattern (compileError() says why); Match then fails with a negative code.
// Positions are byte offsets in the UTF-8 subject.
//
// A search is a Match and the MatchNext calls that follow it on the same subject: the
// subject is checked for UTF-8 once per search. Matches run under PCRE2's match and depth
// limits (the library's defaults unless SetLimits chose others), which PCRE2 counts afresh
// at every position where a match may start, so a pattern that fails slowly at every
// position would cost the limit times the subject's length. A step budget bounds a whole
// search instead, and a time bound its CPU time: a search that reaches either, or a match
// that reaches PCRE2's limits, fails with kMatchLimit (kDepthLimit for the depth).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_match_context_8;
struct pcre2_callout_block_8;

// The CPU time a search may take: base plus perMiB for every MiB of its subject that it
// has reached (the furthest place that its callouts saw, from where it began, looking
// at every 64th of them); a zero base: no time bound.
struct RegexTimeBound {
  std::chrono::milliseconds base{0};
  std::chrono::milliseconds perMiB{0};
};

class CMyPCRE {
 public:
  CMyPCRE();
  virtual ~CMyPCRE();
  CMyPCRE(const CMyPCRE&) = delete;
  CMyPCRE& operator=(const CMyPCRE&) = delete;

  // Options added to the fixed ones.
  static constexpr unsigned kCaseless = 1;  // PCRE2_CASELESS
  // Match's result when the subject does not match (PCRE2_ERROR_NOMATCH).
  static constexpr int kNoMatch = -1;
  // Match's result when the match limit or the step budget was reached
  // (PCRE2_ERROR_MATCHLIMIT), and when the depth limit was (PCRE2_ERROR_DEPTHLIMIT).
  static constexpr int kMatchLimit = -47;
  static constexpr int kDepthLimit = -53;

  // Replaces any previous pattern; a compile error is not reported (no pattern then).
  void Compile(std::string_view pattern, unsigned options = 0);
  bool HasPattern() const { return code_ != nullptr; }
  // The number of capturing groups of the pattern; 0 without one.
  int groupCount() const;
  // PCRE2's message for the last Compile that failed; empty after one that succeeded.
  const std::string& compileError() const { return compileError_; }
  // Limits of later matches (PCRE2's match limit and depth limit; 0 restores the
  // library's default of that limit), and with baseSteps > 0 the step budget of each
  // search of a pattern compiled after it: baseSteps plus, for every byte of the
  // subject, as many steps as the pattern has items. A step is one item of the pattern
  // tried at one place of the subject (PCRE2's automatic callouts, which leave its
  // optimisations as they are, so results within the budget do not change). A search
  // that tries each item at most once at each byte stays within it, however long the
  // subject; backtracking that grows faster than the subject does not. With a budget the
  // match limit at one place of a pattern compiled with callouts grows with the subject as
  // well: matchLimit plus the pattern's items for every byte.
  //
  // A pattern too large to compile with a callout at every item compiles with one at
  // each place where a match is tried: it has no step budget, and its match limit at one
  // place is matchLimit plus one for every byte. `time` bounds the CPU time of each
  // search of a pattern compiled with callouts, counted from its base steps on when it
  // has one at every item (and from the first tick of the coarse clock then, so a few
  // milliseconds are not counted): a search that reads its text at a good pace stays
  // within it however long the text, one that spends its time at few places does not,
  // and it fails with kMatchLimit and timeSpent().
  void SetLimits(std::uint32_t matchLimit, std::uint32_t depthLimit, std::uint64_t baseSteps = 0,
                 RegexTimeBound time = {});

  // Starts a search: empties the captures, then searches subject from byte startOffset.
  // A result <= 0 (no match, an error, or more than 100 groups set) is returned and
  // nothing else changes. Otherwise start() and end() become the whole match's offsets in
  // subject, groups() the texts of every group of the pattern by its number, and
  // captures() the texts of the groups that took part in the match (groups that did not
  // are skipped, so later ones move up). Returns the highest matched group plus one.
  int Match(std::string_view subject, std::size_t startOffset = 0);
  // Goes on with the search that the last Match started, from byte startOffset of its
  // subject, which must be alive and unchanged: as Match, with the subject not checked
  // again and the steps counted on in the search's budget; kNoMatch past its end.
  int MatchNext(std::size_t startOffset);
  // Whether the last failure with kMatchLimit was the search's step budget running out
  // or its time bound (not PCRE2's match limit at one start), the steps the search took
  // (callouts), and the CPU time it had taken when its time bound stopped it.
  bool stepBudgetSpent() const { return stepBudget_ > 0 && steps_ > stepBudget_; }
  bool timeSpent() const { return timeSpent_; }
  std::uint64_t steps() const { return steps_; }
  std::chrono::nanoseconds timeTaken() const { return cpuTaken_; }
  // The subject of the last search.
  std::string_view subject() const { return subject_; }

  // Group i's text at index i (0 the whole match), for every group of the pattern up to
  // group 99; a group that did not take part is empty.
  const std::vector<std::string>& groups() const { return groups_; }
  // The groups that took part, in order: value markers take them one by one.
  const std::vector<std::string>& captures() const { return captures_; }
  // The group number of capture i of captures().
  int captureGroup(std::size_t i) const { return captureGroups_.at(i); }
  // Byte offset in the subject just after capture i of captures().
  std::size_t captureEnd(std::size_t i) const { return captureEnds_.at(i); }
  std::size_t start() const { return start_; }
  std::size_t end() const { return end_; }

  // Replaces, in one left-to-right pass, every backslash followed by a digit d less
  // than the number of groups() with group d ("\10" is group 1 then "0"; a group that
  // did not take part is empty text); inserted text is not scanned again. Returns the
  // number of groups().
  int SubstituteCaptures(std::string& text) const;
  // The same on three texts.
  int SubstituteCaptures3(std::string& text1, std::string& text2, std::string& text3) const;
  // The same with a backslash followed by the character of code point 96 + d as the
  // reference: "\`" is group 0, "\a" group 1, "\b" group 2, ...
  int SubstituteCapturesAlpha3(std::string& text1, std::string& text2, std::string& text3) const;

 private:
  // Callouts a pattern compiled with.
  enum class Callouts { kNone, kEveryItem, kEveryStart };
  static int CountStep(pcre2_callout_block_8* block, void* self);
  bool TimeUp();
  int Run(std::size_t startOffset, bool checked);
  pcre2_real_code_8* Compiled(bool invalidUtf, unsigned options);

  std::string pattern_;
  unsigned options_ = 0;
  pcre2_real_code_8* code_ = nullptr;         // for subjects of valid UTF-8
  pcre2_real_code_8* invalidCode_ = nullptr;  // the same for the others, made on first use
  pcre2_real_match_data_8* matchData_ = nullptr;
  pcre2_real_match_context_8* matchContext_ = nullptr;
  std::uint32_t matchLimit_ = 0;
  std::uint64_t baseSteps_ = 0;
  RegexTimeBound time_;
  Callouts callouts_ = Callouts::kNone;
  std::uint64_t items_ = 0;  // the pattern's items when it compiled with a callout at each
  std::uint64_t stepBudget_ = 0;  // of the running search; 0: none
  std::uint64_t steps_ = 0;       // of the running search
  std::uint64_t nextLook_ = 0;    // the step at which the callout looks further
  bool timed_ = false;                     // the running search has a time bound
  std::size_t reachedFrom_ = 0;            // where it began
  std::size_t reached_ = 0;                // the furthest place its callouts saw (every 64th)
  std::int64_t coarseTick_ = 0;            // the coarse clock when the search last looked
  std::chrono::nanoseconds cpuFrom_{-1};   // the thread's CPU time at the search's first tick
  std::chrono::nanoseconds cpuTaken_{0};
  bool timeSpent_ = false;
  std::string_view subject_;      // of the running search
  std::size_t checkedFrom_ = 0;   // where PCRE2 checked it from
  bool subjectValid_ = true;      // valid UTF-8
  std::string compileError_;
  std::vector<std::string> groups_;
  std::vector<std::string> captures_;
  std::vector<int> captureGroups_;
  std::vector<std::size_t> captureEnds_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};
