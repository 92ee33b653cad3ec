// The black body's chromaticity by a published spline fit of the Planckian locus; the
// daylight locus by the CIE's cubic in 1/T for x and its quadratic y(x).
#include "render/scene/colour_temperature.h"

#include <algorithm>
#include <cmath>

#include "host/hev_constants.h"

namespace hevr {

namespace {

// The Planckian locus by the cubic splines of Kim, Kim, Lee, Lee and Kim (2002, US patent
// 7,024,034; "Design of advanced color temperature control system for HDTV applications"),
// within 0.0005 of the black body's x and y over 1667-4000 K.
void planck_xy(double kelvin, double& x, double& y) {
  const double t = 1e3 / kelvin, t2 = t * t, t3 = t2 * t;
  x = -0.2661239 * t3 - 0.2343589 * t2 + 0.8776956 * t + 0.179910;
  const double x2 = x * x, x3 = x2 * x;
  y = kelvin < 2222 ? -1.1063814 * x3 - 1.34811020 * x2 + 2.18555832 * x - 0.20219683
                    : -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867;
}

void daylight_xy(double kelvin, double& x, double& y) {
  const double t = 1e3 / kelvin, t2 = t * t, t3 = t2 * t;
  x = kelvin <= 7000 ? -4.6070 * t3 + 2.9678 * t2 + 0.09911 * t + 0.244063
                     : -2.0064 * t3 + 1.9018 * t2 + 0.24748 * t + 0.237040;
  y = -3.000 * x * x + 2.870 * x - 0.275;
}

}  // namespace

void temperature_chromaticity(double kelvin, double& x, double& y) {
  if (!std::isfinite(kelvin)) kelvin = 6504;
  kelvin = std::clamp(kelvin, kMinColourTemperatureK, kMaxColourTemperatureK);
  if (kelvin >= 4000) daylight_xy(kelvin, x, y);
  else planck_xy(kelvin, x, y);
}

hevColor colour_of_temperature(double kelvin) {
  double x, y;
  temperature_chromaticity(kelvin, x, y);
  // XYZ with Y = 1, then the linear sRGB (D65) primaries of IEC 61966-2-1.
  const double X = x / y, Y = 1.0, Z = (1 - x - y) / y;
  double rgb[3] = {3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z,
                   -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z,
                   0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z};
  for (double& c : rgb) c = std::max(0.0, c);
  const double l = hev_constant::luma(rgb[0], rgb[1], rgb[2]);
  return hevColor{float(rgb[0] / l), float(rgb[1] / l), float(rgb[2] / l)};
}

}  // namespace hevr
