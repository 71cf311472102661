#pragma once
// Regular expressions of download programs on the program's one wrapper (CMyPCRE):
// UTF-8, multi-line, dot matches all, LF newlines, ASCII \w \d \b; caseless where a
// step says so. Matching runs under limits that grow with the text (CMyPCRE::SetLimits):
// a step budget, with which a search that tries each item of its pattern at most once at
// each byte always completes, however long the text, while one whose backtracking grows
// faster than the text is stopped; PCRE2's match limit at one place, which grows with the
// text as well, so a lazy group may span a text of any size; a fixed depth limit; and a
// bound on the CPU time of each search, which stops a pattern that tries many items at
// every byte of a long text. A stopped search throws PatternStopped, which says so in
// words, so a bad pattern cannot hang a job.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "db/MyPCRE.h"
#include "download/Dialect.h"

inline constexpr std::uint32_t kPatternMatchLimit = 10'000'000;
inline constexpr std::uint32_t kPatternDepthLimit = 100'000;
// A search's steps beyond one a byte for each item of its pattern: what a short text
// may take (about 0.1 s).
inline constexpr std::uint64_t kPatternBaseSteps = 1'000'000;
// The CPU time of one search past its base steps (a loop over its matches included): a
// base and a share for every MiB of its text that it has reached. A search that reads
// its text once goes through it many times faster (a lazy prefix before a page's total
// about 70 ms a MiB on a busy machine, 200 ms in the sanitizer build; a loop over the
// 200,000 cells of 3 MiB, 1.5 s there), and only the thread's own CPU time counts; one
// that tries many items at every place of a long text spends its time without getting
// far, and is stopped within a fraction of a second.
inline constexpr std::chrono::milliseconds kPatternTimeBase{100};
inline constexpr std::chrono::milliseconds kPatternTimePerMiB{1000};

// A match stopped by a limit: "pattern stopped after 1000123 steps on a text of 4000
// bytes", "pattern stopped after 4.4 s on a text of 16777216 bytes" (PatternStoppedText).
class PatternStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sets the limits above on the object; the patterns it compiles later have them.
void SetPatternLimits(CMyPCRE& re);

// Compiles with the limits set. A pattern that does not compile throws
// std::runtime_error("Error in regular expression \"<pattern>\": <PCRE2's message>") when
// the dialect says so (as a page command's pattern does); otherwise the object
// is left without a pattern and never matches.
void CompilePattern(CMyPCRE& re, std::string_view pattern, bool caseless, const Dialect& dialect);

// Starts a search: true when the pattern matches the subject from byte `offset`
// (captures in `re`); false for no match and for an object without a pattern. Throws
// PatternStopped at a limit, std::runtime_error("regex: match error N") for any other
// outcome.
bool MatchPattern(CMyPCRE& re, std::string_view subject, std::size_t offset = 0);
// Goes on with the search that MatchPattern started, from byte `offset` of its subject
// (alive and unchanged since): in the same step budget and without checking the subject
// again, so a loop over the matches of a text costs what one search over it does. False
// past the subject's end. Throws as MatchPattern.
bool MatchNextPattern(CMyPCRE& re, std::size_t offset);

// The text of a search that `rc` (CMyPCRE's result) says a limit stopped, on a subject
// of `length` bytes: "pattern stopped after N steps on a text of L bytes", "... after N.N
// s on a text of L bytes" (its CPU time), "... after the most backtracking allowed at one
// place of a text of L bytes", "... nested too deep at one place of a text of L bytes";
// empty for any other result.
std::string PatternStoppedText(const CMyPCRE& re, int rc, std::size_t length);

// Where a search loop continues after a match that ended at `end`: there, or, when the
// match was empty, one code point further (past the end of the subject when none).
std::size_t NextSearchOffset(std::string_view subject, std::size_t start, std::size_t end);
