#define PCRE2_CODE_UNIT_WIDTH 8
#include "db/MyPCRE.h"

#include <pcre2.h>

static_assert(CMyPCRE::kNoMatch == PCRE2_ERROR_NOMATCH);
static_assert(CMyPCRE::kMatchLimit == PCRE2_ERROR_MATCHLIMIT);
static_assert(CMyPCRE::kDepthLimit == PCRE2_ERROR_DEPTHLIMIT);

#include <time.h>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <new>
#include <string>
#include <utility>

namespace {

// Room for 100 groups, as many as a match reports.
constexpr uint32_t kMaxPairs = 100;

// The reference number after a backslash at text[pos] (pos is the backslash), and the
// reference's length in bytes; -1 when none.
using ReferenceReader = int (*)(const std::string& text, std::size_t pos, std::size_t* len);

int DigitReference(const std::string& text, std::size_t pos, std::size_t* len) {
  if (pos + 1 >= text.size()) return -1;
  const char c = text[pos + 1];
  if (c < '0' || c > '9') return -1;
  *len = 2;
  return c - '0';
}

// Code point 96 + d: one byte up to 127, two bytes (C2 80 to C3 83) for 128 to 195.
int AlphaReference(const std::string& text, std::size_t pos, std::size_t* len) {
  if (pos + 1 >= text.size()) return -1;
  const auto b = static_cast<unsigned char>(text[pos + 1]);
  if (b >= 0x60 && b <= 0x7F) {
    *len = 2;
    return b - 0x60;
  }
  if ((b == 0xC2 || b == 0xC3) && pos + 2 < text.size()) {
    const auto b2 = static_cast<unsigned char>(text[pos + 2]);
    if ((b2 & 0xC0) != 0x80) return -1;
    *len = 3;
    return static_cast<int>((((b & 0x1Fu) << 6) | (b2 & 0x3Fu)) - 0x60);
  }
  return -1;
}

void Substitute(std::string& text, const std::vector<std::string>& captures,
                ReferenceReader read) {
  if (captures.empty() || text.find('\\') == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t len = 0;
    const int d = text[pos] == '\\' ? read(text, pos, &len) : -1;
    if (d >= 0 && static_cast<std::size_t>(d) < captures.size()) {
      out += captures[static_cast<std::size_t>(d)];
      pos += len;
    } else {
      out += text[pos++];
    }
  }
  text = std::move(out);
}

// A pattern with a callout where each match is tried: the callout comes after the
// leading "(*NAME)" and "(*NAME=digits)" settings, which must stay first. Being part of
// the first alternative, it is taken at every place where a match is tried.
std::string StartCalloutForm(std::string_view pattern) {
  std::size_t at = 0;
  while (pattern.compare(at, 2, "(*") == 0) {
    std::size_t end = at + 2;
    while (end < pattern.size() && ((pattern[end] >= 'A' && pattern[end] <= 'Z') || pattern[end] == '_' ||
                                    pattern[end] == '=' || (pattern[end] >= '0' && pattern[end] <= '9')))
      ++end;
    if (end == at + 2 || end >= pattern.size() || pattern[end] != ')') break;
    at = end + 1;
  }
  return std::string(pattern.substr(0, at)) + "(?C)" + std::string(pattern.substr(at));
}

std::int64_t CoarseClock() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::chrono::nanoseconds ThreadCpuTime() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Callouts at every item come every few nanoseconds: how far the search got and the
// clock are looked at on every 64th of them. A callout where a match is tried may stand
// for much work: every one.
constexpr std::uint64_t kClockEvery = 64;

}  // namespace

// Every callout counts a step; every 64th (each one of a pattern with a callout where a
// match is tried), and the one past the budget, looks further.
int CMyPCRE::CountStep(pcre2_callout_block_8* block, void* self) {
  CMyPCRE& re = *static_cast<CMyPCRE*>(self);
  if (++re.steps_ < re.nextLook_) return 0;
  if (re.stepBudget_ > 0 && re.steps_ > re.stepBudget_) return PCRE2_ERROR_MATCHLIMIT;
  re.reached_ = std::max<std::size_t>(re.reached_, block->current_position);
  const bool everyStart = re.callouts_ == Callouts::kEveryStart;
  re.nextLook_ = re.steps_ + (everyStart ? 1 : kClockEvery);
  if (re.stepBudget_ > 0) re.nextLook_ = std::min(re.nextLook_, re.stepBudget_ + 1);
  // With a callout at every item, the base steps are what a short text may take: the
  // clock counts after them.
  if (re.timed_ && (everyStart || re.steps_ > re.baseSteps_) && re.TimeUp()) return PCRE2_ERROR_MATCHLIMIT;
  return 0;
}

