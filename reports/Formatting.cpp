#include "reports/Formatting.h"

#include <atomic>
#include <charconv>
#include <ctime>
#include <limits>

#include "db/Currency.h"
#include "db/StatRow.h"
#include "db/TextUtil.h"

namespace {

constexpr std::int64_t kNoValue = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// One record per shipped language; the first is the fallback.
struct LanguageLocale {
  int language;
  NumberLocale locale;
};
const LanguageLocale kLocales[] = {{1033, NumberLocale{}}};
std::atomic<const NumberLocale*> g_locale{&kLocales[0].locale};

// A non-negative decimal: integer part and `digits` fraction digits.
struct Decimal {
  std::uint64_t intPart = 0;
  std::uint64_t frac = 0;
  int digits = 0;
  bool negative = false;  // only when the written value is not zero
};

constexpr std::uint64_t Pow10(int n) {
  std::uint64_t p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

std::uint64_t Magnitude(std::int64_t v) {
  return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// A 1/10000 value with `digits` fraction digits (0..9), halves away from zero.
Decimal FromUnits(std::int64_t value, int digits) {
  const std::uint64_t mag = Magnitude(value);
  Decimal d;
  d.digits = digits;
  if (digits >= 4) {
    d.intPart = mag / 10000;
    d.frac = (mag % 10000) * Pow10(digits - 4);
  } else {
    const std::uint64_t div = Pow10(4 - digits);
    std::uint64_t q = mag / div;
    if ((mag % div) * 2 >= div) ++q;
    d.intPart = q / Pow10(digits);
    d.frac = q % Pow10(digits);
  }
  d.negative = value < 0 && (d.intPart != 0 || d.frac != 0);
  return d;
}

Decimal FromInteger(std::int64_t value) {
  Decimal d;
  d.intPart = Magnitude(value);
  d.negative = value < 0;
  return d;
}

std::string UnsignedText(std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Digits with separators, without a sign.
std::string WriteDigits(const NumberLocale& loc, const Decimal& d) {
  std::string out;
  if (d.intPart != 0 || d.digits == 0 || loc.leadingZero) {
    const std::string digits = UnsignedText(d.intPart);
    if (loc.grouping <= 0) {
      out = digits;
    } else {
      const std::size_t g = static_cast<std::size_t>(loc.grouping);
      for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % g == 0) out += loc.thousands;
        out += digits[i];
      }
    }
  }
  if (d.digits > 0) {
    std::string frac = UnsignedText(d.frac);
    out += loc.decimal;
    out.append(static_cast<std::size_t>(d.digits) - frac.size(), '0');
    out += frac;
  }
  return out;
}

std::string WithNumberSign(const NumberLocale& loc, const Decimal& d, const std::string& n) {
  if (!d.negative) return n;
  switch (loc.negativeOrder) {
    case 0: return "(" + n + ")";
    case 2: return "- " + n;
    case 3: return n + "-";
    case 4: return n + " -";
    default: return "-" + n;
  }
}

std::string WithCurrency(const NumberLocale& loc, const Decimal& d, const std::string& n,
                         const std::string& s) {
  if (!d.negative) {
    switch (loc.currencyPositiveOrder) {
      case 1: return n + s;
      case 2: return s + " " + n;
      case 3: return n + " " + s;
      default: return s + n;
    }
  }
  switch (loc.currencyNegativeOrder) {
    case 0: return "(" + s + n + ")";
    case 2: return s + "-" + n;
    case 3: return s + n + "-";
    case 4: return "(" + n + s + ")";
    case 5: return "-" + n + s;
    case 6: return n + "-" + s;
    case 7: return n + s + "-";
    case 8: return "-" + n + " " + s;
    case 9: return "-" + s + " " + n;
    case 10: return n + " " + s + "-";
    case 11: return s + " " + n + "-";
    case 12: return s + " -" + n;
    case 13: return n + "- " + s;
    case 14: return "(" + s + " " + n + ")";
    case 15: return "(" + n + " " + s + ")";
    default: return "-" + s + n;
  }
}

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kNoValue;
  return r;
}

std::int64_t SaturatingSub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMax : kNoValue;
  return r;
}

std::int64_t ClampToInt64(__int128 v) {
  if (v > kMax) return kMax;
  if (v < kNoValue) return kNoValue;
  return static_cast<std::int64_t>(v);
}

// The common tail of the formatters: compare, store, write.
template <typename MakeText>
bool Finish(std::string* text, std::int64_t& value, std::int64_t computed,
            std::optional<std::int64_t> previous, MakeText make) {
  if (previous && *previous == computed) return false;
  value = computed;
  if (text) *text = make();
  return true;
}

}  // namespace

