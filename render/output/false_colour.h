// False-colour maps of a grid of values (illuminance in lx, luminance in cd/m^2): a colour
// scale, linear or logarithmic, labelled isolines at chosen levels, a legend with round
// ticks, a title, the minimum, mean and maximum and the uniformity, and for a plan its axes
// in metres, a scale bar and a north arrow. Drawn by Cairo as PNG, SVG or PDF (one call
// gives the document's bytes, for a file or a report) or as RGB pixels.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "render/output/plot_canvas.h"
#include "render/services/host_scene.h"

namespace hevr {

struct HEV_HOST_API GridStats {
  double min = 0, mean = 0, max = 0;
  double uniformity = 0;  // min / mean, 0 when the mean is 0
  double median = 0;      // of an even count, the mean of the middle two
};
HEV_HOST_API GridStats grid_stats(const std::vector<double>& values);
// The fraction (0 to 1) of the finite values at or above `level`; 0 for none.
HEV_HOST_API double share_at_least(const std::vector<double>& values, double level);

struct HEV_HOST_API FalseColourOptions {
  bool log_scale = false;
  // Ends of the colour scale (a fixed range for a series of pictures); NaN: from the
  // values (0 to the maximum; on a log scale from the maximum / 1000 or the smallest
  // positive value, whichever is larger).
  double scale_min = std::numeric_limits<double>::quiet_NaN();
  double scale_max = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> contours;     // isoline levels, in the values' unit
  std::string unit = "lx";
  std::string quantity = "Illuminance";  // the legend's heading
  std::string symbol = "E";              // of the figures: Emin, Emean, Emax, Emin/Emean
  std::string title;                // first line: the scene and what is shown
  std::string subtitle;             // second line: maintained or not, date and time, ...
  uint32_t map_pixels = 640;        // the map's longer side, pixels (PNG) or points

  // A plan: the coordinates in metres at the map's left, right, bottom and top edges (the
  // left may exceed the right, for an axis that runs the other way), the axes' names, and
  // north as a direction in the picture (x right, y up). Without a plan: no axes, no scale
  // bar.
  bool plan = false;
  double x_left = 0, x_right = 1, y_bottom = 0, y_top = 1;
  std::string x_label = "x (m)", y_label = "y (m)";
  bool north = false;
  double north_x = 0, north_y = 1;
};

// The plan of a grid whose cells run along `u` (the picture's x) and `v` (its y, upward)
// from `origin`, scene units taken as metres: an edge along a scene axis is labelled with
// that axis's coordinates, another with the distance along it.
HEV_HOST_API void set_plan(FalseColourOptions& options, const hevVector3d& origin, const hevVector3d& u,
                           const hevVector3d& v);
// North in that plan for a scene whose north lies `north_degrees` from -z toward +x (as in
// a daylight block); no arrow when the plane faces north (a wall facing it).
HEV_HOST_API void set_plan_north(FalseColourOptions& options, const hevVector3d& u, const hevVector3d& v,
                                 double north_degrees);

struct HEV_HOST_API FalseColourPicture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes per pixel, rows from the top (empty for SVG and PDF)
  std::string document;      // the PNG, SVG or PDF file's bytes
  double scale_min = 0, scale_max = 0;  // the ends the colours were drawn with
  int map_x = 0, map_y = 0, map_w = 0, map_h = 0;  // where the map lies in the picture
  std::vector<std::string> warnings;  // contour levels the values do not reach, ...
  std::string error;                  // why nothing was drawn
};

// The map of nu x nv values (index j * nu + i, i along the picture's x to the right, j up
// the picture, as a plan of the grid's u and v edges), interpolated bilinearly between the
// cell centres. Non-finite values are drawn grey. Empty picture when the counts do not
// match the values.
HEV_HOST_API FalseColourPicture false_colour_map(const std::vector<double>& values, uint32_t nu,
                                                 uint32_t nv, const FalseColourOptions& options,
                                                 PlotFormat format = PlotFormat::png);

// The same for a picture's own pixels (width x height values, rows from the top, e.g. the
// luminance of a render in cd/m^2), drawn over `base_rgb` (the rendered preview, 3 bytes per
// pixel, or null) seen in grey, with the false colour at `opacity`; at their size, or at a
// whole multiple of it (up to 4) when that is smaller than `map_pixels`.
HEV_HOST_API FalseColourPicture false_colour_image(const std::vector<double>& values, uint32_t width,
                                                   uint32_t height, const uint8_t* base_rgb,
                                                   double opacity, const FalseColourOptions& options,
                                                   PlotFormat format = PlotFormat::png);

// Position 0..1 of a value on the scale (clamped), and the colour of a position.
HEV_HOST_API double scale_position(double value, double lo, double hi, bool log_scale);
HEV_HOST_API void scale_colour(double t, uint8_t rgb[3]);

}  // namespace hevr
