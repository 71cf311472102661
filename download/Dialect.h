#pragma once
// The dialect of a download-program engine: every point where the download window's
// interpreter and the helper engine's read the same program differently. Routines of
// download/ that differ take a `const Dialect&`; everything else is shared. Members
// are data, plus two hooks (today's day and the text of a failing table cell).
// kWindowDialect is the download window's, kHelperDialect the helper engine's.
#include <chrono>
#include <span>
#include <string>
#include <string_view>

// How a decimal integer field reads. Strict: leading white space, a sign and digits
// (Stoi), no digits throws "invalid stoi argument", out of range "stoi argument out of
// range". Lenient: the same prefix, no digits reads 0, out of range clamps.
enum class IntRule { Strict, Lenient };

// What a run-time variable ("{{$name}}") stands for.
enum class VarKind {
  DateFrom,
  DateTo,
  SessId,
  SessId2,
  SessId3,
  Currency,
  LastPayoutDate,
  PayoutDate,
  LoopI,
  LoopJ,
  LoopK,
  Cookie,
  Today,
  Version,
};

struct VariableDef {
  std::string_view name;
  VarKind kind;
  bool writable;  // a capture or calculation step may store into it
};

// When job placeholders are expanded, and what an unclosed one does. PerLine: each
// line's argument before it runs; an unclosed placeholder stops the expansion and
// leaves the rest unchanged. WholeTextAtLoad: the whole program text once at load; an
// unclosed placeholder leaves the whole text unexpanded.
enum class JobPlaceholderRule { PerLine, WholeTextAtLoad };

// When "{{=NAME}}" falls back to its second lookup (the caller's fallback source) after
// the account's own value came back empty: only when the row has no subVal, or always.
enum class AccParamFallback { WhenNoSubVal, Always };

// Day 0 in a date variable. FailUnlessEpochFormat: -50, except an empty text for the
// format "%s". NegativeFails: day 0 is 1970-01-01, a negative day gives -50.
enum class DayZeroRule { FailUnlessEpochFormat, NegativeFails };

// Value type y: ExactCode compares the text with the currency codes exactly;
// CodeOrNameCaseless trims it and compares codes, then names, without case.
enum class CurrencyLookup { ExactCode, CodeOrNameCaseless };

// The m/M conversion of a row without a date between two different currencies:
// CurrencyAndMain requires one to be pegged to the other; PairInRateTable requires
// both in the rate table.
enum class ConversionGate { CurrencyAndMain, PairInRateTable };

// How a failing value reports. CodeAndText: -1 with a text ("m-5", "{t} *P c=0,3",
// "2:c-1"). GroupIndex: the step returns the failing group or cell number.
enum class FailReport { CodeAndText, GroupIndex };

// A built row that names an account item none of the run's entries has.
// MissingEntry: -1 with "*MS1". Code52: -52.
enum class UnknownAccount { MissingEntry, Code52 };

// The two ways "today" is asked for: the variables and period steps, and TrimPayouts.
enum class TodayUse { Variables, Payouts };

// A cell of a statistics table whose value failed, for the failure-text hook.
struct FailingCell {
  std::string_view valueText;  // the value assignment's failure text
  int column = 0;              // column specification index
  int row = 0;                 // table row
  std::string_view cellText;   // the cell's text (secrets already masked)
  bool dump = false;           // switch zbsw or zblog: include the cell text
  std::string_view valuePattern;  // the column's value pattern
};

struct Dialect {
  std::string_view name;

  // ---- integers ----
  IntRule programInts;   // the numbers of a program record (empty throws when Strict)
  IntRule argumentInts;  // integer fields of step arguments, OpReturn, Calc operands

  // ---- variables ----
  std::span<const VariableDef> variables;  // in lookup order; the index is the variable
  bool prefixNameMatch;       // a name matches the first variable it begins (caseless)
  int unknownVariableCode;    // the line's code for a name not in the table
  std::string_view versionText;
  DayZeroRule dayZeroRule;
  IntRule shiftWithoutDigits;  // "%+d": Strict throws, Lenient shifts by 0
  bool accParamVariables;     // a target "=NAME" stores account parameter NAME
  bool failedStoreFails;      // a store into a read-only variable fails the step (-1)
  // A store names its variable exactly (case-sensitive, no ":format"); otherwise by
  // the lookup of the variables.
  bool exactStoreNames = false;
  // The cookie variable of a cookie the page does not have fails (-1); else empty.
  bool missingCookieFails = false;
  // Replacements of one expansion (job placeholders or variables) before it stops.
  int maxExpansions = 10'000;

