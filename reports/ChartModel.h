#pragma once
// CRChartCtrl without windows: the series of a bar or line chart over an x axis of
// periods, the periods' first days, labels and week numbers, the zoom tables, and the
// layout of one rendering (legend, plot, visible periods, value scale, x and y labels)
// with the hit test of a point. The window (reports/ui/ChartCtrl) draws what this
// computes and owns the scroll position it is given.
//
// Period indexes by x mode: day: the day number; month: year x 12 + month - 1; week:
// (first day of the week) / 7, floored; year: the year; half month: (year x 12 + month
// - 1) x 2 + half; quarter: year x 4 + quarter - 1. Pixel values are ints; text sizes
// come from the window's font through ChartTextMetrics.
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum ChartXMode : int {
  kXDay = 0,
  kXMonth = 1,
  kXWeekMonday = 2,
  kXWeekSunday = 3,
  kXYear = 4,
  kXHalfMonth = 5,
  kXQuarter = 6,
};

// The first and last day of a period, and the period of a day.
int ChartPeriodFirstDay(int mode, int index);
int ChartPeriodLastDay(int mode, int index);
int ChartPeriodOfDay(int mode, int day);
// Week modes: the week number of the period's first day and the year it counts in
// (ISO 8601 for Monday weeks; "%U" for Sunday weeks, week 0 as the previous year's last).
int ChartWeekNumber(int mode, int index, int& year);
// The x label: one line, or "line\r\n[second line]" for weeks and quarters.
std::string ChartPeriodLabel(int mode, int index);
// The next label position `stride` periods on, snapped to a month's 1st (days) or to
// week 1 (weeks) when the month or the week-based year changed; `major` tells whether
// the result starts a larger unit (month, year, decade).
int ChartNextPeriod(int mode, int index, int stride, bool& major);
// The y step for a value range on a plot of that height: 0 when fewer than two labels
// of 40 px fit; else 1, 2, 5 or 10 times a power of ten (never below smallestStep).
double ChartNiceStep(double range, int plotHeight, double smallestStep);
// trunc(min / step) x step, then on by step while not above max; only the first value
// with step 0.
std::vector<double> ChartYLabelValues(double min, double max, double step);

// One series (CRChartCtrl::CValues): one value per period from `first` on.
struct ChartValues {
  std::vector<double> values;
  int first = 0;
  std::string name;
  bool hasEstimate = false;
  double estimate = 0;  // the value the last period is expected to reach

  friend bool operator==(const ChartValues&, const ChartValues&) = default;
};

// The y label text of a value; none gives "%.0f".
using ChartLabelFormatter = std::function<std::string(double value)>;

// The chart font as the window measures it.
struct ChartTextMetrics {
  std::function<double(std::string_view line)> width;  // one line of text
  int lineHeight = 13;
  // The widest line of a text with "\r\n" line breaks.
  double TextWidth(std::string_view text) const;
};

enum class ChartKind { Bar, Line };

// A 3-D bar chart's colour pair of series s, and a line chart's colours (ARGB).
struct BarColours {
  std::uint32_t dark, light;
};
BarColours ChartBarColours(int series);
struct LineColours {
  std::uint32_t line, outline, fill;
};
LineColours ChartLineColours(int series);

class ChartModel {
 public:
  explicit ChartModel(ChartKind kind);

  ChartKind kind() const { return kind_; }
  bool IsBar() const { return kind_ == ChartKind::Bar; }

  // Scale factors (dots per inch / 96); the zoom widths are applied again.
  void SetScale(double x, double y);
  double xScale() const { return xScale_; }
  double yScale() const { return yScale_; }
  void SetTextMetrics(ChartTextMetrics metrics);
  const ChartTextMetrics& metrics() const { return metrics_; }

  // Removes all series, empties the ranges, and sets the x mode and the formatter; the
  // x label slot is a sample label's width + 8.
  void SetAxis(int mode, ChartLabelFormatter formatter);
  int mode() const { return mode_; }
  // Appends a copy; a series with values widens both x ranges and the value range.
  void AddSeries(ChartValues values);
  const std::vector<ChartValues>& series() const { return series_; }
  // Widens the content's x range only (the notes of the time line).
  void WidenContentRange(int min, int max);
  bool HasPeriods() const { return contentMax_ != 0; }
  int contentMin() const { return contentMin_; }
  int contentMax() const { return contentMax_; }
  int seriesMin() const { return seriesMin_; }
  int seriesMax() const { return seriesMax_; }
  double valueMin() const { return valueMin_; }
  double valueMax() const { return valueMax_; }

