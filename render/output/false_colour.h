// False-colour maps of a grid of values (illuminance in lx, luminance in cd/m^2): a colour
// scale, linear or logarithmic, isolines at chosen levels, and a legend with the unit, the
// minimum, mean and maximum and the uniformity Emin / Emean.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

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
  // Ends of the colour scale; NaN: from the values (0 to the maximum; on a log scale from
  // the maximum / 1000 or the smallest positive value, whichever is larger).
  double scale_min = std::numeric_limits<double>::quiet_NaN();
  double scale_max = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> contours;  // isoline levels, in the values' unit
  std::string unit = "lx";
  std::string title;             // drawn above the map (letters, digits and a few signs)
  uint32_t map_pixels = 480;     // the map's longer side
};

struct HEV_HOST_API FalseColourPicture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes per pixel, rows from the top
  double scale_min = 0, scale_max = 0;  // the ends the colours were drawn with
};

// The map of nu x nv values (index j * nu + i, i along the picture's x to the right, j up
// the picture, as a plan of the grid's u and v edges), interpolated bilinearly between the
// cell centres. Non-finite values are drawn grey. Empty picture when the counts do not
// match the values.
HEV_HOST_API FalseColourPicture false_colour_map(const std::vector<double>& values, uint32_t nu,
                                                 uint32_t nv, const FalseColourOptions& options);

// The same for a picture's own pixels (width x height values, rows from the top, e.g. the
// luminance of a render in cd/m^2), drawn at their size over `base_rgb` (the rendered
// preview, 3 bytes per pixel, or null) seen in grey, with the false colour at `opacity`.
HEV_HOST_API FalseColourPicture false_colour_image(const std::vector<double>& values, uint32_t width,
                                                   uint32_t height, const uint8_t* base_rgb,
                                                   double opacity, const FalseColourOptions& options);

// Position 0..1 of a value on the scale (clamped), and the colour of a position.
HEV_HOST_API double scale_position(double value, double lo, double hi, bool log_scale);
HEV_HOST_API void scale_colour(double t, uint8_t rgb[3]);

}  // namespace hevr
