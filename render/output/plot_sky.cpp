// The dome on a dark ground so that its circle reads; the legend's ticks at round values of
// cd/m^2 on the picture's scale.
#include "render/output/plot_sky.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace hevr {

namespace {

constexpr double kPi = 3.14159265358979323846;
using Align = PlotCanvas::Align;

}  // namespace

void sky_colour(double t, uint8_t rgb[3]) {
  static const double stops[][3] = {{0, 0, 0},         {0.25, 0.05, 0.45}, {0.7, 0.12, 0.35},
                                    {0.95, 0.45, 0.1}, {1.0, 0.85, 0.25},  {1.0, 1.0, 1.0}};
  ramp_colour(stops, 6, t, rgb);
}

std::string sky_picture_document(const SkyPicture& s, PlotFormat format, std::string* error) {
  const int n = s.n;
  if (n < 16 || s.luminance.size() != size_t(n) * n) {
    if (error) *error = "no dome to draw";
    return "";
  }
  double peak = 0;
  for (float l : s.luminance)
    if (std::isfinite(l)) peak = std::max(peak, double(l));
  const double top = peak > 0 ? peak : 1.0, bottom = s.log_scale ? top / 1000 : 0.0;
  auto position = [&](double l) {
    if (!s.log_scale) return l / top;
    return l > bottom ? std::log(l / bottom) / std::log(top / bottom) : 0.0;
  };
  const double f = std::max(10.0, n / 36.0);
  const double title_h = (s.title.empty() ? 0 : 1.9 * f) + (s.subtitle.empty() ? 0 : 1.5 * f);
  const double pad = 2.2 * f;  // room for the compass letters
  const double dome_x = std::round(f + pad), dome_y = std::round(f + title_h + pad);
  const double bar_x = dome_x + n + pad + 1.2 * f, bar_w = 1.1 * f;
  const std::vector<double> ticks = round_ticks(bottom > 0 ? bottom : 0.0, top, 6, s.log_scale);
  double step = ticks.size() > 1 && !s.log_scale ? ticks[1] - ticks[0] : 0;
  PlotCanvas measure(PlotFormat::png, 4, 4);
  double label_w = measure.text_width("Luminance (cd/m\u00b2)", f, true) - bar_w - 0.5 * f;
  for (double t : ticks) label_w = std::max(label_w, measure.text_width(plain_number(t, s.log_scale ? t : step), 0.85 * f));
  const int width = int(std::ceil(std::max({bar_x + bar_w + 0.5 * f + label_w + f, 2 * f + measure.text_width(s.title, 1.3 * f, true),
                                            2 * f + measure.text_width(s.subtitle, f)})));
  const int height = int(std::ceil(dome_y + n + pad + f));
  PlotCanvas c(format, width, height);
  if (!c.ok()) {
    if (error) *error = "the picture could not be drawn (Cairo)";
    return "";
  }
  cairo_t* cr = c.cr();
  std::vector<uint8_t> rgb(size_t(n) * n * 3, 255);
  for (int k = 0; k < n * n; ++k) {
    const float l = s.luminance[size_t(k)];
    if (l >= 0) sky_colour(position(l), &rgb[size_t(k) * 3]);
  }
  // The dome clipped to its circle over a dark disc a little larger.
  cairo_set_source_rgb(cr, 0.12, 0.12, 0.14);
  cairo_arc(cr, dome_x + n / 2.0, dome_y + n / 2.0, n / 2.0 + 0.25 * f, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_save(cr);
  cairo_arc(cr, dome_x + n / 2.0, dome_y + n / 2.0, n / 2.0, 0, 2 * kPi);
  cairo_clip(cr);
  c.image(rgb.data(), n, n, dome_x, dome_y, n, n);
  cairo_restore(cr);
  // Altitude circles at 30 and 60 degrees (radii 2/3 and 1/3 of the horizon's).
  cairo_set_source_rgba(cr, 1, 1, 1, 0.35);
  cairo_set_line_width(cr, std::max(0.75, f / 14));
  for (double r : {n / 3.0, n / 6.0}) {
    cairo_new_path(cr);
    cairo_arc(cr, dome_x + n / 2.0, dome_y + n / 2.0, r, 0, 2 * kPi);
    cairo_stroke(cr);
  }
  const double cx = dome_x + n / 2.0, cy = dome_y + n / 2.0, rr = n / 2.0 + 1.1 * f;
  c.text(cx, cy - rr, "N", f, Align::middle, Align::middle, true);
  c.text(cx, cy + rr, "S", f, Align::middle, Align::middle, true);
  c.text(cx + rr, cy, "E", f, Align::middle, Align::middle, true);
  c.text(cx - rr, cy, "W", f, Align::middle, Align::middle, true);
  if (s.has_sun) {
    cairo_new_path(cr);
    cairo_set_source_rgb(cr, 0.0, 0.78, 1.0);
    cairo_set_line_width(cr, std::max(1.5, f / 6));
    cairo_arc(cr, dome_x + s.sun_px + 0.5, dome_y + s.sun_py + 0.5, 0.6 * f, 0, 2 * kPi);
    cairo_stroke(cr);
  }
  double ty = f;
  if (!s.title.empty()) {
    c.text(f, ty, s.title, 1.3 * f, Align::start, Align::start, true);
    ty += 1.9 * f;
  }
  if (!s.subtitle.empty()) c.text(f, ty, s.subtitle, f, Align::start, Align::start);
  // Legend.
  const double b0 = dome_y + 1.8 * f, b1 = dome_y + n;
  c.text(bar_x, dome_y, "Luminance (cd/m\u00b2)", f, Align::start, Align::start, true);
  c.text(bar_x, dome_y + 1.15 * f, s.log_scale ? "log scale" : "linear scale", 0.75 * f, Align::start, Align::start);
  const int bar_px = std::max(2, int(std::lround(b1 - b0)));
  std::vector<uint8_t> bar(size_t(bar_px) * 3);
  for (int k = 0; k < bar_px; ++k) sky_colour(double(bar_px - 1 - k) / (bar_px - 1), &bar[size_t(k) * 3]);
  c.image(bar.data(), 1, bar_px, bar_x, b0, bar_w, b1 - b0);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_set_line_width(cr, std::max(0.75, f / 14));
  cairo_rectangle(cr, bar_x, b0, bar_w, b1 - b0);
  cairo_stroke(cr);
  for (double t : ticks) {
    const double y = b1 - std::clamp(position(t), 0.0, 1.0) * (b1 - b0);
    cairo_move_to(cr, bar_x + bar_w, y);
    cairo_line_to(cr, bar_x + bar_w + 0.35 * f, y);
    cairo_stroke(cr);
    c.text(bar_x + bar_w + 0.5 * f, y, plain_number(t, s.log_scale ? t : step), 0.85 * f, Align::start, Align::middle);
  }
  return c.finish(error);
}

}  // namespace hevr
