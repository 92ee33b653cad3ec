// A synthetic year of weather as an EPW file's text, for tests, benchmarks and examples: a
// place, and per hour a sky that repeats over three days (clear, partly cloudy, overcast)
// with the sun's altitude at the middle of the hour giving the irradiances:
//   clear         direct normal 900 exp(-0.2 / sin a), diffuse horizontal 60 + 80 sin a
//   partly cloudy direct normal 450 exp(-0.3 / sin a), diffuse horizontal 40 + 220 sin a
//   overcast      direct normal 0,                     diffuse horizontal 10 + 300 sin a
// (W/m^2; 0 with the sun below the horizon), and illuminances at 100 lm/W direct and
// 120 lm/W diffuse.
#pragma once

#include <string>

namespace hevtesting {

struct SyntheticPlace {
  std::string city = "Synthetic London";
  double latitude_deg = 51.5, longitude_deg = -0.13, utc_offset_hours = 0, elevation_m = 25;
  int year = 2023;  // a leap year gives 8,784 rows
};

std::string synthetic_epw(const SyntheticPlace& place = SyntheticPlace());

}  // namespace hevtesting
