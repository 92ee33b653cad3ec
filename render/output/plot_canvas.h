// A drawing surface for the pictures (false-colour maps, the sky's dome): Cairo draws it
// as a PNG, SVG or PDF document held in memory, with text in DejaVu Sans (Debian package
// fonts-dejavu-core) found through fontconfig. Sizes are in pixels for PNG and points for
// SVG and PDF. Also the round tick values and the plain number labels the axes and legends
// share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/services/host_scene.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace hevr {

enum class PlotFormat { png, svg, pdf };

// The format a file name asks for by its extension (.png, .svg, .pdf, any case); false for
// another name.
HEV_HOST_API bool plot_format_of(const std::string& path, PlotFormat& format);

// Round values for ticks between lo and hi (either order), about `count` of them: steps of
// 1, 2 or 5 x 10^k; on a log scale the decades (with 2 and 5 between when there are few).
HEV_HOST_API std::vector<double> round_ticks(double lo, double hi, int count, bool log_scale);

// A number as a label, without exponent: "0.002", "12.5", "1500", "25 000" (a thin space
// groups thousands from 10 000), with as many decimals as `step` (the spacing of the values
// it stands among; 0: three significant figures).
HEV_HOST_API std::string plain_number(double v, double step = 0);

// The colour at t (0..1, clamped) of a ramp through `n` equally spaced RGB stops (0..1).
HEV_HOST_API void ramp_colour(const double (*stops)[3], int n, double t, uint8_t rgb[3]);

class HEV_HOST_API PlotCanvas {
 public:
  enum class Align { start, middle, end };

  PlotCanvas(PlotFormat format, int width, int height);
  ~PlotCanvas();
  PlotCanvas(const PlotCanvas&) = delete;
  PlotCanvas& operator=(const PlotCanvas&) = delete;

  bool ok() const;
  cairo_t* cr() const { return cr_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Text with its anchor at (x, y): `h` along the text, `v` start = top, middle, end =
  // baseline; turned by `angle` radians about the anchor; a white halo keeps it legible
  // over colours.
  void text(double x, double y, const std::string& s, double size, Align h, Align v, bool bold = false,
            double angle = 0, bool halo = false, const double* rgb = nullptr);
  double text_width(const std::string& s, double size, bool bold = false);

  // A straight line in colour `rgb` (0..1 each), `width` wide.
  void line(double x0, double y0, double x1, double y1, const double rgb[3], double width);

  // An RGB picture (3 bytes per pixel, rows from the top) drawn over the rectangle with
  // its pixels kept square-edged.
  void image(const uint8_t* rgb, int w, int h, double x, double y, double dw, double dh);

  // The finished document's bytes; "" with `error` set when Cairo failed.
  std::string finish(std::string* error);
  // A PNG canvas's pixels, 3 bytes each, rows from the top (empty for the others).
  std::vector<uint8_t> rgb();

 private:
  PlotFormat format_;
  int width_, height_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  std::string bytes_;
  bool finished_ = false;
};

}  // namespace hevr
