#pragma once
// Value patterns: texts with capture markers that turn page text into statistics
// values, payout values, dates, currencies and sub-accounts.
//
// Markers: "{{!" SPEC "}}" is the group "(.+?)"; "{{!!" RE "!!" SPEC "}}" puts RE (with
// its own group) into the expression. SPEC is NAME ":" TYPE [":" FORMAT]; TYPE's first
// letter picks the reader (A c C D Y d i k M m S s y). Matched groups take the markers
// in order (an unmatched group takes none). Values add to the field they name; dates,
// currencies and account items are set. Amounts are in 1/10000 units.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/MyPCRE.h"
#include "db/StatRow.h"
#include "download/BrowserRecords.h"
#include "download/Dialect.h"
#include "download/StepData.h"

// ---- field names ----

// The counter of a statistics field name ("rawHits" ... "rebillAmt", case-sensitive),
// -1 for any other name.
int StatFieldOffset(std::string_view name);
// "memberNum" and "depAmt": accepted, never stored.
bool IsUnstoredStatField(std::string_view name);
// Adds to the named counter; true without change for an unstored name; false otherwise.
bool AddToStatField(CStatRow& row, std::string_view name, std::int64_t value);
// "pAmount" adds to the paid amount, "pFee" to the fee; false for other names.
bool AddToPayoutAmount(CPayoutItem& row, std::string_view name, std::int64_t value);
// The payout date named "pDate", "pStart" or "pEnd"; nullptr for other names. (Unlike
// CPayoutItem::AddToField, values never add to dates and dates are set.)
std::int64_t* PayoutDateField(CPayoutItem& row, std::string_view name);

// ---- patterns ----

// Returns the regular expression of a value pattern and rewrites the pattern into its
// marker list (literal text and the "{{!SPEC}}" markers). A marker without "}}" gives
// "ERR#PTR2", an inline expression without "!!" before its "}}" "ERR#PTR1" (both match
// only their own text), and the pattern stays as it was.
std::string BuildCaptureRegex(std::string& pattern);
// From `pos`, moves `pos` to the next "{{!" of a marker list and returns the marker's
// length including "}}"; 0 when there is none.
std::size_t FindNextCaptureMarker(std::string_view markers, std::size_t& pos);

// The FORMAT of the first date marker (TYPE d, D or Y) of a value pattern; nothing
// when it has none.
std::optional<std::string> DateMarkerFormat(std::string_view pattern);

// The regular expressions a value marker's FORMAT holds ("{{!NAME:TYPE:FORMAT}}"), as its
// reader under `dialect` compiles them: m/M's amount pattern; s/S's VALUE-RE, then its
// KEY-RE with each group of VALUE-RE standing as "x" (left out when VALUE-RE does not
// compile). None for the other types.
std::vector<std::string> MarkerPatterns(std::string_view marker, const Dialect& dialect);

// Assigns the groups that took part in the match (1, 2, ... of re.captures()) through
// the markers of the list, in order. On failure returns it and sets `failedGroup` to the
// number of the failing group in the pattern.
BrowserResult AssignCaptures(StepData& step, CStatRow& row, CPayoutItem& payout,
                             std::string_view markers, const CMyPCRE& re, const Dialect& dialect,
                             int& failedGroup);
// Matches pattern + "$" once against the text (case-sensitive) and assigns its groups.
// No match: -1, empty text; a failing marker: its result.
BrowserResult AssignCellValues(StepData& step, CStatRow& row, CPayoutItem& payout,
                               std::string_view pattern, std::string_view text,
                               const Dialect& dialect);

// AssignCellValues with the pattern compiled once, for the cells of a whole column.
class CellValuePattern {
 public:
  CellValuePattern(std::string_view pattern, const Dialect& dialect);
  BrowserResult Assign(StepData& step, CStatRow& row, CPayoutItem& payout, std::string_view text);

 private:
  const Dialect& dialect_;
  std::string markers_;
  CMyPCRE re_;
};
// Assigns one captured text by its marker ("{{!NAME:TYPE:FORMAT}}"). The download
// window's failures are -1 with "", "c-1" or "m-2" ... "m-7".
BrowserResult AssignScrapedValue(StepData& step, CStatRow& row, CPayoutItem& payout,
                                 std::string_view marker, std::string_view text,
                                 const Dialect& dialect);

