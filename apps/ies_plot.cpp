// Polar plots: the same layout drawn as SVG text or rasterised into a PNG through the
// host's PNG writer.
#include "apps/ies_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "apps/text_escape.h"
#include "host/hev_constants.h"
#include "render/output/atomic_file.h"
#include "render/output/bitmap_font.h"
#include "render/output/image_write.h"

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

class Raster {
 public:
  Raster(int w, int h) : w_(w), h_(h), rgb_(size_t(w) * h * 3, 255) {}
  void dot(double x, double y, const uint8_t* c, int size) {
    const int x0 = int(std::floor(x - size / 2.0)), y0 = int(std::floor(y - size / 2.0));
    for (int dy = 0; dy < size; ++dy)
      for (int dx = 0; dx < size; ++dx) {
        const int px = x0 + dx, py = y0 + dy;
        if (px < 0 || py < 0 || px >= w_ || py >= h_) continue;
        uint8_t* p = &rgb_[(size_t(py) * w_ + px) * 3];
        p[0] = c[0], p[1] = c[1], p[2] = c[2];
      }
  }
  void line(double x0, double y0, double x1, double y1, const uint8_t* c, int size) {
    const double n = std::max(1.0, std::ceil(2 * std::hypot(x1 - x0, y1 - y0)));
    for (int i = 0; i <= int(n); ++i) dot(x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * i / n, c, size);
  }
  void text(double x, double y, const std::string& s, int scale, const uint8_t* c, bool centred = false) {
    const int tx = int(x) - (centred ? hevr::text_width(s, scale) / 2 : 0);
    hevr::draw_text(rgb_, w_, h_, tx, int(y) - hevr::text_height(scale) / 2, s, scale, c);
  }
  const uint8_t* data() const { return rgb_.data(); }

 private:
  int w_, h_;
  std::vector<uint8_t> rgb_;
};

bool write_png_plot(const std::string& path, const PolarCurves& c, std::string* error) {
  const Layout l = layout_of(c);
  const int w = int(kSize), h = int(kSize) + 50;
  Raster r(w, h);
  const uint8_t grid[3] = {204, 204, 204}, spoke[3] = {235, 235, 235}, ink[3] = {60, 60, 60},
                red[3] = {192, 57, 43}, blue[3] = {36, 113, 163};
  for (int a = 0; a < 360; a += 30) {
    double x, y, lx, ly;
    at(a, kRadius, x, y);
    at(a, kRadius + 16, lx, ly);
    r.line(kCx, kCy, x, y, spoke, 1);
    r.text(lx, ly, std::to_string(a <= 180 ? a : 360 - a), 2, ink, true);
  }
  for (double rr = l.step; rr <= l.outer + 1e-9 * l.outer; rr += l.step) {
    for (int i = 0; i < 720; ++i) {
      const double t0 = i * kPi / 360, t1 = (i + 1) * kPi / 360;
      r.line(kCx + rr * l.k * std::sin(t0), kCy + rr * l.k * std::cos(t0), kCx + rr * l.k * std::sin(t1),
             kCy + rr * l.k * std::cos(t1), grid, 1);
    }
    r.text(kCx + 4, kCy + rr * l.k - 8, number(rr) + " cd", 2, ink);
  }
  auto curve = [&](const std::vector<float>& v, const uint8_t* colour) {
    for (size_t i = 0; i + 1 < v.size(); ++i) {
      double x0, y0, x1, y1;
      at(int(i), std::isfinite(v[i]) ? v[i] * l.k : 0.0, x0, y0);
      at(int(i + 1), std::isfinite(v[i + 1]) ? v[i + 1] * l.k : 0.0, x1, y1);
      r.line(x0, y0, x1, y1, colour, 2);
    }
  };
  curve(c.plane_0, red);
  curve(c.plane_90, blue);
  r.text(kCx, 16, c.title, 2, ink, true);
  r.text(20, kSize + 25, c.name_0, 2, red);
  r.text(20, kSize + 42, c.name_90, 2, blue);
  r.text(w - 20 - hevr::text_width(c.note, 2), kSize + 25, c.note, 2, ink);
  return hevr::write_png(path, uint32_t(w), uint32_t(h), r.data(), error);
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
