/*
 * Turns values into the geometry of a tilted pie with a side wall and finds the slice under a
 * point. AddSlice and Resize end in Recompute, which lays the slices end to end from startAngle in
 * the order of their ids. PieRect picks the square for the client size and PieShape derives the
 * ellipses and the wall from it; labels and hit test work from both. Slice angles stay ellipse
 * parameters, and DrawnAngle converts them to the angles seen on screen.
 */
#include "reports/PieModel.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
double Rad(double degrees) { return degrees * kPi / 180.0; }
double Deg(double radians) { return radians * 180.0 / kPi; }
// std::fmod keeps the sign of its argument, so a negative remainder is lifted by 360: -90 becomes
// 270.
double Normalize(double degrees) {
  double d = std::fmod(degrees, 360.0);
  if (d < 0) d += 360.0;
  return d;
}

// Alpha is kept. The results of f are shifted in unmasked, so they must stay within 0..255 or they
// would spill into the next channel.
std::uint32_t MapChannels(std::uint32_t argb, int (*f)(int)) {
  std::uint32_t out = argb & 0xFF000000u;
  for (int shift : {16, 8, 0}) out |= static_cast<std::uint32_t>(f((argb >> shift) & 0xFF)) << shift;
  return out;
}

}  // namespace

const PieSlice* PieModel::AddSlice(const std::string& key, const std::string& name, std::uint32_t colour,
                                   double value) {
  // !(value > 0) also refuses NaN, which value <= 0 would let through into the total.
  if (key.empty() || FindSlice(key) || !(value > 0)) return nullptr;
  PieSlice slice;
  slice.id = nextId_++;
  slice.value = value;
  slice.colour = colour;
  // In whole numbers: a channel of 100 gains 155 * 120 / 255 = 72 and becomes 172; in darker it
  // loses 1000 / 255 = 3 and becomes 97.
  slice.lighter = MapChannels(colour, [](int c) { return std::min(255, c + (255 - c) * 120 / 255); });
  slice.darker = MapChannels(colour, [](int c) { return std::max(0, c - c * 10 / 255); });
  slice.name = name;
  slice.key = key;
  total_ += value;
  const int id = slice.id;
  slices_.emplace(id, std::move(slice));
  // The new total changes the share of the earlier slices too, and the first slice can bring up
  // the legend, which narrows the pie.
  Recompute();
  return &slices_.at(id);
}

void PieModel::Clear() {
  slices_.clear();
  nextId_ = 0;
  total_ = 0;
}

PieSlice* PieModel::FindSlice(const std::string& key) {
  for (auto& [id, slice] : slices_)
    if (slice.key == key) return &slice;
  return nullptr;
}

void PieModel::Recompute() {
  double angle = startAngle;
  for (auto& [id, s] : slices_) {
    s.share = static_cast<float>(s.value / total_);
    s.sweep = s.share * 360.0f;
    s.start = static_cast<float>(angle);
    const double from = DrawnAngle(angle);
    angle += s.sweep;
    double drawn = Normalize(DrawnAngle(angle) - from);
    // A full circle starts and ends at the same angle, so its difference normalizes to 0; the
    // large sweep tells it from a sliver.
    if (drawn == 0 && s.sweep > 180) drawn = 360;
    s.drawnSweep = static_cast<float>(drawn);
  }
}

void PieModel::SetDepth(double d) {
  if (d < 0) return;
  const double side = PieRect(LegendShown()).side;
  // PieShape multiplies the factor by side * tilt / 180, so d is the wall height at a tilt of 89
  // and shrinks with the tilt and the pie.
  if (side > 0) depthFactor_ = d / (side * 89.0 / 180.0);
}

void PieModel::Resize(int width, int height) {
  width_ = width;
  height_ = height;
  Recompute();
}

int PieModel::legendX() const { return 2 * width_ < 543 ? 180 : 2 * width_ / 3; }

// Width 400 and height 200 with the limit: legendX is 266, so w = 226 and h = 240; the side is 226
// and y = -20 + 7 = -13. The minimum of 150 can push the pie past a small client.
PieModel::Square PieModel::PieRect(bool limit) const {
  // The square reaches 20 px beyond the top and bottom: the tilted ellipse is flatter.
  const double left = 30, top = -20, bottom = height_ + 20.0;
  const double right = limit ? legendX() - 10.0 : static_cast<double>(width_);
  const double w = right - left, h = bottom - top;
  Square sq;
  sq.x = left;
  if (w < h) {
    sq.side = std::max(w, 150.0);
    sq.y = top + (h - sq.side) / 2;
  } else {
    sq.side = std::max(h, 150.0);
    sq.y = top;
  }
  sq.side = std::floor(sq.side);
  if (limit && static_cast<long>(sq.side) % 2 != 0) sq.side += 1;
  return sq;
}

// Side 180, tilt 45 and factor 0.5 give b = 45, rx = 90, ry = 45 and wall = 22.5. Tilt 0 is a flat
// circle without a wall; from 90 on ry stays 0.
PieModel::Shape PieModel::PieShape() const {
  const Square sq = PieRect(LegendShown());
  const double b = sq.side * tilt_ / 180.0;
  Shape s;
  s.cx = sq.x + sq.side / 2;
  s.cy = sq.y + sq.side / 2;
  s.rx = sq.side / 2;
  s.ry = std::max(0.0, sq.side / 2 - b);
  s.wall = b * depthFactor_;
  return s;
}