  // ---- job placeholders ----
  JobPlaceholderRule jobPlaceholders;
  bool placeholderModifiers;  // "{{=\"NAME}}" escapes for scripts, "{{==NAME}}" percent-encodes
  AccParamFallback accParamFallback;

  // ---- values ----
  CurrencyLookup currencyLookup;
  ConversionGate conversionGate;
  FailReport failReport;
  bool badPatternThrows;  // a pattern that does not compile throws (else: no match)
  // A date value that names no real date (30 February) fails; else it reads as day 0.
  bool impossibleDateFails = false;
  // The m/M FORMAT's pattern ends at its first ":" (else at its last).
  bool moneyPatternToFirstColon = false;
  // A constant (k) for a name that is no statistics field adds nothing and passes.
  bool constantToUnknownFieldPasses = false;
  // Numbers (i, c, m) for a name that is no statistics field may set the payout's
  // dates too (pDate, pStart, pEnd); else only its amount fields.
  bool numbersReachPayoutDates = false;

  // ---- tables ----
  int headerNumbers;           // integers in the first group of a table request
  bool headerPatternsTrimmed = true;  // header patterns lose blanks at both ends
  bool stopWhenRowsBuilt;      // a table that fails after rows were built ends the step (-53)
  bool filterDropsInAllModes;  // a failing filter removes the row in row modes 1, 2, < 0 too
  UnknownAccount unknownAccount;
  bool findTableCaseless;      // OpFindTable compares header cells without case
  bool rowStepNormalises;      // row steps and OpFindTable normalise cell texts (and
                               // patterns); row-step failures keep their code

  // ---- local steps ----
  // OpPeriodToDaily mode 5 spreads over the half month containing the row's day; else
  // the row must be dated the 1st or the 16th.
  bool halfMonthOfAnyDay = false;
  // OpCalc reads its operands as 64-bit numbers and fails (-1) on an overflow; else
  // they read by argumentInts.
  bool wideCalcOperands = false;

  // ---- hooks ----
  // Today's day number for the given time.
  int (*today)(std::chrono::system_clock::time_point now, TodayUse use);
  // The message of a statistics-table cell whose value failed.
  std::string (*failingCellText)(const FailingCell& cell);
};

// ---- the download window's dialect ----

namespace window_dialect {

inline constexpr VariableDef kVariables[] = {
    {"dfrom", VarKind::DateFrom, false},      {"dto", VarKind::DateTo, false},
    {"sessid", VarKind::SessId, true},        {"sessid2", VarKind::SessId2, true},
    {"sessid3", VarKind::SessId3, true},      {"curr", VarKind::Currency, false},
    {"lpDate", VarKind::LastPayoutDate, false}, {"pDate", VarKind::PayoutDate, false},
    {"i", VarKind::LoopI, true},              {"j", VarKind::LoopJ, true},
    {"k", VarKind::LoopK, true},              {"cookie", VarKind::Cookie, false},
    {"today", VarKind::Today, false},         {"version", VarKind::Version, false},
};

// The UTC date of `now` (no hour offset), for every use.
int Today(std::chrono::system_clock::time_point now, TodayUse use);
// "{" + value text + "} *P c=" + column + "," + row, and with dump
// " {{" + Base64Dump(cell text) + "}} ".
std::string FailingCellText(const FailingCell& cell);

}  // namespace window_dialect

