#include "download/Values.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/TextUtil.h"
#include "download/Patterns.h"
#include "download/TextFields.h"

namespace {

constexpr std::string_view kStatFieldNames[kStatCounterCount] = {
    "rawHits",  "unHits",      "salesNum", "rebillNum", "refundNum", "cbackNum", "points",
    "totalAmt", "impressions", "regNum",   "turnover",  "salesAmt",  "rebillAmt"};

constexpr std::string_view kMonthNames[] = {"january", "february", "march",     "april",
                                            "may",     "june",     "july",      "august",
                                            "september", "october", "november", "december"};

// 2^63: amounts whose magnitude reaches it do not fit.
constexpr double kAmountLimit = 9223372036854775808.0;

BrowserResult Fail(std::string text = {}) { return {-1, std::move(text)}; }

// The failure of an m/M reader: "m-k" with -1, or -k by the dialect.
BrowserResult MarkerFail(int k, const Dialect& dialect) {
  if (dialect.failReport == FailReport::GroupIndex) return {-k, {}};
  return {-1, "m-" + std::to_string(k)};
}

std::int64_t WrapAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// The code points of a text, each as its own string.
std::vector<std::string> CodePoints(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    out.emplace_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// Replaces every occurrence of `what`, left to right, in one pass.
void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  std::size_t pos = text.find(what);
  if (pos == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (; pos != std::string::npos; pos = text.find(what, copied)) {
    out.append(text, copied, pos - copied);
    out += with;
    copied = pos + what.size();
  }
  out.append(text, copied);
  text = std::move(out);
}

struct Spec {
  std::string name;
  std::string type;
  std::string format;
};

// "{{!NAME:TYPE[:FORMAT]}}" -> parts; false when there is no ':' after "{{!".
bool SplitMarker(std::string_view marker, Spec& spec) {
  std::string_view body = marker;
  if (body.starts_with("{{!")) body.remove_prefix(3);
  if (body.ends_with("}}")) body.remove_suffix(2);
  const std::size_t colon = body.find(':');
  if (colon == std::string_view::npos) return false;
  spec.name = body.substr(0, colon);
  const std::string_view rest = body.substr(colon + 1);
  const std::size_t next = rest.size() > 1 ? rest.find(':', 1) : std::string_view::npos;
  spec.type = rest.substr(0, next);
  spec.format = next == std::string_view::npos ? std::string() : std::string(rest.substr(next + 1));
  return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The no-break space (U+00A0), the narrow no-break space (U+202F) and the thin space
// (U+2009), which sites write between groups of digits, as plain spaces: a number
// reads the same whichever of them its page uses.
std::string PlainSpaces(std::string_view text) {
  std::string out(text);
  for (std::string_view space : {"\xC2\xA0", "\xE2\x80\xAF", "\xE2\x80\x89"}) ReplaceAll(out, space, " ");
  return out;
}

// The number a cell shows, read from the start of its text: sign, whole digits and
// decimals. `groups` are the characters that may stand between groups of digits (one of
// them throughout a number): the first group has one to three digits, every later one
// three; with Indian grouping the last group has three and the ones before it two, the
// first one or two ("12,34,567"). A first group of 0 has no groups after it ("0,125" is
// no grouped number). `decimal` (or none) starts the decimals. The sign is a minus ("-",
// U+2212 or an en dash, as sites write it) or "+" before the digits, parentheses around
// the number, or a minus after it: joined to it ("12.50-", "1.249,20- EUR") or alone at
// the text's end ("12 -"); a dash between blanks before a text ("3 - Germany") is the
// text's. What follows must be nothing, white space and anything but another number, or
// a sign that no digit follows ("5%", "12 €"): a letter joined to the digits ("1e3",
// "0x10", "1.5k"), a separator that does not separate groups ("5.00" or "1.2.3" as an
// integer, "12,50" with "," as the group separator) or a second number ("1 234,50" where
// the space is no group separator, "12 - 3") writes a number another way, which does not
// read. False when it does not read.
struct CellNumber {
  bool negative = false;
  std::string whole;     // digits
  std::string fraction;  // digits after the decimal separator
};

std::size_t DigitRun(std::string_view text, std::size_t i, std::string& out) {
  const std::size_t from = i;
  while (i < text.size() && IsDigit(text[i])) out.push_back(text[i++]);
  return i - from;
}

bool DigitFollows(std::string_view text, std::size_t i) { return i < text.size() && IsDigit(text[i]); }

// The length of the minus sign at text[i]: "-", the minus sign U+2212 or the en dash
// U+2013; 0 when none stands there.
std::size_t MinusAt(std::string_view text, std::size_t i) {
  if (i < text.size() && text[i] == '-') return 1;
  for (std::string_view minus : {"\xE2\x88\x92", "\xE2\x80\x93"})
    if (text.compare(i, minus.size(), minus) == 0) return minus.size();
  return 0;
}

std::size_t SkipSpaces(std::string_view text, std::size_t i) {
  while (i < text.size() && IsSpace(text[i])) ++i;
  return i;
}

// Whether what follows a number leaves it standing alone (see CellNumber).
bool NumberStandsAlone(std::string_view rest) {
  if (rest.empty()) return true;
  if (IsSpace(rest[0])) {
    // No second number, signed or after a dash, follows the blanks.
    std::size_t k = SkipSpaces(rest, 0);
    for (std::size_t m; k < rest.size() && ((m = MinusAt(rest, k)) || rest[k] == '+');)
      k = SkipSpaces(rest, k + (m ? m : 1));
    return !DigitFollows(rest, k);
  }
  if (IsLetter(rest[0]) || IsDigit(rest[0])) return false;
  std::size_t next = 1;
  while (next < rest.size() && (static_cast<unsigned char>(rest[next]) & 0xC0) == 0x80) ++next;
  return !DigitFollows(rest, next);
}

// Whether the digit runs of a number (its groups) are grouped as `grouping` says.
bool GroupsFit(const std::vector<std::size_t>& runs, Grouping grouping, bool leadingZero) {
  if (runs.size() == 1) return true;
  if (leadingZero) return false;
  const bool indian = grouping == Grouping::Indian;
  if (runs.front() > (indian ? 2u : 3u)) return false;
  for (std::size_t k = 1; k < runs.size(); ++k)
    if (runs[k] != (indian && k + 1 < runs.size() ? 2u : 3u)) return false;
  return true;
}

bool ReadCellNumber(std::string_view textIn, std::string_view decimal, const std::vector<std::string>& groups,
                    Grouping grouping, CellNumber& n) {
  n = CellNumber();
  const std::string plain = PlainSpaces(textIn);
  std::string_view t = TrimBlanks(plain);
  const bool parens = !t.empty() && t.front() == '(';
  if (parens) t = TrimBlanks(t.substr(1));
  bool signed_ = false;
  if (const std::size_t minus = MinusAt(t, 0); minus || (!t.empty() && t[0] == '+')) {
    signed_ = true;
    n.negative = minus != 0;
    t.remove_prefix(minus ? minus : 1);
    t.remove_prefix(SkipSpaces(t, 0));
  }
  if (parens && n.negative) return false;  // "(-5)"
  n.negative = n.negative || parens;

  std::size_t i = DigitRun(t, 0, n.whole);
  std::vector<std::size_t> runs = {i};
  std::string_view used;  // the group separator of this number
  for (bool more = i > 0; more;) {
    more = false;
    for (const std::string& g : groups) {
      if (g.empty() || t.compare(i, g.size(), g) != 0 || !DigitFollows(t, i + g.size())) continue;
      if (!used.empty() && g != used) return false;
      used = g;
      i += g.size();
      runs.push_back(DigitRun(t, i, n.whole));
      i += runs.back();
      more = true;
      break;
    }
  }
  if (!GroupsFit(runs, grouping, !n.whole.empty() && n.whole[0] == '0')) return false;
  if (!decimal.empty() && t.compare(i, decimal.size(), decimal) == 0) {
    i += decimal.size();
    i += DigitRun(t, i, n.fraction);
  }
  if (n.whole.empty() && n.fraction.empty()) return false;

  std::string_view rest = t.substr(i);
  if (parens) {
    // "(12.50)", "(1.249,20) EUR": the closing parenthesis after the number.
    rest.remove_prefix(SkipSpaces(rest, 0));
    if (rest.empty() || rest[0] != ')') return false;
    rest.remove_prefix(1);
  }
  const std::size_t k = SkipSpaces(rest, 0);
  const std::size_t minus = MinusAt(rest, k);
  if (minus && !DigitFollows(rest, k + minus) && (k == 0 || SkipSpaces(rest, k + minus) == rest.size())) {
    if (signed_ || parens) return false;
    n.negative = true;
    rest.remove_prefix(k + minus);
  }
  return NumberStandsAlone(rest);
}

// A cell number as 1/10000 units, exact: four decimals kept, the fifth rounding half away
// from zero; false beyond the 64-bit range.
bool CellNumberAmount(const CellNumber& n, std::int64_t& amount) {
  unsigned __int128 units = 0;
  for (char c : n.whole) {
    units = units * 10 + static_cast<unsigned>(c - '0');
    if (units > (static_cast<unsigned __int128>(1) << 64)) return false;
  }
  units *= 10000;
  unsigned __int128 scale = 1000;
  for (std::size_t p = 0; p < n.fraction.size() && p < 5; ++p) {
    const unsigned digit = static_cast<unsigned>(n.fraction[p] - '0');
    if (p < 4) {
      units += scale * digit;
      scale /= 10;
    } else if (digit >= 5) {
      ++units;
    }
  }
  const unsigned __int128 limit =
      static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()) + (n.negative ? 1 : 0);
  if (units > limit) return false;
  amount = n.negative ? static_cast<std::int64_t>(-static_cast<__int128>(units)) : static_cast<std::int64_t>(units);
  return true;
}

// The group separators of an integer cell: ",", "." and the spaces.
const std::vector<std::string> kIntegerGroups = {",", ".", " "};
// Of an amount read without separators named: "," and the spaces, "." the decimals.
const std::vector<std::string> kAmountGroups = {",", " "};

// Multiplies an amount by a factor, truncated toward zero; false when the product does
// not fit in 64 bits (or the factor is not a number).
bool MultiplyAmount(std::int64_t& amount, double factor) {
  const double product = std::trunc(static_cast<double>(amount) * factor);
  if (!(std::fabs(product) < kAmountLimit)) return false;
  amount = static_cast<std::int64_t>(product);
  return true;
}

// Up to `max` digits at text[pos]; -1 when there is none.
int ReadDigits(std::string_view text, std::size_t& pos, int max) {
  int value = 0;
  int count = 0;
  while (pos < text.size() && count < max && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++count;
  }
  return count == 0 ? -1 : value;
}

// A currency by its code, else by its display name, compared without case; -2 for none.
int CurrencyIndexCaseless(std::string_view text) {
  const auto tables = GetCurrencyTables();
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
      if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
  };
  for (std::size_t i = 0; i < tables->currencies.size(); ++i)
    if (same(tables->currencies[i].code, text)) return static_cast<int>(i);
  for (std::size_t i = 0; i < tables->currencies.size(); ++i)
    if (same(tables->currencies[i].displayName, text)) return static_cast<int>(i);
  return -2;
}

// The currency type y: the code (or name) of a currency table entry by the dialect.
int LookUpCurrencyCode(std::string_view text, const Dialect& dialect) {
  if (dialect.currencyLookup == CurrencyLookup::ExactCode) {
    const auto tables = GetCurrencyTables();
    for (std::size_t i = 0; i < tables->currencies.size(); ++i)
      if (tables->currencies[i].code == text) return static_cast<int>(i);
    return -2;
  }
  return CurrencyIndexCaseless(TrimBlanks(text));
}

// The currency of an m/M group: exactly (code, then name), or without case by the dialect.
int MoneyCurrency(std::string_view text, const Dialect& dialect) {
  return dialect.currencyLookup == CurrencyLookup::ExactCode ? CurrencyIndexByText(text)
                                                              : CurrencyIndexCaseless(text);
}

// The pattern of an m/M format and its separator options after it, by the dialect's colon.
std::string_view MoneyPattern(std::string_view format, const Dialect& dialect, std::string_view& options) {
  const std::size_t colon = dialect.moneyPatternToFirstColon ? format.find(':') : format.rfind(':');
  options = colon == std::string_view::npos ? std::string_view() : format.substr(colon + 1);
  return format.substr(0, colon);
}

// The five parts of an s/S format (VALUE-RE, KEY-RE, NAME, SUBVAL, SUBNAME; the last three
// "\\0" when empty); false for a format without them.
bool SubAccountParts(std::string_view format, std::string (&parts)[5]) {
  if (format.size() < 2 || format.find("\\:", 1) == std::string_view::npos) return false;
  std::string rest(format);
  for (int i = 0; i < 4; ++i) parts[i] = CutTokenStr(rest, "\\:");
  parts[4] = rest;
  for (int i = 2; i < 5; ++i)
    if (parts[i].empty()) parts[i] = "\\0";
  return true;
}

// The m/M reader: the converted sum of every (currency, amount) match of REGEX.
BrowserResult ReadCurrencyAmounts(StepData& step, const CStatRow& row, std::string_view text,
                                  std::string_view type, std::string_view format,
                                  const Dialect& dialect, std::int64_t& sum) {
  std::string_view options;
  const std::string_view regex = MoneyPattern(format, dialect, options);
  if (!step.current) return Fail();
  const int programCurrency = step.current->currency;

  CMyPCRE re;
  CompilePattern(re, regex, false);
  sum = 0;
  bool matched = false;
  std::size_t offset = 0;
  for (bool found = MatchPattern(re, text); found;) {
    matched = true;
    const auto& groups = re.captures();
    if (groups.size() != 3) return MarkerFail(2, dialect);
    int currency = MoneyCurrency(groups[1], dialect);
    std::string_view amountText = groups[2];
    if (currency == -2) {
      currency = MoneyCurrency(groups[2], dialect);
      amountText = groups[1];
    }
    if (currency == -2) return MarkerFail(7, dialect);
    AmountFormat separators;
    if (!ReadAmountFormat(options, separators)) return MarkerFail(3, dialect);
    std::int64_t amount = 0;
    if (!ParseNumberText(separators, amountText, type, amount)) return MarkerFail(4, dialect);
    if (currency != programCurrency) {
      const auto tables = GetCurrencyTables();
      const int count = static_cast<int>(tables->currencies.size());
      if (row.sDate == 0) {
        const bool allowed =
            dialect.conversionGate == ConversionGate::CurrencyAndMain
                ? AreCurrenciesLinked(currency, programCurrency)
                : currency >= 0 && programCurrency >= 0 && currency < count && programCurrency < count;
        if (!allowed) return MarkerFail(5, dialect);
      }
      const std::optional<double> factor = UsableExchangeFactor(currency, programCurrency, row.sDate);
      if (!factor) return MarkerFail(5, dialect);
      if (!MultiplyAmount(amount, *factor)) return MarkerFail(4, dialect);
    }
    if (__builtin_add_overflow(sum, amount, &sum)) return MarkerFail(4, dialect);
    // The next search starts after the last group; an empty step moves one code point.
    std::size_t next = re.captureEnd(groups.size() - 1);
    if (next <= offset) next = NextSearchOffset(text, offset, offset);
    offset = next;
    found = MatchNextPattern(re, offset);
  }
  if (!matched && !text.empty()) return MarkerFail(6, dialect);
  return {};
}

// Single pass over a template: "\d" (digit i) and "\x" (letter 'a' + i) stand for group
// i; inserted texts are not scanned again.
std::string FillGroups(std::string_view tmpl, const std::vector<std::string>& groups, bool escape) {
  std::string out;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '\\' && i + 1 < tmpl.size()) {
      const char c = tmpl[i + 1];
      std::size_t g = groups.size();
      bool decode = false;
      if (c >= '0' && c <= '9') g = static_cast<std::size_t>(c - '0');
      if (c >= 'a' && c <= 'z') {
        g = static_cast<std::size_t>(c - 'a');
        decode = true;
      }
      if (g < groups.size()) {
        std::string value = decode ? DecodeHtmlEntities(groups[g]) : groups[g];
        out += escape ? EscapeRegexText(value) : value;
        ++i;
        continue;
      }
    }
    out.push_back(tmpl[i]);
  }
  return out;
}

}  // namespace

