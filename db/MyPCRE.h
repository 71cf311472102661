#pragma once
// The program's one regular-expression object, on PCRE2 (8-bit, UTF mode).
//
// Patterns compile with multi-line, dot-matches-all and UTF (invalid UTF-8 in a subject
// does not stop matching), newline LF, no Unicode properties for \w, \d and friends.
// A pattern that does not compile leaves the object without a pattern (compileError()
// says why); Match then fails with a negative code. Positions are byte offsets in the
// UTF-8 subject. Matches run under PCRE2's match and depth limits (the library's
// defaults unless SetLimits chose others); a match that exceeds one fails with a
// negative code other than kNoMatch. PCRE2 counts its match limit afresh at every
// position of the subject where a match may start, so a pattern that fails slowly at
// every position costs the limit times the subject's length; a step limit bounds the
// steps of one Match over all its start positions (a match that reaches it fails with
// kMatchLimit).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_match_context_8;
struct pcre2_callout_block_8;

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
  // Match's result when the match limit or the step limit was reached
  // (PCRE2_ERROR_MATCHLIMIT).
  static constexpr int kMatchLimit = -47;

  // Replaces any previous pattern; a compile error is not reported (no pattern then).
  void Compile(std::string_view pattern, unsigned options = 0);
  bool HasPattern() const { return code_ != nullptr; }
  // PCRE2's message for the last Compile that failed; empty after one that succeeded.
  const std::string& compileError() const { return compileError_; }
  // Limits of later matches (PCRE2 match limit and depth limit); 0 restores the
  // library's default of that limit. The step limit in force at a Match (0: none)
  // counts for a pattern compiled while a step limit was set: a step is one item of the
  // pattern tried at one place of the subject (PCRE2's automatic callouts, which leave
  // its optimisations as they are, so results below the limit do not change). A pattern
  // too large to compile with them compiles without, and without the step limit.
  void SetLimits(std::uint32_t matchLimit, std::uint32_t depthLimit, std::uint64_t stepLimit = 0);

  // Empties the captures, then searches subject from byte startOffset. A result <= 0
  // (no match, an error, or more than 100 groups set) is returned and nothing else
  // changes. Otherwise start() and end() become the whole match's offsets in subject,
  // groups() the texts of every group of the pattern by its number, and captures() the
  // texts of the groups that took part in the match (groups that did not are skipped,
  // so later ones move up). Returns the highest matched group plus one.
  int Match(std::string_view subject, std::size_t startOffset = 0);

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
  static int CountStep(pcre2_callout_block_8* block, void* self);

  pcre2_real_code_8* code_ = nullptr;
  pcre2_real_match_data_8* matchData_ = nullptr;
  pcre2_real_match_context_8* matchContext_ = nullptr;
  std::uint64_t stepLimit_ = 0;
  bool countSteps_ = false;  // the pattern compiled with a callout at every item
  std::uint64_t steps_ = 0;  // of the running Match
  std::string compileError_;
  std::vector<std::string> groups_;
  std::vector<std::string> captures_;
  std::vector<int> captureGroups_;
  std::vector<std::size_t> captureEnds_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};
