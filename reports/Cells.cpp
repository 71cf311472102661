/*
 * Gives the cells of a report grid their text, colour and sort order, and reads back what is typed
 * or stored for them. The setters fill a cell with its values and, for some kinds, ready-made text
 * and sort keys; CellText, CellColour and CompareCells then take any kind of cell through one
 * variant type. Column filters turn their conditions into caseless literal patterns once and test
 * cell texts against them. The rest handles times of day, a font stored as bytes, and money text,
 * which becomes whole ten-thousandths.
 */
#include "reports/Cells.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "db/Archive.h"
#include "db/Currency.h"
#include "db/MyPCRE.h"
#include "db/TextUtil.h"

namespace {

// The smallest 64-bit value marks a missing amount, so it can't be used as a real one.
constexpr std::int64_t kNoValue = std::numeric_limits<std::int64_t>::min();

// A NaN on either side makes both comparisons false, so it counts as equal.
int Sign(double a, double b) { return a < b ? -1 : (b < a ? 1 : 0); }
template <typename T>
int SignOf(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Only ASCII letters are folded; other bytes compare by their unsigned value.
int CompareTexts(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  // Texts that differ only in case still get a fixed order by their bytes, "ABC" before "abc"; 0
  // is left for identical texts.
  return SignOf(a, b);
}

// Every ASCII character that is not a letter or digit gets a backslash, which PCRE2
// reads as that character itself; other bytes (letters, digits, UTF-8) are literal.
std::string LiteralPattern(std::string_view text) {
  std::string out;
  for (char c : ToValidUtf8(text)) {
    const auto u = static_cast<unsigned char>(c);
    const bool alnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    if (u < 0x80 && !alnum) out += '\\';
    out += c;
  }
  return out;
}

// A subject only counts as matched by a real match; a pattern that did not compile
// (never, for a literal) or a limit error count as no match.
bool RegexMatches(CMyPCRE& re, std::string_view subject) { return re.Match(subject) > 0; }

}  // namespace

// ---- statistics cells ----

std::string CCellStatCurr::Text() const {
  if (empty) return {};
  std::string text = FormatCurrencyAmount(currency, amount, -1, false);
  if (noRate) text += kNoRateMark;
  return text;
}

// The order of the tests matters: zero and negative amounts get their colour before the threshold
// is looked at, and a threshold of 0 means there is none.
TextColour CCellStatCurr::Colour() const {
  if (empty) return TextColour::Default;
  if (amount == 0) return TextColour::Grey;
  if (amount < 0) return TextColour::DarkRed;
  if (threshold != 0 && amount >= threshold) return TextColour::Green;
  return TextColour::Default;
}

// Fills the cell and returns whether its sort key changed, which is not the same as whether the
// amount changed. The key is the amount times the exchange factor, so rows in different currencies
// can be ordered together; currency -1 takes the amount as it is.
bool SetStatCurrCellValue(CCellStatCurr& cell, int currency, std::int64_t amount) {
  double sort;
  cell.currency = currency;
  if (amount == kNoValue) {
    cell.empty = true;
    cell.amount = 0;
    // Minus infinity puts cells without a value below every real amount.
    sort = -std::numeric_limits<double>::infinity();
  } else {
    cell.empty = false;
    cell.amount = amount;
    sort = static_cast<double>(amount);
    if (currency != -1) sort *= GetExchangeFactor(0, 0, currency);
  }
  const bool changed = sort != cell.sortValue;
  cell.sortValue = sort;
  return changed;
}

std::string CCellStatNumber::Text() const {
  return empty ? std::string() : FormatNumberText(false, value, 0);
}

TextColour CCellStatNumber::Colour() const {
  return !empty && value == 0 ? TextColour::Grey : TextColour::Default;
}

std::string CCellPercentage::Text() const {
  if (empty) return {};
  const double scaled = std::isnan(value) ? 0.0 : value * 1000000.0;
  std::int64_t units;
  // The limits lie just inside the 64-bit range, so llround can't overflow. The lower clamp is the
  // negated maximum, which keeps the result clear of kNoValue.
  if (scaled >= 9.2e18) units = std::numeric_limits<std::int64_t>::max();
  else if (scaled <= -9.2e18) units = -std::numeric_limits<std::int64_t>::max();
  else units = std::llround(scaled);
  return FormatNumberText(false, units, 2) + "%";
}

TextColour CCellPercentage::Colour() const {
  if (empty) return TextColour::Default;
  if (value == 0) return TextColour::Grey;
  return value < 0 ? TextColour::DarkRed : TextColour::Default;
}

// Clears the comparison half too, so that nothing of an earlier two-value state remains when the
// cell is reused.
void CCellCompare::SetSingleValue(std::string t, std::int64_t v, TextColour c) {
  kind = kSingle;
  text = std::move(t);
  colour = c;
  value = v;
  compareText.clear();
  compareValue = 0;
  compareColour = TextColour::Default;
  icon = -1;
}

void CCellCompare::SetCompareValues(std::string currentText, std::int64_t current,
                                    std::string cmpText, std::int64_t compare,
                                    TextColour currentColour, TextColour cmpColour) {
  kind = kCompare;
  text = std::move(currentText);
  compareText = std::move(cmpText);
  colour = currentColour;
  compareColour = cmpColour;
  value = current;
  compareValue = compare;
  // The icon shows the direction: 5 against 3 gives 12, 3 against 5 gives 10, equal values give
  // 11.
  icon = current > compare ? 12 : (current < compare ? 10 : 11);
}

// Returns false and leaves the cell untouched when nothing changed. The text rows supply what is
// shown; the value rows supply the numbers behind sorting, colours and the icon.
bool CCellCompare::SetStatColumn(int columnId, bool compare, int currency, const CStatRow& textRow,
                                 const CStatRow& valueRow, const CStatRow& compareTextRow,
                                 const CStatRow& compareValueRow) {
  if (!compare) {
    std::string t;
    std::int64_t v = 0;
    // The old value is handed over only if the cell already shows a single value; after a
    // comparison it must be filled again even when the number is the same.
    const std::optional<std::int64_t> previous = kind == kSingle ? std::optional(value) : std::nullopt;
    if (!FormatStatColumn(&t, v, columnId, textRow, currency, false, previous, valueRow)) return false;
    SetSingleValue(std::move(t), v, StatValueColour(columnId, v));
    return true;
  }
  const bool two = kind == kCompare;
  std::int64_t current = 0, compared = 0;
  // The first pass asks only for values and change flags, so no text is requested for a cell that
  // stays as it is.
  const bool a = FormatStatColumn(nullptr, current, columnId, valueRow, currency, false,
                                  two ? std::optional(value) : std::nullopt, valueRow);
  const bool b = FormatStatColumn(nullptr, compared, columnId, compareValueRow, currency, false,
                                  two ? std::optional(compareValue) : std::nullopt, compareValueRow);
  if (two && !a && !b) return false;
  std::string t1, t2;
  // One changed half is enough to rebuild both, because SetCompareValues replaces the whole cell.
  // No previous value is passed here, so that the unchanged half is formatted as well.
  FormatStatColumn(&t1, current, columnId, textRow, currency, false, std::nullopt, valueRow);
  FormatStatColumn(&t2, compared, columnId, compareTextRow, currency, false, std::nullopt, compareValueRow);
  SetCompareValues(std::move(t1), current, std::move(t2), compared, StatValueColour(columnId, current),
                   StatValueColour(columnId, compared));
  return true;
}

// The current value stands in bold above the compared one; a cell that has neither kind set gives
// no markup.
std::string CCellCompare::Markup() const {
  switch (kind) {
    case kSingle: return RightAlignedHtml(ColouredHtml(text, colour));
    case kCompare:
      return RightAlignedHtml("<b>" + ColouredHtml(text, colour) + "</b><br>" +
                              ColouredHtml(compareText, compareColour));
    default: return {};
  }
}

std::string CCellProgress::HighlightedPrefix() const {
  if (highlight <= 0) return {};
  // The highlight is a count of code points, not bytes, so the cut doesn't split a UTF-8
  // character.
  return CutCodePoints(text, static_cast<std::size_t>(highlight));
}

int DownloadStateIcon(int state, int current) {
  // Integer division gives five steps: 0 to 24 is icon 0, 25 is 1, 50 is 2, 75 to 99 is 3, and
  // only 100 reaches 4.
  if (state >= 0 && state <= 100) return state * 4 / 100;
  switch (state) {
    case 101: return 8;
    case -1:
    case -2: return 5;
    case -3: return 6;
    case -4: return 7;
    case -5: return 9;
    case -6: return 13;
    // An unknown state keeps the icon the row already has.
    default: return current;
  }
}

// Zero and negative times reset the cell to empty. The text is made here and stored, so seconds
// must be changed through this method for the two to agree.
void DateCell::Set(std::int64_t unixSeconds) {
  if (unixSeconds <= 0) {
    *this = DateCell{};
    return;
  }
  seconds = unixSeconds;
  empty = false;
  text = FormatLocalDateTime(unixSeconds);
}

// The visitor needs an overload for each kind of cell, so a kind added to the variant without one
// is normally caught when compiling. CellColour and CompareCells have no such check and must be
// extended by hand.
std::string CellText(const GridCell& cell) {
  struct V {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const TextCell& c) const { return c.text; }
    std::string operator()(const CCellProgress& c) const { return c.text; }
    std::string operator()(const CCellStatCurr& c) const { return c.Text(); }
    std::string operator()(const CCellStatNumber& c) const { return c.Text(); }
    std::string operator()(const CCellPercentage& c) const { return c.Text(); }
    std::string operator()(const CCellCompare& c) const {
      return c.kind == CCellCompare::kCompare ? c.text + "\n" + c.compareText : c.text;
    }
    std::string operator()(const DateCell& c) const { return c.text; }
  };
  return std::visit(V{}, cell);
}