// ---- field names ----

int StatFieldOffset(std::string_view name) {
  for (int i = 0; i < kStatCounterCount; ++i)
    if (kStatFieldNames[i] == name) return i;
  return -1;
}

bool IsUnstoredStatField(std::string_view name) { return name == "memberNum" || name == "depAmt"; }

bool AddToStatField(CStatRow& row, std::string_view name, std::int64_t value) {
  const int offset = StatFieldOffset(name);
  if (offset >= 0) {
    row.Counter(offset) = WrapAdd(row.Counter(offset), value);
    return true;
  }
  return IsUnstoredStatField(name);
}

bool AddToPayoutAmount(CPayoutItem& row, std::string_view name, std::int64_t value) {
  if (name == "pAmount") row.pamount = WrapAdd(row.pamount, value);
  else if (name == "pFee") row.pfee = WrapAdd(row.pfee, value);
  else return false;
  return true;
}

std::int64_t* PayoutDateField(CPayoutItem& row, std::string_view name) {
  if (name == "pDate") return &row.pdate;
  if (name == "pStart") return &row.pstart;
  if (name == "pEnd") return &row.pend;
  return nullptr;
}

namespace {

// A number read for a name that is no statistics field: added to the payout's amount
// field, or by the dialect to one of its dates.
bool AddNumberToPayout(CPayoutItem& payout, std::string_view name, std::int64_t value, const Dialect& dialect) {
  if (AddToPayoutAmount(payout, name, value)) return true;
  std::int64_t* date = dialect.numbersReachPayoutDates ? PayoutDateField(payout, name) : nullptr;
  if (!date) return false;
  *date = WrapAdd(*date, value);
  return true;
}

}  // namespace

