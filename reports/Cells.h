#pragma once
// Grid cells as plain values with their rules, without any window code: the text and
// colour class each cell shows, its sort value and comparison, the markup the
// statistics cells stand for, header filters, the time-of-day and font cells, and the
// parsing of typed money. The wx renderers and editors paint and edit these values.
//
// Comparisons follow the grid: cells of different kinds compare equal, and a missing
// cell sorts below any present one (see CompareCells). Filter and type-ahead texts are
// matched as literals, caselessly by Unicode rules, never compiled as patterns.
#include <cfloat>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "reports/Formatting.h"

class CMyPCRE;

// ---- statistics cells ----

// A money value in a currency (SetStatCurrCellValue fills it).
struct CCellStatCurr {
  int currency = -1;
  std::int64_t amount = 0;
  bool empty = true;            // no value: blank, sorts below every value
  std::int64_t threshold = 0;   // 0 = none; at or above it the text is green
  double sortValue = DBL_MIN;   // the amount converted into currency 0
  bool noRate = false;          // a sum with an unconverted amount: kNoRateMark follows

  // FormatCurrencyAmount(currency, amount, -1, plain); "" when empty.
  std::string Text() const;
  // 0 grey, negative dark red, at or above a set threshold green, else default.
  TextColour Colour() const;
};
// INT64_MIN empties the cell; otherwise the cell shows the amount in the currency and
// sorts by amount x GetExchangeFactor(0, 0, currency) (the raw amount for -1). True when
// the sort value changed.
bool SetStatCurrCellValue(CCellStatCurr& cell, int currency, std::int64_t amount);

// A count.
struct CCellStatNumber {
  std::int64_t value = 0;
  bool empty = true;
  std::string Text() const;  // FormatNumberText; "" when empty
  TextColour Colour() const;  // 0 grey
};

// A share; 1.0 shows "100.00%".
struct CCellPercentage {
  double value = 0;
  bool empty = true;
  void Set(double v) { value = v, empty = false; }
  std::string Text() const;
  TextColour Colour() const;  // 0 grey, negative dark red
};

// A statistic value: one value, or in compare mode the current and the compared value
// with an arrow (icon 12 up, 11 level, 10 down). The current value is the sort value.
struct CCellCompare {
  enum Kind { kEmpty = 0, kSingle = 1, kCompare = 2 };
  int kind = kEmpty;
  std::string text;  // plain texts
  std::string compareText;
  TextColour colour = TextColour::Default;
  TextColour compareColour = TextColour::Default;
  std::int64_t value = 0;
  std::int64_t compareValue = 0;
  int icon = -1;  // -1: no arrow

  void SetSingleValue(std::string text, std::int64_t value,
                      TextColour colour = TextColour::Default);
  void SetCompareValues(std::string currentText, std::int64_t current, std::string compareText,
                        std::int64_t compare, TextColour currentColour = TextColour::Default,
                        TextColour compareColour = TextColour::Default);
  // Sets the cell of statistic column `columnId` from period rows (values from the value
  // rows, texts from the text rows, as FormatStatColumn takes them): with `compare` the
  // period's value over the compared period's, else the period's value alone. False
  // when the values the cell had are unchanged (the cell is then left as it was).
  bool SetStatColumn(int columnId, bool compare, int currency, const CStatRow& textRow,
                     const CStatRow& valueRow, const CStatRow& compareTextRow,
                     const CStatRow& compareValueRow);
  void Clear() { *this = CCellCompare{}; }
  // The right-aligned HTML the cell stands for: one coloured value, or
  // "<b>" current "</b><br>" compared; "" when empty.
  std::string Markup() const;
};

// The tree column's cell: a name with the download-state icon; the first `highlight`
// code points of the text show green (type-ahead).
struct CCellProgress {
  std::string text;
  std::string extraText;
  int icon = -1;
  bool sortByIcon = false;
  int highlight = 0;
  bool bold = false;
  // The bytes of the first `highlight` code points.
  std::string HighlightedPrefix() const;
};

// The icon of a download state: 0-100 state x 4 / 100, 101 8, -1 and -2 5, -3 6, -4 7,
// -5 9, -6 13; any other state keeps `current`.
int DownloadStateIcon(int state, int current);

struct TextCell {
  std::string text;
};

// A local date and time (the last update); empty when there is no time.
struct DateCell {
  std::int64_t seconds = 0;
  bool empty = true;
  std::string text;
  void Set(std::int64_t unixSeconds);  // <= 0 empties
};

using GridCell = std::variant<std::monostate, TextCell, CCellProgress, CCellStatCurr,
                              CCellStatNumber, CCellPercentage, CCellCompare, DateCell>;