TextColour CellColour(const GridCell& cell) {
  if (auto* c = std::get_if<CCellStatCurr>(&cell)) return c->Colour();
  if (auto* c = std::get_if<CCellStatNumber>(&cell)) return c->Colour();
  if (auto* c = std::get_if<CCellPercentage>(&cell)) return c->Colour();
  // A comparison cell answers with the colour of its current value; the compared one has its own
  // colour only in Markup.
  if (auto* c = std::get_if<CCellCompare>(&cell)) return c->colour;
  return TextColour::Default;
}

// Returns -1, 0 or 1. Cells holding nothing come first, and within number, percentage and date
// cells the empty ones come before those with a value.
int CompareCells(const GridCell& a, const GridCell& b) {
  const bool ea = std::holds_alternative<std::monostate>(a);
  const bool eb = std::holds_alternative<std::monostate>(b);
  if (ea || eb) return ea == eb ? 0 : (ea ? -1 : 1);
  // The std::get calls below rely on both cells being of the same kind. Different kinds count as
  // equal, so a column should hold one kind for its order to mean anything.
  if (a.index() != b.index()) return 0;
  if (auto* x = std::get_if<CCellStatCurr>(&a)) return Sign(x->sortValue, std::get<CCellStatCurr>(b).sortValue);
  // Only the current value orders comparison cells; the compared value plays no part.
  if (auto* x = std::get_if<CCellCompare>(&a)) return SignOf(x->value, std::get<CCellCompare>(b).value);
  if (auto* x = std::get_if<CCellStatNumber>(&a)) {
    const auto& y = std::get<CCellStatNumber>(b);
    if (x->empty || y.empty) return x->empty == y.empty ? 0 : (x->empty ? -1 : 1);
    return SignOf(x->value, y.value);
  }
  if (auto* x = std::get_if<CCellPercentage>(&a)) {
    const auto& y = std::get<CCellPercentage>(b);
    if (x->empty || y.empty) return x->empty == y.empty ? 0 : (x->empty ? -1 : 1);
    return Sign(x->value, y.value);
  }
  if (auto* x = std::get_if<CCellProgress>(&a)) {
    const auto& y = std::get<CCellProgress>(b);
    // The left cell's flag decides for both, so the cells of one column need the same setting.
    if (x->sortByIcon) return SignOf(x->icon, y.icon);
    return CompareTexts(x->text, y.text);
  }
  if (auto* x = std::get_if<DateCell>(&a)) {
    const auto& y = std::get<DateCell>(b);
    if (x->empty || y.empty) return x->empty == y.empty ? 0 : (x->empty ? -1 : 1);
    return SignOf(x->seconds, y.seconds);
  }
  // Only TextCell is left at this point; a new kind without a branch above would make std::get
  // throw.
  return CompareTexts(std::get<TextCell>(a).text, std::get<TextCell>(b).text);
}

