#include "render/scene/daylight_weather.h"

#include <cmath>
#include <cstdio>

namespace hevr {

int weather_hour_of(double clock_hours) {
  const int h = int(std::floor(clock_hours)) + 1;
  return h < 1 ? 1 : h > 24 ? 24 : h;
}

bool daylight_from_weather(const WeatherFile& file, int month, int day, double clock_hours,
                           DaylightSettings& settings, std::string* error) {
  const int hour = weather_hour_of(clock_hours);
  const WeatherHour* h = find_weather_hour(file, month, day, hour);
  if (!h) {
    char text[160];
    std::snprintf(text, sizeof text, "the weather file has no row for %02d-%02d hour %d", month, day, hour);
    if (error) *error = text;
    return false;
  }
  settings.latitude_deg = file.location.latitude_deg;
  settings.longitude_deg = file.location.longitude_deg;
  settings.time = h->middle;
  settings.has_direct_normal = settings.has_diffuse_horizontal = true;
  settings.direct_normal_lux = h->direct_normal_lux;
  settings.diffuse_horizontal_lux = h->diffuse_horizontal_lux;
  settings.direct_normal_wm2 = h->direct_normal_wm2 > 0 ? h->direct_normal_wm2 : 0;
  settings.diffuse_horizontal_wm2 = h->diffuse_horizontal_wm2 > 0 ? h->diffuse_horizontal_wm2 : 0;
  return true;
}

}  // namespace hevr