const NumberLocale& CurrentNumberLocale() { return *g_locale.load(); }

void SelectNumberLocale(int languageId) {
  const NumberLocale* chosen = &kLocales[0].locale;
  for (const LanguageLocale& l : kLocales)
    if (l.language == languageId) chosen = &l.locale;
  g_locale.store(chosen);
}

std::string_view HtmlColourCode(TextColour colour) {
  switch (colour) {
    case TextColour::Grey: return "8c8c8c";
    case TextColour::DarkRed: return "8c0000";
    case TextColour::Green: return "008c00";
    case TextColour::Default: break;
  }
  return {};
}

TextColour ValueColour(std::int64_t value) {
  if (value == 0) return TextColour::Grey;
  if (value < 0) return TextColour::DarkRed;
  return TextColour::Default;
}

std::string ColouredHtml(std::string_view text, TextColour colour) {
  std::string html = HtmlEscape(text, kHtmlApostrophe | kHtmlBlanks);
  if (colour == TextColour::Default) return html;
  return "<font color='#" + std::string(HtmlColourCode(colour)) + "'>" + html + "</font>";
}

std::string RightAlignedHtml(std::string_view html) {
  return "<html><body style='text-align: right;'>" + std::string(html) + "</body></html>";
}

std::string FormatNumberText(bool html, std::int64_t value, int decimals) {
  if (decimals < 0 || decimals > 9) return "#";
  const NumberLocale& loc = CurrentNumberLocale();
  const Decimal d = decimals > 0 ? FromUnits(value, decimals) : FromInteger(value);
  const std::string text = WithNumberSign(loc, d, WriteDigits(loc, d));
  return html ? MakeValueHtml(text, value) : text;
}

std::string MakeValueHtml(std::string_view text, std::int64_t value) {
  return ColouredHtml(text, ValueColour(value));
}

std::string FormatCurrencyAmount(int currency, std::int64_t amount, int digits, bool html) {
  if (currency == -1 && amount % 10000 == 0) return FormatNumberText(html, amount / 10000, 0);
  const NumberLocale& loc = CurrentNumberLocale();
  if (digits == -1) digits = loc.fractionDigits;
  if (digits < 0 || digits > 9) return "#";
  const Decimal d = FromUnits(amount, digits);
  const std::string text = WithCurrency(loc, d, WriteDigits(loc, d), GetCurrencyName(currency));
  return html ? MakeValueHtml(text, amount) : text;
}

bool FormatCountColumn(std::string* text, std::int64_t& value, std::int64_t first, std::int64_t,
                       int, bool html, std::optional<std::int64_t> previous) {
  return Finish(text, value, first, previous, [&] { return FormatNumberText(html, first, 0); });
}

bool FormatAmountColumn(std::string* text, std::int64_t& value, std::int64_t first, std::int64_t,
                        int currency, bool html, std::optional<std::int64_t> previous) {
  return Finish(text, value, first, previous,
                [&] { return FormatCurrencyAmount(currency, first, -1, html); });
}

bool FormatSumColumn(std::string* text, std::int64_t& value, std::int64_t first,
                     std::int64_t second, int, bool html, std::optional<std::int64_t> previous) {
  const std::int64_t sum = SaturatingAdd(first, second);
  return Finish(text, value, sum, previous, [&] { return FormatNumberText(html, sum, 0); });
}

bool FormatRatioColumn(std::string* text, std::int64_t& value, std::int64_t first,
                       std::int64_t second, int, bool html,
                       std::optional<std::int64_t> previous) {
  const bool sales = first > 0;
  const std::int64_t n = sales ? second / first : second;
  const std::int64_t v = sales ? SaturatingSub(kMax, n) : SaturatingSub(0, n);
  return Finish(text, value, v, previous, [&] {
    std::string t = (sales ? "1:" : "0:");
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);  // plain decimal, no grouping
    t.append(buf, r.ptr);
    return html ? MakeValueHtml(t, v) : t;
  });
}

bool FormatAmountPerUnitColumn(std::string* text, std::int64_t& value, std::int64_t first,
                               std::int64_t second, int currency, bool html,
                               std::optional<std::int64_t> previous) {
  const std::int64_t v = second > 0 && first != 0 ? first / second : kNoValue;
  return Finish(text, value, v, previous, [&]() -> std::string {
    if (v == kNoValue) return html ? "&nbsp;" : "";
    return FormatCurrencyAmount(currency, v, 4, html);
  });
}

