// False-colour maps: the grid is resampled bilinearly to the picture, coloured along a
// blue-cyan-green-yellow-red ramp, and isolines are drawn where a level falls between a
// pixel and its right or lower neighbour. The legend is a colour bar with five labelled
// ticks and a tick per isoline level, the unit above it; the figures line sits below the map.
#include "render/output/false_colour.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "render/output/bitmap_font.h"

namespace hevr {

namespace {

std::string figure(double v) {
  char buf[32];
  if (std::fabs(v) >= 1e5 || (v != 0 && std::fabs(v) < 0.01))
    std::snprintf(buf, sizeof buf, "%.2e", v);
  else
    std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

}  // namespace

GridStats grid_stats(const std::vector<double>& values) {
  GridStats s;
  double sum = 0;
  size_t n = 0;
  s.min = std::numeric_limits<double>::infinity();
  s.max = -std::numeric_limits<double>::infinity();
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    s.min = std::min(s.min, v);
    s.max = std::max(s.max, v);
    sum += v;
    ++n;
  }
  if (n == 0) return GridStats{};
  s.mean = sum / double(n);
  s.uniformity = s.mean > 0 ? s.min / s.mean : 0;
  std::vector<double> finite;
  finite.reserve(n);
  for (double v : values)
    if (std::isfinite(v)) finite.push_back(v);
  const size_t mid = n / 2;
  std::nth_element(finite.begin(), finite.begin() + mid, finite.end());
  s.median = finite[mid];
  if (n % 2 == 0) s.median = 0.5 * (s.median + *std::max_element(finite.begin(), finite.begin() + mid));
  return s;
}

double share_at_least(const std::vector<double>& values, double level) {
  size_t n = 0, at_least = 0;
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    ++n;
    if (v >= level) ++at_least;
  }
  return n ? double(at_least) / double(n) : 0;
}

double scale_position(double v, double lo, double hi, bool log_scale) {
  if (!std::isfinite(v)) return 0;
  double t;
  if (log_scale) {
    if (!(v > 0)) return 0;
    t = (std::log(v) - std::log(lo)) / (std::log(hi) - std::log(lo));
  } else {
    t = (v - lo) / (hi - lo);
  }
  return std::isfinite(t) ? std::clamp(t, 0.0, 1.0) : 0.0;
}

void scale_colour(double t, uint8_t rgb[3]) {
  static const double stops[][3] = {{0.05, 0.05, 0.35}, {0.0, 0.35, 0.95}, {0.0, 0.85, 0.9},
                                    {0.15, 0.8, 0.2},   {0.95, 0.9, 0.1},  {1.0, 0.45, 0.0},
                                    {0.85, 0.0, 0.0}};
  const int n = 7;
  t = std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0) * (n - 1);
  const int i = std::min(n - 2, int(t));
  const double f = t - i;
  for (int c = 0; c < 3; ++c)
    rgb[c] = uint8_t(std::lround(std::clamp(stops[i][c] * (1 - f) + stops[i + 1][c] * f, 0.0, 1.0) * 255));
}

namespace {

// The picture around a field of map_w x map_h pixel values (rows from the top): colours (over
// `base`, an RGB picture of the same size, at `opacity`, when given), isolines, legend and
// figures. The scale and the figures come from `values`.
FalseColourPicture compose(const std::vector<double>& field, int map_w, int map_h,
                           const std::vector<double>& values, const uint8_t* base, double opacity,
                           const FalseColourOptions& o) {
  FalseColourPicture pic;
  const GridStats stats = grid_stats(values);

  // Scale ends.
  double hi = std::isfinite(o.scale_max) ? o.scale_max : stats.max;
  double lo = std::isfinite(o.scale_min) ? o.scale_min : 0.0;
  if (o.log_scale) {
    if (!(hi > 0)) hi = 1;
    if (!std::isfinite(o.scale_min)) {
      double smallest = hi;
      for (double v : values)
        if (std::isfinite(v) && v > 0) smallest = std::min(smallest, v);
      lo = std::max(smallest, hi / 1000);
    }
    if (!(lo > 0)) lo = hi / 1000;
  }
  if (!(hi > lo)) hi = lo + (o.log_scale ? lo : 1.0);
  pic.scale_min = lo, pic.scale_max = hi;

  // Layout: map, then a gap and the legend bar with its labels; title above, figures below.
  const int side = std::max(map_w, map_h);
  const int ts = std::max(2, side / 200);  // text scale
  const int margin = 6 * ts, bar_w = 8 * ts;
  std::vector<std::string> labels;
  for (int k = 0; k <= 4; ++k) {
    const double t = k / 4.0;
    labels.push_back(figure(o.log_scale ? lo * std::pow(hi / lo, t) : lo + t * (hi - lo)));
  }
  int label_w = text_width(o.unit, ts);
  for (const auto& l : labels) label_w = std::max(label_w, text_width(l, ts));
  char line[160];
  std::snprintf(line, sizeof line, "min %s  mean %s  max %s %s  emin/emean %.3f", figure(stats.min).c_str(),
                figure(stats.mean).c_str(), figure(stats.max).c_str(), o.unit.c_str(), stats.uniformity);
  const std::string figures = line;
  // Rows above the map: the title (if any), then the unit over the legend bar.
  const int title_h = o.title.empty() ? 0 : text_height(ts) + margin;
  const int top = margin + title_h + text_height(ts) + text_height(ts);
  const int width = std::max(margin + map_w + margin + bar_w + 2 * ts + label_w + margin,
                             2 * margin + text_width(figures, ts));
  const int height = top + map_h + margin + text_height(ts) + margin;
  pic.width = uint32_t(width), pic.height = uint32_t(height);
  pic.rgb.assign(size_t(width) * height * 3, 255);
  const uint8_t ink[3] = {0, 0, 0};
  auto put = [&](int x, int y, const uint8_t* c) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t* p = &pic.rgb[(size_t(y) * width + x) * 3];
    p[0] = c[0], p[1] = c[1], p[2] = c[2];
  };

