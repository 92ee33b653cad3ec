// The sun's position in the sky frame from a place on earth and a date and time, with the
// low-precision solar coordinates of the Astronomical Almanac (accurate to about 0.01
// degree in declination between 1950 and 2050). The time is local apparent solar time, so
// the sun crosses the meridian at 12 h and no equation of time enters.
//
// Sky frame: z to the zenith, y to the north, x to the east. An azimuth A counts from the
// north toward the east, so altitude alpha and azimuth A give the direction
// (cos alpha sin A, cos alpha cos A, sin alpha).
#pragma once

#include <cstdint>

#include "host/hev_types.h"

namespace hevl {

// Place and time as the sky's parameters give them.
struct SolarInputs {
  float latitude_deg;  // degrees, north positive
  int32_t year;        // Gregorian calendar year (0 allowed)
  int32_t month;       // 1 to 12
  int32_t day;         // day of the month
  float hour;          // local solar time in hours, fractions allowed (20.15 is 20:09)
};

// Squared length below which an explicit sun direction counts as unset: the float 1e-5
// widened to double.
constexpr double kExplicitSunThreshold = static_cast<double>(1e-5f);

// Julian day number of a Gregorian date (the day starting at noon of that date), with
// integer divisions truncating toward zero; 64-bit so that no year overflows it.
int64_t julian_day_number(int32_t year, int32_t month, int32_t day);

// Julian date of the given hour of the day: JDN + (hour - 12) / 24.
double julian_date(const SolarInputs& in);

// Solar coordinates of a Julian date (Astronomical Almanac, low precision).
struct SolarCoordinates {
  double declination;  // radians
};
SolarCoordinates solar_coordinates(double jd);

// Result of placing the sun.
struct SunPlacement {
  hevVector3d direction;  // unit vector toward the sun in the sky frame
  float altitude;         // radians above the horizon
  bool explicit_direction;  // true when `sundir` was used as given
};

// Places the sun: an explicit direction whose squared length is at least
// kExplicitSunThreshold is normalised and used (the date is not looked at); otherwise the
// direction is computed from place and time. A non-finite explicit direction counts as
// unset; a computed direction that is not finite (a NaN or infinite latitude or hour)
// falls back to the zenith with a warning naming the inputs.
SunPlacement place_sun(const SolarInputs& in, const hevVector3d& sundir);

}  // namespace hevl
