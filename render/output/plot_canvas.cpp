// Cairo surfaces by format: an image surface written to a PNG stream, or the SVG and PDF
// surfaces writing to a stream; all three collect the document in memory, so that callers
// write it atomically or embed it.
#include "render/output/plot_canvas.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace hevr {

namespace {

constexpr const char* kFontFamily = "DejaVu Sans";

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool plot_format_of(const std::string& path, PlotFormat& format) {
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (end == ".png") format = PlotFormat::png;
  else if (end == ".svg") format = PlotFormat::svg;
  else if (end == ".pdf") format = PlotFormat::pdf;
  else return false;
  return true;
}

std::vector<double> round_ticks(double lo, double hi, int count, bool log_scale) {
  std::vector<double> out;
  if (lo > hi) std::swap(lo, hi);
  if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo) || count < 1) return out;
  if (log_scale) {
    if (!(lo > 0)) return out;
    const int d0 = int(std::floor(std::log10(lo) + 1e-9)), d1 = int(std::ceil(std::log10(hi) - 1e-9));
    const bool fine = d1 - d0 <= 3;
    for (int d = d0; d <= d1 && d < d0 + 40; ++d)
      for (double m : {1.0, 2.0, 5.0}) {
        if (m != 1.0 && !fine) continue;
        const double v = m * std::pow(10.0, d);
        if (v >= lo * (1 - 1e-9) && v <= hi * (1 + 1e-9)) out.push_back(v);
      }
    return out;
  }
  const double raw = (hi - lo) / count;
  const double decade = std::pow(10.0, std::floor(std::log10(raw)));
  double step = decade;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * decade >= raw * 0.999) {
      step = m * decade;
      break;
    }
  for (double k = std::ceil(lo / step - 1e-9); k * step <= hi + step * 1e-9 && out.size() < 100; k += 1)
    out.push_back(std::fabs(k) < 1e-12 ? 0.0 : k * step);
  return out;
}

std::string plain_number(double v, double step) {
  if (!std::isfinite(v)) return "-";
  int decimals;
  if (step > 0) {
    decimals = std::max(0, int(std::ceil(-std::log10(step) - 1e-9)));
  } else {
    const double a = std::fabs(v);
    decimals = a == 0 ? 0 : std::max(0, 2 - int(std::floor(std::log10(a))));
  }
  decimals = std::min(decimals, 9);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v == 0 ? 0.0 : v);
  std::string s = buf;
  // Three significant figures keep no trailing zeros ("0.002", "50").
  if (step <= 0 && s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // Thousands grouped by a thin space from 10 000 up.
  const size_t start = s[0] == '-' ? 1 : 0;
  size_t point = s.find('.');
  if (point == std::string::npos) point = s.size();
  if (point - start > 4)
    for (size_t k = point; k > start + 3; k -= 3) s.insert(k - 3, "\u2009");
  return s;
}

void ramp_colour(const double (*stops)[3], int n, double t, uint8_t rgb[3]) {
  t = std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0) * (n - 1);
  const int i = std::min(n - 2, int(t));
  const double f = t - i;
  for (int c = 0; c < 3; ++c)
    rgb[c] = uint8_t(std::lround(std::clamp(stops[i][c] * (1 - f) + stops[i + 1][c] * f, 0.0, 1.0) * 255));
}

PlotCanvas::PlotCanvas(PlotFormat format, int width, int height)
    : format_(format), width_(std::max(1, width)), height_(std::max(1, height)) {
  switch (format) {
    case PlotFormat::png: surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_); break;
    case PlotFormat::svg:
      surface_ = cairo_svg_surface_create_for_stream(append, &bytes_, width_, height_);
      break;
    case PlotFormat::pdf:
      surface_ = cairo_pdf_surface_create_for_stream(append, &bytes_, width_, height_);
      break;
  }
  cr_ = cairo_create(surface_);
  cairo_set_source_rgb(cr_, 1, 1, 1);
  cairo_paint(cr_);
  cairo_set_source_rgb(cr_, 0, 0, 0);
}

PlotCanvas::~PlotCanvas() {
  if (cr_) cairo_destroy(cr_);
  if (surface_) cairo_surface_destroy(surface_);
}

bool PlotCanvas::ok() const {
  return surface_ && cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS && cr_ &&
         cairo_status(cr_) == CAIRO_STATUS_SUCCESS;
}

