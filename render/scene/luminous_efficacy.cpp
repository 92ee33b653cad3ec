#include "render/scene/luminous_efficacy.h"

#include <algorithm>
#include <cmath>

#include "host/hev_constants.h"

namespace hevr {

namespace {

constexpr double kPi = hev_constant::pi;
constexpr double kHalfPi = kPi / 2;

// Perez et al. 1990, Table 4: per clearness bin (epsilon from 1, 1.065, 1.23, 1.5, 1.95,
// 2.8, 4.5, 6.2) the coefficients a, b, c, d of the diffuse and of the direct efficacy.
constexpr double kClearnessBins[8] = {1.000, 1.065, 1.230, 1.500, 1.950, 2.800, 4.500, 6.200};
constexpr double kDiffuse[8][4] = {
    {97.24, -0.46, 12.00, -8.91},   {107.22, 1.15, 0.59, -3.95},   {104.97, 2.96, -5.53, -8.77},
    {102.39, 5.59, -13.95, -13.90}, {100.71, 5.94, -22.75, -23.74}, {106.42, 3.83, -36.15, -28.83},
    {141.88, 1.90, -53.24, -14.03}, {152.23, 0.35, -45.27, -7.98},
};
constexpr double kDirect[8][4] = {
    {57.20, -4.55, -2.98, 117.12}, {98.99, -3.46, -1.21, 12.38},  {109.83, -4.90, -1.71, -8.81},
    {110.34, -5.84, -1.99, -4.56}, {106.36, -3.97, -1.75, -6.16}, {107.19, -1.25, -1.51, -26.73},
    {105.75, 0.77, -1.26, -34.44}, {101.18, 1.58, -1.10, -8.29},
};

double held_zenith(double zenith) { return std::min(std::max(zenith, 0.0), kHalfPi); }

}  // namespace

SkyCondition sky_condition(double diffuse_wm2, double direct_normal_wm2, double zenith, int day_of_year) {
  SkyCondition s;
  if (!(diffuse_wm2 > 0) || !std::isfinite(diffuse_wm2)) return s;
  const double beam = std::isfinite(direct_normal_wm2) ? std::max(0.0, direct_normal_wm2) : 0.0;
  const double z = held_zenith(zenith);
  const double kz3 = 1.041 * z * z * z;
  s.clearness = std::max(1.0, ((diffuse_wm2 + beam) / diffuse_wm2 + kz3) / (1 + kz3));
  const double air_mass = 1 / (std::cos(z) + 0.50572 * std::pow(96.07995 - z * 180 / kPi, -1.6364));
  // Duffie and Beckman's correction of the solar constant for the sun-earth distance.
  const double extraterrestrial = 1367.0 * (1 + 0.033 * std::cos(2 * kPi * day_of_year / 365.0));
  s.brightness = diffuse_wm2 * air_mass / extraterrestrial;
  for (int k = 1; k < 8; ++k)
    if (s.clearness >= kClearnessBins[k]) s.bin = k;
  return s;
}

double precipitable_water_cm(double dew_point_c) { return std::exp(0.07 * dew_point_c - 0.075); }

DaylightEfficacy daylight_efficacy(const SkyCondition& sky, double zenith, double w) {
  DaylightEfficacy e;
  const int k = std::min(std::max(sky.bin, 0), 7);
  const double z = held_zenith(zenith);
  if (sky.brightness > 0) {
    const double* d = kDiffuse[k];
    e.diffuse = std::max(0.0, d[0] + d[1] * w + d[2] * std::cos(z) + d[3] * std::log(sky.brightness));
  }
  const double* b = kDirect[k];
  e.direct = std::max(0.0, b[0] + b[1] * w + b[2] * std::exp(5.73 * z - 5) + b[3] * sky.brightness);
  return e;
}

}  // namespace hevr