// ---- readers ----

// Every number reader reads the number a cell shows from the text's start, or fails:
// a minus ("-", U+2212 or an en dash) before it, parentheses around it or a minus after
// it ("12.50-", "1.249,20- EUR") make it negative; a group separator stands between
// groups of three digits (the first one to three, and not 0); what follows may be
// nothing, white space and a text that is no second number, or a sign that no digit
// follows ("5 %", "12.50 USD", "5 €", "3 - Germany"). A letter joined to the digits
// ("1e3", "0x10", "1.5k"), groups that are not of three ("12,50" with "," between
// groups, "1.2.3", "0,500"), or a number beyond 64 bits does not read. The no-break,
// narrow no-break and thin spaces count as spaces. Amounts are exact in 1/10000, the
// fifth decimal rounding half away from zero.

// Indian grouping: the last group before the decimals has three digits, the ones before
// it two ("12,34,567.50").
enum class Grouping { Thousands, Indian };

// An amount with "." decimals and "," or spaces between groups.
bool ParseAmount(std::string_view text, std::int64_t& amount);

// The separators of an amount's FORMAT (c, C; m and M after their pattern): the decimal
// and the thousands separator, one character each; a third character "a" guesses which
// of them is the decimal one, "2" reads Indian grouping. Without separators the amount
// reads as ParseAmount reads it. False for another third character.
struct AmountFormat {
  std::string decimal, thousands;
  bool autoSep = false;
  Grouping grouping = Grouping::Thousands;
};
bool ReadAmountFormat(std::string_view format, AmountFormat& out);

// An amount in a FORMAT's separators, "$" removed. With `autoSep` the later of the two
// in the text is the decimal separator; a separator alone is a thousands separator where
// it separates groups of three, else the decimal one. TYPE's second character: "-"
// negates, "=" makes it non-positive; then "*" and a decimal factor multiplies
// (truncated toward zero).
bool ParseNumberText(const AmountFormat& format, std::string_view text, std::string_view type, std::int64_t& value);

// A date by a format of "%Y" "%y" "%d" (ordinal suffix skipped) "%m" (digits or an
// English month name, full or three letters), "%." (any one character), white space
// (any run) and literal characters; ASCII letters of the text compared in lower case.
// Parts the format does not give take the defaults (month 0-based). Years below 60 are
// 20xx, below 100 19xx. False when a part does not read or day/month is out of range;
// a date that does not exist gives day 0 and true.
bool ParseDateText(std::string_view format, std::string_view text, int defaultDay,
                   int defaultMonth0, int defaultYear, int& day);

// Index of the first currency whose code equals the text, else whose display name
// does; -2 when none.
int CurrencyIndexByText(std::string_view text);

// The factor from currency `from` into `to` for the week of `day`, or nothing when a
// rate is missing or unusable (no table, an index outside it, a zero rate).
std::optional<double> UsableExchangeFactor(int from, int to, int day);

// The account item of a sub-account text by FORMAT "VALUE-RE\:KEY-RE[\:NAME[\:SUBVAL
// [\:SUBNAME]]]": VALUE-RE must capture from the text; "\0".."\9" in the key (regex-
// escaped) and the templates stand for the groups by their number in VALUE-RE (a group
// that did not take part is empty), "\a".."\j" for the groups with HTML entities decoded; the first entry whose subVal matches KEY-RE gives its id. None:
// with `create` a new entry (id -1, -2, ...) is appended, else 0. 0 also when the
// format has no "\:" after its first character, nothing captures, or there are no
// entries.
std::int64_t AssignSubAccountValue(StepData& step, std::string_view text, std::string_view format,
                                   bool create);

// A backslash before each of \ ^ $ ( ) < > | { . * + ? [
std::string EscapeRegexText(std::string_view text);
// CR LF -> " "; then, when the text holds "&": &lt; &gt; &amp; &quot; &nbsp; in that order.
std::string DecodeHtmlEntities(std::string_view text);
