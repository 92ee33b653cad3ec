// The sun's apparent position from a place and a clock, and the daylight illuminances.
//
// Solar position: the algorithm of the NOAA Solar Calculator (NOAA Global Monitoring
// Laboratory), which follows Jean Meeus, "Astronomical Algorithms" (Willmann-Bell, 1991)
// for the Julian day, the sun's low-precision coordinates and the equation of time; the
// atmospheric refraction is NOAA's piecewise approximation for a standard atmosphere. The
// tests hold it to 0.02 degree of the NREL SPA reference position (Reda and Andreas 2004).
//
// Illuminance: the daylight availability model of the IES Lighting Handbook (IES RP-21,
// "Calculation of Daylight Availability", 1984), in klx for the solar altitude α:
//   extraterrestrial   E_xt = 127.5 (1 + 0.034 cos(2π (J - 2) / 365)), J the day of the year
//   direct normal      E_dn = E_xt exp(-c m), c = 0.21 clear, 0.80 partly cloudy, none overcast
//   sky, horizontal    E_kh = A + B sin^C α: clear (0.8, 15.5, 0.5), partly cloudy
//                      (0.3, 45.0, 1.0), overcast (0.3, 21.0, 1.0)
// with the relative air mass m of Kasten and Young ("Revised optical air mass tables and
// approximation formula", Applied Optics 28, 1989), which stays finite at the horizon where
// the handbook's 1 / sin α does not. Below the horizon the beam is 0 and the sky fades
// linearly from A at the horizon to 0 at 6 degrees below it (civil twilight).
#include "render/scene/daylight.h"

#include <cmath>
#include <cstdio>

namespace hevr {

namespace {

constexpr double kPi = hev_constant::pi;
constexpr double kDeg = kPi / 180.0;

double sind(double d) { return std::sin(d * kDeg); }
double cosd(double d) { return std::cos(d * kDeg); }
double wrap(double v, double period) {
  v = std::fmod(v, period);
  return v < 0 ? v + period : v;
}
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Julian day of a Gregorian calendar date at 0h UT (Meeus).
double julian_day_0h(int year, int month, int day) {
  if (month <= 2) {
    year -= 1;
    month += 12;
  }
  const int a = int(std::floor(year / 100.0));
  const int b = 2 - a + int(std::floor(a / 4.0));
  return std::floor(365.25 * (year + 4716)) + std::floor(30.6001 * (month + 1)) + day + b - 1524.5;
}

// Refraction of the sun's image in degrees at the geometric altitude e (degrees): NOAA's
// approximation for 1010 hPa and 10 degrees Celsius.
double refraction_deg(double e) {
  if (e > 85.0) return 0.0;
  const double t = std::tan(e * kDeg);
  double arcsec;
  if (e > 5.0)
    arcsec = 58.1 / t - 0.07 / (t * t * t) + 0.000086 / std::pow(t, 5);
  else if (e > -0.575)
    arcsec = 1735.0 + e * (-518.2 + e * (103.4 + e * (-12.79 + e * 0.711)));
  else
    arcsec = -20.772 / t;
  return arcsec / 3600.0;
}

// Relative optical air mass for the sun's altitude (degrees), Kasten and Young 1989.
double air_mass(double altitude_deg) {
  return 1.0 / (sind(altitude_deg) + 0.50572 * std::pow(altitude_deg + 6.07995, -1.6364));
}

}  // namespace

bool valid_date(int year, int month, int day) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const int n = days[month - 1] + (month == 2 && leap(year) ? 1 : 0);
  return day <= n;
}

bool parse_date(const std::string& text, int& year, int& month, int& day, std::string* error) {
  int y = 0, m = 0, d = 0, used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &m, &d, &used) != 3 ||
      used != int(text.size()) || text.size() != 10) {
    if (error) *error = "expected a date YYYY-MM-DD";
    return false;
  }
  if (!valid_date(y, m, d)) {
    if (error) *error = "no such date (month 1-12, day within the month)";
    return false;
  }
  year = y, month = m, day = d;
  return true;
}

bool parse_clock(const std::string& text, double& hours, std::string* error) {
  // H:MM, HH:MM, H:MM:SS or HH:MM:SS: one or two digits of hours, exactly two of minutes
  // and seconds, nothing else (no signs, no spaces).
  int field[3] = {0, 0, 0};
  int fields = 0;
  size_t i = 0;
  bool well_formed = true;
  while (well_formed && fields < 3) {
    size_t digits = 0;
    while (i < text.size() && digits < 2 && text[i] >= '0' && text[i] <= '9') {
      field[fields] = 10 * field[fields] + (text[i] - '0');
      ++i;
      ++digits;
    }
    well_formed = digits == 2 || (fields == 0 && digits == 1);
    ++fields;
    if (i == text.size() || !well_formed) break;
    well_formed = text[i] == ':';
    ++i;
  }
  if (!well_formed || fields < 2 || i != text.size()) {
    if (error) *error = "expected a clock time HH:MM or HH:MM:SS (one-digit hours allowed)";
    return false;
  }
  const int h = field[0], m = field[1], s = field[2];
  if (h > 23 || m > 59 || s > 59) {
    if (error) *error = "no such time (hours 0-23, minutes and seconds 0-59)";
    return false;
  }
  hours = h + m / 60.0 + s / 3600.0;
  return true;
}

