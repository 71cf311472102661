#pragma once
// Regular expressions of download programs on the program's one wrapper (CMyPCRE):
// UTF-8, multi-line, dot matches all, LF newlines, ASCII \w \d \b; caseless where a
// step says so. Matching runs under fixed match, depth and step limits, and a match
// that exceeds them (or fails otherwise) throws, so a bad pattern cannot hang a job:
// the step limit bounds one match over all the places where it may start, so that no
// pattern and text make one match take more than a fraction of a second (a lazy group
// takes about two steps a character: one match may still scan some 2 MB).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/MyPCRE.h"
#include "download/Dialect.h"

inline constexpr std::uint32_t kPatternMatchLimit = 10'000'000;
inline constexpr std::uint32_t kPatternDepthLimit = 100'000;
inline constexpr std::uint64_t kPatternStepLimit = 5'000'000;

// Compiles with the limits set. A pattern that does not compile throws
// std::runtime_error("regex: <reason>") when the dialect says so; otherwise the object
// is left without a pattern and never matches.
void CompilePattern(CMyPCRE& re, std::string_view pattern, bool caseless, const Dialect& dialect);

// True when the pattern matches the subject from byte `offset` (captures in `re`);
// false for no match and for an object without a pattern. Throws std::runtime_error
// ("regex: match limit" and the like) for any other outcome.
bool MatchPattern(CMyPCRE& re, std::string_view subject, std::size_t offset = 0);

// Where a search loop continues after a match that ended at `end`: there, or, when the
// match was empty, one code point further (past the end of the subject when none).
std::size_t NextSearchOffset(std::string_view subject, std::size_t start, std::size_t end);
