/*
 * Compiles and runs patterns under fixed limits and turns the matcher's return codes into true,
 * false or an exception. MatchPattern starts on a subject and MatchNextPattern goes on in the one
 * the object already holds; both judge the code through Matched.
 */
#include "download/Patterns.h"

#include <string>

void SetPatternLimits(CMyPCRE& re) {
  re.SetLimits(kPatternMatchLimit, kPatternDepthLimit, kPatternBaseSteps, {kPatternTimeBase, kPatternTimePerMiB});
}

void CompilePattern(CMyPCRE& re, std::string_view pattern, bool caseless, const Dialect& dialect) {
  SetPatternLimits(re);
  re.Compile(pattern, caseless ? CMyPCRE::kCaseless : 0);
  // Where the dialect does not throw, the object is left without a pattern and both match
  // functions answer false.
  if (!re.HasPattern() && dialect.badPatternThrows)
    throw std::runtime_error("Error in regular expression \"" + std::string(pattern) + "\": " + re.compileError());
}

std::string PatternStoppedText(const CMyPCRE& re, int rc, std::size_t length) {
  const std::string text = " a text of " + std::to_string(length) + " bytes";
  // The time and step tests must precede the plain kMatchLimit text, since all three share that
  // code.
  if (rc == CMyPCRE::kMatchLimit && re.timeSpent()) {
    // Rounds to the nearest tenth: 1260 ms gives 13, printed as 1.3 s.
    const auto tenths = (std::chrono::duration_cast<std::chrono::milliseconds>(re.timeTaken()).count() + 50) / 100;
    return "pattern stopped after " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s on" + text;
  }
  if (rc == CMyPCRE::kMatchLimit && re.stepBudgetSpent())
    return "pattern stopped after " + std::to_string(re.steps()) + " steps on" + text;
  if (rc == CMyPCRE::kMatchLimit) return "pattern stopped after the most backtracking allowed at one place of" + text;
  if (rc == CMyPCRE::kDepthLimit) return "pattern stopped: nested too deep at one place of" + text;
  return {};
}

namespace {

bool Matched(const CMyPCRE& re, int rc, std::size_t length) {
  if (rc > 0) return true;
  if (rc == CMyPCRE::kNoMatch) return false;
  if (std::string stopped = PatternStoppedText(re, rc, length); !stopped.empty()) throw PatternStopped(stopped);
  // 0 too many groups, others internal.
  throw std::runtime_error("regex: match error " + std::to_string(rc));
}

}  // namespace

bool MatchPattern(CMyPCRE& re, std::string_view subject, std::size_t offset) {
  if (!re.HasPattern() || offset > subject.size()) return false;
  return Matched(re, re.Match(subject, offset), subject.size());
}

bool MatchNextPattern(CMyPCRE& re, std::size_t offset) {
  if (!re.HasPattern()) return false;
  return Matched(re, re.MatchNext(offset), re.subject().size());
}

// After an empty match at the subject's end this returns size + 1, which MatchPattern answers with
// false, so a search loop ends.
std::size_t NextSearchOffset(std::string_view subject, std::size_t start, std::size_t end) {
  if (end > start) return end;
  // Empty (or, with \K, reversed) match: step past its start.
  std::size_t next = start + 1;
  while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
  return next;
}
