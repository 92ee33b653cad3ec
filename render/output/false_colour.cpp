// False-colour maps: the grid is resampled bilinearly to the map's pixels and coloured along
// a blue-cyan-green-yellow-red ramp; the isolines are traced on the samples themselves and
// drawn as labelled vector lines; around the map sit the title, the axes in metres, the
// legend with round ticks and the levels marked, the figures, a scale bar and a north arrow.
// Sizes follow the map's side, so that a picture reads the same at any size.
#include "render/output/false_colour.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "render/output/contour_lines.h"

namespace hevr {

namespace {

constexpr double kPi = 3.14159265358979323846;
using Align = PlotCanvas::Align;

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
  ramp_colour(stops, 7, t, rgb);
}

namespace {

double length(const hevVector3d& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// An edge's axis: "x", "y" or "z" with the sign it runs, when it lies along a scene axis.
bool along_axis(const hevVector3d& e, int& axis, double& sign) {
  const double c[3] = {e.x, e.y, e.z};
  const double len = length(e);
  if (!(len > 0)) return false;
  for (int k = 0; k < 3; ++k)
    if (std::fabs(std::fabs(c[k]) - len) < 1e-9 * len) {
      axis = k;
      sign = c[k] > 0 ? 1 : -1;
      return true;
    }
  return false;
}

// The scale's ends for the values and the options.
void scale_ends(const std::vector<double>& values, const GridStats& stats, const FalseColourOptions& o, double& lo,
                double& hi) {
  hi = std::isfinite(o.scale_max) ? o.scale_max : stats.max;
  lo = std::isfinite(o.scale_min) ? o.scale_min : 0.0;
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
}

// The samples the isolines are traced on, and where sample (i, j) lies in the picture.
struct Samples {
  const std::vector<double>* values;
  uint32_t w, h;
  double x0, y0, dx, dy;  // position of sample (0, 0) in the map and the step per index
};

struct Layout {
  double font, margin;
  double map_x, map_y, map_w, map_h;
  double bar_x, bar_w;
  double footer_y;
  int width, height;
};

void draw_scale_bar(PlotCanvas& c, const FalseColourOptions& o, const Layout& L, double x, double y) {
  const double metres = std::fabs(o.x_right - o.x_left);
  if (!(metres > 0)) return;
  const double per_metre = L.map_w / metres;
  // The longest round length up to a quarter of the map's width.
  const double target = metres / 4;
  const double decade = std::pow(10.0, std::floor(std::log10(target)));
  double bar = decade;
  for (double m : {2.0, 5.0})
    if (m * decade <= target) bar = m * decade;
  const double w = bar * per_metre, hgt = 0.45 * L.font;
  cairo_t* cr = c.cr();
  cairo_set_line_width(cr, std::max(0.75, L.font / 14));
  for (int k = 0; k < 4; ++k) {
    cairo_rectangle(cr, x + k * w / 4, y, w / 4, hgt);
    if (k % 2 == 0) cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    else cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_stroke(cr);
  }
  const double f = 0.8 * L.font;
  c.text(x, y + hgt + 0.3 * L.font, "0", f, Align::middle, Align::start);
  c.text(x + w, y + hgt + 0.3 * L.font, plain_number(bar, bar) + " m", f, Align::middle, Align::start);
}

void draw_north_arrow(PlotCanvas& c, const FalseColourOptions& o, double cx, double cy, double r) {
  const double len = std::hypot(o.north_x, o.north_y);
  if (!(len > 0)) return;
  const double ux = o.north_x / len, uy = -o.north_y / len;  // picture y runs down
  const double px = -uy, py = ux;
  cairo_t* cr = c.cr();
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_set_line_width(cr, std::max(0.75, r / 12));
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
  cairo_stroke(cr);
  // A two-tone arrowhead: the tip at the circle toward north.
  const double tx = cx + ux * r * 0.85, ty = cy + uy * r * 0.85;
  cairo_move_to(cr, tx, ty);
  cairo_line_to(cr, cx + px * r * 0.38 - ux * r * 0.55, cy + py * r * 0.38 - uy * r * 0.55);
  cairo_line_to(cr, cx, cy);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_move_to(cr, tx, ty);
  cairo_line_to(cr, cx - px * r * 0.38 - ux * r * 0.55, cy - py * r * 0.38 - uy * r * 0.55);
  cairo_line_to(cr, cx, cy);
  cairo_close_path(cr);
  cairo_stroke(cr);
  c.text(cx + ux * r * 1.45, cy + uy * r * 1.45, "N", r * 0.8, Align::middle, Align::middle, true);
}

// Isolines traced on the samples, stroked, each long line labelled with its level once
// along it at its middle, upright.
void draw_contours(PlotCanvas& c, const Samples& s, const FalseColourOptions& o, const Layout& L) {
  cairo_t* cr = c.cr();
  cairo_save(cr);
  cairo_rectangle(cr, L.map_x, L.map_y, L.map_w, L.map_h);
  cairo_clip(cr);
  const double label_size = 0.78 * L.font;
  double step = 0;  // the labels' decimals follow the spacing of the levels
  std::vector<double> levels;
  for (double v : o.contours)
    if (std::isfinite(v)) levels.push_back(v);
  std::sort(levels.begin(), levels.end());
  for (size_t k = 1; k < levels.size(); ++k)
    if (levels[k] > levels[k - 1]) step = step == 0 ? levels[k] - levels[k - 1] : std::min(step, levels[k] - levels[k - 1]);
  for (double level : levels) {
    const std::vector<ContourLine> lines = contour_lines(*s.values, s.w, s.h, level);
    struct Placed {
      double length, x, y, angle;
    };
    std::vector<Placed> labels;
    for (const ContourLine& line : lines) {
      if (line.size() < 2) continue;
      std::vector<double> px(line.size()), py(line.size());
      for (size_t k = 0; k < line.size(); ++k) {
        px[k] = L.map_x + s.x0 + line[k].i * s.dx;
        py[k] = L.map_y + s.y0 + line[k].j * s.dy;
      }
      cairo_move_to(cr, px[0], py[0]);
      double total = 0;
      for (size_t k = 1; k < line.size(); ++k) {
        cairo_line_to(cr, px[k], py[k]);
        total += std::hypot(px[k] - px[k - 1], py[k] - py[k - 1]);
      }
      // The label at half the length, along the line there.
      double run = 0;
      for (size_t k = 1; k < line.size(); ++k) {
        const double seg = std::hypot(px[k] - px[k - 1], py[k] - py[k - 1]);
        if (run + seg >= total / 2 && seg > 0) {
          const double t = (total / 2 - run) / seg;
          double angle = std::atan2(py[k] - py[k - 1], px[k] - px[k - 1]);
          if (angle > kPi / 2) angle -= kPi;
          if (angle < -kPi / 2) angle += kPi;
          labels.push_back({total, px[k - 1] + t * (px[k] - px[k - 1]), py[k - 1] + t * (py[k] - py[k - 1]), angle});
          break;
        }
        run += seg;
      }
    }
    cairo_set_source_rgb(cr, 0.08, 0.08, 0.08);
    cairo_set_line_width(cr, std::max(1.0, L.font / 9));
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    // The four longest lines that can hold their label.
    std::sort(labels.begin(), labels.end(), [](const Placed& a, const Placed& b) { return a.length > b.length; });
    const std::string text = plain_number(level, step);
    const double need = c.text_width(text, label_size) * 2;
    for (size_t k = 0; k < labels.size() && k < 4; ++k)
      if (labels[k].length >= need)
        c.text(labels[k].x, labels[k].y, text, label_size, Align::middle, Align::middle, true, labels[k].angle, true);
  }
  cairo_restore(cr);
}

// The picture around a field of map_w x map_h pixel values (rows from the top): colours (over
// `base`, an RGB picture of the same size, at `opacity`, when given), isolines on `samples`,
// the legend, the figures and the plan's furniture. The scale and the figures come from
// `values`.
FalseColourPicture compose(const std::vector<double>& field, int map_w, int map_h, const Samples& samples,
                           const std::vector<double>& values, const uint8_t* base, double opacity,
                           const FalseColourOptions& o, PlotFormat format) {
  FalseColourPicture pic;
  const GridStats stats = grid_stats(values);
  double lo, hi;
  scale_ends(values, stats, o, lo, hi);
  pic.scale_min = lo, pic.scale_max = hi;

  // Levels the values never reach draw no line: say so.
  for (double level : o.contours) {
    if (!std::isfinite(level)) continue;
    if (level < stats.min || level > stats.max) {
      char line[200];
      std::snprintf(line, sizeof line, "contour level %s %s lies outside the values (%s to %s %s): no line drawn",
                    plain_number(level).c_str(), o.unit.c_str(), plain_number(stats.min).c_str(),
                    plain_number(stats.max).c_str(), o.unit.c_str());
      pic.warnings.push_back(line);
    }
  }

  // Layout, in units of the text size.
  Layout L{};
  const int side = std::max(map_w, map_h);
  L.font = std::max(10.0, side / 42.0);
  L.margin = L.font;
  const double f = L.font, tick_size = 0.85 * f;
  // A measuring canvas for text widths (the same font as the picture's).
  PlotCanvas measure(PlotFormat::png, 4, 4);
  const std::vector<double> legend_ticks = round_ticks(lo, hi, 6, o.log_scale);
  double legend_step = 0;
  if (!o.log_scale && legend_ticks.size() > 1) legend_step = legend_ticks[1] - legend_ticks[0];
  double legend_label_w = 0;
  for (double t : legend_ticks)
    legend_label_w = std::max(legend_label_w, measure.text_width(plain_number(t, o.log_scale ? t : legend_step), tick_size));
  const std::string heading = o.quantity + " (" + o.unit + ")";
  const std::string scale_note = o.log_scale ? "log scale" : "linear scale";
  std::vector<double> xt, yt;
  double x_step = 0, y_step = 0, y_label_w = 0;
  if (o.plan) {
    xt = round_ticks(o.x_left, o.x_right, std::max(4, map_w / 100), false);
    yt = round_ticks(o.y_bottom, o.y_top, std::max(4, map_h / 100), false);
    if (xt.size() > 1) x_step = xt[1] - xt[0];
    if (yt.size() > 1) y_step = yt[1] - yt[0];
    for (double t : yt) y_label_w = std::max(y_label_w, measure.text_width(plain_number(t, y_step), tick_size));
  }
  char figures[320];
  std::snprintf(figures, sizeof figures, "%smin %s %s    %smean %s %s    %smax %s %s    %smin/%smean %.2f",
                o.symbol.c_str(), plain_number(stats.min).c_str(), o.unit.c_str(), o.symbol.c_str(),
                plain_number(stats.mean).c_str(), o.unit.c_str(), o.symbol.c_str(), plain_number(stats.max).c_str(),
                o.unit.c_str(), o.symbol.c_str(), o.symbol.c_str(), stats.uniformity);
  const double title_h = (o.title.empty() ? 0 : 1.9 * f) + (o.subtitle.empty() ? 0 : 1.5 * f);
  const double left = o.plan ? y_label_w + 2.6 * f : 0;
  const double bottom = o.plan ? 3.2 * f : 0;
  // Whole pixels, so that the map's raster lands on the picture's pixels.
  L.map_x = std::round(L.margin + left);
  L.map_y = std::round(L.margin + title_h + 0.6 * f);
  L.map_w = map_w, L.map_h = map_h;
  L.bar_w = 1.1 * f;
  L.bar_x = L.map_x + map_w + 1.6 * f;
  const double legend_w = std::max(L.bar_w + 0.5 * f + legend_label_w, measure.text_width(heading, f, true));
  L.footer_y = L.map_y + map_h + bottom + 0.8 * f;
  const double footer_h = 1.4 * f + (o.plan || o.north ? 3.4 * f : 0);
  const double width = std::max({L.bar_x + legend_w + L.margin, 2 * L.margin + measure.text_width(figures, f),
                                  2 * L.margin + measure.text_width(o.title, 1.3 * f, true),
                                  2 * L.margin + measure.text_width(o.subtitle, f)});
  L.width = int(std::ceil(width));
  L.height = int(std::ceil(L.footer_y + footer_h + L.margin));
  // The map and the legend head down from the title; the legend's heading sits above the bar.
  const double legend_top = L.map_y + 1.8 * f, legend_bottom = L.map_y + map_h;

  PlotCanvas c(format, L.width, L.height);
  if (!c.ok()) {
    pic.error = "the picture could not be drawn (Cairo)";
    return pic;
  }
  cairo_t* cr = c.cr();

  // The map's colours.
  std::vector<uint8_t> rgb(size_t(map_w) * map_h * 3);
  for (int py = 0; py < map_h; ++py)
    for (int px = 0; px < map_w; ++px) {
      const double v = field[size_t(py) * map_w + px];
      uint8_t col[3] = {128, 128, 128};
      if (std::isfinite(v)) scale_colour(scale_position(v, lo, hi, o.log_scale), col);
      if (base) {
        const uint8_t* b = base + (size_t(py) * map_w + px) * 3;
        const double grey = hev_constant::luma(b[0], b[1], b[2]);
        for (int k = 0; k < 3; ++k) col[k] = uint8_t(std::lround(opacity * col[k] + (1 - opacity) * grey));
      }
      uint8_t* p = &rgb[(size_t(py) * map_w + px) * 3];
      p[0] = col[0], p[1] = col[1], p[2] = col[2];
    }
  c.image(rgb.data(), map_w, map_h, L.map_x, L.map_y, map_w, map_h);
  draw_contours(c, samples, o, L);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_set_line_width(cr, std::max(0.75, f / 14));
  cairo_rectangle(cr, L.map_x, L.map_y, map_w, map_h);
  cairo_stroke(cr);

  // Title lines.
  double ty = L.margin;
  if (!o.title.empty()) {
    c.text(L.margin, ty, o.title, 1.3 * f, Align::start, Align::start, true);
    ty += 1.9 * f;
  }
  if (!o.subtitle.empty()) c.text(L.margin, ty, o.subtitle, f, Align::start, Align::start);

  // Axes in metres: ticks outward, labels, names.
  if (o.plan) {
    const double tick = 0.4 * f;
    for (double t : xt) {
      const double x = L.map_x + (t - o.x_left) / (o.x_right - o.x_left) * map_w;
      cairo_move_to(cr, x, L.map_y + map_h);
      cairo_line_to(cr, x, L.map_y + map_h + tick);
      c.text(x, L.map_y + map_h + tick + 0.3 * f, plain_number(t, x_step), tick_size, Align::middle, Align::start);
    }
    for (double t : yt) {
      const double y = L.map_y + map_h - (t - o.y_bottom) / (o.y_top - o.y_bottom) * map_h;
      cairo_move_to(cr, L.map_x, y);
      cairo_line_to(cr, L.map_x - tick, y);
      c.text(L.map_x - tick - 0.3 * f, y, plain_number(t, y_step), tick_size, Align::end, Align::middle);
    }
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_stroke(cr);
    c.text(L.map_x + map_w / 2.0, L.map_y + map_h + 2.1 * f, o.x_label, f, Align::middle, Align::start);
    c.text(L.margin + 0.1 * f, L.map_y + map_h / 2.0, o.y_label, f, Align::middle, Align::start, false, -kPi / 2);
  }

  // Legend: heading, colour bar (low at the bottom), round ticks, the isoline levels.
  c.text(L.bar_x, L.map_y, heading, f, Align::start, Align::start, true);
  c.text(L.bar_x, L.map_y + 1.15 * f, scale_note, 0.75 * f, Align::start, Align::start, false, 0, false);
  const int bar_px = std::max(2, int(std::lround(legend_bottom - legend_top)));
  std::vector<uint8_t> bar(size_t(bar_px) * 3);
  for (int k = 0; k < bar_px; ++k) scale_colour(double(bar_px - 1 - k) / (bar_px - 1), &bar[size_t(k) * 3]);
  c.image(bar.data(), 1, bar_px, L.bar_x, legend_top, L.bar_w, legend_bottom - legend_top);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_rectangle(cr, L.bar_x, legend_top, L.bar_w, legend_bottom - legend_top);
  cairo_stroke(cr);
  auto bar_y = [&](double v) { return legend_bottom - scale_position(v, lo, hi, o.log_scale) * (legend_bottom - legend_top); };
  for (double t : legend_ticks) {
    const double y = bar_y(t);
    cairo_move_to(cr, L.bar_x + L.bar_w, y);
    cairo_line_to(cr, L.bar_x + L.bar_w + 0.35 * f, y);
    c.text(L.bar_x + L.bar_w + 0.5 * f, y, plain_number(t, o.log_scale ? t : legend_step), tick_size, Align::start,
           Align::middle);
  }
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_stroke(cr);
  cairo_set_line_width(cr, std::max(1.0, f / 8));
  for (double level : o.contours)
    if (std::isfinite(level) && level >= lo && level <= hi) {
      cairo_move_to(cr, L.bar_x, bar_y(level));
      cairo_line_to(cr, L.bar_x + L.bar_w, bar_y(level));
    }
  cairo_stroke(cr);

  // Footer: the figures, the scale bar and the north arrow.
  c.text(L.margin, L.footer_y, figures, f, Align::start, Align::start);
  if (o.plan) draw_scale_bar(c, o, L, L.margin + 0.5 * f, L.footer_y + 1.9 * f);
  if (o.north) draw_north_arrow(c, o, L.bar_x + 1.4 * f, L.footer_y + 2.9 * f, 1.1 * f);

  pic.width = uint32_t(L.width), pic.height = uint32_t(L.height);
  pic.map_x = int(L.map_x), pic.map_y = int(L.map_y), pic.map_w = map_w, pic.map_h = map_h;
  if (format == PlotFormat::png) pic.rgb = c.rgb();
  pic.document = c.finish(&pic.error);
  if (pic.document.empty()) pic.rgb.clear();
  return pic;
}

}  // namespace

void set_plan(FalseColourOptions& o, const hevVector3d& origin, const hevVector3d& u, const hevVector3d& v) {
  o.plan = length(u) > 0 && length(v) > 0;
  if (!o.plan) return;
  // An edge's coordinates at its start and end, and its axis's name.
  auto edge = [&](const hevVector3d& e, const char* along, double& start, double& end, std::string& label) {
    static const char* names[3] = {"x", "y", "z"};
    const double oc[3] = {origin.x, origin.y, origin.z};
    int axis;
    double sign;
    if (along_axis(e, axis, sign)) {
      start = oc[axis], end = oc[axis] + sign * length(e);
      label = std::string(names[axis]) + " (m)";
    } else {
      start = 0, end = length(e);
      label = std::string("along the grid's ") + along + " edge (m)";
    }
  };
  edge(u, "u", o.x_left, o.x_right, o.x_label);
  edge(v, "v", o.y_bottom, o.y_top, o.y_label);
}

void set_plan_north(FalseColourOptions& o, const hevVector3d& u, const hevVector3d& v, double north_degrees) {
  const double n = north_degrees * kPi / 180;
  const hevVector3d north{std::sin(n), 0, -std::cos(n)};
  const double lu = length(u), lv = length(v);
  if (!(lu > 0) || !(lv > 0)) return;
  const double x = (north.x * u.x + north.y * u.y + north.z * u.z) / lu;
  const double y = (north.x * v.x + north.y * v.y + north.z * v.z) / lv;
  if (std::hypot(x, y) < 0.1) return;  // the plane faces north or south: no direction in it
  o.north = true;
  o.north_x = x, o.north_y = y;
}

FalseColourPicture false_colour_map(const std::vector<double>& values, uint32_t nu, uint32_t nv,
                                    const FalseColourOptions& o, PlotFormat format) {
  if (nu == 0 || nv == 0 || values.size() != size_t(nu) * nv) return FalseColourPicture{};
  const int side = int(std::clamp<uint32_t>(o.map_pixels, 64, 8192));
  // Square cells when the plan's edges are known, else square grid steps.
  double aspect = double(nu) / double(nv);
  if (o.plan && std::fabs(o.y_top - o.y_bottom) > 0) aspect = std::fabs(o.x_right - o.x_left) / std::fabs(o.y_top - o.y_bottom);
  aspect = std::clamp(aspect, 1.0 / 64, 64.0);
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
  // Isolines on the cell centres: sample (i, j) at the centre of cell (i, j), j upward.
  const double dx = double(map_w) / nu, dy = -double(map_h) / nv;
  const Samples s{&values, nu, nv, 0.5 * dx, map_h + 0.5 * dy, dx, dy};
  return compose(field, map_w, map_h, s, values, nullptr, 1.0, o, format);
}

FalseColourPicture false_colour_image(const std::vector<double>& values, uint32_t width, uint32_t height,
                                      const uint8_t* base_rgb, double opacity, const FalseColourOptions& o,
                                      PlotFormat format) {
  if (width == 0 || height == 0 || values.size() != size_t(width) * height) return FalseColourPicture{};
  // A small render is drawn at a whole multiple of its size (each pixel a square block), so
  // that the map is about `map_pixels` across and the text keeps its size beside it.
  const uint32_t side = std::max(width, height);
  const uint32_t k = std::clamp<uint32_t>((std::clamp<uint32_t>(o.map_pixels, 64, 8192) + side - 1) / side, 1, 4);
  const Samples s{&values, width, height, 0.5 * k, 0.5 * k, double(k), double(k)};
  if (k == 1)
    return compose(values, int(width), int(height), s, values, base_rgb, std::clamp(opacity, 0.0, 1.0), o, format);
  const uint32_t w = width * k, h = height * k;
  std::vector<double> field(size_t(w) * h);
  std::vector<uint8_t> base(base_rgb ? size_t(w) * h * 3 : 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const size_t from = size_t(y / k) * width + x / k, to = size_t(y) * w + x;
      field[to] = values[from];
      if (base_rgb)
        for (int c = 0; c < 3; ++c) base[to * 3 + c] = base_rgb[from * 3 + c];
    }
  return compose(field, int(w), int(h), s, values, base_rgb ? base.data() : nullptr, std::clamp(opacity, 0.0, 1.0), o,
                 format);
}

}  // namespace hevr