double PlotCanvas::text_width(const std::string& s, double size, bool bold) {
  cairo_select_font_face(cr_, kFontFamily, CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr_, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr_, s.c_str(), &e);
  return e.x_advance;
}

void PlotCanvas::text(double x, double y, const std::string& s, double size, Align h, Align v, bool bold,
                      double angle, bool halo, const double* rgb) {
  if (s.empty()) return;
  const double w = text_width(s, size, bold);
  cairo_font_extents_t fe;
  cairo_font_extents(cr_, &fe);
  const double dx = h == Align::start ? 0 : h == Align::middle ? -w / 2 : -w;
  // Cap height of DejaVu Sans is about 0.73 em: the top and middle anchors use it.
  const double cap = 0.73 * size;
  const double dy = v == Align::start ? cap : v == Align::middle ? cap / 2 : 0;
  cairo_save(cr_);
  cairo_translate(cr_, x, y);
  cairo_rotate(cr_, angle);
  cairo_move_to(cr_, dx, dy);
  if (halo) {
    cairo_text_path(cr_, s.c_str());
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_set_line_width(cr_, std::max(1.5, size * 0.22));
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr_);
    cairo_move_to(cr_, dx, dy);
  }
  if (rgb) cairo_set_source_rgb(cr_, rgb[0], rgb[1], rgb[2]);
  else cairo_set_source_rgb(cr_, 0.1, 0.1, 0.1);
  cairo_show_text(cr_, s.c_str());
  cairo_new_path(cr_);  // no current point left for the next path to join
  cairo_restore(cr_);
}

void PlotCanvas::line(double x0, double y0, double x1, double y1, const double rgb[3], double width) {
  cairo_new_path(cr_);
  cairo_move_to(cr_, x0, y0);
  cairo_line_to(cr_, x1, y1);
  cairo_set_source_rgb(cr_, rgb[0], rgb[1], rgb[2]);
  cairo_set_line_width(cr_, width);
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr_);
}

void PlotCanvas::image(const uint8_t* rgb, int w, int h, double x, double y, double dw, double dh) {
  if (!rgb || w <= 0 || h <= 0) return;
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(img);
    return;
  }
  cairo_surface_flush(img);
  unsigned char* data = cairo_image_surface_get_data(img);
  const int stride = cairo_image_surface_get_stride(img);
  for (int j = 0; j < h; ++j) {
    uint32_t* row = reinterpret_cast<uint32_t*>(data + size_t(j) * stride);
    for (int i = 0; i < w; ++i) {
      const uint8_t* p = rgb + (size_t(j) * w + i) * 3;
      row[i] = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
  }
  cairo_surface_mark_dirty(img);
  cairo_save(cr_);
  cairo_rectangle(cr_, x, y, dw, dh);
  cairo_clip(cr_);
  cairo_translate(cr_, x, y);
  cairo_scale(cr_, dw / w, dh / h);
  cairo_set_source_surface(cr_, img, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
  cairo_paint(cr_);
  cairo_restore(cr_);
  cairo_surface_destroy(img);
}

std::vector<uint8_t> PlotCanvas::rgb() {
  std::vector<uint8_t> out;
  if (format_ != PlotFormat::png || !ok()) return out;
  cairo_surface_flush(surface_);
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  out.resize(size_t(width_) * height_ * 3);
  for (int j = 0; j < height_; ++j) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(j) * stride);
    for (int i = 0; i < width_; ++i) {
      uint8_t* p = &out[(size_t(j) * width_ + i) * 3];
      p[0] = uint8_t(row[i] >> 16), p[1] = uint8_t(row[i] >> 8), p[2] = uint8_t(row[i]);
    }
  }
  return out;
}

std::string PlotCanvas::finish(std::string* error) {
  if (!finished_) {
    finished_ = true;
    if (format_ == PlotFormat::png) {
      cairo_surface_flush(surface_);
      if (ok()) cairo_surface_write_to_png_stream(surface_, append, &bytes_);
    } else {
      cairo_surface_finish(surface_);
    }
  }
  const cairo_status_t st = surface_ ? cairo_surface_status(surface_) : CAIRO_STATUS_NO_MEMORY;
  if (st != CAIRO_STATUS_SUCCESS || bytes_.empty()) {
    if (error) *error = std::string("the picture could not be drawn: ") + cairo_status_to_string(st);
    return "";
  }
  return bytes_;
}

}  // namespace hevr
