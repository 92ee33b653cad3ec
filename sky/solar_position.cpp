#include "sky/solar_position.h"

#include <algorithm>
#include <cmath>

#include "host/hev_services.h"

namespace hevl {

namespace {

constexpr double kPi = hev_constant::pi;
constexpr double kDegree = kPi / 180.0;                     // radians per degree
constexpr double kTwoDegrees = 0.03490658503988659;         // 2 pi / 180: sin 2g from g in degrees
constexpr double kHourAngle = 0.2617993877991494;           // 15 degrees in radians: one hour
constexpr double kJ2000 = 2451545.0;                        // Julian date of 2000 January 1.5

bool finite(const hevVector3d& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

hevVector3d normalized(const hevVector3d& v) {
  const double len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return hevVector3d{v.x / len, v.y / len, v.z / len};
}

// Normalises a finite vector whose squared length overflows: divided first by its largest
// component, it squares without overflow.
hevVector3d normalized_huge(const hevVector3d& v) {
  const double m = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
  return normalized(hevVector3d{v.x / m, v.y / m, v.z / m});
}

float altitude_of(const hevVector3d& unit) {
  return static_cast<float>(std::asin(std::clamp(unit.z, -1.0, 1.0)));
}

}  // namespace

int64_t julian_day_number(int32_t year, int32_t month, int32_t day) {
  // Fliegel and Van Flandern's integer form; C++ division truncates toward zero as the
  // formula expects.
  const int64_t a = (14 - int64_t{month}) / 12;
  const int64_t y = int64_t{year} + 4800 - a;
  const int64_t m = int64_t{month} + 12 * a - 3;
  return int64_t{day} + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

double julian_date(const SolarInputs& in) {
  return static_cast<double>(julian_day_number(in.year, in.month, in.day)) +
         (static_cast<double>(in.hour) - 12.0) / 24.0;
}

SolarCoordinates solar_coordinates(double jd) {
  const double n = jd - kJ2000;                           // days since J2000.0
  const double obliquity = 23.439 - 0.0000004 * n;        // degrees
  const double g = 357.528 + 0.9856003 * n;               // mean anomaly, degrees
  const double mean_longitude = 280.46 + 0.9856474 * n;   // degrees
  const double lambda = mean_longitude + 1.915 * std::sin(g * kDegree) +
                        0.02 * std::sin(g * kTwoDegrees);  // ecliptic longitude, degrees
  SolarCoordinates out;
  out.declination = std::asin(std::sin(obliquity * kDegree) * std::sin(lambda * kDegree));
  return out;
}

SunPlacement place_sun(const SolarInputs& in, const hevVector3d& sundir) {
  SunPlacement out{};
  const double len2 = sundir.x * sundir.x + sundir.y * sundir.y + sundir.z * sundir.z;
  if (!finite(sundir)) {
    hev_warning("sundir (%g, %g, %g) is not finite (computing the sun's position from place "
                "and time)\n",
                sundir.x, sundir.y, sundir.z);
  } else if (len2 >= kExplicitSunThreshold) {
    if (std::isfinite(len2)) {
      out.direction = normalized(sundir);
    } else {
      // Squaring overflowed: normalised plainly the direction would become (0, 0, 0).
      hev_warning("sundir (%g, %g, %g) is too long to square (normalised by its largest "
                  "component)\n",
                  sundir.x, sundir.y, sundir.z);
      out.direction = normalized_huge(sundir);
    }
    out.altitude = altitude_of(out.direction);
    out.explicit_direction = true;
    return out;
  }

  const float phi = static_cast<float>(static_cast<double>(in.latitude_deg) * kDegree);
  const double sin_phi = std::sin(static_cast<double>(phi));
  const double cos_phi = std::cos(static_cast<double>(phi));
  const double hour = static_cast<double>(in.hour);
  const SolarCoordinates sun = solar_coordinates(julian_date(in));
  const double sin_dec = std::sin(sun.declination);
  const double cos_dec = std::cos(sun.declination);

  // Altitude for local solar time "hour": the hour angle from noon is (hour - 12) 15
  // degrees, written as hour 15 degrees with the cosine's sign turned.
  const double sin_alt = std::clamp(sin_phi * sin_dec - cos_phi * cos_dec * std::cos(hour * kHourAngle),
                                    -1.0, 1.0);
  const double altitude = std::asin(sin_alt);

  // Azimuth from north toward east for the same moment: "hour" is the local apparent solar
  // time, so the hour angle is (hour - 12) 15 degrees, positive in the afternoon. East
  // component -cos(dec) sin(w); north component cos(phi) sin(dec) - sin(phi) cos(dec) cos(w),
  // the horizontal projection of the sun's equatorial direction on the meridian.
  const double omega = (hour - 12.0) * kHourAngle;
  double azimuth = std::atan2(-cos_dec * std::sin(omega),
                              cos_phi * sin_dec - sin_phi * cos_dec * std::cos(omega));
  if (azimuth < 0.0) azimuth += 2.0 * kPi;

  const float ca = std::cos(static_cast<float>(altitude));
  const float sa = std::sin(static_cast<float>(altitude));
  const float sz = std::sin(static_cast<float>(azimuth));
  const float cz = std::cos(static_cast<float>(azimuth));
  const hevVector3d d{static_cast<double>(ca * sz), static_cast<double>(ca * cz),
                      static_cast<double>(sa)};
  out.direction = normalized(d);
  out.altitude = static_cast<float>(altitude);
  if (!finite(out.direction) || !std::isfinite(out.altitude)) {
    hev_warning("Cannot place the sun for latitude %g and hour %g (sun placed at the zenith)\n",
                static_cast<double>(in.latitude_deg), hour);
    out.direction = hevVector3d{0.0, 0.0, 1.0};
    out.altitude = static_cast<float>(kPi / 2.0);
  }
  return out;
}

}  // namespace hevl
