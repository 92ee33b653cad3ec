// Luminous efficacy of daylight: the illuminance that an hour's direct normal and diffuse
// horizontal irradiance give, by the model of R. Perez, P. Ineichen, R. Seals, J. Michalsky
// and R. Stewart, "Modeling daylight availability and irradiance components from direct
// and global irradiance", Solar Energy 44(5), 271-289 (1990). The efficacies depend on the
// sky's clearness epsilon (eight bins) and brightness Delta of Perez's all-weather sky, the
// sun's zenith angle Z and the atmosphere's precipitable water W:
//   diffuse   K_d = a + b W + c cos Z + d ln Delta
//   direct    K_b = max(0, a + b W + c exp(5.73 Z - 5) + d Delta)       (lm/W)
#pragma once

#include "host/hev_types.h"

namespace hevr {

// Clearness, brightness and bin (0 to 7) of an hour's sky.
struct HEV_HOST_API SkyCondition {
  double clearness = 1;   // epsilon
  double brightness = 0;  // Delta
  int bin = 0;
};

// From the diffuse horizontal and direct normal irradiance (W/m^2), the sun's zenith angle
// (radians; held at 90 degrees below the horizon) and the day of the year:
//   epsilon = [(Dh + In) / Dh + 1.041 Z^3] / (1 + 1.041 Z^3),  Delta = Dh m / I0,
// m the relative optical air mass (Kasten and Young 1989), I0 = 1367 W/m^2 corrected for the
// sun-earth distance. No diffuse light: epsilon 1, Delta 0.
HEV_HOST_API SkyCondition sky_condition(double diffuse_wm2, double direct_normal_wm2, double zenith,
                                        int day_of_year);

// Precipitable water (cm) from the surface dew point (degrees Celsius), Perez et al. 1990:
// W = exp(0.07 Td - 0.075).
HEV_HOST_API double precipitable_water_cm(double dew_point_c);

struct HEV_HOST_API DaylightEfficacy {
  double diffuse = 0;  // lm/W of the diffuse horizontal irradiance
  double direct = 0;   // lm/W of the direct normal irradiance
};

HEV_HOST_API DaylightEfficacy daylight_efficacy(const SkyCondition& sky, double zenith,
                                                double precipitable_water_cm);

}  // namespace hevr
