/*
 * Expands placeholders in step arguments. Two stages work on the same text: ExpandJobPlaceholders
 * inserts account and program values going forward, then ExpandVariables inserts run-time values
 * going backward. What links them is a list of page spans, the byte ranges that came from web
 * pages. ReplaceTracked rewrites those ranges at each tracked replacement, and both stages pass
 * over an opening that touches one, so page content cannot introduce placeholders of its own. A
 * Budget bounds the number of replacements and the size of the text in each stage. FormatDayNumber
 * makes the text of the date variables.
 */
#include "download/Expand.h"

#include <algorithm>
#include <optional>

#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "download/TextFields.h"

namespace {

// The search goes on behind the inserted text, so a replacement that contains `what` is not
// replaced again and the loop ends. `what` must not be empty: an empty one would be found at every
// position.
void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t pos = text.find(what); pos != std::string::npos;
       pos = text.find(what, pos + with.size())) {
    text.replace(pos, what.size(), with);
  }
}

// Counts replacements and watches the size, for the expansion bounds.
struct Budget {
  // Both users of Budget set this from the dialect's maxExpansions; the default holds only for a
  // Budget made without a value.
  int limit = kMaxExpansions;
  int replacements = 0;
  // Called after a replacement, so the one that breaks a bound is already in the text. With a
  // limit of 3 the third call still passes and the fourth fails.
  bool Spend(const std::string& text) {
    return ++replacements <= limit && text.size() <= kMaxExpandedBytes;
  }
};

// Ranges are half open, so ranges that only touch do not overlap: span [3, 5) against [5, 8) gives
// false.
bool Overlaps(const PageSpans& spans, std::size_t begin, std::size_t end) {
  for (const TextSpan& s : spans)
    if (s.begin < end && begin < s.end) return true;
  return false;
}

// Replaces text[from, to) by `value`, whose own page spans (relative to it) are
// `valueSpans`, and keeps `spans` in step: the parts outside the replaced text stay,
// moved by the change of length.
void ReplaceTracked(std::string& text, PageSpans& spans, std::size_t from, std::size_t to,
                    const std::string& value, const PageSpans& valueSpans) {
  // The new list is built in text order: what lies before the replaced part, the value's own
  // spans, what lies after. A span that reaches across the replaced part is split into two. `add`
  // drops empty pieces, so an empty value leaves no span behind.
  PageSpans out;
  auto add = [&out](std::size_t begin, std::size_t end) {
    if (begin < end) out.push_back({begin, end});
  };
  for (const TextSpan& s : spans)
    if (s.begin < from) add(s.begin, std::min(s.end, from));
  for (const TextSpan& s : valueSpans) add(from + s.begin, from + s.end);
  // Offsets behind the replaced part move by the change of length. Replacing [2, 8) by a value of
  // 3 bytes makes `after` 5, and a span [8, 10) becomes [5, 7).
  const std::size_t after = from + value.size();
  for (const TextSpan& s : spans)
    if (s.end > to) add(std::max(s.begin, to) - to + after, s.end - to + after);
  text.replace(from, to - from, value);
  spans = std::move(out);
}

// Replaces every `what` outside page text by the page text `value`.
void ReplaceAllWithPageText(std::string& text, PageSpans& spans, std::string_view what,
                            const std::string& value) {
  const PageSpans whole{{0, value.size()}};
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos)) {
    if (Overlaps(spans, pos, pos + what.size())) {
      // One byte on, not to the end of the span, because a later match may begin before the span's
      // end and is then tested by itself.
      ++pos;
      continue;
    }
    ReplaceTracked(text, spans, pos, pos + what.size(), value, whole);
    // Steps over the inserted value, which may itself contain `what`.
    pos += value.size();
  }
}

// Parameter values nested deeper than this stop the expansion like its other bounds.
constexpr std::size_t kMaxNestedValues = 100;