  bool legend = true;
  double smallestStep = 1.0;

  // Zoom: bar -4..0, line -3..0; SetZoom clamps and sets the widths.
  void ZoomRange(int& min, int& max) const;
  int zoom() const { return zoom_; }
  void SetZoom(int level);
  int barWidth() const { return barWidth_; }
  int depth() const { return depth_; }
  int overlap() const { return overlap_; }
  int gap() const { return gap_; }
  int pointSpacing() const { return pointSpacing_; }
  int markerSize() const { return markerSize_; }
  double lineWidth() const { return lineWidth_; }
  int legendSymbolWidth() const { return legendSymbol_; }
  int slotWidth() const { return slotWidth_; }

  // Pixels per period; a bar period holds every series' bar side by side.
  int PeriodWidth() const;
  // x offset of a period's middle from its left edge (bars) or 0 (line points).
  int PeriodCentre() const;
  // Pixels of the x range: all content, or the series alone.
  int ContentWidth(bool seriesOnly) const;

  // The y label text of a value.
  std::string FormatValue(double value) const;

  // ---- one rendering ----
  struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool Contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
  };
  struct Layout {
    bool valid = false;  // a client of positive size
    int clientW = 0, clientH = 0;
    bool legendShown = false;
    Rect legend;
    Rect plot;
    int position = 0;  // horizontal scroll position (pixels)
    int periodWidth = 1;
    int firstVisible = 0, lastVisible = -1;
    int xFirst = 0;  // x of the first visible period's left edge
    double visibleMin = 0, visibleMax = 0;
    double yStep = 0;
    double scale = 1;  // pixels per unit (negative: upwards)
    int baseline = 0;  // y of value 0
  };
  // Lays the chart out for a client size at a scroll position.
  void Compute(int clientW, int clientH, int position);
  // The client height at which the plot is `plotHeight` high in every x mode (the x
  // labels below it take one line, or two for weeks and quarters).
  int ClientHeightForPlot(int plotHeight) const;
  const Layout& layout() const { return layout_; }

  // x of a period's left edge and of its point or bar group middle, and y of a value.
  int PeriodLeft(int index) const;
  int PeriodX(int index) const { return PeriodLeft(index) + PeriodCentre(); }
  double ValueY(double value) const { return layout_.baseline + value * layout_.scale; }
  // x of series s's bar in a period (bars).
  int BarLeft(int series, int index) const;

  struct XLabel {
    int index = 0;
    int x = 0;
    bool major = false;
    bool grid = false;  // within the plot: a vertical grid line
    bool text = false;  // the label is written
    std::string label;
  };
  std::vector<XLabel> XLabels() const;
  struct YLabel {
    double value = 0;
    int y = 0;  // the text's top
    std::string text;
  };
  std::vector<YLabel> YLabels() const;

  // The value under a point: -1 outside the plot, 0 nothing, 1 a value, 2 an estimate;
  // series and period index of the hit.
  int HitTest(int x, int y, int& series, int& index) const;

  // Highest scroll position (the whole content against the plot width), at least 0.
  int MaxPosition() const;

 private:
  void ApplyZoom();
  void MeasureSlot();  // the x label slot of a sample period
  void ComputeVisible(int position);
  int YLabelWidth(double min, double max);  // sets layout_.yStep
  // The value of series s at a period; false when it has none.
  bool ValueAt(int s, int index, double& value) const;
  // Top and bottom y of an estimate's wireframe (bars), false when none.
  bool EstimateSpan(int s, int& top, int& bottom) const;

  ChartKind kind_;
  // The client height the plot leaves to its x labels and the space above it.
  int PlotMargins(bool twoLines) const;
  double xScale_ = 1, yScale_ = 1;
  ChartTextMetrics metrics_;
  int mode_ = kXDay;
  ChartLabelFormatter formatter_;
  std::vector<ChartValues> series_;
  int contentMin_ = INT_MAX, contentMax_ = 0;
  int seriesMin_ = INT_MAX, seriesMax_ = 0;
  double valueMin_ = 0, valueMax_ = 0;
  int zoom_ = 0;
  int barWidth_ = 14, depth_ = 4, overlap_ = -2, gap_ = 6;
  int pointSpacing_ = 20, markerSize_ = 6;
  double lineWidth_ = 2.0;
  int legendSymbol_ = 18;
  int slotWidth_ = 60;
  Layout layout_;
};