// ---- patterns ----

std::string BuildCaptureRegex(std::string& pattern) {
  std::string expression;
  std::string markers;
  std::size_t c = 0;
  for (;;) {
    const std::size_t open = pattern.find("{{!", c);
    if (open == std::string::npos) {
      expression.append(pattern, c);
      markers.append(pattern, c);
      pattern = std::move(markers);
      return expression;
    }
    expression.append(pattern, c, open - c);
    markers.append(pattern, c, open - c);
    const std::size_t h = pattern.find("}}", open);
    if (h == std::string::npos) return "ERR#PTR2";
    if (open + 3 < pattern.size() && pattern[open + 3] == '!') {
      const std::size_t t = pattern.find("!!", open + 4);
      if (t == std::string::npos || t > h) return "ERR#PTR1";
      expression.append(pattern, open + 4, t - (open + 4));
      markers += "{{!";
      markers.append(pattern, t + 2, h + 2 - (t + 2));
    } else {
      expression += "(.+?)";
      markers.append(pattern, open, h + 2 - open);
    }
    c = h + 2;
  }
}

std::size_t FindNextCaptureMarker(std::string_view markers, std::size_t& pos) {
  const std::size_t open = markers.find("{{!", pos);
  if (open == std::string_view::npos) return 0;
  const std::size_t close = markers.find("}}", open + 3);
  if (close == std::string_view::npos) return 0;
  pos = open;
  return close + 2 - open;
}