// ---- literal matching ----

CaselessLiteral::CaselessLiteral(std::string_view literal, Mode mode)
    : re_(std::make_unique<CMyPCRE>()) {
  std::string pattern = LiteralPattern(literal);
  // Equal uses both anchors, so "a.b" becomes "\Aa\.b\z", while Contains uses none. "\z" is the
  // very end of the subject, whereas "$" would also match before a final line break.
  if (mode == Mode::Equal || mode == Mode::BeginsWith) pattern = "\\A" + pattern;
  if (mode == Mode::Equal || mode == Mode::EndsWith) pattern += "\\z";
  re_->Compile(pattern, CMyPCRE::kCaseless);
}
CaselessLiteral::~CaselessLiteral() = default;
CaselessLiteral::CaselessLiteral(CaselessLiteral&&) noexcept = default;
CaselessLiteral& CaselessLiteral::operator=(CaselessLiteral&&) noexcept = default;

bool CaselessLiteral::Matches(std::string_view subject) const {
  return RegexMatches(*re_, subject);
}

// ---- header filters ----

struct CCellFilter::Compiled {
  // In test order, with whether a match passes (true) or rejects (false).
  std::vector<std::pair<CaselessLiteral, bool>> tests;
};

// These members are defined here because Compiled is only complete in this file, and destroying it
// needs the full type. A moved-from filter has no compiled_ and needs SetConditions before it is
// used again.
CCellFilter::CCellFilter() : compiled_(std::make_unique<Compiled>()) {}
CCellFilter::~CCellFilter() = default;
CCellFilter::CCellFilter(CCellFilter&&) noexcept = default;
CCellFilter& CCellFilter::operator=(CCellFilter&&) noexcept = default;