SolarPosition solar_position(double latitude_deg, double longitude_deg, const CivilTime& t) {
  SolarPosition out;
  // The instant in UT: the local clock minus the offset (the day may change; the Julian day
  // carries that).
  const double ut_hours = t.hours - t.utc_offset_hours;
  const double jd = julian_day_0h(t.year, t.month, t.day) + ut_hours / 24.0;
  out.julian_day = jd;
  out.day_of_year = int(julian_day_0h(t.year, t.month, t.day) - julian_day_0h(t.year, 1, 1)) + 1;
  // Julian centuries from J2000.0.
  const double T = (jd - 2451545.0) / 36525.0;

  // The sun's geometric mean longitude and anomaly, the orbit's eccentricity.
  const double L0 = wrap(280.46646 + T * (36000.76983 + T * 0.0003032), 360.0);
  const double M = 357.52911 + T * (35999.05029 - 0.0001537 * T);
  const double e = 0.016708634 - T * (0.000042037 + 0.0000001267 * T);
  // Equation of the centre, true and apparent longitude (nutation and aberration).
  const double C = sind(M) * (1.914602 - T * (0.004817 + 0.000014 * T)) +
                   sind(2 * M) * (0.019993 - 0.000101 * T) + sind(3 * M) * 0.000289;
  const double true_longitude = L0 + C;
  const double omega = 125.04 - 1934.136 * T;
  const double lambda = true_longitude - 0.00569 - 0.00478 * sind(omega);
  // Obliquity of the ecliptic, corrected for nutation.
  const double eps0 = 23.0 + (26.0 + (21.448 - T * (46.815 + T * (0.00059 - T * 0.001813))) / 60.0) / 60.0;
  const double eps = eps0 + 0.00256 * cosd(omega);
  const double delta = std::asin(sind(eps) * sind(lambda)) / kDeg;
  out.declination_deg = delta;

  // Equation of time in minutes (Smart's series, as Meeus gives it).
  const double y = std::pow(std::tan(eps * kDeg / 2), 2);
  const double eot = 4.0 / kDeg *
                     (y * sind(2 * L0) - 2 * e * sind(M) + 4 * e * y * sind(M) * cosd(2 * L0) -
                      0.5 * y * y * sind(4 * L0) - 1.25 * e * e * sind(2 * M));
  out.equation_of_time_min = eot;

  // True solar time and hour angle (0 at the sun's meridian transit, positive afternoon).
  const double tst_min = wrap(ut_hours * 60.0 + eot + 4.0 * longitude_deg, 1440.0);
  out.solar_time_hours = tst_min / 60.0;
  const double H = tst_min / 4.0 - 180.0;

  const double phi = latitude_deg;
  double cos_zenith = sind(phi) * sind(delta) + cosd(phi) * cosd(delta) * cosd(H);
  cos_zenith = std::fmax(-1.0, std::fmin(1.0, cos_zenith));
  const double zenith = std::acos(cos_zenith) / kDeg;
  out.geometric_altitude_deg = 90.0 - zenith;
  out.altitude_deg = out.geometric_altitude_deg + refraction_deg(out.geometric_altitude_deg);

  // Azimuth from north toward east, by atan2 so that it stays defined at the poles and at
  // the zenith (where the direction of a sun overhead is moot).
  const double az = std::atan2(-cosd(delta) * sind(H),
                               cosd(phi) * sind(delta) - sind(phi) * cosd(delta) * cosd(H)) / kDeg;
  out.azimuth_deg = wrap(az, 360.0);
  return out;
}

SkyClass sky_class(int sky_type) {
  if ((sky_type >= 1 && sky_type <= 5) || sky_type == 16) return SkyClass::overcast;
  if (sky_type >= 6 && sky_type <= 11) return SkyClass::intermediate;
  if (sky_type >= 12 && sky_type <= 15) return SkyClass::clear;
  return SkyClass::unknown;
}

const char* sky_class_name(SkyClass c) {
  switch (c) {
    case SkyClass::clear: return "clear";
    case SkyClass::intermediate: return "intermediate";
    case SkyClass::overcast: return "overcast";
    default: return "unknown";
  }
}

DaylightLux daylight_lux(int sky_type, double altitude_deg, int day_of_year) {
  struct Coefficients {
    double extinction;  // c, per air mass; < 0: no direct beam
    double a, b, c;     // klx, klx, exponent
  };
  static const Coefficients clear{0.21, 0.8, 15.5, 0.5}, partly{0.80, 0.3, 45.0, 1.0},
      overcast{-1.0, 0.3, 21.0, 1.0};
  SkyClass k = sky_class(sky_type);
  const Coefficients& f = k == SkyClass::clear ? clear : k == SkyClass::intermediate ? partly : overcast;
  DaylightLux out;
  if (!std::isfinite(altitude_deg)) return out;
  if (altitude_deg > 0) {
    const double extraterrestrial = 127.5 * (1 + 0.034 * std::cos(2 * kPi * (day_of_year - 2) / 365.0));
    if (f.extinction >= 0)
      out.direct_normal = 1000.0 * extraterrestrial * std::exp(-f.extinction * air_mass(altitude_deg));
    out.diffuse_horizontal = 1000.0 * (f.a + f.b * std::pow(sind(altitude_deg), f.c));
  } else {
    out.diffuse_horizontal = 1000.0 * f.a * std::fmax(0.0, 1.0 + altitude_deg / 6.0);
  }
  return out;
}

}  // namespace hevr