  const int mx = margin, my = top;
  for (int py = 0; py < map_h; ++py)
    for (int px = 0; px < map_w; ++px) {
      const double v = field[size_t(py) * map_w + px];
      uint8_t c[3] = {128, 128, 128};
      if (std::isfinite(v)) scale_colour(scale_position(v, lo, hi, o.log_scale), c);
      if (base) {
        const uint8_t* b = base + (size_t(py) * map_w + px) * 3;
        const double grey = hev_constant::luma(b[0], b[1], b[2]);
        for (int k = 0; k < 3; ++k) c[k] = uint8_t(std::lround(opacity * c[k] + (1 - opacity) * grey));
      }
      put(mx + px, my + py, c);
    }
  // Isolines: a level between a pixel and its right or lower neighbour.
  for (double level : o.contours) {
    if (!std::isfinite(level)) continue;
    for (int py = 0; py < map_h; ++py)
      for (int px = 0; px < map_w; ++px) {
        const double v = field[size_t(py) * map_w + px];
        const bool above = v >= level;
        const bool right = px + 1 < map_w && (field[size_t(py) * map_w + px + 1] >= level) != above;
        const bool below = py + 1 < map_h && (field[size_t(py + 1) * map_w + px] >= level) != above;
        if (right || below) put(mx + px, my + py, ink);
      }
  }

  // Legend bar, bottom = lo, with five labelled ticks and a tick per isoline level.
  const int bx = mx + map_w + margin, by0 = my, by1 = my + map_h - 1;
  for (int y = by0; y <= by1; ++y) {
    uint8_t c[3];
    scale_colour(double(by1 - y) / std::max(1, by1 - by0), c);
    for (int x = bx; x < bx + bar_w; ++x) put(x, y, c);
  }
  auto tick_y = [&](double t) { return by1 - int(std::lround(t * (by1 - by0))); };
  for (int k = 0; k <= 4; ++k) {
    const int y = tick_y(k / 4.0);
    for (int x = bx + bar_w; x < bx + bar_w + ts; ++x) put(x, y, ink);
    draw_text(pic.rgb, width, height, bx + bar_w + 2 * ts,
              std::clamp(y - text_height(ts) / 2, 0, height - text_height(ts)), labels[size_t(k)], ts, ink);
  }
  for (double level : o.contours) {
    if (!std::isfinite(level)) continue;
    const int y = tick_y(scale_position(level, lo, hi, o.log_scale));
    for (int x = bx; x < bx + bar_w; ++x) put(x, y, ink);
  }
  draw_text(pic.rgb, width, height, bx, margin + title_h, o.unit, ts, ink);
  if (!o.title.empty()) draw_text(pic.rgb, width, height, margin, margin, o.title, ts, ink);
  draw_text(pic.rgb, width, height, margin, my + map_h + margin, figures, ts, ink);
  return pic;
}

}  // namespace

FalseColourPicture false_colour_map(const std::vector<double>& values, uint32_t nu, uint32_t nv,
                                    const FalseColourOptions& o) {
  if (nu == 0 || nv == 0 || values.size() != size_t(nu) * nv) return FalseColourPicture{};
  const int side = int(std::clamp<uint32_t>(o.map_pixels, 64, 8192));
  const double aspect = double(nu) / double(nv);
  const int map_w = int(aspect >= 1 ? side : std::max(16.0, std::round(side * aspect)));
  const int map_h = int(aspect >= 1 ? std::max(16.0, std::round(side / aspect)) : side);
  // Map values at the pixels: bilinear between cell centres, j = 0 at the bottom.
  std::vector<double> field(size_t(map_w) * map_h);
  for (int py = 0; py < map_h; ++py)
    for (int px = 0; px < map_w; ++px) {
      const double fx = std::clamp((px + 0.5) / map_w * nu - 0.5, 0.0, double(nu - 1));
      const double fy = std::clamp((map_h - py - 0.5) / map_h * nv - 0.5, 0.0, double(nv - 1));
      const uint32_t i0 = uint32_t(fx), j0 = uint32_t(fy);
      const uint32_t i1 = std::min(i0 + 1, nu - 1), j1 = std::min(j0 + 1, nv - 1);
      const double a = fx - i0, b = fy - j0;
      const double v = (1 - a) * (1 - b) * values[size_t(j0) * nu + i0] + a * (1 - b) * values[size_t(j0) * nu + i1] +
                       (1 - a) * b * values[size_t(j1) * nu + i0] + a * b * values[size_t(j1) * nu + i1];
      field[size_t(py) * map_w + px] = v;
    }
  return compose(field, map_w, map_h, values, nullptr, 1.0, o);
}

FalseColourPicture false_colour_image(const std::vector<double>& values, uint32_t width, uint32_t height,
                                      const uint8_t* base_rgb, double opacity, const FalseColourOptions& o) {
  if (width == 0 || height == 0 || values.size() != size_t(width) * height) return FalseColourPicture{};
  return compose(values, int(width), int(height), values, base_rgb, std::clamp(opacity, 0.0, 1.0), o);
}

}  // namespace hevr
