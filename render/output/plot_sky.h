// The sky's dome as a picture: an equidistant fisheye of luminance in false colour (zenith
// at the centre, horizon on the circle, north up and east to the right, as a map), the
// compass points, a ring on the sun, a legend in cd/m^2 with round ticks, and a title. PNG,
// SVG or PDF from one call.
#pragma once

#include <string>
#include <vector>

#include "render/output/plot_canvas.h"
#include "render/services/host_scene.h"

namespace hevr {

struct HEV_HOST_API SkyPicture {
  int n = 512;                     // the dome's diameter, pixels
  std::vector<float> luminance;    // n x n, cd/m^2, rows from the top; negative outside the dome
  bool log_scale = false;          // from a thousandth of the peak up, else from 0
  bool has_sun = false;
  double sun_px = 0, sun_py = 0;   // the sun's pixel in the dome
  std::string title, subtitle;
};

// The document's bytes; "" with `error` set when it cannot be drawn.
HEV_HOST_API std::string sky_picture_document(const SkyPicture& sky, PlotFormat format, std::string* error);

// The fisheye's ramp: black, violet, red, orange, yellow, white for 0..1.
HEV_HOST_API void sky_colour(double t, uint8_t rgb[3]);

}  // namespace hevr
