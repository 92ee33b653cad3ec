// Patch luminances of the Perez sky of one weather hour.
#include "render/integrate/annual_sky.h"

#include <algorithm>
#include <cmath>

#include "host/hev_constants.h"
#include "sky/perez_sky_model.h"

namespace hevr {

namespace {
constexpr double kPi = hev_constant::pi;
// Irradiance estimates of the sky light when the file has none, lm/W (as the light makes them).
constexpr double kDiffuseEfficacy = 120.0;
constexpr double kDirectEfficacy = 100.0;
// Sub-directions per patch side: equal steps in sin(altitude) and azimuth.
constexpr int kPatchSamples = 6;
}  // namespace

HourSky hour_sky(const WeatherHour& hour, const SkyPatches& patches, double ground_albedo) {
  HourSky out;
  out.sun_sky = hour.sun_sky;
  out.sun_altitude_deg = hour.sun.altitude_deg;
  const double diffuse_lux = std::max(0.0, hour.diffuse_horizontal_lux);
  const bool sun_up = hour.sun_sky.z > 0;
  out.direct_normal_lux = sun_up ? std::max(0.0, hour.direct_normal_lux) : 0.0;
  out.diffuse_horizontal_lux = diffuse_lux;
  out.daylight = diffuse_lux > 0 || out.direct_normal_lux > 0;
  if (!out.daylight) return out;

  const double diffuse_w = hour.diffuse_horizontal_wm2 > 0 ? hour.diffuse_horizontal_wm2 : diffuse_lux / kDiffuseEfficacy;
  const double direct_w = hour.direct_normal_wm2 > 0 || hour.diffuse_horizontal_wm2 > 0
                              ? std::max(0.0, hour.direct_normal_wm2)
                              : hour.direct_normal_lux / kDirectEfficacy;
  const double altitude = std::asin(std::min(1.0, std::max(-1.0, hour.sun_sky.z)));
  const double zenith = 0.5 * kPi - altitude;
  const hevl::PerezCondition condition = hevl::perez_condition(diffuse_w, direct_w, zenith, hour.sun.day_of_year);
  const hevl::CieCoefficients k = hevl::perez_coefficients(condition, zenith);
  const float sx = float(hour.sun_sky.x), sy = float(hour.sun_sky.y), sz = float(hour.sun_sky.z);

  // Mean relative luminance of each patch and the patches' horizontal illuminance, which the
  // diffuse illuminance normalises (the sky of patches then gives exactly that illuminance).
  const int n = std::max(2, (kPatchSamples + patches.subdivision() - 1) / patches.subdivision());
  out.luminance.assign(patches.size(), 0.0f);
  double horizontal = 0;
  for (size_t p = 0; p < patches.sky_count(); ++p) {
    double alt0, alt1, az0, az1;
    patches.bounds(p, alt0, alt1, az0, az1);
    const double s0 = std::sin(alt0), s1 = std::sin(alt1);
    double sum = 0, cosine_sum = 0;
    for (int i = 0; i < n; ++i) {
      const double z = s0 + (i + 0.5) / n * (s1 - s0);
      const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
      for (int j = 0; j < n; ++j) {
        const double az = az0 + (j + 0.5) / n * (az1 - az0);
        const double x = r * std::sin(az), y = r * std::cos(az);
        const double l = hevl::perez_relative_luminance(k, float(z), float(x * sx + y * sy + z * sz));
        sum += l;
        cosine_sum += l * z;
      }
    }
    out.luminance[p] = float(sum / (n * n));
    horizontal += cosine_sum / (n * n) * patches.solid_angle(p);
  }
  const double scale = horizontal > 0 && std::isfinite(horizontal) ? diffuse_lux / horizontal : 0.0;
  for (size_t p = 0; p < patches.sky_count(); ++p) out.luminance[p] = float(out.luminance[p] * scale);
  out.luminance[patches.ground()] = float(ground_albedo * diffuse_lux / kPi);
  return out;
}

}  // namespace hevr
