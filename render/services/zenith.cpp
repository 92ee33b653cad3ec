// Zenith luminance of the sky for the sun's altitude and the sky class.
//
// Formulas as collected in the IES Lighting Handbook (after Karayel, Navvab, Ne'eman and
// Selkowitz, "Zenith luminance and sky luminance distributions for daylighting
// calculations", Energy and Buildings 6, 1984), in kcd/m^2 for the solar altitude α:
//   overcast sky:  Lz = 8.6 sin α + 0.123
//   clear sky:     Lz = (1.376 T - 1.81) tan α + 0.38, Linke turbidity T = 2.45
// The class k runs from 0 (clear) to 1 (overcast); values between blend the two linearly,
// so k = 0.5 (intermediate) is their mean.
#include <cmath>

#include "host/hev_host.h"

namespace {

constexpr double kTurbidity = 2.45;
// tan α grows without bound at the zenith; the clear-sky formula is fitted for altitudes
// well below it, so the altitude entering tan is capped at 85 degrees (tan ≈ 11.4).
constexpr double kMaxClearAltitude = 85.0 * hev_constant::pi / 180.0;
// A sun below the horizon drives both formulas towards or below zero; the result never
// drops below 0.1 cd/m^2 (the luminance of a deep twilight sky), so it stays positive.
constexpr double kMinLuminance = 1e-4;  // kcd/m^2

}  // namespace

float hev_get_cie_sky_zenith_luminance_ies(float altitude_radians, float k) {
  if (!std::isfinite(altitude_radians)) return float(kMinLuminance);
  double alpha = altitude_radians;
  const double half_pi = 0.5 * hev_constant::pi;
  if (alpha > half_pi) alpha = half_pi;
  if (alpha < -half_pi) alpha = -half_pi;
  double blend = std::isnan(k) ? 0.5 : double(k);
  if (blend < 0.0) blend = 0.0;
  if (blend > 1.0) blend = 1.0;

  const double overcast = 8.6 * std::sin(alpha) + 0.123;
  const double clear =
      (1.376 * kTurbidity - 1.81) * std::tan(std::fmin(alpha, kMaxClearAltitude)) + 0.38;
  const double lz = blend * overcast + (1.0 - blend) * clear;
  return float(lz > kMinLuminance ? lz : kMinLuminance);
}