// The "{{=" (account) and "{{-" (program) passes of the job placeholders.
class ParamExpansion {
 public:
  // Keeps references, so source and dialect must outlive this object. The one budget is shared by
  // both passes and by all nested values; a value nested deep down uses up the same count as one
  // at the top.
  ParamExpansion(const JobPlaceholderSource& source, const Dialect& dialect)
      : source_(source), dialect_(dialect), budget_{dialect.maxExpansions} {}

  // Expands the placeholders `open` starts in text, left to right, passing over openings
  // in page text. A value is expanded on its own before it is inserted (with the names
  // being expanded in `chain`, whose placeholders stay as they stand); the search goes
  // on after it. An opening without "}}" stops the whole expansion at the top (`chain`
  // empty) and leaves the rest of a value as it stands. False when it stopped.
  bool Pass(std::string& text, PageSpans& spans, std::string_view open, std::vector<std::string>& chain) {
    // Only "{{=" selects the account lookup; any other opening reads program parameters.
    const bool account = open == "{{=";
    for (std::size_t pos = text.find(open); pos != std::string::npos; pos = text.find(open, pos)) {
      if (Overlaps(spans, pos, pos + open.size())) {
        ++pos;
        continue;
      }
      std::size_t nameStart = pos + open.size();
      char modifier = 0;
      // In "{{==NAME}}" the second '=' is the modifier and the name starts one byte later. When
      // the dialect has no modifiers the character stays part of the name that is looked up.
      if (account && dialect_.placeholderModifiers && nameStart < text.size() &&
          (text[nameStart] == '"' || text[nameStart] == '=')) {
        modifier = text[nameStart];
        ++nameStart;
      }
      // The nearest "}}" closes the placeholder, so a name cannot be put together from another
      // placeholder of the same pass.
      const std::size_t close = text.find("}}", nameStart);
      if (close == std::string::npos) {
        if (!chain.empty()) return true;
        status = ExpandStatus::Unclosed;
        return false;
      }
      const std::string name = text.substr(nameStart, close - nameStart);
      // Ends cycles: if A holds "{{=B}}" and B holds "{{=A}}", expanding A inserts B's text with
      // "{{=A}}" left standing, and the search goes on behind it.
      if (std::find(chain.begin(), chain.end(), name) != chain.end()) {
        pos = close + 2;
        continue;
      }
      std::string value = account ? AccountParam(name) : Call(source_.programParam, name);
      PageSpans valueSpans;
      // Page values are marked as a whole and not expanded. The mark also keeps the later program
      // pass and ExpandVariables from finding openings in them.
      if (account && source_.pageParam && source_.pageParam(name)) {
        valueSpans.push_back({0, value.size()});
      } else {
        if (chain.size() >= kMaxNestedValues) {
          status = ExpandStatus::TooLong;
          return false;
        }
        // The name is in the chain only while its own value is expanded, so the same parameter may
        // appear again side by side. It is removed before the result is looked at, which keeps the
        // chain balanced on failure too.
        chain.push_back(name);
        const bool expanded = Pass(value, valueSpans, open, chain);
        chain.pop_back();
        if (!expanded) return false;
      }
      if (modifier != 0) {
        value = modifier == '"' ? EscapeScriptString(value) : PercentEncode(value);
        // Escaping moves the page text inside the value: the whole value counts as page text.
        if (!valueSpans.empty()) valueSpans = {{0, value.size()}};
      }
      // An expanded value may be large itself: the text never grows past the bound.
      if (text.size() - (close + 2 - pos) + value.size() > kMaxExpandedBytes) {
        // Tested before the insertion, so the text is left as the previous replacement made it.
        status = ExpandStatus::TooLong;
        return false;
      }
      ReplaceTracked(text, spans, pos, close + 2, value, valueSpans);
      // Replacements inside the value were already counted by the nested call; this counts the
      // insertion of the value itself.
      if (!budget_.Spend(text)) {
        status = ExpandStatus::TooLong;
        return false;
      }
      pos += value.size();
    }
    return true;
  }

