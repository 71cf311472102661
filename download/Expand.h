#pragma once
// Placeholders, run-time variables and date formats of step arguments.
//
// Job placeholders insert texts of the account and the program definition:
// "{{$subval}}", "{{$subname}}", "{{=NAME}}" (account parameter) and "{{-NAME}}"
// (program parameter). Run-time variables, "{{$name}}" or "{{$name:format}}", insert
// the run's dates, captured texts, loop texts, the currency, cookies, today and the
// version; the last "{{$" is expanded first, so variables nest.
//
// A parameter value ("{{=NAME}}", "{{-NAME}}") is expanded too: its own placeholders of
// the same kind are expanded before it is inserted (the program-parameter pass follows
// the account-parameter pass and also reads what that one inserted). A placeholder of a
// name that is being expanded already stays as it stands, so a value holding its own
// placeholder ends; an opening without "}}" in a value stays as it stands too. A value
// with a modifier ("{{=\"NAME}}", "{{==NAME}}") is escaped after its own placeholders
// were expanded. Texts that come from pages are never searched again: the sub-account
// value and name, account parameters a program stores from pages, and every run-time
// variable's value. Every expansion still stops after the dialect's maxExpansions
// replacements (kMaxExpansions in the download window), when the text exceeds
// kMaxExpandedBytes, or when parameter values nest more than 100 deep.
#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "download/BrowserRecords.h"
#include "download/Dialect.h"
#include "download/StepData.h"

inline constexpr int kMaxExpansions = 10'000;
inline constexpr std::size_t kMaxExpandedBytes = 1u << 20;
// The failure text of an expansion stopped by those bounds (code -1).
inline constexpr std::string_view kExpansionBoundText = "*EXP";

// Where job placeholders take their values.
struct JobPlaceholderSource {
  std::string subVal;
  std::string subName;
  // The account parameter for the row's account_id.
  std::function<std::string(std::string_view name)> accountParam;
  // The second lookup when that is empty (download window: the row's own accitem_id,
  // used only when subVal is empty; see Dialect::accParamFallback).
  std::function<std::string(std::string_view name)> fallbackParam;
  // The program parameter of the item's program, else of its parent program.
  std::function<std::string(std::string_view name)> programParam;
  // True for an account parameter whose value a program stores from pages (the download
  // window's "=NAME" targets): it is inserted as it stands.
  std::function<bool(std::string_view name)> pageParam;
};

// Byte ranges [begin, end) of an expanded text that came from pages.
struct TextSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const TextSpan&) const = default;
};
using PageSpans = std::vector<TextSpan>;

// The spans that lie inside text[begin, end), cut to it and relative to begin: the page
// text of a part cut from an expanded text (the helper expands a whole program, then
// cuts it into lines).
PageSpans PageSpansWithin(const PageSpans& spans, std::size_t begin, std::size_t end);

enum class ExpandStatus {
  Ok,
  Unclosed,  // a "{{=" or "{{-" without "}}": by the dialect, the rest or all unchanged
  TooLong,   // the expansion bounds were hit; the line fails with -1 (whole-text
             // expansion at load leaves the text as it was)
};

// `pageText`, when given, receives where the result holds page text (for ExpandVariables).
ExpandStatus ExpandJobPlaceholders(std::string& text, const JobPlaceholderSource& source,
                                   const Dialect& dialect, PageSpans* pageText = nullptr);

// Reads every cookie of the browser (name -> value); a non-zero code fails the line.
using CookieReader = std::function<BrowserResult(std::map<std::string, std::string>& cookies)>;

// Where run-time variables take their values.
struct VariableSource {
  const StepData& step;                      // dfrom, dto, lpDate, payouts, loop texts
  const std::array<std::string, 3>& sessid;  // the job's sessid, sessid2, sessid3
  int currency = -2;                         // the program item's currency index
  CookieReader cookies;                      // read at most once per expansion
  // Set when the failure was a variable whose value could not be made (unknown name,
  // date format, cookie), as opposed to the text's form or a missing payout.
  bool* valueFailed = nullptr;
  // Page text the job placeholders inserted: no variable starts inside it.
  const PageSpans* pageText = nullptr;
};

// Expands every variable; {0, ""} or the first failure: -1 for "{{$" without "}}",
// the dialect's code for an unknown name, FormatDayNumber's failures, -1 for pDate
// without a collected payout, the cookie reader's code (and -1 for a cookie the page
// lacks when the dialect's missingCookieFails), -1 with kExpansionBoundText.
BrowserResult ExpandVariables(std::string& text, const VariableSource& source,
                              const Dialect& dialect);

// The variable of the text between "{{$" and "}}": index into dialect.variables, or
// -1; `format` receives the text after the first ':' (empty without one).
int FindVariable(std::string_view inner, std::string& format, const Dialect& dialect);

// A day number as text by a date format: leading shifts ("%+1d", "%-2m"; units d, h,
// m, y; up to 5 digits), then "%1d" "%1m" "%01d" "%01m" "%0d" "%0m" "%s", then the
// C-locale strftime set (FormatDateStrict); an empty format is "%Y-%m-%d". Failures:
// day 0 by the dialect (-50), an unknown shift unit or conversion (-1); a shift
// without digits throws "invalid stoi argument" when the dialect is strict.
BrowserResult FormatDayNumber(int day, std::string_view format, const Dialect& dialect);

// The leading sign (when "+" or "-") and up to maxDigits decimal digits of text.
std::string TakeSignedDigits(std::string_view text, std::size_t maxDigits);

// For a script string: every backslash doubled, then every '"' preceded by a backslash.
std::string EscapeScriptString(std::string_view text);
