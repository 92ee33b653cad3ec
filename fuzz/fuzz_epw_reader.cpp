// libFuzzer target for the weather-file reader: the input is read as the text of an EPW
// file, and the hour a daylight block would take is looked up in what was read.
#include <cstdint>
#include <string>

#include "render/scene/daylight_weather.h"
#include "render/scene/epw_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  hevr::WeatherFile file;
  std::string error;
  hevr::parse_epw(text, "fuzz.epw", file, &error);
  hevr::DaylightSettings settings;
  hevr::daylight_from_weather(file, 1, 1, 8.5, settings, &error);
  return 0;
}
