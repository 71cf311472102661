#pragma once
// Value formatting: counts, money, ratios, amounts per unit and percentages of a
// CStatRow as plain text or as a small HTML fragment, with the value a column sorts by.
//
// Nothing here reads the C library's locale: the separators and orders come from the
// NumberLocale record of the user-interface language (English is shipped and is the
// fallback). Money is int64 in 1/10000 of a currency, written from its magnitude in
// uint64 (INT64_MIN has no positive int64); rounding to fewer digits takes halves away
// from zero, and a negative value that rounds to zero is written without a minus.
// HTML fragments escape & < > " ' first, then turn blanks into "&nbsp;"; zero values
// are wrapped grey (#8c8c8c), negative ones dark red (#8c0000).
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

class CStatRow;
struct CStatFieldDef;

// The number and currency formats of one language. Orders follow the classic
// Windows codes: number negative 0 "(n)", 1 "-n", 2 "- n", 3 "n-", 4 "n -"; currency
// positive 0 "$n", 1 "n$", 2 "$ n", 3 "n $"; currency negative 0-15 (1 is "-$n").
struct NumberLocale {
  std::string decimal = ".";
  std::string thousands = ",";
  int grouping = 3;  // digits per group; 0 = no grouping
  bool leadingZero = true;
  int negativeOrder = 1;
  int fractionDigits = 2;
  int currencyPositiveOrder = 0;
  int currencyNegativeOrder = 1;
};

// The record of the current user-interface language.
const NumberLocale& CurrentNumberLocale();
// Chooses the record of a language id (1033 English); an unknown language takes the
// fallback's (English).
void SelectNumberLocale(int languageId);

// Text colours of values (the grids' colour classes and the HTML fonts).
enum class TextColour { Default, Grey, DarkRed, Green };
// "8c8c8c", "8c0000", "008c00"; empty for Default.
std::string_view HtmlColourCode(TextColour colour);
// 0 grey, negative dark red, positive default.
TextColour ValueColour(std::int64_t value);

// The text as HTML (& < > " ' escaped, blanks as "&nbsp;") wrapped in the colour's
// font ("<font color='#..'>" html "</font>").
std::string ColouredHtml(std::string_view text, TextColour colour);
// "<html><body style='text-align: right;'>" + html + "</body></html>".
std::string RightAlignedHtml(std::string_view html);

// A number text; with decimals > 0 the value is read as 1/10000 units and shown with
// that many fraction digits. "#" when decimals is outside 0..9. HTML: coloured by sign.
std::string FormatNumberText(bool html, std::int64_t value, int decimals);
// The finished text decorated by the sign of the value (ColouredHtml by its sign).
std::string MakeValueHtml(std::string_view text, std::int64_t value);
// A 1/10000 amount as money with GetCurrencyName(currency) as its symbol. Currency -1
// and a whole amount: the plain number without decimals. digits -1: the locale's
// fraction digits; "#" when digits is outside -1..9. HTML: MakeValueHtml by the amount.
std::string FormatCurrencyAmount(int currency, std::int64_t amount, int digits, bool html);

// Column formatters: compute the column's value from the operands; when `previous` is
// given and equal, return false and write nothing. Otherwise store the value, write the
// text when one is asked for, and return true. No previous value always formats.
using StatColumnFormatter = bool (*)(std::string* text, std::int64_t& value, std::int64_t first,
                                     std::int64_t second, int currency, bool html,
                                     std::optional<std::int64_t> previous);
bool FormatCountColumn(std::string* text, std::int64_t& value, std::int64_t first,
                       std::int64_t second, int currency, bool html,
                       std::optional<std::int64_t> previous);
bool FormatAmountColumn(std::string* text, std::int64_t& value, std::int64_t first,
                        std::int64_t second, int currency, bool html,
                        std::optional<std::int64_t> previous);
// first + second (saturating).
bool FormatSumColumn(std::string* text, std::int64_t& value, std::int64_t first,
                     std::int64_t second, int currency, bool html,
                     std::optional<std::int64_t> previous);
// first = sales, second = hits. Sales > 0: INT64_MAX - hits/sales, "1:" + hits/sales;
// else -hits, "0:" + hits. N is plain decimal (no grouping); HTML coloured by the value.
bool FormatRatioColumn(std::string* text, std::int64_t& value, std::int64_t first,
                       std::int64_t second, int currency, bool html,
                       std::optional<std::int64_t> previous);
// amount / divisor with 4 digits; no value (INT64_MIN) when the divisor is not positive
// or the amount is 0: "" plain, "&nbsp;" HTML.
bool FormatAmountPerUnitColumn(std::string* text, std::int64_t& value, std::int64_t first,
                               std::int64_t second, int currency, bool html,
                               std::optional<std::int64_t> previous);
// raw x 1000000 / impressions as a percentage with 2 decimals and "%"; no value when
// impressions is not positive.
bool FormatCtrColumn(std::string* text, std::int64_t& value, std::int64_t first,
                     std::int64_t second, int currency, bool html,
                     std::optional<std::int64_t> previous);

// The formatter of a statistic column.
StatColumnFormatter GetStatColumnFormatter(const CStatFieldDef& field);

// Follows a money text whose sum added an amount of another currency for which no
// exchange rate is known (unconverted).
inline constexpr std::string_view kNoRateMark = "?";

// Formats statistic column `columnId` (20-40): the value from valueRow (eCPM's amount
// x 1000; Credit Points without currency), compared with `previous`; only when it
// changed is the text written, from textRow, with kNoRateMark after a money text of a
// textRow that has noRate. `value` keeps the value row's value. False for an unknown
// column or an unchanged value.
bool FormatStatColumn(std::string* text, std::int64_t& value, int columnId,
                      const CStatRow& textRow, int currency, bool html,
                      std::optional<std::int64_t> previous, const CStatRow& valueRow);
// The colour class of a formatted statistic value (what the HTML form shows).
TextColour StatValueColour(int columnId, std::int64_t value);

// Local date and time of seconds since 1970, English "M/D/YYYY h:mm:ss AM/PM", in the
// process's time zone (TZ), never the C locale; "" for values <= 0.
std::string FormatLocalDateTime(std::int64_t unixSeconds);
// Local time of day "h:mm:ss AM/PM".
std::string FormatLocalTime(std::int64_t unixSeconds);

// A string-table format filled in order: each printf-style conversion ("%s", "%d",
// "%I64d", "%02d", ...) takes the next argument as already formatted text, "%%" is
// "%". Conversions without an argument left are kept as written.
std::string FormatTextArgs(std::string_view format, std::initializer_list<std::string_view> args);
// Decimal text of an int, zero-padded to `width` digits ("%02d").
std::string PaddedNumber(std::int64_t value, int width);
