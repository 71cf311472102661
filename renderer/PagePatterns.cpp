#include "renderer/PagePatterns.h"

#include "db/TextUtil.h"

#include <stdexcept>

namespace renderer {

namespace {

constexpr const char* kRegexError = "Error in regular expression";

// The wrapper always compiles multi-line and dot-all: a strict pattern turns both off
// for the whole pattern, after any leading "(*VERB)" items (which must come first).
std::string StrictForm(std::string_view pattern) {
  std::size_t at = 0;
  while (pattern.compare(at, 2, "(*") == 0) {
    const std::size_t close = pattern.find(')', at);
    if (close == std::string_view::npos) break;
    at = close + 1;
  }
  std::string out(pattern.substr(0, at));
  out += "(?-ms)";
  out += pattern.substr(at);
  return out;
}

void ReplaceAll(std::string& text, const std::string& needle, const std::string& with) {
  for (std::size_t pos = text.find(needle); pos != std::string::npos;
       pos = text.find(needle, pos + with.size())) {
    text.replace(pos, needle.size(), with);
  }
}

}  // namespace

const std::vector<std::string>& PatternMatch::Entries() const {
  if (static_cast<int>(captured.size()) != count) throw std::out_of_range("invalid string position");
  return captured;
}

PagePattern::PagePattern(std::string_view pattern, PatternKind kind) {
  SetPatternLimits(re_);
  if (kind == PatternKind::Strict) {
    re_.Compile(StrictForm(pattern));
  } else {
    re_.Compile(pattern, kind == PatternKind::Loose ? CMyPCRE::kCaseless : 0);
  }
  if (!re_.HasPattern()) {
    // PCRE2's words, with the offset in the pattern as the program writes it.
    if (kind == PatternKind::Strict) re_.Compile(pattern);
    throw std::runtime_error(std::string(kRegexError) + " \"" + std::string(pattern) + "\": " + re_.compileError());
  }
}

std::optional<PatternMatch> PagePattern::Result(int rc) {
  if (rc == CMyPCRE::kNoMatch) return std::nullopt;
  if (std::string stopped = PatternStoppedText(re_, rc, re_.subject().size()); !stopped.empty())
    throw PatternStopped(stopped);
  // Any other failure, and a match with more groups than the wrapper reports.
  if (rc <= 0) throw std::runtime_error(kRegexError);
  PatternMatch m;
  m.start = re_.start();
  m.end = re_.end();
  m.count = rc;
  m.captured = re_.captures();
  return m;
}

std::string ExpandCaptures(std::string text, const PatternMatch& match, char32_t base) {
  const auto& entries = match.Entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string needle = "\\";
    AppendUtf8(needle, base + static_cast<char32_t>(i));
    ReplaceAll(text, needle, entries[i]);
  }
  return text;
}

std::string ExpandDecimal(std::string text, const PatternMatch& match) {
  const auto& entries = match.Entries();
  for (std::size_t i = 0; i < entries.size(); ++i) ReplaceAll(text, "\\" + std::to_string(i), entries[i]);
  return text;
}

}  // namespace renderer
