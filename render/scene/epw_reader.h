// EnergyPlus weather files (EPW): the place from the LOCATION line and a year of hourly
// daylight, as the daylight block and the annual run take them.
//
// The format: eight header lines (LOCATION, DESIGN CONDITIONS, TYPICAL/EXTREME PERIODS,
// GROUND TEMPERATURES, HOLIDAYS/DAYLIGHT SAVINGS, COMMENTS 1, COMMENTS 2, DATA PERIODS),
// then one comma-separated row per hour. LOCATION: city, state, country, source, WMO
// station, latitude (north positive), longitude (east positive), time zone (hours from
// UTC), elevation (m). Row fields used (1-based): 1-4 year, month, day, hour; 8 dew point
// (degrees C, 99.9 missing); 15 direct normal and 16 diffuse horizontal irradiance (W/m^2,
// 9999 missing); 18 direct normal and 19 diffuse horizontal illuminance (lux, 999999
// missing). Hour h is the hour ending at h:00 local standard time (1 to 24); its sun is
// placed at the middle of the hour, h - 0.5. Missing illuminances are derived from the
// irradiances with the luminous efficacy model of Perez et al. 1990
// (render/scene/luminous_efficacy.h).
//
// A year has 8,760 rows, or 8,784 in a leap-year file; anything else is refused, naming
// the last hour found, and so is a row that does not follow the one before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/hev_types.h"
#include "render/scene/daylight.h"

namespace hevr {

constexpr uint64_t kMaxWeatherFileBytes = 64ull << 20;
constexpr int kHoursPerYear = 8760;
constexpr int kHoursPerLeapYear = 8784;

struct HEV_HOST_API WeatherLocation {
  std::string place;            // city, state and country as the file gives them
  double latitude_deg = 0;      // north positive
  double longitude_deg = 0;     // east positive
  double utc_offset_hours = 0;  // the file's standard time zone
  double elevation_m = 0;
};

// One hour of the file.
struct HEV_HOST_API WeatherHour {
  int line = 0;                       // line of the file (1-based)
  int year = 0, month = 0, day = 0;   // as the row gives them
  int hour = 0;                       // 1 to 24: the hour ending at hour:00
  CivilTime middle;                   // the middle of the hour, local standard time
  SolarPosition sun;                  // the sun at the middle of the hour
  hevVector3d sun_sky{0, 0, 1};       // unit vector toward that sun, sky frame (x east,
                                      // y north, z up)
  double direct_normal_lux = 0;
  double diffuse_horizontal_lux = 0;
  double direct_normal_wm2 = 0;       // irradiances, < 0 when the file lacks them
  double diffuse_horizontal_wm2 = 0;
  bool derived_illuminance = false;   // the illuminances came from the irradiances
};

struct HEV_HOST_API WeatherFile {
  std::string name;  // the path as given, for messages
  WeatherLocation location;
  std::vector<WeatherHour> hours;  // in file order
};

// Reads an EPW file. False with a message naming the file and the line when the file
// cannot be read, a field is malformed or missing, or the rows do not make a year; `out`
// keeps what was read up to there (the location and the rows before the fault).
HEV_HOST_API bool read_epw(const std::string& path, WeatherFile& out, std::string* error);
// The same for the text of a file.
HEV_HOST_API bool parse_epw(const std::string& text, const std::string& name, WeatherFile& out,
                            std::string* error);

// The row of month, day and EPW hour (1 to 24); null when the file has none.
HEV_HOST_API const WeatherHour* find_weather_hour(const WeatherFile& file, int month, int day, int hour);

}  // namespace hevr
