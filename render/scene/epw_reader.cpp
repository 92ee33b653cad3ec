#include "render/scene/epw_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/hev_constants.h"
#include "render/scene/luminous_efficacy.h"
#include "render/services/file_read.h"

namespace hevr {

namespace {

constexpr double kPi = hev_constant::pi;
constexpr int kHeaderLines = 8;
constexpr int kFieldsUsed = 19;                  // a row needs fields 1 to 19
constexpr double kMissingIrradiance = 9999.0;    // W/m^2
constexpr double kMissingIlluminance = 999999.0; // lux
constexpr double kMissingDewPoint = 99.9;        // degrees C
// Precipitable water when the dew point is missing (cm): the middle of the range of
// Perez et al. 1990's data.
constexpr double kTypicalPrecipitableWater = 2.0;

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = line.find(',', start);
    out.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

bool number(const std::string& field, double& out) {
  const char* s = field.c_str();
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s, &end);
  if (end == s || errno == ERANGE || !std::isfinite(v)) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return false;
  out = v;
  return true;
}

std::string hour_text(int year, int month, int day, int hour) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d hour %d", year, month, day, hour);
  return text;
}

std::string hour_text(const WeatherHour& h) { return hour_text(h.year, h.month, h.day, h.hour); }

// Days of a month in a calendar that has 29 February (a leap-year file).
int days_in_month(int month) {
  static const int days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return days[month - 1];
}

// True when (month, day, hour) is the hour after `prev`. Rows of a typical year come from
// different years, so the year is not compared; 28 February may be followed by 29
// February or 1 March.
bool follows(const WeatherHour& prev, int month, int day, int hour) {
  if (hour != prev.hour % 24 + 1) return false;
  if (prev.hour != 24) return month == prev.month && day == prev.day;
  if (month == prev.month && day == prev.day + 1 && day <= days_in_month(month)) return true;
  const bool month_ends = prev.day == days_in_month(prev.month) || (prev.month == 2 && prev.day == 28);
  return month_ends && day == 1 && month == prev.month % 12 + 1;
}

class Parser {
 public:
  Parser(const std::string& name, WeatherFile& out, std::string* error)
      : name_(name), out_(out), error_(error) {}

  bool fail(int line, const std::string& why) {
    if (error_) *error_ = name_ + " line " + std::to_string(line) + ": " + why;
    return false;
  }

  bool location(const std::string& text) {
    const std::vector<std::string> f = split(text);
    if (f.empty() || f[0] != "LOCATION" || f.size() < 10)
      return fail(1, "expected the LOCATION line (LOCATION, city, state, country, source, station, "
                     "latitude, longitude, time zone, elevation)");
    WeatherLocation& loc = out_.location;
    loc.place = f[1] + (f[2].empty() ? "" : ", " + f[2]) + (f[3].empty() ? "" : ", " + f[3]);
    struct Field {
      int index;
      const char* what;
      double lo, hi;
      double* value;
    };
    const Field fields[] = {{6, "latitude", -90, 90, &loc.latitude_deg},
                            {7, "longitude", -180, 180, &loc.longitude_deg},
                            {8, "time zone", -14, 14, &loc.utc_offset_hours},
                            {9, "elevation", -1000, 10000, &loc.elevation_m}};
    for (const Field& k : fields) {
      if (!number(f[k.index], *k.value))
        return fail(1, std::string("the ") + k.what + " (field " + std::to_string(k.index + 1) +
                           ") is not a number: \"" + f[k.index] + "\"");
      if (*k.value < k.lo || *k.value > k.hi)
        return fail(1, std::string("the ") + k.what + " " + f[k.index] + " lies outside " +
                           std::to_string(int(k.lo)) + " to " + std::to_string(int(k.hi)));
    }
    return true;
  }