void CCellFilter::SetConditions(FilterConditions c) {
  conditions_ = std::move(c);
  compiled_ = std::make_unique<Compiled>();
  using M = CaselessLiteral::Mode;
  // The table points into conditions_, so it has to be built after the new conditions are moved
  // in.
  const std::pair<const std::string*, std::pair<M, bool>> order[] = {
      {&conditions_.equal, {M::Equal, true}},
      {&conditions_.notEqual, {M::Equal, false}},
      {&conditions_.beginsWith, {M::BeginsWith, true}},
      {&conditions_.notBeginsWith, {M::BeginsWith, false}},
      {&conditions_.contains, {M::Contains, true}},
      {&conditions_.notContains, {M::Contains, false}},
      {&conditions_.endsWith, {M::EndsWith, true}},
      {&conditions_.notEndsWith, {M::EndsWith, false}},
  };
  // An empty text means the condition is not set; as a pattern, an empty "contains" would match
  // every cell.
  for (const auto& [text, how] : order)
    if (!text->empty()) compiled_->tests.emplace_back(CaselessLiteral(*text, how.first), how.second);
}

bool CCellFilter::IsActive() const {
  return !compiled_->tests.empty() || conditions_.values.has_value();
}

// Every test must agree, so the conditions are joined by "and": with contains "ab" and notEndsWith
// "c", "xABd" passes and "abc" doesn't. The value list is checked last, and one that is present
// but empty lets nothing through.
bool CCellFilter::Passes(std::string_view cellText) const {
  for (const auto& [literal, passWhenMatched] : compiled_->tests)
    if (literal.Matches(cellText) != passWhenMatched) return false;
  if (conditions_.values) return conditions_.values->count(std::string(cellText)) != 0;
  return true;
}

// ---- time of day ----

bool CCellTime::IsValid(double s) {
  if (std::isnan(s)) return false;
  // Rounds to the nearest half second before the range check, so 86399.75 becomes 86400 and is
  // refused, while -0.2 becomes zero and is accepted.
  const double rounded = std::round(s * 2.0) / 2.0;
  return rounded >= 0 && rounded < 86400.0;
}

