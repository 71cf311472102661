#pragma once
// CPieChartWnd without windows: the slices of a 3-D pie (values, shares, colours), the
// legend and pie rectangles of a client size, the tilted ellipses with their side
// walls, the painting order back to front, the percentage labels, and the hit test of
// a point. Angles are degrees clockwise from 3 o'clock in screen coordinates (y down),
// so 90 is the front of the pie and 270 its back; a slice's angles are parameters of
// the ellipse. Colours are ARGB.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct PieSlice {
  int id = 0;
  double value = 0;  // > 0
  float share = 0;   // value / total
  float sweep = 0;   // share x 360
  float start = 0;   // parameter angle of the slice's start
  float drawnSweep = 0;  // the sweep as seen on the tilted ellipse
  std::uint32_t colour = 0;
  std::uint32_t lighter = 0;  // each channel c + (255 - c) x 120 / 255
  std::uint32_t darker = 0;   // each channel c - c x 10 / 255
  std::uint8_t alpha = 255;
  std::string name;
  std::string key;
  bool highlighted = false;
};

class PieModel {
 public:
  // Ignored (nullptr) for an empty key, a key already present or a value <= 0.
  const PieSlice* AddSlice(const std::string& key, const std::string& name, std::uint32_t colour,
                           double value);
  void Clear();
  PieSlice* FindSlice(const std::string& key);
  const std::map<int, PieSlice>& slices() const { return slices_; }
  double total() const { return total_; }

  double startAngle = 0;
  bool labels = true;
  void SetTilt(double degrees) { tilt_ = degrees; }
  double tilt() const { return tilt_; }
  // Depth d as a wall height factor of the current pie height (negative d ignored).
  void SetDepth(double d);
  double depthFactor() const { return depthFactor_; }
  void SetScale(double x, double y) {
    xScale_ = x;
    yScale_ = y;
  }
  double xScale() const { return xScale_; }
  double yScale() const { return yScale_; }

  // ---- geometry of a client size ----
  void Resize(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  // 180 for a narrow client (2 x width < 543), else 2 x width / 3.
  int legendX() const;
  bool LegendShown() const { return width_ >= 100 && !slices_.empty(); }
  struct Square {
    double x = 0, y = 0, side = 0;
  };
  // The square the pie is drawn in, with or without the legend's limit.
  Square PieRect(bool limit) const;
  // The pie's ellipses: centre, radii of the middle ellipse, and the wall height (the
  // top face lies wall / 2 above the middle, the bottom wall / 2 below).
  struct Shape {
    double cx = 0, cy = 0, rx = 0, ry = 0, wall = 0;
    double topY() const { return cy - wall / 2; }
    double bottomY() const { return cy + wall / 2; }
  };
  Shape PieShape() const;
  // The screen angle of the ellipse point at parameter angle `degrees`.
  double DrawnAngle(double degrees) const;
  // Slice ids back to front: the slice over 270 first, the one over 90 last.
  std::vector<int> PaintOrder() const;

  // A label: the share text centred on the slice's middle, skipped when it would
  // overlap a label drawn before (largest shares first).
  struct Label {
    int id = 0;
    std::string text;
    double x = 0, y = 0;  // centre
  };
  // `measure` gives a text's width and height in the label font.
  struct Size {
    double w = 0, h = 0;
  };
  std::vector<Label> Labels(const std::function<Size(const std::string&)>& measure) const;
  // Label font size in points: 11 for a pie at least 275 px high, else height / 25, at least 7.
  int LabelFontSize() const;

  // The slice under a point (front parts first): flagged as highlighted; -1 when none.
  int HitTest(double x, double y);
  void ClearHighlight();

  // "25%", "12.5%": share x 100 with one decimal, ".0" dropped.
  static std::string ShareText(double share);

 private:
  void Recompute();
  int SliceAtAngle(double degrees) const;

  std::map<int, PieSlice> slices_;
  int nextId_ = 0;
  double total_ = 0;
  double tilt_ = 0;
  double depthFactor_ = 0.5;
  double xScale_ = 1, yScale_ = 1;
  int width_ = 0, height_ = 0;
};