std::optional<std::string> DateMarkerFormat(std::string_view pattern) {
  std::string markers(pattern);
  BuildCaptureRegex(markers);
  std::size_t pos = 0;
  while (const std::size_t length = FindNextCaptureMarker(markers, pos)) {
    Spec spec;
    if (SplitMarker(std::string_view(markers).substr(pos, length), spec) && !spec.type.empty() &&
        (spec.type[0] == 'd' || spec.type[0] == 'D' || spec.type[0] == 'Y'))
      return spec.format;
    pos += length;
  }
  return std::nullopt;
}

std::vector<std::string> MarkerPatterns(std::string_view marker, const Dialect& dialect) {
  Spec spec;
  if (!SplitMarker(marker, spec) || spec.type.empty()) return {};
  if (spec.type[0] == 'm' || spec.type[0] == 'M') {
    std::string_view options;
    return {std::string(MoneyPattern(spec.format, dialect, options))};
  }
  std::string parts[5];
  if ((spec.type[0] != 's' && spec.type[0] != 'S') || !SubAccountParts(spec.format, parts)) return {};
  CMyPCRE value;
  value.Compile(parts[0]);
  if (!value.HasPattern()) return {parts[0]};
  // The groups as the run fills them in: group 0 and every group of VALUE-RE.
  const std::vector<std::string> groups(static_cast<std::size_t>(value.groupCount()) + 1, "x");
  return {parts[0], FillGroups(parts[1], groups, true)};
}

