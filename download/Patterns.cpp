#include "download/Patterns.h"

#include <stdexcept>
#include <string>

void CompilePattern(CMyPCRE& re, std::string_view pattern, bool caseless, const Dialect& dialect) {
  re.SetLimits(kPatternMatchLimit, kPatternDepthLimit, kPatternStepLimit);
  re.Compile(pattern, caseless ? CMyPCRE::kCaseless : 0);
  if (!re.HasPattern() && dialect.badPatternThrows)
    throw std::runtime_error("regex: " + re.compileError());
}

bool MatchPattern(CMyPCRE& re, std::string_view subject, std::size_t offset) {
  if (!re.HasPattern() || offset > subject.size()) return false;
  const int rc = re.Match(subject, offset);
  if (rc > 0) return true;
  if (rc == CMyPCRE::kNoMatch) return false;
  // -47 match limit, -53 depth limit, 0 too many groups, others internal.
  throw std::runtime_error(rc == -47   ? "regex: match limit"
                           : rc == -53 ? "regex: depth limit"
                                       : "regex: match error " + std::to_string(rc));
}

std::size_t NextSearchOffset(std::string_view subject, std::size_t start, std::size_t end) {
  if (end > start) return end;
  // Empty (or, with \K, reversed) match: step past its start.
  std::size_t next = start + 1;
  while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
  return next;
}
