/*
 * Maps calendar days to numbered periods and lays out a bar or line chart over them in pixels.
 * SetAxis empties the model, AddSeries then widens the period and value ranges, and zoom, scale
 * and font settings give the widths that turn periods into pixels. Compute combines these with a
 * client size and a scroll position into layout_. Labels, coordinates, MaxPosition and HitTest
 * read that stored layout, so Compute has to run again after a change to data, zoom, scale or font
 * before their answers fit.
 */
#include "reports/ChartModel.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "db/DayNumber.h"

namespace {

// Rounds toward minus infinity, where plain division rounds toward zero, so periods before year or
// day 0 keep their order. FloorDiv(-1, 12) is -1 and FloorMod(-1, 12) is 11: December of the year
// before. The divisor must not be 0.
int FloorDiv(int a, int b) {
  int q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int FloorMod(int a, int b) { return a - FloorDiv(a, b) * b; }

int WeekType(int mode) { return mode == kXWeekSunday ? 1 : 0; }
bool IsWeekMode(int mode) { return mode == kXWeekMonday || mode == kXWeekSunday; }

std::string Decimal(long long v) {
  // 24 bytes hold a signed 64-bit number, which takes at most 20 characters. to_chars writes no
  // terminator, so the string ends at r.ptr.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The bar widths of zoom levels 0, -1, ... -4: width, depth, overlap, gap.
constexpr int kBarZoom[5][4] = {{14, 4, -2, 6}, {10, 3, -2, 4}, {7, 2, -1, 2}, {4, 1, -1, 1}, {2, 1, 0, 1}};
// Line zoom levels 0 .. -3: point spacing, marker size, line width.
constexpr int kLineSpacing[4] = {20, 10, 5, 2};
constexpr int kLineMarker[4] = {6, 3, 2, 1};
constexpr double kLineWidth[4] = {2.0, 1.5, 1.0, 0.6};

constexpr std::uint32_t kBarDark[5] = {0xFF00237C, 0xFF7C2300, 0xFFE66405, 0xFF009B00, 0xFF960064};
constexpr LineColours kLines[8] = {
    {0xFF0080FF, 0xFF004080, 0xFF0080FF}, {0xFFFF0000, 0xFF800000, 0xFFFF0000},
    {0xFF00FF00, 0xFF008000, 0xFF00FF00}, {0xFFFF00FF, 0xFF800080, 0xFFFF00FF},
    {0xFF9B80FF, 0xFF4E4080, 0xFF9B80FF}, {0xFF202020, 0xFF000000, 0xFF000000},
    {0xFF808000, 0xFF404000, 0xFFC8C800}, {0xFF0000FF, 0xFF000080, 0xFF0000FF}};

// lround rounds halves away from zero, also for the negative overlaps: 7 at factor 1.5 gives 11,
// and -1 gives -2.
int Scaled(int v, double factor) { return static_cast<int>(std::lround(v * factor)); }

}  // namespace

// ---- periods ----

int ChartPeriodFirstDay(int mode, int index) {
  switch (mode) {
    case kXMonth:
      return DateToDayNumber(FloorDiv(index, 12), FloorMod(index, 12) + 1, 1);
    case kXWeekMonday:
      // The remainder 4 (3 for Sunday weeks) is lost again when ChartPeriodOfDay divides the
      // week's start by 7 and floors, so both functions agree on the index.
      return index * 7 + 4;
    case kXWeekSunday:
      return index * 7 + 3;
    case kXYear:
      return DateToDayNumber(index, 1, 1);
    // Index 48197 halves to month 24098 with remainder 1; 24098 is 2008 x 12 + 2, so the period
    // starts on 16 March 2008.
    case kXHalfMonth: {
      const int month = FloorDiv(index, 2);
      return DateToDayNumber(FloorDiv(month, 12), FloorMod(month, 12) + 1, FloorMod(index, 2) ? 16 : 1);
    }
    case kXQuarter:
      return DateToDayNumber(FloorDiv(index, 4), FloorMod(index, 4) * 3 + 1, 1);
    default:
      return index;
  }
}

int ChartPeriodLastDay(int mode, int index) {
  if (mode == kXDay) return index;
  // The day before the next period starts, so month lengths and leap years need no handling here.
  return ChartPeriodFirstDay(mode, index + 1) - 1;
}

int ChartPeriodOfDay(int mode, int day) {
  const CalendarDate d = DayNumberToDate(day);
  switch (mode) {
    case kXMonth:
      return d.year * 12 + d.month - 1;
    case kXWeekMonday:
    case kXWeekSunday:
      // The day is first moved to the start of its week; dividing the day itself by 7 would change
      // index in the middle of a week.
      return FloorDiv(GetWeekStartDay(day, WeekType(mode)), 7);
    case kXYear:
      return d.year;
    case kXHalfMonth:
      return (d.year * 12 + d.month - 1) * 2 + (d.day >= 16 ? 1 : 0);
    case kXQuarter:
      // May 2008 gives 2008 x 4 + 4 / 3 = 8033, which ChartPeriodFirstDay turns back into month 1
      // x 3 + 1, April.
      return d.year * 4 + (d.month - 1) / 3;
    default:
      return day;
  }
}

int ChartWeekNumber(int mode, int index, int& year) {
  return GetWeekNumber(ChartPeriodFirstDay(mode, index), WeekType(mode), year);
}

std::string ChartPeriodLabel(int mode, int index) {
  const int first = ChartPeriodFirstDay(mode, index);
  const int last = ChartPeriodLastDay(mode, index);
  std::string s, r;
  switch (mode) {
    case kXMonth:
      s = FormatDate(first, "%b %Y");
      break;
    case kXWeekMonday:
    case kXWeekSunday: {
      int year = 0;
      const int week = ChartWeekNumber(mode, index, year);
      // The year is the one the week counts in, which can differ from that of its first day: the
      // Monday week starting 29 December 2008 is 2009-W1.
      s = Decimal(year) + "-W" + Decimal(week);
      r = FormatDate(first, "%b %d") + " - " + FormatDate(last, "%b %d");
      break;
    }
    case kXYear:
      s = FormatDate(first, "%Y");
      break;
    case kXHalfMonth:
      s = FormatDate(first, "%b %d") + "-" + FormatDate(last, "%d %Y");
      break;
    case kXQuarter:
      s = Decimal(FloorDiv(index, 4)) + "-Q" + Decimal(FloorMod(index, 4) + 1);
      r = FormatDate(first, "%b %d") + " - " + FormatDate(last, "%b %d %Y");
      break;
    default:
      s = FormatDate(first, "%b %d %Y");
      break;
  }
  return r.empty() ? s : s + "\r\n[" + r + "]";
}

int ChartNextPeriod(int mode, int index, int stride, bool& major) {
  switch (mode) {
    case kXDay: {
      int next = index + stride;
      const int day = GetDateDay(next);
      major = day == 1;
      // A step over a month's end is pulled back to the 1st: 29 January with stride 7 reaches 5
      // February and returns 1 February. The result still lies after index, because index is in an
      // earlier month.
      if (!major && GetMonthStartDay(next) != GetMonthStartDay(index)) {
        next = GetMonthStartDay(next);
        major = true;
      }
      return next;
    }
    case kXWeekMonday:
    case kXWeekSunday: {
      int oldYear = 0, year = 0;
      ChartWeekNumber(mode, index, oldYear);
      int next = index + stride;
      int week = ChartWeekNumber(mode, next, year);
      // From week 50 of a 52-week year, stride 6 lands on week 4 of the next year and is walked
      // back to week 1.
      if (year != oldYear && week != 1) {
        // Back to the new year's first week.
        int y = year;
        while (week > 1 && y == year) {
          --next;
          week = ChartWeekNumber(mode, next, y);
        }
        // The walk left the new year without meeting a week 1, so it goes one step forward to the
        // first week that counts in that year.
        if (y != year) ++next;
        week = 1;
      }
      major = week == 1;
      return next;
    }
    case kXMonth:
      // Months, years, half months and quarters are not snapped: the result is major only when the
      // stride lands exactly on a multiple of the larger unit.
      major = FloorMod(index + stride, 12) == 0;
      return index + stride;
    case kXYear:
      major = FloorMod(index + stride, 10) == 0;
      return index + stride;
    case kXHalfMonth:
      major = FloorMod(index + stride, 24) == 0;
      return index + stride;
    case kXQuarter:
      major = FloorMod(index + stride, 4) == 0;
      return index + stride;
    default:
      major = false;
      return index + stride;
  }
}

double ChartNiceStep(double range, int plotHeight, double smallestStep) {
  const int n = plotHeight / 40;
  if (n < 2) return 0;
  const double raw = range / n;
  // The power of ten at or below the raw step. Range 130 on 200 px gives n = 5, raw 26 and c = 10;
  // 10 and 20 are too small, so the step is 50.
  double c = raw > 0 ? std::pow(10.0, std::floor(std::log10(raw))) : 0;
  // Also covers a zero range: c is then 0 and becomes smallestStep, which the first test below
  // returns.
  if (smallestStep > std::fabs(c)) c = std::copysign(smallestStep, c);
  // A relative tolerance keeps 0.05 / 5 on the step 0.01.
  const auto within = [raw](double limit) { return raw <= limit * (1 + 1e-9); };
  if (within(c)) return c;
  if (within(2 * c)) return 2 * c;
  if (within(5 * c)) return 5 * c;
  if (within(10 * c)) return 10 * c;
  return raw;
}

std::vector<double> ChartYLabelValues(double min, double max, double step) {
  std::vector<double> out;
  // Written as a negation so that a NaN step also ends here.
  if (!(step > 0)) {
    out.push_back(min);
    return out;
  }
  // Truncation moves a negative minimum inward: -130 with step 50 starts at -100, inside the
  // range.
  const double k0 = std::trunc(min / step);
  for (int i = 0; i < 1000; ++i) {
    // Each value is multiplied out from its index, so rounding errors do not add up over many
    // steps.
    double v = (k0 + i) * step;
    if (v > max + step * 1e-9) break;
    // Gives an exact 0 where rounding left a tiny remainder or a negative zero, which could
    // otherwise be formatted with a minus sign.
    if (std::fabs(v) < step * 1e-9) v = 0;
    out.push_back(v);
  }
  return out;
}

double ChartTextMetrics::TextWidth(std::string_view text) const {
  double widest = 0;
  while (true) {
    const std::size_t end = text.find("\r\n");
    const std::string_view line = text.substr(0, end);
    // Without a width function every text measures 0.
    if (width) widest = std::max(widest, width(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 2);
  }
  return widest;
}

BarColours ChartBarColours(int series) {
  const std::uint32_t dark = kBarDark[FloorMod(series, 5)];
  std::uint32_t light = 0xFF000000;
  for (int shift : {16, 8, 0}) {
    const std::uint32_t c = (dark >> shift) & 0xFF;
    // Moves each channel halfway to white: 35 becomes 35 + 220 / 2 = 145. Alpha stays 0xFF.
    light |= (c + (255 - c) / 2) << shift;
  }
  return {dark, light};
}

LineColours ChartLineColours(int series) { return kLines[FloorMod(series, 8)]; }

// ---- the model ----

ChartModel::ChartModel(ChartKind kind) : kind_(kind) {
  metrics_.width = [](std::string_view line) { return 6.0 * static_cast<double>(line.size()); };
  ApplyZoom();
}

void ChartModel::SetScale(double x, double y) {
  if (x == xScale_ && y == yScale_) return;
  xScale_ = x;
  yScale_ = y;
  ApplyZoom();
}

void ChartModel::SetTextMetrics(ChartTextMetrics metrics) {
  metrics_ = std::move(metrics);
  MeasureSlot();
}

void ChartModel::SetAxis(int mode, ChartLabelFormatter formatter) {
  series_.clear();
  // INT_MAX and 0 mark an empty range, so the first min and max take over real indexes. HasPeriods
  // tests contentMax_ against 0, hence index 0 cannot count as a last period.
  contentMin_ = seriesMin_ = INT_MAX;
  contentMax_ = seriesMax_ = 0;
  // Starting at 0 and only widening keeps 0 inside the value range, which the baseline relies on.
  valueMin_ = valueMax_ = 0;
  mode_ = mode;
  formatter_ = std::move(formatter);
  // Runs after mode_ is set, since the sample label depends on the mode.
  MeasureSlot();
}

void ChartModel::MeasureSlot() {
  // Samples are indexes in the current mode: 24096 is January 2008, 48192 the first half of that
  // month and 8032 its quarter. Days and weeks share 1857.
  int sample = 1857;
  switch (mode_) {
    case kXMonth:
      sample = 24096;
      break;
    case kXYear:
      sample = 2008;
      break;
    case kXHalfMonth:
      sample = 48192;
      break;
    case kXQuarter:
      sample = 8032;
      break;
    default:
      break;
  }
  slotWidth_ = static_cast<int>(std::ceil(metrics_.TextWidth(ChartPeriodLabel(mode_, sample)))) + 8;
}

void ChartModel::AddSeries(ChartValues values) {
  // An empty series leaves the ranges alone, its estimate included, but is still stored and so
  // takes a bar slot and a legend line.
  if (!values.values.empty()) {
    const int last = values.first + static_cast<int>(values.values.size()) - 1;
    contentMin_ = std::min(contentMin_, values.first);
    seriesMin_ = std::min(seriesMin_, values.first);
    contentMax_ = std::max(contentMax_, last);
    seriesMax_ = std::max(seriesMax_, last);
    for (double v : values.values) {
      valueMin_ = std::min(valueMin_, v);
      valueMax_ = std::max(valueMax_, v);
    }
    if (values.hasEstimate) {
      valueMin_ = std::min(valueMin_, values.estimate);
      valueMax_ = std::max(valueMax_, values.estimate);
    }
  }
  series_.push_back(std::move(values));
}

void ChartModel::WidenContentRange(int min, int max) {
  contentMin_ = std::min(contentMin_, min);
  contentMax_ = std::max(contentMax_, max);
}

void ChartModel::ZoomRange(int& min, int& max) const {
  min = IsBar() ? -4 : -3;
  max = 0;
}

void ChartModel::SetZoom(int level) {
  int lo = 0, hi = 0;
  ZoomRange(lo, hi);
  // The clamp keeps -zoom_ a valid index into the zoom tables; ZoomRange must therefore match
  // their lengths, five levels for bars and four for lines.
  zoom_ = std::clamp(level, lo, hi);
  ApplyZoom();
}

void ChartModel::ApplyZoom() {
  const int i = -zoom_;
  if (IsBar()) {
    barWidth_ = Scaled(kBarZoom[i][0], xScale_);
    depth_ = Scaled(kBarZoom[i][1], xScale_);
    overlap_ = Scaled(kBarZoom[i][2], xScale_);
    gap_ = Scaled(kBarZoom[i][3], xScale_);
  } else {
    pointSpacing_ = Scaled(kLineSpacing[i], xScale_);
    // Small scales may round the marker to 0, so it is held at 1 px.
    markerSize_ = std::max(1, Scaled(kLineMarker[i], xScale_));
    lineWidth_ = kLineWidth[i] * yScale_;
  }
  legendSymbol_ = Scaled(18, xScale_);
}

int ChartModel::PeriodWidth() const {
  if (!IsBar()) return std::max(1, pointSpacing_);
  const int count = std::max<int>(1, static_cast<int>(series_.size()));
  // The overlap is negative, so neighbouring bars share pixels: at zoom 0 a series takes -2 + 4 +
  // 14 = 16 px, and a period 22 px with one series or 38 with two. At least 1, because the layout
  // divides by it.
  return std::max(1, (overlap_ + depth_ + barWidth_) * count + gap_);
}

int ChartModel::PeriodCentre() const {
  if (!IsBar()) return 0;
  const int count = static_cast<int>(series_.size());
  // The middle of the bar group without the gap behind it; the extra depth_ is the first bar's 3-D
  // edge. One series at zoom 0 gives (4 + 16) / 2 = 10.
  return (depth_ + (overlap_ + barWidth_ + depth_) * count) / 2;
}

int ChartModel::ContentWidth(bool seriesOnly) const {
  const int lo = seriesOnly ? seriesMin_ : contentMin_;
  const int hi = seriesOnly ? seriesMax_ : contentMax_;
  if (hi == 0 || lo > hi) return 0;
  // Bars fill whole periods, while line points sit on period edges: ten periods are ten widths of
  // bars but only nine spacings of line.
  const int periods = hi - lo + (IsBar() ? 1 : 0);
  return periods * PeriodWidth();
}

int ChartModel::MaxPosition() const { return std::max(0, ContentWidth(false) - layout_.plot.w); }

std::string ChartModel::FormatValue(double value) const {
  if (formatter_) return formatter_(value);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 0);
  // A number too long for the buffer shows as "#" instead of being cut.
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("#");
}

// ---- layout ----

int ChartModel::YLabelWidth(double min, double max) {
  // Needs plot.h. Each call replaces yStep, so the last one decides the step that YLabels uses.
  layout_.yStep = ChartNiceStep(max - min, layout_.plot.h, smallestStep);
  int widest = 0;
  for (double v : ChartYLabelValues(min, max, layout_.yStep))
    widest = std::max(widest, static_cast<int>(std::ceil(metrics_.TextWidth(FormatValue(v)))));
  return widest;
}

void ChartModel::ComputeVisible(int position) {
  Layout& l = layout_;
  l.position = position;
  l.periodWidth = PeriodWidth();
  l.baseline = l.plot.y + l.plot.h;
  // Resets scale and baseline to defaults, so Compute may set the real ones only after its last
  // call of this method.
  l.scale = 1;
  l.visibleMin = l.visibleMax = 0;
  if (!HasPeriods()) {
    l.firstVisible = 0;
    l.lastVisible = -1;
    l.xFirst = l.plot.x;
    return;
  }
  const int pw = l.periodWidth;
  l.firstVisible = position / pw + contentMin_;
  // Reaches past the right edge so that partly shown periods and the line leaving the plot are
  // included. With width 100, period width 20 and position 50, this is firstVisible + 7. The index
  // may exceed contentMax_.
  l.lastVisible = (l.plot.w + pw + position % pw - 1) / pw + l.firstVisible + 1;
  // Zero or negative offset from the plot's left edge: at position 50 with 20 px periods the first
  // one starts 10 px outside.
  l.xFirst = l.plot.x - position % pw;
  for (const ChartValues& s : series_) {
    const int count = static_cast<int>(s.values.size());
    for (int i = 0; i < count; ++i) {
      const int index = s.first + i;
      if (index < l.firstVisible || index > l.lastVisible) continue;
      l.visibleMin = std::min(l.visibleMin, s.values[i]);
      l.visibleMax = std::max(l.visibleMax, s.values[i]);
    }
    const int last = s.first + count - 1;
    // The estimate belongs to the last period and widens the value range only while that period is
    // visible.
    if (count > 0 && s.hasEstimate && last >= l.firstVisible && last <= l.lastVisible) {
      l.visibleMin = std::min(l.visibleMin, s.estimate);
      l.visibleMax = std::max(l.visibleMax, s.estimate);
    }
  }
}

int ChartModel::PlotMargins(bool twoLines) const {
  return static_cast<int>(yScale_ * 30) + (twoLines ? metrics_.lineHeight : 0);
}

// Reserves two label lines whatever the mode. At scale 1 with 13 px lines, 200 asks for 243; in a
// mode with one label line, Compute then makes the plot 213 high.
int ChartModel::ClientHeightForPlot(int plotHeight) const { return plotHeight + PlotMargins(true); }

void ChartModel::Compute(int clientW, int clientH, int position) {
  Layout& l = layout_;
  // Kept from the previous layout before it is cleared, for a line chart whose visible values are
  // all 0.
  const double oldScale = l.scale;
  const int oldBaseline = l.baseline;
  l = Layout{};
  l.clientW = clientW;
  l.clientH = clientH;
  if (clientW <= 0 || clientH <= 0) return;
  l.valid = true;

  int rightMargin = 10;
  if (legend && !series_.empty() && clientW >= 100) {
    std::string names;
    double textW = 0;
    for (const ChartValues& s : series_) textW = std::max(textW, metrics_.TextWidth(s.name));
    const int textH = static_cast<int>(series_.size()) * metrics_.lineHeight;
    // The legend takes at most a third of the client. At width 400 with 60 px names and an 18 px
    // symbol, w is 94, the box starts at 296 and the plot ends at 286, 10 px before it.
    const int w = std::min(clientW / 3, static_cast<int>(std::ceil(textW)) + legendSymbol_ + 2 * 8);
    const int h = std::min(textH + 16, clientH - 16);
    l.legendShown = true;
    l.legend = {clientW - 10 - w, 8, w, h};
    rightMargin = w + 20;
  }

  // Weeks and quarters have a second label line; the plot leaves room for it.
  const bool twoLines = IsWeekMode(mode_) || mode_ == kXQuarter;
  l.plot.y = 10;
  l.plot.h = clientH - PlotMargins(twoLines);
  // Labels of the whole value range set a minimum left margin, so the plot's left edge mostly
  // stays put while scrolling.
  const int w1 = YLabelWidth(valueMin_, valueMax_);
  l.plot.x = w1 + 3;
  l.plot.w = clientW - l.plot.x - rightMargin;
  ComputeVisible(position);
  const int w2 = YLabelWidth(l.visibleMin, l.visibleMax);
  // The visible range can have wider labels, for instance from a finer step. The plot then
  // narrows, and the visible periods are computed again for the new width.
  if (w2 > w1) {
    l.plot.x += w2 - w1;
    l.plot.w -= w2 - w1;
    ComputeVisible(position);
  }

  if (IsBar()) {
    // Avoids dividing by a zero range when all visible bars are 0.
    if (l.visibleMax - l.visibleMin <= 0) {
      l.visibleMin = 0;
      l.visibleMax = 1;
    }
    const double range = l.visibleMax - l.visibleMin;
    // depth_ pixels stay free at the top for the 3-D edge. Height 204, depth 4 and values 0 to 100
    // give scale -2 and baseline 214, so value 100 lies at y 14 and its edge reaches the plot's
    // top at 10.
    l.scale = (depth_ - l.plot.h) / range;
    l.baseline = static_cast<int>((l.plot.h - depth_) * l.visibleMax / range) + l.plot.y + depth_;
  } else if (l.visibleMax > l.visibleMin) {
    const double range = l.visibleMax - l.visibleMin;
    l.scale = -l.plot.h / range;
    l.baseline = static_cast<int>(l.plot.h * l.visibleMax / range) + l.plot.y;
  } else if (oldBaseline != 0) {
    // All visible values 0: the line chart keeps its last scale.
    l.scale = oldScale;
    l.baseline = oldBaseline;
  }
}

int ChartModel::PeriodLeft(int index) const {
  return (index - layout_.firstVisible) * layout_.periodWidth + layout_.xFirst;
}

int ChartModel::BarLeft(int series, int index) const {
  return layout_.xFirst + series * (overlap_ + depth_ + barWidth_) +
         (index - layout_.firstVisible) * layout_.periodWidth;
}

std::vector<ChartModel::XLabel> ChartModel::XLabels() const {
  std::vector<XLabel> out;
  const Layout& l = layout_;
  if (!l.valid || !HasPeriods()) return out;
  const int pw = l.periodWidth;
  // Periods per label slot, rounded up: a 60 px slot over 22 px periods needs a stride of 3.
  const int stride = std::max(1, (slotWidth_ + pw - 1) / pw);
  // Starts at or before the first visible period on a fixed boundary, so that labels do not shift
  // with every scrolled period. Year mode starts at the first visible year itself.
  int p = l.firstVisible;
  switch (mode_) {
    case kXDay:
      p = GetMonthStartDay(p);
      break;
    case kXMonth:
      p = FloorDiv(p, 12) * 12;
      break;
    case kXWeekMonday:
    case kXWeekSunday:
      p = FloorDiv(p, 7) * 7;
      break;
    case kXHalfMonth:
      p = FloorDiv(p, 24) * 24;
      break;
    case kXQuarter:
      p = FloorDiv(p, 4) * 4;
      break;
    default:
      break;
  }
  bool major = false;
  // Called only for its major flag, which tells whether p itself starts a larger unit.
  ChartNextPeriod(mode_, p - 1, 1, major);
  // Far enough below any real index that the first major label passes the distance test, yet p -
  // lastLabel does not overflow.
  int lastLabel = INT_MIN / 2;
  for (int guard = 0; p <= l.lastVisible && guard < 100000; ++guard) {
    XLabel label;
    label.index = p;
    label.x = (p - l.firstVisible) * pw + l.xFirst + PeriodCentre();
    label.major = major;
    label.grid = label.x >= l.plot.x && label.x <= l.plot.x + l.plot.w;
    // The slot centred on this label would pass the client's right edge; later labels lie further
    // right, so the loop ends.
    if (label.x - slotWidth_ / 2 + slotWidth_ > l.clientW) break;
    bool nextMajor = false;
    const int next = ChartNextPeriod(mode_, p, stride, nextMajor);
    // A plain label needs a full stride of room before the next position. With stride 7, 29
    // January precedes 1 February by 3 days and gets only its grid line; 1 February, 10 days after
    // the label of the 22nd, is written.
    const bool wanted = major ? p - lastLabel >= stride : next - p >= stride;
    // Labels are written under the plot only, clear of the y labels.
    if (wanted && label.grid) {
      label.text = true;
      label.label = ChartPeriodLabel(mode_, p);
      lastLabel = p;
    }
    out.push_back(std::move(label));
    // Ends the loop if a step makes no progress.
    if (next <= p) break;
    p = next;
    major = nextMajor;
  }
  return out;
}

std::vector<ChartModel::YLabel> ChartModel::YLabels() const {
  std::vector<YLabel> out;
  const Layout& l = layout_;
  if (!l.valid || !HasPeriods()) return out;
  for (double v : ChartYLabelValues(l.visibleMin, l.visibleMax, l.yStep)) {
    YLabel label;
    label.value = v;
    // Centres the text on its value: baseline 214, scale -2 and 13 px lines put the label of 50 at
    // 114 - 7 = 107.
    label.y = l.baseline + static_cast<int>(v * l.scale) - metrics_.lineHeight / 2 - 1;
    label.text = FormatValue(v);
    out.push_back(std::move(label));
  }
  return out;
}

// ---- hit test ----

bool ChartModel::ValueAt(int s, int index, double& value) const {
  if (s < 0 || s >= static_cast<int>(series_.size())) return false;
  const ChartValues& v = series_[s];
  const int i = index - v.first;
  if (i < 0 || i >= static_cast<int>(v.values.size())) return false;
  value = v.values[i];
  return true;
}

// s must be a valid series index; HitTest makes sure of this through ValueAt. Zero counts as
// positive when the signs are compared.
bool ChartModel::EstimateSpan(int s, int& top, int& bottom) const {
  const ChartValues& v = series_[s];
  if (!v.hasEstimate || v.values.empty()) return false;
  const double value = v.values.back();
  const int yBase = layout_.baseline;
  const int yValue = static_cast<int>(ValueY(value));
  const int yEst = static_cast<int>(ValueY(v.estimate));
  if ((value >= 0) == (v.estimate >= 0) && std::fabs(value) > std::fabs(v.estimate)) {
    top = std::min(yBase, yEst);  // the wireframe runs from the baseline to the estimate
    bottom = std::max(yBase, yEst);
  } else if ((value >= 0) == (v.estimate >= 0)) {
    top = std::min(yValue, yEst);  // from the bar's top to the estimate
    bottom = std::max(yValue, yEst);
  } else {
    top = std::min(yBase, yEst);
    bottom = std::max(yBase, yEst);
  }
  // The wireframe has a 3-D top edge as well.
  top -= depth_;
  return true;
}

int ChartModel::HitTest(int x, int y, int& series, int& index) const {
  series = 0;
  index = 0;
  const Layout& l = layout_;
  if (!l.valid || !l.plot.Contains(x, y)) return -1;
  if (!HasPeriods() || series_.empty()) return 0;
  const int pw = l.periodWidth;
  // Pixels from the start of the content, with scrolling included.
  const int p = x - l.plot.x + l.position;
  if (IsBar()) {
    if (p <= 0 || p > ContentWidth(false)) return 0;
    const int period = p / pw + contentMin_;
    const int step = overlap_ + barWidth_ + depth_;
    // Two series at zoom 0 have 38 px periods and 16 px bars: offset 20 is series 1, offset 35
    // gives 2, which is the gap and no hit.
    const int s = step > 0 ? (p % pw) / step : 0;
    if (s >= static_cast<int>(series_.size())) return 0;
    double value = 0;
    if (!ValueAt(s, period, value)) return 0;
    series = s;
    index = period;
    const ChartValues& v = series_[s];
    int top = 0, bottom = 0;
    // The estimate is tested before the bar, so it wins where the wireframe overlaps the bar.
    if (period == v.first + static_cast<int>(v.values.size()) - 1 && EstimateSpan(s, top, bottom) &&
        y >= top && y <= bottom)
      return 2;
    const int yValue = static_cast<int>(ValueY(value));
    if (y >= std::min(yValue, l.baseline) - depth_ && y <= std::max(yValue, l.baseline)) return 1;
    return 0;
  }
  // Points left of this are nearer to a period before the first. Removing them also keeps the sum
  // below from going negative, where division would round the wrong way.
  if (p < -pw / 2) return 0;
  // Picks the nearest point: with 20 px spacing, p = 29 gives period 1 and p = 30 gives period 2,
  // counted from contentMin_.
  const int period = (p + pw / 2) / pw + contentMin_;
  const int px = PeriodX(period);
  // Markers of a zoomed-out chart are tiny; the point stays catchable within 3 px.
  const double r = std::max(markerSize_ / 2.0, 3.0 * xScale_);
  if (std::abs(x - px) > r) return 0;
  // Goes backwards, so the series added last wins where markers overlap. Within a series the value
  // is tried before its estimate.
  for (int s = static_cast<int>(series_.size()) - 1; s >= 0; --s) {
    double value = 0;
    if (!ValueAt(s, period, value)) continue;
    const double dy = y - ValueY(value);
    if (std::hypot(x - px, dy) <= r) {
      series = s;
      index = period;
      return 1;
    }
    const ChartValues& v = series_[s];
    if (v.hasEstimate && period == v.first + static_cast<int>(v.values.size()) - 1 &&
        std::hypot(x - px, y - ValueY(v.estimate)) <= r) {
      series = s;
      index = period;
      return 2;
    }
  }
  return 0;
}