  // Set before `false` is returned, by this call or by the nested one that stopped; it stays Ok as
  // long as the passes complete.
  ExpandStatus status = ExpandStatus::Ok;

 private:
  // A lookup that was not set acts like a parameter with an empty value.
  static std::string Call(const std::function<std::string(std::string_view)>& f, std::string_view name) {
    return f ? f(name) : std::string();
  }
  // The second lookup is asked only when the first gives nothing, and then only if the dialect
  // allows it always or the row has no sub-account value.
  std::string AccountParam(std::string_view name) const {
    std::string value = Call(source_.accountParam, name);
    const bool fallback = dialect_.accParamFallback == AccParamFallback::Always || source_.subVal.empty();
    if (value.empty() && fallback) value = Call(source_.fallbackParam, name);
    return value;
  }

  const JobPlaceholderSource& source_;
  const Dialect& dialect_;
  Budget budget_;
};

}  // namespace

// Each span is intersected with the range and shifted: span [4, 10) cut to [6, 20) gives [0, 4).
// Spans with nothing left are dropped.
PageSpans PageSpansWithin(const PageSpans& spans, std::size_t begin, std::size_t end) {
  PageSpans out;
  for (const TextSpan& s : spans) {
    const std::size_t from = std::max(s.begin, begin), to = std::min(s.end, end);
    if (from < to) out.push_back({from - begin, to - begin});
  }
  return out;
}

// One pass over the input, so the backslash put before a quote is not doubled in turn: a"b\c
// becomes a\"b\\c.
std::string EscapeScriptString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out;
}

ExpandStatus ExpandJobPlaceholders(std::string& text, const JobPlaceholderSource& source,
                                   const Dialect& dialect, PageSpans* pageText) {
  const bool whole = dialect.jobPlaceholders == JobPlaceholderRule::WholeTextAtLoad;
  // Copied only when a stopped expansion has to be undone.
  const std::string original = whole ? text : std::string();
  PageSpans spans;
  // These two run before the parameter passes, so a "{{$subval}}" that arrives inside a parameter
  // value is not replaced here. They do not count as replacements in the budget.
  ReplaceAllWithPageText(text, spans, "{{$subval}}", source.subVal);
  ReplaceAllWithPageText(text, spans, "{{$subname}}", source.subName);
  ParamExpansion expansion(source, dialect);
  std::vector<std::string> chain;
  // The program pass runs only after a complete account pass, and with what is left of the same
  // budget.
  if (expansion.Pass(text, spans, "{{=", chain)) expansion.Pass(text, spans, "{{-", chain);
  // The spans are dropped together with the text they describe; their offsets would mean nothing
  // in the restored one. In the other case the text keeps the replacements made before the stop.
  if (expansion.status != ExpandStatus::Ok && whole) {
    text = original;
    spans.clear();
  }
  if (pageText) *pageText = std::move(spans);
  return expansion.status;
}

// The limit counts digits without the sign: "-1234567" with 5 gives "-12345". A sign alone is
// returned as it is, and text that starts with neither sign nor digit gives an empty result.
std::string TakeSignedDigits(std::string_view text, std::size_t maxDigits) {
  std::size_t i = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) i = 1;
  const std::size_t signEnd = i;
  while (i < text.size() && i - signEnd < maxDigits && text[i] >= '0' && text[i] <= '9') ++i;
  return std::string(text.substr(0, i));
}