  bool row(const std::string& text, int line) {
    const std::vector<std::string> f = split(text);
    if (f.size() < kFieldsUsed)
      return fail(line, "an hourly row has at least " + std::to_string(kFieldsUsed) + " fields, found " +
                            std::to_string(f.size()));
    double v[kFieldsUsed + 1] = {0};
    for (int k : {1, 2, 3, 4, 8, 15, 16, 18, 19})
      if (!number(f[k - 1], v[k]))
        return fail(line, "field " + std::to_string(k) + " is not a number: \"" + f[k - 1] + "\"");
    // Whole numbers in range before any conversion to int.
    auto whole = [&](int k, double lo, double hi) { return v[k] >= lo && v[k] <= hi && v[k] == std::floor(v[k]); };
    if (!whole(1, 1, 9999))
      return fail(line, "the year (field 1) is not a year from 1 to 9999: " + f[0]);
    if (!whole(2, 1, 12) || !whole(3, 1, 31) || !whole(4, 1, 24) || v[3] > days_in_month(int(v[2])))
      return fail(line, "no such hour: month " + f[1] + ", day " + f[2] + ", hour " + f[3] +
                            " (hours run from 1 to 24)");
    WeatherHour h;
    h.line = line;
    h.year = int(v[1]), h.month = int(v[2]), h.day = int(v[3]), h.hour = int(v[4]);
    if (!out_.hours.empty() && !follows(out_.hours.back(), h.month, h.day, h.hour))
      return fail(line, hour_text(h) + " does not follow " + hour_text(out_.hours.back()) + " (line " +
                            std::to_string(out_.hours.back().line) + "): a weather file has one row per "
                            "hour, in order");

    // The sun at the middle of the hour, local standard time.
    const WeatherLocation& loc = out_.location;
    h.middle.year = h.year, h.middle.month = h.month, h.middle.day = h.day;
    h.middle.hours = h.hour - 0.5;
    h.middle.utc_offset_hours = loc.utc_offset_hours;
    h.sun = solar_position(loc.latitude_deg, loc.longitude_deg, h.middle);
    const double a = h.sun.altitude_deg * kPi / 180, z = h.sun.azimuth_deg * kPi / 180;
    h.sun_sky = hevVector3d{std::cos(a) * std::sin(z), std::cos(a) * std::cos(z), std::sin(a)};

    struct Quantity {
      int field;
      const char* what;
      double missing;
      double* value;
    };
    const Quantity quantities[] = {
        {15, "direct normal irradiance", kMissingIrradiance, &h.direct_normal_wm2},
        {16, "diffuse horizontal irradiance", kMissingIrradiance, &h.diffuse_horizontal_wm2},
        {18, "direct normal illuminance", kMissingIlluminance, &h.direct_normal_lux},
        {19, "diffuse horizontal illuminance", kMissingIlluminance, &h.diffuse_horizontal_lux}};
    for (const Quantity& q : quantities) {
      const double x = v[q.field];
      if (x < 0)
        return fail(line, hour_text(h) + ": the " + q.what + " (field " + std::to_string(q.field) +
                              ") is negative: " + f[q.field - 1]);
      *q.value = x >= q.missing ? -1.0 : x;
    }
    if (h.direct_normal_lux < 0 || h.diffuse_horizontal_lux < 0) {
      // Illuminances from the irradiances through the luminous efficacy model.
      for (int k : {0, 1}) {
        const Quantity& lux = quantities[2 + k];
        const Quantity& watts = quantities[k];
        if (*lux.value < 0 && *watts.value < 0)
          return fail(line, hour_text(h) + ": the " + lux.what + " (field " + std::to_string(lux.field) +
                                ") is missing (" + f[lux.field - 1] + ") and so is the " + watts.what +
                                " it could come from (field " + std::to_string(watts.field) + ", " +
                                f[watts.field - 1] + ")");
      }
      const double zenith = (90.0 - h.sun.altitude_deg) * kPi / 180;
      const double water = v[8] < kMissingDewPoint ? precipitable_water_cm(v[8]) : kTypicalPrecipitableWater;
      const SkyCondition sky =
          sky_condition(h.diffuse_horizontal_wm2, std::max(0.0, h.direct_normal_wm2), zenith, h.sun.day_of_year);
      const DaylightEfficacy k = daylight_efficacy(sky, zenith, water);
      if (h.direct_normal_lux < 0) h.direct_normal_lux = h.direct_normal_wm2 * k.direct;
      if (h.diffuse_horizontal_lux < 0) h.diffuse_horizontal_lux = h.diffuse_horizontal_wm2 * k.diffuse;
      h.derived_illuminance = true;
    }
    out_.hours.push_back(h);
    return true;
  }

  bool parse(const std::string& text) {
    out_.name = name_;
    out_.location = WeatherLocation{};
    out_.hours.clear();
    size_t start = 0;
    int line = 0;
    bool data = false;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string s = text.substr(start, end - start);
      start = end + 1;
      ++line;
      if (!s.empty() && s.back() == '\r') s.pop_back();
      if (line == 1) {
        if (!location(s)) return false;
        continue;
      }
      if (!data) {
        if (s.rfind("DATA PERIODS", 0) == 0) {
          data = true;
        } else if (line >= kHeaderLines) {
          return fail(line, "expected the DATA PERIODS line that ends the header");
        }
        continue;
      }
      if (s.find_first_not_of(" \t") == std::string::npos) continue;  // blank lines at the end
      if (!row(s, line)) return false;
    }
    if (!data) return fail(line, "the file ends inside its header (no DATA PERIODS line)");
    const size_t n = out_.hours.size();
    if (n != size_t(kHoursPerYear) && n != size_t(kHoursPerLeapYear)) {
      std::string last = n ? "the last hour found is " + hour_text(out_.hours.back()) + " (line " +
                                 std::to_string(out_.hours.back().line) + ")"
                           : "no hourly rows were found";
      if (error_)
        *error_ = name_ + ": " + std::to_string(n) + " hourly rows, but a year has " +
                  std::to_string(kHoursPerYear) + " (" + std::to_string(kHoursPerLeapYear) +
                  " in a leap year); " + last;
      return false;
    }
    return true;
  }

 private:
  std::string name_;
  WeatherFile& out_;
  std::string* error_;
};

}  // namespace

bool parse_epw(const std::string& text, const std::string& name, WeatherFile& out, std::string* error) {
  return Parser(name, out, error).parse(text);
}

bool read_epw(const std::string& path, WeatherFile& out, std::string* error) {
  std::string text, why;
  if (!read_file_bounded(path, kMaxWeatherFileBytes, &text, &why)) {
    if (error) *error = path + ": " + why;
    return false;
  }
  return parse_epw(text, path, out, error);
}

const WeatherHour* find_weather_hour(const WeatherFile& file, int month, int day, int hour) {
  for (const WeatherHour& h : file.hours)
    if (h.month == month && h.day == day && h.hour == hour) return &h;
  return nullptr;
}

}  // namespace hevr