bool CCellTime::Set(double s) {
  if (!IsValid(s)) return false;
  // The cast then drops a remaining half: 10.6 rounds to 10.5 and is stored as 10, 10.75 rounds to
  // 11.
  seconds = static_cast<int>(std::round(s * 2.0) / 2.0);
  return true;
}

// A step past either end of the day is refused, not wrapped: 23:30 plus one hour would be 88200,
// so the time stays. The LL factor keeps a large delta from overflowing int.
bool CCellTime::SpinHours(int delta) {
  const long long next = seconds + 3600LL * delta;
  if (next < 0 || next > 86399) return false;
  seconds = static_cast<int>(next);
  return true;
}

bool CCellTime::SpinMinutes(int delta) {
  const long long next = seconds + 60LL * delta;
  if (next < 0 || next > 86399) return false;
  seconds = static_cast<int>(next);
  return true;
}

// Takes hours and minutes with optional seconds, one or two digits each: "7:05" gives 7 * 3600 + 5
// * 60 = 25500. Hours alone are refused.
std::optional<int> ParseTimeOfDay(std::string_view text) {
  int parts[3] = {0, 0, 0};
  int count = 0;
  std::size_t i = 0;
  while (count < 3) {
    const std::size_t start = i;
    int v = 0;
    // Stops after two digits, so a third one is met where a colon is expected and the text is
    // refused.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 2)
      v = v * 10 + (text[i++] - '0');
    if (i == start) return std::nullopt;
    parts[count++] = v;
    if (i == text.size()) break;
    if (text[i] != ':') return std::nullopt;
    ++i;
  }
  if (i != text.size() || count < 2) return std::nullopt;
  if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return std::nullopt;
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

// ---- the statistics font ----

std::string EncodeCellFont(const FontDescription& f) {
  // DecodeCellFont reads the fields back in exactly this order and width, so the two must change
  // together. It skips the leading byte without checking it.
  ArchiveWriter out;
  out.WriteByte(1);
  for (std::int32_t v : {f.height, f.width, f.escapement, f.orientation, f.weight})
    out.WriteInt32(v);
  for (std::uint8_t b : {f.italic, f.underline, f.strikeOut, f.charSet, f.outPrecision,
                         f.clipPrecision, f.quality, f.pitchAndFamily})
    out.WriteByte(b);
  out.WriteString(f.faceName);
  return out.Take();
}

namespace {

// The face name: a tagged (UTF-16) archive string, or the 8-bit form: a length byte
// (FF, then a u16 for longer ones) and Latin-1 bytes.
bool ReadFaceName(std::string_view rest, std::string& out) {
  // These three bytes can't be mistaken for the 8-bit form, where they would announce a length of
  // 0xFFFE, a value refused below.
  if (rest.size() >= 3 && static_cast<unsigned char>(rest[0]) == 0xFF &&
      static_cast<unsigned char>(rest[1]) == 0xFE && static_cast<unsigned char>(rest[2]) == 0xFF) {
    ArchiveReader in(rest);
    return in.ReadString(out);
  }
  if (rest.empty()) return false;
  std::size_t length = static_cast<unsigned char>(rest[0]);
  std::size_t pos = 1;
  if (length == 0xFF) {
    if (rest.size() < 3) return false;
    // The long length is stored low byte first: 2C 01 is 300.
    length = static_cast<unsigned char>(rest[1]) | (static_cast<std::size_t>(static_cast<unsigned char>(rest[2])) << 8);
    pos = 3;
    if (length >= 0xFFFE) return false;
  }
  // Checked before the copy, because substr would silently shorten a name that runs past the end.
  if (rest.size() - pos < length) return false;
  out.clear();
  for (char c : rest.substr(pos, length)) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out += c;
    } else {
      // A Latin-1 byte from 80 up becomes two UTF-8 bytes: E9 gives C3 A9.
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return true;
}

}  // namespace

std::optional<FontDescription> DecodeCellFont(std::string_view bytes) {
  // One leading byte, five 32-bit numbers and eight single bytes make 29; the face name starts
  // right after them.
  constexpr std::size_t kFixed = 1 + 5 * 4 + 8;
  if (bytes.size() < kFixed) return std::nullopt;
  ArchiveReader in(bytes.substr(0, kFixed));
  FontDescription f;
  std::uint8_t ignored = 0;
  in.ReadByte(ignored);
  for (std::int32_t* v : {&f.height, &f.width, &f.escapement, &f.orientation, &f.weight})
    in.ReadInt32(*v);
  for (std::uint8_t* b : {&f.italic, &f.underline, &f.strikeOut, &f.charSet, &f.outPrecision,
                          &f.clipPrecision, &f.quality, &f.pitchAndFamily})
    in.ReadByte(*b);
  if (!in.ok()) return std::nullopt;
  std::string face;
  if (!ReadFaceName(bytes.substr(kFixed), face)) return std::nullopt;
  f.faceName = CutCodePoints(face, 31);
  return f;
}

// ---- typed money ----

std::optional<std::int64_t> ParseCurrencyInput(std::string_view text, std::string_view symbol) {
  // A blank input field means zero here, whereas ParseMoneyText refuses text without an amount.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return 0;
  return ParseMoneyText(text, symbol, 9, 2);
}

// Returns ten-thousandths: "1,234.5" gives 12340000 + 5000 = 12345000. The 14-digit limit keeps
// the scaled result below 10^18, within 64 bits.
std::optional<std::int64_t> ParseMoneyText(std::string_view text, std::string_view symbol,
                                           int maxIntegerDigits, int maxFractionDigits) {
  if (maxIntegerDigits < 1 || maxIntegerDigits > 14 || maxFractionDigits < 0 || maxFractionDigits > 4)
    return std::nullopt;
  std::string s(text);
  if (!symbol.empty()) {
    // The symbol is taken out once, wherever it stands, and before the blanks go, so that a symbol
    // containing a space can still be found.
    const std::size_t at = s.find(symbol);
    if (at != std::string::npos) s.erase(at, symbol.size());
  }
  std::string t;
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') t += c;
  bool negative = false;
  if (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
    negative = true;
    t = t.substr(1, t.size() - 2);
  }
  if (!t.empty() && t.front() == '-') {
    // Only one mark for a negative amount is allowed: "(5)", "-5" and "5-" are accepted, "(-5)" is
    // refused. In "-5-" the second sign stays in the text and fails the digit check.
    if (negative) return std::nullopt;
    negative = true;
    t.erase(0, 1);
  } else if (!t.empty() && t.back() == '-' && !negative) {
    negative = true;
    t.pop_back();
  }
  // An amount needs a digit: nothing, the symbol alone or a sign alone is none.
  if (t.empty()) return std::nullopt;
  const std::size_t dot = t.find('.');
  const std::string intText = t.substr(0, dot);
  // Everything after the first dot must be digits, so a second dot or a comma there is refused.
  const std::string fracText = dot == std::string::npos ? std::string() : t.substr(dot + 1);
  if (fracText.size() > static_cast<std::size_t>(maxFractionDigits) ||
      fracText.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  // Integer digits, with "," only between groups of three after the first group.
  std::string digits;
  std::size_t group = 0;
  bool grouped = false;
  for (std::size_t i = 0; i < intText.size(); ++i) {
    const char c = intText[i];
    if (c == ',') {
      // The first group may have one to three digits and later ones need exactly three, so
      // "1234,567" fails here. The last group has no comma after it and is checked below the loop,
      // where "1,23" fails.
      if (group == 0 || (grouped && group != 3) || group > 3) return std::nullopt;
      grouped = true;
      group = 0;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits += c;
    ++group;
  }
  if (grouped && group != 3) return std::nullopt;
  // One side of the dot may be missing, as in ".5" or "5.", but not both.
  if (digits.empty() && fracText.empty()) return std::nullopt;
  // Leading zeros count towards the limit.
  if (digits.size() > static_cast<std::size_t>(maxIntegerDigits)) return std::nullopt;
  std::int64_t units = 0;
  for (char c : digits) units = units * 10 + (c - '0');
  units *= 10000;
  // The first decimal is worth 1000 units and each next one a tenth of that, so four decimals are
  // the most that can be held exactly.
  std::int64_t scale = 1000;
  for (char c : fracText) {
    units += (c - '0') * scale;
    scale /= 10;
  }
  return negative ? -units : units;
}