BrowserResult AssignCaptures(StepData& step, CStatRow& row, CPayoutItem& payout,
                             std::string_view markers, const CMyPCRE& re, const Dialect& dialect,
                             int& failedGroup) {
  const auto& groups = re.captures();
  std::size_t pos = 0;
  for (std::size_t g = 1; g < groups.size(); ++g) {
    const std::size_t length = FindNextCaptureMarker(markers, pos);
    const std::string_view marker = length ? markers.substr(pos, length) : std::string_view();
    BrowserResult r = AssignScrapedValue(step, row, payout, marker, groups[g], dialect);
    if (r.code != 0) {
      failedGroup = re.captureGroup(g);
      return r;
    }
    pos += length;
  }
  return {};
}

CellValuePattern::CellValuePattern(std::string_view pattern, const Dialect& dialect)
    : dialect_(dialect), markers_(pattern) {
  markers_ += '$';
  const std::string expression = BuildCaptureRegex(markers_);
  CompilePattern(re_, expression, false);
}

BrowserResult CellValuePattern::Assign(StepData& step, CStatRow& row, CPayoutItem& payout,
                                       std::string_view text) {
  if (!MatchPattern(re_, text)) return Fail();
  int failedGroup = 0;
  return AssignCaptures(step, row, payout, markers_, re_, dialect_, failedGroup);
}