// The thread's CPU clock costs a system call (about a microsecond in a virtual machine):
// it is read once for each tick of the coarse clock (a few milliseconds) that the search
// sees, from the first such tick on.
bool CMyPCRE::TimeUp() {
  const std::int64_t tick = CoarseClock();
  if (tick == coarseTick_) return false;
  coarseTick_ = tick;
  const std::chrono::nanoseconds now = ThreadCpuTime();
  if (cpuFrom_.count() < 0) {
    cpuFrom_ = now;
    return false;
  }
  cpuTaken_ = now - cpuFrom_;
  const auto reached = static_cast<std::int64_t>(reached_ > reachedFrom_ ? reached_ - reachedFrom_ : 0);
  const std::chrono::nanoseconds bound = time_.base + std::chrono::nanoseconds(time_.perMiB) * reached / (1 << 20);
  timeSpent_ = cpuTaken_ > bound;
  return timeSpent_;
}

CMyPCRE::CMyPCRE() : matchData_(pcre2_match_data_create(kMaxPairs, nullptr)) {
  if (!matchData_) throw std::bad_alloc();
}

CMyPCRE::~CMyPCRE() {
  pcre2_code_free(code_);
  pcre2_code_free(invalidCode_);
  pcre2_match_data_free(matchData_);
  pcre2_match_context_free(matchContext_);
}

void CMyPCRE::SetLimits(std::uint32_t matchLimit, std::uint32_t depthLimit, std::uint64_t baseSteps, RegexTimeBound time) {
  if (!matchContext_) {
    matchContext_ = pcre2_match_context_create(nullptr);
    if (!matchContext_) throw std::bad_alloc();
  }
  baseSteps_ = baseSteps;
  time_ = time;
  // 0 restores the library's configured default.
  if (matchLimit == 0) pcre2_config(PCRE2_CONFIG_MATCHLIMIT, &matchLimit);
  if (depthLimit == 0) pcre2_config(PCRE2_CONFIG_DEPTHLIMIT, &depthLimit);
  matchLimit_ = matchLimit;
  pcre2_set_match_limit(matchContext_, matchLimit);
  pcre2_set_depth_limit(matchContext_, depthLimit);
}

// The pattern compiled for subjects of valid UTF-8 (checked once per search), or with
// PCRE2_MATCH_INVALID_UTF for the others (PCRE2 then checks at every call). While a step
// budget or a time bound is set, the first compiles with a callout at every item, or,
// when that makes it too large, with one where each match is tried; the second as the
// first did.
pcre2_code* CMyPCRE::Compiled(bool invalidUtf, unsigned options) {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (!context) throw std::bad_alloc();
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  uint32_t flags = PCRE2_UTF | PCRE2_MULTILINE | PCRE2_DOTALL;
  if (invalidUtf) flags |= PCRE2_MATCH_INVALID_UTF;
  if (options & kCaseless) flags |= PCRE2_CASELESS;
  const auto compile = [&](const std::string& pattern, uint32_t extra) {
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags | extra, &error,
                         &errorOffset, context);
  };
  pcre2_code* code = nullptr;
  if (invalidUtf) {
    if (callouts_ == Callouts::kEveryItem) code = compile(pattern_, PCRE2_AUTO_CALLOUT);
    if (callouts_ == Callouts::kEveryStart) code = compile(StartCalloutForm(pattern_), 0);
  } else if (baseSteps_ > 0 || time_.base.count() > 0) {
    code = compile(pattern_, PCRE2_AUTO_CALLOUT);
    if (code) {
      callouts_ = Callouts::kEveryItem;
      pcre2_callout_enumerate(
          code, [](pcre2_callout_enumerate_block*, void* count) { return ++*static_cast<std::uint64_t*>(count), 0; },
          &items_);
    } else if (error == PCRE2_ERROR_PATTERN_TOO_LARGE || error == PCRE2_ERROR_PATTERN_TOO_COMPLICATED) {
      code = compile(StartCalloutForm(pattern_), 0);
      if (code) callouts_ = Callouts::kEveryStart;
    }
  }
  if (!code && callouts_ == Callouts::kNone) code = compile(pattern_, 0);
  pcre2_compile_context_free(context);
  if (!code && !invalidUtf) {
    PCRE2_UCHAR message[256];
    if (pcre2_get_error_message(error, message, sizeof message) < 0) message[0] = 0;
    compileError_ = reinterpret_cast<const char*>(message);
    compileError_ += " at offset " + std::to_string(errorOffset);
  }
  return code;
}

void CMyPCRE::Compile(std::string_view pattern, unsigned options) {
  pcre2_code_free(code_);
  pcre2_code_free(invalidCode_);
  code_ = invalidCode_ = nullptr;
  compileError_.clear();
  pattern_ = pattern;
  options_ = options;
  items_ = 0;
  callouts_ = Callouts::kNone;
  code_ = Compiled(false, options);
}

