// A year of daylight at receiving points: the daylight coefficients of the points, computed
// once, times every hour's sky (annual_sky.h), plus the sun. Per hour and point
//   E = sum_patches (C_direct + C_indirect) L_patch                      the sky
//     + E_dn x cos(incidence) x visibility                               the sun's beam
//     + C_indirect(sun's patch) x E_dn / solid angle(sun's patch)        the sun, reflected
// (lux). The beam alone, without sky or reflections, is the direct sun of the annual
// sunlight exposure.
//
// Metrics over the occupied hours (EPW hours whose middle lies in [from, to) local
// standard time, daylight or not):
//   daylight autonomy DA   share of occupied hours with E >= da_lux (300 lx);
//   sDA                    share of points whose DA >= sda_share (50 %);
//   ASE                    share of points with direct sun >= ase_lux (1000 lx) for more
//                          than ase_hours (250) occupied hours;
//   UDI                    shares of occupied hours below udi_low_lux (100 lx), between it
//                          and udi_high_lux (2000 lx), and above.
#pragma once

#include <cstdint>
#include <vector>

#include "render/integrate/daylight_coefficients.h"
#include "render/scene/epw_reader.h"

namespace hevr {

struct HEV_HOST_API AnnualMetricsSettings {
  double occupied_from = 8, occupied_to = 18;  // hours of the clock, local standard time
  double da_lux = 300, sda_share = 0.5;
  double ase_lux = 1000, ase_hours = 250;
  double udi_low_lux = 100, udi_high_lux = 2000;
};

struct HEV_HOST_API AnnualHours {
  size_t points = 0, hours = 0;
  std::vector<float> lux;      // [hour * points + point], total illuminance
  std::vector<float> sun_lux;  // the same for the sun's beam alone
};

struct HEV_HOST_API AnnualMetrics {
  uint32_t occupied_hours = 0;
  std::vector<float> da, udi_low, udi_useful, udi_high;  // shares per point
  std::vector<uint32_t> ase_hours;                       // occupied hours of direct sun per point
  double sda = 0, ase = 0;                               // shares of the points
  double mean_da = 0, mean_udi_low = 0, mean_udi_useful = 0, mean_udi_high = 0;
};

// Every hour of `weather` at the points of `coefficients` (suns: sun_factors of the points
// for the hours' suns, in scene directions, [hour * points + point], zero at night).
HEV_HOST_API AnnualHours annual_hours(const DaylightCoefficients& coefficients, const SkyPatches& patches,
                                      const WeatherFile& weather, const std::vector<float>& sun_factor,
                                      double ground_albedo, uint32_t threads = 0);

// The scene directions toward the sun of every hour (zero for hours without sun, which
// sun_factors leaves at 0).
HEV_HOST_API std::vector<hevVector3d> hour_suns(const WeatherFile& weather, double north_degrees);

// Whether an EPW hour (1 to 24, the hour ending at hour:00) is occupied.
HEV_HOST_API bool occupied(int epw_hour, const AnnualMetricsSettings& settings);

// The metrics of the hours; `epw_hours` gives each row's EPW hour (1 to 24).
HEV_HOST_API AnnualMetrics annual_metrics(const AnnualHours& hours, const std::vector<int>& epw_hours,
                                          const AnnualMetricsSettings& settings);

}  // namespace hevr