BrowserResult AssignCellValues(StepData& step, CStatRow& row, CPayoutItem& payout,
                               std::string_view pattern, std::string_view text,
                               const Dialect& dialect) {
  return CellValuePattern(pattern, dialect).Assign(step, row, payout, text);
}

BrowserResult AssignScrapedValue(StepData& step, CStatRow& row, CPayoutItem& payout,
                                 std::string_view marker, std::string_view text,
                                 const Dialect& dialect) {
  Spec spec;
  if (!SplitMarker(marker, spec) || spec.type.empty()) return Fail();
  const std::string& name = spec.name;
  const std::string& format = spec.format;
  try {
    switch (spec.type[0]) {
      case 'A': {
        // US currency text: one "$" may stand before or after the sign.
        std::string plain(text);
        if (const std::size_t dollar = plain.find('$'); dollar != std::string::npos) plain.erase(dollar, 1);
        std::int64_t amount = 0;
        if (!ParseAmount(plain, amount) || amount == 0 || !AddToStatField(row, name, amount)) return Fail();
        std::string counts = format;
        std::string countField = CutField(counts, ';');
        if (amount < 0) countField = CutField(counts, ';');
        if (!AddToStatField(row, countField, 1)) return Fail();
        return {};
      }
      case 'c':
      case 'C': {
        AmountFormat separators;
        if (!ReadAmountFormat(format, separators)) return Fail();
        std::int64_t value = 0;
        if (!ParseNumberText(separators, text, spec.type, value))
          return Fail(dialect.failReport == FailReport::CodeAndText ? "c-1" : "");
        if (spec.type[0] == 'C') return AddToStatField(row, name, value != 0 ? 1 : 0) ? BrowserResult{} : Fail();
        if (AddToStatField(row, name, value) || AddNumberToPayout(payout, name, value, dialect)) return {};
        return Fail();
      }
      case 'D':
      case 'Y': {
        if (format.empty()) return Fail();
        const DayNumber from(step.dfrom);
        int day = 0;
        if (!ParseDateText(format, text, 1, from.Month() - 1, from.Year(), day)) return Fail();
        if (day == 0 && dialect.impossibleDateFails) return Fail();
        if (spec.type[0] == 'Y' && day != 0 && day < step.dfrom) day = DayNumber(day).NextYear().value();
        row.sDate = day;
        return {};
      }
      case 'd': {
        if (format.empty()) return Fail();
        int day = 0;
        if (!ParseDateText(format, text, 0, 0, 0, day)) return Fail();
        if (day == 0 && dialect.impossibleDateFails) return Fail();
        if (name == "date") {
          row.sDate = day;
          return {};
        }
        std::int64_t* field = PayoutDateField(payout, name);
        if (!field) return Fail();
        *field = day;
        return {};
      }
      case 'i': {
        // The integer the cell shows, its groups of digits between ",", "." or spaces;
        // FORMAT "2" reads Indian grouping.
        CellNumber n;
        const Grouping grouping = format == "2" ? Grouping::Indian : Grouping::Thousands;
        if (!ReadCellNumber(text, {}, kIntegerGroups, grouping, n)) return Fail();
        std::int64_t value = 0;
        const std::string digits = (n.negative ? "-" : "") + n.whole;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || ptr != digits.data() + digits.size()) return Fail();
        if (spec.type.size() > 1 && spec.type[1] == '+' && value < 0) return Fail();
        if (spec.type.size() > 1 && spec.type[1] == '-') {
          if (value == std::numeric_limits<std::int64_t>::min()) return Fail();
          value = -value;
        }
        if (AddToStatField(row, name, value) || AddNumberToPayout(payout, name, value, dialect)) return {};
        return Fail();
      }
      case 'k': {
        const int value = ReadIntField(format, dialect.argumentInts);
        if (value == 0) return Fail();
        if (AddToStatField(row, name, value) || dialect.constantToUnknownFieldPasses) return {};
        return Fail();
      }
      case 'M':
      case 'm': {
        std::int64_t sum = 0;
        BrowserResult r = ReadCurrencyAmounts(step, row, text, spec.type, format, dialect, sum);
        if (r.code != 0) return r;
        if (spec.type[0] == 'M') return AddToStatField(row, name, sum != 0 ? 1 : 0) ? BrowserResult{} : Fail();
        if (AddToStatField(row, name, sum) || AddNumberToPayout(payout, name, sum, dialect)) return {};
        return Fail();
      }
      case 'S':
      case 's': {
        const std::int64_t id = AssignSubAccountValue(step, text, format, spec.type[0] == 'S');
        if (id == 0) return Fail();
        row.accitem_id = id;
        return {};
      }
      case 'y': {
        const int currency = LookUpCurrencyCode(format.empty() ? text : std::string_view(format), dialect);
        if (currency == -2 || name != "pCurr") return Fail();
        payout.pcurr = currency;
        return {};
      }
      default:
        return Fail();
    }
  } catch (const std::invalid_argument&) {
    return Fail();
  } catch (const std::out_of_range&) {
    return Fail();
  }
}

