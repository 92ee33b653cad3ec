// A daylight block's moment taken from a weather file: the place from the file's LOCATION
// line, and the sun and the light of the file's hour that holds the block's date and clock
// time (the hour ending at h:00 local standard time holds the times from h - 1 to h; its
// sun is placed at the middle of the hour, where the file's values belong).
#pragma once

#include <string>

#include "render/scene/daylight.h"
#include "render/scene/epw_reader.h"

namespace hevr {

// EPW hour (1 to 24) that holds a clock time of day (hours, 0 <= hours < 24).
HEV_HOST_API int weather_hour_of(double clock_hours);

// Fills the place, the time (the middle of the hour, the file's standard time), the lux
// and the irradiances of `settings` from the hour of `file` holding month, day and
// clock_hours. False with `error` when the file has no such hour.
HEV_HOST_API bool daylight_from_weather(const WeatherFile& file, int month, int day, double clock_hours,
                                        DaylightSettings& settings, std::string* error);

}  // namespace hevr
