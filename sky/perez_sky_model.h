// The Perez all-weather sky luminance model: R. Perez, R. Seals and J. Michalsky, "All-weather
// model for sky luminance distribution — preliminary configuration and validation", Solar
// Energy 50(3), 235-245 (1993), with its erratum, Solar Energy 51(5), 423 (1993).
//
// The sky's relative luminance in a direction at zenith angle zeta and angular distance
// gamma from the sun is
//   l(zeta, gamma) = [1 + a exp(b / cos zeta)] [1 + c exp(d gamma) + e cos^2 gamma],
// with a..e read from the sky's clearness epsilon (one of eight bins) and brightness Delta:
//   x = x1 + x2 Z + Delta (x3 + x4 Z), Z the sun's zenith angle in radians,
// except in the first (overcast) bin, where
//   c = exp[(Delta (c1 + c2 Z))^c3] - c4   and   d = -exp[Delta (d1 + d2 Z)] + d3 + Delta d4.
// Clearness and brightness come from the diffuse horizontal and direct normal irradiance:
//   epsilon = [(Dh + In) / Dh + kappa Z^3] / (1 + kappa Z^3), kappa = 1.041 per rad^3,
//   Delta   = Dh m / I0, m the relative optical air mass, I0 the extraterrestrial normal
//             irradiance of the day.
//
// Directions are in the sky frame: z to the zenith, x east, y north.
#pragma once

#include <cstdint>

#include "sky/cie_sky_model.h"

namespace hevl {

constexpr int kPerezBins = 8;

// One clearness bin of the published table: the lower bound of epsilon and the four terms
// of each of the five coefficients.
struct PerezBin {
  float epsilon_low;  // the bin holds epsilon_low <= epsilon < the next bin's epsilon_low
  float a[4], b[4], c[4], d[4], e[4];
};

// Perez et al. 1993, Table 1, bins 1 (overcast) to 8 (clear).
extern const PerezBin perez_bins[kPerezBins];

// Sky condition of one moment.
struct PerezCondition {
  float clearness;   // epsilon, >= 1
  float brightness;  // Delta
  int bin;           // 0 to 7
};

// Bin index (0 to 7) of a clearness.
int perez_bin(float clearness);

// Relative optical air mass for the sun's zenith angle (radians), Kasten and Young,
// "Revised optical air mass tables and approximation formula", Applied Optics 28 (1989);
// the zenith angle is held at 90 degrees below the horizon.
double perez_air_mass(double zenith);

// Extraterrestrial normal irradiance (W/m^2) on a day of the year (1 = 1 January): the solar
// constant 1367 W/m^2 corrected for the earth's distance from the sun.
double extraterrestrial_irradiance(int day_of_year);

// Clearness and brightness from the diffuse horizontal and direct normal irradiance (W/m^2),
// the sun's zenith angle (radians, held at 90 degrees below the horizon) and the day.
// A sky without diffuse light is overcast-binned with brightness 0.
PerezCondition perez_condition(double diffuse_horizontal, double direct_normal, double zenith,
                               int day_of_year);

// The coefficients a..e of a condition for the sun's zenith angle (radians).
CieCoefficients perez_coefficients(const PerezCondition& condition, double zenith);

// Relative luminance l(zeta, gamma) for the cosine of the zenith angle (above the horizon)
// and the cosine of the angular distance from the sun; never negative. The zenith cosine
// is held at 0.01 or more, the last degree above the horizon, where 1 / cos zeta ends.
float perez_relative_luminance(const CieCoefficients& k, float cos_zenith, float cos_gamma);

// Integral of l cos(zeta) over the upper hemisphere (sr), for a sun at (sun_x, sun_y,
// sun_z) in the sky frame (unit): a midpoint sum over 128 x 256 cells uniform in cos zeta
// and azimuth, fine enough for the circumsolar peak and the horizon band.
double perez_horizontal_integral(const CieCoefficients& k, float sun_x, float sun_y, float sun_z);

}  // namespace hevl
