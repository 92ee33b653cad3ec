// The hours of a year from daylight coefficients, and the climate-based metrics.
#include "render/integrate/annual_run.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>

#include "render/integrate/annual_sky.h"
#include "render/scene/daylight.h"

namespace hevr {

std::vector<hevVector3d> hour_suns(const WeatherFile& weather, double north_degrees) {
  std::vector<hevVector3d> out;
  out.reserve(weather.hours.size());
  for (const WeatherHour& h : weather.hours)
    out.push_back(h.sun_sky.z > 0 ? sky_to_scene(h.sun_sky, north_degrees) : hevVector3d{0, 0, 0});
  return out;
}

AnnualHours annual_hours(const DaylightCoefficients& c, const SkyPatches& patches, const WeatherFile& weather,
                         const std::vector<float>& sun_factor, double ground_albedo, uint32_t threads) {
  AnnualHours out;
  out.points = c.points;
  out.hours = weather.hours.size();
  out.lux.assign(out.points * out.hours, 0.0f);
  out.sun_lux.assign(out.points * out.hours, 0.0f);
  // The coefficients of sky and reflected light together, for one product per hour.
  std::vector<float> total(c.direct.size());
  for (size_t k = 0; k < total.size(); ++k) total[k] = c.direct[k] + c.indirect[k];
  const size_t np = c.patches;
  tbb::task_arena arena(threads > 0 ? int(threads) : tbb::task_arena::automatic);
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, out.hours, 16), [&](const tbb::blocked_range<size_t>& range) {
      for (size_t h = range.begin(); h != range.end(); ++h) {
        const HourSky sky = hour_sky(weather.hours[h], patches, ground_albedo);
        if (!sky.daylight) continue;
        const double sun = sky.direct_normal_lux;
        const size_t sun_patch = patches.patch_of(sky.sun_sky);
        const double sun_luminance = sun > 0 ? sun / patches.solid_angle(sun_patch) : 0.0;
        for (size_t p = 0; p < out.points; ++p) {
          const float* row = &total[p * np];
          double e = 0;
          for (size_t q = 0; q < np; ++q) e += double(row[q]) * sky.luminance[q];
          const double beam = sun * sun_factor[h * out.points + p];
          if (sun_luminance > 0) e += double(c.indirect[p * np + sun_patch]) * sun_luminance;
          out.lux[h * out.points + p] = float(e + beam);
          out.sun_lux[h * out.points + p] = float(beam);
        }
      }
    });
  });
  return out;
}

bool occupied(int epw_hour, const AnnualMetricsSettings& settings) {
  const double middle = epw_hour - 0.5;
  return middle >= settings.occupied_from && middle < settings.occupied_to;
}

AnnualMetrics annual_metrics(const AnnualHours& hours, const std::vector<int>& epw_hours,
                             const AnnualMetricsSettings& settings) {
  AnnualMetrics m;
  const size_t n = hours.points;
  m.da.assign(n, 0.0f);
  m.udi_low.assign(n, 0.0f);
  m.udi_useful.assign(n, 0.0f);
  m.udi_high.assign(n, 0.0f);
  m.ase_hours.assign(n, 0);
  std::vector<uint32_t> da(n, 0), low(n, 0), useful(n, 0), high(n, 0);
  for (size_t h = 0; h < hours.hours && h < epw_hours.size(); ++h) {
    if (!occupied(epw_hours[h], settings)) continue;
    ++m.occupied_hours;
    for (size_t p = 0; p < n; ++p) {
      const double e = hours.lux[h * n + p];
      if (e >= settings.da_lux) ++da[p];
      if (e < settings.udi_low_lux)
        ++low[p];
      else if (e <= settings.udi_high_lux)
        ++useful[p];
      else
        ++high[p];
      if (hours.sun_lux[h * n + p] >= settings.ase_lux) ++m.ase_hours[p];
    }
  }
  if (n == 0) return m;
  const double per_hour = m.occupied_hours > 0 ? 1.0 / m.occupied_hours : 0.0;
  size_t sda_points = 0, ase_points = 0;
  for (size_t p = 0; p < n; ++p) {
    m.da[p] = float(da[p] * per_hour);
    m.udi_low[p] = float(low[p] * per_hour);
    m.udi_useful[p] = float(useful[p] * per_hour);
    m.udi_high[p] = float(high[p] * per_hour);
    if (m.occupied_hours > 0 && m.da[p] >= settings.sda_share) ++sda_points;
    if (m.ase_hours[p] > settings.ase_hours) ++ase_points;
    m.mean_da += m.da[p];
    m.mean_udi_low += m.udi_low[p];
    m.mean_udi_useful += m.udi_useful[p];
    m.mean_udi_high += m.udi_high[p];
  }
  m.sda = double(sda_points) / n;
  m.ase = double(ase_points) / n;
  m.mean_da /= n;
  m.mean_udi_low /= n;
  m.mean_udi_useful /= n;
  m.mean_udi_high /= n;
  return m;
}

}  // namespace hevr