// ---- readers ----

bool ParseAmount(std::string_view text, std::int64_t& amount) {
  CellNumber n;
  return ReadCellNumber(text, ".", kAmountGroups, Grouping::Thousands, n) && CellNumberAmount(n, amount);
}

bool ReadAmountFormat(std::string_view format, AmountFormat& out) {
  const std::vector<std::string> chars = CodePoints(format);
  out = AmountFormat();
  out.decimal = chars.size() > 0 ? chars[0] : std::string();
  out.thousands = chars.size() > 1 ? chars[1] : std::string();
  if (chars.size() > 2 && chars[2] != "a" && chars[2] != "2") return false;
  out.autoSep = chars.size() > 2 && chars[2] == "a";
  if (chars.size() > 2 && chars[2] == "2") out.grouping = Grouping::Indian;
  return true;
}

bool ParseNumberText(const AmountFormat& format, std::string_view textIn, std::string_view type, std::int64_t& value) {
  if (CountCodePoints(format.decimal) > 1 || CountCodePoints(format.thousands) > 1) return false;
  std::string text = PlainSpaces(textIn);
  ReplaceAll(text, "$", {});
  const std::string decimal = PlainSpaces(format.decimal);
  const std::string thousands = PlainSpaces(format.thousands);
  CellNumber n;
  bool read = false;
  if (format.autoSep && !decimal.empty() && !thousands.empty()) {
    // The later of the two separators is the decimal one; a separator alone is a group
    // separator where it separates groups of three, else the decimal one.
    const std::size_t d = text.rfind(decimal);
    const std::size_t t = text.rfind(thousands);
    if (d != std::string::npos && t != std::string::npos) {
      read = t > d ? ReadCellNumber(text, thousands, {decimal}, Grouping::Thousands, n)
                   : ReadCellNumber(text, decimal, {thousands}, Grouping::Thousands, n);
    } else {
      const std::string& lone = d != std::string::npos ? decimal : thousands;
      read = ReadCellNumber(text, {}, {lone}, Grouping::Thousands, n) ||
             ReadCellNumber(text, lone, {}, Grouping::Thousands, n);
    }
  } else if (decimal.empty() && thousands.empty()) {
    // No separators named: "." decimals, "," or spaces between groups.
    read = ReadCellNumber(text, ".", kAmountGroups, Grouping::Thousands, n);
  } else {
    read = ReadCellNumber(text, decimal, {thousands}, format.grouping, n);
  }
  std::int64_t amount = 0;
  if (!read || !CellNumberAmount(n, amount)) return false;

  std::string mods(type);
  if (mods.size() > 1 && (mods[1] == '-' || mods[1] == '=')) {
    if (amount == std::numeric_limits<std::int64_t>::min()) return false;
    if (mods[1] == '-' || amount > 0) amount = -amount;
    mods.erase(1, 1);
  }
  if (mods.size() > 1 && mods[1] == '*') {
    const std::string_view factorText = std::string_view(mods).substr(2);
    double factor = 0;
    const auto [ptr, ec] = std::from_chars(factorText.data(), factorText.data() + factorText.size(), factor);
    if (ec != std::errc() || ptr != factorText.data() + factorText.size() || !std::isfinite(factor))
      return false;
    if (!MultiplyAmount(amount, factor)) return false;
  }
  value = amount;
  return true;
}

