// Polar plots: the same layout written as SVG text or drawn into a PNG by the host's
// canvas.
#include "apps/ies_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "apps/text_escape.h"
#include "host/hev_constants.h"
#include "render/output/atomic_file.h"
#include "render/output/plot_canvas.h"

namespace hevapp {

namespace {

constexpr double kPi = hev_constant::pi;
constexpr double kSize = 520, kCx = kSize / 2, kCy = kSize / 2 + 20, kRadius = 200;

std::string lower_tail(const std::string& s, size_t n) {
  std::string t = s.size() >= n ? s.substr(s.size() - n) : s;
  for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// Candela circle step: 1, 2 or 5 times a power of ten, about four circles to the peak.
double grid_step(double peak) {
  const double raw = peak / 4.0;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * p >= raw) return m * p;
  return 10.0 * p;
}

struct Layout {
  double peak, step, outer, k;  // k: pixels per candela
};

Layout layout_of(const PolarCurves& c) {
  double peak = 0;
  for (float v : c.plane_0) peak = std::max(peak, double(v));
  for (float v : c.plane_90) peak = std::max(peak, double(v));
  if (!(peak > 0) || !std::isfinite(peak)) peak = 1;
  Layout l;
  l.peak = peak;
  l.step = grid_step(peak);
  l.outer = std::ceil(peak / l.step) * l.step;
  l.k = kRadius / l.outer;
  return l;
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Screen position of angle index i (degrees round the circle from the nadir, clockwise on
// screen) at radius r pixels.
void at(int i, double r, double& x, double& y) {
  const double t = i * kPi / 180.0;
  x = kCx + r * std::sin(t);
  y = kCy + r * std::cos(t);
}

std::string svg_of(const PolarCurves& c) {
  const Layout l = layout_of(c);
  std::ostringstream svg;
  svg.setf(std::ios::fixed);
  svg.precision(2);
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kSize << "\" height=\"" << kSize + 50
      << "\" viewBox=\"0 0 " << kSize << " " << kSize + 50 << "\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"" << kCx << "\" y=\"22\" font-family=\"sans-serif\" font-size=\"14\" text-anchor=\"middle\">"
      << xml_escape(c.title) << "</text>\n";
  for (double r = l.step; r <= l.outer + 1e-9 * l.outer; r += l.step) {
    svg << "<circle cx=\"" << kCx << "\" cy=\"" << kCy << "\" r=\"" << r * l.k
        << "\" fill=\"none\" stroke=\"#ccc\"/>\n"
        << "<text x=\"" << kCx + 3 << "\" y=\"" << kCy + r * l.k - 3
        << "\" font-family=\"sans-serif\" font-size=\"10\" fill=\"#666\">" << number(r) << " cd</text>\n";
  }
  for (int a = 0; a < 360; a += 30) {
    double x, y, lx, ly;
    at(a, kRadius, x, y);
    at(a, kRadius + 14, lx, ly);
    const int shown = a <= 180 ? a : 360 - a;  // vertical angle from the nadir
    svg << "<line x1=\"" << kCx << "\" y1=\"" << kCy << "\" x2=\"" << x << "\" y2=\"" << y
        << "\" stroke=\"#eee\"/>\n"
        << "<text x=\"" << lx << "\" y=\"" << ly + 4 << "\" font-family=\"sans-serif\" font-size=\"10\" "
        << "text-anchor=\"middle\" fill=\"#444\">" << shown << "&#176;</text>\n";
  }
  auto curve = [&](const std::vector<float>& v, const char* colour) {
    svg << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.5\" points=\"";
    for (size_t i = 0; i < v.size(); ++i) {
      double x, y;
      at(int(i), std::isfinite(v[i]) ? v[i] * l.k : 0.0, x, y);
      svg << x << "," << y << " ";
    }
    svg << "\"/>\n";
  };
  curve(c.plane_0, "#c0392b");
  curve(c.plane_90, "#2471a3");
  svg << "<text x=\"20\" y=\"" << kSize + 35
      << "\" font-family=\"sans-serif\" font-size=\"12\" fill=\"#c0392b\">" << xml_escape(c.name_0) << "</text>\n"
      << "<text x=\"175\" y=\"" << kSize + 35
      << "\" font-family=\"sans-serif\" font-size=\"12\" fill=\"#2471a3\">" << xml_escape(c.name_90) << "</text>\n"
      << "<text x=\"" << kSize - 20 << "\" y=\"" << kSize + 35
      << "\" font-family=\"sans-serif\" font-size=\"12\" text-anchor=\"end\">" << xml_escape(c.note) << "</text>\n"
      << "</svg>\n";
  return svg.str();
}

// The PNG: the SVG's layout drawn by the host's canvas (Cairo, DejaVu Sans).
bool write_png_plot(const std::string& path, const PolarCurves& c, std::string* error) {
  using Align = hevr::PlotCanvas::Align;
  const Layout l = layout_of(c);
  const int w = int(kSize), h = int(kSize) + 50;
  hevr::PlotCanvas r(hevr::PlotFormat::png, w, h);
  const double grid[3] = {0.8, 0.8, 0.8}, spoke[3] = {0.92, 0.92, 0.92}, ink[3] = {0.24, 0.24, 0.24},
               red[3] = {0.75, 0.22, 0.17}, blue[3] = {0.14, 0.44, 0.64};
  for (int a = 0; a < 360; a += 30) {
    double x, y, lx, ly;
    at(a, kRadius, x, y);
    at(a, kRadius + 16, lx, ly);
    r.line(kCx, kCy, x, y, spoke, 1);
    r.text(lx, ly, std::to_string(a <= 180 ? a : 360 - a) + "\u00b0", 11, Align::middle, Align::middle, false, 0,
           false, ink);
  }
  for (double rr = l.step; rr <= l.outer + 1e-9 * l.outer; rr += l.step) {
    for (int i = 0; i < 720; ++i) {
      const double t0 = i * kPi / 360, t1 = (i + 1) * kPi / 360;
      r.line(kCx + rr * l.k * std::sin(t0), kCy + rr * l.k * std::cos(t0), kCx + rr * l.k * std::sin(t1),
             kCy + rr * l.k * std::cos(t1), grid, 1);
    }
    r.text(kCx + 4, kCy + rr * l.k - 4, number(rr) + " cd", 10, Align::start, Align::end, false, 0, false, ink);
  }
  auto curve = [&](const std::vector<float>& v, const double* colour) {
    for (size_t i = 0; i + 1 < v.size(); ++i) {
      double x0, y0, x1, y1;
      at(int(i), std::isfinite(v[i]) ? v[i] * l.k : 0.0, x0, y0);
      at(int(i + 1), std::isfinite(v[i + 1]) ? v[i + 1] * l.k : 0.0, x1, y1);
      r.line(x0, y0, x1, y1, colour, 2);
    }
  };
  curve(c.plane_0, red);
  curve(c.plane_90, blue);
  r.text(kCx, 22, c.title, 14, Align::middle, Align::end, true, 0, false, ink);
  r.text(20, kSize + 25, c.name_0, 12, Align::start, Align::middle, false, 0, false, red);
  r.text(20, kSize + 42, c.name_90, 12, Align::start, Align::middle, false, 0, false, blue);
  r.text(w - 20, kSize + 25, c.note, 12, Align::end, Align::middle, false, 0, false, ink);
  const std::string bytes = r.finish(error);
  return !bytes.empty() && hevr::write_file_atomic(path, bytes, error);
}

}  // namespace

bool polar_plot_format_known(const std::string& path) {
  return lower_tail(path, 4) == ".svg" || lower_tail(path, 4) == ".png";
}

bool write_polar_plot(const std::string& path, const PolarCurves& curves, std::string* error) {
  if (lower_tail(path, 4) == ".png") return write_png_plot(path, curves, error);
  if (lower_tail(path, 4) != ".svg") {
    if (error) *error = path + ": the plot is a .svg or .png file";
    return false;
  }
  return hevr::write_file_atomic(path, svg_of(curves), error);
}

}  // namespace hevapp