// With rx = 90 and ry = 45, parameter 45 is seen at atan(0.5), about 26.6 degrees.
double PieModel::DrawnAngle(double degrees) const {
  const Shape s = PieShape();
  return Normalize(Deg(std::atan2(s.ry * std::sin(Rad(degrees)), s.rx * std::cos(Rad(degrees)))));
}

int PieModel::SliceAtAngle(double degrees) const {
  // Measured from startAngle, no slice wraps past 360, so a plain range test is enough. An angle
  // on a border belongs to the slice that starts there.
  const double a = Normalize(degrees - startAngle);
  int last = -1;
  for (const auto& [id, s] : slices_) {
    const double from = s.start - startAngle;
    if (a >= from && a < from + s.sweep) return id;
    last = id;
  }
  return last;  // rounding at 360
}

std::vector<int> PieModel::PaintOrder() const {
  std::vector<int> order;
  if (slices_.empty()) return order;
  const int back = SliceAtAngle(270);
  const int front = SliceAtAngle(90);
  std::vector<std::pair<double, int>> middle;
  for (const auto& [id, s] : slices_) {
    if (id == back || id == front) continue;
    const double mid = Normalize(s.start + s.sweep / 2);
    double distance = std::fabs(mid - 90);
    // The shorter way round: a middle at 350 is 100 degrees from the front, not 260.
    if (distance > 180) distance = 360 - distance;
    middle.push_back({distance, id});
  }
  std::sort(middle.begin(), middle.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  order.push_back(back);
  for (const auto& [d, id] : middle) order.push_back(id);
  if (front != back) order.push_back(front);
  return order;
}

int PieModel::LabelFontSize() const {
  const double side = PieRect(LegendShown()).side;
  if (side >= 275) return 11;
  return std::max(7, static_cast<int>(side / 25));
}

std::vector<PieModel::Label> PieModel::Labels(const std::function<Size(const std::string&)>& measure) const {
  std::vector<Label> out;
  if (!labels) return out;
  const Shape s = PieShape();
  const double inset = PieRect(LegendShown()).side / 10;
  const double rx = std::max(0.0, s.rx - inset), ry = std::max(0.0, s.ry - inset);
  std::vector<const PieSlice*> bySize;
  for (const auto& [id, slice] : slices_) bySize.push_back(&slice);
  std::stable_sort(bySize.begin(), bySize.end(),
                   [](const PieSlice* a, const PieSlice* b) { return a->share > b->share; });
  struct Box {
    double l, t, r, b;
  };
  std::vector<Box> drawn;
  for (const PieSlice* slice : bySize) {
    Label label;
    label.id = slice->id;
    label.text = ShareText(slice->share);
    const double mid = Rad(slice->start + slice->sweep / 2);
    label.x = s.cx + rx * std::cos(mid);
    label.y = s.topY() + ry * std::sin(mid);
    const Size size = measure(label.text);
    const Box box{label.x - size.w / 2, label.y - size.h / 2, label.x + size.w / 2, label.y + size.h / 2};
    // Shrunk by 2 on each side, so labels whose edges barely touch are both kept.
    const Box inner{box.l + 2, box.t + 2, box.r - 2, box.b - 2};
    bool overlaps = false;
    for (const Box& d : drawn)
      if (inner.l < d.r && d.l < inner.r && inner.t < d.b && d.t < inner.b) overlaps = true;
    if (overlaps) continue;
    drawn.push_back(box);
    out.push_back(std::move(label));
  }
  return out;
}

int PieModel::HitTest(double x, double y) {
  if (slices_.empty()) return -1;
  const Shape s = PieShape();
  if (s.rx <= 0) return -1;
  int hit = -1;
  // The front wall: between the top and the bottom ellipse's front arcs.
  const double u = (x - s.cx) / s.rx;
  if (u >= -1 && u <= 1 && s.wall > 0) {
    // The wall is tested before the top face because it covers what lies behind it. u is the
    // cosine of the parameter angle, so acos gives the angle SliceAtAngle expects.
    const double t = std::acos(u);  // 0..180: the front half
    const double arc = s.ry * std::sin(t);
    if (y >= s.topY() + arc && y <= s.bottomY() + arc) hit = SliceAtAngle(Deg(t));
  }
  if (hit < 0 && s.ry > 0) {
    // Dividing by the radii turns the ellipse into a unit circle, where atan2 gives the parameter
    // angle directly.
    const double v = (y - s.topY()) / s.ry;
    if (u * u + v * v <= 1) hit = SliceAtAngle(Normalize(Deg(std::atan2(v, u))));
  }
  // Flags from earlier hits stay set until ClearHighlight.
  if (hit >= 0) slices_.at(hit).highlighted = true;
  return hit;
}

void PieModel::ClearHighlight() {
  for (auto& [id, s] : slices_) s.highlighted = false;
}

std::string PieModel::ShareText(double share) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, share * 100.0, std::chars_format::fixed, 1);
  std::string text = r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("#");
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
  return text + "%";
}