bool FormatCtrColumn(std::string* text, std::int64_t& value, std::int64_t first,
                     std::int64_t second, int, bool html, std::optional<std::int64_t> previous) {
  const std::int64_t v =
      second > 0 ? ClampToInt64(static_cast<__int128>(first) * 1000000 / second) : kNoValue;
  return Finish(text, value, v, previous, [&]() -> std::string {
    if (v == kNoValue) return html ? "&nbsp;" : "";
    return FormatNumberText(html, v, 2) + "%";
  });
}

StatColumnFormatter GetStatColumnFormatter(const CStatFieldDef& field) {
  switch (field.formatter) {
    case StatFormatter::Amount: return FormatAmountColumn;
    case StatFormatter::Count: return FormatCountColumn;
    case StatFormatter::Ratio: return FormatRatioColumn;
    case StatFormatter::AmountPerUnit: return FormatAmountPerUnitColumn;
    case StatFormatter::Percentage: return FormatCtrColumn;
    case StatFormatter::Sum: return FormatSumColumn;
  }
  return nullptr;
}

namespace {

void Operands(const CStatFieldDef& f, const CStatRow& row, std::int64_t& first,
              std::int64_t& second) {
  first = row.Counter(f.first);
  second = f.second == kNoCounter ? 0 : row.Counter(f.second);
  if (f.id == 35) first = ClampToInt64(static_cast<__int128>(first) * 1000);
}

}  // namespace

bool FormatStatColumn(std::string* text, std::int64_t& value, int columnId,
                      const CStatRow& textRow, int currency, bool html,
                      std::optional<std::int64_t> previous, const CStatRow& valueRow) {
  const int index = FindStatField(columnId);
  if (index < 0) return false;
  const CStatFieldDef& f = kStatFields[index];
  const StatColumnFormatter format = GetStatColumnFormatter(f);
  if (!format) return false;
  if (columnId == 27) currency = -1;
  std::int64_t first = 0, second = 0;
  Operands(f, valueRow, first, second);
  std::int64_t computed = 0;
  if (!format(nullptr, computed, first, second, currency, html, previous)) return false;
  value = computed;
  if (text) {
    Operands(f, textRow, first, second);
    std::int64_t ignored = 0;
    format(text, ignored, first, second, currency, html, std::nullopt);
    // A sum that added an amount of another currency without a rate says so.
    if (textRow.noRate && columnId != 27 && (IsAmountCounter(f.first) || IsAmountCounter(f.second)))
      *text += kNoRateMark;
  }
  return true;
}

TextColour StatValueColour(int columnId, std::int64_t value) {
  const int index = FindStatField(columnId);
  if (index >= 0) {
    const StatFormatter f = kStatFields[index].formatter;
    if ((f == StatFormatter::AmountPerUnit || f == StatFormatter::Percentage) && value == kNoValue)
      return TextColour::Default;
  }
  return ValueColour(value);
}

namespace {

bool LocalTm(std::int64_t unixSeconds, std::tm& tm) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  return localtime_r(&t, &tm) != nullptr;
}

std::string Two(int v) {
  std::string s = UnsignedText(static_cast<std::uint64_t>(v));
  return s.size() < 2 ? "0" + s : s;
}

std::string TimeText(const std::tm& tm) {
  const int h12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  return UnsignedText(static_cast<std::uint64_t>(h12)) + ":" + Two(tm.tm_min) + ":" +
         Two(tm.tm_sec) + (tm.tm_hour < 12 ? " AM" : " PM");
}

}  // namespace

std::string FormatLocalDateTime(std::int64_t unixSeconds) {
  std::tm tm{};
  if (unixSeconds <= 0 || !LocalTm(unixSeconds, tm)) return {};
  return UnsignedText(static_cast<std::uint64_t>(tm.tm_mon + 1)) + "/" +
         UnsignedText(static_cast<std::uint64_t>(tm.tm_mday)) + "/" +
         UnsignedText(static_cast<std::uint64_t>(tm.tm_year + 1900)) + " " + TimeText(tm);
}

std::string FormatLocalTime(std::int64_t unixSeconds) {
  std::tm tm{};
  if (!LocalTm(unixSeconds, tm)) return {};
  return TimeText(tm);
}

std::string FormatTextArgs(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < format.size() && std::string_view("-+ #0123456789").find(format[j]) != std::string_view::npos) ++j;
    if (format.substr(j, 3) == "I64") j += 3;
    while (j < format.size() && (format[j] == 'l' || format[j] == 'h')) ++j;
    if (j < format.size() && std::string_view("sdiu").find(format[j]) != std::string_view::npos &&
        arg != args.end()) {
      out += *arg++;
      i = j;
    } else {
      out += format[i];
    }
  }
  return out;
}

std::string PaddedNumber(std::int64_t value, int width) {
  std::string digits = UnsignedText(Magnitude(value));
  if (static_cast<int>(digits.size()) < width)
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}
