// A synthetic EPW year.
#include "render/testing/synthetic_weather.h"

#include <cmath>
#include <cstdio>

#include "render/scene/daylight.h"

namespace hevtesting {

std::string synthetic_epw(const SyntheticPlace& place) {
  char line[512];
  std::snprintf(line, sizeof line, "LOCATION,%s,-,-,synthetic,000000,%.4f,%.4f,%.1f,%.1f\n", place.city.c_str(),
                place.latitude_deg, place.longitude_deg, place.utc_offset_hours, place.elevation_m);
  std::string text = line;
  text +=
      "DESIGN CONDITIONS,0\nTYPICAL/EXTREME PERIODS,0\nGROUND TEMPERATURES,0\n"
      "HOLIDAYS/DAYLIGHT SAVINGS,No,0,0,0\nCOMMENTS 1,A synthetic year\nCOMMENTS 2,\n"
      "DATA PERIODS,1,1,Data,Sunday, 1/ 1,12/31\n";
  const bool leap = (place.year % 4 == 0 && place.year % 100 != 0) || place.year % 400 == 0;
  const int days[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int day_number = 0;
  for (int m = 1; m <= 12; ++m)
    for (int d = 1; d <= days[m - 1]; ++d, ++day_number)
      for (int h = 1; h <= 24; ++h) {
        hevr::CivilTime t;
        t.year = place.year;
        t.month = m;
        t.day = d;
        t.hours = h - 0.5;
        t.utc_offset_hours = place.utc_offset_hours;
        const double s = std::sin(hevr::solar_position(place.latitude_deg, place.longitude_deg, t).altitude_deg *
                                  3.14159265358979323846 / 180.0);
        double dni = 0, dhi = 0;
        if (s > 0) {
          switch (day_number % 3) {
            case 0: dni = 900 * std::exp(-0.2 / s); dhi = 60 + 80 * s; break;
            case 1: dni = 450 * std::exp(-0.3 / s); dhi = 40 + 220 * s; break;
            default: dni = 0; dhi = 10 + 300 * s; break;
          }
        }
        // The 35 fields of a row, those the reader does not take kept short.
        std::snprintf(line, sizeof line,
                      "%d,%d,%d,%d,60,A7,10,5,70,101300,0,0,300,%.1f,%.1f,%.1f,%.0f,%.0f,%.0f,0,200,2,5,5,20,"
                      "3000,9,999999999,0,0.1,0,88,0.2,999,99\n",
                      place.year, m, d, h, dni * s + dhi, dni, dhi, 110 * (dni * s + dhi), dni * 100, dhi * 120);
        text += line;
      }
  return text;
}

}  // namespace hevtesting