inline constexpr Dialect kWindowDialect{
    .name = "window",
    .programInts = IntRule::Strict,
    .argumentInts = IntRule::Strict,
    .variables = window_dialect::kVariables,
    .prefixNameMatch = false,
    .unknownVariableCode = -10,
    .versionText = "2.2.4.5",
    .dayZeroRule = DayZeroRule::FailUnlessEpochFormat,
    .shiftWithoutDigits = IntRule::Strict,
    .accParamVariables = true,
    .failedStoreFails = true,
    .exactStoreNames = false,
    .missingCookieFails = false,
    .maxExpansions = 10'000,
    .jobPlaceholders = JobPlaceholderRule::PerLine,
    .placeholderModifiers = true,
    .accParamFallback = AccParamFallback::WhenNoSubVal,
    .currencyLookup = CurrencyLookup::ExactCode,
    .conversionGate = ConversionGate::CurrencyAndMain,
    .failReport = FailReport::CodeAndText,
    .badPatternThrows = true,
    .impossibleDateFails = false,
    .moneyPatternToFirstColon = false,
    .constantToUnknownFieldPasses = false,
    .numbersReachPayoutDates = false,
    .headerNumbers = 8,
    .headerPatternsTrimmed = true,
    .stopWhenRowsBuilt = true,
    .filterDropsInAllModes = true,
    .unknownAccount = UnknownAccount::MissingEntry,
    .findTableCaseless = false,
    .rowStepNormalises = true,
    .halfMonthOfAnyDay = false,
    .wideCalcOperands = false,
    .today = window_dialect::Today,
    .failingCellText = window_dialect::FailingCellText,
};

// ---- the helper engine's dialect ----

namespace helper_dialect {

inline constexpr VariableDef kVariables[] = {
    {"dfrom", VarKind::DateFrom, false},        {"dto", VarKind::DateTo, false},
    {"sessid", VarKind::SessId, true},          {"curr", VarKind::Currency, false},
    {"lpDate", VarKind::LastPayoutDate, false}, {"pDate", VarKind::PayoutDate, false},
    {"i", VarKind::LoopI, true},                {"j", VarKind::LoopJ, true},
    {"cookie", VarKind::Cookie, false},         {"today", VarKind::Today, false},
    {"version", VarKind::Version, false},
};

// Variables: the UTC date twelve hours before `now`. Payouts: the local date of `now`.
int Today(std::chrono::system_clock::time_point now, TodayUse use);
// "*P c=" + column + "," + row + " {{" + value pattern + "}}"; the failure line gives the
// cell's text in plain words (masked) after it.
std::string FailingCellText(const FailingCell& cell);

}  // namespace helper_dialect

inline constexpr Dialect kHelperDialect{
    .name = "helper",
    .programInts = IntRule::Lenient,
    .argumentInts = IntRule::Lenient,
    .variables = helper_dialect::kVariables,
    .prefixNameMatch = true,
    .unknownVariableCode = -1,
    .versionText = "1.1.5.6",
    .dayZeroRule = DayZeroRule::NegativeFails,
    .shiftWithoutDigits = IntRule::Lenient,
    .accParamVariables = false,
    .failedStoreFails = false,
    .exactStoreNames = true,
    .missingCookieFails = true,
    .maxExpansions = 1'000,
    .jobPlaceholders = JobPlaceholderRule::WholeTextAtLoad,
    .placeholderModifiers = false,
    .accParamFallback = AccParamFallback::Always,
    .currencyLookup = CurrencyLookup::CodeOrNameCaseless,
    .conversionGate = ConversionGate::PairInRateTable,
    .failReport = FailReport::GroupIndex,
    .badPatternThrows = false,
    .impossibleDateFails = true,
    .moneyPatternToFirstColon = true,
    .constantToUnknownFieldPasses = true,
    .numbersReachPayoutDates = true,
    .headerNumbers = 9,
    .headerPatternsTrimmed = false,
    .stopWhenRowsBuilt = false,
    .filterDropsInAllModes = false,
    .unknownAccount = UnknownAccount::Code52,
    .findTableCaseless = true,
    .rowStepNormalises = false,
    .halfMonthOfAnyDay = true,
    .wideCalcOperands = true,
    .today = helper_dialect::Today,
    .failingCellText = helper_dialect::FailingCellText,
};

// Today's day number by the dialect, from the program's one clock (CurrentTime).
int DialectToday(const Dialect& dialect, TodayUse use = TodayUse::Variables);