int CMyPCRE::Match(std::string_view subject, std::size_t startOffset) {
  subject_ = subject;
  checkedFrom_ = subject.size() + 1;
  subjectValid_ = true;
  steps_ = 0;
  const bool everyItem = callouts_ == Callouts::kEveryItem;
  stepBudget_ = everyItem && baseSteps_ > 0 ? baseSteps_ + items_ * subject.size() : 0;
  timed_ = callouts_ != Callouts::kNone && time_.base.count() > 0;
  nextLook_ = callouts_ == Callouts::kEveryStart ? 1 : timed_ ? kClockEvery : stepBudget_ + 1;
  if (stepBudget_ > 0) nextLook_ = std::min(nextLook_, stepBudget_ + 1);
  reachedFrom_ = reached_ = startOffset;
  coarseTick_ = timed_ ? CoarseClock() : 0;
  cpuFrom_ = std::chrono::nanoseconds(-1);
  cpuTaken_ = std::chrono::nanoseconds(0);
  timeSpent_ = false;
  // The match limit at one place grows with the subject while callouts bound the search
  // as a whole.
  if (matchContext_) {
    std::uint64_t limit = matchLimit_;
    if (baseSteps_ > 0 && callouts_ != Callouts::kNone) limit += (everyItem ? items_ : 1) * subject.size();
    pcre2_set_match_limit(matchContext_, static_cast<std::uint32_t>(
                                             std::min<std::uint64_t>(limit, std::numeric_limits<std::uint32_t>::max())));
  }
  return Run(startOffset, true);
}

int CMyPCRE::MatchNext(std::size_t startOffset) {
  if (startOffset > subject_.size()) {
    groups_.clear();
    captures_.clear();
    captureGroups_.clear();
    captureEnds_.clear();
    return kNoMatch;
  }
  // PCRE2 checked the subject from where the search began; a start before that, or
  // inside a character, is checked again.
  const bool inside = startOffset < subject_.size() && (static_cast<unsigned char>(subject_[startOffset]) & 0xC0) == 0x80;
  return Run(startOffset, inside || startOffset < checkedFrom_);
}

int CMyPCRE::Run(std::size_t startOffset, bool checked) {
  groups_.clear();
  captures_.clear();
  captureGroups_.clear();
  captureEnds_.clear();
  if (!code_) return PCRE2_ERROR_NULL;
  if (matchContext_)
    pcre2_set_callout(matchContext_, stepBudget_ > 0 || timed_ ? CountStep : nullptr, this);
  const auto match = [&](pcre2_code* code, uint32_t options) {
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject_.data()), subject_.size(), startOffset, options,
                       matchData_, matchContext_);
  };
  int rc = 0;
  if (subjectValid_) {
    rc = match(code_, checked ? 0 : PCRE2_NO_UTF_CHECK);
    // A subject that is not UTF-8 (PCRE2's UTF-8 errors), or a start inside a character:
    // the search goes on with the pattern compiled for such subjects.
    const bool refused = rc == PCRE2_ERROR_BADUTFOFFSET || (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21);
    subjectValid_ = !(checked && refused);
    if (subjectValid_ && checked) checkedFrom_ = std::min(checkedFrom_, startOffset);
  }
  if (!subjectValid_) {
    if (!invalidCode_) invalidCode_ = Compiled(true, options_);
    rc = invalidCode_ ? match(invalidCode_, 0) : PCRE2_ERROR_NULL;
  }
  if (rc <= 0) return rc;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(matchData_);
  start_ = ov[0];
  end_ = ov[1];
  uint32_t groupCount = 0;
  pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &groupCount);
  groups_.resize(std::min<std::size_t>(groupCount + 1, kMaxPairs));
  for (int i = 0; i < rc; ++i) {
    const PCRE2_SIZE s = ov[2 * i];
    const PCRE2_SIZE e = ov[2 * i + 1];
    if (s == PCRE2_UNSET) continue;
    // \K can put a match's end before its start; such a group is empty.
    groups_[static_cast<std::size_t>(i)] = e > s ? subject_.substr(s, e - s) : std::string_view();
    captures_.push_back(groups_[static_cast<std::size_t>(i)]);
    captureGroups_.push_back(i);
    captureEnds_.push_back(e > s ? e : s);
  }
  return rc;
}

int CMyPCRE::groupCount() const {
  std::uint32_t count = 0;
  if (code_) pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &count);
  return static_cast<int>(count);
}

int CMyPCRE::SubstituteCaptures(std::string& text) const {
  Substitute(text, groups_, DigitReference);
  return static_cast<int>(groups_.size());
}

int CMyPCRE::SubstituteCaptures3(std::string& text1, std::string& text2,
                                 std::string& text3) const {
  for (std::string* text : {&text1, &text2, &text3}) Substitute(*text, groups_, DigitReference);
  return static_cast<int>(groups_.size());
}

int CMyPCRE::SubstituteCapturesAlpha3(std::string& text1, std::string& text2,
                                      std::string& text3) const {
  for (std::string* text : {&text1, &text2, &text3}) Substitute(*text, groups_, AlphaReference);
  return static_cast<int>(groups_.size());
}