// The cell's plain text and colour class, as painted.
std::string CellText(const GridCell& cell);
TextColour CellColour(const GridCell& cell);
// <0, 0, >0. Cells of different kinds are equal; an empty (monostate) cell is smaller
// than a present one. Money by its sort value, compare cells by their value, progress
// cells by icon when sorting by icon, else texts (ASCII caseless, then bytes).
int CompareCells(const GridCell& a, const GridCell& b);

// ---- literal matching ----

// Caseless (Unicode) literal matching of a user's text, through the program's regex
// wrapper with every character taken literally.
class CaselessLiteral {
 public:
  enum class Mode { Equal, BeginsWith, Contains, EndsWith };
  CaselessLiteral(std::string_view literal, Mode mode);
  ~CaselessLiteral();
  CaselessLiteral(CaselessLiteral&&) noexcept;
  CaselessLiteral& operator=(CaselessLiteral&&) noexcept;
  bool Matches(std::string_view subject) const;

 private:
  std::unique_ptr<CMyPCRE> re_;
};

// ---- header filters ----

// The text conditions of a filter header; an empty text is not set.
struct FilterConditions {
  std::string equal, notEqual, beginsWith, notBeginsWith, contains, notContains, endsWith,
      notEndsWith;
  // The header's value filter: when set, only these texts pass.
  std::optional<std::set<std::string>> values;
};

class CCellFilter {
 public:
  CCellFilter();
  ~CCellFilter();
  CCellFilter(CCellFilter&&) noexcept;
  CCellFilter& operator=(CCellFilter&&) noexcept;

  void SetConditions(FilterConditions conditions);
  const FilterConditions& conditions() const { return conditions_; }
  bool IsActive() const;
  void Reset() { SetConditions({}); }
  // Tests equal, not equal, begins, not begins, contains, not contains, ends, not ends
  // (each when set; the first failing one rejects), then the value filter.
  bool Passes(std::string_view cellText) const;

 private:
  struct Compiled;
  FilterConditions conditions_;
  std::unique_ptr<Compiled> compiled_;
};

// ---- time of day ----

// Seconds after midnight, 0..86399 (setting 127).
struct CCellTime {
  int seconds = 0;
  // Rounded to the nearest half second first; valid in 0 .. 86399.5.
  static bool IsValid(double seconds);
  bool Set(double seconds);  // false (unchanged) when not valid
  // Changes hours or minutes only when the result stays valid; false otherwise.
  bool SpinHours(int delta);
  bool SpinMinutes(int delta);
};
// "H:MM" or "H:MM:SS" (24 hours) to seconds; nullopt when malformed or out of range.
std::optional<int> ParseTimeOfDay(std::string_view text);

// ---- the statistics font (setting 128) ----

struct FontDescription {
  std::int32_t height = 0;  // below 0: a character height in pixels
  std::int32_t width = 0;
  std::int32_t escapement = 0;
  std::int32_t orientation = 0;
  std::int32_t weight = 0;  // 400 normal, 700 bold
  std::uint8_t italic = 0, underline = 0, strikeOut = 0, charSet = 0, outPrecision = 0,
               clipPrecision = 0, quality = 0, pitchAndFamily = 0;
  std::string faceName;  // at most 31 code points
  friend bool operator==(const FontDescription&, const FontDescription&) = default;
};
// Byte 1, the five int32 fields (little-endian), the eight style bytes, then the face
// name as an archive string (FF FE FF, length, UTF-16LE).
std::string EncodeCellFont(const FontDescription& font);
// Reads what EncodeCellFont writes; the face name may also be an untagged 8-bit string
// (a length byte, then Latin-1 bytes). Any damage (short data, a bad length): nullopt.
std::optional<FontDescription> DecodeCellFont(std::string_view bytes);

// ---- typed money ----

// Every typed amount is read here. A typed amount to 1/10000 units without a double:
// the symbol (its first occurrence) and blanks are dropped; "-" or parentheses make it
// negative, "," separates groups of three, "." the fraction; at most maxIntegerDigits
// (1..14) integer and maxFractionDigits (0..4) fraction digits. An amount needs a
// digit: nothing, the symbol alone, a sign or "." alone ("$", " $ ", "-", "()", "-.")
// and anything else: nullopt.
std::optional<std::int64_t> ParseMoneyText(std::string_view text, std::string_view symbol,
                                           int maxIntegerDigits, int maxFractionDigits);
// An amount field: 9 integer and 2 fraction digits; a field left blank is 0.
std::optional<std::int64_t> ParseCurrencyInput(std::string_view text, std::string_view symbol);