bool ParseDateText(std::string_view format, std::string_view textIn, int defaultDay,
                   int defaultMonth0, int defaultYear, int& dayOut) {
  std::string text(textIn);
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  int day = defaultDay;
  int month = defaultMonth0 + 1;
  int year = defaultYear;
  std::size_t f = 0;
  std::size_t p = 0;
  while (f < format.size() && p < text.size()) {
    const char fc = format[f];
    if (IsSpace(fc)) {
      if (!IsSpace(text[p])) return false;
      while (p < text.size() && IsSpace(text[p])) ++p;
      ++f;
      continue;
    }
    if (fc != '%') {
      if (text[p] != fc) return false;
      ++p;
      ++f;
      continue;
    }
    if (f + 1 >= format.size()) break;
    const char code = format[f + 1];
    f += 2;
    switch (code) {
      case '.':
        ++p;
        while (p < text.size() && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) ++p;
        break;
      case 'Y':
      case 'y':
        year = ReadDigits(text, p, 4);
        if (year < 0) return false;
        break;
      case 'd': {
        day = ReadDigits(text, p, 2);
        if (day < 0) return false;
        const std::string_view rest = std::string_view(text).substr(p);
        for (std::string_view suffix : {"st", "nd", "rd", "th"}) {
          if (rest.starts_with(suffix)) {
            p += 2;
            break;
          }
        }
        break;
      }
      case 'm': {
        month = ReadDigits(text, p, 2);
        if (month >= 0) break;
        const std::string_view rest = std::string_view(text).substr(p);
        for (int i = 0; i < 12 && month < 0; ++i) {
          if (rest.starts_with(kMonthNames[i])) {
            month = i + 1;
            p += kMonthNames[i].size();
          }
        }
        for (int i = 0; i < 12 && month < 0; ++i) {
          if (rest.starts_with(kMonthNames[i].substr(0, 3))) {
            month = i + 1;
            p += 3;
          }
        }
        if (month < 0) return false;
        break;
      }
      default:
        break;  // other conversions read nothing
    }
  }
  if (day < 1 || day > 31 || month < 1 || month > 12) return false;
  if (year < 60) year += 2000;
  else if (year < 100) year += 1900;
  dayOut = DateToDayNumber(year, month, day);
  return true;
}

int CurrencyIndexByText(std::string_view text) {
  const auto tables = GetCurrencyTables();
  for (std::size_t i = 0; i < tables->currencies.size(); ++i)
    if (tables->currencies[i].code == text) return static_cast<int>(i);
  for (std::size_t i = 0; i < tables->currencies.size(); ++i)
    if (tables->currencies[i].displayName == text) return static_cast<int>(i);
  return -2;
}

std::optional<double> UsableExchangeFactor(int from, int to, int day) {
  return FindExchangeFactor(day, to, from);
}

std::int64_t AssignSubAccountValue(StepData& step, std::string_view textIn, std::string_view format,
                                   bool create) {
  const std::string text = textIn.empty() ? std::string("*") : std::string(textIn);
  std::string parts[5];
  if (!SubAccountParts(format, parts)) return 0;

  CMyPCRE value;
  CompilePattern(value, parts[0], false);
  if (!MatchPattern(value, text) || value.captures().size() < 2) return 0;
  const auto& groups = value.groups();
  const std::string key = FillGroups(parts[1], groups, true);
  const std::string name = FillGroups(parts[2], groups, false);
  const std::string subVal = FillGroups(parts[3], groups, false);
  const std::string subName = FillGroups(parts[4], groups, false);

  CMyPCRE keyRe;
  CompilePattern(keyRe, key, false);
  for (const StepEntry& entry : step.entries)
    if (MatchPattern(keyRe, entry.account.subVal)) return entry.account.accitem_id;
  if (!create || step.entries.empty()) return 0;

  const StepEntry& first = step.entries.front();
  const std::int64_t last = step.entries.back().account.accitem_id;
  StepEntry added;
  added.account.accitem_id = last > 0 ? -1 : last - 1;
  added.account.aname = name;
  added.account.subVal = subVal;
  added.account.subName = subName;
  added.currency = first.currency;
  added.subaccType = first.subaccType;
  added.item = first.item;
  step.entries.push_back(std::move(added));
  return step.entries.back().account.accitem_id;
}

std::string EscapeRegexText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (std::string_view("\\^$()<>|{.*+?[").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string DecodeHtmlEntities(std::string_view textIn) {
  std::string text(textIn);
  ReplaceAll(text, "\r\n", " ");
  if (text.find('&') == std::string::npos) return text;
  ReplaceAll(text, "&lt;", "<");
  ReplaceAll(text, "&gt;", ">");
  ReplaceAll(text, "&amp;", "&");
  ReplaceAll(text, "&quot;", "\"");
  ReplaceAll(text, "&nbsp;", " ");
  return text;
}