int FindVariable(std::string_view inner, std::string& format, const Dialect& dialect) {
  // Only the first ':' separates, so a format such as "%H:%M" keeps its own colon.
  const std::size_t colon = inner.find(':');
  const std::string_view name = inner.substr(0, colon);
  format = colon == std::string_view::npos ? std::string() : std::string(inner.substr(colon + 1));
  for (std::size_t i = 0; i < dialect.variables.size(); ++i) {
    const std::string_view candidate = dialect.variables[i].name;
    if (!dialect.prefixNameMatch) {
      if (candidate == name) return static_cast<int>(i);
      continue;
    }
    // The given name may be any beginning of a table name, in either case, and the first fit wins.
    // The order of dialect.variables therefore decides between names that begin alike, and an
    // empty name fits the first entry.
    if (name.size() > candidate.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) {
      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
      same = lower(name[k]) == lower(candidate[k]);
    }
    if (same) return static_cast<int>(i);
  }
  return -1;
}

BrowserResult FormatDayNumber(int day, std::string_view formatIn, const Dialect& dialect) {
  std::string format(formatIn);
  // The two rules differ in what they refuse: this one refuses day 0 and lets negative days
  // through, the other refuses negative days and lets day 0 through. The format is compared whole,
  // so "%s" with a shift before it does not count as the epoch format.
  if (dialect.dayZeroRule == DayZeroRule::FailUnlessEpochFormat) {
    if (day == 0) return format == "%s" ? BrowserResult{} : BrowserResult{-50, {}};
  } else if (day < 0) {
    return {-50, {}};
  }

  // Shifts apply from left to right, each to the result of the one before: "%+1m%-1d" goes a month
  // on and then a day back. Each round removes at least the "%" and the sign, so the loop ends.
  while (format.starts_with("%+") || format.starts_with("%-")) {
    const std::string digits = TakeSignedDigits(std::string_view(format).substr(1), 5);
    // `digits` includes the sign. For "%+12d" it is "+12", the unit is at index 4, and five
    // characters are removed.
    const std::size_t unitPos = 1 + digits.size();
    const char unit = unitPos < format.size() ? format[unitPos] : '\0';
    format.erase(0, std::min(unitPos + 1, format.size()));
    const int count =
        dialect.shiftWithoutDigits == IntRule::Strict ? Stoi(digits) : ParseIntPrefix(digits);
    switch (unit) {
      case 'd': day = AddPeriod(day, kPeriodDay, count); break;
      case 'h': day = AddPeriod(day, kPeriodHalfMonth, count); break;
      case 'm': day = AddPeriod(day, kPeriodMonth, count); break;
      case 'y': day = AddPeriod(day, kPeriodYear, count); break;
      default: return {-1, {}};
    }
  }
  // Reached after the shifts, so a format that is only a shift, such as "%+1d", gives the shifted
  // date in the default form.
  if (format.empty()) format = "%Y-%m-%d";

  const DayNumber date(day);
  const int d = date.Day();
  const int m = date.Month();
  // One less than the part, padded to two digits: 10 gives "09" and 11 gives "10".
  auto zeroed = [](int part) { return (part < 11 ? "0" : "") + std::to_string(part - 1); };
  // These forms go in before FormatDateStrict reads the format, so that it meets plain digits in
  // their place. For the 5th, "%1d" gives "5", "%01d" gives "4" and "%0d" gives "04".
  ReplaceAll(format, "%1d", std::to_string(d));
  ReplaceAll(format, "%1m", std::to_string(m));
  ReplaceAll(format, "%01d", std::to_string(d - 1));
  ReplaceAll(format, "%01m", std::to_string(m - 1));
  ReplaceAll(format, "%0d", zeroed(d));
  ReplaceAll(format, "%0m", zeroed(m));
  // Multiplied in 64 bits: day 47481 is 4,102,358,400 seconds, more than a 32-bit int holds.
  if (format.find("%s") != std::string::npos)
    ReplaceAll(format, "%s", FormatInt64(static_cast<std::int64_t>(day) * 86400));

  std::string text;
  if (!FormatDateStrict(day, format, text)) return {-1, {}};
  return {0, std::move(text)};
}

BrowserResult ExpandVariables(std::string& text, const VariableSource& source,
                              const Dialect& dialect) {
  // Filled by the first cookie variable and kept for the others, so a text without cookie
  // variables does not ask the browser at all.
  std::optional<std::map<std::string, std::string>> cookies;
  Budget budget{dialect.maxExpansions};
  // A copy, because the offsets change with each replacement while the caller's list stays as it
  // is.
  PageSpans spans = source.pageText ? *source.pageText : PageSpans();
  auto valueFailure = [&](BrowserResult r) {
    if (source.valueFailed) *source.valueFailed = true;
    return r;
  };
  // From the last "{{$" backwards; the next one ends before the value just inserted, so
  // a value is never searched again, and none starts in page text.
  for (std::size_t end = text.size(); end >= 3;) {
    // rfind takes the last allowed start, so end - 3 finds only openings that lie wholly before
    // `end`; the loop condition keeps the subtraction from wrapping.
    const std::size_t open = text.rfind("{{$", end - 3);
    if (open == std::string::npos) return {};
    if (Overlaps(spans, open, open + 3)) {
      end = open;
      continue;
    }
    // Openings further right were handled before, so in "{{$a:{{$b}}}}" the inner one is replaced
    // first and its text becomes part of the format of the outer one.
    const std::size_t close = text.find("}}", open + 3);
    if (close == std::string::npos) return {-1, {}};
    std::string format;
    const int index = FindVariable(std::string_view(text).substr(open + 3, close - open - 3), format, dialect);
    if (index < 0) return valueFailure({dialect.unknownVariableCode, {}});

    const StepData& step = source.step;
    BrowserResult value;
    switch (dialect.variables[static_cast<std::size_t>(index)].kind) {
      case VarKind::DateFrom: value = FormatDayNumber(step.dfrom, format, dialect); break;
      case VarKind::DateTo: value = FormatDayNumber(step.dto, format, dialect); break;
      case VarKind::LastPayoutDate: value = FormatDayNumber(step.lpDate, format, dialect); break;
      case VarKind::Today: value = FormatDayNumber(DialectToday(dialect), format, dialect); break;
      case VarKind::PayoutDate:
        // Returns directly and not through valueFailure: a missing payout does not set
        // valueFailed.
        if (step.payouts.empty()) return {-1, {}};
        value = FormatDayNumber(static_cast<int>(step.payouts.back().pdate), format, dialect);
        break;
      case VarKind::SessId: value.text = source.sessid[0]; break;
      case VarKind::SessId2: value.text = source.sessid[1]; break;
      case VarKind::SessId3: value.text = source.sessid[2]; break;
      case VarKind::LoopI: value.text = step.loop[0]; break;
      case VarKind::LoopJ: value.text = step.loop[1]; break;
      case VarKind::LoopK: value.text = step.loop[2]; break;
      case VarKind::Currency: value.text = CurrencyCodeAt(source.currency); break;
      case VarKind::Version: value.text = dialect.versionText; break;
      case VarKind::Cookie: {
        // The map is made before the read. A failed read ends the whole expansion, so a partly
        // filled map is not used; without a reader the map stays empty and every cookie counts as
        // missing.
        if (!cookies) {
          cookies.emplace();
          if (source.cookies) {
            BrowserResult read = source.cookies(*cookies);
            if (read.code != 0) return valueFailure(read);
          }
        }
        // For a cookie variable the text after ':' is the cookie's name, not a format.
        auto it = cookies->find(format);
        if (it != cookies->end()) value.text = it->second;
        else if (dialect.missingCookieFails) return valueFailure({-1, {}});
        break;
      }
    }
    if (value.code != 0) return valueFailure(value);
    // No spans are given for the value, because the search continues to the left of it and does
    // not come back.
    ReplaceTracked(text, spans, open, close + 2, value.text, {});
    if (!budget.Spend(text)) return {-1, std::string(kExpansionBoundText)};
    end = open;
  }
  return {};
}
